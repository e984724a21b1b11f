// Varnok Image Thumbnailer: the provider takes the whole stream into one
// buffer, parses it as a raster document and hands sub-image 0 to the shell
// as a 32-bit DIB section with premultiplied alpha.
#include "foundation/memory.h"
#include "thumbnails/com_server.h"
#include "thumbnails/thumbnail_pixels.h"

namespace {

constexpr HRESULT kAlreadyInitialized = HRESULT(0x800704DF);
// No legacy raster file comes near this; a stream above it is refused rather
// than held inside the shell.
constexpr uint64_t kMaxStreamSize = uint64_t(512) << 20;
// When the stream cannot tell its size, reading starts with this much.
constexpr uint64_t kFirstCapacity = uint64_t(64) << 10;
constexpr DWORD kAlphaArgb = 2;  // WTSAT_ARGB

struct ImageProvider {
    ProviderHeader header;
    uint8_t* buffer;  // the whole stream; null until Initialize allocates it
    uint8_t* end;
    ImageDocument document;  // kind 0 until a parse succeeds
};

const GUID kImageThumbnailerClsid = {0xA88AE722, 0x466A, 0x4313, {0x85, 0x2C, 0x88, 0xF2, 0x67, 0xB7, 0x19, 0x9D}};

const wchar_t* const kImageExtensions[] = {
    L".bmp",   L".016",    L".256",     L".iff",     L".iff8", L".iff24", L".lbm",  L".ilbm",
    L".ilbm24", L".ilbm128", L".ilbm256", L".ham",     L".ham6", L".ham8",  L".sham", L".pbm",
    L".acbm",  L".pcx",    L".pcc",     L".spr",     L".tim",  L".wad",
};

// Reads the whole stream into the provider's buffer, which grows as the
// bytes come; the size Stat claims is only the first guess. A read that
// reports more than it was asked for is not believed and ends the stream.
HRESULT ReadWholeStream(ImageProvider* provider, IStream* stream, uint64_t sizeGuess) {
    uint64_t capacity = sizeGuess < kFirstCapacity ? kFirstCapacity : sizeGuess + 1;
    if (capacity > kMaxStreamSize) capacity = kMaxStreamSize;
    provider->buffer = static_cast<uint8_t*>(ProcessAlloc(capacity));
    if (!provider->buffer) return E_OUTOFMEMORY;
    provider->end = provider->buffer;
    uint64_t used = 0;
    for (;;) {
        if (used == capacity) {
            if (capacity == kMaxStreamSize) {
                // Full at the bound: one more byte means the stream is too large.
                uint8_t probe = 0;
                ULONG probed = 0;
                const HRESULT result = stream->Read(&probe, 1, &probed);
                if (result != S_OK && result != S_FALSE) return result;
                if (probed != 0) return E_OUTOFMEMORY;
                break;
            }
            const uint64_t grown = capacity * 2 < kMaxStreamSize ? capacity * 2 : kMaxStreamSize;
            uint8_t* larger = static_cast<uint8_t*>(ProcessRealloc(provider->buffer, grown));
            if (!larger) return E_OUTOFMEMORY;
            provider->buffer = larger;
            provider->end = larger + used;
            capacity = grown;
        }
        const ULONG asked = ULONG(capacity - used);
        ULONG read = 0;
        const HRESULT result = stream->Read(provider->buffer + used, asked, &read);
        if (result != S_OK && result != S_FALSE) return result;
        const bool overlong = read > asked;
        used += overlong ? asked : read;
        provider->end = provider->buffer + used;
        if (read == 0 || overlong || result == S_FALSE) break;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE InitializeFromStream(void* self, void* source, DWORD) {
    ImageProvider* provider = reinterpret_cast<ImageProvider*>(self);
    IStream* stream = static_cast<IStream*>(source);
    if (provider->buffer) return kAlreadyInitialized;
    if (!stream) return E_INVALIDARG;
    STATSTG statistics = {};
    uint64_t size = 0;
    if (SUCCEEDED(stream->Stat(&statistics, STATFLAG_NONAME))) size = statistics.cbSize.QuadPart;
    // A claimed size above the bound is refused before anything is allocated.
    if (size > kMaxStreamSize) return E_OUTOFMEMORY;
    const HRESULT result = ReadWholeStream(provider, stream, size);
    if (result != S_OK) return result;  // the buffer, if any, stays with the object
    return ParseThumbnailImage(&provider->document, provider->buffer, provider->end) ? S_OK : E_INVALIDARG;
}

HRESULT GetImageThumbnail(ProviderHeader* object, UINT, HBITMAP* bitmap, DWORD* alphaType) {
    if (!bitmap || !alphaType) return E_POINTER;
    *bitmap = nullptr;
    const ImageProvider* provider = reinterpret_cast<const ImageProvider*>(object);
    // Never initialised, or the parse failed: the empty document is not read.
    if (provider->document.kind == kImageNone || SubImageCount(provider->document) == 0) return E_INVALIDARG;
    const SubImageInfo info = GetSubImageInfo(provider->document, 0);
    if (info.width == 0 || info.height == 0) return E_INVALIDARG;
    const uint64_t imageSize = uint64_t(info.width) * info.height * 4;
    if (info.width > 0x7FFFFFFF || info.height > 0x7FFFFFFF || imageSize > 0xFFFFFFFFu) return E_OUTOFMEMORY;

    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = LONG(info.width);
    format.bmiHeader.biHeight = LONG(info.height);  // bottom-up, as the decoders write
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    format.bmiHeader.biSizeImage = DWORD(imageSize);
    void* pixels = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!section || !pixels) {
        if (section) DeleteObject(section);
        return E_OUTOFMEMORY;
    }
    if (!DecodeThumbnailPixels(provider->document, static_cast<uint32_t*>(pixels))) {
        DeleteObject(section);
        return E_INVALIDARG;
    }
    *bitmap = section;
    *alphaType = kAlphaArgb;
    return S_OK;
}

void ReleaseImageProvider(ProviderHeader* object) {
    ImageProvider* provider = reinterpret_cast<ImageProvider*>(object);
    ReleaseImage(&provider->document);
    if (provider->buffer) ProcessFree(provider->buffer);
    provider->buffer = provider->end = nullptr;
}

const InitializeTable kInitializeWithStreamTable = {ProviderQueryInterface, ProviderAddRef, ProviderRelease,
                                                    InitializeFromStream};

}  // namespace

const ServerClass g_serverClass = {
    &kImageThumbnailerClsid,
    L"{A88AE722-466A-4313-852C-88F267B7199D}",
    L"Thumbnails for legacy image formats",
    false,
    kImageExtensions,
    sizeof kImageExtensions / sizeof kImageExtensions[0],
    &kIidInitializeWithStream,
    &kInitializeWithStreamTable,
    sizeof(ImageProvider),
    GetImageThumbnail,
    ReleaseImageProvider,
};

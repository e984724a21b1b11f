/*
 * Writes 32-bit pixels to a PNG or BMP file in one complete GDI+ session per call.
 * EncodeWithGdiPlus starts GDI+, has FindEncoder look up the encoder by MIME type, wraps the
 * pixels in a bitmap, saves it and shuts GDI+ down. The token is local, so nothing is kept between
 * calls. The bitmap must be disposed of before the shutdown.
 */
#include "image/gdiplus_encode.h"

#include "foundation/memory.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// The entry points of the flat GDI+ interface that the encoding calls.
extern "C" {
struct GpBitmap;
struct GpImage;

struct EncodeGdiPlusStartup {
    UINT32 version;
    void* debugEventCallback;
    BOOL suppressBackgroundThread;
    BOOL suppressExternalCodecs;
};

// GDI+ fills an array of these, so field order and sizes must match its own codec record.
struct EncodeCodecInfo {
    CLSID clsid;
    GUID formatId;
    const WCHAR* codecName;
    const WCHAR* dllName;
    const WCHAR* formatDescription;
    const WCHAR* filenameExtension;
    const WCHAR* mimeType;
    DWORD flags, version, signatureCount, signatureSize;
    const BYTE* signaturePattern;
    const BYTE* signatureMask;
};

int WINAPI GdiplusStartup(ULONG_PTR* token, const EncodeGdiPlusStartup* input, void* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);
int WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, INT format, BYTE* scan0, GpBitmap** bitmap);
int WINAPI GdipGetImageEncodersSize(UINT* count, UINT* size);
int WINAPI GdipGetImageEncoders(UINT count, UINT size, EncodeCodecInfo* encoders);
int WINAPI GdipSaveImageToFile(GpImage* image, const WCHAR* path, const CLSID* encoder, const void* parameters);
int WINAPI GdipDisposeImage(GpImage* image);
}

namespace {

constexpr int kGdiPlusOk = 0;
constexpr INT kFormat32bppArgb = 0x26200A;

// Only text is lowered, so ascii must be lower case already. A text that ends early fails on its
// terminator; a longer one, such as image/pngx against image/png, fails the last test.
bool SameAsciiIgnoringCase(const Utf16* text, const char* ascii) {
    for (; *ascii; ++text, ++ascii) {
        Utf16 c = *text;
        if (c >= u'A' && c <= u'Z') c = Utf16(c + 32);
        if (c != Utf16(*ascii)) return false;
    }
    return *text == 0;
}

bool FindEncoder(const char* mimeType, CLSID* encoder) {
    UINT count = 0, size = 0;
    if (GdipGetImageEncodersSize(&count, &size) != kGdiPlusOk || !count || size < count * sizeof(EncodeCodecInfo)) {
        return false;
    }
    // The strings the records point to lie in this same block, hence size bytes and not just count
    // records.
    EncodeCodecInfo* encoders = static_cast<EncodeCodecInfo*>(ProcessAlloc(size));
    if (!encoders) return false;
    bool found = false;
    if (GdipGetImageEncoders(count, size, encoders) == kGdiPlusOk) {
        for (UINT i = 0; i < count && !found; ++i) {
            const Utf16* mime = reinterpret_cast<const Utf16*>(encoders[i].mimeType);
            if (mime && SameAsciiIgnoringCase(mime, mimeType)) {
                *encoder = encoders[i].clsid;
                found = true;
            }
        }
    }
    ProcessFree(encoders);
    return found;
}

}  // namespace

int EncodeWithGdiPlus(const Utf16* path, uint32_t* pixels, uint32_t width, uint32_t height, GdiPlusFileType type) {
    ULONG_PTR token = 0;
    const EncodeGdiPlusStartup input = {1, nullptr, FALSE, FALSE};
    const int started = GdiplusStartup(&token, &input, nullptr);
    if (started != kGdiPlusOk) return started;
    // Stays the result when FindEncoder fails, also when the list could not be fetched.
    int status = kGdiPlusNoEncoder;
    CLSID encoder;
    if (FindEncoder(type == kGdiPlusBmp ? "image/bmp" : "image/png", &encoder)) {
        GpBitmap* bitmap = nullptr;
        // The bitmap uses the caller's pixels in place, so they must outlive it. The stride is in
        // bytes: a width of 100 gives 400.
        status = GdipCreateBitmapFromScan0(INT(width), INT(height), INT(width * 4), kFormat32bppArgb,
                                           reinterpret_cast<BYTE*>(pixels), &bitmap);
        if (status == kGdiPlusOk && bitmap) {
            GpImage* image = reinterpret_cast<GpImage*>(bitmap);
            status = GdipSaveImageToFile(image, reinterpret_cast<const WCHAR*>(path), &encoder, nullptr);
            GdipDisposeImage(image);
        }
    }
    GdiplusShutdown(token);
    return status;
}

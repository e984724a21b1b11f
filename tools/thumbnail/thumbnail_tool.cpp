// Draws a file's thumbnail with a thumbnail server DLL the way the shell
// does — DllGetClassObject, CreateInstance, Initialize with the file's path or
// a stream over it, GetThumbnail at the given size — and writes the bitmap
// (PNG through GDI+, as the viewer's Export writes it).
// Loads the DLL directly, so nothing needs to be registered.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <thumbcache.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "image/gdiplus_encode.h"

namespace {

const wchar_t kUsage[] =
    L"usage: varnok-thumbnail [--file|--stream] [--clsid {CLSID}] SERVER.dll INPUT SIZE OUTPUT.png|OUTPUT.pam\n"
    L"  Initializes with the path when the server takes one, else with a stream (or as chosen).\n"
    L"  Prints WIDTHxHEIGHT and the alpha type. The PAM (RGB_ALPHA) keeps the\n"
    L"  bitmap's values as they are (premultiplied); the PNG has straight alpha for viewing.\n";

// The two servers' classes, tried in turn when no CLSID is given.
const wchar_t* const kKnownClasses[] = {L"{4DFBBC4C-3EDF-4D5A-89C9-4A1997D034DE}",
                                        L"{A88AE722-466A-4313-852C-88F267B7199D}"};

// The shell's interface identifiers (not all of them are in the import libraries).
const IID kIidThumbnailProvider = {0xE357FCCD, 0xA995, 0x4576, {0xB0, 0x1F, 0x23, 0x46, 0x30, 0x15, 0x4E, 0x96}};
const IID kIidInitializeWithFile = {0xB7D14566, 0x0509, 0x4CCE, {0xA7, 0x1F, 0x0A, 0x55, 0x42, 0x33, 0xBD, 0x9B}};
const IID kIidInitializeWithStream = {0xB824B49D, 0x22AC, 0x4161, {0xAC, 0x8A, 0x99, 0x16, 0xE8, 0xFA, 0x3F, 0x7F}};

// The signature of a COM server's DllGetClassObject export, called through the address that Run
// looks up.
typedef HRESULT(WINAPI* GetClassObjectFunction)(REFCLSID, REFIID, void**);

// The strings are borrowed from the argument array of wmain, which outlives every use of them.
struct Options {
    enum Mode { Automatic, File, Stream } mode = Automatic;
    const wchar_t* clsid = nullptr;
    const wchar_t* server = nullptr;
    const wchar_t* input = nullptr;
    UINT size = 0;
    const wchar_t* output = nullptr;
};

// Switches may stand anywhere among the four positional arguments. Anything not recognised counts
// as positional, including a --clsid with no value after it, so an extra unknown switch makes five
// and the parse fails.
bool ParseOptions(int count, wchar_t** arguments, Options* options) {
    std::vector<const wchar_t*> positional;
    for (int i = 1; i < count; ++i) {
        const std::wstring a = arguments[i];
        if (a == L"--file") {
            options->mode = Options::File;
        } else if (a == L"--stream") {
            options->mode = Options::Stream;
        } else if (a == L"--clsid" && i + 1 < count) {
            options->clsid = arguments[++i];
        } else {
            positional.push_back(arguments[i]);
        }
    }
    if (positional.size() != 4) return false;
    options->server = positional[0];
    options->input = positional[1];
    wchar_t* end = nullptr;
    const unsigned long size = wcstoul(positional[2], &end, 10);
    // The whole text must be a number from 1 to 65535: "256px" stops at the p, and text without
    // digits gives 0.
    if (!end || *end || size == 0 || size > 0xFFFFu) return false;
    options->size = UINT(size);
    options->output = positional[3];
    return true;
}

// On success the caller owns the provider and must release it.
HRESULT CreateProvider(GetClassObjectFunction getClassObject, const wchar_t* clsidText,
                       IThumbnailProvider** provider) {
    CLSID clsid;
    HRESULT result = CLSIDFromString(clsidText, &clsid);
    if (FAILED(result)) return result;
    IClassFactory* factory = nullptr;
    // Asks the DLL itself instead of the COM registry. A class that the server does not know
    // should come back as CLASS_E_CLASSNOTAVAILABLE, the code on which Run tries the next one.
    result = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(result)) return result;
    result = factory->CreateInstance(nullptr, kIidThumbnailProvider, reinterpret_cast<void**>(provider));
    // The factory is needed for this one object only and is released whether or not the creation
    // worked.
    factory->Release();
    return result;
}

// Tries the path first unless a stream was asked for. In automatic mode only a missing path
// interface leads on to the stream; a path initialization that fails is the final result.
HRESULT InitializeProvider(IThumbnailProvider* provider, const Options& options) {
    if (options.mode != Options::Stream) {
        IInitializeWithFile* withFile = nullptr;
        if (SUCCEEDED(provider->QueryInterface(kIidInitializeWithFile, reinterpret_cast<void**>(&withFile)))) {
            wchar_t full[32768];
            const DWORD length = GetFullPathNameW(options.input, 32768, full, nullptr);
            // GetFullPathNameW gives 0 on failure and the needed size when the buffer is too
            // small; in both cases the path goes in as it was typed.
            const HRESULT result = withFile->Initialize(length && length < 32768 ? full : options.input, STGM_READ);
            withFile->Release();
            return result;
        }
        // With --file a server that takes no path is an error, not a reason to try the stream.
        if (options.mode == Options::File) return E_NOINTERFACE;
    }
    IInitializeWithStream* withStream = nullptr;
    HRESULT result = provider->QueryInterface(kIidInitializeWithStream, reinterpret_cast<void**>(&withStream));
    if (FAILED(result)) return result;
    IStream* stream = nullptr;
    result = SHCreateStreamOnFileEx(options.input, STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL, FALSE,
                                    nullptr, &stream);
    if (SUCCEEDED(result)) {
        result = withStream->Initialize(stream, STGM_READ);
        // Drops this function's own reference; a provider that keeps the stream holds one of its
        // own by COM's rules.
        stream->Release();
    }
    withStream->Release();
    return result;
}

// Only the text is lowered, so the suffix must be given in lower case: ".PNG" matches L".png".
bool EndsWith(const std::wstring& text, const wchar_t* suffix) {
    const std::wstring s = suffix;
    if (text.size() < s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (towlower(text[text.size() - s.size() + i]) != s[i]) return false;
    }
    return true;
}

// The bitmap's pixels with rows top-down, bytes B, G, R, A as it holds them
// (GDI turns a bottom-up bitmap round).
bool ReadTopDownPixels(HBITMAP bitmap, uint32_t* width, uint32_t* height, std::vector<uint8_t>* bgra) {
    DIBSECTION section = {};
    // GetObjectW fills a whole DIBSECTION only for a DIB section; for a device-dependent bitmap it
    // gives the smaller size of a BITMAP, which fails this test.
    if (GetObjectW(bitmap, sizeof section, &section) != sizeof section || section.dsBm.bmBitsPixel != 32) {
        fwprintf(stderr, L"the thumbnail is not a 32-bit DIB section\n");
        return false;
    }
    *width = uint32_t(section.dsBm.bmWidth);
    *height = uint32_t(section.dsBm.bmHeight);
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = LONG(*width);
    // A negative height asks GDI for rows from the top down.
    format.bmiHeader.biHeight = -LONG(*height);
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    // At 32 bits per pixel each row is already a multiple of 4 bytes, so the rows follow one
    // another without padding.
    bgra->assign(size_t(*width) * *height * 4, 0);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, *height, bgra->data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // GetDIBits gives the number of rows copied, so a partial copy is refused as well.
    if (rows != int(*height)) {
        fwprintf(stderr, L"the thumbnail's pixels cannot be read\n");
        return false;
    }
    return true;
}

// A PNG through GDI+, the way Image > Export writes one: the premultiplied
// values divided back to straight alpha, rows top-down.
bool WritePng(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height, const wchar_t* path) {
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The bytes are B, G, R, A; shifting byte c by 8 * c puts blue lowest and red third, with
        // alpha in the top byte.
        const uint8_t* p = &bgra[i * 4];
        const uint32_t a = p[3];
        uint32_t pixel = a << 24;
        for (int c = 0; c < 3; ++c) {
            uint32_t v = p[c];
            // Division with rounding: alpha 128 and value 64 give (64 * 255 + 64) / 128 = 128.
            // Alpha 0 would divide by zero and alpha 255 would change nothing, so both keep their
            // values.
            if (a != 0 && a != 255) v = (v * 255 + a / 2) / a;
            // A colour larger than its alpha is not valid premultiplied data and would come out
            // above 255: 200 at alpha 100 gives 510. The limit keeps it from spilling into the
            // next channel.
            pixel |= (v > 255 ? 255 : v) << (8 * c);
        }
        pixels[i] = pixel;
    }
    // The cast works because wchar_t is a 16-bit UTF-16 unit on Windows.
    const int status = EncodeWithGdiPlus(reinterpret_cast<const Utf16*>(path), pixels.data(), width, height,
                                         kGdiPlusPng);
    if (status != 0) fwprintf(stderr, L"cannot write %ls (GDI+ status %d)\n", path, status);
    return status == 0;
}

// Writes the bitmap: PAM with the values as they are, as RGBA rows top-down;
// PNG with straight alpha.
bool WriteBitmap(HBITMAP bitmap, const wchar_t* path) {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
    if (!ReadTopDownPixels(bitmap, &width, &height, &bgra)) return false;
    // Any other ending gets the PAM form.
    if (EndsWith(path, L".png")) {
        const bool written = WritePng(bgra, width, height, path);
        // Printed without a line end: Run completes the line with the alpha type.
        if (written) wprintf(L"%ux%u", width, height);
        return written;
    }
    std::vector<uint8_t> rgba(bgra.size());
    // Swaps blue and red, as PAM's RGB_ALPHA wants red first.
    for (size_t i = 0; i < bgra.size(); i += 4) {
        rgba[i] = bgra[i + 2];
        rgba[i + 1] = bgra[i + 1];
        rgba[i + 2] = bgra[i];
        rgba[i + 3] = bgra[i + 3];
    }
    // Binary mode, since text mode would put a carriage return before every byte of value 10, in
    // the header and in the pixels.
    FILE* file = _wfopen(path, L"wb");
    if (!file) {
        fwprintf(stderr, L"cannot write %ls\n", path);
        return false;
    }
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    bool written = fwrite(header.data(), 1, header.size(), file) == header.size() &&
                   fwrite(rgba.data(), 1, rgba.size(), file) == rgba.size();
    // fclose stands first so that it runs even after a failed write; an error while flushing also
    // counts as a failure.
    written = fclose(file) == 0 && written;
    if (written) wprintf(L"%ux%u", width, height);
    return written;
}

// Takes the server through the whole sequence and gives the exit status: 3 when the DLL or its
// entry point is missing, 2 when a COM call fails, 1 when the bitmap cannot be written or has an
// unexpected alpha type, otherwise 0.
int Run(const Options& options) {
    HMODULE server = LoadLibraryW(options.server);
    if (!server) {
        fwprintf(stderr, L"cannot load %ls (error %lu)\n", options.server, GetLastError());
        return 3;
    }
    auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(server, "DllGetClassObject")));
    if (!getClassObject) {
        fwprintf(stderr, L"%ls exports no DllGetClassObject\n", options.server);
        return 3;
    }
    IThumbnailProvider* provider = nullptr;
    HRESULT result = CLASS_E_CLASSNOTAVAILABLE;
    if (options.clsid) {
        result = CreateProvider(getClassObject, options.clsid, &provider);
    } else {
        for (const wchar_t* clsid : kKnownClasses) {
            result = CreateProvider(getClassObject, clsid, &provider);
            // Only an unknown class leads on to the next one. Any other failure ends the loop, so
            // that its own code is reported and not hidden by a later attempt.
            if (result != CLASS_E_CLASSNOTAVAILABLE) break;
        }
    }
    if (FAILED(result)) {
        wprintf(L"CreateInstance failed: 0x%08lX\n", result);
        return 2;
    }
    int status = 0;
    // Has to come before GetThumbnail, which needs the file that this hands over.
    result = InitializeProvider(provider, options);
    if (FAILED(result)) {
        wprintf(L"Initialize failed: 0x%08lX\n", result);
        status = 2;
    } else {
        HBITMAP bitmap = nullptr;
        WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
        result = provider->GetThumbnail(options.size, &bitmap, &alpha);
        if (FAILED(result)) {
            wprintf(L"GetThumbnail failed: 0x%08lX\n", result);
            status = 2;
        } else {
            if (WriteBitmap(bitmap, options.output)) {
                wprintf(L" alpha %d\n", int(alpha));
            } else {
                status = 1;
            }
            // GetThumbnail passes the bitmap to the caller, so it is deleted here whether or not
            // it could be written.
            DeleteObject(bitmap);
            // Checked after the writing, so the output file is there to look at even when the
            // alpha type makes the run fail. An earlier failure keeps its status and skips this
            // message.
            if (status == 0 && alpha != WTSAT_ARGB) {
                wprintf(L"unexpected alpha type %d\n", int(alpha));
                status = 1;
            }
        }
    }
    provider->Release();
    return status;
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
    Options options;
    if (!ParseOptions(count, arguments, &options)) {
        fwprintf(stderr, L"%ls", kUsage);
        return 64;
    }
    // Run releases the COM objects it obtained before it returns, so none of its references is
    // left when COM is shut down after it.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int status = Run(options);
    CoUninitialize();
    return status;
}

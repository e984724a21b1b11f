// Export of the shown sub-image: the save dialog, the pixels in straight alpha
// and the GDI+ encoder for PNG or BMP.
#include "viewer/export.h"

#include "foundation/bytes.h"
#include "viewer/export_file.h"
#include "viewer/load.h"
#include "viewer/sub_image.h"
#include "viewer/texts.h"

#include <commdlg.h>

// The entry points of the flat GDI+ interface that the export calls.
extern "C" {
struct GpBitmap;
struct GpImage;

struct ExportGdiPlusStartup {
    UINT32 version;
    void* debugEventCallback;
    BOOL suppressBackgroundThread;
    BOOL suppressExternalCodecs;
};

struct ExportCodecInfo {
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

int WINAPI GdiplusStartup(ULONG_PTR* token, const ExportGdiPlusStartup* input, void* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);
int WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, INT format, BYTE* scan0, GpBitmap** bitmap);
int WINAPI GdipGetImageEncodersSize(UINT* count, UINT* size);
int WINAPI GdipGetImageEncoders(UINT count, UINT size, ExportCodecInfo* encoders);
int WINAPI GdipSaveImageToFile(GpImage* image, const WCHAR* path, const CLSID* encoder, const void* parameters);
int WINAPI GdipDisposeImage(GpImage* image);
}

namespace {

constexpr int kGdiPlusOk = 0;
constexpr int kNoEncoder = -1;
constexpr INT kFormat32bppArgb = 0x26200A;
constexpr uint32_t kFileNameCapacity = 32768;  // 32,767 characters and the zero

const wchar_t kSaveFilter[] = L"PNG image with alpha (*.png)\0*.png\0Windows Bitmap (*.bmp)\0*.bmp\0";

uint32_t Length(const Utf16* text) {
    uint32_t length = 0;
    while (text[length]) ++length;
    return length;
}

Utf16* WriteText(Utf16* out, const Utf16* text) {
    while (*text) *out++ = *text++;
    return out;
}

// "<lead><path><tail>" as one line of the diagnostics box.
void ReportLine(ViewerState* state, const char* lead, const Utf16* path, const char* tail) {
    const uint64_t units = uint64_t(Length(path)) + 128;
    Utf16* line = AllocArrayOf<Utf16>(g_processHeap, units, &state->viewerSink.sink);
    if (!line) return;
    Utf16* at = WriteAscii(line, lead);
    at = WriteText(at, path);
    at = WriteAscii(at, tail);
    *at = 0;
    AppendToDiagnostics(state, line);
    ProcessFree(line);
}

void ReportStatus(ViewerState* state, const Utf16* path, int status) {
    const uint64_t units = uint64_t(Length(path)) + 128;
    Utf16* line = AllocArrayOf<Utf16>(g_processHeap, units, &state->viewerSink.sink);
    if (!line) return;
    Utf16* at = WriteAscii(line, "export failed: cannot write ");
    at = WriteText(at, path);
    if (status == kNoEncoder) {
        at = WriteAscii(at, " (the system has no encoder for this type)");
    } else {
        at = WriteAscii(at, " (GDI+ status ");
        at = WriteDecimal(at, uint32_t(status));
        at = WriteAscii(at, ")");
    }
    *at = 0;
    AppendToDiagnostics(state, line);
    ProcessFree(line);
}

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
    if (GdipGetImageEncodersSize(&count, &size) != kGdiPlusOk || !count || size < count * sizeof(ExportCodecInfo)) {
        return false;
    }
    ExportCodecInfo* encoders = static_cast<ExportCodecInfo*>(ProcessAlloc(size));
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

ExportAlpha AlphaOf(const ImageDocument& document) {
    if (document.kind == kImageSprite && document.sprite.blendMode == 1) return kExportAdditive;
    return HasPremultipliedPixels(document) ? kExportPremultiplied : kExportStraight;
}

// The save dialog, starting in the file's folder with the suggested name.
// False when the user cancels (or the dialog cannot open: then said so).
bool AskForFileName(ViewerState* state, Utf16* name, ExportFormat* format) {
    const Utf16* shown = state->documentPath;
    const uint32_t folderLength = FolderPartLength(shown);
    Utf16* folder = AllocArrayOf<Utf16>(g_processHeap, uint64_t(folderLength) + 1, &state->viewerSink.sink);
    if (!folder) return false;
    CopyBytes(folder, shown, folderLength * sizeof(Utf16));
    folder[folderLength] = 0;
    if (!BuildExportName(name, kFileNameCapacity, shown, state->currentSubImage,
                         SubImageCount(state->document.image))) {
        name[0] = 0;
    }
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = state->mainWindow;
    dialog.lpstrFilter = kSaveFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = reinterpret_cast<wchar_t*>(name);
    dialog.nMaxFile = kFileNameCapacity;
    // With a default extension the dialog adds that of the chosen type.
    dialog.lpstrDefExt = L"png";
    dialog.lpstrInitialDir = folderLength ? reinterpret_cast<const wchar_t*>(folder) : nullptr;
    dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    const bool chosen = GetSaveFileNameW(&dialog) != 0;
    ProcessFree(folder);
    if (!chosen) {
        if (const DWORD error = CommDlgExtendedError()) {
            Utf16 line[64];
            Utf16* at = WriteAscii(line, "export failed: the save dialog did not open (error ");
            at = WriteDecimal(at, error);
            at = WriteAscii(at, ")");
            *at = 0;
            AppendToDiagnostics(state, line);
        }
        return false;
    }
    // The typed extension decides the type; without .png or .bmp the chosen
    // filter does, and its extension is added.
    if (!FinishExportName(name, kFileNameCapacity, dialog.nFilterIndex == 2 ? kExportBmp : kExportPng, format)) {
        AppendToDiagnostics(state, u"export failed: the file name is too long");
        return false;
    }
    return true;
}

// The shown sub-image's decoded pixels in straight alpha, top row first, and
// their size, all taken from the viewer state at once; null when they cannot
// be had (the decoder or the allocation has said why).
uint32_t* ExportPixels(ViewerState* state, uint32_t* width, uint32_t* height) {
    *width = state->currentSubImageWidth;
    *height = state->currentSubImageHeight;
    const uint64_t count = uint64_t(*width) * *height;
    uint32_t* pixels = AllocArrayOf<uint32_t>(g_processHeap, count ? count : 1, &state->viewerSink.sink);
    if (!pixels) return nullptr;
    if (!DecodeSubImage(state->document.image, state->currentSubImage, pixels, &state->viewerSink.sink)) {
        ProcessFree(pixels);
        return nullptr;
    }
    PrepareExportPixels(pixels, *width, *height, AlphaOf(state->document.image));
    return pixels;
}

bool HasPixelsToWrite(ViewerState* state) {
    const uint32_t width = state->currentSubImageWidth, height = state->currentSubImageHeight;
    if (state->document.kind == kDocumentImage && width && height && width <= 0x1FFFFFFF) return true;
    AppendToDiagnostics(state, u"export failed: the sub-image has no pixels to write");
    return false;
}

}  // namespace

int WriteImageFile(const Utf16* path, uint32_t* pixels, uint32_t width, uint32_t height, ExportFormat format) {
    ULONG_PTR token = 0;
    const ExportGdiPlusStartup input = {1, nullptr, FALSE, FALSE};
    const int started = GdiplusStartup(&token, &input, nullptr);
    if (started != kGdiPlusOk) return started;
    int status = kNoEncoder;
    CLSID encoder;
    if (FindEncoder(format == kExportBmp ? "image/bmp" : "image/png", &encoder)) {
        GpBitmap* bitmap = nullptr;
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

void ExportSubImage(ViewerState* state) {
    if (state->document.kind != kDocumentImage || !state->documentPath) return;
    if (!HasPixelsToWrite(state)) return;
    Utf16* name = AllocArrayOf<Utf16>(g_processHeap, kFileNameCapacity, &state->viewerSink.sink);
    if (!name) return;
    ExportFormat format = kExportPng;
    // The dialog is modal but the window's messages go on: a file dropped
    // meanwhile replaces the document, so everything is read again after it.
    if (AskForFileName(state, name, &format) && HasPixelsToWrite(state)) {
        uint32_t width = 0, height = 0;
        if (uint32_t* pixels = ExportPixels(state, &width, &height)) {
            const int status = WriteImageFile(name, pixels, width, height, format);
            if (status == kGdiPlusOk) {
                ReportLine(state, "exported to ", name, "");
            } else {
                ReportStatus(state, name, status);
            }
            ProcessFree(pixels);
        } else {
            ReportLine(state, "export failed: the sub-image could not be decoded for ", name, "");
        }
    }
    ProcessFree(name);
}

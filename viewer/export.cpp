// Export of the shown sub-image: the save dialog, the pixels in straight alpha
// and the GDI+ encoder for PNG or BMP.
#include "viewer/export.h"

#include "foundation/bytes.h"
#include "image/gdiplus_encode.h"
#include "viewer/export_file.h"
#include "viewer/diagnostics_box.h"
#include "viewer/sub_image.h"
#include "viewer/texts.h"

#include <commdlg.h>

namespace {

constexpr int kGdiPlusOk = 0;
constexpr uint32_t kFileNameCapacity = 32768;  // 32,767 characters and the zero

// The order matters: the dialog counts filters from 1, and ChooseFormat takes index 2 as BMP.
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
    // The 128 extra units hold lead, tail and the zero. The longest lead used here, about the
    // failed decoding, has 54 characters; longer texts need more room.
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
    if (status == kGdiPlusNoEncoder) {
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

// The save dialog, starting in the file's folder with the suggested name.
// False when the user cancels (or the dialog cannot open: then said so).
bool AskForFileName(ViewerState* state, Utf16* name, ExportFormat* format) {
    const Utf16* shown = state->documentPath;
    const uint32_t folderLength = FolderPartLength(shown);
    Utf16* folder = AllocArrayOf<Utf16>(g_processHeap, uint64_t(folderLength) + 1, &state->viewerSink.sink);
    if (!folder) return false;
    CopyBytes(folder, shown, folderLength * sizeof(Utf16));
    folder[folderLength] = 0;
    const SubImageName item = GetSubImageName(state->document.image, state->currentSubImage);
    Utf16 itemName[kItemNameCapacity];
    const uint32_t itemNameLength = item.bytes ? uint32_t(WriteItemName(itemName, item.bytes, item.length) - itemName) : 0;
    if (!BuildExportName(name, kFileNameCapacity, shown, state->currentSubImage,
                         SubImageCount(state->document.image), itemName, itemNameLength,
                         item.mipLevel == kNoMipLevel ? 0 : item.mipLevel)) {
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
    PrepareExportPixels(pixels, *width, *height, ExportAlphaOf(state->document.image));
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
    return EncodeWithGdiPlus(path, pixels, width, height, format == kExportBmp ? kGdiPlusBmp : kGdiPlusPng);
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

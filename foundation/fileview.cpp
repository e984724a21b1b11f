/*
 * Opens a file, maps it whole and hands out a read-only view, reporting the system error when a
 * step fails. The file handle is closed before OpenFileView returns; the view lasts until
 * CloseFileView.
 */
#include "foundation/fileview.h"

FileHandle OpenFileForReading(const Utf16* path, const DiagnosticSink* sink) {
    FileHandle file = PlatformOpenFileForReading(path);
    if (!file) ReportLastError(sink);
    return file;
}

const uint8_t* MapWholeFile(FileHandle file, const DiagnosticSink* sink) {
    const uint8_t* base = PlatformMapWholeFile(file);
    if (!base) ReportLastError(sink);
    return base;
}

bool OpenFileView(FileView* view, const Utf16* path, const DiagnosticSink* sink) {
    FileHandle file = OpenFileForReading(path, sink);
    if (!file) return false;

    bool ok = false;
    uint64_t size = 0;
    if (!PlatformFileSize(file, &size)) {
        // A file whose size cannot be read is as good as unreadable.
        ReportLastError(sink);
    } else if (size == 0) {
        // A file of length zero cannot be mapped, so it becomes a null view that still counts as
        // success.
        view->data = nullptr;
        view->size = 0;
        ok = true;
    } else {
        const uint8_t* base = MapWholeFile(file, sink);
        view->data = base;
        view->size = size;
        ok = base != nullptr;
    }
    // The mapping does not need the handle any longer.
    PlatformCloseFile(file);
    return ok;
}

void CloseFileView(FileView* view) {
    // Null data marks an empty or already closed view, so a second call does nothing.
    if (view->data) PlatformUnmapView(view->data, view->size);
    view->data = nullptr;
    view->size = 0;
}

// Read-only views of whole files. Files are never read into buffers.
#pragma once

#include "foundation/diagnostics.h"
#include "foundation/platform.h"

struct FileView {
    const uint8_t* data;  // null for an empty file
    uint64_t size;
};

// True on success (an empty file is a successful, empty view). On failure the
// system error is reported (0x80000B00) and the view is not touched.
bool OpenFileView(FileView* view, const Utf16* path, const DiagnosticSink* sink);
FileHandle OpenFileForReading(const Utf16* path, const DiagnosticSink* sink);
const uint8_t* MapWholeFile(FileHandle file, const DiagnosticSink* sink);
// Unmaps the view and sets it empty.
void CloseFileView(FileView* view);

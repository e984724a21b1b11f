// Image > Export: the shown sub-image written to a file the user names in the
// save dialog, as PNG with straight alpha or as BMP, through the platform's
// GDI+ encoders. This is the only file the viewer ever writes.
#pragma once

#include "viewer/export_file.h"
#include "viewer/viewer_state.h"

// Command 16647: asks for the name, writes, and says in the diagnostics box
// where it wrote or, in one line, why it could not.
void ExportSubImage(ViewerState* state);

// Encodes straight-alpha pixels (A << 24 | R << 16 | G << 8 | B, top row
// first) into the file through GDI+. 0 on success, otherwise the GDI+ status
// (or kGdiPlusNoEncoder).
int WriteImageFile(const Utf16* path, uint32_t* pixels, uint32_t width, uint32_t height, ExportFormat format);

// The commands' entries into clipboard copy and extension binding. Their
// bodies belong with the clipboard writer and the binding; until those land,
// viewer/copy_and_bind.cpp gives bodies that do nothing.
#pragma once

#include "viewer/viewer_state.h"

// The decoded pixels of the sub-image (not composited) onto the clipboard.
bool CopySubImage(const ImageDocument& document, uint32_t index, const DiagnosticSink* sink);
// The 3D view's picture rendered off-screen onto the clipboard.
bool CopyViewPicture(HWND meshView);
// Tools > Bind File Extensions.
void BindFileExtensions(ViewerState* state);

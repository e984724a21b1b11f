// The commands' entries into clipboard copy and extension binding. Their
// bodies belong with the clipboard writer and the binding; until those land,
// viewer/copy_and_bind.cpp gives bodies that do nothing.
#pragma once

#include "viewer/viewer_state.h"

// Image > Copy: the current sub-image of a picture, or the 3D view's picture;
// nothing without a document.
void CopyShownPicture(ViewerState* state);
// Tools > Bind File Extensions.
void BindFileExtensions(ViewerState* state);

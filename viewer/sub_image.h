// Showing one sub-image of the viewer's image document: decoded, composited
// over the workspace colour and handed to the image view, its palette to the
// palette view.
#pragma once

#include "viewer/viewer_state.h"

// With centre the zoom goes back to 1:1 and the picture is centred; without,
// zoom and offsets are kept (and clamped to the new picture).
void ShowSubImage(ViewerState* state, uint32_t index, bool centre);


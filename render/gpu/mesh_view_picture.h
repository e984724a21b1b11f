// The 3D view's picture for the clipboard: its current scene rendered
// off-screen at its client size with its camera and flags. Windows only.
#pragma once

#include "render/gpu/frame_renderer.h"
#include "render/gpu/mesh_view.h"

// Under the device lock (released on every path): renders the view on a
// transparent background and hands the pixels, bottom-up, to the receiver;
// then validates the window. False, with nothing handed over, without a device
// or when the off-screen rendering fails (reported through the view's sink).
bool CopyViewPicture(MeshViewState* state, PictureReceiver receiver, void* context);

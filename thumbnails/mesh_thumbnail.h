// The picture of a loaded mesh document for the shell: one frame rendered
// off-screen on the WARP rasterizer at twice the requested size (at most
// 2048) with a fixed camera, cropped to a square around what was drawn.
// Windows only.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "mesh/mesh_document.h"

// The side of the square the picture is rendered at: twice the requested
// size, at most 2048.
uint32_t RenderSideForThumbnail(uint32_t size);

// S_OK with a top-down 32-bit DIB section (bytes B, G, R, A, sRGB colour with
// premultiplied alpha) owned by the caller; E_NOTIMPL when there is no WARP
// device or pipeline or nothing was drawn; E_INVALIDARG for a size of 0;
// E_OUTOFMEMORY when memory, the scene or a GPU resource cannot be had.
// Texture files are looked up beside the document's path. Everything the call makes is released on every path.
HRESULT RenderMeshThumbnail(const MeshDocument* document, const Utf16* documentPath, uint32_t size,
                            HBITMAP* bitmap);

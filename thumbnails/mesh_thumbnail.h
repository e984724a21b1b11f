// The picture of a loaded mesh document for the shell: one frame rendered
// off-screen on the WARP rasterizer at twice the requested size (at most
// 2048) with a fixed camera, cropped to a square around what was drawn.
// Windows only.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "mesh/mesh_document.h"
#include "render/gpu/render_device.h"

// The side of the square the picture is rendered at: twice the requested
// size, at most 2048.
uint32_t RenderSideForThumbnail(uint32_t size);

// What one call spent on each step, in milliseconds, for the benchmark. The
// device's steps run on a thread of their own while the caller prepares the
// model; waited is how long the caller then waited for them.
struct ThumbnailSteps {
    double device;     // the WARP device
    double pipeline;   // shaders, states and constant buffers
    double target;     // the four-sample target, its resolve and the staging texture
    double firstWork;  // the device's first work finished
    double arrays;     // the scene's arrays written while the device starts (0 without its thread)
    double waited;
    double scene;      // the scene finished on the device: the streams written or copied into its buffers
    double draw;       // the frame drawn and resolved
    double readBack;   // copied into the staging texture (the draw finished) and mapped
    double crop;       // the square found and the DIB section filled
    double release;    // everything the call made
};

// The Direct3D half of one thumbnail, started on a thread of its own so that
// it runs while the caller prepares the document (a large model is reduced
// first): the WARP device, the pipeline, the target at the rendered side and
// the staging texture, and the device's first work waited for. Without a
// thread the same is done in the call that waits for it; with one, the
// caller writes the scene's arrays meanwhile.
struct ThumbnailDevice {
    HANDLE thread;  // null once waited for, or when the steps ran inline
    uint32_t side;
    HRESULT result;  // of the start: S_OK, E_NOTIMPL (no device or pipeline), E_OUTOFMEMORY
    RenderDevice device;
    OffscreenTarget target;
    ID3D11Texture2D* staging;
    ThumbnailSteps steps;
};

// Starts the device for a picture of the requested size (not 0), on a thread
// of its own when the caller has work to do meanwhile (a model to reduce):
// otherwise the thread would only add its own start and the device's
// connection to the display from a second thread.
void StartThumbnailDevice(ThumbnailDevice* start, uint32_t size, bool onItsOwnThread);
// Waits for a started device and releases it unused (the model could not be
// prepared).
void AbandonThumbnailDevice(ThumbnailDevice* start);

// S_OK with a top-down 32-bit DIB section (bytes B, G, R, A, sRGB colour with
// premultiplied alpha) owned by the caller; E_NOTIMPL when there is no WARP
// device or pipeline or nothing was drawn; E_OUTOFMEMORY when memory, the
// scene or a GPU resource cannot be had. The document is drawn on the started
// device, which is waited for and, with everything else the call makes,
// released on every path. Texture files are looked up beside the document's
// path. The steps' times go to *steps unless it is null.
HRESULT RenderMeshThumbnailOn(ThumbnailDevice* start, const MeshDocument* document, const Utf16* documentPath,
                              HBITMAP* bitmap, ThumbnailSteps* steps);


// The renderer's single pipeline: shaders, input layout, rasterizer states,
// default texture and sampler, and the four constant buffers, kept in the
// RenderDevice; above the device's creators, with the one call that makes
// device, pipeline and window target together. Windows only.
#pragma once

#include "render/gpu/render_device.h"

// Vertex shader register b0, written once per frame. The rows are those of
// the row-vector convention: clip = p.x * row0 + p.y * row1 + p.z * row2 + row3.
struct EyeConstants {
    float worldToScreen[4][4];
    float eye_xyzInWorld[3];
    float unused;
};

// Vertex shader register b1, one buffer per material.
struct MaterialConstants {
    float emissive[3];
    float unused0;
    float ambient[3];
    float unused1;
    float diffuse[3];
    float coverage;  // opacity, 1 - transparency
    float specular[3];
    float specularExponent;
};

// Pixel shader register b0; the flags are 0 or 0xFFFFFFFF.
struct ShadingConstants {
    uint32_t doubleSided;
    uint32_t alphaTested;
    uint32_t unused[2];
};

static_assert(sizeof(EyeConstants) == 80, "Eye buffer layout");
static_assert(sizeof(MaterialConstants) == 64, "Material buffer layout");
static_assert(sizeof(ShadingConstants) == 16, "ShadingConstants buffer layout");

// Strides of the two vertex slots: the scene vertex and the per-node record
// (object-to-world rows x, y, z and translation, then the normal rows).
constexpr uint32_t kVertexStride = 48;
constexpr uint32_t kInstanceStride = 84;

// Creates the pipeline objects in order; on a failure (reported) everything
// made so far is released again and the result is false.
bool CreatePipeline(RenderDevice* device, const DiagnosticSink* sink);
// Releases the pipeline in reverse order, then the context and the device.
void ReleasePipeline(RenderDevice* device);

// Which pixel shader the pipeline uses: the mesh thumbnailer interpolates the
// texture coordinate with centroid sampling.
bool CreatePipelineWithCentroid(RenderDevice* device, bool centroid, const DiagnosticSink* sink);

// When there is no device, creates one (hardware, then WARP), the pipeline
// and a window target with 4 samples for the window, all with the lock let go
// and then put in place under it (the window invalidated); a start already
// under way on another thread is waited for instead. True when the device
// exists afterwards. The members are those of the mesh view.
bool EnsureRenderDevice(RenderDevice* device, WindowTarget* target, HWND window, volatile uint32_t* lock,
                        const DiagnosticSink* sink);

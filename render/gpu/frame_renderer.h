// The frame renderer: one frame of a prepared scene with the orbiting camera,
// into any render target (the mesh view's swap chain, an off-screen target for
// the picture copy, the mesh thumbnailer's target). Windows only.
#pragma once

#include "render/gpu/scene.h"

// The largest finite float: a camera's radius and target stop there.
constexpr float kLargestFloat = 3.402823466e38f;

// A double narrowed to float, held within +-kLargestFloat where narrowing
// would give an infinity (NaN stays NaN).
float FloatWithin(double value);

// The orbiting camera. The eye sits 5 radii from the target along the view's
// backward axis; the depth range brackets the sphere of the radius about the
// centre.
struct FrameCamera {
    Vec4 centre;
    Mat3 rotation;  // world directions to view directions (row vectors)
    Vec4 target;
    float radius;
    float zoom;  // the projection's vertical scale, cot(field of view / 2)
};

// What a frame derives from the camera: the eye in world space and the
// world-to-clip matrix (rows of the row-vector convention). For radii whose
// depth figures float cannot hold the matrix comes scaled by a positive
// factor (the same picture) and an eye beyond float is held at its edge.
struct FrameProjection {
    Vec4 eye;
    float worldToScreen[4][4];
};
FrameProjection ProjectCamera(const FrameCamera* camera, uint32_t width, uint32_t height);

// The camera fitted to a scene's box: target and centre at its midpoint,
// radius half its diagonal (held at kLargestFloat beyond it, at the smallest
// normal float below it); a scene without triangles (an infinite box) gets
// the origin and radius 1, a box of no size its own centre and radius 1.
FrameCamera FitCameraToScene(const MeshScene* scene, Mat3 rotation, float zoom);

// Draws one frame on the device's immediate context into the targets; does
// not present. Without a scene only the background is drawn. The caller holds
// the device lock where there is one.
void RenderFrame(RenderDevice* device, const MeshScene* scene, ID3D11RenderTargetView* renderTarget,
                 ID3D11DepthStencilView* depthStencil, const float clearColour[4], const FrameCamera* camera,
                 uint32_t width, uint32_t height, bool texturesOn, bool lightingOn, const DiagnosticSink* sink);

// Receives a rendered picture: bytes B, G, R, A, sRGB-encoded with
// premultiplied alpha (0 where nothing was drawn), delivered bottom-up: the
// first row given is the picture's last, and rowStep is the distance in bytes
// from the end of one row to the start of the row above.
typedef void (*PictureReceiver)(void* context, uint32_t width, uint32_t height, const uint8_t* lastRow,
                                intptr_t rowStep);

// The off-screen half of copying the view's picture: renders the frame on a
// transparent background into an off-screen target of the given size,
// resolves it, reads it back through a staging texture and hands the pixels
// over. False (reported) when a target, the staging texture or the read-back
// cannot be had; nothing is handed over then. The caller holds the lock.
bool RenderViewPicture(RenderDevice* device, const MeshScene* scene, const FrameCamera* camera, uint32_t width,
                       uint32_t height, bool texturesOn, bool lightingOn, PictureReceiver receiver, void* context,
                       const DiagnosticSink* sink);

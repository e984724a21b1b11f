// The 3D view's picture, rendered afresh for the clipboard.
#include "render/gpu/mesh_view_picture.h"

bool CopyViewPicture(MeshViewState* state, PictureReceiver receiver, void* context) {
    LockDevice(&state->deviceLock);
    bool handed = false;
    // A view never sized yet has no area to render: the answer is false and nothing is reported.
    if (state->device.device && state->clientWidth > 0 && state->clientHeight > 0) {
        // Taken under the lock because InstallMeshScene changes centre, target, radius and scene
        // under it, so camera and scene belong together.
        const FrameCamera camera = MeshViewCamera(state);
        handed = RenderViewPicture(&state->device, state->scene, &camera, uint32_t(state->clientWidth),
                                   uint32_t(state->clientHeight), state->texturesOn != 0, state->lightingOn != 0,
                                   receiver, context, state->sink);
    }
    UnlockDevice(&state->deviceLock);
    if (state->device.device) ValidateRect(state->window, nullptr);
    return handed;
}

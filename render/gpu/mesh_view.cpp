// The mesh view's record and the scene hand-over from the loader.
#include "render/gpu/mesh_view.h"

#include "foundation/memory.h"
#include "render/gpu/render_pipeline.h"

MeshViewState* CreateMeshViewState(HWND window) {
    MeshViewState* state = static_cast<MeshViewState*>(ProcessAllocZeroed(sizeof(MeshViewState)));
    if (!state) return nullptr;
    state->window = window;
    state->texturesOn = 1;
    state->lightingOn = 1;
    state->pitch = kInitialPitch;
    state->yaw = kInitialYaw;
    state->zoom = kInitialZoom;
    state->viewRotation = PitchYawMatrix(state->pitch, state->yaw);
    state->radius = 1.0f;
    SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(state));
    return state;
}

MeshViewState* MeshViewStateOf(HWND window) {
    return reinterpret_cast<MeshViewState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void ReleaseMeshViewObjects(MeshViewState* state) {
    LockDevice(&state->deviceLock);
    ReleaseScene(state->scene, &state->device);
    state->scene = nullptr;
    if (state->device.device) {
        ReleaseWindowTarget(&state->windowTarget);
        ReleasePipeline(&state->device);
        ReleaseDevice(&state->device);
    }
    UnlockDevice(&state->deviceLock);
}

void FreeMeshViewState(HWND window) {
    ProcessFree(MeshViewStateOf(window));
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
}

void InstallMeshScene(MeshViewState* state, MeshScene* scene) {
    LockDevice(&state->deviceLock);
    float centre[3], squared = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float extent = scene->boxMaximum[i] - scene->boxMinimum[i];
        centre[i] = (scene->boxMaximum[i] + scene->boxMinimum[i]) * 0.5f;
        squared += extent * extent;
    }
    float radius = __builtin_sqrtf(squared) * 0.5f;
    // An empty box runs from +infinity to -infinity: its radius is not finite.
    if (!__builtin_isfinite(radius) || !__builtin_isfinite(centre[0]) || !__builtin_isfinite(centre[1]) ||
        !__builtin_isfinite(centre[2])) {
        centre[0] = centre[1] = centre[2] = 0.0f;
        radius = 1.0f;
    }
    for (int i = 0; i < 3; ++i) state->target[i] = state->centre[i] = centre[i];
    state->radius = radius;
    if (state->scene) ReleaseScene(state->scene, &state->device);
    state->scene = scene;
    UnlockDevice(&state->deviceLock);
}

void DiscardMeshScene(MeshViewState* state, MeshScene* scene) {
    if (!scene) return;
    LockDevice(&state->deviceLock);
    ReleaseScene(scene, &state->device);
    UnlockDevice(&state->deviceLock);
}

void ForgetShownFlags(MeshViewState* state) {
    LockDevice(&state->deviceLock);
    if (state->scene) state->scene->shownFlags = nullptr;
    UnlockDevice(&state->deviceLock);
}

DWORD WINAPI StartMeshViewDevice(void* parameter) {
    MeshViewState* state = static_cast<MeshViewState*>(parameter);
    EnsureRenderDevice(&state->device, &state->windowTarget, state->window, &state->deviceLock, nullptr);
    return 0;
}

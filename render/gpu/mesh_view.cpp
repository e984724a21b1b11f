// The mesh view's record and the scene hand-over from the loader.
#include "render/gpu/mesh_view.h"

#include "foundation/fileview.h"
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "render/gpu/render_pipeline.h"

namespace {

// sRGB-encoded bytes decoded to linear light: c / 12.92 up to 0.04045, else
// ((c + 0.055) / 1.055) ^ 2.4, for c = byte / 255.
const float kSrgbToLinear[256] = {
    0.0f, 0.000303526984f, 0.000607053967f, 0.000910580951f, 0.00121410793f, 0.00151763492f, 0.0018211619f,
    0.00212468888f, 0.00242821587f, 0.00273174285f, 0.00303526984f, 0.00334653576f, 0.00367650732f,
    0.00402471702f, 0.00439144204f, 0.00477695348f, 0.0051815167f, 0.00560539162f, 0.00604883302f,
    0.00651209079f, 0.00699541019f, 0.00749903204f, 0.00802319299f, 0.00856812562f, 0.0091340587f,
    0.00972121732f, 0.010329823f, 0.010960094f, 0.0116122452f, 0.0122864884f, 0.0129830323f, 0.013702083f,
    0.0144438436f, 0.0152085144f, 0.0159962934f, 0.0168073758f, 0.0176419545f, 0.0185002201f, 0.019382361f,
    0.0202885631f, 0.0212190104f, 0.0221738848f, 0.0231533662f, 0.0241576324f, 0.0251868596f, 0.0262412219f,
    0.0273208916f, 0.0284260395f, 0.0295568344f, 0.0307134437f, 0.0318960331f, 0.0331047666f, 0.0343398068f,
    0.0356013149f, 0.0368894504f, 0.0382043716f, 0.0395462353f, 0.0409151969f, 0.0423114106f, 0.0437350293f,
    0.0451862044f, 0.0466650863f, 0.0481718242f, 0.049706566f, 0.0512694584f, 0.052860647f, 0.0544802764f,
    0.05612849f, 0.0578054302f, 0.0595112382f, 0.0612460542f, 0.0630100177f, 0.0648032667f, 0.0666259386f,
    0.0684781698f, 0.0703600957f, 0.0722718507f, 0.0742135684f, 0.0761853815f, 0.0781874218f, 0.0802198203f,
    0.0822827071f, 0.0843762115f, 0.086500462f, 0.0886555863f, 0.0908417112f, 0.0930589628f, 0.0953074666f,
    0.0975873471f, 0.0998987282f, 0.102241733f, 0.104616484f, 0.107023103f, 0.109461711f, 0.111932428f,
    0.114435374f, 0.116970668f, 0.119538428f, 0.122138772f, 0.124771818f, 0.12743768f, 0.130136477f,
    0.132868322f, 0.13563333f, 0.138431615f, 0.141263291f, 0.144128471f, 0.147027266f, 0.14995979f,
    0.152926152f, 0.155926464f, 0.158960835f, 0.162029376f, 0.165132195f, 0.1682694f, 0.171441101f,
    0.174647404f, 0.177888416f, 0.181164244f, 0.184474995f, 0.187820772f, 0.191201683f, 0.19461783f,
    0.19806932f, 0.201556254f, 0.205078736f, 0.20863687f, 0.212230757f, 0.2158605f, 0.2195262f, 0.223227957f,
    0.226965874f, 0.230740049f, 0.234550582f, 0.238397574f, 0.242281122f, 0.246201327f, 0.250158285f,
    0.254152094f, 0.258182853f, 0.262250658f, 0.266355605f, 0.270497791f, 0.274677312f, 0.278894263f,
    0.28314874f, 0.287440838f, 0.29177065f, 0.296138271f, 0.300543794f, 0.304987314f, 0.309468923f,
    0.313988713f, 0.318546778f, 0.323143209f, 0.327778098f, 0.332451536f, 0.337163615f, 0.341914425f,
    0.346704056f, 0.3515326f, 0.356400144f, 0.36130678f, 0.366252596f, 0.37123768f, 0.376262123f, 0.381326011f,
    0.386429434f, 0.391572478f, 0.396755231f, 0.40197778f, 0.407240212f, 0.412542613f, 0.417885071f,
    0.42326767f, 0.428690497f, 0.434153636f, 0.439657174f, 0.445201195f, 0.450785783f, 0.456411023f, 0.462077f,
    0.467783796f, 0.473531496f, 0.479320183f, 0.48514994f, 0.49102085f, 0.496932995f, 0.502886458f,
    0.508881321f, 0.514917665f, 0.520995573f, 0.527115126f, 0.533276404f, 0.539479489f, 0.545724461f,
    0.552011402f, 0.55834039f, 0.564711506f, 0.571124829f, 0.57758044f, 0.584078418f, 0.590618841f,
    0.597201788f, 0.603827339f, 0.610495571f, 0.617206562f, 0.623960392f, 0.630757136f, 0.637596874f,
    0.644479682f, 0.651405637f, 0.658374817f, 0.665387298f, 0.672443157f, 0.67954247f, 0.686685312f,
    0.693871761f, 0.701101892f, 0.70837578f, 0.715693501f, 0.723055129f, 0.73046074f, 0.737910409f, 0.74540421f,
    0.752942217f, 0.760524505f, 0.768151147f, 0.775822218f, 0.783537792f, 0.79129794f, 0.799102738f,
    0.806952258f, 0.814846572f, 0.822785754f, 0.830769877f, 0.838799012f, 0.846873232f, 0.854992608f,
    0.863157213f, 0.871367119f, 0.879622397f, 0.887923118f, 0.896269353f, 0.904661174f, 0.913098652f,
    0.921581856f, 0.930110858f, 0.938685728f, 0.947306537f, 0.955973353f, 0.964686248f, 0.97344529f,
    0.98225055f, 0.991102097f, 1.0f
};

// Every device object goes; the scene stays until the next one replaces it.
void DropDevice(MeshViewState* state) {
    ReleaseWindowTarget(&state->windowTarget);
    ReleasePipeline(&state->device);
    ReleaseDevice(&state->device);
}

// 2^32 / (2 pi): radians to binary-angle units.
constexpr float kAngleUnitsPerRadian = 683565248.0f;

// A turn in binary-angle units, rounded to nearest and wrapped; a step beyond
// any whole number of turns a float can tell apart is no step.
BinaryAngle AngleStep(float radians) {
    const float units = __builtin_rintf(radians * kAngleUnitsPerRadian);
    if (!(units > -9.2e18f && units < 9.2e18f)) return 0;
    return BinaryAngle(uint64_t(int64_t(units)));
}

void PaintWithoutDevice(MeshViewState* state) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(state->window, &paint);
    if (!dc) return;
    FillRect(dc, &paint.rcPaint, GetSysColorBrush(COLOR_APPWORKSPACE));
    DrawIcon(dc, state->clientWidth / 2, state->clientHeight / 2, LoadIconW(nullptr, IDI_ERROR));
    EndPaint(state->window, &paint);
}

// Under the lock, with a window target: whether its buffers have the size the
// window was last given (a window never sized yet takes any). A target made on
// another thread while the window changed size lags behind it.
bool BuffersFitWindow(const MeshViewState* state) {
    if (state->clientWidth <= 0 || state->clientHeight <= 0) return true;
    uint32_t width, height, samples;
    if (!DescribeWindowTarget(&state->windowTarget, &width, &height, &samples)) return true;
    return width == uint32_t(state->clientWidth) && height == uint32_t(state->clientHeight);
}

}  // namespace

void StampMoment(int64_t* moment) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    __atomic_store_n(moment, int64_t(now.QuadPart), __ATOMIC_RELAXED);
}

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

bool InstallMeshScene(MeshViewState* state, MeshScene* scene) {
    LockDevice(&state->deviceLock);
    // The device was dropped (or replaced) after the scene was built on it:
    // neither that scene nor the one shown so far fits the view any more.
    if (scene && scene->device && scene->device != state->device.device) {
        ReleaseScene(scene, &state->device);
        ReleaseScene(state->scene, &state->device);
        state->scene = nullptr;
        UnlockDevice(&state->deviceLock);
        return false;
    }
    // An empty box gives the origin and radius 1, a box of no size keeps its
    // centre with radius 1: the camera stays finite either way.
    const FrameCamera fitted = FitCameraToScene(scene, state->viewRotation, state->zoom);
    state->centre[0] = state->target[0] = fitted.centre.x;
    state->centre[1] = state->target[1] = fitted.centre.y;
    state->centre[2] = state->target[2] = fitted.centre.z;
    state->radius = fitted.radius;
    if (state->scene) ReleaseScene(state->scene, &state->device);
    state->scene = scene;
    StampMoment(&state->moments.sceneInstalled);
    state->moments.firstFrameBegun = state->moments.firstFrameDrawn = 0;
    UnlockDevice(&state->deviceLock);
    return true;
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

namespace {

// The sample count of a view's first window target.
constexpr uint32_t kFirstSampleCount = 4;

// What the loader will take for a 3D file (a raster kind it tries first is
// left to it: a wrong guess costs only the early device).
bool LooksLike3dFile(const Utf16* path) {
    FileView file;
    if (!path || !OpenFileView(&file, path, nullptr)) return false;
    const bool mesh = DetectMeshKind(file.data, file.size) != kMeshNone;
    CloseFileView(&file);
    return mesh;
}

}  // namespace

DWORD WINAPI StartMeshViewDevice(void* parameter) {
    MeshViewState* state = static_cast<MeshViewState*>(parameter);
    // Only a start of its own is stamped (another may be under way).
    LockDevice(&state->deviceLock);
    const bool starts =
        !state->device.device && !(__atomic_load_n(&state->deviceLock, __ATOMIC_RELAXED) & kDeviceStarting);
    UnlockDevice(&state->deviceLock);
    if (starts) StampMoment(&state->moments.deviceStartBegun);
    EnsureRenderDevice(&state->device, &state->windowTarget, state->window, &state->deviceLock, nullptr);
    if (starts) StampMoment(&state->moments.deviceReady);
    return 0;
}

DWORD WINAPI StartEarlyDevice(void* parameter) {
    EarlyDeviceStart* start = static_cast<EarlyDeviceStart*>(parameter);
    int64_t begun, created = 0;
    StampMoment(&begun);
    RenderDevice device = {};
    bool made = false;
    if (LooksLike3dFile(start->path)) {
        made = CreateDeviceOfType(&device, D3D_DRIVER_TYPE_HARDWARE, nullptr) ||
               CreateDeviceOfType(&device, D3D_DRIVER_TYPE_WARP, nullptr);
        if (made && !CreatePipeline(&device, nullptr)) {
            ReleaseDevice(&device);
            made = false;
        }
        if (made) StampMoment(&created);
    }
    // The window is being created meanwhile; it hands the view over at once.
    while (!__atomic_load_n(&start->handed, __ATOMIC_ACQUIRE)) Sleep(1);
    MeshViewState* view = start->view;
    WindowTarget target = {};
    // Made with the lock let go, as EnsureRenderDevice does: a swap chain may
    // send messages to the window's thread. Every other start waits meanwhile.
    if (made && (!view || !CreateWindowTarget(device.device, &target, view->window, kFirstSampleCount, nullptr))) {
        ReleasePipeline(&device);
        made = false;
    }
    if (!view) return 0;
    LockDevice(&view->deviceLock);
    if (made) {
        view->device = device;
        view->windowTarget = target;
        view->moments.deviceStartBegun = begun;
        view->moments.deviceCreated = created;
        StampMoment(&view->moments.deviceReady);
    }
    __atomic_fetch_and(&view->deviceLock, ~kDeviceStarting, __ATOMIC_RELAXED);
    UnlockDevice(&view->deviceLock);
    // A paint meanwhile found no device.
    if (made) InvalidateRect(view->window, nullptr, FALSE);
    return 0;
}

void HandEarlyDeviceToView(EarlyDeviceStart* start, MeshViewState* view) {
    if (view) {
        LockDevice(&view->deviceLock);
        __atomic_fetch_or(&view->deviceLock, kDeviceStarting, __ATOMIC_RELAXED);
        UnlockDevice(&view->deviceLock);
    }
    start->view = view;
    __atomic_store_n(&start->handed, 1u, __ATOMIC_RELEASE);
}

FrameCamera MeshViewCamera(const MeshViewState* state) {
    FrameCamera camera;
    camera.centre = {state->centre[0], state->centre[1], state->centre[2], 1};
    camera.rotation = state->viewRotation;
    camera.target = {state->target[0], state->target[1], state->target[2], 1};
    camera.radius = state->radius;
    camera.zoom = state->zoom;
    return camera;
}

void PaintMeshView(MeshViewState* state) {
    LockDevice(&state->deviceLock);
    if (!state->device.device || !state->windowTarget.renderTarget) {
        UnlockDevice(&state->deviceLock);
        PaintWithoutDevice(state);
        return;
    }
    const COLORREF workspace = GetSysColor(COLOR_APPWORKSPACE);
    const float clear[4] = {kSrgbToLinear[GetRValue(workspace)], kSrgbToLinear[GetGValue(workspace)],
                            kSrgbToLinear[GetBValue(workspace)], 1.0f};
    if (!BuffersFitWindow(state) && !ResizeWindowTarget(state->device.context, &state->windowTarget, state->sink)) {
        DropDevice(state);
    }
    // A window never sized yet has no picture to draw.
    if (state->device.device && state->clientWidth > 0 && state->clientHeight > 0) {
        const bool firstOfScene = state->scene && !state->moments.firstFrameBegun;
        if (firstOfScene) StampMoment(&state->moments.firstFrameBegun);
        const FrameCamera camera = MeshViewCamera(state);
        RenderFrame(&state->device, state->scene, state->windowTarget.renderTarget, state->windowTarget.depthStencil,
                    clear, &camera, uint32_t(state->clientWidth), uint32_t(state->clientHeight),
                    state->texturesOn != 0, state->lightingOn != 0, state->sink);
        const HRESULT presented = PresentWindowTarget(state->device.context, &state->windowTarget);
        if (FAILED(presented)) {
            MapHresult(presented, state->sink);
            DropDevice(state);
        }
        if (firstOfScene) StampMoment(&state->moments.firstFrameDrawn);
    }
    UnlockDevice(&state->deviceLock);
    ValidateRect(state->window, nullptr);
    // The lost device's picture comes with the next paint.
    if (!state->device.device) InvalidateRect(state->window, nullptr, FALSE);
}

void ResizeMeshView(MeshViewState* state, int32_t width, int32_t height) {
    if (!width || !height) return;
    LockDevice(&state->deviceLock);
    if (state->device.device && !ResizeWindowTarget(state->device.context, &state->windowTarget, state->sink)) {
        DropDevice(state);
    }
    state->clientWidth = width;
    state->clientHeight = height;
    UnlockDevice(&state->deviceLock);
}

void BeginMeshViewDrag(MeshViewState* state, bool rotate, int32_t x, int32_t y) {
    SetCapture(state->window);
    // No cursor while dragging: the system asks for none while the mouse is
    // captured, so it is hidden here and shown again when the drag ends.
    if (!state->rotating && !state->panning) ShowCursor(FALSE);
    if (rotate) {
        state->rotating = 1;
    } else {
        state->panning = 1;
    }
    state->lastMouseX = x;
    state->lastMouseY = y;
}

void EndMeshViewDrag(MeshViewState* state, bool rotate) {
    // A button-up after the drag already ended (the capture was lost) changes nothing.
    uint8_t* drag = rotate ? &state->rotating : &state->panning;
    if (!*drag) return;
    *drag = 0;
    // The other button's drag keeps the mouse: its button-up must come here
    // even when the pointer is outside the view by then.
    if (state->rotating || state->panning) return;
    ReleaseCapture();
    ShowCursor(TRUE);
}

void CancelMeshViewDrag(MeshViewState* state, bool holdsCapture) {
    if (!state->rotating && !state->panning) return;
    state->rotating = state->panning = 0;
    if (holdsCapture) ReleaseCapture();
    ShowCursor(TRUE);
}

namespace {

// Moves the target across the view by a drag of (dx, dy) pixels, a step per
// pixel in proportion to the radius. Near the top of the float range the step
// is taken in double and the target held at the range's edge, so a drag can
// never leave the camera at infinity.
void PanMeshViewTarget(MeshViewState* state, float dx, float dy) {
    const float step = state->radius * -0.0135f / state->zoom;
    const Mat3& v = state->viewRotation;
    const float right[3] = {v.row[0].x, v.row[1].x, v.row[2].x};
    const float up[3] = {v.row[0].y, v.row[1].y, v.row[2].y};
    const float across = dx * step, along = -dy * step;
    for (int i = 0; i < 3; ++i) {
        const float moved = state->target[i] + (across * right[i] + along * up[i]);
        if (moved - moved == 0) {
            state->target[i] = moved;
            continue;
        }
        const double wide = double(state->radius) * -0.0135 / double(state->zoom);
        const double exact = double(state->target[i]) + wide * (double(dx) * right[i] - double(dy) * up[i]);
        state->target[i] = FloatWithin(exact);
    }
}

}  // namespace

void MoveMeshViewMouse(MeshViewState* state, int32_t x, int32_t y) {
    const float dx = float(x - state->lastMouseX), dy = float(y - state->lastMouseY);
    if (state->rotating) {
        const float step = -0.04f / state->zoom;
        state->yaw += AngleStep(dx * step);
        state->pitch += AngleStep(dy * step);
        state->viewRotation = PitchYawMatrix(state->pitch, state->yaw);
        InvalidateRect(state->window, nullptr, FALSE);
    } else if (state->panning) {
        PanMeshViewTarget(state, dx, dy);
        InvalidateRect(state->window, nullptr, FALSE);
    }
    state->lastMouseX = x;
    state->lastMouseY = y;
}

void TurnMeshViewWheel(MeshViewState* state, int32_t delta) {
    // A free-spinning wheel or a touchpad driver can deliver many notches in
    // one message: forward deltas go in pieces of at most 960 (each at least
    // halves the zoom), where the factor itself would reach 0 at 1920 and turn
    // the picture inside out beyond.
    float zoom = state->zoom;
    while (delta > kLargestWheelPiece && zoom > kSmallestZoom) {
        zoom *= 1.0f - float(kLargestWheelPiece) / 1920.0f;
        delta -= kLargestWheelPiece;
    }
    zoom *= 1.0f - float(delta) / 1920.0f;
    // Held long enough, the wheel would take the zoom to 0 or past the
    // largest float.
    if (!(zoom >= kSmallestZoom)) zoom = kSmallestZoom;
    if (zoom > kLargestZoom) zoom = kLargestZoom;
    state->zoom = zoom;
    InvalidateRect(state->window, nullptr, FALSE);
}

void SetMeshViewCursor(const MeshViewState* state) {
    SetCursor(state->rotating || state->panning ? nullptr : LoadCursorW(nullptr, IDC_ARROW));
}

uint32_t SupportedSampleCount(ID3D11Device* device, DXGI_FORMAT format, uint32_t wanted) {
    static const uint32_t kCounts[] = {8, 4, 2};
    for (uint32_t count : kCounts) {
        if (count > wanted) continue;
        UINT colourLevels = 0, depthLevels = 0;
        if (FAILED(device->CheckMultisampleQualityLevels(format, count, &colourLevels))) continue;
        if (FAILED(device->CheckMultisampleQualityLevels(kDepthFormat, count, &depthLevels))) continue;
        if (colourLevels > 0 && depthLevels > 0) return count;
    }
    return 1;
}

namespace {

// Under the lock.
uint32_t TargetSampleCount(const WindowTarget* target) {
    uint32_t width, height, samples;
    return DescribeWindowTarget(target, &width, &height, &samples) ? samples : 0;
}

}  // namespace

uint32_t MeshViewSampleCount(MeshViewState* state) {
    LockDevice(&state->deviceLock);
    const uint32_t count = state->device.device ? TargetSampleCount(&state->windowTarget) : 0;
    UnlockDevice(&state->deviceLock);
    return count;
}

uint32_t UseSampleCount(MeshViewState* state, uint32_t wanted) {
    LockDevice(&state->deviceLock);
    uint32_t supported = 0, current = 0;
    if (state->device.device) {
        supported = SupportedSampleCount(state->device.device, WindowTargetFormat(state->window), wanted);
        current = TargetSampleCount(&state->windowTarget);
    }
    UnlockDevice(&state->deviceLock);
    if (!supported) return 0;
    if (supported != current) {
        SetSampleCount(&state->device, &state->windowTarget, state->window, &state->deviceLock, supported,
                       state->sink);
    }
    return MeshViewSampleCount(state);
}

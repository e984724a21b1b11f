// The mesh view's record: the 3D view window's camera, its Direct3D device and
// window target, the device lock and the scene it shows. Allocated when the
// window is created and kept in its user data. Windows only.
#pragma once

#include "render/gpu/frame_renderer.h"
#include "render/gpu/render_device.h"
#include "render/gpu/scene.h"
#include "render/geometry/vector_math.h"

// When the steps of the view's latest 3D open were reached, as performance
// counter values (0: not yet): the viewer's open benchmark reads them from
// inside the viewer to give the share of each step.
struct OpenMoments {
    int64_t mainEntered, windowCreated;  // the process's first open only
    int64_t loadQueued, meshRecognised, meshLoaded, scenePrepared;
    // The view's device start (by the loader or as the viewer starts): begun,
    // device and pipeline made (a start as the viewer starts only), device
    // and window target in place.
    int64_t deviceStartBegun, deviceCreated, deviceReady;
    int64_t completionBegun, sceneInstalled, firstFrameBegun, firstFrameDrawn;
};

// Stores the performance counter's value now into the moment (any thread).
void StampMoment(int64_t* moment);

struct MeshViewState {
    HWND window;
    int32_t clientWidth, clientHeight;
    uint8_t rotating, panning;  // a left or right button drag is under way
    uint8_t texturesOn, lightingOn;
    int32_t lastMouseX, lastMouseY;
    BinaryAngle pitch, yaw;
    float zoom;  // the projection's vertical scale, cot(field of view / 2)
    Mat3 viewRotation;  // PitchYawMatrix(pitch, yaw)
    float target[3];  // the point the camera orbits and looks at
    float radius;     // half the diagonal of the scene's box
    float centre[3];  // the middle of the scene's box
    RenderDevice device;
    WindowTarget windowTarget;
    MeshScene* scene;
    const DiagnosticSink* sink;  // the viewer's; null until it is handed over
    volatile uint32_t deviceLock;
    OpenMoments moments;
};

// Camera angles of a new view: half a radian down and half a radian round.
constexpr BinaryAngle kInitialPitch = 0xEBA0CFA0u;
constexpr BinaryAngle kInitialYaw = 0x145F3060u;
constexpr float kInitialZoom = 4.75f;
// The wheel keeps the zoom within these: the model at the start's size / 32
// (still some pixels across) and x 1024.
constexpr float kSmallestZoom = kInitialZoom / 32;
constexpr float kLargestZoom = kInitialZoom * 1024;
// The largest wheel delta applied as one factor (0.5).
constexpr int32_t kLargestWheelPiece = 960;

// On the window's creation: a zeroed record with the initial camera, stored in
// the window's user data. Null when there is no memory.
MeshViewState* CreateMeshViewState(HWND window);
MeshViewState* MeshViewStateOf(HWND window);
// On the window's destruction: the scene, the window target and the device.
void ReleaseMeshViewObjects(MeshViewState* state);
// After the last message: frees the record and clears the user data.
void FreeMeshViewState(HWND window);

// What load completion does with a prepared scene, under the device lock: the
// camera recentres on the scene's box (the origin and radius 1 when the box is
// not finite), the previous scene is released, the new one kept; the angles
// and the zoom stay. A scene made on a device that is no longer the view's
// is released instead, with the shown one (false).
bool InstallMeshScene(MeshViewState* state, MeshScene* scene);
// A scene that will never be shown (its load was superseded), released
// against the view's device under its lock.
void DiscardMeshScene(MeshViewState* state, MeshScene* scene);

// The shown scene's node flags belong to the document; when the document is
// closed the scene that stays with the hidden view shows every node.
void ForgetShownFlags(MeshViewState* state);

// ---- the window's messages (the window procedure dispatches to these) ----

// Paints under the device lock: the frame and its Present (on the read-back
// path drawn with GDI) with a device, the workspace colour and the system's
// error icon without one. A failed Present drops the device (reported), so
// the next paint shows the icon.
// Buffers that lag behind the window's size (a target made on another thread
// during a resize) are resized first.
void PaintMeshView(MeshViewState* state);
// The swap chain follows the client size; a failed resize drops the device.
void ResizeMeshView(MeshViewState* state, int32_t width, int32_t height);

// A drag starts (left button: rotate, right: pan) and ends; the mouse is
// captured and the cursor hidden until neither drag is under way.
void BeginMeshViewDrag(MeshViewState* state, bool rotate, int32_t x, int32_t y);
void EndMeshViewDrag(MeshViewState* state, bool rotate);
// Ends any drag (the view lost the focus or the mouse). holdsCapture: the
// view still has the mouse and lets it go; a capture another window took is
// left to it.
void CancelMeshViewDrag(MeshViewState* state, bool holdsCapture);
// Rotating wins over panning when both buttons are down.
void MoveMeshViewMouse(MeshViewState* state, int32_t x, int32_t y);
// One notch forward (120) multiplies the zoom by 0.9375, one back by 1.0625;
// a forward delta above 960 goes in pieces of 960 and a following remainder.
// The zoom stays between kSmallestZoom and kLargestZoom.
void TurnMeshViewWheel(MeshViewState* state, int32_t delta);
// The arrow, or no cursor at all while dragging.
void SetMeshViewCursor(const MeshViewState* state);

// The camera of the view as the frame renderer takes it.
FrameCamera MeshViewCamera(const MeshViewState* state);

// ---- the multi-sample choice ----

// The largest of 8, 4, 2 and 1 samples, not above the wanted count, that the
// device has for both the colour format and the depth format.
uint32_t SupportedSampleCount(ID3D11Device* device, DXGI_FORMAT format, uint32_t wanted);
// The sample count of the window target; 0 without a device.
uint32_t MeshViewSampleCount(MeshViewState* state);
// Replaces the window target by one with the largest supported count up to
// the wanted one (nothing when it already has it). Answers the count in use
// afterwards, 0 without a device.
uint32_t UseSampleCount(MeshViewState* state, uint32_t wanted);

// The early device start of a load: a pool work item whose parameter is the
// record; it reports nothing.
DWORD WINAPI StartMeshViewDevice(void* state);

// A device started as the viewer starts, before the 3D view exists, when the
// file named on its command line looks like a 3D file: device and pipeline
// are made while the main window is being created; the view then gets its
// window target and the device. A file that the loader does not take as 3D
// merely leaves the view a device for later ones.
struct EarlyDeviceStart {
    const Utf16* path;  // the command line's file; lives as long as the process
    MeshViewState* view;
    volatile uint32_t handed;  // view is set (null: there is none to take the device)
};
// The pool work item; its parameter is the record. It reports nothing: the
// load's scene preparation reports why there is no device, as without it.
DWORD WINAPI StartEarlyDevice(void* start);
// On the window's thread, as soon as the view exists and before any load
// starts: marks the view's device as starting (every other start waits for
// the early one) and hands the view to the work item. A null view makes the
// work item release what it made.
void HandEarlyDeviceToView(EarlyDeviceStart* start, MeshViewState* view);

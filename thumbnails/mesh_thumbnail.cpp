#include "thumbnails/mesh_thumbnail.h"

#include "foundation/bytes.h"
#include "foundation/memory.h"
#include "render/gpu/frame_renderer.h"
#include "render/geometry/mesh_queries.h"
#include "render/gpu/render_pipeline.h"
#include "thumbnails/thumbnail_pixels.h"

namespace {

// About -0.5 and +0.5 radian: the model seen from a little above and to the side.
constexpr BinaryAngle kPitch = 0xEBA0CF92u;
constexpr BinaryAngle kYaw = 0x145F306Eu;
// The eye 5120 half-diagonals away and the bounding sphere filling about 95%
// of the height: a view nearly free of perspective.
constexpr float kRadiusScale = 1024.0f;
constexpr float kZoom = 4864.0f;
constexpr uint32_t kSampleCount = 4;
// The picture is rendered at twice the requested side, but never above this:
// at 2048 the four-sample targets, the resolve and the staging copy take
// about 170 MB inside the shell, where 2 x 2560 would take 1.1 GB. The shell
// scales the bitmap to the size it shows anyway.
constexpr uint32_t kMaxRenderSide = 2048;
// The device thread creates a device and its objects; Wine's Direct3D needs
// more than the smallest stack for that.
constexpr SIZE_T kDeviceThreadStack = 1 << 20;

// Milliseconds on the performance counter.
double Milliseconds() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return double(count.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// Times one step after another into the fields of a steps record.
struct StepClock {
    double last;
    double Lap(double* step) {
        const double now = Milliseconds();
        *step = now - last;
        last = now;
        return *step;
    }
};

// A WARP device at the highest of the levels the renderer takes, in one call:
// each device creation costs a third of a second under emulation, and asking
// for the level first and then for the device doubled that.
bool CreateWarpDevice(RenderDevice* device) {
    const D3D_FEATURE_LEVEL levels[2] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1};
    const HRESULT result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                             levels, 2, D3D11_SDK_VERSION, &device->device, nullptr,
                                             &device->context);
    if (SUCCEEDED(result)) return true;
    device->device = nullptr;
    device->context = nullptr;
    return false;
}

// The scene textures this deliverable decodes itself: bitmaps and TIM
// images; everything else goes to GDI+.
bool ParseSceneTexture(ImageDocument* image, const uint8_t* first, const uint8_t* end, const DiagnosticSink*) {
    return ParseTextureImage(image, first, end);
}

// The fitted camera moved out to kRadiusScale radii. Where that distance
// passes the float range the camera stops at its edge and the zoom shrinks in
// step, so the model fills the same part of the picture.
FrameCamera DistantCamera(const MeshScene* scene) {
    FrameCamera camera = FitCameraToScene(scene, PitchYawMatrix(kPitch, kYaw), kZoom);
    const float scaled = camera.radius * kRadiusScale;
    if (scaled <= kLargestFloat) {
        camera.radius = scaled;
    } else {
        camera.zoom = float(double(kZoom) * double(kLargestFloat) / (double(camera.radius) * double(kRadiusScale)));
        camera.radius = kLargestFloat;
    }
    return camera;
}

// Draws the scene at n x n with the fixed camera and resolves it.
void DrawPicture(ThumbnailDevice* start, const MeshScene* scene) {
    const FrameCamera camera = DistantCamera(scene);
    const float transparent[4] = {0, 0, 0, 0};
    RenderFrame(&start->device, scene, start->target.renderTarget, start->target.depthStencil, transparent, &camera,
                start->side, start->side, true, true, nullptr);
    ResolveOffscreenTarget(start->device.context, &start->target);
}

// Copies the resolved picture into the staging texture and maps it; the map
// waits for the frame to be finished.
bool MapPicture(ThumbnailDevice* start, D3D11_MAPPED_SUBRESOURCE* mapped) {
    start->device.context->CopyResource(start->staging, start->target.resolved);
    return SUCCEEDED(start->device.context->Map(start->staging, 0, D3D11_MAP_READ, 0, mapped));
}

HRESULT CreateStagingTexture(ThumbnailDevice* start) {
    D3D11_TEXTURE2D_DESC description;
    start->target.resolved->GetDesc(&description);
    description.Usage = D3D11_USAGE_STAGING;
    description.BindFlags = 0;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    description.MiscFlags = 0;
    return SUCCEEDED(start->device.device->CreateTexture2D(&description, nullptr, &start->staging)) ? S_OK
                                                                                                      : E_OUTOFMEMORY;
}

// Waits until the device has done everything it was given; nothing when the
// query cannot be made.
void FinishDeviceWork(RenderDevice* device) {
    D3D11_QUERY_DESC description = {D3D11_QUERY_EVENT, 0};
    ID3D11Query* done = nullptr;
    if (FAILED(device->device->CreateQuery(&description, &done))) return;
    device->context->End(done);
    while (device->context->GetData(done, nullptr, 0, 0) == S_FALSE) Sleep(1);
    done->Release();
}

HRESULT PrepareDevice(ThumbnailDevice* start) {
    StepClock clock = {Milliseconds()};
    ThumbnailSteps* steps = &start->steps;
    // The thumbnailer never asks for a hardware device.
    const bool created = CreateWarpDevice(&start->device);
    clock.Lap(&steps->device);
    if (!created || !CreatePipelineWithCentroid(&start->device, true, nullptr)) return E_NOTIMPL;
    clock.Lap(&steps->pipeline);
    if (!CreateOffscreenTarget(start->device.device, &start->target, start->side, start->side, kSampleCount,
                               nullptr)) {
        return E_OUTOFMEMORY;
    }
    const HRESULT staging = CreateStagingTexture(start);
    clock.Lap(&steps->target);
    if (FAILED(staging)) return staging;
    // A device's first work takes it a while under Wine (about 30 ms before
    // its first map returns): waited for here, while the caller is still busy.
    FinishDeviceWork(&start->device);
    clock.Lap(&steps->firstWork);
    return S_OK;
}

DWORD WINAPI DeviceThread(void* context) {
    ThumbnailDevice* start = static_cast<ThumbnailDevice*>(context);
    start->result = PrepareDevice(start);
    return 0;
}

void WaitForDevice(ThumbnailDevice* start) {
    if (!start->thread) return;
    WaitForSingleObject(start->thread, INFINITE);
    CloseHandle(start->thread);
    start->thread = nullptr;
}

void ReleaseDeviceObjects(ThumbnailDevice* start) {
    ReleaseAndClear(&start->staging);
    ReleaseOffscreenTarget(&start->target);
    if (start->device.device) ReleasePipeline(&start->device);
}

// One byte per node: the scene node's shown field, or 1 for every STL node.
uint8_t* MakeShownFlags(const MeshDocument* document, HeapHandle heap) {
    const uint32_t count = NodeCount(document);
    uint8_t* flags = AllocArrayOf<uint8_t>(heap, count ? count : 1, nullptr);
    if (!flags) return nullptr;
    const bool stl = IsStlKind(document->kind);
    for (uint32_t k = 0; k < count; ++k) flags[k] = stl ? 1 : document->scene.nodes[k]->shown;
    return flags;
}

HRESULT CopyCropToBitmap(const D3D11_MAPPED_SUBRESOURCE& mapped, const SquareCrop& crop, HBITMAP* bitmap) {
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = LONG(crop.side);
    format.bmiHeader.biHeight = -LONG(crop.side);  // top-down
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    format.bmiHeader.biSizeImage = crop.side * crop.side * 4;
    void* pixels = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!section || !pixels) {
        if (section) DeleteObject(section);
        return E_OUTOFMEMORY;
    }
    const uint64_t rowBytes = uint64_t(crop.side) * 4;
    const uint8_t* source = static_cast<const uint8_t*>(mapped.pData) + uint64_t(crop.top) * mapped.RowPitch +
                            uint64_t(crop.left) * 4;
    uint8_t* destination = static_cast<uint8_t*>(pixels);
    for (uint32_t y = 0; y < crop.side; ++y) {
        CopyBytes(destination + y * rowBytes, source + uint64_t(y) * mapped.RowPitch, size_t(rowBytes));
    }
    *bitmap = section;
    return S_OK;
}

// The scene finished on the started device (from the arrays written while
// it started, or written now straight into the buffers WARP draws from),
// drawn, read back and cropped.
HRESULT DrawDocument(ThumbnailDevice* start, const MeshDocument* document, const Utf16* documentPath,
                     HeapHandle heap, const uint8_t* shownFlags, MeshScene* scene, SceneArrays* prepared,
                     bool* sceneBuilt, HBITMAP* bitmap, StepClock* clock) {
    ThumbnailSteps* steps = &start->steps;
    *sceneBuilt = prepared ? FinishScene(scene, prepared, &start->device, nullptr, documentPath, document, heap,
                                         ParseSceneTexture, nullptr)
                           : BuildSceneWithBuffers(scene, &start->device, nullptr, documentPath, document,
                                                   shownFlags, heap, ParseSceneTexture, kSceneBuffersWrittenInPlace,
                                                   nullptr);
    clock->Lap(&steps->scene);
    if (!*sceneBuilt) return E_OUTOFMEMORY;
    DrawPicture(start, scene);
    clock->Lap(&steps->draw);
    D3D11_MAPPED_SUBRESOURCE mapped;
    const bool mappedPicture = MapPicture(start, &mapped);
    clock->Lap(&steps->readBack);
    if (!mappedPicture) return E_OUTOFMEMORY;
    SquareCrop crop;
    const HRESULT result = FindDrawnSquare(static_cast<const uint8_t*>(mapped.pData), start->side, mapped.RowPitch,
                                           &crop)
                               ? CopyCropToBitmap(mapped, crop, bitmap)
                               : E_NOTIMPL;  // nothing was drawn
    start->device.context->Unmap(start->staging, 0);
    clock->Lap(&steps->crop);
    return result;
}

}  // namespace

uint32_t RenderSideForThumbnail(uint32_t size) {
    return size >= kMaxRenderSide / 2 ? kMaxRenderSide : 2 * size;
}

void StartThumbnailDevice(ThumbnailDevice* start, uint32_t size, bool onItsOwnThread) {
    FillBytes(start, 0, sizeof *start);
    start->side = RenderSideForThumbnail(size);
    if (onItsOwnThread) {
        start->thread = CreateThread(nullptr, kDeviceThreadStack, DeviceThread, start,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
    // Without a thread the device is started when it is waited for.
    if (!start->thread) start->result = S_FALSE;
}

void AbandonThumbnailDevice(ThumbnailDevice* start) {
    WaitForDevice(start);
    ReleaseDeviceObjects(start);
}

HRESULT RenderMeshThumbnailOn(ThumbnailDevice* start, const MeshDocument* document, const Utf16* documentPath,
                              HBITMAP* bitmap, ThumbnailSteps* steps) {
    *bitmap = nullptr;
    HeapHandle heap = CreateDocumentHeap(nullptr);  // owned by the scene once it is built
    const uint8_t* shownFlags = heap ? MakeShownFlags(document, heap) : nullptr;
    StepClock clock = {Milliseconds()};
    MeshScene scene;
    // While the device is still starting on its thread the scene's arrays are
    // written into the heap, to be copied into its buffers once it is there.
    SceneArrays arrays;
    SceneArrays* prepared = nullptr;
    bool arraysWritten = true;
    if (shownFlags && start->thread) {
        arraysWritten = PrepareSceneArrays(&scene, &arrays, document, shownFlags, heap, nullptr,
                                           kSceneBuffersCopiedInPlace);
        prepared = &arrays;
        clock.Lap(&start->steps.arrays);
    }
    WaitForDevice(start);
    if (start->result == S_FALSE) start->result = PrepareDevice(start);
    clock.Lap(&start->steps.waited);
    HRESULT result = !shownFlags || !arraysWritten ? E_OUTOFMEMORY : start->result;
    bool sceneBuilt = false;
    if (SUCCEEDED(result)) {
        result = DrawDocument(start, document, documentPath, heap, shownFlags, &scene, prepared, &sceneBuilt, bitmap,
                              &clock);
    }
    if (sceneBuilt) {
        ReleaseScene(&scene, &start->device);
    } else if (heap) {
        DestroyDocumentHeap(heap);
    }
    ReleaseDeviceObjects(start);
    clock.Lap(&start->steps.release);
    if (steps) *steps = start->steps;
    return result;
}

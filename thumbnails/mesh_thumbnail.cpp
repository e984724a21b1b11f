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

// Everything one call makes, released together whatever was reached.
struct ThumbnailWorld {
    HeapHandle heap;  // owned by the scene once it is built
    RenderDevice device;
    MeshScene scene;
    bool sceneBuilt;
    OffscreenTarget target;
    ID3D11Texture2D* staging;
    bool stagingMapped;
};

void ReleaseWorld(ThumbnailWorld* world) {
    if (world->stagingMapped) world->device.context->Unmap(world->staging, 0);
    ReleaseAndClear(&world->staging);
    ReleaseOffscreenTarget(&world->target);
    if (world->sceneBuilt) {
        ReleaseScene(&world->scene, &world->device);
    } else if (world->heap) {
        DestroyDocumentHeap(world->heap);
    }
    if (world->device.device) ReleasePipeline(&world->device);
}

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

// One byte per node: the scene node's shown field, or 1 for every STL node.
uint8_t* MakeShownFlags(const MeshDocument* document, HeapHandle heap) {
    const uint32_t count = NodeCount(document);
    uint8_t* flags = AllocArrayOf<uint8_t>(heap, count ? count : 1, nullptr);
    if (!flags) return nullptr;
    const bool stl = IsStlKind(document->kind);
    for (uint32_t k = 0; k < count; ++k) flags[k] = stl ? 1 : document->scene.nodes[k]->shown;
    return flags;
}

HRESULT PrepareWorld(ThumbnailWorld* world, const MeshDocument* document, const Utf16* documentPath) {
    world->heap = CreateDocumentHeap(nullptr);
    if (!world->heap) return E_OUTOFMEMORY;
    const uint8_t* shownFlags = MakeShownFlags(document, world->heap);
    if (!shownFlags) return E_OUTOFMEMORY;
    // The thumbnailer never asks for a hardware device.
    if (!CreateWarpDevice(&world->device)) return E_NOTIMPL;
    if (!CreatePipelineWithCentroid(&world->device, true, nullptr)) return E_NOTIMPL;
    // WARP draws from ordinary memory: the streams go straight into the
    // buffers it reads.
    if (!BuildSceneWithBuffers(&world->scene, &world->device, nullptr, documentPath, document, shownFlags,
                               world->heap, ParseSceneTexture, kSceneBuffersWrittenInPlace, nullptr)) {
        return E_OUTOFMEMORY;
    }
    world->sceneBuilt = true;
    return S_OK;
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

// Renders at n x n, resolves and maps the picture for reading.
HRESULT RenderAndReadBack(ThumbnailWorld* world, uint32_t n, D3D11_MAPPED_SUBRESOURCE* mapped) {
    RenderDevice* device = &world->device;
    if (!CreateOffscreenTarget(device->device, &world->target, n, n, kSampleCount, nullptr)) return E_OUTOFMEMORY;
    const FrameCamera camera = DistantCamera(&world->scene);
    const float transparent[4] = {0, 0, 0, 0};
    RenderFrame(device, &world->scene, world->target.renderTarget, world->target.depthStencil, transparent, &camera,
                n, n, true, true, nullptr);
    ResolveOffscreenTarget(device->context, &world->target);

    D3D11_TEXTURE2D_DESC description;
    world->target.resolved->GetDesc(&description);
    description.Usage = D3D11_USAGE_STAGING;
    description.BindFlags = 0;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    description.MiscFlags = 0;
    if (FAILED(device->device->CreateTexture2D(&description, nullptr, &world->staging))) return E_OUTOFMEMORY;
    device->context->CopyResource(world->staging, world->target.resolved);
    if (FAILED(device->context->Map(world->staging, 0, D3D11_MAP_READ, 0, mapped))) return E_OUTOFMEMORY;
    world->stagingMapped = true;
    return S_OK;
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

}  // namespace

uint32_t RenderSideForThumbnail(uint32_t size) {
    return size >= kMaxRenderSide / 2 ? kMaxRenderSide : 2 * size;
}

HRESULT RenderMeshThumbnail(const MeshDocument* document, const Utf16* documentPath, uint32_t size,
                            HBITMAP* bitmap) {
    *bitmap = nullptr;
    // No picture can be asked for without a size.
    if (size == 0) return E_INVALIDARG;
    const uint32_t n = RenderSideForThumbnail(size);
    ThumbnailWorld world = {};
    HRESULT result = PrepareWorld(&world, document, documentPath);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (SUCCEEDED(result)) result = RenderAndReadBack(&world, n, &mapped);
    if (SUCCEEDED(result)) {
        SquareCrop crop;
        result = FindDrawnSquare(static_cast<const uint8_t*>(mapped.pData), n, mapped.RowPitch, &crop)
                     ? CopyCropToBitmap(mapped, crop, bitmap)
                     : E_NOTIMPL;  // nothing was drawn
    }
    ReleaseWorld(&world);
    return result;
}

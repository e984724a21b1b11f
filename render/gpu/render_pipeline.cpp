/*
 * Makes the Direct3D objects that mesh draws share and brings up the device for a window. Creation
 * writes straight into the RenderDevice members and stops at the first failure; the caller then
 * releases whatever is not null, so the members have to be null beforehand. EnsureRenderDevice
 * claims the start under the device lock, builds device, pipeline and target in locals with the
 * lock let go, and copies them into place under the lock again. The starting bit in the lock word
 * is what keeps two threads from doing this at once.
 */
#include "render/gpu/render_pipeline.h"

namespace {

#include "render/gpu/shader_bytecode.inc"

// The order fixes the byte offsets, as each element is appended to the one before it in its slot.
// Slot 0 adds up to 12 + 12 + 4 * 4 + 8 = 48 bytes, which is kVertexStride, and slot 1 to 7 * 12 =
// 84, which is kInstanceStride. A changed element needs the same change in the stride, the record
// written to the buffer and the shader's input. The step rate of 1 moves slot 1 on once per
// instance.
const D3D11_INPUT_ELEMENT_DESC kInputLayout[14] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"AMBIENT", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"DIFFUSE", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"SPECULAR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"EMISSION", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"UV", 0, DXGI_FORMAT_R32G32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"OBJ2WRL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 1, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_INSTANCE_DATA, 1},
    {"OBJ2WRL", 1, DXGI_FORMAT_R32G32B32_FLOAT, 1, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_INSTANCE_DATA, 1},
    {"OBJ2WRL", 2, DXGI_FORMAT_R32G32B32_FLOAT, 1, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_INSTANCE_DATA, 1},
    {"OBJ2WRL", 3, DXGI_FORMAT_R32G32B32_FLOAT, 1, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_INSTANCE_DATA, 1},
    {"NRM2WRL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 1, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_INSTANCE_DATA, 1},
    {"NRM2WRL", 1, DXGI_FORMAT_R32G32B32_FLOAT, 1, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_INSTANCE_DATA, 1},
    {"NRM2WRL", 2, DXGI_FORMAT_R32G32B32_FLOAT, 1, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_INSTANCE_DATA, 1},
};

// Read against MaterialConstants, the two differ in the diffuse colour alone: white here, black in
// the one below. Both are opaque, with coverage 1, and have no specular part.
const MaterialConstants kDefaultMaterial = {{1, 1, 1}, 0, {0, 0, 0}, 0, {1, 1, 1}, 1, {0, 0, 0}, 1};
const MaterialConstants kEmissiveOnlyMaterial = {{1, 1, 1}, 0, {0, 0, 0}, 0, {0, 0, 0}, 1, {0, 0, 0}, 1};

// Success codes other than S_OK pass as success too, so the result may only be tested as a bool.
bool Checked(HRESULT result, const DiagnosticSink* sink) {
    if (FAILED(result)) MapHresult(result, sink);
    return SUCCEEDED(result);
}

// Releases the pipeline members, last created first; the device stays.
void ReleasePipelineObjects(RenderDevice* device) {
    // Null members are skipped and released ones become null, so this works on a half-made
    // pipeline and may run twice.
    ReleaseAndClear(&device->emissiveMaterial);
    ReleaseAndClear(&device->defaultMaterial);
    ReleaseAndClear(&device->shadingBuffer);
    ReleaseAndClear(&device->eyeBuffer);
    ReleaseAndClear(&device->defaultSampler);
    ReleaseAndClear(&device->defaultTexture);
    ReleaseAndClear(&device->oneSidedState);
    ReleaseAndClear(&device->twoSidedState);
    ReleaseAndClear(&device->pixelShader);
    ReleaseAndClear(&device->inputLayout);
    ReleaseAndClear(&device->vertexShader);
}

// On a failure the objects made so far stay in their members; CreatePipelineWithCentroid is what
// releases them.
bool CreatePipelineObjects(RenderDevice* device, bool centroid, const DiagnosticSink* sink) {
    ID3D11Device* d = device->device;
    if (!Checked(d->CreateVertexShader(kMeshVertexShader, sizeof kMeshVertexShader, nullptr, &device->vertexShader),
                 sink)) {
        return false;
    }
    // Direct3D checks the element names and formats against the input signature in the vertex
    // shader's bytecode, which is why the bytecode is passed a second time.
    if (!Checked(
            d->CreateInputLayout(kInputLayout, 14, kMeshVertexShader, sizeof kMeshVertexShader, &device->inputLayout),
            sink)) {
        return false;
    }
    // Pointer and size are chosen side by side because sizeof on the pointer would give the size
    // of a pointer, not of the bytecode.
    const uint8_t* pixelShader = centroid ? kMeshPixelShaderCentroid : kMeshPixelShader;
    size_t pixelShaderSize = centroid ? sizeof kMeshPixelShaderCentroid : sizeof kMeshPixelShader;
    if (!Checked(d->CreatePixelShader(pixelShader, pixelShaderSize, nullptr, &device->pixelShader), sink)) return false;

    // With culling off both faces are drawn, so the winding setting has no effect on what is
    // visible here.
    D3D11_RASTERIZER_DESC twoSided = {};
    twoSided.FillMode = D3D11_FILL_SOLID;
    twoSided.CullMode = D3D11_CULL_NONE;
    twoSided.FrontCounterClockwise = FALSE;
    twoSided.DepthClipEnable = TRUE;
    twoSided.MultisampleEnable = FALSE;
    twoSided.AntialiasedLineEnable = TRUE;
    if (!CreateRasterizerStateChecked(d, &device->twoSidedState, &twoSided, sink)) return false;
    // The copy keeps fill mode and depth clipping the same in both states. Here winding counts:
    // counterclockwise triangles face the viewer and clockwise ones are dropped.
    D3D11_RASTERIZER_DESC oneSided = twoSided;
    oneSided.CullMode = D3D11_CULL_BACK;
    oneSided.FrontCounterClockwise = TRUE;
    oneSided.MultisampleEnable = TRUE;
    if (!CreateRasterizerStateChecked(d, &device->oneSidedState, &oneSided, sink)) return false;

    // One opaque white texel, 1.0 in all four channels, stands in where a mesh has no picture. The
    // row pitch of 4 is one texel of four bytes. Without mip levels the immediate context is not
    // needed, so neither is the device lock.
    const uint32_t white = 0xFFFFFFFFu;
    device->defaultTexture = CreateTexture(d, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, false, &white, 4, sink);
    if (!device->defaultTexture) return false;

    D3D11_SAMPLER_DESC sampler = {};
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    sampler.AddressU = D3D11_TEXTURE_ADDRESS_WRAP;
    sampler.AddressV = D3D11_TEXTURE_ADDRESS_WRAP;
    sampler.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
    sampler.MipLODBias = 0;
    sampler.MaxAnisotropy = 0;
    sampler.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    sampler.MinLOD = 0;
    // The largest finite float, so the level of detail has no upper clamp.
    sampler.MaxLOD = 3.402823466e38f;
    if (!CreateSamplerStateChecked(d, &device->defaultSampler, &sampler, sink)) return false;

    // The eye and shading buffers start without contents and have to be written before a draw
    // reads them; the two material buffers are filled here.
    return CreateConstantBuffer(d, &device->eyeBuffer, nullptr, sizeof(EyeConstants), sink) &&
           CreateConstantBuffer(d, &device->shadingBuffer, nullptr, sizeof(ShadingConstants), sink) &&
           CreateConstantBuffer(d, &device->defaultMaterial, &kDefaultMaterial, sizeof kDefaultMaterial, sink) &&
           CreateConstantBuffer(d, &device->emissiveMaterial, &kEmissiveOnlyMaterial, sizeof kEmissiveOnlyMaterial,
                                sink);
}

}  // namespace

// The device itself survives a failure, so the caller still has to release it.
bool CreatePipelineWithCentroid(RenderDevice* device, bool centroid, const DiagnosticSink* sink) {
    if (CreatePipelineObjects(device, centroid, sink)) return true;
    ReleasePipelineObjects(device);
    return false;
}

bool CreatePipeline(RenderDevice* device, const DiagnosticSink* sink) {
    return CreatePipelineWithCentroid(device, false, sink);
}

void ReleasePipeline(RenderDevice* device) {
    ReleasePipelineObjects(device);
    ReleaseDevice(device);
}

namespace {

// A device, its pipeline and a window target with 4 samples for the window,
// all or nothing (the failure reported).
bool CreateViewDevice(RenderDevice* device, WindowTarget* target, HWND window, const DiagnosticSink* sink) {
    *device = RenderDevice{};
    *target = WindowTarget{};
    // WARP, the software rasterizer, is tried only after the hardware device has failed.
    if (!CreateDeviceOfType(device, D3D_DRIVER_TYPE_HARDWARE, sink) &&
        !CreateDeviceOfType(device, D3D_DRIVER_TYPE_WARP, sink)) {
        return false;
    }
    // CreatePipeline has already undone its own part, so only the device is left to release.
    if (!CreatePipeline(device, sink)) {
        ReleaseDevice(device);
        return false;
    }
    // From here on the pipeline exists as well, so the failure path has to release both.
    if (!CreateWindowTarget(device->device, target, window, 4, sink)) {
        ReleasePipeline(device);
        return false;
    }
    return true;
}

// Under the lock: true when this caller is to start the device (the starting
// bit is then set). Another start under way is waited for with the lock let
// go and without spinning, since a start can take seconds.
bool ClaimDeviceStart(const RenderDevice* device, volatile uint32_t* lock) {
    // Entered and left with the lock held. Both conditions are read again after each wait, as the
    // other start may have succeeded or failed meanwhile. If it failed, the bit is clear and the
    // device still null, and this caller takes over the start.
    while (!device->device && (__atomic_load_n(lock, __ATOMIC_RELAXED) & kDeviceStarting)) {
        UnlockDevice(lock);
        Sleep(1);
        LockDevice(lock);
    }
    if (device->device) return false;
    // An atomic OR, since bit 0 of the same word is the lock and other threads are working on it:
    // 1 becomes 3, and 2 remains once the lock is let go.
    __atomic_fetch_or(lock, kDeviceStarting, __ATOMIC_RELAXED);
    return true;
}

}  // namespace

// The caller must not hold the lock: it is taken here, and a spin lock taken twice by one thread
// never comes free.
bool EnsureRenderDevice(RenderDevice* device, WindowTarget* target, HWND window, volatile uint32_t* lock,
                        const DiagnosticSink* sink) {
    LockDevice(lock);
    // An unclaimed start means that the device was found in place.
    if (!ClaimDeviceStart(device, lock)) {
        const bool ready = device->device != nullptr;
        UnlockDevice(lock);
        return ready;
    }
    UnlockDevice(lock);
    // Made with the lock let go: creating a device can take long, and making
    // a swap chain for a window may send messages to the window's thread,
    // which takes the lock to paint and to resize.
    RenderDevice fresh;
    // Other threads see nothing of these locals, so a half-made device is never visible in the
    // shared members.
    WindowTarget freshTarget;
    const bool made = CreateViewDevice(&fresh, &freshTarget, window, sink);
    LockDevice(lock);
    if (made) {
        *device = fresh;
        *target = freshTarget;
    }
    // Cleared after a failure too, or threads waiting in ClaimDeviceStart would wait for ever.
    // Clearing it in the same hold of the lock as the copy lets a waiter see the finished device
    // together with the cleared bit.
    __atomic_fetch_and(lock, ~kDeviceStarting, __ATOMIC_RELAXED);
    UnlockDevice(lock);
    // A paint meanwhile found no device; the target may also lag behind a
    // resize meanwhile, which the next paint puts right.
    if (made) InvalidateRect(window, nullptr, FALSE);
    return made;
}

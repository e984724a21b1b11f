/*
 * Sets up and tears down what the 3D view draws with in Direct3D 11: the lock word, the device,
 * the window's target, off-screen targets, buffers, textures and states. A window target takes one
 * of two forms: a swap chain, or, for a child window under Wine, an off-screen target that is
 * copied to a staging texture and drawn with GDI. A non-null window in the target marks the second
 * form, and presenting, describing and resizing branch on it. Creation that fails part-way gives
 * back what it had made. SetSampleCount takes the device lock itself; the other functions that use
 * the context leave locking to their callers.
 */
#include "render/gpu/render_device.h"

// Spins until the held bit is won. The exchange writes back the other bits it saw, so a mark such
// as kDeviceStarting in the same word survives. The lock is not recursive: a thread that takes it
// twice spins for ever.
void LockDevice(volatile uint32_t* lock) {
    for (;;) {
        // A plain read comes first, so waiting threads share the cache line and try the exchange
        // only once the bit looks free. If another bit changed in between, the exchange fails and
        // the loop reads afresh.
        uint32_t seen = __atomic_load_n(lock, __ATOMIC_RELAXED);
        if (!(seen & kDeviceLockHeld) &&
            __atomic_compare_exchange_n(lock, &seen, seen | kDeviceLockHeld, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            return;
        }
        __builtin_ia32_pause();
    }
}

// Clears the held bit alone; storing 0 would also wipe the kDeviceStarting mark. The release order
// pairs with the acquire in LockDevice, so the next holder sees what this one wrote.
void UnlockDevice(volatile uint32_t* lock) { __atomic_fetch_and(lock, ~kDeviceLockHeld, __ATOMIC_RELEASE); }

uint32_t DiagnosticCodeOfHresult(HRESULT result) {
    // Failure results are negative as signed values, so the cast is what lets them match these
    // labels. A result without a label of its own, such as the E_INVALIDARG from
    // CreateBufferWithData, ends in the default.
    switch (static_cast<uint32_t>(result)) {
    case 0x80004005u: return kCodeDirect3DDebugLayer;
    case 0x8007000Eu: return kCodeOutOfGpuMemory;
    case 0x887A0004u: return kCodeDirect3DUnsupported;
    case 0x887A0005u: return kCodeDirect3DLost;
    case 0x887C0001u: return kCodeDirect3DTooManyStates;
    case 0x887C0003u: return kCodeDirect3DTooManyViews;
    default: return kCodeDirect3DInvalid;
    }
}

void MapHresult(HRESULT result, const DiagnosticSink* sink) {
    // The raw result travels with the code, so failures that share the default code can still be
    // told apart.
    ReportAndGoOn(sink, DiagnosticCodeOfHresult(result), static_cast<uint32_t>(result));
}

// Colour and depth buffers that are bound together must have the same sample count, so a count
// qualifies only when both formats have it. With colour at 8 and 4 but depth only at 4, the answer
// is 4. One sample needs no query and is the fallback.
uint32_t MaxSampleCount(ID3D11Device* device, DXGI_FORMAT colourFormat) {
    for (uint32_t count = 16; count > 1; --count) {
        UINT colourLevels = 0, depthLevels = 0;
        if (FAILED(device->CheckMultisampleQualityLevels(colourFormat, count, &colourLevels))) continue;
        if (FAILED(device->CheckMultisampleQualityLevels(kDepthFormat, count, &depthLevels))) continue;
        // The query can succeed and still report 0 quality levels, which means the count is not
        // supported; a success code alone proves nothing.
        if (colourLevels > 0 && depthLevels > 0) return count;
    }
    return 1;
}

// Direct3D keeps bound objects alive and puts off destroying released ones; unbinding everything
// and flushing lets them go now. Afterwards the context has no state left, so the next draw must
// bind all it needs.
void ClearStateAndFlush(ID3D11DeviceContext* context) {
    context->ClearState();
    context->Flush();
}

// Makes one attempt with one driver type. StartEarlyDevice calls it for hardware and then, on the
// same record, for WARP, so a failed attempt must leave both pointers null.
bool CreateDeviceOfType(RenderDevice* device, D3D_DRIVER_TYPE driverType, const DiagnosticSink* sink) {
    const UINT flags = D3D11_CREATE_DEVICE_BGRA_SUPPORT;
    D3D_FEATURE_LEVEL level = static_cast<D3D_FEATURE_LEVEL>(0);
    // One creation at the highest level the driver has: asking for the level
    // first would start the driver twice (150-200 ms more under Wine).
    HRESULT result = D3D11CreateDevice(nullptr, driverType, nullptr, flags, nullptr, 0, D3D11_SDK_VERSION,
                                       &device->device, &level, &device->context);
    if (FAILED(result)) {
        device->device = nullptr;
        device->context = nullptr;
        MapHresult(result, sink);
        return false;
    }
    // Reported before the level is judged, so a refused device still leaves its level in the
    // diagnostics.
    ReportAndGoOn(sink, kCodeDirect3DLevel, static_cast<uint32_t>(level));
    // Level 10_0 is released and refused here, 10_1 is kept but has its compute support reported
    // below, and 11_0 passes both tests untouched.
    if (level < D3D_FEATURE_LEVEL_10_1) {
        ReleaseDevice(device);
        return ReportFailure(sink, kCodeDirect3DTooOld, 0);
    }
    if (level < D3D_FEATURE_LEVEL_11_0) {
        // Zeroed first, so a query that fails is reported as no support. The answer is only
        // reported; it does not refuse the device.
        D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS options = {};
        device->device->CheckFeatureSupport(D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS, &options, sizeof options);
        ReportAndGoOn(sink, kCodeDirect3DComputeOptions,
                      options.ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x);
    }
    return true;
}

// The context goes first, while the device still exists, so that bound objects are let go before
// it. Window target and pipeline should be released earlier, as DropDevice in the mesh view does.
void ReleaseDevice(RenderDevice* device) {
    if (device->context) {
        ClearStateAndFlush(device->context);
        ReleaseAndClear(&device->context);
    }
    ReleaseAndClear(&device->device);
}

// Wine's ntdll exports this function and the one of Windows does not. GetModuleHandleW adds no
// reference, so there is nothing to free.
bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Both conditions count: a top-level window gets a swap chain even under Wine. CreateWindowTarget
// and WindowTargetFormat share this test, so the format asked about is the one the target gets.
bool WindowTargetReadsBack(HWND window) { return RunningUnderWine() && (GetWindowLongW(window, GWL_STYLE) & WS_CHILD); }

DXGI_FORMAT WindowTargetFormat(HWND window) {
    return WindowTargetReadsBack(window) ? kOffscreenFormat : kWindowFormat;
}

// Both kinds start by overwriting the record without releasing it, so a target still in use must
// be released first or kept in another record. A sample count of 0 means the most the device
// supports.
bool CreateWindowTarget(ID3D11Device* device, WindowTarget* target, HWND window, uint32_t sampleCount,
                        const DiagnosticSink* sink) {
    if (WindowTargetReadsBack(window)) return CreateReadBackTarget(device, target, window, sampleCount, sink);
    return CreateSwapChainTarget(device, target, window, sampleCount, sink);
}

bool CreateReadBackTarget(ID3D11Device* device, WindowTarget* target, HWND window, uint32_t sampleCount,
                          const DiagnosticSink* sink) {
    *target = WindowTarget{};
    // From here on the record counts as a read-back target, even if creation fails; the missing
    // staging texture is then what makes DescribeWindowTarget answer false.
    target->window = window;
    if (sampleCount == 0) sampleCount = MaxSampleCount(device, kOffscreenFormat);
    RECT client = {};
    GetClientRect(window, &client);
    // A minimised window has an empty client area, and a texture cannot have a side of 0: 0 x 0
    // becomes 1 x 1.
    const uint32_t width = client.right > 0 ? uint32_t(client.right) : 1;
    const uint32_t height = client.bottom > 0 ? uint32_t(client.bottom) : 1;
    if (!CreateOffscreenTarget(device, &target->offscreen, width, height, sampleCount, sink)) return false;
    D3D11_TEXTURE2D_DESC description;
    // The resolve texture serves as the pattern because it has one sample, which a staging texture
    // requires, and the size and format that CopyResource needs to match. A staging texture must
    // have no bind flags.
    target->offscreen.resolved->GetDesc(&description);
    description.Usage = D3D11_USAGE_STAGING;
    description.BindFlags = 0;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    const HRESULT result = device->CreateTexture2D(&description, nullptr, &target->staging);
    if (FAILED(result)) {
        target->staging = nullptr;
        ReleaseOffscreenTarget(&target->offscreen);
        MapHresult(result, sink);
        return false;
    }
    target->renderTarget = target->offscreen.renderTarget;
    // The views are now held twice, by the target and by its off-screen part. ReleaseWindowTarget
    // releases both holders, so without the extra references each view would be released once too
    // often.
    target->renderTarget->AddRef();
    target->depthStencil = target->offscreen.depthStencil;
    target->depthStencil->AddRef();
    target->width = width;
    target->height = height;
    target->sampleCount = sampleCount;
    return true;
}

HRESULT PresentWindowTarget(ID3D11DeviceContext* context, WindowTarget* target) {
    // A swap chain presents at the next vertical blank, so this call can wait for the display.
    if (!target->window) return target->swapChain->Present(1, 0);
    // A single-sample frame is copied as it is: a resolve needs samples.
    ID3D11Texture2D* frame = target->offscreen.colour;
    if (target->sampleCount > 1) {
        context->ResolveSubresource(target->offscreen.resolved, 0, frame, 0, kOffscreenFormat);
        frame = target->offscreen.resolved;
    }
    context->CopyResource(target->staging, frame);
    D3D11_MAPPED_SUBRESOURCE mapped;
    // Waits until the GPU has finished the frame and the copy. PaintMeshView answers a failure by
    // dropping the device.
    const HRESULT result = context->Map(target->staging, 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(result)) return result;
    // The rows as a top-down DIB as wide as the row pitch; B, G, R and an
    // ignored fourth byte are what GDI takes.
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    // The driver may pad the rows. A frame 101 pixels wide needs 404 bytes a row; with a pitch of
    // 512 the DIB is declared 128 wide, and the call below draws only the first 101 columns.
    header.biWidth = LONG(mapped.RowPitch / 4);
    // A negative height tells GDI that the first row in memory is the top one.
    header.biHeight = -LONG(target->height);
    header.biPlanes = 1;
    header.biBitCount = 32;
    if (HDC dc = GetDC(target->window)) {
        SetDIBitsToDevice(dc, 0, 0, target->width, target->height, 0, 0, 0, target->height, mapped.pData,
                          reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS);
        ReleaseDC(target->window, dc);
    }
    // The staging texture must be unmapped before the next frame can be copied into it.
    context->Unmap(target->staging, 0);
    return S_OK;
}

// The outputs count only when the answer is true: a read-back target fills them in even when it
// answers false. A target without a window must have its swap chain.
bool DescribeWindowTarget(const WindowTarget* target, uint32_t* width, uint32_t* height, uint32_t* sampleCount) {
    if (target->window) {
        *width = target->width;
        *height = target->height;
        *sampleCount = target->sampleCount;
        return target->staging != nullptr;
    }
    DXGI_SWAP_CHAIN_DESC description;
    if (FAILED(target->swapChain->GetDesc(&description))) return false;
    *width = description.BufferDesc.Width;
    *height = description.BufferDesc.Height;
    *sampleCount = description.SampleDesc.Count;
    return true;
}

bool CreateSwapChainTarget(ID3D11Device* device, WindowTarget* target, HWND window, uint32_t sampleCount,
                           const DiagnosticSink* sink) {
    *target = WindowTarget{};
    if (sampleCount == 0) sampleCount = MaxSampleCount(device, kWindowFormat);
    // Width and height stay 0, which makes DXGI take the window's client size.
    DXGI_SWAP_CHAIN_DESC description = {};
    description.BufferDesc.Format = kWindowFormat;
    description.SampleDesc.Count = sampleCount;
    description.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT | DXGI_USAGE_BACK_BUFFER;
    description.BufferCount = 1;
    description.OutputWindow = window;
    description.Windowed = TRUE;
    // The flip effects do not allow multi-sampled back buffers, so the sample count above depends
    // on this one.
    description.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;

    IDXGIDevice* dxgiDevice = nullptr;
    IDXGIAdapter1* adapter = nullptr;
    IDXGIFactory1* factory = nullptr;
    // The swap chain must come from the factory the device was made with, reached through its
    // adapter. Each step runs only after the last succeeded, so result keeps the first failure,
    // and the three releases below suit every outcome.
    HRESULT result = device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgiDevice));
    if (SUCCEEDED(result)) result = dxgiDevice->GetParent(__uuidof(IDXGIAdapter1), reinterpret_cast<void**>(&adapter));
    if (SUCCEEDED(result)) result = adapter->GetParent(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(result)) result = factory->CreateSwapChain(device, &description, &target->swapChain);
    ReleaseAndClear(&factory);
    ReleaseAndClear(&adapter);
    ReleaseAndClear(&dxgiDevice);
    if (FAILED(result)) {
        target->swapChain = nullptr;
        MapHresult(result, sink);
        return false;
    }
    if (!CreateBackBufferViews(device, target, sink)) {
        // The views have already been released and the failure reported; only the swap chain is
        // left to undo.
        ReleaseAndClear(&target->swapChain);
        return false;
    }
    return true;
}

bool CreateBackBufferViews(ID3D11Device* device, WindowTarget* target, const DiagnosticSink* sink) {
    ID3D11Texture2D* backBuffer = nullptr;
    ID3D11Texture2D* depth = nullptr;
    HRESULT result = target->swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&backBuffer));
    if (SUCCEEDED(result)) result = device->CreateRenderTargetView(backBuffer, nullptr, &target->renderTarget);
    if (SUCCEEDED(result)) {
        D3D11_TEXTURE2D_DESC description;
        // Starting from the back buffer's own description gives the depth buffer the same size and
        // sample count, without which the two could not be bound together.
        backBuffer->GetDesc(&description);
        description.MipLevels = 1;
        description.ArraySize = 1;
        description.Format = kDepthFormat;
        description.Usage = D3D11_USAGE_DEFAULT;
        description.BindFlags = D3D11_BIND_DEPTH_STENCIL;
        description.CPUAccessFlags = 0;
        description.MiscFlags = 0;
        result = device->CreateTexture2D(&description, nullptr, &depth);
    }
    if (SUCCEEDED(result)) result = device->CreateDepthStencilView(depth, nullptr, &target->depthStencil);
    // The views hold their own references to the textures. A back buffer reference left over here
    // would make a later ResizeBuffers fail.
    ReleaseAndClear(&depth);
    ReleaseAndClear(&backBuffer);
    if (FAILED(result)) {
        ReleaseAndClear(&target->depthStencil);
        ReleaseAndClear(&target->renderTarget);
        MapHresult(result, sink);
        return false;
    }
    return true;
}

// Gives the target the window's present client size and keeps its sample count. When it fails the
// target is no longer fit to draw to, and the mesh view then drops the whole device.
bool ResizeWindowTarget(ID3D11DeviceContext* context, WindowTarget* target, const DiagnosticSink* sink) {
    if (target->window) {
        // Window and sample count are read out first because CreateReadBackTarget resets the
        // record it fills.
        const HWND window = target->window;
        const uint32_t sampleCount = target->sampleCount;
        context->OMSetRenderTargets(0, nullptr, nullptr);
        ReleaseWindowTarget(target);
        ID3D11Device* device = nullptr;
        // GetDevice adds a reference, which the Release below gives back.
        context->GetDevice(&device);
        const bool resized = CreateReadBackTarget(device, target, window, sampleCount, sink);
        device->Release();
        return resized;
    }
    ReleaseAndClear(&target->depthStencil);
    ReleaseAndClear(&target->renderTarget);
    // The views must not stay bound while the buffers change.
    context->OMSetRenderTargets(0, nullptr, nullptr);
    // The zeros keep the buffer count and take the client size from the window; the unknown format
    // keeps the present one. It fails while anything still refers to the old buffers, hence the
    // releases and the unbinding before it.
    HRESULT result = target->swapChain->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, 0);
    bool resized = SUCCEEDED(result);
    if (!resized) {
        MapHresult(result, sink);
    } else {
        ID3D11Device* device = nullptr;
        context->GetDevice(&device);
        resized = CreateBackBufferViews(device, target, sink);
        device->Release();
    }
    if (!resized) ReleaseAndClear(&target->swapChain);
    ClearStateAndFlush(context);
    return resized;
}

// Serves both kinds, since the members of the other kind are null. Window, size and sample count
// keep their values.
void ReleaseWindowTarget(WindowTarget* target) {
    ReleaseAndClear(&target->depthStencil);
    ReleaseAndClear(&target->renderTarget);
    ReleaseAndClear(&target->swapChain);
    ReleaseAndClear(&target->staging);
    ReleaseOffscreenTarget(&target->offscreen);
}

// Takes the lock itself, so the caller must not hold it; UseSampleCount lets go first. The device
// may have been dropped in between, which is why it is tested again here.
bool SetSampleCount(RenderDevice* device, WindowTarget* target, HWND window, volatile uint32_t* lock,
                    uint32_t sampleCount, const DiagnosticSink* sink) {
    LockDevice(lock);
    bool changed = false;
    if (device->device) {
        WindowTarget fresh;
        // The old swap chain still owns the window; creating a second one for the
        // same window is allowed, and the old one goes right after.
        changed = CreateWindowTarget(device->device, &fresh, window, sampleCount, sink);
        // The old target is given up only once the new one exists, so a failure leaves the view
        // drawing as before. The copy hands over ownership, and fresh must not be released.
        if (changed) {
            if (device->context) device->context->OMSetRenderTargets(0, nullptr, nullptr);
            ReleaseWindowTarget(target);
            *target = fresh;
            // The new buffers hold no picture yet.
            InvalidateRect(window, nullptr, FALSE);
        }
    }
    UnlockDevice(lock);
    return changed;
}

bool CreateOffscreenTarget(ID3D11Device* device, OffscreenTarget* target, uint32_t width, uint32_t height,
                           uint32_t sampleCount, const DiagnosticSink* sink) {
    *target = OffscreenTarget{};
    if (sampleCount == 0) sampleCount = MaxSampleCount(device, kOffscreenFormat);
    D3D11_TEXTURE2D_DESC description = {};
    description.Width = width;
    description.Height = height;
    description.MipLevels = 1;
    description.ArraySize = 1;
    description.Format = kOffscreenFormat;
    description.SampleDesc.Count = sampleCount;
    description.Usage = D3D11_USAGE_DEFAULT;
    description.BindFlags = D3D11_BIND_RENDER_TARGET;
    ID3D11Texture2D* depth = nullptr;
    HRESULT result = device->CreateTexture2D(&description, nullptr, &target->colour);
    if (SUCCEEDED(result)) result = device->CreateRenderTargetView(target->colour, nullptr, &target->renderTarget);
    if (SUCCEEDED(result)) {
        // Copied from the colour description so that size and sample count agree; only format and
        // binding differ.
        D3D11_TEXTURE2D_DESC depthDescription = description;
        depthDescription.Format = kDepthFormat;
        depthDescription.BindFlags = D3D11_BIND_DEPTH_STENCIL;
        result = device->CreateTexture2D(&depthDescription, nullptr, &depth);
    }
    if (SUCCEEDED(result)) result = device->CreateDepthStencilView(depth, nullptr, &target->depthStencil);
    ReleaseAndClear(&depth);
    bool created = SUCCEEDED(result);
    if (!created) MapHresult(result, sink);
    if (created) {
        // A failing resolve texture is not reported.
        D3D11_TEXTURE2D_DESC resolveDescription = description;
        // Made for single-sample targets too: CreateReadBackTarget takes its staging description
        // from this texture.
        resolveDescription.SampleDesc.Count = 1;
        resolveDescription.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        created = SUCCEEDED(device->CreateTexture2D(&resolveDescription, nullptr, &target->resolved));
    }
    // Works at whichever step creation stopped, because the record was reset at the start and what
    // was not made is still null.
    if (!created) ReleaseOffscreenTarget(target);
    return created;
}

// Leaves the context without state, so targets and shaders must be bound again before the next
// draw.
void ResolveOffscreenTarget(ID3D11DeviceContext* context, OffscreenTarget* target) {
    context->ResolveSubresource(target->resolved, 0, target->colour, 0, kOffscreenFormat);
    ClearStateAndFlush(context);
}

void ReleaseOffscreenTarget(OffscreenTarget* target) {
    ReleaseAndClear(&target->resolved);
    ReleaseAndClear(&target->depthStencil);
    ReleaseAndClear(&target->renderTarget);
    ReleaseAndClear(&target->colour);
}

bool CreateBufferWithData(ID3D11Device* device, GpuBuffer* out, uint32_t elementSize, uint32_t count, UINT bindFlags,
                          const void* data, D3D11_USAGE usage, const DiagnosticSink* sink) {
    *out = GpuBuffer{};
    // Direct3D refuses a buffer of 0 bytes, so an empty list is a success with a null buffer and a
    // count of 0.
    if (count == 0) return true;
    // Multiplied in 64 bits: 134217728 elements of 32 bytes make 4294967296, which would wrap to 0
    // in 32 bits and slip past the test below.
    uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
    if (bytes > 0xFFFFFFFFu) {
        // Beyond what a buffer description can say: refused like a bad parameter.
        MapHresult(E_INVALIDARG, sink);
        return false;
    }
    D3D11_BUFFER_DESC description = {};
    description.ByteWidth = static_cast<UINT>(bytes);
    description.Usage = usage;
    description.BindFlags = bindFlags;
    D3D11_SUBRESOURCE_DATA initial = {data, 0, 0};
    HRESULT result = device->CreateBuffer(&description, &initial, &out->buffer);
    if (FAILED(result)) {
        out->buffer = nullptr;
        MapHresult(result, sink);
        return false;
    }
    // Set only after success, so a count above 0 means there is a buffer.
    out->count = count;
    return true;
}

// The buffer is dynamic and writable by the CPU, so MapForWrite can refill it. Direct3D wants
// byteSize to be a multiple of 16. With null data the contents are undefined until the first
// write.
bool CreateConstantBuffer(ID3D11Device* device, ID3D11Buffer** out, const void* data, uint32_t byteSize,
                          const DiagnosticSink* sink) {
    D3D11_BUFFER_DESC description = {};
    description.ByteWidth = byteSize;
    description.Usage = D3D11_USAGE_DYNAMIC;
    description.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    D3D11_SUBRESOURCE_DATA initial = {data, 0, 0};
    HRESULT result = device->CreateBuffer(&description, data ? &initial : nullptr, out);
    if (FAILED(result)) {
        *out = nullptr;
        MapHresult(result, sink);
        return false;
    }
    return true;
}

// Discarding spares a wait for draws that still read the old contents, but those are lost to the
// caller, who must write everything needed anew and then unmap. The resource must be dynamic.
void* MapForWrite(ID3D11DeviceContext* context, ID3D11Resource* resource, const DiagnosticSink* sink) {
    D3D11_MAPPED_SUBRESOURCE mapped;
    HRESULT result = context->Map(resource, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
    if (FAILED(result)) {
        MapHresult(result, sink);
        return nullptr;
    }
    return mapped.pData;
}

void BindVertexBuffer(ID3D11DeviceContext* context, UINT slot, ID3D11Buffer* buffer, UINT stride) {
    UINT offset = 0;
    context->IASetVertexBuffers(slot, 1, &buffer, &stride, &offset);
}

// The mip-mapped case uses the immediate context, so a caller that shares the device must hold its
// lock. The pixels are copied during creation and may be freed afterwards.
ID3D11ShaderResourceView* CreateTexture(ID3D11Device* device, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                        bool mipMapped, const void* pixels, uint32_t rowPitch,
                                        const DiagnosticSink* sink) {
    D3D11_TEXTURE2D_DESC description = {};
    description.Width = width;
    description.Height = height;
    description.ArraySize = 1;
    description.Format = format;
    description.SampleDesc.Count = 1;
    uint32_t levels = 1;
    if (mipMapped) {
        // 0 asks for the full chain down to 1 x 1. GenerateMips requires both the render target
        // binding and the misc flag.
        description.MipLevels = 0;
        description.Usage = D3D11_USAGE_DEFAULT;
        description.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        description.MiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS;
        // Counts the same chain as Direct3D does: for 1000 x 600 the larger side goes 1000, 500,
        // 250, 125, 62, 31, 15, 7, 3, 1, which makes 10 levels.
        for (uint32_t larger = width > height ? width : height; larger > 1; larger >>= 1) ++levels;
    } else {
        description.MipLevels = 1;
        description.Usage = D3D11_USAGE_IMMUTABLE;
        description.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    }
    // Every level starts from the same pixels (GenerateMips overwrites all but
    // the first); 15 levels cover the largest texture Direct3D 11 allows.
    D3D11_SUBRESOURCE_DATA initial[15];
    // A side of 16384 gives exactly 15 levels; 32768 would give 16 and run past the array.
    if (levels > 15) return nullptr;
    for (uint32_t i = 0; i < levels; ++i) initial[i] = D3D11_SUBRESOURCE_DATA{pixels, rowPitch, 0};
    ID3D11Texture2D* texture = nullptr;
    // A failing texture is not reported: the result is simply no view.
    if (FAILED(device->CreateTexture2D(&description, initial, &texture))) return nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    HRESULT result = device->CreateShaderResourceView(texture, nullptr, &view);
    if (SUCCEEDED(result) && mipMapped) {
        ID3D11ShaderResourceView* generating = nullptr;
        result = device->CreateShaderResourceView(texture, nullptr, &generating);
        if (SUCCEEDED(result)) {
            ID3D11DeviceContext* context = nullptr;
            device->GetImmediateContext(&context);
            context->GenerateMips(generating);
            context->Release();
            generating->Release();
        } else {
            // Without its mips the texture is not handed out, so the view already made goes too.
            ReleaseAndClear(&view);
        }
    }
    // The view keeps the texture alive; from here the caller's one reference to the view owns
    // both.
    texture->Release();
    if (FAILED(result)) {
        view = nullptr;
        MapHresult(result, sink);
    }
    return view;
}

// Direct3D may answer equal descriptions with the same object, but each call adds a reference, so
// every state obtained here needs its own release.
bool CreateRasterizerStateChecked(ID3D11Device* device, ID3D11RasterizerState** out,
                                  const D3D11_RASTERIZER_DESC* description, const DiagnosticSink* sink) {
    HRESULT result = device->CreateRasterizerState(description, out);
    if (FAILED(result)) {
        *out = nullptr;
        MapHresult(result, sink);
        return false;
    }
    return true;
}

// Follows the rasterizer version: on failure the output is null and the result has been reported.
bool CreateSamplerStateChecked(ID3D11Device* device, ID3D11SamplerState** out, const D3D11_SAMPLER_DESC* description,
                               const DiagnosticSink* sink) {
    HRESULT result = device->CreateSamplerState(description, out);
    if (FAILED(result)) {
        *out = nullptr;
        MapHresult(result, sink);
        return false;
    }
    return true;
}

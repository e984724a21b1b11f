// Part of the test helper library loaded into the viewer: reads the 3D view's
// record, reads back its window target, and wraps its swap chain in one that
// fails a call on demand (the way a lost device shows itself); makes swap
// chains made off their window's thread wait for that thread.
#include "tests/win/mesh_view_probe.h"

#include "render/gpu/mesh_view.h"
#include "tests/win/menu_reader.h"

namespace {

// The device lock's protocol, as the viewer takes it.
void Lock(volatile uint32_t* lock) {
    for (;;) {
        uint32_t seen = __atomic_load_n(lock, __ATOMIC_RELAXED);
        if (!(seen & kDeviceLockHeld) &&
            __atomic_compare_exchange_n(lock, &seen, seen | kDeviceLockHeld, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            return;
        }
        YieldProcessor();
    }
}
void Unlock(volatile uint32_t* lock) { __atomic_fetch_and(lock, ~kDeviceLockHeld, __ATOMIC_RELEASE); }

MeshViewState* FindMeshView() {
    HWND window = FindViewerMainWindow();
    HWND view = window ? GetDlgItem(window, 17) : nullptr;
    return view ? reinterpret_cast<MeshViewState*>(GetWindowLongPtrW(view, GWLP_USERDATA)) : nullptr;
}

bool ReadBackBuffer(MeshViewState* state, IDXGISwapChain* swapChain, ViewPictureHeader* header, uint8_t* pixels);

// The picture of the last Present through a capturing swap chain.
ViewPictureHeader g_captured = {};
uint8_t* g_capturedPixels = nullptr;
IDXGISwapChain* g_capturing = nullptr;
MeshViewState* g_state = nullptr;

// Forwards everything to the real swap chain but the failing call; call 0
// fails nothing and keeps a copy of every presented picture (the back buffer
// of a discarding swap chain is undefined after Present).
class FailingSwapChain : public IDXGISwapChain {
public:
    FailingSwapChain(IDXGISwapChain* inner, uint32_t call, HRESULT result)
        : inner_(inner), call_(call), result_(result) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (id == __uuidof(IUnknown) || id == __uuidof(IDXGIObject) || id == __uuidof(IDXGIDeviceSubObject) ||
            id == __uuidof(IDXGISwapChain)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner_->QueryInterface(id, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (!left) {
            if (g_capturing == this) g_capturing = nullptr;
            inner_->Release();
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, UINT n, const void* d) override {
        return inner_->SetPrivateData(g, n, d);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID g, const IUnknown* u) override {
        return inner_->SetPrivateDataInterface(g, u);
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, UINT* n, void* d) override {
        return inner_->GetPrivateData(g, n, d);
    }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID id, void** out) override { return inner_->GetParent(id, out); }
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID id, void** out) override { return inner_->GetDevice(id, out); }
    HRESULT STDMETHODCALLTYPE Present(UINT interval, UINT flags) override {
        if (call_ == kFailPresent) return result_;
        if (call_ == 0 && g_state) {
            if (!g_capturedPixels) g_capturedPixels = new uint8_t[size_t(kViewPictureCapacity) * 4];
            g_captured.ok = ReadBackBuffer(g_state, inner_, &g_captured, g_capturedPixels);
        }
        return inner_->Present(interval, flags);
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID id, void** out) override {
        return inner_->GetBuffer(index, id, out);
    }
    HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL full, IDXGIOutput* output) override {
        return inner_->SetFullscreenState(full, output);
    }
    HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* full, IDXGIOutput** output) override {
        return inner_->GetFullscreenState(full, output);
    }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* description) override {
        return inner_->GetDesc(description);
    }
    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                            UINT flags) override {
        return call_ == kFailResize ? result_ : inner_->ResizeBuffers(count, width, height, format, flags);
    }
    HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC* mode) override { return inner_->ResizeTarget(mode); }
    HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** output) override {
        return inner_->GetContainingOutput(output);
    }
    HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* statistics) override {
        return inner_->GetFrameStatistics(statistics);
    }
    HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* count) override { return inner_->GetLastPresentCount(count); }

private:
    IDXGISwapChain* inner_;
    uint32_t call_;
    HRESULT result_;
    ULONG references_ = 1;
};

// The back buffer resolved to one sample and read through a staging texture.
bool ReadBackBuffer(MeshViewState* state, IDXGISwapChain* swapChain, ViewPictureHeader* header, uint8_t* pixels) {
    ID3D11Device* device = state->device.device;
    ID3D11DeviceContext* context = state->device.context;
    ID3D11Texture2D* back = nullptr;
    if (!device || !swapChain ||
        FAILED(swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back)))) {
        return false;
    }
    D3D11_TEXTURE2D_DESC description;
    back->GetDesc(&description);
    bool ok = description.Width * description.Height <= kViewPictureCapacity;
    ID3D11Texture2D* single = nullptr;
    ID3D11Texture2D* staging = nullptr;
    D3D11_TEXTURE2D_DESC singleDescription = description;
    singleDescription.SampleDesc.Count = 1;
    singleDescription.SampleDesc.Quality = 0;
    singleDescription.BindFlags = 0;
    singleDescription.MiscFlags = 0;
    ok = ok && SUCCEEDED(device->CreateTexture2D(&singleDescription, nullptr, &single));
    D3D11_TEXTURE2D_DESC stagingDescription = singleDescription;
    stagingDescription.Usage = D3D11_USAGE_STAGING;
    stagingDescription.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ok = ok && SUCCEEDED(device->CreateTexture2D(&stagingDescription, nullptr, &staging));
    if (ok) {
        if (description.SampleDesc.Count > 1) {
            context->ResolveSubresource(single, 0, back, 0, description.Format);
        } else {
            context->CopyResource(single, back);
        }
        context->CopyResource(staging, single);
        D3D11_MAPPED_SUBRESOURCE mapped;
        ok = SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped));
        if (ok) {
            for (uint32_t y = 0; y < description.Height; ++y) {
                const uint8_t* row = static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch;
                for (uint32_t i = 0; i < description.Width * 4; ++i) pixels[size_t(y) * description.Width * 4 + i] = row[i];
            }
            context->Unmap(staging, 0);
            header->width = description.Width;
            header->height = description.Height;
        }
    }
    if (staging) staging->Release();
    if (single) single->Release();
    back->Release();
    return ok;
}

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI ReadMeshView(void* block) {
    MeshViewReading* out = static_cast<MeshViewReading*>(block);
    MeshViewState* state = FindMeshView();
    if (!state) return 1;
    Lock(&state->deviceLock);
    out->pitch = state->pitch;
    out->yaw = state->yaw;
    out->zoom = state->zoom;
    for (int i = 0; i < 3; ++i) {
        out->target[i] = state->target[i];
        out->centre[i] = state->centre[i];
    }
    out->radius = state->radius;
    out->rotating = state->rotating;
    out->panning = state->panning;
    out->texturesOn = state->texturesOn;
    out->lightingOn = state->lightingOn;
    out->hasDevice = state->device.device != nullptr;
    out->hasScene = state->scene != nullptr;
    out->sampleCount = 0;
    DXGI_SWAP_CHAIN_DESC description;
    if (state->device.device && state->windowTarget.swapChain &&
        SUCCEEDED(state->windowTarget.swapChain->GetDesc(&description))) {
        out->sampleCount = description.SampleDesc.Count;
    }
    out->width = state->clientWidth;
    out->height = state->clientHeight;
    Unlock(&state->deviceLock);
    return 0;
}

// The view's swap chain is wrapped in a capturing one (once), the view is
// painted (on its own thread), and the presented picture handed over.
extern "C" __declspec(dllexport) DWORD WINAPI ReadViewPicture(void* block) {
    ViewPictureHeader* header = static_cast<ViewPictureHeader*>(block);
    header->ok = 0;
    MeshViewState* state = FindMeshView();
    if (!state) return 1;
    Lock(&state->deviceLock);
    g_state = state;
    g_captured.ok = 0;
    if (state->device.device && state->windowTarget.swapChain && state->windowTarget.swapChain != g_capturing) {
        g_capturing = new FailingSwapChain(state->windowTarget.swapChain, 0, S_OK);
        state->windowTarget.swapChain = g_capturing;
    }
    Unlock(&state->deviceLock);
    InvalidateRect(state->window, nullptr, FALSE);
    RedrawWindow(state->window, nullptr, nullptr, RDW_UPDATENOW);
    Lock(&state->deviceLock);
    *header = g_captured;
    if (header->ok) {
        const size_t bytes = size_t(header->width) * header->height * 4;
        for (size_t i = 0; i < bytes; ++i) reinterpret_cast<uint8_t*>(header + 1)[i] = g_capturedPixels[i];
    }
    Unlock(&state->deviceLock);
    return 0;
}

extern "C" __declspec(dllexport) DWORD WINAPI BreakSwapChain(void* block) {
    SwapChainFault* fault = static_cast<SwapChainFault*>(block);
    fault->done = 0;
    MeshViewState* state = FindMeshView();
    if (!state) return 1;
    Lock(&state->deviceLock);
    if (state->device.device && state->windowTarget.swapChain) {
        state->windowTarget.swapChain = new FailingSwapChain(state->windowTarget.swapChain, fault->call, fault->result);
        g_capturing = nullptr;
        fault->done = 1;
    }
    Unlock(&state->deviceLock);
    return 0;
}


// Seconds of painting the view count times (each a whole frame and Present,
// on the view's thread).
struct FrameTiming {
    uint32_t count;
    double seconds;
};
extern "C" __declspec(dllexport) DWORD WINAPI TimeFrames(void* block) {
    FrameTiming* timing = static_cast<FrameTiming*>(block);
    MeshViewState* state = FindMeshView();
    if (!state) return 1;
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    // Count 0: only the paint already due, if any (a scene just installed waits for its first frame).
    if (timing->count == 0) RedrawWindow(state->window, nullptr, nullptr, RDW_UPDATENOW);
    for (uint32_t i = 0; i < timing->count; ++i) {
        InvalidateRect(state->window, nullptr, FALSE);
        RedrawWindow(state->window, nullptr, nullptr, RDW_UPDATENOW);
    }
    // A frame is drawn when the device has done what it was given, not when
    // the calls return.
    if (ID3D11DeviceContext* context = state->device.context) {
        D3D11_QUERY_DESC description = {D3D11_QUERY_EVENT, 0};
        ID3D11Query* done = nullptr;
        if (SUCCEEDED(state->device.device->CreateQuery(&description, &done))) {
            context->End(done);
            while (context->GetData(done, nullptr, 0, 0) == S_FALSE) {
            }
            done->Release();
        }
    }
    QueryPerformanceCounter(&end);
    timing->seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    return 0;
}

namespace {

using CreateSwapChainCall = HRESULT(STDMETHODCALLTYPE*)(IDXGIFactory*, IUnknown*, DXGI_SWAP_CHAIN_DESC*,
                                                        IDXGISwapChain**);
// IUnknown's 3 methods, IDXGIObject's 4, then EnumAdapters,
// MakeWindowAssociation, GetWindowAssociation and CreateSwapChain.
constexpr size_t kCreateSwapChainSlot = 10;
CreateSwapChainCall g_realCreateSwapChain = nullptr;
volatile uint32_t g_swapChainPause = 0;

HRESULT STDMETHODCALLTYPE CreateSwapChainAfterMessage(IDXGIFactory* factory, IUnknown* device,
                                                      DXGI_SWAP_CHAIN_DESC* description, IDXGISwapChain** out) {
    HWND window = description ? description->OutputWindow : nullptr;
    if (window && GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
        Sleep(g_swapChainPause);
        SendMessageW(window, WM_NULL, 0, 0);
    }
    return g_realCreateSwapChain(factory, device, description, out);
}

}  // namespace

// Every factory of the process shares one method table: the detour goes there.
extern "C" __declspec(dllexport) DWORD WINAPI SendFromSwapChainCreation(void* block) {
    SwapChainDetour* detour = static_cast<SwapChainDetour*>(block);
    detour->done = 0;
    g_swapChainPause = detour->pauseMilliseconds;
    using CreateFactoryCall = HRESULT(WINAPI*)(REFIID, void**);
    HMODULE dxgi = LoadLibraryW(L"dxgi.dll");
    auto createFactory =
        dxgi ? reinterpret_cast<CreateFactoryCall>(reinterpret_cast<void*>(GetProcAddress(dxgi, "CreateDXGIFactory1")))
             : nullptr;
    IDXGIFactory1* factory = nullptr;
    if (!createFactory || FAILED(createFactory(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) return 1;
    void** slot = *reinterpret_cast<void***>(factory) + kCreateSwapChainSlot;
    void* const detoured = reinterpret_cast<void*>(&CreateSwapChainAfterMessage);
    DWORD protection = 0;
    if (*slot != detoured && VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection)) {
        g_realCreateSwapChain = reinterpret_cast<CreateSwapChainCall>(*slot);
        *slot = detoured;
        VirtualProtect(slot, sizeof(void*), protection, &protection);
    }
    detour->done = *slot == detoured;
    factory->Release();
    return 0;
}

// Part of the test helper library loaded into the viewer: reads the 3D view's
// record, makes a call of its window target fail on demand (the way a lost
// device shows itself); makes swap chains made off their window's thread wait
// for that thread.
#include "tests/win/mesh_view_probe.h"

#include "render/gpu/mesh_view.h"
#include "tests/win/menu_reader.h"

namespace {

// The device lock's protocol, as the viewer takes it.
void Lock(volatile uint32_t* lock) {
    for (;;) {
        // A relaxed read is enough for this first look, because the exchange below checks the
        // value again and supplies the ordering.
        uint32_t seen = __atomic_load_n(lock, __ATOMIC_RELAXED);
        if (!(seen & kDeviceLockHeld) &&
            __atomic_compare_exchange_n(lock, &seen, seen | kDeviceLockHeld, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            return;
        }
        // Only a hint to the processor: the thread keeps spinning and does not give up its time
        // slice.
        YieldProcessor();
    }
}
// Clears the held bit alone, leaving the other bits of the word as they are; release order makes
// the writes done under the lock visible to the next holder.
void Unlock(volatile uint32_t* lock) { __atomic_fetch_and(lock, ~kDeviceLockHeld, __ATOMIC_RELEASE); }

// The view is the dialog's control 17, and its window's user data holds the pointer to its state.
// The result is null if the window, the control or the pointer is absent, so callers test it
// before touching the lock inside the state.
MeshViewState* FindMeshView() {
    HWND window = FindViewerMainWindow();
    HWND view = window ? GetDlgItem(window, 17) : nullptr;
    return view ? reinterpret_cast<MeshViewState*>(GetWindowLongPtrW(view, GWLP_USERDATA)) : nullptr;
}

// Forwards everything to the real swap chain but the failing call.
class FailingSwapChain : public IDXGISwapChain {
public:
    // Takes over the caller's reference to the inner swap chain without an AddRef; the last
    // Release gives it back. The wrapper can therefore replace the pointer in the view's state
    // with no other change to the counts.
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
    // Starts at one for whoever stores the new pointer in place of the inner one.
    ULONG references_ = 1;
};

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
    out->readsBack = state->windowTarget.window != nullptr;
    DXGI_SWAP_CHAIN_DESC description;
    if (state->device.device && state->windowTarget.window) {
        out->sampleCount = state->windowTarget.sampleCount;
    } else if (state->device.device && state->windowTarget.swapChain &&
               SUCCEEDED(state->windowTarget.swapChain->GetDesc(&description))) {
        out->sampleCount = description.SampleDesc.Count;
    }
    out->width = state->clientWidth;
    out->height = state->clientHeight;
    Unlock(&state->deviceLock);
    return 0;
}

namespace {

// The read-back path has no swap chain: its faults come from the device's
// own method tables (shared by every device and context of the process),
// where one call is made to fail once: the read-back's Map of the staging
// texture (as a lost device answers it) or the texture creation of a resize.
using MapCall = HRESULT(STDMETHODCALLTYPE*)(ID3D11DeviceContext*, ID3D11Resource*, UINT, D3D11_MAP, UINT,
                                            D3D11_MAPPED_SUBRESOURCE*);
using CreateTextureCall = HRESULT(STDMETHODCALLTYPE*)(ID3D11Device*, const D3D11_TEXTURE2D_DESC*,
                                                      const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D**);
// IUnknown's 3 methods and ID3D11DeviceChild's 4, then VSSetConstantBuffers,
// PSSetShaderResources, PSSetShader, PSSetSamplers, VSSetShader, DrawIndexed,
// Draw and Map; IUnknown's 3, then CreateBuffer, CreateTexture1D and
// CreateTexture2D.
constexpr size_t kMapSlot = 14, kCreateTexture2DSlot = 5;
MapCall g_realMap = nullptr;
CreateTextureCall g_realCreateTexture = nullptr;
// Set under the device lock, taken by the failing call.
volatile uint32_t g_faultCall = 0;
HRESULT g_faultResult = S_OK;
ID3D11Resource* g_faultStaging = nullptr;

HRESULT STDMETHODCALLTYPE MapOrFail(ID3D11DeviceContext* context, ID3D11Resource* resource, UINT subresource,
                                    D3D11_MAP type, UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped) {
    if (resource == g_faultStaging && __atomic_exchange_n(&g_faultCall, 0, __ATOMIC_RELAXED) == kFailPresent) {
        g_faultStaging = nullptr;
        return g_faultResult;
    }
    return g_realMap(context, resource, subresource, type, flags, mapped);
}

HRESULT STDMETHODCALLTYPE CreateTextureOrFail(ID3D11Device* device, const D3D11_TEXTURE2D_DESC* description,
                                              const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture2D** out) {
    uint32_t expected = kFailResize;
    if (__atomic_compare_exchange_n(&g_faultCall, &expected, 0, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        if (out) *out = nullptr;
        return g_faultResult;
    }
    return g_realCreateTexture(device, description, data, out);
}

// Points a method table's slot at the detour (once); the real method is kept.
template <typename Call>
void Detour(void* object, size_t index, Call detour, Call* real) {
    void** slot = *reinterpret_cast<void***>(object) + index;
    if (*slot == reinterpret_cast<void*>(detour)) return;
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection)) return;
    *real = reinterpret_cast<Call>(*slot);
    *slot = reinterpret_cast<void*>(detour);
    VirtualProtect(slot, sizeof(void*), protection, &protection);
}

}  // namespace

// On the swap chain path the view's swap chain is wrapped in one that fails
// the call; on the read-back path the call is detoured.
extern "C" __declspec(dllexport) DWORD WINAPI BreakSwapChain(void* block) {
    SwapChainFault* fault = static_cast<SwapChainFault*>(block);
    fault->done = 0;
    MeshViewState* state = FindMeshView();
    if (!state) return 1;
    Lock(&state->deviceLock);
    WindowTarget* target = &state->windowTarget;
    if (state->device.device && target->window && target->staging) {
        Detour(state->device.context, kMapSlot, &MapOrFail, &g_realMap);
        Detour(state->device.device, kCreateTexture2DSlot, &CreateTextureOrFail, &g_realCreateTexture);
        g_faultResult = fault->result;
        g_faultStaging = target->staging;
        __atomic_store_n(&g_faultCall, fault->call, __ATOMIC_RELAXED);
        fault->done = 1;
    } else if (state->device.device && target->swapChain) {
        target->swapChain = new FailingSwapChain(target->swapChain, fault->call, fault->result);
        fault->done = 1;
    }
    Unlock(&state->deviceLock);
    return 0;
}

// Seconds of painting the view count times (each a whole frame and Present,
// on the view's thread).
struct FrameTiming {
    // Filled in by the caller; seconds is the result, the total for all the paints and not the
    // time of one.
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
// The table's original entry, to which the detour forwards; null until the detour is installed.
CreateSwapChainCall g_realCreateSwapChain = nullptr;
volatile uint32_t g_swapChainPause = 0;

HRESULT STDMETHODCALLTYPE CreateSwapChainAfterMessage(IDXGIFactory* factory, IUnknown* device,
                                                      DXGI_SWAP_CHAIN_DESC* description, IDXGISwapChain** out) {
    HWND window = description ? description->OutputWindow : nullptr;
    // Creation on the window's own thread passes straight through, without the pause or the
    // message.
    if (window && GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
        Sleep(g_swapChainPause);
        // Blocks until the window's thread handles the message. If that thread is itself waiting
        // for this one without taking sent messages, neither gets on, which the pause gives time
        // to come about.
        SendMessageW(window, WM_NULL, 0, 0);
    }
    return g_realCreateSwapChain(factory, device, description, out);
}

}  // namespace

// Every factory of the process shares one method table: the detour goes there.
extern "C" __declspec(dllexport) DWORD WINAPI SendFromSwapChainCreation(void* block) {
    SwapChainDetour* detour = static_cast<SwapChainDetour*>(block);
    detour->done = 0;
    // Set before the table is looked at, so a further call can change the pause although the
    // detour is already in place.
    g_swapChainPause = detour->pauseMilliseconds;
    using CreateFactoryCall = HRESULT(WINAPI*)(REFIID, void**);
    // The library is not freed again, which keeps the changed table and the saved entry valid
    // after this call.
    HMODULE dxgi = LoadLibraryW(L"dxgi.dll");
    auto createFactory =
        dxgi ? reinterpret_cast<CreateFactoryCall>(reinterpret_cast<void*>(GetProcAddress(dxgi, "CreateDXGIFactory1")))
             : nullptr;
    IDXGIFactory1* factory = nullptr;
    if (!createFactory || FAILED(createFactory(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) return 1;
    // A COM object begins with the pointer to its method table; the slot is the eleventh entry, 3
    // + 4 + 3 methods in.
    void** slot = *reinterpret_cast<void***>(factory) + kCreateSwapChainSlot;
    void* const detoured = reinterpret_cast<void*>(&CreateSwapChainAfterMessage);
    DWORD protection = 0;
    // Installing twice would save the detour as the real function, and it would then call itself
    // without end.
    if (*slot != detoured && VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection)) {
        // Saved before the slot changes, so a call from another thread right afterwards finds a
        // function to forward to.
        g_realCreateSwapChain = reinterpret_cast<CreateSwapChainCall>(*slot);
        *slot = detoured;
        // Puts the old page protection back; the call needs somewhere to store the previous value,
        // so the same variable serves.
        VirtualProtect(slot, sizeof(void*), protection, &protection);
    }
    // Reports what the slot now holds, so it is also true when an earlier call installed the
    // detour.
    detour->done = *slot == detoured;
    factory->Release();
    return 0;
}

extern "C" __declspec(dllexport) DWORD WINAPI ReadOpenMoments(void* block) {
    OpenMomentsReading* out = static_cast<OpenMomentsReading*>(block);
    MeshViewState* state = FindMeshView();
    if (!state) return 1;
    Lock(&state->deviceLock);
    out->moments = state->moments;
    Unlock(&state->deviceLock);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    out->frequency = frequency.QuadPart;
    return 0;
}

// The Direct3D 11 side: the device record, window and off-screen targets,
// buffers, textures, the device lock and the mapping of failing HRESULTs to
// diagnostic codes of facility 0x0D. Windows only.
#pragma once

#include <d3d11.h>
#include <dxgi.h>

#include "foundation/diagnostics.h"

struct RenderDevice {
    ID3D11Device* device;  // null: no device
    ID3D11DeviceContext* context;
    // The pipeline (render_pipeline.h), in creation order.
    ID3D11VertexShader* vertexShader;
    ID3D11InputLayout* inputLayout;
    ID3D11PixelShader* pixelShader;
    ID3D11RasterizerState* twoSidedState;
    ID3D11RasterizerState* oneSidedState;
    ID3D11ShaderResourceView* defaultTexture;
    ID3D11SamplerState* defaultSampler;
    ID3D11Buffer* eyeBuffer;
    ID3D11Buffer* shadingBuffer;
    ID3D11Buffer* defaultMaterial;
    ID3D11Buffer* emissiveMaterial;
};

struct OffscreenTarget {
    ID3D11Texture2D* colour;  // multi-sample
    ID3D11RenderTargetView* renderTarget;
    ID3D11DepthStencilView* depthStencil;
    ID3D11Texture2D* resolved;  // single sample, shader resource
};

// What a window shows frames through: its swap chain, or, where the system
// would never show a swap chain's picture, the read-back path: the frame is
// drawn off-screen, resolved, copied into a staging texture and drawn into
// the window with GDI. Either way the frame goes into renderTarget and
// depthStencil (on the read-back path those of the off-screen target).
struct WindowTarget {
    IDXGISwapChain* swapChain;  // null on the read-back path
    ID3D11RenderTargetView* renderTarget;
    ID3D11DepthStencilView* depthStencil;
    // The read-back path only; window is null on the swap chain path.
    OffscreenTarget offscreen;
    ID3D11Texture2D* staging;
    HWND window;
    uint32_t width, height, sampleCount;
};

// An empty buffer is a null pointer with count 0.
struct GpuBuffer {
    ID3D11Buffer* buffer;
    uint32_t count;
};

constexpr DXGI_FORMAT kWindowFormat = DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;     // 29
constexpr DXGI_FORMAT kOffscreenFormat = DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;  // 91
constexpr DXGI_FORMAT kDepthFormat = DXGI_FORMAT_D24_UNORM_S8_UINT;        // 45

enum : uint32_t {
    kCodeDirect3DLevel = 0x10000D00,
    kCodeDirect3DComputeOptions = 0x10000D01,
    kCodeDirect3DDebugLayer = 0x80000D00,
    kCodeDirect3DInvalid = 0x80000D01,
    kCodeDirect3DTooManyStates = 0x80000D02,
    kCodeDirect3DTooManyViews = 0x80000D03,
    kCodeDirect3DTooOld = 0x80000D04,
    kCodeDirect3DUnsupported = 0x80000D05,
    kCodeDirect3DLost = 0x80000D07,
};

// The device lock: a spin lock on bit 0 of a 32-bit word; never a kernel wait.
// It is held only for work that never waits for another thread, above all
// not for the window's thread: the window's thread takes it to paint and to
// resize. Bit 1 is set, under the lock, while a device start is under way
// without it (EnsureRenderDevice); the word is 0 when neither is.
constexpr uint32_t kDeviceLockHeld = 1;
constexpr uint32_t kDeviceStarting = 2;
void LockDevice(volatile uint32_t* lock);
void UnlockDevice(volatile uint32_t* lock);

// Reports the code for the HRESULT with the HRESULT as argument; nothing
// without a sink.
void MapHresult(HRESULT result, const DiagnosticSink* sink);
// The diagnostic code MapHresult reports.
uint32_t DiagnosticCodeOfHresult(HRESULT result);

// The largest count from 16 down to 1 for which both the colour format and
// D24S8 have a quality level; 1 when none has.
uint32_t MaxSampleCount(ID3D11Device* device, DXGI_FORMAT colourFormat);

bool CreateDeviceOfType(RenderDevice* device, D3D_DRIVER_TYPE driverType, const DiagnosticSink* sink);
// ClearStateAndFlush, then releases context and device (the members become null).
void ReleaseDevice(RenderDevice* device);
void ClearStateAndFlush(ID3D11DeviceContext* context);

// Whether the process runs under Wine (its ntdll exports wine_get_version),
// whose devices are wined3d's.
bool RunningUnderWine();

// Whether a window's frames take the read-back path: a child window under
// Wine (its ntdll exports wine_get_version). Wine renders a child window's
// swap chain into an off-screen X window and copies it into the window's DC
// on each Present, but the DC of a child window has no X drawable there, so
// the copy fails and the screen keeps whatever GDI last drew. Everywhere else
// (Windows; a top-level window under Wine) the swap chain is shown.
bool WindowTargetReadsBack(HWND window);
// The colour format of the window's frames on its path.
DXGI_FORMAT WindowTargetFormat(HWND window);

// The path WindowTargetReadsBack chooses. sampleCount 0: MaxSampleCount for
// the path's format.
bool CreateWindowTarget(ID3D11Device* device, WindowTarget* target, HWND window, uint32_t sampleCount,
                        const DiagnosticSink* sink);
// Either path whatever the window (the frame benchmark compares them).
bool CreateSwapChainTarget(ID3D11Device* device, WindowTarget* target, HWND window, uint32_t sampleCount,
                           const DiagnosticSink* sink);
// At the window's client size (at least 1 x 1).
bool CreateReadBackTarget(ID3D11Device* device, WindowTarget* target, HWND window, uint32_t sampleCount,
                          const DiagnosticSink* sink);
bool CreateBackBufferViews(ID3D11Device* device, WindowTarget* target, const DiagnosticSink* sink);
// To the window's client size. False (reported) leaves the target without
// swap chain, textures or views.
bool ResizeWindowTarget(ID3D11DeviceContext* context, WindowTarget* target, const DiagnosticSink* sink);
void ReleaseWindowTarget(WindowTarget* target);
// Shows the frame drawn into the target: Present(1, 0) of the swap chain; on
// the read-back path the frame is resolved, read back and drawn into the
// window at (0, 0). The result of the call that failed, or S_OK.
HRESULT PresentWindowTarget(ID3D11DeviceContext* context, WindowTarget* target);
// The buffers' size and sample count; false without a target.
bool DescribeWindowTarget(const WindowTarget* target, uint32_t* width, uint32_t* height, uint32_t* sampleCount);
// Under the lock and only with a device: a new window target with the count;
// on success it replaces the old one and the window is invalidated. On failure
// (reported) the old target stays.
bool SetSampleCount(RenderDevice* device, WindowTarget* target, HWND window, volatile uint32_t* lock,
                    uint32_t sampleCount, const DiagnosticSink* sink);

// sampleCount 0: MaxSampleCount for the off-screen format (the mesh
// thumbnailer asks for a fixed count).
bool CreateOffscreenTarget(ID3D11Device* device, OffscreenTarget* target, uint32_t width, uint32_t height,
                           uint32_t sampleCount, const DiagnosticSink* sink);
void ResolveOffscreenTarget(ID3D11DeviceContext* context, OffscreenTarget* target);
void ReleaseOffscreenTarget(OffscreenTarget* target);

// Count 0 gives the empty buffer and success.
bool CreateBufferWithData(ID3D11Device* device, GpuBuffer* out, uint32_t elementSize, uint32_t count, UINT bindFlags,
                          const void* data, D3D11_USAGE usage, const DiagnosticSink* sink);
// Dynamic, CPU-writable; initial contents only when data is given.
bool CreateConstantBuffer(ID3D11Device* device, ID3D11Buffer** out, const void* data, uint32_t byteSize,
                          const DiagnosticSink* sink);
// WRITE_DISCARD of subresource 0: the data pointer or null. Unmap with the
// context's Unmap(resource, 0).
void* MapForWrite(ID3D11DeviceContext* context, ID3D11Resource* resource, const DiagnosticSink* sink);
void BindVertexBuffer(ID3D11DeviceContext* context, UINT slot, ID3D11Buffer* buffer, UINT stride);
// A shader-resource view or null. With mipMapped the full chain is generated
// on the GPU through the device's immediate context: the caller holds the
// device lock.
ID3D11ShaderResourceView* CreateTexture(ID3D11Device* device, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                        bool mipMapped, const void* pixels, uint32_t rowPitch,
                                        const DiagnosticSink* sink);
bool CreateRasterizerStateChecked(ID3D11Device* device, ID3D11RasterizerState** out,
                                  const D3D11_RASTERIZER_DESC* description, const DiagnosticSink* sink);
bool CreateSamplerStateChecked(ID3D11Device* device, ID3D11SamplerState** out, const D3D11_SAMPLER_DESC* description,
                               const DiagnosticSink* sink);

template <typename T>
void ReleaseAndClear(T** object) {
    if (*object) {
        (*object)->Release();
        *object = nullptr;
    }
}

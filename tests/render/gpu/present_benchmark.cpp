// One frame of the 3D view as the window shows it, both ways a window target
// presents: the swap chain (Windows' path) and the read-back path (a child
// window under Wine: resolve, staging copy, map, GDI). The target is a child
// window at the viewer's default view size and at 1920 x 1080; a lit box
// keeps the scene's own share small, so the differences are the presenting.
// Not a test: run by hand in a display at least 1920 x 1080, e.g.
//   xvfb-run -a -s "-screen 0 2560x1440x24" tests/wine/run.sh PREFIX build/win64/present_benchmark.exe
// Under Wine the swap chain's frames never reach the screen; its figures are
// what the frame costs up to the Present all the same.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "render/gpu/frame_renderer.h"
#include "render/gpu/render_pipeline.h"

namespace {

double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

const char kBox[] =
    "#VRML V2.0 utf8\n"
    "Transform { rotation 0 1 0 0.3 children Shape { appearance Appearance { material Material {\n"
    "  diffuseColor 1 0.5 0.2 specularColor 0.5 0.5 0.5 } } geometry Box {} } }\n";

// Waits until the GPU has done everything asked of it so far.
void Finish(RenderDevice* device) {
    D3D11_QUERY_DESC description = {D3D11_QUERY_EVENT, 0};
    ID3D11Query* done = nullptr;
    if (FAILED(device->device->CreateQuery(&description, &done))) return;
    device->context->End(done);
    while (device->context->GetData(done, nullptr, 0, 0) == S_FALSE) {
    }
    done->Release();
}

struct Timing {
    double frame, render;  // medians in seconds
    size_t runs;
};

// Frames of the scene into the target for at least two seconds: each drawn,
// presented and finished; beside it the frame alone, finished, without the
// Present.
Timing TimeFrames(RenderDevice* device, const MeshScene* scene, WindowTarget* target, uint32_t width,
                  uint32_t height) {
    const FrameCamera camera = FitCameraToScene(scene, PitchYawMatrix(0xEBA0CFA0u, 0x145F3060u), 4.75f);
    const float clear[4] = {0.2f, 0.2f, 0.2f, 1};
    std::vector<double> frames, renders;
    MSG message;
    for (const double start = Now(); frames.size() < 5 || Now() - start < 2.0;) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        double before = Now();
        RenderFrame(device, scene, target->renderTarget, target->depthStencil, clear, &camera, width, height, true,
                    true, nullptr);
        Finish(device);
        renders.push_back(Now() - before);
        before = Now();
        RenderFrame(device, scene, target->renderTarget, target->depthStencil, clear, &camera, width, height, true,
                    true, nullptr);
        if (FAILED(PresentWindowTarget(device->context, target))) return {0, 0, 0};
        Finish(device);
        frames.push_back(Now() - before);
    }
    std::sort(frames.begin(), frames.end());
    std::sort(renders.begin(), renders.end());
    return {frames[frames.size() / 2], renders[renders.size() / 2], frames.size()};
}

}  // namespace

int main() {
    RenderDevice device = {};
    if (!CreateDeviceOfType(&device, D3D_DRIVER_TYPE_HARDWARE, nullptr) || !CreatePipeline(&device, nullptr)) {
        std::printf("no device\n");
        return 1;
    }
    // The scene has a heap of its own, as in the viewer: ReleaseScene destroys
    // it, and the document's goes after.
    HeapHandle heap = CreateDocumentHeap(nullptr), sceneHeap = CreateDocumentHeap(nullptr);
    MeshDocument document = {};
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(kBox);
    const uint8_t* end = begin + sizeof kBox - 1;
    MeshScene scene = {};
    if (!LoadMesh(&document, DetectMeshKind(begin, uint64_t(end - begin)), begin, end, heap, nullptr) ||
        !BuildScene(&scene, &device, nullptr, u"Z:/box.wrl", &document, nullptr, sceneHeap, ParseImage, nullptr)) {
        std::printf("no scene\n");
        return 1;
    }
    HWND top = CreateWindowExW(0, L"STATIC", L"present benchmark", WS_POPUP | WS_VISIBLE, 0, 0, 1940, 1100, nullptr,
                               nullptr, nullptr, nullptr);
    struct Size {
        uint32_t width, height;
        const char* what;
    };
    // 646 x 623: the 3D view of the viewer's first window on a 1280 x 1024 screen.
    const Size sizes[] = {{646, 623, "the viewer's default view"}, {1920, 1080, "1920 x 1080"}};
    std::printf("%-28s %-11s %8s %14s %14s %14s\n", "view", "path", "frames", "frame (ms)", "render (ms)",
                "present (ms)");
    for (const Size& size : sizes) {
        for (int readBack = 0; readBack < 2; ++readBack) {
            // A window that had a swap chain keeps its pixel format, and GDI
            // no longer reaches it: a new window each time.
            HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, int(size.width),
                                         int(size.height), top, nullptr, nullptr, nullptr);
            WindowTarget target = {};
            const bool made = readBack ? CreateReadBackTarget(device.device, &target, child, 4, nullptr)
                                       : CreateSwapChainTarget(device.device, &target, child, 4, nullptr);
            const char* path = readBack ? "read-back" : "swap chain";
            if (!made) {
                std::printf("%-28s %-11s no target\n", size.what, path);
                DestroyWindow(child);
                continue;
            }
            const Timing t = TimeFrames(&device, &scene, &target, size.width, size.height);
            std::printf("%-28s %-11s %8zu %14.2f %14.2f %14.2f\n", size.what, path, t.runs, t.frame * 1e3,
                        t.render * 1e3, (t.frame - t.render) * 1e3);
            device.context->OMSetRenderTargets(0, nullptr, nullptr);
            ReleaseWindowTarget(&target);
            DestroyWindow(child);
        }
    }
    ReleaseScene(&scene, &device);
    DestroyDocumentHeap(heap);
    ReleasePipeline(&device);
    ReleaseDevice(&device);
    DestroyWindow(top);
    return 0;
}

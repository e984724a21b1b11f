// Opening a binary STL of a million triangles in the viewer until its first
// frame, and the cost of one later frame. Not a test: run by hand under Wine
// in a display; the first argument is the number of runs (5).
// The viewer's steps come from the moments it keeps of its latest open
// (read through the test helper library inside it), each from the process's
// start as this program created it: the device starts with the program and
// the scene's arrays are written while it does, so the steps of the path to
// the first frame are given, and the rest beside them. The same open is also
// timed from outside, as earlier builds were (the load's last text, then the
// paint still due finished on the device), so that builds can be compared.
// This process then times the loader, the scene preparation and frames alone.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "render/gpu/frame_renderer.h"
#include "render/gpu/render_pipeline.h"
#include "tests/render/gpu/benchmark_models.h"
#include "tests/win/mesh_view_probe.h"
#include "tests/win/viewer_driver.h"

namespace {

using namespace viewer_test;

double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

struct FrameTiming {
    uint32_t count;
    double seconds;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argumentCount, char** arguments) {
    const std::string stl = MillionTriangleStl();
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"varnok-million.stl";
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file || fwrite(stl.data(), 1, stl.size(), file) != stl.size()) return 1;
    fclose(file);

    // In this process: the loader and the scene preparation alone.
    // The number of runs of each half: the first argument, 5 without one.
    const int kRuns = argumentCount > 1 && std::atoi(arguments[1]) > 0 ? std::atoi(arguments[1]) : 5;
    std::vector<double> loads, arrayTimes, finishes, firstFrames, laterFrames;
    // The device's start, the first of this process as in the viewer: device,
    // pipeline and a first (empty) frame, which makes the driver build its
    // shaders.
    double before = Now();
    RenderDevice device = {};
    if (!CreateDeviceOfType(&device, D3D_DRIVER_TYPE_HARDWARE, nullptr) || !CreatePipeline(&device, nullptr)) return 1;
    {
        OffscreenTarget target;
        if (!CreateOffscreenTarget(device.device, &target, 64, 64, 4, nullptr)) return 1;
        MeshScene none = {};
        const FrameCamera camera = FitCameraToScene(&none, PitchYawMatrix(0, 0), 4.75f);
        const float clear[4] = {0, 0, 0, 0};
        RenderFrame(&device, nullptr, target.renderTarget, target.depthStencil, clear, &camera, 64, 64, true, true,
                    nullptr);
        ResolveOffscreenTarget(device.context, &target);
        ReleaseOffscreenTarget(&target);
    }
    const double deviceStart = Now() - before;
    for (int run = 0; run < kRuns; ++run) {
        HeapHandle heap = CreateDocumentHeap(nullptr);
        MeshDocument document = {};
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(stl.data());
        before = Now();
        if (!LoadMesh(&document, kMeshBinaryStl, begin, begin + stl.size(), heap, nullptr)) return 1;
        loads.push_back(Now() - before);
        MeshScene scene;
        SceneArrays arrays;
        HeapHandle sceneHeap = CreateDocumentHeap(nullptr);
        before = Now();
        if (!PrepareSceneArrays(&scene, &arrays, &document, nullptr, sceneHeap, nullptr)) return 1;
        arrayTimes.push_back(Now() - before);
        before = Now();
        if (!FinishScene(&scene, &arrays, &device, nullptr, u"Z:/million.stl", &document, sceneHeap, ParseImage,
                         nullptr)) {
            return 1;
        }
        finishes.push_back(Now() - before);
        // The scene's first frame, finished: the driver may upload the
        // buffers only when they are first drawn.
        OffscreenTarget target;
        if (!CreateOffscreenTarget(device.device, &target, 640, 480, 4, nullptr)) return 1;
        const FrameCamera camera = FitCameraToScene(&scene, PitchYawMatrix(0xEBA0CFA0u, 0x145F3060u), 4.75f);
        const float clear[4] = {0, 0, 0, 1};
        before = Now();
        RenderFrame(&device, &scene, target.renderTarget, target.depthStencil, clear, &camera, 640, 480, true, true,
                    nullptr);
        ResolveOffscreenTarget(device.context, &target);
        D3D11_QUERY_DESC queryDescription = {D3D11_QUERY_EVENT, 0};
        ID3D11Query* done = nullptr;
        device.device->CreateQuery(&queryDescription, &done);
        device.context->End(done);
        while (device.context->GetData(done, nullptr, 0, 0) == S_FALSE) {
        }
        firstFrames.push_back(Now() - before);
        // A later frame: the buffers are on the device by now.
        before = Now();
        RenderFrame(&device, &scene, target.renderTarget, target.depthStencil, clear, &camera, 640, 480, true, true,
                    nullptr);
        ResolveOffscreenTarget(device.context, &target);
        device.context->End(done);
        while (device.context->GetData(done, nullptr, 0, 0) == S_FALSE) {
        }
        laterFrames.push_back(Now() - before);
        done->Release();
        ReleaseOffscreenTarget(&target);
        ReleaseScene(&scene, &device);
        DestroyDocumentHeap(heap);
    }
    ReleasePipeline(&device);

    // The viewer: from its start to the first frame of the scene, step by step
    // from the moments the viewer keeps, then later frames.
    constexpr int kSteps = 9;
    static const char* const kStepNames[kSteps] = {
        "process start to the main routine",
        "the main window's creation",
        "from the window to the file recognised as 3D (mapping, detection)",
        "device start (device, pipeline, window target) to ready",
        "scene on the device, once it is ready",
        "hand-over to the window (the completion message)",
        "completion (panel, tree, scene installed)",
        "from the installation to the first paint",
        "the first frame, finished on the device",
    };
    std::vector<double> steps[kSteps];
    std::vector<double> opens, outside, frames, loadDone;
    // The device's start beside the steps, each from the process's start.
    constexpr int kDeviceMoments = 4;
    static const char* const kDeviceMomentNames[kDeviceMoments] = {
        "device start begun", "device and pipeline made", "device and window target in place",
        "LoadMesh done (worker)"};
    std::vector<double> deviceMoments[kDeviceMoments];
    for (int run = 0; run < kRuns; ++run) {
        Viewer viewer;
        LARGE_INTEGER started;
        QueryPerformanceCounter(&started);
        if (!viewer.Start(L"\"" + path + L"\"")) return 1;
        // From outside, as earlier builds were timed: the load's last text,
        // then the paint still due, if any, finished on the device.
        if (!viewer.WaitUntil(
                [&] { return viewer.Diagnostics().find(L"file loaded successfully") != std::wstring::npos; }, 120000)) {
            return 1;
        }
        FrameTiming due = {0, 0};
        if (!RunInViewer(viewer, "TimeFrames", &due, &due, sizeof due)) return 1;
        LARGE_INTEGER seen;
        QueryPerformanceCounter(&seen);
        OpenMomentsReading reading = {};
        if (!viewer.WaitUntil(
                [&] {
                    return RunInViewer(viewer, "ReadOpenMoments", nullptr, &reading, sizeof reading) &&
                           reading.moments.firstFrameDrawn != 0;
                },
                120000)) {
            return 1;
        }
        outside.push_back(double(seen.QuadPart - started.QuadPart) / double(reading.frequency));
        const OpenMoments& m = reading.moments;
        auto seconds = [&](int64_t from, int64_t to) { return double(to - from) / double(reading.frequency); };
        const int64_t marks[kSteps + 1] = {started.QuadPart, m.mainEntered, m.windowCreated, m.meshRecognised,
                                           m.deviceReady > m.meshLoaded ? m.deviceReady : m.meshLoaded,
                                           m.scenePrepared, m.completionBegun, m.sceneInstalled, m.firstFrameBegun,
                                           m.firstFrameDrawn};
        std::printf("run %d:", run);
        for (int step = 0; step < kSteps; ++step) {
            steps[step].push_back(seconds(marks[step], marks[step + 1]));
            std::printf(" %.0f", steps[step].back() * 1e3);
        }
        std::printf("  = %.0f ms (from outside %.0f ms)\n", seconds(started.QuadPart, m.firstFrameDrawn) * 1e3,
                    outside.back() * 1e3);
        opens.push_back(seconds(started.QuadPart, m.firstFrameDrawn));
        loadDone.push_back(seconds(m.meshRecognised, m.meshLoaded));
        const int64_t device[kDeviceMoments] = {m.deviceStartBegun, m.deviceCreated, m.deviceReady, m.meshLoaded};
        for (int i = 0; i < kDeviceMoments; ++i) {
            deviceMoments[i].push_back(device[i] ? seconds(started.QuadPart, device[i]) : 0);
        }
        FrameTiming timing = {10, 0};
        if (!RunInViewer(viewer, "TimeFrames", &timing, &timing, sizeof timing)) return 1;
        frames.push_back(timing.seconds / timing.count);
    }
    DeleteFileW(path.c_str());
    const double open = Median(opens), frame = Median(frames);
    auto share = [open](const char* what, double seconds) {
        std::printf("  %-70s %9.1f ms  %5.1f %%\n", what, seconds * 1e3, 100 * seconds / open);
    };
    std::printf("viewer: start to first frame of a 1,000,000-triangle binary STL (median of %d) %9.1f ms\n", kRuns,
                open * 1e3);
    for (int step = 0; step < kSteps; ++step) share(kStepNames[step], Median(steps[step]));
    std::printf("viewer: the same seen from outside (the load's text, then the paint due finished)  %9.1f ms\n",
                Median(outside) * 1e3);
    std::printf("  in the viewer, beside the steps:\n");
    share("  LoadMesh, while the device starts", Median(loadDone));
    for (int i = 0; i < kDeviceMoments; ++i) {
        std::printf("    %-68s at %9.1f ms\n", kDeviceMomentNames[i], Median(deviceMoments[i]) * 1e3);
    }
    std::printf("viewer: one later frame (paint, RenderFrame, read-back or Present)  %9.1f ms\n", frame * 1e3);
    std::printf("in this process:\n");
    const double load = Median(loads), arraysTime = Median(arrayTimes), finish = Median(finishes);
    const double firstFrame = Median(firstFrames), laterFrame = Median(laterFrames);
    std::printf("  %-70s %9.1f ms\n", "load (LoadMesh)", load * 1e3);
    std::printf("  %-70s %9.1f ms\n", "scene arrays (PrepareSceneArrays)", arraysTime * 1e3);
    std::printf("  %-70s %9.1f ms\n", "device start (device, pipeline, an empty frame)", deviceStart * 1e3);
    std::printf("  %-70s %9.1f ms\n", "scene on the device (FinishScene)", finish * 1e3);
    std::printf("  %-70s %9.1f ms\n", "the scene's first frame, 640x480x4", firstFrame * 1e3);
    std::printf("  %-70s %9.1f ms\n", "a later frame of the same size", laterFrame * 1e3);
    return 0;
}

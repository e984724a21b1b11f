// Whole thumbnails as the shell asks for them, timed under Wine (run by hand;
// not a test): a 1,000,000-triangle binary STL at sizes 256, 1024 and 2560
// (rendered at 512, 2048 and 2048) through the mesh server's file path, and a
// 4000 x 3000 bitmap through the image server's stream path, and a
// 2,000,000-triangle one at 256. Each is timed from CreateInstance to the
// bitmap in hand; the mesh calls also give the peak of the process's working
// set above its start. For the 1,000,000 triangles at 256 (drawn whole; the
// server reduces the 2,000,000) the steps of one call are also timed in this
// process with the same libraries and settings (WARP device, pipeline with
// centroid sampling, scene written into its buffers, a 512 x 512 frame with 4
// samples finished on the device, read-back, crop), as shares.
// Usage: thumbnail_benchmark [REPEATS]
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "render/gpu/frame_renderer.h"
#include "render/gpu/render_pipeline.h"
#include "render/gpu/scene.h"
#include "tests/thumbnails/server_support.h"
#include "thumbnails/thumbnail_pixels.h"

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>
#include <cstring>

namespace {

using namespace server_support;

// A wavy sheet of 500 x rows quads: 1,000 triangles a row.
std::string SheetStl(int rows) {
    const int columns = 500;
    const auto height = [](int x, int y) { return float(0.05 * std::sin(x * 0.05) * std::cos(y * 0.03)); };
    std::string file(80, ' ');
    const uint32_t count = uint32_t(columns) * rows * 2;
    file.append(reinterpret_cast<const char*>(&count), 4);
    file.reserve(84 + size_t(count) * 50);
    const auto triangle = [&file](const float a[3], const float b[3], const float c[3]) {
        const float normal[3] = {0, 0, 1};
        file.append(reinterpret_cast<const char*>(normal), 12);
        for (const float* v : {a, b, c}) file.append(reinterpret_cast<const char*>(v), 12);
        file.append(2, '\0');
    };
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const float p00[3] = {x * 0.01f, y * 0.01f, height(x, y)};
            const float p10[3] = {(x + 1) * 0.01f, y * 0.01f, height(x + 1, y)};
            const float p01[3] = {x * 0.01f, (y + 1) * 0.01f, height(x, y + 1)};
            const float p11[3] = {(x + 1) * 0.01f, (y + 1) * 0.01f, height(x + 1, y + 1)};
            triangle(p00, p10, p11);
            triangle(p00, p11, p01);
        }
    }
    return file;
}

// 24-bit, bottom-up, rows padded to 4 bytes.
std::string LargeBitmap(uint32_t width, uint32_t height) {
    const uint32_t stride = (width * 3 + 3) & ~3u;
    std::string file = "BM";
    const auto put32 = [&file](uint32_t v) { file.append(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&file](uint16_t v) { file.append(reinterpret_cast<const char*>(&v), 2); };
    put32(54 + stride * height);
    put32(0);
    put32(54);
    put32(40);
    put32(width);
    put32(height);
    put16(1);
    put16(24);
    for (uint32_t v : {0u, stride * height, 2835u, 2835u, 0u, 0u}) put32(v);
    std::string row(stride, '\0');
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            row[3 * x] = char(x);
            row[3 * x + 1] = char(y);
            row[3 * x + 2] = char(x ^ y);
        }
        file += row;
    }
    return file;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The whole call chain, and of it the time spent in GetThumbnail.
double MeshOnce(const std::wstring& path, UINT size, double* drawing, double* megabytes) {
    MemorySampler sampler;
    const auto start = std::chrono::steady_clock::now();
    IInitializeWithFile* init = MeshServer().Create<IInitializeWithFile>(kIidInitializeWithFile);
    HRESULT result = init->Initialize(path.c_str(), STGM_READ);
    IThumbnailProvider* provider = nullptr;
    init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider));
    init->Release();
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha;
    const auto drawStart = std::chrono::steady_clock::now();
    if (SUCCEEDED(result)) result = provider->GetThumbnail(size, &bitmap, &alpha);
    *drawing = Seconds(drawStart);
    provider->Release();
    const double seconds = Seconds(start);
    if (bitmap) DeleteObject(bitmap);
    *megabytes = sampler.Stop();
    if (result != S_OK) std::printf("mesh thumbnail failed: 0x%08lX\n", result);
    return seconds;
}

double ImageOnce(const std::wstring& path) {
    const auto start = std::chrono::steady_clock::now();
    IInitializeWithStream* init = ImageServer().Create<IInitializeWithStream>(kIidInitializeWithStream);
    IStream* stream = nullptr;
    SHCreateStreamOnFileEx(path.c_str(), STGM_READ, FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, &stream);
    HRESULT result = init->Initialize(stream, STGM_READ);
    stream->Release();
    IThumbnailProvider* provider = nullptr;
    init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider));
    init->Release();
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha;
    if (SUCCEEDED(result)) result = provider->GetThumbnail(256, &bitmap, &alpha);
    provider->Release();
    const double seconds = Seconds(start);
    if (bitmap) DeleteObject(bitmap);
    if (result != S_OK) std::printf("image thumbnail failed: 0x%08lX\n", result);
    return seconds;
}

void Report(const char* name, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-44s min %7.1f ms  median %7.1f ms  (%zu runs)\n", name, 1000 * times.front(),
                1000 * times[times.size() / 2], times.size());
}

void ReportMemory(std::vector<double> megabytes) {
    std::sort(megabytes.begin(), megabytes.end());
    std::printf("  peak working set above the call's start      median %7.1f MB  max %7.1f MB\n",
                megabytes[megabytes.size() / 2], megabytes.back());
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Waits until the device has done what it was given.
void Finish(RenderDevice* device) {
    D3D11_QUERY_DESC description = {D3D11_QUERY_EVENT, 0};
    ID3D11Query* done = nullptr;
    if (FAILED(device->device->CreateQuery(&description, &done))) return;
    device->context->End(done);
    while (device->context->GetData(done, nullptr, 0, 0) == S_FALSE) {
    }
    done->Release();
}

enum Step { kDevice, kPipeline, kScene, kDraw, kReadBack, kCrop, kRelease, kSteps, kSecondDraw = kSteps };
const char* const kStepNames[kSteps + 1] = {
    "device (WARP)", "pipeline", "scene (streams written into its buffers)", "draw, 512 x 512 x 4, finished",
    "read-back (staging copy, map)", "crop (square found, DIB section filled)", "release",
    "(not in the call) the same frame drawn again"};

// One thumbnail's steps, as the mesh server takes them, and a second draw of
// the frame after the call's steps (what of the draw is the device's first);
// false when one fails.
bool TimeSteps(const MeshDocument& document, double seconds[kSteps + 1]) {
    const uint32_t n = 512;
    auto since = std::chrono::steady_clock::now();
    auto lap = [&since](double* slot) {
        *slot = Seconds(since);
        since = std::chrono::steady_clock::now();
    };
    RenderDevice device = {};
    const D3D_FEATURE_LEVEL levels[2] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1};
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 2,
                                 D3D11_SDK_VERSION, &device.device, nullptr, &device.context))) {
        return false;
    }
    lap(&seconds[kDevice]);
    if (!CreatePipelineWithCentroid(&device, true, nullptr)) return false;
    lap(&seconds[kPipeline]);
    HeapHandle heap = CreateDocumentHeap(nullptr);
    std::vector<uint8_t> shown(NodeCount(&document), 1);
    MeshScene scene = {};
    if (!BuildSceneWithBuffers(&scene, &device, nullptr, u"Z:/sheet.stl", &document, shown.data(), heap, ParseImage,
                               kSceneBuffersWrittenInPlace, nullptr)) {
        return false;
    }
    lap(&seconds[kScene]);
    OffscreenTarget target;
    if (!CreateOffscreenTarget(device.device, &target, n, n, 4, nullptr)) return false;
    FrameCamera camera = FitCameraToScene(&scene, PitchYawMatrix(0xEBA0CF92u, 0x145F306Eu), 4864.0f);
    camera.radius *= 1024.0f;
    const float transparent[4] = {0, 0, 0, 0};
    RenderFrame(&device, &scene, target.renderTarget, target.depthStencil, transparent, &camera, n, n, true, true,
                nullptr);
    ResolveOffscreenTarget(device.context, &target);
    Finish(&device);
    lap(&seconds[kDraw]);
    D3D11_TEXTURE2D_DESC description;
    target.resolved->GetDesc(&description);
    description.Usage = D3D11_USAGE_STAGING;
    description.BindFlags = 0;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    description.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    if (FAILED(device.device->CreateTexture2D(&description, nullptr, &staging))) return false;
    device.context->CopyResource(staging, target.resolved);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (FAILED(device.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) return false;
    lap(&seconds[kReadBack]);
    SquareCrop crop;
    if (!FindDrawnSquare(static_cast<const uint8_t*>(mapped.pData), n, mapped.RowPitch, &crop)) return false;
    BITMAPINFO format = {};
    format.bmiHeader = {sizeof(BITMAPINFOHEADER), LONG(crop.side), -LONG(crop.side), 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* pixels = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!bitmap) return false;
    for (uint32_t y = 0; y < crop.side; ++y) {
        std::memcpy(static_cast<uint8_t*>(pixels) + uint64_t(y) * crop.side * 4,
                    static_cast<const uint8_t*>(mapped.pData) + uint64_t(crop.top + y) * mapped.RowPitch +
                        uint64_t(crop.left) * 4,
                    size_t(crop.side) * 4);
    }
    lap(&seconds[kCrop]);
    DeleteObject(bitmap);
    device.context->Unmap(staging, 0);
    RenderFrame(&device, &scene, target.renderTarget, target.depthStencil, transparent, &camera, n, n, true, true,
                nullptr);
    ResolveOffscreenTarget(device.context, &target);
    Finish(&device);
    lap(&seconds[kSecondDraw]);
    staging->Release();
    ReleaseOffscreenTarget(&target);
    ReleaseScene(&scene, &device);
    ReleasePipeline(&device);
    lap(&seconds[kRelease]);
    return true;
}

void ReportSteps(const std::string& file, int repeats) {
    HeapHandle heap = CreateDocumentHeap(nullptr);
    MeshDocument document = {};
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(file.data());
    if (!LoadMesh(&document, 0, begin, begin + file.size(), heap, nullptr)) {
        std::printf("  the steps: the file does not load\n");
        return;
    }
    std::vector<double> steps[kSteps + 1], wholes;
    for (int i = 0; i < repeats; ++i) {
        double seconds[kSteps + 1] = {};
        if (!TimeSteps(document, seconds)) {
            std::printf("  the steps: a step failed\n");
            return;
        }
        double whole = 0;
        for (int k = 0; k < kSteps; ++k) {
            steps[k].push_back(seconds[k]);
            whole += seconds[k];
        }
        wholes.push_back(whole);
        steps[kSecondDraw].push_back(seconds[kSecondDraw]);
    }
    DestroyDocumentHeap(heap);
    const double whole = Median(wholes);
    std::printf("  the steps in this process (medians)          %7.1f ms\n", 1000 * whole);
    for (int k = 0; k <= kSteps; ++k) {
        const double median = Median(steps[k]);
        std::printf("    %-42s %7.1f ms  %5.1f %%\n", kStepNames[k], 1000 * median, 100 * median / whole);
    }
}

}  // namespace

int main(int count, char** arguments) {
    const int repeats = count > 1 ? std::max(1, std::atoi(arguments[1])) : 5;
    if (!MeshServer().Loaded() || !ImageServer().Loaded()) {
        std::printf("the servers cannot be loaded (VARNOK_DELIVERABLES)\n");
        return 1;
    }
    Folder folder;
    const std::string million = SheetStl(1000);
    const std::wstring stl = folder.Write("million.stl", million);
    const std::wstring bmp = folder.Write("large.bmp", LargeBitmap(4000, 3000));
    const UINT sizes[3] = {256, 1024, 2560};
    std::vector<double> mesh[3], drawing[3], memory[3], image;
    for (int i = 0; i < repeats; ++i) {
        for (int s = 0; s < 3; ++s) {
            drawing[s].push_back(0);
            memory[s].push_back(0);
            mesh[s].push_back(MeshOnce(stl, sizes[s], &drawing[s].back(), &memory[s].back()));
        }
        image.push_back(ImageOnce(bmp));
    }
    for (int s = 0; s < 3; ++s) {
        const std::string name = "binary STL, 1,000,000 triangles, size " + std::to_string(sizes[s]);
        Report(name.c_str(), mesh[s]);
        Report("  of which GetThumbnail", drawing[s]);
        ReportMemory(memory[s]);
    }
    ReportSteps(million, repeats);
    const std::string twoMillion = SheetStl(2000);
    const std::wstring large = folder.Write("two-million.stl", twoMillion);
    std::vector<double> whole, inCall, peak;
    for (int i = 0; i < repeats; ++i) {
        inCall.push_back(0);
        peak.push_back(0);
        whole.push_back(MeshOnce(large, 256, &inCall.back(), &peak.back()));
    }
    Report("binary STL, 2,000,000 triangles, size 256", whole);
    Report("  of which GetThumbnail", inCall);
    ReportMemory(peak);
    Report("BMP 4000 x 3000, 24-bit", image);
    return 0;
}

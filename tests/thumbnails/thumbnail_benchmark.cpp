// Whole thumbnails as the shell asks for them, timed under Wine (run by hand;
// not a test): a 1,000,000-triangle binary STL at sizes 256, 1024 and 2560
// (rendered at 512, 2048 and 2048) through the mesh server's file path, and a
// 4000 x 3000 bitmap through the image server's stream path, and a
// 2,000,000-triangle one at 256. Each is timed from CreateInstance to the
// bitmap in hand; the mesh calls also give the peak of the process's working
// set above its start. For both models at 256, which the server draws from a
// reduced copy (more triangles than the 512 x 512 picture has pixels), the
// steps of one call are also timed in this process with the server's own code:
// the reduction on the caller's thread while the device, pipeline and target
// are made on their own, then the scene, the frame (4 samples), the
// read-back, the crop and the release.
// Usage: thumbnail_benchmark [REPEATS]
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "tests/thumbnails/server_support.h"
#include "thumbnails/mesh_budget.h"
#include "thumbnails/mesh_thumbnail.h"
#include "thumbnails/stl_reduction.h"

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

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
    // Rounds the row up to a multiple of 4: width 5 needs 15 bytes and takes 16, while width 4000
    // needs 12,000 and gets no padding.
    const uint32_t stride = (width * 3 + 3) & ~3u;
    std::string file = "BM";
    const auto put32 = [&file](uint32_t v) { file.append(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&file](uint16_t v) { file.append(reinterpret_cast<const char*>(&v), 2); };
    // The pixels start at 54, after 14 bytes of file header and 40 of info header. For 4000 x 3000
    // the size is 54 + 12,000 x 3000 = 36,000,054.
    put32(54 + stride * height);
    put32(0);
    put32(54);
    put32(40);
    put32(width);
    // A positive height is what marks the rows as bottom-up.
    put32(height);
    put16(1);
    put16(24);
    for (uint32_t v : {0u, stride * height, 2835u, 2835u, 0u, 0u}) put32(v);
    // One buffer serves all rows. The loop writes only the first 3 x width bytes, so any padding
    // stays zero.
    std::string row(stride, '\0');
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Bytes go in the order blue, green, red, each keeping only the low 8 bits: x = 300, y
            // = 5 gives 44, 5 and 41.
            row[3 * x] = char(x);
            row[3 * x + 1] = char(y);
            row[3 * x + 2] = char(x ^ y);
        }
        file += row;
    }
    return file;
}

// The steady clock never steps back, so setting the system time during a run cannot distort a
// result.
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
    // Opening the stream is inside the timed span, so file access counts toward the image figure.
    SHCreateStreamOnFileEx(path.c_str(), STGM_READ, FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, &stream);
    HRESULT result = init->Initialize(stream, STGM_READ);
    // Drops this function's own reference; under COM's rules a server that keeps the stream holds
    // another.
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

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. With an
// even number of runs the median is the upper of the middle two: of 4 runs, the third fastest.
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

enum Step {
    kLoad, kReduce, kDevice, kPipeline, kTarget, kFirstWork, kArrays, kWaited, kScene, kDraw, kReadBack, kCrop, kRelease, kWhole,
    kSteps
};
const char* const kStepNames[kSteps] = {
    "load (not in the call)",
    "reduction, on the caller's thread",
    "  device (WARP), on its own thread",
    "  pipeline",
    "  target, resolve and staging textures",
    "  the device's first work finished",
    "scene's arrays, on the caller's thread",
    "waited for the device's thread",
    "scene finished (arrays copied into its buffers)",
    "draw, 512 x 512 x 4 (submitted)",
    "read-back (the draw finished, copy, map)",
    "crop (square found, DIB section filled)",
    "release",
    "the call: reduction to release"};

// One call's steps with the server's own code: the document loaded and, as
// the server does for a model finer than the picture's pixels, reduced while
// the device starts on its own thread, then drawn on it; false when a step
// fails.
bool TimeSteps(const std::string& file, double milliseconds[kSteps]) {
    const auto since = std::chrono::steady_clock::now();
    HeapHandle heap = CreateDocumentHeap(nullptr);
    MeshDocument document = {};
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(file.data());
    if (!LoadMesh(&document, 0, begin, begin + file.size(), heap, nullptr)) return false;
    milliseconds[kLoad] = 1000 * Seconds(since);
    const auto call = std::chrono::steady_clock::now();
    ThumbnailDevice device;
    StartThumbnailDevice(&device, 256, true);
    StlSolid reduced = {};
    const bool reducedOk =
        ReduceStlSolids(document.stl.solids, document.stl.solidCount, ReductionLimits(), heap, &reduced);
    milliseconds[kReduce] = 1000 * Seconds(call);
    if (!reducedOk) {
        AbandonThumbnailDevice(&device);
        DestroyDocumentHeap(heap);
        return false;
    }
    document.stl.fileBase = nullptr;
    document.stl.solids = &reduced;
    document.stl.solidCount = 1;
    HBITMAP bitmap = nullptr;
    ThumbnailSteps steps;
    const HRESULT result = RenderMeshThumbnailOn(&device, &document, u"Z:/sheet.stl", &bitmap, &steps);
    milliseconds[kWhole] = 1000 * Seconds(call);
    if (bitmap) DeleteObject(bitmap);
    DestroyDocumentHeap(heap);
    const double onDevice[] = {steps.device, steps.pipeline, steps.target, steps.firstWork, steps.arrays, steps.waited,
                               steps.scene,  steps.draw,     steps.readBack, steps.crop,  steps.release};
    for (int k = kDevice; k <= kRelease; ++k) milliseconds[k] = onDevice[k - kDevice];
    return result == S_OK;
}

void ReportSteps(const char* title, const std::string& file, int repeats) {
    std::vector<double> steps[kSteps];
    for (int i = 0; i < repeats; ++i) {
        double milliseconds[kSteps] = {};
        if (!TimeSteps(file, milliseconds)) {
            std::printf("  the steps: a step failed\n");
            return;
        }
        for (int k = 0; k < kSteps; ++k) steps[k].push_back(milliseconds[k] / 1000);
    }
    std::printf("  %s, size 256: the steps in this process (medians)\n", title);
    for (int k = 0; k < kSteps; ++k) std::printf("    %-46s %7.1f ms\n", kStepNames[k], 1000 * Median(steps[k]));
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
    ReportSteps("1,000,000 triangles", million, repeats);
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
    ReportSteps("2,000,000 triangles", twoMillion, repeats);
    Report("BMP 4000 x 3000, 24-bit", image);
    return 0;
}

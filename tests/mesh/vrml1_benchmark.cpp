// VRML 1.0 loading speed on a file of a few hundred thousand face-set
// polygons written here: parsing alone, and the whole load (parse, scene
// evaluation, face set triangulation with generated normals).
// VRML1_BENCHMARK_WRITE=path also writes the file there, so that the same
// file can be timed against another reader (tests/mesh/vrml1_coin_read.py
// times Coin3D's read of it the same way: in the process, without release).
// VRML1_BENCHMARK_LOAD=path loads that file once and exits instead. The
// load's vertex_hash counter (scene_vertex_hash.h) shows the output unchanged.
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "mesh/vrml1_parse.h"
#include "tests/mesh/scene_vertex_hash.h"
#include "tests/mesh/vrml1_benchmark_scene.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using vrml1_benchmark_scene::kGridSide;

const std::string& File() {
    static const std::string file = [] {
        std::string text = vrml1_benchmark_scene::MakeFile();
        if (const char* path = std::getenv("VRML1_BENCHMARK_WRITE")) {
            if (FILE* f = std::fopen(path, "wb")) {
                std::fwrite(text.data(), 1, text.size(), f);
                std::fclose(f);
            }
        }
        return text;
    }();
    return file;
}

void BM_Vrml1Parse(benchmark::State& state) {
    const std::string& file = File();
    const auto* begin = reinterpret_cast<const uint8_t*>(file.data());
    for (auto _ : state) {
        HeapHandle heap = CreateDocumentHeap(nullptr);
        Vrml1ParseResult result;
        if (!ParseVrml1(&result, begin, begin + file.size(), heap, nullptr)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(result.root);
        state.PauseTiming();
        DestroyDocumentHeap(heap);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_Vrml1Parse)->Unit(benchmark::kMillisecond);

void BM_Vrml1Load(benchmark::State& state) {
    const std::string& file = File();
    const auto* begin = reinterpret_cast<const uint8_t*>(file.data());
    for (auto _ : state) {
        HeapHandle heap = CreateDocumentHeap(nullptr);
        MeshDocument document{};
        if (!LoadMesh(&document, 0, begin, begin + file.size(), heap, nullptr)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(document.scene.meshes);
        // Releasing the document is not part of loading it.
        state.PauseTiming();
        DestroyDocumentHeap(heap);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
    state.counters["polygons"] = double((kGridSide - 1) * (kGridSide - 1) * 2);
    // Once more outside the timed loop, for the output's hash.
    HeapHandle heap = CreateDocumentHeap(nullptr);
    MeshDocument document{};
    if (LoadMesh(&document, 0, begin, begin + file.size(), heap, nullptr))
        state.counters["vertex_hash"] = double(SceneVertexHash(document.scene));
    DestroyDocumentHeap(heap);
}
BENCHMARK(BM_Vrml1Load)->Unit(benchmark::kMillisecond);

// One whole load of the file named by VRML1_BENCHMARK_LOAD, for timing the
// process from outside.
int LoadOnce(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 2;
    std::string text;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    HeapHandle heap = CreateDocumentHeap(nullptr);
    MeshDocument document{};
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    const bool ok = LoadMesh(&document, 0, begin, begin + text.size(), heap, nullptr);
    std::printf("%s: %u meshes, vertex hash %08x\n", ok ? "loaded" : "failed", unsigned(document.scene.meshCount),
                ok ? unsigned(SceneVertexHash(document.scene)) : 0u);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("VRML1_BENCHMARK_LOAD")) return LoadOnce(path);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

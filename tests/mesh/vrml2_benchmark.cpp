// VRML 2.0 load speed: a file of 300,000 face-set polygons held in prototype
// instances and DEF/USE instancing, written here, loaded through LoadMesh
// (parse, expansion, evaluation with triangulation), and parsed alone. VRML2_BENCHMARK_WRITE=path
// also writes the file there, so that other readers can be timed on it. The
// load's vertex_hash counter (scene_vertex_hash.h) shows the output unchanged.
#include "foundation/fileview.h"
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "mesh/vrml2_parse.h"
#include "tests/mesh/scene_vertex_hash.h"
#include "tests/mesh/vrml2_benchmark_scene.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using vrml2_benchmark_scene::kPieces;
using vrml2_benchmark_scene::kQuadsPerSide;
using vrml2_benchmark_scene::MakeFile;

const std::string& File() {
    static const std::string file = MakeFile();
    return file;
}

void BM_LoadVrml2(benchmark::State& state) {
    const std::string& file = File();
    const uint8_t* data = reinterpret_cast<const uint8_t*>(file.data());
    uint32_t triangles = 0;
    for (auto _ : state) {
        HeapHandle heap = CreateDocumentHeap(nullptr);
        MeshDocument document{};
        if (!LoadMesh(&document, 0, data, data + file.size(), heap, nullptr)) state.SkipWithError("load failed");
        triangles = 0;
        for (uint32_t m = 0; m < document.scene.meshCount; ++m) {
            const SceneMesh& mesh = document.scene.meshes[m];
            SceneVertex* begin = mesh.verticesBegin;
            SceneVertex* end = mesh.verticesEnd;
            triangles += uint32_t(end - begin) / 3;
        }
        DestroyDocumentHeap(heap);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
    state.counters["polygons"] = double(kPieces) * kQuadsPerSide * kQuadsPerSide;
    state.counters["triangles"] = triangles;
    // Once more outside the timed loop, for the output's hash.
    HeapHandle heap = CreateDocumentHeap(nullptr);
    MeshDocument document{};
    if (LoadMesh(&document, 0, data, data + file.size(), heap, nullptr))
        state.counters["vertex_hash"] = double(SceneVertexHash(document.scene));
    DestroyDocumentHeap(heap);
}
BENCHMARK(BM_LoadVrml2)->Unit(benchmark::kMillisecond);

// The load as the programs make it, from a view of the file written to the
// temporary folder: the view's pages and each face set's lists are given back
// as the load goes, and the next load in this process takes them again.
void BM_LoadVrml2FromView(benchmark::State& state) {
    const std::string& file = File();
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder ? folder : "/tmp") + "/varnok-vrml2-benchmark.wrl";
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
    std::u16string widened(path.begin(), path.end());
    FileView view = {nullptr, 0};
    if (!OpenFileView(&view, reinterpret_cast<const Utf16*>(widened.c_str()), nullptr)) {
        state.SkipWithError("no view of the file");
        return;
    }
    for (auto _ : state) {
        HeapHandle heap = CreateDocumentHeap(nullptr);
        MeshDocument document{};
        if (!LoadMeshFromView(&document, 0, view, heap, nullptr)) state.SkipWithError("load failed");
        DestroyDocumentHeap(heap);
    }
    CloseFileView(&view);
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_LoadVrml2FromView)->Unit(benchmark::kMillisecond);

// The parse alone: text to the parse graph, the part that other readers'
// scene-graph loads compare with.
void BM_ParseVrml2(benchmark::State& state) {
    const std::string& file = File();
    const uint8_t* data = reinterpret_cast<const uint8_t*>(file.data());
    for (auto _ : state) {
        HeapHandle heap = CreateDocumentHeap(nullptr);
        Vrml2ParseResult result;
        if (!ParseVrml2(&result, data, data + file.size(), heap, nullptr)) state.SkipWithError("parse failed");
        DestroyDocumentHeap(heap);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_ParseVrml2)->Unit(benchmark::kMillisecond);

}  // namespace

// VRML2_BENCHMARK_LOAD=path loads that file once, prints its vertex hash and
// ends: a whole process to time against another program's load of the same file.
int LoadOnce(const char* path) {
    FILE* in = std::fopen(path, "rb");
    if (!in) return 2;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
    std::fclose(in);
    HeapHandle heap = CreateDocumentHeap(nullptr);
    MeshDocument document{};
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    const bool loaded = LoadMesh(&document, 0, data, data + text.size(), heap, nullptr);
    if (loaded) std::printf("vertex hash %08x\n", unsigned(SceneVertexHash(document.scene)));
    DestroyDocumentHeap(heap);
    return loaded ? 0 : 1;
}

int main(int argc, char** argv) {
    if (const char* path = std::getenv("VRML2_BENCHMARK_LOAD")) return LoadOnce(path);
    if (const char* path = std::getenv("VRML2_BENCHMARK_WRITE")) {
        if (FILE* out = std::fopen(path, "wb")) {
            std::fwrite(File().data(), 1, File().size(), out);
            std::fclose(out);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

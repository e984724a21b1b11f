// VRML 2.0 load speed: a file of 300,000 face-set polygons held in prototype
// instances and DEF/USE instancing, written here, loaded through LoadMesh
// (parse, expansion, evaluation with triangulation), and parsed alone. VRML2_BENCHMARK_WRITE=path
// also writes the file there, so that other readers can be timed on it.
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "mesh/vrml2_parse.h"
#include "tests/mesh/vrml2_benchmark_scene.h"
#include "tests/mesh/vertex_hash.h"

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

// Outside the timed loads: one more load, its triangles hashed.
uint32_t LoadedTriangleHash(const std::string& file) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(file.data());
    HeapHandle heap = CreateDocumentHeap(nullptr);
    MeshDocument document{};
    const bool loaded = LoadMesh(&document, 0, data, data + file.size(), heap, nullptr);
    const uint32_t hash = loaded ? SceneTriangleHash(document) : 0;
    DestroyDocumentHeap(heap);
    return hash;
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
    state.SetLabel(TriangleHashLabel(LoadedTriangleHash(file)));
}
BENCHMARK(BM_LoadVrml2)->Unit(benchmark::kMillisecond);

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

// VRML2_BENCHMARK_LOAD=path loads that file once and ends: a whole process
// to time against another program's load of the same file.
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

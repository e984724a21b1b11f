// VRML 2.0 load speed: a file of 300,000 face-set polygons held in prototype
// instances and DEF/USE instancing, written here, loaded through LoadMesh
// (parse, expansion, evaluation with triangulation), as a program loads it from a
// file view, and parsed alone; then what concave faces cost against convex ones,
// and faces built to make their ear clipping slow. VRML2_BENCHMARK_WRITE=path
// also writes the file there, so that other readers can be timed on it. The
// load's vertex_hash counter (scene_vertex_hash.h) shows the output unchanged.
#include "foundation/fileview.h"
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "mesh/vrml2_parse.h"
#include "tests/mesh/scene_vertex_hash.h"
#include "tests/mesh/vrml2_benchmark_scene.h"

#include <benchmark/benchmark.h>

#include <cmath>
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

// What concave faces cost: 100,000 faces of six corners in one face set,
// as L shapes begun where their fans fold (each clipped into ears) against
// convex hexagons of the same corners' count and text (each fanned).
std::string SixCornerFaces(bool concave) {
    constexpr uint32_t side = 316;
    const double l[6][2] = {{3, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}, {3, 0}};
    const double hexagon[6][2] = {{0, 0}, {3, 0}, {3.5, 1}, {3, 2}, {0, 2}, {-0.5, 1}};
    const auto& corners = concave ? l : hexagon;
    std::string out = "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [\n";
    char number[96];
    for (uint32_t j = 0; j < side; ++j) {
        for (uint32_t i = 0; i < side; ++i) {
            for (const auto& c : corners) {
                std::snprintf(number, sizeof number, "%.2f %.2f 0,", 4.0 * i + c[0], 3.0 * j + c[1]);
                out += number;
            }
            out += '\n';
        }
    }
    out += "] } coordIndex [\n";
    for (uint32_t f = 0; f < side * side; ++f) {
        std::snprintf(number, sizeof number, "%u %u %u %u %u %u -1\n", 6 * f, 6 * f + 1, 6 * f + 2, 6 * f + 3,
                      6 * f + 4, 6 * f + 5);
        out += number;
    }
    out += "] } }\n";
    return out;
}

// Faces built to make ear clipping slow, one face of 100,000 corners each: a
// star whose inner corners crowd round its centre, so every ear's box holds
// all of them, and a comb of growing teeth.
std::string HostileFace(bool star) {
    constexpr uint32_t corners = 100000;
    std::string out = "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [\n";
    char number[96];
    for (uint32_t i = 0; i < corners; ++i) {
        double x, y;
        if (star) {
            const double angle = 3.14159265358979 * i / (corners / 2), r = i % 2 ? 1e-3 : 1.0;
            x = r * std::cos(angle);
            y = r * std::sin(angle);
        } else {
            const uint32_t tooth = i / 4, k = i % 4;
            const double heights[4] = {0, 1.0 + tooth % 7, 0.5, 1.5}, offsets[4] = {0, 0.5, 0.75, 0.9};
            x = tooth + offsets[k];
            y = heights[k];
            if (i + 2 >= corners) {
                x = i + 1 == corners ? 0.0 : double(corners / 4);
                y = -1;
            }
        }
        std::snprintf(number, sizeof number, "%.9g %.9g 0,\n", x, y);
        out += number;
    }
    out += "] } coordIndex [\n";
    for (uint32_t i = 0; i < corners; ++i) out += std::to_string(i) + (i % 16 == 15 ? "\n" : " ");
    out += "] } }\n";
    return out;
}

void LoadText(benchmark::State& state, const std::string& file) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(file.data());
    for (auto _ : state) {
        HeapHandle heap = CreateDocumentHeap(nullptr);
        MeshDocument document{};
        if (!LoadMesh(&document, 0, data, data + file.size(), heap, nullptr)) state.SkipWithError("load failed");
        DestroyDocumentHeap(heap);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_LoadVrml2SixCornerFaces(benchmark::State& state) {
    static const std::string convex = SixCornerFaces(false), concave = SixCornerFaces(true);
    LoadText(state, state.range(0) ? concave : convex);
    state.SetLabel(state.range(0) ? "L shapes, clipped" : "convex hexagons, fanned");
}
BENCHMARK(BM_LoadVrml2SixCornerFaces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LoadVrml2HostileFace(benchmark::State& state) {
    static const std::string star = HostileFace(true), comb = HostileFace(false);
    LoadText(state, state.range(0) ? star : comb);
    state.SetLabel(state.range(0) ? "crowded star" : "comb");
}
BENCHMARK(BM_LoadVrml2HostileFace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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

// VRML 2.0 load speed: a file of 300,000 face-set polygons held in prototype
// instances and DEF/USE instancing, written here, loaded through LoadMesh
// (parse, expansion, evaluation with triangulation), and parsed alone. VRML2_BENCHMARK_WRITE=path
// also writes the file there, so that other readers can be timed on it.
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "mesh/vrml2_parse.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t kPieces = 120;
constexpr uint32_t kQuadsPerSide = 50;  // 2,500 quads per face set

std::string MakeFile() {
    std::string out = "#VRML V2.0 utf8\n# benchmark scene\n";
    out += "PROTO Piece [ field SFVec3f at 0 0 0 field SFColor tint 0.8 0.8 0.8 field SFNode surface NULL ] {\n"
           "  Transform { translation IS at children Shape {\n"
           "    appearance Appearance { material Material { diffuseColor IS tint } }\n"
           "    geometry IS surface } } }\n";
    char number[64];
    uint32_t state = 1;
    auto next = [&]() {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1 << 24);
    };
    for (uint32_t p = 0; p < kPieces; ++p) {
        out += "DEF P" + std::to_string(p) + " Piece { at " + std::to_string(p * 60) + " 0 0 surface IndexedFaceSet {\n";
        out += " coord Coordinate { point [\n";
        for (uint32_t j = 0; j <= kQuadsPerSide; ++j) {
            for (uint32_t i = 0; i <= kQuadsPerSide; ++i) {
                std::snprintf(number, sizeof number, "%u %.4f %u,", i, next(), j);
                out += number;
            }
            out += '\n';
        }
        out += " ] }\n coordIndex [\n";
        const uint32_t row = kQuadsPerSide + 1;
        for (uint32_t j = 0; j < kQuadsPerSide; ++j) {
            for (uint32_t i = 0; i < kQuadsPerSide; ++i) {
                const uint32_t a = j * row + i;
                std::snprintf(number, sizeof number, "%u %u %u %u -1 ", a, a + row, a + row + 1, a + 1);
                out += number;
            }
            out += '\n';
        }
        out += " ] } }\n";
    }
    // Each piece shown once more through USE, and again in a group used twice.
    out += "Transform { translation 0 10 0 children [";
    for (uint32_t p = 0; p < kPieces; ++p) out += " USE P" + std::to_string(p);
    out += " ] }\nDEF all Group { children [";
    for (uint32_t p = 0; p < kPieces; p += 2) out += " USE P" + std::to_string(p);
    out += " ] }\nTransform { translation 0 20 0 children USE all }\n";
    return out;
}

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

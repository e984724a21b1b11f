// STL loading and vertex streaming speed:
// - binary load (one scan of normals and attribute words, no copy) against a
//   plain pass over the same bytes;
// - ASCII parsing in MB/s;
// - FillMeshStream into the renderer's vertex array against a plain copy of
//   as many bytes.
// Files are built in memory; STL_BENCHMARK_ASCII=path also reads that file.
#include "foundation/memory.h"
#include "mesh/stl_reader.h"
#include "render/geometry/vertex_stream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gives a file of 84 + 3,000,000 * 50 = 150,000,084 bytes, and 9,000,000 vertices in the streaming
// benchmarks.
constexpr uint32_t kBinaryTriangles = 3000000;

// Lays out the binary format by hand: an 80-byte header, the triangle count at byte 80, then from
// byte 84 one 50-byte record for each triangle.
std::vector<uint8_t> MakeBinary(uint32_t count) {
    std::vector<uint8_t> file(84 + size_t(count) * 50);
    std::memcpy(file.data(), "benchmark", 9);
    std::memcpy(file.data() + 80, &count, 4);
    uint32_t state = 1;
    for (uint32_t t = 0; t < count; ++t) {
        float record[12];
        for (float& f : record) {
            state = state * 1664525u + 1013904223u;
            // The shift leaves 24 bits, which a float holds exactly, so values run from 0 to just
            // under 256 in steps of 1/65536.
            f = float(int32_t(state >> 8)) / 65536.0f;
        }
        // A record is 12 floats, 48 bytes, and a 2-byte attribute. At a stride of 50 bytes the
        // floats are not always aligned, hence memcpy.
        std::memcpy(&file[84 + size_t(t) * 50], record, 48);
        const uint16_t attribute = uint16_t(t);
        std::memcpy(&file[84 + size_t(t) * 50 + 48], &attribute, 2);
    }
    return file;
}

// Built on the first call and shared from then on. Callers fetch it before their timed loop, so
// building it is not measured.
const std::vector<uint8_t>& BinaryFile() {
    static const std::vector<uint8_t> file = MakeBinary(kBinaryTriangles);
    return file;
}

std::string MakeAscii(uint32_t count) {
    std::string out = "solid benchmark\n";
    char line[160];
    uint32_t state = 7;
    // Captures the state by reference, so each call carries the sequence on from the last one.
    auto next = [&]() {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state >> 8)) / 65536.0f;
    };
    for (uint32_t t = 0; t < count; ++t) {
        std::snprintf(line, sizeof(line), "  facet normal %e %e %e\n    outer loop\n", next(), next(), next());
        out += line;
        for (int v = 0; v < 3; ++v) {
            std::snprintf(line, sizeof(line), "      vertex %e %e %e\n", next(), next(), next());
            out += line;
        }
        out += "    endloop\n  endfacet\n";
    }
    return out + "endsolid benchmark\n";
}

void BM_BinaryLoad(benchmark::State& state) {
    const std::vector<uint8_t>& file = BinaryFile();
    // The heap is made once, outside the loop. An iteration pays for the load and for freeing its
    // solids, which keeps them from piling up over the run.
    HeapHandle heap = CreateDocumentHeap(nullptr);
    for (auto _ : state) {
        StlBody body;
        const bool ok = ReadBinaryStl(&body, file.data(), file.size(), heap, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(body.solids[0].hasColours);
        FreeStlSolids(&body, heap);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
    DestroyDocumentHeap(heap);
}
BENCHMARK(BM_BinaryLoad)->Unit(benchmark::kMillisecond);

// The floor: one pass that touches every byte of the file.
void BM_PlainPassOverBinary(benchmark::State& state) {
    const std::vector<uint8_t>& file = BinaryFile();
    for (auto _ : state) {
        uint64_t sum = 0;
        const uint8_t* p = file.data();
        // Whole 8-byte words: 150,000,084 bytes give 18,750,010 of them. The xor of the words goes
        // to DoNotOptimize, without which the compiler could drop the loop.
        const size_t words = file.size() / 8;
        for (size_t i = 0; i < words; ++i) {
            uint64_t w;
            std::memcpy(&w, p + 8 * i, 8);
            sum ^= w;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_PlainPassOverBinary)->Unit(benchmark::kMillisecond);

void ParseAscii(benchmark::State& state, const std::string& text) {
    HeapHandle heap = CreateDocumentHeap(nullptr);
    for (auto _ : state) {
        StlBody body;
        const bool ok = ReadAsciiStl(&body, reinterpret_cast<const uint8_t*>(text.data()), text.size(), heap, nullptr);
        benchmark::DoNotOptimize(ok);
        FreeStlSolids(&body, heap);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    DestroyDocumentHeap(heap);
}

void BM_AsciiParse(benchmark::State& state) {
    // Static, because the library may call the function several times while it settles the
    // iteration count, and the text should be built once.
    static const std::string text = MakeAscii(300000);
    ParseAscii(state, text);
}
BENCHMARK(BM_AsciiParse)->Unit(benchmark::kMillisecond);

void BM_AsciiParseFile(benchmark::State& state) {
    const char* path = std::getenv("STL_BENCHMARK_ASCII");
    // Without the variable the benchmark reports an error and returns before the timed loop
    // starts; the others still run.
    if (!path) {
        state.SkipWithError("STL_BENCHMARK_ASCII not set");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    ParseAscii(state, buffer.str());
}
BENCHMARK(BM_AsciiParseFile)->Unit(benchmark::kMillisecond);

struct StreamFixture {
    StlBody body;
    MeshDocument document;
    HeapHandle heap;
    std::vector<GpuVertex> vertices;
    std::vector<uint32_t> indices;
    StreamFixture(bool hasNormals) {
        heap = CreateDocumentHeap(nullptr);
        ReadBinaryStl(&body, BinaryFile().data(), BinaryFile().size(), heap, nullptr);
        // The two streaming benchmarks differ in this flag alone. It is set before the body is
        // copied into the document below.
        body.solids[0].hasNormals = hasNormals;
        body.producer.colourConvention = kColourRedLow;
        std::memset(&document, 0, sizeof(document));
        document.kind = kMeshBinaryStl;
        document.stl = body;
        vertices.resize(size_t(kBinaryTriangles) * 3);
        indices.resize(size_t(kBinaryTriangles) * 3);
    }
    // The heap has to last as long as the document is streamed. Destroying it releases what the
    // load put there, so FreeStlSolids is not called.
    ~StreamFixture() { DestroyDocumentHeap(heap); }
};

void StreamStl(benchmark::State& state, bool hasNormals) {
    StreamFixture f(hasNormals);
    for (auto _ : state) {
        VertexStreamWriter writer;
        // The writer is set up anew in each iteration, so each one fills the arrays from their
        // start.
        InitGpuVertexWriter(&writer, f.vertices.data(), f.indices.data());
        FillMeshStream(&f.document, 0, &writer);
        benchmark::ClobberMemory();
    }
    // Counts the bytes written, vertices plus 4-byte indices, not those read. BM_CopyOfStreamSize
    // uses the same sum, so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(f.vertices.size() * sizeof(GpuVertex) + f.indices.size() * 4));
}

void BM_FillMeshStreamStoredNormals(benchmark::State& state) { StreamStl(state, true); }
BENCHMARK(BM_FillMeshStreamStoredNormals)->Unit(benchmark::kMillisecond);
void BM_FillMeshStreamComputedNormals(benchmark::State& state) { StreamStl(state, false); }
BENCHMARK(BM_FillMeshStreamComputedNormals)->Unit(benchmark::kMillisecond);

// Memory speed: writing as many bytes as the stream writes, from the file.
void BM_CopyOfStreamSize(benchmark::State& state) {
    const size_t bytes = size_t(kBinaryTriangles) * 3 * (sizeof(GpuVertex) + 4);
    std::vector<uint8_t> out(bytes);
    const std::vector<uint8_t>& file = BinaryFile();
    for (auto _ : state) {
        // The file is copied repeatedly until the output is full; std::min cuts the last copy at
        // the end of out.
        for (size_t at = 0; at < bytes; at += file.size()) {
            std::memcpy(out.data() + at, file.data(), std::min(file.size(), bytes - at));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_CopyOfStreamSize)->Unit(benchmark::kMillisecond);

}  // namespace

// Has to stand outside the anonymous namespace, as it defines main.
BENCHMARK_MAIN();

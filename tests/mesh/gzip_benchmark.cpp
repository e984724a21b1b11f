// Compressed models: inflation of a large binary STL in MB/s of inflated data
// against a plain zlib inflation into one preallocated buffer, detection of a
// compressed file, and how soon a stream that inflates past its bound is
// refused. Files are built and compressed in memory.
#include "foundation/memory.h"
#include "mesh/gzip_inflate.h"
#include "mesh/mesh_load.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Gzip(const std::vector<uint8_t>& data) {
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Binary STL of coordinates on a grid: compresses about as well as real scans.
std::vector<uint8_t> BinaryStl(uint32_t count) {
    std::vector<uint8_t> file(84 + size_t(count) * 50);
    std::memcpy(file.data() + 80, &count, 4);
    uint32_t state = 1;
    for (uint32_t t = 0; t < count; ++t) {
        float record[12];
        for (float& f : record) {
            state = state * 1664525u + 1013904223u;
            f = float(state >> 22) * 0.125f;
        }
        std::memcpy(&file[84 + size_t(t) * 50], record, 48);
    }
    return file;
}

const std::vector<uint8_t>& Plain() {
    static const std::vector<uint8_t> file = BinaryStl(2000000);
    return file;
}

const std::vector<uint8_t>& Compressed() {
    static const std::vector<uint8_t> file = Gzip(Plain());
    return file;
}

void BM_InflateGzip(benchmark::State& state) {
    const std::vector<uint8_t>& file = Compressed();
    for (auto _ : state) {
        HeapHandle heap = CreateDocumentHeap(nullptr);
        uint8_t* text = nullptr;
        uint64_t size = 0;
        const bool ok = InflateGzip(file.data(), file.size(), heap, &kDefaultInflateLimits, nullptr, &text, &size);
        benchmark::DoNotOptimize(ok);
        DestroyDocumentHeap(heap);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Plain().size()));
}
BENCHMARK(BM_InflateGzip)->Unit(benchmark::kMillisecond);

// The floor: zlib alone, in one call, into a buffer of the right size.
void BM_PlainZlibInflate(benchmark::State& state) {
    const std::vector<uint8_t>& file = Compressed();
    std::vector<uint8_t> out(Plain().size());
    for (auto _ : state) {
        z_stream stream;
        std::memset(&stream, 0, sizeof(stream));
        inflateInit2(&stream, 16 + MAX_WBITS);
        stream.next_in = const_cast<Bytef*>(file.data());
        stream.avail_in = uInt(file.size());
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        benchmark::DoNotOptimize(inflate(&stream, Z_FINISH));
        inflateEnd(&stream);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Plain().size()));
}
BENCHMARK(BM_PlainZlibInflate)->Unit(benchmark::kMillisecond);

void BM_DetectCompressed(benchmark::State& state) {
    const std::vector<uint8_t>& file = Compressed();
    for (auto _ : state) benchmark::DoNotOptimize(DetectMeshKind(file.data(), file.size()));
}
BENCHMARK(BM_DetectCompressed)->Unit(benchmark::kMicrosecond);

// 1 MB of compressed zeros would inflate to 1 GB; refused at 256 times its size.
void BM_RefuseBomb(benchmark::State& state) {
    static const std::vector<uint8_t> file = Gzip(std::vector<uint8_t>(size_t(1) << 30));
    for (auto _ : state) {
        HeapHandle heap = CreateDocumentHeap(nullptr);
        uint8_t* text = nullptr;
        uint64_t size = 0;
        benchmark::DoNotOptimize(
            InflateGzip(file.data(), file.size(), heap, &kDefaultInflateLimits, nullptr, &text, &size));
        DestroyDocumentHeap(heap);
    }
    state.counters["compressed_kb"] = double(file.size()) / 1024;
}
BENCHMARK(BM_RefuseBomb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

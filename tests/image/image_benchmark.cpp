// Decoding speed of large bitmaps: 8-, 24- and 32-bit uncompressed and RLE8,
// the 32-bit bit-field bitmap with alpha that image editors write (a version
// 5 header with A8R8G8B8 masks) and a flat RLE8 picture, whole and through a
// window of rows, through the same calls the viewer and the probe make. Bytes per second count the file's
// pixel data, so the 24- and 32-bit figures compare with memory bandwidth.
#include "foundation/bytes.h"
#include "image/image.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> MakeBitmap(uint32_t bits, uint32_t compression, bool alpha = false) {
    std::vector<uint8_t> pixels;
    const uint32_t stride = (kWidth * bits + 31) / 32 * 4;
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    if (compression == 1) {
        // Runs of 1 to 16 pixels, and an absolute run now and then, as a paint program writes them.
        for (uint32_t y = 0; y < kHeight; ++y) {
            uint32_t x = 0;
            while (x < kWidth) {
                uint32_t run = 1 + (next() >> 28);
                if (run > kWidth - x) run = kWidth - x;
                if (run >= 3 && (next() & 3) == 0) {
                    pixels.push_back(0);
                    pixels.push_back(uint8_t(run));
                    for (uint32_t i = 0; i < run; ++i) pixels.push_back(uint8_t(next() >> 24));
                    if (run & 1) pixels.push_back(0);
                } else {
                    pixels.push_back(uint8_t(run));
                    pixels.push_back(uint8_t(next() >> 24));
                }
                x += run;
            }
            pixels.push_back(0);
            pixels.push_back(0);
        }
        pixels.push_back(0);
        pixels.push_back(1);
    } else {
        pixels.resize(size_t(stride) * kHeight);
        for (uint8_t& p : pixels) p = uint8_t(next() >> 24);
        // Opaque 32-bit pixels carry zero fourth bytes.
        if (bits == 32 && !alpha)
            for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0;
    }
    const uint32_t paletteBytes = bits <= 8 ? 4u << bits : 0;
    std::vector<uint8_t> file = {'B', 'M'};
    Put32(file, uint32_t(14 + 40 + paletteBytes + pixels.size()));
    Put32(file, 0);
    Put32(file, 14 + 40 + paletteBytes);
    Put32(file, 40);
    Put32(file, kWidth);
    Put32(file, kHeight);
    Put32(file, 1 | (bits << 16));
    Put32(file, compression);
    Put32(file, compression ? uint32_t(pixels.size()) : 0);
    for (int i = 0; i < 4; ++i) Put32(file, 0);
    for (uint32_t i = 0; i < paletteBytes / 4; ++i) Put32(file, i * 0x010101u);
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// As ImageMagick writes 32-bit pictures with alpha: a 124-byte header,
// compression 3 (bit fields) with the masks in the header, sRGB, bottom-up.
std::vector<uint8_t> MakeBitfieldsV5() {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    uint32_t seed = 54321;
    for (uint8_t& p : pixels) p = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    const uint32_t header = 124, offset = 14 + header;
    std::vector<uint8_t> file = {'B', 'M'};
    Put32(file, uint32_t(offset + pixels.size()));
    Put32(file, 0);
    Put32(file, offset);
    Put32(file, header);
    Put32(file, kWidth);
    Put32(file, kHeight);
    Put32(file, 1 | (32u << 16));
    Put32(file, 3);
    Put32(file, uint32_t(pixels.size()));
    for (int i = 0; i < 4; ++i) Put32(file, 0);
    for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) Put32(file, mask);
    Put32(file, 0x73524742);                       // 'sRGB'
    for (int i = 0; i < 12; ++i) Put32(file, 0);  // end points and gamma
    Put32(file, 4);                                // intent: pictures
    for (int i = 0; i < 3; ++i) Put32(file, 0);    // no profile, reserved
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

void DecodeFile(benchmark::State& state, const std::vector<uint8_t>& file) {
    ImageDocument document;
    if (!ParseImage(&document, file.data(), file.data() + file.size(), nullptr)) {
        state.SkipWithError("the bitmap did not parse");
        return;
    }
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        DecodeSubImage(document, 0, pixels.data(), nullptr);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document.bmp.pixelBytes));
    state.counters["output_bytes_per_second"] = benchmark::Counter(
        double(state.iterations()) * double(pixels.size()) * 4, benchmark::Counter::kIsRate);
    ReleaseImage(&document);
}

void DecodeBitmap(benchmark::State& state, uint32_t bits, uint32_t compression, bool alpha) {
    DecodeFile(state, MakeBitmap(bits, compression, alpha));
}

void DecodeBitfieldsV5(benchmark::State& state) { DecodeFile(state, MakeBitfieldsV5()); }

// A flat picture as ImageMagick writes it run-length encoded: a few
// rectangles, each row runs of up to 255 pixels and an end of line.
std::vector<uint8_t> MakeFlatRle8() {
    std::vector<uint8_t> stream;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth;) {
            const uint32_t edge = (x / 700 + 1) * 700 < kWidth ? (x / 700 + 1) * 700 : kWidth;
            const uint32_t run = edge - x < 255 ? edge - x : 255;
            stream.push_back(uint8_t(run));
            stream.push_back(uint8_t(((x / 700) * 37 + (y / 500) * 91) & 0xFF));
            x += run;
        }
        stream.push_back(0);
        stream.push_back(0);
    }
    stream.push_back(0);
    stream.push_back(1);
    const uint32_t offset = 14 + 40 + 1024;
    std::vector<uint8_t> file = {'B', 'M'};
    Put32(file, uint32_t(offset + stream.size()));
    Put32(file, 0);
    Put32(file, offset);
    Put32(file, 40);
    Put32(file, kWidth);
    Put32(file, kHeight);
    Put32(file, 1 | (8u << 16));
    Put32(file, 1);
    Put32(file, uint32_t(stream.size()));
    for (int i = 0; i < 4; ++i) Put32(file, 0);
    for (uint32_t i = 0; i < 256; ++i) Put32(file, i * 0x010101u);
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

void DecodeFlatRle8(benchmark::State& state) { DecodeFile(state, MakeFlatRle8()); }

// The same picture handed over through a window of 64 rows, as the probe
// takes it: no whole frame.
void DecodeFlatRle8InWindow(benchmark::State& state) {
    const std::vector<uint8_t> file = MakeFlatRle8();
    ImageDocument document;
    if (!ParseImage(&document, file.data(), file.data() + file.size(), nullptr)) {
        state.SkipWithError("the bitmap did not parse");
        return;
    }
    const uint32_t windowRows = 64;
    std::vector<uint32_t> window(size_t(kWidth) * windowRows);
    uint64_t rowsTaken = 0;
    const RowSink sink = {&rowsTaken, [](void* context, const uint32_t* rows, uint32_t, uint32_t count) {
                              benchmark::DoNotOptimize(rows);
                              *static_cast<uint64_t*>(context) += count;
                              return true;
                          }};
    for (auto _ : state) {
        DecodeSubImageInWindow(document, 0, window.data(), windowRows, sink, nullptr);
        benchmark::ClobberMemory();
    }
    if (rowsTaken != uint64_t(state.iterations()) * kHeight) state.SkipWithError("rows went missing");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document.bmp.pixelBytes));
    state.counters["output_bytes_per_second"] = benchmark::Counter(
        double(state.iterations()) * double(kWidth) * kHeight * 4, benchmark::Counter::kIsRate);
    ReleaseImage(&document);
}

// What the decoder is measured against: copying the same bytes.
void CopyRows(benchmark::State& state) {
    std::vector<uint8_t> source(size_t(kWidth) * kHeight * 4, 1), destination(source.size());
    for (auto _ : state) {
        CopyBytes(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

}  // namespace

BENCHMARK_CAPTURE(DecodeBitmap, Indexed8, 8, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeBitmap, Bgr24, 24, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeBitmap, Bgrx32, 32, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeBitmap, Bgra32, 32, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeBitmap, Rle8, 8, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeBitfieldsV5)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeFlatRle8)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeFlatRle8InWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyRows)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

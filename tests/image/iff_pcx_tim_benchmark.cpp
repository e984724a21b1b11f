// Decoding speed of the IFF, PCX and TIM readers on large synthesized files:
// ByteRun1 ILBM with 8 planes and HAM8, run-length PCX of 8 and 24 bits, and
// 16-bit TIM. Each iteration parses and decodes the whole picture.
#include "image/image.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::string;

// A width that is a multiple of 16 needs no row padding in any of the three formats.
constexpr uint32_t kWidth = 1024, kHeight = 768;

// These writers keep only the low 16 or 32 bits of the value, since each char takes just its low
// byte.
void Be16(Bytes& b, uint32_t v) { b += char(v >> 8), b += char(v); }
void Be32(Bytes& b, uint32_t v) { Be16(b, v >> 16), Be16(b, v & 0xFFFF); }
void Le16(Bytes& b, uint32_t v) { b += char(v), b += char(v >> 8); }
void Le32(Bytes& b, uint32_t v) { Le16(b, v & 0xFFFF), Le16(b, v >> 16); }

// A picture with runs and noise, as paint programs make them.
uint32_t Value(uint32_t x, uint32_t y) { return ((x / 16) * 7 + (y / 8) * 13 + ((x * y) % 5 == 0 ? x : 0)) & 255; }

// Data of odd length gets a zero byte behind it to keep the next chunk on an even offset; the size
// field does not count that byte.
Bytes Chunk(const char* id, const Bytes& data) {
    Bytes b(id, 4);
    Be32(b, uint32_t(data.size()));
    b += data;
    if (data.size() & 1) b += '\0';
    return b;
}

// ByteRun1: repeats for runs of 3 or more, literals otherwise, per row.
void PackRow(Bytes& out, const Bytes& row) {
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && row[i + run] == row[i] && run < 128) ++run;
        // The control byte for a repeat is 257 - run: 254 for 3 bytes, 129 for the longest run of
        // 128.
        if (run >= 3) {
            out += char(257 - run);
            out += row[i];
            i += run;
            continue;
        }
        size_t literal = 0;
        while (i + literal < row.size() && literal < 128) {
            // Ends the literal where three equal bytes begin. This cannot happen at the first
            // byte, since `run` was below 3, so each literal holds at least one byte and the outer
            // loop moves on.
            if (i + literal + 2 < row.size() && row[i + literal] == row[i + literal + 1] &&
                row[i + literal] == row[i + literal + 2])
                break;
            ++literal;
        }
        out += char(literal - 1);
        out += row.substr(i, literal);
        i += literal;
    }
}

Bytes Ilbm(uint32_t camg) {
    Bytes bmhd;
    Be16(bmhd, kWidth);
    Be16(bmhd, kHeight);
    Be32(bmhd, 0);
    bmhd += Bytes{8, 0, 1, 0, 0, 0, 1, 1};
    Be16(bmhd, kWidth);
    Be16(bmhd, kHeight);
    Bytes cmap;
    for (uint32_t i = 0; i < 256; ++i) cmap += Bytes{char(i), char(255 - i), char(i * 3)};
    Bytes body;
    // 128 bytes, just the longest repeat, so a plane row of equal bytes packs into two bytes.
    const uint32_t planeBytes = kWidth / 8;
    for (uint32_t y = 0; y < kHeight; ++y) {
        // The planes of one row follow each other before the next row begins, each packed on its
        // own, so no run crosses from one plane to the next.
        for (uint32_t p = 0; p < 8; ++p) {
            Bytes plane(planeBytes, '\0');
            for (uint32_t x = 0; x < kWidth; ++x)
                if ((Value(x, y) >> p) & 1) plane[x / 8] = char(uint8_t(plane[x / 8]) | (0x80 >> (x % 8)));
            PackRow(body, plane);
        }
    }
    Bytes modes;
    Be32(modes, camg);
    // A nonzero `camg` means HAM8 here: six of its eight bits can pick a colour, so the map holds
    // 64 colours in 192 bytes instead of 256 in 768.
    Bytes form = Bytes("ILBM") + Chunk("BMHD", bmhd) + Chunk("CMAP", cmap.substr(0, camg ? 192 : 768)) +
                 Chunk("CAMG", modes) + Chunk("BODY", body);
    Bytes file("FORM");
    // Counts "ILBM" and the chunks, but not the 8 bytes of "FORM" and the size itself.
    Be32(file, uint32_t(form.size()));
    return file + form;
}

Bytes PcxRle(const Bytes& raw) {
    Bytes b;
    for (size_t i = 0; i < raw.size();) {
        size_t run = 1;
        while (i + run < raw.size() && raw[i + run] == raw[i] && run < 63) ++run;
        // A byte with both top bits set marks a count, so a value of 192 or more needs one even
        // when it stands alone: 200 becomes 0xC1 0xC8. The other six bits limit a run to 63.
        if (run > 1 || uint8_t(raw[i]) >= 192) b += char(0xC0 | run);
        b += raw[i];
        i += run;
    }
    return b;
}

Bytes Pcx(uint32_t planes) {
    Bytes b{10, 5, 1, 8};
    Le16(b, 0);
    Le16(b, 0);
    // The extents are inclusive, so the last column and row are stored, not the size.
    Le16(b, kWidth - 1);
    Le16(b, kHeight - 1);
    Le16(b, 72);
    Le16(b, 72);
    b += Bytes(49, '\0');
    b += char(planes);
    Le16(b, kWidth);
    Le16(b, 1);
    b += Bytes(58, '\0');
    Bytes rows;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t x = 0; x < kWidth; ++x) rows += char(Value(x, y) + 40 * p);
    b += PcxRle(rows);
    // The 256-colour palette goes behind the pixels, after a marker byte of 12; three planes carry
    // their colours directly.
    if (planes == 1) {
        b += char(12);
        for (uint32_t i = 0; i < 256; ++i) b += Bytes{char(i), char(i / 2), char(255 - i)};
    }
    return b;
}

Bytes Tim16() {
    Bytes b;
    Le32(b, 0x10);
    Le32(b, 2);
    // The block length includes its own 12 bytes: the length field and the four 16-bit values
    // after it.
    Le32(b, 12 + kWidth * kHeight * 2);
    Le16(b, 0);
    Le16(b, 0);
    Le16(b, kWidth);
    Le16(b, kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) Le16(b, Value(x, y) * 129 + 1);
    return b;
}

void Decode(benchmark::State& state, const Bytes& file) {
    const uint8_t* first = reinterpret_cast<const uint8_t*>(file.data());
    // Allocated once outside the loop, so the timing covers parsing, decoding and releasing but
    // not this buffer.
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        ImageDocument document;
        if (!ParseImage(&document, first, first + file.size(), nullptr)) {
            state.SkipWithError("not parsed");
            return;
        }
        const SubImageInfo info = GetSubImageInfo(document, 0);
        // The size is compared first, because the decoder writes into a buffer made for exactly
        // kWidth x kHeight pixels.
        if (size_t(info.width) * info.height != pixels.size() || !DecodeSubImage(document, 0, pixels.data(), nullptr)) {
            state.SkipWithError("not decoded");
            return;
        }
        ReleaseImage(&document);
        benchmark::DoNotOptimize(pixels.data());
    }
    // Items are pixels, so the rates of the formats can be compared directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

// The file is built as an argument, before the timed loop in Decode starts.
void IlbmByteRun1EightPlanes(benchmark::State& state) { Decode(state, Ilbm(0)); }
void IlbmByteRun1Ham8(benchmark::State& state) { Decode(state, Ilbm(0x800)); }
void PcxRle8(benchmark::State& state) { Decode(state, Pcx(1)); }
void PcxRle24(benchmark::State& state) { Decode(state, Pcx(3)); }
void Tim16Bit(benchmark::State& state) { Decode(state, Tim16()); }

BENCHMARK(IlbmByteRun1EightPlanes)->Unit(benchmark::kMillisecond);
BENCHMARK(IlbmByteRun1Ham8)->Unit(benchmark::kMillisecond);
BENCHMARK(PcxRle8)->Unit(benchmark::kMillisecond);
BENCHMARK(PcxRle24)->Unit(benchmark::kMillisecond);
BENCHMARK(Tim16Bit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

#include "tools/probe/pam.h"

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

bool AllOpaque(const uint32_t* pixels, uint64_t count) {
    const uint64_t kStretch = 4096;  // an and over a stretch vectorizes; stop at the first with alpha
    for (uint64_t i = 0; i < count; i += kStretch) {
        const uint64_t n = count - i < kStretch ? count - i : kStretch;
        uint32_t all = 0xFFFFFFFFu;
        for (uint64_t k = 0; k < n; ++k) all &= pixels[i + k];
        if ((all >> 24) != 0xFF) return false;
    }
    return true;
}

namespace {

// A x R G B words become R G B A bytes: swapping the red and blue bytes of the
// little-endian word gives exactly that order, a step the compiler vectorizes.
// Little-endian hosts only, as every target is.
void ToRgbaBytes(const uint32_t* pixels, uint32_t count, uint8_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        const uint32_t rgba = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        memcpy(out + 4 * i, &rgba, 4);
    }
}

// Four pixels at a time: each word becomes R G B 0 in memory, then each pair
// of words closes up to six bytes; stores of eight bytes overlap by two, so
// the output needs two bytes of room past the last pixel.
void ToRgbBytes(const uint32_t* pixels, uint32_t count, uint8_t* out) {
    uint32_t i = 0;
    const __m128i green = _mm_set1_epi32(0x0000FF00), low = _mm_set1_epi32(0xFF);
    const __m128i lowWord = _mm_set1_epi64x(0xFFFFFF), highWord = _mm_set1_epi64x(0xFFFFFF000000);
    for (; i + 4 <= count; i += 4, out += 12) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        const __m128i rgb = _mm_or_si128(_mm_or_si128(_mm_and_si128(p, green), _mm_and_si128(_mm_srli_epi32(p, 16), low)),
                                         _mm_slli_epi32(_mm_and_si128(p, low), 16));
        const __m128i packed = _mm_or_si128(_mm_and_si128(rgb, lowWord), _mm_and_si128(_mm_srli_epi64(rgb, 8), highWord));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm_srli_si128(packed, 8));
    }
    for (; i < count; ++i, out += 3) {
        out[0] = uint8_t(pixels[i] >> 16);
        out[1] = uint8_t(pixels[i] >> 8);
        out[2] = uint8_t(pixels[i]);
    }
}

}  // namespace

namespace {

// Rows go out top to bottom, gathered into blocks small enough to stay in the
// cache: one write per block instead of one per stdio buffer.
const size_t kBlock = size_t(192) << 10;  // whole groups of four pixels of either depth

}  // namespace

bool StartPam(PamWriter* writer, FILE* out, uint32_t width, uint32_t height, bool opaque) {
    writer->out = out;
    writer->depth = opaque ? 3 : 4;
    writer->used = 0;
    writer->block = static_cast<uint8_t*>(malloc(kBlock + 16));
    writer->ok = writer->block != nullptr &&
                 fprintf(out, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", width, height,
                         writer->depth, opaque ? "RGB" : "RGB_ALPHA") >= 0;
    return writer->ok;
}

void AddPamRows(PamWriter* writer, const uint32_t* pixels, uint32_t width, uint32_t rows) {
    const uint32_t depth = writer->depth;
    for (uint32_t y = rows; writer->ok && y-- > 0;) {
        const uint32_t* row = pixels + uint64_t(y) * width;
        for (uint32_t x = 0; writer->ok && x < width;) {
            if (writer->used == kBlock) {
                writer->ok = fwrite(writer->block, 1, writer->used, writer->out) == writer->used;
                writer->used = 0;
            }
            const uint32_t room = uint32_t((kBlock - writer->used) / depth);
            const uint32_t n = width - x < room ? width - x : room;
            if (depth == 3) ToRgbBytes(row + x, n, writer->block + writer->used);
            else ToRgbaBytes(row + x, n, writer->block + writer->used);
            writer->used += size_t(n) * depth;
            x += n;
        }
    }
}

bool FinishPam(PamWriter* writer) {
    if (writer->ok && writer->used) writer->ok = fwrite(writer->block, 1, writer->used, writer->out) == writer->used;
    free(writer->block);
    writer->block = nullptr;
    return writer->ok;
}

bool WritePam(FILE* out, const uint32_t* pixels, uint32_t width, uint32_t height) {
    PamWriter writer;
    if (StartPam(&writer, out, width, height, AllOpaque(pixels, uint64_t(width) * height)))
        AddPamRows(&writer, pixels, width, height);
    return FinishPam(&writer);
}

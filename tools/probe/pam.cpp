#include "tools/probe/pam.h"

#include <emmintrin.h>
#include <tmmintrin.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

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
// little-endian word gives exactly that order. Little-endian hosts only, as
// every target is.
inline uint32_t SwapRedBlue(uint32_t p) { return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16); }

void ToRgbaBytes(const uint32_t* pixels, uint32_t count, uint8_t* out) {
    uint32_t i = 0;
    const __m128i keep = _mm_set1_epi32(int(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
    for (; i + 4 <= count; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        const __m128i rgba = _mm_or_si128(_mm_and_si128(p, keep),
                                          _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), low),
                                                       _mm_slli_epi32(_mm_and_si128(p, low), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * size_t(i)), rgba);
    }
    for (; i < count; ++i) {
        const uint32_t rgba = SwapRedBlue(pixels[i]);
        memcpy(out + 4 * size_t(i), &rgba, 4);
    }
}

// The RGB conversions return the AND of the pixels they took, whose top byte
// says whether every one was opaque.
uint32_t ToRgbTail(const uint32_t* pixels, uint32_t count, uint8_t* out) {
    uint32_t all = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i, out += 3) {
        all &= pixels[i];
        out[0] = uint8_t(pixels[i] >> 16);
        out[1] = uint8_t(pixels[i] >> 8);
        out[2] = uint8_t(pixels[i]);
    }
    return all;
}

uint32_t AndOfWords(__m128i v) {
    v = _mm_and_si128(v, _mm_srli_si128(v, 8));
    v = _mm_and_si128(v, _mm_srli_si128(v, 4));
    return uint32_t(_mm_cvtsi128_si32(v));
}

// Four pixels at a time: each word becomes R G B 0 in memory, then each pair
// of words closes up to six bytes; stores of eight bytes overlap by two, so
// the output needs two bytes of room past the last pixel.
uint32_t ToRgbBytesPlain(const uint32_t* pixels, uint32_t count, uint8_t* out) {
    uint32_t i = 0;
    __m128i all = _mm_set1_epi32(-1);
    const __m128i green = _mm_set1_epi32(0x0000FF00), low = _mm_set1_epi32(0xFF);
    const __m128i lowWord = _mm_set1_epi64x(0xFFFFFF), highWord = _mm_set1_epi64x(0xFFFFFF000000);
    for (; i + 4 <= count; i += 4, out += 12) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        all = _mm_and_si128(all, p);
        const __m128i rgb = _mm_or_si128(_mm_or_si128(_mm_and_si128(p, green), _mm_and_si128(_mm_srli_epi32(p, 16), low)),
                                         _mm_slli_epi32(_mm_and_si128(p, low), 16));
        const __m128i packed = _mm_or_si128(_mm_and_si128(rgb, lowWord), _mm_and_si128(_mm_srli_epi64(rgb, 8), highWord));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm_srli_si128(packed, 8));
    }
    return AndOfWords(all) & ToRgbTail(pixels + i, count - i, out);
}

// With byte shuffles: four pixels become twelve bytes in one step, stored
// sixteen at a time (four bytes of room needed past the last pixel).
__attribute__((target("ssse3"))) uint32_t ToRgbBytesShuffled(const uint32_t* pixels, uint32_t count,
                                                              uint8_t* out) {
    uint32_t i = 0;
    __m128i all = _mm_set1_epi32(-1);
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    for (; i + 4 <= count; i += 4, out += 12) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        all = _mm_and_si128(all, p);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(p, order));
    }
    return AndOfWords(all) & ToRgbTail(pixels + i, count - i, out);
}

// 0 until asked, then 1 for the shuffles and 2 without.
int g_conversion = 0;

uint32_t ToRgbBytes(const uint32_t* pixels, uint32_t count, uint8_t* out) {
    if (g_conversion == 0) {
        __builtin_cpu_init();
        g_conversion = __builtin_cpu_supports("ssse3") ? 1 : 2;
    }
    return g_conversion == 2 ? ToRgbBytesPlain(pixels, count, out) : ToRgbBytesShuffled(pixels, count, out);
}

}  // namespace

void UsePlainPamConversion(bool plain) { g_conversion = plain ? 2 : 0; }

namespace {

// Rows go out top to bottom, gathered into blocks small enough to stay in the
// cache: one write per block instead of one per stdio buffer. The header
// opens the first block and every block is written whole, so that the writes
// of a file written from the top fall on page boundaries and never make a
// file system read the page they partly cover.
const size_t kBlock = size_t(192) << 10;
// Room past a block for the pixel that crosses its end and the conversions'
// overlapping stores.
const size_t kBlockSpill = 16;

bool WriteBlock(PamWriter* writer, size_t bytes) {
    if (writer->ok && bytes) writer->ok = fwrite(writer->block, 1, bytes, writer->out) == bytes;
    return writer->ok;
}

// Writes a full block and moves what crossed its end to the front.
void WriteFullBlock(PamWriter* writer) {
    WriteBlock(writer, kBlock);
    writer->used -= kBlock;
    memcpy(writer->block, writer->block + kBlock, writer->used);
}

// A file rewritten in place may be longer than the new picture: cut it where
// the picture ends. Files that are not regular (a pipe, a device) end where
// the writing ends.
bool CutAt(FILE* out, uint64_t size) {
    if (fflush(out) != 0) return false;
#ifdef _WIN32
    struct _stat64 info;
    if (_fstat64(_fileno(out), &info) != 0) return false;
    return (info.st_mode & _S_IFMT) != _S_IFREG || _chsize_s(_fileno(out), int64_t(size)) == 0;
#else
    struct stat info;
    if (fstat(fileno(out), &info) != 0) return false;
    return !S_ISREG(info.st_mode) || ftruncate(fileno(out), off_t(size)) == 0;
#endif
}

}  // namespace

bool StartPam(PamWriter* writer, FILE* out, uint32_t width, uint32_t height, bool opaque) {
    writer->out = out;
    writer->depth = opaque ? 3 : 4;
    writer->used = 0;
    writer->block = static_cast<uint8_t*>(malloc(kBlock + kBlockSpill));
    // Every write is a whole block or the file's last bytes: no stdio buffer between.
    const int header = writer->block == nullptr || setvbuf(out, nullptr, _IONBF, 0) != 0
                           ? -1
                           : snprintf(reinterpret_cast<char*>(writer->block), kBlock,
                                      "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", width,
                                      height, writer->depth, opaque ? "RGB" : "RGB_ALPHA");
    writer->headerBytes = header;
    writer->fileBytes = uint64_t(header) + uint64_t(width) * height * writer->depth;
    writer->used = header > 0 ? size_t(header) : 0;
    writer->metAlpha = false;
    writer->ok = header >= 0;
    return writer->ok;
}

bool AddPamRows(PamWriter* writer, const uint32_t* pixels, uint32_t width, uint32_t rows) {
    const uint32_t depth = writer->depth;
    uint32_t all = 0xFFFFFFFFu;
    for (uint32_t y = rows; writer->ok && y-- > 0;) {
        const uint32_t* row = pixels + uint64_t(y) * width;
        for (uint32_t x = 0; writer->ok && x < width;) {
            if (writer->used >= kBlock) WriteFullBlock(writer);
            // Enough pixels to fill the block; the last may cross its end.
            const uint32_t room = uint32_t((kBlock - writer->used + depth - 1) / depth);
            const uint32_t n = width - x < room ? width - x : room;
            if (depth == 3) all &= ToRgbBytes(row + x, n, writer->block + writer->used);
            else ToRgbaBytes(row + x, n, writer->block + writer->used);
            if ((all >> 24) != 0xFF) {
                writer->metAlpha = true;
                return false;
            }
            writer->used += size_t(n) * depth;
            x += n;
        }
    }
    return true;
}

namespace {

void FlushPam(PamWriter* writer) {
    if (writer->used >= kBlock) WriteFullBlock(writer);
    WriteBlock(writer, writer->used);
    writer->used = 0;
}

}  // namespace

bool PlacePamRows(PamWriter* writer, const uint32_t* pixels, uint32_t width, uint32_t firstRow, uint32_t rows,
                  uint32_t height) {
    FlushPam(writer);
    // Sub-images stay below 2^28 pixels of four bytes, within a long.
    const long at = writer->headerBytes + long(uint64_t(height - firstRow - rows) * width * writer->depth);
    if (writer->ok) writer->ok = fseek(writer->out, at, SEEK_SET) == 0;
    if (!writer->ok) return false;
    const bool opaque = AddPamRows(writer, pixels, width, rows);
    FlushPam(writer);
    return opaque && writer->ok;
}

bool FinishPam(PamWriter* writer) {
    FlushPam(writer);
    // A writer stopped short (an RGB one that met alpha) leaves the length to
    // the attempt that follows, which writes over the same pages.
    if (writer->ok && !writer->metAlpha) writer->ok = CutAt(writer->out, writer->fileBytes);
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

/*
 * Turns packed picture rows and colour tables into 32-bit pixels with alpha in the top byte, then
 * red, green and blue. The expanders that take a whole picture get a starting row and a signed
 * step from StartRows, then fill the destination from its first row on while the source pointer
 * moves up or down; CopyIndexed8Reversed turns the destination rows round instead. The palette
 * builders produce the same pixel layout, so the indexed expanders only look colours up. No length
 * is checked here: the caller must provide enough source bytes, destination pixels and palette
 * entries. The only state kept between calls is the cached processor check.
 */
#include "image/pixels.h"

#include "foundation/byte_reads.h"
#include "foundation/bytes.h"

#include <cpuid.h>
#include <emmintrin.h>
#include <tmmintrin.h>

namespace {

// The first source row to read and the signed distance to the next one.
struct RowWalk {
    const uint8_t* row;
    ptrdiff_t step;
};

// The stride is the packed row plus its padding. A 10-pixel 24-bit row has 30 bytes; with padding
// 2 and height 3, Reversed starts at source + 64 and steps by -32.
RowWalk StartRows(const uint8_t* source, size_t rowBytes, uint32_t height, size_t padding, SourceOrder order) {
    const size_t stride = rowBytes + padding;
    // Without the height test, height - 1 would wrap round for an empty picture and the start
    // would lie far outside the source.
    if (order == SourceOrder::File || height == 0) return {source, ptrdiff_t(stride)};
    return {source + size_t(height - 1) * stride, -ptrdiff_t(stride)};
}

// The alpha byte of the result is 0 and bit 15 of the input is dropped, so each caller adds its
// own alpha.
inline uint32_t X1R5G5B5(uint32_t v) {
    // Each 5-bit field moved to the top of its byte, then its top 3 bits repeated below.
    uint32_t c = ((v & 0x7C00) << 9) | ((v & 0x03E0) << 6) | ((v & 0x001F) << 3);
    // A red field of 16 becomes 0x80 and then 0x84. The mask removes the bits that the shift
    // pushes into the byte of the next channel.
    return c | ((c >> 5) & 0x070707);
}

// The leftmost pixel is the top bit of a byte.
void Indexed1Row(uint32_t* out, const uint8_t* in, uint32_t width, const uint32_t* palette) {
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint32_t b = *in++;
        out[0] = palette[b >> 7];
        out[1] = palette[(b >> 6) & 1];
        out[2] = palette[(b >> 5) & 1];
        out[3] = palette[(b >> 4) & 1];
        out[4] = palette[(b >> 3) & 1];
        out[5] = palette[(b >> 2) & 1];
        out[6] = palette[(b >> 1) & 1];
        out[7] = palette[b & 1];
        out += 8;
    }
    // The last byte is read only when pixels are left over, so a width divisible by 8 reads
    // nothing past the row.
    if (x < width) {
        const uint32_t b = *in;
        // At most seven pixels remain, so the shift never drops below 0. A width of 10 takes bits
        // 7 and 6 of the second byte.
        for (uint32_t shift = 7; x < width; ++x, --shift) *out++ = palette[(b >> shift) & 1];
    }
}

// Four pixels to a byte, the leftmost in the top two bits.
void Indexed2Row(uint32_t* out, const uint8_t* in, uint32_t width, const uint32_t* palette) {
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const uint32_t b = *in++;
        out[0] = palette[b >> 6];
        out[1] = palette[(b >> 4) & 3];
        out[2] = palette[(b >> 2) & 3];
        out[3] = palette[b & 3];
        out += 4;
    }
    if (x < width) {
        const uint32_t b = *in;
        // One to three pixels remain, at shifts 6, 4 and 2; the unused low bits of the byte are
        // ignored.
        for (uint32_t shift = 6; x < width; ++x, shift -= 2) *out++ = palette[(b >> shift) & 3];
    }
}

// Whether the processor has the byte shuffles (SSSE3), asked once.
bool HasByteShuffles() {
    static int known = 0;  // 0 not asked yet, 1 yes, 2 no; every thread finds the same answer
    // Relaxed order is enough because no other data depends on this value. Threads that arrive
    // together may each ask the processor, and then store the same answer.
    int answer = __atomic_load_n(&known, __ATOMIC_RELAXED);
    if (answer == 0) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // __get_cpuid returns 0 when leaf 1 is not supported, which counts as no.
        answer = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3) ? 1 : 2;
        __atomic_store_n(&known, answer, __ATOMIC_RELAXED);
    }
    return answer == 1;
}

// The bytes lie blue, green, red, so a little-endian read already has them in the order of the
// output word and only the alpha has to be added.
void Bgr24Row(uint32_t* out, const uint8_t* in, uint32_t width) {
    uint32_t x = 0;
    // Eight pixels from three 64-bit words.
    for (; x + 8 <= width; x += 8, in += 24) {
        const uint64_t a = ReadU64(in), b = ReadU64(in + 8), c = ReadU64(in + 16);
        uint32_t* o = out + x;
        o[0] = 0xFF000000u | uint32_t(a & 0xFFFFFF);
        o[1] = 0xFF000000u | uint32_t((a >> 24) & 0xFFFFFF);
        // This pixel straddles two words: blue and green are the top two bytes of a, red is the
        // lowest byte of b.
        o[2] = 0xFF000000u | uint32_t((a >> 48) | ((b & 0xFF) << 16));
        o[3] = 0xFF000000u | uint32_t((b >> 8) & 0xFFFFFF);
        o[4] = 0xFF000000u | uint32_t((b >> 32) & 0xFFFFFF);
        // The second straddling pixel: blue is the top byte of b, green and red are the two lowest
        // bytes of c.
        o[5] = 0xFF000000u | uint32_t((b >> 56) | ((c & 0xFFFF) << 8));
        o[6] = 0xFF000000u | uint32_t((c >> 16) & 0xFFFFFF);
        o[7] = 0xFF000000u | uint32_t(c >> 40);
    }
    // The last pixels, up to seven, are read byte by byte, since a 64-bit read could pass the end
    // of the row.
    for (; x < width; ++x, in += 3) out[x] = 0xFF000000u | (uint32_t(in[2]) << 16) | (uint32_t(in[1]) << 8) | in[0];
}

// Sixteen pixels from three 16-byte loads, four at a time spread out to words
// by one shuffle each; the loads never reach past the row.
__attribute__((target("ssse3"))) void Bgr24RowShuffled(uint32_t* out, const uint8_t* in, uint32_t width) {
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    // An index of -1 makes the shuffle write a zero byte, which leaves the alpha place free for
    // the OR with opaque.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16, in += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        __m128i* o = reinterpret_cast<__m128i*>(out + x);
        _mm_storeu_si128(o, _mm_or_si128(_mm_shuffle_epi8(a, spread), opaque));
        // Pixels 4 to 7 are bytes 12 to 27 of the 48, so the end of a and the start of b are
        // joined before the shuffle.
        _mm_storeu_si128(o + 1, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread), opaque));
        // Bytes 24 to 39, pixels 8 to 11.
        _mm_storeu_si128(o + 2, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread), opaque));
        // Bytes 36 to 47, pixels 12 to 15. They all lie in c, so a shift replaces a fourth load
        // that would run past the block.
        _mm_storeu_si128(o + 3, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), spread), opaque));
    }
    // The remaining 0 to 15 pixels go through the plain version, which needs no SSSE3 and does
    // nothing for a width of 0.
    Bgr24Row(out + x, in, width - x);
}

// The left pixel of each pair is the high nibble; ExpandIndexed4Low handles the opposite order.
void Indexed4Row(uint32_t* out, const uint8_t* in, uint32_t width, const uint32_t* palette) {
    uint32_t x = 0;
    for (; x + 2 <= width; x += 2) {
        const uint32_t b = *in++;
        out[0] = palette[b >> 4];
        out[1] = palette[b & 15];
        out += 2;
    }
    if (x < width) *out = palette[*in >> 4];
}

}  // namespace

// Widens a field by repeating its bits, so that 0 stays 0 and all ones become 255. The width must
// be at most 8 and the value must fit in it, otherwise stray bits spill into the result.
uint8_t ExpandBitsTo8(uint32_t value, uint32_t width) {
    if (width == 0) return 0;
    uint32_t c = value << (8 - width);
    // Each pass doubles the number of bits filled, hence the doubled shift. Value 5 of width 3
    // goes from 0xA0 to 0xB4 and then to 0xB6.
    for (uint32_t shift = width; shift < 8; shift *= 2) c |= c >> shift;
    return uint8_t(c);
}

uint32_t PsxColor(uint16_t value) {
    // Only the all-zero value is transparent. Bit 15 has no other effect, so 0x8000 gives opaque
    // black.
    if (value == 0) return 0;
    // Red is in the lowest five bits here, the reverse of X1R5G5B5.
    const uint32_t r = Expand5To8(value & 31), g = Expand5To8((value >> 5) & 31), b = Expand5To8((value >> 10) & 31);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

void PaletteFromRgb(uint32_t* palette, const uint8_t* rgb, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, rgb += 3)
        palette[i] = 0xFF000000u | (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
}

// Always reads 768 bytes and writes 256 entries; there is no count to shorten it.
void PaletteFromVga6(uint32_t* palette, const uint8_t* rgb) {
    for (uint32_t i = 0; i < 256; ++i, rgb += 3)
        palette[i] = 0xFF000000u | (uint32_t(Expand6To8(rgb[0])) << 16) | (uint32_t(Expand6To8(rgb[1])) << 8) |
                     Expand6To8(rgb[2]);
}

void PaletteFromBgr(uint32_t* palette, const uint8_t* bgr, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, bgr += 3)
        palette[i] = 0xFF000000u | (uint32_t(bgr[2]) << 16) | (uint32_t(bgr[1]) << 8) | bgr[0];
}

// Entries go through PsxColor, so a stored 0 becomes a transparent palette entry and the pixels
// that use it are transparent too.
void PaletteFromPsx16(uint32_t* palette, const uint8_t* colours, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) palette[i] = PsxColor(ReadU16(colours + 2 * i));
}

void ExpandIndexed1(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                    const uint32_t* palette, SourceOrder order) {
    // Widening to size_t before the addition keeps a width near the 32-bit limit from wrapping.
    // Ten pixels take two bytes, so rows aligned to four bytes have a padding of 2.
    RowWalk walk = StartRows(source, (size_t(width) + 7) / 8, height, padding, order);
    for (uint32_t y = 0; y < height; ++y, walk.row += walk.step, destination += width)
        Indexed1Row(destination, walk.row, width, palette);
}

void ExpandIndexed2(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                    const uint32_t* palette, SourceOrder order) {
    RowWalk walk = StartRows(source, (size_t(width) + 3) / 4, height, padding, order);
    for (uint32_t y = 0; y < height; ++y, walk.row += walk.step, destination += width)
        Indexed2Row(destination, walk.row, width, palette);
}

void ExpandIndexed4(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                    const uint32_t* palette, SourceOrder order) {
    RowWalk walk = StartRows(source, (size_t(width) + 1) / 2, height, padding, order);
    for (uint32_t y = 0; y < height; ++y, walk.row += walk.step, destination += width)
        Indexed4Row(destination, walk.row, width, palette);
}

// Takes the low nibble as the left pixel. Rows are expected without padding and are always read
// from the last one to the first.
void ExpandIndexed4Low(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height,
                       const uint32_t* palette) {
    RowWalk walk = StartRows(source, (size_t(width) + 1) / 2, height, 0, SourceOrder::Reversed);
    for (uint32_t y = 0; y < height; ++y, walk.row += walk.step) {
        const uint8_t* in = walk.row;
        uint32_t x = 0;
        for (; x + 2 <= width; x += 2, ++in) {
            *destination++ = palette[*in & 15];
            *destination++ = palette[*in >> 4];
        }
        // For an odd width the high nibble of the last byte is skipped; the next row begins on a
        // new byte, as the stride rounds up.
        if (x < width) *destination++ = palette[*in & 15];
    }
}

// Keeps the indices and only reverses the row order. Source and destination must be separate
// buffers, since rows written early would replace rows still to be read.
void CopyIndexed8Reversed(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y)
        CopyBytes(destination + size_t(height - 1 - y) * width, source + size_t(y) * width, width);
}

// Indices are not checked against the palette, so it needs an entry for every value that occurs in
// the source, 256 to cover them all.
void ExpandIndexed8(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                    const uint32_t* palette, SourceOrder order) {
    RowWalk walk = StartRows(source, width, height, padding, order);
    for (uint32_t y = 0; y < height; ++y, walk.row += walk.step, destination += width) {
        const uint8_t* in = walk.row;
        uint32_t x = 0;
        // Eight indices from one 64-bit read; the colours go out four at a
        // time, as the stores and not the look-ups are what limits the loop.
        for (; x + 8 <= width; x += 8) {
            // The lowest byte of the word is the leftmost pixel.
            const uint64_t v = ReadU64(in + x);
            // The inner unpacks pair neighbouring colours and the outer one joins the two pairs,
            // which leaves pixels 0 to 3 in memory order.
            const __m128i low = _mm_unpacklo_epi64(
                _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(palette[v & 0xFF])),
                                   _mm_cvtsi32_si128(int(palette[(v >> 8) & 0xFF]))),
                _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(palette[(v >> 16) & 0xFF])),
                                   _mm_cvtsi32_si128(int(palette[(v >> 24) & 0xFF]))));
            const __m128i high = _mm_unpacklo_epi64(
                _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(palette[(v >> 32) & 0xFF])),
                                   _mm_cvtsi32_si128(int(palette[(v >> 40) & 0xFF]))),
                _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(palette[(v >> 48) & 0xFF])),
                                   _mm_cvtsi32_si128(int(palette[v >> 56]))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + x), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + x + 4), high);
        }
        for (; x < width; ++x) destination[x] = palette[in[x]];
    }
}

void ExpandBgr24(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                 SourceOrder order) {
    // Asked once per picture, so that the row loop only tests a local flag.
    const bool shuffles = HasByteShuffles();
    RowWalk walk = StartRows(source, size_t(width) * 3, height, padding, order);
    for (uint32_t y = 0; y < height; ++y, walk.row += walk.step, destination += width) {
        if (shuffles) Bgr24RowShuffled(destination, walk.row, width);
        else Bgr24Row(destination, walk.row, width);
    }
}

// The stored alpha is kept as it is, even where it is 0; ExpandBgrx32 is the variant that forces
// opaque pixels.
void CopyBgra32(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                SourceOrder order) {
    RowWalk walk = StartRows(source, size_t(width) * 4, height, padding, order);
    for (uint32_t y = 0; y < height; ++y, walk.row += walk.step, destination += width)
        CopyBytes(destination, walk.row, size_t(width) * 4);
}

void ExpandBgrx32(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                  SourceOrder order) {
    RowWalk walk = StartRows(source, size_t(width) * 4, height, padding, order);
    for (uint32_t y = 0; y < height; ++y, walk.row += walk.step, destination += width) {
        const uint8_t* in = walk.row;
        // The OR overrides whatever the fourth byte holds.
        for (uint32_t x = 0; x < width; ++x) destination[x] = ReadU32(in + 4 * size_t(x)) | 0xFF000000u;
    }
}

void ExpandX1R5G5B5(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                    SourceOrder order) {
    RowWalk walk = StartRows(source, size_t(width) * 2, height, padding, order);
    for (uint32_t y = 0; y < height; ++y, walk.row += walk.step, destination += width) {
        const uint8_t* in = walk.row;
        for (uint32_t x = 0; x < width; ++x) destination[x] = 0xFF000000u | X1R5G5B5(ReadU16(in + 2 * size_t(x)));
    }
}

void ExpandA1R5G5B5(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                    SourceOrder order) {
    RowWalk walk = StartRows(source, size_t(width) * 2, height, padding, order);
    for (uint32_t y = 0; y < height; ++y, walk.row += walk.step, destination += width) {
        const uint8_t* in = walk.row;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = ReadU16(in + 2 * size_t(x));
            // The single alpha bit becomes 0 or 255, and the colour survives under a zero alpha:
            // 0x7FFF gives 0x00FFFFFF.
            destination[x] = (v & 0x8000 ? 0xFF000000u : 0) | X1R5G5B5(v);
        }
    }
}

void ExpandB5G6R5(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding) {
    RowWalk walk = StartRows(source, size_t(width) * 2, height, padding, SourceOrder::Reversed);
    for (uint32_t y = 0; y < height; ++y, walk.row += walk.step, destination += width) {
        const uint8_t* in = walk.row;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = ReadU16(in + 2 * size_t(x));
            // The red field needs no mask because v comes from a 16-bit read and has nothing above
            // bit 15.
            destination[x] = 0xFF000000u | (uint32_t(Expand5To8(v >> 11)) << 16) |
                             (uint32_t(Expand6To8((v >> 5) & 63)) << 8) | Expand5To8(v & 31);
        }
    }
}

// Pixels get the PsxColor rule, so a value of 0 comes out fully transparent.
void ExpandPsx16(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height) {
    RowWalk walk = StartRows(source, size_t(width) * 2, height, 0, SourceOrder::Reversed);
    for (uint32_t y = 0; y < height; ++y, walk.row += walk.step, destination += width) {
        const uint8_t* in = walk.row;
        for (uint32_t x = 0; x < width; ++x) destination[x] = PsxColor(ReadU16(in + 2 * size_t(x)));
    }
}

namespace {

// How one channel is cut out of a pixel value.
struct Channel {
    uint32_t mask;
    uint32_t shift;  // of the field's lowest bit, or of its top 8 bits when wider than 8
    uint32_t width;
    // Only the first 2^width entries are filled. The mask limits the cut field to that range, so
    // the others are never read.
    uint8_t expanded[256];  // for fields narrower than 8 bits
};

// For mask 0x07E0 this finds shift 5 and width 6 and fills 64 table entries. Later runs of ones in
// a mask with gaps are dropped.
void PrepareChannel(Channel* channel, uint32_t mask) {
    channel->mask = 0;
    channel->shift = 0;
    channel->width = 0;
    channel->expanded[0] = 0;  // a channel without a mask reads as 0
    // The search for the lowest set bit below would never find one in an empty mask.
    if (mask == 0) return;
    uint32_t shift = 0;
    while (!(mask >> shift & 1)) ++shift;
    uint32_t width = 0;
    while (shift + width < 32 && (mask >> (shift + width) & 1)) ++width;
    // Only the lowest run of ones counts.
    channel->mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1) << shift;
    channel->width = width;
    // A field wider than 8 bits keeps its top 8: mask 0x3FF00000 has its lowest bit at 20 and
    // width 10, so the shift becomes 22.
    channel->shift = width > 8 ? shift + width - 8 : shift;
    // Fields of 8 bits or more need no table, since CutChannel uses the shifted bits directly.
    if (width < 8)
        for (uint32_t c = 0; c < (1u << width); ++c) channel->expanded[c] = ExpandBitsTo8(c, width);
}

inline uint32_t CutChannel(const Channel& channel, uint32_t v) {
    const uint32_t c = (v & channel.mask) >> channel.shift;
    // A channel without a mask has width 0 and a cut value of 0, so it lands on expanded[0], which
    // PrepareChannel set to 0.
    return channel.width < 8 ? channel.expanded[c] : (c & 0xFF);
}

}  // namespace

// Expects bytesPerPixel to be 2 or 4: any value but 2 is read as a 32-bit word, while the step
// between pixels stays bytesPerPixel.
void ExpandMasked(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                  uint32_t bytesPerPixel, const ChannelMasks& masks, SourceOrder order) {
    // The masks most writers use give what the plain expanders give, without
    // cutting each channel out: 32-bit A8R8G8B8 and X8R8G8B8, 16-bit X1R5G5B5 and A1R5G5B5.
    if (bytesPerPixel == 4 && masks.red == 0x00FF0000u && masks.green == 0x0000FF00u && masks.blue == 0x000000FFu) {
        if (masks.alpha == 0xFF000000u) return CopyBgra32(destination, source, width, height, padding, order);
        if (masks.alpha == 0) return ExpandBgrx32(destination, source, width, height, padding, order);
    }
    // An alpha mask other than the two tested below falls through to the general path, which
    // honours it.
    if (bytesPerPixel == 2 && masks.red == 0x7C00u && masks.green == 0x03E0u && masks.blue == 0x001Fu) {
        if (masks.alpha == 0x8000u) return ExpandA1R5G5B5(destination, source, width, height, padding, order);
        if (masks.alpha == 0) return ExpandX1R5G5B5(destination, source, width, height, padding, order);
    }
    // Prepared once per call, so the searches through the masks and the bit repetition stay out of
    // the pixel loop.
    Channel red, green, blue, alpha;
    PrepareChannel(&red, masks.red);
    PrepareChannel(&green, masks.green);
    PrepareChannel(&blue, masks.blue);
    PrepareChannel(&alpha, masks.alpha);
    // A missing alpha mask must mean opaque, whereas PrepareChannel would make it read as 0 like a
    // missing colour.
    const bool hasAlpha = masks.alpha != 0;
    RowWalk walk = StartRows(source, size_t(width) * bytesPerPixel, height, padding, order);
    for (uint32_t y = 0; y < height; ++y, walk.row += walk.step, destination += width) {
        const uint8_t* in = walk.row;
        for (uint32_t x = 0; x < width; ++x, in += bytesPerPixel) {
            const uint32_t v = bytesPerPixel == 2 ? ReadU16(in) : ReadU32(in);
            const uint32_t a = hasAlpha ? CutChannel(alpha, v) : 255;
            // Every channel value is at most 255, so the shifted parts cannot overlap.
            destination[x] = (a << 24) | (CutChannel(red, v) << 16) | (CutChannel(green, v) << 8) | CutChannel(blue, v);
        }
    }
}

/*
 * Checks the routines that turn packed pixel rows and palettes into 32-bit values with alpha in
 * the top byte, then red, green and blue. The tests hand small byte arrays straight to the
 * routines and compare with values written out by hand or recomputed by a slower per-channel rule.
 * Most calls take output, source, width, height, the padding bytes after each row and a row order.
 * File order keeps the first source row on top, while Reversed puts the last source row there.
 * Apart from the constant 16-entry palette the tests share no state, so they can run in any order.
 */
#include "image/pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each entry repeats its own index as the hex digit of all three colours, so a wrong pixel names
// the index that was read: 0xFF777777 came from index 7.
const uint32_t kPalette16[16] = {0xFF000000, 0xFF111111, 0xFF222222, 0xFF333333, 0xFF444444, 0xFF555555,
                                 0xFF666666, 0xFF777777, 0xFF888888, 0xFF999999, 0xFFAAAAAA, 0xFFBBBBBB,
                                 0xFFCCCCCC, 0xFFDDDDDD, 0xFFEEEEEE, 0xFFFFFFFF};

TEST(Pixels, Indexed1ReadsOnlyTheTopBitsOfAPartialByte) {
    // Two rows of 10 pixels, 2 bytes each plus 2 padding bytes; the low 6 bits of byte 2 are padding.
    const uint8_t source[] = {0xA5, 0xBF, 0xEE, 0xEE, 0x0F, 0x40, 0xEE, 0xEE};
    // The first row starts with 0xA5 = 10100101, which gives W 0 W 0 0 W 0 W, and the top two bits
    // of 0xBF add W 0. The six bits below them are all set, so taking pixels from them would show
    // as extra W values.
    const uint32_t palette[2] = {0x00000000, 0xFFFFFFFF};
    // The fill value 1 is in neither palette entry, so a pixel that is left unwritten fails the
    // comparison.
    std::vector<uint32_t> out(20, 1);
    ExpandIndexed1(out.data(), source, 10, 2, 2, palette, SourceOrder::File);
    const uint32_t W = 0xFFFFFFFF;
    const std::vector<uint32_t> want = {W, 0, W, 0, 0, W, 0, W, W, 0, 0, 0, 0, 0, W, W, W, W, 0, W};
    EXPECT_EQ(out, want);
    // The second source row must now come out on top; only that row is compared.
    ExpandIndexed1(out.data(), source, 10, 2, 2, palette, SourceOrder::Reversed);
    EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + 10), std::vector<uint32_t>(want.begin() + 10, want.end()));
}

TEST(Pixels, IndexedWidthsWithRemainders) {
    struct Case {
        const char* name;
        // The 2-, 4- and 8-bit routines share this signature, so one loop can drive them all
        // through the pointer.
        void (*expand)(uint32_t*, const uint8_t*, uint32_t, uint32_t, size_t, const uint32_t*, SourceOrder);
        uint32_t width;
        std::vector<uint8_t> row;
        std::vector<uint32_t> indices;
    };
    // The highest bits of a byte hold the leftmost pixel: 0x1B = 00 01 10 11 gives 0, 1, 2, 3, and
    // the fifth pixel takes only the top two bits of 0xC0. With three 4-bit pixels the low nibble
    // of 0x70 is left over. The 19-pixel row runs past 16 pixels and leaves a remainder of 3.
    const Case cases[] = {
        {"2-bit, 5 pixels", ExpandIndexed2, 5, {0x1B, 0xC0}, {0, 1, 2, 3, 3}},
        {"2-bit, 4 pixels", ExpandIndexed2, 4, {0xE4}, {3, 2, 1, 0}},
        {"4-bit, 3 pixels", ExpandIndexed4, 3, {0x1F, 0x70}, {1, 15, 7}},
        {"8-bit, 3 pixels", ExpandIndexed8, 3, {9, 0, 15}, {9, 0, 15}},
        {"8-bit, 19 pixels", ExpandIndexed8, 19, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 3, 6, 9},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 3, 6, 9}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> out(c.width, 1);
        c.expand(out.data(), c.row.data(), c.width, 1, 0, kPalette16, SourceOrder::File);
        std::vector<uint32_t> want;
        for (uint32_t i : c.indices) want.push_back(kPalette16[i]);
        EXPECT_EQ(out, want) << c.name;
    }
}

TEST(Pixels, Indexed4LowTakesTheLowNibbleFirstAndTheTopRowLast) {
    // Low nibble first, 0x21 0x03 reads as 1, 2, 3 and 0x54 0x06 as 4, 5, 6. The high nibble of
    // each second byte is unused because a row starts on a new byte. The second row is expected on
    // top although the call passes no order.
    const uint8_t source[] = {0x21, 0x03, 0x54, 0x06};  // rows of 3 pixels, 2 bytes each
    std::vector<uint32_t> out(6);
    ExpandIndexed4Low(out.data(), source, 3, 2, kPalette16);
    EXPECT_EQ(out, (std::vector<uint32_t>{kPalette16[4], kPalette16[5], kPalette16[6], kPalette16[1], kPalette16[2],
                                          kPalette16[3]}));
}

TEST(Pixels, SixteenBitValues) {
    struct Case {
        const char* name;
        uint16_t value;
        uint32_t x1r5g5b5, a1r5g5b5, b5g6r5, psx;
    };
    // One value is read under four layouts. In 0x7FFF the top five bits are 15 in the 5-6-5
    // layout, so red is 15 << 3 | 15 >> 2 = 0x7B. The PSX layout keeps red in the low bits, and
    // there only the all-zero value is transparent: 0x8000 is opaque black.
    const Case cases[] = {
        {"white", 0x7FFF, 0xFFFFFFFF, 0x00FFFFFF, 0xFF7BFFFF, 0xFFFFFFFF},
        {"top bit only", 0x8000, 0xFF000000, 0xFF000000, 0xFF840000, 0xFF000000},
        {"all bits", 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {"zero", 0x0000, 0xFF000000, 0x00000000, 0xFF000000, 0x00000000},
        {"red 5-bit 1", 0x0400, 0xFF080000, 0x00080000, 0xFF008200, 0xFF000008},
        {"blue field 16", 0x0010, 0xFF000084, 0x00000084, 0xFF000084, 0xFF840000},
    };
    for (const Case& c : cases) {
        // Pixels are stored low byte first.
        const uint8_t bytes[2] = {uint8_t(c.value), uint8_t(c.value >> 8)};
        uint32_t out = 0;
        ExpandX1R5G5B5(&out, bytes, 1, 1, 0, SourceOrder::File);
        EXPECT_EQ(out, c.x1r5g5b5) << c.name << " X1R5G5B5";
        ExpandA1R5G5B5(&out, bytes, 1, 1, 0, SourceOrder::File);
        EXPECT_EQ(out, c.a1r5g5b5) << c.name << " A1R5G5B5";
        ExpandB5G6R5(&out, bytes, 1, 1, 0);
        EXPECT_EQ(out, c.b5g6r5) << c.name << " B5G6R5";
        ExpandPsx16(&out, bytes, 1, 1);
        EXPECT_EQ(out, c.psx) << c.name << " PSX";
        // The single-colour function must agree with the row routine on the same value.
        EXPECT_EQ(PsxColor(c.value), c.psx) << c.name;
    }
}

TEST(Pixels, FiveBitExpansionMatchesTheRuleForEveryValue) {
    // The top three bits are repeated below the five, so 0 stays 0, 16 becomes 0x84 and 31 reaches
    // the full 255. The same rule is checked in blue, red and green in turn.
    for (uint32_t x = 0; x < 32; ++x) {
        const uint8_t bytes[2] = {uint8_t(x), 0};
        uint32_t out = 0;
        ExpandX1R5G5B5(&out, bytes, 1, 1, 0, SourceOrder::File);
        EXPECT_EQ(out, 0xFF000000u | ((x << 3) | (x >> 2))) << x;
        const uint16_t red = uint16_t(x << 10), green = uint16_t(x << 5);
        const uint8_t r[2] = {uint8_t(red), uint8_t(red >> 8)}, g[2] = {uint8_t(green), uint8_t(green >> 8)};
        ExpandX1R5G5B5(&out, r, 1, 1, 0, SourceOrder::File);
        EXPECT_EQ(out, 0xFF000000u | (((x << 3) | (x >> 2)) << 16)) << x;
        ExpandX1R5G5B5(&out, g, 1, 1, 0, SourceOrder::File);
        EXPECT_EQ(out, 0xFF000000u | (((x << 3) | (x >> 2)) << 8)) << x;
    }
}

TEST(Pixels, Bgr24AcrossThePixelStepsAndPadding) {
    // Widths below, at and around the 8- and 16-pixel steps, 2 rows, with and
    // without padding: a source without padding ends at the last pixel, so a
    // read past it shows under the address sanitizer.
    for (size_t padding : {size_t(3), size_t(0)}) {
        for (int width : {3, 7, 8, 11, 16, 19, 31, 32, 40, 45}) {
            std::vector<uint8_t> source;
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < width; ++x) {
                    // At the largest width blue stays within 0 to 54, green within 100 to 154 and
                    // red within 200 to 245. The ranges don't overlap, so swapped channels can't
                    // pass unnoticed, and no value wraps.
                    source.push_back(uint8_t(10 * y + x));        // blue
                    source.push_back(uint8_t(100 + 10 * y + x));  // green
                    source.push_back(uint8_t(200 + y + x));       // red
                }
                source.insert(source.end(), padding, 0xAA);
            }
            for (SourceOrder order : {SourceOrder::File, SourceOrder::Reversed}) {
                std::vector<uint32_t> out(size_t(2 * width));
                ExpandBgr24(out.data(), source.data(), uint32_t(width), 2, padding, order);
                for (int row = 0; row < 2; ++row) {
                    // Maps an output row back to the source row it must show; with two rows,
                    // Reversed swaps 0 and 1.
                    const int y = order == SourceOrder::File ? row : 1 - row;
                    for (int x = 0; x < width; ++x)
                        EXPECT_EQ(out[size_t(row * width + x)], 0xFF000000u | uint32_t(uint8_t(200 + y + x)) << 16 |
                                                                    uint32_t(100 + 10 * y + x) << 8 |
                                                                    uint32_t(10 * y + x))
                            << "width " << width << " x " << x << " padding " << padding;
                }
            }
        }
    }
}

// Leaves 0xC5 bytes in stack memory that the next call is likely to reuse, so a local read before
// it is set is less likely to be zero by luck. It needs its own frame, hence noinline, and
// volatile keeps the otherwise pointless writes.
__attribute__((noinline)) void DirtyTheStack() {
    volatile uint8_t dirt[8192];
    for (size_t i = 0; i < sizeof(dirt); ++i) dirt[i] = 0xC5;
}

TEST(Pixels, MaskedChannels) {
    struct Case {
        const char* name;
        uint32_t bytesPerPixel;
        ChannelMasks masks;
        uint32_t value;
        uint32_t want;
    };
    // Masks are listed red, green, blue, alpha. A missing alpha mask means opaque, a missing
    // colour mask means 0. Narrow fields are widened by repeating bits: in 0x8421 the nibbles
    // become 88, 44, 22, 11. Wide ones lose low bits: 0x201 >> 2 = 0x80. For the split mask 0xF001
    // the lowest run is bit 0 alone, whose value 1 widens to 0xFF.
    const Case cases[] = {
        {"5-6-5 white", 2, {0xF800, 0x07E0, 0x001F, 0}, 0xFFFF, 0xFFFFFFFF},
        {"5-6-5 green 1", 2, {0xF800, 0x07E0, 0x001F, 0}, 0x0020, 0xFF000400},
        {"5-5-5 red", 2, {0x7C00, 0x03E0, 0x001F, 0}, 0x7C00, 0xFFFF0000},
        {"4-4-4-4", 2, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0x8421, 0x88442211},
        {"8-8-8-8", 4, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x12345678, 0x12345678},
        {"10-bit channels keep their top 8 bits", 4, {0x3FF00000, 0x000FFC00, 0x000003FF, 0}, 0x3FF003FF,
         0xFFFF00FF},
        {"10-bit value 0x201", 4, {0, 0, 0x3FF, 0}, 0x201, 0xFF000080},
        {"mask 0 gives 0", 4, {0, 0, 0, 0}, 0xFFFFFFFF, 0xFF000000},
        {"a split mask counts its lowest run", 2, {0xF001, 0, 0, 0}, 0xF001, 0xFFFF0000},
        {"1-bit alpha", 2, {0x7C00, 0x03E0, 0x001F, 0x8000}, 0x8000, 0xFF000000},
    };
    for (const Case& c : cases) {
        uint8_t bytes[4] = {uint8_t(c.value), uint8_t(c.value >> 8), uint8_t(c.value >> 16), uint8_t(c.value >> 24)};
        uint32_t out = 0;
        ExpandMasked(&out, bytes, 1, 1, 0, c.bytesPerPixel, c.masks, SourceOrder::File);
        EXPECT_EQ(out, c.want) << c.name;
    }
    // A missing blue mask on a stack that held other data: 8-bit red and green, blue 0.
    DirtyTheStack();
    const uint8_t bytes[2] = {0x08, 0xFF};
    uint32_t out = 0;
    ExpandMasked(&out, bytes, 1, 1, 0, 2, {0xFF00, 0x00FF, 0, 0}, SourceOrder::File);
    EXPECT_EQ(out, 0xFFFF0800u);
}

// The masks most writers use go a quicker way; every 16-bit value and a spread
// of 32-bit ones, in rows with padding read in both orders, must come out as
// the channels cut one by one: each field widened by bit replication.
TEST(Pixels, UsualMasksGiveTheirChannels) {
    struct Case {
        const char* name;
        uint32_t bytesPerPixel;
        ChannelMasks masks;
    };
    const Case cases[] = {
        {"A8R8G8B8", 4, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
        {"X8R8G8B8", 4, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}},
        {"A1R5G5B5", 2, {0x7C00, 0x03E0, 0x001F, 0x8000}},
        {"X1R5G5B5", 2, {0x7C00, 0x03E0, 0x001F, 0}},
    };
    // The slow reference for one channel. Zero must return early because __builtin_ctz is
    // undefined for it, and the bit count equals the field width only while the mask is one
    // unbroken run, as in these cases. For 0x03E0 shift and width are both 5.
    auto field = [](uint32_t v, uint32_t mask) {
        if (mask == 0) return 0u;
        const uint32_t shift = uint32_t(__builtin_ctz(mask)), width = uint32_t(__builtin_popcount(mask));
        const uint32_t c = (v & mask) >> shift;
        return width >= 8 ? c : uint32_t(ExpandBitsTo8(c, width));
    };
    // With 2-byte pixels, y * width + x then runs through 0 to 65,535 exactly once.
    const uint32_t width = 256, height = 256;  // 65,536 pixels
    const size_t padding = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> values;
        uint32_t state = 99;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                const uint32_t v = c.bytesPerPixel == 2 ? y * width + x : state;
                values.push_back(v);
                for (uint32_t b = 0; b < c.bytesPerPixel; ++b) bytes.push_back(uint8_t(v >> (8 * b)));
            }
            // Three bytes is no multiple of either pixel size, so later rows start at odd offsets
            // and a routine that ignores the padding drifts out of step.
            bytes.insert(bytes.end(), padding, 0xEE);
        }
        for (SourceOrder order : {SourceOrder::File, SourceOrder::Reversed}) {
            std::vector<uint32_t> out(size_t(width) * height, 0x12345678u);
            ExpandMasked(out.data(), bytes.data(), width, height, padding, c.bytesPerPixel, c.masks, order);
            for (uint32_t y = 0; y < height; ++y) {
                const uint32_t row = order == SourceOrder::File ? y : height - 1 - y;
                for (uint32_t x = 0; x < width; ++x) {
                    const uint32_t v = values[size_t(row) * width + x];
                    // Without an alpha mask the field helper would give 0, but the pixel must be
                    // opaque.
                    const uint32_t a = c.masks.alpha ? field(v, c.masks.alpha) : 255;
                    const uint32_t want = a << 24 | field(v, c.masks.red) << 16 | field(v, c.masks.green) << 8 |
                                          field(v, c.masks.blue);
                    // Stops at the first mismatch, which avoids up to 65,536 failure messages.
                    ASSERT_EQ(out[size_t(y) * width + x], want) << "pixel " << x << ", " << y;
                }
            }
        }
    }
}

TEST(Pixels, BitReplication) {
    // The pattern restarts from its top bit until eight bits are full: 101 gives 101 101 10. A
    // width of 0 gives 0 whatever the value.
    EXPECT_EQ(ExpandBitsTo8(1, 1), 0xFF);
    EXPECT_EQ(ExpandBitsTo8(0b101, 3), 0b10110110);
    EXPECT_EQ(ExpandBitsTo8(0b10, 2), 0b10101010);
    EXPECT_EQ(ExpandBitsTo8(0b1000000, 7), 0b10000001);
    EXPECT_EQ(ExpandBitsTo8(5, 0), 0);
}

TEST(Pixels, PaletteBuilders) {
    // VGA components have six bits: 63 becomes 0xFF, 32 becomes 32 << 2 | 32 >> 4 = 0x82, and 1
    // becomes 4. Entries left at zero must still come out opaque.
    std::vector<uint8_t> vga(768, 0);
    vga[0] = 63;
    vga[1] = 32;
    vga[2] = 1;
    std::vector<uint32_t> palette(256);
    PaletteFromVga6(palette.data(), vga.data());
    EXPECT_EQ(palette[0], 0xFFFF8204u);
    EXPECT_EQ(palette[1], 0xFF000000u);

    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
    PaletteFromRgb(palette.data(), rgb, 2);
    EXPECT_EQ(palette[0], 0xFF010203u);
    EXPECT_EQ(palette[1], 0xFF040506u);
    PaletteFromBgr(palette.data(), rgb, 2);
    EXPECT_EQ(palette[0], 0xFF030201u);
    EXPECT_EQ(palette[1], 0xFF060504u);
    // Three little-endian colours: 0x0000 is transparent, 0x8000 opaque black and 0x001F pure red.
    const uint8_t psx[] = {0x00, 0x00, 0x00, 0x80, 0x1F, 0x00};
    PaletteFromPsx16(palette.data(), psx, 3);
    EXPECT_EQ(palette[0], 0x00000000u);
    EXPECT_EQ(palette[1], 0xFF000000u);
    EXPECT_EQ(palette[2], 0xFFFF0000u);
}

TEST(Pixels, ThirtyTwoBitCopiesAndOpaqueFill) {
    // The fourth byte of each pixel is 0 and then 7. The copy must keep it as alpha, and the
    // opaque variant must replace it with 0xFF.
    const uint8_t source[] = {1, 2, 3, 0, 4, 5, 6, 7};
    uint32_t out[2];
    CopyBgra32(out, source, 1, 2, 0, SourceOrder::File);
    EXPECT_EQ(out[0], 0x00030201u);
    EXPECT_EQ(out[1], 0x07060504u);
    ExpandBgrx32(out, source, 1, 2, 0, SourceOrder::Reversed);
    EXPECT_EQ(out[0], 0xFF060504u);
    EXPECT_EQ(out[1], 0xFF030201u);
}

}  // namespace

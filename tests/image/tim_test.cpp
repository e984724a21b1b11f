/*
 * Exercises the TIM reader on small files built in memory, so each expected pixel and report code
 * can be worked out from the bytes in the test. The builders nest: colours go into a block, blocks
 * follow the file header, and Load parses the result and decodes one palette of it. Parser and
 * decoder report to the same recording sink, whose fixed answer decides whether reading goes on
 * after a warning. Tests that compare the pixel buffer directly use single-row images, so row
 * order matters only where PixelAt is used.
 */
#include "image/tim.h"
#include "image/pixels.h"

#include "tests/image/paint_and_game_fixtures.h"

#include <gtest/gtest.h>

namespace {

// The length field counts its own 12-byte header as well as the data. A nonzero lengthAdjust makes
// that field disagree with the bytes that really follow.
Bytes TimBlock(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const Bytes& data, int lengthAdjust = 0) {
    Bytes b;
    // The sum is made in int so that a negative adjustment works before the conversion to
    // unsigned.
    PutLe32(b, uint32_t(int(12 + data.size()) + lengthAdjust));
    PutLe16(b, x);
    PutLe16(b, y);
    PutLe16(b, width);
    PutLe16(b, height);
    return b + data;
}

// The low bits of flags choose the pixel mode (0 is 4-bit, 1 is 8-bit, 2 is 16-bit, 3 is 24-bit)
// and 8 announces a CLUT block ahead of the pixel block; 10 is thus 16-bit with a CLUT.
Bytes TimFile(uint32_t flags, const Bytes& blocks) {
    Bytes b;
    PutLe32(b, 0x10);
    PutLe32(b, flags);
    return b + blocks;
}

Bytes Colours(const std::vector<uint16_t>& values) {
    Bytes b;
    for (uint16_t v : values) PutLe16(b, v);
    return b;
}

// Entry i holds the value i with bit 15 set, so a decoded colour tells which entry it came from,
// and entry 0 is opaque black rather than transparent.
Bytes Ramp(uint32_t count) {
    std::vector<uint16_t> values;
    for (uint32_t i = 0; i < count; ++i) values.push_back(uint16_t(0x8000 | (i & 0x7FFF)));
    return Colours(values);
}

struct Loaded {
    bool parsed = false;
    TimImage image{};
    RecordingSink sink;
    std::vector<uint32_t> pixels;
};

// False means that either step failed; out->parsed tells which. An answer of 0 makes the sink ask
// the reader to stop at a report.
bool Load(const Bytes& file, Loaded* out, uint32_t palette = 0, uint64_t answer = 1) {
    out->sink.answer = answer;
    out->parsed = ParseTim(&out->image, Begin(file), End(file), &out->sink.sink);
    if (!out->parsed) return false;
    // The filler matches no expected colour, so a pixel the decoder leaves unwritten fails the
    // comparison.
    out->pixels.assign(size_t(out->image.width) * out->image.height, 0xDEADBEEF);
    return DecodeTim(out->image, palette, out->pixels.data(), &out->sink.sink);
}

TEST(TimColour, PlayStationColoursRedInTheLowBits) {
    EXPECT_EQ(PsxColor(0x0000), 0x00000000u);
    EXPECT_EQ(PsxColor(0x8000), 0xFF000000u);
    EXPECT_EQ(PsxColor(0x001F), 0xFFFF0000u);
    EXPECT_EQ(PsxColor(0x03E0), 0xFF00FF00u);
    EXPECT_EQ(PsxColor(0x7C00), 0xFF0000FFu);
    // Five bits widen to eight by repeating the top bits: 16 becomes 16 << 3 | 16 >> 2 = 132,
    // which is 0x84.
    EXPECT_EQ(PsxColor(0x0010), 0xFF840000u);
}

TEST(TimParse, Errors) {
    // A valid 1 x 1 block placed after a faulty CLUT, so that the CLUT is the only thing wrong.
    const Bytes pixels = TimBlock(0, 0, 1, 1, Bytes(2, '\1'));
    struct Case {
        const char* name;
        Bytes file;
        uint32_t error;
    } cases[] = {
        {"flags 16", TimFile(16, pixels), 0x80000900},
        {"mixed", TimFile(4, pixels), 0x80000901},
        {"mode 5", TimFile(5, pixels), 0x80000902},
        {"CLUT header cut", TimFile(8, Bytes(12, '\0')), 0x80000903},
        {"CLUT too wide", TimFile(8, TimBlock(0, 0, 32769, 1, Bytes(2, 0)) + pixels), 0x8000090b},
        {"CLUT length short", TimFile(8, TimBlock(0, 0, 16, 1, Ramp(16), -2) + pixels), 0x80000907},
        {"CLUT past the end", TimFile(8, TimBlock(0, 0, 16, 1, Ramp(16), 40) + pixels), 0x80000907},
        {"pixel header cut", TimFile(2, Bytes(11, '\0')), 0x80000908},
        {"pixels too high", TimFile(2, TimBlock(0, 0, 1, 32769, Bytes(2, 0))), 0x8000090b},
        {"pixels past the end", TimFile(2, TimBlock(0, 0, 2, 2, Bytes(6, 0))), 0x80000909},
        {"4-bit wider than 65535 pixels", TimFile(0, TimBlock(0, 0, 16384, 1, Bytes(32768, 0))), 0x8000090b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded;
        EXPECT_FALSE(Load(c.file, &loaded));
        EXPECT_FALSE(loaded.parsed);
        ASSERT_FALSE(loaded.sink.reports.empty());
        // The error must be the last report, since parsing ends there; warnings may come before
        // it.
        EXPECT_EQ(loaded.sink.reports.back().code, c.error);
    }
}

TEST(TimParse, Warnings) {
    const Bytes pixels = TimBlock(0, 0, 1, 1, Bytes(2, '\1'));
    struct Case {
        const char* name;
        Bytes file;
        uint32_t warning;
    } cases[] = {
        {"CLUT outside the framebuffer", TimFile(8, TimBlock(1016, 0, 16, 1, Ramp(16)) + pixels), 0x40000900},
        {"CLUT off the 16 grid", TimFile(8, TimBlock(8, 0, 16, 1, Ramp(16)) + pixels), 0x40000901},
        {"CLUT in a 16-bit image", TimFile(10, TimBlock(0, 0, 16, 1, Ramp(16)) + pixels), 0x40000903},
        {"pixels outside the framebuffer", TimFile(2, TimBlock(0, 512, 1, 1, Bytes(2, 1))), 0x40000905},
        {"no pixels", TimFile(2, TimBlock(0, 0, 0, 1, Bytes())), 0x40000906},
        {"short pixel length", TimFile(2, TimBlock(0, 0, 1, 1, Bytes(2, 1), -2)), 0x40000907},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded;
        EXPECT_TRUE(Load(c.file, &loaded));
        EXPECT_TRUE(HasCode(loaded.sink, c.warning));
        // The same file with a sink that answers 0: the warning now ends the parse, which also
        // shows that it is raised there and not in decoding.
        Loaded stopped;
        EXPECT_FALSE(Load(c.file, &stopped, 0, 0));
        EXPECT_FALSE(stopped.parsed);
    }
}

TEST(TimParse, ExtraBytesAreInformation) {
    Loaded loaded;
    EXPECT_TRUE(Load(TimFile(2, TimBlock(0, 0, 1, 1, Bytes(2, 1))) + "xx", &loaded));
    EXPECT_EQ(Codes(loaded.sink), std::vector<uint32_t>{0x10000900});
    // 8 bytes of file header, 12 of block header and 2 of pixel data; the two extra bytes are not
    // counted.
    EXPECT_EQ(loaded.image.bytesUsed, 22u);
}

TEST(TimDecode, WideClutHoldsOnePalettePerSixteenColours) {
    // 4-bit, 2 x 1 pixels in one unit of 4 pixels: values 0, 1, 2, 15 (low nibble first).
    const Bytes file = TimFile(8, TimBlock(0, 480, 256, 1, Ramp(256)) + TimBlock(0, 0, 1, 1, Bytes("\x10\xF2", 2)));
    Loaded loaded;
    // Palette 5 starts at entry 5 * 16 = 80, so the values 0, 1, 2 and 15 select entries 80, 81,
    // 82 and 95.
    ASSERT_TRUE(Load(file, &loaded, 5));
    EXPECT_EQ(loaded.image.paletteCount, 16);
    EXPECT_EQ(TimSubImageCount(loaded.image), 16u);
    EXPECT_EQ(loaded.image.width, 4);
    EXPECT_EQ(loaded.image.format, kTimIndexed4);
    EXPECT_EQ(loaded.pixels, (std::vector<uint32_t>{PsxColor(0x8000 | 80), PsxColor(0x8000 | 81),
                                                    PsxColor(0x8000 | 82), PsxColor(0x8000 | 95)}));
    uint32_t palette[256];
    ASSERT_TRUE(TimPalette(loaded.image, 5, palette));
    EXPECT_EQ(palette[0], PsxColor(0x8000 | 80));
    EXPECT_EQ(palette[15], PsxColor(0x8000 | 95));
}

TEST(TimDecode, EightBitWithoutClutUsesGreys) {
    const Bytes file = TimFile(1, TimBlock(0, 0, 1, 2, Bytes("\x00\x08\xFF\x80", 4)));
    Loaded loaded;
    ASSERT_TRUE(Load(file, &loaded));
    EXPECT_TRUE(HasCode(loaded.sink, 0x40000904));
    EXPECT_EQ(TimSubImageCount(loaded.image), 1u);
    EXPECT_EQ(PixelAt(loaded.pixels, 2, 2, 0, 0), 0xFF000000u);
    EXPECT_EQ(PixelAt(loaded.pixels, 2, 2, 1, 0), 0xFF080808u);
    EXPECT_EQ(PixelAt(loaded.pixels, 2, 2, 0, 1), 0xFFFFFFFFu);
    // The default greys pass through five bits: 0x80 >> 3 is 16, which widens to 0x84, while 0x08
    // and 0xFF come back unchanged.
    EXPECT_EQ(PixelAt(loaded.pixels, 2, 2, 1, 1), 0xFF848484u);
    Loaded stopped;
    EXPECT_FALSE(Load(file, &stopped, 0, 0));
    // The missing CLUT is reported by the decoder, so stopping there leaves the parse successful.
    EXPECT_TRUE(stopped.parsed);
}

TEST(TimDecode, FourBitDefaultRampAndTooSmallClut) {
    // A 4 x 1 CLUT holds no whole palette: the default grey ramp is used.
    const Bytes file = TimFile(8, TimBlock(0, 0, 4, 1, Ramp(4)) + TimBlock(0, 0, 2, 1, Bytes("\x10\x32\x87\xFE", 4)));
    Loaded loaded;
    ASSERT_TRUE(Load(file, &loaded));
    EXPECT_TRUE(HasCode(loaded.sink, 0x40000904));
    EXPECT_EQ(loaded.image.paletteCount, 0);
    const uint8_t levels[] = {0, 1, 2, 3, 7, 8, 14, 15};
    // Each 4-bit level scaled to 0..31, as n << 1 | n >> 3: 7 gives 14 and 8 gives 17.
    const uint8_t expected5[] = {0, 2, 4, 6, 14, 17, 29, 31};
    for (size_t i = 0; i < 8; ++i) {
        const uint32_t c = expected5[i];
        EXPECT_EQ(loaded.pixels[i], PsxColor(uint16_t(0x8000 | c | c << 5 | c << 10))) << int(levels[i]);
    }
}

TEST(TimDecode, DirectColourFormats) {
    Loaded sixteen;
    ASSERT_TRUE(Load(TimFile(2, TimBlock(0, 0, 3, 1, Colours({0x0000, 0x8000, 0x001F}))), &sixteen));
    EXPECT_EQ(sixteen.image.format, kTimR5G5B5A1);
    EXPECT_EQ(sixteen.pixels, (std::vector<uint32_t>{0x00000000, 0xFF000000, 0xFFFF0000}));

    // 30 units of 24-bit pixels are 20 pixels; stored red, green, blue.
    Bytes rgb;
    for (uint32_t i = 0; i < 20; ++i) rgb += Bytes{char(i), char(0x40 + i), char(0x80 + i)};
    Loaded twentyFour;
    ASSERT_TRUE(Load(TimFile(3, TimBlock(0, 0, 30, 1, rgb)), &twentyFour));
    EXPECT_EQ(twentyFour.image.width, 20);
    EXPECT_EQ(twentyFour.image.format, kTimR8G8B8);
    EXPECT_STREQ(PixelFormatName(TimSubImageInfo(twentyFour.image).format), "True Color (R8G8B8)");
    // The colour bytes stay below 0x94, so adding i to all three at once never carries from one
    // into the next.
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(twentyFour.pixels[i], 0xFF004080u + i * 0x010101u);

    Loaded ignoredClut;
    ASSERT_TRUE(Load(TimFile(10, TimBlock(0, 0, 16, 1, Ramp(16)) + TimBlock(0, 0, 1, 1, Colours({0x7FFF}))),
                     &ignoredClut));
    EXPECT_EQ(TimSubImageCount(ignoredClut.image), 1u);
    EXPECT_EQ(ignoredClut.image.colorsPerPalette, 0);
    // Bit 15 is clear in 0x7FFF, yet the pixel is opaque; among these colours only 0x0000 decodes
    // as transparent.
    EXPECT_EQ(ignoredClut.pixels[0], 0xFFFFFFFFu);
}

TEST(TimDecode, RowsAreWrittenBottomUp) {
    Loaded loaded;
    ASSERT_TRUE(Load(TimFile(2, TimBlock(0, 0, 1, 2, Colours({0x001F, 0x7C00}))), &loaded));
    // Red is the file's first row and blue its second; a decoder that wrote the rows in the
    // opposite order would swap the two.
    EXPECT_EQ(PixelAt(loaded.pixels, 1, 2, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(loaded.pixels, 1, 2, 0, 1), 0xFF0000FFu);
}

PrefixRead ReadTim(const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    TimImage image;
    if (!ParseTim(&image, first, end, sink)) return {false, false};
    bool decoded = true;
    for (uint32_t i = 0; i < TimSubImageCount(image); ++i) {
        std::vector<uint32_t> pixels(size_t(image.width) * image.height);
        // DecodeTim stands before the && so that later palettes are still decoded after one has
        // failed.
        decoded = DecodeTim(image, i, pixels.data(), sink) && decoded;
    }
    return {true, decoded};
}

TEST(TimRobustness, EveryPrefixParsesAndDecodesWithinTheFile) {
    // The three files cover a CLUT with two palettes, a full 256-colour CLUT, and 24-bit pixels
    // without a CLUT.
    const Bytes files[] = {
        TimFile(8, TimBlock(0, 0, 32, 1, Ramp(32)) + TimBlock(0, 0, 2, 2, Bytes("\x10\x32\x54\x76\x98\xBA\xDC\xFE", 8))),
        TimFile(9, TimBlock(0, 0, 256, 1, Ramp(256)) + TimBlock(0, 0, 1, 2, Bytes("\1\2\3\4", 4))),
        TimFile(3, TimBlock(0, 0, 3, 2, Bytes(12, '\x33'))),
    };
    for (const Bytes& file : files) ExpectEveryPrefixReadOrReported({"TIM", ReadTim, file});
}

}  // namespace

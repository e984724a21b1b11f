/*
 * Builds small bitmap files in memory, decodes them and compares pixels, formats and report codes
 * with expected values; the row and window tests compare a partial decode with a whole one
 * instead. The table-driven tests go through DecodeFile, which hands back the parse result, decode
 * result, pixels and codes together. The partial decodes parse into an ImageDocument, ask whether
 * that way of decoding is offered, run it and release the document. Expected pixels are 0xAARRGGBB
 * with the bottom row first, even for top-down files. Random input starts from fixed seeds, so a
 * failing case comes back on the next run.
 */
#include "image/bmp.h"
#include "image/image.h"
#include "tests/image/image_test_support.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF,
                   kBlack = 0xFF000000;

// A 2x2 8-bit bitmap with the given palette and rows (bottom row first, 4 bytes each).
Bytes Pal8(const Bytes& palette, uint32_t colours, Bytes rows, int32_t height = 2) {
    // With a width of 2, the last 2 of the 4 bytes in a row are padding. A negative height makes
    // the same rows top-down.
    return BitmapFile(Concat({InfoHeader(40, 2, height, 8, 0, 0, colours), palette}), rows);
}

TEST(Bmp, UncompressedDepths) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<uint32_t> want;  // bottom row first
        uint8_t format;
    };
    const Bytes pal2 = Palette({kRed, kBlue});
    const Bytes pal4 = Palette({kRed, kGreen, kBlue, kWhite});
    // Packed pixels start at the high bits: in the 1-bit case 0xA0 begins with 101, giving blue,
    // red, blue, and in the 2-bit case 0x1B is 00 01 10 11, of which the fourth pixel is padding.
    // The top-down case stores indices 0 1 and then 2 3, so the expected list starts with 2 3,
    // blue and white. In the 16-bit cases 0x7C00 is red, and a top bit set in one real pixel turns
    // the other pixel, 0x03E0, into green with alpha 0.
    const Case cases[] = {
        {"1-bit 3x2", BitmapFile(Concat({InfoHeader(40, 3, 2, 1, 0), pal2}), {0xA0, 0, 0, 0, 0x60, 0, 0, 0}),
         {kBlue, kRed, kBlue, kRed, kBlue, kBlue}, uint8_t(PixelFormat::Mono)},
        {"2-bit 3x1", BitmapFile(Concat({InfoHeader(40, 3, 1, 2, 0), pal4}), {0x1B, 0, 0, 0}),
         {kRed, kGreen, kBlue}, uint8_t(PixelFormat::Indexed2)},
        {"4-bit 3x1", BitmapFile(Concat({InfoHeader(40, 3, 1, 4, 0, 0, 4), pal4}), {0x32, 0x10, 0, 0}),
         {kWhite, kBlue, kGreen}, uint8_t(PixelFormat::Indexed4)},
        {"8-bit top-down 2x2", Pal8(pal4, 4, {0, 1, 0, 0, 2, 3, 0, 0}, -2), {kBlue, kWhite, kRed, kGreen},
         uint8_t(PixelFormat::Indexed8)},
        {"24-bit 1x2", BitmapFile(InfoHeader(40, 1, 2, 24, 0), {1, 2, 3, 0, 4, 5, 6, 0}),
         {0xFF030201, 0xFF060504}, uint8_t(PixelFormat::B8G8R8)},
        {"16-bit 5-5-5", BitmapFile(InfoHeader(40, 2, 1, 16, 0), {0x00, 0x7C, 0xE0, 0x03}), {kRed, kGreen},
         uint8_t(PixelFormat::R5G5B5)},
        {"16-bit with a top bit set keeps 1-bit alpha", BitmapFile(InfoHeader(40, 2, 1, 16, 0), {0x00, 0xFC, 0xE0, 0x03}),
         {kRed, 0x0000FF00}, uint8_t(PixelFormat::R5G5B5A1)},
        {"16-bit: a top bit in the row padding is no alpha", BitmapFile(InfoHeader(40, 1, 1, 16, 0), {0x00, 0x7C, 0xFF, 0xFF}),
         {kRed}, uint8_t(PixelFormat::R5G5B5)},
        {"32-bit, fourth bytes all zero: opaque", BitmapFile(InfoHeader(40, 2, 1, 32, 0), {1, 2, 3, 0, 4, 5, 6, 0}),
         {0xFF030201, 0xFF060504}, uint8_t(PixelFormat::R8G8B8X8)},
        {"32-bit, one fourth byte set: every alpha kept", BitmapFile(InfoHeader(40, 2, 1, 32, 0), {1, 2, 3, 0, 4, 5, 6, 9}),
         {0x00030201, 0x09060504}, uint8_t(PixelFormat::B8G8R8A8)},
        {"32-bit version 5 without bit fields: a header alpha mask does not make zero bytes transparent", [] {
             // Offsets into h count from the start of the info header, because BitmapFile adds the
             // file header later. Offset 52 is the alpha mask. Compression is 0 here, so the mask
             // must have no effect and the zero fourth bytes still decode as opaque.
             Bytes h = InfoHeader(124, 2, 1, 32, 0);
             SetU32(h, 52, 0xFF000000);
             SetU32(h, 108, 4);
             return BitmapFile(h, {1, 2, 3, 0, 4, 5, 6, 0});
         }(), {0xFF030201, 0xFF060504}, uint8_t(PixelFormat::R8G8B8X8)},
        {"8-bit index past the palette is transparent black", Pal8(pal2, 2, {0, 1, 0, 0, 1, 7, 0, 0}),
         {kRed, kBlue, kBlue, 0}, uint8_t(PixelFormat::Indexed8)},
        {"palette with one reserved byte set keeps them as alpha",
         Pal8(Palette({0x80FF0000, 0x000000FF}, true), 2, {0, 1, 0, 0, 1, 0, 0, 0}),
         {0x80FF0000, 0x000000FF, 0x000000FF, 0x80FF0000}, uint8_t(PixelFormat::Indexed8)},
        {"bit fields 5-6-5",
         BitmapFile(Concat({InfoHeader(40, 2, 1, 16, 3), {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}}),
                    {0x00, 0xF8, 0x1F, 0x00}),
         {kRed, kBlue}, uint8_t(PixelFormat::R5G5B5)},
        {"alpha bit fields in a version 4 header", [] {
             // The masks put alpha in the lowest byte and blue in the highest. The pixel bytes 80
             // 11 22 33 read as 0x33221180, which gives alpha 0x80, red 0x11, green 0x22 and blue
             // 0x33. A decoder that assumed the usual channel order would fail here.
             Bytes h = InfoHeader(108, 1, 1, 32, 3);
             SetU32(h, 40, 0x0000FF00);
             SetU32(h, 44, 0x00FF0000);
             SetU32(h, 48, 0xFF000000);
             SetU32(h, 52, 0x000000FF);
             return BitmapFile(h, {0x80, 0x11, 0x22, 0x33});
         }(), {0x80112233}, uint8_t(PixelFormat::B8G8R8A8)},
    };
    for (const Case& c : cases) {
        Decoded d = DecodeFile(c.file);
        // A case that does not parse has no pixels worth comparing, so it ends the test; the later
        // checks only record a mismatch and let the next case run.
        ASSERT_TRUE(d.parsed) << c.name;
        EXPECT_TRUE(d.decoded) << c.name;
        EXPECT_EQ(d.pixels, c.want) << c.name;
        EXPECT_EQ(d.info.format, c.format) << c.name;
    }
}

TEST(Bmp, Os2CoreHeader) {
    // This header is 12 bytes long with 16-bit fields: width 2, height 1, one plane, 8 bits per
    // pixel.
    Bytes core;
    PutU32(core, 12);
    PutU16(core, 2);
    PutU16(core, 1);
    PutU16(core, 1);
    PutU16(core, 8);
    // Two of 256 palette entries (3 bytes each, blue green red); the pixel offset says so.
    const Bytes palette = {0, 0, 255, 255, 0, 0};
    Decoded d = DecodeFile(BitmapFile(Concat({core, palette}), {1, 0, 0, 0}));
    ASSERT_TRUE(d.parsed);
    // The pixels start at 14 + 12 + 6 = 32, which leaves 6 bytes after the headers, so two entries
    // of 3 bytes. Without that limit the reader would take 256 entries and run into the pixels.
    EXPECT_EQ(d.info.paletteSize, 2);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{kBlue, kRed}));
    EXPECT_TRUE(d.codes.empty());
}

TEST(Bmp, ParseDiagnostics) {
    const Bytes pal2 = Palette({kRed, kBlue});
    const Bytes good = Pal8(pal2, 2, {0, 1, 0, 0, 1, 0, 0, 0});
    // Here the offset counts from the start of the file, so info header fields sit 14 bytes
    // further on than in a bare header. Four bytes are written each time: setting the bit count at
    // 28 also rewrites the low half of the compression, and setting the planes at 26 must repeat
    // the bit count, hence 0x00080002. The base is taken by value, so good stays unchanged for the
    // next case.
    auto edit = [&](size_t at, uint32_t value, Bytes base) {
        SetU32(base, at, value);
        return base;
    };
    Bytes gap = good;  // pixel offset 4 bytes further, a non-zero byte in between
    // The pixels of good start at byte 62. The four inserted bytes move them to 66, and the 7 at
    // byte 63 is what has to be noticed.
    gap.insert(gap.begin() + 14 + 40 + 8, {0, 7, 0, 0});
    SetU32(gap, 10, 14 + 40 + 8 + 4);
    // Three masks need 12 bytes after the 40-byte header; with 11 the info block stops one byte
    // short.
    Bytes masks51 = Concat({InfoHeader(40, 1, 1, 16, 3), Bytes(11, 0)});
    // Three separate problems in one header, to pin down the order of their reports: intent,
    // profile size, reserved field. The profile would end at 124 + 100 = 224, while header and
    // pixels together have only 128 bytes.
    Bytes v5 = InfoHeader(124, 1, 1, 24, 0);
    SetU32(v5, 56, 0x4D424544);  // embedded profile
    SetU32(v5, 108, 3);          // unknown intent
    SetU32(v5, 112, 124);
    SetU32(v5, 116, 100);        // past the end
    SetU32(v5, 120, 1);
    Bytes badSpace = InfoHeader(108, 1, 1, 24, 0);
    SetU32(badSpace, 56, 5);
    struct Case {
        const char* name;
        Bytes file;
        bool parses;
        // The full list in the order reported. A case that fails to parse may have warnings before
        // the code that ended it.
        std::vector<uint32_t> codes;
    };
    // The first two cases mark the boundary between the file header and info header checks: 32
    // bytes stop in the former, 33 reach the latter. A pixel offset equal to the file size is only
    // a warning when pixel data follows the palette; in the case cut at 62 bytes nothing follows
    // it, so the same warning is followed by a failure.
    const Case cases[] = {
        {"32 bytes", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0,
                           1, 0, 0, 0, 1, 0, 24, 0, 0, 0}, false, {kBmpEndInFileHeader}},
        {"33 bytes get to the info header", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0, 40, 0, 0, 0, 1,
                                                  0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0},
         false, {kBmpEndInHeader}},
        {"header size 41", edit(14, 41, good), false, {kBmpBadVersion}},
        {"width 0", edit(18, 0, good), false, {kBmpEmptyImage}},
        {"too large", BitmapFile(InfoHeader(40, -1, 0x7FFFFFFF, 8, 1, 4), Bytes(20, 0)), false, {kBmpTooLarge}},
        {"bit count 3", edit(28, 3, good), false, {kBmpBadColorDepth}},
        {"compression 7", edit(30, 7, good), false, {kBmpBadCompression}},
        {"JPEG", BitmapFile(InfoHeader(40, 1, 1, 0, 4, 10), Bytes(10, 0)), false, {kBmpJpegPng}},
        {"PNG with a bit count", BitmapFile(InfoHeader(40, 1, 1, 24, 5, 10), Bytes(10, 0)), false, {kBmpBadColorDepth}},
        {"top-down JPEG", BitmapFile(InfoHeader(40, 1, -1, 0, 4, 10), Bytes(10, 0)), false, {kBmpBadHeight}},
        {"RLE8 of image size 0", BitmapFile(Concat({InfoHeader(40, 1, 1, 8, 1), Bytes(1024, 0)}), Bytes(4, 0)), false,
         {kBmpBadImageSize}},
        {"RLE8 of 4 bits", BitmapFile(Concat({InfoHeader(40, 1, 1, 4, 1, 2), Bytes(64, 0)}), Bytes(4, 0)), false,
         {kBmpBadColorDepth}},
        {"pixels cut short", Bytes(good.begin(), good.end() - 1), false, {kBmpEndInPixels}},
        {"palette cut short", Bytes(good.begin(), good.begin() + 14 + 40 + 8), false, {kBmpBadPixelOffset, kBmpEndInPalette}},
        {"masks past a 51-byte info block", BitmapFile(masks51, {}), false, {kBmpBadPixelOffset, kBmpEndInMasks}},
        {"planes 2", edit(26, 0x00080002, good), true, {kBmpNonPlanar}},
        {"colour count above the palette", edit(46, 300, Pal8(Bytes(1024, 0), 0, Bytes(8, 0))), true,
         {kBmpTooManyColors}},
        {"image size differs", edit(34, 7, good), true, {kBmpImageSizeDiffers}},
        {"pixel offset equal to the file size", edit(10, uint32_t(good.size()), good), true, {kBmpBadPixelOffset}},
        {"pixel offset inside the palette", edit(10, 14 + 40 + 4, good), true, {kBmpBadPixelOffset}},
        {"non-zero bytes before the pixels", gap, true, {kBmpNonZeroPadding}},
        {"version 4 colour space 5", BitmapFile(badSpace, Bytes(4, 0)), true, {kBmpUnknownColorSpace}},
        {"version 5 profile and intent", BitmapFile(v5, Bytes(4, 0)), true,
         {kBmpUnknownIntent, kBmpBadProfileSize, kBmpReservedNotZero}},
    };
    for (const Case& c : cases) {
        Decoded d = DecodeFile(c.file);
        EXPECT_EQ(d.parsed, c.parses) << c.name;
        EXPECT_EQ(d.codes, c.codes) << c.name;
        // A failed parse leaves nothing to decode, so the decode result is checked only for cases
        // that parse.
        if (c.parses) {
            EXPECT_TRUE(d.decoded) << c.name;
        }
        // Any warning answered with stop fails the parse.
        if (c.parses && !c.codes.empty()) {
            EXPECT_FALSE(DecodeFile(c.file, 0, 0).parsed) << c.name;
        }
    }
}

TEST(Bmp, PixelOffsetAtTheEndReadsRightAfterThePalette) {
    Bytes file = Pal8(Palette({kRed, kBlue}), 2, {1, 0, 0, 0, 0, 1, 0, 0});
    // The offset becomes 70, the file size, although the pixels start at 62. The expected colours
    // can only come out if the bad offset is replaced by the end of the palette.
    SetU32(file, 10, uint32_t(file.size()));
    Decoded d = DecodeFile(file);
    ASSERT_TRUE(d.parsed);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{kBlue, kRed, kRed, kBlue}));
}

// RLE bitmaps: 3 pixels wide, 2 rows, palette index n is colour kColours[n].
const uint32_t kColours[4] = {kRed, kGreen, kBlue, kWhite};

// The header gives no colour count, so a palette of full size has to follow: 64 bytes for 4 bits,
// 1024 for 8. Entries past the four colours are zero. Depths above 8 bits get no palette. The
// 24-bit streams need headerSize 64, because compression 4 in a 40-byte header means JPEG.
Bytes RleFile(const Bytes& stream, uint32_t compression, uint32_t bits, int32_t height = 2, uint32_t headerSize = 40) {
    Bytes palette;
    if (bits <= 8) {
        palette = Palette({kColours[0], kColours[1], kColours[2], kColours[3]});
        palette.resize(size_t(4) << bits, 0);
    }
    return BitmapFile(Concat({InfoHeader(headerSize, 3, height, bits, compression, uint32_t(stream.size())), palette}),
                      stream);
}

TEST(Bmp, RunLengthStreams) {
    // The value of a pixel that no token has written, as after an early end of line, a delta or a
    // cut stream.
    const uint32_t T = 0;
    struct Case {
        const char* name;
        Bytes file;
        // True even for the damaged streams in the table: as long as the sink lets decoding go on,
        // overruns and cuts are reported and the pixels written so far are kept.
        bool decodes;
        std::vector<uint32_t> want;
        std::vector<uint32_t> codes;
    };
    // In the delta case the green pixel leaves the position at column 1 of row 0; moving 1 right
    // and 1 up gives column 2 of row 1, where the white pixel lands. For spills, a row of 3 pixels
    // in RLE8 has 1 padding pixel. A run of 4 followed by an end of line loses its fourth pixel,
    // since an encoder may write the padding too. A run of 5 spills 2, more than the padding, so
    // both stay in the second row and the end of line then leads to the third.
    const Case cases[] = {
        {"RLE8 runs and end of bitmap", RleFile({3, 1, 0, 0, 2, 2, 0, 1}, 1, 8), true,
         {kGreen, kGreen, kGreen, kBlue, kBlue, T}, {}},
        {"RLE8 without end of bitmap pads silently", RleFile({2, 3}, 1, 8), true, {kWhite, kWhite, T, T, T, T}, {}},
        {"RLE8 run longer than its row continues on the next", RleFile({5, 2, 0, 1}, 1, 8), true,
         {kBlue, kBlue, kBlue, kBlue, kBlue, T}, {}},
        {"RLE8 rows written with their padding pixel", RleFile({4, 1, 0, 0, 3, 2, 1, 0, 0, 0, 0, 1}, 1, 8), true,
         {kGreen, kGreen, kGreen, kBlue, kBlue, kBlue}, {}},
        {"RLE8 spill into the next row kept when no end of line follows", RleFile({4, 1, 2, 2, 0, 1}, 1, 8), true,
         {kGreen, kGreen, kGreen, kGreen, kBlue, kBlue}, {}},
        {"RLE8 spill longer than a row past the last row", RleFile({3, 1, 7, 2, 0, 0}, 1, 8), true,
         {kGreen, kGreen, kGreen, kBlue, kBlue, kBlue}, {kBmpTooManyPixels}},
        // Rows of 3 pixels have 1 pixel of padding in RLE8 and RLE24, 5 in RLE4.
        {"RLE8 spill longer than the padding is kept at an end of line", RleFile({5, 1, 0, 0, 3, 2, 0, 1}, 1, 8, 3),
         true, {kGreen, kGreen, kGreen, kGreen, kGreen, T, kBlue, kBlue, kBlue}, {}},
        {"RLE8 spill longer than the padding past the last row", RleFile({3, 1, 5, 2, 0, 0, 0, 1}, 1, 8), true,
         {kGreen, kGreen, kGreen, kBlue, kBlue, kBlue}, {kBmpTooManyPixels}},
        {"RLE4 rows written with their padding pixels", RleFile({8, 0x11, 0, 0, 8, 0x22, 0, 0, 0, 1}, 2, 4), true,
         {kGreen, kGreen, kGreen, kBlue, kBlue, kBlue}, {}},
        {"RLE4 spill longer than the padding past the last row", RleFile({3, 0x11, 9, 0x22, 0, 1}, 2, 4), true,
         {kGreen, kGreen, kGreen, kBlue, kBlue, kBlue}, {kBmpTooManyPixels}},
        {"RLE24 rows written with their padding pixel",
         RleFile({4, 0, 0, 255, 0, 0, 4, 255, 0, 0, 0, 0, 0, 1}, 4, 24, 2, 64), true,
         {kRed, kRed, kRed, kBlue, kBlue, kBlue}, {}},
        {"RLE8 end of line mid-row", RleFile({1, 3, 0, 0, 1, 2, 0, 1}, 1, 8), true, {kWhite, T, T, kBlue, T, T}, {}},
        {"RLE8 delta", RleFile({1, 1, 0, 2, 1, 1, 1, 3, 0, 1}, 1, 8), true, {kGreen, T, T, T, T, kWhite}, {}},
        {"RLE8 absolute run with padding", RleFile({0, 3, 1, 2, 3, 0, 1, 0, 0, 1}, 1, 8), true,
         {kGreen, kBlue, kWhite, kRed, T, T}, {}},
        {"RLE8 run past the last row", RleFile({7, 1}, 1, 8), true, {kGreen, kGreen, kGreen, kGreen, kGreen, kGreen},
         {kBmpTooManyPixels}},
        {"RLE8 absolute run cut short", RleFile({1, 1, 0, 5, 1, 2}, 1, 8), true, {kGreen, T, T, T, T, T},
         {kBmpTooFewPixels}},
        {"RLE8 odd stream", RleFile({1, 1, 1}, 1, 8), true, {kGreen, T, T, T, T, T}, {kBmpTooFewPixels}},
        {"RLE8 top-down comes out mirrored", RleFile({3, 1, 3, 2, 0, 1}, 1, 8, -2), true,
         {kGreen, kGreen, kGreen, kBlue, kBlue, kBlue}, {kBmpTopDownRle}},
        {"RLE4 runs alternate nibbles", RleFile({5, 0x12, 0, 1}, 2, 4), true,
         {kGreen, kBlue, kGreen, kBlue, kGreen, T}, {}},
        {"RLE4 absolute run", RleFile({0, 3, 0x31, 0x20, 0, 1}, 2, 4), true, {kWhite, kGreen, kBlue, T, T, T}, {}},
        {"RLE24 run and absolute run", RleFile({2, 0, 0, 255, 0, 3, 255, 0, 0, 0, 255, 0, 1, 2, 3, 0, 0, 1}, 4, 24, 2, 64),
         true, {kRed, kRed, kBlue, kGreen, 0xFF030201, T}, {}},
    };
    for (const Case& c : cases) {
        Decoded d = DecodeFile(c.file);
        ASSERT_TRUE(d.parsed) << c.name;
        // In the case of the absolute run cut short, 5 pixels are announced and 2 are present;
        // none of the run is written, so only the green pixel before it remains.
        EXPECT_EQ(d.decoded, c.decodes) << c.name;
        EXPECT_EQ(d.pixels, c.want) << c.name;
        EXPECT_EQ(d.codes, c.codes) << c.name;
        if (!c.codes.empty()) {
            Decoded stopped = DecodeFile(c.file, 0, 0);
            // The report can come while parsing or while decoding, so a failure of either one
            // satisfies the check.
            EXPECT_FALSE(stopped.parsed && stopped.decoded) << c.name << " (stop)";
        }
    }
}

TEST(Bmp, RunLengthFullRowsFollowedByEndOfLine) {
    // The usual encoder output: each row exactly filled, then an end of line.
    Decoded d = DecodeFile(RleFile({3, 1, 0, 0, 3, 2, 0, 0, 0, 1}, 1, 8));
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{kGreen, kGreen, kGreen, kBlue, kBlue, kBlue}));
    // The second end of line moves past the last row without writing a pixel, so it must not count
    // as an overrun.
    EXPECT_TRUE(d.codes.empty());
}

TEST(Bmp, IconFlagHalvesTheHeight) {
    BmpImage image;
    // The pixel data has room for two colour rows of 4 bytes and two mask rows of 4 bytes, which
    // is what a stored height of 4 stands for in an icon.
    Bytes dib = Concat({InfoHeader(40, 1, 3, 24, 0), Bytes(16, 0)});
    RecordingSink sink;
    // The data begins at the info header, with no file header before it. The last argument marks
    // it as an icon, and a height of 3 cannot be split into equal halves.
    EXPECT_FALSE(ParseDib(&image, dib.data(), dib.data() + dib.size(), &sink.sink, 0, true));
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].code, kBmpOddIconHeight);
    // Offset 8 is the height field. With 4 stored, the parsed image must report only the 2 colour
    // rows.
    SetU32(dib, 8, 4);
    ASSERT_TRUE(ParseDib(&image, dib.data(), dib.data() + dib.size(), nullptr, 0, true));
    EXPECT_EQ(image.height, 2);
    ReleaseBmp(&image);
}

// Rows decoded a strip at a time are the rows of the whole decode, for every
// depth that decodes by rows, bottom-up and top-down, with row padding; the
// run-length kinds decode only whole, and rows outside the bitmap are refused.
TEST(BmpRows, StripsMatchTheWholePicture) {
    struct Case {
        const char* name;
        uint32_t bits;
        uint32_t compression;
        bool withMasks;
    };
    const Case cases[] = {
        {"1-bit", 1, 0, false}, {"4-bit", 4, 0, false},  {"8-bit", 8, 0, false},
        {"16-bit", 16, 0, false}, {"24-bit", 24, 0, false}, {"32-bit", 32, 0, false},
        {"32-bit bit fields", 32, 3, true}, {"16-bit bit fields", 16, 3, true},
    };
    // A width of 13 leaves padding at every depth here except 32 bits, and 11 rows do not divide
    // by 3, so the last strip of three is a short one.
    const uint32_t width = 13, height = 11;
    for (const Case& c : cases) {
        for (int32_t sign : {1, -1}) {
            SCOPED_TRACE(std::string(c.name) + (sign < 0 ? " top-down" : " bottom-up"));
            // Rows are rounded up to whole 32-bit units. At 24 bits, 13 pixels take 312 bits, (312
            // + 31) / 32 = 10 units, so 40 bytes for 39 bytes of pixels.
            const uint32_t stride = (width * c.bits + 31) / 32 * 4;
            Bytes pixels(size_t(stride) * height);
            uint32_t state = 7;
            // The top byte is taken because the low bits of such a generator repeat after a short
            // period.
            for (uint8_t& b : pixels) b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
            Bytes dib = InfoHeader(40, int32_t(width), sign * int32_t(height), c.bits, c.compression);
            if (c.withMasks) {
                // The 32-bit masks give each channel 10 bits, so the decoder has to narrow them to
                // 8; the 16-bit ones are 5-6-5. They follow the 40-byte header directly, where bit
                // fields are looked for.
                const uint32_t masks[3] = {c.bits == 32 ? 0x3FF00000u : 0xF800u, c.bits == 32 ? 0x000FFC00u : 0x07E0u,
                                           c.bits == 32 ? 0x000003FFu : 0x001Fu};
                for (uint32_t m : masks) PutU32(dib, m);
            }
            if (c.bits <= 8) {
                // The entries all differ, so a wrong index shows up as a wrong colour. In the
                // 8-bit palette the product reaches the fourth byte from entry 85 on, so that case
                // also covers a palette with reserved bytes set.
                for (uint32_t i = 0; i < (1u << c.bits); ++i) PutU32(dib, i * 0x00030507u);
            }
            const Bytes file = BitmapFile(dib, pixels);
            ImageDocument document;
            ASSERT_TRUE(ParseImage(&document, file.data(), file.data() + file.size(), nullptr));
            ASSERT_TRUE(CanDecodeSubImageRows(document, 0));
            std::vector<uint32_t> whole(size_t(width) * height);
            ASSERT_TRUE(DecodeSubImage(document, 0, whole.data(), nullptr));
            for (uint32_t rows : {1u, 3u, height}) {
                // The filler makes pixels that the first strip leaves unwritten stand out.
                std::vector<uint32_t> strip(size_t(width) * rows, 0xDEADBEEFu);
                for (uint32_t first = 0; first < height; first += rows) {
                    // With 3 rows at a time the strips have 3, 3, 3 and 2 rows. Asking for a full
                    // last strip would go past the bitmap and be refused.
                    const uint32_t n = height - first < rows ? height - first : rows;
                    ASSERT_TRUE(DecodeSubImageRows(document, 0, first, n, strip.data()));
                    for (size_t i = 0; i < size_t(width) * n; ++i)
                        ASSERT_EQ(strip[i], whole[size_t(first) * width + i])
                            << "strip of " << rows << " from row " << first;
                }
            }
            std::vector<uint32_t> one(width);
            // Three requests just out of range: a first row equal to the height, two rows starting
            // at the last one, and a sub-image after the only one.
            EXPECT_FALSE(DecodeSubImageRows(document, 0, height, 1, one.data()));
            EXPECT_FALSE(DecodeSubImageRows(document, 0, height - 1, 2, one.data()));
            EXPECT_FALSE(DecodeSubImageRows(document, 1, 0, 1, one.data()));
            ReleaseImage(&document);
        }
    }
    // Run-length bitmaps decode only whole.
    const Bytes rle = {2, 5, 0, 0, 2, 6, 0, 1};
    Bytes dib = InfoHeader(40, 2, 2, 8, 1, uint32_t(rle.size()));
    for (uint32_t i = 0; i < 256; ++i) PutU32(dib, i);
    const Bytes file = BitmapFile(dib, rle);
    ImageDocument document;
    ASSERT_TRUE(ParseImage(&document, file.data(), file.data() + file.size(), nullptr));
    // The query and the call have to agree: a caller that skips the query must still be refused.
    EXPECT_FALSE(CanDecodeSubImageRows(document, 0));
    std::vector<uint32_t> one(2);
    EXPECT_FALSE(DecodeSubImageRows(document, 0, 0, 1, one.data()));
    ReleaseImage(&document);
}

// A run-length stream of random tokens for a bitmap `width` pixels wide:
// runs and absolute runs of up to two rows, ends of line, deltas, now and then
// an end of bitmap or a cut, so that padding spills, rows left open and
// overruns all come up.
Bytes RandomRuns(uint32_t bits, uint32_t width, uint32_t tokens, uint32_t& state) {
    // Returns a value from 0 to below - 1 and advances the caller's state, so successive streams
    // differ while the whole sequence stays repeatable. The low 8 bits are dropped as the least
    // random ones.
    auto pick = [&](uint32_t below) { return ((state = state * 1664525u + 1013904223u) >> 8) % below; };
    Bytes stream;
    const uint32_t pixelBytes = bits == 24 ? 3 : 1;
    for (uint32_t t = 0; t < tokens; ++t) {
        const uint32_t kind = pick(16);
        // From 1 to twice the width, capped at 255 because the count is stored in one byte.
        const uint32_t count = 1 + pick(width * 2 < 255 ? width * 2 : 255);
        if (kind < 7) {
            stream.push_back(uint8_t(count));
            // For 4 bits the byte is at most 15, so its high nibble is 0 and the run alternates
            // between index 0 and the picked index.
            for (uint32_t i = 0; i < pixelBytes; ++i) stream.push_back(uint8_t(pick(bits == 24 ? 256 : 1u << bits)));
        } else if (kind < 11) {
            stream.push_back(0);
            stream.push_back(0);
        } else if (kind < 12) {
            // Moves 0 to 2 columns and 0 to 2 rows, which may leave pixels unwritten or carry the
            // position past the last row.
            stream.insert(stream.end(), {0, 2, uint8_t(pick(3)), uint8_t(pick(3))});
        } else if (kind < 15 && count >= 3) {
            // Counts below 3 never get here, since 0 followed by 0, 1 or 2 is an escape with
            // another meaning. Five pixels take 3 bytes at 4 bits and 15 at 24 bits; both are odd,
            // so a zero byte follows to keep the next token at an even offset within the run.
            const uint32_t bytes = bits == 4 ? (count + 1) / 2 : count * pixelBytes;
            stream.push_back(0);
            stream.push_back(uint8_t(count));
            for (uint32_t i = 0; i < bytes; ++i) stream.push_back(uint8_t(pick(256)));
            if (bytes & 1) stream.push_back(0);
        } else if (pick(8) == 0) {
            // Kept rare, as whatever follows an end of bitmap no longer affects the picture.
            stream.insert(stream.end(), {0, 1});
        }
    }
    // About a quarter of the longer streams lose their last one or two bytes, which can split a
    // token. At least 2 bytes remain.
    if (stream.size() >= 4 && pick(4) == 0) stream.resize(stream.size() - 1 - pick(2));
    if (stream.empty()) stream = {0, 1};  // a bitmap needs some pixel data
    return stream;
}

// Collects what a window decode hands over. The width must be set before decoding, because it
// decides how many pixels are copied per row; at 0 nothing would be collected.
struct WindowRows {
    std::vector<uint32_t> pixels;  // rows as handed over, in order
    uint32_t width = 0;
    uint32_t nextRow = 0;  // the row the next hand-over must begin with
    uint32_t calls = 0;
    uint32_t stopAfter = ~0u;
    bool inOrder = true;
};

// Row sink for the window tests. A gap, a repeated row or an empty hand-over clears inOrder for
// good. The rows are copied because the window is filled again after the call. Returning false
// asks the decoder to stop: with stopAfter at 1, the first call already does so.
bool TakeWindowRows(void* context, const uint32_t* rows, uint32_t firstRow, uint32_t rowCount) {
    WindowRows* taken = static_cast<WindowRows*>(context);
    if (firstRow != taken->nextRow || rowCount == 0) taken->inOrder = false;
    taken->nextRow = firstRow + rowCount;
    taken->pixels.insert(taken->pixels.end(), rows, rows + size_t(rowCount) * taken->width);
    return ++taken->calls < taken->stopAfter;
}

// Run-length bitmaps handed over through a window of rows give the rows of the
// whole decode, each once, bottom row first, with the same reports, for
// every run-length kind, narrow and wide rows and windows of every size
// down to the smallest; a row sink that stops ends the decoding.
TEST(BmpWindow, RowsMatchTheWholePicture) {
    struct Kind {
        uint32_t bits, compression;
    };
    // Carried on through all the loops, so every sample gets its own stream; changing a loop's
    // values changes the streams of the cases after it too.
    uint32_t state = 99;
    for (const Kind kind : {Kind{8, 1}, Kind{4, 2}, Kind{24, 4}}) {
        for (uint32_t width : {1u, 2u, 3u, 5u, 33u}) {
            for (uint32_t height : {1u, 16u, 17u, 60u, 250u}) {
                for (int sample = 0; sample < 40; ++sample) {
                    // Streams that end early as well as ones that go past the last row.
                    const uint32_t tokens = 1 + (state = state * 1664525u + 1013904223u) % (6 * height + 8);
                    // The token count runs from 1 to 6 * height + 8, so up to 14 for a single row
                    // and 1508 for 250 rows.
                    const Bytes stream = RandomRuns(kind.bits, width, tokens, state);
                    Bytes dib = InfoHeader(kind.bits == 24 ? 64 : 40, int32_t(width), int32_t(height), kind.bits,
                                           kind.compression, uint32_t(stream.size()));
                    // Entry 0 is 0x40 and not 0, so a pixel written with index 0 can be told from
                    // one never written.
                    if (kind.bits <= 8)
                        for (uint32_t i = 0; i < (1u << kind.bits); ++i) PutU32(dib, 0x00010203u * i + 0x40);
                    const Bytes file = BitmapFile(dib, stream);
                    SCOPED_TRACE(std::to_string(kind.bits) + "-bit, " + std::to_string(width) + "x" +
                                 std::to_string(height) + ", sample " + std::to_string(sample));
                    // The whole decode is the reference; its pixels, result and codes are what
                    // each window size has to reproduce.
                    const Decoded whole = DecodeFile(file);
                    ASSERT_TRUE(whole.parsed);
                    ImageDocument document;
                    ASSERT_TRUE(ParseImage(&document, file.data(), file.data() + file.size(), nullptr));
                    ASSERT_TRUE(CanDecodeSubImageInWindow(document, 0));
                    // The last size holds the whole bitmap. For a short bitmap it may lie below
                    // kBmpRunWindowRows, and decoding is still expected to work.
                    for (uint32_t windowRows : {kBmpRunWindowRows, kBmpRunWindowRows + 1, height}) {
                        if (windowRows < kBmpRunWindowRows && windowRows < height) continue;
                        std::vector<uint32_t> window(size_t(width) * windowRows);
                        WindowRows taken;
                        taken.width = width;
                        RecordingSink sink;
                        // The window belongs to the caller and must hold width * windowRows
                        // pixels; the context given here comes back as the first argument of
                        // TakeWindowRows.
                        const bool decoded = DecodeSubImageInWindow(document, 0, window.data(), windowRows,
                                                                    {&taken, TakeWindowRows}, &sink.sink);
                        std::vector<uint32_t> codes;
                        for (const RecordedReport& r : sink.reports) codes.push_back(r.code);
                        ASSERT_EQ(decoded, whole.decoded) << windowRows << " rows a window";
                        EXPECT_EQ(codes, whole.codes) << windowRows << " rows a window";
                        EXPECT_TRUE(taken.inOrder) << windowRows << " rows a window";
                        // Rows after an early end of the stream must be handed over as well, so
                        // the count reaches the height even if few rows were written.
                        EXPECT_EQ(taken.nextRow, height) << windowRows << " rows a window";
                        EXPECT_EQ(taken.pixels == whole.pixels, true) << windowRows << " rows a window";
                        // With a single call all rows have already been handed over when the sink
                        // says stop, so only decodes that take several calls show that decoding
                        // really ends early.
                        if (taken.calls > 1) {
                            WindowRows stopping;
                            stopping.width = width;
                            stopping.stopAfter = 1;
                            EXPECT_FALSE(DecodeSubImageInWindow(document, 0, window.data(), windowRows,
                                                                {&stopping, TakeWindowRows}, nullptr));
                            EXPECT_EQ(stopping.calls, 1u);
                        }
                    }
                    ReleaseImage(&document);
                }
            }
        }
    }
}

// Windows too small to hold what a dropped spill keeps open are refused, as
// are bitmaps that decode by rows.
TEST(BmpWindow, RefusesSmallWindowsAndOtherKinds) {
    // Taller than the smallest window, so a window of kBmpRunWindowRows - 1 rows cannot hold the
    // whole bitmap and get accepted for that reason.
    const uint32_t height = kBmpRunWindowRows + 4;
    const Bytes stream = {0, 1};
    Bytes dib = InfoHeader(40, 2, int32_t(height), 8, 1, uint32_t(stream.size()));
    for (uint32_t i = 0; i < 256; ++i) PutU32(dib, i);
    const Bytes rle = BitmapFile(dib, stream);
    ImageDocument document;
    ASSERT_TRUE(ParseImage(&document, rle.data(), rle.data() + rle.size(), nullptr));
    // Room for every row, so the refusal below depends on the row count passed and not on the
    // buffer.
    std::vector<uint32_t> window(size_t(2) * height);
    WindowRows taken;
    taken.width = 2;
    EXPECT_FALSE(DecodeSubImageInWindow(document, 0, window.data(), kBmpRunWindowRows - 1, {&taken, TakeWindowRows},
                                        nullptr));
    // The refusal comes before any hand-over, so a caller never receives part of a picture from a
    // window that is too small.
    EXPECT_EQ(taken.calls, 0u);
    EXPECT_TRUE(DecodeSubImageInWindow(document, 0, window.data(), kBmpRunWindowRows, {&taken, TakeWindowRows},
                                       nullptr));
    ReleaseImage(&document);

    const Bytes plain = BitmapFile(InfoHeader(40, 1, 1, 24, 0), {1, 2, 3, 0});
    ASSERT_TRUE(ParseImage(&document, plain.data(), plain.data() + plain.size(), nullptr));
    EXPECT_FALSE(CanDecodeSubImageInWindow(document, 0));
    // The window size is one that was accepted above, so the uncompressed bitmap itself is the
    // reason for the refusal.
    EXPECT_FALSE(DecodeSubImageInWindow(document, 0, window.data(), kBmpRunWindowRows, {&taken, TakeWindowRows},
                                        nullptr));
    ReleaseImage(&document);
}

}  // namespace

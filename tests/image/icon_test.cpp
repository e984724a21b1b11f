/*
 * Builds icon and cursor files in memory and checks what the parser, the decoder and the palette
 * reader make of them. IconFileBytes puts a directory in front of image data that comes from
 * IconImage32, IconImage or PngStream, and the tests then alter single fields of the result. Good
 * files are checked for their pixels, above all for where the alpha comes from: the image's own
 * alpha bytes or the AND mask. Bad directories must be refused with exactly one report code. Tests
 * that call ParseImage themselves release the document at the end.
 */
#include "image/icon.h"
#include "tests/image/image_test_support.h"

#include <gtest/gtest.h>

namespace {

// One directory entry and its image data. The two 16-bit fields are planes and bit count in an
// icon, but the hotspot's x and y in a cursor. Nothing is checked against `data`, so a test can
// state values that contradict the image.
struct EntrySpec {
    uint8_t width, height, colours, reserved;
    uint16_t planesOrX, bitsOrY;
    Bytes data;
};

// An icon (type 1) or cursor (type 2) file with the entries' data after the directory.
Bytes IconFileBytes(uint16_t type, const std::vector<EntrySpec>& entries) {
    Bytes f;
    PutU16(f, 0);
    PutU16(f, type);
    PutU16(f, uint16_t(entries.size()));
    // Data begins right behind the 6-byte header and the 16-byte entries, 38 for two entries, and
    // the images follow one another without gaps in directory order.
    uint32_t offset = uint32_t(6 + 16 * entries.size());
    for (const EntrySpec& e : entries) {
        f.insert(f.end(), {e.width, e.height, e.colours, e.reserved});
        PutU16(f, e.planesOrX);
        PutU16(f, e.bitsOrY);
        PutU32(f, uint32_t(e.data.size()));
        PutU32(f, offset);
        offset += uint32_t(e.data.size());
    }
    for (const EntrySpec& e : entries) f.insert(f.end(), e.data.begin(), e.data.end());
    return f;
}

// A 2x2 32-bit icon image: colour rows, then an AND mask that hides every
// pixel (read only when all the alpha bytes are zero).
Bytes IconImage32(uint8_t alpha) {
    // The header's height is 4 for a picture 2 rows high, because it counts the colour rows and
    // the mask rows together. The whole image is 40 + 16 + 8 = 64 bytes.
    Bytes d = InfoHeader(40, 2, 4, 32, 0);
    for (int i = 0; i < 4; ++i) d.insert(d.end(), {uint8_t(i), 0, 0, alpha});
    d.insert(d.end(), 8, 0xFF);
    return d;
}

// Only the signature and the start of the IHDR chunk are real; the rest is zero. The 60 bytes keep
// the entry above the 40-byte minimum for data.
Bytes PngStream() {
    Bytes p = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    p.resize(60, 0);
    return p;
}

TEST(Icon, EntriesAndPng) {
    const Bytes file = IconFileBytes(1, {{2, 2, 0, 0, 1, 32, IconImage32(0x80)}, {0, 0, 0, 0, 1, 32, PngStream()}});
    ImageDocument document;
    RecordingSink sink;
    ASSERT_TRUE(ParseImage(&document, file.data(), file.data() + file.size(), &sink.sink));
    EXPECT_EQ(document.kind, kImageIconCursor);
    EXPECT_TRUE(sink.reports.empty());
    ASSERT_EQ(SubImageCount(document), 2u);
    const SubImageInfo first = GetSubImageInfo(document, 0);
    EXPECT_EQ(first.width, 2u);
    EXPECT_EQ(first.height, 2u);
    EXPECT_EQ(first.format, uint8_t(PixelFormat::B8G8R8A8));
    std::vector<uint32_t> pixels(4);
    ASSERT_TRUE(DecodeSubImage(document, 0, pixels.data(), nullptr));
    EXPECT_EQ(pixels, (std::vector<uint32_t>{0x80000000, 0x80000001, 0x80000002, 0x80000003}));
    // A PNG entry is accepted and counted without a report, but has no size or format here, and
    // both decoding and reading its palette fail.
    const SubImageInfo png = GetSubImageInfo(document, 1);
    EXPECT_EQ(png.width, 0u);
    EXPECT_EQ(png.height, 0u);
    EXPECT_EQ(png.format, uint8_t(PixelFormat::Unknown));
    EXPECT_EQ(png.paletteSize, 0);
    uint32_t palette[256];
    EXPECT_FALSE(DecodeSubImage(document, 1, pixels.data(), nullptr));
    EXPECT_FALSE(GetSubImagePalette(document, 1, palette));
    ReleaseImage(&document);
}

TEST(Icon, PaletteOfAnEntry) {
    Bytes image = Concat({InfoHeader(40, 2, 4, 1, 0), Palette({0xFF102030, 0xFF405060})});
    // One bit per pixel from the top bit down, in rows of 4 bytes: 0x40 is the indexes 0 1 and
    // 0x80 is 1 0.
    image.insert(image.end(), {0x40, 0, 0, 0, 0x80, 0, 0, 0});  // colour rows
    image.insert(image.end(), 8, 0);                             // AND mask
    const Bytes file = IconFileBytes(1, {{2, 2, 2, 0, 1, 1, image}});
    ImageDocument document;
    ASSERT_TRUE(ParseImage(&document, file.data(), file.data() + file.size(), nullptr));
    uint32_t palette[256];
    ASSERT_TRUE(GetSubImagePalette(document, 0, palette));
    EXPECT_EQ(palette[0], 0xFF102030u);
    EXPECT_EQ(palette[1], 0xFF405060u);
    std::vector<uint32_t> pixels(4);
    ASSERT_TRUE(DecodeSubImage(document, 0, pixels.data(), nullptr));
    EXPECT_EQ(pixels, (std::vector<uint32_t>{0xFF102030, 0xFF405060, 0xFF405060, 0xFF102030}));
    ReleaseImage(&document);
}

// 2x2 entries whose AND mask hides the bottom-left and the top-right pixel:
// mask rows bottom first, one bit per pixel, rows of 4 bytes.
const Bytes kMaskRows = {0x80, 0, 0, 0, 0x40, 0, 0, 0};

// 1-bit entries: palette 0x102030, 0x405060, with fourth bytes 0 or 0 and 0xFF.
Bytes IconImage(uint32_t bits, const Bytes& colourRows, const Bytes& mask, bool fourthBytes = false) {
    // As in IconImage32, 4 is twice the picture's height. Only 1-bit images have a palette; `mask`
    // may be short or empty to test images that lack one.
    Bytes d = InfoHeader(40, 2, 4, bits, 0);
    if (bits == 1) d = Concat({d, Palette({0x00102030, 0xFF405060}, fourthBytes)});
    return Concat({d, colourRows, mask});
}

TEST(Icon, AndMaskGivesTransparencyToEntriesWithoutAlpha) {
    const Bytes mono = {0x40, 0, 0, 0, 0x80, 0, 0, 0};  // bottom row 0 1, top row 1 0
    // Two pixels of 3 bytes make 6, filled up to 8 because rows end on a multiple of 4 bytes.
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    const Bytes rgbx = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    const Bytes rgba = {1, 2, 3, 0, 4, 5, 6, 0x80, 7, 8, 9, 0xFF, 10, 11, 12, 0};
    // kMaskRows hides the first pixel of the first stored row and the second pixel of the second.
    // A hidden pixel keeps its colour and only gets alpha 0: bytes 1, 2, 3 become 0x00030201. One
    // alpha byte other than zero is enough to turn the mask off for the image, and a mask that
    // lacks a single byte is ignored as a whole, even for its complete first row.
    struct Case {
        const char* name;
        Bytes image;
        std::vector<uint32_t> want;
    } cases[] = {
        {"1-bit", IconImage(1, mono, kMaskRows), {0x00102030, 0xFF405060, 0xFF405060, 0x00102030}},
        // In a bitmap file these bytes would be alpha; an icon's palette keeps them reserved.
        {"1-bit, fourth palette bytes set", IconImage(1, mono, Bytes(8, 0), true),
         {0xFF102030, 0xFF405060, 0xFF405060, 0xFF102030}},
        {"24-bit", IconImage(24, rgb, kMaskRows), {0x00030201, 0xFF060504, 0xFF090807, 0x000C0B0A}},
        {"32-bit, all alpha zero", IconImage(32, rgbx, kMaskRows), {0x00030201, 0xFF060504, 0xFF090807, 0x000C0B0A}},
        {"32-bit with alpha: mask not applied", IconImage(32, rgba, Bytes(8, 0xFF)),
         {0x00030201, 0x80060504, 0xFF090807, 0x000C0B0A}},
        {"mask one byte short: opaque", IconImage(24, rgb, Bytes(kMaskRows.begin(), kMaskRows.end() - 1)),
         {0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A}},
        {"no mask: opaque", IconImage(24, rgb, {}), {0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The directory says 24 bits for every case, also for the 1-bit and 32-bit images; the
        // pixels must follow the bitmap's own header.
        const Decoded d = DecodeFile(IconFileBytes(1, {{2, 2, 0, 0, 1, 24, c.image}}));
        ASSERT_TRUE(d.decoded);
        EXPECT_EQ(d.pixels, c.want);
    }
    // The mask is read from the entry's own bytes, not from what follows it in the file.
    const Bytes shortEntry = IconImage(24, rgb, {});
    Bytes file = IconFileBytes(1, {{2, 2, 0, 0, 1, 24, shortEntry}});
    // Added after the directory was written, so the entry's size field does not cover these rows.
    file.insert(file.end(), kMaskRows.begin(), kMaskRows.end());
    EXPECT_EQ(DecodeFile(file).pixels, (std::vector<uint32_t>{0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A}));
}

TEST(Icon, DirectoryDiagnostics) {
    const Bytes good = IconImage32(0);
    struct Case {
        const char* name;
        Bytes file;
        uint32_t code;
    };
    Bytes withCount0 = IconFileBytes(1, {});
    // With the bare 6 bytes the file would count as ending in its header, so it is made longer to
    // reach the check of the entry count.
    withCount0.resize(30, 0);
    Bytes offsetPast = IconFileBytes(1, {{2, 2, 0, 0, 1, 32, good}});
    // Byte 18 is the data offset of the first entry (6 + 12) and byte 14 its data size (6 + 8). An
    // offset equal to the file size is the first one outside the file.
    SetU32(offsetPast, 18, uint32_t(offsetPast.size()));
    Bytes offsetInside = IconFileBytes(1, {{2, 2, 0, 0, 1, 32, good}});
    // The directory takes up bytes 0 to 21, so 21 is the highest offset that still falls inside
    // it.
    SetU32(offsetInside, 18, 21);
    Bytes sizePast = IconFileBytes(1, {{2, 2, 0, 0, 1, 32, good}});
    SetU32(sizePast, 14, uint32_t(good.size() + 1));
    Bytes directoryPast = IconFileBytes(1, {{2, 2, 0, 0, 1, 32, good}});
    // Low byte of the entry count: 9 entries need 6 + 9 * 16 = 150 bytes, but the file has 86.
    directoryPast[4] = 9;
    const Case cases[] = {
        {"no entries", withCount0, kIconNoEntries},
        {"directory past the end", directoryPast, kIconEndInDirectory},
        {"reserved byte", IconFileBytes(1, {{2, 2, 0, 1, 1, 32, good}}), kIconReservedNotZero},
        {"icon planes 2", IconFileBytes(1, {{2, 2, 0, 0, 2, 32, good}}), kIconBadPlanes},
        {"icon bit count 16", IconFileBytes(1, {{2, 2, 0, 0, 1, 16, good}}), kIconBadBitCount},
        {"cursor hotspot x equal to the width", IconFileBytes(2, {{2, 2, 0, 0, 2, 1, good}}), kIconHotspotOutside},
        {"data offset past the end", offsetPast, kIconBadDataOffset},
        {"data offset inside the directory", offsetInside, kIconBadDataOffset},
        {"data size past the end", sizePast, kIconBadDataSize},
        {"data size below 40", IconFileBytes(1, {{2, 2, 0, 0, 1, 32, Bytes(39, 0)}}), kIconBadDataSize},
        {"odd bitmap height", IconFileBytes(1, {{2, 2, 0, 0, 1, 32, [] {
                                                     Bytes d = IconImage32(0);
                                                     // Byte 8 of the bitmap header is the height; an odd
                                                     // one cannot be split evenly into colour rows and
                                                     // mask rows.
                                                     SetU32(d, 8, 3);
                                                     return d;
                                                 }()}}),
         kBmpOddIconHeight},
    };
    for (const Case& c : cases) {
        Decoded d = DecodeFile(c.file);
        EXPECT_FALSE(d.parsed) << c.name;
        // Compares the whole list, so a second report after the first would fail as well.
        EXPECT_EQ(d.codes, std::vector<uint32_t>{c.code}) << c.name;
    }
    // A hotspot inside the image and a width byte of 0 (256) are fine.
    EXPECT_TRUE(DecodeFile(IconFileBytes(2, {{2, 2, 0, 0, 1, 1, good}})).parsed);
    // A hotspot x of 255 is inside only if the width byte 0 is read as 256.
    EXPECT_TRUE(DecodeFile(IconFileBytes(2, {{0, 2, 0, 0, 255, 1, good}})).parsed);
}

// The header is complete and announces one entry, but the file stops there; this is reported as an
// end in the header, not in the directory.
TEST(Icon, SixBytesOrFewer) {
    const Bytes file = {0, 0, 1, 0, 1, 0};
    IconFile icon;
    RecordingSink sink;
    EXPECT_FALSE(ParseIconFile(&icon, file.data(), file.data() + file.size(), &sink.sink));
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].code, kIconEndInHeader);
}

}  // namespace

/*
 * Recognises image kinds from a few leading bytes and the length, then follows some of them
 * through parsing and decoding. Helper functions build each buffer in memory, the table feeds it
 * to the detector and compares the kind, and a separate test settles a buffer that fits two kinds.
 * The bitmap and raw picture tests go on to decoded pixels, and one test covers label lookups. The
 * tests share no state.
 */
#include "image/image.h"
#include "tests/image/image_test_support.h"

#include <gtest/gtest.h>

namespace {

// The zero fill makes every field that a case does not name read as 0, so the size can be set to a
// limit without touching the signature. A size below the list's length would cut the list.
Bytes Sized(std::initializer_list<uint8_t> start, size_t size) {
    Bytes b(start);
    b.resize(size, 0);
    return b;
}

// Takes the buffer by value, so calls can be nested and a shared buffer such as tim or wad stays
// unchanged for the next row.
Bytes WithU32(Bytes b, size_t at, uint32_t v) {
    SetU32(b, at, v);
    return b;
}

TEST(DetectImageKind, TableOfSignatures) {
    Bytes didOk = Sized({2, 10, 0, 20, 0}, 40);
    Bytes didNotIncreasing = Sized({2, 20, 0, 10, 0}, 40);
    // With one frame, the count and the offset table fill bytes 0 to 2. Offset 2 therefore points
    // into the table, and 3 is the first that can be valid. Offset 40 in a 40-byte file is one
    // past the last byte.
    Bytes didFirstTwo = Sized({1, 2, 0}, 40);
    Bytes didFirstThree = Sized({1, 3, 0}, 40);
    Bytes didPastEnd = Sized({1, 40, 0}, 40);
    Bytes wad = WithU32(WithU32(Sized({'W', 'A', 'D', '2'}, 100), 4, 2), 8, 36);  // 2 x 32 + 36 = 100
    // The word at byte 8 is 100 - 8 = 92, the largest accepted for this length; later rows put 93
    // and 11 there, or change the flags at byte 4.
    Bytes tim = WithU32(WithU32(Sized({0x10}, 100), 4, 9), 8, 92);
    struct Case {
        const char* name;
        Bytes bytes;
        ImageKind want;
    };
    const Case cases[] = {
        {"PCX of 129 bytes", Sized({0x0A, 5, 1}, 129), kImagePcx},
        {"PCX of exactly 128 bytes", Sized({0x0A, 5, 1}, 128), kImageNone},
        {"PCX version 1", Sized({0x0A, 1, 1}, 200), kImageNone},
        {"PCX version 6", Sized({0x0A, 6, 1}, 200), kImageNone},
        {"PCX encoding 2", Sized({0x0A, 0, 2}, 200), kImageNone},
        {"icon", Sized({0, 0, 1, 0}, 21), kImageIconCursor},
        {"cursor", Sized({0, 0, 2, 0}, 21), kImageIconCursor},
        {"icon of 20 bytes", Sized({0, 0, 1, 0}, 20), kImageNone},
        {"bitmap", Sized({'B', 'M'}, 21), kImageBmp},
        {"bitmap with reserved words", Sized({'B', 'M', 0, 0, 0, 0, 0, 0, 1}, 40), kImageNone},
        {"sprite", WithU32(WithU32(Sized({'I', 'D', 'S', 'P'}, 17), 4, 2), 8, 3), kImageSprite},
        {"sprite orientation 4", WithU32(WithU32(Sized({'I', 'D', 'S', 'P'}, 17), 4, 2), 8, 4), kImageSprite},
        {"sprite orientation 5", WithU32(WithU32(Sized({'I', 'D', 'S', 'P'}, 17), 4, 2), 8, 5), kImageNone},
        {"Quake sprite", WithU32(Sized({'I', 'D', 'S', 'P'}, 17), 4, 1), kImageSprite},
        {"sprite version 3", WithU32(Sized({'I', 'D', 'S', 'P'}, 17), 4, 3), kImageNone},
        {"DID sprite", didOk, kImageDidSprite},
        {"DID offsets not increasing", didNotIncreasing, kImageNone},
        {"DID first offset 2", didFirstTwo, kImageNone},
        {"DID first offset 3", didFirstThree, kImageDidSprite},
        {"DID offset past the end", didPastEnd, kImageNone},
        {"ILBM", Sized({'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M'}, 13), kImageIff},
        {"PBM", Sized({'F', 'O', 'R', 'M', 0, 0, 0, 0, 'P', 'B', 'M', ' '}, 13), kImageIff},
        {"ACBM", Sized({'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'C', 'B', 'M'}, 13), kImageIff},
        {"FORM of another type", Sized({'F', 'O', 'R', 'M', 0, 0, 0, 0, '8', 'S', 'V', 'X'}, 13), kImageNone},
        {"WAD whose directory ends at the end", wad, kImageWad},
        {"WAD whose directory ends past the end", WithU32(wad, 8, 37), kImageNone},
        {"TIM", tim, kImageTim},
        {"TIM flags 5 in the low bits", WithU32(tim, 4, 5), kImageNone},
        {"TIM flags 16", WithU32(tim, 4, 16), kImageNone},
        {"TIM block end past n - 8", WithU32(tim, 8, 93), kImageNone},
        {"TIM block end 11", WithU32(tim, 8, 11), kImageNone},
        {"raw picture", Sized({'w', 'a', 'r', ' '}, 64772), kImageRawWar},
        {"raw picture one byte short", Sized({'w', 'a', 'r', ' '}, 64771), kImageNone},
        {"raw picture one byte long", Sized({'w', 'a', 'r', ' '}, 64773), kImageNone},
        {"empty", Bytes{}, kImageNone},
    };
    for (const Case& c : cases) EXPECT_EQ(DetectImageKind(c.bytes.data(), c.bytes.size()), c.want) << c.name;
}

TEST(DetectImageKind, EarlierTestsWin) {
    // Bytes 0-2 of a PCX header (0x0A, version, encoding) also read as a DID frame count of 10
    // and a first frame offset: with valid encoding 1 the file is a PCX, with encoding 2 a DID sprite.
    Bytes both = Sized({0x0A, 5, 1}, 700);
    // Offsets 1 to 9 become 0x0210 to 0x0290, or 528 to 656: increasing and inside the 700 bytes.
    // The first offset is 0x0105 = 261 with encoding 1 and 0x0205 = 517 with encoding 2, below 528
    // both times, so the DID reading holds in both checks.
    for (uint32_t k = 1; k < 10; ++k) {
        both[1 + 2 * k] = uint8_t(0x10 * k);
        both[2 + 2 * k] = 2;
    }
    EXPECT_EQ(DetectImageKind(both.data(), both.size()), kImagePcx);
    both[2] = 2;
    EXPECT_EQ(DetectImageKind(both.data(), both.size()), kImageDidSprite);
}

TEST(DetectTextureKind, OnlyBitmapsThenTim) {
    Bytes bmp = Sized({'B', 'M'}, 21);
    Bytes tim = WithU32(WithU32(Sized({0x10}, 100), 4, 9), 8, 92);
    Bytes pcx = Sized({0x0A, 5, 1}, 129);
    EXPECT_EQ(DetectTextureKind(bmp.data(), bmp.size()), kImageBmp);
    EXPECT_EQ(DetectTextureKind(tim.data(), tim.size()), kImageTim);
    EXPECT_EQ(DetectTextureKind(pcx.data(), pcx.size()), kImageNone);
    ImageDocument document;
    EXPECT_FALSE(ParseTextureImage(&document, bmp.data(), bmp.data() + bmp.size()));  // 21 bytes: too short
    EXPECT_EQ(document.kind, kImageNone);
}

TEST(ParseTextureImage, ReadsBitmapsWithoutASink) {
    // 1x1 24-bit bitmap whose pixel offset lies past the end: taken as 14, the pixels follow the header.
    Bytes file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0};
    Bytes dib = InfoHeader(40, 1, 1, 24, 0);
    file.insert(file.end(), dib.begin(), dib.end());
    // One pixel, blue first, and a padding byte that fills the row to four bytes. It decodes to
    // red 3, green 2 and blue 1 with full alpha.
    file.insert(file.end(), {1, 2, 3, 0});
    ImageDocument document;
    ASSERT_TRUE(ParseTextureImage(&document, file.data(), file.data() + file.size()));
    EXPECT_EQ(document.kind, kImageBmp);
    uint32_t pixel = 0;
    ASSERT_TRUE(DecodeSubImage(document, 0, &pixel, nullptr));
    EXPECT_EQ(pixel, 0xFF030201u);
    ReleaseImage(&document);
}

TEST(ImageLabels, RolesAndFormats) {
    EXPECT_STREQ(SubImageRoleLabel(0), "");
    EXPECT_STREQ(SubImageRoleLabel(4), "Mip Level");
    EXPECT_STREQ(SubImageRoleLabel(5), "Frame");
    EXPECT_STREQ(SubImageRoleLabel(6), "");
    EXPECT_STREQ(PixelFormatName(10), "262,144 colors (HAM8 indexed)");
    EXPECT_STREQ(PixelFormatName(20), "High Color (R6G6B6)");
    EXPECT_STREQ(PixelFormatName(21), "unknown");
}

TEST(RawWar, PaletteAndTopRowFirstPixels) {
    // 4 signature bytes, 768 palette bytes and 320 x 200 = 64000 pixels make 64772, so the pixels
    // start at 772.
    Bytes file = Sized({'w', 'a', 'r', ' '}, 64772);
    file[4 + 3 * 7] = 63;       // entry 7: red 255
    file[4 + 3 * 9 + 2] = 32;   // entry 9: blue 130
    file[772] = 7;              // top-left pixel
    file[772 + 199 * 320 + 1] = 9;  // bottom row, second pixel
    Decoded d = DecodeFile(file);
    ASSERT_TRUE(d.parsed && d.decoded);
    EXPECT_EQ(d.info.width, 320u);
    EXPECT_EQ(d.info.height, 200u);
    EXPECT_EQ(d.info.format, uint8_t(PixelFormat::R6G6B6));
    EXPECT_EQ(d.info.paletteSize, 256);
    // Decoded rows run from the bottom up: the file's first row is the last in the buffer, so the
    // top-left pixel lands at 199 x 320 and the bottom row starts at 0.
    EXPECT_EQ(d.pixels[199 * 320], 0xFFFF0000u);
    EXPECT_EQ(d.pixels[1], 0xFF000082u);
    EXPECT_EQ(d.pixels[0], 0xFF000000u);
}

}  // namespace

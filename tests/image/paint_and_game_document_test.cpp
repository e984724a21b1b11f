// The IFF, PCX, TIM, WAD and sprite kinds through the image document: what
// the viewer, the thumbnailers and the probe see.
#include "image/image.h"

#include "tests/image/paint_and_game_fixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The chunk's payload is 20 bytes, with multi-byte values in big-endian order: size, a zero
// position, four single bytes starting with the plane count and holding the compression third, the
// transparent colour, the aspect and the page size. The page repeats the picture's own size.
Bytes Bmhd(uint32_t width, uint32_t height, uint32_t planes, uint32_t compression = 0) {
    Bytes b;
    PutBe16(b, width);
    PutBe16(b, height);
    PutBe32(b, 0);
    b += Bytes{char(planes), 0, char(compression), 0};
    PutBe16(b, 0);
    b += Bytes{1, 1};
    PutBe16(b, width);
    PutBe16(b, height);
    return IffChunk("BMHD", b);
}

// One plane and two colours, black and white. Each row of 16 pixels takes two bytes with the
// leftmost pixel in the top bit, so 80 00 lights pixel 0 of row 0 and 01 00 lights pixel 7 of row
// 1. TINY has its own size ahead of its row and no colours of its own.
Bytes IffFile() {
    Bytes tiny;
    PutBe16(tiny, 2);
    PutBe16(tiny, 1);
    // The length is given because the data contains zero bytes, at which a plain literal would be
    // cut short.
    tiny += Bytes("\x40\0", 2);  // plane 0: pixel 1
    return IffForm("ILBM", Bmhd(16, 2, 1) + IffChunk("CMAP", Bytes("\0\0\0\xff\xff\xff", 6)) +
                            IffChunk("BODY", Bytes("\x80\0\x01\0", 4)) + IffChunk("TINY", tiny));
}

// The fields and the two zero fills add up to the 128-byte header: 16 bytes up to the resolution,
// 49 of fill, 5 for planes, bytes per line and palette type, then 58. Keep that sum when changing
// a field, since the pixel data follows directly.
Bytes PcxFile() {
    Bytes b;
    b += Bytes{10, 5, 1, 8};
    PutLe16(b, 0);
    PutLe16(b, 0);
    // The window's corners are inclusive, so a right edge of 2 means three pixels and a bottom
    // edge of 0 one row.
    PutLe16(b, 2);  // 3 x 1
    PutLe16(b, 0);
    PutLe16(b, 72);
    PutLe16(b, 72);
    b += Bytes(49, '\0');
    b += char(1);
    PutLe16(b, 4);
    PutLe16(b, 1);
    b += Bytes(58, '\0');
    // C2 is a run of two, so this unpacks to 1, 2, 3, 3: the four bytes per line promised above.
    // The last 3 is padding beyond the width of three.
    b += Bytes{1, 2, char(0xC2), 3};
    // The marker 12 precedes the 768 palette bytes that end the file; entry i is pure red of
    // strength i.
    b += char(12);
    for (uint32_t i = 0; i < 256; ++i) b += Bytes{char(i), 0, 0};
    return b;
}

// Builds a 4-bit picture. Bit 3 of the flags announces the colour table, so it has to agree with
// whether that block is written.
Bytes TimFile(bool withClut) {
    Bytes b;
    PutLe32(b, 0x10);
    PutLe32(b, withClut ? 8 : 0);
    if (withClut) {
        // Block lengths include their own 12-byte head. The 32 colours of two bytes make 64 bytes,
        // enough for two palettes of 16.
        PutLe32(b, 12 + 64);
        PutLe16(b, 0);
        PutLe16(b, 480);
        PutLe16(b, 32);
        PutLe16(b, 1);
        // Red sits in the low five bits, so i sets only red up to 31. The top bit keeps entry 0
        // from being the word zero.
        for (uint32_t i = 0; i < 32; ++i) PutLe16(b, 0x8000 | i);
    }
    PutLe32(b, 12 + 4);
    PutLe16(b, 0);
    PutLe16(b, 0);
    // Width counts 16-bit words: one word holds four 4-bit pixels, which makes the picture 4 x 2
    // in four bytes.
    PutLe16(b, 1);
    PutLe16(b, 2);
    b += Bytes("\x10\x32\x54\x76", 4);
    return b;
}

// A 12-byte header, one 780-byte item (8 of size, 2 pixels, 2 of colour count, 768 of palette) and
// a 32-byte directory entry. The directory therefore starts at 12 + 780 = 792, and the entry
// points back to the item at 12.
Bytes WadFile() {
    Bytes item;
    PutLe32(item, 2);
    PutLe32(item, 1);
    item += Bytes{5, 6};
    PutLe16(item, 256);
    for (uint32_t i = 0; i < 256; ++i) item += Bytes{0, char(i), 0};
    Bytes b("WAD3");
    PutLe32(b, 1);
    PutLe32(b, uint32_t(12 + item.size()));
    b += item;
    PutLe32(b, 12);
    PutLe32(b, uint32_t(item.size()));
    PutLe32(b, uint32_t(item.size()));
    b += Bytes{0x42, 0, 0, 0};
    b += Bytes(16, 'n');
    return b;
}

// Two frames share one grey palette. Each frame has a 20-byte head ending in its own size, 1 x 2,
// and pixel values that differ by frame, so a mix-up of frames shows in the decoded colours.
Bytes SpriteFile() {
    Bytes b("IDSP");
    for (uint32_t v : {2u, 2u, 1u, 0u, 1u, 1u, 2u, 0u, 0u}) PutLe32(b, v);
    PutLe16(b, 256);
    for (uint32_t i = 0; i < 256; ++i) b += Bytes{char(i), char(i), char(i)};
    for (int frame = 0; frame < 2; ++frame) {
        for (uint32_t v : {0u, 0u, 0u, 1u, 2u}) PutLe32(b, v);
        b += Bytes{char(10 + frame), char(20 + frame)};
    }
    return b;
}

// These 19 bytes hold no colour table, so the test compares pixels with the palette the document
// reports.
Bytes DidFile() {
    Bytes b{1, 3, 0};
    b += Bytes{2, 1, 1, 2, 3, 4};  // 4 x 1, one byte per plane
    b += Bytes(10, '\0');
    return b;
}

// Ties a parsed document to its bytes and releases it on scope exit, which also covers a test that
// returns early from a failed ASSERT. Decoding is handed only the document, so the file stays a
// member for as long as the document is in use.
struct Document {
    Bytes file;
    ImageDocument document{};
    bool parsed = false;
    RecordingSink sink;
    explicit Document(Bytes bytes) : file(std::move(bytes)) {
        parsed = ParseImage(&document, Begin(file), End(file), &sink.sink);
    }
    ~Document() {
        // Only a successful parse is released.
        if (parsed) ReleaseImage(&document);
    }
    std::vector<uint32_t> Decode(uint32_t index) {
        const SubImageInfo info = GetSubImageInfo(document, index);
        // The fill value makes a pixel the decoder never wrote stand out in the comparisons.
        std::vector<uint32_t> pixels(size_t(info.width) * info.height, 0xDEADBEEF);
        EXPECT_TRUE(DecodeSubImage(document, index, pixels.data(), &sink.sink));
        return pixels;
    }
};

// Role and format are stored as plain bytes, hence the casts of the expected enum values.
void ExpectInfo(const SubImageInfo& info, uint32_t width, uint32_t height, SubImageRole role, PixelFormat format,
                uint32_t paletteSize) {
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(info.height, height);
    EXPECT_EQ(info.role, uint8_t(role));
    EXPECT_EQ(info.format, uint8_t(format));
    EXPECT_EQ(info.paletteSize, paletteSize);
}

TEST(PaintAndGameDocument, Iff) {
    Document d(IffFile());
    ASSERT_TRUE(d.parsed);
    EXPECT_EQ(d.document.kind, kImageIff);
    ASSERT_EQ(SubImageCount(d.document), 2u);
    ExpectInfo(GetSubImageInfo(d.document, 0), 16, 2, SubImageRole::None, PixelFormat::Mono, 2);
    ExpectInfo(GetSubImageInfo(d.document, 1), 2, 1, SubImageRole::Thumbnail, PixelFormat::Mono, 2);
    const std::vector<uint32_t> picture = d.Decode(0);
    EXPECT_EQ(PixelAt(picture, 16, 2, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(picture, 16, 2, 7, 1), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(picture, 16, 2, 1, 0), 0xFF000000u);
    EXPECT_EQ(d.Decode(1), (std::vector<uint32_t>{0xFF000000, 0xFFFFFFFF}));
    // Index 2 is one past the last picture: its info is all zero and decoding it fails.
    ExpectInfo(GetSubImageInfo(d.document, 2), 0, 0, SubImageRole::None, PixelFormat::Unknown, 0);
    uint32_t unused = 0;
    EXPECT_FALSE(DecodeSubImage(d.document, 2, &unused, nullptr));
    uint32_t palette[256];
    ASSERT_TRUE(GetSubImagePalette(d.document, 0, palette));
    EXPECT_EQ(palette[1], 0xFFFFFFFFu);
}

TEST(PaintAndGameDocument, IffPaletteOnly) {
    Bytes cmap;
    // The red byte wraps after 255, so colour 299 has red 299 - 256 = 43, or 2B.
    for (uint32_t i = 0; i < 300; ++i) cmap += Bytes{char(i), 0, 0};
    Document d(IffForm("ILBM", IffChunk("CMAP", cmap)));
    ASSERT_TRUE(d.parsed);
    ASSERT_EQ(SubImageCount(d.document), 1u);
    // The caller's palette holds 256 entries; the strip shows every colour.
    ExpectInfo(GetSubImageInfo(d.document, 0), 300, 1, SubImageRole::Palette, PixelFormat::R8G8B8, 256);
    const std::vector<uint32_t> strip = d.Decode(0);
    EXPECT_EQ(strip[299], 0xFF2B0000u);
    // The extra entry is a guard: it must keep its value although the file has 300 colours.
    std::vector<uint32_t> palette(257, 0x12345678);
    ASSERT_TRUE(GetSubImagePalette(d.document, 0, palette.data()));
    EXPECT_EQ(palette[255], 0xFFFF0000u);
    EXPECT_EQ(palette[256], 0x12345678u);
}

TEST(PaintAndGameDocument, Pcx) {
    Document d(PcxFile());
    ASSERT_TRUE(d.parsed);
    EXPECT_EQ(d.document.kind, kImagePcx);
    EXPECT_EQ(SubImageCount(d.document), 1u);
    ExpectInfo(GetSubImageInfo(d.document, 0), 3, 1, SubImageRole::None, PixelFormat::Indexed8, 256);
    EXPECT_EQ(d.Decode(0), (std::vector<uint32_t>{0xFF010000, 0xFF020000, 0xFF030000}));
    uint32_t palette[256];
    ASSERT_TRUE(GetSubImagePalette(d.document, 0, palette));
    EXPECT_EQ(palette[200], 0xFFC80000u);
}

TEST(PaintAndGameDocument, TimPalettesAreSubImages) {
    Document d(TimFile(true));
    ASSERT_TRUE(d.parsed);
    EXPECT_EQ(d.document.kind, kImageTim);
    ASSERT_EQ(SubImageCount(d.document), 2u);
    ExpectInfo(GetSubImageInfo(d.document, 1), 4, 2, SubImageRole::Palette, PixelFormat::Indexed4, 16);
    const std::vector<uint32_t> second = d.Decode(1);
    uint32_t palette[256];
    ASSERT_TRUE(GetSubImagePalette(d.document, 1, palette));
    // Top row 0, 1, 2, 3 (low nibble first) in palette 1.
    EXPECT_EQ(PixelAt(second, 4, 2, 3, 0), palette[3]);
    EXPECT_EQ(PixelAt(second, 4, 2, 0, 1), palette[4]);
    // Palette 1 starts at table colour 16. Five-bit red 16 widens to eight bits as 16 * 8 + 16 / 4
    // = 132, or 84 in hex.
    EXPECT_EQ(palette[0], 0xFF000000u | 0x84 << 16);

    Document plain(TimFile(false));
    ASSERT_TRUE(plain.parsed);
    EXPECT_EQ(SubImageCount(plain.document), 1u);
    // Without a colour table there is still one sub-image in the palette role, but its palette
    // size is 0.
    ExpectInfo(GetSubImageInfo(plain.document, 0), 4, 2, SubImageRole::Palette, PixelFormat::Indexed4, 0);
}

TEST(PaintAndGameDocument, TimAsASceneTexture) {
    const Bytes file = TimFile(true);
    EXPECT_EQ(DetectTextureKind(Begin(file), file.size()), kImageTim);
    ImageDocument document;
    ASSERT_TRUE(ParseTextureImage(&document, Begin(file), End(file)));
    EXPECT_EQ(document.kind, kImageTim);
    std::vector<uint32_t> pixels(8);
    EXPECT_TRUE(DecodeSubImage(document, 0, pixels.data(), nullptr));
    // The document is released before it is used for the next parse, which must refuse PCX as a
    // texture and leave no kind behind.
    ReleaseImage(&document);
    const Bytes pcx = PcxFile();
    EXPECT_FALSE(ParseTextureImage(&document, Begin(pcx), End(pcx)));
    EXPECT_EQ(document.kind, kImageNone);
}

TEST(PaintAndGameDocument, WadSpriteAndDid) {
    Document wad(WadFile());
    ASSERT_TRUE(wad.parsed);
    EXPECT_EQ(wad.document.kind, kImageWad);
    ExpectInfo(GetSubImageInfo(wad.document, 0), 2, 1, SubImageRole::None, PixelFormat::Indexed8, 256);
    EXPECT_EQ(wad.Decode(0), (std::vector<uint32_t>{0xFF000500, 0xFF000600}));

    Document sprite(SpriteFile());
    ASSERT_TRUE(sprite.parsed);
    EXPECT_EQ(sprite.document.kind, kImageSprite);
    ASSERT_EQ(SubImageCount(sprite.document), 2u);
    ExpectInfo(GetSubImageInfo(sprite.document, 1), 1, 2, SubImageRole::None, PixelFormat::Indexed8, 256);
    // Additive: alpha 0, colour kept.
    EXPECT_EQ(sprite.Decode(1), (std::vector<uint32_t>{0x00151515, 0x000B0B0B}));

    Document did(DidFile());
    ASSERT_TRUE(did.parsed);
    EXPECT_EQ(did.document.kind, kImageDidSprite);
    ExpectInfo(GetSubImageInfo(did.document, 0), 4, 1, SubImageRole::Frame, PixelFormat::Indexed8, 256);
    uint32_t palette[256];
    ASSERT_TRUE(GetSubImagePalette(did.document, 0, palette));
    EXPECT_EQ(did.Decode(0), (std::vector<uint32_t>{palette[1], palette[2], palette[3], palette[4]}));
    EXPECT_EQ(palette[0], 0u);
}

TEST(PaintAndGameDocument, FailedParsesLeaveNoKind) {
    Bytes badPcx = PcxFile();
    // Byte 3 is the bits per pixel, changed here from 8 to 3.
    badPcx[3] = 3;
    Bytes emptyWad = WadFile();
    // The directory entry is the file's last 32 bytes and its compression flag is byte 13 of it,
    // hence 32 - 13 = 19 from the end.
    emptyWad[emptyWad.size() - 19] = 1;  // compressed: skipped, nothing left
    for (const Bytes& file : {badPcx, emptyWad}) {
        ImageDocument document;
        RecordingSink sink;
        EXPECT_FALSE(ParseImage(&document, Begin(file), End(file), &sink.sink));
        EXPECT_EQ(document.kind, kImageNone);
    }
}

// The reader for the prefix sweep. A failed parse also tells whether the prefix was too short to
// be recognised as any kind, and a successful one decodes every sub-image and each palette that
// has entries.
PrefixRead ReadDocument(const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    ImageDocument document;
    const bool recognised = DetectImageKind(first, uint64_t(end - first)) != kImageNone;
    if (!ParseImage(&document, first, end, sink)) return {false, false, !recognised};
    bool decoded = true;
    for (uint32_t i = 0; i < SubImageCount(document); ++i) {
        const SubImageInfo info = GetSubImageInfo(document, i);
        std::vector<uint32_t> pixels(size_t(info.width) * info.height);
        // The call stands before the && so that a failure does not stop later sub-images from
        // being decoded.
        decoded = DecodeSubImage(document, i, pixels.data(), sink) && decoded;
        uint32_t palette[256];
        if (info.paletteSize) decoded = GetSubImagePalette(document, i, palette) && decoded;
    }
    ReleaseImage(&document);
    return {true, decoded};
}

// One reader serves all kinds because ParseImage finds the kind from the bytes. TIM is swept in
// both layouts, since the colour table block shifts where the pixels lie.
TEST(PaintAndGameDocument, EveryPrefixOfEveryKindIsSafe) {
    const PrefixSweep sweeps[] = {
        {"IFF", ReadDocument, IffFile()},         {"PCX", ReadDocument, PcxFile()},
        {"TIM with CLUT", ReadDocument, TimFile(true)}, {"TIM", ReadDocument, TimFile(false)},
        {"WAD", ReadDocument, WadFile()},         {"sprite", ReadDocument, SpriteFile()},
        {"DID sprite", ReadDocument, DidFile()},
    };
    for (const PrefixSweep& sweep : sweeps) ExpectEveryPrefixReadOrReported(sweep);
}

}  // namespace

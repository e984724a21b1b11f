// The portable halves of the thumbnailers: the raster kinds they take, the
// premultiplication rule and the square crop of a rendered picture.
#include "thumbnails/thumbnail_pixels.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/thumbnails/raster_fixtures.h"

namespace {

using namespace thumbnail_fixtures;

const uint8_t* Begin(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }
const uint8_t* End(const Bytes& b) { return Begin(b) + b.size(); }

// The bitmap's pixels as the shell receives them, or empty when refused.
std::vector<uint32_t> ThumbnailPixels(const Bytes& file, SubImageInfo* info = nullptr) {
    ImageDocument document;
    // A refused file returns before ReleaseImage; only a document that was parsed is released. In
    // that case info is left untouched too.
    if (!ParseThumbnailImage(&document, Begin(file), End(file))) return {};
    const SubImageInfo i = GetSubImageInfo(document, 0);
    if (info) *info = i;
    // The filler makes a pixel the decoder skipped show up as a wrong value instead of a plausible
    // zero.
    std::vector<uint32_t> pixels(size_t(i.width) * i.height, 0xDEADBEEF);
    // A failed decode also ends as an empty vector, so callers see one sign for both kinds of
    // refusal. The document is released either way.
    if (!DecodeThumbnailPixels(document, pixels.data())) pixels.clear();
    ReleaseImage(&document);
    return pixels;
}

TEST(Premultiply, EveryColourAndAlphaIsFloorOfTheProduct) {
    std::vector<uint32_t> pixels;
    // Red and green each meet all 256 values at every alpha, 65,536 pixels in all. Blue only runs
    // from 0 to 85.
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t c = 0; c < 256; ++c) pixels.push_back(a << 24 | c << 16 | (255 - c) << 8 | c / 3);
    }
    std::vector<uint32_t> premultiplied = pixels;
    PremultiplyPixels(premultiplied.data(), premultiplied.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t p = pixels[i], a = p >> 24;
        // Integer division gives the floor: at alpha 127 a red of 3 becomes 381 / 255 = 1, and a
        // green of 252 becomes 32,004 / 255 = 125. Rounding to nearest would give 126 for the
        // green and fail.
        const uint32_t want = a << 24 | ((p >> 16 & 255) * a / 255) << 16 | ((p >> 8 & 255) * a / 255) << 8 |
                              (p & 255) * a / 255;
        ASSERT_EQ(premultiplied[i], want) << "pixel " << std::hex << p;
    }
}

TEST(RasterThumbnail, HalfAlphaBitmapPixelsArePremultiplied) {
    // Bytes B, G, R, A of 0x80FF0000 come out as 00 00 80 80; alpha 127 as 00 00 7F 7F.
    const Bytes file = Bitmap32(2, 1, {0x80FF0000, 0x7FFF0000});
    EXPECT_EQ(ThumbnailPixels(file), (std::vector<uint32_t>{0x80800000, 0x7F7F0000}));
}

TEST(RasterThumbnail, KindsThatArePremultipliedAlreadyKeepTheirPixels) {
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"TIM with a transparent palette entry 0", TimWithTransparentZero()},
        {"additive sprite", HalfLifeSprite(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageDocument document;
        ASSERT_TRUE(ParseImage(&document, Begin(c.file), End(c.file), nullptr));
        const SubImageInfo info = GetSubImageInfo(document, 0);
        std::vector<uint32_t> decoded(size_t(info.width) * info.height);
        // The plain decode is the reference: the thumbnail path must return the same values, which
        // shows that it did not multiply by alpha again.
        ASSERT_TRUE(DecodeSubImage(document, 0, decoded.data(), nullptr));
        ReleaseImage(&document);
        EXPECT_EQ(ThumbnailPixels(c.file), decoded);
    }
    // Index-0 pixels of the TIM are fully transparent; the additive sprite keeps
    // its colours with alpha 0.
    EXPECT_EQ(ThumbnailPixels(TimWithTransparentZero())[0], 0u);
    // These pixels would catch a second multiplication at once, since alpha 0 would turn every
    // colour to 0.
    for (uint32_t p : ThumbnailPixels(HalfLifeSprite(1))) {
        EXPECT_EQ(p >> 24, 0u);
        EXPECT_NE(p & 0xFFFFFF, 0u);
    }
}

TEST(RasterThumbnail, OpaqueSpriteAndRawPictureComeOutOpaque) {
    SubImageInfo info;
    const std::vector<uint32_t> raw = ThumbnailPixels(RawWar(), &info);
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 200u);
    // Stops the test if the file was refused; an empty vector would otherwise pass the loop below
    // without checking anything.
    ASSERT_EQ(raw.size(), 320u * 200u);
    for (uint32_t p : raw) ASSERT_EQ(p >> 24, 255u);
    for (uint32_t p : ThumbnailPixels(HalfLifeSprite(0))) EXPECT_EQ(p >> 24, 255u);
}

TEST(RasterThumbnail, IconsAndUnknownBytesAreRefused) {
    const Bytes icon = Icon();
    ImageDocument document;
    // The viewer reads the icon; the thumbnailer leaves it to the shell.
    ASSERT_TRUE(ParseImage(&document, Begin(icon), End(icon), nullptr));
    // The same document is parsed into again below, so what it holds from the icon is released
    // first.
    ReleaseImage(&document);
    // The empty file passes equal begin and end pointers, so the parser has no byte it may read.
    for (const Bytes& file : {icon, Bytes(), Bytes(200, 'x')}) {
        EXPECT_FALSE(ParseThumbnailImage(&document, Begin(file), End(file)));
        // A refusal has to leave the kind at none, because DecodeThumbnailPixels is then called on
        // that document and must return false without writing to the null destination.
        EXPECT_EQ(document.kind, kImageNone);
        EXPECT_FALSE(DecodeThumbnailPixels(document, nullptr));
    }
}

// An n x n picture (rows top-down) with the given pixels set.
struct Picture {
    uint32_t n;
    std::vector<uint32_t> pixels;
    Picture(uint32_t side, std::initializer_list<std::pair<uint32_t, uint32_t>> drawn) : n(side), pixels(side * side) {
        // Only the top byte is set, and to 1, so a search that looked at colour alone or used a
        // threshold would miss the pixel.
        for (auto [x, y] : drawn) pixels[y * side + x] = 0x01000000;
    }
};

TEST(DrawnSquare, CoversEveryDrawnPixelWithTheShorterExtentCentred) {
    struct Case {
        const char* name;
        Picture picture;
        SquareCrop want;
    };
    // The longer extent sets the side. In the wide case columns 2 to 11 give 10, and rows 8 to 9
    // are centred by 8 - (10 - 2) / 2 = 4. At the bottom the side is 12, and centring on row 15
    // would run past the edge, so the top is held at 16 - 12 = 4.
    const Case cases[] = {
        {"one pixel", Picture(8, {{3, 5}}), {3, 5, 1}},
        {"last column and row", Picture(8, {{7, 7}, {6, 6}}), {6, 6, 2}},
        {"wide: rows centred", Picture(16, {{2, 8}, {11, 9}}), {2, 4, 10}},
        {"tall: columns centred", Picture(16, {{7, 1}, {8, 12}}), {2, 1, 12}},
        {"wide at the top: clamped to 0", Picture(16, {{0, 0}, {9, 0}}), {0, 0, 10}},
        {"wide at the bottom: clamped inside", Picture(16, {{0, 15}, {11, 15}}), {0, 4, 12}},
        {"whole picture", Picture(4, {{0, 0}, {3, 3}}), {0, 0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects 99, so a field that was never written fails its comparison.
        SquareCrop crop = {99, 99, 99};
        ASSERT_TRUE(FindDrawnSquare(reinterpret_cast<const uint8_t*>(c.picture.pixels.data()), c.picture.n,
                                    c.picture.n * 4, &crop));
        EXPECT_EQ(crop.left, c.want.left);
        EXPECT_EQ(crop.top, c.want.top);
        EXPECT_EQ(crop.side, c.want.side);
    }
}

TEST(DrawnSquare, AnyNonZeroByteCountsAndRowPitchIsHonoured) {
    // Rows of 3 pixels stored 5 pixels apart; the padding is drawn on but lies outside.
    std::vector<uint32_t> rows(3 * 5, 0);
    // Entries 3 and 4 are the padding of row 0. With a pitch of 20 bytes they must not count, so
    // the picture is still empty.
    rows[3] = rows[4] = 0xFFFFFFFF;
    SquareCrop crop;
    EXPECT_FALSE(FindDrawnSquare(reinterpret_cast<const uint8_t*>(rows.data()), 3, 20, &crop));
    // Row 2, column 1 by the real pitch. Reading the rows as packed would put this entry, number
    // 11, in a fourth row that does not exist.
    rows[2 * 5 + 1] = 0x00000100;  // green only, alpha 0
    ASSERT_TRUE(FindDrawnSquare(reinterpret_cast<const uint8_t*>(rows.data()), 3, 20, &crop));
    EXPECT_EQ(crop.left, 1u);
    EXPECT_EQ(crop.top, 2u);
    EXPECT_EQ(crop.side, 1u);
}

}  // namespace

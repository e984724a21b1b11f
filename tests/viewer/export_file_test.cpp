// What Export hands the encoder and the name it suggests; the Alpha view's greys.
#include <gtest/gtest.h>

#include "viewer/alpha_view.h"
#include "viewer/export_file.h"

#include <string>
#include <vector>

namespace {

// Alpha sits in the top byte of both values; decoded goes in as the single pixel and exported is
// what must be left in its place.
struct AlphaCase {
    const char* what;
    ExportAlpha alpha;
    uint32_t decoded, exported;
};

// Premultiplied colours are divided by their alpha, c * 255 / a, to the nearest whole. At alpha
// 0x80 a byte of 0x40 gives 127.5 and becomes 0x80, while 0x20 gives 63.75 and becomes 0x40. At
// alpha 0x10 a byte of 0xFF would give about 4064, hence the limit of 255. Alpha 0 offers nothing
// to divide by, so that pixel must come back unchanged.
TEST(ExportFile, PixelsBecomeStraightAlpha) {
    const AlphaCase cases[] = {
        {"straight stays", kExportStraight, 0x80FF4020u, 0x80FF4020u},
        {"straight transparent keeps its colour", kExportStraight, 0x00123456u, 0x00123456u},
        {"premultiplied half", kExportPremultiplied, 0x80804020u, 0x80FF8040u},
        {"premultiplied rounds to nearest", kExportPremultiplied, 0x03010203u, 0x0355AAFFu},
        {"premultiplied opaque stays", kExportPremultiplied, 0xFF102030u, 0xFF102030u},
        {"premultiplied transparent stays", kExportPremultiplied, 0x00000000u, 0x00000000u},
        {"premultiplied colour above its alpha is held at 255", kExportPremultiplied, 0x10FF0010u, 0x10FF00FFu},
        {"additive light made opaque", kExportAdditive, 0x00C08040u, 0xFFC08040u},
    };
    for (const AlphaCase& c : cases) {
        uint32_t pixel = c.decoded;
        // The same call also reverses the rows; with a 1 x 1 picture that has no effect, so the
        // conversion is seen alone.
        PrepareExportPixels(&pixel, 1, 1, c.alpha);
        EXPECT_EQ(pixel, c.exported) << c.what << std::hex << ": have " << pixel << ", want " << c.exported;
    }
}

// Each pixel records where it started, its row in the second byte and x in the lowest, so a
// misplaced row or column shows. At height 3 rows 0, 1, 2 must become 2, 1, 0 with the middle one
// staying put, and a single row must come back as it was.
TEST(ExportFile, RowsTurnTopDown) {
    for (uint32_t height : {1u, 2u, 3u, 4u}) {
        const uint32_t width = 3;
        std::vector<uint32_t> pixels;
        for (uint32_t row = 0; row < height; ++row)
            for (uint32_t x = 0; x < width; ++x) pixels.push_back(0xFF000000u | row << 8 | x);
        PrepareExportPixels(pixels.data(), width, height, kExportStraight);
        for (uint32_t row = 0; row < height; ++row)
            for (uint32_t x = 0; x < width; ++x)
                EXPECT_EQ(pixels[row * width + x], 0xFF000000u | (height - 1 - row) << 8 | x) << height << " " << row;
    }
    PrepareExportPixels(nullptr, 0, 0, kExportPremultiplied);  // nothing to touch
}

// Gives back the suggested name, or a marker text when the builder returns false, so that both
// outcomes can be compared as strings.
std::u16string Name(const std::u16string& path, uint32_t index, uint32_t count, uint32_t capacity = 300) {
    // One unit more than the builder is told about, filled with '#', shows a write just past the
    // capacity.
    std::vector<Utf16> out(capacity + 1, u'#');
    if (!BuildExportName(out.data(), capacity, path.c_str(), index, count)) return u"<does not fit>";
    EXPECT_EQ(out[capacity], u'#') << "written past the capacity";
    return out.data();
}

TEST(ExportFile, SuggestedNames) {
    EXPECT_EQ(Name(u"C:\\art\\cat.bmp", 0, 1), u"cat.png");
    EXPECT_EQ(Name(u"C:\\art\\frames.spr", 2, 3), u"frames-2.png");
    EXPECT_EQ(Name(u"C:\\art\\frames.spr", 0, 3), u"frames-0.png");
    // The last dot alone starts the extension, so "pic.tar" survives as the stem.
    EXPECT_EQ(Name(u"C:\\a.b\\pic.tar.tim", 11, 12), u"pic.tar-11.png");
    EXPECT_EQ(Name(u"C:\\art/noext", 0, 1), u"noext.png");
    // A dot that begins the name is part of the stem and doesn't start an extension.
    EXPECT_EQ(Name(u"C:\\art\\.hidden", 0, 1), u".hidden.png");
    // The index may be far above the count: a count above 1 is what adds it, and all ten digits
    // must appear.
    EXPECT_EQ(Name(u"C:\\x\\" + std::u16string(250, u'n') + u".iff", 4294967295u, 2),
              std::u16string(250, u'n') + u"-4294967295.png");
    // The capacity includes the closing zero. "abcdef.png" is 10 units, so 11 is enough and 10 is
    // refused; "abcdef-12.png" is 13 units and needs 14.
    EXPECT_EQ(Name(u"C:\\x\\abcdef.pcx", 0, 1, 11), u"abcdef.png");
    EXPECT_EQ(Name(u"C:\\x\\abcdef.pcx", 12, 13, 14), u"abcdef-12.png");
    EXPECT_EQ(Name(u"C:\\x\\abcdef.pcx", 12, 13, 13), u"<does not fit>");
    EXPECT_EQ(Name(u"C:\\x\\abcdef.pcx", 0, 1, 10), u"<does not fit>");
}

// Index 5 of 9 is passed each time, so a "-5" in the result can come from the index alone and
// shows that the item's name was not used.
std::u16string NamedItem(const std::u16string& path, const std::u16string& item, uint32_t mipLevel,
                         uint32_t capacity = 300) {
    std::vector<Utf16> out(capacity + 1, u'#');
    if (!BuildExportName(out.data(), capacity, path.c_str(), 5, 9, item.c_str(), uint32_t(item.size()), mipLevel))
        return u"<does not fit>";
    EXPECT_EQ(out[capacity], u'#') << "written past the capacity";
    return out.data();
}

// WAD textures are suggested by name, whatever their index.
TEST(ExportFile, SuggestedNamesOfNamedItems) {
    EXPECT_EQ(NamedItem(u"C:\\hl\\halflife.wad", u"{fence", 0), u"halflife-{fence.png");
    EXPECT_EQ(NamedItem(u"C:\\hl\\halflife.wad", u"{fence", 1), u"halflife-{fence-mip1.png");
    // Each of the nine characters that Windows forbids in file names becomes one underscore, which
    // keeps the name's length.
    EXPECT_EQ(NamedItem(u"C:\\hl\\halflife.wad", u"a/b\\c:d*e?f\"g<h>i|j", 0), u"halflife-a_b_c_d_e_f_g_h_i_j.png");
    EXPECT_EQ(NamedItem(u"C:\\hl\\x.wad", u"caf\u00e9 \u2409", 3), u"x-caf\u00e9 \u2409-mip3.png");
    EXPECT_EQ(NamedItem(u"C:\\hl\\x.wad", u"", 0), u"x-5.png") << "an empty name falls back to the index";
    // "x-wall-mip2.png" is 15 units, so 16 is the smallest capacity that also holds the zero.
    EXPECT_EQ(NamedItem(u"C:\\hl\\x.wad", u"wall", 2, 16), u"x-wall-mip2.png");
    EXPECT_EQ(NamedItem(u"C:\\hl\\x.wad", u"wall", 2, 15), u"<does not fit>");
}

// The name the save dialog gives back: .png and .bmp (any case) choose the
// type; any other ending keeps the chosen type and gets its extension once,
// without a doubled dot.
TEST(ExportFile, TypedNamesGetTheirType) {
    struct Case {
        std::u16string typed;
        ExportFormat chosen;
        uint32_t capacity;
        const char16_t* written;  // null: does not fit
        ExportFormat format;
    };
    const Case cases[] = {
        {u"C:\\out\\x.png", kExportBmp, 64, u"C:\\out\\x.png", kExportPng},
        {u"C:\\out\\x.BMP", kExportPng, 64, u"C:\\out\\x.BMP", kExportBmp},
        {u"C:\\out\\x", kExportPng, 64, u"C:\\out\\x.png", kExportPng},
        {u"C:\\out\\x", kExportBmp, 64, u"C:\\out\\x.bmp", kExportBmp},
        {u"C:\\out\\x.jpg", kExportPng, 64, u"C:\\out\\x.jpg.png", kExportPng},
        {u"C:\\out\\x.jpg", kExportBmp, 64, u"C:\\out\\x.jpg.bmp", kExportBmp},
        {u"C:\\out\\x.", kExportPng, 64, u"C:\\out\\x.png", kExportPng},
        {u"C:\\out\\x...", kExportBmp, 64, u"C:\\out\\x.bmp", kExportBmp},
        {u"C:\\out\\x.pngx", kExportPng, 64, u"C:\\out\\x.pngx.png", kExportPng},
        // A dot in a folder's name is no extension of the file.
        {u"C:\\o.png\\x", kExportBmp, 64, u"C:\\o.png\\x.bmp", kExportBmp},
        {u"C:/o.bmp/x", kExportPng, 64, u"C:/o.bmp/x.png", kExportPng},
        // Room for the extension and the zero, or nothing is written.
        {u"C:\\a", kExportPng, 9, u"C:\\a.png", kExportPng},
        {u"C:\\ab", kExportPng, 9, nullptr, kExportPng},
    };
    // In the last two rows "C:\a.png" takes 8 units and a zero, exactly 9, while "C:\ab.png" would
    // need 10.
    for (const Case& c : cases) {
        std::u16string name = c.typed;
        // The name is edited in place, so the typed text is padded with zeros up to the capacity
        // that the call is told it may use.
        name.resize(c.capacity, u'\0');
        // Starts as the type that was not chosen, so the rows that keep the chosen type fail if
        // the call leaves it unset.
        ExportFormat format = c.chosen == kExportPng ? kExportBmp : kExportPng;
        const bool fits = FinishExportName(&name[0], c.capacity, c.chosen, &format);
        const std::u16string have(name.c_str());
        EXPECT_EQ(fits, c.written != nullptr) << std::string(c.typed.begin(), c.typed.end());
        // After a refusal neither the text nor the type is compared.
        if (!c.written || !fits) continue;
        EXPECT_EQ(have, c.written);
        EXPECT_EQ(format, c.format) << std::string(c.typed.begin(), c.typed.end());
    }
}

// The length stops before the last separator of either kind: "C:\art" is 6 units. A path without a
// separator has no folder part, which gives 0 instead of a failure.
TEST(ExportFile, FolderPart) {
    EXPECT_EQ(FolderPartLength(u"C:\\art\\cat.bmp"), 6u);
    EXPECT_EQ(FolderPartLength(u"C:\\art/sub\\cat.bmp"), 10u);
    EXPECT_EQ(FolderPartLength(u"cat.bmp"), 0u);
}

// Alpha is copied into all three colour bytes and the old colour is dropped: 0x80123456 becomes
// 0xFF808080. White with alpha 0 therefore turns black, and black with alpha 0xFF turns white.
TEST(AlphaView, AlphaBecomesOpaqueGrey) {
    std::vector<uint32_t> pixels = {0x00FFFFFFu, 0xFF000000u, 0x80123456u, 0x11ABCDEFu};
    AlphaAsGrey(pixels.data(), pixels.size());
    EXPECT_EQ(pixels, (std::vector<uint32_t>{0xFF000000u, 0xFFFFFFFFu, 0xFF808080u, 0xFF111111u}));
}

}  // namespace

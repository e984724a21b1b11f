// The viewer's texts: window title with its cut, sub-image lines, tooltips.
#include <gtest/gtest.h>

#include "viewer/texts.h"

#include <string>

namespace {

// The builder is given no capacity, so the array must have kWindowTitleCapacity units; the string
// returned ends at the zero it writes.
std::u16string Title(const std::u16string& path) {
    Utf16 out[kWindowTitleCapacity];
    BuildWindowTitle(out, path.c_str());
    return out;
}

// Both kinds of slash separate, and whichever comes last counts. A path that ends in one leaves an
// empty name, so the title is the bare prefix with its dash and trailing space.
TEST(Texts, TitleTakesTheNameBehindTheLastSeparator) {
    const std::u16string prefix = u"Varnok Viewer \u2013 ";
    EXPECT_EQ(Title(u"C:\\pictures\\cat.bmp"), prefix + u"cat.bmp");
    EXPECT_EQ(Title(u"C:\\mixed/dir\\sub/dog.pcx"), prefix + u"dog.pcx");
    EXPECT_EQ(Title(u"plain.tim"), prefix + u"plain.tim");
    EXPECT_EQ(Title(u"C:\\folder\\"), prefix);
}

// The limit applies to the name without the prefix. Exactly 240 characters stay whole; at 241 the
// last one goes and the ellipsis is added behind the 240 that remain, not in place of one of them.
TEST(Texts, TitleCutsNamesBeyond240Characters) {
    const std::u16string prefix = u"Varnok Viewer \u2013 ";
    const std::u16string name240(240, u'a');
    EXPECT_EQ(Title(u"D:\\" + name240), prefix + name240);
    EXPECT_EQ(Title(u"D:\\" + name240 + u"b"), prefix + name240 + u"\u2026");
    EXPECT_EQ(Title(u"D:\\" + std::u16string(5000, u'c')), prefix + std::u16string(240, u'c') + u"\u2026");
}

// Characters, not UTF-16 units: a pair of surrogates is one character, and a
// cut never leaves half of one before the ellipsis.
TEST(Texts, TitleCutCountsCharactersAndKeepsSurrogatePairsWhole) {
    // The 240 pairs take 480 units, twice what a cut by units would let through, yet they must be
    // shown whole.
    const std::u16string prefix = u"Varnok Viewer \u2013 ";
    const std::u16string pair = u"\U0001F600";
    std::u16string pairs240;
    for (int i = 0; i < 240; ++i) pairs240 += pair;
    struct Case {
        std::u16string name, shown;
    };
    // In the last row two high halves follow each other. They form no pair, so they are characters
    // 240 and 241: the first is kept and the second gives way to the ellipsis.
    const Case cases[] = {
        {pairs240, pairs240},
        {pairs240 + u"x", pairs240 + u"\u2026"},
        {pairs240 + pair, pairs240 + u"\u2026"},
        // The 240th character is a pair that starts at unit 240.
        {std::u16string(239, u'a') + pair + u"b", std::u16string(239, u'a') + pair + u"\u2026"},
        {std::u16string(239, u'a') + pair, std::u16string(239, u'a') + pair},
        // Lone halves count as one character each and are kept as they are.
        {std::u16string(1, u'\xDC00') + std::u16string(238, u'a') + u"\xD800",
         std::u16string(1, u'\xDC00') + std::u16string(238, u'a') + u"\xD800"},
        {std::u16string(239, u'a') + u"\xD800" + u"\xD800", std::u16string(239, u'a') + u"\xD800" + u"\u2026"},
    };
    for (const Case& c : cases) {
        const std::u16string title = Title(u"D:\\" + c.name);
        EXPECT_EQ(title, prefix + c.shown) << "name of " << c.name.size() << " units";
    }
}

// An empty role still leaves the spaces on both sides of it, hence the two after "0:". The last
// row puts ten-digit numbers in all three places, the longest that 32 bits can give, into a buffer
// whose size the builder isn't told.
TEST(Texts, SubImageLines) {
    struct Case {
        uint32_t index;
        const char* role;
        uint32_t width, height;
        const char* format;
        const char16_t* expected;
    };
    const Case cases[] = {
        {0, "", 96, 64, "True Color (B8G8R8)", u"0:  (96x64), True Color (B8G8R8)"},
        {12, "Palette", 4, 2, "16 colors (4-bit indexed)", u"12: Palette (4x2), 16 colors (4-bit indexed)"},
        {4294967295u, "Mip Level", 4294967295u, 4294967295u, "High Color + Alpha (R5G5B5A1) Little Endian",
         u"4294967295: Mip Level (4294967295x4294967295), High Color + Alpha (R5G5B5A1) Little Endian"},
    };
    for (const Case& c : cases) {
        Utf16 out[kSubImageLineCapacity];
        BuildSubImageLine(out, c.index, c.role, c.width, c.height, c.format);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
}

// WAD items show their name where other kinds show their role, and the
// smaller levels of a mip texture their level.
TEST(Texts, NamedSubImageLines) {
    struct Case {
        const char* what;
        // A std::string keeps its own length, so a row can hold control bytes or 16 bytes of name
        // without relying on a closing zero.
        std::string stored;
        uint32_t index, mipLevel, width, height;
        const char16_t* expected;
    };
    // Level 0 adds nothing, and later levels add ", mip N" behind the name; with an empty name the
    // comma goes too, giving "5: mip 2". A control byte b is shown as the character U+2400 + b, so
    // a tab (9) becomes U+2409.
    const Case cases[] = {
        {"first level", "{fence", 0, 0, 64, 64, u"0: {fence (64x64), 256 colors (8-bit indexed)"},
        {"second level", "{fence", 1, 1, 32, 32, u"1: {fence, mip 1 (32x32), 256 colors (8-bit indexed)"},
        {"all 16 bytes", "ABCDEFGHIJKLMNOP", 7, 3, 8, 8, u"7: ABCDEFGHIJKLMNOP, mip 3 (8x8), 256 colors (8-bit indexed)"},
        {"control bytes as pictures", std::string("a\tb\x01", 4), 2, 0, 1, 1,
         u"2: a\u2409b\u2401 (1x1), 256 colors (8-bit indexed)"},
        {"a Western byte", "caf\xe9", 0, 0, 1, 1, u"0: caf\u00e9 (1x1), 256 colors (8-bit indexed)"},
        {"empty name, smaller level", "", 5, 2, 16, 16, u"5: mip 2 (16x16), 256 colors (8-bit indexed)"},
    };
    for (const Case& c : cases) {
        Utf16 name[kItemNameCapacity];
        // WriteItemName returns the end of what it wrote, so the difference from the start is the
        // length in UTF-16 units that the line builder takes.
        const uint32_t length = uint32_t(
            WriteItemName(name, reinterpret_cast<const uint8_t*>(c.stored.data()), uint32_t(c.stored.size())) - name);
        Utf16 out[kNamedSubImageLineCapacity];
        BuildNamedSubImageLine(out, c.index, name, length, c.mipLevel, c.width, c.height, "256 colors (8-bit indexed)");
        EXPECT_EQ(std::u16string(out), c.expected) << c.what;
    }
}

// The " / C" part depends on alpha being below 255, so a fully transparent colour still shows "C
// 0". Numbers are decimal: 0xFF0A141E reads R 10, G 20, B 30 and, being opaque, ends there.
TEST(Texts, PaletteTooltipNamesAlphaOnlyBelowOpaque) {
    struct Case {
        uint32_t index, colour;
        const char16_t* expected;
    };
    const Case cases[] = {
        {0, 0xFF000000u, u"Color 0: R 0: G 0: B 0"},
        {17, 0xFF0A141Eu, u"Color 17: R 10: G 20: B 30"},
        {255, 0x80FFFEFDu, u"Color 255: R 255: G 254: B 253 / C 128"},
        {3, 0x00010203u, u"Color 3: R 1: G 2: B 3 / C 0"},
    };
    for (const Case& c : cases) {
        Utf16 out[kPaletteTooltipCapacity];
        BuildPaletteTooltip(out, c.index, c.colour);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
}

}  // namespace

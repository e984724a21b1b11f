/*
 * Builds small WAD archives and sprite files byte by byte, damages some in chosen ways, and checks
 * what the parsers and decoders make of them. Builders return the file as Bytes; a test passes it
 * to a parser with a recording sink, then compares record counts, sizes, decoded colours and
 * reported codes. Pixel values follow simple formulas of position, so an expected colour can be
 * worked out by hand. The sink's answer decides whether parsing may go on after a warning. Parsed
 * results are released by the test or by LoadedWad, and the file bytes must outlive them. The
 * closing sweep feeds shortened files to the same parsers and decoders.
 */
#include "image/did_sprite.h"
#include "image/image.h"
#include "image/quake_palette.h"
#include "image/sprite.h"
#include "image/wad.h"

#include "tests/image/paint_and_game_fixtures.h"

#include <gtest/gtest.h>

namespace {

// ---- WAD ----

struct WadItem {
    // The tests fill these fields by position, as in {data, type, compression, sizeAdjust,
    // offsetAdjust, name}, so a new field belongs at the end.
    Bytes data;
    uint8_t type;
    uint8_t compression = 0;
    // Added to the second of the two sizes in the directory entry only, so 1 makes the entry
    // contradict itself.
    int sizeAdjust = 0;
    // Shifts the offset written in the directory while the data stays put; 2000 points a small
    // item beyond the end of the file.
    int offsetAdjust = 0;
    Bytes name = Bytes("texture\0\0\0\0\0\0\0\0\0", 16);  // the directory entry's 16 bytes
};

// Lays the file out as a 12-byte header (magic, item count, directory offset), the item data back
// to back, then one 32-byte directory entry for each item. The directory comes last, so cutting or
// shifting the end of the file damages it first.
Bytes Wad(const char* magic, const std::vector<WadItem>& items) {
    Bytes body;
    std::vector<uint32_t> offsets;
    for (const WadItem& item : items) {
        // Offsets count from the start of the file, hence the 12 header bytes: with a first item
        // of 100 bytes, the second starts at 112.
        offsets.push_back(uint32_t(12 + body.size()));
        body += item.data;
    }
    Bytes b(magic, 4);
    PutLe32(b, uint32_t(items.size()));
    PutLe32(b, uint32_t(12 + body.size()));
    b += body;
    for (size_t i = 0; i < items.size(); ++i) {
        // The sum is done in int so that an adjustment may also be negative before the value goes
        // back to unsigned.
        PutLe32(b, uint32_t(int(offsets[i]) + items[i].offsetAdjust));
        PutLe32(b, uint32_t(items[i].data.size()));
        PutLe32(b, uint32_t(int(items[i].data.size()) + items[i].sizeAdjust));
        b += char(items[i].type);
        b += char(items[i].compression);
        // Two filler bytes bring the fixed part of the entry to 16, and the name makes it 32. An
        // item name of another length would shift the entries after it.
        PutLe16(b, 0);
        b += items[i].name;
    }
    return b;
}

// Entry i is (i, salt, 255 - i) in red, green, blue order. The salt differs between builders, so a
// colour shows which palette it came from as well as which index.
Bytes Palette768(uint32_t salt) {
    Bytes b;
    for (uint32_t i = 0; i < 256; ++i) b += Bytes{char(i), char(salt), char(255 - i)};
    return b;
}

// A mip texture item: header, four levels of `bytesPerPixel`, and for
// Half-Life the colour count and palette.
Bytes MipTexture(uint32_t width, uint32_t height, bool halfLife) {
    // This name differs from the default directory name on purpose: a name read from the wrong
    // place shows up as "wall".
    Bytes b("wall\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    PutLe32(b, width);
    PutLe32(b, height);
    const uint32_t bpp = halfLife ? 1 : 2;
    // The header is 16 name bytes, two sizes and four level offsets, 40 bytes in all, so level 0
    // starts there. Offsets count from the start of the item, not of the file.
    uint32_t offset = 40;
    // Pixels are gathered apart because the four offsets must be written to the header before any
    // level. For 64 x 32 with one byte per pixel the offsets are 40, 2088, 2600 and 2728.
    Bytes levels;
    for (uint32_t level = 0, w = width, h = height; level < 4; ++level, w /= 2, h /= 2) {
        PutLe32(b, offset);
        Bytes pixels(size_t(w) * h * bpp, '\0');
        // The level number is mixed into each byte, so reading the wrong level gives a different
        // value: level 3 starts at 48, level 1 at 16. Values wrap at 256.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = char(level * 16 + i);
        levels += pixels;
        offset += uint32_t(pixels.size());
    }
    b += levels;
    if (halfLife) {
        PutLe16(b, 256);
        b += Palette768(7);
    }
    return b;
}

// Quake items: a mip texture without palette, a picture of width, height and pixels.
Bytes QuakeMipTexture(uint32_t width, uint32_t height) {
    Bytes b = MipTexture(width, height, true);
    // Takes off the two-byte colour count and the 768 palette bytes that the Half-Life form
    // appends.
    b.resize(b.size() - 2 - 768);
    return b;
}

// Steps of 5 make the stored value differ from the pixel's position: in a 3 x 2 picture the last
// pixel, number 5, holds 25.
Bytes QuakePicture(uint32_t width, uint32_t height) {
    Bytes b;
    PutLe32(b, width);
    PutLe32(b, height);
    for (uint32_t i = 0; i < width * height; ++i) b += char(i * 5);
    return b;
}

// The Half-Life form: the pixels are followed by a colour count and the picture's own palette,
// which QuakePicture leaves out.
Bytes Picture(uint32_t width, uint32_t height) {
    Bytes b;
    PutLe32(b, width);
    PutLe32(b, height);
    for (uint32_t i = 0; i < width * height; ++i) b += char(i);
    PutLe16(b, 256);
    return b + Palette768(9);
}

// The header says 128, yet the pixel rows are 256 bytes wide, and the tests expect a record 256
// wide. The pixels start after 8 + 1032 = 1040 bytes, and each one is index 3.
Bytes Font(uint32_t height) {
    Bytes b;
    PutLe32(b, 128);
    PutLe32(b, height);
    b += Bytes(1032, '\0');
    b += Bytes(size_t(256) * height, '\3');
    PutLe16(b, 256);
    return b + Palette768(3);
}

// Owns the file bytes together with the archive parsed from them, so both last as long as the test
// needs them. The destructor releases the archive only after a successful parse, so a test may
// leave early through an ASSERT.
struct LoadedWad {
    Bytes file;  // the records point into it
    bool parsed = false;
    WadArchive archive{};
    RecordingSink sink;
    ~LoadedWad() {
        if (parsed) ReleaseWad(&archive);
    }
};

// Copies the bytes into `out` first and parses that copy. Callers often pass a temporary, and
// records pointing into it would dangle once the call returned. An answer of 0 asks the parser to
// stop at a warning, 1 to go on.
void Load(const Bytes& file, LoadedWad* out, uint64_t answer = 1) {
    out->file = file;
    out->sink.answer = answer;
    out->parsed = ParseWad(&out->archive, Begin(out->file), End(out->file), &out->sink.sink);
}

TEST(WadParse, HalfLifeMipTextureGivesFourLevels) {
    LoadedWad wad;
    Load(Wad("WAD3", {{MipTexture(64, 32, true), 0x43}}), &wad);
    ASSERT_TRUE(wad.parsed);
    EXPECT_TRUE(wad.sink.reports.empty());
    ASSERT_EQ(wad.archive.recordCount, 4u);
    const uint32_t sizes[4][2] = {{64, 32}, {32, 16}, {16, 8}, {8, 4}};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(wad.archive.records[i].width, sizes[i][0]);
        EXPECT_EQ(wad.archive.records[i].height, sizes[i][1]);
    }
    // Level 3 is the smallest, 64 / 8 by 32 / 8. Decoding the last level also proves that the
    // fourth header offset is used.
    std::vector<uint32_t> pixels(8 * 4);
    ASSERT_TRUE(DecodeWadItem(wad.archive, 3, pixels.data()));
    // Level 3 pixel (x, y) holds 48 + y x 8 + x; palette entry i is (i, 7, 255 - i).
    auto entry = [](uint32_t i) { return 0xFF000000u | i << 16 | 7 << 8 | (255 - i); };
    EXPECT_EQ(PixelAt(pixels, 8, 4, 0, 0), entry(48));
    EXPECT_EQ(PixelAt(pixels, 8, 4, 7, 3), entry(48 + 31));
    uint32_t palette[256];
    ASSERT_TRUE(WadPalette(wad.archive, 0, palette));
    EXPECT_EQ(palette[200], entry(200));
}

TEST(WadParse, GameStudioTexturesAreSixteenBit) {
    LoadedWad wad;
    Load(Wad("WAD2", {{MipTexture(8, 8, false), 0x54}}), &wad);
    ASSERT_TRUE(wad.parsed);
    ASSERT_EQ(wad.archive.recordCount, 4u);
    // Sixteen-bit pixels carry their colour themselves, so the record has no palette and the
    // palette query below must say no.
    EXPECT_EQ(wad.archive.records[0].palette, nullptr);
    std::vector<uint32_t> pixels(64);
    // Six-bit green 8 widens to 32 in eight bits, which is the 0x20 in the expected colour.
    ASSERT_TRUE(DecodeWadItem(wad.archive, 0, pixels.data()));
    // First stored pixel bytes 0x00, 0x01: 0x0100 = green 8.
    EXPECT_EQ(PixelAt(pixels, 8, 8, 0, 0), 0xFF002000u);
    uint32_t palette[256];
    EXPECT_FALSE(WadPalette(wad.archive, 0, palette));
}

TEST(WadParse, PicturesAndFonts) {
    LoadedWad wad;
    Load(Wad("WAD3", {{Picture(3, 2), 0x42}, {Font(4), 0x46}}), &wad);
    ASSERT_TRUE(wad.parsed);
    ASSERT_EQ(wad.archive.recordCount, 2u);
    EXPECT_EQ(wad.archive.records[0].width, 3);
    EXPECT_EQ(wad.archive.records[1].width, 256);
    EXPECT_EQ(wad.archive.records[1].height, 4);
    std::vector<uint32_t> pixels(6);
    ASSERT_TRUE(DecodeWadItem(wad.archive, 0, pixels.data()));
    // Pixel (2, 1) is number 1 x 3 + 2 = 5, and entry 5 of the palette with salt 9 is (5, 9, 250).
    EXPECT_EQ(PixelAt(pixels, 3, 2, 2, 1), 0xFF000000u | 5 << 16 | 9 << 8 | 250);
    std::vector<uint32_t> font(256 * 4);
    ASSERT_TRUE(DecodeWadItem(wad.archive, 1, font.data()));
    EXPECT_EQ(font[0], 0xFF000000u | 3 << 16 | 3 << 8 | 252);
}

// The table holds three bytes for each colour, red first. Alpha is set to opaque for every index,
// 255 included, which suits WAD items; in sprites index 255 is transparent.
uint32_t QuakeColour(uint32_t index) {
    return 0xFF000000u | uint32_t(kQuakePalette[3 * index]) << 16 | uint32_t(kQuakePalette[3 * index + 1]) << 8 |
           kQuakePalette[3 * index + 2];
}

// Other tests take their expected colours from the same table the decoder uses, so a wrong table
// could pass them. These literal values pin it down.
TEST(WadParse, QuakePaletteIsTheStandardOne) {
    EXPECT_EQ(QuakeColour(0), 0xFF000000u);
    EXPECT_EQ(QuakeColour(15), 0xFFEBEBEBu);
    EXPECT_EQ(QuakeColour(16), 0xFF0F0B07u);
    EXPECT_EQ(QuakeColour(251), 0xFFFF0000u);
    EXPECT_EQ(QuakeColour(254), 0xFFFFFFFFu);
    EXPECT_EQ(QuakeColour(255), 0xFF9F5B53u);
}

TEST(WadParse, QuakeMipTexturesPicturesAndCharacterSheet) {
    // gfx.wad keeps its 128 x 128 character sheet as a mip-texture item of bare pixels.
    Bytes sheet(128 * 128, '\0');
    // Read as a mip texture header, bytes 16 to 19 of this sheet are 48, 51, 54 and 57, a width of
    // 0x39363330, so the bytes do not pass for a mip texture by chance.
    for (size_t i = 0; i < sheet.size(); ++i) sheet[i] = char(i * 3);
    LoadedWad wad;
    Load(Wad("WAD2", {{QuakeMipTexture(16, 8), 0x44}, {QuakePicture(3, 2), 0x42}, {sheet, 0x44}}), &wad);
    ASSERT_TRUE(wad.parsed);
    EXPECT_TRUE(wad.sink.reports.empty());
    // Four levels from the mip texture, one picture and one sheet. Records follow directory order,
    // so the picture is record 4 and the sheet record 5.
    ASSERT_EQ(wad.archive.recordCount, 6u);
    const uint32_t sizes[6][2] = {{16, 8}, {8, 4}, {4, 2}, {2, 1}, {3, 2}, {128, 128}};
    for (uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wad.archive.records[i].width, sizes[i][0]);
        EXPECT_EQ(wad.archive.records[i].height, sizes[i][1]);
        const SubImageInfo info = WadSubImageInfo(wad.archive, i);
        EXPECT_EQ(info.format, uint8_t(PixelFormat::Indexed8));
        EXPECT_EQ(info.paletteSize, 256);
    }
    // Quake items bring no palette of their own, so even the picture must report the standard one,
    // with an opaque last entry.
    uint32_t palette[256];
    ASSERT_TRUE(WadPalette(wad.archive, 4, palette));
    EXPECT_EQ(palette[255], QuakeColour(255));

    std::vector<uint32_t> level1(8 * 4);
    ASSERT_TRUE(DecodeWadItem(wad.archive, 1, level1.data()));
    // Level 1 pixel (x, y) holds 16 + y x 8 + x.
    EXPECT_EQ(PixelAt(level1, 8, 4, 7, 3), QuakeColour(16 + 31));
    std::vector<uint32_t> picture(6);
    ASSERT_TRUE(DecodeWadItem(wad.archive, 4, picture.data()));
    EXPECT_EQ(PixelAt(picture, 3, 2, 2, 1), QuakeColour(25));
    std::vector<uint32_t> characters(128 * 128);
    ASSERT_TRUE(DecodeWadItem(wad.archive, 5, characters.data()));
    EXPECT_EQ(PixelAt(characters, 128, 128, 0, 0), QuakeColour(0));
    // The position is 2 x 128 + 9 = 265, and 265 x 3 = 795 wraps to 27 in a byte.
    EXPECT_EQ(PixelAt(characters, 128, 128, 9, 2), QuakeColour((2 * 128 + 9) * 3 % 256));
}

// The counterpart of the bare sheet: 16384 bytes again, but with a valid header in front. Size
// alone must not decide; the header wins and gives four levels, from 64 down to 8.
TEST(WadParse, QuakeItemOfSheetSizeWithAMipHeaderIsAMipTexture) {
    Bytes texture = QuakeMipTexture(64, 64);
    // The texture itself takes 40 + 4096 + 1024 + 256 + 64 = 5440 bytes; zeros fill the rest up to
    // the sheet's size.
    texture.resize(128 * 128, '\0');
    LoadedWad wad;
    Load(Wad("WAD2", {{texture, 0x44}}), &wad);
    ASSERT_TRUE(wad.parsed);
    ASSERT_EQ(wad.archive.recordCount, 4u);
    EXPECT_EQ(wad.archive.records[0].width, 64);
    EXPECT_EQ(wad.archive.records[3].height, 8);
}

TEST(WadParse, SkippedItems) {
    Bytes truncatedMip = MipTexture(16, 16, true);
    truncatedMip.resize(40 + 256 + 64);  // levels 0 and 1 only; no palette
    Bytes shortLevels = MipTexture(16, 16, false);
    // Each case is one bad item and the warning it must raise. The mip textures with a side of
    // 65536 are cut to their 40-byte header, which keeps the file small; the size warning is still
    // expected, although the pixels are absent.
    struct Case {
        const char* name;
        const char* magic;
        WadItem item;
        uint32_t warning;
        // Whether an answer of 0 to this warning makes the whole parse fail. Where it is false,
        // the good item must still load. It is true for an offset past the end, a compressed item,
        // sizes that differ and an unknown type.
        bool stopFails;
    } cases[] = {
        {"A4 too small", "WAD2", {MipTexture(8, 4, false), 0x54}, 0x40000a00, false},
        {"A4 too large", "WAD2", {MipTexture(65536, 8, false).substr(0, 40), 0x54}, 0x40000a01, false},
        {"A4 not a multiple of 8", "WAD2", {MipTexture(12, 16, false), 0x54}, 0x40000a02, false},
        {"HL too small", "WAD3", {MipTexture(4, 8, true), 0x40}, 0x40000a04, false},
        {"HL too large", "WAD3", {MipTexture(8, 65536, true).substr(0, 40), 0x40}, 0x40000a05, false},
        {"HL not a multiple of 8", "WAD3", {MipTexture(12, 16, true), 0x43}, 0x40000a06, false},
        {"HL palette missing", "WAD3", {truncatedMip, 0x43}, 0x40000a07, false},
        {"empty picture", "WAD3", {Picture(0, 2), 0x42}, 0x40000a08, false},
        {"picture too large", "WAD3", {Bytes("\0\0\1\0\1\0\0\0", 8) + Bytes(4, '\0'), 0x42}, 0x40000a09, false},
        {"picture cut", "WAD3", {Picture(3, 2).substr(0, 100), 0x42}, 0x40000a0a, false},
        {"empty font", "WAD3", {Font(0), 0x46}, 0x40000a0b, false},
        {"font too large", "WAD3", {Font(0).substr(0, 4) + Bytes("\0\0\1\0", 4), 0x46}, 0x40000a0c, false},
        {"font cut", "WAD3", {Font(2).substr(0, 1200), 0x46}, 0x40000a0d, false},
        {"item past the end", "WAD3", {Picture(3, 2), 0x42, 0, 0, 2000}, 0x40000a0e, true},
        {"compressed", "WAD3", {Picture(3, 2), 0x42, 1}, 0x40000a0f, true},
        {"sizes differ", "WAD3", {Picture(3, 2), 0x42, 0, 1}, 0x40000a0f, true},
        {"Quake mip too small", "WAD2", {QuakeMipTexture(8, 4), 0x44}, kWadQuakeMipTooSmall, false},
        {"Quake mip too large", "WAD2", {QuakeMipTexture(65536, 8).substr(0, 40), 0x44}, kWadQuakeMipTooLarge, false},
        {"Quake mip not a multiple of 8", "WAD2", {QuakeMipTexture(12, 16), 0x44}, kWadQuakeMipNotMultipleOf8, false},
        {"Quake mip cut", "WAD2", {QuakeMipTexture(16, 16).substr(0, 140), 0x44}, kWadEndInQuakeMip, false},
        {"empty Quake picture", "WAD2", {QuakePicture(0, 2), 0x42}, kWadEmptyQuakePicture, false},
        {"Quake picture too large", "WAD2", {Bytes("\0\0\1\0\1\0\0\0", 8) + Bytes(4, '\0'), 0x42},
         kWadQuakePictureTooLarge, false},
        {"Quake picture cut", "WAD2", {QuakePicture(3, 2).substr(0, 10), 0x42}, kWadEndInQuakePicture, false},
        {"unknown Quake item", "WAD2", {Palette768(1), 0x40}, 0x40000a10, true},
        {"unknown Half-Life item", "WAD3", {MipTexture(8, 8, false), 0x54}, 0x40000a11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good item keeps the archive loadable; the bad one comes last so that
        // what it lacks is missing from the file, not only from the item.
        const Bytes file = Wad(c.magic, {{c.magic[3] == '3' ? Picture(2, 2) : MipTexture(8, 8, false),
                                          uint8_t(c.magic[3] == '3' ? 0x42 : 0x54)},
                                         c.item});
        LoadedWad wad;
        Load(file, &wad);
        ASSERT_TRUE(wad.parsed);
        EXPECT_TRUE(HasCode(wad.sink, c.warning));
        // Only the good item may be left: one record for the WAD3 picture, four levels for the
        // WAD2 mip texture.
        EXPECT_EQ(wad.archive.recordCount, c.magic[3] == '3' ? 1u : 4u);
        // The same file once more with a sink that asks to stop. The warning must be reported
        // either way; only the outcome of the parse differs.
        LoadedWad stopped;
        Load(file, &stopped, 0);
        EXPECT_EQ(stopped.parsed, !c.stopFails);
        EXPECT_TRUE(HasCode(stopped.sink, c.warning));
    }
}

TEST(WadParse, MissingLevelsAreLeftOut) {
    Bytes texture = MipTexture(16, 16, false);
    // Level 3 offset far beyond the file.
    texture[36] = char(0xFF);
    // The level offsets sit at bytes 24, 28, 32 and 36. Setting the two low bytes of the last one
    // turns 712 into 65535, while the file is under 800 bytes long.
    texture[37] = char(0xFF);
    LoadedWad wad;
    Load(Wad("WAD2", {{texture, 0x54}}), &wad);
    ASSERT_TRUE(wad.parsed);
    EXPECT_EQ(wad.archive.recordCount, 3u);
    // The whole list is compared, so the missing level must be reported once and nothing else may
    // be.
    EXPECT_EQ(Codes(wad.sink), std::vector<uint32_t>{0x40000a03});
}

// Names come from the directory as stored (not the mip header's own name),
// cut at the first zero or after 16 bytes; levels only for mip textures.
TEST(WadParse, ItemNamesAndMipLevels) {
    Bytes truncatedLevel = MipTexture(16, 16, false);
    truncatedLevel[24] = char(0xFF);  // level 0 beyond the file: the texture starts at level 1
    truncatedLevel[25] = char(0xFF);
    // The first name has text after its zero, which must be dropped. The second fills its 16 bytes
    // with no zero, so the reader has to stop by length. The third is empty.
    const Bytes file = Wad("WAD3", {{MipTexture(16, 8, true), 0x43, 0, 0, 0, Bytes("{fence\0junk\0\0\0\0\0", 16)},
                                    {Picture(2, 2), 0x42, 0, 0, 0, Bytes("ABCDEFGHIJKLMNOP", 16)},
                                    {Font(2), 0x46, 0, 0, 0, Bytes(16, '\0')}});
    // The byte 0xe9 is not ASCII and must come back unchanged, since names are handed on as
    // stored.
    const Bytes wad2 = Wad("WAD2", {{truncatedLevel, 0x54, 0, 0, 0, Bytes("a4\xe9\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)}});
    struct Want {
        const char* name;
        // A level keeps its own number even if an earlier one is missing, so the texture without
        // level 0 yields 1, 2 and 3, not 0, 1 and 2.
        uint32_t mipLevel;
    };
    struct Case {
        const char* what;
        const Bytes& file;
        std::vector<Want> want;
    };
    const Case cases[] = {
        {"Half-Life mip texture, picture, font", file,
         {{"{fence", 0}, {"{fence", 1}, {"{fence", 2}, {"{fence", 3}, {"ABCDEFGHIJKLMNOP", kNoMipLevel},
          {"", kNoMipLevel}}},
        {"A4 texture without its first level", wad2, {{"a4\xe9", 1}, {"a4\xe9", 2}, {"a4\xe9", 3}}},
    };
    for (const Case& c : cases) {
        ImageDocument document{};
        ASSERT_TRUE(ParseImage(&document, Begin(c.file), End(c.file), nullptr)) << c.what;
        ASSERT_EQ(SubImageCount(document), c.want.size()) << c.what;
        for (uint32_t i = 0; i < c.want.size(); ++i) {
            const SubImageName name = GetSubImageName(document, i);
            // An empty name still has a pointer, with length 0. A null pointer means that there is
            // no name at all, as for the index past the last one below.
            ASSERT_NE(name.bytes, nullptr) << c.what << " " << i;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.bytes), name.length), c.want[i].name)
                << c.what << " " << i;
            EXPECT_EQ(name.mipLevel, c.want[i].mipLevel) << c.what << " " << i;
        }
        EXPECT_EQ(GetSubImageName(document, uint32_t(c.want.size())).bytes, nullptr) << "past the last";
        ReleaseImage(&document);
    }
}

TEST(WadParse, Errors) {
    Bytes badDirectory = Wad("WAD3", {{Picture(2, 2), 0x42}});
    // The directory offset goes from 794 to 795. Its one 32-byte entry would then end at 827 in a
    // file of 826 bytes, the smallest possible overrun.
    badDirectory[8] = char(badDirectory[8] + 1);
    struct Case {
        const char* name;
        Bytes file;
        uint32_t error;
    } cases[] = {
        {"11 bytes", Bytes("WAD3\0\0\0\0\0\0\0", 11), 0x80000a00},
        {"magic", Bytes("WAD4\1\0\0\0\0\0\0\0", 12), 0x80000a01},
        {"no items", Bytes("WAD2\0\0\0\0\x0c\0\0\0", 12), 0x80000a02},
        {"directory past the end", badDirectory, 0x80000a03},
        {"every item skipped", Wad("WAD3", {{Picture(0, 0), 0x42}, {Font(0), 0x46}}), 0x80000a02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedWad wad;
        Load(c.file, &wad);
        EXPECT_FALSE(wad.parsed);
        ASSERT_FALSE(wad.sink.reports.empty());
        // The fatal code must be the last report, not the only one: where every item is skipped,
        // warnings about those items come first, and the error is the same as for an archive with
        // no items.
        EXPECT_EQ(wad.sink.reports.back().code, c.error);
    }
}

// ---- Half-Life sprites ----

struct SpriteHeader {
    // The defaults describe a header that parses without complaint. `frames` is written as it
    // stands and does not follow the number of frames handed to the builder, so a test wanting a
    // clean parse must make the two agree.
    uint32_t version = 2, orientation = 2, blend = 0, width = 2, height = 2, frames = 3, sync = 0, colours = 256;
};

// The fixed part is 42 bytes and the palette 768, so the first frame starts at 810. The error
// cases cut at 41 and 809, one byte short of each.
Bytes SpriteFile(const SpriteHeader& h, const std::vector<Bytes>& frames) {
    Bytes b("IDSP");
    PutLe32(b, h.version);
    PutLe32(b, h.orientation);
    PutLe32(b, h.blend);
    PutLe32(b, 0);  // radius
    PutLe32(b, h.width);
    PutLe32(b, h.height);
    PutLe32(b, h.frames);
    PutLe32(b, 0);  // beam length
    PutLe32(b, h.sync);
    PutLe16(b, h.colours);
    b += Palette768(0x44);
    for (const Bytes& f : frames) b += f;
    return b;
}

// A frame is a 20-byte header and one byte per pixel, counting up from `first` and wrapping at
// 256. A 2 x 2 frame therefore takes 24 bytes.
Bytes SpriteFrame(uint32_t width, uint32_t height, uint8_t first) {
    Bytes b;
    PutLe32(b, 0);
    PutLe32(b, 0);
    PutLe32(b, 0);
    PutLe32(b, width);
    PutLe32(b, height);
    for (uint32_t i = 0; i < width * height; ++i) b += char(first + i);
    return b;
}

TEST(SpriteParse, FramesBlendModesAndPalette) {
    SpriteHeader h;
    h.blend = 3;
    // The frames differ in size from one another and from the header's 2 x 2, which shows that
    // each frame's own size counts.
    const Bytes file = SpriteFile(h, {SpriteFrame(2, 2, 252), SpriteFrame(1, 1, 7), SpriteFrame(3, 1, 1)});
    HlSprite sprite;
    RecordingSink sink;
    ASSERT_TRUE(ParseHlSprite(&sprite, Begin(file), End(file), &sink.sink));
    EXPECT_TRUE(sink.reports.empty());
    ASSERT_EQ(sprite.frameCount, 3);
    EXPECT_EQ(sprite.frames[2].width, 3);
    // Decoding writes the bottom row first, so the expected list starts with indices 254 and 255,
    // then 252 and 253. Entry 254 of this palette is (254, 0x44, 1), hence 0xFFFE4401.
    std::vector<uint32_t> pixels(4);
    ASSERT_TRUE(DecodeHlSpriteFrame(sprite, 0, pixels.data()));
    // Top row 252, 253; bottom row 254, 255 (alpha test: transparent).
    EXPECT_EQ(pixels, (std::vector<uint32_t>{0xFFFE4401, 0, 0xFFFC4403, 0xFFFD4402}));
    ReleaseHlSprite(&sprite);

    h.blend = 1;
    // The header still declares three frames although one follows; the parse must keep that one
    // and succeed, as this sink lets it go on.
    const Bytes additive = SpriteFile(h, {SpriteFrame(1, 1, 255)});
    ASSERT_TRUE(ParseHlSprite(&sprite, Begin(additive), End(additive), &sink.sink));
    uint32_t palette[256];
    ASSERT_TRUE(HlSpritePalette(sprite, palette));
    // With blend 1 the palette entries keep their colours but have an alpha of 0: entry 255 is
    // (255, 0x44, 0) and entry 16 is (16, 0x44, 239).
    EXPECT_EQ(palette[255], 0x00FF4400u);
    EXPECT_EQ(palette[16], 0x001044EFu);
    ReleaseHlSprite(&sprite);
}

// A Quake sprite: the 36-byte header without blending mode or palette, then the frames.
Bytes QuakeSpriteFile(const SpriteHeader& h, const std::vector<Bytes>& frames) {
    Bytes b("IDSP");
    // The version is fixed at 1 whatever `h.version` says, and `h.blend` and `h.colours` have no
    // place in this layout. The default SpriteHeader can therefore serve both builders.
    PutLe32(b, 1);
    PutLe32(b, h.orientation);
    PutLe32(b, 0);  // radius
    PutLe32(b, h.width);
    PutLe32(b, h.height);
    PutLe32(b, h.frames);
    PutLe32(b, 0);  // beam length
    PutLe32(b, h.sync);
    for (const Bytes& f : frames) b += f;
    return b;
}

TEST(SpriteParse, QuakeSpritesUseTheQuakePaletteWithColour255Transparent) {
    SpriteHeader h;
    h.orientation = 4;
    h.frames = 2;
    // Indices 252 to 255 put the transparent colour in the first frame, and index 15 gives the
    // second a palette entry whose value is known.
    const Bytes file = QuakeSpriteFile(h, {SpriteFrame(2, 2, 252), SpriteFrame(3, 1, 15)});
    ImageDocument document;
    RecordingSink sink;
    ASSERT_TRUE(ParseImage(&document, Begin(file), End(file), &sink.sink));
    EXPECT_EQ(document.kind, kImageSprite);
    EXPECT_TRUE(sink.reports.empty());
    ASSERT_EQ(SubImageCount(document), 2u);
    const SubImageInfo second = GetSubImageInfo(document, 1);
    EXPECT_EQ(second.width, 3u);
    EXPECT_EQ(second.paletteSize, 256);
    auto colour = [](uint32_t i) {
        return 0xFF000000u | uint32_t(kQuakePalette[3 * i]) << 16 | uint32_t(kQuakePalette[3 * i + 1]) << 8 |
               kQuakePalette[3 * i + 2];
    };
    std::vector<uint32_t> pixels(4);
    ASSERT_TRUE(DecodeSubImage(document, 0, pixels.data(), nullptr));
    // Top row 252, 253; bottom row 254, 255.
    EXPECT_EQ(pixels, (std::vector<uint32_t>{colour(254), 0, colour(252), colour(253)}));
    uint32_t palette[256];
    // The palette is asked for through the second frame, although the file stores none; frames
    // share the Quake palette.
    ASSERT_TRUE(GetSubImagePalette(document, 1, palette));
    EXPECT_EQ(palette[15], 0xFFEBEBEBu);
    ReleaseImage(&document);

    const struct {
        const char* name;
        Bytes file;
        // A file whose first frame is one byte short, 23 of 24, fails with the same code as a
        // header declaring no frames, since either way no frame can be kept.
        uint32_t code;
    } bad[] = {
        {"35 bytes", file.substr(0, 35), 0x80000700},
        {"no frames", QuakeSpriteFile([] { SpriteHeader z; z.frames = 0; return z; }(), {}), 0x80000703},
        {"frame cut", QuakeSpriteFile(h, {SpriteFrame(2, 2, 0).substr(0, 23)}), 0x80000703},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        HlSprite sprite;
        RecordingSink errors;
        EXPECT_FALSE(ParseHlSprite(&sprite, Begin(c.file), End(c.file), &errors.sink));
        EXPECT_TRUE(HasCode(errors, c.code));
    }
}

TEST(SpriteParse, EndsInTheThirdFrame) {
    const Bytes full = SpriteFile(SpriteHeader(), {SpriteFrame(2, 2, 0), SpriteFrame(2, 2, 0), SpriteFrame(4, 4, 0)});
    // The last frame takes 20 + 16 bytes, so cutting 5 leaves its header whole and 11 of its 16
    // pixels. The two frames before it must survive, with one warning.
    const Bytes file = full.substr(0, full.size() - 5);
    HlSprite sprite;
    RecordingSink sink;
    ASSERT_TRUE(ParseHlSprite(&sprite, Begin(file), End(file), &sink.sink));
    EXPECT_EQ(sprite.frameCount, 2);
    EXPECT_EQ(Codes(sink), std::vector<uint32_t>{0x40000706});
    ReleaseHlSprite(&sprite);
    RecordingSink stopping;
    stopping.answer = 0;
    // When the sink asks to stop, the two complete frames are not kept either: the parse fails,
    // and there is nothing to release.
    EXPECT_FALSE(ParseHlSprite(&sprite, Begin(file), End(file), &stopping.sink));
}

TEST(SpriteParse, ErrorsAndWarnings) {
    // Starts from the default header, lets the case change one thing, and adds one 1 x 1 frame
    // unless told otherwise. The header still declares three frames, so such a file may bring
    // further warnings; that is why the checks look for a code instead of comparing the full list.
    auto file = [](auto change, std::vector<Bytes> frames = {SpriteFrame(1, 1, 0)}) {
        SpriteHeader h;
        change(h);
        return SpriteFile(h, frames);
    };
    Bytes signature = file([](SpriteHeader&) {});
    // The 41-byte case is cut from this file too, and must report its length although its
    // signature is also wrong.
    signature[3] = 'Q';
    struct Case {
        const char* name;
        Bytes file;
        uint32_t code;
        bool fails;  // with the sink answering go on
    } cases[] = {
        {"41 bytes", signature.substr(0, 41), 0x80000700, true},
        {"signature", signature, 0x80000701, true},
        {"version 3", file([](SpriteHeader& h) { h.version = 3; }), 0x80000702, true},
        {"version 0", file([](SpriteHeader& h) { h.version = 0; }), 0x80000702, true},
        {"orientation 5", file([](SpriteHeader& h) { h.orientation = 5; }), 0x40000700, false},
        {"blend 4", file([](SpriteHeader& h) { h.blend = 4; }), 0x40000701, false},
        {"width 0", file([](SpriteHeader& h) { h.width = 0; }), 0x40000702, false},
        {"height 65536", file([](SpriteHeader& h) { h.height = 65536; }), 0x40000702, false},
        {"no frames", file([](SpriteHeader& h) { h.frames = 0; }), 0x80000703, true},
        {"65536 frames", file([](SpriteHeader& h) { h.frames = 65536; }), 0x80000704, true},
        {"sync 2", file([](SpriteHeader& h) { h.sync = 2; }), 0x40000703, false},
        {"255 colours", file([](SpriteHeader& h) { h.colours = 255; }), 0x80000705, true},
        {"palette cut", file([](SpriteHeader&) {}).substr(0, 809), 0x80000706, true},
        {"frame header cut", file([](SpriteHeader&) {}, {SpriteFrame(1, 1, 0), Bytes(10, '\0')}), 0x40000704,
         false},
        {"frame of width 0", file([](SpriteHeader&) {}, {SpriteFrame(1, 1, 0), SpriteFrame(0, 1, 0)}), 0x40000705,
         false},
        {"first frame cut", file([](SpriteHeader&) {}, {SpriteFrame(2, 2, 0).substr(0, 22)}), 0x80000703, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HlSprite sprite;
        RecordingSink sink;
        const bool parsed = ParseHlSprite(&sprite, Begin(c.file), End(c.file), &sink.sink);
        EXPECT_EQ(parsed, !c.fails);
        EXPECT_TRUE(HasCode(sink, c.code));
        if (parsed) ReleaseHlSprite(&sprite);
        // A warning that is tolerated when the sink says go on must turn into a failure when it
        // says stop. Unlike the WAD cases, this holds for each warning in the table.
        if (!c.fails) {
            RecordingSink stopping;
            stopping.answer = 0;
            EXPECT_FALSE(ParseHlSprite(&sprite, Begin(c.file), End(c.file), &stopping.sink));
        }
    }
}

// ---- DID sprites ----

// A frame of `width` x `height` pixels whose pixel (x, y) has value f(x, y),
// stored as four planes.
template <typename F>
Bytes DidFrameBytes(uint32_t width, uint32_t height, F value) {
    // The frame header is two bytes, half the width and the height. The width must be a multiple
    // of 4 for the four planes to be equally long; 16 x 2 gives 2 + 32 bytes.
    Bytes b;
    b += char(width / 2);
    b += char(height);
    // Plane p holds columns p, p + 4, p + 8 and so on, row by row, before the next plane begins.
    // For width 16, plane 1 starts with columns 1, 5, 9 and 13 of row 0.
    for (uint32_t plane = 0; plane < 4; ++plane)
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = plane; x < width; x += 4) b += char(value(x, y));
    return b;
}

// A count byte, one two-byte offset for each frame, then the frames. Offsets count from the start
// of the file, so with two frames the first is 5. Short files are padded to 8 bytes per frame plus
// one, the least length the error cases point to: 16 bytes with two frames is refused as too
// short.
Bytes DidFile(const std::vector<Bytes>& frames) {
    Bytes b(1, char(frames.size()));
    uint32_t offset = uint32_t(1 + 2 * frames.size());
    for (const Bytes& f : frames) {
        PutLe16(b, offset);
        offset += uint32_t(f.size());
    }
    for (const Bytes& f : frames) b += f;
    while (b.size() < 8 * frames.size() + 1) b += '\0';
    return b;
}

TEST(DidSprite, PlanesInterleaveByColumn) {
    // Pixel (x, y) holds x + 16 y, so each of the 32 pixels has a different index, and any mix-up
    // of planes, columns or rows shows.
    const Bytes file = DidFile({DidFrameBytes(16, 2, [](uint32_t x, uint32_t y) { return x + 16 * y; }),
                                DidFrameBytes(4, 1, [](uint32_t, uint32_t) { return 0; })});
    DidSpriteFile sprite;
    RecordingSink sink;
    ASSERT_TRUE(ParseDidSprite(&sprite, Begin(file), file.size(), &sink.sink));
    ASSERT_EQ(sprite.frameCount, 2);
    // Width 16 is stored as 8 and kept as 4, so code that sizes a buffer has to multiply by 4.
    EXPECT_EQ(sprite.frames[0].quarterWidth, 4);
    std::vector<uint32_t> pixels(32);
    ASSERT_TRUE(DecodeDidFrame(sprite, 0, pixels.data(), &sink.sink));
    uint32_t palette[256];
    ASSERT_TRUE(DidPalette(palette));
    EXPECT_EQ(palette[0], 0u);
    EXPECT_EQ(palette[1], 0xFF7D9E82u);
    EXPECT_EQ(palette[255], 0xFF517DD7u);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(PixelAt(pixels, 16, 2, x, y), palette[x + 16 * y]);
    // Filled with 1 beforehand, so the zeros found afterwards must have been written by the
    // decoder for the transparent index 0.
    std::vector<uint32_t> clear(4, 1);
    ASSERT_TRUE(DecodeDidFrame(sprite, 1, clear.data(), nullptr));
    EXPECT_EQ(clear, std::vector<uint32_t>(4, 0));
    ReleaseDidSprite(&sprite);
}

TEST(DidSprite, Errors) {
    const Bytes frame = DidFrameBytes(4, 2, [](uint32_t, uint32_t) { return 1; });
    // The 13 bytes are the count, the offset 3 in bytes 1 and 2, half-width 2 in byte 3, height 2
    // in byte 4, and eight pixels. The patched cases rely on these positions: height 9 needs 3 + 2
    // + 36 = 41 bytes.
    Bytes good = DidFile({frame});
    auto patched = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = char(value);
        return b;
    };
    Bytes twoFrames = DidFile({frame, frame});
    // Bytes 1 and 2 hold the first offset, 3 and 4 the second; equal offsets must be refused
    // because they have to increase.
    twoFrames[3] = twoFrames[1];  // second offset equal to the first
    twoFrames[4] = twoFrames[2];
    struct Case {
        const char* name;
        Bytes file;
        uint32_t error;
    } cases[] = {
        {"6 bytes", good.substr(0, 6), 0x80000f00},
        {"0 frames", patched(0, 0), 0x80000f01},
        {"65 frames", patched(0, 65), 0x80000f01},
        {"shorter than the offsets", Bytes("\x02\x05\x00\x08\x00\x00\x00\x00\x00\x00", 10) + Bytes(6, 0), 0x80000f00},
        {"offset 2", patched(1, 2), 0x80000f02},
        {"offset past the end", patched(2, 0x10), 0x80000f02},
        {"offsets not increasing", twoFrames, 0x80000f02},
        {"odd half-width", patched(3, 3), 0x80000f03},
        {"height 0", patched(4, 0), 0x80000f03},
        {"frame past the end", patched(4, 9), 0x80000f04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DidSpriteFile sprite;
        RecordingSink sink;
        EXPECT_FALSE(ParseDidSprite(&sprite, Begin(c.file), c.file.size(), &sink.sink));
        ASSERT_FALSE(sink.reports.empty());
        EXPECT_EQ(sink.reports.back().code, c.error);
        // A failed parse must leave no frame table behind, so the caller has nothing to release.
        EXPECT_EQ(sprite.frames, nullptr);
    }
}

// ---- every prefix ----

PrefixRead ReadWad(const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    WadArchive archive;
    if (!ParseWad(&archive, first, end, sink)) return {false, false};
    bool decoded = true;
    for (uint32_t i = 0; i < archive.recordCount; ++i) {
        // Each buffer is allocated at exactly the record's size, so a decoder writing too much
        // would run past the allocation.
        std::vector<uint32_t> pixels(size_t(archive.records[i].width) * archive.records[i].height);
        // The decode call stands to the left of && so that it runs even after an earlier failure;
        // the other way round, later records would go unread.
        decoded = DecodeWadItem(archive, i, pixels.data()) && decoded;
    }
    ReleaseWad(&archive);
    return {true, decoded};
}

PrefixRead ReadHlSprite(const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    HlSprite parsed;
    if (!ParseHlSprite(&parsed, first, end, sink)) return {false, false};
    bool decoded = true;
    for (uint32_t i = 0; i < parsed.frameCount; ++i) {
        std::vector<uint32_t> pixels(size_t(parsed.frames[i].width) * parsed.frames[i].height);
        decoded = DecodeHlSpriteFrame(parsed, i, pixels.data()) && decoded;
    }
    ReleaseHlSprite(&parsed);
    return {true, decoded};
}

PrefixRead ReadDidSprite(const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    DidSpriteFile parsed;
    if (!ParseDidSprite(&parsed, first, size_t(end - first), sink)) return {false, false};
    bool decoded = true;
    for (uint32_t i = 0; i < parsed.frameCount; ++i) {
        std::vector<uint32_t> pixels(size_t(parsed.frames[i].quarterWidth) * 4 * parsed.frames[i].height);
        // This decoder takes a sink of its own, so a failure while decoding can be reported as
        // well, not only one while parsing.
        decoded = DecodeDidFrame(parsed, i, pixels.data(), sink) && decoded;
    }
    ReleaseDidSprite(&parsed);
    return {true, decoded};
}

TEST(GameTextureRobustness, EveryPrefixParsesAndDecodesWithinTheFile) {
    // Both sprite files use the default header, which declares three frames, but hold two, so even
    // at full length they run out of frames. The archives mix item types, so cuts fall inside
    // differing layouts.
    const PrefixSweep sweeps[] = {
        {"WAD3", ReadWad, Wad("WAD3", {{MipTexture(16, 8, true), 0x43}, {Picture(3, 3), 0x42}, {Font(2), 0x46}})},
        {"WAD2 with a Half-Life texture", ReadWad, Wad("WAD2", {{MipTexture(8, 16, false), 0x54}})},
        {"WAD2", ReadWad, Wad("WAD2", {{QuakeMipTexture(16, 8), 0x44}, {QuakePicture(3, 3), 0x42}})},
        {"Half-Life sprite", ReadHlSprite, SpriteFile(SpriteHeader(), {SpriteFrame(2, 3, 0), SpriteFrame(3, 2, 0)})},
        {"Quake sprite", ReadHlSprite, QuakeSpriteFile(SpriteHeader(), {SpriteFrame(2, 3, 0), SpriteFrame(3, 2, 0)})},
        {"DID sprite", ReadDidSprite,
         DidFile({DidFrameBytes(8, 3, [](uint32_t x, uint32_t) { return x; }),
                  DidFrameBytes(4, 2, [](uint32_t, uint32_t y) { return y; })})},
    };
    for (const PrefixSweep& sweep : sweeps) ExpectEveryPrefixReadOrReported(sweep);
}

TEST(SubImageNames, OnlyWadItemsHaveNames) {
    const Bytes sprite = DidFile({DidFrameBytes(16, 2, [](uint32_t, uint32_t) { return 1; })});
    ImageDocument document{};
    ASSERT_TRUE(ParseImage(&document, Begin(sprite), End(sprite), nullptr));
    // A sprite gives a null pointer, not an empty name, so callers can tell a format without names
    // from a WAD item whose name is blank.
    const SubImageName name = GetSubImageName(document, 0);
    EXPECT_EQ(name.bytes, nullptr);
    EXPECT_EQ(name.length, 0u);
    EXPECT_EQ(name.mipLevel, kNoMipLevel);
    ReleaseImage(&document);
}

}  // namespace

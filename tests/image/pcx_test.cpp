/*
 * Checks a PCX reader on files built in memory, from header errors and warnings to decoded pixels
 * and cut-off files. A test fills a Header, has PcxHeader turn it into 128 bytes, appends pixel
 * bytes and, where needed, a VGA palette, and passes the result to Load, which parses, decodes and
 * keeps the outcome in a Loaded. Its sink records the report codes and supplies the answer to
 * warnings: 1 goes on, 0 asks for a stop. An image has to be released after a successful parse,
 * which Loaded does in its destructor and tests without a Loaded do by hand. For run-length data a
 * slow reference unpacker supplies the expected bytes.
 */
#include "image/pcx.h"

#include "tests/image/paint_and_game_fixtures.h"

#include <gtest/gtest.h>

namespace {

// The defaults describe a valid 8-bit picture of 4 by 2 pixels in one plane. The maxima are
// inclusive, so the width is 3 - 0 + 1 = 4. bytesPerLine counts one plane of one row and has to be
// kept in step with bits and width, unless the mismatch is what a test is about.
struct Header {
    uint32_t version = 5, encoding = 1, bits = 8;
    int32_t xmin = 0, ymin = 0, xmax = 3, ymax = 1;
    uint32_t planes = 1, bytesPerLine = 4, paletteInfo = 1;
    std::vector<uint32_t> headerPalette;  // RRGGBB triplets
};

// Tests patch the result by offset, so the order and sizes here must not change: palette at 16,
// reserved byte at 64, planes at 65, bytesPerLine at 66, filler from 74 to 127.
Bytes PcxHeader(const Header& h) {
    Bytes b;
    b += char(10);
    b += char(h.version);
    b += char(h.encoding);
    b += char(h.bits);
    // Corners may be negative: -32768 is stored as 0x8000.
    PutLe16(b, uint32_t(h.xmin) & 0xFFFF);
    PutLe16(b, uint32_t(h.ymin) & 0xFFFF);
    PutLe16(b, uint32_t(h.xmax) & 0xFFFF);
    PutLe16(b, uint32_t(h.ymax) & 0xFFFF);
    PutLe16(b, 72);
    PutLe16(b, 72);
    Bytes palette(48, '\0');
    // Entries past the sixteenth are dropped, and entries not given stay zero, so an empty vector
    // makes an all-black palette.
    for (size_t i = 0; i < h.headerPalette.size() && i < 16; ++i) {
        palette[3 * i] = char(h.headerPalette[i] >> 16);
        palette[3 * i + 1] = char(h.headerPalette[i] >> 8);
        palette[3 * i + 2] = char(h.headerPalette[i]);
    }
    b += palette;
    b += '\0';
    b += char(h.planes);
    PutLe16(b, h.bytesPerLine);
    PutLe16(b, h.paletteInfo);
    PutLe16(b, 0);
    PutLe16(b, 0);
    b += Bytes(54, '\0');
    return b;
}

// Run-length codes: literals below 192 as they are, everything else as a run of one.
Bytes PcxRle(const Bytes& raw) {
    Bytes b;
    for (size_t i = 0; i < raw.size();) {
        // The count has six bits, hence the limit of 63. Rows are not looked at, so a run may
        // cross from one row or plane into the next.
        size_t run = 1;
        while (i + run < raw.size() && raw[i + run] == raw[i] && run < 63) ++run;
        // A byte of 192 or more would be taken for a run marker, so it needs a count even when it
        // stands alone: 02 C8 04 becomes 02 C1 C8 04.
        if (run > 1 || uint8_t(raw[i]) >= 192) {
            b += char(0xC0 | run);
            b += raw[i];
        } else {
            b += raw[i];
        }
        i += run;
    }
    return b;
}

// The marker byte 12 and 256 RGB triplets make 769 bytes, which is why a test finds the marker at
// size - 769. The three channels differ for nearly all entries, so swapped channels show up.
Bytes VgaPalette() {
    Bytes b(1, char(12));
    for (uint32_t i = 0; i < 256; ++i) {
        b += char(i);
        b += char(255 - i);
        b += char(i / 2);
    }
    return b;
}

// The decoded form of entry i in VgaPalette; the two formulas must change together. Entry 200 is
// red 200, green 55, blue 100, so 0xFFC83764.
uint32_t VgaEntry(uint32_t i) { return 0xFF000000u | i << 16 | (255 - i) << 8 | i / 2; }

struct Loaded {
    bool parsed = false;
    PcxImage image{};
    RecordingSink sink;
    std::vector<uint32_t> pixels;
    // A failed parse leaves nothing to release, so parsed guards the call. Code that parses into
    // image directly must set parsed too, or the image is not released.
    ~Loaded() {
        if (parsed) ReleasePcx(&image);
    }
};

// Decoding happens here, while the file bytes still exist, because many callers pass a temporary.
// After a failed parse, pixels stays empty and the reports are still there to look at.
void Load(const Bytes& file, Loaded* out, uint64_t answer = 1) {
    out->sink.answer = answer;
    out->parsed = ParsePcx(&out->image, Begin(file), End(file), &out->sink.sink);
    if (!out->parsed) return;
    // A pixel the decoder skips keeps this filler value and fails the later comparison.
    out->pixels.assign(size_t(out->image.width) * out->image.height, 0xDEADBEEF);
    EXPECT_TRUE(DecodePcx(out->image, out->pixels.data()));
}

TEST(PcxParse, HeaderErrorsInOrder) {
    // Puts valid pixels and a palette behind the changed header, so that the changed field is the
    // one thing wrong with the file.
    auto with = [](auto change) {
        Header h;
        change(h);
        return PcxHeader(h) + PcxRle(Bytes(8, '\1')) + VgaPalette();
    };
    // Header has no field for the signature, so byte 0 is patched afterwards.
    Bytes badSignature = with([](Header&) {});
    badSignature[0] = 11;
    // The cases sit right at the limits: 127 bytes is one short of a header, and -32768 to 32767
    // is 65536 pixels wide. In the last case 2 packed bytes and 700 zeros follow the header, fewer
    // than the 769 a VGA palette takes. The 127 bytes hold the value 10, a valid signature, so it
    // is the length that is refused.
    struct Case {
        const char* name;
        Bytes file;
        uint32_t error;
    } cases[] = {
        {"127 bytes", Bytes(127, '\n'), 0x80000600},
        {"signature", badSignature, 0x80000601},
        {"version 1", with([](Header& h) { h.version = 1; }), 0x80000602},
        {"version 6", with([](Header& h) { h.version = 6; }), 0x80000602},
        {"encoding 2", with([](Header& h) { h.encoding = 2; }), 0x80000603},
        {"3 bits", with([](Header& h) { h.bits = 3; }), 0x80000604},
        {"xmin above xmax", with([](Header& h) { h.xmin = 5; }), 0x80000605},
        {"ymin above ymax", with([](Header& h) { h.ymin = 2; }), 0x80000605},
        {"65536 wide", with([](Header& h) { h.xmin = -32768, h.xmax = 32767; }), 0x80000605},
        {"5 planes", with([](Header& h) { h.planes = 5; }), 0x80000606},
        {"0 planes", with([](Header& h) { h.planes = 0; }), 0x80000606},
        {"4 bits in 2 planes", with([](Header& h) { h.bits = 4, h.planes = 2; }), 0x80000606},
        {"8 bits in 2 planes", with([](Header& h) { h.planes = 2; }), 0x80000606},
        {"8 bits in 4 planes", with([](Header& h) { h.planes = 4; }), 0x80000606},
        {"256 colours in a short file", PcxHeader(Header()) + PcxRle(Bytes(8, '\1')) + Bytes(700, '\0'),
         0x80000607},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded;
        Load(c.file, &loaded);
        EXPECT_FALSE(loaded.parsed);
        // Stops the test before back() would be called on an empty vector. The error is expected
        // last, since nothing should be reported after the parse gives up.
        ASSERT_FALSE(loaded.sink.reports.empty());
        EXPECT_EQ(loaded.sink.reports.back().code, c.error);
    }
}

TEST(PcxParse, WarningsGoOnUnlessAnsweredWithStop) {
    auto file = [](auto change, Bytes tail = VgaPalette()) {
        Header h;
        change(h);
        return PcxHeader(h) + PcxRle(Bytes(8, '\1')) + tail;
    };
    Bytes padded = file([](Header&) {});
    // Offset 100 lies in the filler, which starts at 74; offset 64 below is the reserved byte.
    padded[100] = 1;
    Bytes reserved = file([](Header&) {});
    reserved[64] = 1;
    Bytes marker = file([](Header&) {});
    marker[marker.size() - 769] = 11;
    struct Case {
        const char* name;
        Bytes file;
        uint32_t warning;
        // False for the warnings that offer a substitute palette: there a stop keeps the header's
        // palette and the parse still succeeds.
        bool stopFails;
    } cases[] = {
        {"short plane row", file([](Header& h) { h.bytesPerLine = 2; }), 0x40000600, true},
        {"palette flags 3", file([](Header& h) { h.paletteInfo = 3; }), 0x40000601, true},
        {"filler", padded, 0x40000602, true},
        {"reserved byte", reserved, 0x40000602, true},
        {"pixels end early",
         PcxHeader([] { Header h; h.bits = 4, h.xmax = 3, h.bytesPerLine = 2, h.headerPalette = {1}; return h; }()) +
             Bytes("\xC3\x11", 2),
         0x40000603, true},
        {"run overruns", PcxHeader([] { Header h; h.bits = 1, h.xmax = 15, h.bytesPerLine = 2; return h; }()) +
                              Bytes("\xC5\xAA", 2),
         0x40000604, true},
        {"header palette padding",
         PcxHeader([] { Header h; h.bits = 1, h.xmax = 15, h.bytesPerLine = 2, h.headerPalette = {0, 0xFFFFFF, 1};
                        // A 1-bit picture has two colours, so the third entry, 1, lies in palette
                        // space that should be zero. The pixels are complete: two rows of 2 bytes,
                        // filled by a run of 4.
                        return h; }()) + Bytes("\xC4\xAA", 2),
         0x40000605, true},
        {"palette not at the end", file([](Header&) {}, Bytes(3, '\0') + VgaPalette()), 0x40000606, true},
        {"palette marker 11", marker, 0x40000607, true},
        {"bytes after a header palette",
         PcxHeader([] { Header h; h.bits = 1, h.xmax = 15, h.bytesPerLine = 2, h.headerPalette = {0, 0xFFFFFF};
                        // The run already fills both rows, so the zero byte after it is surplus.
                        // The explicit length 3 keeps that zero in the string.
                        return h; }()) + Bytes("\xC4\xAA\0", 3),
         0x40000609, true},
        {"equal two colours",
         PcxHeader([] { Header h; h.bits = 1, h.xmax = 15, h.bytesPerLine = 2; return h; }()) + Bytes("\xC4\xAA", 2),
         0x40000608, false},
        {"empty 16-colour palette",
         PcxHeader([] { Header h; h.bits = 4, h.xmax = 3, h.bytesPerLine = 2; return h; }()) + Bytes("\xC4\x12", 2),
         0x40000608, false},
    };
    // Each file is parsed three times: with the answer to go on, with no sink at all, which must
    // also go on, and with the answer to stop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Loaded loaded;
            Load(c.file, &loaded);
            EXPECT_TRUE(loaded.parsed);
            EXPECT_TRUE(HasCode(loaded.sink, c.warning));
        }
        {
            Loaded quiet;
            // Storing the result in parsed lets the destructor release the image, as Load is not
            // used here.
            quiet.parsed = ParsePcx(&quiet.image, Begin(c.file), End(c.file), nullptr);
            EXPECT_TRUE(quiet.parsed);
        }
        Loaded stopped;
        Load(c.file, &stopped, 0);
        EXPECT_EQ(stopped.parsed, !c.stopFails);
        EXPECT_TRUE(HasCode(stopped.sink, c.warning));
    }
}

TEST(PcxParse, PaddingReportsCarryTheirBytes) {
    Header h;
    h.bits = 1, h.xmax = 15, h.bytesPerLine = 2, h.headerPalette = {0, 0xFFFFFF, 0x414243};
    Bytes file = PcxHeader(h) + Bytes("\xC4\xAA", 2);
    // Offset 80 is inside the filler, yet the report is expected to point at its start, 74.
    // Likewise the palette report points at 16, not at the third entry at 22.
    file[80] = 'X';
    Loaded loaded;
    Load(file, &loaded);
    ASSERT_TRUE(loaded.parsed);
    for (const RecordedReport& r : loaded.sink.reports) {
        if (r.code == 0x40000602) {
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(uintptr_t(r.argument)), Begin(file) + 74);
        }
        if (r.code == 0x40000605) {
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(uintptr_t(r.argument)), Begin(file) + 16);
        }
    }
    // The loop above passes when no such report exists, so their presence has to be checked
    // separately.
    EXPECT_TRUE(HasCode(loaded.sink, 0x40000602));
    EXPECT_TRUE(HasCode(loaded.sink, 0x40000605));
}

TEST(PcxDecode, EightBitWithVgaPalette) {
    // 0xC8 is above 191, so the packed form needs a run of one for it, while the unpacked form
    // stores it as it is.
    const Bytes raw("\x01\x02\xC8\x04\x05\x06\x07\x08", 8);
    for (uint32_t encoding = 0; encoding < 2; ++encoding) {
        SCOPED_TRACE(encoding);
        Header h;
        h.encoding = encoding;
        Loaded loaded;
        Load(PcxHeader(h) + (encoding ? PcxRle(raw) : raw) + VgaPalette(), &loaded);
        ASSERT_TRUE(loaded.parsed);
        EXPECT_TRUE(loaded.sink.reports.empty());
        // Run-length data is unpacked into memory the image owns; for encoding 0 the image owns no
        // pixels.
        EXPECT_EQ(loaded.image.ownsPixels, encoding);
        EXPECT_EQ(PcxSubImageInfo(loaded.image).format, 8);
        EXPECT_EQ(loaded.image.paletteSize, 256);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                EXPECT_EQ(PixelAt(loaded.pixels, 4, 2, x, y), VgaEntry(uint8_t(raw[4 * y + x])));
    }
}

TEST(PcxDecode, TwentyFourBitPlanes) {
    Header h;
    h.planes = 3, h.xmax = 1, h.ymax = 0, h.bytesPerLine = 2;
    Loaded loaded;
    // A row holds its planes one after another: 10 11 is red, 20 21 green, 30 31 blue. The first
    // pixel takes the first byte of each plane, giving 0x102030.
    Load(PcxHeader(h) + PcxRle(Bytes("\x10\x11\x20\x21\x30\x31", 6)), &loaded);
    ASSERT_TRUE(loaded.parsed);
    EXPECT_EQ(loaded.image.palette, nullptr);
    EXPECT_EQ(PcxSubImageInfo(loaded.image).format, 17);
    EXPECT_EQ(loaded.pixels, (std::vector<uint32_t>{0xFF102030, 0xFF112131}));
}

TEST(PcxDecode, PlanarAndPackedIndexedLayouts) {
    std::vector<uint32_t> colours;
    // Sixteen distinct greys, so a wrong index gives a wrong colour. The shallower cases leave
    // nonzero entries past their own colours, which at most brings a warning that Load answers
    // with go on.
    for (uint32_t i = 0; i < 16; ++i) colours.push_back(0x111111 * i);
    // The leftmost pixel is in the highest bits, and the first plane supplies the lowest bit of
    // the index. In the 2-plane case the planes start with 1010 and 1100, so the pixels are 1 + 2
    // = 3, then 2, 1 and 0. Packed 2-bit 0x1B is 00 01 10 11, so 0, 1, 2, 3.
    struct Case {
        const char* name;
        uint32_t bits, planes, bytesPerLine;
        Bytes row;
        std::vector<uint32_t> values;
        uint8_t format;
    } cases[] = {
        {"1 bit", 1, 1, 2, Bytes("\xA0\0", 2), {1, 0, 1, 0}, 1},
        {"2 planes", 1, 2, 2, Bytes("\xA0\0\xC0\0", 4), {3, 2, 1, 0}, 2},
        {"3 planes", 1, 3, 2, Bytes("\x80\0\x40\0\x20\0", 6), {1, 2, 4, 0}, 3},
        {"4 planes", 1, 4, 2, Bytes("\xF0\0\x70\0\x30\0\x10\0", 8), {1, 3, 7, 15}, 4},
        {"2 bits", 2, 1, 2, Bytes("\x1B\0", 2), {0, 1, 2, 3}, 2},
        {"4 bits", 4, 1, 2, Bytes("\x9A\xBC", 2), {9, 10, 11, 12}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Header h;
        h.bits = c.bits, h.planes = c.planes, h.xmax = 3, h.ymax = 0, h.bytesPerLine = c.bytesPerLine;
        h.headerPalette = colours;
        Loaded loaded;
        Load(PcxHeader(h) + PcxRle(c.row), &loaded);
        ASSERT_TRUE(loaded.parsed);
        EXPECT_EQ(PcxSubImageInfo(loaded.image).format, c.format);
        std::vector<uint32_t> expected;
        for (uint32_t v : c.values) expected.push_back(0xFF000000u | colours[v]);
        EXPECT_EQ(loaded.pixels, expected);
    }
}

TEST(PcxPalette, CgaModesAndDefaults) {
    Header cga;
    // A 320 by 200 picture at 2 bits takes 320 / 4 = 80 bytes a row. Here the palette bytes act as
    // mode settings rather than RGB triplets, so they are patched in as raw bytes.
    cga.bits = 2, cga.xmax = 319, cga.ymax = 199, cga.bytesPerLine = 80, cga.encoding = 0;
    Bytes file = PcxHeader(cga) + Bytes(80 * 200, '\0');
    file[16] = char(0x10);  // background: EGA colour 1
    // First byte of palette entry 1. With 0x20 the three foreground colours come out as bright
    // green, bright red and yellow.
    file[19] = char(0x20);
    Loaded loaded;
    Load(file, &loaded);
    ASSERT_TRUE(loaded.parsed);
    const uint32_t* p = loaded.image.palette;
    EXPECT_EQ((std::vector<uint32_t>{p[0], p[1], p[2], p[3]}),
              (std::vector<uint32_t>{0xFF0000AA, 0xFF55FF55, 0xFFFF5555, 0xFFFFFF55}));

    Header mono;
    mono.bits = 1, mono.xmax = 639, mono.ymax = 199, mono.bytesPerLine = 80, mono.encoding = 0;
    Bytes monoFile = PcxHeader(mono) + Bytes(80 * 200, '\0');
    // The high four bits, 15, choose white for entry 0; read as a plain triplet it would be a
    // dark-free red, 0xF00000.
    monoFile[16] = char(0xF0);
    Loaded monoLoaded;
    Load(monoFile, &monoLoaded);
    ASSERT_TRUE(monoLoaded.parsed);
    EXPECT_EQ(monoLoaded.image.palette[0], 0xFFFFFFFFu);
    EXPECT_EQ(monoLoaded.image.palette[1], 0xFF000000u);

    Header ega;
    // 80 pixels at 4 bits need 40 bytes but the header says 38, so the reader warns and uses 40.
    // The empty palette then brings the second warning and the standard EGA colours, in which
    // entry 6 is brown, not dark yellow.
    ega.bits = 4, ega.xmax = 79, ega.ymax = 0, ega.bytesPerLine = 38;
    Loaded egaLoaded;
    Load(PcxHeader(ega) + PcxRle(Bytes(40, '\x12')), &egaLoaded);
    ASSERT_TRUE(egaLoaded.parsed);
    EXPECT_EQ(Codes(egaLoaded.sink), (std::vector<uint32_t>{0x40000600, 0x40000608}));
    EXPECT_EQ(egaLoaded.image.bytesPerLine, 40);
    EXPECT_EQ(egaLoaded.image.palette[6], 0xFFAA5500u);
    EXPECT_EQ(egaLoaded.pixels[0], 0xFF0000AAu);
    EXPECT_EQ(egaLoaded.pixels[1], 0xFF00AA00u);

    Loaded kept;
    Load(PcxHeader(ega) + PcxRle(Bytes(40, '\x12')), &kept, 0);
    EXPECT_FALSE(kept.parsed);  // the plane size warning comes first and stops it

    Header two;
    // Two equal colours would hide the picture. Going on replaces entry 1 by its inverse, 0xFFFFFF
    // - 0x123456 = 0xEDCBA9; a stop keeps the file's colour and still parses.
    two.bits = 1, two.xmax = 15, two.ymax = 0, two.bytesPerLine = 2, two.headerPalette = {0x123456, 0x123456};
    Loaded inverted;
    Load(PcxHeader(two) + Bytes("\xC2\xAA", 2), &inverted);
    ASSERT_TRUE(inverted.parsed);
    EXPECT_EQ(inverted.image.palette[1], 0xFFEDCBA9u);
    Loaded unchanged;
    Load(PcxHeader(two) + Bytes("\xC2\xAA", 2), &unchanged, 0);
    ASSERT_TRUE(unchanged.parsed);
    EXPECT_EQ(unchanged.image.palette[1], 0xFF123456u);
}

// Writers store odd plane sizes for odd widths and lay the rows out at that
// size; reading them at an even size would shear the picture.
TEST(PcxParse, OddPlaneSizeThatCoversTheRowIsKept) {
    Header h;
    h.bits = 4, h.xmax = 79, h.ymax = 1, h.bytesPerLine = 41, h.headerPalette = {0x000001, 0x000002, 0x000003};
    // Each row ends in a spare byte of the other row's colour. Read at 42 bytes a row, the second
    // row would have byte 81, 0x11, as its last two pixels, and the check of pixel 79 would fail.
    Bytes rows = Bytes(40, '\x11') + '\x22' + Bytes(40, '\x22') + '\x11';
    for (uint32_t encoding = 0; encoding < 2; ++encoding) {
        SCOPED_TRACE(encoding);
        h.encoding = encoding;
        Loaded loaded;
        Load(PcxHeader(h) + (encoding ? PcxRle(rows) : rows), &loaded);
        ASSERT_TRUE(loaded.parsed);
        EXPECT_FALSE(HasCode(loaded.sink, 0x40000600));
        EXPECT_EQ(loaded.image.bytesPerLine, 41);
        EXPECT_EQ(PixelAt(loaded.pixels, 80, 2, 79, 0), 0xFF000002u);
        EXPECT_EQ(PixelAt(loaded.pixels, 80, 2, 0, 1), 0xFF000003u);
        EXPECT_EQ(PixelAt(loaded.pixels, 80, 2, 79, 1), 0xFF000003u);
    }
}

TEST(PcxPalette, EmptyEgaPaletteAnsweredWithStopKeepsTheHeaderPalette) {
    Header ega;
    // Two bytes cover four 4-bit pixels, so no plane size warning comes first; the palette warning
    // gets the stop, and that one does not end the parse.
    ega.bits = 4, ega.xmax = 3, ega.ymax = 0, ega.bytesPerLine = 2;
    Loaded loaded;
    Load(PcxHeader(ega) + Bytes("\xC2\x12", 2), &loaded, 0);
    ASSERT_TRUE(loaded.parsed);
    EXPECT_EQ(loaded.image.palette[1], 0xFF000000u);
}

TEST(PcxDecode, ZeroCountRunAddsNothing) {
    Header h;
    h.xmax = 1, h.ymax = 0, h.bytesPerLine = 2;
    Loaded loaded;
    // C0 55 is a run of none, but its value byte must still be consumed; otherwise 0x55 would
    // become the first pixel.
    Load(PcxHeader(h) + Bytes("\xC0\x55\x03\x04", 4) + VgaPalette(), &loaded);
    ASSERT_TRUE(loaded.parsed);
    EXPECT_EQ(loaded.pixels, (std::vector<uint32_t>{VgaEntry(3), VgaEntry(4)}));
}

TEST(PcxDecode, MissingRowsShowPaletteEntryZero) {
    Header h;
    h.bits = 4, h.xmax = 3, h.ymax = 2, h.bytesPerLine = 2, h.headerPalette = {0x0000EE, 0x111111};
    for (uint32_t encoding = 0; encoding < 2; ++encoding) {
        SCOPED_TRACE(encoding);
        h.encoding = encoding;
        // One and a half rows of three.
        Loaded loaded;
        // 0x11 is below 192, so the same three bytes mean the same pixels packed or not. Six are
        // needed: the data ends after pixel (1, 1), and from (2, 1) on index 0 is shown.
        Load(PcxHeader(h) + Bytes("\x11\x11\x11", 3), &loaded);
        ASSERT_TRUE(loaded.parsed);
        EXPECT_TRUE(HasCode(loaded.sink, 0x40000603));
        EXPECT_EQ(PixelAt(loaded.pixels, 4, 3, 0, 0), 0xFF111111u);
        EXPECT_EQ(PixelAt(loaded.pixels, 4, 3, 1, 1), 0xFF111111u);
        EXPECT_EQ(PixelAt(loaded.pixels, 4, 3, 2, 1), 0xFF0000EEu);
        EXPECT_EQ(PixelAt(loaded.pixels, 4, 3, 3, 2), 0xFF0000EEu);
    }
}

// The plain reading of a run-length stream, one token at a time, against
// which the reader's wide steps are checked.
struct Reference {
    Bytes pixels;
    // Zero when the stream fills the buffer; otherwise the code of the one condition that ended
    // it.
    uint32_t warning = 0;
};

// Always returns exactly size bytes, with zeros after the point where the stream stopped. Bytes
// left over once the buffer is full are not looked at and bring no warning.
Reference UnpackByteByByte(const Bytes& stream, size_t size) {
    Reference r;
    size_t at = 0;
    while (r.pixels.size() < size) {
        if (at >= stream.size()) {
            r.warning = 0x40000603;
            break;
        }
        const uint8_t byte = uint8_t(stream[at]);
        if (byte < 192) {
            r.pixels += char(byte);
            ++at;
            continue;
        }
        // A marker without its value byte counts as an early end, not as a run.
        if (at + 1 >= stream.size()) {
            r.warning = 0x40000603;
            break;
        }
        // A run that does not fit is dropped whole, not cut: with 4 bytes left, C5 AA adds nothing
        // and the 4 bytes become zero.
        if ((byte & 63u) > size - r.pixels.size()) {
            r.warning = 0x40000604;
            break;
        }
        r.pixels += Bytes(byte & 63u, stream[at + 1]);
        at += 2;
    }
    r.pixels.resize(size, '\0');
    return r;
}

// Streams of the token shapes the reader takes in different steps: single
// literals between runs, runs of every count (0, up to and past 16, 63),
// run values that look like markers, long literal stretches broken by a run
// marker anywhere in a 16-byte window.
Bytes TokenStream(uint32_t seed, size_t tokens, uint32_t literalShare) {
    Bytes b;
    uint32_t state = seed;
    // A fixed-seed generator, so a failing stream is the same on each run. The shift drops the
    // lowest bits, which repeat after short periods in such a generator.
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (size_t i = 0; i < tokens; ++i) {
        const uint32_t kind = next() % 100;
        if (kind < literalShare) {
            // One literal token in four becomes a stretch of 20 to 79 bytes, longer than a 16-byte
            // window; the others are single bytes.
            const uint32_t stretch = next() % 4 == 0 ? 20 + next() % 60 : 1;
            for (uint32_t k = 0; k < stretch; ++k) b += char(next() % 192);
        } else {
            // The count may be 0 and the value any byte, including those of 192 and up that look
            // like markers.
            b += char(0xC0 | next() % 64);
            b += char(next());
        }
    }
    return b;
}

TEST(PcxDecode, RunLengthStreamsOfEveryShapeUnpackExactly) {
    struct Case {
        const char* name;
        Bytes stream;
        uint32_t width, height;
    };
    const Bytes mixed = TokenStream(1, 4000, 50);
    const Bytes noisy = TokenStream(2, 3000, 95);
    const Bytes runs = TokenStream(3, 3000, 5);
    const Case cases[] = {
        {"mixed", mixed, 301, 40},
        {"noisy", noisy, 640, 40},
        {"runs", runs, 500, 40},
        // The stream ends while far from the end of the buffer, mid-run and mid-literals.
        {"short mixed", mixed.substr(0, mixed.size() / 2), 301, 40},
        {"short noisy", noisy.substr(0, noisy.size() - 7), 640, 40},
        {"cut marker", runs.substr(0, 1001), 500, 80},
        // Buffers that fill up on every kind of token, with runs that overrun.
        {"mixed overrun", mixed, 97, 13},
        {"noisy overrun", noisy, 130, 7},
        {"runs overrun", runs, 61, 11},
    };
    for (const Case& c : cases) {
        for (uint32_t offset = 0; offset < 3; ++offset) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(offset));
            // Stop the stream at a different byte each time, so the last
            // token lands at different distances from both ends.
            const Bytes stream = c.stream.substr(0, c.stream.size() - offset);
            Header h;
            // Row size is rounded up to even, so 301 pixels take 302 bytes. The buffer size below
            // has to use this figure, not the width.
            h.xmax = int32_t(c.width) - 1, h.ymax = int32_t(c.height) - 1, h.bytesPerLine = c.width + (c.width & 1);
            const size_t size = size_t(h.bytesPerLine) * c.height;
            // No VGA palette is appended, so the reference works on exactly the bytes that follow
            // the header in the file.
            const Reference expected = UnpackByteByByte(stream, size);
            Loaded loaded;
            Load(PcxHeader(h) + stream, &loaded);
            ASSERT_TRUE(loaded.parsed);
            EXPECT_EQ(HasCode(loaded.sink, 0x40000603), expected.warning == 0x40000603);
            EXPECT_EQ(HasCode(loaded.sink, 0x40000604), expected.warning == 0x40000604);
            // The image may hold fewer rows than its height when the stream ends early, so just
            // those are compared. The unfilled end of the last one must be zero, as in the
            // reference.
            const size_t stored = size_t(loaded.image.pixelRows) * h.bytesPerLine;
            ASSERT_LE(stored, size);
            EXPECT_EQ(Bytes(reinterpret_cast<const char*>(loaded.image.pixels), stored), expected.pixels.substr(0, stored));
        }
    }
}

TEST(PcxParse, HugeHeaderWithLittleDataAllocatesLittle) {
    Header h;
    // The header promises 3 * 32002 * 32001 bytes, about 3 GB, while the data is one run of 63
    // bytes, so a single row must be enough. Load is avoided because it would allocate and decode
    // the full picture.
    h.planes = 3, h.xmax = 32000, h.ymax = 32000, h.bytesPerLine = 32002;
    const Bytes file = PcxHeader(h) + Bytes("\xFF\x01", 2);
    PcxImage image;
    RecordingSink sink;
    ASSERT_TRUE(ParsePcx(&image, Begin(file), End(file), &sink.sink));
    EXPECT_EQ(image.pixelRows, 1u);
    EXPECT_TRUE(HasCode(sink, 0x40000603));
    ReleasePcx(&image);
}

// Adapts the reader to the prefix sweep. It leaves unrecognised false, so each prefix that fails
// to parse must come with an error report.
PrefixRead ReadPcx(const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    PcxImage image;
    if (!ParsePcx(&image, first, end, sink)) return {false, false};
    std::vector<uint32_t> pixels(size_t(image.width) * image.height);
    const bool decoded = DecodePcx(image, pixels.data());
    ReleasePcx(&image);
    return {true, decoded};
}

TEST(PcxRobustness, EveryPrefixParsesAndDecodesWithinTheFile) {
    Header eight;
    Header planar;
    // 21 pixels need 3 bytes at 1 bit, stored as 4; 4 planes by 4 rows make the 64 bytes used
    // below.
    planar.bits = 1, planar.planes = 4, planar.xmax = 20, planar.ymax = 3, planar.bytesPerLine = 4;
    Header raw24;
    // bytesPerLine stays at the default 4 for 3 pixels, so 3 planes by 3 rows take 36 bytes. Being
    // unpacked, this file has the sweep cover pixels that are not run-length coded.
    raw24.encoding = 0, raw24.planes = 3, raw24.xmax = 2, raw24.ymax = 2;
    const Bytes files[] = {
        PcxHeader(eight) + PcxRle(Bytes("\xC1\xC2\x03\x03\x03\x03\xFF\x00", 8)) + VgaPalette(),
        PcxHeader(planar) + PcxRle(Bytes(64, '\x5A')),
        PcxHeader(raw24) + Bytes(36, '\x7F'),
    };
    for (const Bytes& file : files) ExpectEveryPrefixReadOrReported({"PCX", ReadPcx, file});
}

}  // namespace

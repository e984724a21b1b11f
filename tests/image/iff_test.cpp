/*
 * Builds small IFF pictures in memory, hands them to ParseIff and DecodeIff, and compares the
 * reports and pixels with values worked out by hand. The chunk builders return whole chunks, which
 * are joined in file order and wrapped by IffForm; picture bytes come from IlbmBody and may then
 * pass through ByteRun1. Decode and ReadIff run the two steps in the order they need: parse first,
 * size the pixel buffer from the parsed picture, then decode. In report codes the top hex digit
 * tells the kind: 8 for errors that fail the parse, 4 for warnings, 1 for information. Pixels are
 * 0xAARRGGBB with the bottom row first.
 */
#include "image/iff.h"

#include "tests/image/paint_and_game_fixtures.h"

#include <gtest/gtest.h>

namespace {

// Builds a whole BMHD chunk with the 20-byte payload the parser expects; the tests treat 19 bytes
// as an error and 22 as a warning. The numbers are not checked, so that a test can ask for bad
// ones, but they are cut to their field: 16 bits for the sides and the transparent index, 8 for
// planes, masking and compression.
Bytes Bmhd(uint32_t width, uint32_t height, uint32_t planes, uint32_t masking = 0, uint32_t compression = 0,
           uint32_t transparent = 0) {
    Bytes b;
    PutBe16(b, width);
    PutBe16(b, height);
    PutBe32(b, 0);  // x, y
    b += char(planes);
    b += char(masking);
    b += char(compression);
    b += '\0';
    PutBe16(b, transparent);
    b += char(10);
    b += char(11);
    // The page size repeats the picture size and brings the payload to 20 bytes.
    PutBe16(b, width);
    PutBe16(b, height);
    return IffChunk("BMHD", b);
}

// Takes colours as 0xRRGGBB and stores three bytes for each, red first. The number of entries
// follows from the chunk length alone, so three colours make a 9-byte payload.
Bytes Cmap(const std::vector<uint32_t>& colours) {
    Bytes b;
    for (uint32_t c : colours) {
        b += char(c >> 16);
        b += char(c >> 8);
        b += char(c);
    }
    return IffChunk("CMAP", b);
}

// Entry i is the grey with i in all three channels, so entry 5 is 0x050505. Tests that care only
// about the size of the map use this; entry 0 is black.
Bytes GreyCmap(uint32_t count) {
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < count; ++i) colours.push_back((i * 0x010101u) & 0xFFFFFF);
    return Cmap(colours);
}

// The mode word is four bytes, big-endian. The tests use 0x800 for hold-and-modify, 0x80 for extra
// half-brite and 0x880 for both at once.
Bytes Camg(uint32_t modes) {
    Bytes b;
    PutBe32(b, modes);
    return IffChunk("CAMG", b);
}

// Interleaved rows of `planes` bit planes (and a mask plane when given) from
// pixel values, top row first.
Bytes IlbmBody(const std::vector<std::vector<uint32_t>>& rows, uint32_t planes,
               const std::vector<std::vector<int>>* maskRows = nullptr) {
    // The planes of a row stand next to each other before the next row begins. Rows may not be
    // longer than their counterpart in maskRows, which is indexed with the same y and x.
    Bytes b;
    for (size_t y = 0; y < rows.size(); ++y) {
        const auto& row = rows[y];
        // A plane row is padded to a whole 16-bit word: 18 pixels give (18 + 15) / 16 * 2 = 4
        // bytes, and 2 pixels still take 2.
        const size_t planeBytes = (row.size() + 15) / 16 * 2;
        const uint32_t stored = planes + (maskRows ? 1 : 0);
        for (uint32_t p = 0; p < stored; ++p) {
            Bytes plane(planeBytes, '\0');
            for (size_t x = 0; x < row.size(); ++x) {
                // Plane p holds bit p of the pixel value, lowest bit first, so value 5 sets planes
                // 0 and 2. Once p reaches `planes` the bit comes from the mask, which puts the
                // mask plane after the colour planes of its row.
                const bool bit = p < planes ? (row[x] >> p) & 1 : (*maskRows)[y][x] != 0;
                // The leftmost pixel is the highest bit of its byte: x = 9 sets 0x40 in byte 1.
                // The cast to uint8_t keeps a negative char from being sign-extended before the
                // OR.
                if (bit) plane[x / 8] = char(uint8_t(plane[x / 8]) | (0x80 >> (x % 8)));
            }
            b += plane;
        }
    }
    return b;
}

// ByteRun1 with literals only, one packet per `rowBytes` row, and a repeat
// packet for rows that are all one byte.
Bytes ByteRun1(const Bytes& raw, size_t rowBytes) {
    // Packets end at multiples of rowBytes, so a row never shares a packet with the next one.
    // rowBytes must be above zero or the loop would not advance, and for planar pictures it covers
    // all planes of a row, not one plane.
    Bytes b;
    for (size_t at = 0; at < raw.size(); at += rowBytes) {
        const Bytes row = raw.substr(at, rowBytes);
        // A repeat packet covers 2 to 128 equal bytes. Longer rows of one value fall through to
        // the literal packets below, which can be split.
        if (row.size() > 1 && row.find_first_not_of(row[0]) == Bytes::npos && row.size() <= 128) {
            // The control byte for n repeats is 257 - n: four equal bytes give 253, and 128 give
            // 129.
            b += char(257 - row.size());
            b += row[0];
            continue;
        }
        // A literal packet is n - 1 followed by n bytes, with n at most 128. A row of 200 bytes
        // becomes 127 with 128 bytes, then 71 with 72 bytes. Neither packet kind produces the
        // control byte 128.
        for (size_t i = 0; i < row.size(); i += 128) {
            const size_t n = std::min<size_t>(128, row.size() - i);
            b += char(n - 1);
            b += row.substr(i, n);
        }
    }
    return b;
}

// What one run of Decode leaves behind: the parse result, the picture, the reports made on the way
// and the pixels, which stay empty when the parse fails.
struct Decoded {
    bool parsed = false;
    IffPicture picture{};
    RecordingSink sink;
    std::vector<uint32_t> pixels;
};

// Parsing and decoding happen in one call while `file` is alive, because callers pass temporaries
// and DecodeIff gets no file pointer of its own. Index 0 is the main picture and any other index
// takes the thumbnail's size. A failed parse is left to the caller, which must assert `parsed`
// before it indexes `pixels`.
void Decode(const Bytes& file, Decoded* out, uint32_t index = 0) {
    out->parsed = ParseIff(&out->picture, Begin(file), End(file), &out->sink.sink);
    if (!out->parsed) return;
    uint32_t width = index ? out->picture.tinyWidth : out->picture.width;
    uint32_t height = index ? out->picture.tinyHeight : out->picture.height;
    // A file with colours and no picture decodes to a strip one pixel high with one pixel per
    // colour, so the header's sides do not apply.
    if (out->picture.type == IffImageType::PaletteOnly) {
        width = out->picture.colorMapSize;
        height = 1;
    }
    // The filler differs from the pixel values expected in the tests, so a pixel the decoder
    // leaves unwritten shows up as a mismatch instead of passing as black or transparent.
    out->pixels.assign(size_t(width) * height, 0xDEADBEEF);
    EXPECT_TRUE(DecodeIff(out->picture, index, out->pixels.data()));
}

TEST(IffParse, ContainerAndHeaderErrors) {
    // Four pixels in one plane need one 16-bit word, hence the 2-byte BODY.
    const Bytes good = Bmhd(4, 1, 1) + GreyCmap(2) + IffChunk("BODY", Bytes(2, '\0'));
    // The cases change one thing against an acceptable file where they can. The short maps lie
    // below what the mode needs: 8 colours where six-plane hold-and-modify wants 16, 32 where the
    // eight-plane form wants 64, and 16 where extra half-brite wants 32.
    struct Case {
        const char* name;
        Bytes file;
        uint32_t error;
    } cases[] = {
        {"12 bytes", Bytes("FORM\0\0\0\4ILBM", 12), 0x80000400},
        {"not FORM", Bytes("FORX\0\0\0\4ILBMxxxx", 16), 0x80000401},
        {"wrong type", IffForm("ILBX", good), 0x80000402},
        {"two BMHD", IffForm("ILBM", Bmhd(4, 1, 1) + good), 0x80000501},
        {"short BMHD", IffForm("ILBM", IffChunk("BMHD", Bytes(19, '\0')) + GreyCmap(2)), 0x80000502},
        {"too wide", IffForm("ILBM", Bmhd(4097, 1, 1) + GreyCmap(2)), 0x80000503},
        {"too high", IffForm("ILBM", Bmhd(1, 4097, 1) + GreyCmap(2)), 0x80000504},
        {"compressed ACBM", IffForm("ACBM", Bmhd(4, 1, 1, 0, 1) + GreyCmap(2)), 0x80000505},
        {"zero width", IffForm("ILBM", Bmhd(0, 1, 1) + GreyCmap(2)), 0x80000506},
        {"unknown compression", IffForm("ILBM", Bmhd(4, 1, 1, 0, 2) + GreyCmap(2)), 0x80000507},
        {"9 planes", IffForm("ILBM", Bmhd(4, 1, 9) + GreyCmap(2)), 0x80000508},
        {"no BODY", IffForm("ILBM", Bmhd(4, 1, 1) + GreyCmap(2)), 0x80000509},
        {"two BODY", IffForm("ILBM", good + IffChunk("BODY", Bytes(2, '\0'))), 0x8000050a},
        {"no CMAP, 4 planes", IffForm("ILBM", Bmhd(4, 1, 4) + IffChunk("BODY", Bytes(8, '\0'))), 0x8000050b},
        {"nothing at all", IffForm("ILBM", IffChunk("ANNO", Bytes("x\0", 2))), 0x8000050b},
        {"two CMAP", IffForm("ILBM", good + GreyCmap(2)), 0x8000050c},
        {"HAM6 short map", IffForm("ILBM", Bmhd(4, 1, 6) + Camg(0x800) + GreyCmap(8) + IffChunk("BODY", Bytes(12, 0))),
         0x8000050d},
        {"HAM8 short map", IffForm("ILBM", Bmhd(4, 1, 8) + Camg(0x800) + GreyCmap(32) + IffChunk("BODY", Bytes(16, 0))),
         0x8000050d},
        {"EHB short map", IffForm("ILBM", Bmhd(4, 1, 6) + Camg(0x80) + GreyCmap(16) + IffChunk("BODY", Bytes(12, 0))),
         0x8000050d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        IffPicture picture;
        EXPECT_FALSE(ParseIff(&picture, Begin(c.file), End(c.file), &sink.sink));
        // back() on an empty vector is undefined, so this has to stop the test. The error is
        // looked for in the last report, since warnings may come before it.
        ASSERT_FALSE(sink.reports.empty());
        EXPECT_EQ(sink.reports.back().code, c.error);
        EXPECT_TRUE(sink.reports.back().hadTrace);
    }
}

// 4,096 pixels in one plane are 512 bytes. The last pixel is read to show that the full width is
// decoded; its value 0 selects the black entry 0 with full alpha. A width of 4,097 is the error
// 0x80000503 in the test above.
TEST(IffParse, WidthLimitIsInclusive) {
    const Bytes file = IffForm("ILBM", Bmhd(4096, 1, 1) + GreyCmap(2) + IffChunk("BODY", Bytes(512, '\0')));
    Decoded d;
    Decode(file, &d);
    ASSERT_TRUE(d.parsed);
    EXPECT_EQ(d.picture.width, 4096);
    EXPECT_EQ(d.pixels[4095], 0xFF000000u);
}

// Warnings that go on; each is also checked to stop the parse when answered
// with stop, unless it is one that goes on whatever the answer.
TEST(IffParse, WarningsAndTheirAnswers) {
    // Enough for 16 pixels in four planes: 2 bytes times 4.
    const Bytes body = IffChunk("BODY", Bytes(8, '\0'));
    // A one-plane picture that the cases extend with the chunk under test.
    const Bytes plain = Bmhd(16, 1, 1) + GreyCmap(2) + IffChunk("BODY", Bytes(2, '\0'));
    Bytes longBmhd = Bmhd(16, 1, 1);
    // Bmhd returns the chunk with its 8-byte id and length, so these are cut off and the 20-byte
    // payload plus 2 extra bytes is wrapped again, which yields a correct length of 22.
    longBmhd = IffChunk("BMHD", longBmhd.substr(8) + Bytes(2, '\0'));
    Bytes oversizedForm = IffForm("ILBM", plain);
    // Byte 7 is the lowest byte of the big-endian FORM length. The length is 4 + 28 + 14 + 10 =
    // 56, so adding 10 gives 66 without a carry into byte 6.
    oversizedForm[7] = char(oversizedForm[7] + 10);
    Bytes truncatedChunk = IffForm("ILBM", plain + IffChunk("ANNO", Bytes("hello\0", 6)));
    // The ANNO chunk still claims 6 bytes but has 4 left.
    truncatedChunk.resize(truncatedChunk.size() - 2);
    truncatedChunk[7] = char(truncatedChunk[7] - 2);  // the FORM itself still fits
    // `stopFails` is false for warnings after which the parse succeeds even when told to stop,
    // such as a CTBL that comes before BMHD or is too small. Sizes sit next to a limit where there
    // is one: a 16-row-entry CTBL for one row is 32 bytes, so 30 is too small and 34 too large,
    // and the thumbnail width 0x1001 is 4,097, one above the limit for a side.
    struct Case {
        const char* name;
        Bytes file;
        uint32_t warning;
        bool stopFails;
    } cases[] = {
        {"FORM larger than file", oversizedForm, 0x40000400, true},
        {"unknown chunk", IffForm("ILBM", plain + IffChunk("XYZW", "ab")), 0x40000401, true},
        {"chunk past the end", truncatedChunk, 0x40000402, true},
        {"ANNO not terminated", IffForm("ILBM", plain + IffChunk("ANNO", "abc")), 0x40000403, true},
        {"AUTH not terminated", IffForm("ILBM", plain + IffChunk("AUTH", "abc")), 0x40000404, true},
        {"copyright not terminated", IffForm("ILBM", plain + IffChunk("(c) ", "abc")), 0x40000405, true},
        {"NAME not terminated", IffForm("ILBM", plain + IffChunk("NAME", "a")), 0x40000406, true},
        {"long BMHD", IffForm("ILBM", longBmhd + GreyCmap(2) + IffChunk("BODY", Bytes(2, '\0'))), 0x40000500, true},
        {"planes 0 with size", IffForm("ILBM", Bmhd(16, 1, 0) + GreyCmap(4)), 0x40000501, true},
        {"masking 4", IffForm("ILBM", Bmhd(16, 1, 1, 4) + GreyCmap(2) + IffChunk("BODY", Bytes(2, '\0'))), 0x40000502,
         true},
        {"colour key beyond depth", IffForm("ILBM", Bmhd(16, 1, 1, 2, 0, 2) + GreyCmap(2) + IffChunk("BODY", Bytes(2, 0))),
         0x40000503, true},
        {"HAM with 4 planes", IffForm("ILBM", Bmhd(16, 1, 4) + Camg(0x800) + GreyCmap(16) + body), 0x40000504, true},
        {"EHB with 5 planes",
         IffForm("ILBM", Bmhd(16, 1, 5) + Camg(0x80) + GreyCmap(32) + IffChunk("BODY", Bytes(10, 0))), 0x40000505, true},
        {"CAMG of 2 bytes", IffForm("ILBM", plain + IffChunk("CAMG", "ab")), 0x40000506, true},
        {"HAM map without flag",
         IffForm("ILBM", Bmhd(16, 1, 6) + GreyCmap(16) + IffChunk("BODY", Bytes(12, 0))), 0x40000507, true},
        {"EHB map without flag",
         IffForm("ILBM", Bmhd(16, 1, 6) + GreyCmap(32) + IffChunk("BODY", Bytes(12, 0))), 0x40000508, true},
        {"short map", IffForm("ILBM", Bmhd(16, 1, 3) + GreyCmap(5) + IffChunk("BODY", Bytes(6, 0))), 0x40000509, true},
        {"long map", IffForm("ILBM", Bmhd(16, 1, 1) + GreyCmap(3) + IffChunk("BODY", Bytes(2, 0))), 0x4000050a, true},
        {"HAM and EHB", IffForm("ILBM", Bmhd(16, 1, 6) + Camg(0x880) + GreyCmap(64) + IffChunk("BODY", Bytes(12, 0))),
         0x4000050b, true},
        {"map in true colour", IffForm("ILBM", Bmhd(16, 1, 24) + GreyCmap(2) + IffChunk("BODY", Bytes(48, 0))),
         0x4000050c, true},
        {"CMYK", IffForm("ILBM", plain + IffChunk("CMYK", "ab")), 0x4000050d, true},
        {"CRNG", IffForm("ILBM", plain + IffChunk("CRNG", "ab")), 0x4000050e, true},
        {"CTBL before BMHD", IffForm("ILBM", IffChunk("CTBL", Bytes(32, 0)) + plain), 0x4000050f, false},
        {"CTBL too small", IffForm("ILBM", plain + IffChunk("CTBL", Bytes(30, 0))), 0x40000510, false},
        {"second CTBL", IffForm("ILBM", plain + IffChunk("CTBL", Bytes(32, 0)) + IffChunk("CTBL", Bytes(32, 0))),
         0x40000511, true},
        {"CTBL too large", IffForm("ILBM", plain + IffChunk("CTBL", Bytes(34, 0))), 0x40000512, true},
        {"DEST", IffForm("ILBM", plain + IffChunk("DEST", "ab")), 0x40000513, true},
        {"second DPI", IffForm("ILBM", plain + IffChunk("DPI ", "abcd") + IffChunk("DPI ", "abcd")), 0x40000514, true},
        {"DPI of 2 bytes", IffForm("ILBM", plain + IffChunk("DPI ", "ab")), 0x40000515, true},
        {"DPPV", IffForm("ILBM", plain + IffChunk("DPPV", "ab")), 0x40000516, true},
        {"DPPS", IffForm("ILBM", plain + IffChunk("DPPS", "ab")), 0x40000517, true},
        {"DRNG", IffForm("ILBM", plain + IffChunk("DRNG", "ab")), 0x40000518, true},
        {"GRAB", IffForm("ILBM", plain + IffChunk("GRAB", "abcd")), 0x40000519, true},
        {"SHAM before BMHD", IffForm("ILBM", IffChunk("SHAM", Bytes(34, 0)) + plain), 0x4000051a, false},
        {"SHAM too small", IffForm("ILBM", plain + IffChunk("SHAM", Bytes(17, 0))), 0x4000051b, false},
        {"SHAM for 401 rows",
         IffForm("ILBM", Bmhd(16, 401, 4) + GreyCmap(16) + IffChunk("SHAM", Bytes(6402, 0)) +
                          IffChunk("BODY", Bytes(401 * 8, 0))),
         0x4000051b, false},
        {"second SHAM", IffForm("ILBM", plain + IffChunk("SHAM", Bytes(34, 0)) + IffChunk("SHAM", Bytes(34, 0))),
         0x4000051c, true},
        {"SHAM too large", IffForm("ILBM", plain + IffChunk("SHAM", Bytes(36, 0))), 0x4000051d, true},
        {"SHAM version 1", IffForm("ILBM", plain + IffChunk("SHAM", Bytes("\0\1", 2) + Bytes(32, 0))), 0x4000051e, true},
        {"SPRT before BMHD", IffForm("ILBM", IffChunk("SPRT", "ab") + plain), 0x4000051f, true},
        {"second TINY",
         IffForm("ILBM", plain + IffChunk("TINY", Bytes("\0\1\0\1\0\0", 6)) + IffChunk("TINY", Bytes("\0\1\0\1\0\0", 6))),
         0x40000520, true},
        {"TINY of 4 bytes", IffForm("ILBM", plain + IffChunk("TINY", Bytes("\0\1\0\1", 4))), 0x40000521, true},
        {"TINY wider than the row buffers", IffForm("ILBM", plain + IffChunk("TINY", Bytes("\x10\x01\0\1\0\0", 6))),
         0x40000521, true},
        {"TINY empty but not", IffForm("ILBM", plain + IffChunk("TINY", Bytes("\0\0\0\1\0\0", 6))), 0x40000522, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            RecordingSink sink;
            IffPicture picture;
            EXPECT_TRUE(ParseIff(&picture, Begin(c.file), End(c.file), &sink.sink));
            EXPECT_TRUE(HasCode(sink, c.warning));
            // Without a sink nobody can answer, and the parser goes on past the warning.
            IffPicture quiet;
            EXPECT_TRUE(ParseIff(&quiet, Begin(c.file), End(c.file), nullptr));
        }
        RecordingSink stopping;
        // An answer of 0 asks the parser to stop.
        stopping.answer = 0;
        IffPicture picture;
        // Together with the next check this also shows that no earlier warning stopped the parse:
        // if one had, the expected code would be absent from the reports.
        EXPECT_EQ(ParseIff(&picture, Begin(c.file), End(c.file), &stopping.sink), !c.stopFails);
        EXPECT_TRUE(HasCode(stopping, c.warning));
    }
}

// The thumbnail has a size of 0 x 0 and its chunk is 4 bytes long, so it earns the short-chunk
// warning and then the one for an empty thumbnail. The whole list of codes is compared, which
// fixes their order and rules out others. With the thumbnail dropped, one sub-image is left.
TEST(IffParse, EmptyTinyIsReportedTwiceAndNotKept) {
    const Bytes file = IffForm("ILBM", Bmhd(16, 1, 1) + GreyCmap(2) + IffChunk("BODY", Bytes(2, 0)) +
                                        IffChunk("TINY", Bytes("\0\0\0\0", 4)));
    RecordingSink sink;
    IffPicture picture;
    ASSERT_TRUE(ParseIff(&picture, Begin(file), End(file), &sink.sink));
    EXPECT_EQ(Codes(sink), (std::vector<uint32_t>{0x40000521, 0x40000523}));
    EXPECT_EQ(IffSubImageCount(picture), 1u);
}

// Uses its own sink because the text behind a report has to be copied during the callback. ANNO
// has no final zero, so its warning comes before its text; that makes five reports for four
// chunks. AUTH holds "me", a zero and "junk", of which "me" is reported.
TEST(IffParse, TextChunksAreReportedUpToTheirFirstZero) {
    struct Seen {
        uint32_t code;
        std::string text;
    };
    std::vector<Seen> seen;
    // The lambda captures nothing so that it can become a plain function pointer; the list reaches
    // it through `context`.
    DiagnosticSink sink = {&seen, [](void* context, uint32_t code, uint64_t argument, const Utf16*) -> uint64_t {
                               auto* list = static_cast<std::vector<Seen>*>(context);
                               std::string text;
                               // For codes that start with 1 in this file the argument is the
                               // address of a TextArgument. Other codes must not be read that way,
                               // so their text stays empty.
                               if ((code >> 28) == 1) {
                                   const auto* t = reinterpret_cast<const TextArgument*>(uintptr_t(argument));
                                   text.assign(reinterpret_cast<const char*>(t->bytes), t->length);
                                   EXPECT_EQ(t->codePage, 0u);
                               }
                               list->push_back({code, text});
                               // Any stop here would end the parse at the ANNO warning, before the
                               // texts that follow.
                               return 1;
                           }};
    const Bytes file = IffForm("ILBM", IffChunk("ANNO", "abc") + IffChunk("AUTH", Bytes("me\0junk\0", 8)) +
                                        IffChunk("(C) ", Bytes("1990\0", 5)) + IffChunk("NAME", Bytes("pic\0", 4)) +
                                        Bmhd(16, 1, 1) + GreyCmap(2) + IffChunk("BODY", Bytes(2, 0)));
    IffPicture picture;
    ASSERT_TRUE(ParseIff(&picture, Begin(file), End(file), &sink));
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].code, 0x40000403u);
    EXPECT_EQ(seen[1].code, 0x10000400u);
    EXPECT_EQ(seen[1].text, "abc");
    EXPECT_EQ(seen[2].code, 0x10000401u);
    EXPECT_EQ(seen[2].text, "me");
    EXPECT_EQ(seen[3].code, 0x10000402u);
    EXPECT_EQ(seen[3].text, "1990");
    EXPECT_EQ(seen[4].code, 0x10000403u);
    EXPECT_EQ(seen[4].text, "pic");
}

TEST(IffParse, ZeroChunkIsSkippedSilently) {
    // Eight zero bytes read as a chunk with a zero id and zero length. The parser steps over them
    // to BMHD, and unlike the unknown id XYZW they raise no warning.
    const Bytes file =
        IffForm("ILBM", Bytes(8, '\0') + Bmhd(16, 1, 1) + GreyCmap(2) + IffChunk("BODY", Bytes(2, 0)));
    RecordingSink sink;
    IffPicture picture;
    EXPECT_TRUE(ParseIff(&picture, Begin(file), End(file), &sink.sink));
    EXPECT_TRUE(sink.reports.empty());
}

TEST(IffParse, ChunkBeyondTheFormIsNotRead) {
    Bytes file = IffForm("ILBM", Bmhd(16, 1, 1) + GreyCmap(2) + IffChunk("BODY", Bytes(2, 0)));
    // Appended after IffForm has fixed the length, so the chunk lies in the file but outside the
    // FORM. Inside the FORM the same chunk would raise 0x40000401.
    file += IffChunk("XYZW", "ab");
    RecordingSink sink;
    IffPicture picture;
    EXPECT_TRUE(ParseIff(&picture, Begin(file), End(file), &sink.sink));
    EXPECT_TRUE(sink.reports.empty());
}

TEST(IffClassify, TypesInfoAndPalettes) {
    // One row of 16 pixels in six planes: 2 bytes times 6.
    const Bytes b12 = IffChunk("BODY", Bytes(12, 0));
    // `paletteSize` is the size the type uses, not the number of colours in the file: extra
    // half-brite turns 32 into 64, six-plane hold-and-modify uses 16 even of a map of 32, and the
    // eight-plane form uses 64 of 256. It is 0 for grey, true colour and the line palettes, where
    // no single map exists.
    struct Case {
        const char* name;
        Bytes chunks;
        IffImageType type;
        uint32_t paletteSize;
    } cases[] = {
        {"palette only", GreyCmap(16), IffImageType::PaletteOnly, 16},
        {"indexed 3 planes", Bmhd(16, 1, 3) + GreyCmap(8) + IffChunk("BODY", Bytes(6, 0)), IffImageType::Indexed, 8},
        {"EHB flag", Bmhd(16, 1, 6) + Camg(0x80) + GreyCmap(32) + b12, IffImageType::ExtraHalfBrite, 64},
        {"EHB without flag", Bmhd(16, 1, 6) + GreyCmap(32) + b12, IffImageType::ExtraHalfBrite, 64},
        {"HAM6 flag", Bmhd(16, 1, 6) + Camg(0x800) + GreyCmap(16) + b12, IffImageType::IffHam6, 16},
        {"HAM5 flag", Bmhd(16, 1, 5) + Camg(0x800) + GreyCmap(16) + IffChunk("BODY", Bytes(10, 0)),
         IffImageType::IffHam6, 16},
        {"HAM8 flag", Bmhd(16, 1, 8) + Camg(0x800) + GreyCmap(64) + IffChunk("BODY", Bytes(16, 0)),
         IffImageType::IffHam8, 64},
        // Both flags: hold-and-modify, after warning 0x4000050b.
        {"HAM6 and EHB flags", Bmhd(16, 1, 6) + Camg(0x880) + GreyCmap(32) + b12, IffImageType::IffHam6, 16},
        {"HAM8 and EHB flags", Bmhd(16, 1, 8) + Camg(0x880) + GreyCmap(256) + IffChunk("BODY", Bytes(16, 0)),
         IffImageType::IffHam8, 64},
        {"HAM and EHB flags, 4 planes", Bmhd(16, 1, 4) + Camg(0x880) + GreyCmap(16) + IffChunk("BODY", Bytes(8, 0)),
         IffImageType::Indexed, 16},
        {"HAM8 without flag", Bmhd(16, 1, 7) + GreyCmap(64) + IffChunk("BODY", Bytes(14, 0)), IffImageType::IffHam8, 64},
        {"grey", Bmhd(16, 1, 8) + IffChunk("BODY", Bytes(16, 0)), IffImageType::IffGray8, 0},
        {"24-bit", Bmhd(16, 1, 24) + IffChunk("BODY", Bytes(48, 0)), IffImageType::Rgb24, 0},
        {"32-bit", Bmhd(16, 1, 32) + IffChunk("BODY", Bytes(64, 0)), IffImageType::Rgba32, 0},
        {"CTBL 4 planes", Bmhd(16, 1, 4) + IffChunk("CTBL", Bytes(32, 0)) + IffChunk("BODY", Bytes(8, 0)),
         IffImageType::LinePalette16, 0},
        {"SHAM 6 planes", Bmhd(16, 1, 6) + IffChunk("SHAM", Bytes(34, 0)) + b12, IffImageType::LinePaletteHam6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = IffForm("ILBM", c.chunks);
        IffPicture picture;
        ASSERT_TRUE(ParseIff(&picture, Begin(file), End(file), nullptr));
        EXPECT_EQ(picture.type, c.type);
        EXPECT_EQ(IffPaletteSize(picture), c.paletteSize);
        // IffPalette is given no capacity, so the array has room for the 256 entries an 8-bit
        // index can reach.
        uint32_t palette[256];
        // The return value says whether the picture has a palette at all, so it must agree with
        // the size.
        EXPECT_EQ(IffPalette(picture, palette), c.paletteSize != 0);
    }
}

// A header with zero sides is accepted here because it also has zero planes; a zero width with one
// plane is the error 0x80000506. The three colours become a 3 x 1 strip with full alpha.
TEST(IffDecode, PaletteOnlyIsAStripOfItsColours) {
    Decoded d;
    Decode(IffForm("ILBM", Bmhd(0, 0, 0) + Cmap({0x112233, 0x445566, 0x778899})), &d);
    ASSERT_TRUE(d.parsed);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xFF112233, 0xFF445566, 0xFF778899}));
    EXPECT_EQ(IffSubImageCount(d.picture), 1u);
}

// The thumbnail chunk is well formed, but with no picture in the file it is not counted.
TEST(IffDecode, TinyWithoutPixelsCountsOneSubImage) {
    const Bytes file = IffForm("ILBM", Cmap({1, 2}) + IffChunk("TINY", Bytes("\0\1\0\1\0\0", 6)));
    IffPicture picture;
    ASSERT_TRUE(ParseIff(&picture, Begin(file), End(file), nullptr));
    EXPECT_EQ(IffSubImageCount(picture), 1u);
}

// 18 pixels run past the first 16-bit word of a plane, so the padding and the second word are
// covered too. The same rows are read raw and packed and must give the same pixels.
TEST(IffDecode, IndexedPlanesRowsBottomUp) {
    const std::vector<std::vector<uint32_t>> rows = {{0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 1},
                                                     {7, 0, 7, 0, 7, 0, 7, 0, 7, 0, 7, 0, 7, 0, 7, 0, 2, 2}};
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 8; ++i) colours.push_back(0x100000 * i + 7);
    for (int compression = 0; compression < 2; ++compression) {
        SCOPED_TRACE(compression);
        Bytes body = IlbmBody(rows, 3);
        // A row is 4 bytes in each of 3 planes, so the packets are laid over 12 bytes and may
        // cross from one plane to the next.
        if (compression) body = ByteRun1(body, 4 * 3);
        Decoded d;
        Decode(IffForm("ILBM", Bmhd(18, 2, 3, 0, compression) + Cmap(colours) + IffChunk("BODY", body)), &d);
        ASSERT_TRUE(d.parsed);
        // PixelAt takes y from the top, which matches `rows` although the buffer holds the bottom
        // row first.
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 18; ++x)
                EXPECT_EQ(PixelAt(d.pixels, 18, 2, x, y), 0xFF000000u | colours[rows[y][x]]) << x << "," << y;
    }
}

// Three ways to make a pixel transparent: a 0 bit in the mask plane (masking 1), the index named
// in the header (masking 2, here index 2), and a SPRT chunk, which makes index 0 transparent. In
// all three the pixel becomes 0 as a whole, with its colour cleared along with its alpha.
TEST(IffDecode, MaskPlaneAndColourKey) {
    const std::vector<std::vector<uint32_t>> rows = {{0, 1, 2, 3}};
    const std::vector<std::vector<int>> mask = {{1, 0, 1, 1}};
    const std::vector<uint32_t> colours = {0x000010, 0x000020, 0x000030, 0x000040};
    Decoded planeMask;
    Decode(IffForm("ILBM", Bmhd(4, 1, 2, 1) + Cmap(colours) + IffChunk("BODY", IlbmBody(rows, 2, &mask))), &planeMask);
    ASSERT_TRUE(planeMask.parsed);
    EXPECT_EQ(planeMask.pixels, (std::vector<uint32_t>{0xFF000010, 0, 0xFF000030, 0xFF000040}));
    Decoded key;
    Decode(IffForm("ILBM", Bmhd(4, 1, 2, 2, 0, 2) + Cmap(colours) + IffChunk("BODY", IlbmBody(rows, 2))), &key);
    ASSERT_TRUE(key.parsed);
    EXPECT_EQ(key.pixels, (std::vector<uint32_t>{0xFF000010, 0xFF000020, 0, 0xFF000040}));
    Decoded sprite;
    Decode(IffForm("ILBM", Bmhd(4, 1, 2) + IffChunk("SPRT", "ab") + Cmap(colours) + IffChunk("BODY", IlbmBody(rows, 2))),
           &sprite);
    ASSERT_TRUE(sprite.parsed);
    EXPECT_TRUE(HasCode(sprite.sink, 0x10000500));
    EXPECT_EQ(sprite.pixels, (std::vector<uint32_t>{0, 0xFF000020, 0xFF000030, 0xFF000040}));
}

// Values from 32 up show entry value - 32 with each channel shifted right by one. Value 35 takes
// entry 3, 0xFF8041, and gives 0x7F4020, the odd channels rounding down.
TEST(IffDecode, ExtraHalfBriteHalvesTheUpperColours) {
    std::vector<uint32_t> colours(32, 0);
    colours[3] = 0xFF8041;
    const std::vector<std::vector<uint32_t>> rows = {{3, 35}};
    Decoded d;
    Decode(IffForm("ILBM", Bmhd(2, 1, 6) + Camg(0x80) + Cmap(colours) + IffChunk("BODY", IlbmBody(rows, 6))), &d);
    ASSERT_TRUE(d.parsed);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xFFFF8041, 0xFF7F4020}));
}

TEST(IffDecode, Ham6ChangesOneChannelAndCarriesThroughMaskedPixels) {
    std::vector<uint32_t> colours(16, 0);
    // Entry 0 is the colour a row starts from, so it shows in the channels the first pixel leaves
    // alone.
    colours[0] = 0x102030;
    colours[5] = 0xABCDEF;
    // 0x25 after the palette-0 start sets red to 5 x 17; then blue, green; then palette 5; a masked pixel that
    // sets blue, and one that shows the carried colour.
    const std::vector<std::vector<uint32_t>> rows = {{0x25, 0x1F, 0x33, 0x05, 0x11, 0x20}};
    const std::vector<std::vector<int>> mask = {{1, 1, 1, 1, 0, 1}};
    Decoded d;
    Decode(IffForm("ILBM", Bmhd(6, 1, 6, 1) + Camg(0x800) + Cmap(colours) + IffChunk("BODY", IlbmBody(rows, 6, &mask))),
           &d);
    ASSERT_TRUE(d.parsed);
    // The top two of six bits choose the action and the low four give the value times 17. From
    // 0x102030, 0x25 sets red to 0x55, 0x1F blue to 0xFF and 0x33 green to 0x33; 0x05 loads entry
    // 5. The masked 0x11 is written as 0 yet still changes the carried colour to 0xABCD11, so
    // 0x20, which clears red, shows 0x00CD11.
    EXPECT_EQ(d.pixels,
              (std::vector<uint32_t>{0xFF552030, 0xFF5520FF, 0xFF5533FF, 0xFFABCDEF, 0, 0xFF00CD11}));
}

// The top two of eight bits choose the action and the low six are widened to eight, 0x3F to 0xFF
// and 1 to 0x04. From 0x808080, 0x7F sets blue to 0xFF, 0xBF red to 0xFF and 0xC1 green to 0x04;
// 0x00 loads entry 0 again.
TEST(IffDecode, Ham8ModifiesWithSixBits) {
    std::vector<uint32_t> colours(64, 0);
    colours[0] = 0x808080;
    const std::vector<std::vector<uint32_t>> rows = {{0x7F, 0xBF, 0xC1, 0x00}};
    Decoded d;
    Decode(IffForm("ILBM", Bmhd(4, 1, 8) + Camg(0x800) + Cmap(colours) + IffChunk("BODY", IlbmBody(rows, 8))), &d);
    ASSERT_TRUE(d.parsed);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xFF8080FF, 0xFFFF80FF, 0xFFFF04FF, 0xFF808080}));
}

TEST(IffDecode, TrueColourPlanesAreRedGreenBlueAlpha) {
    // The lowest byte is stored in planes 0 to 7 and is red, so 0x80112233 has red 0x33, green
    // 0x22, blue 0x11 and alpha 0x80. With 24 planes IlbmBody leaves out the top byte and the
    // decoder fills in full alpha. With 32 planes the second pixel has alpha 0 but keeps its
    // colour, unlike a masked one.
    const std::vector<std::vector<uint32_t>> rows = {{0x80112233u, 0x00FFEEDDu}};
    Decoded rgb;
    Decode(IffForm("ILBM", Bmhd(2, 1, 24) + IffChunk("BODY", IlbmBody(rows, 24))), &rgb);
    ASSERT_TRUE(rgb.parsed);
    EXPECT_EQ(rgb.pixels, (std::vector<uint32_t>{0xFF332211, 0xFFDDEEFF}));
    Decoded rgba;
    Decode(IffForm("ILBM", Bmhd(2, 1, 32) + IffChunk("BODY", IlbmBody(rows, 32))), &rgba);
    ASSERT_TRUE(rgba.parsed);
    EXPECT_EQ(rgba.pixels, (std::vector<uint32_t>{0x80332211, 0x00DDEEFF}));
}

TEST(IffDecode, GreyPbmAndAcbmLayouts) {
    Decoded grey;
    // Eight planes without a CMAP are read as grey, the value going into all three channels.
    Decode(IffForm("ILBM", Bmhd(3, 1, 8) + IffChunk("BODY", IlbmBody({{0, 0x7F, 0xFF}}, 8))), &grey);
    ASSERT_TRUE(grey.parsed);
    EXPECT_EQ(grey.pixels, (std::vector<uint32_t>{0xFF000000, 0xFF7F7F7F, 0xFFFFFFFF}));

    // PBM rows are rounded up to even bytes: 3 pixels take 4.
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 256; ++i) colours.push_back(i << 8);
    Decoded pbm;
    // Each row is packed as 4 bytes, the last one padding. The buffer starts with the bottom row,
    // so the pixels 4, 5, 6 come before 1, 2, 3.
    Decode(IffForm("PBM ", Bmhd(3, 2, 8, 0, 1) + Cmap(colours) +
                            IffChunk("BODY", ByteRun1(Bytes("\1\2\3\0\4\5\6\0", 8), 4))),
           &pbm);
    ASSERT_TRUE(pbm.parsed);
    EXPECT_EQ(pbm.pixels, (std::vector<uint32_t>{0xFF000400, 0xFF000500, 0xFF000600, 0xFF000100, 0xFF000200,
                                                 0xFF000300}));

    // ACBM: plane 0 of both rows, then plane 1.
    Decoded acbm;
    Bytes planes;
    planes += Bytes("\x80\0", 2) + Bytes("\x40\0", 2);  // plane 0: row 0 pixel 0, row 1 pixel 1
    planes += Bytes("\x80\0", 2) + Bytes("\x00\0", 2);  // plane 1: row 0 pixel 0
    Decode(IffForm("ACBM", Bmhd(2, 2, 2) + Cmap({0x10, 0x20, 0x30, 0x40}) + IffChunk("ABIT", planes)), &acbm);
    ASSERT_TRUE(acbm.parsed);
    // Row 0 pixel 0 has its bit in both planes and so is index 3; row 1 pixel 1 has it in plane 0
    // and is index 1. The other two are index 0.
    EXPECT_EQ(PixelAt(acbm.pixels, 2, 2, 0, 0), 0xFF000040u);
    EXPECT_EQ(PixelAt(acbm.pixels, 2, 2, 1, 0), 0xFF000010u);
    EXPECT_EQ(PixelAt(acbm.pixels, 2, 2, 0, 1), 0xFF000010u);
    EXPECT_EQ(PixelAt(acbm.pixels, 2, 2, 1, 1), 0xFF000020u);
}

// Line palette of a solid colour c: 16 entries, entry 1 = c.
Bytes LinePalette(uint32_t c) {
    // Colours are 16-bit words of the form 0x0RGB with four bits per channel, so one palette takes
    // 32 bytes. A picture filled with value 1 then shows c everywhere, which tells which palette a
    // row used.
    Bytes b;
    PutBe16(b, 0);
    PutBe16(b, c);
    for (int i = 2; i < 16; ++i) PutBe16(b, 0);
    return b;
}

TEST(IffDecode, ShamPalettesServeTwoRowsEach) {
    const uint32_t height = 400;
    // The SHAM chunk begins with a 16-bit version, zero here; 200 palettes of 32 bytes follow,
    // 6,402 bytes in all. That covers at most 400 rows, and one more row draws a warning in
    // WarningsAndTheirAnswers.
    Bytes sham("\0\0", 2);
    for (uint32_t i = 0; i < 200; ++i) sham += LinePalette(i & 0xFFF);
    std::vector<std::vector<uint32_t>> rows(height, std::vector<uint32_t>(16, 1));
    Decoded d;
    Decode(IffForm("ILBM", Bmhd(16, height, 4) + IffChunk("SHAM", sham) + IffChunk("BODY", IlbmBody(rows, 4))), &d);
    ASSERT_TRUE(d.parsed);
    ASSERT_EQ(d.picture.type, IffImageType::LinePalette16);
    // Widens four bits to eight by multiplying by 17: palette 199 is 0x0C7, which becomes
    // 0x00CC77.
    auto expected = [](uint32_t c) {
        const uint32_t r = (c >> 8) & 15, g = (c >> 4) & 15, b = c & 15;
        return 0xFF000000u | r * 17 << 16 | g * 17 << 8 | b * 17;
    };
    // Rows 0 and 1 use palette 0, and rows 398 and 399 use palette 199.
    for (uint32_t y = 0; y < height; ++y) EXPECT_EQ(PixelAt(d.pixels, 16, height, 3, y), expected(y / 2)) << y;
}

TEST(IffDecode, CtblGivesEachRowItsPalette) {
    Bytes ctbl;
    // Unlike SHAM there is no version word and there is one palette per row. The colours 0x100,
    // 0x200 and 0x300 are pure reds that widen to 0x11, 0x22 and 0x33.
    for (uint32_t i = 0; i < 3; ++i) ctbl += LinePalette(0x100 * (i + 1));
    std::vector<std::vector<uint32_t>> rows(3, std::vector<uint32_t>(2, 1));
    Decoded d;
    Decode(IffForm("ILBM", Bmhd(2, 3, 4) + IffChunk("CTBL", ctbl) + IffChunk("BODY", IlbmBody(rows, 4))), &d);
    ASSERT_TRUE(d.parsed);
    for (uint32_t y = 0; y < 3; ++y) EXPECT_EQ(PixelAt(d.pixels, 2, 3, 0, y), 0xFF000000u | (17 * (y + 1)) << 16);
}

TEST(IffDecode, TinyThumbnailIsTheSecondSubImage) {
    // The chunk holds width and height as 16-bit words and then pixel rows in the layout of the
    // main picture, with its planes and compression. The main picture is all black, so a white
    // first pixel can only come from the thumbnail.
    Bytes tiny;
    PutBe16(tiny, 2);
    PutBe16(tiny, 1);
    tiny += IlbmBody({{1, 0}}, 1);
    Decoded d;
    const Bytes file =
        IffForm("ILBM", Bmhd(16, 1, 1) + Cmap({0x000000, 0xFFFFFF}) + IffChunk("BODY", Bytes(2, 0)) + IffChunk("TINY", tiny));
    Decode(file, &d, 1);
    ASSERT_TRUE(d.parsed);
    EXPECT_EQ(IffSubImageCount(d.picture), 2u);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xFFFFFFFF, 0xFF000000}));
}

TEST(IffDecode, ShortBodyRowsDecodeAsValueZero) {
    std::vector<std::vector<uint32_t>> rows = {{1, 1}, {1, 1}};
    for (int compression = 0; compression < 2; ++compression) {
        SCOPED_TRACE(compression);
        // Only the first row is stored.
        Bytes stored = compression ? ByteRun1(IlbmBody(rows, 1), 2).substr(0, 3) : IlbmBody(rows, 1).substr(0, 2);
        // The stored part is 2 raw bytes, or 3 packed ones: the row is 0xC0 0x00, which makes a
        // literal packet of one control byte and two data bytes. DecodeIff must still succeed,
        // which Decode checks.
        Decoded d;
        Decode(IffForm("ILBM", Bmhd(2, 2, 1, 0, compression) + Cmap({0x000011, 0x0000FF}) + IffChunk("BODY", stored)),
               &d);
        ASSERT_TRUE(d.parsed);
        EXPECT_EQ(PixelAt(d.pixels, 2, 2, 0, 0), 0xFF0000FFu);
        // Entry 0 is 0x000011 and not black, so this shows that missing data goes through the
        // palette as index 0 and is not left blank.
        EXPECT_EQ(PixelAt(d.pixels, 2, 2, 0, 1), 0xFF000011u);
    }
}

// Reads one file the way a caller would, with the parse result first and the decode result second.
// The buffers have exactly the size each sub-image needs, and a picture made of colours alone is
// sized as a strip.
PrefixRead ReadIff(const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    IffPicture picture;
    if (!ParseIff(&picture, first, end, sink)) return {false, false};
    bool decoded = true;
    for (uint32_t i = 0; i < IffSubImageCount(picture); ++i) {
        uint32_t w = i ? picture.tinyWidth : picture.width, h = i ? picture.tinyHeight : picture.height;
        if (picture.type == IffImageType::PaletteOnly) w = picture.colorMapSize, h = 1;
        std::vector<uint32_t> pixels(size_t(w) * h);
        // DecodeIff stands on the left of && so that a failure in the first sub-image does not
        // skip the second.
        decoded = DecodeIff(picture, i, pixels.data()) && decoded;
    }
    return {true, decoded};
}

TEST(IffRobustness, EveryPrefixParsesAndDecodesWithinTheFile) {
    // The values mix the hold-and-modify actions with plain palette picks. Six pixels in six
    // planes make rows of 12 bytes, the row size given to ByteRun1 below.
    std::vector<std::vector<uint32_t>> rows(3, std::vector<uint32_t>{0x25, 0x11, 3, 0x3F, 0, 9});
    Bytes tiny;
    PutBe16(tiny, 3);
    PutBe16(tiny, 2);
    tiny += ByteRun1(IlbmBody({{1, 2, 3}, {4, 5, 6}}, 6), 12);
    const Bytes files[] = {
        IffForm("ILBM", IffChunk("ANNO", Bytes("note\0", 5)) + Bmhd(6, 3, 6, 0, 1) + Camg(0x800) + GreyCmap(16) +
                         IffChunk("TINY", tiny) + IffChunk("BODY", ByteRun1(IlbmBody(rows, 6), 12))),
        IffForm("PBM ", Bmhd(5, 2, 8, 2, 1, 3) + GreyCmap(256) + IffChunk("BODY", ByteRun1(Bytes(12, '\3'), 6))),
        IffForm("ACBM", Bmhd(6, 3, 4, 1) + IffChunk("CTBL", Bytes(96, '\x11')) + IffChunk("ABIT", Bytes(30, '\x55'))),
    };
    // The three files cover different paths: a packed hold-and-modify ILBM with a thumbnail, a
    // packed PBM with a colour key, and a raw ACBM with a mask plane and line palettes. In the
    // last, 30 bytes are 5 planes of 3 rows of 2 bytes, and 96 are 3 palettes of 32.
    for (const Bytes& file : files) ExpectEveryPrefixReadOrReported({"IFF", ReadIff, file});
}

}  // namespace

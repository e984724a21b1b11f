/*
 * Checks the STL reader from the bottom up: single numbers, the tests that tell binary from ASCII,
 * then whole files of both kinds. Texts and binary blocks are built in memory and read with a sink
 * that records reports and gives a chosen answer, so one input can be run as continued, stopped or
 * cancelled. Results are compared as solids, facets, report codes and offsets. After a failed read
 * the body must hold no solids. Facets handed on one by one must match those kept in arrays.
 */
#include "mesh/stl_reader.h"
#include "mesh/text_numbers.h"

#include "tests/mesh/mesh_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Compares floats by their bits, so that -0 differs from 0 and a NaN can be matched, which ==
// cannot do. memcpy avoids reading a float through a pointer to another type.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// One text and what the reader makes of it; bits and consumed count only when the result is Read.
struct NumberCase {
    const char* text;
    NumberResult result;
    uint32_t bits;    // expected value bits when read
    size_t consumed;  // bytes taken
};

TEST(StlNumber, ReadsEverySpelling) {
    // Input that stops where a number could still go on is EndOfData ("1e", "-"), while a wrong
    // byte at that place is Invalid ("1ex", ".x"). A complete number ending with the data is Read.
    // "1-2" yields 1 and leaves "-2", which lets numbers stand together without blanks. Too large
    // an exponent gives infinity, too small a one gives zero with its sign kept, as in 0x80000000
    // for "-1e-999".
    const NumberCase cases[] = {
        {"1", NumberResult::Read, Bits(1.0f), 1},
        {"-2.5", NumberResult::Read, Bits(-2.5f), 4},
        {"+2.5", NumberResult::Read, Bits(2.5f), 4},
        {"1,5", NumberResult::Read, Bits(1.5f), 3},
        {".5", NumberResult::Read, Bits(0.5f), 2},
        {"5.", NumberResult::Read, Bits(5.0f), 2},
        {"1e3", NumberResult::Read, Bits(1000.0f), 3},
        {"1E+3 ", NumberResult::Read, Bits(1000.0f), 4},
        {"2.5e-1x", NumberResult::Read, Bits(0.25f), 6},
        {"-2.648000e-002", NumberResult::Read, Bits(-0.02648f), 14},
        {"1-2", NumberResult::Read, Bits(1.0f), 1},
        {"0e999", NumberResult::Read, Bits(0.0f), 5},
        {"1e999", NumberResult::Read, 0x7F800000u, 5},
        {"1e-999", NumberResult::Read, Bits(0.0f), 6},
        {"-1e-999", NumberResult::Read, 0x80000000u, 7},
        // Digits beyond the 17th are dropped from the fraction, counted in the integer.
        {"0.333333333333333333333333", NumberResult::Read, Bits(0.33333333f), 26},
        {"123456789012345678901234567890", NumberResult::Read, Bits(1.2345679e29f), 30},
        {"NaN", NumberResult::Read, 0xFFC00000u, 3},
        {"nan", NumberResult::Read, 0xFFC00000u, 3},
        {"+NaN", NumberResult::Read, 0xFFC00000u, 4},
        {"-1.#IND00", NumberResult::Read, 0xFFC00000u, 9},
        {"Infinity", NumberResult::Read, 0x7F800000u, 8},
        {"-Infinity", NumberResult::Read, 0xFF800000u, 9},
        // 1.#IND00 is only a NaN after a minus: otherwise it is 1. and '#' is left.
        {"1.#IND00", NumberResult::Read, Bits(1.0f), 2},
        {"inf", NumberResult::Invalid, 0, 0},
        {"NAN", NumberResult::Invalid, 0, 0},
        {"infinity", NumberResult::Invalid, 0, 0},
        {".", NumberResult::EndOfData, 0, 0},
        {".x", NumberResult::Invalid, 0, 0},
        {"-.x", NumberResult::Invalid, 0, 0},
        {"1ex", NumberResult::Invalid, 0, 0},
        {"x", NumberResult::Invalid, 0, 0},
        {"", NumberResult::EndOfData, 0, 0},
        {"-", NumberResult::EndOfData, 0, 0},
        {"1e", NumberResult::EndOfData, 0, 0},
        {"1e-", NumberResult::EndOfData, 0, 0},
        {"12", NumberResult::Read, Bits(12.0f), 2},
        {"1.", NumberResult::Read, Bits(1.0f), 2},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The text is copied so that reading past its end would be caught.
        std::vector<uint8_t> bytes(c.text, c.text + std::strlen(c.text));
        const uint8_t* p = bytes.data();
        // No row expects 42, so a reader that returns Read without storing a value is noticed.
        float value = 42.0f;
        EXPECT_EQ(ReadDecimalNumber<kStlNumberRules>(&p, bytes.data() + bytes.size(), &value), c.result);
        if (c.result == NumberResult::Read) {
            EXPECT_EQ(Bits(value), c.bits) << value;
            EXPECT_EQ(size_t(p - bytes.data()), c.consumed);
        }
    }
}

// A sign and a point with no digit yet could still become a number, so the end is reported and not
// a bad byte. The array has no terminating zero that could stop the reader.
TEST(StlNumber, LoneSeparatorAtTheEndIsTheEndOfData) {
    const uint8_t text[] = {'-', '.'};
    const uint8_t* p = text;
    float value;
    EXPECT_EQ(ReadDecimalNumber<kStlNumberRules>(&p, text + 2, &value), NumberResult::EndOfData);
}

// A triangle at height z with its normal along Z. The height doubles as a mark: a test finds
// Flat(4) again by a vertex z of 4.
Triangle Flat(float z, uint16_t attribute = 0) {
    return {{0, 0, 1}, {{0, 0, z}, {1, 0, z}, {0, 1, z}}, attribute};
}

TEST(StlDetection, Binary) {
    // 80 header bytes, 4 count bytes and one record of 50 bytes: 134 in all.
    const std::string one = BinaryStl("header", {{Flat(1)}});
    std::string denormal = one;
    const float tiny = 1e-40f;
    // The first record starts at 84 and its normal takes 12 bytes, so this is the y of the first
    // vertex. 1e-40 lies below the smallest normal float, about 1.18e-38.
    std::memcpy(&denormal[84 + 12 + 4], &tiny, 4);
    std::string denormalNormal = one;
    // The same value as the x of the normal, where detection has to ignore it.
    std::memcpy(&denormalNormal[84], &tiny, 4);
    std::string countZeroLonger = BinaryStl("solid x", {{}});
    countZeroLonger += "ab";
    std::string countFive = BinaryStl("", {{Flat(1)}});
    // Byte 80 is the lowest byte of the little-endian count, which now says 5 while one record is
    // there.
    countFive[80] = 5;
    struct Case {
        const char* what;
        std::string bytes;
        bool binary;
    } cases[] = {
        {"84 bytes, count 0", BinaryStl("", {{}}), true},
        {"84 bytes starting with solid", BinaryStl("solid name", {{}}), true},
        {"count 0 with more bytes", countZeroLonger, true},
        {"84 bytes, count 1", BinaryStl("", {{}}).replace(80, 1, 1, '\1'), false},
        {"one triangle", one, true},
        {"odd size", one + "x", false},
        {"extra even bytes", one + "xy", true},
        {"count larger than the file", countFive, false},
        {"denormal vertex", denormal, false},
        {"denormal normal is not looked at", denormalNormal, true},
        {"83 bytes", std::string(83, '\0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsBinaryStl(Bytes(c.bytes), c.bytes.size()), c.binary);
    }
}

TEST(StlDetection, Ascii) {
    // The keyword may follow a byte order mark or up to four blanks, must be lower case and needs
    // whitespace after it. Control bytes such as 0 or 0x1b rule a text out near the start; in the
    // long row the 0x01 stands at offset 16 + 300 = 316 and no longer counts.
    struct Case {
        std::string bytes;
        bool ascii;
    } cases[] = {
        {"solid name\nfacet", true},
        {"\xEF\xBB\xBFsolid name\nfacet", true},
        {"    solid name\nfacet", true},
        {"     solid name\nfacet", false},  // five blanks are too many
        {"solid\tname\nfacet ", true},
        {"solid\r\nfacet normal", true},
        {"solidname\nfacet n", false},
        {"Solid name\nfacet ", false},
        {std::string("solid name\0\0\0\0\0\0", 16), false},
        {"solid name\x1b facet", false},
        {std::string("solid name\nfacet") + std::string(300, ' ') + '\x01', true},  // past byte 256
        {"sol", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // A vector of exactly the text's length, with no terminating zero behind it that could
        // hide a read past the end.
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(IsAsciiStl(bytes.data(), bytes.size()), c.ascii);
    }
}

// An array and not a pointer, because sizeof(kFacet) - 1 serves as the length of the text when
// error offsets are worked out.
const char kFacet[] =
    "  facet normal 0 0 1\n"
    "    outer loop\n"
    "      vertex 0 0 0\n"
    "      vertex 1 0 0\n"
    "      vertex 0 1 0\n"
    "    endloop\n"
    "  endfacet\n";

// codes and arguments run in parallel, one entry for each report that is not progress. The solids
// of the body belong to the heap of the fixture.
struct AsciiResult {
    bool ok;
    StlBody body;
    std::vector<uint32_t> codes;
    std::vector<uint64_t> arguments;
};

class AsciiStl : public ::testing::Test {
protected:
    ScopedHeap heap;
    // Holds the text of the latest Read, so a test can pass the same bytes to another reader
    // function afterwards.
    std::vector<uint8_t> bytes;
    // Reads the text into the shared heap. answer is what the sink returns for a report: 1 goes on
    // after a warning, 0 stops the read.
    AsciiResult Read(const std::string& text, uint64_t answer = 1) {
        bytes.assign(text.begin(), text.end());
        TextSink sink;
        sink.answer = answer;
        AsciiResult result;
        // Filled with a pattern first, so a field the reader forgets to set does not pass for null
        // or 0, on failure as well.
        std::memset(&result.body, 0x5A, sizeof(result.body));
        result.ok = ReadAsciiStl(&result.body, bytes.data(), bytes.size(), heap.heap, &sink.sink);
        for (const SeenReport& r : sink.reports) {
            // Progress reports are dropped, so that the expected lists hold just warnings and
            // errors.
            if (r.code == kCodeProgress) continue;
            result.codes.push_back(r.code);
            result.arguments.push_back(r.argument);
        }
        return result;
    }
};

// The name runs to the end of its line and keeps the trailing blank. The endsolid line repeats it
// with that blank, so no warning is due. A body read from ASCII has no fileBase, unlike a binary
// one.
TEST_F(AsciiStl, ReadsSolidsNamesAndFacets) {
    const std::string text = std::string("solid first one \n") + kFacet + kFacet + "endsolid first one \n" +
                             "solid\n" + kFacet + "endsolid\n";
    AsciiResult r = Read(text);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.codes.empty());
    EXPECT_EQ(+r.body.fileBase, nullptr);
    ASSERT_EQ(+r.body.solidCount, 2u);
    const StlSolid& first = r.body.solids[0];
    const uint8_t* name = first.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), first.nameLength), "first one ");
    EXPECT_EQ(+first.triangleCount, 2u);
    EXPECT_EQ(+first.hasNormals, 1);
    EXPECT_EQ(+first.hasColours, 0);
    // Vertex 1 of kFacet is 1 0 0 and vertex 2 is 0 1 0; the second facet is checked, so a reader
    // that fills only the first entry fails.
    EXPECT_EQ(+first.triangles[1].vertices[1][0], 1.0f);
    EXPECT_EQ(+first.triangles[1].vertices[2][1], 1.0f);
    EXPECT_EQ(+first.triangles[1].normal[2], 1.0f);
    EXPECT_EQ(+r.body.solids[1].nameLength, 0u);
    EXPECT_EQ(+r.body.solids[1].triangleCount, 1u);
}

// Nothing but whitespace, with or without a byte order mark, is a valid file with no solids and
// not an error.
TEST_F(AsciiStl, EmptyOrBlankFileHasNoSolids) {
    for (const char* text : {"", "  \r\n\t", "\xEF\xBB\xBF  "}) {
        AsciiResult r = Read(text);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(+r.body.solidCount, 0u);
        EXPECT_TRUE(r.codes.empty());
    }
}

TEST_F(AsciiStl, SolidWithoutFacetsHasAnArray) {
    AsciiResult r = Read("solid x\nendsolid x\n");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(+r.body.solidCount, 1u);
    EXPECT_EQ(+r.body.solids[0].triangleCount, 0u);
    // The array exists even for no facets; a null pointer here is what the read that hands facets
    // on leaves behind.
    EXPECT_NE(+r.body.solids[0].triangles, nullptr);
}

// hasNormals is 0 when all normals are zero, and -0 counts as zero. A NaN is not zero, so a single
// one is enough to keep the normals of the file.
TEST_F(AsciiStl, ZeroNormalsAskForComputedOnesAndNanCounts) {
    const std::string zero = "solid\nfacet normal 0 -0 0 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop endfacet\nendsolid\n";
    EXPECT_EQ(Read(zero).body.solids[0].hasNormals, 0);
    const std::string nan = "solid\nfacet normal 0 NaN 0 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop endfacet\nendsolid\n";
    EXPECT_EQ(Read(nan).body.solids[0].hasNormals, 1);
}

// Facets written tighter than the size estimate: the array grows instead of overflowing.
TEST_F(AsciiStl, TightFacetsBeyondTheEstimateAreAllRead) {
    std::string text = "solid\n";
    // Each facet takes 28 bytes of text, with no blanks between the numbers and no loop at all,
    // which the reader allows. "1-2-3" reads as 1, -2, -3.
    for (int i = 0; i < 500; ++i) text += "facet normal 1-2-3\nendfacet\n";
    text += "endsolid\n";
    AsciiResult r = Read(text);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(+r.body.solids[0].triangleCount, 500u);
    EXPECT_EQ(+r.body.solids[0].triangles[499].normal[1], -2.0f);
    EXPECT_EQ(+r.body.solids[0].triangles[499].vertices[2][2], 0.0f);  // no loop: zero vertices
    std::string tight = "solid\n";
    // The same with a full loop, on one line and separated by blanks: "3-3-3" reads as 3, -3, -3.
    // The endsolid added below ends the text without a line feed.
    for (int i = 0; i < 300; ++i) tight += "facet normal 1 1 1 outer loop vertex 1-1-1 vertex 2-2-2 vertex 3-3-3 endloop endfacet ";
    r = Read(tight + "endsolid");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(+r.body.solids[0].triangleCount, 300u);
    EXPECT_EQ(+r.body.solids[0].triangles[299].vertices[2][1], -3.0f);
}

// A text that gives one warning, and what is left when the read goes on after it.
struct WarningCase {
    const char* what;
    std::string text;
    uint32_t code;
    uint32_t trianglesOnContinue;  // of the last solid
    uint32_t solidsOnContinue;
};

// Every text is read twice, once with the warning accepted and once refused. Accepted, the
// complete facets stay and a facet cut off by the end of the file is dropped; refused, the whole
// read fails and nothing is kept.
TEST_F(AsciiStl, WarningsContinueOrStop) {
    const std::string facet = kFacet;
    // The last solid is the one measured: in the "end solid" row that is b with two facets. The
    // name check is bytewise, so "abc " with a blank is not confirmed by "abc". A file that breaks
    // off inside a keyword gets the same code as one that ends between keywords.
    const WarningCase cases[] = {
        {"endsolid without the name", "solid abc\n" + facet + "endsolid\n", 0x40000802, 1, 1},
        {"endsolid with another name", "solid abc\n" + facet + "endsolid abd\n", 0x40000802, 1, 1},
        {"endsolid name without trailing blank", "solid abc \n" + facet + "endsolid abc\n", 0x40000802, 1, 1},
        {"end solid", "solid a\n" + facet + "end solid\nsolid b\n" + facet + facet + "endsolid b", 0x40000803, 2, 2},
        {"next solid directly", "solid a\n" + facet + "solid b\n" + facet + "endsolid b\n", 0x40000803, 1, 2},
        {"end after endfacet", "solid a\n" + facet, 0x40000804, 1, 1},
        {"end inside the name line", "solid a", 0x40000804, 0, 1},
        {"end after facet normal", "solid a\n" + facet + "facet normal", 0x40000804, 1, 1},
        {"end inside a number", "solid a\n" + facet + "facet normal 1 2 -", 0x40000804, 1, 1},
        {"end before a vertex", "solid a\n" + facet + "facet normal 1 2 3 outer loop vertex 1 2 3", 0x40000804, 1, 1},
        {"end before endloop", "solid a\n" + facet + "facet normal 1 2 3 outer loop vertex 1 2 3 vertex 1 2 3 vertex 1 2 3 ", 0x40000804, 1, 1},
        {"end before endfacet", "solid a\n" + facet + "facet normal 1 2 3 outer loop vertex 1 2 3 vertex 1 2 3 vertex 1 2 3 endloop", 0x40000804, 1, 1},
        // A cut-off download usually ends inside a keyword.
        {"cut inside facet normal", "solid a\n" + facet + "facet nor", 0x40000804, 1, 1},
        {"cut inside outer loop", "solid a\n" + facet + "facet normal 1 2 3\n outer lo", 0x40000804, 1, 1},
        {"cut inside vertex", "solid a\n" + facet + "facet normal 1 2 3 outer loop vertex 1 2 3 vert", 0x40000804, 1, 1},
        {"cut inside endloop", "solid a\n" + facet + "facet normal 1 2 3 outer loop vertex 1 2 3 vertex 1 2 3 vertex 1 2 3 endlo", 0x40000804, 1, 1},
        {"cut inside endfacet", "solid a\n" + facet + "facet normal 1 2 3 outer loop vertex 1 2 3 vertex 1 2 3 vertex 1 2 3 endloop\n endfa", 0x40000804, 1, 1},
        {"cut inside endsolid", "solid a\n" + facet + "endsol", 0x40000804, 1, 1},
        {"cut inside end solid", "solid a\n" + facet + "end so", 0x40000804, 1, 1},
    };
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.what);
        AsciiResult r = Read(c.text, 1);
        ASSERT_TRUE(r.ok);
        // Exactly one warning, also where the file breaks off deep inside a facet: the end is
        // reported once and not again for each unfinished level.
        ASSERT_EQ(r.codes, std::vector<uint32_t>{c.code});
        // Must hold before the last solid is indexed below.
        ASSERT_EQ(+r.body.solidCount, c.solidsOnContinue);
        EXPECT_EQ(+r.body.solids[c.solidsOnContinue - 1].triangleCount, c.trianglesOnContinue);
        // The end-of-file warning carries argument 0 and not the offset where the data stopped.
        if (c.code == 0x40000804) {
            EXPECT_EQ(+r.arguments[0], 0u);
        }
        // Answer 0 stops at the warning. The solids read up to then are given up, and both fields
        // must be reset over the fill pattern.
        AsciiResult stopped = Read(c.text, 0);
        EXPECT_FALSE(stopped.ok);
        EXPECT_EQ(+stopped.body.solids, nullptr);
        EXPECT_EQ(+stopped.body.solidCount, 0u);
    }
}

// Once a solid is closed, a leftover "sol" counts as the end of the file: no warning, and no
// second solid is added.
TEST_F(AsciiStl, CutInsideTheNextSolidKeywordEndsTheFile) {
    AsciiResult r = Read("solid a\n" + std::string(kFacet) + "endsolid a\nsol");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.codes.empty());
    EXPECT_EQ(+r.body.solidCount, 1u);
    // Only a prefix of the keyword is a cut: other text stays an error.
    EXPECT_EQ(Read("solid a\n" + std::string(kFacet) + "endsolid a\nsox").codes, std::vector<uint32_t>{0x80000800});
    // "endloo" shares "end" with the endsolid keyword and then differs, so it is not taken for a
    // cut keyword but is an error.
    EXPECT_EQ(Read("solid a\n" + std::string(kFacet) + "endloo").codes, std::vector<uint32_t>{0x80000802});
}

// Only as many bytes as the solid's name has are compared, so further text after a matching name
// gives no warning.
TEST_F(AsciiStl, EndsolidNameIsConfirmedByteForByte) {
    AsciiResult r = Read("solid abc\n" + std::string(kFacet) + "endsolid abc and more\n");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.codes.empty());
}

struct ErrorCase {
    const char* what;
    std::string text;
    uint32_t code;  // 0: fails without a diagnostic
    // Byte offset in the text that the report carries as its argument; not looked at when code is
    // 0.
    uint64_t offset;
};

// Errors, unlike warnings, end the read although the sink answers 1.
TEST_F(AsciiStl, ErrorsAbortAndFree) {
    const std::string head = "solid a\n";  // 8 bytes
    // Offsets point to where the missing keyword should have started. After the 8 bytes of head,
    // "facet normal 1 2 3 " takes 19, which gives 27, and "outer loop " another 11, which gives
    // 38. Three vertices of 13 bytes lead to 77. As the loop is optional, "outer loopy" is
    // reported as a missing endfacet, at 27.
    const ErrorCase cases[] = {
        {"no solid keyword", "  solidx", 0x80000800, 2},
        {"garbage after a solid", head + std::string(kFacet) + "endsolid a\n junk", 0x80000800, 8 + sizeof(kFacet) - 1 + 12},
        {"neither facet nor end", head + "vertex 1 2 3\n", 0x80000802, 8},
        {"facet without normal word", head + "facet 1 2 3\n", 0x80000802, 8},
        {"missing vertex", head + "facet normal 1 2 3 outer loop vertec 1 2 3", 0x80000803, 38},
        {"missing endloop", head + "facet normal 1 2 3 outer loop vertex 1 2 3 vertex 1 2 3 vertex 1 2 3 endfacet", 0x80000805, 77},
        {"missing endfacet", head + "facet normal 1 2 3 endloop", 0x80000806, 27},
        {"bad number", head + "facet normal 1 x 3", 0, 0},
        {"keyword glued to more", head + "facet normal 1 2 3 outer loopy", 0x80000806, 27},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        AsciiResult r = Read(c.text);
        EXPECT_FALSE(r.ok);
        // The body must be emptied even when facets had been read before the error.
        EXPECT_EQ(+r.body.solids, nullptr);
        if (c.code == 0) {
            EXPECT_TRUE(r.codes.empty());
        } else {
            ASSERT_EQ(r.codes, std::vector<uint32_t>{c.code});
            EXPECT_EQ(+r.arguments[0], c.offset);
        }
    }
}

// Facets handed on as they are read: the same facets, solids, names, flags,
// reports and failures as the read that keeps them, and no arrays.
TEST_F(AsciiStl, FacetsHandedOnAreThoseKept) {
    // Stands in for a consumer of facets. refuseAt is the number of facets it takes before it says
    // no; the default is too large to be reached.
    struct Taken {
        std::vector<StlTriangle> facets;
        size_t refuseAt = SIZE_MAX;
    };
    // Captures nothing and gets its state through context. Returning false tells the reader to
    // stop.
    auto take = [](void* context, const StlTriangle* facet) {
        Taken* taken = static_cast<Taken*>(context);
        if (taken->facets.size() == taken->refuseAt) return false;
        taken->facets.push_back(*facet);
        return true;
    };
    // The texts cover two solids, a zero normal with tight numbers, a file cut inside a facet, an
    // error after a complete facet, and an empty file.
    const std::string texts[] = {
        std::string("solid first\n") + kFacet + kFacet + "endsolid first\n" + "solid second\n" + kFacet +
            "endsolid\n",
        "solid\nfacet normal 0 0 0 outer loop vertex 1-1-1 vertex 2 2 2 vertex 3 3 3 endloop endfacet\nendsolid\n",
        std::string("solid cut\n") + kFacet + "facet normal 1 2",
        std::string("solid bad\n") + kFacet + "vertex 1 2 3\n",
        "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // Also loads the text into bytes, which the second read below uses, so both work on the
        // same data.
        const AsciiResult kept = Read(text);
        TextSink sink;
        Taken taken;
        StlBody body;
        const bool ok = ReadAsciiStlFacets(&body, bytes.data(), bytes.size(), heap.heap, {&taken, take}, &sink.sink);
        ASSERT_EQ(ok, kept.ok);
        std::vector<uint32_t> codes;
        for (const SeenReport& r : sink.reports) {
            if (r.code != kCodeProgress) codes.push_back(r.code);
        }
        EXPECT_EQ(codes, kept.codes);
        // After a failure only the result and the codes are compared, since facets may already
        // have been handed on before the error was met.
        if (!ok) continue;
        ASSERT_EQ(+body.solidCount, +kept.body.solidCount);
        // Counts across all solids: the facets arrive in one sequence, without a mark where the
        // next solid starts.
        size_t next = 0;
        for (uint32_t i = 0; i < body.solidCount; ++i) {
            const StlSolid &streamed = body.solids[i], &held = kept.body.solids[i];
            // The count is kept but no array, so code that loops over triangles must not be given
            // such a body.
            EXPECT_EQ(+streamed.triangles, nullptr);
            ASSERT_EQ(+streamed.triangleCount, +held.triangleCount);
            EXPECT_EQ(+streamed.hasNormals, +held.hasNormals);
            EXPECT_EQ(+streamed.nameLength, +held.nameLength);
            for (uint32_t t = 0; t < held.triangleCount; ++t, ++next) {
                ASSERT_LT(next, taken.facets.size());
                // Compares whole records, attribute included, and bit for bit, so a NaN or the
                // sign of a zero would count too.
                EXPECT_EQ(std::memcmp(&taken.facets[next], &held.triangles[t], sizeof(StlTriangle)), 0);
            }
        }
        // Nothing beyond the kept facets may have been handed on.
        EXPECT_EQ(next, taken.facets.size());
        // The array of solids is allocated even when the facets are not, and has to be released.
        FreeStlSolids(&body, heap.heap);
    }
    // A sink that refuses a facet fails the read, and nothing is kept.
    Read(std::string("solid\n") + kFacet + kFacet + kFacet + "endsolid\n");
    Taken refusing;
    // One facet is taken and the second refused, so the third of the three in the text is not
    // offered any more.
    refusing.refuseAt = 1;
    StlBody body;
    EXPECT_FALSE(ReadAsciiStlFacets(&body, bytes.data(), bytes.size(), heap.heap, {&refusing, take}, nullptr));
    EXPECT_EQ(+body.solids, nullptr);
    EXPECT_EQ(refusing.facets.size(), 1u);
}

TEST_F(AsciiStl, ProgressRunsUpToAThousandAndCancels) {
    // A facet is 116 bytes, so the text has 232019 and a thousandth of it is about two facets.
    // That is fine enough for progress to rise by one each time without gaps.
    std::string text = "solid a\n";
    for (int i = 0; i < 2000; ++i) text += kFacet;
    text += "endsolid a\n";
    bytes.assign(text.begin(), text.end());
    TextSink sink;
    StlBody body;
    ASSERT_TRUE(ReadAsciiStl(&body, bytes.data(), bytes.size(), heap.heap, &sink.sink));
    std::vector<uint64_t> steps;
    for (const SeenReport& r : sink.reports) {
        if (r.code == kCodeProgress) steps.push_back(r.argument);
    }
    // Also guards front() and back() below.
    ASSERT_GT(steps.size(), 900u);
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_EQ(steps[i], steps[i - 1] + 1);
    EXPECT_LE(steps.back(), 1000u);
    EXPECT_LE(steps.front(), 10u);  // the name line is already behind

    TextSink cancelling;
    // Answers 0 to progress reports, which cancels an ASCII read.
    cancelling.progressAnswer = 0;
    EXPECT_FALSE(ReadAsciiStl(&body, bytes.data(), bytes.size(), heap.heap, &cancelling.sink));
    EXPECT_EQ(+body.solids, nullptr);
    // A cancelled read fails quietly: no warning or error is reported for it.
    EXPECT_EQ(cancelling.Codes(), std::vector<uint32_t>{});
}

// "end solid" gives a warning that a sink could refuse. With no sink there is nobody to ask, and
// the read goes on.
TEST_F(AsciiStl, NullSinkAcceptsEveryWarning) {
    const std::string text = "solid a\n" + std::string(kFacet) + "end solid";
    bytes.assign(text.begin(), text.end());
    StlBody body;
    ASSERT_TRUE(ReadAsciiStl(&body, bytes.data(), bytes.size(), heap.heap, nullptr));
    EXPECT_EQ(+body.solids[0].triangleCount, 1u);
}

class BinaryStlRead : public ::testing::Test {
protected:
    ScopedHeap heap;
};

TEST_F(BinaryStlRead, BlocksBecomeSolidsInTheFile) {
    // Four blocks with 2, 2, 0 and 1 triangles, one after the other, each becoming a solid, the
    // empty one included. The attributes are chosen so that none of them counts as a colour.
    std::string file = BinaryStl("h", {{Flat(1), Flat(2)}, {Flat(3, 0x7FFF), Flat(4, 0xFFFF)}, {}, {Flat(5, 0x8000)}});
    // Up to three bytes after the last block are too few for another count and are ignored; four
    // are read as a count, as the next but one test shows.
    for (int extra = 0; extra < 4; ++extra) {
        SCOPED_TRACE(extra);
        const std::string bytes = file + std::string(size_t(extra), '\xAB');
        StlBody body;
        TextSink sink;
        ASSERT_TRUE(ReadBinaryStl(&body, Bytes(bytes), bytes.size(), heap.heap, &sink.sink));
        EXPECT_EQ(+body.fileBase, Bytes(bytes));
        ASSERT_EQ(+body.solidCount, 4u);
        EXPECT_EQ(+body.solids[0].triangleCount, 2u);
        // The triangles are not copied but lie in the file itself, so the file has to outlive the
        // body. The second block starts at 84 + 2 * 50 = 184 with its count and at 188 with its
        // records.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(body.solids[0].triangles), Bytes(bytes) + 84);
        EXPECT_EQ(+body.solids[1].triangles[1].vertices[0][2], 4.0f);
        EXPECT_EQ(+body.solids[2].triangleCount, 0u);
        EXPECT_EQ(+body.solids[3].triangleCount, 1u);
        EXPECT_EQ(+body.solids[0].hasColours, 0);  // all 0
        EXPECT_EQ(+body.solids[1].hasColours, 0);  // all 0x7FFF once bit 15 is masked
        EXPECT_EQ(+body.solids[2].hasColours, 0);
        EXPECT_EQ(+body.solids[3].hasColours, 0);  // only bit 15
        EXPECT_EQ(+body.solids[0].hasNormals, 1);
        // An empty block has no normal that could count.
        EXPECT_EQ(+body.solids[2].hasNormals, 0);
        EXPECT_TRUE(sink.Codes().empty());
        // The heap is shared by all passes, so each one returns its array of solids.
        FreeStlSolids(&body, heap.heap);
    }
}

// One usable normal is enough for hasNormals, and one attribute other than 0 and 0x7FFF is enough
// for hasColours.
TEST_F(BinaryStlRead, ColoursAndComputedNormals) {
    Triangle noNormal = Flat(1, 0x001F);
    // Together with the next line this leaves a normal of -0, 0, 0, which must count as zero
    // despite the sign bit.
    noNormal.normal[0] = -0.0f;
    noNormal.normal[2] = 0.0f;
    const std::string bytes = BinaryStl("h", {{noNormal, Flat(2, 0x7FFF)}});
    StlBody body;
    ASSERT_TRUE(ReadBinaryStl(&body, Bytes(bytes), bytes.size(), heap.heap, nullptr));
    EXPECT_EQ(+body.solids[0].hasColours, 1);
    EXPECT_EQ(+body.solids[0].hasNormals, 1);
    // Without the second triangle no normal is left that differs from zero, so hasNormals turns 0
    // while the colour still counts.
    const std::string zeroNormals = BinaryStl("h", {{noNormal}});
    ASSERT_TRUE(ReadBinaryStl(&body, Bytes(zeroNormals), zeroNormals.size(), heap.heap, nullptr));
    EXPECT_EQ(+body.solids[0].hasNormals, 0);
    EXPECT_EQ(+body.solids[0].hasColours, 1);
}

TEST_F(BinaryStlRead, CountsBeyondTheFileFail) {
    const std::string one = BinaryStl("h", {{Flat(1)}});
    std::string huge = one;
    // A count of 4294967295. Times 50 bytes it no longer fits into 32 bits, so the check against
    // the file size needs wider arithmetic.
    huge[80] = huge[81] = huge[82] = huge[83] = '\xFF';
    std::string second = one + "\x02\0\0\0" + one.substr(84, 50);
    second[134 + 1] = 0;
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"count near 2^32", huge},
        {"second block too short", second},
        {"four stray bytes", one + "abcd"},
        {"header only", std::string(80, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextSink sink;
        StlBody body;
        EXPECT_FALSE(ReadBinaryStl(&body, Bytes(c.bytes), c.bytes.size(), heap.heap, &sink.sink));
        // One error and no more, with argument 0 instead of an offset.
        EXPECT_EQ(sink.Codes(), std::vector<uint32_t>{0x80000808});
        EXPECT_EQ(sink.Find(0x80000808)->argument, 0u);
        EXPECT_EQ(+body.solids, nullptr);
        EXPECT_EQ(+body.solidCount, 0u);
    }
}

TEST_F(BinaryStlRead, ProgressPerBlockIsReported) {
    // Enough records for progress to be reported in steps, followed by a block of a single record.
    std::vector<Triangle> many(2500, Flat(1));
    const std::string bytes = BinaryStl("h", {many, {Flat(2)}});
    TextSink sink;
    sink.progressAnswer = 0;  // binary reading cannot be cancelled
    StlBody body;
    ASSERT_TRUE(ReadBinaryStl(&body, Bytes(bytes), bytes.size(), heap.heap, &sink.sink));
    std::vector<uint64_t> steps;
    // Takes the argument of every report without filtering, so a warning or an error would also
    // change the number of steps.
    for (const SeenReport& r : sink.reports) steps.push_back(r.argument);
    // 2500 records in steps of 3, then the second block starts at 0 again.
    ASSERT_EQ(steps.size(), 834u + 1u);
    // Records 0, 3, 6 up to 2499 give 834 reports, numbered 0 to 833. The numbering belongs to the
    // block, so the second one adds a single 0.
    EXPECT_EQ(steps[833], 833u);
    EXPECT_EQ(steps[834], 0u);
}

}  // namespace

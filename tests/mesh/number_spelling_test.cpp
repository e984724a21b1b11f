// Every number spelling through the three text formats: what each accepts,
// how much of the text it takes and the exact bits it gives. The formats
// share one number reader; this table pins down where their rules differ.
#include "mesh/stl_reader.h"
#include "mesh/text_numbers.h"
#include "mesh/vrml1_tokens.h"
#include "tests/mesh/vrml1_test_support.h"
#include "tests/mesh/vrml2_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

enum Outcome : uint8_t { kRead, kInvalid, kEndOfData };

// What one reader makes of a spelling; value and taken matter when read.
struct Reading {
    Outcome outcome;
    uint32_t bits;
    size_t taken;
};

constexpr uint32_t kNan = 0xFFC00000u, kInf = 0x7F800000u, kMinusInf = 0xFF800000u;

Reading Read(float value, size_t taken) { return {kRead, Bits(value), taken}; }
Reading ReadBits(uint32_t bits, size_t taken) { return {kRead, bits, taken}; }
const Reading kNo = {kInvalid, 0, 0};
const Reading kCut = {kEndOfData, 0, 0};

Reading ReadAsStl(const std::string& text) {
    OwnedText owned(text);
    const uint8_t* p = owned.begin();
    float value = 42.0f;
    switch (ReadDecimalNumber<kStlNumberRules>(&p, owned.end(), &value)) {
    case NumberResult::Read: return {kRead, Bits(value), size_t(p - owned.begin())};
    case NumberResult::Invalid: return kNo;
    case NumberResult::EndOfData: break;
    }
    EXPECT_EQ(p, owned.end()) << "the end of the data is taken";
    return kCut;
}

template <uint32_t Rules>
Reading ReadWithRules(const std::string& text) {
    OwnedText owned(text);
    const uint8_t* p = owned.begin();
    float value = 42.0f;
    switch (ReadDecimalNumber<Rules>(&p, owned.end(), &value)) {
    case NumberResult::Read: return {kRead, Bits(value), size_t(p - owned.begin())};
    case NumberResult::Invalid: return kNo;
    case NumberResult::EndOfData: break;
    }
    return kCut;
}

// VRML 1.0 fails every number it cannot read with one code and leaves the
// cursor where it was.
Reading ReadAsVrml1(const std::string& text) {
    OwnedText owned(text);
    ScratchHeap heap;
    RecordingSink sink;
    Vrml1Cursor cursor = {owned.begin(), owned.end(), heap.heap, &sink.sink};
    float value = 42.0f;
    if (Vrml1ReadFloats(&cursor, &value, 1)) {
        EXPECT_TRUE(sink.reports.empty());
        return {kRead, Bits(value), size_t(cursor.at - owned.begin())};
    }
    EXPECT_EQ(Codes(sink), std::vector<uint32_t>{kCodeVrml1MissingNumber});
    return kNo;
}

// VRML 2.0 takes a number only as a whole word, here as a sphere's radius,
// once closed at once and once with room after the word (the quick reader
// loads whole words where the file has room).
void ExpectVrml2(const std::string& text, bool accepted, uint32_t bits) {
    for (const char* tail : {" }", " }\n# room after the word to load it whole\n"}) {
        ParsedVrml2 parsed("Sphere { radius " + text + tail);
        EXPECT_EQ(parsed.ok, accepted) << "VRML 2.0 with tail " << tail;
        if (!parsed.ok || !accepted) continue;
        EXPECT_EQ(Bits(parsed.result.nodes[0]->fields[0].value.floats[0]), bits) << "VRML 2.0";
    }
}

void ExpectSame(const char* format, const Reading& have, const Reading& want) {
    EXPECT_EQ(have.outcome, want.outcome) << format;
    if (have.outcome != kRead || want.outcome != kRead) return;
    EXPECT_EQ(have.bits, want.bits) << format << ": have " << std::hex << have.bits << ", want " << want.bits;
    EXPECT_EQ(have.taken, want.taken) << format;
}

struct SpellingCase {
    const char* text;
    Reading stl;
    Reading vrml1;
    bool vrml2;  // VRML 2.0 accepts the word
    // VRML 2.0's value when VRML 1.0 has none or reads less (VRML 2.0 takes
    // commas for white space); otherwise VRML 1.0's.
    const Reading* vrml2Value = nullptr;
};

TEST(NumberSpelling, EachFormatReadsItsOwnSpellings) {
    const Reading kOne = Read(1.0f, 0), kFive = Read(5.0f, 0);
    const SpellingCase cases[] = {
        // Plain decimals.
        {"0", Read(0.0f, 1), Read(0.0f, 1), true},
        {"-0", Read(-0.0f, 2), Read(-0.0f, 2), true},
        {"+0", Read(0.0f, 2), Read(0.0f, 2), true},
        {"7", Read(7.0f, 1), Read(7.0f, 1), true},
        {"-7", Read(-7.0f, 2), Read(-7.0f, 2), true},
        {"+7", Read(7.0f, 2), Read(7.0f, 2), true},
        {"1.5", Read(1.5f, 3), Read(1.5f, 3), true},
        {".5", Read(0.5f, 2), Read(0.5f, 2), true},
        {"-.5", Read(-0.5f, 3), Read(-0.5f, 3), true},
        {"5.", Read(5.0f, 2), Read(5.0f, 2), true},
        {"0.1", Read(0.1f, 3), Read(0.1f, 3), true},
        {"3.14159", Read(3.14159f, 7), Read(3.14159f, 7), true},
        {"00000001", Read(1.0f, 8), Read(1.0f, 8), true},
        {"16777217", Read(16777216.0f, 8), Read(16777216.0f, 8), true},
        {"0.30000000000000004", Read(0.3f, 19), Read(0.3f, 19), true},
        {"9999999999999999", Read(1e16f, 16), Read(1e16f, 16), true},
        {"99999999999999999", Read(1e17f, 17), Read(1e17f, 17), true},
        {"123456789012345678901234567890", Read(1.2345679e29f, 30), Read(1.2345679e29f, 30), true},
        {"0.333333333333333333333333", Read(0.33333333f, 26), Read(0.33333333f, 26), true},
        {"-99999.99999", Read(-100000.0f, 12), Read(-100000.0f, 12), true},
        // Long digit runs: eight at a time while the mantissa is short, then one by one up to the bound.
        {"87654321.87654321", Read(87654321.87654321f, 17), Read(87654321.87654321f, 17), true},
        {"12345678901234567890.123", Read(1.2345679e19f, 24), Read(1.2345679e19f, 24), true},
        {"123456789012.12345678", Read(123456789012.12345678f, 21), Read(123456789012.12345678f, 21), true},
        {"0.00000000000000000000123456789", Read(1.23456789e-21f, 31), Read(1.23456789e-21f, 31), true},
        {"-1234567.891011121314e-3", Read(-1234.567891011121314f, 24), Read(-1234.567891011121314f, 24), true},
        // The decimal comma is STL's alone; VRML 2.0 takes it for white space.
        {"1,5", Read(1.5f, 3), Read(1.0f, 1), false},
        {",5", Read(0.5f, 2), kNo, true, &kFive},
        {"1,", Read(1.0f, 2), Read(1.0f, 1), true, &kOne},
        // Exponents; D and d are VRML 1.0's (and so VRML 2.0's) alone.
        {"1e3", Read(1000.0f, 3), Read(1000.0f, 3), true},
        {"1E3", Read(1000.0f, 3), Read(1000.0f, 3), true},
        {"1e+3", Read(1000.0f, 4), Read(1000.0f, 4), true},
        {"2.5e-1", Read(0.25f, 6), Read(0.25f, 6), true},
        {"-2.648000e-002", Read(-0.02648f, 14), Read(-0.02648f, 14), true},
        {"1.e3", Read(1000.0f, 4), Read(1000.0f, 4), true},
        {".5e1", Read(5.0f, 4), Read(5.0f, 4), true},
        {"1d3", Read(1.0f, 1), Read(1000.0f, 3), true},
        {"1.5D-2", Read(1.5f, 3), Read(0.015f, 6), true},
        {"1.17549435e-38", Read(1.17549435e-38f, 14), Read(1.17549435e-38f, 14), true},
        {"1.4e-45", Read(1.4e-45f, 7), Read(1.4e-45f, 7), true},
        {"3.4028235e38", Read(3.4028235e38f, 12), Read(3.4028235e38f, 12), true},
        {"3.5e38", ReadBits(kInf, 6), ReadBits(kInf, 6), true},
        {"1e616", ReadBits(kInf, 5), ReadBits(kInf, 5), true},
        {"1e6170", ReadBits(kInf, 6), ReadBits(kInf, 6), true},
        {"1e99999999999", ReadBits(kInf, 13), ReadBits(kInf, 13), true},
        {"1e-616", Read(0.0f, 6), Read(0.0f, 6), true},
        {"-1e-999", Read(-0.0f, 7), Read(-0.0f, 7), true},
        {"1e-99999999999", Read(0.0f, 14), Read(0.0f, 14), true},
        {"0e99999", Read(0.0f, 7), Read(0.0f, 7), true},
        {"1e-3x", Read(0.001f, 4), Read(0.001f, 4), false},
        {"1e3.5", Read(1000.0f, 3), Read(1000.0f, 3), false},
        // Numbers that end early: the rest is not taken.
        {"1-2", Read(1.0f, 1), Read(1.0f, 1), false},
        {"1.2.3", Read(1.2f, 3), Read(1.2f, 3), false},
        {"1..2", Read(1.0f, 2), Read(1.0f, 2), false},
        {"12:4", Read(12.0f, 2), Read(12.0f, 2), false},
        {"0x10", Read(0.0f, 1), Read(0.0f, 1), false},
        {"5 6", Read(5.0f, 1), Read(5.0f, 1), false},
        // Texts that are no number, and texts that end inside one.
        {"x", kNo, kNo, false},
        {"e3", kNo, kNo, false},
        {".x", kNo, kNo, false},
        {"-.x", kNo, kNo, false},
        {".e3", kNo, kNo, false},
        {"--1", kNo, kNo, false},
        {"+-1", kNo, kNo, false},
        {"1ex", kNo, kNo, false},
        {"1e--3", kNo, kNo, false},
        {"1e+x", kNo, kNo, false},
        {".", kCut, kNo, false},
        {"-", kCut, kNo, false},
        {"+", kCut, kNo, false},
        {"-.", kCut, kNo, false},
        {"1e", kCut, kNo, false},
        {"1e+", kCut, kNo, false},
        {"1d", Read(1.0f, 1), kNo, false},
        // What C runtimes print for special values, read by STL alone.
        {"NaN", ReadBits(kNan, 3), kNo, false},
        {"nan", ReadBits(kNan, 3), kNo, false},
        {"+NaN", ReadBits(kNan, 4), kNo, false},
        {"-NaN", ReadBits(kNan, 4), kNo, false},
        {"-1.#IND00", ReadBits(kNan, 9), Read(-1.0f, 3), false},
        {"1.#IND00", Read(1.0f, 2), Read(1.0f, 2), false},
        {"Infinity", ReadBits(kInf, 8), kNo, false},
        {"-Infinity", ReadBits(kMinusInf, 9), kNo, false},
        {"+Infinity", ReadBits(kInf, 9), kNo, false},
        {"NAN", kNo, kNo, false},
        {"inf", kNo, kNo, false},
        {"infinity", kNo, kNo, false},
    };
    for (const SpellingCase& c : cases) {
        SCOPED_TRACE(c.text);
        ExpectSame("STL", ReadAsStl(c.text), c.stl);
        ExpectSame("VRML 1.0", ReadAsVrml1(c.text), c.vrml1);
        ExpectVrml2(c.text, c.vrml2, (c.vrml2Value ? c.vrml2Value : &c.vrml1)->bits);
    }
}

// With room after the text the reader takes the usual short spellings in
// whole words and eight digits at a time where it can; up to the end it takes
// them one by one: all must give the same. A text that ends inside a number
// is another case once something follows it.
TEST(NumberSpelling, RoomAfterTheTextChangesNothing) {
    const char* const texts[] = {
        "7", "-7", "1.5", "00000001", "16777217", "0.30000000000000004", "99999999999999999",
        "123456789012345678901234567890", "0.333333333333333333333333", "87654321.87654321",
        "12345678901234567890.123", "0.00000000000000000000123456789", "-2.648000e-002", "1.17549435e-38",
        "3.4028235e38", "1e-616", "1,5", "1e3.5", "12:4", "x", "1ex", "-1.#IND00", "-Infinity", "123456789x",
        "1234567812345678.5", "123456789012.12345678", "9999999999999999.9999999", "000000000000000000000000001e-3",
        "0", "-0", "+0", ".5", "-.5", "5.", "5.x", "1.e3", ".5e1", "1e3", "1E3", "1e+3", "2.5e-1", "-1.234567e+01",
        "1234567.1234567e-123", "12345678.5", "1.12345678", "1e1234", "1e+x", "1e--3", "1d3", "1.5D-2", "--1",
        "1.2.3", "1..2", "1-2", "0x10", "NaN", "+NaN", "nan", "1.#IND00", "Infinity", "NAN", "inf", "3.5e38",
        "1.4e-45", "1e-3x", "0e99999",
        // The layout of C's "%e" and its near misses.
        "1.234567e+01", "-9.999999E-05", "+5.000000e+00", "0.000000e+00", "-0.000000e+00", "9.999999e+38",
        "1.401298e-45", "3.402823e+38", "1.234567e+1", "1.234567e+123", "1.234567e12", "1.234567d+01",
        "1,234567e+01", "1.23456e+01", "1.2345678e+01", "12.345678e+01", "1.234567e+0x", "1.234567f+01",
        "1/234567e+01", "1.2345/7e+01",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const Reading alone = ReadAsStl(text);
        ASSERT_NE(alone.outcome, kEndOfData);
        const Reading aloneInVrml = ReadWithRules<kVrmlNumberRules>(text);
        for (const char* room : {" ", " 12345678 ", "\n      vertex 1 2 3\n",
                                 "\n      vertex -1.234567e+01 1.234567e+01 -1.234567e-01\n"}) {
            const std::string padded = std::string(text) + room;
            OwnedText owned(padded);
            const uint8_t* p = owned.begin();
            float value = 42.0f;
            const NumberResult result = ReadDecimalNumber<kStlNumberRules>(&p, owned.end(), &value);
            const Reading have = result == NumberResult::Read   ? Reading{kRead, Bits(value), size_t(p - owned.begin())}
                                 : result == NumberResult::Invalid ? kNo
                                                                    : kCut;
            ExpectSame("STL with room after", have, alone);
            ExpectSame("VRML with room after", ReadWithRules<kVrmlNumberRules>(padded), aloneInVrml);
        }
    }
}

struct IntegerSpellingCase {
    const char* text;
    bool vrml1;      // VRML 1.0 reads an integer here
    uint32_t bits;
    size_t taken;
    bool vrml2;      // VRML 2.0 accepts the whole word
};

TEST(NumberSpelling, IntegersInBothVrmlVersions) {
    const IntegerSpellingCase cases[] = {
        {"0", true, 0, 1, true},
        {"-0", true, 0, 2, true},
        {"+42", true, 42, 3, true},
        {"1234567", true, 1234567, 7, true},
        {"12345678", true, 12345678, 8, true},
        {"123456789", true, 123456789, 9, true},
        {"2147483647", true, 0x7FFFFFFFu, 10, true},
        {"-2147483648", true, 0x80000000u, 11, true},
        {"4294967297", true, 1, 10, true},  // modulo 2^32
        {"0x1F", true, 31, 4, true},
        {"0xfF", true, 255, 4, true},
        {"-0x10", true, 0xFFFFFFF0u, 5, true},
        {"017", true, 15, 3, true},
        {"00000001", true, 1, 8, true},
        {"019", true, 1, 2, false},
        {"0X10", true, 0, 1, false},
        {"0x", true, 0, 1, false},
        {"0xg", true, 0, 1, false},
        {"1.5", true, 1, 1, false},
        {"1e3", true, 1, 1, false},
        {"-", false, 0, 0, false},
        {"--1", false, 0, 0, false},
        {"x", false, 0, 0, false},
    };
    for (const IntegerSpellingCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Alone, and with room after it for the reader's word loads.
        for (const char* after : {"", ",\n# room after the number to load it whole\n"}) {
            OwnedText owned(std::string(c.text) + after);
            Vrml1Cursor cursor = {owned.begin(), owned.end(), nullptr, nullptr};
            int32_t value = 42;
            ASSERT_EQ(Vrml1ReadInteger(&cursor, &value), c.vrml1) << "VRML 1.0 with tail " << after;
            if (c.vrml1) {
                EXPECT_EQ(uint32_t(value), c.bits) << "VRML 1.0 with tail " << after;
                EXPECT_EQ(size_t(cursor.at - owned.begin()), c.taken) << "VRML 1.0 with tail " << after;
            }
        }
        for (const char* tail : {" }", " }\n# room after the word to load it whole\n"}) {
            ParsedVrml2 parsed(std::string("Switch { whichChoice ") + c.text + tail);
            EXPECT_EQ(parsed.ok, c.vrml2) << "VRML 2.0 with tail " << tail;
            if (parsed.ok && c.vrml2) {
                EXPECT_EQ(uint32_t(parsed.result.nodes[0]->fields[1].value.integer), c.bits);
            }
        }
    }
}

}  // namespace

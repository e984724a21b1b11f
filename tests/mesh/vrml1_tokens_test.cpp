/*
 * Feeds the VRML 1.0 token and field readers short texts and compares the value read, the text
 * left unread and the codes reported. A Reading holds one case: a heap, a copy of the text, a
 * recording sink and the cursor that ties them together and moves as the readers consume text.
 * Tables of rows build a new Reading per row, so no cursor position or report carries over. Whole
 * field values go through ReadValue, which presets the FieldValue before the statement reader
 * fills it. Where a reader only warns, the sink's answer decides whether the read goes on, and
 * some tests set it to 0 to see the read fail.
 */
#include "mesh/vrml1_tokens.h"
#include "tests/mesh/vrml1_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Must stay where it was built: the cursor points into text and sink, so a copy would still read
// the first object's members, and both copies' ScratchHeap destructors would destroy the same
// heap.
struct Reading {
    ScratchHeap heap;
    OwnedText text;
    RecordingSink sink;
    Vrml1Cursor cursor;
    explicit Reading(const std::string& source) : text(source) {
        // Set in the body, when text, heap and sink already exist, because the cursor takes
        // addresses from all three.
        cursor = {text.begin(), text.end(), heap.heap, &sink.sink};
    }
    // What the reader has not consumed. The number tests compare it only after a success, so they
    // do not fix where a failed read leaves the cursor.
    std::string Rest() const { return std::string(cursor.at, cursor.end); }
};

// The expected value is kept as unsigned bits so that wrapped results can be written plainly, -1
// as 0xFFFFFFFF. When ok is false, bits and rest are not looked at.
struct IntegerCase {
    const char* text;
    bool ok;
    uint32_t bits;
    const char* rest;
};

// A number ends at the first byte its base does not allow, and that byte stays unread: in "019"
// the leading zero means octal, so 01 gives 1 and the 9 is left. Only a small x starts a hex
// number, hence "0X10" reads as 0 with "X10" left. White space and comments before the number are
// skipped, and a sign may stand before a hex prefix: -0x10 is 2^32 - 16, or 0xFFFFFFF0.
TEST(Vrml1Integer, ReadsDecimalHexOctalModulo32Bits) {
    const IntegerCase cases[] = {
        {"0x1F", true, 31, ""},
        {"017", true, 15, ""},
        {"019", true, 1, "9"},
        {"-0x10", true, 0xFFFFFFF0u, ""},
        {"0X10", true, 0, "X10"},
        {"0", true, 0, ""},
        {"+42 ", true, 42, " "},
        {"  # comment\n 7,", true, 7, ","},
        {"4294967297", true, 1, ""},  // modulo 2^32
        {"-1", true, 0xFFFFFFFFu, ""},
        {"0x", true, 0, "x"},         // no hex digit: a lone zero
        {"-", false, 0, ""},
        {"abc", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const IntegerCase& row : cases) {
        Reading reading(row.text);
        int32_t value = 0;
        const bool ok = Vrml1ReadInteger(&reading.cursor, &value);
        EXPECT_EQ(ok, row.ok) << row.text;
        // Holds for the failing rows too: the integer reader returns false without reporting, so a
        // caller that wants a code must report it itself.
        EXPECT_TRUE(reading.sink.reports.empty()) << row.text;
        if (!ok || !row.ok) continue;
        EXPECT_EQ(uint32_t(value), row.bits) << row.text;
        EXPECT_EQ(reading.Rest(), row.rest) << row.text;
    }
}

// For rows with ok false, value and rest are only placeholders.
struct FloatCase {
    const char* text;
    bool ok;
    float value;
    const char* rest;
};

// The exponent letter may be d or e in either case, but digits must follow it, so "1e" and "1e+"
// fail instead of reading 1. The mantissa needs a digit on at least one side of the point.
// Exponents out of range are not errors: "1e400" becomes infinity and "1e-999" zero, while "0e999"
// must stay 0 and not turn into zero times infinity, which is NaN.
TEST(Vrml1Float, ReadsMantissaAndExponent) {
    const FloatCase cases[] = {
        {"1.5d2", true, 150.0f, ""},
        {"1.5D2", true, 150.0f, ""},
        {"1.5e2", true, 150.0f, ""},
        {"2E-1", true, 0.2f, ""},
        {"1,5", true, 1.0f, ",5"},
        {".5", true, 0.5f, ""},
        {"5.", true, 5.0f, ""},
        {"-0.25}", true, -0.25f, "}"},
        {"+3", true, 3.0f, ""},
        {"123456789012345678901", true, 1.2345679e20f, ""},
        {"0.000000000000000000000000000000000000000000001", true, 1.4e-45f, ""},
        {"1e400", true, INFINITY, ""},
        {"0e999", true, 0.0f, ""},
        {"1e-999", true, 0.0f, ""},
        {".", false, 0, ""},
        {"-", false, 0, ""},
        {"e5", false, 0, ""},
        {"1e", false, 0, ""},
        {"1e+", false, 0, ""},
        {"NaN", false, 0, ""},
    };
    for (const FloatCase& row : cases) {
        Reading reading(row.text);
        // No row expects -99, so a reader that returned true without storing a number would be
        // noticed.
        float value = -99.0f;
        const bool ok = Vrml1ReadFloats(&reading.cursor, &value, 1);
        EXPECT_EQ(ok, row.ok) << row.text;
        // Each failing row must report exactly one code, the missing number; a second report would
        // make the lists differ.
        if (!row.ok) {
            EXPECT_EQ(Codes(reading.sink), std::vector<uint32_t>{kCodeVrml1MissingNumber}) << row.text;
            continue;
        }
        // EXPECT_FLOAT_EQ allows a few units in the last place, as decimals like 0.2 have no exact
        // float, and it takes two infinities of the same sign as equal.
        EXPECT_FLOAT_EQ(value, row.value) << row.text;
        EXPECT_EQ(reading.Rest(), row.rest) << row.text;
    }
}

// Here the data runs out while spaces and the comment are skipped, before a number could begin,
// and the code is end of file. A lone "-" in the table above does leave a byte to judge, so it is
// a missing number.
TEST(Vrml1Float, EndOfDataWhereANumberMustStand) {
    Reading reading("  # nothing\n");
    float value;
    EXPECT_FALSE(Vrml1ReadFloats(&reading.cursor, &value, 1));
    EXPECT_EQ(Codes(reading.sink), std::vector<uint32_t>{kCodeVrml1EndOfFile});
}

// codes has one entry per reported byte, in text order.
struct WordCase {
    std::string text;
    std::string word;
    std::vector<uint32_t> codes;
};

// The delimiters in these rows end the word without a report. A dot, ampersand, plus or control
// character stays part of the word and only warns, once per byte, so "a&b+c" gives two codes. A
// delimiter at the very start is still a success with an empty word, so callers that need a word
// must check its length.
TEST(Vrml1Word, EndsAtDelimitersAndWarnsOnOddBytes) {
    // The hex escape in the last row stops at z because z is no hex digit. With a letter from a to
    // f in its place, the compiler would take that letter into the escape.
    const WordCase cases[] = {
        {"abc def", "abc", {}},
        {"abc{", "abc", {}},
        {"a(b", "a", {}},
        {"x|y", "x", {}},
        {"a~", "a", {}},
        {"a#c", "a", {}},
        {"{", "", {}},
        {"a.b", "a.b", {kCodeVrml1BadNameCharacter}},
        {"a&b+c", "a&b+c", {kCodeVrml1BadNameCharacter, kCodeVrml1BadNameCharacter}},
        {"a\x01z", "a\x01z", {kCodeVrml1ControlCharacter}},
    };
    for (const WordCase& row : cases) {
        Reading reading(row.text);
        Vrml1Text word;
        // Must be an ASSERT: word is not initialised here, so nothing may read it unless the call
        // filled it.
        ASSERT_TRUE(Vrml1ReadWord(&reading.cursor, &word)) << row.text;
        EXPECT_EQ(AsString(word), row.word);
        EXPECT_EQ(Codes(reading.sink), row.codes) << row.text;
    }
}

// The dot only warned in the table above. With answer 0 the same warning makes the reader return
// false.
TEST(Vrml1Word, StopFromTheSinkEndsTheRead) {
    Reading reading("a.b");
    reading.sink.answer = 0;
    Vrml1Text word;
    EXPECT_FALSE(Vrml1ReadWord(&reading.cursor, &word));
}

// A node type name must start with a capital and a field name with a small letter, and each
// mistake has its own code. Spaces before the name are skipped first.
TEST(Vrml1Name, NodeTypeAndFieldNamesCheckTheirFirstLetter) {
    {
        Reading reading("  Cube {");
        Vrml1Text word;
        ASSERT_TRUE(Vrml1ReadNodeTypeName(&reading.cursor, &word));
        EXPECT_EQ(AsString(word), "Cube");
    }
    {
        Reading reading("cube {");
        Vrml1Text word;
        EXPECT_FALSE(Vrml1ReadNodeTypeName(&reading.cursor, &word));
        EXPECT_EQ(Codes(reading.sink), std::vector<uint32_t>{kCodeVrml1NodeNameCase});
    }
    {
        Reading reading("Width 2");
        Vrml1Text word;
        EXPECT_FALSE(Vrml1ReadFieldName(&reading.cursor, &word));
        EXPECT_EQ(Codes(reading.sink), std::vector<uint32_t>{kCodeVrml1FieldNameCase});
    }
    {
        // With only spaces there is no first letter to judge, so the end of data is reported and
        // not a wrong case.
        Reading reading("   ");
        Vrml1Text word;
        EXPECT_FALSE(Vrml1ReadFieldName(&reading.cursor, &word));
        EXPECT_EQ(Codes(reading.sink), std::vector<uint32_t>{kCodeVrml1EndOfFile});
    }
}

// DEF names are looser than plain words: "a{b" is one name here, while the word reader would stop
// at the brace. A leading digit is refused outright, but a dot further on only warns and stays in
// the name.
TEST(Vrml1Name, DefNamesRunToWhiteSpaceOrComment) {
    struct Case {
        const char* text;
        bool ok;
        const char* name;
        std::vector<uint32_t> codes;
    };
    const Case cases[] = {
        {"a{b Cube", true, "a{b", {}},
        {"n[1]#x", true, "n[1]", {}},
        {"my.name ", true, "my.name", {kCodeVrml1BadNameCharacter}},
        {"1abc", false, "", {kCodeVrml1NameStartsWithDigit}},
        {"", false, "", {kCodeVrml1EndOfFile}},
    };
    for (const Case& row : cases) {
        Reading reading(row.text);
        Vrml1Text name{};
        EXPECT_EQ(Vrml1ReadDefName(&reading.cursor, &name), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(AsString(name), row.name);
        }
        // Compared for successes as well, since "my.name" is accepted and still leaves a warning.
        EXPECT_EQ(Codes(reading.sink), row.codes) << row.text;
    }
}

// The bytes between the quotes come back as written: a backslash before a quote keeps that quote
// from ending the string, but the backslash stays in the value, so the first row yields four
// bytes. Line breaks are allowed inside quotes. Without quotes the value ends like a word, at the
// brace in "plain}".
TEST(Vrml1String, QuotedKeepsEscapesUnquotedIsAWord) {
    struct Case {
        const char* text;
        bool ok;
        const char* value;
    };
    const Case cases[] = {
        {"\"a\\\"b\"", true, "a\\\"b"},
        {"\"two\nlines\" x", true, "two\nlines"},
        {"\"\"", true, ""},
        {"plain}", true, "plain"},
        {"\"open", false, ""},
    };
    for (const Case& row : cases) {
        Reading reading(row.text);
        Vrml1Text text{};
        EXPECT_EQ(Vrml1ReadString(&reading.cursor, &text), row.ok) << row.text;
        if (row.ok) EXPECT_EQ(AsString(text), row.value) << row.text;
        else EXPECT_EQ(Codes(reading.sink), std::vector<uint32_t>{kCodeVrml1MissingString});
    }
}

// Runs the statement reader on a preset field. The result is a shallow copy, so use its list
// pointer while the Reading, and with it the heap, is still alive.
FieldValue ReadValue(Reading& reading, Vrml1FieldType type, bool* ok) {
    FieldValue field;
    std::memset(&field, 0, sizeof field);
    // A mark that no successful count of elements equals. The test with "~" relies on it to show
    // that the reader left the field alone.
    field.count = -1;
    *ok = Vrml1ReadFieldStatement(&reading.cursor, type, &field);
    return field;
}

// Commas count as white space, so "[1,,2]" has two elements and a trailing comma adds none. A bare
// 7 is a list of one. The bracket inside the comment does not close the list. The row of 18 checks
// that a longer list keeps its order and values.
TEST(Vrml1Lists, CountsElementsWithOptionalCommas) {
    struct Case {
        const char* text;
        int32_t count;
        std::vector<int32_t> values;
    };
    const Case cases[] = {
        {"[1 2 3]", 3, {1, 2, 3}},
        {"[1, 2, 3,]", 3, {1, 2, 3}},
        {"[1,,2]", 2, {1, 2}},
        {"7", 1, {7}},
        {"[]", 0, {}},
        {"[ # comment ]\n 4 ]", 1, {4}},
        {"[0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17]", 18,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
    };
    for (const Case& row : cases) {
        Reading reading(row.text);
        bool ok;
        FieldValue field = ReadValue(reading, Vrml1FieldType::MFLong, &ok);
        ASSERT_TRUE(ok) << row.text;
        // Has to stop the test on a mismatch, because a wrong count would send the pointer range
        // below outside the list.
        ASSERT_EQ(field.count, row.count) << row.text;
        const int32_t* values = static_cast<const int32_t*>(field.value.list);
        EXPECT_EQ(std::vector<int32_t>(values, values + field.count), row.values) << row.text;
    }
}

// One bad element fails the whole list, even after good ones. A list that is never closed is an
// end of file, not a missing element.
TEST(Vrml1Lists, ErrorsInsideAList) {
    struct Case {
        const char* text;
        Vrml1FieldType type;
        std::vector<uint32_t> codes;
    };
    const Case cases[] = {
        {"[1 2", Vrml1FieldType::MFLong, {kCodeVrml1EndOfFile}},
        {"[1.5 x]", Vrml1FieldType::MFFloat, {kCodeVrml1MissingNumber}},
        {"[a { b]", Vrml1FieldType::MFString, {kCodeVrml1MissingString}},  // a brace cannot start an element
        {"[1 x]", Vrml1FieldType::MFLong, {}},                              // integers fail without a code of their own
    };
    for (const Case& row : cases) {
        Reading reading(row.text);
        bool ok;
        ReadValue(reading, row.type, &ok);
        EXPECT_FALSE(ok) << row.text;
        EXPECT_EQ(Codes(reading.sink), row.codes) << row.text;
    }
}

// Numbers are taken in threes. A comma may follow a whole vector but not stand inside one, so "[1
// 2,3]" fails. 1e39 is beyond the float range, and one such component sets its whole vector to
// zeros with a warning, while the next vector, 4 5 6, is read as usual.
TEST(Vrml1Lists, PointsAsSingleVectorsRead) {
    // Point lists read their numbers in line: the same values, warnings and
    // errors as a vector read on its own, whatever stands between them.
    struct Case {
        const char* text;
        bool ok;
        std::vector<float> values;
        std::vector<uint32_t> codes;
    };
    const Case cases[] = {
        {"[1 2 3, 4 5 6]", true, {1, 2, 3, 4, 5, 6}, {}},
        {"[1\t2\n3 4  5 6,]", true, {1, 2, 3, 4, 5, 6}, {}},
        {"[1 # between\n 2 3]", true, {1, 2, 3}, {}},
        {"[0.5 -0.25 1e2 -1.5E-1 .5 7.]", true, {0.5f, -0.25f, 100, -0.15f, 0.5f, 7}, {}},
        {"[1 1e39 3, 4 5 6]", true, {0, 0, 0, 4, 5, 6}, {kCodeVrmlInvalidVector}},
        {"[1 2]", false, {}, {kCodeVrml1MissingNumber}},
        {"[1 2", false, {}, {kCodeVrml1EndOfFile}},
        {"[1 2,3]", false, {}, {kCodeVrml1MissingNumber}},
        {"[1 2 x]", false, {}, {kCodeVrml1MissingNumber}},
    };
    for (const Case& row : cases) {
        Reading reading(row.text);
        bool ok;
        FieldValue field = ReadValue(reading, Vrml1FieldType::MFVec3f, &ok);
        EXPECT_EQ(ok, row.ok) << row.text;
        EXPECT_EQ(Codes(reading.sink), row.codes) << row.text;
        if (!ok || !row.ok) continue;
        // count is in vectors and values in floats, so two vectors must match six numbers. A
        // negative count turns into a huge unsigned one and fails here.
        ASSERT_EQ(uint64_t(field.count) * 3, row.values.size()) << row.text;
        const float* values = static_cast<const float*>(field.value.list);
        for (size_t i = 0; i < row.values.size(); ++i) EXPECT_FLOAT_EQ(values[i], row.values[i]) << row.text << " " << i;
    }
    // The same overflow that was only a warning above must fail the list when the sink answers 0.
    Reading refused("[1 1e39 3]");
    refused.sink.answer = 0;
    bool ok;
    ReadValue(refused, Vrml1FieldType::MFVec3f, &ok);
    EXPECT_FALSE(ok);
}

// None of these colours fails the read. 255 128 0 is taken as bytes and divided by 255, so 128
// becomes about 0.502, whereas 1.5 and 300 are kept as they are and only reported. A negative or
// overflowing component turns the whole colour white.
TEST(Vrml1Values, ColoursAreCheckedAndScaled) {
    struct Case {
        const char* text;
        float r, g, b;
        std::vector<uint32_t> codes;
    };
    const Case cases[] = {
        {"0.1 0.2 0.3", 0.1f, 0.2f, 0.3f, {}},
        {"255 128 0", 1.0f, 128.0f / 255.0f, 0.0f, {kCodeVrmlColourTooBright}},
        {"1.5 0.5 0.5", 1.5f, 0.5f, 0.5f, {kCodeVrmlColourTooBright}},
        {"300 0 0", 300.0f, 0.0f, 0.0f, {kCodeVrmlColourTooBright}},
        {"-0.5 0 0", 1.0f, 1.0f, 1.0f, {kCodeVrmlInvalidColour}},
        {"1e39 0 0", 1.0f, 1.0f, 1.0f, {kCodeVrmlInvalidColour}},
    };
    for (const Case& row : cases) {
        Reading reading(row.text);
        bool ok;
        FieldValue field = ReadValue(reading, Vrml1FieldType::SFColor, &ok);
        ASSERT_TRUE(ok) << row.text;
        EXPECT_EQ(field.count, 1);
        EXPECT_FLOAT_EQ(field.value.floats[0], row.r) << row.text;
        EXPECT_FLOAT_EQ(field.value.floats[1], row.g) << row.text;
        EXPECT_FLOAT_EQ(field.value.floats[2], row.b) << row.text;
        EXPECT_EQ(Codes(reading.sink), row.codes) << row.text;
    }
}

// Axes are brought to unit length, so 0 2 0 becomes 0 1 0. A zero axis falls back to z and keeps
// its angle. 1e30 fits a float but its square, 1e60, does not, and that axis falls back as well.
// An infinite angle becomes 0 and leaves the axis alone.
TEST(Vrml1Values, RotationsAndVectors) {
    struct Case {
        const char* text;
        Vrml1FieldType type;
        float v[4];
        std::vector<uint32_t> codes;
    };
    const Case cases[] = {
        {"0 0 0 1", Vrml1FieldType::SFRotation, {0, 0, 1, 1}, {kCodeVrmlRotationAxis}},
        {"0 2 0 0.5", Vrml1FieldType::SFRotation, {0, 1, 0, 0.5f}, {}},
        {"1e30 1e30 0 0.5", Vrml1FieldType::SFRotation, {0, 0, 1, 0.5f}, {kCodeVrmlRotationAxis}},
        {"1 0 0 1e39", Vrml1FieldType::SFRotation, {1, 0, 0, 0}, {kCodeVrmlRotationAngle}},
        {"1 2 3", Vrml1FieldType::SFVec3f, {1, 2, 3, 0}, {}},
        {"1 1e39 3", Vrml1FieldType::SFVec3f, {0, 0, 0, 0}, {kCodeVrmlInvalidVector}},
        {"4 5", Vrml1FieldType::SFVec2f, {4, 5, 0, 0}, {}},
    };
    for (const Case& row : cases) {
        Reading reading(row.text);
        bool ok;
        FieldValue field = ReadValue(reading, row.type, &ok);
        ASSERT_TRUE(ok) << row.text;
        // Only the components the type has are compared; the remaining zeros in v are filler.
        const uint32_t n = row.type == Vrml1FieldType::SFRotation ? 4 : row.type == Vrml1FieldType::SFVec3f ? 3 : 2;
        for (uint32_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(field.value.floats[i], row.v[i]) << row.text << " " << i;
        EXPECT_EQ(Codes(reading.sink), row.codes) << row.text;
    }
}

// The zero axis is repaired with a warning in the table above, but a sink that answers 0 turns
// that into a failed read.
TEST(Vrml1Values, WarningStopsWhenTheSinkSaysSo) {
    Reading reading("0 0 0 1");
    reading.sink.answer = 0;
    bool ok;
    ReadValue(reading, Vrml1FieldType::SFRotation, &ok);
    EXPECT_FALSE(ok);
}

// Booleans are case-sensitive. An image gives width, height and components, then one number per
// pixel. 65535 is accepted as a width and 65536 is not. 65535 times 65535 is 4,294,836,225 pixels,
// and with three numbers left the answer must be end of file. A matrix needs all 16 numbers.
TEST(Vrml1Values, BooleansEnumsMatricesImages) {
    struct Case {
        const char* text;
        Vrml1FieldType type;
        bool ok;
        uint32_t code;  // 0: none
    };
    const Case cases[] = {
        {"TRUE", Vrml1FieldType::SFBool, true, 0},
        {"FALSE", Vrml1FieldType::SFBool, true, 0},
        {"1", Vrml1FieldType::SFBool, true, 0},
        {"0", Vrml1FieldType::SFBool, true, 0},
        {"true", Vrml1FieldType::SFBool, false, kCodeVrml1InvalidBoolean},
        {"2 1 3 0xFF0000 0x00FF00", Vrml1FieldType::SFImage, true, 0},
        {"0 1 1", Vrml1FieldType::SFImage, false, kCodeVrmlImageWidth},
        {"65536 1 1", Vrml1FieldType::SFImage, false, kCodeVrmlImageWidth},
        {"1 0 1", Vrml1FieldType::SFImage, false, kCodeVrmlImageHeight},
        {"1 1 5", Vrml1FieldType::SFImage, false, kCodeVrmlImageComponents},
        {"65535 65535 4 1 2 3", Vrml1FieldType::SFImage, false, kCodeVrml1EndOfFile},  // far more pixels than bytes
        {"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", Vrml1FieldType::SFMatrix, true, 0},
        {"1 0 0 0 0 1", Vrml1FieldType::SFMatrix, false, kCodeVrml1EndOfFile},
    };
    for (const Case& row : cases) {
        Reading reading(row.text);
        bool ok;
        FieldValue field = ReadValue(reading, row.type, &ok);
        EXPECT_EQ(ok, row.ok) << row.text;
        // A code of 0 means an empty list, so a report nobody expected fails the row too.
        EXPECT_EQ(Codes(reading.sink), row.code ? std::vector<uint32_t>{row.code} : std::vector<uint32_t>{})
            << row.text;
        if (!ok) continue;
        EXPECT_EQ(field.count, 1);
    }
    {
        Reading reading("TRUE");
        bool ok;
        EXPECT_EQ(ReadValue(reading, Vrml1FieldType::SFBool, &ok).value.boolean, 1);
    }
    {
        // Two pixels follow for 2 by 1, each one packed into a single integer whatever the number
        // of components.
        Reading reading("2 1 3 0xFF0000 0x00FF00");
        bool ok;
        FieldValue field = ReadValue(reading, Vrml1FieldType::SFImage, &ok);
        EXPECT_EQ(field.value.image.width, 2);
        EXPECT_EQ(field.value.image.height, 1);
        EXPECT_EQ(field.value.image.components, 3);
        EXPECT_EQ(field.value.image.pixels[0], 0xFF0000u);
        EXPECT_EQ(field.value.image.pixels[1], 0x00FF00u);
    }
}

// The reader returns the names, not the combined bits. The bar between names is optional, "()" is
// a valid empty mask, and one name may stand without brackets.
TEST(Vrml1Values, BitMasks) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"(SIDES | TOP)", true, {"SIDES", "TOP"}},
        {"(SIDES TOP)", true, {"SIDES", "TOP"}},
        {"()", true, {}},
        {"ALL", true, {"ALL"}},
    };
    for (const Case& row : cases) {
        Reading reading(row.text);
        bool ok;
        FieldValue field = ReadValue(reading, Vrml1FieldType::SFBitMask, &ok);
        ASSERT_TRUE(ok) << row.text;
        ASSERT_EQ(field.count, int32_t(row.words.size())) << row.text;
        const Vrml1Text* words = static_cast<const Vrml1Text*>(field.value.list);
        for (int32_t i = 0; i < field.count; ++i) EXPECT_EQ(AsString(words[i]), row.words[i]);
    }
    // 33 names, one more than a 32-bit mask has bits, must be refused. The same name is repeated,
    // so duplicates count towards the limit.
    std::string many = "(";
    for (int i = 0; i < 33; ++i) many += "A ";
    many += ")";
    Reading reading(many);
    bool ok;
    ReadValue(reading, Vrml1FieldType::SFBitMask, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Codes(reading.sink), std::vector<uint32_t>{kCodeVrml1BitMaskTooLong});
}

// A tilde in place of a value leaves the field as it was, so count keeps the -1 that ReadValue put
// there. After a value it complements the count: three elements give ~3, or -4. The sign tells the
// two kinds of field apart, and a second complement gives back 3.
TEST(Vrml1Values, TildeLeavesOrComplementsTheField) {
    {
        Reading reading("~ next");
        bool ok;
        FieldValue field = ReadValue(reading, Vrml1FieldType::SFFloat, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(field.count, -1);
        EXPECT_EQ(reading.Rest(), " next");
    }
    {
        Reading reading("[1 2 3] ~");
        bool ok;
        FieldValue field = ReadValue(reading, Vrml1FieldType::MFLong, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(field.count, ~3);
        EXPECT_LT(field.count, 0);
    }
}

// The position of a word is its value, so the order of a table must not change. In the part tables
// it also works as a set of bits: TOP 1, BOTTOM 2 and SIDES 4 combine to ALL at 7. PER_VERTEX and
// PER_VERTEX_INDEXED check that a word is not mistaken for a longer one that begins with it.
TEST(Vrml1WordTables, LookupIsExactAndIndexedByPosition) {
    struct Case {
        const uint32_t* table;
        const char* key;
        int32_t index;
    };
    const Case cases[] = {
        {kVrml1BindingWords, "DEFAULT", 0},
        {kVrml1BindingWords, "PER_VERTEX_INDEXED", 7},
        {kVrml1BindingWords, "PER_VERTEX", 6},
        {kVrml1BindingWords, "PER_VERTE", kWordNotFound},
        {kVrml1BindingWords, "PER_VERTEX_INDEXEDX", kWordNotFound},
        {kVrml1BindingWords, "default", kWordNotFound},
        {kVrml1BindingWords, "", kWordNotFound},
        {kVrml1VertexOrderingWords, "CLOCKWISE", 2},
        {kVrml1ShapeTypeWords, "UNKNOWN_SHAPE_TYPE", 1},
        {kVrml1WrapWords, "CLAMP", 1},
        {kVrml1CylinderPartWords, "TOP", 1},
        {kVrml1CylinderPartWords, "BOTTOM", 2},
        {kVrml1CylinderPartWords, "SIDES", 4},
        {kVrml1CylinderPartWords, "ALL", 7},
        {kVrml1ConePartWords, "BOTTOM", 1},
        {kVrml1ConePartWords, "SIDES", 2},
        {kVrml1ConePartWords, "ALL", 3},
        {kVrml1FieldTypeWords, "SFBitMask", 17},
        {kVrml1FieldTypeWords, "MFColor", 16},
    };
    // The length goes in beside the pointer, so the zero that ends the C string is not part of the
    // key.
    for (const Case& row : cases)
        EXPECT_EQ(LookupPackedWord(row.table, reinterpret_cast<const uint8_t*>(row.key), std::strlen(row.key)),
                  row.index)
            << row.key;
    // Longer than a single byte can count, so a length cut to eight bits would show up here.
    const std::string longKey(300, 'A');
    EXPECT_EQ(LookupPackedWord(kVrml1BindingWords, reinterpret_cast<const uint8_t*>(longKey.data()), 300),
              kWordNotFound);
    EXPECT_EQ(PackedWordCount(kVrml1BindingWords), 8u);
    EXPECT_EQ(AsString(PackedWordAt(kVrml1FieldTypeWords, 9)), "SFMatrix");
}

// The header skip stops after the carriage return and leaves the line feed, which the space skip
// then takes along with the comment and the tab. A CR LF pair therefore needs no special case.
TEST(Vrml1Lexical, HeaderLineAndComments) {
    Reading reading("#VRML V1.0 ascii\r\n  # a comment\n\tSeparator");
    Vrml1SkipHeaderLine(&reading.cursor);
    EXPECT_EQ(reading.Rest(), "\n  # a comment\n\tSeparator");
    Vrml1SkipSpace(&reading.cursor);
    EXPECT_EQ(reading.Rest(), "Separator");
}

}  // namespace

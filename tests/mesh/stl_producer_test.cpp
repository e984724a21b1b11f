/*
 * Checks how the producer of an STL file is recognised, from the 80-byte header of a binary file
 * or from the names and layout of an ASCII one. Binary cases go through IdentifyHeader, which
 * builds the header in memory and copies the reports and the header text out before its buffer is
 * gone. ASCII cases are parsed with ReadAsciiStl first, because identification takes the parsed
 * body as well as the raw text. The tables compare up axis, unit, colour convention and the exact
 * order of report codes, so a reordered report shows even when the fields agree.
 */
#include "mesh/stl_producer.h"

#include "mesh/stl_reader.h"
#include "tests/mesh/mesh_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// What one identification left behind, copied so that a test can look at it after the header
// buffer has gone. Tests read the headerText copy here; producer.headerText still holds a pointer
// into that buffer.
struct Identified {
    StlProducer producer;
    std::vector<SeenReport> reports;
    std::string headerText;
    // Codes in the order they were reported. Tests compare the whole list, so an extra report
    // fails just as a missing one does.
    std::vector<uint32_t> Codes() const {
        std::vector<uint32_t> codes;
        for (const SeenReport& r : reports) codes.push_back(r.code);
        return codes;
    }
    // Text of the first 0x10000800 report. An empty string stands for no such report, which is how
    // the table rows without a name are written.
    std::string Name() const {
        for (const SeenReport& r : reports) {
            if (r.code == 0x10000800) return r.text;
        }
        return "";
    }
};

Identified IdentifyHeader(const std::string& header, bool withSink = true) {
    std::string file(header);
    // Brings the text to exactly 80 bytes: a shorter one is filled with zeros, a longer one is
    // cut. Rows that append 80 spaces rely on the cut to get a header filled with blanks: 18 bytes
    // of text plus 80 spaces make 98, of which the first 80 stay.
    file.resize(80, '\0');
    // Four zero bytes follow as a triangle count of 0, which makes the buffer a complete binary
    // file of 84 bytes.
    file += std::string(4, '\0');
    // Only fileBase is set, so the result has to come from the header bytes and not from parsed
    // solids.
    StlBody body = {};
    body.fileBase = Bytes(file);
    Identified result;
    TextSink sink;
    IdentifyBinaryStlProducer(&body, &result.producer, withSink ? &sink.sink : nullptr);
    // With withSink false the sink is not handed on, its list stays empty, and Codes() and Name()
    // return nothing.
    result.reports = sink.reports;
    // Copied by length while the file string is still alive; the text need not end in a zero.
    result.headerText.assign(reinterpret_cast<const char*>(result.producer.headerText.bytes),
                             result.producer.headerText.length);
    // The header text points into the file, which ends here: compare offsets instead.
    return result;
}

// Axis numbers as upAxis holds them. In RowExpectation, 0 stands for an axis left open.
constexpr uint32_t kY = 1, kZ = 2;
// Units are metres per file unit, so a file in metres with scale 2 is expected as 2.0.
constexpr float kMm = 0.001f, kInch = 0.0254f;

// What the description of each row promises, independent of the table's flags.
struct RowExpectation {
    // 0: left open, so kZ is expected together with the warning 0x40000806.
    uint32_t up;
    float unit;  // NaN: left open, so the final default applies with its warning
    uint8_t convention;
};

// Keyed by position in kStlSignatures, so a row inserted or moved there shifts the numbers here
// too. The conditions do not overlap, and a row that none of them names falls through to Z up,
// millimetres and convention 1. Row 60, for example, gives Y up with an open unit.
RowExpectation ExpectedForRow(uint32_t row) {
    // NaN can't be mistaken for a real unit, but it must be tested with isnan, because it compares
    // unequal even to itself.
    const float open = NAN;
    if (row == 9 || row == 27 || row == 66 || row == 67) return {kZ, open, 1};
    if (row >= 55 && row <= 57) return {kY, kMm, 1};
    if (row >= 58 && row <= 65) return {kY, open, 1};
    if (row == 68) return {0, open, 1};
    if (row == 3) return {kZ, kMm, 2};
    if (row == 15 || row == 16) return {kZ, kMm, 3};
    return {kZ, kMm, 1};
}

// Feeds each signature back as a header of its own. A row caught first by another check, or by a
// signature with a different name, fails on the name.
TEST(StlProducer, EverySignatureRow) {
    // ExpectedForRow goes by row number, so a table of another size stops the test before any row
    // is compared.
    ASSERT_EQ(kStlSignatureCount, 71u);
    for (uint32_t row = 0; row < kStlSignatureCount; ++row) {
        const StlSignature& s = kStlSignatures[row];
        SCOPED_TRACE(testing::Message() << "row " << row << " " << s.signature);
        // A longer signature would be cut by IdentifyHeader and could not be tested whole.
        ASSERT_LE(std::strlen(s.signature), 80u);
        Identified id = IdentifyHeader(s.signature);
        // Guards the access to reports[0] below.
        ASSERT_FALSE(id.reports.empty());
        // The unary plus makes a temporary, so the macro does not bind a reference to the field
        // itself; it also turns a uint8_t into an int, which prints as a number instead of a
        // character.
        EXPECT_EQ(+id.reports[0].code, 0x10000800u);
        EXPECT_STREQ(id.reports[0].text.c_str(), s.name);
        const RowExpectation e = ExpectedForRow(row);
        // The name comes first, then the axis warning, then the unit warning. Row 68 leaves both
        // open and gives 0x10000800, 0x40000806, 0x40000805; row 9 leaves just the unit open and
        // gives 0x10000800, 0x40000805.
        std::vector<uint32_t> codes = {0x10000800};
        if (e.up == 0) codes.push_back(0x40000806);
        if (std::isnan(e.unit)) codes.push_back(0x40000805);
        EXPECT_EQ(id.Codes(), codes);
        // An open axis is filled with Z and an open unit with millimetres, so the fields alone do
        // not tell a default from a known value; the warnings do.
        EXPECT_EQ(+id.producer.upAxis, e.up ? e.up : kZ);
        EXPECT_EQ(+id.producer.unit, std::isnan(e.unit) ? kMm : e.unit);
        EXPECT_EQ(+id.producer.colourConvention, e.convention);
        EXPECT_EQ(+id.producer.baseColour, 0u);
    }
}

// Ties a few table positions to their names, since ExpectedForRow knows rows by number alone.
TEST(StlProducer, NamedRowsForKnownProducers) {
    EXPECT_STREQ(kStlSignatures[28].name, "FreeCAD");
    // At 80 bytes this signature fills the header, so no zero byte is left inside the header to
    // end it.
    EXPECT_EQ(std::strlen(kStlSignatures[28].signature), 80u);
    EXPECT_STREQ(kStlSignatures[70].name, "Dental Wings");
    EXPECT_STREQ(kStlSignatures[66].name, "Autodesk Netfabb");
    // Real netfabb headers go on with a unit after the address.
    EXPECT_EQ(IdentifyHeader("STL File created by netfabb - http://www.netfabb.com UNITS=MM").Name(), "Autodesk Netfabb");
}

// Overwrites part of an 80-byte header at a fixed offset. The range must end by byte 80, or
// replace would lengthen the string and IdentifyHeader would cut off the excess. The parameter is
// a copy, so the caller's string stays as it was.
std::string WithBytes(std::string header, size_t at, const std::string& bytes) {
    header.resize(80, '\0');
    header.replace(at, bytes.size(), bytes);
    return header;
}

struct CheckCase {
    const char* what;
    std::string header;
    std::string name;  // "" when no name is reported
    uint32_t up;
    float unit;
    uint8_t convention;
    // Every report expected, in order; for an unknown unit name the warning 0x40000800 comes
    // before the name.
    std::vector<uint32_t> codes;
    // Expected text that the producer's headerText refers to; empty when none is set.
    std::string headerText;
    std::string infoText;  // text of the first 0x10000801 or 0x10000802
};

TEST(StlProducer, BinaryChecksInOrder) {
    // Appended to a text, this fills the rest of the header with blanks where IdentifyHeader would
    // put zeros.
    const std::string spaces(80, ' ');
    // Texts with an inner zero are built with an explicit length, since a plain literal would end
    // at that zero. Unit CM with scale 50 gives 0.01 * 50 = 0.5 m; a scale of 0 or 99999999999 is
    // warned about and the plain unit stays. A path is reported when it ends inside the header,
    // but not when 3 + 77 bytes fill it. In the late zero row the text after the zero is one
    // letter short of "STL Output", so it counts as the zero case.
    const CheckCase cases[] = {
        {"3ds Max", std::string("STLEXP box01\0junk", 17), "Autodesk 3ds Max", kZ, kMm, 1, {0x10000800}, "box01", ""},
        {"ArchiCAD metres", "ArchiCAD_STL_Unit=M_Scale=2", "ArchiCAD", kZ, 2.0f, 1, {0x10000800}, "", ""},
        {"ArchiCAD cm scale 50", "ArchiCAD_STL_Unit=CM_Scale=50", "ArchiCAD", kZ, 0.5f, 1, {0x10000800}, "", ""},
        {"ArchiCAD mm", "ArchiCAD_STL_Unit=MM_", "ArchiCAD", kZ, kMm, 1, {0x10000800}, "", ""},
        {"ArchiCAD unknown unit", "ArchiCAD_STL_Unit=FT_Scale=2", "ArchiCAD", kZ, kMm, 1,
         {0x40000800, 0x10000800, 0x40000805}, "", ""},
        {"ArchiCAD bad scale", "ArchiCAD_STL_Unit=MM_Scale=0", "ArchiCAD", kZ, kMm, 1, {0x40000801, 0x10000800}, "", ""},
        {"ArchiCAD huge scale", "ArchiCAD_STL_Unit=M_Scale=99999999999", "ArchiCAD", kZ, 1.0f, 1,
         {0x40000801, 0x10000800}, "", ""},
        {"Blender with version", "Exported from Blender-2.79 (sub 0)", "Blender 2.79", kZ, kMm, 1,
         {0x10000800, 0x40000805}, "", ""},
        {"Blender without version", "Exported from Blender-279", "Blender", kZ, kMm, 1, {0x10000800, 0x40000805}, "", ""},
        {"Blender source", "Binary STL output from Blender: C:\\models\\cup.blend" + spaces, "Blender", kZ, kMm, 1,
         {0x10000800, 0x10000802, 0x40000805}, "", "C:\\models\\cup.blend"},
        {"CAD Exchanger", "CAD Exchanger 3.9.0 build", "CAD Exchanger 3.9.0", kZ, kMm, 1, {0x10000800, 0x40000805}, "", ""},
        {"Cura", "CURA BINARY STL EXPORT. Mon 01 Jan 2018 10:00:00 extra", "Ultimaker Cura", kZ, kMm, 1,
         {0x10000800, 0x10000801}, "", "Mon 01 Jan 2018 10:00:00"},
        {"Uranium", "Uranium STLWriter Mon 01 Jan 2018 10:00:00", "Ultimaker Cura", kZ, kMm, 1,
         {0x10000800, 0x10000801}, "", "Mon 01 Jan 2018 10:00:00"},
        {"Flashforge", "flashforge stl export    2019-05-01 12:00", "Flashforge", kZ, kMm, 1, {0x10000800, 0x10000801},
         "", std::string("2019-05-01 12:00\0", 17)},
        {"Magics", "COLOR=\x10\x20\x30\x40,MATERIAL=xyz", "Materialise Magics", kZ, kMm, 2, {0x10000800}, "", ""},
        {"all zero", std::string(80, '\0'), "Onshape or Microsoft 3D Builder", kZ, kMm, 1, {0x10000800}, "", ""},
        {"OpenSCAD", "COLOR=\x01\x02\x03\x04MATERIAL=abcdefghijk ", "OpenSCAD", kZ, kMm, 1,
         {0x10000800}, "", ""},
        {"Rhino dated", "Rhinoceros Binary STL ( Jan 25 2016 )", "Rhino", kZ, kMm, 1, {0x10000800, 0x10000801}, "",
         "Jan 25 2016"},
        {"Rhino undated", "Rhinoceros Binary STL (x)", "Rhino", kZ, kMm, 1, {0x10000800}, "", ""},
        {"solid without zero", "solid part 7" + spaces, "SketchUp or SolidWorks", kZ, kMm, 1,
         {0x10000800, 0x40000806, 0x40000805}, "part 7", ""},
        {"solid zero", std::string("solid cube\0more", 15), "unknown (solid zero)", kY, kMm, 1,
         {0x10000800, 0x40000805}, "cube", ""},
        {"solid STL Output", std::string("solid cube\0STL Output", 21), "unknown (STL Output)", kZ, kMm, 1,
         {0x10000800, 0x40000806, 0x40000805}, "cube", ""},
        {"solid zero late", WithBytes("solid " + std::string(63, 'a'), 69, std::string("\0STL Outpu", 10)),
         "unknown (solid zero)", kY, kMm, 1, {0x10000800, 0x40000805}, std::string(63, 'a'), ""},
        {"SketchUp", "SketchUp STL house" + spaces, "SketchUp", kY, kMm, 1, {0x10000800, 0x40000805}, "house", ""},
        {"SpaceClaim mm", "\"Part 1<stl unit=MM>\"", "ANSYS SpaceClaim", kZ, kMm, 1, {0x10000800}, "Part 1", ""},
        {"SpaceClaim inches", "\"Bolt<stl unit=INCHES>\"", "ANSYS SpaceClaim", kZ, kInch, 1, {0x10000800}, "Bolt", ""},
        {"Tinkercad", "COLOR=\xFF\x80\x00\x00", "Autodesk Tinkercad", kZ, kMm, 2, {0x10000800}, "", ""},
        {"COLOR= with more text goes on", std::string("COLOR=\xFF\x80\x00\x00 something", 20), "", kZ, kMm, 1,
         {0x40000806, 0x40000805}, "", ""},
        {"3D Systems VIEW", ">3D Systems - View: part.stl" + spaces, "3D Systems VIEW", kZ, kMm, 1,
         {0x10000800, 0x40000806, 0x40000805}, "part.stl", ""},
        {"3DV", WithBytes("model x" + spaces, 75, "3DV*"), "unknown (3DV)", kZ, kMm, 1, {0x10000800, 0x40000806, 0x40000805},
         "model x", ""},
        {"VisCAM", WithBytes("C:\\parts\\gear.stl", 17, std::string(53, '_') + "C"), "Materialise VisCAM", kZ, kMm, 3,
         {0x10000800, 0x10000802, 0x40000806, 0x40000805}, "", "C:\\parts\\gear.stl"},
        {"file path", "D:\\scan\\tooth.stl", "", kZ, kMm, 1, {0x10000802, 0x40000806, 0x40000805}, "",
         "D:\\scan\\tooth.stl"},
        {"file path filling the header", "D:\\" + std::string(77, 'x'), "", kZ, kMm, 1, {0x40000806, 0x40000805}, "", ""},
        {"DesignSpark", "\"Enclosure\"", "DesignSpark (RS Components)", kZ, kMm, 1, {0x10000800}, "Enclosure", ""},
        {"Art of Illusion", "\"Cube 1\"; Produced by Art of Illusion 3.0.3, Mon Jan 01 10:00:00 CET 2018",
         "Art of Illusion 3.0.3", kZ, kMm, 1, {0x10000800, 0x10000801, 0x40000806}, "Cube 1",
         "Mon Jan 01 10:00:00 CET 2018"},
        {"quote with other text", "\"abc\" and other words", "", kZ, kMm, 1, {0x40000806, 0x40000805}, "", ""},
        {"nothing known", "Made by hand", "", kZ, kMm, 1, {0x40000806, 0x40000805}, "", ""},
        {"unit from =inch", "my model UNITS=inch", "", kZ, kInch, 1, {0x40000806}, "", ""},
        {"unit from =Cm", "units=Cm", "", kZ, 0.01f, 1, {0x40000806}, "", ""},
        {"unit from =mm", "units=mm", "", kZ, kMm, 1, {0x40000806}, "", ""},
        {"unit from blank inch", "scaled in inch", "", kZ, kInch, 1, {0x40000806}, "", ""},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        Identified id = IdentifyHeader(c.header);
        EXPECT_EQ(id.Name(), c.name);
        EXPECT_EQ(id.Codes(), c.codes);
        EXPECT_EQ(+id.producer.upAxis, c.up);
        EXPECT_EQ(+id.producer.unit, c.unit);
        EXPECT_EQ(+id.producer.colourConvention, c.convention);
        EXPECT_EQ(id.headerText, c.headerText);
        // Compares the first date or path report and stops there. A row that expects neither finds
        // none here, because the code list has already been compared.
        for (const SeenReport& r : id.reports) {
            if (r.code == 0x10000801 || r.code == 0x10000802) {
                EXPECT_EQ(r.text, c.infoText);
                // A 0x10000801 text carries code page 20127, a 0x10000802 text carries 0.
                EXPECT_EQ(+r.codePage, r.code == 0x10000801 ? 20127u : 0u);
                break;
            }
        }
    }
}

TEST(StlProducer, ArtOfIllusionDateNeedsTheLongText) {
    // The text is 71 bytes long, so the whole date fits into the header and 9 zeros follow it.
    Identified id = IdentifyHeader("\"Cube\"; Produced by Art of Illusion 3.0.3, Mon Jan 01 10:00:00 CET 2018");
    // 80 - 5 = 75 bytes from the quote: the date is reported from inside the header.
    const SeenReport* date = nullptr;
    // The pointer refers into id.reports and holds as long as id does. If there were several such
    // reports, the last would be taken.
    for (const SeenReport& r : id.reports) {
        if (r.code == 0x10000801) date = &r;
    }
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->text, "Mon Jan 01 10:00:00 CET 2018");
}

// The first three colour bytes become the low bytes of the result, the first one lowest, and the
// top byte is 0xFF: 10 20 30 40 gives 0xFF302010, so the fourth byte does not show up.
TEST(StlProducer, BaseColourFromAnyColourEntry) {
    Identified id = IdentifyHeader("COLOR=\x10\x20\x30\x40,MATERIAL=xyz");
    EXPECT_EQ(+id.producer.baseColour, 0xFF302010u);
    // The ten bytes of the entry take up bytes 70 to 79, the last place where it fits. The header
    // names no producer, so the colour does not depend on a recognised one.
    id = IdentifyHeader(WithBytes("Made by hand", 70, "COLOR=\x01\x02\x03\x04"));
    EXPECT_EQ(+id.producer.baseColour, 0xFF030201u);
    // One byte further on, the fourth colour byte would lie at offset 80, outside the header, and
    // the entry is not taken.
    id = IdentifyHeader(WithBytes("Made by hand", 71, "COLOR=\x01\x02\x03"));
    EXPECT_EQ(+id.producer.baseColour, 0u);
}

// The same text as the "nothing known" row, but with a null sink: the defaults must be filled in
// although nobody hears the warnings.
TEST(StlProducer, WithoutSinkFieldsAreFilledAlike) {
    Identified id = IdentifyHeader("Made by hand", false);
    EXPECT_EQ(+id.producer.upAxis, kZ);
    EXPECT_EQ(+id.producer.unit, kMm);
    EXPECT_TRUE(id.reports.empty());
}

// One ASCII file with its expected result. There is no column for the colour convention, because 0
// is expected for every row.
struct AsciiCase {
    const char* what;
    std::string file;
    std::string name;
    uint32_t up;
    float unit;
    std::vector<uint32_t> codes;
};

// Builds six equal facets whose line ends, indents and blanks after "vertex" are chosen by the
// caller. The numbers do not matter here: the layout rows are told apart by whitespace, and some
// by the solid name as well.
std::string Facets(const char* lineEnd, const char* facetIndent, const char* loopIndent, const char* vertexIndent,
                   const char* vertexWord = "vertex ") {
    std::string f;
    for (int i = 0; i < 6; ++i) {
        f += std::string(facetIndent) + "facet normal 0 0 1" + lineEnd;
        f += std::string(loopIndent) + "outer loop" + lineEnd;
        for (int v = 0; v < 3; ++v) f += std::string(vertexIndent) + vertexWord + "1 2 3" + lineEnd;
        f += std::string(loopIndent) + "endloop" + lineEnd + facetIndent + "endfacet" + lineEnd;
    }
    return f;
}

TEST(StlProducer, AsciiChecks) {
    // Line feeds and no indents: a layout that names no producer, as the first row shows. Rows
    // built on it are recognised by their name line or, in one case, by "end solid".
    const std::string plain = Facets("\n", "", "", "");
    // Indents of 1, 2 and 3 blanks. With 4 blanks before the vertex the layout counts for another
    // producer, and then only together with the name "solidname".
    const std::string crlf = Facets("\r\n", " ", "  ", "   ");
    // The rows with more text after a known name, or with the name cut short, expect no name at
    // all. "ascii" and "ASCII" with the same layout lead to different producers and different up
    // axes, so the comparison has to respect case.
    const AsciiCase cases[] = {
        {"no name, no layout", "solid\n" + plain + "endsolid\n", "", kZ, kMm, {0x40000806, 0x40000805}},
        {"IRONCAD", "solid part\n" + plain + "end solid\r\n", "IRONCAD", kZ, kMm, {0x10000800}},
        {"AC3D", "solid stl file generated from AC3D\n" + plain + "endsolid\n", "Inivis AC3D", kZ, kMm, {0x10000800}},
        {"Art of Illusion",
         "solid \"Object-0\"; Produced by Art of Illusion 3.0.3, Mon Jan 01 10:00:00 CET 2018\n" + plain + "endsolid\n",
         "Art of Illusion 3.0.3", kZ, kMm, {0x10000800, 0x10000801, 0x40000806}},
        {"CAD Exchanger", "solid CAD Exchanger 3.9\n" + plain + "endsolid\n", "CAD Exchanger", kY, kMm,
         {0x10000800, 0x40000805}},
        {"Open CASCADE", "solid shape, STL ascii file, created with Open CASCADE Technology\n" + plain + "endsolid\n",
         "Open CASCADE Technology", kY, kMm, {0x10000800, 0x40000805}},
        {"SpaceClaim", "solid \"Body<stl unit=INCHES>\"\n" + plain + "endsolid\n", "ANSYS SpaceClaim", kZ, kInch,
         {0x10000800}},
        {"TurboCAD", "solid created by TurboCAD\n" + plain + "endsolid\n", "IMSI/Design TurboCAD", kZ, kMm,
         {0x10000800, 0x40000806, 0x40000805}},
        {"Vectorworks", "solid STL file created by Vectorworks 2019\n" + plain + "endsolid\n", "Vectorworks 2019", kZ,
         kMm, {0x10000800, 0x40000806, 0x40000805}},
        {"CATIA", "solid CATIA STL\n" + plain + "endsolid\n", "Dassault CATIA Digitized Shape Editor", kZ, kMm,
         {0x10000800}},
        {"Tinkercad", "solid stl_item0\n" + plain + "endsolid\n", "Autodesk Tinkercad", kZ, kMm, {0x10000800}},
        {"IVCON", "solid MYSOLID created by IVCON\n" + plain + "endsolid\n", "IVCON", kZ, kMm,
         {0x10000800, 0x40000806, 0x40000805}},
        {"IVREAD", "solid MYSOLID created by IVREAD\n" + plain + "endsolid\n", "IVREAD", kZ, kMm,
         {0x10000800, 0x40000806, 0x40000805}},
        {"IVCON or IVREAD (19 bytes)", "solid MYSOLID 123456789012\n" + plain + "endsolid\n", "IVCON/IVREAD", kZ, kMm,
         {0x10000800, 0x40000806, 0x40000805}},
        {"OpenSCAD", "solid OpenSCAD_Model\n" + plain + "endsolid\n", "OpenSCAD", kZ, kMm, {0x10000800}},
        {"SketchUp layout", "solid body\r\n" + Facets("\r\n", "", "  ", "    ") + "endsolid\r\n", "SketchUp", kZ, kMm,
         {0x10000800, 0x40000806, 0x40000805}},
        {"VTK layout", "solid body\r\n" + crlf + "endsolid\r\n", "Visualization Toolkit", kZ, kMm, {0x10000800}},
        {"Netfabb layout", "solid solidname\r\n" + Facets("\r\n", " ", "  ", "    ") + "endsolid\r\n",
         "Autodesk Netfabb", kZ, kMm, {0x10000800}},
        {"same layout without the name", "solid other\r\n" + Facets("\r\n", " ", "  ", "    ") + "endsolid\r\n", "",
         kZ, kMm, {0x40000806, 0x40000805}},
        {"T-Flex layout", "solid \r\n" + Facets("\r\n", "", "", "") + "endsolid\r\n", "", kZ, kMm,
         {0x40000806, 0x40000805}},
        {"T-Flex", "solid\r\nfacet normal 0 0 1\r\nouter loop \r\nvertex 1 2 3\r\nvertex 1 2 3\r\nvertex 1 2 3\r\n"
                   "endloop\r\nendfacet\r\nendsolid\r\n",
         "T-Flex CAD", kZ, kMm, {0x10000800, 0x40000806, 0x40000805}},
        {"123D", "solid ascii\r\n" + Facets("\r\n", "  ", "    ", "      ", "vertex   ") + "endsolid\r\n", "Autodesk 123D", kZ, kMm,
         {0x10000800}},
        {"Fusion 360", "solid ASCII\r\n" + Facets("\r\n", "  ", "    ", "      ", "vertex   ") + "endsolid\r\n",
         "Autodesk Fusion 360", kY, kMm, {0x10000800}},
        // An exact name with more after it, or cut short, names nobody.
        {"OpenSCAD name and more", "solid OpenSCAD_ModelOX\n" + plain + "endsolid\n", "", kZ, kMm,
         {0x40000806, 0x40000805}},
        {"OpenSCAD name cut short", "solid OpenSCAD_Mode\n" + plain + "endsolid\n", "", kZ, kMm,
         {0x40000806, 0x40000805}},
        {"AC3D name and more", "solid stl file generated from AC3D 2\n" + plain + "endsolid\n", "", kZ, kMm,
         {0x40000806, 0x40000805}},
        {"Open CASCADE name and more",
         "solid shape, STL ascii file, created with Open CASCADE Technology 7.5\n" + plain + "endsolid\n", "", kZ,
         kMm, {0x40000806, 0x40000805}},
        {"TurboCAD name and more", "solid created by TurboCAD 21\n" + plain + "endsolid\n", "", kZ, kMm,
         {0x40000806, 0x40000805}},
        {"CATIA name and more", "solid CATIA STL2\n" + plain + "endsolid\n", "", kZ, kMm, {0x40000806, 0x40000805}},
        {"123D layout with line feeds", "solid ascii\n" + Facets("\n", "  ", "    ", "      ", "vertex   ") + "endsolid\n", "", kZ,
         kMm, {0x40000806, 0x40000805}},
    };
    for (const AsciiCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedHeap heap;
        std::vector<uint8_t> bytes(c.file.begin(), c.file.end());
        StlBody body;
        // The null sink accepts reader warnings, such as the one for "end solid", and keeps them
        // out of the codes compared below. Identification needs a parsed body, so a failed read
        // ends the test.
        ASSERT_TRUE(ReadAsciiStl(&body, bytes.data(), bytes.size(), heap.heap, nullptr));
        StlProducer producer;
        TextSink sink;
        // Takes the parsed body together with the raw text, since line ends and indents are found
        // only in the text.
        IdentifyAsciiStlProducer(&body, &producer, bytes.data(), bytes.data() + bytes.size(), &sink.sink);
        std::string name;
        for (const SeenReport& r : sink.reports) {
            if (r.code == 0x10000800) name = r.text;
        }
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(sink.Codes(), c.codes);
        EXPECT_EQ(+producer.upAxis, c.up);
        EXPECT_EQ(+producer.unit, c.unit);
        // ASCII files get convention 0, unlike the binary rows, which expect 1 to 3.
        EXPECT_EQ(+producer.colourConvention, 0);
    }
}

// Identification writes to the body: the name of the first solid loses its quotes and the unit
// part, so "Body 2" is what is left for later users of the body.
TEST(StlProducer, SpaceClaimNarrowsTheSolidName) {
    const std::string file = "solid \"Body 2<stl unit=MM>\"\nendsolid\n";
    ScopedHeap heap;
    std::vector<uint8_t> bytes(file.begin(), file.end());
    StlBody body;
    ASSERT_TRUE(ReadAsciiStl(&body, bytes.data(), bytes.size(), heap.heap, nullptr));
    StlProducer producer;
    IdentifyAsciiStlProducer(&body, &producer, bytes.data(), bytes.data() + bytes.size(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.solids[0].name), body.solids[0].nameLength), "Body 2");
    EXPECT_EQ(+producer.unit, kMm);
}

// With no solids there is no first name to look at, and begin equals end, so not one byte may be
// read. The two default warnings are still due, axis before unit.
TEST(StlProducer, AsciiWithoutSolids) {
    StlBody body = {};
    StlProducer producer;
    TextSink sink;
    const uint8_t nothing[1] = {0};
    IdentifyAsciiStlProducer(&body, &producer, nothing, nothing, &sink.sink);
    EXPECT_EQ(sink.Codes(), (std::vector<uint32_t>{0x40000806, 0x40000805}));
}

}  // namespace

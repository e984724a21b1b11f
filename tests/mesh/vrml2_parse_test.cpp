// The VRML 2.0 parser: statements, nodes, DEF/USE, values, prototypes, routes,
// Script declarations and the diagnostics with their lines.
#include "mesh/vrml2_parse.h"

#include "foundation/catalogue.h"
#include "mesh/vrml1_tokens.h"
#include "mesh/vrml2_tokens.h"
#include "tests/mesh/prefix_sweep.h"
#include "tests/mesh/vrml2_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Looks the slot up in the table of the node's built-in type, so it suits built-in nodes only; the
// fields of a prototype instance are indexed directly in these tests. An unknown name gives a
// negative slot, which is recorded as a failure without stopping the test; slot 0 then stands in
// so that the array is never indexed below its start.
const Vrml2Field& FieldOf(const Vrml2Node* node, const char* name) {
    const int32_t slot = FindVrml2BuiltInField(node->type, reinterpret_cast<const uint8_t*>(name), strlen(name));
    EXPECT_GE(slot, 0) << name;
    return node->fields[slot < 0 ? 0 : slot];
}

TEST(Vrml2NodeTable, HasEveryTypeWithItsFields) {
    // The type numbers are positions in the table, so these two lines pin both ends of the range
    // they name: "Transform" is 0 and "ScalarInterpolator" is 53. Names are case sensitive, and a
    // miss is -1 because 0 is a real type.
    EXPECT_EQ(FindVrml2NodeType(reinterpret_cast<const uint8_t*>("Transform"), 9), 0);
    EXPECT_EQ(FindVrml2NodeType(reinterpret_cast<const uint8_t*>("ScalarInterpolator"), 18), 53);
    EXPECT_EQ(FindVrml2NodeType(reinterpret_cast<const uint8_t*>("transform"), 9), -1);
    // Summed over all types and compared with a fixed total below. The checks inside the loop only
    // compare the table with itself, so a field dropped from both the names and the count would
    // pass them and show up only in this sum.
    uint32_t fields = 0;
    for (uint32_t type = 0; type < kVrml2BuiltInTypeCount; ++type) {
        const Vrml2NodeTypeInfo& info = kVrml2NodeTypes[type];
        EXPECT_EQ(FindVrml2NodeType(reinterpret_cast<const uint8_t*>(info.name), strlen(info.name)),
                  int32_t(type));
        // The names are packed into one text while the types sit in an array beside it. Both are
        // indexed by slot, so a different number of words would pair names with the wrong types.
        EXPECT_EQ(PackedWordCount(info.fieldNames), info.fieldCount) << info.name;
        for (uint32_t slot = 0; slot < info.fieldCount; ++slot) {
            EXPECT_LT(uint32_t(info.fieldTypes[slot]), kVrml2FieldTypeCount);
            const Vrml1Text name = PackedWordAt(info.fieldNames, slot);
            // Going from slot to name and back must return the same slot. A name entered twice in
            // one type would fail here for one of its slots, as the lookup can return only one of
            // them.
            EXPECT_EQ(FindVrml2BuiltInField(uint8_t(type), name.bytes, name.length), int32_t(slot));
        }
        fields += info.fieldCount;
    }
    EXPECT_EQ(fields, 312u);
    struct Probe {
        uint8_t type;
        const char* field;
        Vrml2FieldType fieldType;
    };
    // Types written out by hand, independent of the table, for a spread of nodes. The loop above
    // proves only that each field type is in range, not that it is the right one.
    const Probe probes[] = {
        {kVrml2Transform, "bboxSize", Vrml2FieldType::SFVec3f},        {kVrml2IndexedFaceSet, "set_texCoordIndex", Vrml2FieldType::MFInt32},
        {kVrml2Extrusion, "set_scale", Vrml2FieldType::MFVec2f},       {kVrml2PixelTexture, "image", Vrml2FieldType::SFImage},
        {kVrml2Viewpoint, "bindTime", Vrml2FieldType::SFTime},         {kVrml2Switch, "whichChoice", Vrml2FieldType::SFInt32},
        {kVrml2WorldInfo, "info", Vrml2FieldType::MFString},           {kVrml2LOD, "level", Vrml2FieldType::MFNode},
        {kVrml2Extrusion, "orientation", Vrml2FieldType::MFRotation},  {kVrml2Background, "skyColor", Vrml2FieldType::MFColor},
        {kVrml2MovieTexture, "duration_changed", Vrml2FieldType::SFFloat},
    };
    for (const Probe& probe : probes) {
        const int32_t slot =
            FindVrml2BuiltInField(probe.type, reinterpret_cast<const uint8_t*>(probe.field), strlen(probe.field));
        ASSERT_GE(slot, 0) << probe.field;
        EXPECT_EQ(kVrml2NodeTypes[probe.type].fieldTypes[slot], probe.fieldType) << probe.field;
    }
    EXPECT_EQ(FindVrml2FieldType(reinterpret_cast<const uint8_t*>("MFVec2f"), 7), 18);
    // The exposed fields: every one names a slot of its type (a misspelt one would be lost).
    uint32_t exposed = 0;
    for (uint32_t type = 0; type < kVrml2BuiltInTypeCount; ++type) {
        const Vrml2NodeTypeInfo& info = kVrml2NodeTypes[type];
        for (uint32_t slot = 0; slot < info.fieldCount; ++slot) {
            const Vrml1Text name = PackedWordAt(info.fieldNames, slot);
            // Only exposed fields have the two implicit events, so the others are skipped here;
            // that their event names are refused is checked by the -1 rows further down.
            if (!IsVrml2ExposedField(uint8_t(type), name.bytes, name.length)) continue;
            ++exposed;
            const std::string field(reinterpret_cast<const char*>(name.bytes), name.length);
            // Both spellings must lead back to the slot of the field itself: for "translation"
            // these are "set_translation" and "translation_changed".
            for (const std::string& event : {"set_" + field, field + "_changed"}) {
                EXPECT_EQ(FindVrml2ImplicitEvent(uint8_t(type), reinterpret_cast<const uint8_t*>(event.data()),
                                                 event.size()),
                          int32_t(slot))
                    << event;
            }
        }
    }
    EXPECT_EQ(exposed, 158u);
    // Expected slots written by hand, with the refusals: bboxSize and the size of a Box are not
    // exposed, so "set_bboxSize" and "set_size" give -1. A bare "set_" or "_changed" leaves an
    // empty field name, which must not match anything either.
    const struct {
        uint8_t type;
        const char* event;
        int32_t slot;
    } events[] = {
        {kVrml2Transform, "set_translation", 1}, {kVrml2Transform, "rotation_changed", 2},
        {kVrml2Transform, "set_bboxSize", -1},   {kVrml2Group, "children_changed", 0},
        {kVrml2Box, "set_size", -1},             {kVrml2TimeSensor, "set_startTime", 3},
        {kVrml2Transform, "set_", -1},           {kVrml2Transform, "_changed", -1},
    };
    for (const auto& e : events)
        EXPECT_EQ(FindVrml2ImplicitEvent(e.type, reinterpret_cast<const uint8_t*>(e.event), strlen(e.event)), e.slot)
            << e.event;
    // These are the strides of list storage. Other tests cast such lists to arrays of Vrml2Text
    // and of node pointers, so the sizes must agree with those types; 8 for MFNode is the size of
    // a pointer in a 64-bit build.
    EXPECT_EQ(Vrml2ElementSize(Vrml2FieldType::MFString), 16u);
    EXPECT_EQ(Vrml2ElementSize(Vrml2FieldType::MFNode), 8u);
}

struct OutcomeCase {
    const char* body;
    bool ok;
    // The complete list in order of reporting, so an extra or repeated report fails the case just
    // as a missing one does. Empty means that the parse must be silent.
    std::vector<uint32_t> codes;
    uint64_t line;  // of the last report; 0: not checked
};

// A report does not by itself mean failure: "DEF 1a Group {}" reports 0x8000089d and still parses,
// while "USE [" reports 0x8000089c and fails. That is why the result and the codes are expected
// separately.
TEST(Vrml2Parser, OutcomesAndDiagnostics) {
    // Names must be defined before they are used, for USE and for prototypes alike. Implicit
    // events are accepted only in IS links: "set_translation 1 2 3" gets 0x800008aa, the code of
    // an unknown field. Linking to an undeclared name gives 0x800008ad, and a declaration of the
    // wrong type or direction gives 0x800008ae. A colour is reported once, not per component: 255
    // 128 0 has two values above 1 but one code.
    const OutcomeCase cases[] = {
        {"", true, {}, 0},
        {"# comment only\n,,,\n", true, {}, 0},
        {"Group {}\nNULL\nTransform { children [ Shape {} NULL ] }", true, {}, 0},
        {"Group {", false, {0x80000896}, 2},
        {"Group", false, {0x80000896}, 0},
        {"Group }", false, {0x8000089f}, 2},
        {"Nothing {}", false, {0x800008a6}, 2},
        {"Group { nothing [] }", false, {0x800008aa}, 2},
        {"Group {}\n[", false, {0x800008a5}, 3},
        {"USE a", false, {0x800008b1}, 2},
        {"USE a DEF a Group {}", false, {0x800008b1}, 2},
        {"USE [", false, {0x8000089c}, 2},
        {"DEF 1a Group {}", true, {0x8000089d}, 2},
        {"DEF aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa Group {}", true, {0x8000089e}, 0},
        {"Box { size 1 2 3 size 4 5 6 }", true, {0x800008ab}, 0},
        {"Cylinder { side 1 }", false, {0x800008a0}, 0},
        {"Switch { whichChoice 1.5 }", false, {0x800008a1}, 0},
        {"Sphere { radius 1.5f }", false, {0x800008a2}, 0},
        {"Sphere { radius\n\n- }", false, {0x800008a2}, 4},
        {"WorldInfo { title [ }", false, {0x800008a3}, 0},
        {"ROUTE a.b c.d", false, {0x800008a4}, 0},
        {"ROUTE a.b TO c.d\nGroup { ROUTE x TO y }", true, {}, 0},
        {"Group { children IS x }", false, {0x800008ac}, 0},
        {"Transform { rotation 0 0 2 1 }", true, {0x800008a8}, 0},
        {"Transform { rotation 0 0 0 1 }", true, {0x800008b2}, 0},
        {"Transform { rotation 0 1 0 1e999 }", true, {0x800008b3}, 0},
        {"Transform { translation 1e999 0 0 }", true, {0x4000088f}, 0},
        {"Material { diffuseColor -1 0 0 }", true, {0x40000890}, 0},
        {"Material { diffuseColor 255 128 0 }", true, {0x40000891}, 0},
        {"PixelTexture { image 65536 1 1 }", false, {0x800008b5}, 0},
        {"PixelTexture { image 1 -1 1 }", false, {0x800008b6}, 0},
        {"PixelTexture { image 1 1 5 }", false, {0x800008b7}, 0},
        {"PixelTexture { image 0 0 0 }", true, {}, 0},
        {"PixelTexture { image 60000 60000 1 0 }", false, {0x80000896}, 0},
        {"Script { eventIn SFBool go field SFInt32 n 3 exposedField SFFloat f 1 url \"x\" }", true, {0x800008a9}, 0},
        {"Script { field SFWhat n 3 }", false, {0x8000089b}, 0},
        {"PROTO P [ field SFInt32 n 1 ] { Group {} }\nP { n 2 }", true, {}, 0},
        {"PROTO P [ banana SFInt32 n ] { }", false, {0x8000089a}, 0},
        {"PROTO P [ field SFInt32 n ] { }", false, {0x800008a1}, 0},
        {"PROTO P [ ] Group {}", false, {0x8000089f}, 0},
        {"PROTO P [ field SFNode n NULL ] { Group { children IS m } }", false, {0x800008ad}, 0},
        {"PROTO P [ field MFNode n [] ] { Shape { geometry IS n } }", false, {0x800008ae}, 0},
        {"PROTO P [ field SFNode n NULL ] { Shape { geometry IS n } }", true, {}, 0},
        {"EXTERNPROTO E [ field SFInt32 n eventIn SFBool b ] [ \"a.wrl#E\" \"b.wrl\" ]\nE { n 1 }", true, {}, 0},
        {"P {}\nPROTO P [] { Group {} }", false, {0x800008a6}, 0},
        {"PROTO P [] { Group {} PROTO Q [] { Group {} } Q {} }\nQ {}", false, {0x800008a6}, 0},
        {"Shape { geometry } }", false, {0x8000089c}, 0},
        {"Shape { geometry ROUTE a TO b }", true, {}, 0},
        {"\"a string\"", false, {0x800008a5}, 0},
        // The implicit events of exposed fields, in IS links of either side and in routes.
        {"PROTO Mover [ eventIn SFVec3f set_position eventOut SFVec3f position_changed\n"
         "  exposedField SFRotation turn 0 0 1 0 exposedField SFVec3f size 1 1 1 ] {\n"
         "  Transform { set_translation IS set_position translation_changed IS position_changed\n"
         "    set_rotation IS set_turn rotation_changed IS turn_changed scale IS size set_scale IS set_size\n"
         "    children Shape { geometry Box {} } } }\n"
         "PROTO Pair [ exposedField SFVec3f at 0 0 0 ] { Mover { set_position IS set_at set_size IS set_at } }\n"
         "DEF M Mover {} DEF P Pair {} DEF I PositionInterpolator { key [0 1] keyValue [0 0 0, 1 1 1] }\n"
         "ROUTE I.value_changed TO M.set_position ROUTE M.position_changed TO P.set_at",
         true, {}, 0},
        {"Transform { set_translation 1 2 3 }", false, {0x800008aa}, 2},
        {"PROTO P [ eventIn SFVec3f s ] { Transform { set_bboxSize IS s } }", false, {0x800008aa}, 2},
        {"PROTO P [ field SFVec3f s 0 0 0 ] { Transform { set_translation IS set_s } }", false, {0x800008ad}, 2},
        {"PROTO P [ eventIn SFRotation s ] { Transform { set_translation IS s } }", false, {0x800008ae}, 2},
        {"PROTO P [ exposedField SFFloat s 1 ] { Transform { set_translation IS s_changed } }", false,
         {0x800008ae}, 2},
        // A Script may hold its own node or an enclosing one; nothing else may.
        {"DEF S Script { field SFNode me USE S field MFNode all [ Group {}, USE S, Group {} ] }", true, {}, 0},
        {"DEF G Transform { children [ DEF S Script { field SFNode up USE G\n"
         "  field SFNode inner Group { children USE S } } ] }", true, {}, 0},
        {"PROTO P [] { DEF S Script { field SFNode me USE S } } P {}", true, {}, 0},
        {"DEF S Script { field SFNode other USE T }", false, {0x800008b1}, 2},
        {"DEF G Group { children Shape { geometry USE G } }", false, {0x800008b1}, 2},
        {"DEF S Script { field SFNode me NULL } Group { children USE S }", true, {}, 0},
        {"DEF G Group { PROTO Q [] { DEF S Script { field SFNode up USE G } } }", false, {0x800008b1}, 2},
    };
    for (const OutcomeCase& c : cases) {
        // The cases share the same checks below, so the body is attached to any failure to tell
        // which one it was.
        SCOPED_TRACE(c.body);
        ParsedVrml2 parsed(c.body);
        EXPECT_EQ(parsed.ok, c.ok);
        EXPECT_EQ(parsed.Codes(), c.codes);
        if (c.line) {
            EXPECT_EQ(parsed.LastLine(), c.line);
        }
    }
}

// Runs the parser through the formatting sink instead of a recording one, so that the code, the
// line and the closing words are checked as the finished text a user would read.
TEST(Vrml2Parser, MessagesNameTheLineOfTheToken) {
    struct Collected {
        std::vector<std::u16string> lines;
    } collected;
    const std::string text = "#VRML V2.0 utf8\nGroup {\n  children [\n    Bogus {} ] }\n";
    FormattingSink formatting;
    InitFormattingSink(&formatting, &collected,
                       [](void* context, uint32_t code, uint64_t argument, const Utf16*) -> uint64_t {
                           // For this code the argument carries the address of a zero-terminated
                           // text. It is copied into a string at once, so the checks after the
                           // heap is destroyed do not depend on how long the original lives.
                           if (code == kCodeReadyText)
                               static_cast<Collected*>(context)->lines.emplace_back(
                                   reinterpret_cast<const Utf16*>(uintptr_t(argument)));
                           // A nonzero answer lets the parser go on; WarningsStopWhenTheSinkSaysSo
                           // covers the answer 0.
                           return 1;
                       },
                       reinterpret_cast<const uint8_t*>(text.data()));
    HeapHandle heap = CreateDocumentHeap(nullptr);
    Vrml2ParseResult result;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_FALSE(ParseVrml2(&result, data, data + text.size(), heap, &formatting.sink));
    DestroyDocumentHeap(heap);
    ASSERT_EQ(collected.lines.size(), 1u);
    EXPECT_EQ(collected.lines[0], u"VRML 2 error (line 4): missing prototype name; aborting");
}

TEST(Vrml2Parser, WarningsStopWhenTheSinkSaysSo) {
    // Each construct only draws a warning in OutcomesAndDiagnostics and parses there, so a failure
    // here can come only from the sink's answer.
    const char* const bodies[] = {
        "DEF 1a Group {}", "Box { size 1 2 3 size 4 5 6 }", "Transform { rotation 0 0 2 1 }",
        "Material { diffuseColor 255 128 0 }", "Script { exposedField SFFloat f 1 }",
    };
    for (const char* body : bodies) {
        // The last argument is the sink's answer to reports; 0 asks the parser to stop. The second
        // keeps the header line in front of the body.
        ParsedVrml2 parsed(body, true, 0);
        EXPECT_FALSE(parsed.ok) << body;
    }
}

TEST(Vrml2Parser, HeaderAndFirstLine) {
    EXPECT_FALSE(ParsedVrml2("#VRML V2.0 utf", false).ok);
    // The 15 bytes of the header alone are refused, while the same bytes with a line break make a
    // valid empty file below. At least one byte has to follow the header.
    EXPECT_FALSE(ParsedVrml2("#VRML V2.0 utf8", false).ok);
    EXPECT_FALSE(ParsedVrml2("#VRML V1.0 ascii\nGroup {}", false).ok);
    ParsedVrml2 empty("#VRML V2.0 utf8\n", false);
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.result.nodeCount, 0u);
    // Text after the header on the first line is ignored, even a brace.
    ParsedVrml2 rest("#VRML V2.0 utf8 { junk [\nGroup {}", false);
    EXPECT_TRUE(rest.ok);
    EXPECT_EQ(rest.result.nodeCount, 1u);
    ParsedVrml2 noBreak("#VRML V2.0 utf8 Group {}", false);
    EXPECT_TRUE(noBreak.ok);
    // Without a line break the whole file is the first line, so the Group is skipped with the rest
    // of it: the parse succeeds but finds no nodes.
    EXPECT_EQ(noBreak.result.nodeCount, 0u);
}

// One text that covers most value types and the looser spellings: commas as blanks, D as an
// exponent letter, hexadecimal numbers, unquoted strings, and a single value without brackets for
// a list field.
TEST(Vrml2Parser, ReadsValuesOfEveryType) {
    ParsedVrml2 parsed(
        "Transform { translation 1 2.5 -3 scale 1.5e3 1.5D3 .5 rotation 0 2 0 1.57 center 1, 2, 3\n"
        "  children [ Shape { appearance Appearance { texture ImageTexture { url [ \"a\\\"b\" bare ] repeatS FALSE } } }\n"
        "             Switch { whichChoice -0x10 } ] }\n"
        "Extrusion { crossSection [ 0 0, 1 0, 1 1 ] spine [] scale 2 2 orientation [ 1 0 0 0 ] }\n"
        "PixelTexture { image 2 1 3 0xFF0000 255 }\n"
        "TimeSensor { cycleInterval 2.5 loop TRUE }\n"
        "WorldInfo { title Bare info [ \"one\" \"two\" ] }");
    ASSERT_TRUE(parsed.ok);
    // Only top-level nodes are counted: the Shape and the Switch belong to the Transform's
    // children. This is an ASSERT because the lines below index up to nodes[4].
    ASSERT_EQ(parsed.result.nodeCount, 5u);
    // The one report is for the rotation axis 0 2 0, whose length is 2. The parser scales it to
    // unit length, so its middle component is expected as 1 below, while the angle 1.57 stays as
    // written.
    EXPECT_EQ(parsed.Codes(), std::vector<uint32_t>{0x800008a8});
    const Vrml2Node* transform = parsed.result.nodes[0];
    EXPECT_EQ(transform->type, kVrml2Transform);
    const Vrml2Field& translation = FieldOf(transform, "translation");
    EXPECT_EQ(translation.count, 1);
    EXPECT_FLOAT_EQ(translation.value.floats[1], 2.5f);
    EXPECT_FLOAT_EQ(translation.value.floats[2], -3.0f);
    const Vrml2Field& scale = FieldOf(transform, "scale");
    EXPECT_FLOAT_EQ(scale.value.floats[0], 1500.0f);
    EXPECT_FLOAT_EQ(scale.value.floats[1], 1500.0f);
    EXPECT_FLOAT_EQ(scale.value.floats[2], 0.5f);
    const Vrml2Field& rotation = FieldOf(transform, "rotation");
    EXPECT_FLOAT_EQ(rotation.value.floats[1], 1.0f);
    EXPECT_FLOAT_EQ(rotation.value.floats[3], 1.57f);
    // A count of -1 marks a field that the file did not mention. It differs from 0, an empty list
    // written as [], as the spine of the Extrusion shows further down.
    EXPECT_EQ(FieldOf(transform, "bboxSize").count, -1);
    const Vrml2Field& children = FieldOf(transform, "children");
    ASSERT_EQ(children.count, 2);
    Vrml2Node** kids = static_cast<Vrml2Node**>(children.value.list);
    EXPECT_EQ(kids[0]->type, kVrml2Shape);
    const Vrml2Node* appearance = FieldOf(kids[0], "appearance").value.node;
    const Vrml2Node* texture = FieldOf(appearance, "texture").value.node;
    const Vrml2Field& url = FieldOf(texture, "url");
    ASSERT_EQ(url.count, 2);
    const Vrml2Text* urls = static_cast<const Vrml2Text*>(url.value.list);
    // The backslash stays in the text: the parser uses it to see that the quote does not end the
    // string, but does not remove it. Code that needs the plain string has to unescape it itself.
    EXPECT_EQ(TextOf(urls[0]), "a\\\"b");
    EXPECT_EQ(TextOf(urls[1]), "bare");
    EXPECT_EQ(FieldOf(texture, "repeatS").value.boolean, 0);
    EXPECT_EQ(FieldOf(kids[1], "whichChoice").value.integer, -16);

    const Vrml2Node* extrusion = parsed.result.nodes[1];
    const Vrml2Field& crossSection = FieldOf(extrusion, "crossSection");
    ASSERT_EQ(crossSection.count, 3);
    // Points of two numbers lie one after another, so index 5 is 2 * 2 + 1, the second number of
    // the third point (1 1).
    EXPECT_FLOAT_EQ(static_cast<const float*>(crossSection.value.list)[5], 1.0f);
    EXPECT_EQ(FieldOf(extrusion, "spine").count, 0);
    // The field is a list type, but "scale 2 2" has no brackets: one element is read and the count
    // is 1, not 2, since it counts elements and not numbers.
    EXPECT_EQ(FieldOf(extrusion, "scale").count, 1);
    EXPECT_EQ(FieldOf(extrusion, "orientation").count, 1);

    const Vrml2Field& image = FieldOf(parsed.result.nodes[2], "image");
    EXPECT_EQ(image.value.image.width, 2);
    EXPECT_EQ(image.value.image.height, 1);
    EXPECT_EQ(image.value.image.components, 3);
    // Width 2 and height 1 call for exactly two pixel values, whatever the number of components;
    // each pixel is one integer, and hexadecimal and decimal spellings may be mixed.
    EXPECT_EQ(image.value.image.pixels[0], 0xFF0000u);
    EXPECT_EQ(image.value.image.pixels[1], 255u);

    EXPECT_DOUBLE_EQ(FieldOf(parsed.result.nodes[3], "cycleInterval").value.time, 2.5);
    const Vrml2Node* info = parsed.result.nodes[4];
    EXPECT_EQ(TextOf(FieldOf(info, "title").value.text), "Bare");
    EXPECT_EQ(FieldOf(info, "info").count, 2);
}

TEST(Vrml2Parser, NumbersReadAsTheGeneralReadersReadThem) {
    // Short decimals take quicker paths (eight bytes loaded at once where the
    // file has them after the word); the values must be the same bits.
    const char* const floats[] = {"0", "-0", "1", "5.", ".5", "-.5", "0.1", "3.14159", "123456789012345",
                                  "1234567.8901234", "0.000000000000001", "-99999.99999", "1e3", "1.5D3",
                                  "+2.5", "7.0000001", "16777217", "0.30000000000000004", "1234567890123456",
                                  "12345678", "1234.567", "-1234567", "1234567.", ".1234567", "00000001",
                                  "9.9999999", "-9.999999", "0.5/", "98765432.", "1.0", "123456.7", "-12345.6"};
    const char* const integers[] = {"0", "-0", "7", "-7", "123456789", "-123456789", "1234567890", "4294967295",
                                    "4294967296", "-2147483648", "0x1F", "017", "-0x10", "12345678", "-1234567",
                                    "99999999", "10"};
    // The short tail leaves only a few bytes after the word and the long one leaves plenty, so
    // every spelling is read both with and without room for the eight-byte load.
    const std::string tails[] = {" }", " }\n# room after every word to load it whole\n"};
    for (const std::string& tail : tails) {
        for (const char* text : floats) {
            ParsedVrml2 parsed(std::string("Sphere { radius ") + text + tail);
            float theirs = 0;
            // The cursor covers the word alone, so the general reader cannot look at the tail.
            Vrml1Cursor cursor = {reinterpret_cast<const uint8_t*>(text),
                                  reinterpret_cast<const uint8_t*>(text) + strlen(text), nullptr, nullptr};
            // Reaching the end of the word is part of success. If the reader stops early, the word
            // as a whole is not a number, and the parser must then refuse it too instead of taking
            // the valid beginning.
            const bool general = Vrml1ReadFloats(&cursor, &theirs, 1) && cursor.at == cursor.end;
            ASSERT_EQ(parsed.ok, general) << text << tail;
            if (!general) continue;
            const float ours = parsed.result.nodes[0]->fields[0].value.floats[0];
            // The bits are compared because == is too weak here: it takes -0 and 0 as equal, and a
            // path that lost the sign would pass.
            uint32_t a, b;
            memcpy(&a, &ours, 4);
            memcpy(&b, &theirs, 4);
            EXPECT_EQ(a, b) << text;
        }
        for (const char* text : integers) {
            // The list includes values at and beyond the 32-bit limits, such as 4294967296. No
            // result is fixed for them here; the parser only has to agree with the general reader.
            ParsedVrml2 parsed(std::string("Switch { whichChoice ") + text + tail);
            ASSERT_TRUE(parsed.ok) << text;
            int32_t theirs = 0;
            Vrml1Cursor cursor = {reinterpret_cast<const uint8_t*>(text),
                                  reinterpret_cast<const uint8_t*>(text) + strlen(text), nullptr, nullptr};
            ASSERT_TRUE(Vrml1ReadInteger(&cursor, &theirs)) << text;
            EXPECT_EQ(parsed.result.nodes[0]->fields[1].value.integer, theirs) << text;
        }
        // Spellings that start like a number but are not one: 019 has a digit that octal does not
        // allow, and 1.2.3 has a second point. Both tails are tried, so neither the quick path nor
        // the general one may accept the valid beginning.
        for (const char* bad : {"Switch { whichChoice 019", "Sphere { radius .", "Sphere { radius -",
                                "Sphere { radius 1.2.3", "Sphere { radius 1..2", "Switch { whichChoice 1.5",
                                "Sphere { radius 12:4"}) {
            EXPECT_FALSE(ParsedVrml2(bad + tail).ok) << bad << tail;
        }
    }
}

// The value the general readers give for a whole word, or false.
bool GeneralFloat(const std::string& word, float* value) {
    Vrml1Cursor cursor = {reinterpret_cast<const uint8_t*>(word.data()),
                          reinterpret_cast<const uint8_t*>(word.data()) + word.size(), nullptr, nullptr};
    return Vrml1ReadFloats(&cursor, value, 1) && cursor.at == cursor.end;
}

// Like GeneralFloat, it takes a word only if it is used up to the end; *value may have been
// written even when the result is false.
bool GeneralInteger(const std::string& word, int32_t* value) {
    Vrml1Cursor cursor = {reinterpret_cast<const uint8_t*>(word.data()),
                          reinterpret_cast<const uint8_t*>(word.data()) + word.size(), nullptr, nullptr};
    return Vrml1ReadInteger(&cursor, value) && cursor.at == cursor.end;
}

TEST(Vrml2Parser, NumberListsReadAsTheGeneralReadersReadThem) {
    // Long lists of plain numbers are read straight from the bytes, the rest
    // (and everything after it) token by token: every element, whichever way
    // it was read, must have the bits the general readers give it.
    const char* const floats[] = {"0", "-0", "1", "5.", ".5", "-.5", "0.1", "3.14159", "123456789012345",
                                  "1234567.8901234", "0.000000000000001", "-99999.99999", "7.0000001",
                                  "16777217", "12345678", "1234.567", "-1234567", "98765432.", "0.25"};
    const char* const integers[] = {"0", "-0", "7", "-7", "123456789", "-123456789", "12345678", "10", "2"};
    // Spellings that the direct path leaves to the token reader: exponents, a plus sign, too many
    // digits, and for integers other bases. One of them in a list forces the change from one way
    // of reading to the other.
    const char* const declinedFloats[] = {"1e3", "1.5D3", "+2.5", "1234567890123456"};
    const char* const declinedIntegers[] = {"0x1F", "017", "1234567890", "-0x10"};
    // The note carries its own line break; without it the comment would swallow the next number.
    // The two characters of "\r\n" and the mixed gaps check that any run of separators counts as
    // one.
    const char* const gaps[] = {" ", ",", "\n", "\r\n", "\t", " , ", " # a note\n", ",\n  "};
    struct ListField {
        const char* node;
        const char* field;
        uint32_t width;  // numbers per element
        bool integers;
    };
    // The widths 1, 2 and 3 all divide 300, the number of words generated below, so no list ends
    // in the middle of an element.
    const ListField lists[] = {{"ScalarInterpolator", "key", 1, false},
                               {"TextureCoordinate", "point", 2, false},
                               {"Coordinate", "point", 3, false},
                               {"IndexedFaceSet", "coordIndex", 1, true}};
    // Where the one declined spelling stands: nowhere, first, in the middle, last.
    const int declinedAt[] = {-1, 0, 150, 299};
    for (const ListField& list : lists) {
        for (const int at : declinedAt) {
            std::vector<std::string> words;
            for (int i = 0; i < 300; ++i) {
                // The position also picks the spelling: at 150 it is 150 % 4 = 2, which gives
                // "+2.5" or "1234567890". The moduli 9 and 19 below are the lengths of the two
                // arrays and must change with them.
                if (i == at) words.push_back((list.integers ? declinedIntegers : declinedFloats)[i % 4]);
                else if (list.integers) words.push_back(integers[i % 9]);
                else words.push_back(floats[i % 19]);
            }
            std::string text = std::string(list.node) + " { " + list.field + " [";
            // Since 7 and 8 have no common factor, i * 7 % 8 steps through all eight gaps (0, 7,
            // 6, 5 and so on) before it repeats, and the gaps meet the words in changing pairs.
            for (size_t i = 0; i < words.size(); ++i) text += words[i] + gaps[(i * 7) % 8];
            ParsedVrml2 parsed(text + "] }");
            std::vector<float> wantFloats;
            std::vector<int32_t> wantIntegers;
            bool general = true;
            for (const std::string& word : words) {
                float f = 0;
                int32_t n = 0;
                // Once a word is refused the rest are no longer read and zeros are stored for
                // them. They are never compared, because the loop moves on after checking that the
                // parser failed as well.
                general = general && (list.integers ? GeneralInteger(word, &n) : GeneralFloat(word, &f));
                wantFloats.push_back(f);
                wantIntegers.push_back(n);
            }
            ASSERT_EQ(parsed.ok, general) << list.node << " " << at;
            if (!general) continue;
            const Vrml2Field& field = FieldOf(parsed.result.nodes[0], list.field);
            // The count is in elements: 300 words make 100 points of three numbers, 150 of two, or
            // 300 single values. The comparison below runs over the single numbers instead, to
            // cover each component.
            ASSERT_EQ(uint64_t(field.count), words.size() / list.width) << list.node << " " << at;
            for (size_t i = 0; i < words.size(); ++i) {
                uint32_t ours, theirs;
                if (list.integers) {
                    EXPECT_EQ(static_cast<const int32_t*>(field.value.list)[i], wantIntegers[i]) << words[i];
                    continue;
                }
                memcpy(&ours, static_cast<const float*>(field.value.list) + i, 4);
                memcpy(&theirs, &wantFloats[i], 4);
                EXPECT_EQ(ours, theirs) << list.node << " element " << i << " " << words[i];
            }
        }
    }
}

// The good numbers in front of each fault are there so that the list is under way when it is met.
// A line break passed while reading them must still be counted, or the report would name too early
// a line.
TEST(Vrml2Parser, BadNumbersInLongListsAreReportedAtTheirLine) {
    const struct {
        const char* body;
        uint32_t code;
        uint64_t line;
    } cases[] = {
        {"Coordinate { point [ 1 2 3,\n 4 5 6,\n 7 8 1.2.3 ] }", kCodeVrml2MissingFloat, 4},
        {"Coordinate { point [ 1 2 3,\n 4 5 ] }", kCodeVrml2MissingFloat, 3},
        {"IndexedFaceSet { coordIndex [ 0 1 2 -1\n 3 4 019 ] }", kCodeVrml2MissingInteger, 3},
        {"IndexedFaceSet { coordIndex [ 0 1 2 -1\n 3 4 5", kCodeVrml2EndOfFile, 3},
        {"IndexedFaceSet { coordIndex [ 0 1 2 -1\n 3 4 \"5\" ] }", kCodeVrml2MissingInteger, 3},
    };
    for (const auto& c : cases) {
        ParsedVrml2 parsed(c.body);
        EXPECT_FALSE(parsed.ok) << c.body;
        // Exactly one report: the missing number ends the parse, and the unfinished list and node
        // around it must not add theirs. In "4 5 ]" the third number of the point is missing, so
        // the bracket stands where a number was due.
        EXPECT_EQ(parsed.Codes(), std::vector<uint32_t>{c.code}) << c.body;
        if (c.code != kCodeVrml2EndOfFile) {
            EXPECT_EQ(parsed.LastLine(), c.line) << c.body;
        }
    }
}

TEST(Vrml2Parser, CancelInsideALongListFails) {
    // Reports come about once per 255 numbers inside a list too: refusing any
    // of them ends the parse with the end-of-stream error only.
    std::string text = "#VRML V2.0 utf8\nCoordinate { point [";
    // 3000 points hold 9000 numbers. At one report per 255 numbers that is about 35 reports, so
    // even the twentieth, the latest one refused below, falls inside the list.
    for (int i = 0; i < 3000; ++i) text += " " + std::to_string(i) + " 0.5 -" + std::to_string(i) + ",";
    text += " ] }\n";
    for (const int refused : {2, 5, 20}) {
        // The report is a plain function pointer and its lambda can capture nothing, so the sink's
        // context points back to this struct. It is declared inside the loop to start each run
        // with fresh counts.
        struct Cancelling {
            DiagnosticSink sink;
            int progress = 0;
            int refused = 0;
            std::vector<uint32_t> codes;
        } cancelling;
        cancelling.refused = refused;
        cancelling.sink.context = &cancelling;
        cancelling.sink.report = [](void* context, uint32_t code, uint64_t, const Utf16*) -> uint64_t {
            Cancelling* self = static_cast<Cancelling*>(context);
            // With refused at 2 the first report gets 1 < 2, go on, and the second 2 < 2, stop.
            if (code == kCodeProgress) return ++self->progress < self->refused;
            self->codes.push_back(code);
            return 0;
        };
        HeapHandle heap = CreateDocumentHeap(nullptr);
        Vrml2ParseResult result;
        const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
        EXPECT_FALSE(ParseVrml2(&result, data, data + text.size(), heap, &cancelling.sink)) << refused;
        DestroyDocumentHeap(heap);
        // Equality shows two things: the parser got as far as the refused report, and it made no
        // further progress report after the refusal.
        EXPECT_EQ(cancelling.progress, refused);
        EXPECT_EQ(cancelling.codes, std::vector<uint32_t>{kCodeVrml2EndOfFile}) << refused;
    }
}

// USE binds to the node that has the name at that point of the file. The result is the same
// pointer, not a copy, so the comparisons are on addresses.
TEST(Vrml2Parser, DefUseShareNodesAndRedefinitionWins) {
    ParsedVrml2 parsed(
        "DEF b Group {} DEF a Box {} DEF c Sphere {}\n"
        "Group { children [ USE a USE b USE c ] }\n"
        "DEF a Cone {}\n"
        "Group { children USE a }");
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.result.nodeCount, 6u);
    Vrml2Node** kids = static_cast<Vrml2Node**>(FieldOf(parsed.result.nodes[3], "children").value.list);
    // Top-level nodes are numbered in file order: b is 0, a is 1, c is 2, the first Group 3, the
    // Cone 4 and the second Group 5. The first Group keeps the Box although "a" is given to the
    // Cone afterwards.
    EXPECT_EQ(kids[0], parsed.result.nodes[1]);
    EXPECT_EQ(kids[1], parsed.result.nodes[0]);
    EXPECT_EQ(kids[2], parsed.result.nodes[2]);
    Vrml2Node* later = static_cast<Vrml2Node**>(FieldOf(parsed.result.nodes[5], "children").value.list)[0];
    EXPECT_EQ(later, parsed.result.nodes[4]);
    EXPECT_EQ(later->type, kVrml2Cone);
    ASSERT_NE(later->name, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(later->name->name), later->name->nameLength), "a");
}

TEST(Vrml2Parser, DefTableSortsPrefixesFirst) {
    // Names that share prefixes, entered in an order that forces insertions.
    ParsedVrml2 parsed(
        "DEF ab Group {} DEF a Group {} DEF abc Group {} DEF \xc3\xa9 Group {} DEF b Group {} DEF aa Group {}\n"
        "Group { children [ USE a USE aa USE ab USE abc USE b USE \xc3\xa9 ] }");
    ASSERT_TRUE(parsed.ok);
    Vrml2Node** kids = static_cast<Vrml2Node**>(FieldOf(parsed.result.nodes[6], "children").value.list);
    // Indices in DEF order (ab 0, a 1, abc 2, the accented name 3, b 4, aa 5), listed in the order
    // of the USE words: a, aa, ab, abc, b and the accented one. A name put in the wrong place of
    // the sorted table would be missed or mistaken for its neighbour.
    const int expected[] = {1, 5, 0, 2, 4, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(kids[i], parsed.result.nodes[expected[i]]) << i;
    EXPECT_LT(CompareVrml2Names(reinterpret_cast<const uint8_t*>("a"), 1, reinterpret_cast<const uint8_t*>("ab"), 2), 0);
    // Bytes are compared as unsigned: 0xC3 is 195 and lies above "z", 122. As signed characters it
    // would be negative and sort first, which would break the order for names outside ASCII.
    EXPECT_GT(CompareVrml2Names(reinterpret_cast<const uint8_t*>("\xc3"), 1, reinterpret_cast<const uint8_t*>("z"), 1), 0);
}

TEST(Vrml2Parser, PrototypesKeepInterfaceBodyAndLinks) {
    ParsedVrml2 parsed(
        "DEF outer Group {}\n"
        "PROTO Thing [ field SFFloat r 2 exposedField MFNode kids [] eventIn SFBool go ] {\n"
        "  DEF inner Sphere { radius IS r } Group { children IS kids } }\n"
        "Thing { r 3 }\n"
        "DEF t Thing { kids [ USE outer ] }");
    ASSERT_TRUE(parsed.ok) << parsed.Codes().size();
    // The PROTO itself and the nodes in its body are not counted, which leaves "outer" and the two
    // instances.
    ASSERT_EQ(parsed.result.nodeCount, 3u);
    const Vrml2Node* instance = parsed.result.nodes[1];
    ASSERT_EQ(instance->type, kVrml2Instance);
    const Vrml2Proto* proto = instance->prototype;
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto->defined, 1);
    ASSERT_EQ(Vrml2DeclarationCount(proto), 3u);
    EXPECT_EQ(instance->fieldCount, 3);
    EXPECT_FLOAT_EQ(proto->interface[0].defaultValue.value.floats[0], 2.0f);
    EXPECT_EQ(proto->interface[1].defaultValue.count, 0);
    // Three states of a default: a value for r, an empty list (count 0) for kids, and none at all
    // (count -1) for the eventIn, which cannot have one.
    EXPECT_EQ(proto->interface[2].defaultValue.count, -1);
    EXPECT_EQ(proto->interface[2].role, kRoleEventIn);
    EXPECT_FLOAT_EQ(instance->fields[0].value.floats[0], 3.0f);
    // An instance stores only what was written in it. The default is not copied in, so whoever
    // reads the instance must turn to the prototype's interface when the count is -1.
    EXPECT_EQ(instance->fields[1].count, -1);
    // The length of the body is kept in bytes, not in nodes: two pointers here, for the Sphere and
    // the Group.
    ASSERT_EQ(proto->bodyBytes, 2 * sizeof(Vrml2Node*));
    const Vrml2Field& radius = FieldOf(proto->body[0], "radius");
    // A field given by IS has its link mark set, a count of 0 and, in place of a value, the index
    // of the declaration: 0 for r and 1 for kids. The mark must be looked at before the count, as
    // an empty list has the count 0 too.
    EXPECT_EQ(radius.link, 1);
    EXPECT_EQ(radius.count, 0);
    EXPECT_EQ(radius.value.declaration, 0u);
    EXPECT_EQ(FieldOf(proto->body[1], "children").value.declaration, 1u);
    // The body's DEF names stay inside the body.
    EXPECT_FALSE(ParsedVrml2("PROTO P [] { DEF inner Group {} } Group { children USE inner }").ok);
    // Names outside are not visible inside.
    EXPECT_FALSE(ParsedVrml2("DEF o Group {} PROTO P [] { Group { children USE o } }").ok);
    const Vrml2Node* named = parsed.result.nodes[2];
    EXPECT_EQ(static_cast<Vrml2Node**>(named->fields[1].value.list)[0], parsed.result.nodes[0]);
}

// The interface of an EXTERNPROTO gives types and names but no values, so each default stays at -1
// and there is no body. Instances can still set the declared fields.
TEST(Vrml2Parser, ExternProtoDeclaresWithoutDefaults) {
    ParsedVrml2 parsed("EXTERNPROTO E [ field SFInt32 n exposedField SFFloat f ] \"e.wrl\"\nE { f 2 }");
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.result.nodeCount, 1u);
    const Vrml2Proto* proto = parsed.result.nodes[0]->prototype;
    EXPECT_EQ(proto->defined, 0);
    EXPECT_EQ(proto->interface[0].defaultValue.count, -1);
    EXPECT_EQ(proto->interface[1].defaultValue.count, -1);
    EXPECT_EQ(proto->body, nullptr);
}

TEST(Vrml2Parser, PrototypeDeclarationLimit) {
    std::string many = "PROTO P [";
    // Each declaration gets its own name, so that the number of declarations is the only thing
    // that can be refused. The limit lies between the two texts: 255 pass and 256 do not.
    for (int i = 0; i < 256; ++i) many += " eventIn SFBool e" + std::to_string(i);
    ParsedVrml2 tooMany(many + " ] { Group {} }");
    EXPECT_FALSE(tooMany.ok);
    EXPECT_EQ(tooMany.Codes(), std::vector<uint32_t>{0x800008b4});
    std::string fits = "PROTO P [";
    for (int i = 0; i < 255; ++i) fits += " eventIn SFBool e" + std::to_string(i);
    EXPECT_TRUE(ParsedVrml2(fits + " ] { Group {} } P {}").ok);
}

TEST(Vrml2Parser, NestingIsBoundedAlsoThroughPrototypeBodies) {
    std::string deep;
    // 128 nodes inside one another are the most that is accepted. The innermost value is NULL,
    // which adds no level; the extra Group around the same text makes 129 and fails.
    for (int i = 0; i < 128; ++i) deep += "Group { children ";
    deep += "NULL";
    for (int i = 0; i < 128; ++i) deep += " }";
    EXPECT_TRUE(ParsedVrml2(deep).ok);
    ParsedVrml2 tooDeep("Group { children " + deep + " }");
    EXPECT_FALSE(tooDeep.ok);
    EXPECT_EQ(tooDeep.Codes(), std::vector<uint32_t>{0x800008b0});
    // Bodies inside bodies: each counts as a level, so a hostile file cannot
    // recurse without end.
    std::string bodies;
    // None of these bodies is closed, so a parser that followed them to the end would report the
    // end of the file instead. The nesting code shows that it stopped at the limit.
    for (int i = 0; i < 100000; ++i) bodies += "PROTO P [] { ";
    ParsedVrml2 nested(bodies);
    EXPECT_FALSE(nested.ok);
    EXPECT_EQ(nested.Codes(), std::vector<uint32_t>{0x800008b0});
    // A long flat list is no nesting at all.
    std::string flat = "Group { children [";
    // 20000 siblings pass although the limit is 128, so the level has to be given back when a node
    // ends.
    for (int i = 0; i < 20000; ++i) flat += " Group {}";
    EXPECT_TRUE(ParsedVrml2(flat + " ] }").ok);
}

// The list is far longer than any first allocation is likely to be, so the storage has to grow and
// carry the earlier elements along.
TEST(Vrml2Parser, LongListsGrowAndKeepEveryElement) {
    std::string text = "Coordinate { point [";
    for (int i = 0; i < 5000; ++i) text += " " + std::to_string(i) + " 0 " + std::to_string(-i) + ",";
    ParsedVrml2 parsed(text + " ] }");
    ASSERT_TRUE(parsed.ok);
    const Vrml2Field& point = parsed.result.nodes[0]->fields[0];
    ASSERT_EQ(point.count, 5000);
    const float* points = static_cast<const float*>(point.value.list);
    // Element 4999 is the last one and starts at float 14997; its third number lies two further
    // on. Whole numbers of this size are exact in a float.
    EXPECT_FLOAT_EQ(points[3 * 4999], 4999.0f);
    EXPECT_FLOAT_EQ(points[3 * 4999 + 2], -4999.0f);
}

TEST(Vrml2Parser, EveryPrefixOfAValidFileFailsOrParsesCleanly) {
    // The text is small but has DEF, USE, a prototype with an IS link, an instance and nested
    // lists, so the cuts fall inside each of these. The lambda captures nothing and returns only
    // the parser's result; the nodes themselves are not looked at.
    const PrefixSweep sweep = {
        "VRML 2.0 parse",
        [](const uint8_t* data, const uint8_t* end, HeapHandle heap, const DiagnosticSink* sink) {
            Vrml2ParseResult result;
            return ParseVrml2(&result, data, end, heap, sink);
        },
        "#VRML V2.0 utf8\nDEF g2 Group {}\n"
        "PROTO P [ field SFFloat r 1 ] { Sphere { radius IS r } }\n"
        "DEF g Transform { translation 1 2 3 children [ Shape { geometry P { r 2 } } USE g2 ] }\n",
        16,
        nullptr};
    ExpectEveryPrefixReadOrReported(sweep);
}

// Checks a refusal among ordinary statements, where the code depends on where it falls;
// CancelInsideALongListFails does the same inside a list of numbers.
TEST(Vrml2Parser, CancelDuringParsingFails) {
    struct Cancelling {
        DiagnosticSink sink;
        int progress = 0;
        std::vector<uint32_t> codes;
    };
    // The second window is refused: 255 tokens end between two statements or
    // inside a node.
    const struct {
        const char* statement;
        uint32_t code;
    } cases[] = {{"Group {} ", 0x800008a5}, {"Group { children [ ] } ", 0x80000896}};
    // "Group {}" has three tokens, so 255 tokens are 85 whole statements and the parser stops
    // where a new one should start. The other statement has six: 42 whole ones and three tokens of
    // the next, so the end comes inside a node and gives the end-of-file code.
    for (const auto& c : cases) {
        std::string text = "#VRML V2.0 utf8\n";
        for (int i = 0; i < 400; ++i) text += c.statement;
        Cancelling cancelling;
        cancelling.sink.context = &cancelling;
        cancelling.sink.report = [](void* context, uint32_t code, uint64_t, const Utf16*) -> uint64_t {
            Cancelling* self = static_cast<Cancelling*>(context);
            // The first report is answered with 1 and the second with 0.
            if (code == kCodeProgress) return ++self->progress < 2;
            self->codes.push_back(code);
            return 0;
        };
        HeapHandle heap = CreateDocumentHeap(nullptr);
        Vrml2ParseResult result;
        const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
        EXPECT_FALSE(ParseVrml2(&result, data, data + text.size(), heap, &cancelling.sink));
        // The nodes in the result live only as long as this heap, so nothing reads the result
        // afterwards; the codes are kept in the struct.
        DestroyDocumentHeap(heap);
        EXPECT_EQ(cancelling.codes, std::vector<uint32_t>{c.code}) << c.statement;
    }
}

}  // namespace

/*
 * Parses short VRML 1.0 texts and checks the node tree, the result flag and the codes reported to
 * a recording sink. Most tests build a Parsed from a body; its constructor runs the whole parse,
 * so a test only reads the outcome afterwards. Before the parser tests, the packed name tables are
 * checked against the node type table that shares their numbering. The final test hands one
 * complete text and a parse callback to the prefix sweep instead of using Parsed.
 */
#include "mesh/vrml1_parse.h"
#include "tests/mesh/prefix_sweep.h"
#include "tests/mesh/vrml1_test_support.h"

#include <gtest/gtest.h>

namespace {

// Nodes reached through Root() live only as long as this object, since destroying the ScratchHeap
// member destroys the heap they were parsed into. Tests therefore keep the Parsed in scope while
// they hold node pointers.
struct Parsed {
    ScratchHeap heap;
    OwnedText text;
    RecordingSink sink;
    Vrml1ParseResult result{};
    bool ok;
    // The header line is added here, so bodies start directly with nodes. The answer is what the
    // sink returns for a report: FieldAfterChildWarns shows that 1 lets the parse go on after a
    // warning and 0 makes it fail.
    explicit Parsed(const std::string& body, uint64_t answer = 1) : text("#VRML V1.0 ascii\n" + body) {
        // Must be set before ParseVrml1 runs, because reports are answered during the parse.
        sink.answer = answer;
        ok = ParseVrml1(&result, text.begin(), text.end(), heap.heap, &sink.sink);
    }
    // The root only holds the file's top-level nodes as children, so the first node written in a
    // body is children[0].
    ParseNode* Root() const { return result.root; }
};

TEST(Vrml1NodeTypes, TableHas49TypesWithTheirFields) {
    // 49 names give the type numbers 0 to 48; Environment, 48, is the last.
    EXPECT_EQ(PackedWordCount(kVrml1NodeTypeWords), 49u);
    struct Case {
        const char* name;
        uint32_t type;
        uint32_t fields;
        const char* lastField;
        Vrml1FieldType lastType;
    };
    const Case cases[] = {
        {"Separator", 0, 5, "pickCulling", Vrml1FieldType::SFEnum},
        {"IndexedFaceSet", 1, 4, "textureCoordIndex", Vrml1FieldType::MFLong},
        {"Material", 6, 6, "transparency", Vrml1FieldType::MFFloat},
        {"Transform", 9, 5, "center", Vrml1FieldType::SFVec3f},
        {"Texture2", 13, 4, "wrapT", Vrml1FieldType::SFEnum},
        {"__root__", 15, 0, "", Vrml1FieldType::SFLong},
        {"Cylinder", 20, 3, "height", Vrml1FieldType::SFFloat},
        {"Cone", 28, 3, "height", Vrml1FieldType::SFFloat},
        {"Switch", 29, 1, "whichChild", Vrml1FieldType::SFLong},
        {"PerspectiveCamera", 27, 7, "farDistance", Vrml1FieldType::SFFloat},
        {"FontStyle", 35, 3, "style", Vrml1FieldType::SFBitMask},
        {"Environment", 48, 6, "fogVisibility", Vrml1FieldType::SFFloat},
    };
    for (const Case& row : cases) {
        // A name's position in the packed word list is its type number, and the same number
        // indexes kVrml1NodeTypes. The ASSERT below stops a wrong or failed lookup from being used
        // as an index.
        const int32_t type =
            LookupPackedWord(kVrml1NodeTypeWords, reinterpret_cast<const uint8_t*>(row.name), std::strlen(row.name));
        ASSERT_EQ(type, int32_t(row.type)) << row.name;
        const NodeTypeInfo& info = kVrml1NodeTypes[type];
        EXPECT_EQ(info.fieldCount, row.fields) << row.name;
        // __root__ has no fields, and 0 - 1 in uint32_t would wrap to a huge index in the checks
        // below.
        if (row.fields == 0) continue;
        EXPECT_EQ(AsString(PackedWordAt(info.fieldNames, row.fields - 1)), row.lastField) << row.name;
        EXPECT_EQ(info.fieldTypes[row.fields - 1], row.lastType) << row.name;
        // The reverse direction: the field's name must lead back to its position, so farDistance,
        // the last of PerspectiveCamera's 7 fields, must give 6.
        EXPECT_EQ(FindVrml1Field(&info, reinterpret_cast<const uint8_t*>(row.lastField), std::strlen(row.lastField)),
                  int32_t(row.fields - 1));
    }
    // Every table agrees with its own field count.
    for (uint32_t i = 0; i < kVrml1NodeTypeCount; ++i)
        EXPECT_EQ(kVrml1NodeTypes[i].fieldCount == 0 ? 0u : PackedWordCount(kVrml1NodeTypes[i].fieldNames),
                  kVrml1NodeTypes[i].fieldCount)
            << i;
}

TEST(Vrml1Parser, ReadsNodesFieldsAndChildren) {
    Parsed parsed("Separator { Cube { width 3 height 4 } Sphere { radius 0.5 } }");
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.Root()->childCount, 1u);
    const ParseNode* separator = parsed.Root()->children[0];
    EXPECT_EQ(separator->nodeType, kSeparator);
    ASSERT_EQ(separator->childCount, 2u);
    const ParseNode* cube = separator->children[0];
    EXPECT_EQ(cube->nodeType, kCube);
    EXPECT_EQ(cube->fields[0].count, 1);
    EXPECT_FLOAT_EQ(cube->fields[0].value.floats[0], 3.0f);
    EXPECT_EQ(cube->fields[1].count, 1);
    // A field the text leaves out has count -1, which tells it apart from one that was given. Here
    // width and height are written and the third field is not.
    EXPECT_EQ(cube->fields[2].count, -1);
    EXPECT_FLOAT_EQ(separator->children[1]->fields[0].value.floats[0], 0.5f);
    EXPECT_TRUE(parsed.sink.reports.empty());
}

TEST(Vrml1Parser, DefUseSharesNodesAndLaterDefsWin) {
    Parsed parsed("DEF A Separator { } USE A USE A DEF A Group { } USE A");
    ASSERT_TRUE(parsed.ok);
    const ParseNode* root = parsed.Root();
    ASSERT_EQ(root->childCount, 5u);
    // USE adds the same node pointer again rather than a copy. It takes the latest DEF before it,
    // so children 1 and 2 stay the Separator while child 4 is the Group from the second DEF A.
    EXPECT_EQ(root->children[0], root->children[1]);
    EXPECT_EQ(root->children[0], root->children[2]);
    EXPECT_EQ(root->children[3], root->children[4]);
    EXPECT_NE(root->children[0], root->children[3]);
    EXPECT_EQ(AsString(root->children[0]->name), "A");
    EXPECT_EQ(root->children[3]->nodeType, kGroup);
}

TEST(Vrml1Parser, UnknownNodesAndFieldsDeclarations) {
    {
        // The declaration gives an unknown type its fields, numbered in declared order: size is 0
        // and list is 1. Cube is not a declared name, so it is read as a child.
        Parsed parsed("Gadget { fields [ SFFloat size, MFLong list ] size 2 list [1 2] Cube { } }");
        ASSERT_TRUE(parsed.ok);
        const ParseNode* gadget = parsed.Root()->children[0];
        EXPECT_EQ(gadget->nodeType, kUnknownNodeType);
        ASSERT_NE(gadget->descriptor, nullptr);
        EXPECT_EQ(gadget->fieldCount, 2u);
        EXPECT_FLOAT_EQ(gadget->fields[0].value.floats[0], 2.0f);
        EXPECT_EQ(gadget->fields[1].count, 2);
        EXPECT_EQ(gadget->childCount, 1u);
    }
    {
        // Without a fields declaration an unknown node can still hold children, but it gets no
        // descriptor.
        Parsed parsed("Gadget { Cube { } }");
        EXPECT_TRUE(parsed.ok);
        EXPECT_EQ(parsed.Root()->children[0]->descriptor, nullptr);
    }
    {
        // A known type's declaration is dropped; its fields stay the table's.
        Parsed parsed("Cube { fields [ SFFloat width ] width 5 }");
        ASSERT_TRUE(parsed.ok);
        EXPECT_EQ(parsed.Root()->children[0]->fieldCount, 3u);
    }
}

TEST(Vrml1Parser, DeclaredNameWithAZeroByteFindsNoFieldPastTheDeclared) {
    // The zero bytes split the one declared name into several packed names; a
    // lookup that lands on a later one must not index past the declared field.
    const char body[] = "Gadget { fields [ SFBitMask mas\0\x7Fl\xFD\0mask ] mask 1 }";
    // The explicit length keeps the bytes after the first embedded zero, where a plain C string
    // would end at "mas"; the - 1 drops only the literal's terminator.
    Parsed parsed(std::string(body, sizeof body - 1));
    EXPECT_FALSE(parsed.ok);
    ASSERT_FALSE(parsed.sink.reports.empty());
    EXPECT_EQ(parsed.sink.reports.back().code, kCodeVrml1MissingDefinition);
}

TEST(Vrml1Parser, FailureTable) {
    struct Case {
        const char* body;
        uint32_t code;
    };
    // The same mistake has different codes by node type: an undeclared field in Gadget, which has
    // no declaration, reports the missing fields keyword, while in the known type Cube it reports
    // a missing definition.
    const Case cases[] = {
        {"Separator {", kCodeVrml1EndOfFile},
        {"Separator", kCodeVrml1EndOfFile},
        {"Separator Cube {}", kCodeVrml1MissingBrace},
        {"{ }", kCodeVrml1MissingDefinition},
        {"Gadget { fields [ SFWhat size ] }", kCodeVrml1InvalidFieldType},
        {"Gadget { size 2 }", kCodeVrml1MissingFieldsKeyword},
        {"Cube { colour 2 }", kCodeVrml1MissingDefinition},
        {"Cube { 2 }", kCodeVrml1MissingDefinition},
        {"USE nothing", kCodeVrmlUseWithoutDef},
        {"DEF 1a Cube { }", kCodeVrml1NameStartsWithDigit},
        {"Cube { width }", kCodeVrml1MissingNumber},
        {"Info { string \"open }", kCodeVrml1MissingString},
        {"Sphere { radius 1 Cube { } Cube ", kCodeVrml1EndOfFile},
    };
    for (const Case& row : cases) {
        Parsed parsed(row.body);
        EXPECT_FALSE(parsed.ok) << row.body;
        ASSERT_FALSE(parsed.sink.reports.empty()) << row.body;
        // Only the last report is compared, so a row may have earlier ones.
        EXPECT_EQ(parsed.sink.reports.back().code, row.code) << row.body;
    }
}

TEST(Vrml1Parser, TooManyCustomFields) {
    std::string body = "Gadget { fields [";
    for (int i = 0; i < 256; ++i) body += " SFFloat f" + std::to_string(i);
    body += " ] }";
    Parsed parsed(body);
    EXPECT_FALSE(parsed.ok);
    // Comparing the whole list also proves that the parse stops at the first report. The limit is
    // 255: f0 to f255 is one too many, while f0 to f254 fits and its last field is still readable
    // at index 254.
    EXPECT_EQ(Codes(parsed.sink), std::vector<uint32_t>{kCodeVrml1TooManyCustomFields});
    std::string fits = "Gadget { fields [";
    for (int i = 0; i < 255; ++i) fits += " SFFloat f" + std::to_string(i);
    fits += " ] f254 3 }";
    Parsed fitting(fits);
    ASSERT_TRUE(fitting.ok);
    EXPECT_FLOAT_EQ(fitting.Root()->children[0]->fields[254].value.floats[0], 3.0f);
}

TEST(Vrml1Parser, FieldAfterChildWarns) {
    {
        Parsed parsed("Cube { Sphere { } height 7 }");
        ASSERT_TRUE(parsed.ok);
        EXPECT_EQ(Codes(parsed.sink), std::vector<uint32_t>{kCodeVrml1ChildrenBeforeFields});
        // After the warning is accepted, the late value is still stored in the field, here height
        // at index 1.
        EXPECT_FLOAT_EQ(parsed.Root()->children[0]->fields[1].value.floats[0], 7.0f);
    }
    {
        Parsed parsed("Cube { Sphere { } height 7 }", 0);
        EXPECT_FALSE(parsed.ok);
    }
}

TEST(Vrml1Parser, NestingLimit) {
    // Each brace is closed again, so depth is the only thing that can fail: 126 nested groups are
    // accepted and 127 are refused.
    auto nested = [](int depth) {
        std::string body;
        for (int i = 0; i < depth; ++i) body += "Group { ";
        for (int i = 0; i < depth; ++i) body += "} ";
        return body;
    };
    Parsed fits(nested(126));
    EXPECT_TRUE(fits.ok);
    Parsed deep(nested(127));
    EXPECT_FALSE(deep.ok);
    EXPECT_EQ(Codes(deep.sink), std::vector<uint32_t>{kCodeVrmlNestingTooDeep});
}

TEST(Vrml1Parser, DefNearTheEndIsATypeName) {
    // Fewer than five bytes left: "DEF" is read as an unknown node type name.
    Parsed parsed("DEF{}");
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.Root()->children[0]->nodeType, kUnknownNodeType);
}

TEST(Vrml1Parser, ManyChildrenAndAnEmptyFile) {
    std::string body;
    // No white space separates the nodes, so the braces alone must end each name.
    for (int i = 0; i < 1000; ++i) body += "Group{}";
    Parsed parsed(body);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.Root()->childCount, 1000u);
    Parsed empty("  # only a comment\n");
    // A file with nothing but a comment succeeds and still has a root, with no children.
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.Root()->childCount, 0u);
}

TEST(Vrml1Parser, TruncationSweep) {
    // The text carries its own header because Parsed is not used, and it mixes number lists, an
    // escaped string, a bit mask, a hexadecimal image value and DEF/USE, so that cuts fall inside
    // many kinds of token.
    const PrefixSweep sweep = {
        "VRML 1.0 parse",
        [](const uint8_t* data, const uint8_t* end, HeapHandle heap, const DiagnosticSink* sink) {
            Vrml1ParseResult result;
            return ParseVrml1(&result, data, end, heap, sink);
        },
        "#VRML V1.0 ascii\nDEF S Separator { Material { diffuseColor [1 0 0, 0 1 0] } "
        "Coordinate3 { point [0 0 0, 1 0 0, 1 1 0] } IndexedFaceSet { coordIndex [0, 1, 2, -1] } "
        "Info { string \"x\\\"y\" } Cylinder { parts (SIDES | TOP) } Texture2 { image 1 1 1 0xFF } } USE S",
        0,
        // The integer reader refuses a lone sign without a code of its own.
        "-"};
    // A cut between the minus and the 1 of the -1 in coordIndex leaves the lone sign that the last
    // entry of the sweep names.
    ExpectEveryPrefixReadOrReported(sweep);
}

}  // namespace

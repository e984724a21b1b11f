/*
 * Turns VRML 1.0 text into a graph of ParseNodes in the caller's heap, using recursive descent
 * over one shared cursor. Tables built at compile time give known node types their field names and
 * value types, and a node's type index picks the descriptor through which its fields are stored.
 * ReadStatement looks at the first letter and goes on to a child node, a DEF or USE, or a field,
 * while ReadNode calls it back for each statement between braces. A false return unwinds the whole
 * parse, so counters and cursor are not restored on failure. USE shares a node by pointer, which
 * makes the result a graph and not a tree.
 */
#include "mesh/vrml1_parse.h"

#include "foundation/bytes.h"

// ---- the node-type table ----
// One row per node type: its enumerator, its name, its fields' names in field
// order as a packed word table, one type byte per field.

static constexpr char kNodeTypeNames[] =
    "Separator\0IndexedFaceSet\0Coordinate3\0Normal\0NormalBinding\0ShapeHints\0Material\0Info\0"
    "MatrixTransform\0Transform\0MaterialBinding\0TextureCoordinate2\0Translation\0Texture2\0"
    "Texture2Transform\0__root__\0IndexedLineSet\0Group\0Rotation\0Cube\0Cylinder\0TransformSeparator\0"
    "Sphere\0Scale\0WWWInline\0PointLight\0DirectionalLight\0PerspectiveCamera\0Cone\0Switch\0LOD\0"
    "WWWAnchor\0SpotLight\0AsciiText\0PointSet\0FontStyle\0OrthographicCamera\0BaseColor\0"
    "TriangleStripSet\0Callback\0LevelOfDetail\0DrawStyle\0FaceSet\0RotationXYZ\0"
    "TextureCoordinateBinding\0BackgroundColor\0BackgroundImage\0LightModel\0Environment";
// Packed at compile time, so that a type name read from the file can be looked up directly. The
// index found is also the Vrml1NodeType value, which is why the names must stand in enumerator
// order.
static constexpr auto kNodeTypeTable = PackWords<PackedSizeOf(kNodeTypeNames)>(kNodeTypeNames);
// Checks only the number of names; their order is checked per type by the NameIndexOf assertion in
// VRML1_NODE.
static_assert(NameCountOf(kNodeTypeNames) == kVrml1NodeTypeCount, "one name per node type");

// Single-letter aliases keep the per-node type lists readable.
using T1 = Vrml1FieldType;
// F, E and the other aliases pair with the field names by position, so the two lists of a node
// must be edited together.
static constexpr T1 L = T1::SFLong, F = T1::SFFloat, S = T1::SFString, V2 = T1::SFVec2f, V3 = T1::SFVec3f,
                    C = T1::SFColor, B = T1::SFBool, R = T1::SFRotation, E = T1::SFEnum, M = T1::SFMatrix,
                    IMG = T1::SFImage, ML = T1::MFLong, MF = T1::MFFloat, MS = T1::MFString, MV2 = T1::MFVec2f,
                    MV3 = T1::MFVec3f, MC = T1::MFColor, BM = T1::SFBitMask;

// A node without fields keeps one unused type (L) in its list.
#define VRML1_NODE(type, name, fields, ...)                                                               \
    static constexpr auto type##Fields = PackWords<PackedSizeOf(fields)>(fields);                         \
    static constexpr Vrml1FieldType type##Types[] = {__VA_ARGS__};                                       \
    static constexpr uint8_t type##FieldCount = uint8_t(NameCountOf(fields));                              \
    static_assert(NameIndexOf(kNodeTypeNames, name) == type, #type " is the node type named " name);      \
    static_assert(sizeof(type##Types) == (type##FieldCount ? type##FieldCount : 1), #type " field count")

// A field's position is its index in the names, in the types and in ParseNode::fields alike. Here
// pickCulling is index 4, so a parsed node holds its value in fields[4].
VRML1_NODE(kSeparator, "Separator", "renderCulling\0renderCaching\0boundingBoxCaching\0directVizCaching\0pickCulling",
           E, E, E, E, E);
VRML1_NODE(kIndexedFaceSet, "IndexedFaceSet", "coordIndex\0materialIndex\0normalIndex\0textureCoordIndex",
           ML, ML, ML, ML);
VRML1_NODE(kCoordinate3, "Coordinate3", "point", MV3);
VRML1_NODE(kNormal, "Normal", "vector", MV3);
VRML1_NODE(kNormalBinding, "NormalBinding", "value", E);
// The assertion compares counts, not meaning: creaseAngle gets F because both stand fourth.
// Swapping two types would still compile and make the reader parse those fields wrongly.
VRML1_NODE(kShapeHints, "ShapeHints", "vertexOrdering\0shapeType\0faceType\0creaseAngle", E, E, E, F);
VRML1_NODE(kMaterial, "Material", "ambientColor\0diffuseColor\0specularColor\0emissiveColor\0shininess\0transparency",
           MC, MC, MC, MC, MF, MF);
VRML1_NODE(kInfo, "Info", "string", S);
VRML1_NODE(kMatrixTransform, "MatrixTransform", "matrix", M);
VRML1_NODE(kTransform, "Transform", "translation\0rotation\0scaleFactor\0scaleOrientation\0center", V3, R, V3, R, V3);
VRML1_NODE(kMaterialBinding, "MaterialBinding", "value", E);
VRML1_NODE(kTextureCoordinate2, "TextureCoordinate2", "point", MV2);
VRML1_NODE(kTranslation, "Translation", "translation", V3);
VRML1_NODE(kTexture2, "Texture2", "filename\0image\0wrapS\0wrapT", S, IMG, E, E);
VRML1_NODE(kTexture2Transform, "Texture2Transform", "translation\0rotation\0scaleFactor\0center", V2, F, V2, V2);
// The empty name list counts as zero fields, yet the type array needs one element, since C++ has
// no zero-length arrays. The non-null pointer it yields is also what EveryNodeTypeHasARow looks
// for.
VRML1_NODE(kRoot, "__root__", "", L);
VRML1_NODE(kIndexedLineSet, "IndexedLineSet", "coordIndex\0materialIndex\0normalIndex\0textureCoordIndex",
           ML, ML, ML, ML);
VRML1_NODE(kGroup, "Group", "", L);
VRML1_NODE(kRotation, "Rotation", "rotation", R);
VRML1_NODE(kCube, "Cube", "width\0height\0depth", F, F, F);
VRML1_NODE(kCylinder, "Cylinder", "parts\0radius\0height", BM, F, F);
VRML1_NODE(kTransformSeparator, "TransformSeparator", "", L);
VRML1_NODE(kSphere, "Sphere", "radius", F);
VRML1_NODE(kScale, "Scale", "scaleFactor", V3);
VRML1_NODE(kWWWInline, "WWWInline", "name\0bboxSize\0bboxCenter", S, V3, V3);
VRML1_NODE(kPointLight, "PointLight", "on\0intensity\0color\0location", B, F, C, V3);
VRML1_NODE(kDirectionalLight, "DirectionalLight", "on\0intensity\0color\0direction", B, F, C, V3);
VRML1_NODE(kPerspectiveCamera, "PerspectiveCamera",
           "position\0orientation\0focalDistance\0heightAngle\0aspectRatio\0nearDistance\0farDistance",
           V3, R, F, F, F, F, F);
VRML1_NODE(kCone, "Cone", "parts\0bottomRadius\0height", BM, F, F);
VRML1_NODE(kSwitch, "Switch", "whichChild", L);
VRML1_NODE(kLOD, "LOD", "range\0center", MF, V3);
VRML1_NODE(kWWWAnchor, "WWWAnchor", "name\0description\0map\0renderCulling", S, S, E, E);
VRML1_NODE(kSpotLight, "SpotLight", "on\0intensity\0color\0location\0direction\0dropOffRate\0cutOffAngle",
           B, F, C, V3, V3, F, F);
VRML1_NODE(kAsciiText, "AsciiText", "string\0spacing\0justification\0width", MS, F, E, MF);
VRML1_NODE(kPointSet, "PointSet", "startIndex\0numPoints", L, L);
VRML1_NODE(kFontStyle, "FontStyle", "size\0family\0style", F, E, BM);
VRML1_NODE(kOrthographicCamera, "OrthographicCamera",
           "position\0orientation\0focalDistance\0height\0aspectRatio\0nearDistance\0farDistance",
           V3, R, F, F, F, F, F);
VRML1_NODE(kBaseColor, "BaseColor", "rgb", MC);
VRML1_NODE(kTriangleStripSet, "TriangleStripSet", "numVertices", ML);
VRML1_NODE(kCallback, "Callback", "", L);
VRML1_NODE(kLevelOfDetail, "LevelOfDetail", "screenArea", MF);
VRML1_NODE(kDrawStyle, "DrawStyle", "style\0pointSize\0lineWidth\0linePattern\0linePatternScaleFactor", E, F, F, L, L);
VRML1_NODE(kFaceSet, "FaceSet", "numVertices", ML);
VRML1_NODE(kRotationXYZ, "RotationXYZ", "axis\0angle", S, F);
VRML1_NODE(kTextureCoordinateBinding, "TextureCoordinateBinding", "value", E);
VRML1_NODE(kBackgroundColor, "BackgroundColor", "rgb\0string", C, S);
VRML1_NODE(kBackgroundImage, "BackgroundImage", "string", S);
VRML1_NODE(kLightModel, "LightModel", "model", S);
VRML1_NODE(kEnvironment, "Environment", "ambientIntensity\0ambientColor\0attenuation\0fogType\0fogColor\0fogVisibility",
           F, C, C, E, C, F);

// Wraps the array because a function cannot return a plain C array, and BuildNodeTypes has to
// return the filled rows by value.
struct NodeTypeRows {
    NodeTypeInfo rows[kVrml1NodeTypeCount];
};

// Writes the row at the enumerator's own index, so the order of the entries in BuildNodeTypes does
// not matter.
#define VRML1_ENTRY(type) table.rows[type] = {type##Fields.words, type##Types, type##FieldCount}

// Starts from a zeroed table, so a type without an entry keeps a null fieldTypes and the assertion
// below stops the build. A new node type needs a name, a VRML1_NODE and an entry here.
static constexpr NodeTypeRows BuildNodeTypes() {
    NodeTypeRows table{};
    VRML1_ENTRY(kSeparator);
    VRML1_ENTRY(kIndexedFaceSet);
    VRML1_ENTRY(kCoordinate3);
    VRML1_ENTRY(kNormal);
    VRML1_ENTRY(kNormalBinding);
    VRML1_ENTRY(kShapeHints);
    VRML1_ENTRY(kMaterial);
    VRML1_ENTRY(kInfo);
    VRML1_ENTRY(kMatrixTransform);
    VRML1_ENTRY(kTransform);
    VRML1_ENTRY(kMaterialBinding);
    VRML1_ENTRY(kTextureCoordinate2);
    VRML1_ENTRY(kTranslation);
    VRML1_ENTRY(kTexture2);
    VRML1_ENTRY(kTexture2Transform);
    VRML1_ENTRY(kRoot);
    VRML1_ENTRY(kIndexedLineSet);
    VRML1_ENTRY(kGroup);
    VRML1_ENTRY(kRotation);
    VRML1_ENTRY(kCube);
    VRML1_ENTRY(kCylinder);
    VRML1_ENTRY(kTransformSeparator);
    VRML1_ENTRY(kSphere);
    VRML1_ENTRY(kScale);
    VRML1_ENTRY(kWWWInline);
    VRML1_ENTRY(kPointLight);
    VRML1_ENTRY(kDirectionalLight);
    VRML1_ENTRY(kPerspectiveCamera);
    VRML1_ENTRY(kCone);
    VRML1_ENTRY(kSwitch);
    VRML1_ENTRY(kLOD);
    VRML1_ENTRY(kWWWAnchor);
    VRML1_ENTRY(kSpotLight);
    VRML1_ENTRY(kAsciiText);
    VRML1_ENTRY(kPointSet);
    VRML1_ENTRY(kFontStyle);
    VRML1_ENTRY(kOrthographicCamera);
    VRML1_ENTRY(kBaseColor);
    VRML1_ENTRY(kTriangleStripSet);
    VRML1_ENTRY(kCallback);
    VRML1_ENTRY(kLevelOfDetail);
    VRML1_ENTRY(kDrawStyle);
    VRML1_ENTRY(kFaceSet);
    VRML1_ENTRY(kRotationXYZ);
    VRML1_ENTRY(kTextureCoordinateBinding);
    VRML1_ENTRY(kBackgroundColor);
    VRML1_ENTRY(kBackgroundImage);
    VRML1_ENTRY(kLightModel);
    VRML1_ENTRY(kEnvironment);
    return table;
}

static constexpr NodeTypeRows kNodeTypeRows = BuildNodeTypes();

// Tests fieldTypes and not fieldCount, because a count of zero is valid for types such as Group.
static constexpr bool EveryNodeTypeHasARow() {
    for (const NodeTypeInfo& row : kNodeTypeRows.rows)
        if (!row.fieldTypes) return false;
    return true;
}
static_assert(EveryNodeTypeHasARow(), "one row per node type");

// Valid indices run from 0 to kVrml1NodeTypeCount - 1. kUnknownNodeType equals that count, so it
// lies one past the last row and must not be used as an index.
const NodeTypeInfo* const kVrml1NodeTypes = kNodeTypeRows.rows;
const uint32_t* const kVrml1NodeTypeWords = kNodeTypeTable.words;

// Serves both the built-in descriptors and those made by ReadFieldsDeclaration. A null descriptor
// or one without fields gives kWordNotFound before the name table is touched.
int32_t FindVrml1Field(const NodeTypeInfo* descriptor, const uint8_t* name, uint64_t length) {
    if (!descriptor || descriptor->fieldCount == 0) return kWordNotFound;
    // A declared name holding a zero byte packs as more than one name, so the
    // table can answer past the declared fields.
    const int32_t index = LookupPackedWord(descriptor->fieldNames, name, length);
    return index < int32_t(descriptor->fieldCount) ? index : kWordNotFound;
}

// ---- the parser ----

struct DefEntry {
    // Unique within the table: RegisterDef overwrites the entry when a name is defined again.
    Vrml1Text name;
    // The latest finished node of that name, which a USE appends as a child. It points into the
    // parse heap and is not owned here.
    ParseNode* node;
};

// State of one ParseVrml1 call, passed down through the recursion. It starts out zeroed, which
// means no DEF table and no open node.
struct Vrml1Parser {
    Vrml1Cursor cursor;
    DefEntry* defs;  // process heap, released at the end
    uint32_t defCount;
    // Entries allocated in defs; defCount never exceeds it.
    uint32_t defRoom;
    // Nodes whose closing brace has not been reached yet, without the root. This also bounds the
    // recursion of ReadNode.
    uint32_t depth;
    // Nodes made by ReadNode. A USE adds nothing, and the root is added when the parse ends.
    uint32_t nodeCount;
};

// The lengths are compared first, so the byte comparison never runs past the shorter text. No
// folding of case is done here.
static bool SameText(Vrml1Text a, Vrml1Text b) {
    return a.length == b.length && CompareBytes(a.bytes, b.bytes, size_t(a.length)) == 0;
}

static bool IsUpper(uint8_t byte) { return byte >= 'A' && byte <= 'Z'; }
static bool IsLower(uint8_t byte) { return byte >= 'a' && byte <= 'z'; }
// Bytes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return. '#' counts
// because a comment may follow a keyword directly.
static bool IsSpaceOrComment(uint8_t byte) { return byte == ' ' || (byte >= 9 && byte <= 13) || byte == '#'; }

// Children arrays double whenever the count reaches a power of two, so a node
// of n children costs O(n) copies.
static bool AppendChild(Vrml1Parser* parser, ParseNode* parent, ParseNode* child) {
    const uint32_t count = parent->childCount;
    if (count >= kVrml1ListLimit) return Vrml1Fail(&parser->cursor, kCodeVrmlTooManyChildren);
    // True for 0, 1, 2, 4, 8 and so on, exactly when the array is full. With 4 children, 4 & 3 is
    // 0 and the room grows to 8; with 5, 5 & 4 is 4 and a slot is free. The room therefore needs
    // no field of its own, but the count must only ever rise by one.
    if ((count & (count - 1)) == 0) {
        const uint64_t room = count == 0 ? 1 : uint64_t(count) * 2;
        ParseNode** grown =
            count == 0 ? AllocArrayOf<ParseNode*>(parser->cursor.heap, room, parser->cursor.sink)
                       : static_cast<ParseNode**>(ReallocArray(parser->cursor.heap, parent->children, room,
                                                               sizeof(ParseNode*), parser->cursor.sink));
        // The old array and count stay in place on failure, so the parent still describes its
        // existing children.
        if (!grown) return false;
        parent->children = grown;
    }
    parent->children[count] = child;
    parent->childCount = count + 1;
    return true;
}

// Gives a node its value slots. It runs once the descriptor is known: at once for a built-in type,
// after the 'fields' declaration for an unknown one.
static bool AllocFields(Vrml1Parser* parser, ParseNode* node, uint8_t fieldCount) {
    node->fieldCount = fieldCount;
    node->fields = nullptr;
    if (fieldCount == 0) return true;
    node->fields = AllocArrayOf<FieldValue>(parser->cursor.heap, fieldCount, parser->cursor.sink);
    if (!node->fields) return false;
    FillBytes(node->fields, 0, sizeof(FieldValue) * fieldCount);
    // The zero fill would leave a count of 0, which looks like an empty list; -1 keeps a field the
    // file never mentions apart from that.
    for (uint32_t i = 0; i < fieldCount; ++i) node->fields[i].count = -1;
    return true;
}

// Declared ahead because nodes contain statements and statements can contain nodes.
static bool ReadStatement(Vrml1Parser* parser, ParseNode* current);

// Reads a type name and its braced body, and appends the node to parent. On success the cursor
// stands just past the closing brace and *made is set; on failure *made is left untouched.
static bool ReadNode(Vrml1Parser* parser, ParseNode* parent, ParseNode** made) {
    Vrml1Cursor* cursor = &parser->cursor;
    Vrml1Text typeName;
    if (!Vrml1ReadNodeTypeName(cursor, &typeName)) return false;
    // With 126 nodes already open, 126 + 1 exceeds kVrml1MaxDepth and the parse fails, so 126
    // levels below the root are accepted and the next is refused before anything is allocated for
    // it.
    if (parser->depth + 1 > kVrml1MaxDepth) return Vrml1Fail(cursor, kCodeVrmlNestingTooDeep);
    ++parser->depth;
    ParseNode* node = AllocArrayOf<ParseNode>(cursor->heap, 1, cursor->sink);
    if (!node) return false;
    FillBytes(node, 0, sizeof *node);
    ++parser->nodeCount;
    const int32_t type = LookupPackedWord(kNodeTypeTable.words, typeName.bytes, typeName.length);
    if (type == kWordNotFound) {
        // The descriptor stays null from the zero fill. Such a node may still hold children, but a
        // field is an error until a 'fields' declaration supplies a descriptor.
        node->nodeType = kUnknownNodeType;
    } else {
        node->nodeType = uint8_t(type);
        node->descriptor = &kVrml1NodeTypes[type];
        if (!AllocFields(parser, node, node->descriptor->fieldCount)) return false;
    }
    // Linked before the body is read, so children keep file order and a node cut short by an error
    // is still reachable from the root.
    if (!AppendChild(parser, parent, node)) return false;
    if (!Vrml1SkipSpaceToToken(cursor)) return false;
    if (*cursor->at != '{') return Vrml1Fail(cursor, kCodeVrml1MissingBrace);
    ++cursor->at;
    for (;;) {
        // Must succeed before the cursor is read, since the brace test and ReadStatement both look
        // at the current byte. A body without a closing brace ends here.
        if (!Vrml1SkipSpaceToToken(cursor)) return false;
        if (*cursor->at == '}') break;
        if (!ReadStatement(parser, node)) return false;
    }
    ++cursor->at;
    // Reached only on success; an error return leaves the depth raised, which is harmless as the
    // parse stops there.
    --parser->depth;
    *made = node;
    return true;
}

// Called after the node's closing brace, so a USE inside the node's own body cannot find it. That
// keeps the graph free of cycles, which matters to whoever walks it.
static bool RegisterDef(Vrml1Parser* parser, Vrml1Text name, ParseNode* node) {
    node->name = name;
    for (uint32_t i = 0; i < parser->defCount; ++i) {
        if (SameText(parser->defs[i].name, name)) {
            // The newest definition wins for later USEs. Earlier USEs hold the old node's pointer
            // and are not changed.
            parser->defs[i].node = node;
            return true;
        }
    }
    if (parser->defCount >= kVrml1ListLimit - 1) return Vrml1Fail(&parser->cursor, kCodeOutOfMemory);
    if (parser->defCount == parser->defRoom) {
        // Room goes 16, 32, 64 and so on. defs and defRoom change together, and only once the
        // larger block exists.
        const uint32_t room = parser->defRoom == 0 ? 16 : parser->defRoom * 2;
        DefEntry* grown = static_cast<DefEntry*>(
            parser->defs ? ProcessRealloc(parser->defs, uint64_t(room) * sizeof(DefEntry))
                         : ProcessAlloc(uint64_t(room) * sizeof(DefEntry)));
        if (!grown) return Vrml1Fail(&parser->cursor, kCodeOutOfMemory);
        parser->defs = grown;
        parser->defRoom = room;
    }
    parser->defs[parser->defCount++] = {name, node};
    return true;
}

// Matches a three-letter keyword followed by a space or comment. Asking for five bytes leaves at
// least one after the separator for a name. "DEFAULT" fails on its fourth byte and is read as a
// node type.
static bool StartsKeyword(const Vrml1Cursor* cursor, const char* keyword) {
    if (cursor->end - cursor->at < 5) return false;
    return cursor->at[0] == uint8_t(keyword[0]) && cursor->at[1] == uint8_t(keyword[1]) &&
           cursor->at[2] == uint8_t(keyword[2]) && IsSpaceOrComment(cursor->at[3]);
}

// A 'fields' declaration: a list of type name and field name pairs.
[[gnu::cold]]
static bool ReadFieldsDeclaration(Vrml1Parser* parser, ParseNode* node) {
    Vrml1Cursor* cursor = &parser->cursor;
    // At most 255 fields; names are packed as they are read.
    Vrml1FieldType types[256];
    // The names are held until the end because the size of the block depends on their total
    // length.
    Vrml1Text names[256];
    uint32_t count = 0;
    if (!Vrml1SkipSpaceToToken(cursor)) return false;
    // Without a bracket, exactly one pair of type and name is read; with one, pairs run up to ']'.
    const bool bracketed = *cursor->at == '[';
    if (bracketed) ++cursor->at;
    for (;;) {
        if (bracketed) {
            if (!Vrml1SkipSpaceToToken(cursor)) return false;
            // Commas are skipped wherever they stand, so they are optional between pairs and may
            // repeat or trail.
            if (*cursor->at == ',') {
                ++cursor->at;
                continue;
            }
            if (*cursor->at == ']') {
                ++cursor->at;
                break;
            }
        }
        if (!Vrml1SkipSpaceToToken(cursor)) return false;
        Vrml1Text typeName;
        if (!Vrml1ReadWord(cursor, &typeName)) return false;
        const int32_t type = LookupPackedWord(kVrml1FieldTypeWords, typeName.bytes, typeName.length);
        if (type == kWordNotFound) return Vrml1Fail(cursor, kCodeVrml1InvalidFieldType);
        Vrml1Text fieldName;
        if (!Vrml1ReadFieldName(cursor, &fieldName)) return false;
        // The count must fit the uint8_t fieldCount. The 256th pair is read and then rejected
        // before it is stored.
        if (count >= 255) return Vrml1Fail(cursor, kCodeVrml1TooManyCustomFields);
        types[count] = Vrml1FieldType(type);
        names[count] = fieldName;
        ++count;
        if (!bracketed) break;
    }
    // The declaration is still read in full, so that the cursor ends up behind it. Returning here
    // also keeps the fields array of a node that already has one from being replaced.
    if (node->descriptor) return true;  // a known type, or declared already: dropped
    // Starts at one so that a zero word closes the table after the last name.
    uint64_t words = 1;
    // Each name takes whole words with at least one zero byte behind it. Names of 4 and 5 bytes
    // take 4 / 4 + 1 = 2 and 5 / 4 + 1 = 2 words, so the two need 5 words with the closing one.
    for (uint32_t i = 0; i < count; ++i) words += names[i].length / 4 + 1;
    // Descriptor, its type bytes and its name words in one block.
    const uint64_t bytes = sizeof(NodeTypeInfo) + words * 4 + count + 1;
    uint8_t* block = static_cast<uint8_t*>(AllocArray(cursor->heap, bytes, 1, cursor->sink));
    if (!block) return false;
    // The padding and the closing word come from this fill, as only the name bytes are copied in
    // later.
    FillBytes(block, 0, size_t(bytes));
    NodeTypeInfo* descriptor = reinterpret_cast<NodeTypeInfo*>(block);
    uint32_t* table = reinterpret_cast<uint32_t*>(block + sizeof(NodeTypeInfo));
    // The single bytes go last, so the words before them stay aligned without padding.
    Vrml1FieldType* typeBytes = reinterpret_cast<Vrml1FieldType*>(block + sizeof(NodeTypeInfo) + words * 4);
    uint8_t* at = reinterpret_cast<uint8_t*>(table);
    for (uint32_t i = 0; i < count; ++i) {
        CopyBytes(at, names[i].bytes, size_t(names[i].length));
        // Must advance by the same rounding as the size sum above, or the names would run past
        // their part of the block.
        at += (names[i].length / 4 + 1) * 4;
    }
    CopyBytes(typeBytes, types, count);
    descriptor->fieldNames = table;
    descriptor->fieldTypes = typeBytes;
    descriptor->fieldCount = uint8_t(count);
    node->descriptor = descriptor;
    return AllocFields(parser, node, uint8_t(count));
}

static bool ReadField(Vrml1Parser* parser, ParseNode* node) {
    Vrml1Cursor* cursor = &parser->cursor;
    // Only a warning, but a false result from Vrml1Warn ends the parse. Children brought in by USE
    // count here too.
    if (node->childCount != 0 && !Vrml1Warn(cursor, kCodeVrml1ChildrenBeforeFields)) return false;
    Vrml1Text name;
    if (!Vrml1ReadFieldName(cursor, &name)) return false;
    // Tested before any lookup, so 'fields' is taken as a declaration in known types as well.
    if (name.length == 6 && CompareBytes(name.bytes, "fields", 6) == 0)
        return ReadFieldsDeclaration(parser, node);
    if (!node->descriptor) return Vrml1Fail(cursor, kCodeVrml1MissingFieldsKeyword);
    const int32_t field = FindVrml1Field(node->descriptor, name.bytes, name.length);
    // In a node with a descriptor, an undeclared field is an error and is not skipped, because
    // without its type the extent of its value is unknown.
    if (field == kWordNotFound) return Vrml1Fail(cursor, kCodeVrml1MissingDefinition);
    // The one index selects both the type to read and the slot to fill. A field given twice goes
    // to the same slot.
    return Vrml1ReadFieldStatement(cursor, node->descriptor->fieldTypes[field], &node->fields[field]);
}

// Expects the cursor on a token, with space already skipped. Upper case begins a node, DEF or USE
// and lower case a field; anything else is an error. At the top level an ordinary field fails, as
// the root type has none.
static bool ReadStatement(Vrml1Parser* parser, ParseNode* current) {
    Vrml1Cursor* cursor = &parser->cursor;
    const uint8_t first = *cursor->at;
    if (IsUpper(first)) {
        if (StartsKeyword(cursor, "DEF")) {
            cursor->at += 3;
            Vrml1Text name;
            if (!Vrml1ReadDefName(cursor, &name)) return false;
            ParseNode* node;
            if (!ReadNode(parser, current, &node)) return false;
            // ReadNode has already linked the node to its parent, so only the name is left to
            // record.
            return RegisterDef(parser, name, node);
        }
        if (StartsKeyword(cursor, "USE")) {
            cursor->at += 3;
            Vrml1Text name;
            if (!Vrml1ReadDefName(cursor, &name)) return false;
            for (uint32_t i = 0; i < parser->defCount; ++i)
                if (SameText(parser->defs[i].name, name)) return AppendChild(parser, current, parser->defs[i].node);
            // Only names defined earlier in the file are found; a forward reference fails.
            return Vrml1Fail(cursor, kCodeVrmlUseWithoutDef);
        }
        ParseNode* node;
        return ReadNode(parser, current, &node);
    }
    if (IsLower(first)) return ReadField(parser, current);
    return Vrml1Fail(cursor, kCodeVrml1MissingDefinition);
}

// On failure the result may still hold a partial graph, since the root is stored before the first
// statement is read. It is null only if the root itself could not be allocated. The nodes belong
// to the caller's heap and are not released here.
bool ParseVrml1(Vrml1ParseResult* result, const uint8_t* data, const uint8_t* end, HeapHandle heap,
                const DiagnosticSink* sink) {
    result->heap = heap;
    result->root = nullptr;
    result->nodeCount = 0;
    Vrml1Parser parser;
    FillBytes(&parser, 0, sizeof parser);
    parser.cursor = {data, end, heap, sink};
    Vrml1SkipHeaderLine(&parser.cursor);
    ParseNode* root = AllocArrayOf<ParseNode>(heap, 1, sink);
    if (!root) return false;
    FillBytes(root, 0, sizeof *root);
    // Built by hand, not by ReadNode, because the file has no text for it. It therefore adds
    // nothing to the depth or to the parser's node count.
    root->nodeType = kRoot;
    root->descriptor = &kVrml1NodeTypes[kRoot];
    result->root = root;
    bool ok = true;
    // At the top level the end of the data is a normal finish, so this uses the plain skip and
    // lets the loop test for the end. A file with only a header yields a root without children.
    Vrml1SkipSpace(&parser.cursor);
    while (ok && parser.cursor.at < parser.cursor.end) {
        ok = ReadStatement(&parser, root);
        if (ok) Vrml1SkipSpace(&parser.cursor);
    }
    // Runs on success and failure alike. The graph stays valid, because nodes refer to each other
    // directly and not through this table.
    ProcessFree(parser.defs);
    // The added one is the root.
    result->nodeCount = parser.nodeCount + 1;
    return ok;
}

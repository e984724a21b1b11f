#include "mesh/vrml1_parse.h"

#include "foundation/bytes.h"

// ---- the node-type table ----
// Fields of each node type in field order: names as a packed word table, one
// type byte per field.

static constexpr char kSeparatorFields[] = "renderCulling\0renderCaching\0boundingBoxCaching\0directVizCaching\0pickCulling";
static constexpr auto kSeparatorFieldTable = PackWords<PackedSizeOf(kSeparatorFields)>(kSeparatorFields);
static constexpr uint8_t kSeparatorTypes[] = {kSFEnum, kSFEnum, kSFEnum, kSFEnum, kSFEnum};
static constexpr char kIndexedFaceSetFields[] = "coordIndex\0materialIndex\0normalIndex\0textureCoordIndex";
static constexpr auto kIndexedFaceSetFieldTable = PackWords<PackedSizeOf(kIndexedFaceSetFields)>(kIndexedFaceSetFields);
static constexpr uint8_t kIndexedFaceSetTypes[] = {kMFLong, kMFLong, kMFLong, kMFLong};
static constexpr char kCoordinate3Fields[] = "point";
static constexpr auto kCoordinate3FieldTable = PackWords<PackedSizeOf(kCoordinate3Fields)>(kCoordinate3Fields);
static constexpr uint8_t kCoordinate3Types[] = {kMFVec3f};
static constexpr char kNormalFields[] = "vector";
static constexpr auto kNormalFieldTable = PackWords<PackedSizeOf(kNormalFields)>(kNormalFields);
static constexpr uint8_t kNormalTypes[] = {kMFVec3f};
static constexpr char kNormalBindingFields[] = "value";
static constexpr auto kNormalBindingFieldTable = PackWords<PackedSizeOf(kNormalBindingFields)>(kNormalBindingFields);
static constexpr uint8_t kNormalBindingTypes[] = {kSFEnum};
static constexpr char kShapeHintsFields[] = "vertexOrdering\0shapeType\0faceType\0creaseAngle";
static constexpr auto kShapeHintsFieldTable = PackWords<PackedSizeOf(kShapeHintsFields)>(kShapeHintsFields);
static constexpr uint8_t kShapeHintsTypes[] = {kSFEnum, kSFEnum, kSFEnum, kSFFloat};
static constexpr char kMaterialFields[] = "ambientColor\0diffuseColor\0specularColor\0emissiveColor\0shininess\0transparency";
static constexpr auto kMaterialFieldTable = PackWords<PackedSizeOf(kMaterialFields)>(kMaterialFields);
static constexpr uint8_t kMaterialTypes[] = {kMFColor, kMFColor, kMFColor, kMFColor, kMFFloat, kMFFloat};
static constexpr char kInfoFields[] = "string";
static constexpr auto kInfoFieldTable = PackWords<PackedSizeOf(kInfoFields)>(kInfoFields);
static constexpr uint8_t kInfoTypes[] = {kSFString};
static constexpr char kMatrixTransformFields[] = "matrix";
static constexpr auto kMatrixTransformFieldTable = PackWords<PackedSizeOf(kMatrixTransformFields)>(kMatrixTransformFields);
static constexpr uint8_t kMatrixTransformTypes[] = {kSFMatrix};
static constexpr char kTransformFields[] = "translation\0rotation\0scaleFactor\0scaleOrientation\0center";
static constexpr auto kTransformFieldTable = PackWords<PackedSizeOf(kTransformFields)>(kTransformFields);
static constexpr uint8_t kTransformTypes[] = {kSFVec3f, kSFRotation, kSFVec3f, kSFRotation, kSFVec3f};
static constexpr char kMaterialBindingFields[] = "value";
static constexpr auto kMaterialBindingFieldTable = PackWords<PackedSizeOf(kMaterialBindingFields)>(kMaterialBindingFields);
static constexpr uint8_t kMaterialBindingTypes[] = {kSFEnum};
static constexpr char kTextureCoordinate2Fields[] = "point";
static constexpr auto kTextureCoordinate2FieldTable = PackWords<PackedSizeOf(kTextureCoordinate2Fields)>(kTextureCoordinate2Fields);
static constexpr uint8_t kTextureCoordinate2Types[] = {kMFVec2f};
static constexpr char kTranslationFields[] = "translation";
static constexpr auto kTranslationFieldTable = PackWords<PackedSizeOf(kTranslationFields)>(kTranslationFields);
static constexpr uint8_t kTranslationTypes[] = {kSFVec3f};
static constexpr char kTexture2Fields[] = "filename\0image\0wrapS\0wrapT";
static constexpr auto kTexture2FieldTable = PackWords<PackedSizeOf(kTexture2Fields)>(kTexture2Fields);
static constexpr uint8_t kTexture2Types[] = {kSFString, kSFImage, kSFEnum, kSFEnum};
static constexpr char kTexture2TransformFields[] = "translation\0rotation\0scaleFactor\0center";
static constexpr auto kTexture2TransformFieldTable = PackWords<PackedSizeOf(kTexture2TransformFields)>(kTexture2TransformFields);
static constexpr uint8_t kTexture2TransformTypes[] = {kSFVec2f, kSFFloat, kSFVec2f, kSFVec2f};
static constexpr char kRootFields[] = "";
static constexpr auto kRootFieldTable = PackWords<PackedSizeOf(kRootFields)>(kRootFields);
static constexpr uint8_t kRootTypes[] = {0};
static constexpr char kIndexedLineSetFields[] = "coordIndex\0materialIndex\0normalIndex\0textureCoordIndex";
static constexpr auto kIndexedLineSetFieldTable = PackWords<PackedSizeOf(kIndexedLineSetFields)>(kIndexedLineSetFields);
static constexpr uint8_t kIndexedLineSetTypes[] = {kMFLong, kMFLong, kMFLong, kMFLong};
static constexpr char kGroupFields[] = "";
static constexpr auto kGroupFieldTable = PackWords<PackedSizeOf(kGroupFields)>(kGroupFields);
static constexpr uint8_t kGroupTypes[] = {0};
static constexpr char kRotationFields[] = "rotation";
static constexpr auto kRotationFieldTable = PackWords<PackedSizeOf(kRotationFields)>(kRotationFields);
static constexpr uint8_t kRotationTypes[] = {kSFRotation};
static constexpr char kCubeFields[] = "width\0height\0depth";
static constexpr auto kCubeFieldTable = PackWords<PackedSizeOf(kCubeFields)>(kCubeFields);
static constexpr uint8_t kCubeTypes[] = {kSFFloat, kSFFloat, kSFFloat};
static constexpr char kCylinderFields[] = "parts\0radius\0height";
static constexpr auto kCylinderFieldTable = PackWords<PackedSizeOf(kCylinderFields)>(kCylinderFields);
static constexpr uint8_t kCylinderTypes[] = {kSFBitMask, kSFFloat, kSFFloat};
static constexpr char kTransformSeparatorFields[] = "";
static constexpr auto kTransformSeparatorFieldTable = PackWords<PackedSizeOf(kTransformSeparatorFields)>(kTransformSeparatorFields);
static constexpr uint8_t kTransformSeparatorTypes[] = {0};
static constexpr char kSphereFields[] = "radius";
static constexpr auto kSphereFieldTable = PackWords<PackedSizeOf(kSphereFields)>(kSphereFields);
static constexpr uint8_t kSphereTypes[] = {kSFFloat};
static constexpr char kScaleFields[] = "scaleFactor";
static constexpr auto kScaleFieldTable = PackWords<PackedSizeOf(kScaleFields)>(kScaleFields);
static constexpr uint8_t kScaleTypes[] = {kSFVec3f};
static constexpr char kWWWInlineFields[] = "name\0bboxSize\0bboxCenter";
static constexpr auto kWWWInlineFieldTable = PackWords<PackedSizeOf(kWWWInlineFields)>(kWWWInlineFields);
static constexpr uint8_t kWWWInlineTypes[] = {kSFString, kSFVec3f, kSFVec3f};
static constexpr char kPointLightFields[] = "on\0intensity\0color\0location";
static constexpr auto kPointLightFieldTable = PackWords<PackedSizeOf(kPointLightFields)>(kPointLightFields);
static constexpr uint8_t kPointLightTypes[] = {kSFBool, kSFFloat, kSFColor, kSFVec3f};
static constexpr char kDirectionalLightFields[] = "on\0intensity\0color\0direction";
static constexpr auto kDirectionalLightFieldTable = PackWords<PackedSizeOf(kDirectionalLightFields)>(kDirectionalLightFields);
static constexpr uint8_t kDirectionalLightTypes[] = {kSFBool, kSFFloat, kSFColor, kSFVec3f};
static constexpr char kPerspectiveCameraFields[] = "position\0orientation\0focalDistance\0heightAngle\0aspectRatio\0nearDistance\0farDistance";
static constexpr auto kPerspectiveCameraFieldTable = PackWords<PackedSizeOf(kPerspectiveCameraFields)>(kPerspectiveCameraFields);
static constexpr uint8_t kPerspectiveCameraTypes[] = {kSFVec3f, kSFRotation, kSFFloat, kSFFloat, kSFFloat, kSFFloat, kSFFloat};
static constexpr char kConeFields[] = "parts\0bottomRadius\0height";
static constexpr auto kConeFieldTable = PackWords<PackedSizeOf(kConeFields)>(kConeFields);
static constexpr uint8_t kConeTypes[] = {kSFBitMask, kSFFloat, kSFFloat};
static constexpr char kSwitchFields[] = "whichChild";
static constexpr auto kSwitchFieldTable = PackWords<PackedSizeOf(kSwitchFields)>(kSwitchFields);
static constexpr uint8_t kSwitchTypes[] = {kSFLong};
static constexpr char kLODFields[] = "range\0center";
static constexpr auto kLODFieldTable = PackWords<PackedSizeOf(kLODFields)>(kLODFields);
static constexpr uint8_t kLODTypes[] = {kMFFloat, kSFVec3f};
static constexpr char kWWWAnchorFields[] = "name\0description\0map\0renderCulling";
static constexpr auto kWWWAnchorFieldTable = PackWords<PackedSizeOf(kWWWAnchorFields)>(kWWWAnchorFields);
static constexpr uint8_t kWWWAnchorTypes[] = {kSFString, kSFString, kSFEnum, kSFEnum};
static constexpr char kSpotLightFields[] = "on\0intensity\0color\0location\0direction\0dropOffRate\0cutOffAngle";
static constexpr auto kSpotLightFieldTable = PackWords<PackedSizeOf(kSpotLightFields)>(kSpotLightFields);
static constexpr uint8_t kSpotLightTypes[] = {kSFBool, kSFFloat, kSFColor, kSFVec3f, kSFVec3f, kSFFloat, kSFFloat};
static constexpr char kAsciiTextFields[] = "string\0spacing\0justification\0width";
static constexpr auto kAsciiTextFieldTable = PackWords<PackedSizeOf(kAsciiTextFields)>(kAsciiTextFields);
static constexpr uint8_t kAsciiTextTypes[] = {kMFString, kSFFloat, kSFEnum, kMFFloat};
static constexpr char kPointSetFields[] = "startIndex\0numPoints";
static constexpr auto kPointSetFieldTable = PackWords<PackedSizeOf(kPointSetFields)>(kPointSetFields);
static constexpr uint8_t kPointSetTypes[] = {kSFLong, kSFLong};
static constexpr char kFontStyleFields[] = "size\0family\0style";
static constexpr auto kFontStyleFieldTable = PackWords<PackedSizeOf(kFontStyleFields)>(kFontStyleFields);
static constexpr uint8_t kFontStyleTypes[] = {kSFFloat, kSFEnum, kSFBitMask};
static constexpr char kOrthographicCameraFields[] = "position\0orientation\0focalDistance\0height\0aspectRatio\0nearDistance\0farDistance";
static constexpr auto kOrthographicCameraFieldTable = PackWords<PackedSizeOf(kOrthographicCameraFields)>(kOrthographicCameraFields);
static constexpr uint8_t kOrthographicCameraTypes[] = {kSFVec3f, kSFRotation, kSFFloat, kSFFloat, kSFFloat, kSFFloat, kSFFloat};
static constexpr char kBaseColorFields[] = "rgb";
static constexpr auto kBaseColorFieldTable = PackWords<PackedSizeOf(kBaseColorFields)>(kBaseColorFields);
static constexpr uint8_t kBaseColorTypes[] = {kMFColor};
static constexpr char kTriangleStripSetFields[] = "numVertices";
static constexpr auto kTriangleStripSetFieldTable = PackWords<PackedSizeOf(kTriangleStripSetFields)>(kTriangleStripSetFields);
static constexpr uint8_t kTriangleStripSetTypes[] = {kMFLong};
static constexpr char kCallbackFields[] = "";
static constexpr auto kCallbackFieldTable = PackWords<PackedSizeOf(kCallbackFields)>(kCallbackFields);
static constexpr uint8_t kCallbackTypes[] = {0};
static constexpr char kLevelOfDetailFields[] = "screenArea";
static constexpr auto kLevelOfDetailFieldTable = PackWords<PackedSizeOf(kLevelOfDetailFields)>(kLevelOfDetailFields);
static constexpr uint8_t kLevelOfDetailTypes[] = {kMFFloat};
static constexpr char kDrawStyleFields[] = "style\0pointSize\0lineWidth\0linePattern\0linePatternScaleFactor";
static constexpr auto kDrawStyleFieldTable = PackWords<PackedSizeOf(kDrawStyleFields)>(kDrawStyleFields);
static constexpr uint8_t kDrawStyleTypes[] = {kSFEnum, kSFFloat, kSFFloat, kSFLong, kSFLong};
static constexpr char kFaceSetFields[] = "numVertices";
static constexpr auto kFaceSetFieldTable = PackWords<PackedSizeOf(kFaceSetFields)>(kFaceSetFields);
static constexpr uint8_t kFaceSetTypes[] = {kMFLong};
static constexpr char kRotationXYZFields[] = "axis\0angle";
static constexpr auto kRotationXYZFieldTable = PackWords<PackedSizeOf(kRotationXYZFields)>(kRotationXYZFields);
static constexpr uint8_t kRotationXYZTypes[] = {kSFString, kSFFloat};
static constexpr char kTextureCoordinateBindingFields[] = "value";
static constexpr auto kTextureCoordinateBindingFieldTable = PackWords<PackedSizeOf(kTextureCoordinateBindingFields)>(kTextureCoordinateBindingFields);
static constexpr uint8_t kTextureCoordinateBindingTypes[] = {kSFEnum};
static constexpr char kBackgroundColorFields[] = "rgb\0string";
static constexpr auto kBackgroundColorFieldTable = PackWords<PackedSizeOf(kBackgroundColorFields)>(kBackgroundColorFields);
static constexpr uint8_t kBackgroundColorTypes[] = {kSFColor, kSFString};
static constexpr char kBackgroundImageFields[] = "string";
static constexpr auto kBackgroundImageFieldTable = PackWords<PackedSizeOf(kBackgroundImageFields)>(kBackgroundImageFields);
static constexpr uint8_t kBackgroundImageTypes[] = {kSFString};
static constexpr char kLightModelFields[] = "model";
static constexpr auto kLightModelFieldTable = PackWords<PackedSizeOf(kLightModelFields)>(kLightModelFields);
static constexpr uint8_t kLightModelTypes[] = {kSFString};
static constexpr char kEnvironmentFields[] = "ambientIntensity\0ambientColor\0attenuation\0fogType\0fogColor\0fogVisibility";
static constexpr auto kEnvironmentFieldTable = PackWords<PackedSizeOf(kEnvironmentFields)>(kEnvironmentFields);
static constexpr uint8_t kEnvironmentTypes[] = {kSFFloat, kSFColor, kSFColor, kSFEnum, kSFColor, kSFFloat};

static constexpr char kNodeTypeNames[] =
    "Separator\0IndexedFaceSet\0Coordinate3\0Normal\0NormalBinding\0ShapeHints\0Material\0Info\0"
    "MatrixTransform\0Transform\0MaterialBinding\0TextureCoordinate2\0Translation\0Texture2\0"
    "Texture2Transform\0__root__\0IndexedLineSet\0Group\0Rotation\0Cube\0Cylinder\0TransformSeparator\0"
    "Sphere\0Scale\0WWWInline\0PointLight\0DirectionalLight\0PerspectiveCamera\0Cone\0Switch\0LOD\0"
    "WWWAnchor\0SpotLight\0AsciiText\0PointSet\0FontStyle\0OrthographicCamera\0BaseColor\0"
    "TriangleStripSet\0Callback\0LevelOfDetail\0DrawStyle\0FaceSet\0RotationXYZ\0"
    "TextureCoordinateBinding\0BackgroundColor\0BackgroundImage\0LightModel\0Environment";
static constexpr auto kNodeTypeTable = PackWords<PackedSizeOf(kNodeTypeNames)>(kNodeTypeNames);
static_assert(NameCountOf(kNodeTypeNames) == kVrml1NodeTypeCount, "one name per node type");

const NodeTypeInfo kVrml1NodeTypes[kVrml1NodeTypeCount] = {
    {kSeparatorFieldTable.words, kSeparatorTypes, uint8_t(NameCountOf(kSeparatorFields))},
    {kIndexedFaceSetFieldTable.words, kIndexedFaceSetTypes, uint8_t(NameCountOf(kIndexedFaceSetFields))},
    {kCoordinate3FieldTable.words, kCoordinate3Types, uint8_t(NameCountOf(kCoordinate3Fields))},
    {kNormalFieldTable.words, kNormalTypes, uint8_t(NameCountOf(kNormalFields))},
    {kNormalBindingFieldTable.words, kNormalBindingTypes, uint8_t(NameCountOf(kNormalBindingFields))},
    {kShapeHintsFieldTable.words, kShapeHintsTypes, uint8_t(NameCountOf(kShapeHintsFields))},
    {kMaterialFieldTable.words, kMaterialTypes, uint8_t(NameCountOf(kMaterialFields))},
    {kInfoFieldTable.words, kInfoTypes, uint8_t(NameCountOf(kInfoFields))},
    {kMatrixTransformFieldTable.words, kMatrixTransformTypes, uint8_t(NameCountOf(kMatrixTransformFields))},
    {kTransformFieldTable.words, kTransformTypes, uint8_t(NameCountOf(kTransformFields))},
    {kMaterialBindingFieldTable.words, kMaterialBindingTypes, uint8_t(NameCountOf(kMaterialBindingFields))},
    {kTextureCoordinate2FieldTable.words, kTextureCoordinate2Types, uint8_t(NameCountOf(kTextureCoordinate2Fields))},
    {kTranslationFieldTable.words, kTranslationTypes, uint8_t(NameCountOf(kTranslationFields))},
    {kTexture2FieldTable.words, kTexture2Types, uint8_t(NameCountOf(kTexture2Fields))},
    {kTexture2TransformFieldTable.words, kTexture2TransformTypes, uint8_t(NameCountOf(kTexture2TransformFields))},
    {kRootFieldTable.words, kRootTypes, uint8_t(NameCountOf(kRootFields))},
    {kIndexedLineSetFieldTable.words, kIndexedLineSetTypes, uint8_t(NameCountOf(kIndexedLineSetFields))},
    {kGroupFieldTable.words, kGroupTypes, uint8_t(NameCountOf(kGroupFields))},
    {kRotationFieldTable.words, kRotationTypes, uint8_t(NameCountOf(kRotationFields))},
    {kCubeFieldTable.words, kCubeTypes, uint8_t(NameCountOf(kCubeFields))},
    {kCylinderFieldTable.words, kCylinderTypes, uint8_t(NameCountOf(kCylinderFields))},
    {kTransformSeparatorFieldTable.words, kTransformSeparatorTypes, uint8_t(NameCountOf(kTransformSeparatorFields))},
    {kSphereFieldTable.words, kSphereTypes, uint8_t(NameCountOf(kSphereFields))},
    {kScaleFieldTable.words, kScaleTypes, uint8_t(NameCountOf(kScaleFields))},
    {kWWWInlineFieldTable.words, kWWWInlineTypes, uint8_t(NameCountOf(kWWWInlineFields))},
    {kPointLightFieldTable.words, kPointLightTypes, uint8_t(NameCountOf(kPointLightFields))},
    {kDirectionalLightFieldTable.words, kDirectionalLightTypes, uint8_t(NameCountOf(kDirectionalLightFields))},
    {kPerspectiveCameraFieldTable.words, kPerspectiveCameraTypes, uint8_t(NameCountOf(kPerspectiveCameraFields))},
    {kConeFieldTable.words, kConeTypes, uint8_t(NameCountOf(kConeFields))},
    {kSwitchFieldTable.words, kSwitchTypes, uint8_t(NameCountOf(kSwitchFields))},
    {kLODFieldTable.words, kLODTypes, uint8_t(NameCountOf(kLODFields))},
    {kWWWAnchorFieldTable.words, kWWWAnchorTypes, uint8_t(NameCountOf(kWWWAnchorFields))},
    {kSpotLightFieldTable.words, kSpotLightTypes, uint8_t(NameCountOf(kSpotLightFields))},
    {kAsciiTextFieldTable.words, kAsciiTextTypes, uint8_t(NameCountOf(kAsciiTextFields))},
    {kPointSetFieldTable.words, kPointSetTypes, uint8_t(NameCountOf(kPointSetFields))},
    {kFontStyleFieldTable.words, kFontStyleTypes, uint8_t(NameCountOf(kFontStyleFields))},
    {kOrthographicCameraFieldTable.words, kOrthographicCameraTypes, uint8_t(NameCountOf(kOrthographicCameraFields))},
    {kBaseColorFieldTable.words, kBaseColorTypes, uint8_t(NameCountOf(kBaseColorFields))},
    {kTriangleStripSetFieldTable.words, kTriangleStripSetTypes, uint8_t(NameCountOf(kTriangleStripSetFields))},
    {kCallbackFieldTable.words, kCallbackTypes, uint8_t(NameCountOf(kCallbackFields))},
    {kLevelOfDetailFieldTable.words, kLevelOfDetailTypes, uint8_t(NameCountOf(kLevelOfDetailFields))},
    {kDrawStyleFieldTable.words, kDrawStyleTypes, uint8_t(NameCountOf(kDrawStyleFields))},
    {kFaceSetFieldTable.words, kFaceSetTypes, uint8_t(NameCountOf(kFaceSetFields))},
    {kRotationXYZFieldTable.words, kRotationXYZTypes, uint8_t(NameCountOf(kRotationXYZFields))},
    {kTextureCoordinateBindingFieldTable.words, kTextureCoordinateBindingTypes, uint8_t(NameCountOf(kTextureCoordinateBindingFields))},
    {kBackgroundColorFieldTable.words, kBackgroundColorTypes, uint8_t(NameCountOf(kBackgroundColorFields))},
    {kBackgroundImageFieldTable.words, kBackgroundImageTypes, uint8_t(NameCountOf(kBackgroundImageFields))},
    {kLightModelFieldTable.words, kLightModelTypes, uint8_t(NameCountOf(kLightModelFields))},
    {kEnvironmentFieldTable.words, kEnvironmentTypes, uint8_t(NameCountOf(kEnvironmentFields))},
};

const uint32_t* const kVrml1NodeTypeWords = kNodeTypeTable.words;

int32_t FindVrml1Field(const NodeTypeInfo* descriptor, const uint8_t* name, uint64_t length) {
    if (!descriptor || descriptor->fieldCount == 0) return kWordNotFound;
    return LookupPackedWord(descriptor->fieldNames, name, length);
}

// ---- the parser ----

struct DefEntry {
    Vrml1Text name;
    ParseNode* node;
};

struct Vrml1Parser {
    Vrml1Cursor cursor;
    DefEntry* defs;  // process heap, released at the end
    uint32_t defCount;
    uint32_t defRoom;
    uint32_t depth;
    uint32_t nodeCount;
};

static bool SameText(Vrml1Text a, Vrml1Text b) {
    return a.length == b.length && CompareBytes(a.bytes, b.bytes, size_t(a.length)) == 0;
}

static bool IsUpper(uint8_t byte) { return byte >= 'A' && byte <= 'Z'; }
static bool IsLower(uint8_t byte) { return byte >= 'a' && byte <= 'z'; }
static bool IsSpaceOrComment(uint8_t byte) { return byte == ' ' || (byte >= 9 && byte <= 13) || byte == '#'; }

// Children arrays double whenever the count reaches a power of two, so a node
// of n children costs O(n) copies.
static bool AppendChild(Vrml1Parser* parser, ParseNode* parent, ParseNode* child) {
    const uint32_t count = parent->childCount;
    if (count >= kVrml1ListLimit) return Vrml1Fail(&parser->cursor, kCodeVrmlTooManyChildren);
    if ((count & (count - 1)) == 0) {
        const uint64_t room = count == 0 ? 1 : uint64_t(count) * 2;
        ParseNode** grown =
            count == 0 ? AllocArrayOf<ParseNode*>(parser->cursor.heap, room, parser->cursor.sink)
                       : static_cast<ParseNode**>(ReallocArray(parser->cursor.heap, parent->children, room,
                                                               sizeof(ParseNode*), parser->cursor.sink));
        if (!grown) return false;
        parent->children = grown;
    }
    parent->children[count] = child;
    parent->childCount = count + 1;
    return true;
}

static bool AllocFields(Vrml1Parser* parser, ParseNode* node, uint8_t fieldCount) {
    node->fieldCount = fieldCount;
    node->fields = nullptr;
    if (fieldCount == 0) return true;
    node->fields = AllocArrayOf<FieldValue>(parser->cursor.heap, fieldCount, parser->cursor.sink);
    if (!node->fields) return false;
    FillBytes(node->fields, 0, sizeof(FieldValue) * fieldCount);
    for (uint32_t i = 0; i < fieldCount; ++i) node->fields[i].count = -1;
    return true;
}

static bool ReadStatement(Vrml1Parser* parser, ParseNode* current);

static bool ReadNode(Vrml1Parser* parser, ParseNode* parent, ParseNode** made) {
    Vrml1Cursor* cursor = &parser->cursor;
    Vrml1Text typeName;
    if (!Vrml1ReadNodeTypeName(cursor, &typeName)) return false;
    if (parser->depth + 1 > kVrml1MaxDepth) return Vrml1Fail(cursor, kCodeVrmlNestingTooDeep);
    ++parser->depth;
    ParseNode* node = AllocArrayOf<ParseNode>(cursor->heap, 1, cursor->sink);
    if (!node) return false;
    FillBytes(node, 0, sizeof *node);
    ++parser->nodeCount;
    const int32_t type = LookupPackedWord(kNodeTypeTable.words, typeName.bytes, typeName.length);
    if (type == kWordNotFound) {
        node->nodeType = kUnknownNodeType;
    } else {
        node->nodeType = uint8_t(type);
        node->descriptor = &kVrml1NodeTypes[type];
        if (!AllocFields(parser, node, node->descriptor->fieldCount)) return false;
    }
    if (!AppendChild(parser, parent, node)) return false;
    if (!Vrml1SkipSpaceToToken(cursor)) return false;
    if (*cursor->at != '{') return Vrml1Fail(cursor, kCodeVrml1MissingBrace);
    ++cursor->at;
    for (;;) {
        if (!Vrml1SkipSpaceToToken(cursor)) return false;
        if (*cursor->at == '}') break;
        if (!ReadStatement(parser, node)) return false;
    }
    ++cursor->at;
    --parser->depth;
    *made = node;
    return true;
}

static bool RegisterDef(Vrml1Parser* parser, Vrml1Text name, ParseNode* node) {
    node->name = name;
    for (uint32_t i = 0; i < parser->defCount; ++i) {
        if (SameText(parser->defs[i].name, name)) {
            parser->defs[i].node = node;
            return true;
        }
    }
    if (parser->defCount >= kVrml1ListLimit - 1) return Vrml1Fail(&parser->cursor, kCodeOutOfMemory);
    if (parser->defCount == parser->defRoom) {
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

static bool StartsKeyword(const Vrml1Cursor* cursor, const char* keyword) {
    if (cursor->end - cursor->at < 5) return false;
    return cursor->at[0] == uint8_t(keyword[0]) && cursor->at[1] == uint8_t(keyword[1]) &&
           cursor->at[2] == uint8_t(keyword[2]) && IsSpaceOrComment(cursor->at[3]);
}

// A 'fields' declaration: a list of type name and field name pairs.
static bool ReadFieldsDeclaration(Vrml1Parser* parser, ParseNode* node) {
    Vrml1Cursor* cursor = &parser->cursor;
    // At most 255 fields; names are packed as they are read.
    uint8_t types[256];
    Vrml1Text names[256];
    uint32_t count = 0;
    if (!Vrml1SkipSpaceToToken(cursor)) return false;
    const bool bracketed = *cursor->at == '[';
    if (bracketed) ++cursor->at;
    for (;;) {
        if (bracketed) {
            if (!Vrml1SkipSpaceToToken(cursor)) return false;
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
        if (count >= 255) return Vrml1Fail(cursor, kCodeVrml1TooManyCustomFields);
        types[count] = uint8_t(type);
        names[count] = fieldName;
        ++count;
        if (!bracketed) break;
    }
    if (node->descriptor) return true;  // a known type, or declared already: dropped
    uint64_t words = 1;
    for (uint32_t i = 0; i < count; ++i) words += names[i].length / 4 + 1;
    // Descriptor, its type bytes and its name words in one block.
    const uint64_t bytes = sizeof(NodeTypeInfo) + words * 4 + count + 1;
    uint8_t* block = static_cast<uint8_t*>(AllocArray(cursor->heap, bytes, 1, cursor->sink));
    if (!block) return false;
    FillBytes(block, 0, size_t(bytes));
    NodeTypeInfo* descriptor = reinterpret_cast<NodeTypeInfo*>(block);
    uint32_t* table = reinterpret_cast<uint32_t*>(block + sizeof(NodeTypeInfo));
    uint8_t* typeBytes = block + sizeof(NodeTypeInfo) + words * 4;
    uint8_t* at = reinterpret_cast<uint8_t*>(table);
    for (uint32_t i = 0; i < count; ++i) {
        CopyBytes(at, names[i].bytes, size_t(names[i].length));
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
    if (node->childCount != 0 && !Vrml1Warn(cursor, kCodeVrml1ChildrenBeforeFields)) return false;
    Vrml1Text name;
    if (!Vrml1ReadFieldName(cursor, &name)) return false;
    if (name.length == 6 && CompareBytes(name.bytes, "fields", 6) == 0)
        return ReadFieldsDeclaration(parser, node);
    if (!node->descriptor) return Vrml1Fail(cursor, kCodeVrml1MissingFieldsKeyword);
    const int32_t field = FindVrml1Field(node->descriptor, name.bytes, name.length);
    if (field == kWordNotFound) return Vrml1Fail(cursor, kCodeVrml1MissingDefinition);
    return Vrml1ReadFieldStatement(cursor, node->descriptor->fieldTypes[field], &node->fields[field]);
}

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
            return RegisterDef(parser, name, node);
        }
        if (StartsKeyword(cursor, "USE")) {
            cursor->at += 3;
            Vrml1Text name;
            if (!Vrml1ReadDefName(cursor, &name)) return false;
            for (uint32_t i = 0; i < parser->defCount; ++i)
                if (SameText(parser->defs[i].name, name)) return AppendChild(parser, current, parser->defs[i].node);
            return Vrml1Fail(cursor, kCodeVrmlUseWithoutDef);
        }
        ParseNode* node;
        return ReadNode(parser, current, &node);
    }
    if (IsLower(first)) return ReadField(parser, current);
    return Vrml1Fail(cursor, kCodeVrml1MissingDefinition);
}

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
    root->nodeType = kRoot;
    root->descriptor = &kVrml1NodeTypes[kRoot];
    result->root = root;
    bool ok = true;
    Vrml1SkipSpace(&parser.cursor);
    while (ok && parser.cursor.at < parser.cursor.end) {
        ok = ReadStatement(&parser, root);
        if (ok) Vrml1SkipSpace(&parser.cursor);
    }
    ProcessFree(parser.defs);
    result->nodeCount = parser.nodeCount + 1;
    return ok;
}

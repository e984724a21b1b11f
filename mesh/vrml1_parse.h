// VRML 1.0 parser: the node grammar, the node-type table and DEF/USE
// sharing. The result is a graph of parse nodes in the parse heap.
#pragma once

#include "mesh/vrml1_tokens.h"

struct NodeTypeInfo {
    const uint32_t* fieldNames;  // packed word table, in field order
    const Vrml1FieldType* fieldTypes;
    uint8_t fieldCount;
};

enum Vrml1NodeType : uint8_t {
    kSeparator = 0,
    kIndexedFaceSet = 1,
    kCoordinate3 = 2,
    kNormal = 3,
    kNormalBinding = 4,
    kShapeHints = 5,
    kMaterial = 6,
    kInfo = 7,
    kMatrixTransform = 8,
    kTransform = 9,
    kMaterialBinding = 10,
    kTextureCoordinate2 = 11,
    kTranslation = 12,
    kTexture2 = 13,
    kTexture2Transform = 14,
    kRoot = 15,
    kIndexedLineSet = 16,
    kGroup = 17,
    kRotation = 18,
    kCube = 19,
    kCylinder = 20,
    kTransformSeparator = 21,
    kSphere = 22,
    kScale = 23,
    kWWWInline = 24,
    kPointLight = 25,
    kDirectionalLight = 26,
    kPerspectiveCamera = 27,
    kCone = 28,
    kSwitch = 29,
    kLOD = 30,
    kWWWAnchor = 31,
    kSpotLight = 32,
    kAsciiText = 33,
    kPointSet = 34,
    kFontStyle = 35,
    kOrthographicCamera = 36,
    kBaseColor = 37,
    kTriangleStripSet = 38,
    kCallback = 39,
    kLevelOfDetail = 40,
    kDrawStyle = 41,
    kFaceSet = 42,
    kRotationXYZ = 43,
    kTextureCoordinateBinding = 44,
    kBackgroundColor = 45,
    kBackgroundImage = 46,
    kLightModel = 47,
    kEnvironment = 48,
    kVrml1NodeTypeCount = 49,
    kUnknownNodeType = 49,
};

struct ParseNode {
    const NodeTypeInfo* descriptor;  // null for an unknown type without 'fields'
    uint8_t nodeType;
    uint8_t fieldCount;
    uint32_t childCount;
    FieldValue* fields;
    ParseNode** children;  // room grows to the next power of two
    Vrml1Text name;        // DEF name, or empty
};

struct Vrml1ParseResult {
    HeapHandle heap;
    ParseNode* root;
    uint32_t nodeCount;  // parse nodes created (uses not counted)
};

// Nodes may nest this deep below the root.
constexpr uint32_t kVrml1MaxDepth = 126;

extern const NodeTypeInfo* const kVrml1NodeTypes;  // kVrml1NodeTypeCount rows, by Vrml1NodeType
extern const uint32_t* const kVrml1NodeTypeWords;

// Position of the field in the descriptor, or kWordNotFound.
int32_t FindVrml1Field(const NodeTypeInfo* descriptor, const uint8_t* name, uint64_t length);

bool ParseVrml1(Vrml1ParseResult* result, const uint8_t* data, const uint8_t* end, HeapHandle heap,
                const DiagnosticSink* sink);

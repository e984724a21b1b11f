// VRML 2.0 parse records: field types, the built-in node types with their
// fields, parse nodes, field slots, prototypes and DEF entries. Everything
// lives in the parse heap and points into the mapped file.
#pragma once

#include "foundation/types.h"

enum Vrml2FieldType : uint8_t {
    kSFVec3f2 = 0,
    kSFRotation2 = 1,
    kSFFloat2 = 2,
    kSFColor2 = 3,
    kSFInt322 = 4,
    kSFNode2 = 5,
    kSFString2 = 6,
    kSFVec2f2 = 7,
    kSFBool2 = 8,
    kSFTime2 = 9,
    kSFImage2 = 10,
    kMFVec3f2 = 11,
    kMFRotation2 = 12,
    kMFFloat2 = 13,
    kMFColor2 = 14,
    kMFInt322 = 15,
    kMFNode2 = 16,
    kMFString2 = 17,
    kMFVec2f2 = 18,
    kVrml2FieldTypeCount = 19,
};

// A list type k holds elements of the single type k - 11.
constexpr uint8_t kVrml2FirstListType = 11;
inline bool IsVrml2ListType(uint8_t type) { return type >= kVrml2FirstListType; }
// Bytes of one list element of a list type (0 for single types).
uint32_t Vrml2ElementSize(uint8_t listType);

// The built-in node types; an instance of a prototype has type 54.
enum Vrml2NodeType : uint8_t {
    kTransform2 = 0, kShape2 = 1, kMaterial2 = 2, kAppearance2 = 3, kIndexedFaceSet2 = 4,
    kCoordinate2 = 5, kBox2 = 6, kNavigationInfo2 = 7, kNormal2 = 8, kGroup2 = 9,
    kOrientationInterpolator2 = 10, kPositionInterpolator2 = 11, kViewpoint2 = 12, kScript2 = 13,
    kTouchSensor2 = 14, kSphere2 = 15, kTimeSensor2 = 16, kImageTexture2 = 17, kLOD2 = 18,
    kCylinder2 = 19, kInline2 = 20, kCone2 = 21, kText2 = 22, kWorldInfo2 = 23,
    kProximitySensor2 = 24, kAnchor2 = 25, kSwitch2 = 26, kFontStyle2 = 27, kExtrusion2 = 28,
    kBackground2 = 29, kPointLight2 = 30, kTextureCoordinate2 = 31, kColor2 = 32,
    kDirectionalLight2 = 33, kBillboard2 = 34, kSphereSensor2 = 35, kElevationGrid2 = 36,
    kPlaneSensor2 = 37, kTextureTransform2 = 38, kCoordinateInterpolator2 = 39, kSpotLight2 = 40,
    kCylinderSensor2 = 41, kPixelTexture2 = 42, kColorInterpolator2 = 43, kFog2 = 44,
    kIndexedLineSet2 = 45, kVisibilitySensor2 = 46, kCollision2 = 47, kSound2 = 48,
    kAudioClip2 = 49, kMovieTexture2 = 50, kNormalInterpolator2 = 51, kPointSet2 = 52,
    kScalarInterpolator2 = 53,
    kVrml2BuiltInTypeCount = 54,
    kVrml2Instance = 54,
};

struct Vrml2NodeTypeInfo {
    const char* name;
    const uint32_t* fieldNames;  // packed word table, slot order
    const uint8_t* fieldTypes;   // Vrml2FieldType per slot
    uint8_t fieldCount;
};

extern const Vrml2NodeTypeInfo kVrml2NodeTypes[kVrml2BuiltInTypeCount];
extern const uint32_t* const kVrml2NodeTypeWords;   // the 54 node type names
extern const uint32_t* const kVrml2FieldTypeWords;  // the 19 field type names

// -1 when the name is none of them.
int32_t FindVrml2NodeType(const uint8_t* name, uint64_t length);
int32_t FindVrml2FieldType(const uint8_t* name, uint64_t length);
int32_t FindVrml2BuiltInField(uint8_t nodeType, const uint8_t* name, uint64_t length);

struct Vrml2Node;

struct Vrml2Text {
    const uint8_t* bytes;
    uint64_t length;
};

struct Vrml2Image {
    uint16_t width;
    uint16_t height;
    uint8_t components;
    uint32_t* pixels;  // null for a zero-sized image
};

union Vrml2Value {
    float floats[4];  // SFFloat, vectors, colours; rotation: unit axis, angle
    int32_t integer;
    uint8_t boolean;
    double time;
    Vrml2Text text;  // SFString, without the quotes, escapes as written
    Vrml2Node* node; // null for NULL
    Vrml2Image image;
    void* list;      // list types: the elements
    uint32_t declaration;  // an IS link: the index in the prototype's interface
};
static_assert(sizeof(Vrml2Value) == 16, "16 value bytes");

struct Vrml2Field {
    int32_t count;  // -1 not given; 1 single value; elements of a list; 0 for IS
    uint8_t link;   // 1: value.declaration names the enclosing prototype's declaration
    Vrml2Value value;
};

enum Vrml2Role : uint8_t { kRoleEventIn = 0, kRoleEventOut = 1, kRoleExposedField = 2, kRoleField = 3 };

struct Vrml2Declaration {
    uint8_t type;
    uint8_t role;
    uint16_t nameLength;
    const uint8_t* name;
    Vrml2Field defaultValue;  // not given for events and EXTERNPROTO declarations
};

struct Vrml2Proto {
    Vrml2Declaration* interface;
    uint32_t interfaceSize;  // bytes: sizeof(Vrml2Declaration) x declarations
    Vrml2Node** body;        // the body's top-level nodes (PROTO only)
    uint64_t bodyBytes;
    const uint8_t* name;
    uint16_t nameLength;
    uint8_t defined;  // 1 PROTO, 0 EXTERNPROTO
    // The prototype whose body holds this declaration (null at the top
    // level): IS links in the defaults refer to its interface.
    Vrml2Proto* enclosing;
};

inline uint32_t Vrml2DeclarationCount(const Vrml2Proto* proto) {
    return proto->interfaceSize / uint32_t(sizeof(Vrml2Declaration));
}

struct DefEntry2 {
    const uint8_t* name;
    uint16_t nameLength;
    Vrml2Node* node;
};

struct Vrml2Node {
    uint8_t type;        // Vrml2NodeType, or kVrml2Instance
    uint8_t fieldCount;
    uint32_t evaluationIndex;  // 0xFFFFFFFF until evaluation caches a mesh, material or texture
    Vrml2Proto* prototype;     // instances only
    DefEntry2* name;           // null without DEF
    // Prototype expansion: a node copied for one instance context keeps its
    // copy here so that DEF/USE sharing inside a body survives the copy.
    Vrml2Node* copy;
    uint32_t copyStamp;
    uint32_t expandStamp;  // the expansion pass that has walked this node
    Vrml2Field fields[1];  // fieldCount slots
};

// Bytes of a node with the given number of slots.
inline uint64_t Vrml2NodeBytes(uint32_t fieldCount) {
    return sizeof(Vrml2Node) + (fieldCount ? fieldCount - 1 : 0) * sizeof(Vrml2Field);
}

// Sorted order of DEF names: unsigned bytes, a prefix before the longer name.
int CompareVrml2Names(const uint8_t* a, uint64_t aLength, const uint8_t* b, uint64_t bLength);

// VRML 2.0 parse records: field types, the built-in node types with their
// fields, parse nodes, field slots, prototypes and DEF entries. Everything
// lives in the parse heap and points into the mapped file.
#pragma once

#include "foundation/types.h"

enum class Vrml2FieldType : uint8_t {
    SFVec3f = 0,
    SFRotation = 1,
    SFFloat = 2,
    SFColor = 3,
    SFInt32 = 4,
    SFNode = 5,
    SFString = 6,
    SFVec2f = 7,
    SFBool = 8,
    SFTime = 9,
    SFImage = 10,
    MFVec3f = 11,
    MFRotation = 12,
    MFFloat = 13,
    MFColor = 14,
    MFInt32 = 15,
    MFNode = 16,
    MFString = 17,
    MFVec2f = 18,
};
constexpr uint32_t kVrml2FieldTypeCount = 19;

// A list type holds elements of the single type 11 places before it.
constexpr Vrml2FieldType kVrml2FirstListType = Vrml2FieldType::MFVec3f;
inline bool IsVrml2ListType(Vrml2FieldType type) { return type >= kVrml2FirstListType; }
inline Vrml2FieldType Vrml2ElementType(Vrml2FieldType listType) {
    return Vrml2FieldType(uint8_t(listType) - uint8_t(kVrml2FirstListType));
}
// Bytes of one list element of a list type (0 for single types).
uint32_t Vrml2ElementSize(Vrml2FieldType listType);

// The built-in node types; an instance of a prototype has type 54.
enum Vrml2NodeType : uint8_t {
    kVrml2Transform = 0, kVrml2Shape = 1, kVrml2Material = 2, kVrml2Appearance = 3, kVrml2IndexedFaceSet = 4,
    kVrml2Coordinate = 5, kVrml2Box = 6, kVrml2NavigationInfo = 7, kVrml2Normal = 8, kVrml2Group = 9,
    kVrml2OrientationInterpolator = 10, kVrml2PositionInterpolator = 11, kVrml2Viewpoint = 12, kVrml2Script = 13,
    kVrml2TouchSensor = 14, kVrml2Sphere = 15, kVrml2TimeSensor = 16, kVrml2ImageTexture = 17, kVrml2LOD = 18,
    kVrml2Cylinder = 19, kVrml2Inline = 20, kVrml2Cone = 21, kVrml2Text = 22, kVrml2WorldInfo = 23,
    kVrml2ProximitySensor = 24, kVrml2Anchor = 25, kVrml2Switch = 26, kVrml2FontStyle = 27, kVrml2Extrusion = 28,
    kVrml2Background = 29, kVrml2PointLight = 30, kVrml2TextureCoordinate = 31, kVrml2Color = 32,
    kVrml2DirectionalLight = 33, kVrml2Billboard = 34, kVrml2SphereSensor = 35, kVrml2ElevationGrid = 36,
    kVrml2PlaneSensor = 37, kVrml2TextureTransform = 38, kVrml2CoordinateInterpolator = 39, kVrml2SpotLight = 40,
    kVrml2CylinderSensor = 41, kVrml2PixelTexture = 42, kVrml2ColorInterpolator = 43, kVrml2Fog = 44,
    kVrml2IndexedLineSet = 45, kVrml2VisibilitySensor = 46, kVrml2Collision = 47, kVrml2Sound = 48,
    kVrml2AudioClip = 49, kVrml2MovieTexture = 50, kVrml2NormalInterpolator = 51, kVrml2PointSet = 52,
    kVrml2ScalarInterpolator = 53,
    kVrml2BuiltInTypeCount = 54,
    kVrml2Instance = 54,
};

struct Vrml2NodeTypeInfo {
    const char* name;
    const uint32_t* fieldNames;  // packed word table, slot order
    const Vrml2FieldType* fieldTypes;  // per slot
    uint8_t fieldCount;
};

extern const Vrml2NodeTypeInfo kVrml2NodeTypes[kVrml2BuiltInTypeCount];
extern const uint32_t* const kVrml2NodeTypeWords;   // the 54 node type names
extern const uint32_t* const kVrml2FieldTypeWords;  // the 19 field type names

// -1 when the name is none of them.
int32_t FindVrml2NodeType(const uint8_t* name, uint64_t length);
int32_t FindVrml2FieldType(const uint8_t* name, uint64_t length);
int32_t FindVrml2BuiltInField(uint8_t nodeType, const uint8_t* name, uint64_t length);

// An exposed field X also has the implicit events set_X and X_changed.
bool IsVrml2ExposedField(uint8_t nodeType, const uint8_t* name, uint64_t length);
// The X of a name set_X or X_changed; false for other names.
bool SplitVrml2ImplicitEvent(const uint8_t* name, uint64_t length, const uint8_t** field, uint64_t* fieldLength);
// The slot of X when the name is an implicit event of the built-in type, else -1.
int32_t FindVrml2ImplicitEvent(uint8_t nodeType, const uint8_t* name, uint64_t length);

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
    Vrml2FieldType type;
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

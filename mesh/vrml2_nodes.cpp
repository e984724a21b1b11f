/*
 * Turns names from a VRML 2.0 file into node type numbers, field type numbers and field slots,
 * using constant tables built at compile time. A lookup returns the position of the name in its
 * table, and that position is the enum value or slot itself, so table order must match the enums
 * in the header. Names of implicit events take a longer path: the prefix or suffix is cut off, the
 * rest is checked against the exposed fields, and then its slot is looked up. Nothing here changes
 * state or allocates.
 */
#include "mesh/vrml2_nodes.h"

#include "mesh/vrml1_tokens.h"
#include "mesh/vrml2_node_fields.h"

namespace {

#define VRML2_WORDS(ident, names) \
    constexpr PackedWords<PackedSizeOf(names)> ident = PackWords<PackedSizeOf(names)>(names)

// A position in this list is cast to Vrml2FieldType, so SFVec3f must stay at 0 and MFVec3f at 11.
VRML2_WORDS(kFieldTypeTable,
            "SFVec3f\0SFRotation\0SFFloat\0SFColor\0SFInt32\0SFNode\0SFString\0SFVec2f\0SFBool\0SFTime\0"
            "SFImage\0MFVec3f\0MFRotation\0MFFloat\0MFColor\0MFInt32\0MFNode\0MFString\0MFVec2f");

// Same order as Vrml2NodeType, from Transform at 0 to ScalarInterpolator at 53. Prototype
// instances, type 54, have no name here.
VRML2_WORDS(kNodeTypeTable,
            "Transform\0Shape\0Material\0Appearance\0IndexedFaceSet\0Coordinate\0Box\0NavigationInfo\0"
            "Normal\0Group\0OrientationInterpolator\0PositionInterpolator\0Viewpoint\0Script\0"
            "TouchSensor\0Sphere\0TimeSensor\0ImageTexture\0LOD\0Cylinder\0Inline\0Cone\0Text\0"
            "WorldInfo\0ProximitySensor\0Anchor\0Switch\0FontStyle\0Extrusion\0Background\0"
            "PointLight\0TextureCoordinate\0Color\0DirectionalLight\0Billboard\0SphereSensor\0"
            "ElevationGrid\0PlaneSensor\0TextureTransform\0CoordinateInterpolator\0SpotLight\0"
            "CylinderSensor\0PixelTexture\0ColorInterpolator\0Fog\0IndexedLineSet\0VisibilitySensor\0"
            "Collision\0Sound\0AudioClip\0MovieTexture\0NormalInterpolator\0PointSet\0"
            "ScalarInterpolator");
// One zero separates two names and the literal's own terminator closes the last, so these lists do
// not end in a written zero, unlike the exposed field lists below.
static_assert(NameCountOf("Transform\0Shape") == 2, "literal convention");

// Pasting one name into all four members keeps text, names, types and count of an entry together.
// The count is a size in bytes, correct because a field type takes one byte.
#define VRML2_ENTRY(name)                                                                   \
    {#name, vrml2_fields::k##name##Names.words, vrml2_fields::k##name##Types,               \
     uint8_t(sizeof(vrml2_fields::k##name##Types))}

// The exposed fields of each built-in type, by node type: the fields that also
// have the events set_X and X_changed. Names end with a zero byte each; the
// list ends with an empty name.
const char* const kExposedFields[kVrml2BuiltInTypeCount] = {
    "children\0translation\0rotation\0scale\0center\0scaleOrientation\0",  // Transform
    "geometry\0appearance\0",
    "diffuseColor\0transparency\0ambientIntensity\0shininess\0specularColor\0emissiveColor\0",
    "material\0texture\0textureTransform\0",
    "coord\0color\0normal\0texCoord\0",  // IndexedFaceSet
    "point\0",
    "",  // Box
    "headlight\0speed\0avatarSize\0type\0visibilityLimit\0",
    "vector\0",
    "children\0",  // Group
    "key\0keyValue\0",
    "key\0keyValue\0",
    "position\0fieldOfView\0orientation\0jump\0",  // Viewpoint
    "url\0",
    "enabled\0",
    "",  // Sphere
    "cycleInterval\0enabled\0loop\0startTime\0stopTime\0",
    "url\0",
    "level\0",  // LOD
    "",
    "url\0",
    "",  // Cone
    "string\0fontStyle\0length\0maxExtent\0",
    "",  // WorldInfo
    "center\0size\0enabled\0",
    "children\0description\0parameter\0url\0",  // Anchor
    "choice\0whichChoice\0",
    "",  // FontStyle
    "",  // Extrusion
    "groundAngle\0groundColor\0backUrl\0bottomUrl\0frontUrl\0leftUrl\0rightUrl\0topUrl\0skyAngle\0skyColor\0",
    "ambientIntensity\0attenuation\0color\0intensity\0location\0on\0radius\0",  // PointLight
    "point\0",
    "color\0",
    "ambientIntensity\0color\0direction\0intensity\0on\0",
    "axisOfRotation\0children\0",  // Billboard
    "autoOffset\0enabled\0offset\0",
    "color\0normal\0texCoord\0",  // ElevationGrid
    "autoOffset\0enabled\0maxPosition\0minPosition\0offset\0",
    "center\0rotation\0scale\0translation\0",
    "key\0keyValue\0",  // CoordinateInterpolator
    "ambientIntensity\0attenuation\0beamWidth\0color\0cutOffAngle\0direction\0intensity\0location\0on\0radius\0",
    "autoOffset\0diskAngle\0enabled\0maxAngle\0minAngle\0offset\0",
    "image\0",  // PixelTexture
    "key\0keyValue\0",
    "color\0fogType\0visibilityRange\0",
    "color\0coord\0",  // IndexedLineSet
    "center\0enabled\0size\0",
    "children\0collide\0",
    "direction\0intensity\0location\0maxBack\0maxFront\0minBack\0minFront\0priority\0source\0",  // Sound
    "description\0loop\0pitch\0startTime\0stopTime\0url\0",
    "loop\0speed\0startTime\0stopTime\0url\0",
    "key\0keyValue\0",
    "color\0coord\0",  // PointSet
    "key\0keyValue\0",
};

// Neither side needs a terminator, but both must have length readable bytes; callers compare the
// lengths first.
bool SameBytes(const uint8_t* a, const char* b, uint64_t length) {
    for (uint64_t i = 0; i < length; ++i)
        if (a[i] != uint8_t(b[i])) return false;
    return true;
}

}  // namespace

// Indexed by node type number. Two swapped entries would still compile, and nodes would then be
// read with the slots of another type.
const Vrml2NodeTypeInfo kVrml2NodeTypes[kVrml2BuiltInTypeCount] = {
    VRML2_ENTRY(Transform), VRML2_ENTRY(Shape), VRML2_ENTRY(Material), VRML2_ENTRY(Appearance),
    VRML2_ENTRY(IndexedFaceSet), VRML2_ENTRY(Coordinate), VRML2_ENTRY(Box), VRML2_ENTRY(NavigationInfo),
    VRML2_ENTRY(Normal), VRML2_ENTRY(Group), VRML2_ENTRY(OrientationInterpolator),
    VRML2_ENTRY(PositionInterpolator), VRML2_ENTRY(Viewpoint), VRML2_ENTRY(Script),
    VRML2_ENTRY(TouchSensor), VRML2_ENTRY(Sphere), VRML2_ENTRY(TimeSensor), VRML2_ENTRY(ImageTexture),
    VRML2_ENTRY(LOD), VRML2_ENTRY(Cylinder), VRML2_ENTRY(Inline), VRML2_ENTRY(Cone), VRML2_ENTRY(Text),
    VRML2_ENTRY(WorldInfo), VRML2_ENTRY(ProximitySensor), VRML2_ENTRY(Anchor), VRML2_ENTRY(Switch),
    VRML2_ENTRY(FontStyle), VRML2_ENTRY(Extrusion), VRML2_ENTRY(Background), VRML2_ENTRY(PointLight),
    VRML2_ENTRY(TextureCoordinate), VRML2_ENTRY(Color), VRML2_ENTRY(DirectionalLight),
    VRML2_ENTRY(Billboard), VRML2_ENTRY(SphereSensor), VRML2_ENTRY(ElevationGrid),
    VRML2_ENTRY(PlaneSensor), VRML2_ENTRY(TextureTransform), VRML2_ENTRY(CoordinateInterpolator),
    VRML2_ENTRY(SpotLight), VRML2_ENTRY(CylinderSensor), VRML2_ENTRY(PixelTexture),
    VRML2_ENTRY(ColorInterpolator), VRML2_ENTRY(Fog), VRML2_ENTRY(IndexedLineSet),
    VRML2_ENTRY(VisibilitySensor), VRML2_ENTRY(Collision), VRML2_ENTRY(Sound), VRML2_ENTRY(AudioClip),
    VRML2_ENTRY(MovieTexture), VRML2_ENTRY(NormalInterpolator), VRML2_ENTRY(PointSet),
    VRML2_ENTRY(ScalarInterpolator),
};

// The extern declaration in the header gives this constant external linkage; without it, a const
// at namespace scope would be local to this source file.
const uint32_t* const kVrml2NodeTypeWords = kNodeTypeTable.words;
const uint32_t* const kVrml2FieldTypeWords = kFieldTypeTable.words;

uint32_t Vrml2ElementSize(Vrml2FieldType listType) {
    switch (listType) {
    case Vrml2FieldType::MFVec3f: case Vrml2FieldType::MFColor: return 12;
    // A rotation is four floats; a string is a Vrml2Text, a pointer and a 64-bit length. Ten of
    // either take 160 bytes.
    case Vrml2FieldType::MFRotation: case Vrml2FieldType::MFString: return 16;
    case Vrml2FieldType::MFFloat: case Vrml2FieldType::MFInt32: return 4;
    case Vrml2FieldType::MFNode: case Vrml2FieldType::MFVec2f: return 8;
    // Single types end here, so a caller must not divide by the result before checking the type.
    default: return 0;
    }
}

int32_t FindVrml2NodeType(const uint8_t* name, uint64_t length) {
    return LookupPackedWord(kVrml2NodeTypeWords, name, length);
}

int32_t FindVrml2FieldType(const uint8_t* name, uint64_t length) {
    return LookupPackedWord(kVrml2FieldTypeWords, name, length);
}

int32_t FindVrml2BuiltInField(uint8_t nodeType, const uint8_t* name, uint64_t length) {
    // Type 54, a prototype instance, has no table row; its fields come from the prototype's
    // interface instead.
    if (nodeType >= kVrml2BuiltInTypeCount) return -1;
    return LookupPackedWord(kVrml2NodeTypes[nodeType].fieldNames, name, length);
}

int CompareVrml2Names(const uint8_t* a, uint64_t aLength, const uint8_t* b, uint64_t bLength) {
    const uint64_t common = aLength < bLength ? aLength : bLength;
    // The first differing byte decides whatever the lengths, so "Ab" sorts before "B".
    for (uint64_t i = 0; i < common; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

bool IsVrml2ExposedField(uint8_t nodeType, const uint8_t* name, uint64_t length) {
    if (nodeType >= kVrml2BuiltInTypeCount) return false;
    // Each list ends with two zeros, the written one and the literal's terminator, and the second
    // stops the walk. For Box the list is empty and the loop body does not run.
    for (const char* at = kExposedFields[nodeType]; *at;) {
        uint64_t size = 0;
        while (at[size]) ++size;
        if (size == length && SameBytes(name, at, length)) return true;
        // Steps over the name and its zero: from "color" at 0 to the next name at 6.
        at += size + 1;
    }
    return false;
}

bool SplitVrml2ImplicitEvent(const uint8_t* name, uint64_t length, const uint8_t** field, uint64_t* fieldLength) {
    // The length must exceed 4, so a bare "set_" is not split into an empty field name.
    // "set_scale" yields the five bytes of "scale", still pointing into the caller's name.
    if (length > 4 && SameBytes(name, "set_", 4)) {
        *field = name + 4;
        *fieldLength = length - 4;
        return true;
    }
    // The length test comes first because length - 8 is unsigned and would wrap for a short name.
    if (length > 8 && SameBytes(name + length - 8, "_changed", 8)) {
        *field = name;
        *fieldLength = length - 8;
        return true;
    }
    return false;
}

int32_t FindVrml2ImplicitEvent(uint8_t nodeType, const uint8_t* name, uint64_t length) {
    const uint8_t* field;
    uint64_t fieldLength;
    if (!SplitVrml2ImplicitEvent(name, length, &field, &fieldLength)) return -1;
    // For IndexedFaceSet, "set_colorIndex" stops here since colorIndex is not exposed;
    // FindVrml2BuiltInField finds that event under its full name.
    if (!IsVrml2ExposedField(nodeType, field, fieldLength)) return -1;
    // The result is the slot of the field, not of an event: "set_scale" on a Transform gives 3,
    // the slot of scale.
    return FindVrml2BuiltInField(nodeType, field, fieldLength);
}

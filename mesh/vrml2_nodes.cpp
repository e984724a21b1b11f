#include "mesh/vrml2_nodes.h"

#include "mesh/vrml1_tokens.h"
#include "mesh/vrml2_node_fields.h"

namespace {

#define VRML2_WORDS(ident, names) \
    constexpr PackedWords<PackedSizeOf(names)> ident = PackWords<PackedSizeOf(names)>(names)

VRML2_WORDS(kFieldTypeTable,
            "SFVec3f\0SFRotation\0SFFloat\0SFColor\0SFInt32\0SFNode\0SFString\0SFVec2f\0SFBool\0SFTime\0"
            "SFImage\0MFVec3f\0MFRotation\0MFFloat\0MFColor\0MFInt32\0MFNode\0MFString\0MFVec2f");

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
static_assert(NameCountOf("Transform\0Shape") == 2, "literal convention");

#define VRML2_ENTRY(name)                                                                   \
    {#name, vrml2_fields::k##name##Names.words, vrml2_fields::k##name##Types,               \
     uint8_t(sizeof(vrml2_fields::k##name##Types))}

}  // namespace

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

const uint32_t* const kVrml2NodeTypeWords = kNodeTypeTable.words;
const uint32_t* const kVrml2FieldTypeWords = kFieldTypeTable.words;

uint32_t Vrml2ElementSize(Vrml2FieldType listType) {
    switch (listType) {
    case Vrml2FieldType::MFVec3f: case Vrml2FieldType::MFColor: return 12;
    case Vrml2FieldType::MFRotation: case Vrml2FieldType::MFString: return 16;
    case Vrml2FieldType::MFFloat: case Vrml2FieldType::MFInt32: return 4;
    case Vrml2FieldType::MFNode: case Vrml2FieldType::MFVec2f: return 8;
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
    if (nodeType >= kVrml2BuiltInTypeCount) return -1;
    return LookupPackedWord(kVrml2NodeTypes[nodeType].fieldNames, name, length);
}

int CompareVrml2Names(const uint8_t* a, uint64_t aLength, const uint8_t* b, uint64_t bLength) {
    const uint64_t common = aLength < bLength ? aLength : bLength;
    for (uint64_t i = 0; i < common; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

#include "mesh/vrml2_nodes.h"

#include "mesh/vrml1_tokens.h"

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

// Single-letter aliases keep the per-node type lists readable.
constexpr uint8_t V3 = kSFVec3f2, R = kSFRotation2, F = kSFFloat2, C = kSFColor2, I = kSFInt322,
                  N = kSFNode2, S = kSFString2, V2 = kSFVec2f2, B = kSFBool2, T = kSFTime2,
                  IMG = kSFImage2, MV3 = kMFVec3f2, MR = kMFRotation2, MF = kMFFloat2, MC = kMFColor2,
                  MI = kMFInt322, MN = kMFNode2, MS = kMFString2, MV2 = kMFVec2f2;

#define VRML2_NODE(ident, names, ...)   \
    VRML2_WORDS(ident##Names, names);   \
    constexpr uint8_t ident##Types[] = {__VA_ARGS__}; \
    static_assert(sizeof(ident##Types) == NameCountOf(names), #ident " field count")

VRML2_NODE(kTransform, "children\0translation\0rotation\0scale\0center\0scaleOrientation\0addChildren\0"
           "removeChildren\0bboxCenter\0bboxSize", MN, V3, R, V3, V3, R, MN, MN, V3, V3);
VRML2_NODE(kShape, "geometry\0appearance", N, N);
VRML2_NODE(kMaterial, "diffuseColor\0transparency\0ambientIntensity\0shininess\0specularColor\0emissiveColor",
           C, F, F, F, C, C);
VRML2_NODE(kAppearance, "material\0texture\0textureTransform", N, N, N);
VRML2_NODE(kIndexedFaceSet, "coord\0coordIndex\0solid\0creaseAngle\0normalIndex\0color\0normal\0ccw\0"
           "texCoord\0colorIndex\0colorPerVertex\0convex\0normalPerVertex\0texCoordIndex\0set_colorIndex\0"
           "set_coordIndex\0set_normalIndex\0set_texCoordIndex",
           N, MI, B, F, MI, N, N, B, N, MI, B, B, B, MI, MI, MI, MI, MI);
VRML2_NODE(kCoordinate, "point", MV3);
VRML2_NODE(kBox, "size", V3);
VRML2_NODE(kNavigationInfo, "headlight\0speed\0avatarSize\0type\0visibilityLimit\0set_bind\0isBound",
           B, F, MF, MS, F, B, B);
VRML2_NODE(kNormal, "vector", MV3);
VRML2_NODE(kGroup, "children\0addChildren\0removeChildren\0bboxCenter\0bboxSize", MN, MN, MN, V3, V3);
VRML2_NODE(kOrientationInterpolator, "key\0keyValue\0set_fraction\0value_changed", MF, MR, F, R);
VRML2_NODE(kPositionInterpolator, "key\0keyValue\0set_fraction\0value_changed", MF, MV3, F, V3);
VRML2_NODE(kViewpoint, "position\0description\0fieldOfView\0orientation\0jump\0set_bind\0bindTime\0isBound",
           V3, S, F, R, B, B, T, B);
VRML2_NODE(kScript, "url\0directOutput\0mustEvaluate", MS, B, B);
VRML2_NODE(kTouchSensor, "enabled\0hitNormal_changed\0hitPoint_changed\0hitTexCoord_changed\0isActive\0"
           "isOver\0touchTime", B, V3, V3, V2, B, B, T);
VRML2_NODE(kSphere, "radius", F);
VRML2_NODE(kTimeSensor, "cycleInterval\0enabled\0loop\0startTime\0stopTime\0cycleTime\0fraction_changed\0"
           "isActive\0time", T, B, B, T, T, T, F, B, T);
VRML2_NODE(kImageTexture, "url\0repeatS\0repeatT", MS, B, B);
VRML2_NODE(kLOD, "level\0center\0range", MN, V3, MF);
VRML2_NODE(kCylinder, "bottom\0height\0radius\0side\0top", B, F, F, B, B);
VRML2_NODE(kInline, "url\0bboxCenter\0bboxSize", MS, V3, V3);
VRML2_NODE(kCone, "bottomRadius\0height\0side\0bottom", F, F, B, B);
VRML2_NODE(kText, "string\0fontStyle\0length\0maxExtent", MS, N, MF, F);
VRML2_NODE(kWorldInfo, "info\0title", MS, S);
VRML2_NODE(kProximitySensor, "center\0size\0enabled\0isActive\0position_changed\0orientation_changed\0"
           "enterTime\0exitTime", V3, V3, B, B, V3, R, T, T);
VRML2_NODE(kAnchor, "addChildren\0removeChildren\0children\0description\0parameter\0url\0bboxCenter\0"
           "bboxSize", MN, MN, MN, S, MS, MS, V3, V3);
VRML2_NODE(kSwitch, "choice\0whichChoice", MN, I);
VRML2_NODE(kFontStyle, "family\0horizontal\0justify\0language\0leftToRight\0size\0spacing\0style\0"
           "topToBottom", MS, B, MS, S, B, F, F, S, B);
VRML2_NODE(kExtrusion, "set_crossSection\0set_orientation\0set_scale\0set_spine\0beginCap\0ccw\0convex\0"
           "creaseAngle\0crossSection\0endCap\0orientation\0scale\0solid\0spine",
           MV2, MR, MV2, MV3, B, B, B, F, MV2, B, MR, MV2, B, MV3);
VRML2_NODE(kBackground, "set_bind\0groundAngle\0groundColor\0backUrl\0bottomUrl\0frontUrl\0leftUrl\0"
           "rightUrl\0topUrl\0skyAngle\0skyColor\0isBound", B, MF, MC, MS, MS, MS, MS, MS, MS, MF, MC, B);
VRML2_NODE(kPointLight, "ambientIntensity\0attenuation\0color\0intensity\0location\0on\0radius",
           F, V3, C, F, V3, B, F);
VRML2_NODE(kTextureCoordinate, "point", MV2);
VRML2_NODE(kColor, "color", MC);
VRML2_NODE(kDirectionalLight, "ambientIntensity\0color\0direction\0intensity\0on", F, C, V3, F, B);
VRML2_NODE(kBillboard, "addChildren\0removeChildren\0axisOfRotation\0children\0bboxCenter\0bboxSize",
           MN, MN, V3, MN, V3, V3);
VRML2_NODE(kSphereSensor, "autoOffset\0enabled\0offset\0isActive\0rotation_changed\0trackPoint_changed",
           B, B, R, B, R, V3);
VRML2_NODE(kElevationGrid, "set_height\0color\0normal\0texCoord\0height\0ccw\0colorPerVertex\0creaseAngle\0"
           "normalPerVertex\0solid\0xDimension\0xSpacing\0zDimension\0zSpacing",
           MF, N, N, N, MF, B, B, F, B, B, I, F, I, F);
VRML2_NODE(kPlaneSensor, "autoOffset\0enabled\0maxPosition\0minPosition\0offset\0isActive\0"
           "trackPoint_changed\0translation_changed", B, B, V2, V2, V3, B, V3, V3);
VRML2_NODE(kTextureTransform, "center\0rotation\0scale\0translation", V2, F, V2, V2);
VRML2_NODE(kCoordinateInterpolator, "set_fraction\0key\0keyValue\0value_changed", F, MF, MV3, MV3);
VRML2_NODE(kSpotLight, "ambientIntensity\0attenuation\0beamWidth\0color\0cutOffAngle\0direction\0"
           "intensity\0location\0on\0radius", F, V3, F, C, F, V3, F, V3, B, F);
VRML2_NODE(kCylinderSensor, "autoOffset\0diskAngle\0enabled\0maxAngle\0minAngle\0offset\0isActive\0"
           "rotation_changed\0trackPoint_changed", B, F, B, F, F, F, B, R, V3);
VRML2_NODE(kPixelTexture, "image\0repeatS\0repeatT", IMG, B, B);
VRML2_NODE(kColorInterpolator, "set_fraction\0key\0keyValue\0value_changed", F, MF, MC, C);
VRML2_NODE(kFog, "color\0fogType\0visibilityRange\0set_bind\0isBound", C, S, F, B, B);
VRML2_NODE(kIndexedLineSet, "set_colorIndex\0set_coordIndex\0color\0coord\0colorIndex\0colorPerVertex\0"
           "coordIndex", MI, MI, N, N, MI, B, MI);
VRML2_NODE(kVisibilitySensor, "center\0enabled\0size\0enterTime\0exitTime\0isActive", V3, B, V3, T, T, B);
VRML2_NODE(kCollision, "addChildren\0removeChildren\0children\0collide\0bboxCenter\0bboxSize\0proxy\0"
           "collideTime", MN, MN, MN, B, V3, V3, N, T);
VRML2_NODE(kSound, "direction\0intensity\0location\0maxBack\0maxFront\0minBack\0minFront\0priority\0"
           "source\0spatialize", V3, F, V3, F, F, F, F, F, N, B);
VRML2_NODE(kAudioClip, "description\0loop\0pitch\0startTime\0stopTime\0url\0duration_changed\0isActive",
           S, B, F, T, T, MS, T, B);
VRML2_NODE(kMovieTexture, "loop\0speed\0startTime\0stopTime\0url\0repeatS\0repeatT\0duration_changed\0"
           "isActive", B, F, T, T, MS, B, B, F, B);
VRML2_NODE(kNormalInterpolator, "set_fraction\0key\0keyValue\0value_changed", F, MF, MV3, MV3);
VRML2_NODE(kPointSet, "color\0coord", N, N);
VRML2_NODE(kScalarInterpolator, "set_fraction\0key\0keyValue\0value_changed", F, MF, MF, F);

#define VRML2_ENTRY(name) {#name, k##name##Names.words, k##name##Types, uint8_t(sizeof(k##name##Types))}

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

bool SameBytes(const uint8_t* a, const char* b, uint64_t length) {
    for (uint64_t i = 0; i < length; ++i)
        if (a[i] != uint8_t(b[i])) return false;
    return true;
}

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

uint32_t Vrml2ElementSize(uint8_t listType) {
    switch (listType) {
    case kMFVec3f2: case kMFColor2: return 12;
    case kMFRotation2: case kMFString2: return 16;
    case kMFFloat2: case kMFInt322: return 4;
    case kMFNode2: case kMFVec2f2: return 8;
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

bool IsVrml2ExposedField(uint8_t nodeType, const uint8_t* name, uint64_t length) {
    if (nodeType >= kVrml2BuiltInTypeCount) return false;
    for (const char* at = kExposedFields[nodeType]; *at;) {
        uint64_t size = 0;
        while (at[size]) ++size;
        if (size == length && SameBytes(name, at, length)) return true;
        at += size + 1;
    }
    return false;
}

bool SplitVrml2ImplicitEvent(const uint8_t* name, uint64_t length, const uint8_t** field, uint64_t* fieldLength) {
    if (length > 4 && SameBytes(name, "set_", 4)) {
        *field = name + 4;
        *fieldLength = length - 4;
        return true;
    }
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
    if (!IsVrml2ExposedField(nodeType, field, fieldLength)) return -1;
    return FindVrml2BuiltInField(nodeType, field, fieldLength);
}

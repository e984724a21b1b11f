// The fields of the VRML 2.0 built-in node types, one row per type: names in
// slot order, one field type per slot. The rows are here rather than in
// vrml2_nodes.cpp so that evaluation finds its fields' slots at compile time.
#pragma once

#include "mesh/vrml1_tokens.h"
#include "mesh/vrml2_nodes.h"

namespace vrml2_fields {

// Single-letter aliases keep the per-node type lists readable.
using T2 = Vrml2FieldType;
// The aliases that begin with M are list types, whose values sit behind the list pointer of
// Vrml2Value, while the single types use its other members. Writing V3 where MV3 belongs would
// therefore make readers of the slot take a pointer for floats.
constexpr T2 V3 = T2::SFVec3f, R = T2::SFRotation, F = T2::SFFloat, C = T2::SFColor, I = T2::SFInt32, N = T2::SFNode,
             S = T2::SFString, V2 = T2::SFVec2f, B = T2::SFBool, T = T2::SFTime, IMG = T2::SFImage,
             MV3 = T2::MFVec3f, MR = T2::MFRotation, MF = T2::MFFloat, MC = T2::MFColor, MI = T2::MFInt32,
             MN = T2::MFNode, MS = T2::MFString, MV2 = T2::MFVec2f;

// For kSphere this defines kSphereFieldNames, kSphereNames and kSphereTypes: the literal searched
// at compile time, the packed table for run-time lookups and the type of each slot. The assertion
// compares a size in bytes with a number of names, which works because Vrml2FieldType is one byte
// wide. It catches a missing or surplus type, but not two types in the wrong order.
#define VRML2_NODE(ident, names, ...)                                                         \
    inline constexpr char ident##FieldNames[] = names;                                        \
    inline constexpr auto ident##Names = PackWords<PackedSizeOf(names)>(names);               \
    inline constexpr Vrml2FieldType ident##Types[] = {__VA_ARGS__};                           \
    static_assert(sizeof(ident##Types) == NameCountOf(names), #ident " field count")

// The position in the literal is the slot, so children is 0 and bboxSize is 9, and the types must
// run in step. Names can follow a zero escape directly because they begin with a letter; a digit
// from 0 to 7 there would be read as part of the octal escape.
VRML2_NODE(kTransform, "children\0translation\0rotation\0scale\0center\0scaleOrientation\0addChildren\0"
           "removeChildren\0bboxCenter\0bboxSize", MN, V3, R, V3, V3, R, MN, MN, V3, V3);
VRML2_NODE(kShape, "geometry\0appearance", N, N);
VRML2_NODE(kMaterial, "diffuseColor\0transparency\0ambientIntensity\0shininess\0specularColor\0emissiveColor",
           C, F, F, F, C, C);
VRML2_NODE(kAppearance, "material\0texture\0textureTransform", N, N, N);
// colorIndex has slot 9 and set_colorIndex a slot of its own, 14. The index lists are not exposed
// fields, so their set_ events cannot be derived from the field name and need rows here.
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
// value_changed has the element type of keyValue, a single rotation for a list of rotations. The
// key field is slot 0 here but slot 1 in the colour, coordinate, normal and scalar interpolators,
// so a slot number must not be carried from one type to another.
VRML2_NODE(kOrientationInterpolator, "key\0keyValue\0set_fraction\0value_changed", MF, MR, F, R);
VRML2_NODE(kPositionInterpolator, "key\0keyValue\0set_fraction\0value_changed", MF, MV3, F, V3);
VRML2_NODE(kViewpoint, "position\0description\0fieldOfView\0orientation\0jump\0set_bind\0bindTime\0isBound",
           V3, S, F, R, B, B, T, B);
VRML2_NODE(kScript, "url\0directOutput\0mustEvaluate", MS, B, B);
VRML2_NODE(kTouchSensor, "enabled\0hitNormal_changed\0hitPoint_changed\0hitTexCoord_changed\0isActive\0"
           "isOver\0touchTime", B, V3, V3, V2, B, B, T);
VRML2_NODE(kSphere, "radius", F);
// Times are doubles in Vrml2Value and fraction_changed is a float, so T and F are not
// interchangeable although both hold one number.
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
// children is slot 2 here, 0 in Group and 3 in Billboard; code that handles grouping nodes
// together has to pick the key by node type.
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
// height is slot 4 and its event set_height slot 0, again because height is not exposed. The
// dimensions are integers and the spacings floats, which are different members of the value union.
VRML2_NODE(kElevationGrid, "set_height\0color\0normal\0texCoord\0height\0ccw\0colorPerVertex\0creaseAngle\0"
           "normalPerVertex\0solid\0xDimension\0xSpacing\0zDimension\0zSpacing",
           MF, N, N, N, MF, B, B, F, B, B, I, F, I, F);
VRML2_NODE(kPlaneSensor, "autoOffset\0enabled\0maxPosition\0minPosition\0offset\0isActive\0"
           "trackPoint_changed\0translation_changed", B, B, V2, V2, V3, B, V3, V3);
// rotation is a single float in this row, whereas the field of the same name in Transform is an
// axis with an angle.
VRML2_NODE(kTextureTransform, "center\0rotation\0scale\0translation", V2, F, V2, V2);
// Both keyValue and value_changed are lists here, since one key stands for a whole set of points
// rather than for a single vector.
VRML2_NODE(kCoordinateInterpolator, "set_fraction\0key\0keyValue\0value_changed", F, MF, MV3, MV3);
VRML2_NODE(kSpotLight, "ambientIntensity\0attenuation\0beamWidth\0color\0cutOffAngle\0direction\0"
           "intensity\0location\0on\0radius", F, V3, F, C, F, V3, F, V3, B, F);
// offset is a float in this sensor, a rotation in SphereSensor and a vector in PlaneSensor.
VRML2_NODE(kCylinderSensor, "autoOffset\0diskAngle\0enabled\0maxAngle\0minAngle\0offset\0isActive\0"
           "rotation_changed\0trackPoint_changed", B, F, B, F, F, F, B, R, V3);
VRML2_NODE(kPixelTexture, "image\0repeatS\0repeatT", IMG, B, B);
VRML2_NODE(kColorInterpolator, "set_fraction\0key\0keyValue\0value_changed", F, MF, MC, C);
VRML2_NODE(kFog, "color\0fogType\0visibilityRange\0set_bind\0isBound", C, S, F, B, B);
VRML2_NODE(kIndexedLineSet, "set_colorIndex\0set_coordIndex\0color\0coord\0colorIndex\0colorPerVertex\0"
           "coordIndex", MI, MI, N, N, MI, B, MI);
VRML2_NODE(kVisibilitySensor, "center\0enabled\0size\0enterTime\0exitTime\0isActive", V3, B, V3, T, T, B);
// proxy holds one node and children a list, so the first is read through value.node and the second
// through value.list.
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

#undef VRML2_NODE

}  // namespace vrml2_fields

// A field of a built-in node type: the type and the field's slot.
struct Vrml2FieldKey {
    uint8_t nodeType;
    // An index into the fields array of a node of this type; one byte is ample, as the longest
    // row, IndexedFaceSet, has 18 slots.
    uint8_t slot;
};

// The slot is a template argument, which forces the name search to run during compilation; as a
// function argument it could not be tested by a static assertion.
template <int32_t Slot>
constexpr uint8_t CheckedVrml2Slot() {
    // Without this check a result of -1 would turn into slot 255 in the cast below and index far
    // beyond the node's fields.
    static_assert(Slot >= 0, "the node type has no field of that name");
    return uint8_t(Slot);
}

// VRML2_FIELD(Sphere, radius): the key of the field, checked when compiled.
#define VRML2_FIELD(node, field)                      \
    (Vrml2FieldKey{kVrml2##node,                      \
                   CheckedVrml2Slot<NameIndexOf(vrml2_fields::k##node##FieldNames, #field)>()})

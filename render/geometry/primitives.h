// Primitive and swept geometry: sphere, box, cylinder, cone, extrusion and
// elevation grid as indexed triangles. Counts are fixed (32 steps around, 16
// from pole to pole) whatever the shape's size.
#pragma once

#include "render/geometry/triangulate.h"

// C[k] = (-sin(k pi/16), -cos(k pi/16)), k = 0 .. 32, in single precision.
extern const Vec2 CircleTable[33];

constexpr uint8_t kCylinderTop = 1, kCylinderBottom = 2, kCylinderSides = 4;
constexpr uint8_t kConeBottom = 1, kConeSides = 2;

bool BuildSphere(SceneMesh* mesh, float radius, const ColourSource* colours, HeapHandle heap,
                 const DiagnosticSink* sink);
// Full sizes.
bool BuildBox(SceneMesh* mesh, float sizeX, float sizeY, float sizeZ, uint8_t materialBinding,
              const ColourSource* colours, HeapHandle heap, const DiagnosticSink* sink);
bool BuildCylinder(SceneMesh* mesh, float radius, float halfHeight, uint8_t parts, uint8_t materialBinding,
                   const ColourSource* colours, HeapHandle heap, const DiagnosticSink* sink);
bool BuildCone(SceneMesh* mesh, float bottomRadius, float halfHeight, uint8_t parts, uint8_t materialBinding,
               const ColourSource* colours, HeapHandle heap, const DiagnosticSink* sink);

struct ExtrusionInput {
    const float* crossSection;  // 2 floats each
    uint32_t crossSectionCount;  // at least 2
    const float* spine;          // 3 floats each
    uint32_t spineCount;         // at least 2
    const float* scales;         // 2 floats each, 1 or spineCount of them
    uint32_t scaleCount;
    const float* orientations;   // axis and angle, 1 or spineCount of them
    uint32_t orientationCount;
    bool beginCap;
    bool endCap;
    float creaseAngle;  // accepted, not used: every shared vertex is smoothed
};

bool BuildExtrusion(SceneMesh* mesh, const ExtrusionInput* input, HeapHandle heap, const DiagnosticSink* sink);

struct ElevationGridInput {
    uint32_t xDimension;  // at least 2
    uint32_t zDimension;  // at least 2
    float xSpacing;
    float zSpacing;
    const float* heights;  // xDimension x zDimension
    const float* colours;  // 3 floats each
    uint8_t colourBinding;  // kBindingOverall (no colours), kBindingPerFace, kBindingPerVertex
    bool hasMaterial;
    const float* normals;  // 3 floats each
    uint8_t normalBinding;  // 0 (none), kBindingPerFace, kBindingPerVertex
    const float* texCoords;  // 2 floats per grid point, or null
};

bool BuildElevationGrid(SceneMesh* mesh, const ElevationGridInput* input, HeapHandle heap,
                        const DiagnosticSink* sink);

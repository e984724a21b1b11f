// Geometry shared by the VRML evaluators: mesh arrays, the indexed face set
// builder (triangles, bindings, flat normals), normal smoothing over shared
// vertices, and the matrix of a transform node's fields.
#pragma once

#include "foundation/memory.h"
#include "mesh/mesh_document.h"
#include "render/geometry/vector_math.h"

#include <xmmintrin.h>

enum Binding : uint8_t {
    kBindingDefault = 0,
    kBindingOverall = 1,
    kBindingPerPart = 2,
    kBindingPerPartIndexed = 3,
    kBindingPerFace = 4,
    kBindingPerFaceIndexed = 5,
    kBindingPerVertex = 6,
    kBindingPerVertexIndexed = 7,
};

enum : uint32_t {
    kCodeCollapsedPolygon = 0x40000892,
    kCodeInsufficientNormalIndices = 0x800008BC,
    kCodeInsufficientMaterialIndices = 0x800008BD,
    kCodeInsufficientTextureIndices = 0x800008BE,
};

// The per-vertex colour callback: fills ambient, diffuse, specular and
// emissive (four RGBA8 words) for a colour index. Evaluators embed it as the
// first member of their own record.
struct ColourSource {
    void (*fill)(const ColourSource* source, uint32_t index, uint32_t* colours);
    // Every index at or above this one gives the colours of the one below it
    // (the source's lists have ended); 0 when there is no such index.
    uint32_t lastDistinct;
};

#pragma pack(push, 1)
struct FaceSetInput {
    uint32_t coordinateCount;
    uint32_t coordinateIndexCount;
    const float* coordinates;         // 3 floats each
    const uint32_t* coordinateIndices;  // 0xFFFFFFFF ends a face
    const float* normalsBegin;
    const float* normalsEnd;
    const uint32_t* normalIndicesBegin;
    const uint32_t* normalIndicesEnd;
    const uint32_t* colourIndicesBegin;
    const uint32_t* colourIndicesEnd;
    uint8_t normalBinding;
    uint8_t colourBinding;
    const float* texCoordsBegin;  // 2 floats each
    const float* texCoordsEnd;
    const uint32_t* texCoordIndicesBegin;
    const uint32_t* texCoordIndicesEnd;
    uint8_t texCoordBinding;
};
#pragma pack(pop)

// (s, t) becomes (s a.x + t b.x + c.x, s a.y + t b.y + c.y).
struct TextureTransform {
    float a[2];
    float b[2];
    float c[2];
};

constexpr TextureTransform kIdentityTextureTransform = {{1, 0}, {0, 1}, {0, 0}};

// The vertex arrays of one document's face sets, carved in order from a few
// large blocks of its heap rather than one block each: a scene of many small
// face sets then writes into memory the system hands over in large pages, and
// the blocks go with the heap.
struct VertexArena {
    HeapHandle heap;
    SceneVertex* next;
    SceneVertex* end;
    uint64_t carved;  // vertices handed out so far
};

VertexArena StartVertexArena(HeapHandle heap);
// Room for count (> 0) vertices, valid as long as the heap; null after reporting.
SceneVertex* TakeVertices(VertexArena* arena, uint64_t count, const DiagnosticSink* sink);

// V vertices and 3T indices; T = 0 leaves both arrays empty.
bool AllocMeshArrays(SceneMesh* mesh, HeapHandle heap, uint64_t vertexCount, uint64_t triangleCount,
                     const DiagnosticSink* sink);

// Each face of n >= 3 corners becomes n - 2 triangles of a non-indexed mesh:
// the fan from its first corner, or, where that fan would fold over a
// concave face, the face's ears (polygon_triangulation.h).
bool BuildFaceSetMesh(FaceSetInput* input, SceneMesh* mesh, const ColourSource* colours, bool counterClockwise,
                      bool solid, const TextureTransform* textureTransform, VertexArena* arena,
                      const DiagnosticSink* sink);

// Each vertex normal becomes the normalised sum of the unit normals of the
// triangles that use it; the caller has zeroed the normals.
void SmoothNormals(SceneMesh* mesh);

// rotation and scaleOrientation: unit axis x, y, z then the angle in radians.
Affine TransformFromFields(const float* translation, const float* rotation, const float* scale,
                           const float* scaleOrientation, const float* centre);

// The square root instruction itself: no library call, no errno.
inline float SquareRoot(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }

// Each channel as round(255 x value) clamped to 0..255; bytes R, G, B, A in memory.
uint32_t PackColour(float r, float g, float b, float a);

// Read-only queries that present every mesh document as the same thing: a
// tree of nodes, a list of meshes, materials and textures, and a model
// transform. An STL document is a two-level tree: node 0 is the file, node k
// (from 1) is solid k - 1 and shows mesh k - 1. Nothing here allocates or
// reports.
#pragma once

#include "mesh/mesh_document.h"
#include "render/geometry/vector_math.h"

struct NodeTransform {
    uint32_t kind;  // kTransformFixed, kTransformBillboard, kTransformAxisBillboard
    Vec4 rows[4];   // fixed: the matrix; axis billboard: row 0 is the axis
};

struct MeshStats {
    uint64_t vertexCount;
    uint64_t triangleCount;
    uint8_t twoSided;
};

// Maps file units into the renderer's world: the unit scale and, for +Z up
// files, the turn that takes +Z to +Y.
Affine ModelTransform(const MeshDocument* document);

uint32_t NodeCount(const MeshDocument* document);
uint32_t MeshCount(const MeshDocument* document);
uint32_t MaterialCount(const MeshDocument* document);
uint32_t TextureCount(const MeshDocument* document);

uint32_t ChildCount(const MeshDocument* document, uint32_t node);
uint32_t ChildNode(const MeshDocument* document, uint32_t node, uint32_t position);
NodeTransform GetNodeTransform(const MeshDocument* document, uint32_t node);
// kNoIndex when the node shows no mesh.
uint32_t NodeMesh(const MeshDocument* document, uint32_t node);
// Children, their children and so on; in a scene they follow the node in the
// node array.
uint32_t SubtreeSize(const MeshDocument* document, uint32_t node);
MeshStats GetMeshStats(const MeshDocument* document, uint32_t mesh);
// Texture locations are always UTF-8.
TextSlice TextureLocation(const MeshDocument* document, uint32_t texture);

// The box around vertex positions in world space.
struct PositionBox {
    float low[3];
    float high[3];
    bool any;  // false: no position seen yet, low and high mean nothing
};

// Grows the box by every vertex position of the mesh taken to world space by
// the matrix, read straight from the mesh's records: no vertex stream is
// built. Each position p becomes ((p.x * row[0] + p.y * row[1]) + p.z *
// row[2]) + row[3], operation by operation in single precision. Positions
// are taken in stream order and the first one seen sets the box, so a NaN
// coordinate and ties of 0 and -0 come out as a comparison pass over the
// transformed stream gives them.
void ExtendPositionBox(const MeshDocument* document, uint32_t mesh, const Affine& world, PositionBox* box);

// A mesh's box in its own coordinates, worked out at the first node that
// shows the mesh and reused by the others. Zeroed: not worked out yet.
struct MeshBox {
    float low[3];
    float high[3];
    uint8_t state;  // 0 not worked out; 1 every coordinate finite; 2 empty, or a coordinate not finite
};

// Grows the box to exactly what ExtendPositionBox gives. Where the matrix
// takes each world axis from at most one of the mesh's axes, and every
// coordinate is finite, each world coordinate moves one way with its own
// coordinate, so the world extremes are those of the mesh box's two corners:
// they are taken from there unless one is a zero under a translation of -0,
// whose sign would depend on the other coordinates. Otherwise every vertex is
// taken. Scene meshes only; an STL solid is always read vertex by vertex.
void ExtendPositionBoxByMeshBox(const MeshDocument* document, uint32_t mesh, const Affine& world, MeshBox* meshBox,
                                PositionBox* box);

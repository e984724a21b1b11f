// Writing a mesh's vertices and indices into the renderer's interleaved
// vertex format through a strided stream writer.
#pragma once

#include "mesh/mesh_document.h"

// The vertex of the renderer's vertex buffer; the layout of SceneVertex.
// Colours are four bytes R, G, B, A in memory order.
#pragma pack(push, 1)
struct GpuVertex {
    float position[3];
    float normal[3];
    uint32_t ambient;
    uint32_t diffuse;
    uint32_t specular;
    uint32_t emission;
    float texCoord[2];
};
#pragma pack(pop)
static_assert(sizeof(GpuVertex) == 48, "the renderer's vertex layout");

enum StreamAttribute : uint32_t {
    kStreamPosition,
    kStreamNormal,
    kStreamAmbient,
    kStreamDiffuse,
    kStreamSpecular,
    kStreamEmission,
    kStreamTexCoord,
    kStreamAttributeCount,
};

struct StreamDestination {
    uint8_t* data;  // null: not wanted
    uint64_t stride;
};

// After each mesh every used pointer stands behind what was written and the
// base vertex has grown, so that meshes fill one shared array.
struct VertexStreamWriter {
    StreamDestination attributes[kStreamAttributeCount];
    uint32_t* indices;  // null: not wanted
    uint32_t baseVertex;
};

// All seven attributes into one GpuVertex array, indices into another.
void InitGpuVertexWriter(VertexStreamWriter* writer, GpuVertex* vertices, uint32_t* indices);

// Front faces always come out counter-clockwise. Always true.
bool FillMeshStream(const MeshDocument* document, uint32_t mesh, VertexStreamWriter* writer);

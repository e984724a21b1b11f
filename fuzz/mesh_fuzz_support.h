// What the mesh fuzz targets share: sinks that go on or stop at the first
// warning, and a walk over every query and stream of a loaded document.
#pragma once

#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "render/geometry/mesh_queries.h"
#include "render/geometry/vertex_stream.h"

#include <stdlib.h>
#include <string.h>

inline uint64_t Continue(void*, uint32_t, uint64_t, const Utf16*) { return 1; }
inline uint64_t Stop(void*, uint32_t code, uint64_t, const Utf16*) { return code == kCodeProgress ? 1 : 0; }

inline void Stream(const MeshDocument& document) {
    for (uint32_t node = 0; node < NodeCount(&document); ++node) {
        SubtreeSize(&document, node);
        for (uint32_t c = 0; c < ChildCount(&document, node); ++c) ChildNode(&document, node, c);
        NodeMesh(&document, node);
        GetNodeTransform(&document, node);
    }
    ModelTransform(&document);
    for (uint32_t m = 0; m < MeshCount(&document); ++m) {
        const MeshStats stats = GetMeshStats(&document, m);
        GpuVertex* vertices = static_cast<GpuVertex*>(malloc(size_t(stats.vertexCount) * sizeof(GpuVertex) + 1));
        uint32_t* indices = static_cast<uint32_t*>(malloc(size_t(stats.triangleCount) * 12 + 4));
        VertexStreamWriter writer;
        InitGpuVertexWriter(&writer, vertices, indices);
        FillMeshStream(&document, m, &writer);
        free(vertices);
        free(indices);
    }
}

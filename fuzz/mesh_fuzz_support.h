// What the mesh fuzz targets share: sinks that go on or stop at the report
// the input chooses, and a walk over every query and stream of a loaded
// document, materials and textures included.
#pragma once

#include "foundation/memory.h"
#include "fuzz/fuzz_answers.h"
#include "mesh/mesh_load.h"
#include "render/geometry/mesh_queries.h"
#include "render/geometry/vertex_stream.h"

#include <stdlib.h>
#include <string.h>

inline uint64_t Continue(void*, uint32_t, uint64_t, const Utf16*) { return 1; }

// Reads what the renderer reads of materials and textures, so that an index
// or a text slice out of place is caught.
inline void WalkMaterialsAndTextures(const MeshDocument& document) {
    volatile uint32_t sum = 0;
    for (uint32_t t = 0; t < TextureCount(&document); ++t) {
        const TextSlice location = TextureLocation(&document, t);
        for (uint32_t i = 0; i < location.length; ++i) sum = sum + location.bytes[i];
    }
    if (document.kind != kMeshVrml1 && document.kind != kMeshVrml2) return;
    for (uint32_t m = 0; m < MaterialCount(&document); ++m) {
        const SceneMaterial& material = document.scene.materials[m];
        sum = sum + material.lighting + uint32_t(material.shininess + material.transparency);
    }
    for (uint32_t m = 0; m < MeshCount(&document); ++m) {
        const SceneMesh& mesh = document.scene.meshes[m];
        if (mesh.texture != kNoIndex && mesh.texture >= TextureCount(&document)) __builtin_trap();
        if (mesh.material != kNoIndex && mesh.material >= MaterialCount(&document)) __builtin_trap();
    }
}

inline void Stream(const MeshDocument& document) {
    for (uint32_t node = 0; node < NodeCount(&document); ++node) {
        SubtreeSize(&document, node);
        for (uint32_t c = 0; c < ChildCount(&document, node); ++c) ChildNode(&document, node, c);
        NodeMesh(&document, node);
        GetNodeTransform(&document, node);
    }
    ModelTransform(&document);
    WalkMaterialsAndTextures(document);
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

// A 32-bit FNV-1a hash of a scene document's vertex records and indices,
// mesh by mesh: the VRML load benchmarks print it, so that a change to the
// loaders can be shown to leave the triangulated output as it was. 32 bits
// stay exact in a benchmark counter.
#pragma once

#include "mesh/mesh_document.h"

#include <cstdint>

inline uint32_t SceneVertexHash(const SceneBody& scene) {
    uint32_t hash = 2166136261u;
    auto add = [&hash](const void* begin, const void* end) {
        for (const uint8_t* p = static_cast<const uint8_t*>(begin); p != end; ++p) hash = (hash ^ *p) * 16777619u;
    };
    for (uint32_t m = 0; m < scene.meshCount; ++m) {
        const SceneMesh& mesh = scene.meshes[m];
        add(mesh.verticesBegin, mesh.verticesEnd);
        add(mesh.indicesBegin, mesh.indicesEnd);
    }
    return hash;
}

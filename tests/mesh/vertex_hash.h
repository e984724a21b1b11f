// One figure for every byte of a loaded scene's triangles (each mesh's vertex
// records and indices, in mesh order): two builds that write the same
// triangles print the same figure beside their timings.
#pragma once

#include "mesh/mesh_document.h"

#include <cstdint>
#include <cstdio>
#include <string>

// FNV-1a, 32 bits.
inline uint32_t SceneTriangleHash(const MeshDocument& document) {
    uint32_t hash = 2166136261u;
    auto mix = [&hash](const void* begin, const void* end) {
        for (const uint8_t* b = static_cast<const uint8_t*>(begin); b != end; ++b) hash = (hash ^ *b) * 16777619u;
    };
    for (uint32_t m = 0; m < document.scene.meshCount; ++m) {
        const SceneMesh& mesh = document.scene.meshes[m];
        mix(mesh.verticesBegin, mesh.verticesEnd);
        mix(mesh.indicesBegin, mesh.indicesEnd);
    }
    return hash;
}

// As a benchmark's label, which is printed as it stands.
inline std::string TriangleHashLabel(uint32_t hash) {
    char text[32];
    std::snprintf(text, sizeof text, "vertex hash %08x", unsigned(hash));
    return text;
}

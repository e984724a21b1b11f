// Writes the drawn scene of a loaded 3D file as one binary little-endian PLY
// file: every shown node's triangles in world space as the viewer frames the
// scene, with per-vertex normals and colours, faces as vertex index triples.
#pragma once

#include "mesh/mesh_document.h"

#include <stdio.h>

// Vertices and faces the file will hold.
struct PlyCounts {
    uint64_t vertices;
    uint64_t faces;
};

PlyCounts CountPlyScene(const MeshDocument& document);

// False when a write failed, the scene is too large for 32-bit vertex
// indices, or memory ran out.
bool WritePlyScene(FILE* out, const MeshDocument& document);

// The VRML 1.0 benchmark scene, shared by the in-process load benchmark and
// the probe's whole-process one: a height field of gridSide x gridSide
// points, a quad per cell and then one triangle per cell, all in one face
// set with materials bound per face (about 13 MB of text for the default
// side of 400).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vrml1_benchmark_scene {

constexpr uint32_t kGridSide = 400;  // 399 x 399 quads and as many triangles: about 318,000 polygons

// gridSide = 720 gives about 42 MB.
inline std::string MakeFile(uint32_t gridSide = kGridSide) {
    std::string out = "#VRML V1.0 ascii\n\nSeparator {\n  Material { diffuseColor [1 0 0, 0 1 0, 0 0 1] }\n"
                      "  MaterialBinding { value PER_FACE }\n  Coordinate3 { point [\n";
    char line[96];
    uint32_t state = 1;
    for (uint32_t r = 0; r < gridSide; ++r) {
        for (uint32_t c = 0; c < gridSide; ++c) {
            state = state * 1664525u + 1013904223u;
            std::snprintf(line, sizeof line, "    %u %.4f %u,\n", c, float(state >> 8) / 16777216.0f, r);
            out += line;
        }
    }
    out += "  ] }\n  IndexedFaceSet { coordIndex [\n";
    for (uint32_t r = 0; r + 1 < gridSide; ++r) {
        for (uint32_t c = 0; c + 1 < gridSide; ++c) {
            const uint32_t a = r * gridSide + c, b = a + 1, d = a + gridSide, e = d + 1;
            std::snprintf(line, sizeof line, "    %u, %u, %u, %u, -1, %u, %u, %u, -1,\n", a, d, e, b, a, e, b);
            out += line;
        }
    }
    out += "  ] }\n}\n";
    return out;
}

}  // namespace vrml1_benchmark_scene

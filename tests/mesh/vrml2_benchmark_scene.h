// The VRML 2.0 benchmark scene, shared by the in-process load benchmark and
// the probe's whole-process one: 300,000 face-set polygons in 120 prototype
// instances of 2,500 quads each, every piece shown again through USE and a
// group used twice (about 10 MB of text).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vrml2_benchmark_scene {

constexpr uint32_t kPieces = 120;
constexpr uint32_t kQuadsPerSide = 50;  // 2,500 quads per face set

// pieces = 490 gives about 42 MB.
inline std::string MakeFile(uint32_t pieces = kPieces) {
    std::string out = "#VRML V2.0 utf8\n# benchmark scene\n";
    out += "PROTO Piece [ field SFVec3f at 0 0 0 field SFColor tint 0.8 0.8 0.8 field SFNode surface NULL ] {\n"
           "  Transform { translation IS at children Shape {\n"
           "    appearance Appearance { material Material { diffuseColor IS tint } }\n"
           "    geometry IS surface } } }\n";
    char number[64];
    uint32_t state = 1;
    auto next = [&]() {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1 << 24);
    };
    for (uint32_t p = 0; p < pieces; ++p) {
        out += "DEF P" + std::to_string(p) + " Piece { at " + std::to_string(p * 60) + " 0 0 surface IndexedFaceSet {\n";
        out += " coord Coordinate { point [\n";
        for (uint32_t j = 0; j <= kQuadsPerSide; ++j) {
            for (uint32_t i = 0; i <= kQuadsPerSide; ++i) {
                std::snprintf(number, sizeof number, "%u %.4f %u,", i, next(), j);
                out += number;
            }
            out += '\n';
        }
        out += " ] }\n coordIndex [\n";
        const uint32_t row = kQuadsPerSide + 1;
        for (uint32_t j = 0; j < kQuadsPerSide; ++j) {
            for (uint32_t i = 0; i < kQuadsPerSide; ++i) {
                const uint32_t a = j * row + i;
                std::snprintf(number, sizeof number, "%u %u %u %u -1 ", a, a + row, a + row + 1, a + 1);
                out += number;
            }
            out += '\n';
        }
        out += " ] } }\n";
    }
    // Each piece shown once more through USE, and again in a group used twice.
    out += "Transform { translation 0 10 0 children [";
    for (uint32_t p = 0; p < pieces; ++p) out += " USE P" + std::to_string(p);
    out += " ] }\nDEF all Group { children [";
    for (uint32_t p = 0; p < pieces; p += 2) out += " USE P" + std::to_string(p);
    out += " ] }\nTransform { translation 0 20 0 children USE all }\n";
    return out;
}

}  // namespace vrml2_benchmark_scene

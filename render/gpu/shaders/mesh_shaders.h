// The renderer's two programs (mesh_shaders.hlsl states them in HLSL),
// assembled into DXBC containers.
#pragma once

#include <stdint.h>

#include <vector>

std::vector<uint8_t> AssembleMeshVertexShader();
// centroid: the texture coordinate is interpolated with centroid sampling
// (the mesh thumbnailer's variant); otherwise the same program.
std::vector<uint8_t> AssembleMeshPixelShader(bool centroid);

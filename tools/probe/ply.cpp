#include "tools/probe/ply.h"

#include "render/geometry/mesh_queries.h"
#include "render/geometry/vertex_stream.h"
#include "tools/probe/scene_walk.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

#pragma pack(push, 1)
struct PlyVertex {
    float position[3];
    float normal[3];
    uint8_t colour[4];
};
struct PlyFace {
    uint8_t corners;
    int32_t index[3];
};
#pragma pack(pop)
static_assert(sizeof(PlyVertex) == 28 && sizeof(PlyFace) == 13, "the PLY records as the header declares them");

// What the shader lights, per colour channel: base = material diffuse x
// vertex diffuse + 0.2 material ambient x vertex ambient, plus material
// emission x vertex emission; opacity = material coverage x vertex diffuse
// alpha. Textures are not applied.
struct MaterialFactors {
    float diffuse[3];
    float ambient[3];
    float emissive[3];
    float coverage;
};

MaterialFactors FactorsOf(const MeshDocument& document, uint32_t mesh) {
    // The renderer's default material: a file without one is drawn in its vertex colours.
    MaterialFactors f = {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, 1.0f};
    if (IsStlKind(document.kind)) {
        // Without a base colour no material; with one it is the diffuse factor.
        if (MaterialCount(&document) == 0) return f;
        const uint32_t colour = document.stl.producer.baseColour;
        for (int i = 0; i < 3; ++i) {
            f.diffuse[i] = float((colour >> (8 * i)) & 0xFF) / 255.0f;
            f.emissive[i] = 0.0f;
        }
        f.coverage = float(colour >> 24) / 255.0f;
        return f;
    }
    const uint32_t index = document.scene.meshes[mesh].material;
    if (index >= document.scene.materialCount) return f;
    const SceneMaterial& m = document.scene.materials[index];
    if (m.lighting == 1) {
        // Emission only.
        for (int i = 0; i < 3; ++i) f.diffuse[i] = 0.0f;
        return f;
    }
    for (int i = 0; i < 3; ++i) {
        f.diffuse[i] = m.diffuse[i];
        f.ambient[i] = m.ambient[i];
        f.emissive[i] = m.emissive[i];
    }
    f.coverage = 1.0f - m.transparency;
    return f;
}

float Channel(uint32_t word, int channel) { return float((word >> (8 * channel)) & 0xFF) / 255.0f; }

uint8_t Byte(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 255;
    return uint8_t(value * 255.0f + 0.5f);
}

void Shade(const MaterialFactors& f, const GpuVertex& v, uint8_t* colour) {
    for (int i = 0; i < 3; ++i) {
        const float lit = f.diffuse[i] * Channel(v.diffuse, i) + 0.2f * f.ambient[i] * Channel(v.ambient, i) +
                          f.emissive[i] * Channel(v.emission, i);
        colour[i] = Byte(lit);
    }
    colour[3] = Byte(f.coverage * Channel(v.diffuse, 3));
}

// The matrix that takes normals to world space: the cofactors of the linear
// part (the inverse transposed, scaled by the determinant), with the
// determinant's sign, so that a mirror keeps normals pointing out.
struct NormalMatrix {
    double row[3][3];
    bool mirrors;
};

NormalMatrix NormalMatrixOf(const Affine& m) {
    const double a[3][3] = {{m.row[0].x, m.row[0].y, m.row[0].z},
                            {m.row[1].x, m.row[1].y, m.row[1].z},
                            {m.row[2].x, m.row[2].y, m.row[2].z}};
    NormalMatrix n;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            n.row[r][c] = a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
        }
    }
    const double determinant = a[0][0] * n.row[0][0] + a[0][1] * n.row[0][1] + a[0][2] * n.row[0][2];
    n.mirrors = determinant < 0.0;
    if (n.mirrors)
        for (auto& row : n.row)
            for (double& e : row) e = -e;
    return n;
}

struct Writer {
    FILE* out;
    bool ok;
};

void Put(Writer* w, const void* bytes, size_t size) {
    if (w->ok && fwrite(bytes, 1, size, w->out) != size) w->ok = false;
}

// One node's copy of a mesh: its vertices through the world matrix (in the
// order of the bbox line's arithmetic), its faces counter-clockwise seen
// from the front in world space.
void WriteInstance(Writer* w, const MeshDocument& document, uint32_t mesh, const Affine& world, uint32_t firstIndex,
                   GpuVertex* vertices, uint32_t* indices, bool faces) {
    VertexStreamWriter stream;
    InitGpuVertexWriter(&stream, vertices, indices);
    FillMeshStream(&document, mesh, &stream);
    const MeshStats stats = GetMeshStats(&document, mesh);
    if (!faces) {
        const MaterialFactors factors = FactorsOf(document, mesh);
        const NormalMatrix normals = NormalMatrixOf(world);
        for (uint64_t i = 0; i < stats.vertexCount; ++i) {
            const GpuVertex& v = vertices[i];
            PlyVertex out;
            for (int k = 0; k < 3; ++k) {
                const float* r0 = &world.row[0].x;
                const float* r1 = &world.row[1].x;
                const float* r2 = &world.row[2].x;
                const float* r3 = &world.row[3].x;
                out.position[k] = ((v.position[0] * r0[k] + v.position[1] * r1[k]) + v.position[2] * r2[k]) + r3[k];
            }
            double n[3], length = 0.0;
            for (int k = 0; k < 3; ++k) {
                n[k] =
                    v.normal[0] * normals.row[0][k] + v.normal[1] * normals.row[1][k] + v.normal[2] * normals.row[2][k];
                length += n[k] * n[k];
            }
            length = sqrt(length);
            for (int k = 0; k < 3; ++k) out.normal[k] = length > 0.0 ? float(n[k] / length) : 0.0f;
            Shade(factors, v, out.colour);
            Put(w, &out, sizeof out);
        }
        return;
    }
    const bool mirrors = NormalMatrixOf(world).mirrors;
    for (uint64_t t = 0; t < stats.triangleCount; ++t) {
        PlyFace face;
        face.corners = 3;
        const uint32_t* corner = indices + 3 * t;
        face.index[0] = int32_t(firstIndex + corner[0]);
        face.index[1] = int32_t(firstIndex + (mirrors ? corner[2] : corner[1]));
        face.index[2] = int32_t(firstIndex + (mirrors ? corner[1] : corner[2]));
        Put(w, &face, sizeof face);
    }
}

// Every shown node's mesh, in the walk's order.
template <typename Visit>
bool EachShownMesh(const MeshDocument& document, Visit&& visit) {
    const uint32_t meshes = MeshCount(&document);
    return WalkSceneNodes(document, [&](uint32_t, uint32_t mesh, const Affine& world, bool shown) {
        if (shown && mesh < meshes) visit(mesh, world);
    });
}

}  // namespace

PlyCounts CountPlyScene(const MeshDocument& document) {
    PlyCounts counts = {0, 0};
    EachShownMesh(document, [&](uint32_t mesh, const Affine&) {
        const MeshStats stats = GetMeshStats(&document, mesh);
        counts.vertices += stats.vertexCount;
        counts.faces += stats.triangleCount;
    });
    return counts;
}

bool WritePlyScene(FILE* out, const MeshDocument& document) {
    const PlyCounts counts = CountPlyScene(document);
    if (counts.vertices > 0x7FFFFFFFu) return false;
    uint64_t largest = 0;
    for (uint32_t m = 0; m < MeshCount(&document); ++m) {
        const MeshStats stats = GetMeshStats(&document, m);
        if (stats.vertexCount > largest) largest = stats.vertexCount;
        if (3 * stats.triangleCount > largest) largest = 3 * stats.triangleCount;
    }
    // One mesh's stream at a time, written over for each node that shows one.
    GpuVertex* vertices = static_cast<GpuVertex*>(malloc(sizeof(GpuVertex) * (largest + 1)));
    uint32_t* indices = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * (largest + 1)));
    Writer w = {out, vertices && indices};
    if (w.ok) {
        fprintf(out,
                "ply\nformat binary_little_endian 1.0\ncomment varnok-probe: the drawn scene in world space\n"
                "element vertex %llu\nproperty float x\nproperty float y\nproperty float z\n"
                "property float nx\nproperty float ny\nproperty float nz\n"
                "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n"
                "element face %llu\nproperty list uchar int vertex_indices\nend_header\n",
                (unsigned long long)counts.vertices, (unsigned long long)counts.faces);
        // All vertices, then all faces, each pass in the same order of nodes.
        for (int pass = 0; pass < 2 && w.ok; ++pass) {
            uint32_t first = 0;
            if (!EachShownMesh(document, [&](uint32_t mesh, const Affine& world) {
                    WriteInstance(&w, document, mesh, world, first, vertices, indices, pass == 1);
                    first += uint32_t(GetMeshStats(&document, mesh).vertexCount);
                }))
                w.ok = false;
        }
    }
    free(indices);
    free(vertices);
    return w.ok && !ferror(out);
}

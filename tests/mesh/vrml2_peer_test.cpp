// The VRML 2.0 loader against Coin3D (pivy) on files written here, plain and
// gzip-compressed: the triangles of the shown face sets, grids and boxes, and
// the bounding box of the scene with every transform applied, must agree.
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "tests/foundation/test_support.h"

#include "tests/mesh/peer_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

struct Summary {
    uint64_t triangles = 0;
    double low[3] = {INFINITY, INFINITY, INFINITY};
    double high[3] = {-INFINITY, -INFINITY, -INFINITY};
};

// world = local x parent, on row vectors; 12 floats: rows x, y, z, translation.
void Compose(const float* local, const double* parent, double* world) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            double v = r == 3 ? parent[9 + c] : 0.0;
            for (int k = 0; k < 3; ++k) v += double(local[3 * r + k]) * parent[3 * k + c];
            world[3 * r + c] = v;
        }
    }
}

void Walk(const MeshDocument& document, const SceneNode* node, const double* parent, Summary* summary) {
    float local[12];
    std::memcpy(local, reinterpret_cast<const uint8_t*>(node) + offsetof(SceneNode, transform), sizeof local);
    double world[12];
    Compose(local, parent, world);
    if (!node->shown) return;
    const uint32_t mesh = node->mesh;
    if (node->nodeKind == kNodeMeshInstance && mesh != kNoIndex) {
        const SceneMesh& m = document.scene.meshes[mesh];
        SceneVertex* begin = m.verticesBegin;
        SceneVertex* end = m.verticesEnd;
        uint32_t* indicesBegin = m.indicesBegin;
        uint32_t* indicesEnd = m.indicesEnd;
        summary->triangles += indicesBegin != indicesEnd ? uint64_t(indicesEnd - indicesBegin) / 3
                                                         : uint64_t(end - begin) / 3;
        for (SceneVertex* v = begin; v != end; ++v) {
            float p[3];
            std::memcpy(p, v->position, sizeof p);
            for (int c = 0; c < 3; ++c) {
                const double x = p[0] * world[c] + p[1] * world[3 + c] + p[2] * world[6 + c] + world[9 + c];
                summary->low[c] = std::fmin(summary->low[c], x);
                summary->high[c] = std::fmax(summary->high[c], x);
            }
        }
    }
    SceneNode** children = node->children;
    const uint64_t count = node->childBytes / sizeof(SceneNode*);
    for (uint64_t i = 0; i < count; ++i) Walk(document, children[i], world, summary);
}

Summary Ours(const std::string& text) {
    Summary summary;
    HeapHandle heap = CreateDocumentHeap(nullptr);
    MeshDocument document{};
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_TRUE(LoadMesh(&document, 0, data, data + text.size(), heap, nullptr));
    if (document.kind == kMeshVrml2 && document.scene.nodeCount) {
        const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        Walk(document, document.scene.nodes[0], identity, &summary);
    }
    DestroyDocumentHeap(heap);
    return summary;
}

std::string FaceSet(uint32_t polygons, uint32_t seed) {
    // Convex polygons of 3 to 7 corners on circles at scattered places.
    std::ostringstream points, indices;
    uint32_t state = seed, next = 0;
    for (uint32_t p = 0; p < polygons; ++p) {
        state = state * 1664525u + 1013904223u;
        const uint32_t corners = 3 + (state >> 24) % 5;
        const double cx = double(int32_t(state >> 8) % 1000) / 10.0, cy = double(p % 17), cz = double(p % 5);
        for (uint32_t c = 0; c < corners; ++c) {
            const double a = 2 * M_PI * c / corners;
            points << cx + std::cos(a) << ' ' << cy + std::sin(a) << ' ' << cz << ",\n";
            indices << next++ << ' ';
        }
        indices << "-1\n";
    }
    return "IndexedFaceSet { coord Coordinate { point [" + points.str() + "] } coordIndex [" + indices.str() + "] }";
}

// One line of the Coin3D reader against our summary of the same file.
void ExpectAgreement(const std::string& line, const Summary& ours) {
    std::istringstream words(line);
    std::string word;
    uint64_t triangles = 0;
    double low[3], high[3];
    words >> word >> triangles >> word >> low[0] >> low[1] >> low[2] >> high[0] >> high[1] >> high[2];
    ASSERT_FALSE(words.fail()) << line;
    EXPECT_EQ(ours.triangles, triangles);
    for (int c = 0; c < 3; ++c) {
        const double tolerance = 1e-4 * (1 + std::fabs(high[c] - low[c]));
        EXPECT_NEAR(ours.low[c], low[c], tolerance) << c;
        EXPECT_NEAR(ours.high[c], high[c], tolerance) << c;
    }
}

TEST(Vrml2Peer, TrianglesAndBoundsAgreeWithCoin) {
    const std::string files[] = {
        "Shape { geometry " + FaceSet(40, 1) + " }",
        "DEF s Shape { geometry " + FaceSet(25, 2) + " }\n"
        "Transform { translation 200 -5 3 rotation 0 0 1 1.5707963 scale 2 0.5 3 children USE s }\n"
        "Transform { rotation 1 0 0 3.14159265 children Transform { translation 0 50 0 children USE s } }",
        "PROTO Panel [ field SFVec3f at 0 0 0 field MFVec3f corners [0 0 0, 1 0 0, 1 1 0] ] {\n"
        "  Transform { translation IS at children Shape { geometry IndexedFaceSet {\n"
        "    coord Coordinate { point IS corners } coordIndex [0 1 2 -1] } } } }\n"
        "Panel {} Panel { at 10 0 0 } Panel { at -3 4 5 corners [0 0 0, 2 0 0, 2 2 0, 0 2 1] }",
        "Switch { whichChoice 1 choice [ Shape { geometry Box { size 100 100 100 } }\n"
        "  Shape { geometry " + FaceSet(10, 3) + " } ] }",
        "Transform { translation 5 0 0 children Shape { geometry ElevationGrid { xDimension 4 zDimension 3\n"
        "  xSpacing 2 zSpacing 0.5 height [ 0 1 2 3, 1 2 3 4, 0 0 0 9 ] } } }",
        "Group { children [ Shape { geometry Box { size 1 2 3 } }\n"
        "  Transform { translation 0 10 0 scale 2 2 2 children Shape { geometry Box {} } } ] }",
        "Shape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 4 0 0, 4 4 0, 0 4 0, 2 6 0] }\n"
        "  coordIndex [0 1 2 4 3 -1, 0 1 2] ccw FALSE solid FALSE } }",
        "Shape { geometry " + FaceSet(3000, 4) + " }",
    };
    std::vector<TemporaryFile> written;
    written.reserve(std::size(files));  // a moved file would be removed by its old copy
    std::string paths;
    for (const std::string& body : files) {
        written.emplace_back("#VRML V2.0 utf8\n" + body + "\n", u"f.wrl");
        paths += " '" + written.back().path.string() + "'";
    }
    const std::string output = RunCommand("/usr/bin/python3 " VRML2_COIN_PEER + paths);
    std::istringstream lines(output);
    for (size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(i);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << output;
        ExpectAgreement(line, Ours("#VRML V2.0 utf8\n" + files[i] + "\n"));
    }
}

// Coin3D opens gzip-compressed files itself; the gzip program writes them.
TEST(Vrml2Peer, CompressedFilesAgreeWithCoin) {
    const std::string files[] = {
        "DEF s Shape { geometry " + FaceSet(300, 5) + " }\n"
        "Transform { translation 20 -5 3 rotation 0 1 0 0.5 children USE s }",
        "Group { children [ Shape { geometry Box { size 1 2 3 } }\n"
        "  Transform { translation 0 10 0 children Shape { geometry " + FaceSet(20, 6) + " } } ] }",
    };
    std::vector<TemporaryFile> written;
    written.reserve(std::size(files));
    std::string paths;
    for (const std::string& body : files) {
        written.emplace_back("#VRML V2.0 utf8\n" + body + "\n", u"f.wrl");
        const std::string path = written.back().path.string();
        ASSERT_EQ(RunCommand("gzip -n -9 '" + path + "' && mv '" + path + ".gz' '" + path + "z'"), "");
        paths += " '" + path + "z'";
    }
    const std::string output = RunCommand("/usr/bin/python3 " VRML2_COIN_PEER + paths);
    std::istringstream lines(output);
    for (size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(i);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << output;
        std::ifstream in(written[i].path.string() + "z", std::ios::binary);
        std::stringstream compressed;
        compressed << in.rdbuf();
        ASSERT_GT(compressed.str().size(), 18u);
        ExpectAgreement(line, Ours(compressed.str()));
    }
}

}  // namespace

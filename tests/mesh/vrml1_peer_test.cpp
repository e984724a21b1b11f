// The VRML 1.0 loader against Coin3D (python3-pivy) on files written here:
// triangle counts of face sets and cubes, and the bounding box of everything
// shown, after the node transforms, must agree.
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "tests/foundation/test_support.h"

#include "tests/mesh/peer_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

// The box starts inside out, so the first point sets both ends on each axis. If nothing is shown
// it stays infinite.
struct Summary {
    uint64_t triangles = 0;
    double low[3] = {INFINITY, INFINITY, INFINITY};
    double high[3] = {-INFINITY, -INFINITY, -INFINITY};
};

// A point through the node's transform and those of its parents.
void ToWorld(const SceneNode* node, float* p) {
    // Goes from the node outward, and the order matters: a point at x = 1 moved by 5 and then
    // scaled by 2 in the parent ends at 12, while the reverse order would give 7.
    for (; node; node = node->parent) {
        float m[12];
        std::memcpy(m, &node->transform[0], sizeof m);
        // Copies are needed because p is overwritten one axis at a time while all three old values
        // are still in use.
        const float x = p[0], y = p[1], z = p[2];
        // The point is a row vector: m[0] to m[8] hold three rows of the linear part and m[9] to
        // m[11] the translation.
        for (int c = 0; c < 3; ++c) p[c] = x * m[c] + y * m[3 + c] + z * m[6 + c] + m[9 + c];
    }
}

// One hidden ancestor is enough to hide a node, so the whole parent chain is checked, not just the
// node's own flag.
bool Shown(const SceneNode* node) {
    for (; node; node = node->parent)
        if (!node->shown) return false;
    return true;
}

Summary Ours(const std::string& text) {
    HeapHandle heap = CreateDocumentHeap(nullptr);
    MeshDocument document{};
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    Summary summary;
    // The function returns a value, so the fatal ASSERT form, which needs a void function, cannot
    // be used here.
    EXPECT_TRUE(LoadMesh(&document, 0, bytes, bytes + text.size(), heap, nullptr));
    // The plus makes a temporary value, so the macro does not bind a reference to the member
    // itself.
    EXPECT_EQ(+document.kind, kMeshVrml1);
    const SceneBody& scene = document.scene;
    for (uint32_t i = 0; i < scene.nodeCount; ++i) {
        const SceneNode* node = scene.nodes[i];
        if (node->nodeKind != kNodeMeshInstance || !Shown(node)) continue;
        const SceneMesh& mesh = scene.meshes[node->mesh];
        const uint64_t vertices = uint64_t(mesh.verticesEnd - mesh.verticesBegin);
        const uint64_t indices = uint64_t(mesh.indicesEnd - mesh.indicesBegin);
        // With indices, three of them make a triangle; without, three vertices in a row do. A mesh
        // placed by several shown nodes counts once for each of them.
        summary.triangles += (indices ? indices : vertices) / 3;
        for (const SceneVertex* v = mesh.verticesBegin; v < mesh.verticesEnd; ++v) {
            float p[3];
            std::memcpy(p, &v->position[0], sizeof p);
            ToWorld(node, p);
            for (int c = 0; c < 3; ++c) {
                summary.low[c] = std::fmin(summary.low[c], p[c]);
                summary.high[c] = std::fmax(summary.high[c], p[c]);
            }
        }
    }
    // Comes after the last use of the document. The summary holds only plain numbers, so it can be
    // returned afterwards.
    DestroyDocumentHeap(heap);
    return summary;
}

// corners: the box around Coin's triangles (exact under any transform);
// else Coin's bounding box (exact for round primitives, which it
// tessellates more coarsely than the box they sit in).
bool Theirs(const std::string& path, bool corners, Summary* summary) {
    const std::string out = RunCommand("/usr/bin/python3 " VRML1_COIN_PEER " " + path);
    std::istringstream in(out);
    std::string word;
    in >> word >> summary->triangles >> word;
    // The peer prints a word, the triangle count, then "corners" before its numbers. Anything
    // else, such as an error message, fails here with the full output.
    if (word != "corners") {
        ADD_FAILURE() << "Coin3D said: " << out;
        return false;
    }
    // Two boxes, each as low x y z then high x y z: values 0 to 5 enclose the triangle corners, 6
    // to 11 are Coin's own bounding box.
    double values[12];
    for (int i = 0; i < 6; ++i) in >> values[i];
    in >> word;
    for (int i = 6; i < 12; ++i) in >> values[i];
    for (int c = 0; c < 3; ++c) {
        summary->low[c] = values[(corners ? 0 : 6) + c];
        summary->high[c] = values[(corners ? 3 : 9) + c];
    }
    return true;
}

// Convex polygons of 3 to 8 corners on random planes: fans and Coin's
// triangulation agree on the count.
std::string RandomFaceSet(uint32_t faces, uint32_t seed) {
    uint32_t state = seed;
    // A fixed generator, so a seed gives the same text on each run. The low 8 bits are dropped
    // because they repeat after short cycles in a generator of this kind.
    auto next = [&]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::ostringstream points, indices;
    uint32_t point = 0;
    for (uint32_t f = 0; f < faces; ++f) {
        // The remainder is 0 to 5, which gives 3 to 8 corners.
        const uint32_t corners = 3 + next() % 6;
        const double cx = int(next() % 2000) / 10.0 - 100, cy = int(next() % 2000) / 10.0 - 100;
        const double cz = int(next() % 2000) / 10.0 - 100, r = 1 + next() % 50 / 10.0;
        for (uint32_t k = 0; k < corners; ++k) {
            const double a = 2 * M_PI * k / corners;
            // z follows x at half its offset from the centre, so the corners of a polygon share
            // one tilted plane, apart from the rounding of the printed digits.
            points << cx + r * std::cos(a) << ' ' << cy + r * std::sin(a) << ' ' << cz + 0.5 * r * std::cos(a)
                   << ",\n";
            // Numbering runs on across faces and no corner is shared: if the first face has 5
            // corners it uses 0 to 4, and the next starts at 5.
            indices << point++ << ", ";
        }
        indices << "-1,\n";
    }
    return "Coordinate3 { point [\n" + points.str() + "] }\nIndexedFaceSet { coordIndex [\n" + indices.str() +
           "] }\n";
}

struct Case {
    const char* what;
    std::string body;
    bool countTriangles;  // Coin tessellates round primitives its own way
};

TEST(Vrml1Peer, TriangleCountsAndBoundsAgreeWithCoin) {
    const std::string square = "Coordinate3 { point [0 0 0, 1 0 0, 1 1 0, 0 1 0, 0.5 0.5 1] } ";
    // The bodies are arranged so that a misplaced transform changes the box. In the separator row
    // the first cube spans x 4 to 6 and the second -0.25 to 0.25; if the translation leaked out,
    // the low end would be 4. The switch row counts children from zero, so the cube of width 1 is
    // shown, not the one of width 9. The first face set gives 2 + 1 + 1 = 4 triangles and leaves
    // its last face without a closing -1.
    const Case cases[] = {
        {"face set", square + "IndexedFaceSet { coordIndex [0, 1, 2, 3, -1, 0, 1, 4, -1, 1, 2, 4] }", true},
        {"cube", "Cube { width 3 height 1 depth 0.5 }", true},
        {"separator keeps its translation",
         "Separator { Translation { translation 5 0 0 } Cube { } } Cube { width 0.5 }", true},
        {"group lets it through", "Group { Translation { translation 0 7 0 } } Cube { }", true},
        {"transform fields",
         "Transform { translation 1 2 3 rotation 0 1 0 0.7 scaleFactor 2 1 3 scaleOrientation 1 0 0 0.3 center 1 1 0 } " +
             square + "IndexedFaceSet { coordIndex [0, 1, 2, 3, -1, 0, 1, 4] }",
         true},
        {"rotation and scale", "Rotation { rotation 1 1 0 1.1 } Scale { scaleFactor 1 2 3 } Cube { }", true},
        {"matrix", "MatrixTransform { matrix 2 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1 } Cube { }", true},
        {"switch shows one child", "Switch { whichChild 1 Cube { width 9 } Cube { width 1 } }", true},
        {"shared subtree", "DEF A Separator { Translation { translation 3 0 0 } Cube { } } "
                           "Translation { translation 0 0 4 } USE A",
         true},
        {"transform separator", "TransformSeparator { Translation { translation 0 3 0 } Cube { } } Cube { }", true},
        {"sphere", "Translation { translation 1 1 1 } Sphere { radius 2 }", false},
        {"cylinder and cone", "Cylinder { radius 2 height 5 } Translation { translation 4 0 0 } "
                              "Cone { bottomRadius 1.5 height 3 }",
         false},
        {"random face set", RandomFaceSet(500, 7), true},
        {"random face set in a transform",
         "Transform { rotation 0.3 0.4 0.5 2 scaleFactor 0.5 2 1 } " + RandomFaceSet(300, 99), true},
    };
    for (const Case& row : cases) {
        const std::string text = "#VRML V1.0 ascii\n" + row.body + "\n";
        TemporaryFile file(text, u"peer.wrl");
        Summary theirs;
        // The flag also selects the box: rows with comparable triangles use the one around the
        // corners, round shapes use Coin's bounding box. A failed peer run has already been
        // recorded, so the row is skipped.
        if (!Theirs(file.path.string(), row.countTriangles, &theirs)) continue;
        const Summary ours = Ours(text);
        if (row.countTriangles) {
            EXPECT_EQ(ours.triangles, theirs.triangles) << row.what;
        }
        for (int c = 0; c < 3; ++c) {
            // Grows with the size of the box but never falls below 1e-4, so a flat axis still has
            // some slack: an extent of 200 allows about 0.02.
            const double tolerance = 1e-4 * (1 + std::fabs(theirs.high[c] - theirs.low[c]));
            EXPECT_NEAR(ours.low[c], theirs.low[c], tolerance) << row.what << " axis " << c;
            EXPECT_NEAR(ours.high[c], theirs.high[c], tolerance) << row.what << " axis " << c;
        }
    }
}

}  // namespace

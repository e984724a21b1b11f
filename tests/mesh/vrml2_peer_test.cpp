// The VRML 2.0 loader against Coin3D (pivy) on files written here, plain and
// gzip-compressed: the triangles of the shown face sets, grids, extrusions and
// boxes, the bounding box of the scene with every transform applied, and the
// sum of the triangles' cross products (which follows their winding) must
// agree.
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

// The box starts inverted, with low at plus infinity and high at minus infinity, so the first
// vertex replaces both and no "first vertex" flag is needed. A scene with no visible vertices
// keeps the infinities and a triangle count of zero.
struct Summary {
    uint64_t triangles = 0;
    double low[3] = {INFINITY, INFINITY, INFINITY};
    double high[3] = {-INFINITY, -INFINITY, -INFINITY};
    double area[3] = {0, 0, 0};  // sum of (b - a) x (c - a), in world coordinates
    double areaScale = 0;        // sum of their lengths
};

// The cross product is twice the triangle's area along its normal, and its sign follows the corner
// order. Corners (0,0,0), (1,0,0), (1,1,0) add (0,0,1); swapping the last two adds (0,0,-1), so
// reversed winding shows up in the sum even though count and bounds stay the same.
void AddTriangle(const double (&p)[3][3], Summary* summary) {
    double u[3], w[3];
    for (int i = 0; i < 3; ++i) {
        u[i] = p[1][i] - p[0][i];
        w[i] = p[2][i] - p[0][i];
    }
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    for (int i = 0; i < 3; ++i) summary->area[i] += n[i];
    summary->areaScale += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// world = local x parent, on row vectors; 12 floats: rows x, y, z, translation.
void Compose(const float* local, const double* parent, double* world) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Only the translation row picks up the parent's translation; the three axis rows are
            // directions and must not be shifted. With a parent that scales by 2 and moves x by 5,
            // a local x translation of 1 becomes 5 + 1 * 2 = 7. The output must not be the parent
            // array, which is still being read while the result is written.
            double v = r == 3 ? parent[9 + c] : 0.0;
            for (int k = 0; k < 3; ++k) v += double(local[3 * r + k]) * parent[3 * k + c];
            world[3 * r + c] = v;
        }
    }
}

// Depth-first walk that hands each node's world matrix to its children as their parent. A node
// reachable by two paths is counted once per path, under that path's transform. The recursion has
// no visited set, so the child links must not form a cycle.
void Walk(const MeshDocument& document, const SceneNode* node, const double* parent, Summary* summary) {
    float local[12];
    std::memcpy(local, reinterpret_cast<const uint8_t*>(node) + offsetof(SceneNode, transform), sizeof local);
    double world[12];
    Compose(local, parent, world);
    // Returning here also skips the children, so a hidden node removes its whole subtree from the
    // count, the bounds and the area.
    if (!node->shown) return;
    const uint32_t mesh = node->mesh;
    if (node->nodeKind == kNodeMeshInstance && mesh != kNoIndex) {
        const SceneMesh& m = document.scene.meshes[mesh];
        SceneVertex* begin = m.verticesBegin;
        SceneVertex* end = m.verticesEnd;
        uint32_t* indicesBegin = m.indicesBegin;
        uint32_t* indicesEnd = m.indicesEnd;
        // A mesh without indices is read as a plain vertex list in which each three consecutive
        // vertices form a triangle.
        const uint64_t corners = indicesBegin != indicesEnd ? uint64_t(indicesEnd - indicesBegin)
                                                            : uint64_t(end - begin);
        auto worldOf = [&](const SceneVertex* v, double* out) {
            float p[3];
            std::memcpy(p, v->position, sizeof p);
            for (int c = 0; c < 3; ++c)
                out[c] = p[0] * world[c] + p[1] * world[3 + c] + p[2] * world[6 + c] + world[9 + c];
        };
        // Bounds take in every vertex of the mesh, including those that no index refers to.
        for (SceneVertex* v = begin; v != end; ++v) {
            double x[3];
            worldOf(v, x);
            for (int c = 0; c < 3; ++c) {
                summary->low[c] = std::fmin(summary->low[c], x[c]);
                summary->high[c] = std::fmax(summary->high[c], x[c]);
            }
        }
        for (uint64_t t = 0; t + 3 <= corners; t += 3) {
            double p[3][3];
            const SceneVertex* v[3];
            for (int k = 0; k < 3; ++k) {
                v[k] = begin + (indicesBegin != indicesEnd ? indicesBegin[t + k] : t + k);
                worldOf(v[k], p[k]);
            }
            // Triangles with two corners at one point are not counted (see the peer script).
            auto same = [](const SceneVertex* a, const SceneVertex* b) {
                // Positions are compared bit for bit in local space, before the transform, so
                // rounding in the matrix product cannot merge or split corners.
                return std::memcmp(a->position, b->position, sizeof a->position) == 0;
            };
            // Only the count leaves such triangles out. They still go to AddTriangle, where two
            // equal corners give a zero cross product and change nothing.
            if (!same(v[0], v[1]) && !same(v[1], v[2]) && !same(v[2], v[0])) ++summary->triangles;
            AddTriangle(p, summary);
        }
    }
    SceneNode** children = node->children;
    // The child list is sized in bytes, so with 8-byte pointers a childBytes of 24 means three
    // children.
    const uint64_t count = node->childBytes / sizeof(SceneNode*);
    for (uint64_t i = 0; i < count; ++i) Walk(document, children[i], world, summary);
}

// Loads the text from memory and reduces it to plain numbers, which outlive the heap. The walk has
// to finish before the heap is destroyed, because it reads the loaded nodes and meshes. If loading
// fails or yields another kind, the failure is recorded or the summary stays empty, and the later
// comparison shows the difference.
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
    // The same seed gives the same polygons on every run, since the state is advanced by wrapping
    // 32-bit arithmetic. The index counter runs on across polygons, so no two polygons share a
    // point.
    uint32_t state = seed, next = 0;
    for (uint32_t p = 0; p < polygons; ++p) {
        state = state * 1664525u + 1013904223u;
        // The top eight bits choose 3 to 7 corners and the bits above the low eight choose a
        // centre x from 0 to 99.9. Seed 1 first gives state 1015568748: 60 % 5 = 0 makes a
        // triangle, and 3967065 % 1000 = 65 puts its centre at x 6.5.
        const uint32_t corners = 3 + (state >> 24) % 5;
        const double cx = double(int32_t(state >> 8) % 1000) / 10.0, cy = double(p % 17), cz = double(p % 5);
        for (uint32_t c = 0; c < corners; ++c) {
            // The angle grows with the corner number and z is constant, so each polygon is flat
            // and runs counterclockwise seen from positive z.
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
    double low[3], high[3], area[3];
    // The three labels are read and dropped; only the order of the fields matters. A failed
    // extraction makes all later ones fail too, so the single check below covers the whole line.
    words >> word >> triangles >> word >> low[0] >> low[1] >> low[2] >> high[0] >> high[1] >> high[2] >> word >>
        area[0] >> area[1] >> area[2];
    ASSERT_FALSE(words.fail()) << line;
    EXPECT_EQ(ours.triangles, triangles);
    for (int c = 0; c < 3; ++c) {
        // The tolerance grows with the extent of the peer's box on that axis: an extent of 99
        // allows 0.01.
        const double tolerance = 1e-4 * (1 + std::fabs(high[c] - low[c]));
        EXPECT_NEAR(ours.low[c], low[c], tolerance) << c;
        EXPECT_NEAR(ours.high[c], high[c], tolerance) << c;
        // The signed sum cancels on closed surfaces, so it cannot set its own tolerance. A 1 x 2 x
        // 3 box sums to zero, while its lengths add up to 44, twice its surface of 22, which
        // allows 0.00045.
        EXPECT_NEAR(ours.area[c], area[c], 1e-5 * (1 + ours.areaScale)) << "area " << c;
    }
}

TEST(Vrml2Peer, TrianglesAndBoundsAgreeWithCoin) {
    // Bodies only; the header line is added in the loop. The uneven scale makes transform order
    // visible: in the second file (1,0,0) is scaled to (2,0,0), turned to (0,2,0) and moved to
    // (200,-3,3). The 4 by 3 grid has 6 cells and so 12 triangles, and the face set with ccw FALSE
    // tests the winding through the sign of the area sum.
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
        // Extrusions: slanted, along a closed spine, scaled, oriented, and with
        // a repeated first spine point (its first rings must not collapse).
        "Shape { geometry Extrusion { spine [0 0 0, 1 2 0, 3 3 1, 3 5 4] } }",
        "Shape { geometry Extrusion { spine [0 0 0, 4 0 0, 4 0 4, 0 0 4, 0 0 0]\n"
        "  crossSection [0.5 0, 0 0.5, -0.5 0, 0 -0.5, 0.5 0] beginCap FALSE endCap FALSE } }",
        "Transform { translation 1 -2 3 rotation 1 0 0 0.7 children Shape { geometry Extrusion {\n"
        "  spine [0 0 0, 0 1 0, 0 2 0, 0 3 0] scale [1 1, 2 0.5, 0.5 2, 1.5 1.5] } } }",
        "Shape { geometry Extrusion { spine [0 0 0, 0 2 0, 1 4 0]\n"
        "  orientation [0 1 0 0, 0 1 0 0.6, 0 0 1 1.1] ccw FALSE solid FALSE } }",
        "Shape { geometry Extrusion { spine [0 0 0, 0 0 0, 0 1 1, 0 2 1] beginCap FALSE } }",
        // Animated prototypes link the implicit events of exposed fields. (Coin
        // reads an eventIn declared in the interface from memory it never set,
        // so the interface here has exposed fields only.)
        "PROTO Mover [ exposedField SFVec3f position 0 0 0 exposedField SFVec3f size 1 1 1 ] {\n"
        "  Transform { translation IS position set_translation IS set_position\n"
        "    translation_changed IS position_changed scale IS size set_scale IS set_size\n"
        "    children Shape { geometry Box {} } } }\n"
        "DEF M Mover { size 2 3 4 position 1 0 0 }\n"
        "DEF I PositionInterpolator { key [0 1] keyValue [0 0 0, 1 1 1] }\n"
        "ROUTE I.value_changed TO M.set_position",
        // Scripts holding their own node and an enclosing one.
        "DEF G Transform { translation 5 0 0 children [\n"
        "  DEF S Script { field SFNode me USE S field SFNode up USE G } Shape { geometry Box { size 1 2 3 } } ] }",
    };
    // The vector keeps the files on disk until the peer has read them.
    std::vector<TemporaryFile> written;
    written.reserve(std::size(files));  // a moved file would be removed by its old copy
    std::string paths;
    for (const std::string& body : files) {
        written.emplace_back("#VRML V2.0 utf8\n" + body + "\n", u"f.wrl");
        paths += " '" + written.back().path.string() + "'";
    }
    // One peer process reads all the files and is expected to print one line for each, in argument
    // order, so index i ties together file, output line and trace.
    const std::string output = RunCommand("/usr/bin/python3 " VRML2_COIN_PEER + paths);
    std::istringstream lines(output);
    for (size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(i);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << output;
        // The loader gets the same header, body and final newline that were written to disk for
        // the peer.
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
        // gzip replaces the file by one ending in .gz, which is then renamed to the original path
        // plus z. Any output from either program stops the test before the peer is run.
        ASSERT_EQ(RunCommand("gzip -n -9 '" + path + "' && mv '" + path + ".gz' '" + path + "z'"), "");
        paths += " '" + path + "z'";
    }
    const std::string output = RunCommand("/usr/bin/python3 " VRML2_COIN_PEER + paths);
    std::istringstream lines(output);
    for (size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(i);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << output;
        // The bytes are read back still compressed, in binary mode, so the loader under test has
        // to unpack them itself.
        std::ifstream in(written[i].path.string() + "z", std::ios::binary);
        std::stringstream compressed;
        compressed << in.rdbuf();
        // A file that could not be opened leaves this string empty and stops the test here, before
        // the loader is called.
        ASSERT_GT(compressed.str().size(), 18u);
        ExpectAgreement(line, Ours(compressed.str()));
    }
}

}  // namespace

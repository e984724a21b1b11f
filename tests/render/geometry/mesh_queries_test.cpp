/*
 * Checks the queries that answer questions about a loaded mesh document (tree, transforms, counts,
 * textures, bounding box) on documents built in memory, with no file parsed. STL documents come
 * from StlDocument and a list of solids, and a small node tree comes from Scene. The box tests run
 * one set of coordinates through two routes: BoxOfStreams, a plain loop over the filled position
 * stream, gives the wanted result, and the record readers must match it bit for bit under the
 * transforms of Worlds. The documents hold bare pointers into locals of the test, so those locals
 * must stay alive and unmoved while a document is queried.
 */
#include "render/geometry/mesh_queries.h"

#include "render/geometry/vertex_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

MeshDocument StlDocument(std::vector<StlSolid>* solids, uint32_t kind, uint32_t up, float unit) {
    MeshDocument d;
    // Whatever is not set below stays zero, including producer.baseColour, which TwoLevelTree
    // relies on for its first material counts.
    std::memset(&d, 0, sizeof(d));
    d.kind = MeshKind(kind);
    d.stl.solids = solids->data();
    d.stl.solidCount = uint32_t(solids->size());
    d.stl.producer.upAxis = up;
    d.stl.producer.unit = unit;
    return d;
}

// Points are row vectors: x, y and z weight the first three rows and row[3] adds the shift. The
// result's w is not set, so callers may read only x, y and z.
Vec4 Apply(const Affine& m, float x, float y, float z) {
    Vec4 r;
    r.x = x * m.row[0].x + y * m.row[1].x + z * m.row[2].x + m.row[3].x;
    r.y = x * m.row[0].y + y * m.row[1].y + z * m.row[2].y + m.row[3].y;
    r.z = x * m.row[0].z + y * m.row[1].z + z * m.row[2].z + m.row[3].z;
    return r;
}

// Node 0 is the root and solid i is node i + 1, so three solids make four nodes and node 3 carries
// mesh 2. SubtreeSize counts the nodes below a node without the node itself, hence 3 for the root
// and 0 for a solid.
TEST(StlQueries, TwoLevelTree) {
    std::vector<StlSolid> solids(3);
    std::memset(solids.data(), 0, sizeof(StlSolid) * 3);
    solids[1].triangleCount = 5;
    MeshDocument d = StlDocument(&solids, kMeshAsciiStl, kUpAxisY, 1.0f);
    EXPECT_EQ(NodeCount(&d), 4u);
    EXPECT_EQ(MeshCount(&d), 3u);
    EXPECT_EQ(ChildCount(&d, 0), 3u);
    for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(ChildNode(&d, 0, c), c + 1);
    EXPECT_EQ(ChildCount(&d, 2), 0u);
    EXPECT_EQ(NodeMesh(&d, 0), kNoIndex);
    EXPECT_EQ(NodeMesh(&d, 1), 0u);
    EXPECT_EQ(NodeMesh(&d, 3), 2u);
    EXPECT_EQ(SubtreeSize(&d, 0), 3u);
    EXPECT_EQ(SubtreeSize(&d, 2), 0u);
    const MeshStats stats = GetMeshStats(&d, 1);
    // STL corners are not shared: 5 triangles give 5 * 3 = 15 vertices. The unary plus passes
    // EXPECT_EQ a copy instead of a reference to the field, and promotes a narrow integer so that
    // a failure prints a number.
    EXPECT_EQ(+stats.vertexCount, 15u);
    EXPECT_EQ(+stats.triangleCount, 5u);
    EXPECT_EQ(+stats.twoSided, 0);
    const NodeTransform t = GetNodeTransform(&d, 2);
    EXPECT_EQ(+t.kind, kTransformFixed);
    EXPECT_EQ(+t.rows[1].y, 1.0f);
    EXPECT_EQ(+t.rows[3].x, 0.0f);
    EXPECT_EQ(MaterialCount(&d), 0u);
    EXPECT_EQ(TextureCount(&d), 0u);
    // Being binary is not enough for a material: the count stays 0 while baseColour is zero and
    // becomes 1 once it is not.
    d.kind = kMeshBinaryStl;
    EXPECT_EQ(MaterialCount(&d), 0u);
    d.stl.producer.baseColour = 0xFF000000u;
    EXPECT_EQ(MaterialCount(&d), 1u);
}

// With Z up, (x, y, z) becomes (x, z, -y) times the unit: (0, 0, 1000) at 0.001 gives (0, 1, 0),
// and (1000, 2000, 0) gives x = 1 and z = -2. The document has no solids, as the transform depends
// on the producer fields alone.
TEST(StlQueries, ModelTransformTurnsZUp) {
    std::vector<StlSolid> none;
    MeshDocument d = StlDocument(&none, kMeshBinaryStl, kUpAxisZ, 0.001f);
    Vec4 p = Apply(ModelTransform(&d), 0, 0, 1000);
    EXPECT_FLOAT_EQ(+p.x, 0.0f);
    EXPECT_FLOAT_EQ(+p.y, 1.0f);
    EXPECT_FLOAT_EQ(+p.z, 0.0f);
    p = Apply(ModelTransform(&d), 1000, 2000, 0);
    EXPECT_FLOAT_EQ(+p.x, 1.0f);
    EXPECT_FLOAT_EQ(+p.z, -2.0f);
    // With Y up the axes stay in place and only the unit scales them.
    d.stl.producer.upAxis = kUpAxisY;
    d.stl.producer.unit = 0.0254f;
    p = Apply(ModelTransform(&d), 1, 2, 3);
    EXPECT_FLOAT_EQ(+p.y, 2 * 0.0254f);
    EXPECT_FLOAT_EQ(+p.z, 3 * 0.0254f);
    EXPECT_EQ(ModelTransform(&d).row[3].w, 1.0f);
}

// A scene built by hand: root { a { b, c }, lod { d } }, nodes in pre-order.
struct Scene {
    // The nodes by index: 0 root, 1 a, 2 b, 3 c, 4 lod, 5 d. The document and the links point into
    // this same object, so a copied Scene would still refer to the nodes of the first.
    SceneNode nodes[6];
    SceneNode* pointers[6];
    SceneNode* children[6][3];
    SceneMesh meshes[2];
    SceneTexture textures[2];
    MeshDocument document;

    // Writes both directions of the tree, the parent's child list and each child's parent. A
    // parent has room for three children, and a longer list would run into the next parent's
    // slots.
    void Link(uint32_t parent, std::initializer_list<uint32_t> kids) {
        uint32_t n = 0;
        for (uint32_t k : kids) {
            children[parent][n++] = &nodes[k];
            nodes[k].parent = &nodes[parent];
        }
        nodes[parent].children = children[parent];
        // Length and capacity are in bytes, not in children: two children take 16 bytes where a
        // pointer has 8.
        nodes[parent].childBytes = n * sizeof(SceneNode*);
        nodes[parent].childCapacity = 3 * sizeof(SceneNode*);
    }

    Scene() {
        // Must come first, since it wipes the whole object. It also leaves nodes that are never
        // given to Link with a null child list of zero bytes.
        std::memset(this, 0, sizeof(*this));
        for (uint32_t i = 0; i < 6; ++i) {
            nodes[i].index = i;
            // Zero is a valid mesh index, so "no mesh" has to be written out after the wipe.
            nodes[i].mesh = kNoIndex;
            nodes[i].shown = 1;
            // Elements 0, 4 and 8 are the diagonal of the 3 x 3 part, and elements 9 to 11, the
            // shift, stay zero: the identity.
            for (int r = 0; r < 3; ++r) nodes[i].transform[4 * r] = 1.0f;
            pointers[i] = &nodes[i];
        }
        Link(0, {1, 4});
        Link(1, {2, 3});
        Link(4, {5});
        nodes[4].nodeKind = kNodeLevelOfDetail;
        nodes[2].nodeKind = kNodeMeshInstance;
        nodes[2].mesh = 1;
        nodes[3].mesh = 0;  // a group keeps no mesh even with the field set
        // For this kind the first three numbers are read back as the axis, here (0, 1, 0), in
        // place of the identity's first row.
        nodes[3].transformKind = kTransformAxisBillboard;
        nodes[3].transform[0] = 0;
        nodes[3].transform[1] = 1;
        nodes[3].transform[2] = 0;
        nodes[5].transformKind = kTransformBillboard;
        // Four rows of three: x goes to y, y to -x, z is doubled, and the last row (5, 6, 7) is
        // the shift. The uneven values make a transposed or misplaced row show in
        // TreeAndTransforms.
        float matrix[12] = {0, 1, 0, -1, 0, 0, 0, 0, 2, 5, 6, 7};
        std::memcpy(nodes[1].transform, matrix, sizeof(matrix));
        // Static, because the slice keeps a pointer to the bytes after the constructor returns.
        // The length leaves out the closing NUL: 4 + 2 + 4 = 10 bytes, the letter between being
        // two bytes of UTF-8.
        static const char kLocation[] = "tex/\xC3\xA4.png";
        textures[1].location = {reinterpret_cast<const uint8_t*>(kLocation), sizeof(kLocation) - 1};
        textures[0].kind = 1;
        document.kind = kMeshVrml1;
        document.scene.nodes = pointers;
        document.scene.nodeCount = 6;
        document.scene.meshes = meshes;
        document.scene.meshCount = 2;
        document.scene.textures = textures;
        document.scene.textureCount = 2;
        document.scene.materialCount = 1;
        document.scene.textCodePage = 0;
    }
};

TEST(SceneQueries, TreeAndTransforms) {
    Scene s;
    const MeshDocument* d = &s.document;
    EXPECT_EQ(NodeCount(d), 6u);
    EXPECT_EQ(ChildCount(d, 0), 2u);
    EXPECT_EQ(ChildNode(d, 0, 1), 4u);
    EXPECT_EQ(ChildNode(d, 1, 1), 3u);
    // Descendants at any depth count: the root has 5, node 1 has its two leaves, and a leaf has 0.
    EXPECT_EQ(SubtreeSize(d, 0), 5u);
    EXPECT_EQ(SubtreeSize(d, 1), 2u);
    EXPECT_EQ(SubtreeSize(d, 4), 1u);
    EXPECT_EQ(SubtreeSize(d, 5), 0u);
    EXPECT_EQ(NodeMesh(d, 2), 1u);
    EXPECT_EQ(NodeMesh(d, 3), kNoIndex);
    EXPECT_EQ(NodeMesh(d, 0), kNoIndex);
    NodeTransform t = GetNodeTransform(d, 1);
    EXPECT_EQ(+t.kind, kTransformFixed);
    // The twelve stored floats come back three to a row, so rows[1].x is element 3, rows[2].z
    // element 8 and rows[3].x element 9.
    EXPECT_EQ(+t.rows[0].y, 1.0f);
    EXPECT_EQ(+t.rows[1].x, -1.0f);
    EXPECT_EQ(+t.rows[2].z, 2.0f);
    EXPECT_EQ(+t.rows[3].x, 5.0f);
    EXPECT_EQ(+t.rows[3].z, 7.0f);
    t = GetNodeTransform(d, 3);
    EXPECT_EQ(+t.kind, kTransformAxisBillboard);
    EXPECT_EQ(+t.rows[0].y, 1.0f);
    EXPECT_EQ(GetNodeTransform(d, 5).kind, kTransformBillboard);
    // A scene document gets the identity here, unlike STL with its axis and unit.
    const Affine identity = ModelTransform(d);
    EXPECT_EQ(+identity.row[0].x, 1.0f);
    EXPECT_EQ(+identity.row[2].z, 1.0f);
    EXPECT_EQ(+identity.row[1].z, 0.0f);
    EXPECT_EQ(MaterialCount(d), 1u);
    EXPECT_EQ(TextureCount(d), 2u);
}

TEST(SceneQueries, MeshStatsAndTextures) {
    Scene s;
    SceneVertex vertices[7] = {};
    uint32_t indices[8] = {};
    // Without indices the triangles come from the vertices: 7 / 3 = 2, and the odd vertex is
    // dropped. The second mesh counts its indices instead, 8 / 3 = 2, whatever its 3 vertices
    // would give. The last two fields are set in the first mesh and clear in the second, and
    // twoSided comes out the other way round, 0 and then 1.
    s.meshes[0] = {vertices, vertices + 7, nullptr, nullptr, kNoIndex, 0, 1, 1};
    s.meshes[1] = {vertices, vertices + 3, indices, indices + 8, 1, 0, 0, 0};
    MeshStats stats = GetMeshStats(&s.document, 0);
    EXPECT_EQ(+stats.vertexCount, 7u);
    EXPECT_EQ(+stats.triangleCount, 2u);
    EXPECT_EQ(+stats.twoSided, 0);
    stats = GetMeshStats(&s.document, 1);
    EXPECT_EQ(+stats.vertexCount, 3u);
    EXPECT_EQ(+stats.triangleCount, 2u);
    EXPECT_EQ(+stats.twoSided, 1);
    TextSlice location = TextureLocation(&s.document, 1);
    EXPECT_EQ(+location.codePage, 65001u);  // although the scene's text is detected
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(location.bytes), location.length), "tex/\xC3\xA4.png");
    location = TextureLocation(&s.document, 0);
    EXPECT_EQ(+location.length, 0u);
}

// The box of a scalar pass over every mesh's position stream taken to world
// space, as the probe computed it before the box was read from the records.
PositionBox BoxOfStreams(const MeshDocument* document, const Affine& world) {
    PositionBox box = {{0, 0, 0}, {0, 0, 0}, false};
    for (uint32_t m = 0; m < MeshCount(document); ++m) {
        std::vector<float> positions(GetMeshStats(document, m).vertexCount * 3);
        VertexStreamWriter writer = {};
        // Only positions are asked for, packed at 12 bytes, which is three floats. The other
        // attributes stay zeroed.
        writer.attributes[kStreamPosition] = {reinterpret_cast<uint8_t*>(positions.data()), 12};
        FillMeshStream(document, m, &writer);
        for (size_t v = 0; v < positions.size(); v += 3) {
            const float* p = &positions[v];
            // The order of the terms is part of the expected result: another order may round
            // differently or change the sign of a zero, and the boxes are compared by their bits.
            const float w[3] = {
                p[0] * world.row[0].x + p[1] * world.row[1].x + p[2] * world.row[2].x + world.row[3].x,
                p[0] * world.row[0].y + p[1] * world.row[1].y + p[2] * world.row[2].y + world.row[3].y,
                p[0] * world.row[0].z + p[1] * world.row[1].z + p[2] * world.row[2].z + world.row[3].z,
            };
            for (int i = 0; i < 3; ++i) {
                const float x = w[i];
                // The first point sets both ends. After that a strict comparison keeps the earlier
                // of 0 and -0, which compare equal, and passes over a NaN, while a NaN in the
                // first point stays because nothing compares below or above it.
                if (!box.any || x < box.low[i]) box.low[i] = x;
                if (!box.any || x > box.high[i]) box.high[i] = x;
            }
            // Set only after all three axes. Set inside the loop, it would make y and z of the
            // first point compete with the initial zeros.
            box.any = true;
        }
    }
    return box;
}

// One box is carried through the meshes in order, as in BoxOfStreams; the order decides which zero
// or NaN came first.
PositionBox BoxOfRecords(const MeshDocument* document, const Affine& world) {
    PositionBox box = {{0, 0, 0}, {0, 0, 0}, false};
    for (uint32_t m = 0; m < MeshCount(document); ++m) ExtendPositionBox(document, m, world, &box);
    return box;
}

// The identity keeps 0 and -0 apart only as the sum of its terms does (-0 + 0
// is 0); a turn of +Z to +Y in millimetres, as STL files get; a turn, a
// stretch and a shift.
std::vector<Affine> Worlds() {
    // Callers use the position in the returned list: ValuesOfAPlainCase takes entry 0 as the
    // identity and entry 1 as the Z-up turn.
    Affine identity, zUp, general;
    identity.row[0] = {1, 0, 0, 0};
    identity.row[1] = {0, 1, 0, 0};
    identity.row[2] = {0, 0, 1, 0};
    identity.row[3] = {0, 0, 0, 1};
    zUp.row[0] = {0.001f, 0, 0, 0};
    zUp.row[1] = {0, 0, -0.001f, 0};
    zUp.row[2] = {0, 0.001f, 0, 0};
    zUp.row[3] = {0, 0, 0, 1};
    general.row[0] = {0.6f, 0.8f, 0, 0};
    general.row[1] = {-0.8f, 0.6f, 0, 0};
    general.row[2] = {0, 0, 2.5f, 0};
    general.row[3] = {10, -20, 0.1f, 1};
    // Axes kept apart, mirrored and shifted; and a shift that brings extremes to zero.
    Affine mirrored = identity, shifted = identity;
    // A negative factor swaps the ends of an axis: x from -4 to 7 becomes 3 - 2 * 7 = -11 to 3 + 2
    // * 4 = 11.
    mirrored.row[0] = {-2, 0, 0, 0};
    mirrored.row[1] = {0, 0.5f, 0, 0};
    mirrored.row[2] = {0, 0, -1, 0};
    mirrored.row[3] = {3, -4, 0, 1};
    // The largest x, smallest y and largest z of the "ordinary" case, 7, -8 and 9, all land on
    // zero.
    shifted.row[3] = {-7, 8, -9, 1};
    // Zeros of both signs among the terms: the sign of a zero sum depends on all of them.
    Affine signedZeros;
    // For the point (-0, 1, 1) the four terms of x are all -0 here, so the sum is -0; under the
    // identity, 1 * 0 adds a +0 and the sum is 0.
    signedZeros.row[0] = {1, -0.0f, -0.0f, 0};
    signedZeros.row[1] = {-0.0f, 1, 0, 0};
    signedZeros.row[2] = {-0.0f, -0.0f, -1, 0};
    signedZeros.row[3] = {-0.0f, -0.0f, 0, 1};
    return {identity, zUp, general, mirrored, shifted, signedZeros};
}

// Bit for bit: 0 and -0 and the NaN must come out as the scalar pass gives them.
void ExpectSameBox(const PositionBox& want, const PositionBox& have) {
    // An empty box has no meaningful ends, so only the flag is compared then. The ends go through
    // memcmp because == takes 0 and -0 as equal and a NaN as unequal to itself.
    EXPECT_EQ(want.any, have.any);
    if (!want.any) return;
    EXPECT_EQ(0, std::memcmp(want.low, have.low, sizeof(want.low)))
        << "have " << have.low[0] << " " << have.low[1] << " " << have.low[2] << ", want " << want.low[0] << " "
        << want.low[1] << " " << want.low[2];
    EXPECT_EQ(0, std::memcmp(want.high, have.high, sizeof(want.high)))
        << "have " << have.high[0] << " " << have.high[1] << " " << have.high[2] << ", want " << want.high[0]
        << " " << want.high[1] << " " << want.high[2];
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Coordinates of the corners, three per corner, split into meshes of the given
// corner counts (a multiple of three each; 0 is an empty mesh).
struct BoxCase {
    // The corner counts must add up to a third of the number of coordinates, since the tests hand
    // out consecutive runs and do not check the end.
    const char* name;
    std::vector<float> coordinates;
    std::vector<uint32_t> meshCorners;
};

// The first entry must stay the plain one: ValuesOfAPlainCase takes it by index and has its
// results written out.
const BoxCase kBoxCases[] = {
    {"ordinary", {1, 2, 3, -4, 5, 0.5f, 7, -8, 9}, {3}},
    {"zero before minus zero", {0, 0, 0, -0.0f, -0.0f, -0.0f, 1, 1, 1}, {3}},
    {"minus zero before zero", {-0.0f, -0.0f, -0.0f, 0, 0, 0, -1, -1, -1}, {3}},
    {"a zero whose sign the other coordinates decide", {-0.0f, 1, 1, 1, -1, 2, 2, 2, 2}, {3}},
    {"NaN first stays", {kNan, 1, 2, 3, 4, 5, -6, -7, -8}, {3}},
    {"NaN later is passed over", {1, 2, 3, kNan, kNan, kNan, -6, 7, 8}, {3}},
    {"infinities", {kInf, -kInf, 0, 1, 1, 1, -kInf, kInf, 2}, {3}},
    {"meshes share the box, empty ones skipped",
     {0, 0, 0, 1, 1, 1, 2, 2, 2, -0.0f, 5, -3, 4, 4, 4, kNan, 0, 0},
     {0, 3, 0, 3, 0}},
    {"first mesh empty, NaN first of the next", {kNan, 0, 0, 1, 1, 1, -1, -1, -1}, {0, 3}},
    {"nothing at all", {}, {0, 0}},
};

// The STL records lie in one allocation of their exact size, so that a load
// past the last record shows under the sanitizer.
TEST(PositionBoxes, StlRecordsMatchTheStream) {
    for (const BoxCase& c : kBoxCases) {
        SCOPED_TRACE(c.name);
        const size_t triangles = c.coordinates.size() / 9;
        // One record is allocated even when the case has no triangles, so the solids still get a
        // valid pointer.
        std::unique_ptr<StlTriangle[]> records(new StlTriangle[triangles ? triangles : 1]);
        std::vector<StlSolid> solids(c.meshCorners.size());
        size_t next = 0;
        for (size_t m = 0; m < solids.size(); ++m) {
            std::memset(&solids[m], 0, sizeof(StlSolid));
            solids[m].hasNormals = 1;
            // The solids take consecutive runs of the one array: corner counts {0, 3, 0, 3, 0}
            // start them at records 0, 0, 1, 1 and 2, the last an empty run at the very end.
            solids[m].triangles = records.get() + next;
            solids[m].triangleCount = c.meshCorners[m] / 3;
            next += c.meshCorners[m] / 3;
        }
        for (size_t t = 0; t < triangles; ++t) {
            StlTriangle record;
            std::memset(&record, 0, sizeof(record));
            // Nine floats, three corners of 12 bytes. The normal stays zero and the attribute is
            // filled with ones, so that bytes beside the corners differ from the coordinates.
            std::memcpy(record.vertices, &c.coordinates[9 * t], 36);
            record.attribute = 0xFFFF;
            records[t] = record;
        }
        const MeshDocument d = StlDocument(&solids, kMeshBinaryStl, kUpAxisZ, 1.0f);
        for (const Affine& world : Worlds()) ExpectSameBox(BoxOfStreams(&d, world), BoxOfRecords(&d, world));
    }
}

TEST(PositionBoxes, SceneVerticesMatchTheStream) {
    for (const BoxCase& c : kBoxCases) {
        SCOPED_TRACE(c.name);
        std::vector<SceneVertex> vertices(c.coordinates.size() / 3);
        for (size_t v = 0; v < vertices.size(); ++v) {
            std::memset(&vertices[v], 0, sizeof(SceneVertex));
            std::memcpy(vertices[v].position, &c.coordinates[3 * v], 12);
            vertices[v].normal[0] = kNan;  // loaded beside the position, never taken
        }
        std::vector<SceneMesh> meshes(c.meshCorners.size());
        size_t next = 0;
        for (size_t m = 0; m < meshes.size(); ++m) {
            SceneVertex* begin = vertices.data() + next;
            // No indices, so the corners are taken in vertex order, and an empty mesh has begin
            // equal to end.
            meshes[m] = {begin, begin + c.meshCorners[m], nullptr, nullptr, kNoIndex, kNoIndex, 1, 1};
            next += c.meshCorners[m];
        }
        MeshDocument d;
        std::memset(&d, 0, sizeof(d));
        d.kind = kMeshVrml2;
        d.scene.meshes = meshes.data();
        d.scene.meshCount = uint32_t(meshes.size());
        for (const Affine& world : Worlds()) ExpectSameBox(BoxOfStreams(&d, world), BoxOfRecords(&d, world));
        // The mesh boxes are worked out under the first world and reused by every later one.
        std::vector<MeshBox> meshBoxes(meshes.size(), MeshBox{});
        // The wanted box is that of the points, not of the mesh box's corners. In the "ordinary"
        // case under the turned world, y before the shift runs from -0.2 to 2 over the points, but
        // from -8 to 8.6 over the corners of their box.
        for (const Affine& world : Worlds()) {
            PositionBox box = {{0, 0, 0}, {0, 0, 0}, false};
            for (uint32_t m = 0; m < d.scene.meshCount; ++m) ExtendPositionBoxByMeshBox(&d, m, world, &meshBoxes[m], &box);
            ExpectSameBox(BoxOfStreams(&d, world), box);
        }
    }
}

// State 1 marks a mesh box that was worked out from finite coordinates. A NaN, an infinity or an
// empty mesh gives state 2, and the ends are then not looked at.
TEST(PositionBoxes, MeshBoxOfFiniteCoordinatesOnly) {
    const struct {
        std::vector<float> coordinates;
        uint8_t state;
    } cases[] = {
        {{1, 2, 3, -4, 5, 0.5f, 7, -8, 9}, 1},
        {{1, 2, 3, -4, kNan, 0.5f, 7, -8, 9}, 2},
        {{1, 2, 3, -4, 5, 0.5f, 7, -8, -kInf}, 2},
        {{}, 2},
    };
    Affine identity;
    identity.row[0] = {1, 0, 0, 0};
    identity.row[1] = {0, 1, 0, 0};
    identity.row[2] = {0, 0, 1, 0};
    identity.row[3] = {0, 0, 0, 1};
    for (const auto& c : cases) {
        // One vertex more than the mesh uses, so that the empty case still has storage to point
        // at; the mesh ends before it.
        std::vector<SceneVertex> vertices(c.coordinates.size() / 3 + 1);
        for (size_t v = 0; v + 1 < vertices.size(); ++v) std::memcpy(vertices[v].position, &c.coordinates[3 * v], 12);
        SceneMesh mesh = {vertices.data(), vertices.data() + vertices.size() - 1, nullptr, nullptr, kNoIndex, kNoIndex,
                          1, 1};
        MeshDocument d;
        std::memset(&d, 0, sizeof(d));
        d.kind = kMeshVrml2;
        d.scene.meshes = &mesh;
        d.scene.meshCount = 1;
        // Zeroed for each case, so the state seen afterwards comes from this call alone.
        MeshBox meshBox = {};
        PositionBox box = {{0, 0, 0}, {0, 0, 0}, false};
        ExtendPositionBoxByMeshBox(&d, 0, identity, &meshBox, &box);
        EXPECT_EQ(+meshBox.state, +c.state);
        if (c.state == 1) {
            EXPECT_EQ(meshBox.low[0], -4.0f);
            EXPECT_EQ(meshBox.low[1], -8.0f);
            EXPECT_EQ(meshBox.high[2], 9.0f);
        }
    }
}

// The expected numbers are written by hand, so a mistake common to the stream and the record pass,
// which the comparing tests cannot see, would show here.
TEST(PositionBoxes, ValuesOfAPlainCase) {
    const BoxCase& c = kBoxCases[0];
    std::vector<SceneVertex> vertices(3);
    for (size_t v = 0; v < 3; ++v) {
        std::memset(&vertices[v], 0, sizeof(SceneVertex));
        std::memcpy(vertices[v].position, &c.coordinates[3 * v], 12);
    }
    SceneMesh mesh = {vertices.data(), vertices.data() + 3, nullptr, nullptr, kNoIndex, kNoIndex, 1, 1};
    MeshDocument d;
    std::memset(&d, 0, sizeof(d));
    d.kind = kMeshVrml1;
    d.scene.meshes = &mesh;
    d.scene.meshCount = 1;
    const std::vector<Affine> worlds = Worlds();
    PositionBox box = BoxOfRecords(&d, worlds[0]);
    ASSERT_TRUE(box.any);
    EXPECT_EQ(box.low[0], -4.0f);
    EXPECT_EQ(box.low[1], -8.0f);
    EXPECT_EQ(box.low[2], 0.5f);
    EXPECT_EQ(box.high[0], 7.0f);
    EXPECT_EQ(box.high[1], 5.0f);
    EXPECT_EQ(box.high[2], 9.0f);
    // Z up: (x, y, z) becomes (x, z, -y) in metres.
    box = BoxOfRecords(&d, worlds[1]);
    // The ends of z swap with the sign: the largest y, 5, gives the low end -0.005 and the
    // smallest, -8, the high end 0.008. The comparison allows for rounding, as 0.001 is not exact
    // in a float.
    EXPECT_FLOAT_EQ(box.low[0], -0.004f);
    EXPECT_FLOAT_EQ(box.low[1], 0.0005f);
    EXPECT_FLOAT_EQ(box.low[2], -0.005f);
    EXPECT_FLOAT_EQ(box.high[0], 0.007f);
    EXPECT_FLOAT_EQ(box.high[1], 0.009f);
    EXPECT_FLOAT_EQ(box.high[2], 0.008f);
}

}  // namespace

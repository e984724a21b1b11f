/*
 * Tests how mesh documents are turned into vertex and index streams for the renderer. Small
 * builders make an STL or scene document in memory, a writer is pointed at destination arrays, and
 * FillMeshStream copies one mesh through it. The writer carries the state: its destination
 * pointers and base vertex move forward with each fill, so later meshes are appended to the same
 * arrays. The tests check the stored values, the order of the indices and where the writer stands
 * afterwards. Sentinel values in the destinations show what was written and what was left alone.
 */
#include "render/geometry/vertex_stream.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// The offsets are fixed numbers because the interleaved writer places attributes by byte position:
// two groups of three floats, four 32-bit colours, then the texture coordinates.
TEST(GpuVertex, LayoutOfTheRenderer) {
    EXPECT_EQ(offsetof(GpuVertex, normal), 12u);
    EXPECT_EQ(offsetof(GpuVertex, ambient), 24u);
    EXPECT_EQ(offsetof(GpuVertex, diffuse), 28u);
    EXPECT_EQ(offsetof(GpuVertex, specular), 32u);
    EXPECT_EQ(offsetof(GpuVertex, emission), 36u);
    EXPECT_EQ(offsetof(GpuVertex, texCoord), 40u);
}

// Builds a right triangle in the z = 0 plane whose computed normal is (1,0,0) x (0,1,0) = (0,0,1).
// The stored normal points along x instead, so a test can tell which of the two was used.
StlTriangle Record(float x, uint16_t attribute, bool withNormal) {
    StlTriangle t;
    std::memset(&t, 0, sizeof(t));
    if (withNormal) t.normal[0] = 1.0f;
    const float v[3][3] = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
    std::memcpy(t.vertices, v, sizeof(v));
    t.attribute = attribute;
    return t;
}

// Owns the triangles and links document to solid to the vector's storage. The document points into
// this same object, so a copy would still refer to the original; build it in place and keep it
// alive during the fill.
struct StlDoc {
    std::vector<StlTriangle> triangles;
    StlSolid solid;
    MeshDocument document;
    StlDoc(uint32_t kind, uint8_t convention, uint8_t hasColours, uint8_t hasNormals, std::vector<StlTriangle> t)
        : triangles(std::move(t)) {
        // Zeroing first gives the members that are not set below a known value.
        std::memset(&solid, 0, sizeof(solid));
        std::memset(&document, 0, sizeof(document));
        solid.triangles = triangles.data();
        solid.triangleCount = uint32_t(triangles.size());
        solid.hasColours = hasColours;
        solid.hasNormals = hasNormals;
        document.kind = MeshKind(kind);
        document.stl.solids = &solid;
        document.stl.solidCount = 1;
        document.stl.producer.colourConvention = convention;
    }
};

// Packs the channels in memory order, so the value matches what lands in the vertex on either byte
// order. On a little-endian machine Rgba(0, 0, 255, 255) is 0xFFFF0000.
uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint8_t bytes[4] = {r, g, b, a};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

struct ColourCase {
    const char* what;
    uint32_t kind;
    uint8_t convention;
    uint8_t hasColours;
    uint16_t attribute;
    uint32_t diffuse;
};

TEST(StlStream, ColourConventions) {
    // The attribute holds three 5-bit fields with green in the middle; the convention decides
    // whether the low field is red or blue. Widening to 8 bits takes 31 to 255, 1 to 8 and 16 to
    // 132. A solid without colours ignores the attribute and is opaque white.
    const ColourCase cases[] = {
        {"convention 3, 0x001F is blue", kMeshBinaryStl, 3, 1, 0x001F, Rgba(0, 0, 255, 255)},
        {"convention 2, 0x001F is red", kMeshBinaryStl, 2, 1, 0x001F, Rgba(255, 0, 0, 255)},
        {"convention 1 reads as 2", kMeshBinaryStl, 1, 1, 0x001F, Rgba(255, 0, 0, 255)},
        {"bit 15 ignored, green widened", kMeshBinaryStl, 2, 1, 0x8000 | (16 << 5), Rgba(0, 132, 0, 255)},
        {"high field under convention 3 is red", kMeshBinaryStl, 3, 1, 1 << 10, Rgba(8, 0, 0, 255)},
        {"solid without colours is white", kMeshBinaryStl, 3, 0, 0x001F, 0xFFFFFFFFu},
        {"ASCII is white", kMeshAsciiStl, 0, 0, 0x001F, 0xFFFFFFFFu},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.what);
        StlDoc doc(c.kind, c.convention, c.hasColours, 1, {Record(0, c.attribute, true)});
        std::vector<GpuVertex> vertices(3);
        // Filling with 0xCC shows that ambient and emission are really written as 0 and not just
        // left over from a zeroed array.
        std::memset(vertices.data(), 0xCC, sizeof(GpuVertex) * 3);
        VertexStreamWriter writer;
        InitGpuVertexWriter(&writer, vertices.data(), nullptr);
        EXPECT_TRUE(FillMeshStream(&doc.document, 0, &writer));
        for (const GpuVertex& v : vertices) {
            // The unary plus makes a temporary copy. EXPECT_EQ takes its arguments by reference,
            // and a reference cannot bind to a member of a packed struct.
            EXPECT_EQ(+v.diffuse, c.diffuse);
            EXPECT_EQ(+v.ambient, 0u);
            EXPECT_EQ(+v.emission, 0u);
        }
    }
}

TEST(StlStream, NormalsStoredOrComputed) {
    StlTriangle zeroNormal = Record(0, 0, false);
    StlDoc computed(kMeshAsciiStl, 0, 0, 0, {zeroNormal});
    std::vector<GpuVertex> vertices(3);
    VertexStreamWriter writer;
    InitGpuVertexWriter(&writer, vertices.data(), nullptr);
    FillMeshStream(&computed.document, 0, &writer);
    for (const GpuVertex& v : vertices) {
        EXPECT_EQ(+v.normal[0], 0.0f);
        EXPECT_EQ(+v.normal[1], 0.0f);
        EXPECT_EQ(+v.normal[2], 1.0f);
    }
    EXPECT_EQ(+vertices[1].position[0], 1.0f);
    EXPECT_EQ(+vertices[2].position[1], 1.0f);
    // With the flag set a single zero record normal is taken as stored.
    StlDoc stored(kMeshBinaryStl, 1, 0, 1, {Record(0, 0, true), zeroNormal});
    // Growing the vector may move its storage, so the writer has to be initialised again
    // afterwards.
    vertices.assign(6, GpuVertex{});
    InitGpuVertexWriter(&writer, vertices.data(), nullptr);
    FillMeshStream(&stored.document, 0, &writer);
    EXPECT_EQ(+vertices[0].normal[0], 1.0f);
    // Vertex 4 belongs to the second triangle, whose record normal is zero. It must stay zero and
    // not become the computed (0,0,1).
    EXPECT_EQ(+vertices[4].normal[2], 0.0f);
    EXPECT_EQ(+vertices[4].normal[0], 0.0f);
}

TEST(StlStream, IndicesAndSharedArrays) {
    StlDoc doc(kMeshBinaryStl, 2, 0, 1, {Record(0, 0, true), Record(5, 0, true)});
    // Two fills write 2 * 6 = 12 vertices and indices; the two spare slots reveal a write past the
    // end.
    std::vector<GpuVertex> vertices(14);
    std::vector<uint32_t> indices(14, 0xDEAD);
    VertexStreamWriter writer;
    InitGpuVertexWriter(&writer, vertices.data(), indices.data());
    writer.baseVertex = 0;
    FillMeshStream(&doc.document, 0, &writer);
    FillMeshStream(&doc.document, 0, &writer);
    EXPECT_EQ(+writer.baseVertex, 12u);
    EXPECT_EQ(+writer.indices, indices.data() + 12);
    // The attribute pointer has moved by 12 whole vertices and keeps its offset of 24 bytes within
    // the vertex.
    EXPECT_EQ(+writer.attributes[kStreamAmbient].data, reinterpret_cast<uint8_t*>(vertices.data() + 12) + 24);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(indices[i], i);
    EXPECT_EQ(indices[12], 0xDEADu);
    // Vertex 9 is 6 from the first fill plus 3, the first corner of the second triangle, whose x
    // is 5.
    EXPECT_EQ(+vertices[9].position[0], 5.0f);
    // An empty solid writes nothing.
    StlDoc empty(kMeshBinaryStl, 2, 0, 1, {});
    FillMeshStream(&empty.document, 0, &writer);
    EXPECT_EQ(+writer.baseVertex, 12u);
    EXPECT_EQ(+writer.indices, indices.data() + 12);
}

// The interleaved writer stores whole vertices; separate destinations take
// the attributes one by one. Both must write the same values.
TEST(StlStream, SeparateDestinationsMatchTheInterleavedWriter) {
    StlDoc doc(kMeshBinaryStl, 3, 1, 0, {Record(0, 0x7C1F, false), Record(3, 0x03E0, false)});
    std::vector<GpuVertex> interleaved(6);
    VertexStreamWriter writer;
    InitGpuVertexWriter(&writer, interleaved.data(), nullptr);
    FillMeshStream(&doc.document, 0, &writer);

    std::vector<GpuVertex> separate(6);
    std::memset(separate.data(), 0xCC, sizeof(GpuVertex) * 6);
    float positions[18], normals[18];
    uint32_t colours[4][6];
    float texCoords[12];
    // Starts empty, with null pointers and no index output; each destination then gets its own
    // address and its stride in bytes.
    VertexStreamWriter split = {};
    split.attributes[kStreamPosition] = {reinterpret_cast<uint8_t*>(positions), 12};
    split.attributes[kStreamNormal] = {reinterpret_cast<uint8_t*>(normals), 12};
    // Relies on the four colour streams being numbered in a row from kStreamAmbient, in the order
    // in which they are copied back below.
    for (int c = 0; c < 4; ++c) split.attributes[kStreamAmbient + c] = {reinterpret_cast<uint8_t*>(colours[c]), 4};
    split.attributes[kStreamTexCoord] = {reinterpret_cast<uint8_t*>(texCoords), 8};
    FillMeshStream(&doc.document, 0, &split);
    for (int v = 0; v < 6; ++v) {
        // Rebuilds interleaved vertices from the separate arrays. Since the array was filled with
        // 0xCC, a field missed here would fail the memcmp.
        GpuVertex& out = separate[v];
        std::memcpy(out.position, positions + 3 * v, 12);
        std::memcpy(out.normal, normals + 3 * v, 12);
        out.ambient = colours[0][v];
        out.diffuse = colours[1][v];
        out.specular = colours[2][v];
        out.emission = colours[3][v];
        std::memcpy(out.texCoord, texCoords + 2 * v, 8);
    }
    EXPECT_EQ(std::memcmp(separate.data(), interleaved.data(), sizeof(GpuVertex) * 6), 0);
    EXPECT_EQ(+interleaved[4].diffuse, Rgba(0, 255, 0, 255));
    EXPECT_EQ(+interleaved[0].diffuse, Rgba(255, 0, 255, 255));
    EXPECT_EQ(+interleaved[5].normal[2], 1.0f);
    EXPECT_EQ(split.attributes[kStreamTexCoord].data, reinterpret_cast<uint8_t*>(texCoords + 12));
}

// Like StlDoc, this holds pointers into its own members and must stay in place while in use. An
// empty index list gives equal begin and end pointers, which stands for a mesh without indices.
struct SceneDoc {
    std::vector<SceneVertex> vertices;
    std::vector<uint32_t> indices;
    SceneMesh mesh;
    MeshDocument document;
    SceneDoc(uint32_t vertexCount, std::vector<uint32_t> i, uint8_t ccw) : vertices(vertexCount), indices(std::move(i)) {
        for (uint32_t v = 0; v < vertexCount; ++v) {
            SceneVertex& x = vertices[v];
            for (int k = 0; k < 3; ++k) {
                // Vertex v gets the position (10v, 10v+1, 10v+2), so a value read back tells both
                // its vertex and its component.
                x.position[k] = float(v * 10 + k);
                x.normal[k] = float(-k);
            }
            x.ambient = 0x01010101u * v;
            x.diffuse = 0x02020202u;
            x.specular = 0x03030303u;
            x.emissive = 0x04040404u;
            x.texCoord[0] = 0.5f;
            x.texCoord[1] = float(v);
        }
        std::memset(&document, 0, sizeof(document));
        mesh = {vertices.data(), vertices.data() + vertexCount, indices.data(), indices.data() + indices.size(), 0, 0, 1,
                ccw};
        document.kind = kMeshVrml2;
        document.scene.meshes = &mesh;
        document.scene.meshCount = 1;
    }
};

struct WindingCase {
    const char* what;
    uint32_t vertexCount;
    std::vector<uint32_t> meshIndices;
    uint8_t ccw;
    std::vector<uint32_t> expected;
};

TEST(SceneStream, WindingAndBaseVertex) {
    // Expected indices include the base vertex of 10. Clockwise triangles have their last two
    // corners swapped, so 0, 1, 2 becomes 10, 12, 11. With 7 unindexed vertices two whole
    // triangles are indexed, yet all 7 vertices are copied and the base moves to 17.
    const WindingCase cases[] = {
        {"indexed, clockwise", 3, {0, 1, 2}, 0, {10, 12, 11}},
        {"indexed, counter-clockwise", 3, {0, 1, 2, 2, 1, 0}, 1, {10, 11, 12, 12, 11, 10}},
        {"indexed, partial triangle dropped", 3, {0, 1, 2, 1}, 1, {10, 11, 12}},
        {"unindexed, clockwise", 7, {}, 0, {10, 12, 11, 13, 15, 14}},
        {"unindexed, counter-clockwise", 6, {}, 1, {10, 11, 12, 13, 14, 15}},
    };
    for (const WindingCase& c : cases) {
        SCOPED_TRACE(c.what);
        SceneDoc doc(c.vertexCount, c.meshIndices, c.ccw);
        std::vector<GpuVertex> vertices(c.vertexCount);
        std::vector<uint32_t> indices(c.expected.size() + 1, 0xDEAD);
        VertexStreamWriter writer;
        InitGpuVertexWriter(&writer, vertices.data(), indices.data());
        writer.baseVertex = 10;
        EXPECT_TRUE(FillMeshStream(&doc.document, 0, &writer));
        // Removes the spare slot so that the vector can be compared with the expected list.
        // pop_back does not move the storage, so the pointer check below still holds.
        indices.pop_back();
        EXPECT_EQ(indices, c.expected);
        EXPECT_EQ(+writer.baseVertex, 10 + c.vertexCount);
        EXPECT_EQ(+writer.indices, indices.data() + c.expected.size());
        // Comparing the raw bytes requires SceneVertex and GpuVertex to have the same layout, with
        // emissive in the place of emission.
        EXPECT_EQ(std::memcmp(vertices.data(), doc.vertices.data(), sizeof(GpuVertex) * c.vertexCount), 0);
    }
}

TEST(SceneStream, StridedDestinationsAndUnwantedAttributes) {
    SceneDoc doc(3, {}, 1);
    float positions[9] = {};
    uint32_t diffuse[6] = {};  // stride 8: every second slot
    VertexStreamWriter writer = {};
    writer.attributes[kStreamPosition] = {reinterpret_cast<uint8_t*>(positions), 12};
    writer.attributes[kStreamDiffuse] = {reinterpret_cast<uint8_t*>(diffuse), 8};
    FillMeshStream(&doc.document, 0, &writer);
    // Index 6 is the x of vertex 2, 2 * 10 + 0 = 20.
    EXPECT_EQ(positions[6], 20.0f);
    EXPECT_EQ(positions[8], 22.0f);
    EXPECT_EQ(diffuse[0], 0x02020202u);
    EXPECT_EQ(diffuse[1], 0u);
    EXPECT_EQ(diffuse[4], 0x02020202u);
    // Three vertices at a stride of 8 bytes move the pointer by 24 bytes, or six 32-bit slots,
    // past the last gap as well.
    EXPECT_EQ(+writer.attributes[kStreamDiffuse].data, reinterpret_cast<uint8_t*>(diffuse + 6));
    // An attribute without a destination is skipped and its null pointer is not advanced. The base
    // vertex still counts the 3 vertices, even with no index output.
    EXPECT_EQ(+writer.attributes[kStreamNormal].data, nullptr);
    EXPECT_EQ(+writer.baseVertex, 3u);
}

}  // namespace

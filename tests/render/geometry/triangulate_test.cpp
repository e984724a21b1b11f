/*
 * Checks how indexed polygon faces become triangle meshes, along with the helpers around that
 * step: smooth normals, array allocation, transforms composed from separate fields, colour packing
 * and the vertex arena. The face set tests mostly fill the vectors of a FaceSet, call Build once,
 * and then read the mesh, the colour source and the sink it leaves behind. The expected values are
 * small hand-worked geometry on a unit square, so a changed fan order, winding or fallback shows
 * up as a different corner. The remaining tests call the helpers directly, and the last ones check
 * that ranges carved from one arena stay separate.
 */
#include "render/geometry/triangulate.h"
#include "tests/foundation/test_support.h"
#include "tests/mesh/vrml1_test_support.h"
#include "tests/render/geometry/geometry_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Owns both the source arrays and the results of one build. The input holds raw pointers into the
// vectors, so a vector that is resized after Build leaves the input stale until the next Build.
// The mesh is read after Build's arena has gone out of scope, so its vertices must be backed by
// the heap member, which has to live as long as the mesh is read.
struct FaceSet {
    std::vector<float> coordinates;
    std::vector<uint32_t> indices;
    std::vector<float> normals;
    std::vector<uint32_t> normalIndices;
    std::vector<uint32_t> colourIndices;
    uint8_t normalBinding = kBindingDefault;
    uint8_t colourBinding = kBindingOverall;
    bool counterClockwise = true;

    GeometryHeap heap;
    RecordingSink sink;
    RecordingColours colours;
    SceneMesh mesh{};
    FaceSetInput input{};
    bool ok = false;

    // Points the input at the vectors and runs the builder. It overwrites these input fields on
    // every call, so a test changes the vectors and bindings of the FaceSet, not the input. The
    // counts come from the vector sizes: the 15 floats of kSquare give 5 coordinates, and end
    // markers count as coordinate indices.
    bool Build() {
        input.coordinateCount = uint32_t(coordinates.size() / 3);
        input.coordinateIndexCount = uint32_t(indices.size());
        input.coordinates = coordinates.data();
        input.coordinateIndices = indices.data();
        input.normalsBegin = normals.data();
        input.normalsEnd = normals.data() + normals.size();
        input.normalIndicesBegin = normalIndices.data();
        input.normalIndicesEnd = normalIndices.data() + normalIndices.size();
        input.colourIndicesBegin = colourIndices.data();
        input.colourIndicesEnd = colourIndices.data() + colourIndices.size();
        // The binding goes in as a copy because the builder may change it in the input; the
        // FaceSet's own field keeps what the test asked for.
        input.normalBinding = normalBinding;
        input.colourBinding = colourBinding;
        input.texCoordBinding = kBindingPerVertex;
        VertexArena arena = StartVertexArena(heap.heap);
        ok = BuildFaceSetMesh(&input, &mesh, &colours.source, counterClockwise, false, &kIdentityTextureTransform,
                              &arena, &sink.sink);
        return ok;
    }
    // Takes a triangle corner, not a coordinate index: corner k of triangle t is vertex 3 * t + k.
    // Returning a vector lets one EXPECT_EQ compare all three components exactly.
    std::vector<float> Position(uint64_t vertex) const {
        const float* p = mesh.verticesBegin[vertex].position;
        return {p[0], p[1], p[2]};
    }
    std::vector<float> Normal(uint64_t vertex) const {
        const float* p = mesh.verticesBegin[vertex].normal;
        return {p[0], p[1], p[2]};
    }
};

// The colour index each corner got, read back from the words the source wrote.
std::vector<uint32_t> CornerColours(const FaceSet& set) {
    std::vector<uint32_t> indices;
    // The source writes four consecutive words per index, with ambient first: index 9 gives
    // ambient 36 and emissive 39, and 36 / 4 gives 9 back.
    for (const SceneVertex* v = set.mesh.verticesBegin; v < set.mesh.verticesEnd; ++v) indices.push_back(v->ambient / 4);
    return indices;
}

// Corners 0 to 3 run counter-clockwise seen from +z, so a face in that order has the normal (0, 0,
// 1). Point 4 lies off the plane of the square.
const std::vector<float> kSquare = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 5, 5, 5};
// The square with a fifth corner beyond its left edge: a convex pentagon.
const std::vector<float> kPentagon = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, -0.5f, 0.5f, 0};
// The file format's -1 as an unsigned word; it closes a face and is no coordinate.
constexpr uint32_t kEnd = 0xFFFFFFFFu;

TEST(FaceSet, FansEachFaceInItsOwnOrder) {
    struct Case {
        std::vector<uint32_t> indices;
        std::vector<std::vector<uint32_t>> triangles;  // coordinate indices
        uint32_t collapsedWarnings;
        const std::vector<float>* coordinates;
    };
    // A run of one or two indices gives no triangle and one warning, so {0}, {1, 2} counts two. An
    // empty run between markers is skipped without a warning. A face of n corners fans from its
    // first corner into n - 2 triangles: the pentagon gives three.
    const Case cases[] = {
        {{0, 1, 2, 3, kEnd}, {{0, 1, 2}, {0, 2, 3}}, 0, &kSquare},
        {{0, 1, kEnd, 2, 3, 4}, {{2, 3, 4}}, 1, &kSquare},    // trailing face without a final -1
        {{kEnd, kEnd, 0, 1, 2, kEnd, kEnd}, {{0, 1, 2}}, 0, &kSquare},
        {{0, kEnd, 1, 2, kEnd}, {}, 2, &kSquare},
        {{}, {}, 0, &kSquare},
        {{0, 1, 2, 3, 4}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, 0, &kPentagon},
    };
    for (const Case& row : cases) {
        FaceSet set;
        set.coordinates = *row.coordinates;
        set.indices = row.indices;
        ASSERT_TRUE(set.Build());
        ASSERT_EQ(VertexCount(set.mesh), row.triangles.size() * 3);
        // Face set meshes are not indexed: each triangle has its own three vertices, and the index
        // range stays empty.
        EXPECT_EQ(set.mesh.indicesBegin, set.mesh.indicesEnd);
        for (size_t t = 0; t < row.triangles.size(); ++t)
            for (size_t k = 0; k < 3; ++k) {
                const float* p = &(*row.coordinates)[3 * row.triangles[t][k]];
                EXPECT_EQ(set.Position(3 * t + k), std::vector<float>(p, p + 3)) << t << " " << k;
            }
        EXPECT_EQ(set.sink.reports.size(), row.collapsedWarnings);
        for (const RecordedReport& report : set.sink.reports) EXPECT_EQ(report.code, kCodeCollapsedPolygon);
    }
}

TEST(FaceSet, CollapsedPolygonStopsWhenTheSinkSaysSo) {
    FaceSet set;
    set.coordinates = kSquare;
    set.indices = {0, 1, kEnd, 0, 1, 2};
    // An answer of 0 makes the warning fatal: the build fails although the second run, 0 1 2, is a
    // good triangle. With the recorder's default answer such a run only costs its own face.
    set.sink.answer = 0;
    EXPECT_FALSE(set.Build());
}

TEST(FaceSet, PerFaceColoursCountEveryRun) {
    FaceSet set;
    set.coordinates = kSquare;
    // The two-index run draws nothing but still uses up colour 0, so the triangle after it gets
    // colour 1 at all three corners. Counting only the drawn faces would shift the colours of
    // every later face.
    set.indices = {0, 1, kEnd, 2, 3, 4};
    set.colourBinding = kBindingPerFace;
    ASSERT_TRUE(set.Build());
    EXPECT_EQ(CornerColours(set), (std::vector<uint32_t>{1, 1, 1}));
}

TEST(FaceSet, ColourIndicesByBinding) {
    struct Case {
        uint8_t binding;
        std::vector<uint32_t> colourIndices;
        std::vector<uint32_t> asked;
        uint8_t finalBinding;
    };
    // The fan visits corners 0 1 2 and 0 2 3, so the indexed list 9 8 7 6 5 yields 9 8 7 and 9 7
    // 6; its fifth entry stands against the end marker. Too few per-vertex indices fall back to
    // one overall colour with a warning, while an empty per-face list gives index 0 silently and
    // keeps its binding.
    const Case cases[] = {
        {kBindingOverall, {}, {0, 0, 0, 0, 0, 0}, kBindingOverall},
        {kBindingPerVertex, {}, {0, 1, 2, 0, 2, 3}, kBindingPerVertex},
        {kBindingPerVertexIndexed, {9, 8, 7, 6, 5}, {9, 8, 7, 9, 7, 6}, kBindingPerVertexIndexed},
        {kBindingPerVertexIndexed, {9, 8}, {0, 0, 0, 0, 0, 0}, kBindingOverall},  // too few: 0x800008BD
        {kBindingPerFaceIndexed, {4}, {4, 4, 4, 4, 4, 4}, kBindingPerFaceIndexed},
        {kBindingPerFaceIndexed, {}, {0, 0, 0, 0, 0, 0}, kBindingPerFaceIndexed},
    };
    for (const Case& row : cases) {
        FaceSet set;
        set.coordinates = kSquare;
        set.indices = {0, 1, 2, 3, kEnd};
        set.colourBinding = row.binding;
        set.colourIndices = row.colourIndices;
        ASSERT_TRUE(set.Build());
        EXPECT_EQ(CornerColours(set), row.asked) << int(row.binding);
        // The fallback is written back into the input, which is how a caller learns which binding
        // was really used.
        EXPECT_EQ(set.input.colourBinding, row.finalBinding);
        const bool warned = row.finalBinding != row.binding;
        EXPECT_EQ(Codes(set.sink), warned ? std::vector<uint32_t>{kCodeInsufficientMaterialIndices}
                                          : std::vector<uint32_t>{});
        // The colour words reach the vertex as the source wrote them.
        EXPECT_EQ(set.mesh.verticesBegin[0].ambient, row.asked[0] * 4);
        EXPECT_EQ(set.mesh.verticesBegin[0].emissive, row.asked[0] * 4 + 3);
    }
}

TEST(FaceSet, GeneratedNormalsAreFlatAndFollowTheWinding) {
    struct Case {
        std::vector<uint32_t> indices;
        bool counterClockwise;
        std::vector<std::vector<float>> normals;  // one per triangle
    };
    // For 0 1 2 the edges (1, 0, 0) and (1, 1, 0) have the cross product (0, 0, 1); clockwise
    // winding or swapped corners negate it. A triangle without area must give a zero normal, not
    // NaN from dividing by a zero length. The bad index 9 spoils only its own face.
    const Case cases[] = {
        {{0, 1, 2, kEnd}, true, {{0, 0, 1}}},
        {{0, 1, 2, kEnd}, false, {{0, 0, -1}}},
        {{0, 2, 1, kEnd}, true, {{0, 0, -1}}},
        {{0, 0, 1, kEnd}, true, {{0, 0, 0}}},         // no area
        {{0, 1, 9, kEnd, 0, 1, 2}, true, {{0, 0, 0}, {0, 0, 1}}},  // an index past the coordinates
    };
    for (const Case& row : cases) {
        FaceSet set;
        set.coordinates = kSquare;
        set.indices = row.indices;
        set.counterClockwise = row.counterClockwise;
        ASSERT_TRUE(set.Build());
        ASSERT_EQ(VertexCount(set.mesh), row.normals.size() * 3);
        for (size_t t = 0; t < row.normals.size(); ++t)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(set.Normal(3 * t + k), row.normals[t]) << t;
        EXPECT_EQ(set.mesh.counterClockwise, row.counterClockwise ? 1 : 0);
    }
}

TEST(FaceSet, OutOfRangeCoordinateGoesToTheOrigin) {
    FaceSet set;
    set.coordinates = kSquare;
    // Only indices 0 to 4 exist, so 77 is replaced by the origin and the build still succeeds.
    set.indices = {0, 1, 77, kEnd};
    ASSERT_TRUE(set.Build());
    EXPECT_EQ(set.Position(2), (std::vector<float>{0, 0, 0}));
}

TEST(FaceSet, GivenNormalsByBinding) {
    const std::vector<float> normals = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0};
    struct Case {
        uint8_t binding;
        std::vector<uint32_t> normalIndices;
        std::vector<float> firstCorner, lastCorner;
        uint32_t code;
        bool fifthNormal = false;
    };
    // Corner 0 is the first of the face and corner 5 its fourth, as the second triangle is 0 2 3.
    // With indices 3 2 1 0 0 they take normals 3 and 0, that is (1, 1, 0) and (1, 0, 0). Given
    // normals arrive unnormalised, as (1, 1, 0) shows. A list that is too short gives normal 0
    // everywhere and a warning.
    const Case cases[] = {
        // Fewer normals than coordinate indices (the -1 counts): generated.
        {kBindingDefault, {}, {0, 0, 1}, {0, 0, 1}, 0},
        {kBindingDefault, {}, {1, 0, 0}, {1, 1, 0}, 0, true},  // enough of them: per vertex
        {kBindingPerVertexIndexed, {3, 2, 1, 0, 0}, {1, 1, 0}, {1, 0, 0}, 0},
        {kBindingPerVertexIndexed, {3, 2}, {1, 0, 0}, {1, 0, 0}, kCodeInsufficientNormalIndices},
        {kBindingOverall, {}, {1, 0, 0}, {1, 0, 0}, 0},
        {kBindingPerFace, {}, {1, 0, 0}, {1, 0, 0}, 0},
        {kBindingPerFaceIndexed, {2}, {0, 0, 1}, {0, 0, 1}, 0},
    };
    for (const Case& row : cases) {
        FaceSet set;
        set.coordinates = kSquare;
        set.indices = {0, 1, 2, 3, kEnd};
        set.normals = normals;
        // The face has five coordinate indices with its marker, so the fifth normal is what tips
        // the default binding from generated to per vertex.
        if (row.fifthNormal) set.normals.insert(set.normals.end(), {0, 1, 1});
        set.normalIndices = row.normalIndices;
        set.normalBinding = row.binding;
        ASSERT_TRUE(set.Build());
        EXPECT_EQ(set.Normal(0), row.firstCorner) << int(row.binding);
        EXPECT_EQ(set.Normal(5), row.lastCorner) << int(row.binding);
        EXPECT_EQ(Codes(set.sink), row.code ? std::vector<uint32_t>{row.code} : std::vector<uint32_t>{});
    }
}

TEST(FaceSet, TextureCoordinatesGoThroughTheTransform) {
    FaceSet set;
    set.coordinates = kSquare;
    set.indices = {0, 1, 2, kEnd};
    const float tex[] = {0.5f, 0.25f, 1, 1, 0, 1};
    const uint32_t texIndices[] = {0, 1, 5};
    // The input is filled by hand here, because Build would set the per-vertex binding and pass
    // the identity transform.
    set.input.texCoordsBegin = tex;
    set.input.texCoordsEnd = tex + 6;
    set.input.texCoordIndicesBegin = texIndices;
    set.input.texCoordIndicesEnd = texIndices + 3;
    set.input.coordinateCount = 5;
    set.input.coordinateIndexCount = 3;
    set.input.coordinates = set.coordinates.data();
    set.input.coordinateIndices = set.indices.data();
    set.input.colourBinding = kBindingOverall;
    set.input.texCoordBinding = kBindingPerVertexIndexed;
    const TextureTransform shift = {{2, 0}, {0, 1}, {10, 20}};
    VertexArena arena = StartVertexArena(set.heap.heap);
    ASSERT_TRUE(BuildFaceSetMesh(&set.input, &set.mesh, &set.colours.source, true, true, &shift, &arena,
                                 &set.sink.sink));
    // The pair (0.5, 0.25) becomes u = 0.5 * 2 + 10 = 11 and v = 0.25 * 1 + 20 = 20.25. The corner
    // with the missing index reads 0, not 10, so the shift is not applied to it.
    EXPECT_FLOAT_EQ(set.mesh.verticesBegin[0].texCoord[0], 11.0f);
    EXPECT_FLOAT_EQ(set.mesh.verticesBegin[0].texCoord[1], 20.25f);
    EXPECT_FLOAT_EQ(set.mesh.verticesBegin[2].texCoord[0], 0.0f);  // index 5 is past the list
    EXPECT_EQ(set.mesh.solid, 1);
}

TEST(SmoothNormals, SharedVerticesAverageTheirTriangles) {
    GeometryHeap heap;
    SceneMesh mesh{};
    ASSERT_TRUE(AllocMeshArrays(&mesh, heap.heap, 4, 2, nullptr));
    const float positions[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        std::memset(&mesh.verticesBegin[i], 0, sizeof(SceneVertex));
        std::memcpy(mesh.verticesBegin[i].position, positions[i], 12);
    }
    // Vertices 0 and 1 belong to both triangles: (0, 0, 1) + (0, 1, 0) has length sqrt(2), so each
    // component becomes about 0.7071. Vertices 2 and 3 each keep the normal of their single
    // triangle. The triangles have equal areas.
    const uint32_t indices[6] = {0, 1, 2, 0, 3, 1};  // normals +z and +y
    std::memcpy(mesh.indicesBegin, indices, sizeof indices);
    SmoothNormals(&mesh);
    const float h = 1.0f / std::sqrt(2.0f);
    EXPECT_NEAR(mesh.verticesBegin[0].normal[1], h, 1e-6);
    EXPECT_NEAR(mesh.verticesBegin[0].normal[2], h, 1e-6);
    EXPECT_NEAR(mesh.verticesBegin[2].normal[2], 1.0f, 1e-6);
    EXPECT_NEAR(mesh.verticesBegin[3].normal[1], 1.0f, 1e-6);
}

TEST(AllocMeshArrays, NoTrianglesNoArrays) {
    GeometryHeap heap;
    SceneMesh mesh{};
    ASSERT_TRUE(AllocMeshArrays(&mesh, heap.heap, 10, 0, nullptr));
    EXPECT_EQ(mesh.verticesBegin, mesh.verticesEnd);
    RecordingSink sink;
    // A position and a normal alone take 24 bytes, so 2^60 vertices exceed a 64-bit byte count.
    // The request must fail with a report, not wrap to a small size.
    EXPECT_FALSE(AllocMeshArrays(&mesh, heap.heap, uint64_t(1) << 60, 1, &sink.sink));
    EXPECT_EQ(Codes(sink), std::vector<uint32_t>{kCodeOutOfMemory});
}

// Treats the point as a row vector: the first three rows are the images of the axes and row 3 is
// the translation.
Vec4 Apply(const Affine& m, float x, float y, float z) {
    return {x * m.row[0].x + y * m.row[1].x + z * m.row[2].x + m.row[3].x,
            x * m.row[0].y + y * m.row[1].y + z * m.row[2].y + m.row[3].y,
            x * m.row[0].z + y * m.row[1].z + z * m.row[2].z + m.row[3].z, 0};
}

TEST(TransformFromFields, ComposesInTheFieldOrder) {
    const float halfPi = 1.57079632679f;
    struct Case {
        const char* what;
        std::vector<float> translation, rotation, scale, orientation, centre;
        float in[3], out[3];
    };
    // About the centre (1, 0, 0), the point (2, 0, 0) becomes (1, 0, 0), turns to (0, 1, 0) and
    // moves back to (1, 1, 0). Scaling before translating gives x = 1 * 2 + 1 = 3; the other order
    // would give 4. An orientation of a quarter turn about z makes the scale along x act along y.
    const Case cases[] = {
        {"rotation about a centre", {}, {0, 0, 1, halfPi}, {}, {}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}},
        {"nothing", {}, {}, {}, {}, {}, {1, 2, 3}, {1, 2, 3}},
        {"translation", {1, 2, 3}, {}, {}, {}, {}, {1, 1, 1}, {2, 3, 4}},
        {"scale then translation", {1, 0, 0}, {}, {2, 3, 4}, {}, {}, {1, 1, 1}, {3, 3, 4}},
        {"scale about an orientation", {}, {}, {2, 1, 1}, {0, 0, 1, halfPi}, {}, {1, 1, 0}, {1, 2, 0}},
        {"scale about a centre", {}, {}, {2, 2, 2}, {}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}},
    };
    for (const Case& row : cases) {
        // An empty vector stands for an absent field, passed as null, which must act as the
        // identity.
        auto ptr = [](const std::vector<float>& v) { return v.empty() ? nullptr : v.data(); };
        const Affine m = TransformFromFields(ptr(row.translation), ptr(row.rotation), ptr(row.scale),
                                             ptr(row.orientation), ptr(row.centre));
        const Vec4 p = Apply(m, row.in[0], row.in[1], row.in[2]);
        EXPECT_NEAR(p.x, row.out[0], 1e-5) << row.what;
        EXPECT_NEAR(p.y, row.out[1], 1e-5) << row.what;
        EXPECT_NEAR(p.z, row.out[2], 1e-5) << row.what;
    }
}

TEST(PackColour, RoundsAndClamps) {
    // Red is the lowest byte and alpha the highest; 0.5 * 255 = 127.5 rounds up to 0x80. Below, 2
    // clamps to 255, while -1 and NaN both give 0.
    EXPECT_EQ(PackColour(1, 0, 0.5f, 1), 0xFF80'00FFu);
    EXPECT_EQ(PackColour(2, -1, NAN, 0), 0x0000'00FFu);
}

}  // namespace

namespace {

TEST(FaceSet, IndicesPastTheSourcesLastDistinctOneAskForIt) {
    FaceSet set;
    set.coordinates = kSquare;
    set.indices = {0, 1, 2, kEnd, 0, 2, 3, kEnd, 0, 3, 4};
    set.colourBinding = kBindingPerFace;
    // The value works as a count: 2 means that only indices 0 and 1 differ. The three faces would
    // use 0, 1 and 2, so the last is held at 1, and each index is requested once although nine
    // corners need colours.
    set.colours.source.lastDistinct = 2;
    ASSERT_TRUE(set.Build());
    EXPECT_EQ(set.colours.asked, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(set.mesh.verticesBegin[8].ambient, 4u);  // face 2 takes index 1's colours
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define ARENA_TEST_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The __has_feature call sits in its own nested condition because a preprocessor that lacks it
// could not parse the call, even behind a defined() check on the same line.
#define ARENA_TEST_POISONS 1
#endif
#endif

namespace {

// Face sets of every size, small ones sharing blocks and one larger than a
// block: each range is the caller's alone, whatever was carved before and after.
TEST(VertexArena, RangesNeverOverlap) {
    GeometryHeap heap;
    VertexArena arena = StartVertexArena(heap.heap);
    const uint64_t counts[] = {3, 1, 100000, 200000, 7, 40000, 2};
    std::vector<std::pair<SceneVertex*, uint64_t>> ranges;
    for (uint64_t count : counts) {
        SceneVertex* v = TakeVertices(&arena, count, nullptr);
        ASSERT_NE(v, nullptr);
        // The range is pushed after this loop, so size() is still its own index and serves as its
        // mark.
        for (uint64_t i = 0; i < count; ++i) v[i].ambient = uint32_t(ranges.size());
        ranges.push_back({v, count});
    }
    // Checking waits until every range is taken and filled, so a later range that overlapped an
    // earlier one would have overwritten its marks.
    for (uint32_t r = 0; r < ranges.size(); ++r) {
        for (uint64_t i = 0; i < ranges[r].second; ++i) ASSERT_EQ(ranges[r].first[i].ambient, r) << "range " << r;
    }
}

#if defined(ARENA_TEST_POISONS)
// What lies past a face set's vertices in its block is not yet anyone's: a
// write there is caught, as between separately allocated arrays.
TEST(VertexArenaDeathTest, WritingPastTheVerticesIsCaught) {
    GeometryHeap heap;
    VertexArena arena = StartVertexArena(heap.heap);
    SceneVertex* v = TakeVertices(&arena, 3, nullptr);
    ASSERT_NE(v, nullptr);
    // The write runs in a child process, which must die with this text in its error output; the
    // test itself carries on. The write goes to the first vertex after the three taken, and
    // volatile keeps it from being optimised away.
    EXPECT_DEATH(
        {
            volatile uint32_t* past = &v[3].ambient;
            *past = 1;
        },
        "use-after-poison");
}
#endif

}  // namespace

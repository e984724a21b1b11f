/*
 * Builds sphere, box, cylinder, cone, extrusion and elevation grid meshes from small inputs and
 * checks their counts, layout, winding, normals and colours. A mesh test lets a builder fill a
 * zeroed SceneMesh from a GeometryHeap, then reads the arrays while that heap still lives. The
 * expectations name vertices by number, so a change in the order a builder writes them breaks a
 * test even when the shape stays the same.
 */
#include "render/geometry/primitives.h"
#include "tests/render/geometry/geometry_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

std::vector<float> Position(const SceneMesh& mesh, uint64_t i) {
    const float* p = mesh.verticesBegin[i].position;
    return {p[0], p[1], p[2]};
}
std::vector<float> Normal(const SceneMesh& mesh, uint64_t i) {
    const float* p = mesh.verticesBegin[i].normal;
    return {p[0], p[1], p[2]};
}
std::vector<uint32_t> Triangle(const SceneMesh& mesh, uint64_t t) {
    return {mesh.indicesBegin[3 * t], mesh.indicesBegin[3 * t + 1], mesh.indicesBegin[3 * t + 2]};
}

// Every index names a vertex; every triangle faces away from the centroid.
void ExpectClosedOutwards(const SceneMesh& mesh, const char* what) {
    // A bad index ends the helper here, before Position would read outside the vertex array; the
    // calling test itself goes on.
    for (const uint32_t* i = mesh.indicesBegin; i < mesh.indicesEnd; ++i) ASSERT_LT(*i, VertexCount(mesh)) << what;
    for (uint64_t t = 0; t < TriangleCount(mesh); ++t) {
        const auto tri = Triangle(mesh, t);
        const auto a = Position(mesh, tri[0]), b = Position(mesh, tri[1]), c = Position(mesh, tri[2]);
        const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        // The centroid serves as a direction from the origin, so the check fits convex shapes
        // built around the origin.
        const float centre[3] = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
        const float area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Two corners coincide at a pole, and the sign of a normal made of rounding noise means
        // nothing.
        if (area < 1e-6f) continue;  // pole triangles
        EXPECT_GT(n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2], -1e-5f) << what << " triangle " << t;
    }
}

// Entry k is (-sin, -cos) of k * pi / 16: the walk starts at -y, passes -x at 8, +y at 16 and +x
// at 24, and entry 32 repeats entry 0 to close the turn.
TEST(CircleTable, QuarterTurnsAreExactAndStepsAreSinglePrecision) {
    EXPECT_EQ(CircleTable[0].x, 0.0f);
    EXPECT_EQ(CircleTable[0].y, -1.0f);
    EXPECT_EQ(CircleTable[8].x, -1.0f);
    EXPECT_EQ(CircleTable[8].y, 0.0f);
    EXPECT_EQ(CircleTable[16].x, 0.0f);
    EXPECT_EQ(CircleTable[16].y, 1.0f);
    EXPECT_EQ(CircleTable[24].x, 1.0f);
    EXPECT_EQ(CircleTable[32].y, -1.0f);
    for (int k = 0; k <= 32; ++k) {
        const double angle = k * M_PI / 16.0;
        // The quarter turns are exact zeros, where libm leaves a rounding residue.
        auto expected = [](double value) { return std::fabs(value) < 1e-9 ? 0.0f : float(value); };
        // The value is worked out in double and narrowed once; a table computed in single
        // precision could differ in the last bit and fail.
        EXPECT_EQ(CircleTable[k].x, expected(-std::sin(angle))) << k;
        EXPECT_EQ(CircleTable[k].y, expected(-std::cos(angle))) << k;
    }
}

// Each of 33 meridians has 17 points from bottom pole to top, the last meridian repeating the
// first at the seam: 33 * 17 = 561 vertices and 32 * 16 * 2 = 1024 triangles.
TEST(Primitives, SphereCountsPolesAndSeam) {
    GeometryHeap heap;
    RecordingColours colours;
    SceneMesh mesh{};
    ASSERT_TRUE(BuildSphere(&mesh, 2.0f, &colours.source, heap.heap, nullptr));
    EXPECT_EQ(VertexCount(mesh), 561u);
    EXPECT_EQ(TriangleCount(mesh), 1024u);
    EXPECT_EQ(Position(mesh, 0), (std::vector<float>{0, -2, 0}));
    EXPECT_EQ(Position(mesh, 8), (std::vector<float>{0, 0, -2}));
    EXPECT_EQ(Position(mesh, 16)[1], 2.0f);
    // Adding 17 moves to the next meridian and adding 1 moves up, so the first quad is 0, 17, 18,
    // 1, cut from 0 to 18. Triangle 0 has no area, as 0 and 17 are both the pole.
    EXPECT_EQ(Triangle(mesh, 0), (std::vector<uint32_t>{0, 17, 18}));
    EXPECT_EQ(Triangle(mesh, 1), (std::vector<uint32_t>{0, 18, 1}));
    EXPECT_FLOAT_EQ(mesh.verticesBegin[17 * 32 + 16].texCoord[0], 1.0f);
    EXPECT_FLOAT_EQ(mesh.verticesBegin[17 * 32 + 16].texCoord[1], 1.0f);
    EXPECT_EQ(std::set<uint32_t>(colours.asked.begin(), colours.asked.end()), std::set<uint32_t>{0});
    EXPECT_EQ(mesh.solid, 1);
    EXPECT_EQ(mesh.counterClockwise, 1);
    ExpectClosedOutwards(mesh, "sphere");
}

// Each face owns four vertices so that it can have its own normal and colour: 6 * 4 = 24. Part
// bindings ask for one index per face; the other two ask for index 0 alone.
TEST(Primitives, BoxFacesAndPartColours) {
    struct Case {
        uint8_t binding;
        std::set<uint32_t> asked;
    };
    const Case cases[] = {
        {kBindingPerPart, {0, 1, 2, 3, 4, 5}},
        {kBindingPerPartIndexed, {0, 1, 2, 3, 4, 5}},
        {kBindingOverall, {0}},
        {kBindingPerFace, {0}},
    };
    for (const Case& row : cases) {
        GeometryHeap heap;
        RecordingColours colours;
        SceneMesh mesh{};
        ASSERT_TRUE(BuildBox(&mesh, 2, 4, 6, row.binding, &colours.source, heap.heap, nullptr));
        EXPECT_EQ(VertexCount(mesh), 24u);
        EXPECT_EQ(TriangleCount(mesh), 12u);
        EXPECT_EQ(std::set<uint32_t>(colours.asked.begin(), colours.asked.end()), row.asked);
        EXPECT_EQ(Position(mesh, 0), (std::vector<float>{-1, -2, 3}));
        EXPECT_EQ(Position(mesh, 4), (std::vector<float>{1, -2, -3}));
        EXPECT_EQ(Normal(mesh, 20), (std::vector<float>{0, -1, 0}));
        EXPECT_EQ(Triangle(mesh, 11), (std::vector<uint32_t>{20, 22, 23}));
        ExpectClosedOutwards(mesh, "box");
    }
}

// The side wall is 33 pairs of vertices, with two triangles per step on a cylinder and one on a
// cone. A cap adds 33 vertices of its own, so a full cylinder has 66 + 33 + 33 = 132 vertices and
// 64 + 31 + 31 = 126 triangles. Asking for no parts succeeds with an empty mesh.
TEST(Primitives, CylinderAndConeParts) {
    struct Case {
        bool cone;
        uint8_t parts;
        uint64_t vertices, triangles;
    };
    const Case cases[] = {
        {false, kCylinderSides, 66, 64},
        {false, kCylinderSides | kCylinderTop | kCylinderBottom, 132, 126},
        {false, kCylinderTop, 33, 31},
        {false, kCylinderBottom | kCylinderTop, 66, 62},
        {false, 0, 0, 0},
        {true, kConeSides, 66, 32},
        {true, kConeSides | kConeBottom, 99, 62},
        {true, kConeBottom, 33, 30},
    };
    for (const Case& row : cases) {
        GeometryHeap heap;
        RecordingColours colours;
        SceneMesh mesh{};
        const bool ok = row.cone
                            ? BuildCone(&mesh, 1, 1, row.parts, kBindingPerPart, &colours.source, heap.heap, nullptr)
                            : BuildCylinder(&mesh, 1, 1, row.parts, kBindingPerPart, &colours.source, heap.heap,
                                            nullptr);
        ASSERT_TRUE(ok);
        EXPECT_EQ(VertexCount(mesh), row.vertices) << row.cone << int(row.parts);
        EXPECT_EQ(TriangleCount(mesh), row.triangles) << row.cone << int(row.parts);
        ExpectClosedOutwards(mesh, row.cone ? "cone" : "cylinder");
    }
}

// Rim and apex vertices alternate, even numbers on the rim; vertex 64 is the rim again at step 32,
// closing the turn.
TEST(Primitives, ConeApexHasZeroNormalsAndRimSlantNormals) {
    GeometryHeap heap;
    RecordingColours colours;
    SceneMesh mesh{};
    ASSERT_TRUE(BuildCone(&mesh, 1, 1, kConeSides, kBindingOverall, &colours.source, heap.heap, nullptr));
    EXPECT_EQ(Position(mesh, 1), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(Normal(mesh, 1), (std::vector<float>{0, 0, 0}));
    // A radius of 1 over a height of 2 gives a normal of 2 outwards to 1 upwards, with length
    // sqrt(5); vertex 0 faces -z, hence the minus sign below.
    const float slant = std::sqrt(5.0f);
    EXPECT_FLOAT_EQ(Normal(mesh, 0)[1], 1.0f / slant);
    EXPECT_FLOAT_EQ(Normal(mesh, 0)[2], -2.0f / slant);
    EXPECT_FLOAT_EQ(mesh.verticesBegin[0].texCoord[0], 1.0f);
    EXPECT_FLOAT_EQ(mesh.verticesBegin[64].texCoord[0], 0.0f);
}

TEST(Primitives, CylinderCapColoursPerPart) {
    GeometryHeap heap;
    RecordingColours colours;
    SceneMesh mesh{};
    // 7 sets the three part bits. Sides take vertices 0 to 65, the top 66 to 98 and the bottom 99
    // to 131, and the recording source writes ambient as four times the index.
    ASSERT_TRUE(BuildCylinder(&mesh, 1, 1, 7, kBindingPerPart, &colours.source, heap.heap, nullptr));
    EXPECT_EQ(std::set<uint32_t>(colours.asked.begin(), colours.asked.end()), (std::set<uint32_t>{0, 1, 2}));
    EXPECT_EQ(mesh.verticesBegin[66].ambient, 4u);   // top: index 1
    EXPECT_EQ(mesh.verticesBegin[99].ambient, 8u);   // bottom: index 2
}

// Three spine points make three rings. The square repeats its first point to close, so it gives 3
// * 5 = 15 vertices and 2 * 2 * 4 = 16 triangles; each cap adds five vertices of its own and 5 - 2
// = 3 triangles.
TEST(Extrusion, CountsCapsAndFrames) {
    const float square[] = {1, 1, 1, -1, -1, -1, -1, 1, 1, 1};
    const float line[] = {0, 0, 1, 0};
    const float vertical[] = {0, 0, 0, 0, 1, 0, 0, 2, 0};
    const float one[] = {1, 1};
    const float none[] = {0, 0, 1, 0};
    struct Case {
        const float* cs;
        uint32_t c;
        bool caps;
        uint64_t vertices, triangles;
    };
    const Case cases[] = {
        {square, 5, true, 25, 2 * 2 * 4 + 3 + 3},
        {square, 5, false, 15, 16},
        {line, 2, true, 6, 4},  // two points: no caps even when asked for
    };
    for (const Case& row : cases) {
        GeometryHeap heap;
        SceneMesh mesh{};
        ExtrusionInput input = {row.cs, row.c, vertical, 3, one, 1, none, 1, row.caps, row.caps, 0.5f};
        ASSERT_TRUE(BuildExtrusion(&mesh, &input, heap.heap, nullptr));
        EXPECT_EQ(VertexCount(mesh), row.vertices);
        EXPECT_EQ(TriangleCount(mesh), row.triangles);
        for (const uint32_t* i = mesh.indicesBegin; i < mesh.indicesEnd; ++i) ASSERT_LT(*i, VertexCount(mesh));
        // A straight vertical spine keeps Z = (0, 0, 1): cross-section y maps to z.
        EXPECT_FLOAT_EQ(mesh.verticesBegin[0].position[0], row.cs[0]);
        EXPECT_FLOAT_EQ(mesh.verticesBegin[0].position[2], row.cs[1]);
        EXPECT_FLOAT_EQ(mesh.verticesBegin[row.c].position[1], 1.0f);
        EXPECT_EQ(mesh.verticesBegin[0].specular, 0x08FFFFFFu);
    }
}

// Coincident leading spine points take the frame of the first point apart
// from them: the first ring is the one of the spine without the repeat.
TEST(Extrusion, RepeatedFirstSpinePointKeepsTheFirstRing) {
    const float square[] = {1, 1, 1, -1, -1, -1, -1, 1, 1, 1};
    const float repeated[] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 2, 1};
    const float plain[] = {0, 0, 0, 0, 1, 1, 0, 2, 1};
    const float one[] = {1, 1};
    const float none[] = {0, 0, 1, 0};
    GeometryHeap heap;
    SceneMesh twice{}, once{};
    ExtrusionInput input = {square, 5, repeated, 4, one, 1, none, 1, false, false, 0};
    ASSERT_TRUE(BuildExtrusion(&twice, &input, heap.heap, nullptr));
    input.spine = plain;
    input.spineCount = 3;
    ASSERT_TRUE(BuildExtrusion(&once, &input, heap.heap, nullptr));
    // Across the direction (0, 1, 1) a corner of the square lands at x = 1 or -1 and y = 1 /
    // sqrt(2) or its negative, so x * x + 2 * y * y is 1 + 1 = 2.
    for (uint32_t j = 0; j < 5; ++j) {
        const std::vector<float> expected = Position(once, j);
        EXPECT_EQ(Position(twice, j), expected) << j;
        EXPECT_EQ(Position(twice, 5 + j), expected) << j;  // ring 1 stands at the same point
        // The ring is the square, at right angles to the spine's direction (0, 1, 1).
        EXPECT_NEAR(expected[0] * expected[0] + 2 * expected[1] * expected[1], 2.0f, 1e-5f) << j;
        EXPECT_NEAR(expected[1] + expected[2], 0.0f, 1e-6f) << j;
    }
}

// Vertex 4 * point + corner is the copy used by the quad that has the point as that corner, so
// neighbouring quads can be shaded apart.
TEST(ElevationGrid, FourCopiesPerPointAndQuadShading) {
    GeometryHeap heap;
    SceneMesh mesh{};
    const float heights[] = {0, 0, 0, 1};
    ElevationGridInput input = {2, 2, 1.0f, 1.0f, heights, nullptr, kBindingOverall, true, nullptr, 0, nullptr};
    ASSERT_TRUE(BuildElevationGrid(&mesh, &input, heap.heap, nullptr));
    EXPECT_EQ(VertexCount(mesh), 16u);
    EXPECT_EQ(TriangleCount(mesh), 2u);
    // 0, 10 and 5 are points 0, 2 and 1. The quad is cut from point 1 to point 2, and both
    // triangles share the vertices 5 and 10 on that cut.
    EXPECT_EQ(Triangle(mesh, 0), (std::vector<uint32_t>{0, 10, 5}));
    EXPECT_EQ(Triangle(mesh, 1), (std::vector<uint32_t>{10, 15, 5}));
    EXPECT_EQ(Position(mesh, 15), (std::vector<float>{1, 1, 1}));
    EXPECT_FLOAT_EQ(mesh.verticesBegin[15].texCoord[0], 1.0f);
    // TL takes the first triangle's normal only. The grid's triangles wind
    // counter-clockwise seen from above (+y), as Coin3D's do, so a flat quad
    // faces up.
    EXPECT_EQ(Normal(mesh, 0), (std::vector<float>{0, 1, 0}));
    const float perFace[] = {0.5f, 0.25f, 1.0f};
    const float normals[] = {0, 1, 0};
    ElevationGridInput coloured = {2, 2, 1.0f, 1.0f, heights, perFace, kBindingPerFace, false, normals,
                                   kBindingPerFace, nullptr};
    SceneMesh second{};
    ASSERT_TRUE(BuildElevationGrid(&second, &coloured, heap.heap, nullptr));
    EXPECT_EQ(second.verticesBegin[0].emissive, PackColour(0.5f, 0.25f, 1.0f, 1.0f));
    EXPECT_EQ(second.verticesBegin[0].ambient, 0xFFFFFFFFu);
    // Vertex 15 belongs only to the tilted second triangle, whose own normal points along (-1, 1,
    // -1), so (0, 1, 0) shows that the given normal is used.
    EXPECT_EQ(Normal(second, 15), (std::vector<float>{0, 1, 0}));
}

}  // namespace

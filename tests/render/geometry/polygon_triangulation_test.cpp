// Concave faces through the face set builder and the extrusion caps: their
// triangles cover the polygon exactly (the unsigned areas add up to the
// polygon's, and none turns against its normal); convex, crossing and
// degenerate faces keep the fan from their first corner.
#include "render/geometry/polygon_triangulation.h"
#include "render/geometry/primitives.h"
#include "tests/foundation/test_support.h"
#include "tests/render/geometry/geometry_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Vec3d {
    double x, y, z;
};

Vec3d Minus(Vec3d a, Vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d Cross(Vec3d a, Vec3d b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(Vec3d a, Vec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(Vec3d a) { return std::sqrt(Dot(a, a)); }

Vec3d At(const float* p) { return {p[0], p[1], p[2]}; }

// Twice the vector area of a polygon (Newell's normal).
Vec3d NewellOf(const std::vector<Vec3d>& polygon) {
    Vec3d n = {0, 0, 0};
    for (size_t i = 0; i < polygon.size(); ++i) {
        const Vec3d c = Cross(polygon[i], polygon[(i + 1) % polygon.size()]);
        n = {n.x + c.x, n.y + c.y, n.z + c.z};
    }
    return n;
}

// Polygons of the plane, in their own winding.
std::vector<std::pair<double, double>> Star(int points, double outer, double inner) {
    std::vector<std::pair<double, double>> star;
    for (int i = 0; i < 2 * points; ++i) {
        const double angle = M_PI * i / points, r = i % 2 ? inner : outer;
        star.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
    return star;
}

// Begun at a corner that does not see the inner one: its fan folds.
const std::vector<std::pair<double, double>> kL = {{3, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}, {3, 0}};
// Three teeth; the fan from the first corner crosses all of them.
const std::vector<std::pair<double, double>> kComb = {{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1},
                                                      {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
// A square with a square hole, the hole gone round the other way and joined
// to the outline by a cut whose ends repeat.
const std::vector<std::pair<double, double>> kKeyhole = {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 2}, {2, 1},
                                                         {1, 1}, {1, 0}, {3, 0}, {3, 3}, {0, 3}};
// The L with a repeated point and a straight corner on its long edge.
const std::vector<std::pair<double, double>> kLWithStraight = {{3, 1}, {3, 1}, {1, 1},   {1, 2},
                                                               {0, 2}, {0, 0}, {1.5, 0}, {3, 0}};

double PlaneArea(const std::vector<std::pair<double, double>>& polygon) {
    double twice = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const auto& a = polygon[i];
        const auto& b = polygon[(i + 1) % polygon.size()];
        twice += a.first * b.second - b.first * a.second;
    }
    return std::fabs(twice) / 2;
}

// The plane's polygon placed in space: x along u, y along v, from origin o.
std::vector<float> Placed(const std::vector<std::pair<double, double>>& polygon, Vec3d o, Vec3d u, Vec3d v) {
    std::vector<float> points;
    for (const auto& p : polygon) {
        points.push_back(float(o.x + p.first * u.x + p.second * v.x));
        points.push_back(float(o.y + p.first * u.y + p.second * v.y));
        points.push_back(float(o.z + p.first * u.z + p.second * v.z));
    }
    return points;
}

std::vector<uint32_t> FaceOf(size_t corners, bool reversed) {
    std::vector<uint32_t> face;
    for (size_t i = 0; i < corners; ++i) face.push_back(uint32_t(reversed ? corners - 1 - i : i));
    face.push_back(0xFFFFFFFFu);
    return face;
}

struct Built {
    GeometryHeap heap;
    RecordingSink sink;
    RecordingColours colours;
    SceneMesh mesh{};
    bool ok = false;
};

void BuildFace(Built* built, const std::vector<float>& coordinates, const std::vector<uint32_t>& face,
               bool counterClockwise = true) {
    FaceSetInput input{};
    input.coordinateCount = uint32_t(coordinates.size() / 3);
    input.coordinateIndexCount = uint32_t(face.size());
    input.coordinates = coordinates.data();
    input.coordinateIndices = face.data();
    input.normalBinding = kBindingDefault;
    input.colourBinding = kBindingOverall;
    input.texCoordBinding = kBindingPerVertex;
    VertexArena arena = StartVertexArena(built->heap.heap);
    built->ok = BuildFaceSetMesh(&input, &built->mesh, &built->colours.source, counterClockwise, false,
                                 &kIdentityTextureTransform, &arena, &built->sink.sink);
}

// Unsigned areas of the triangles, and the least of their turns along the
// normal given (negative: a triangle faces against it), as a share of the
// triangle's own size. Triangles of three points on a line have no side to
// face; in a tilted plane their float corners leave them a sliver of area
// that points anywhere, so triangles below a millionth of the polygon's
// area are not asked.
struct Cover {
    double area;
    double leastTurn;
};

constexpr double kSliver = 1e-6;

Cover CoverOf(const std::vector<std::array<Vec3d, 3>>& triangles, Vec3d normal) {
    Cover cover = {0, 1};
    const Vec3d unit = {normal.x / Length(normal), normal.y / Length(normal), normal.z / Length(normal)};
    for (const auto& t : triangles) {
        const Vec3d c = Cross(Minus(t[1], t[0]), Minus(t[2], t[0]));
        cover.area += Length(c) / 2;
        if (Length(c) > kSliver * Length(normal)) cover.leastTurn = std::min(cover.leastTurn, Dot(c, unit) / Length(c));
    }
    return cover;
}

std::vector<std::array<Vec3d, 3>> FaceSetTriangles(const SceneMesh& mesh) {
    std::vector<std::array<Vec3d, 3>> triangles;
    for (const SceneVertex* v = mesh.verticesBegin; v + 3 <= mesh.verticesEnd; v += 3)
        triangles.push_back({At(v[0].position), At(v[1].position), At(v[2].position)});
    return triangles;
}

struct ConcaveCase {
    const char* name;
    std::vector<std::pair<double, double>> polygon;
};

const ConcaveCase kConcave[] = {
    {"star", Star(5, 2.0, 0.8)},
    {"L", kL},
    {"comb", kComb},
    {"keyhole", kKeyhole},
    {"L with a straight corner and a repeat", kLWithStraight},
    {"star of 40 points", Star(40, 3.0, 2.5)},
};

struct Placement {
    const char* name;
    Vec3d origin, u, v;
};

// In the xy plane, in the xz plane, and tilted with no axis its own.
const Placement kPlacements[] = {
    {"xy", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
    {"xz", {5, -2, 1}, {0, 0, 1}, {1, 0, 0}},
    {"tilted", {1, 2, 3}, {0.6f, 0.48f, 0.64f}, {-0.8f, 0.36f, 0.48f}},
};

TEST(ConcaveFace, TrianglesCoverThePolygonExactlyWithItsWinding) {
    for (const ConcaveCase& shape : kConcave) {
        for (const Placement& place : kPlacements) {
            for (bool reversed : {false, true}) {
                for (bool counterClockwise : {true, false}) {
                    const std::string what = std::string(shape.name) + " " + place.name +
                                             (reversed ? " reversed" : "") + (counterClockwise ? "" : " clockwise");
                    const std::vector<float> points = Placed(shape.polygon, place.origin, place.u, place.v);
                    const std::vector<uint32_t> face = FaceOf(shape.polygon.size(), reversed);
                    std::vector<Vec3d> polygon;
                    for (size_t i = 0; i + 1 < face.size(); ++i) polygon.push_back(At(&points[3 * face[i]]));
                    const Vec3d normal = NewellOf(polygon);

                    Built built;
                    BuildFace(&built, points, face, counterClockwise);
                    ASSERT_TRUE(built.ok) << what;
                    const auto triangles = FaceSetTriangles(built.mesh);
                    ASSERT_EQ(triangles.size(), shape.polygon.size() - 2) << what;
                    const Cover cover = CoverOf(triangles, normal);
                    EXPECT_NEAR(cover.area, PlaneArea(shape.polygon), 1e-5 * PlaneArea(shape.polygon)) << what;
                    EXPECT_GT(cover.leastTurn, 0.999) << what;
                    // Generated normals point to the front: along the face's
                    // normal when counter-clockwise, against it otherwise.
                    const double side = counterClockwise ? 1 : -1;
                    for (size_t t = 0; t < triangles.size(); ++t) {
                        const auto& c = triangles[t];
                        if (Length(Cross(Minus(c[1], c[0]), Minus(c[2], c[0]))) <= kSliver * Length(normal)) continue;
                        const Vec3d n = At(built.mesh.verticesBegin[3 * t].normal);
                        EXPECT_GT(side * Dot(n, normal) / Length(normal), 0.999) << what;
                    }
                }
            }
        }
    }
}

// The positions of the fan from corner 0, three a triangle.
std::vector<float> FanPositions(const std::vector<float>& points, const std::vector<uint32_t>& face) {
    std::vector<float> fan;
    const size_t n = face.size() - 1;
    for (size_t k = 1; k + 1 < n; ++k)
        for (uint32_t corner : {face[0], face[k], face[k + 1]})
            for (int axis = 0; axis < 3; ++axis)
                fan.push_back(corner < points.size() / 3 ? points[3 * corner + axis] : 0.0f);
    return fan;
}

std::vector<float> BuiltPositions(const SceneMesh& mesh) {
    std::vector<float> positions;
    for (const SceneVertex* v = mesh.verticesBegin; v < mesh.verticesEnd; ++v)
        positions.insert(positions.end(), v->position, v->position + 3);
    return positions;
}

TEST(ConcaveFace, ConvexCrossingAndDegenerateFacesKeepTheFan) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> points;
        std::vector<uint32_t> face;
    };
    std::vector<float> hexagon;
    for (int i = 0; i < 6; ++i) {
        hexagon.push_back(float(std::cos(M_PI * i / 3)));
        hexagon.push_back(0.25f);
        hexagon.push_back(float(std::sin(M_PI * i / 3)));
    }
    const Case cases[] = {
        {"square", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 3}},
        {"hexagon", hexagon, {0, 1, 2, 3, 4, 5}},
        {"hexagon the other way", hexagon, {5, 4, 3, 2, 1, 0}},
        // Points on a straight edge, off the axes, as floats round them.
        {"straight corners", {0, 0, 0, 0.1f, 0.3f, 0, 0.2f, 0.6f, 0, 0.3f, 0.9f, 0, -1, 1, 0}, {0, 1, 2, 3, 4}},
        // Bent out of its plane, as a height field's quads are.
        {"bent quad", {0, 0.2f, 0, 1, 0.9f, 0, 1, 0.1f, 1, 0, 0.7f, 1}, {0, 1, 2, 3}},
        // Concave at its first corner, which sees every other: the fan covers it.
        {"dart fanned from its notch", {0, 0, 0, 2, -1, 0, 1, 0, 0, 2, 1, 0}, {2, 3, 0, 1}},
        {"bow tie", {0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 3}},
        {"pentagram drawn through",
         {0, 1, 0, 0.588f, -0.809f, 0, -0.951f, 0.309f, 0, 0.951f, 0.309f, 0, -0.588f, -0.809f, 0},
         {0, 1, 2, 3, 4}},
        {"figure eight", {0, 0, 0, 1, 1, 0, 2, 0, 0, 2, 1, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 3, 4, 5}},
        {"all on a line", {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0}, {0, 3, 1, 2}},
        {"one point", {1, 2, 3}, {0, 0, 0, 0, 0}},
        {"not a number", {0, 0, 0, 3, 0, 0, 1, 1, 0, nan, 0, 0, 0, 2, 0}, {0, 1, 2, 3, 4}},
        {"infinite", {0, 0, 0, 3, 0, 0, 1, 1, 0, inf, 1, 0, 0, 2, 0}, {0, 1, 2, 3, 4}},
        {"a corner past the coordinates", {0, 0, 0, 3, 0, 0, 1, 1, 0, 0, 2, 0}, {0, 1, 2, 99, 3}},
    };
    for (const Case& row : cases) {
        std::vector<uint32_t> face = row.face;
        face.push_back(0xFFFFFFFFu);
        Built built;
        BuildFace(&built, row.points, face);
        ASSERT_TRUE(built.ok) << row.name;
        const std::vector<float> expected = FanPositions(row.points, face), got = BuiltPositions(built.mesh);
        ASSERT_EQ(got.size(), expected.size()) << row.name;
        // Compared as bits, so that NaN positions compare too.
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0) << row.name;
        EXPECT_TRUE(built.sink.reports.empty()) << row.name;
    }
}

// The bits of a convex face's vertices do not depend on a concave face beside it.
TEST(ConcaveFace, AConvexFaceIsBuiltTheSameBesideAConcaveOne) {
    std::vector<float> points = Placed(kL, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    const std::vector<float> square = {5, 0, 0, 6, 0, 0, 6, 1, 0, 5, 1, 0};
    points.insert(points.end(), square.begin(), square.end());
    const std::vector<uint32_t> alone = {6, 7, 8, 9, 0xFFFFFFFFu};
    const std::vector<uint32_t> both = {0, 1, 2, 3, 4, 5, 0xFFFFFFFFu, 6, 7, 8, 9, 0xFFFFFFFFu};
    Built one, two;
    BuildFace(&one, points, alone);
    BuildFace(&two, points, both);
    ASSERT_TRUE(one.ok && two.ok);
    ASSERT_EQ(VertexCount(two.mesh), 3 * (4 + 2));
    EXPECT_EQ(std::memcmp(one.mesh.verticesBegin, two.mesh.verticesBegin + 12, 6 * sizeof(SceneVertex)), 0);
}

// Cap triangles of an extrusion: the last C - 2 (end cap) and the C - 2
// before them (begin cap).
std::vector<std::array<Vec3d, 3>> CapTriangles(const SceneMesh& mesh, uint64_t first, uint64_t count) {
    std::vector<std::array<Vec3d, 3>> triangles;
    for (uint64_t t = first; t < first + count; ++t) {
        const uint32_t* i = mesh.indicesBegin + 3 * t;
        triangles.push_back({At(mesh.verticesBegin[i[0]].position), At(mesh.verticesBegin[i[1]].position),
                             At(mesh.verticesBegin[i[2]].position)});
    }
    return triangles;
}

TEST(ConcaveFace, ExtrusionCapsOfAConcaveCrossSectionCoverIt) {
    const float spine[] = {0, 0, 0, 0, 2, 0};
    const float one[] = {1, 1};
    const float none[] = {0, 0, 1, 0};
    for (const ConcaveCase& shape : kConcave) {
        for (bool reversed : {false, true}) {
            const std::string what = std::string(shape.name) + (reversed ? " reversed" : "");
            std::vector<float> section;
            for (size_t i = 0; i < shape.polygon.size(); ++i) {
                const auto& p = shape.polygon[reversed ? shape.polygon.size() - 1 - i : i];
                section.push_back(float(p.first));
                section.push_back(float(p.second));
            }
            GeometryHeap heap;
            SceneMesh mesh{};
            const uint32_t c = uint32_t(shape.polygon.size());
            ExtrusionInput input = {section.data(), c, spine, 2, one, 1, none, 1, true, true, 0.0f};
            ASSERT_TRUE(BuildExtrusion(&mesh, &input, heap.heap, nullptr)) << what;
            const uint64_t side = 2 * (c - 1);
            ASSERT_EQ(TriangleCount(mesh), side + 2 * (c - 2)) << what;
            // The rings lie in planes of constant y; the end cap (at y = 2)
            // winds as the cross-section, the begin cap the other way round.
            std::vector<Vec3d> ring;
            for (uint32_t j = 0; j < c; ++j) ring.push_back(At(mesh.verticesBegin[c + j].position));
            const Vec3d endNormal = NewellOf(ring);
            const Vec3d beginNormal = {-endNormal.x, -endNormal.y, -endNormal.z};
            const Cover begin = CoverOf(CapTriangles(mesh, side, c - 2), beginNormal);
            const Cover end = CoverOf(CapTriangles(mesh, side + c - 2, c - 2), endNormal);
            EXPECT_NEAR(begin.area, PlaneArea(shape.polygon), 1e-5 * PlaneArea(shape.polygon)) << what;
            EXPECT_NEAR(end.area, PlaneArea(shape.polygon), 1e-5 * PlaneArea(shape.polygon)) << what;
            EXPECT_GT(begin.leastTurn, 0.999) << what;
            EXPECT_GT(end.leastTurn, 0.999) << what;
        }
    }
}

TEST(ConcaveFace, ConvexCrossSectionCapsKeepTheirFans) {
    const float square[] = {1, 1, 1, -1, -1, -1, -1, 1, 1, 1};
    const float spine[] = {0, 0, 0, 0, 1, 0};
    const float one[] = {1, 1};
    const float none[] = {0, 0, 1, 0};
    GeometryHeap heap;
    SceneMesh mesh{};
    ExtrusionInput input = {square, 5, spine, 2, one, 1, none, 1, true, true, 0.0f};
    ASSERT_TRUE(BuildExtrusion(&mesh, &input, heap.heap, nullptr));
    const uint32_t b = 10, e = 15;
    const std::vector<uint32_t> caps(mesh.indicesBegin + 3 * 8, mesh.indicesEnd);
    const std::vector<uint32_t> fans = {b, b + 2, b + 1, b, b + 3, b + 2, b, b + 4, b + 3,
                                        e, e + 1, e + 2, e, e + 2, e + 3, e, e + 3, e + 4};
    EXPECT_EQ(caps, fans);
}

// A face of 100,000 corners built to make every ear test look at many
// corners: it is built, with its n - 2 triangles, whether clipped or fanned.
TEST(ConcaveFace, AHugeHostileFaceEnds) {
    std::vector<float> points;
    const uint32_t teeth = 25000;
    for (uint32_t i = 0; i < teeth; ++i) {
        // A comb whose teeth grow, so that no tooth's ear is quickly found.
        const float x = float(i);
        points.insert(points.end(), {x, 0, 0, x + 0.5f, float(1 + i % 7), 0, x + 0.75f, 0.5f, 0, x + 0.9f, 1.5f, 0});
    }
    points.insert(points.end(), {float(teeth), -1, 0, 0, -1, 0});
    std::vector<uint32_t> face;
    for (uint32_t i = 0; i < points.size() / 3; ++i) face.push_back(i);
    Built built;
    BuildFace(&built, points, face);
    ASSERT_TRUE(built.ok);
    EXPECT_EQ(VertexCount(built.mesh), 3 * (face.size() - 2));
}

TEST(EarClipping, AFaceNeedingMoreStepsThanAreLeftKeepsTheFan) {
    const std::vector<float> points = Placed(kComb, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    std::vector<uint32_t> face;
    for (uint32_t i = 0; i < kComb.size(); ++i) face.push_back(i);
    ASSERT_TRUE(FanFoldsFace(points.data(), uint32_t(points.size() / 3), face.data(), face.size()));
    for (uint64_t steps : {uint64_t(0), uint64_t(5), EarClippingSteps(face.size())}) {
        PolygonScratch scratch = StartPolygonScratch(steps);
        const uint32_t* triangles = nullptr;
        const ClipResult result = EarClipFace(&scratch, points.data(), uint32_t(points.size() / 3), face.data(),
                                              face.size(), &triangles, nullptr);
        EXPECT_EQ(result, steps > 100 ? kClipped : kClipKeepFan) << steps;
        EXPECT_LE(scratch.stepsLeft, steps);
        if (steps > 100) EXPECT_LT(scratch.stepsLeft, steps);  // what the face took is spent
        FreePolygonScratch(&scratch);
    }
}

}  // namespace

// Concave faces as files give them: a star and an L in VRML 1.0 and 2.0 face
// sets and as the cross-section of a VRML 2.0 extrusion's caps. Each flat
// piece (a face, a cap) must be covered exactly: its triangles' unsigned
// areas add up to the polygon's area and none turns against the others' sum,
// which is the polygon's normal by its winding. A convex face beside them
// keeps the fan from its first corner.
#include "mesh/mesh_load.h"
#include "tests/mesh/mesh_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using Polygon = std::vector<std::pair<double, double>>;

Polygon Star() {
    Polygon star;
    for (int i = 0; i < 10; ++i) {
        const double angle = M_PI * i / 5, r = i % 2 ? 0.8 : 2.0;
        star.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
    return star;
}

// Begun at a corner whose fan folds.
const Polygon kL = {{3, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}, {3, 0}};

double Area(const Polygon& polygon) {
    double twice = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const auto& a = polygon[i];
        const auto& b = polygon[(i + 1) % polygon.size()];
        twice += a.first * b.second - b.first * a.second;
    }
    return std::fabs(twice) / 2;
}

std::string Points(const Polygon& polygon, bool threeD) {
    std::string text;
    char number[64];
    for (const auto& p : polygon) {
        std::snprintf(number, sizeof number, threeD ? "%.9g %.9g 0, " : "%.9g %.9g, ", p.first, p.second);
        text += number;
    }
    return text;
}

std::string Indices(size_t count, size_t first) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += std::to_string(first + i) + " ";
    return text + "-1 ";
}

// A convex hexagon set apart from the concave shapes, after them in the face set.
const Polygon kHexagon = {{10, 0}, {12, 0}, {13, 1}, {12, 2}, {10, 2}, {9, 1}};

std::string Vrml1Faces(const Polygon& shape) {
    return "#VRML V1.0 ascii\nSeparator { Coordinate3 { point [" + Points(shape, true) + Points(kHexagon, true) +
           "] }\n IndexedFaceSet { coordIndex [" + Indices(shape.size(), 0) + Indices(kHexagon.size(), shape.size()) +
           "] } }\n";
}

std::string Vrml2Faces(const Polygon& shape) {
    return "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [" + Points(shape, true) +
           Points(kHexagon, true) + "] }\n coordIndex [" + Indices(shape.size(), 0) +
           Indices(kHexagon.size(), shape.size()) + "] convex FALSE } }\n";
}

// Along +y from 0 to 3; the cross-section closed by repeating its first point.
std::string Vrml2Extrusion(const Polygon& shape) {
    Polygon closed = shape;
    closed.push_back(shape.front());
    return "#VRML V2.0 utf8\nShape { geometry Extrusion { crossSection [" + Points(closed, false) +
           "] spine [0 0 0, 0 3 0] convex FALSE } }\n";
}

struct Corner {
    double p[3];
};

// Every triangle of every mesh, as positions.
std::vector<std::array<Corner, 3>> TrianglesOf(const MeshDocument& document) {
    std::vector<std::array<Corner, 3>> triangles;
    for (uint32_t m = 0; m < document.scene.meshCount; ++m) {
        const SceneMesh& mesh = document.scene.meshes[m];
        const bool indexed = mesh.indicesBegin != mesh.indicesEnd;
        const uint64_t corners =
            indexed ? uint64_t(mesh.indicesEnd - mesh.indicesBegin) : uint64_t(mesh.verticesEnd - mesh.verticesBegin);
        for (uint64_t t = 0; t + 3 <= corners; t += 3) {
            std::array<Corner, 3> triangle;
            for (int k = 0; k < 3; ++k) {
                const SceneVertex& v = mesh.verticesBegin[indexed ? mesh.indicesBegin[t + k] : t + k];
                for (int a = 0; a < 3; ++a) triangle[k].p[a] = v.position[a];
            }
            triangles.push_back(triangle);
        }
    }
    return triangles;
}

// The flat pieces: triangles whose corners share one value on the given
// axis, grouped by that value.
struct Piece {
    double area = 0;
    double normal[3] = {0, 0, 0};  // sum of the cross products
    std::vector<std::array<double, 3>> crosses;
};

std::map<double, Piece> FlatPieces(const std::vector<std::array<Corner, 3>>& triangles, int axis) {
    std::map<double, Piece> pieces;
    for (const auto& t : triangles) {
        if (t[0].p[axis] != t[1].p[axis] || t[0].p[axis] != t[2].p[axis]) continue;
        double u[3], w[3];
        for (int a = 0; a < 3; ++a) {
            u[a] = t[1].p[a] - t[0].p[a];
            w[a] = t[2].p[a] - t[0].p[a];
        }
        const std::array<double, 3> c = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                         u[0] * w[1] - u[1] * w[0]};
        Piece& piece = pieces[t[0].p[axis]];
        piece.area += std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / 2;
        for (int a = 0; a < 3; ++a) piece.normal[a] += c[a];
        piece.crosses.push_back(c);
    }
    return pieces;
}

TEST(ConcaveFaces, StarsAndLsAreCoveredExactlyInBothVersionsAndAsCaps) {
    struct Case {
        std::string what;
        std::string text;
        int axis;                    // the axis the flat pieces are flat along
        std::vector<double> pieces;  // expected areas, by the axis value
    };
    const Polygon star = Star();
    // Face sets: the shape and the hexagon both lie at z = 0, one piece.
    const double faces[2] = {Area(star) + Area(kHexagon), Area(kL) + Area(kHexagon)};
    const Case cases[] = {
        {"VRML 1.0 star", Vrml1Faces(star), 2, {faces[0]}},
        {"VRML 1.0 L", Vrml1Faces(kL), 2, {faces[1]}},
        {"VRML 2.0 star", Vrml2Faces(star), 2, {faces[0]}},
        {"VRML 2.0 L", Vrml2Faces(kL), 2, {faces[1]}},
        {"extrusion of a star", Vrml2Extrusion(star), 1, {Area(star), Area(star)}},
        {"extrusion of an L", Vrml2Extrusion(kL), 1, {Area(kL), Area(kL)}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        ScopedHeap heap;
        MeshDocument document{};
        const uint8_t* data = reinterpret_cast<const uint8_t*>(row.text.data());
        ASSERT_TRUE(LoadMesh(&document, 0, data, data + row.text.size(), heap.heap, nullptr));
        const std::map<double, Piece> pieces = FlatPieces(TrianglesOf(document), row.axis);
        ASSERT_EQ(pieces.size(), row.pieces.size());
        size_t k = 0;
        for (const auto& [at, piece] : pieces) {
            EXPECT_NEAR(piece.area, row.pieces[k], 1e-5 * row.pieces[k]) << "piece at " << at;
            const double length = std::sqrt(piece.normal[0] * piece.normal[0] + piece.normal[1] * piece.normal[1] +
                                            piece.normal[2] * piece.normal[2]);
            for (const auto& c : piece.crosses) {
                const double turn = (c[0] * piece.normal[0] + c[1] * piece.normal[1] + c[2] * piece.normal[2]) / length;
                EXPECT_GE(turn, -1e-9) << "piece at " << at;
            }
            ++k;
        }
    }
}

TEST(ConcaveFaces, AConvexFaceBesideAConcaveOneKeepsItsFan) {
    for (const std::string& text : {Vrml1Faces(Star()), Vrml2Faces(Star())}) {
        ScopedHeap heap;
        MeshDocument document{};
        const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
        ASSERT_TRUE(LoadMesh(&document, 0, data, data + text.size(), heap.heap, nullptr));
        const auto triangles = TrianglesOf(document);
        ASSERT_EQ(triangles.size(), (10 - 2) + (6 - 2));
        // The hexagon's four triangles come last: (0, k, k + 1) of its corners.
        for (size_t k = 0; k < 4; ++k) {
            const auto& t = triangles[8 + k];
            const std::pair<double, double> corners[3] = {kHexagon[0], kHexagon[k + 1], kHexagon[k + 2]};
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(t[c].p[0], float(corners[c].first)) << k;
                EXPECT_EQ(t[c].p[1], float(corners[c].second)) << k;
            }
        }
    }
}

}  // namespace

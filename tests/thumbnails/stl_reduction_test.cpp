// The reduction of models too large to draw whole: a finely tessellated
// sphere keeps its shape within a cell, a plate keeps its area, the limit on
// triangles coarsens the grid, triangles that are not finite or have no size
// vanish, and a failed allocation leaves nothing behind.
#include "thumbnails/stl_reduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "foundation/allocation_faults.h"
#include "foundation/memory.h"

namespace {

struct Corner {
    float x, y, z;
};

StlTriangle Triangle(Corner a, Corner b, Corner c, uint16_t attribute = 0) {
    StlTriangle t;
    std::memset(&t, 0, sizeof t);
    const float v[9] = {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
    std::memcpy(t.vertices, v, sizeof v);
    t.attribute = attribute;
    return t;
}

// A unit sphere of 2 x rings x rings triangles, outward.
std::vector<StlTriangle> Sphere(int rings) {
    const double pi = 3.14159265358979323846;
    auto at = [&](int i, int j) {
        const double theta = pi * i / rings, phi = 2 * pi * j / rings;
        return Corner{float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                      float(std::cos(theta))};
    };
    std::vector<StlTriangle> triangles;
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < rings; ++j) {
            triangles.push_back(Triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1)));
            triangles.push_back(Triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1)));
        }
    }
    return triangles;
}

// A 4 x 2 plate in the z = 0 plane of 2 x n x n triangles, the left half of
// attribute 1 and the right half of attribute 2.
std::vector<StlTriangle> Plate(int n) {
    std::vector<StlTriangle> triangles;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const float x0 = 4.0f * i / n, x1 = 4.0f * (i + 1) / n, y0 = 2.0f * j / n, y1 = 2.0f * (j + 1) / n;
            const uint16_t attribute = i < n / 2 ? 1 : 2;
            triangles.push_back(Triangle({x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, attribute));
            triangles.push_back(Triangle({x0, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, attribute));
        }
    }
    return triangles;
}

StlSolid SolidOf(std::vector<StlTriangle>& triangles, uint8_t hasColours = 0) {
    StlSolid solid;
    std::memset(&solid, 0, sizeof solid);
    solid.triangles = triangles.data();
    solid.triangleCount = uint32_t(triangles.size());
    solid.hasColours = hasColours;
    solid.hasNormals = 1;
    return solid;
}

std::vector<float> CornersOf(const StlTriangle& t) {
    std::vector<float> v(9);
    std::memcpy(v.data(), t.vertices, 36);
    return v;
}

// Packed fields are read by value: the test macros bind references.
uint32_t Count(const StlSolid& solid) { return solid.triangleCount; }

double Area(const StlSolid& solid) {
    double area = 0;
    for (uint32_t t = 0; t < solid.triangleCount; ++t) {
        const std::vector<float> v = CornersOf(solid.triangles[t]);
        const double e1[3] = {v[3] - v[0], v[4] - v[1], v[5] - v[2]}, e2[3] = {v[6] - v[0], v[7] - v[1], v[8] - v[2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return area;
}

TEST(StlReduction, AFineSphereKeepsItsShapeWithinACell) {
    std::vector<StlTriangle> sphere = Sphere(400);  // 320,000 triangles
    const StlSolid solid = SolidOf(sphere);
    StlSolid reduced;
    ASSERT_TRUE(ReduceStlSolids(&solid, 1, {64, 1000000}, g_processHeap, &reduced));
    EXPECT_GT(Count(reduced), 1000u);
    EXPECT_LT(Count(reduced), 40000u);
    EXPECT_EQ(reduced.hasNormals, 0);
    // The box's diagonal is 2 x sqrt(3): a cell is that over 64.
    const double cell = 2 * std::sqrt(3.0) / 64;
    double outward = 0;
    for (uint32_t t = 0; t < reduced.triangleCount; ++t) {
        const std::vector<float> v = CornersOf(reduced.triangles[t]);
        for (int corner = 0; corner < 3; ++corner) {
            const double r = std::sqrt(v[3 * corner] * v[3 * corner] + v[3 * corner + 1] * v[3 * corner + 1] +
                                       v[3 * corner + 2] * v[3 * corner + 2]);
            ASSERT_NEAR(r, 1.0, cell);
        }
        // Orientation kept: the corners turn outward.
        const double e1[3] = {v[3] - v[0], v[4] - v[1], v[5] - v[2]}, e2[3] = {v[6] - v[0], v[7] - v[1], v[8] - v[2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        outward += n[0] * (v[0] + v[3] + v[6]) + n[1] * (v[1] + v[4] + v[7]) + n[2] * (v[2] + v[5] + v[8]) > 0;
    }
    EXPECT_GT(outward, 0.95 * reduced.triangleCount);
    // About the sphere's area: every part covered once.
    EXPECT_NEAR(Area(reduced), 4 * 3.14159265, 0.05 * 4 * 3.14159265);
    PlatformHeapFree(g_processHeap, reduced.triangles);
}

TEST(StlReduction, APlateKeepsItsAreaAndColours) {
    std::vector<StlTriangle> plate = Plate(300);
    const StlSolid solid = SolidOf(plate, 1);
    StlSolid reduced;
    ASSERT_TRUE(ReduceStlSolids(&solid, 1, {100, 1000000}, g_processHeap, &reduced));
    EXPECT_EQ(reduced.hasColours, 1);
    EXPECT_GT(Count(reduced), 1000u);
    EXPECT_LT(Count(reduced), plate.size() / 10);
    EXPECT_NEAR(Area(reduced), 8.0, 0.4);
    size_t wrongSide = 0;
    for (uint32_t t = 0; t < reduced.triangleCount; ++t) {
        const std::vector<float> v = CornersOf(reduced.triangles[t]);
        const float x = (v[0] + v[3] + v[6]) / 3;
        ASSERT_TRUE(reduced.triangles[t].attribute == 1 || reduced.triangles[t].attribute == 2);
        const uint16_t attribute = reduced.triangles[t].attribute;
        wrongSide += (x < 1.9f && attribute != 1) || (x > 2.1f && attribute != 2);
        for (int corner = 0; corner < 3; ++corner) {
            EXPECT_GE(v[3 * corner], 0.0f);
            EXPECT_LE(v[3 * corner], 4.0f);
            EXPECT_EQ(v[3 * corner + 2], 0.0f);
        }
    }
    EXPECT_EQ(wrongSide, 0u);
    PlatformHeapFree(g_processHeap, reduced.triangles);
}

TEST(StlReduction, TheTriangleLimitCoarsensTheGrid) {
    std::vector<StlTriangle> sphere = Sphere(200);
    const StlSolid solid = SolidOf(sphere);
    StlSolid fine, limited;
    ASSERT_TRUE(ReduceStlSolids(&solid, 1, {256, 1000000}, g_processHeap, &fine));
    ASSERT_TRUE(ReduceStlSolids(&solid, 1, {256, 2000}, g_processHeap, &limited));
    EXPECT_GT(Count(fine), 20000u);
    EXPECT_LE(Count(limited), 2000u);
    EXPECT_GT(Count(limited), 200u);
    // Still the sphere, of coarser cells.
    EXPECT_NEAR(Area(limited), 4 * 3.14159265, 0.15 * 4 * 3.14159265);
    PlatformHeapFree(g_processHeap, fine.triangles);
    PlatformHeapFree(g_processHeap, limited.triangles);
}

TEST(StlReduction, SeveralSolidsBecomeOneAndUnusableTrianglesVanish) {
    const float nan = std::nanf(""), infinity = INFINITY;
    std::vector<StlTriangle> first = Plate(40), second = {
        Triangle({nan, 0, 0}, {1, 0, 0}, {0, 1, 0}),
        Triangle({0, 0, 0}, {infinity, 0, 0}, {0, 1, 0}),
        Triangle({1, 1, 1}, {1, 1, 1}, {1, 1, 1}),
    };
    for (StlTriangle& t : second) {  // moved off the plate, so they would widen the box
        std::vector<float> v = CornersOf(t);
        for (float& x : v) x += 100;
        std::memcpy(t.vertices, v.data(), 36);
    }
    const StlSolid solids[2] = {SolidOf(first), SolidOf(second)};
    StlSolid reduced;
    ASSERT_TRUE(ReduceStlSolids(solids, 2, {2000, 1000000}, g_processHeap, &reduced));
    EXPECT_GT(Count(reduced), 100u);
    // The degenerate triangle at (101, 101, 101) widened the box; no corner
    // lies off the plate all the same.
    for (uint32_t t = 0; t < reduced.triangleCount; ++t) {
        for (float x : CornersOf(reduced.triangles[t])) ASSERT_LE(x, 4.0f);
    }
    PlatformHeapFree(g_processHeap, reduced.triangles);

    // Nothing usable: no triangles, and nothing allocated.
    const StlSolid unusable = SolidOf(second);
    const int64_t blocks = LiveProcessBlocks();
    ASSERT_TRUE(ReduceStlSolids(&unusable, 1, {50, 1000000}, g_processHeap, &reduced));
    EXPECT_EQ(Count(reduced), 0u);
    EXPECT_EQ(static_cast<StlTriangle*>(reduced.triangles), nullptr);
    EXPECT_EQ(LiveProcessBlocks(), blocks);
    ASSERT_TRUE(ReduceStlSolids(nullptr, 0, {50, 1000000}, g_processHeap, &reduced));
    EXPECT_EQ(Count(reduced), 0u);
}

// Fed one triangle at a time after the box, as a file that is read twice:
// the same solid as the reduction of the held triangles.
TEST(StlReduction, FedOneAtATimeItGivesTheSameSolid) {
    std::vector<StlTriangle> sphere = Sphere(150);
    const StlSolid solid = SolidOf(sphere);
    const StlReductionLimits limits = {96, 3000};
    StlSolid held, fed;
    ASSERT_TRUE(ReduceStlSolids(&solid, 1, limits, g_processHeap, &held));
    StlBox box = {};
    for (const StlTriangle& t : sphere) WidenStlBox(&box, &t);
    StlClustering clustering;
    StartStlClustering(&clustering, box, limits, g_processHeap);
    for (const StlTriangle& t : sphere) ASSERT_TRUE(AddToStlClustering(&clustering, &t));
    ASSERT_TRUE(FinishStlClustering(&clustering, &fed));
    ASSERT_EQ(Count(fed), Count(held));
    EXPECT_GT(Count(fed), 500u);
    EXPECT_EQ(std::memcmp(fed.triangles, held.triangles, size_t(Count(fed)) * sizeof(StlTriangle)), 0);
    PlatformHeapFree(g_processHeap, held.triangles);
    PlatformHeapFree(g_processHeap, fed.triangles);

    // Abandoned half way: nothing stays.
    const int64_t blocks = LiveProcessBlocks();
    StartStlClustering(&clustering, box, limits, g_processHeap);
    for (size_t t = 0; t < sphere.size() / 2; ++t) ASSERT_TRUE(AddToStlClustering(&clustering, &sphere[t]));
    AbandonStlClustering(&clustering);
    AbandonStlClustering(&clustering);
    EXPECT_EQ(LiveProcessBlocks(), blocks);
}

TEST(StlReduction, AFailedAllocationLeavesNothingBehind) {
    std::vector<StlTriangle> sphere = Sphere(120);
    const StlSolid solid = SolidOf(sphere);
    const int64_t blocks = LiveProcessBlocks();
    uint64_t failures = 0;
    for (uint64_t n = 1; n < 2000; ++n) {
        StlSolid reduced;
        FailNthAllocation(n);
        const bool ok = ReduceStlSolids(&solid, 1, {128, 3000}, g_processHeap, &reduced);
        const uint64_t requests = AllocationRequests();
        FailNthAllocation(0);
        if (ok) {
            PlatformHeapFree(g_processHeap, reduced.triangles);
            EXPECT_LT(requests, n) << "the call succeeded although its n-th request failed";
            break;
        }
        ++failures;
        ASSERT_EQ(LiveProcessBlocks(), blocks) << "after failing request " << n;
    }
    EXPECT_GT(failures, 10u);
}

}  // namespace

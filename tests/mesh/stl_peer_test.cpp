// The STL loader against the STL readers of Debian (numpy-stl, admesh and
// assimp) on files written here: triangle counts, facet normals and extents
// must agree. Where a peer reads less (numpy-stl and admesh take only the
// first solid of an ASCII file) the comparison covers what it reads.
#include "foundation/fileview.h"
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "tests/foundation/test_support.h"
#include "tests/mesh/mesh_test_support.h"

#include "tests/mesh/peer_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// Starts inverted, so the first point sets both bounds. std::fmin and std::fmax pass over a NaN
// operand, so a NaN coordinate leaves the bounds as they are.
struct Extent {
    double low[3] = {INFINITY, INFINITY, INFINITY};
    double high[3] = {-INFINITY, -INFINITY, -INFINITY};
    void Add(const float* p) {
        for (int i = 0; i < 3; ++i) {
            low[i] = std::fmin(low[i], p[i]);
            high[i] = std::fmax(high[i], p[i]);
        }
    }
};

// Deterministic triangles with coordinates of every magnitude and sign.
std::vector<Triangle> RandomTriangles(uint32_t count, uint32_t seed) {
    std::vector<Triangle> triangles;
    uint32_t state = seed;
    auto next = [&]() {
        state = state * 1664525u + 1013904223u;
        // The shift leaves 0 to 2^24 - 1; less 2^23 and divided by 65536 that runs from -128 to
        // just under 128, exact in a float.
        return float(int32_t(state >> 8) - (1 << 23)) / float(1 << 16);  // about -128 .. 128
    };
    for (uint32_t t = 0; t < count; ++t) {
        Triangle tri;
        for (auto& v : tri.v) {
            for (float& c : v) c = next();
        }
        const float e1[3] = {tri.v[1][0] - tri.v[0][0], tri.v[1][1] - tri.v[0][1], tri.v[1][2] - tri.v[0][2]};
        const float e2[3] = {tri.v[2][0] - tri.v[0][0], tri.v[2][1] - tri.v[0][1], tri.v[2][2] - tri.v[0][2]};
        // Cross product of the two edges from the first vertex, scaled to length 1 below, so the
        // stored normal agrees with the winding of the vertices.
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int i = 0; i < 3; ++i) tri.normal[i] = n[i] / length;
        tri.attribute = 0;
        triangles.push_back(tri);
    }
    return triangles;
}

// Nine significant digits or more bring a float back unchanged, so the normals a peer reads can be
// compared for equality.
std::string AsciiStl(const std::vector<std::vector<Triangle>>& solids) {
    std::string out;
    char line[256];
    for (size_t s = 0; s < solids.size(); ++s) {
        out += "solid part" + std::to_string(s) + "\n";
        for (const Triangle& t : solids[s]) {
            std::snprintf(line, sizeof(line), "  facet normal %.9g %.9g %.9g\n    outer loop\n", t.normal[0],
                          t.normal[1], t.normal[2]);
            out += line;
            for (const auto& v : t.v) {
                std::snprintf(line, sizeof(line), "      vertex %.9e %.9e %.9e\n", v[0], v[1], v[2]);
                out += line;
            }
            out += "    endloop\n  endfacet\n";
        }
        out += "endsolid part" + std::to_string(s) + "\n";
    }
    return out;
}

// Tests declare this after their TemporaryFile, so it is destroyed first and the view is closed
// while the file object still exists. The view starts as null to give the destructor a defined
// value when nothing was opened.
struct Loaded {
    ScopedHeap heap;
    FileView view = {nullptr, 0};
    MeshDocument document;
    ~Loaded() { CloseFileView(&view); }
};

// False means that the file could not be opened or that the loader refused it. Use the document
// only while loaded lives, as the heap and the view end with it.
bool Load(const TemporaryFile& file, Loaded* loaded) {
    const std::u16string path = file.Utf16Path();
    if (!OpenFileView(&loaded->view, AsUtf16(path), nullptr)) return false;
    return LoadMesh(&loaded->document, 0, loaded->view.data, loaded->view.data + loaded->view.size, loaded->heap.heap,
                    nullptr);
}

// EXPECT rather than ASSERT, so a failure on one axis still shows the others. The tolerance is
// absolute.
void ExpectExtent(const Extent& ours, const double* low, const double* high, double tolerance) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(ours.low[i], low[i], tolerance) << "axis " << i;
        EXPECT_NEAR(ours.high[i], high[i], tolerance) << "axis " << i;
    }
}

Extent ExtentOf(const StlSolid& solid) {
    Extent e;
    for (uint32_t t = 0; t < solid.triangleCount; ++t) {
        float v[3][3];
        // Copied out bytewise, which works whatever the alignment of the floats in the record.
        std::memcpy(v, solid.triangles[t].vertices, sizeof(v));
        for (const auto& p : v) e.Add(p);
    }
    return e;
}

// numpy-stl: count, extents and every facet normal of what it reads.
void CompareWithNumpyStl(const TemporaryFile& file, const StlSolid& solid) {
    // The script prints the count, the minimum, the maximum and a line for each normal, in the
    // order the code below reads them. Warnings are silenced because RunCommand mixes standard
    // error into the output, where one could stand before the count. calculate_normals=False keeps
    // the normals stored in the file instead of computing them anew.
    const std::string script =
        "import warnings; warnings.simplefilter('ignore')\n"
        "from stl import mesh\n"
        "m = mesh.Mesh.from_file('" + file.path.string() + "', calculate_normals=False)\n"
        "print(len(m.vectors))\n"
        "print(*[repr(float(x)) for x in m.min_]); print(*[repr(float(x)) for x in m.max_])\n"
        "for n in m.normals: print(*[repr(float(x)) for x in n])\n";
    TemporaryFile program(script, u"peer.py");
    std::istringstream out(RunCommand("/usr/bin/python3 " + program.path.string()));
    uint64_t count = 0;
    // If the script fails early, the output does not start with a number. An ASSERT here leaves
    // this function only; the test goes on with the next peer.
    ASSERT_TRUE(out >> count) << "numpy-stl did not run";
    ASSERT_EQ(count, uint64_t(solid.triangleCount));
    double low[3], high[3];
    out >> low[0] >> low[1] >> low[2] >> high[0] >> high[1] >> high[2];
    ExpectExtent(ExtentOf(solid), low, high, 1e-6);
    for (uint32_t t = 0; t < solid.triangleCount; ++t) {
        double n[3];
        ASSERT_TRUE(out >> n[0] >> n[1] >> n[2]);
        float ours[3];
        std::memcpy(ours, solid.triangles[t].normal, sizeof(ours));
        // Equality can be asked for because repr prints enough digits to restore the double, and
        // going from float to double is exact on both sides.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(double(ours[i]), n[i]) << "facet " << t;
    }
}

// admesh: the original facet count and the extents (printed with 6 decimals).
void CompareWithAdmesh(const TemporaryFile& file, const StlSolid& solid) {
    const std::string out = RunCommand("/usr/bin/admesh --exact " + file.path.string());
    const size_t facets = out.find("Number of facets");
    ASSERT_NE(facets, std::string::npos) << "admesh did not run:\n" << out;
    uint64_t count = 0;
    // Reads the first number after the colon that follows the label; sscanf skips the blanks in
    // between.
    ASSERT_EQ(std::sscanf(out.c_str() + out.find(':', facets) + 1, "%lu", &count), 1);
    EXPECT_EQ(count, uint64_t(solid.triangleCount));
    double low[3], high[3];
    const char* axes[3] = {"Min X", "Min Y", "Min Z"};
    for (int i = 0; i < 3; ++i) {
        const size_t at = out.find(axes[i]);
        ASSERT_NE(at, std::string::npos);
        // %*c takes the axis letter without storing it, so one format serves X, Y and Z: "Min X =
        // -1.5, Max X = 2.5" stores two values, the result asked for.
        ASSERT_EQ(std::sscanf(out.c_str() + at, "Min %*c = %lf, Max %*c = %lf", &low[i], &high[i]), 2);
    }
    ExpectExtent(ExtentOf(solid), low, high, 1e-5);
}

// assimp: all solids together, face count and extents.
void CompareWithAssimp(const TemporaryFile& file, const StlBody& body) {
    const std::string out = RunCommand("/usr/bin/assimp info " + file.path.string());
    const size_t faces = out.find("Faces:");
    ASSERT_NE(faces, std::string::npos) << "assimp did not run:\n" << out;
    uint64_t count = 0, ours = 0;
    // The result is not checked here: a failed match leaves count at 0, which the comparison with
    // our total then shows.
    std::sscanf(out.c_str() + faces, "Faces: %lu", &count);
    Extent all;
    for (uint32_t s = 0; s < body.solidCount; ++s) {
        ours += body.solids[s].triangleCount;
        const Extent e = ExtentOf(body.solids[s]);
        // Joins the boxes by adding both corners of each solid. The bounds came from floats, so
        // casting them back loses nothing. Each solid needs at least one triangle, since the
        // infinite bounds of an empty one would spread into the total.
        all.Add(std::vector<float>{float(e.low[0]), float(e.low[1]), float(e.low[2])}.data());
        all.Add(std::vector<float>{float(e.high[0]), float(e.high[1]), float(e.high[2])}.data());
    }
    EXPECT_EQ(count, ours);
    double low[3], high[3];
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("Minimum point"), "Minimum point (%lf %lf %lf)", &low[0], &low[1],
                          &low[2]), 3);
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("Maximum point"), "Maximum point (%lf %lf %lf)", &high[0], &high[1],
                          &high[2]), 3);
    ExpectExtent(all, low, high, 1e-5);
}

TEST(StlPeers, BinaryFile) {
    const std::vector<Triangle> triangles = RandomTriangles(700, 7);
    TemporaryFile file(BinaryStl("peer comparison, binary", {triangles}, ' '), u"binary.stl");
    Loaded loaded;
    ASSERT_TRUE(Load(file, &loaded));
    // Unary plus makes a copy of the value, so the macro binds its reference to that copy and not
    // to the field itself.
    ASSERT_EQ(+loaded.document.kind, kMeshBinaryStl);
    ASSERT_EQ(+loaded.document.stl.solidCount, 1u);
    const StlSolid& solid = loaded.document.stl.solids[0];
    CompareWithNumpyStl(file, solid);
    CompareWithAdmesh(file, solid);
    CompareWithAssimp(file, loaded.document.stl);
}

TEST(StlPeers, AsciiFileWithOneSolid) {
    TemporaryFile file(AsciiStl({RandomTriangles(300, 11)}), u"one.stl");
    Loaded loaded;
    ASSERT_TRUE(Load(file, &loaded));
    ASSERT_EQ(+loaded.document.kind, kMeshAsciiStl);
    const StlSolid& solid = loaded.document.stl.solids[0];
    EXPECT_EQ(+solid.triangleCount, 300u);
    CompareWithNumpyStl(file, solid);
    CompareWithAdmesh(file, solid);
    CompareWithAssimp(file, loaded.document.stl);
}

TEST(StlPeers, AsciiFileWithSeveralSolids) {
    // assimp has to report 50 + 120 + 9 = 179 facets and the extent over all three solids,
    // numpy-stl just the first 50.
    TemporaryFile file(AsciiStl({RandomTriangles(50, 1), RandomTriangles(120, 2), RandomTriangles(9, 3)}),
                       u"several.stl");
    Loaded loaded;
    ASSERT_TRUE(Load(file, &loaded));
    ASSERT_EQ(+loaded.document.stl.solidCount, 3u);
    CompareWithNumpyStl(file, loaded.document.stl.solids[0]);  // numpy-stl reads the first solid only
    CompareWithAssimp(file, loaded.document.stl);
}

// A download cut off inside a keyword: assimp keeps every complete facet, as we do.
TEST(StlPeers, AsciiFileCutInsideAKeyword) {
    const std::string whole = AsciiStl({RandomTriangles(40, 5)});
    // The first cut ends in "endsol"; the second drops the last line and ends in the start of a
    // further facet. Both leave 40 complete facets before the cut.
    const std::string cuts[] = {
        whole.substr(0, whole.rfind("endsolid") + 6),
        whole.substr(0, whole.rfind("endsolid")) + "facet nor",
    };
    for (const std::string& text : cuts) {
        SCOPED_TRACE(text.substr(text.size() - 12));
        TemporaryFile file(text, u"cut.stl");
        Loaded loaded;
        ASSERT_TRUE(Load(file, &loaded));
        ASSERT_EQ(+loaded.document.stl.solidCount, 1u);
        EXPECT_EQ(+loaded.document.stl.solids[0].triangleCount, 40u);
        CompareWithAssimp(file, loaded.document.stl);
    }
}

}  // namespace

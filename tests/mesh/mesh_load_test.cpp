/*
 * Runs whole files, built in memory, through kind detection and loading. A kind of 0 makes
 * LoadMesh work out the format from the bytes, while another value names it outright. Successful
 * loads are checked through the document's fields and, for the binary file, the reported codes;
 * failed ones must return false, with or without a sink.
 */
#include "mesh/mesh_load.h"

#include "tests/mesh/mesh_test_support.h"

#include <gtest/gtest.h>

namespace {

// A right triangle in the z = 0 plane facing +z; x shifts it, so triangles in one file can be told
// apart.
Triangle Tri(float x) { return {{0, 0, 1}, {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}}, 0}; }

TEST(MeshDetection, KindsInOrder) {
    // One solid without triangles gives 80 + 4 = 84 bytes. The zero padding and a count that
    // matches the size mark it as binary despite the leading word.
    std::string solidHeader = BinaryStl("solid name", {{}});
    std::string asciiSolid = "solid x\nfacet normal 0 0 1\nendfacet\nendsolid x\n";
    std::string binaryLikeAscii = "solid x\n";
    binaryLikeAscii.resize(84, ' ');  // count reads as 0x20202020: far too many triangles
    // The two VRML 2.0 rows differ by the final newline alone: 16 bytes are recognised, 15 are
    // not. The row with control bytes passes its length explicitly, as a plain literal would end
    // at the first zero.
    struct Case {
        const char* what;
        std::string bytes;
        MeshKind kind;
    } cases[] = {
        {"84-byte binary starting with solid", solidHeader, kMeshBinaryStl},
        {"binary with triangles", BinaryStl("x", {{Tri(0)}}), kMeshBinaryStl},
        {"ASCII STL", asciiSolid, kMeshAsciiStl},
        {"ASCII STL of 84 bytes", binaryLikeAscii, kMeshAsciiStl},
        {"VRML 1.0", "#VRML V1.0 ascii\n", kMeshVrml1},
        {"VRML 2.0", "#VRML V2.0 utf8\n", kMeshVrml2},
        {"VRML 2.0 of 15 bytes", "#VRML V2.0 utf8", kMeshNone},
        {"short text", "solid", kMeshNone},
        {"binary header solid with control bytes", std::string("solid x\0\0\0\0\0\0\0\0\0\0\0", 19), kMeshNone},
        {"other text", "hello, this is not a model", kMeshNone},
        {"empty", "", kMeshNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For the empty case data() may be null, so detection has to look at the size before it
        // reads.
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(DetectMeshKind(bytes.data(), bytes.size()), c.kind);
    }
}

TEST(MeshLoad, BinaryStlWithIdentification) {
    ScopedHeap heap;
    // The four bytes after COLOR= are red, green, blue and a fourth. With red lowest, 10 20 30
    // gives 0x302010, and the top byte comes out as 0xFF, not the 0x40 in the file.
    const std::string file = BinaryStl("COLOR=\x10\x20\x30\x40,MATERIAL=", {{Tri(0), Tri(1)}, {Tri(2)}});
    MeshDocument document;
    TextSink sink;
    ASSERT_TRUE(LoadMesh(&document, 0, Bytes(file), Bytes(file) + file.size(), heap.heap, &sink.sink));
    EXPECT_EQ(+document.kind, kMeshBinaryStl);
    EXPECT_EQ(+document.stl.solidCount, 2u);
    EXPECT_EQ(+document.stl.producer.colourConvention, kColourRedLow);
    EXPECT_EQ(+document.stl.producer.baseColour, 0xFF302010u);
    EXPECT_EQ(sink.Codes(), std::vector<uint32_t>{0x10000800});
}

TEST(MeshLoad, AsciiStlWithIdentification) {
    ScopedHeap heap;
    const std::string file = "solid OpenSCAD_Model\nfacet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 "
                             "endloop endfacet\nendsolid OpenSCAD_Model\n";
    MeshDocument document;
    TextSink sink;
    ASSERT_TRUE(LoadMesh(&document, kMeshAsciiStl, Bytes(file), Bytes(file) + file.size(), heap.heap, &sink.sink));
    EXPECT_EQ(+document.kind, kMeshAsciiStl);
    // Text has to be parsed into new triangle records, so this document keeps no base pointer into
    // the file.
    EXPECT_EQ(+document.stl.fileBase, nullptr);
    EXPECT_EQ(+document.stl.solids[0].triangleCount, 1u);
    EXPECT_EQ(+document.stl.producer.upAxis, kUpAxisZ);
    EXPECT_EQ(+document.stl.producer.colourConvention, kColourNone);
}

TEST(MeshLoad, FailuresLeaveNothing) {
    ScopedHeap heap;
    // Cuts inside the only triangle: 80 + 4 + 36 bytes, where the count promises 50 bytes of
    // triangle data.
    const std::string cut = BinaryStl("x", {{Tri(0)}}).substr(0, 120);
    MeshDocument document;
    TextSink sink;
    EXPECT_FALSE(LoadMesh(&document, kMeshBinaryStl, Bytes(cut), Bytes(cut) + cut.size(), heap.heap, &sink.sink));
    // The requested kind stays set after the failure, but no solids remain for the caller to
    // release.
    EXPECT_EQ(+document.kind, kMeshBinaryStl);
    EXPECT_EQ(+document.stl.solids, nullptr);
    const std::string text = "not a model at all, really not";
    EXPECT_FALSE(LoadMesh(&document, 0, Bytes(text), Bytes(text) + text.size(), heap.heap, nullptr));
    EXPECT_FALSE(LoadMesh(&document, 7, Bytes(text), Bytes(text) + text.size(), heap.heap, nullptr));
    EXPECT_FALSE(LoadMesh(&document, 1, Bytes(text), Bytes(text) + text.size(), heap.heap, nullptr));
}

}  // namespace

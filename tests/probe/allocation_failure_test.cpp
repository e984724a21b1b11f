// Every reader walked through a failure at each of its allocations in turn:
// the n-th heap request fails, for n = 1, 2, ... until a run makes fewer
// requests than n. Each run must end without a crash (the sanitizers watch),
// leave no process-heap block and no private heap behind, and either succeed
// (the reader went on without what it could not get) or fail having reported
// 0x80000005.
#include "foundation/allocation_faults.h"
#include "foundation/memory.h"
#include "image/image.h"
#include "mesh/mesh_load.h"
#include "render/geometry/mesh_queries.h"
#include "render/geometry/vertex_stream.h"
#include "tests/foundation/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Path = bool (*)(const std::string& file, const DiagnosticSink* sink);

// Tells a file the texture dispatch may rightly refuse from one it should read, which decides
// whether a failed parse in TexturePath counts as a failure.
bool IsTextureKind(const std::string& file) {
    return DetectTextureKind(reinterpret_cast<const uint8_t*>(file.data()), file.size()) != kImageNone;
}

// Walks one path through a failure at every request; gives the number of
// requests of the run that did not fail.
uint64_t FailEveryAllocation(const std::string& what, const std::string& file, Path path) {
    // The counts from before the walk are the baseline, so blocks and heaps that were already live
    // do not matter.
    const int64_t blocks = LiveProcessBlocks(), heaps = LivePrivateHeaps();
    for (uint64_t n = 1;; ++n) {
        RecordingSink sink;
        // The fault is set only around the path and taken away before the checks. Comparing the
        // count with n relies on this call starting the count afresh.
        FailNthAllocation(n);
        const bool succeeded = path(file, &sink.sink);
        const uint64_t requests = AllocationRequests();
        FailNthAllocation(0);
        EXPECT_EQ(LiveProcessBlocks(), blocks) << what << ": blocks left behind when request " << n << " failed";
        EXPECT_EQ(LivePrivateHeaps(), heaps) << what << ": a heap left behind when request " << n << " failed";
        // Fewer requests than n means that nothing failed in this run. A path with 5 requests
        // meets a failure in runs 1 to 5; run 6 counts 5, must succeed, and 5 is returned.
        if (requests < n) {
            EXPECT_TRUE(succeeded) << what << ": fails without any allocation failing";
            return requests;
        }
        // The run did meet its failed request. Success is still allowed, as a reader may do
        // without the memory, but a failure needs the out-of-memory code somewhere among its
        // reports, not necessarily last.
        bool outOfMemory = false;
        for (const RecordedReport& report : sink.reports) outOfMemory |= report.code == kCodeOutOfMemory;
        EXPECT_TRUE(succeeded || outOfMemory) << what << ": request " << n << " failed, the reader failed "
                                              << "without reporting 0x80000005";
        // Stops at the first bad run, which would otherwise be followed by much the same messages
        // for later n. The number returned then is no full count, so the callers look at
        // HasFailure.
        if (::testing::Test::HasFailure()) return requests;
    }
}

// The same walk for a path without a sink: no crash and nothing left behind.
uint64_t CountTextureRequests(const std::string& what, const std::string& file);

const uint8_t* Bytes(const std::string& file) { return reinterpret_cast<const uint8_t*>(file.data()); }

// What the viewer does with a raster file: parse, then every sub-image and palette.
bool ImagePath(const std::string& file, const DiagnosticSink* sink) {
    ImageDocument document;
    // Returns without ReleaseImage, so a failed parse has to free what it had taken itself; the
    // block count in FailEveryAllocation checks that.
    if (!ParseImage(&document, Bytes(file), Bytes(file) + file.size(), sink)) return false;
    bool ok = true;
    for (uint32_t i = 0; i < SubImageCount(document) && ok; ++i) {
        const SubImageInfo info = GetSubImageInfo(document, i);
        // An empty sub-image has no pixels to decode and does not count as a failure.
        if (info.width == 0 || info.height == 0) continue;
        // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and ask for
        // far too small a block.
        uint32_t* pixels = AllocArrayOf<uint32_t>(g_processHeap, uint64_t(info.width) * info.height, sink);
        ok = pixels && DecodeSubImage(document, i, pixels, sink);
        ProcessFree(pixels);
        uint32_t palette[256];
        if (info.paletteSize) GetSubImagePalette(document, i, palette);
    }
    // A failed allocation or decode ends the loop through ok instead of returning, so the document
    // is released on that way too.
    ReleaseImage(&document);
    return ok;
}

// What the mesh thumbnailer does with a scene texture: its own dispatch, no sink.
bool TexturePath(const std::string& file, const DiagnosticSink*) {
    ImageDocument document;
    if (!ParseTextureImage(&document, Bytes(file), Bytes(file) + file.size())) return !IsTextureKind(file);
    // Only the first sub-image is used as a texture.
    const SubImageInfo info = GetSubImageInfo(document, 0);
    uint32_t* pixels = AllocArrayOf<uint32_t>(g_processHeap, uint64_t(info.width) * info.height, nullptr);
    const bool ok = pixels && DecodeSubImage(document, 0, pixels, nullptr);
    ProcessFree(pixels);
    ReleaseImage(&document);
    return ok;
}

// What the viewer and the mesh thumbnailer do with a 3D file: load into a
// document heap (keeping the parse graph to the end, or freeing its lists as
// they are built, as a load from a file view does), then every query and
// vertex stream.
bool MeshPathWithMemory(const std::string& file, uint32_t memory, const DiagnosticSink* sink) {
    HeapHandle heap = CreateDocumentHeap(sink);
    if (!heap) return false;
    MeshDocument document{};
    bool ok = LoadMeshWithMemory(&document, 0, Bytes(file), Bytes(file) + file.size(), memory, heap, sink);
    for (uint32_t node = 0; ok && node < NodeCount(&document); ++node) {
        SubtreeSize(&document, node);
        for (uint32_t c = 0; c < ChildCount(&document, node); ++c) ChildNode(&document, node, c);
        NodeMesh(&document, node);
    }
    for (uint32_t t = 0; ok && t < TextureCount(&document); ++t) TextureLocation(&document, t);
    for (uint32_t m = 0; ok && m < MeshCount(&document); ++m) {
        const MeshStats stats = GetMeshStats(&document, m);
        GpuVertex* vertices = AllocArrayOf<GpuVertex>(g_processHeap, stats.vertexCount + 1, sink);
        uint32_t* indices = AllocArrayOf<uint32_t>(g_processHeap, stats.triangleCount * 3 + 1, sink);
        ok = vertices && indices;
        if (ok) {
            VertexStreamWriter writer;
            InitGpuVertexWriter(&writer, vertices, indices);
            FillMeshStream(&document, m, &writer);
        }
        ProcessFree(vertices);
        ProcessFree(indices);
    }
    DestroyDocumentHeap(heap);
    return ok;
}

bool MeshPath(const std::string& file, const DiagnosticSink* sink) {
    return MeshPathWithMemory(file, kMeshLoadKeepsAll, sink);
}
bool MeshPathFreeingLists(const std::string& file, const DiagnosticSink* sink) {
    return MeshPathWithMemory(file, kMeshLoadFreesParseLists, sink);
}

// Without a sink a run that met its failure cannot say why it failed, so its result is not judged;
// only the blocks and heaps are compared. The last run, in which nothing failed, must still
// succeed.
uint64_t CountTextureRequests(const std::string& what, const std::string& file) {
    const int64_t blocks = LiveProcessBlocks(), heaps = LivePrivateHeaps();
    for (uint64_t n = 1;; ++n) {
        FailNthAllocation(n);
        const bool succeeded = TexturePath(file, nullptr);
        const uint64_t requests = AllocationRequests();
        FailNthAllocation(0);
        EXPECT_EQ(LiveProcessBlocks(), blocks) << what << ": texture blocks left behind at request " << n;
        EXPECT_EQ(LivePrivateHeaps(), heaps) << what;
        if (requests < n) {
            EXPECT_TRUE(succeeded) << what << ": the texture fails without any allocation failing";
            return requests;
        }
    }
}

TEST(AllocationFailure, EveryRasterReaderOverEverySeed) {
    uint64_t sites = 0, files = 0, textureSites = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VARNOK_IMAGE_SEEDS)) {
        // Binary mode keeps the bytes as they are; text mode may translate line ends on some
        // platforms.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        sites += FailEveryAllocation(entry.path().filename().string(), file, ImagePath);
        ++files;
        // The thumbnailer's texture dispatch has no sink: it fails quietly, so
        // only the clean-up is checked there.
        if (IsTextureKind(file)) textureSites += CountTextureRequests(entry.path().filename().string(), file);
        // One bad file ends the test, since HasFailure would stay true and cut the walk of each
        // later file short after its first run.
        if (HasFailure()) return;
    }
    // Without this an empty seed directory would pass, having checked nothing.
    EXPECT_GE(files, 30u);
    std::printf("raster readers: %llu allocations failed in turn over %llu files, texture dispatch %llu\n",
                static_cast<unsigned long long>(sites), static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(textureSites));
}

// The text is a std::string because a binary file holds zero bytes, at which a plain C string
// would end.
struct MeshFixture {
    const char* name;
    std::string text;
};

// Builds an 80-byte header, a 4-byte count and 50 bytes a triangle; 3 triangles make 84 + 150 =
// 234 bytes.
std::string BinaryStl(uint32_t triangles) {
    std::string file(80, ' ');
    // Ten characters replace ten, so the header stays 80 bytes long. It starts with SOLID although
    // the file is binary, much like the first word of the ASCII form.
    file.replace(0, 10, "SOLID test");
    // The count is written lowest byte first: 3 becomes 03 00 00 00.
    for (int i = 0; i < 4; ++i) file += char((triangles >> (8 * i)) & 0xFF);
    for (uint32_t t = 0; t < triangles; ++t) {
        // The normal, then three corners: triangle 2 has (2, 0, 0), (3, 0, 0) and (2, 1, 0). The
        // floats are copied as they lie in memory, which matches the format on a little-endian
        // machine.
        const float values[12] = {0, 0, 1, float(t), 0, 0, float(t) + 1, 0, 0, float(t), 1, 0};
        file.append(reinterpret_cast<const char*>(values), sizeof values);
        // The two attribute bytes that end a triangle's record; without them the next record would
        // be read two bytes off.
        file += std::string(2, '\0');
    }
    return file;
}

const MeshFixture kMeshFixtures[] = {
    {"ASCII STL",
     "solid part\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
     "  endloop\n endfacet\n facet normal 0 0 1\n  outer loop\n   vertex 1 0 0\n   vertex 1 1 0\n   vertex 0 1 0\n"
     "  endloop\n endfacet\nendsolid part\n"},
    {"binary STL", BinaryStl(3)},
    {"VRML 1.0 scene",
     "#VRML V1.0 ascii\n"
     "Separator {\n"
     "  Info { string \"made by hand\" }\n"
     "  Material { diffuseColor [1 0 0, 0 1 0] }\n"
     "  MaterialBinding { value PER_FACE }\n"
     "  Texture2 { filename \"wood.bmp\" }\n"
     "  DEF corners Coordinate3 { point [0 0 0, 1 0 0, 1 1 0, 0 1 0, 0.5 0.5 1] }\n"
     "  IndexedFaceSet { coordIndex [0, 1, 2, 3, -1, 0, 1, 4, -1] }\n"
     "  Transform { translation 2 0 0 rotation 0 1 0 0.5 scaleFactor 1 2 1 }\n"
     "  Cube { width 1 } Sphere { radius 0.5 } Cone { } Cylinder { }\n"
     "  Separator { USE corners PointSet { } IndexedLineSet { coordIndex [0, 1, 2] } }\n"
     "  WWWInline { name \"other.wrl\" }\n"
     "  AsciiText { string \"hi\" }\n"
     "}\n"},
    {"VRML 2.0 scene",
     "#VRML V2.0 utf8\n"
     "WorldInfo { title \"hand made\" }\n"
     "PROTO Box2 [ field SFVec3f s 1 1 1 ] { Box { size IS s } }\n"
     "DEF top Transform { translation 1 0 0 rotation 0 1 0 0.5 children [\n"
     "  Shape { appearance Appearance { material Material { diffuseColor 1 0 0 }\n"
     "                                  texture ImageTexture { url \"wood.png\" } }\n"
     "          geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 1 1 0, 0 1 0] }\n"
     "                                    coordIndex [0 1 2 3 -1] color Color { color [1 0 0] }\n"
     "                                    colorPerVertex FALSE creaseAngle 1 } }\n"
     "  DEF ball Shape { geometry Sphere { radius 0.5 } }\n"
     "  Shape { geometry Cylinder { } }\n"
     "  Shape { geometry Cone { } }\n"
     "  Shape { geometry Box2 { s 2 2 2 } }\n"
     "  Shape { geometry Extrusion { crossSection [1 1, 1 -1, -1 -1, -1 1, 1 1]\n"
     "                               spine [0 0 0, 0 1 0, 1 2 0] scale [1 1, 0.5 0.5, 1 1] } }\n"
     "  Shape { geometry ElevationGrid { xDimension 3 zDimension 2 height [0 1 0, 1 2 1] } }\n"
     "  Shape { geometry IndexedLineSet { coord Coordinate { point [0 0 0, 1 1 1] } coordIndex [0 1] } }\n"
     "  Group { children [ USE ball ] }\n"
     "  Inline { url \"other.wrl\" }\n"
     "] }\n"
     "Transform { children [ Shape { geometry PointSet { coord Coordinate { point [0 0 0] } } } ] }\n"},
    // Faces that their fans would fold: the ear clipping's memory, for a face
    // of few corners and one of many, in face sets and an extrusion's caps.
    {"VRML 1.0 concave faces",
     "#VRML V1.0 ascii\n"
     "Separator { Coordinate3 { point [3 1 0, 1 1 0, 1 2 0, 0 2 0, 0 0 0, 3 0 0] }\n"
     "  IndexedFaceSet { coordIndex [0, 1, 2, 3, 4, 5, -1] } }\n"},
    {"VRML 2.0 concave faces",
     "#VRML V2.0 utf8\n"
     "Shape { geometry IndexedFaceSet { coord Coordinate { point [3 1 0, 1 1 0, 1 2 0, 0 2 0, 0 0 0, 3 0 0,\n"
     "  4 0 0, 4 2 0, 5 2 0, 5 0.5 0, 6 0.5 0, 6 2 0, 7 2 0, 7 0.5 0, 8 0.5 0, 8 2 0, 9 2 0, 9 -1 0, 4 -1 0] }\n"
     "  coordIndex [0 1 2 3 4 5 -1 6 7 8 9 10 11 12 13 14 15 16 17 18 -1] } }\n"
     "Shape { geometry Extrusion { crossSection [3 1, 1 1, 1 2, 0 2, 0 0, 3 0, 3 1] } }\n"},
};

TEST(AllocationFailure, EveryMeshReaderLoadAndStream) {
    for (const MeshFixture& fixture : kMeshFixtures) {
        const uint64_t sites = FailEveryAllocation(fixture.name, fixture.text, MeshPath);
        if (HasFailure()) return;
        EXPECT_GT(sites, 2u) << fixture.name << ": the path allocates, or the fixture did not load";
        const uint64_t freeingSites = FailEveryAllocation(fixture.name, fixture.text, MeshPathFreeingLists);
        if (HasFailure()) return;
        EXPECT_GE(freeingSites, sites) << fixture.name << ": freeing lists as they are built";
        std::printf("%s: %llu allocations failed in turn, %llu freeing lists as built\n", fixture.name,
                    static_cast<unsigned long long>(sites), static_cast<unsigned long long>(freeingSites));
    }
}

}  // namespace

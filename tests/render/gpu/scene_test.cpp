// Scene preparation: records, buffers, textures and failure paths.
#include "render/gpu/scene.h"

#include <cmath>
#include <filesystem>

#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "render/geometry/vertex_stream.h"
#include "tests/render/gpu/scene_test_support.h"

namespace {

// Builds scenes from small documents and checks the records, the bytes in the device's buffers and
// the bounding box that come out. A document comes from STL text parsed by a loader helper or from
// a scene builder; it goes through one of the build calls, and buffers are then copied back to
// memory and compared with expected values or with a second build. Each scene takes over the heap
// it was built in when the build succeeds, while after a failure the caller destroys that heap.
// The tests of releasing and failing count the device's references before and after, as a leaked
// buffer, view or texture keeps one. Heaps of a fixed, growing size make the builds fail at
// different points.
class SceneTest : public PipelineTest {
  protected:
    // The scene goes before the base fixture is torn down, because ReleaseScene still needs the
    // device.
    void TearDown() override {
        if (built) ReleaseScene(&scene, &device);
        PipelineTest::TearDown();
    }
    // Builds into the fixture's scene, releasing the one from an earlier call first so that a test
    // may build several times. The shown pointer is handed through to BuildScene and is null
    // unless a test gives one.
    bool Build(const MeshDocument* document, const std::u16string& path = u"Z:/nowhere/model.wrl",
               const uint8_t* shown = nullptr) {
        if (built) ReleaseScene(&scene, &device);
        HeapHandle heap = CreateDocumentHeap(nullptr);
        built = BuildScene(&scene, &device, &lock, AsUtf16(path), document, shown, heap, ParseImage, &recorder.sink);
        // A failed build leaves the heap with the caller. After a success the heap belongs to the
        // scene and goes with ReleaseScene, so it must not be destroyed here as well.
        if (!built) DestroyDocumentHeap(heap);
        return built;
    }
    // Copies a buffer into a staging twin and reads that, since the scene's buffers cannot be
    // mapped for reading. The result is empty when the twin cannot be made or mapped, so callers
    // check the size before they trust the contents.
    std::vector<uint8_t> BufferBytes(ID3D11Buffer* buffer) {
        D3D11_BUFFER_DESC description;
        buffer->GetDesc(&description);
        // The twin keeps the source's ByteWidth, which CopyResource needs to match. A staging
        // resource may have no bind flags, and it needs CPU read access to be mapped with
        // D3D11_MAP_READ.
        description.Usage = D3D11_USAGE_STAGING;
        description.BindFlags = 0;
        description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        description.MiscFlags = 0;
        ID3D11Buffer* staging = nullptr;
        std::vector<uint8_t> bytes;
        if (FAILED(device.device->CreateBuffer(&description, nullptr, &staging))) return bytes;
        device.context->CopyResource(staging, buffer);
        D3D11_MAPPED_SUBRESOURCE mapped;
        // Without the do-not-wait flag, Map blocks until the copy queued just before has finished,
        // so no separate query is needed.
        if (SUCCEEDED(device.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
            const uint8_t* p = static_cast<const uint8_t*>(mapped.pData);
            bytes.assign(p, p + description.ByteWidth);
            device.context->Unmap(staging, 0);
        }
        staging->Release();
        return bytes;
    }
    MeshScene scene = {};
    // True while the scene member holds something to release. A test that releases the scene
    // itself must set this to false, or TearDown would release it a second time.
    bool built = false;
    // Handed to the builds, which take it around their use of the device context; the tests expect
    // it back at 0 afterwards, on failure too.
    volatile uint32_t lock = 0;
};

std::string AsciiStl(const char* body) { return std::string("solid cube\n") + body + "endsolid cube\n"; }

// Facets of the unit cube [0,1]^3 as ASCII STL (two per face, outward normals).
std::string CubeStl() {
    // A row is a normal followed by three corners, wound so that the normal agrees with the
    // right-hand rule. In the first row the edges from the origin are (0,1,0) and (1,1,0), whose
    // cross product is (0,0,-1), the normal given.
    const char* faces[] = {
        "0 0 -1  0 0 0  0 1 0  1 1 0", "0 0 -1  0 0 0  1 1 0  1 0 0", "0 0 1  0 0 1  1 0 1  1 1 1",
        "0 0 1  0 0 1  1 1 1  0 1 1",  "0 -1 0  0 0 0  1 0 0  1 0 1", "0 -1 0  0 0 0  1 0 1  0 0 1",
        "0 1 0  0 1 0  0 1 1  1 1 1",  "0 1 0  0 1 0  1 1 1  1 1 0",  "-1 0 0  0 0 0  0 0 1  0 1 1",
        "-1 0 0  0 0 0  0 1 1  0 1 0", "1 0 0  1 0 0  1 1 0  1 1 1",  "1 0 0  1 0 0  1 1 1  1 0 1",
    };
    std::string body;
    for (const char* face : faces) {
        float v[12];
        std::sscanf(face, "%f %f %f %f %f %f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                    &v[8], &v[9], &v[10], &v[11]);
        // A facet of these one-digit numbers takes fewer than 100 characters, so the line is not
        // cut short; larger coordinates would have to be checked against this size.
        char line[400];
        std::snprintf(line, sizeof line,
                      "facet normal %g %g %g\nouter loop\nvertex %g %g %g\nvertex %g %g %g\nvertex %g %g %g\nendloop\n"
                      "endfacet\n",
                      v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
        body += line;
    }
    return AsciiStl(body.c_str());
}

// Keeps the text, the heap and the parsed document together for as long as a test needs them. The
// document must not outlive this object, because the destructor destroys the heap it was loaded
// into.
struct LoadedMesh {
    std::string bytes;
    HeapHandle heap = nullptr;
    MeshDocument document = {};
    explicit LoadedMesh(std::string text) : bytes(std::move(text)) {
        heap = CreateDocumentHeap(nullptr);
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(bytes.data());
        // A kind of 0 leaves the format to be found from the contents: the binary STL test passes
        // through here too and gets kMeshBinaryStl. The initializer of ok runs before this body,
        // so the result assigned here stands.
        ok = LoadMesh(&document, 0, begin, begin + bytes.size(), heap, nullptr);
    }
    ~LoadedMesh() { DestroyDocumentHeap(heap); }
    bool ok = false;
};

TEST_F(SceneTest, StlCubeRecordsBuffersAndBox) {
    LoadedMesh cube(CubeStl());
    ASSERT_TRUE(cube.ok);
    ASSERT_TRUE(Build(&cube.document));
    EXPECT_EQ(scene.meshCount, 1u);
    // An STL has no node tree of its own, so the scene gets a root without a mesh and one node
    // that draws mesh 0.
    EXPECT_EQ(scene.nodeCount, 2u);
    EXPECT_EQ(scene.nodes[0].mesh, kNoIndex);
    EXPECT_EQ(scene.nodes[1].mesh, 0u);
    EXPECT_EQ(scene.draws[0].firstIndex, 0u);
    EXPECT_EQ(scene.draws[0].triangleCount, 12u);
    EXPECT_EQ(scene.draws[0].twoSided, 0u);
    EXPECT_EQ(scene.draws[0].alphaTested, 0u);
    EXPECT_EQ(scene.draws[0].texture, device.defaultTexture);
    EXPECT_EQ(scene.draws[0].sampler, device.defaultSampler);
    EXPECT_EQ(scene.draws[0].material, device.defaultMaterial);  // ASCII STL: no colour
    // STL facets share no corners: 12 triangles of 3 corners give 36 vertices, and the indices
    // simply count from 0 to 35.
    EXPECT_EQ(scene.vertexBuffer.count, 36u);
    EXPECT_EQ(scene.indexBuffer.count, 36u);
    // There is an instance record for each node, the root included, so a node's number is also the
    // index of its record.
    EXPECT_EQ(scene.instanceBuffer.count, 2u);
    EXPECT_EQ(scene.billboardCount, 0u);
    EXPECT_EQ(scene.texturesBegin, scene.texturesEnd);
    EXPECT_EQ(scene.imagesBegin, scene.imagesEnd);
    EXPECT_EQ(scene.materialsBegin, scene.materialsEnd);
    // The model transform maps the file into the world (up axis and unit of
    // the producer record); the box is that of the mapped corners.
    const StlProducer& producer = cube.document.stl.producer;
    const float s = producer.unit;
    float expectedMin[3] = {0, 0, 0}, expectedMax[3] = {s, s, s};
    // With another up axis the file's y, from 0 to s, becomes z from -s to 0, while its z becomes
    // y. Only the z range of the expected box therefore changes.
    if (producer.upAxis != kUpAxisY) expectedMin[2] = -s, expectedMax[2] = 0;  // (x, y, z) -> (x, z, -y)
    for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(scene.boxMinimum[c], expectedMin[c]) << c;
        EXPECT_FLOAT_EQ(scene.boxMaximum[c], expectedMax[c]) << c;
    }
    // The index buffer holds 0..35; the instance record of node 1 its matrix
    // and normal matrix.
    std::vector<uint8_t> indexBytes = BufferBytes(scene.indexBuffer.buffer);
    ASSERT_EQ(indexBytes.size(), 36u * 4);
    for (uint32_t i = 0; i < 36; ++i) EXPECT_EQ(reinterpret_cast<const uint32_t*>(indexBytes.data())[i], i);
    std::vector<uint8_t> instanceBytes = BufferBytes(scene.instanceBuffer.buffer);
    // A record of 84 bytes is 21 floats: 12 for the world matrix and 9 for the normal matrix.
    ASSERT_EQ(instanceBytes.size(), 2u * 84);
    const InstanceRecord* instance = reinterpret_cast<const InstanceRecord*>(instanceBytes.data()) + 1;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(instance->world[i], scene.nodes[1].world[i]) << i;
    // The normal matrix is the inverse transpose of the world's 3 x 3 part, so a uniform scale of
    // s leaves 1/s in its first element. The turn of the up axis does not touch x.
    EXPECT_FLOAT_EQ(instance->normal[0], 1 / s);
}

// With nothing to bound, the minimum stays at plus infinity and the maximum at minus infinity, the
// values that any first corner would replace. Code that uses the box must expect this inverted
// form. Direct3D cannot create a buffer of zero bytes, so the vertex and index buffers stay null,
// while the lone root still has its instance record.
TEST_F(SceneTest, SceneWithoutMeshesHasEmptyBuffersAndAnInfiniteBox) {
    SceneBuilder b;
    b.AddNode(kNodeGroup);
    ASSERT_TRUE(Build(b.Finish()));
    EXPECT_EQ(scene.meshCount, 0u);
    EXPECT_EQ(scene.vertexBuffer.buffer, nullptr);
    EXPECT_EQ(scene.indexBuffer.buffer, nullptr);
    EXPECT_EQ(scene.instanceBuffer.count, 1u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(std::isinf(scene.boxMinimum[c]) && scene.boxMinimum[c] > 0);
        EXPECT_TRUE(std::isinf(scene.boxMaximum[c]) && scene.boxMaximum[c] < 0);
    }
}

TEST_F(SceneTest, NodeMatricesAndBillboards) {
    SceneBuilder b;
    const uint32_t square = b.AddSquare(0, 0, 1, 0xFFFFFFFF);
    const uint32_t root = b.AddNode(kNodeGroup);
    // Node 1: scale 2 and move by (1, 0, 0); node 2 below it moves by (0, 3, 0).
    const uint32_t scaled = b.AddNode(kNodeGroup, kNoIndex, root);
    // Matrices are three rows of the linear part followed by the translation in elements 9 to 11,
    // applied to row vectors.
    const float scale[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 0, 0};
    b.SetMatrix(scaled, scale);
    const uint32_t moved = b.AddNode(kNodeMeshInstance, square, scaled);
    b.SetTranslation(moved, 0, 3, 0);
    // Node 3: a billboard below node 1 with a shape moved by (0, 0, 5) in its frame.
    const uint32_t billboard = b.AddNode(kNodeGroup, kNoIndex, scaled);
    b.nodes[billboard].node.transformKind = kTransformBillboard;
    const uint32_t inside = b.AddNode(kNodeMeshInstance, square, billboard);
    b.SetTranslation(inside, 0, 0, 5);
    // Node 5: hidden, still in the box.
    const uint32_t distant = b.AddNode(kNodeMeshInstance, square, root);
    b.SetTranslation(distant, 100, 0, 0);
    ASSERT_TRUE(Build(b.Finish()));
    auto expectWorld = [&](uint32_t node, std::vector<float> expected) {
        for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(scene.nodes[node].world[i], expected[i]) << node << " " << i;
    };
    expectWorld(scaled, {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 0, 0});
    // The child's move happens in the parent's space: (0, 3, 0) is doubled by the parent's scale
    // and then shifted by (1, 0, 0), which gives (1, 6, 0).
    expectWorld(moved, {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 6, 0});
    expectWorld(billboard, {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 0, 0});  // the parent's, unchanged
    expectWorld(inside, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5});     // relative to the billboard
    ASSERT_EQ(scene.billboardCount, 1u);
    EXPECT_EQ(scene.billboards[0].node, billboard);
    // The count covers the billboard's node and those below it, here nodes 3 and 4. Their matrices
    // are kept relative to the billboard, so this run of nodes is what has to be turned for a
    // given camera.
    EXPECT_EQ(scene.billboards[0].count, 2u);
    EXPECT_EQ(scene.nodes[root].mesh, kNoIndex);
    EXPECT_EQ(scene.nodes[distant].mesh, square);
    // The box: node 2's square spans x -1..3, y 4..8; node 4's in its billboard frame
    // x -1..1, z 5; node 5's x 99..101.
    EXPECT_FLOAT_EQ(scene.boxMinimum[0], -1);
    EXPECT_FLOAT_EQ(scene.boxMaximum[0], 101);
    // The low y comes from the unscaled squares of nodes 4 and 5, which span -1 to 1. The high z
    // of 5 further down is node 4's offset, taken in the billboard's own frame without the
    // parent's scale.
    EXPECT_FLOAT_EQ(scene.boxMinimum[1], -1);
    EXPECT_FLOAT_EQ(scene.boxMaximum[1], 8);
    EXPECT_FLOAT_EQ(scene.boxMinimum[2], 0);
    EXPECT_FLOAT_EQ(scene.boxMaximum[2], 5);
    // Instance normals: the inverse transpose of the scaled rows.
    std::vector<uint8_t> bytes = BufferBytes(scene.instanceBuffer.buffer);
    const InstanceRecord* records = reinterpret_cast<const InstanceRecord*>(bytes.data());
    // A scale of 2 on each axis inverts to 0.5 on the diagonal, elements 0 and 4 of the 3 x 3
    // matrix. The translation plays no part in normals but is still in the world matrix, as the 6
    // below shows.
    EXPECT_FLOAT_EQ(records[moved].normal[0], 0.5f);
    EXPECT_FLOAT_EQ(records[moved].normal[4], 0.5f);
    EXPECT_FLOAT_EQ(records[moved].world[10], 6);
}

TEST_F(SceneTest, MaterialBuffersFollowTheRecords) {
    SceneBuilder b;
    SceneMaterial shiny = PlainMaterial(0.8f, 0.4f, 0.2f);
    shiny.emissive[1] = 0.1f;
    shiny.shininess = 0.25f;
    shiny.transparency = 0.25f;
    SceneMaterial dull = PlainMaterial(0.1f, 0.2f, 0.3f);
    dull.shininess = 0;
    SceneMaterial emissive = PlainMaterial(1, 1, 1);
    emissive.lighting = 1;
    const uint32_t m0 = b.AddMaterial(shiny), m1 = b.AddMaterial(dull), m2 = b.AddMaterial(emissive);
    const uint32_t root = b.AddNode(kNodeGroup);
    // One mesh is made for each material in turn and a fourth without any, so the number of a draw
    // is also the number of its material and draw 3 shows the fallback.
    for (uint32_t m : {m0, m1, m2, kNoIndex}) b.AddNode(kNodeMeshInstance, b.AddSquare(0, 0, 1, ~0u, m), root);
    ASSERT_TRUE(Build(b.Finish()));
    ASSERT_EQ(scene.materialsEnd - scene.materialsBegin, 3);
    // A material with lighting set to 1 gets no buffer of its own: its slot refers to the device's
    // shared one. The slot is still there, so material numbers keep matching their places in the
    // array.
    EXPECT_EQ(scene.materialsBegin[2], device.emissiveMaterial);
    EXPECT_EQ(scene.draws[0].material, scene.materialsBegin[0]);
    EXPECT_EQ(scene.draws[2].material, device.emissiveMaterial);
    EXPECT_EQ(scene.draws[3].material, device.defaultMaterial);
    // In the first case a transparency of 0.25 becomes a coverage of 1 - 0.25 = 0.75, and a
    // shininess of 0.25 an exponent of 0.25 x 128 = 32. In the second a shininess of 0 turns the
    // specular colour black and the exponent comes out as 1, not 0.
    struct {
        uint32_t material;
        MaterialConstants expected;
    } cases[] = {
        {0, {{0, 0.1f, 0}, 0, {0.2f, 0.2f, 0.2f}, 0, {0.8f, 0.4f, 0.2f}, 0.75f, {0.5f, 0.5f, 0.5f}, 32}},
        {1, {{0, 0, 0}, 0, {0.2f, 0.2f, 0.2f}, 0, {0.1f, 0.2f, 0.3f}, 1, {0, 0, 0}, 1}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = BufferBytes(scene.materialsBegin[c.material]);
        // Four rows of four floats, as a constant buffer's size must be a multiple of 16 bytes.
        // Coverage and exponent fill the fourth place of the diffuse and specular rows.
        ASSERT_EQ(bytes.size(), 64u);
        const float* got = reinterpret_cast<const float*>(bytes.data());
        const float* want = reinterpret_cast<const float*>(&c.expected);
        for (int i = 0; i < 16; ++i) {
            if (i == 3 || i == 7) continue;  // padding
            EXPECT_FLOAT_EQ(got[i], want[i]) << c.material << " " << i;
        }
    }
}

TEST_F(SceneTest, BinaryStlBaseColourBecomesTheMaterial) {
    // An 80-byte header naming the colour, one facet.
    std::string stl(80, ' ');
    const char header[] = "COLOR=\x40\x80\xC0\x66";
    // The six characters of the tag and four colour bytes make 10, which leaves out the literal's
    // terminating zero; the rest of the header stays blank.
    std::memcpy(&stl[0], header, 10);
    // The facet count is a little-endian 32-bit 1. The length is given because the literal holds
    // zero bytes, at which a plain string conversion would stop.
    stl += std::string("\x01\x00\x00\x00", 4);
    // A normal and three corners are 12 floats, or 48 bytes; with the two attribute bytes appended
    // below, the facet has the 50 bytes that the format asks for.
    const float facet[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    stl.append(reinterpret_cast<const char*>(facet), 48);
    stl += std::string("\x00\x00", 2);
    LoadedMesh mesh(stl);
    ASSERT_TRUE(mesh.ok);
    ASSERT_EQ(mesh.document.kind, kMeshBinaryStl);
    // The header's fourth byte is not read: the colour is opaque.
    ASSERT_EQ(mesh.document.stl.producer.baseColour, 0xFFC08040u);
    ASSERT_TRUE(Build(&mesh.document));
    ASSERT_EQ(scene.materialsEnd - scene.materialsBegin, 1);
    EXPECT_EQ(scene.draws[0].material, scene.materialsBegin[0]);
    std::vector<uint8_t> bytes = BufferBytes(scene.materialsBegin[0]);
    const MaterialConstants* m = reinterpret_cast<const MaterialConstants*>(bytes.data());
    // The header's bytes are red, green and blue in that order, and red sits in the low byte of
    // the packed colour. The factor is 1/255, so 0x40 = 64 becomes about 0.251.
    EXPECT_FLOAT_EQ(m->diffuse[0], 0x40 * 0.003921569f);
    EXPECT_FLOAT_EQ(m->diffuse[1], 0x80 * 0.003921569f);
    EXPECT_FLOAT_EQ(m->diffuse[2], 0xC0 * 0.003921569f);
    EXPECT_FLOAT_EQ(m->coverage, 1.0f);
    EXPECT_EQ(m->emissive[0], 0);
    EXPECT_EQ(m->ambient[0], 0);
    EXPECT_EQ(m->specular[0], 0);
    EXPECT_EQ(m->specularExponent, 1);
}

TEST_F(SceneTest, TexturesShareImagesAndKeepTheirSamplers) {
    SceneBuilder b;
    const uint32_t wrapped = b.AddTexture("cutout.bmp", 1, 1);
    const uint32_t clamped = b.AddTexture("cutout.bmp", 0, 1);
    const uint32_t photo = b.AddTexture("flat.png", 0, 0);
    const uint32_t missing = b.AddTexture("not-there.bmp");
    const uint32_t absolute = b.AddTexture("C:\\textures\\flat.png");
    const uint32_t url = b.AddTexture("http://example.invalid/flat.png");
    const uint32_t flat = b.AddTexture("flat.bmp");
    const uint32_t empty = b.AddTexture("");
    const uint32_t root = b.AddNode(kNodeGroup);
    // Meshes are added in the order of the textures, so draw number and texture number agree and
    // the checks below can index both with one value. The ninth mesh, draw 8, has no texture at
    // all.
    for (uint32_t t : {wrapped, clamped, photo, missing, absolute, url, flat, empty, kNoIndex}) {
        b.AddNode(kNodeMeshInstance, b.AddSquare(0, 0, 1, ~0u, kNoIndex, t), root);
    }
    // The document lies beside the fixtures; its path uses both separators.
    std::u16string path = FixturePath("model.wrl");
    for (char16_t& c : path) {
        if (c == u'/') c = u'\\';
    }
    // The name model.wrl has 9 characters, so this is the separator just before it. With a forward
    // slash there and backslashes elsewhere, a search for one kind alone would find the wrong
    // folder.
    path[path.size() - 10] = u'/';
    ASSERT_TRUE(Build(b.Finish(), path));
    ASSERT_EQ(scene.texturesEnd - scene.texturesBegin, 8);
    // Seven distinct locations.
    ASSERT_EQ(scene.imagesEnd - scene.imagesBegin, 7);
    const TextureRecord* t = scene.texturesBegin;
    ASSERT_NE(t[wrapped].view, nullptr);
    // Images are shared by location and samplers chosen by the wrap settings: the first two
    // textures name one file, so they have the same view, but they differ in how U is addressed.
    EXPECT_EQ(t[wrapped].view, t[clamped].view);
    EXPECT_NE(t[wrapped].sampler, t[clamped].sampler);
    D3D11_SAMPLER_DESC wrap, clamp;
    t[wrapped].sampler->GetDesc(&wrap);
    t[clamped].sampler->GetDesc(&clamp);
    EXPECT_EQ(wrap.AddressU, D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ(clamp.AddressU, D3D11_TEXTURE_ADDRESS_CLAMP);
    EXPECT_EQ(clamp.AddressV, D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ(wrap.Filter, D3D11_FILTER_ANISOTROPIC);
    EXPECT_EQ(wrap.MaxAnisotropy, 16u);
    // Transparent texels (a pixel of exactly 0) make the draws alpha-tested.
    EXPECT_EQ(t[wrapped].hasTransparentTexels, 1);
    // The flag in a draw is a full mask of ones, not 1, so it must not be compared with true.
    EXPECT_EQ(scene.draws[0].alphaTested, 0xFFFFFFFFu);
    EXPECT_EQ(scene.draws[0].texture, t[wrapped].view);
    EXPECT_EQ(scene.draws[1].sampler, t[clamped].sampler);
    // Our decoders upload one level, GDI+ a full chain.
    EXPECT_EQ(TextureOf(t[wrapped].view).MipLevels, 1u);
    EXPECT_EQ(TextureOf(t[flat].view).MipLevels, 1u);
    ASSERT_NE(t[photo].view, nullptr);
    // Two levels are a complete chain for an image whose longer side is 2 or 3 texels.
    EXPECT_EQ(TextureOf(t[photo].view).MipLevels, 2u);
    EXPECT_EQ(scene.draws[2].alphaTested, 0u);
    // Missing files (absolute paths and URLs are looked up in the document's
    // folder too) leave the record with a sampler but no view, and their
    // draws white.
    for (uint32_t m : {missing, absolute, url, empty}) {
        EXPECT_EQ(t[m].view, nullptr) << m;
        EXPECT_NE(t[m].sampler, nullptr) << m;
        EXPECT_EQ(scene.draws[m].texture, device.defaultTexture) << m;
        EXPECT_EQ(scene.draws[m].sampler, t[m].sampler) << m;
        EXPECT_EQ(scene.draws[m].alphaTested, 0u) << m;
    }
    EXPECT_EQ(scene.draws[8].texture, device.defaultTexture);
    EXPECT_EQ(scene.draws[8].sampler, device.defaultSampler);
    // One report per missing file, from the file view.
    int notOpened = 0;
    for (const RecordedReport& report : recorder.reports) notOpened += report.code == kCodeSystemError;
    EXPECT_EQ(notOpened, 4);
    // An empty location gives an empty path, not the document's folder.
    EXPECT_EQ(scene.imagesBegin[6].path[0], 0);
    // The path is the document's folder and the location as it stands.
    std::u16string expected = path.substr(0, path.size() - 9) + u"not-there.bmp";
    EXPECT_EQ(std::u16string(scene.imagesBegin[2].path), expected);
    // The bitmap's texels arrive as decoded, bottom-up.
    std::vector<uint32_t> texels;
    ID3D11Texture2D* texture = nullptr;
    // This form also hands out the texture with a reference of its own, which has to be released
    // after reading or the device would be kept alive.
    TextureOf(t[wrapped].view, &texture);
    texels = ReadTexels(device.device, device.context, texture, 0);
    texture->Release();
    EXPECT_EQ(texels, (std::vector<uint32_t>{0x00000000u, 0xFFFFFFFFu}));
}

TEST_F(SceneTest, ReleasingLeavesNothingAlive) {
    const ULONG before = DeviceReferences(device.device);
    SceneBuilder b;
    const uint32_t texture = b.AddTexture("cutout.png");
    const uint32_t material = b.AddMaterial(PlainMaterial(1, 0, 0));
    const uint32_t root = b.AddNode(kNodeGroup);
    b.AddNode(kNodeMeshInstance, b.AddSquare(0, 0, 1, ~0u, material, texture), root);
    ASSERT_TRUE(Build(b.Finish(), FixturePath("model.wrl")));
    // Shows that the count does react to a living scene; without it, the equality after the
    // release would prove nothing.
    EXPECT_GT(DeviceReferences(device.device), before);
    ReleaseScene(&scene, &device);
    built = false;
    EXPECT_EQ(DeviceReferences(device.device), before);
}

TEST_F(SceneTest, EveryFailureReleasesWhatWasMade) {
    // A heap that cannot grow fails the build at every allocation in turn; each
    // failure must leave the device with its references of before.
    SceneBuilder b;
    const uint32_t t0 = b.AddTexture("cutout.png"), t1 = b.AddTexture("flat.bmp"), t2 = b.AddTexture("cutout.png");
    const uint32_t m0 = b.AddMaterial(PlainMaterial(1, 0, 0)), m1 = b.AddMaterial(PlainMaterial(0, 1, 0));
    const uint32_t root = b.AddNode(kNodeGroup);
    for (int i = 0; i < 40; ++i) {
        // Materials repeat every 2 meshes and textures every 3, so the combinations vary along the
        // scene. Two of the three textures name the same file, which puts a shared image among the
        // things a failed build must release once.
        const uint32_t mesh = b.AddSquare(float(i), 0, 1, ~0u, i % 2 ? m0 : m1, i % 3 == 0 ? t0 : i % 3 == 1 ? t1 : t2);
        b.AddNode(kNodeMeshInstance, mesh, root);
    }
    const MeshDocument* document = b.Finish();
    const std::u16string path = FixturePath("model.wrl");
    const ULONG before = DeviceReferences(device.device);
    int failures = 0;
    bool succeeded = false;
    for (SIZE_T size = 4096; size < 256 * 1024 && !succeeded; size += 512) {
        // A maximum size other than 0 makes the heap a fixed one: when it is full, allocation
        // fails instead of growing it. Each round gives 512 bytes more, which moves the point of
        // failure further into the build until one succeeds.
        HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, size, size);
        ASSERT_NE(heap, nullptr);
        MeshScene attempt;
        // Cleared in each round, so that the out-of-memory report looked for below must come from
        // this attempt.
        recorder.reports.clear();
        succeeded = BuildScene(&attempt, &device, &lock, AsUtf16(path), document, nullptr,
                               reinterpret_cast<HeapHandle>(heap), ParseImage, &recorder.sink);
        if (succeeded) {
            EXPECT_EQ(attempt.meshCount, 40u);
            ReleaseScene(&attempt, &device);
        } else {
            ++failures;
            bool outOfMemory = false;
            for (const RecordedReport& report : recorder.reports) outOfMemory |= report.code == kCodeOutOfMemory;
            EXPECT_TRUE(outOfMemory) << size;
            // The failed build has left the heap to its caller; after a success ReleaseScene has
            // already disposed of it.
            HeapDestroy(heap);
        }
        ASSERT_EQ(DeviceReferences(device.device), before) << size;
    }
    EXPECT_TRUE(succeeded);
    // Guards the loop itself: if the first sizes were already enough, the failure paths would pass
    // without having run.
    EXPECT_GT(failures, 10);
    EXPECT_EQ(lock, 0u);
}

TEST_F(SceneTest, MeshesTooLargeForTheBuffersFail) {
    // A mesh claiming 2^32 vertices: the counts are refused before any array.
    SceneBuilder b;
    const uint32_t mesh = b.AddSquare(0, 0, 1, ~0u, b.AddMaterial(PlainMaterial(1, 1, 1)));
    b.AddNode(kNodeMeshInstance, mesh);
    MeshDocument* document = b.Finish();
    const ULONG before = DeviceReferences(device.device);
    // Just the pointer is moved, so there is no memory behind the claimed range and reading it
    // would crash. The count 2^32 becomes 0 when cut to 32 bits, so it has to be checked before it
    // is narrowed. The cast makes the shift a 64-bit one.
    document->scene.meshes[0].verticesEnd = document->scene.meshes[0].verticesBegin + (uint64_t(1) << 32);
    // With no indices, the vertex count alone must bring about the refusal.
    document->scene.meshes[0].indicesEnd = document->scene.meshes[0].indicesBegin;
    EXPECT_FALSE(Build(document));
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_EQ(recorder.reports.back().code, kCodeOutOfMemory);
    EXPECT_EQ(DeviceReferences(device.device), before);
}

// Streams written straight into mapped buffers: the same records, buffer
// contents and box as the immutable copies, for an STL solid and for scene
// meshes (indexed, clockwise, several nodes); every failure unmaps and
// releases what was made.
class InPlaceSceneTest : public SceneTest {
  protected:
    // A scene with the bytes read back from its two buffers; the vectors stay empty for a scene
    // without meshes.
    struct Built {
        MeshScene scene = {};
        std::vector<uint8_t> vertices, indices;
    };
    // Builds the same document twice, first with immutable buffers and then with the given usage,
    // each in a heap of its own. After a success the caller has two scenes to release.
    bool BuildBoth(const MeshDocument* document, Built* immutable, Built* inPlace,
                   SceneBufferUsage other = kSceneBuffersWrittenInPlace) {
        const SceneBufferUsage usages[2] = {kSceneBuffersImmutable, other};
        Built* results[2] = {immutable, inPlace};
        for (int k = 0; k < 2; ++k) {
            HeapHandle heap = CreateDocumentHeap(nullptr);
            if (!BuildSceneWithBuffers(&results[k]->scene, &device, &lock, u"Z:/nowhere/model.wrl", document, nullptr,
                                       heap, ParseImage, usages[k], &recorder.sink)) {
                DestroyDocumentHeap(heap);
                return false;
            }
            // A scene without meshes has null buffers, which BufferBytes cannot take.
            if (results[k]->scene.vertexBuffer.buffer)
                results[k]->vertices = BufferBytes(results[k]->scene.vertexBuffer.buffer);
            if (results[k]->scene.indexBuffer.buffer)
                results[k]->indices = BufferBytes(results[k]->scene.indexBuffer.buffer);
        }
        return true;
    }
    // Compares two builds of one document exactly, the box included: both ways must do the same
    // arithmetic on the same input, so no tolerance is allowed.
    void ExpectSame(const Built& a, const Built& b) {
        EXPECT_EQ(a.scene.meshCount, b.scene.meshCount);
        EXPECT_EQ(a.scene.nodeCount, b.scene.nodeCount);
        EXPECT_EQ(a.scene.vertexBuffer.count, b.scene.vertexBuffer.count);
        EXPECT_EQ(a.scene.indexBuffer.count, b.scene.indexBuffer.count);
        // Ties the bytes to the vertex count, since a failed read gives an empty vector and two
        // empty vectors would compare equal.
        EXPECT_EQ(a.vertices.size(), size_t(a.scene.vertexBuffer.count) * sizeof(GpuVertex));
        EXPECT_TRUE(a.vertices == b.vertices);
        EXPECT_TRUE(a.indices == b.indices);
        // Bounded by both counts, so that a difference already reported above does not lead to
        // reading past the shorter array.
        for (uint32_t m = 0; m < a.scene.meshCount && m < b.scene.meshCount; ++m) {
            EXPECT_EQ(a.scene.draws[m].firstIndex, b.scene.draws[m].firstIndex) << m;
            EXPECT_EQ(a.scene.draws[m].triangleCount, b.scene.draws[m].triangleCount) << m;
        }
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(a.scene.boxMinimum[c], b.scene.boxMinimum[c]) << c;
            EXPECT_EQ(a.scene.boxMaximum[c], b.scene.boxMaximum[c]) << c;
        }
    }
};

// Three squares of their own colours and sides, one above the other.
void AddThreeSquares(SceneBuilder* b) {
    const uint32_t root = b->AddNode(kNodeGroup);
    for (int i = 0; i < 3; ++i) {
        // Position, size, colour and side differ from square to square, so vertices written at the
        // wrong offset or in the wrong order change the bytes. Square 2, for example, is centred
        // on (2, 4) with a half size of 3 and a colour ending in 02.
        const uint32_t square = b->AddSquare(float(i), float(2 * i), 1.0f + i, 0xFF00FF00u | uint32_t(i), kNoIndex,
                                             kNoIndex, uint8_t(i % 2));
        b->SetTranslation(b->AddNode(kNodeMeshInstance, square, root), 0, 0, float(i));
    }
}

TEST_F(InPlaceSceneTest, WritesWhatTheImmutableCopiesHold) {
    LoadedMesh cube(CubeStl());
    ASSERT_TRUE(cube.ok);
    SceneBuilder b;
    AddThreeSquares(&b);
    // One clockwise mesh among counter-clockwise ones makes the writer handle both windings within
    // a single index buffer.
    b.meshes[1].counterClockwise = 0;
    const MeshDocument* documents[2] = {&cube.document, b.Finish()};
    const ULONG before = DeviceReferences(device.device);
    for (const MeshDocument* document : documents) {
        Built immutable, inPlace;
        ASSERT_TRUE(BuildBoth(document, &immutable, &inPlace));
        ASSERT_GT(inPlace.scene.vertexBuffer.count, 0u);
        D3D11_BUFFER_DESC description;
        inPlace.scene.vertexBuffer.buffer->GetDesc(&description);
        // Proves that the second build took the mapped way; two immutable scenes would pass the
        // comparison just as well.
        EXPECT_EQ(description.Usage, D3D11_USAGE_DYNAMIC);
        ExpectSame(immutable, inPlace);
        ReleaseScene(&immutable.scene, &device);
        ReleaseScene(&inPlace.scene, &device);
    }
    EXPECT_EQ(DeviceReferences(device.device), before);
}

// Heap arrays copied into mapped buffers (Wine's way, which BuildScene and
// the loader take there) hold what the immutable copies hold, and the lock
// taken for each map is let go again.
TEST_F(InPlaceSceneTest, ArraysCopiedIntoMappedBuffersHoldWhatTheImmutableCopiesHold) {
    LoadedMesh cube(CubeStl());
    ASSERT_TRUE(cube.ok);
    SceneBuilder b;
    AddThreeSquares(&b);
    SceneBuilder empty;
    empty.AddNode(kNodeGroup);
    const MeshDocument* documents[3] = {&cube.document, b.Finish(), empty.Finish()};
    const ULONG before = DeviceReferences(device.device);
    for (const MeshDocument* document : documents) {
        Built immutable, copied;
        ASSERT_TRUE(BuildBoth(document, &immutable, &copied, kSceneBuffersCopiedInPlace));
        // A lock left at 1 after the maps would block the next user of the context.
        EXPECT_EQ(lock, 0u);
        if (document == documents[2]) {
            EXPECT_EQ(copied.scene.vertexBuffer.buffer, nullptr);
            EXPECT_EQ(copied.scene.indexBuffer.buffer, nullptr);
        } else {
            ASSERT_GT(copied.scene.vertexBuffer.count, 0u);
            for (const Built* built : {&immutable, &copied}) {
                for (ID3D11Buffer* buffer : {built->scene.vertexBuffer.buffer, built->scene.indexBuffer.buffer}) {
                    D3D11_BUFFER_DESC description;
                    buffer->GetDesc(&description);
                    // Checked on both scenes and both buffers: the copied one must be dynamic, as
                    // an immutable buffer cannot be mapped, and the other must have stayed
                    // immutable.
                    EXPECT_EQ(description.Usage, built == &copied ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_IMMUTABLE);
                }
            }
        }
        ExpectSame(immutable, copied);
        ReleaseScene(&immutable.scene, &device);
        ReleaseScene(&copied.scene, &device);
    }
    EXPECT_EQ(DeviceReferences(device.device), before);
}

TEST_F(InPlaceSceneTest, EmptySceneAndEveryFailureLeaveNothingMapped) {
    SceneBuilder empty;
    empty.AddNode(kNodeGroup);
    Built immutable, inPlace;
    // With no vertices or indices there is nothing to map, and the build must still succeed with
    // null buffers.
    ASSERT_TRUE(BuildBoth(empty.Finish(), &immutable, &inPlace));
    EXPECT_EQ(inPlace.scene.vertexBuffer.buffer, nullptr);
    EXPECT_EQ(inPlace.scene.indexBuffer.buffer, nullptr);
    ExpectSame(immutable, inPlace);
    ReleaseScene(&immutable.scene, &device);
    ReleaseScene(&inPlace.scene, &device);

    // A heap that cannot grow fails the build at every allocation in turn, the
    // ones made after the buffers were mapped included.
    SceneBuilder b;
    const uint32_t root = b.AddNode(kNodeGroup);
    for (int i = 0; i < 40; ++i) b.AddNode(kNodeMeshInstance, b.AddSquare(float(i), 0, 1, ~0u), root);
    const MeshDocument* document = b.Finish();
    const ULONG before = DeviceReferences(device.device);
    int failures = 0;
    bool succeeded = false;
    // The same squeeze as for the immutable build, in steps of 256 bytes and without textures or
    // materials, so the failures fall among the arrays and the buffers.
    for (SIZE_T size = 4096; size < 256 * 1024 && !succeeded; size += 256) {
        HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, size, size);
        ASSERT_NE(heap, nullptr);
        MeshScene attempt;
        succeeded = BuildSceneWithBuffers(&attempt, &device, &lock, u"Z:/nowhere/model.wrl", document, nullptr,
                                          reinterpret_cast<HeapHandle>(heap), ParseImage, kSceneBuffersWrittenInPlace,
                                          &recorder.sink);
        if (succeeded) {
            EXPECT_EQ(attempt.meshCount, 40u);
            ReleaseScene(&attempt, &device);
        } else {
            ++failures;
            HeapDestroy(heap);
        }
        // A mapped buffer that was not released would still hold its reference on the device and
        // show up here, at the first size that leaks.
        ASSERT_EQ(DeviceReferences(device.device), before) << size;
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failures, 5);
}

// The loader's order: the arrays while there is no device yet, then the
// device's half. The scene is the one written in place in one go, materials
// and the two-sided state of each draw included.
TEST_F(InPlaceSceneTest, ArraysPreparedBeforeTheDeviceMakeTheSameScene) {
    SceneBuilder b;
    const uint32_t red = b.AddMaterial(PlainMaterial(1, 0, 0));
    const uint32_t root = b.AddNode(kNodeGroup);
    for (int i = 0; i < 3; ++i) {
        const uint32_t square = b.AddSquare(float(i), float(2 * i), 1.0f + i, 0xFF00FF00u | uint32_t(i),
                                            i == 2 ? red : kNoIndex, kNoIndex, uint8_t(i % 2));
        b.SetTranslation(b.AddNode(kNodeMeshInstance, square, root), 0, 0, float(i));
    }
    b.meshes[1].counterClockwise = 0;
    const MeshDocument* document = b.Finish();
    const ULONG before = DeviceReferences(device.device);

    Built halves;
    HeapHandle heap = CreateDocumentHeap(nullptr);
    SceneArrays arrays;
    ASSERT_TRUE(PrepareSceneArrays(&halves.scene, &arrays, document, nullptr, heap, &recorder.sink));
    // The first half is given no device, and the unchanged count together with the null buffer
    // below confirms that nothing was made on one.
    EXPECT_EQ(DeviceReferences(device.device), before);
    EXPECT_EQ(halves.scene.vertexBuffer.buffer, nullptr);
    ASSERT_EQ(arrays.meshCount, 3u);
    ASSERT_NE(arrays.vertices, nullptr);
    // A square is two triangles, or 6 indices, so the third one starts at 2 x 6 = 12.
    EXPECT_EQ(arrays.draws[2].firstIndex, 12u);
    // The box is already known before the device comes in, and it is a real one, not the inverted
    // infinite box of an empty scene.
    EXPECT_LT(halves.scene.boxMinimum[0], halves.scene.boxMaximum[0]);
    // The second half needs the same scene, arrays, document and heap as the first; from its
    // success on, the scene owns the heap.
    ASSERT_TRUE(FinishScene(&halves.scene, &arrays, &device, &lock, u"Z:/nowhere/model.wrl", document, heap,
                            ParseImage, &recorder.sink));
    halves.vertices = BufferBytes(halves.scene.vertexBuffer.buffer);
    halves.indices = BufferBytes(halves.scene.indexBuffer.buffer);

    Built inPlace;
    HeapHandle other = CreateDocumentHeap(nullptr);
    ASSERT_TRUE(BuildSceneWithBuffers(&inPlace.scene, &device, &lock, u"Z:/nowhere/model.wrl", document, nullptr, other,
                                      ParseImage, kSceneBuffersWrittenInPlace, &recorder.sink));
    inPlace.vertices = BufferBytes(inPlace.scene.vertexBuffer.buffer);
    inPlace.indices = BufferBytes(inPlace.scene.indexBuffer.buffer);
    ExpectSame(halves, inPlace);
    for (uint32_t m = 0; m < 3; ++m) {
        EXPECT_EQ(halves.scene.draws[m].twoSided, inPlace.scene.draws[m].twoSided) << m;
        EXPECT_EQ(halves.scene.draws[m].texture, device.defaultTexture) << m;
        EXPECT_EQ(halves.scene.draws[m].sampler, device.defaultSampler) << m;
    }
    // Makes sure that the two states really occur, since the comparison in the loop would also
    // hold if every draw had the same one.
    EXPECT_NE(halves.scene.draws[0].twoSided, halves.scene.draws[1].twoSided);
    EXPECT_EQ(halves.scene.draws[0].material, device.defaultMaterial);
    ASSERT_EQ(halves.scene.materialsEnd - halves.scene.materialsBegin, 1);
    EXPECT_EQ(halves.scene.draws[2].material, halves.scene.materialsBegin[0]);
    ReleaseScene(&halves.scene, &device);
    ReleaseScene(&inPlace.scene, &device);
    EXPECT_EQ(DeviceReferences(device.device), before);
}

// Works without the fixture, because the call under test is the one that creates the device. The
// same device and target are used for the failing and the succeeding call, so the first must leave
// them fit for another try.
TEST(PrepareMeshScene, MakesTheDeviceOrFails) {
    RecordingSink recorder;
    RenderDevice device = {};
    WindowTarget target = {};
    volatile uint32_t lock = 0;
    LoadedMesh cube(CubeStl());
    ASSERT_TRUE(cube.ok);
    // Without a window there is no device (its failure reported) and no scene.
    EXPECT_EQ(
        PrepareMeshScene(&device, &target, nullptr, &lock, &cube.document, u"Z:/cube.stl", nullptr, &recorder.sink),
        nullptr);
    EXPECT_EQ(device.device, nullptr);
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_TRUE(IsErrorCode(recorder.reports.back().code));
    HWND window =
        CreateWindowExW(0, L"STATIC", L"scene", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    recorder.reports.clear();
    MeshScene* scene =
        PrepareMeshScene(&device, &target, window, &lock, &cube.document, u"Z:/cube.stl", nullptr, &recorder.sink);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(lock, 0u);
    EXPECT_EQ(scene->meshCount, 1u);
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_EQ(recorder.reports[0].code, 0x10000D00u);  // the preparation made the device itself
    ID3D11Device* d = device.device;
    // An extra reference keeps the device object alive through the releases below, so that the
    // last Release can return the count. A 0 there means that scene, target and pipeline have
    // given back everything they held.
    d->AddRef();
    ReleaseScene(scene, &device);
    ReleaseWindowTarget(&target);
    ReleasePipeline(&device);
    EXPECT_EQ(d->Release(), 0u);
    // The window goes last, after the target that was made for it.
    DestroyWindow(window);
}

}  // namespace

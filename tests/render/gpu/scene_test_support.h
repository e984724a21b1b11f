// Shared by the scene, GDI+ texture and frame renderer tests (Windows, under
// Wine): a device with its pipeline, texture read-back, fixture paths and a
// scene document built by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mesh/mesh_document.h"
#include "render/gpu/render_device.h"
#include "render/gpu/render_pipeline.h"
#include "tests/foundation/test_support.h"

// The path is widened byte by byte, which is correct for ASCII; a UTF-8 letter of two bytes would
// turn into two wrong characters.
inline std::u16string FixturePath(const char* name) {
    std::string path = std::string(VARNOK_TEXTURE_FIXTURES) + "/" + name;
    return std::u16string(path.begin(), path.end());
}

// Binary mode keeps Windows from turning CR LF into LF. A file that cannot be opened gives an
// empty string, not a failure.
inline std::string ReadFixture(const char* name) {
    std::string path = std::string(VARNOK_TEXTURE_FIXTURES) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Texels of one level of a 2D texture, rows in memory order.
inline std::vector<uint32_t> ReadTexels(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture,
                                        UINT level) {
    D3D11_TEXTURE2D_DESC description;
    texture->GetDesc(&description);
    // A level halves each side and stops at 1: level 2 of a 5 x 1 texture is 1 x 1, since 1 >> 2
    // would be 0. The staging texture is made just as large as that level.
    const uint32_t width = std::max(1u, description.Width >> level), height = std::max(1u, description.Height >> level);
    description.Width = width;
    description.Height = height;
    description.MipLevels = 1;
    description.ArraySize = 1;
    description.SampleDesc = {1, 0};
    description.Usage = D3D11_USAGE_STAGING;
    description.BindFlags = 0;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    description.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    std::vector<uint32_t> texels;
    if (FAILED(device->CreateTexture2D(&description, nullptr, &staging))) return texels;
    // The level serves as the subresource index, which is right for the first slice of a texture
    // array.
    context->CopySubresourceRegion(staging, 0, 0, 0, 0, texture, level, nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        for (uint32_t y = 0; y < height; ++y) {
            // Rows are RowPitch bytes apart, which may be more than width x 4, so they are copied
            // one by one and the gap is dropped. The texels are taken to have four bytes.
            const uint32_t* row =
                reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch);
            texels.insert(texels.end(), row, row + width);
        }
        context->Unmap(staging, 0);
    }
    staging->Release();
    return texels;
}

// GetResource adds a reference. With a texture argument that reference passes to the caller, who
// must release it; otherwise it is released here. The view must belong to a 2D texture, since the
// cast does not check.
inline D3D11_TEXTURE2D_DESC TextureOf(ID3D11ShaderResourceView* view, ID3D11Texture2D** texture = nullptr) {
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    D3D11_TEXTURE2D_DESC description;
    static_cast<ID3D11Texture2D*>(resource)->GetDesc(&description);
    if (texture) {
        *texture = static_cast<ID3D11Texture2D*>(resource);
    } else {
        resource->Release();
    }
    return description;
}

// The live references of the device: every object made from it holds one.
inline ULONG DeviceReferences(ID3D11Device* device) {
    // COM hands out the count through the result of Release: with 5 references AddRef makes 6 and
    // Release returns 5.
    device->AddRef();
    return device->Release();
}

class PipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDeviceOfType(&device, D3D_DRIVER_TYPE_HARDWARE, nullptr));
        ASSERT_TRUE(CreatePipeline(&device, nullptr));
    }
    void TearDown() override {
        // TearDown runs even if an assertion in SetUp failed, so there may be no device yet.
        if (device.device) ReleasePipeline(&device);
    }
    RenderDevice device = {};
    RecordingSink recorder;
};

// A scene document held by the test: nodes in pre-order, each with its
// children given by index.
struct SceneBuilder {
    // Children are kept as indices because the nodes vector moves its elements when it grows.
    // Finish turns them into pointers.
    struct Node {
        SceneNode node;
        std::vector<uint32_t> children;
    };
    std::vector<Node> nodes;
    std::vector<std::vector<SceneVertex>> vertices;
    std::vector<std::vector<uint32_t>> indices;
    std::vector<SceneMesh> meshes;
    std::vector<SceneMaterial> materials;
    std::vector<SceneTexture> textures;
    std::vector<std::string> locations;
    // Built by Finish.
    std::vector<SceneNode*> nodePointers;
    std::vector<std::vector<SceneNode*>> childPointers;
    MeshDocument document = {};

    // Appends a node and returns its index, which the parent's child list also gets. The parent
    // must exist already, and for pre-order a whole subtree has to be added before the next
    // sibling.
    uint32_t AddNode(uint32_t kind, uint32_t mesh = kNoIndex, uint32_t parent = kNoIndex) {
        Node n = {};
        n.node.nodeKind = kind;
        n.node.shown = 1;
        n.node.index = uint32_t(nodes.size());
        n.node.mesh = mesh;
        n.node.transformKind = kTransformFixed;
        const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        std::memcpy(n.node.transform, identity, sizeof identity);
        nodes.push_back(n);
        if (parent != kNoIndex) nodes[parent].children.push_back(n.node.index);
        return n.node.index;
    }
    void SetTranslation(uint32_t node, float x, float y, float z) {
        nodes[node].node.transform[9] = x;
        nodes[node].node.transform[10] = y;
        nodes[node].node.transform[11] = z;
    }
    void SetMatrix(uint32_t node, const float m[12]) { std::memcpy(nodes[node].node.transform, m, 48); }

    // A square of side 2 x size in the plane z = 0 about (cx, cy), facing +z,
    // counter-clockwise seen from +z; texture coordinates 0..1 (t up).
    uint32_t AddSquare(float cx, float cy, float size, uint32_t diffuse, uint32_t material = kNoIndex,
                       uint32_t texture = kNoIndex, uint8_t solid = 1) {
        std::vector<SceneVertex> v(4);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; ++i) {
            v[i] = {};
            // Each corner is the centre plus or minus size: a centre of (2, 4) with size 3 spans x
            // -1..5 and y 1..7.
            v[i].position[0] = cx + size * corners[i][0];
            v[i].position[1] = cy + size * corners[i][1];
            v[i].normal[2] = 1;
            v[i].diffuse = diffuse;
            v[i].specular = 0x08FFFFFFu;  // white, exponent factor 1
            v[i].texCoord[0] = (corners[i][0] + 1) / 2;
            v[i].texCoord[1] = (corners[i][1] + 1) / 2;
        }
        vertices.push_back(v);
        indices.push_back({0, 1, 2, 0, 2, 3});
        SceneMesh m = {};
        m.texture = texture;
        m.material = material;
        m.solid = solid;
        m.counterClockwise = 1;
        meshes.push_back(m);
        return uint32_t(meshes.size() - 1);
    }
    uint32_t AddMaterial(const SceneMaterial& material) {
        materials.push_back(material);
        return uint32_t(materials.size() - 1);
    }
    uint32_t AddTexture(const std::string& location, uint8_t repeatS = 1, uint8_t repeatT = 1) {
        locations.push_back(location);
        SceneTexture t = {};
        t.repeatS = repeatS;
        t.repeatT = repeatT;
        textures.push_back(t);
        return uint32_t(textures.size() - 1);
    }

    // Points the document at the builder's vectors without copying, so it comes after the last Add
    // call, and the builder must outlive the document's use. A later Add may move the vectors;
    // calling Finish again sets up the pointers anew. A test may still alter records through the
    // result.
    MeshDocument* Finish() {
        for (size_t i = 0; i < meshes.size(); ++i) {
            meshes[i].verticesBegin = vertices[i].data();
            meshes[i].verticesEnd = vertices[i].data() + vertices[i].size();
            meshes[i].indicesBegin = indices[i].data();
            meshes[i].indicesEnd = indices[i].data() + indices[i].size();
        }
        for (size_t i = 0; i < textures.size(); ++i) {
            textures[i].location = {reinterpret_cast<const uint8_t*>(locations[i].data()), locations[i].size()};
        }
        nodePointers.clear();
        // Sized in full first, so that the inner vectors stay in place while their addresses are
        // stored in the nodes.
        childPointers.assign(nodes.size(), {});
        for (Node& n : nodes) nodePointers.push_back(&n.node);
        for (size_t i = 0; i < nodes.size(); ++i) {
            for (uint32_t c : nodes[i].children) childPointers[i].push_back(&nodes[c].node);
            nodes[i].node.children = childPointers[i].data();
            // The size is in bytes, not in children: two children count 16 with 64-bit pointers.
            nodes[i].node.childBytes = childPointers[i].size() * sizeof(SceneNode*);
        }
        document.kind = kMeshVrml2;
        document.scene = {};
        document.scene.nodes = nodePointers.data();
        document.scene.nodeCount = uint32_t(nodes.size());
        document.scene.meshes = meshes.data();
        document.scene.meshCount = uint32_t(meshes.size());
        document.scene.materials = materials.data();
        document.scene.materialCount = uint32_t(materials.size());
        document.scene.textures = textures.data();
        document.scene.textureCount = uint32_t(textures.size());
        document.scene.textCodePage = 65001;
        return &document;
    }
};

// Fields not set here stay zero, so the material is opaque and does not glow. The shininess is
// small but not 0, because 0 would turn the specular colour black.
inline SceneMaterial PlainMaterial(float r, float g, float b) {
    SceneMaterial m = {};
    m.diffuse[0] = r;
    m.diffuse[1] = g;
    m.diffuse[2] = b;
    m.ambient[0] = m.ambient[1] = m.ambient[2] = 0.2f;
    m.specular[0] = m.specular[1] = m.specular[2] = 0.5f;
    m.shininess = 0.01f;
    return m;
}

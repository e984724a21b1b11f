#include "render/geometry/mesh_queries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

MeshDocument StlDocument(std::vector<StlSolid>* solids, uint32_t kind, uint32_t up, float unit) {
    MeshDocument d;
    std::memset(&d, 0, sizeof(d));
    d.kind = MeshKind(kind);
    d.stl.solids = solids->data();
    d.stl.solidCount = uint32_t(solids->size());
    d.stl.producer.upAxis = up;
    d.stl.producer.unit = unit;
    return d;
}

Vec4 Apply(const Affine& m, float x, float y, float z) {
    Vec4 r;
    r.x = x * m.row[0].x + y * m.row[1].x + z * m.row[2].x + m.row[3].x;
    r.y = x * m.row[0].y + y * m.row[1].y + z * m.row[2].y + m.row[3].y;
    r.z = x * m.row[0].z + y * m.row[1].z + z * m.row[2].z + m.row[3].z;
    return r;
}

TEST(StlQueries, TwoLevelTree) {
    std::vector<StlSolid> solids(3);
    std::memset(solids.data(), 0, sizeof(StlSolid) * 3);
    solids[1].triangleCount = 5;
    MeshDocument d = StlDocument(&solids, kMeshAsciiStl, kUpAxisY, 1.0f);
    EXPECT_EQ(NodeCount(&d), 4u);
    EXPECT_EQ(MeshCount(&d), 3u);
    EXPECT_EQ(ChildCount(&d, 0), 3u);
    for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(ChildNode(&d, 0, c), c + 1);
    EXPECT_EQ(ChildCount(&d, 2), 0u);
    EXPECT_EQ(NodeMesh(&d, 0), kNoIndex);
    EXPECT_EQ(NodeMesh(&d, 1), 0u);
    EXPECT_EQ(NodeMesh(&d, 3), 2u);
    EXPECT_EQ(SubtreeSize(&d, 0), 3u);
    EXPECT_EQ(SubtreeSize(&d, 2), 0u);
    const MeshStats stats = GetMeshStats(&d, 1);
    EXPECT_EQ(+stats.vertexCount, 15u);
    EXPECT_EQ(+stats.triangleCount, 5u);
    EXPECT_EQ(+stats.twoSided, 0);
    const NodeTransform t = GetNodeTransform(&d, 2);
    EXPECT_EQ(+t.kind, kTransformFixed);
    EXPECT_EQ(+t.rows[1].y, 1.0f);
    EXPECT_EQ(+t.rows[3].x, 0.0f);
    EXPECT_EQ(MaterialCount(&d), 0u);
    EXPECT_EQ(TextureCount(&d), 0u);
    d.kind = kMeshBinaryStl;
    EXPECT_EQ(MaterialCount(&d), 0u);
    d.stl.producer.baseColour = 0xFF000000u;
    EXPECT_EQ(MaterialCount(&d), 1u);
}

TEST(StlQueries, ModelTransformTurnsZUp) {
    std::vector<StlSolid> none;
    MeshDocument d = StlDocument(&none, kMeshBinaryStl, kUpAxisZ, 0.001f);
    Vec4 p = Apply(ModelTransform(&d), 0, 0, 1000);
    EXPECT_FLOAT_EQ(+p.x, 0.0f);
    EXPECT_FLOAT_EQ(+p.y, 1.0f);
    EXPECT_FLOAT_EQ(+p.z, 0.0f);
    p = Apply(ModelTransform(&d), 1000, 2000, 0);
    EXPECT_FLOAT_EQ(+p.x, 1.0f);
    EXPECT_FLOAT_EQ(+p.z, -2.0f);
    d.stl.producer.upAxis = kUpAxisY;
    d.stl.producer.unit = 0.0254f;
    p = Apply(ModelTransform(&d), 1, 2, 3);
    EXPECT_FLOAT_EQ(+p.y, 2 * 0.0254f);
    EXPECT_FLOAT_EQ(+p.z, 3 * 0.0254f);
    EXPECT_EQ(ModelTransform(&d).row[3].w, 1.0f);
}

// A scene built by hand: root { a { b, c }, lod { d } }, nodes in pre-order.
struct Scene {
    SceneNode nodes[6];
    SceneNode* pointers[6];
    SceneNode* children[6][3];
    SceneMesh meshes[2];
    SceneTexture textures[2];
    MeshDocument document;

    void Link(uint32_t parent, std::initializer_list<uint32_t> kids) {
        uint32_t n = 0;
        for (uint32_t k : kids) {
            children[parent][n++] = &nodes[k];
            nodes[k].parent = &nodes[parent];
        }
        nodes[parent].children = children[parent];
        nodes[parent].childBytes = n * sizeof(SceneNode*);
        nodes[parent].childCapacity = 3 * sizeof(SceneNode*);
    }

    Scene() {
        std::memset(this, 0, sizeof(*this));
        for (uint32_t i = 0; i < 6; ++i) {
            nodes[i].index = i;
            nodes[i].mesh = kNoIndex;
            nodes[i].shown = 1;
            for (int r = 0; r < 3; ++r) nodes[i].transform[4 * r] = 1.0f;
            pointers[i] = &nodes[i];
        }
        Link(0, {1, 4});
        Link(1, {2, 3});
        Link(4, {5});
        nodes[4].nodeKind = kNodeLevelOfDetail;
        nodes[2].nodeKind = kNodeMeshInstance;
        nodes[2].mesh = 1;
        nodes[3].mesh = 0;  // a group keeps no mesh even with the field set
        nodes[3].transformKind = kTransformAxisBillboard;
        nodes[3].transform[0] = 0;
        nodes[3].transform[1] = 1;
        nodes[3].transform[2] = 0;
        nodes[5].transformKind = kTransformBillboard;
        float matrix[12] = {0, 1, 0, -1, 0, 0, 0, 0, 2, 5, 6, 7};
        std::memcpy(nodes[1].transform, matrix, sizeof(matrix));
        static const char kLocation[] = "tex/\xC3\xA4.png";
        textures[1].location = {reinterpret_cast<const uint8_t*>(kLocation), sizeof(kLocation) - 1};
        textures[0].kind = 1;
        document.kind = kMeshVrml1;
        document.scene.nodes = pointers;
        document.scene.nodeCount = 6;
        document.scene.meshes = meshes;
        document.scene.meshCount = 2;
        document.scene.textures = textures;
        document.scene.textureCount = 2;
        document.scene.materialCount = 1;
        document.scene.textCodePage = 0;
    }
};

TEST(SceneQueries, TreeAndTransforms) {
    Scene s;
    const MeshDocument* d = &s.document;
    EXPECT_EQ(NodeCount(d), 6u);
    EXPECT_EQ(ChildCount(d, 0), 2u);
    EXPECT_EQ(ChildNode(d, 0, 1), 4u);
    EXPECT_EQ(ChildNode(d, 1, 1), 3u);
    EXPECT_EQ(SubtreeSize(d, 0), 5u);
    EXPECT_EQ(SubtreeSize(d, 1), 2u);
    EXPECT_EQ(SubtreeSize(d, 4), 1u);
    EXPECT_EQ(SubtreeSize(d, 5), 0u);
    EXPECT_EQ(NodeMesh(d, 2), 1u);
    EXPECT_EQ(NodeMesh(d, 3), kNoIndex);
    EXPECT_EQ(NodeMesh(d, 0), kNoIndex);
    NodeTransform t = GetNodeTransform(d, 1);
    EXPECT_EQ(+t.kind, kTransformFixed);
    EXPECT_EQ(+t.rows[0].y, 1.0f);
    EXPECT_EQ(+t.rows[1].x, -1.0f);
    EXPECT_EQ(+t.rows[2].z, 2.0f);
    EXPECT_EQ(+t.rows[3].x, 5.0f);
    EXPECT_EQ(+t.rows[3].z, 7.0f);
    t = GetNodeTransform(d, 3);
    EXPECT_EQ(+t.kind, kTransformAxisBillboard);
    EXPECT_EQ(+t.rows[0].y, 1.0f);
    EXPECT_EQ(GetNodeTransform(d, 5).kind, kTransformBillboard);
    const Affine identity = ModelTransform(d);
    EXPECT_EQ(+identity.row[0].x, 1.0f);
    EXPECT_EQ(+identity.row[2].z, 1.0f);
    EXPECT_EQ(+identity.row[1].z, 0.0f);
    EXPECT_EQ(MaterialCount(d), 1u);
    EXPECT_EQ(TextureCount(d), 2u);
}

TEST(SceneQueries, MeshStatsAndTextures) {
    Scene s;
    SceneVertex vertices[7] = {};
    uint32_t indices[8] = {};
    s.meshes[0] = {vertices, vertices + 7, nullptr, nullptr, kNoIndex, 0, 1, 1};
    s.meshes[1] = {vertices, vertices + 3, indices, indices + 8, 1, 0, 0, 0};
    MeshStats stats = GetMeshStats(&s.document, 0);
    EXPECT_EQ(+stats.vertexCount, 7u);
    EXPECT_EQ(+stats.triangleCount, 2u);
    EXPECT_EQ(+stats.twoSided, 0);
    stats = GetMeshStats(&s.document, 1);
    EXPECT_EQ(+stats.vertexCount, 3u);
    EXPECT_EQ(+stats.triangleCount, 2u);
    EXPECT_EQ(+stats.twoSided, 1);
    TextSlice location = TextureLocation(&s.document, 1);
    EXPECT_EQ(+location.codePage, 65001u);  // although the scene's text is detected
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(location.bytes), location.length), "tex/\xC3\xA4.png");
    location = TextureLocation(&s.document, 0);
    EXPECT_EQ(+location.length, 0u);
}

}  // namespace

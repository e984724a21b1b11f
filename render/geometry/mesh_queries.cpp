#include "render/geometry/mesh_queries.h"

namespace {

const SceneNode* SceneNodeAt(const MeshDocument* document, uint32_t node) { return document->scene.nodes[node]; }

}  // namespace

Affine ModelTransform(const MeshDocument* document) {
    float s = 1.0f;
    uint32_t up = kUpAxisY;
    if (IsStlKind(document->kind)) {
        s = document->stl.producer.unit;
        up = document->stl.producer.upAxis;
    }
    Affine m;
    if (up == kUpAxisZ) {
        m.row[0] = {s, 0, 0, 0};
        m.row[1] = {0, 0, -s, 0};
        m.row[2] = {0, s, 0, 0};
    } else {
        m.row[0] = {s, 0, 0, 0};
        m.row[1] = {0, s, 0, 0};
        m.row[2] = {0, 0, s, 0};
    }
    m.row[3] = {0, 0, 0, 1};
    return m;
}

uint32_t NodeCount(const MeshDocument* document) {
    return IsStlKind(document->kind) ? document->stl.solidCount + 1 : document->scene.nodeCount;
}

uint32_t MeshCount(const MeshDocument* document) {
    return IsStlKind(document->kind) ? document->stl.solidCount : document->scene.meshCount;
}

uint32_t MaterialCount(const MeshDocument* document) {
    if (document->kind == kMeshAsciiStl) return 0;
    if (document->kind == kMeshBinaryStl) return document->stl.producer.baseColour != 0 ? 1 : 0;
    return document->scene.materialCount;
}

uint32_t TextureCount(const MeshDocument* document) {
    return IsStlKind(document->kind) ? 0 : document->scene.textureCount;
}

uint32_t ChildCount(const MeshDocument* document, uint32_t node) {
    if (IsStlKind(document->kind)) return node == 0 ? document->stl.solidCount : 0;
    return uint32_t(SceneNodeAt(document, node)->childBytes / sizeof(SceneNode*));
}

uint32_t ChildNode(const MeshDocument* document, uint32_t node, uint32_t position) {
    if (IsStlKind(document->kind)) return position + 1;
    return SceneNodeAt(document, node)->children[position]->index;
}

NodeTransform GetNodeTransform(const MeshDocument* document, uint32_t node) {
    NodeTransform result;
    result.kind = kTransformFixed;
    result.rows[0] = {1, 0, 0, 0};
    result.rows[1] = {0, 1, 0, 0};
    result.rows[2] = {0, 0, 1, 0};
    result.rows[3] = {0, 0, 0, 1};
    if (IsStlKind(document->kind)) return result;
    const SceneNode* n = SceneNodeAt(document, node);
    result.kind = n->transformKind;
    float t[12];
    __builtin_memcpy(t, n->transform, sizeof(t));  // the packed field may be misaligned
    if (n->transformKind == kTransformFixed) {
        for (int r = 0; r < 4; ++r) result.rows[r] = {t[3 * r], t[3 * r + 1], t[3 * r + 2], r == 3 ? 1.0f : 0.0f};
    } else if (n->transformKind == kTransformAxisBillboard) {
        result.rows[0] = {t[0], t[1], t[2], 0};
    }
    return result;
}

uint32_t NodeMesh(const MeshDocument* document, uint32_t node) {
    if (IsStlKind(document->kind)) return node == 0 ? kNoIndex : node - 1;
    const SceneNode* n = SceneNodeAt(document, node);
    return n->nodeKind == kNodeMeshInstance ? n->mesh : kNoIndex;
}

uint32_t SubtreeSize(const MeshDocument* document, uint32_t node) {
    if (IsStlKind(document->kind)) return node == 0 ? document->stl.solidCount : 0;
    // Nodes are stored in pre-order, so the subtree ends at the node's last
    // descendant: following last children walks there without recursion,
    // however deep the file nests its groups.
    const SceneNode* last = SceneNodeAt(document, node);
    while (last->childBytes >= sizeof(SceneNode*)) {
        last = last->children[last->childBytes / sizeof(SceneNode*) - 1];
    }
    return last->index - SceneNodeAt(document, node)->index;
}

MeshStats GetMeshStats(const MeshDocument* document, uint32_t mesh) {
    MeshStats stats;
    if (IsStlKind(document->kind)) {
        const StlSolid& solid = document->stl.solids[mesh];
        stats.vertexCount = uint64_t(solid.triangleCount) * 3;
        stats.triangleCount = solid.triangleCount;
        stats.twoSided = 0;
        return stats;
    }
    const SceneMesh& m = document->scene.meshes[mesh];
    stats.vertexCount = uint64_t(m.verticesEnd - m.verticesBegin);
    const uint64_t indexCount = uint64_t(m.indicesEnd - m.indicesBegin);
    stats.triangleCount = (m.indicesBegin != m.indicesEnd ? indexCount : stats.vertexCount) / 3;
    stats.twoSided = m.solid == 0;
    return stats;
}

TextSlice TextureLocation(const MeshDocument* document, uint32_t texture) {
    TextSlice slice = {nullptr, 0, 65001};
    if (IsStlKind(document->kind)) return slice;
    const SceneTexture& t = document->scene.textures[texture];
    if (t.kind != 0) return slice;
    slice.bytes = t.location.bytes;
    slice.length = uint32_t(t.location.length);
    return slice;
}

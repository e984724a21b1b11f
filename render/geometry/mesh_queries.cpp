#include "render/geometry/mesh_queries.h"

#include <emmintrin.h>
#include <xmmintrin.h>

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

namespace {

// The matrix rows and both bounds in lanes x, y, z (the fourth lane carries
// whatever was loaded). min(p, low) is p < low ? p : low, exactly the
// comparison of a scalar pass: a NaN in p keeps the bound, a NaN bound stays.
struct BoxLanes {
    __m128 rows[4];
    __m128 low;
    __m128 high;
};

inline __m128 Load4(const uint8_t* bytes) { return _mm_loadu_ps(reinterpret_cast<const float*>(bytes)); }

// p.x * row 0 + p.y * row 1 + p.z * row 2 + row 3, in the order a scalar
// expression of the same terms evaluates them.
inline __m128 ToWorld(const BoxLanes& lanes, __m128 p) {
    __m128 w = _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0)), lanes.rows[0]);
    w = _mm_add_ps(w, _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)), lanes.rows[1]));
    w = _mm_add_ps(w, _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2)), lanes.rows[2]));
    return _mm_add_ps(w, lanes.rows[3]);
}

inline void Take(BoxLanes* lanes, __m128 position) {
    const __m128 w = ToWorld(*lanes, position);
    lanes->low = _mm_min_ps(w, lanes->low);
    lanes->high = _mm_max_ps(w, lanes->high);
}

// The three corners of a 50-byte triangle record, each from lane 0. The
// third corner is loaded from four bytes earlier and shifted down, so that no
// load reaches past the record's vertices.
inline void TakeTriangle(BoxLanes* lanes, const uint8_t* record) {
    Take(lanes, Load4(record + 12));
    Take(lanes, Load4(record + 24));
    const __m128 last = Load4(record + 32);
    Take(lanes, _mm_shuffle_ps(last, last, _MM_SHUFFLE(3, 3, 2, 1)));
}

void ExtendByStlSolid(const StlSolid& solid, BoxLanes* lanes) {
    const uint8_t* record = reinterpret_cast<const uint8_t*>(solid.triangles);
    for (uint32_t t = 0; t < solid.triangleCount; ++t, record += sizeof(StlTriangle)) TakeTriangle(lanes, record);
}

void ExtendBySceneMesh(const SceneMesh& mesh, BoxLanes* lanes) {
    // The position is the first field of the 48-byte vertex: a 16-byte load stays inside it.
    static_assert(sizeof(SceneVertex) >= 16, "a whole load per vertex");
    for (const SceneVertex* v = mesh.verticesBegin; v != mesh.verticesEnd; ++v) {
        Take(lanes, Load4(reinterpret_cast<const uint8_t*>(v)));
    }
}

// The first position of the mesh, or null when it has none.
const uint8_t* FirstPosition(const MeshDocument* document, uint32_t mesh) {
    if (IsStlKind(document->kind)) {
        const StlSolid& solid = document->stl.solids[mesh];
        return solid.triangleCount ? reinterpret_cast<const uint8_t*>(solid.triangles) + 12 : nullptr;
    }
    const SceneMesh& m = document->scene.meshes[mesh];
    return m.verticesBegin != m.verticesEnd ? reinterpret_cast<const uint8_t*>(m.verticesBegin) : nullptr;
}

}  // namespace

void ExtendPositionBox(const MeshDocument* document, uint32_t mesh, const Affine& world, PositionBox* box) {
    const uint8_t* first = FirstPosition(document, mesh);
    if (!first) return;
    BoxLanes lanes;
    for (int r = 0; r < 4; ++r) lanes.rows[r] = _mm_loadu_ps(&world.row[r].x);
    if (box->any) {
        lanes.low = _mm_setr_ps(box->low[0], box->low[1], box->low[2], 0);
        lanes.high = _mm_setr_ps(box->high[0], box->high[1], box->high[2], 0);
    } else {
        // The first position sets the box; taking it again changes nothing.
        float p[3];
        __builtin_memcpy(p, first, sizeof(p));
        lanes.low = lanes.high = ToWorld(lanes, _mm_setr_ps(p[0], p[1], p[2], 0));
    }
    if (IsStlKind(document->kind)) ExtendByStlSolid(document->stl.solids[mesh], &lanes);
    else ExtendBySceneMesh(document->scene.meshes[mesh], &lanes);
    float low[4], high[4];
    _mm_storeu_ps(low, lanes.low);
    _mm_storeu_ps(high, lanes.high);
    for (int i = 0; i < 3; ++i) {
        box->low[i] = low[i];
        box->high[i] = high[i];
    }
    box->any = true;
}

namespace {

// Each output lane of the linear part has at most one nonzero entry, and
// every entry of the matrix is finite.
bool KeepsAxesApart(const Affine& world) {
    for (int lane = 0; lane < 3; ++lane) {
        uint32_t nonzero = 0;
        for (int r = 0; r < 4; ++r) {
            const float entry = (&world.row[r].x)[lane];
            if (!(entry - entry == 0.0f)) return false;  // infinite or NaN
            if (r < 3 && entry != 0.0f) ++nonzero;
        }
        if (nonzero > 1) return false;
    }
    return true;
}

void WorkOutMeshBox(const SceneMesh& mesh, MeshBox* meshBox) {
    meshBox->state = 2;
    if (mesh.verticesBegin == mesh.verticesEnd) return;
    __m128 low = Load4(reinterpret_cast<const uint8_t*>(mesh.verticesBegin));
    __m128 high = low;
    // p - p is 0 for a finite p and NaN otherwise.
    __m128 notFinite = _mm_setzero_ps();
    for (const SceneVertex* v = mesh.verticesBegin; v != mesh.verticesEnd; ++v) {
        const __m128 p = Load4(reinterpret_cast<const uint8_t*>(v));
        low = _mm_min_ps(p, low);
        high = _mm_max_ps(p, high);
        notFinite = _mm_or_ps(notFinite, _mm_cmpunord_ps(_mm_sub_ps(p, p), _mm_sub_ps(p, p)));
    }
    if ((_mm_movemask_ps(notFinite) & 7) != 0) return;
    float l[4], h[4];
    _mm_storeu_ps(l, low);
    _mm_storeu_ps(h, high);
    for (int i = 0; i < 3; ++i) {
        meshBox->low[i] = l[i];
        meshBox->high[i] = h[i];
    }
    meshBox->state = 1;
}

}  // namespace

void ExtendPositionBoxByMeshBox(const MeshDocument* document, uint32_t mesh, const Affine& world, MeshBox* meshBox,
                                PositionBox* box) {
    if (IsStlKind(document->kind) || !KeepsAxesApart(world)) return ExtendPositionBox(document, mesh, world, box);
    if (meshBox->state == 0) WorkOutMeshBox(document->scene.meshes[mesh], meshBox);
    if (meshBox->state != 1) return ExtendPositionBox(document, mesh, world, box);
    BoxLanes lanes;
    for (int r = 0; r < 4; ++r) lanes.rows[r] = _mm_loadu_ps(&world.row[r].x);
    // The other terms of each lane are zeros: the lane's value is its own
    // coordinate's term plus the translation, in value whatever their signs.
    const __m128 a = ToWorld(lanes, _mm_setr_ps(meshBox->low[0], meshBox->low[1], meshBox->low[2], 0));
    const __m128 b = ToWorld(lanes, _mm_setr_ps(meshBox->high[0], meshBox->high[1], meshBox->high[2], 0));
    const __m128 low = _mm_min_ps(a, b);
    const __m128 high = _mm_max_ps(a, b);
    // A lane of zeros sums to -0 only when every term is -0; with any other
    // translation a zero is +0 for every vertex (nonzero terms cancel to +0).
    // Only a translation of -0 leaves the sign of a zero extreme to the
    // other coordinates.
    const __m128 zero = _mm_setzero_ps();
    const __m128 minusZero = _mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_castps_si128(lanes.rows[3]), _mm_set1_epi32(int32_t(0x80000000u))));
    const __m128 zeros = _mm_or_ps(_mm_cmpeq_ps(low, zero), _mm_cmpeq_ps(high, zero));
    if ((_mm_movemask_ps(_mm_and_ps(zeros, minusZero)) & 7) != 0) return ExtendPositionBox(document, mesh, world, box);
    float l[4], h[4];
    _mm_storeu_ps(l, low);
    _mm_storeu_ps(h, high);
    for (int i = 0; i < 3; ++i) {
        if (!box->any || l[i] < box->low[i]) box->low[i] = l[i];
        if (!box->any || h[i] > box->high[i]) box->high[i] = h[i];
    }
    box->any = true;
}

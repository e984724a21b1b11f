#include "render/geometry/triangulate.h"

#include "foundation/bytes.h"
#include "render/geometry/polygon_triangulation.h"

#include <emmintrin.h>
#include <stddef.h>

// GCC names AddressSanitizer with a macro, Clang as a feature.
#if defined(__SANITIZE_ADDRESS__)
#define VERTEX_ARENA_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own because a preprocessor without __has_feature could
// not parse the call inside a combined condition.
#define VERTEX_ARENA_POISONS 1
#endif
#endif
#if defined(VERTEX_ARENA_POISONS)
#include <sanitizer/asan_interface.h>
#endif

bool AllocMeshArrays(SceneMesh* mesh, HeapHandle heap, uint64_t vertexCount, uint64_t triangleCount,
                     const DiagnosticSink* sink) {
    // Cleared first and set only after both allocations succeed, so a failed call leaves empty
    // ranges rather than half a mesh.
    mesh->verticesBegin = mesh->verticesEnd = nullptr;
    mesh->indicesBegin = mesh->indicesEnd = nullptr;
    if (triangleCount == 0) return true;
    SceneVertex* vertices = AllocArrayOf<SceneVertex>(heap, vertexCount, sink);
    if (!vertices) return false;
    // Keeps triangleCount * 3 from wrapping to a small number, which would give an index array far
    // shorter than the mesh needs.
    if (triangleCount > UINT64_MAX / 3) return ReportFailure(sink, kCodeOutOfMemory, 0);
    uint32_t* indices = AllocArrayOf<uint32_t>(heap, triangleCount * 3, sink);
    if (!indices) return false;
    mesh->verticesBegin = vertices;
    mesh->verticesEnd = vertices + vertexCount;
    mesh->indicesBegin = indices;
    mesh->indicesEnd = indices + triangleCount * 3;
    return true;
}

namespace {

// Blocks of 6 MiB at least, growing with what was carved up to 48 MiB; a
// request larger than a block gets a block of its own.
constexpr uint64_t kArenaFirstBlock = uint64_t(1) << 17;
// Both limits count vertices, not bytes: 131072 vertices of 48 bytes make the 6 MiB, 1048576 make
// the 48 MiB.
constexpr uint64_t kArenaLargestBlock = uint64_t(1) << 20;

#if defined(VERTEX_ARENA_POISONS)
// The part of a block not yet handed out stays poisoned, so that writing past
// one face set's vertices is caught as it would be between separate blocks.
void PoisonVertices(const SceneVertex* v, uint64_t count) { __asan_poison_memory_region(v, count * sizeof *v); }
void UnpoisonVertices(const SceneVertex* v, uint64_t count) { __asan_unpoison_memory_region(v, count * sizeof *v); }
#else
void PoisonVertices(const SceneVertex*, uint64_t) {}
void UnpoisonVertices(const SceneVertex*, uint64_t) {}
#endif

}  // namespace

// Allocates nothing: with next and end both null the free room is 0, so the first TakeVertices
// call fetches a block.
VertexArena StartVertexArena(HeapHandle heap) { return {heap, nullptr, nullptr, 0}; }

SceneVertex* TakeVertices(VertexArena* arena, uint64_t count, const DiagnosticSink* sink) {
    // A count of 0 would pass this test even on a new arena and return its null pointer, which a
    // caller takes for failure; hence count must be above 0.
    if (count <= uint64_t(arena->end - arena->next)) {
        SceneVertex* taken = arena->next;
        arena->next += count;
        arena->carved += count;
        UnpoisonVertices(taken, count);
        return taken;
    }
    // The next block is as large as everything carved so far, within the limits: 50000 vertices
    // carved give a block of 131072, 300000 give 300000, 5000000 give 1048576.
    uint64_t block = arena->carved < kArenaFirstBlock ? kArenaFirstBlock : arena->carved;
    if (block > kArenaLargestBlock) block = kArenaLargestBlock;
    if (count >= block) {
        // Its own block; the current one keeps serving smaller face sets.
        SceneVertex* own = AllocArrayOf<SceneVertex>(arena->heap, count, sink);
        // Counted as carved too, so large face sets also push later shared blocks towards the
        // upper limit.
        if (own) arena->carved += count;
        return own;
    }
    // Moving next and end to the new block gives up whatever room was left in the old one;
    // vertices already handed out there stay valid.
    SceneVertex* fresh = AllocArrayOf<SceneVertex>(arena->heap, block, sink);
    if (!fresh) return nullptr;
    PoisonVertices(fresh, block);
    arena->next = fresh;
    arena->end = fresh + block;
    // Here count is below block, so the repeated call succeeds in its first branch and goes no
    // deeper. Carving, counting and unpoisoning thus stay in one place.
    return TakeVertices(arena, count, sink);
}

// Red lands in the lowest byte, which is first in memory on x86. For example (1, 0.5, 0, 1) gives
// bytes 255, 128, 0, 255 and the word 0xFF0080FF.
uint32_t PackColour(float r, float g, float b, float a) {
    const float channels[4] = {r, g, b, a};
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const float value = channels[i] * 255.0f;
        uint32_t byte;
        // The range is settled before the cast, since converting a NaN or an out-of-range float to
        // an integer is undefined. Written as !(value > 0), the test also catches NaN, for which
        // every ordered comparison is false.
        if (!(value > 0.0f)) byte = 0;  // also NaN
        else if (value >= 255.0f) byte = 255;
        else byte = uint32_t(value + 0.5f);
        word |= byte << (8 * i);
    }
    return word;
}

namespace {

Vec4 Point(const float* p) { return {p[0], p[1], p[2], 0.0f}; }

Vec4 Subtract(Vec4 a, Vec4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }

Vec4 Cross(Vec4 a, Vec4 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

// Divides without a check, so the caller must have passed v through CanNormalize first; a zero
// vector would come out as NaN.
Vec4 Normalised(Vec4 v) {
    const float length = SquareRoot(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length, 0.0f};
}

// The per-corner indices of one face-set corner.
struct CornerIndices {
    uint32_t coordinate, normal, colour, texCoord;
};

// What CornerAt needs beyond the corner itself. While generating is set, the normal binding and
// the normal index list are ignored.
struct FaceWalk {
    const FaceSetInput* input;
    uint64_t normalIndexCount, colourIndexCount, texIndexCount;
    bool generating;
};

// Covers an absent list as well: its count is 0, so it is not read and each face gets index 0.
uint32_t AtOrZero(const uint32_t* list, uint64_t count, uint64_t position) {
    return position < count ? list[position] : 0;
}

// position counts entries of coordinateIndices, end marks included, so a per-vertex index list
// must run parallel to it with an entry at each end mark too. face counts faces from 0.
CornerIndices CornerAt(const FaceWalk& walk, uint64_t position, uint64_t face) {
    const FaceSetInput& in = *walk.input;
    CornerIndices corner;
    corner.coordinate = in.coordinateIndices[position];
    if (walk.generating) corner.normal = 0;  // the slot of the triangle at hand
    else switch (in.normalBinding) {
        case kBindingOverall: corner.normal = 0; break;
        case kBindingPerFace: corner.normal = uint32_t(face); break;
        case kBindingPerVertex: corner.normal = corner.coordinate; break;
        // Read without a bounds check: BuildFaceSetMesh has already replaced this binding when the
        // list is shorter than the coordinate indices. The colour and texture cases below rely on
        // the same step.
        case kBindingPerVertexIndexed: corner.normal = in.normalIndicesBegin[position]; break;
        default: corner.normal = AtOrZero(in.normalIndicesBegin, walk.normalIndexCount, face); break;
    }
    switch (in.colourBinding) {
        case kBindingOverall: corner.colour = 0; break;
        case kBindingPerFace: corner.colour = uint32_t(face); break;
        case kBindingPerVertex: corner.colour = corner.coordinate; break;
        case kBindingPerVertexIndexed: corner.colour = in.colourIndicesBegin[position]; break;
        default: corner.colour = AtOrZero(in.colourIndicesBegin, walk.colourIndexCount, face); break;
    }
    switch (in.texCoordBinding) {
        case kBindingPerVertex: corner.texCoord = corner.coordinate; break;
        case kBindingPerVertexIndexed: corner.texCoord = in.texCoordIndicesBegin[position]; break;
        // Any other binding, including one replaced for want of indices, gives each corner the
        // first texture coordinate.
        default: corner.texCoord = 0; break;
    }
    return corner;
}

// The colour source is pure: neighbouring corners mostly share a colour
// index, so the last answer is kept.
struct ColourCache {
    const ColourSource* source;
    // The index after clamping in WriteVertex, meaningful only while valid is set.
    uint32_t index;
    bool valid;
    uint32_t words[4];
};

void Copy3(float* to, const float* from) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

// Sets each field of the vertex, because TakeVertices hands out memory without giving it contents.
void WriteVertex(SceneVertex* vertex, const FaceSetInput& in, const CornerIndices& corner, const float* normals,
                 uint64_t normalCount, ColourCache* colours, const TextureTransform& transform) {
    // Folding equal-coloured indices into one keeps the cache hitting past the end of the source's
    // lists: with lastDistinct 4, indices 4 and 9 both become 3 and fill runs once.
    const uint32_t limit = colours->source->lastDistinct;
    const uint32_t index = limit != 0 && corner.colour >= limit ? limit - 1 : corner.colour;
    if (!colours->valid || colours->index != index) {
        colours->source->fill(colours->source, index, colours->words);
        colours->index = index;
        colours->valid = true;
    }
    vertex->ambient = colours->words[0];
    vertex->diffuse = colours->words[1];
    vertex->specular = colours->words[2];
    vertex->emissive = colours->words[3];
    static const float kZero[3] = {0.0f, 0.0f, 0.0f};
    Copy3(vertex->position,
          corner.coordinate < in.coordinateCount ? in.coordinates + 3 * uint64_t(corner.coordinate) : kZero);
    Copy3(vertex->normal, corner.normal < normalCount ? normals + 3 * uint64_t(corner.normal) : kZero);
    // Counts whole pairs, so an odd float at the end is ignored.
    const uint64_t texCount = uint64_t(in.texCoordsEnd - in.texCoordsBegin) / 2;
    if (corner.texCoord < texCount) {
        const float s = in.texCoordsBegin[2 * uint64_t(corner.texCoord)];
        const float t = in.texCoordsBegin[2 * uint64_t(corner.texCoord) + 1];
        vertex->texCoord[0] = s * transform.a[0] + t * transform.b[0] + transform.c[0];
        vertex->texCoord[1] = s * transform.a[1] + t * transform.b[1] + transform.c[1];
    } else {
        vertex->texCoord[0] = vertex->texCoord[1] = 0.0f;
    }
}

// Lane x: u.y v.z - u.z v.y; lane y: u.z v.x - u.x v.z; lane z: u.x v.y - u.y v.x.
__m128 CrossLanes(__m128 u, __m128 v) {
    const __m128 uYzx = _mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 uZxy = _mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 vYzx = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 vZxy = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 0, 2));
    return _mm_sub_ps(_mm_mul_ps(uYzx, vZxy), _mm_mul_ps(uZxy, vYzx));
}

__m128 PointLanes(const FaceSetInput& in, uint32_t index) {
    const float* p = in.coordinates + 3 * uint64_t(index);
    return _mm_setr_ps(p[0], p[1], p[2], 0.0f);
}

// A triangle's cross product n made its normal: negated when clockwise,
// divided by its length when CanNormalize holds for it, else zeros.
void UnitNormal(__m128 n, bool counterClockwise, float* normal) {
    normal[0] = normal[1] = normal[2] = 0.0f;
    if (!counterClockwise) n = _mm_xor_ps(n, _mm_set1_ps(-0.0f));
    // (x x + y y) + z z, as CanNormalize sums it.
    const __m128 squares = _mm_mul_ps(n, n);
    __m128 sum = _mm_add_ss(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(1, 1, 1, 1)));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 2, 2, 2)));
    const __m128 low = _mm_castsi128_ps(_mm_cvtsi32_si128(0x00480000));
    const __m128 high = _mm_castsi128_ps(_mm_cvtsi32_si128(0x7F7FFFFE));
    if ((_mm_comige_ss(sum, low) & _mm_comile_ss(sum, high)) == 0) return;
    const __m128 length = _mm_sqrt_ss(sum);
    float unit[4];
    _mm_storeu_ps(unit, _mm_div_ps(n, _mm_shuffle_ps(length, length, _MM_SHUFFLE(0, 0, 0, 0))));
    normal[0] = unit[0];
    normal[1] = unit[1];
    normal[2] = unit[2];
}

// The face normal of corners a, b, c, or zeros where an index is outside the
// coordinates or the triangle has no direction. The cross product and its
// normalisation in lanes: each lane does the very operations of the scalar
// form, (b - a) x (c - a) divided by its length.
void FaceNormal(const FaceSetInput& in, uint32_t a, uint32_t b, uint32_t c, bool counterClockwise, float* normal) {
    normal[0] = normal[1] = normal[2] = 0.0f;
    if (a >= in.coordinateCount || b >= in.coordinateCount || c >= in.coordinateCount) return;
    const __m128 p0 = PointLanes(in, a);
    UnitNormal(CrossLanes(_mm_sub_ps(PointLanes(in, b), p0), _mm_sub_ps(PointLanes(in, c), p0)), counterClockwise,
               normal);
}

float DotLanes(__m128 a, __m128 b) {
    const __m128 m = _mm_mul_ps(a, b);
    const __m128 xy = _mm_add_ss(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtss_f32(_mm_add_ss(xy, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 2, 2, 2))));
}

// The fan of a face of 4 to 10 corners, every corner inside the coordinates:
// the cross products of its triangles, worked out once for both the look at
// whether the fan covers the face and the triangles' normals (FaceNormal
// gives the same bits from the same operations).
constexpr uint64_t kMostFanCorners = 10;

struct FanTurns {
    __m128 turn[kMostFanCorners - 2];  // triangle k: (corner 0, corner k + 1, corner k + 2)
};

bool LoadFanTurns(const FaceSetInput& in, const uint32_t* face, uint64_t n, FanTurns* fan) {
    if (n < 4 || n > kMostFanCorners) return false;
    for (uint64_t k = 0; k < n; ++k)
        if (face[k] >= in.coordinateCount) return false;
    const __m128 first = PointLanes(in, face[0]);
    __m128 edge = _mm_sub_ps(PointLanes(in, face[1]), first);
    for (uint64_t k = 0; k + 2 < n; ++k) {
        const __m128 next = _mm_sub_ps(PointLanes(in, face[k + 2]), first);
        fan->turn[k] = CrossLanes(edge, next);
        edge = next;
    }
    return true;
}

// The quick look that spares almost every face the close one of
// FanFoldsFace: true when, in single precision, every triangle of the fan
// plainly turns with their sum (the face's Newell normal).
bool FanPlainlyCovers(const FanTurns& fan, uint64_t n) {
    if (n == 4) return DotLanes(fan.turn[0], fan.turn[1]) > 0.0f;
    __m128 sum = fan.turn[0];
    for (uint64_t k = 1; k + 2 < n; ++k) sum = _mm_add_ps(sum, fan.turn[k]);
    for (uint64_t k = 0; k + 2 < n; ++k)
        if (!(DotLanes(fan.turn[k], sum) > 0.0f)) return false;
    return true;
}

// The common face set: normals made per triangle, one colour for all, no
// texture coordinates. The same vertices as the general walk, without its
// per-corner choices, each stored as three 16-byte quarters: position and
// normal x; normal y, z, ambient and diffuse; specular, emissive and the two
// zero texture coordinates.
struct FlatFaces {
    const FaceSetInput* in;
    bool counterClockwise;
    __m128i colourPair;
    __m128 last;
};

FlatFaces StartFlatFaces(const FaceSetInput& in, bool counterClockwise, const uint32_t* colours) {
    static_assert(sizeof(SceneVertex) == 48 && offsetof(SceneVertex, normal) == 12 &&
                      offsetof(SceneVertex, ambient) == 24 && offsetof(SceneVertex, texCoord) == 40,
                  "the vertex quarters");
    return {&in, counterClockwise, _mm_setr_epi32(0, 0, int(colours[0]), int(colours[1])),
            _mm_castsi128_ps(_mm_setr_epi32(int(colours[2]), int(colours[3]), 0, 0))};
}

SceneVertex* WriteFlatTriangle(const FlatFaces& flat, uint32_t c0, uint32_t c1, uint32_t c2, const float* normal,
                               SceneVertex* out) {
    static const float kZero[3] = {0.0f, 0.0f, 0.0f};
    const FaceSetInput& in = *flat.in;
    const uint32_t corners[3] = {c0, c1, c2};
    const __m128 middle =
        _mm_or_ps(_mm_castsi128_ps(flat.colourPair), _mm_setr_ps(normal[1], normal[2], 0.0f, 0.0f));
    for (uint32_t k = 0; k < 3; ++k, ++out) {
        const uint32_t c = corners[k];
        const float* at = c < in.coordinateCount ? in.coordinates + 3 * uint64_t(c) : kZero;
        float* v = reinterpret_cast<float*>(out);
        _mm_storeu_ps(v, _mm_setr_ps(at[0], at[1], at[2], normal[0]));
        _mm_storeu_ps(v + 4, middle);
        _mm_storeu_ps(v + 8, flat.last);
    }
    return out;
}

// How a face of n >= 4 corners becomes triangles: the ear clipping's corner
// positions where its fan would fold it; otherwise the fan, whose turns are
// at hand when LoadFanTurns could take them.
struct FacePlan {
    const uint32_t* clipped;  // null: the fan
    bool turned;
    FanTurns fan;
};

// False when memory for the clipping ran out (reported).
bool PlanFace(const FaceSetInput& in, const uint32_t* face, uint64_t n, PolygonScratch* scratch, FacePlan* plan,
              const DiagnosticSink* sink) {
    plan->clipped = nullptr;
    plan->turned = LoadFanTurns(in, face, n, &plan->fan);
    if (plan->turned && FanPlainlyCovers(plan->fan, n)) return true;
    if (!FanFoldsFace(in.coordinates, in.coordinateCount, face, n)) return true;
    const ClipResult result = EarClipFace(scratch, in.coordinates, in.coordinateCount, face, n, &plan->clipped, sink);
    if (result == kClipKeepFan) plan->clipped = nullptr;
    return result != kClipOutOfMemory;
}

bool WriteFlatFaces(const FaceSetInput& in, bool counterClockwise, const uint32_t* colours, SceneVertex* out,
                    PolygonScratch* scratch, const DiagnosticSink* sink) {
    const FlatFaces flat = StartFlatFaces(in, counterClockwise, colours);
    const uint32_t* indices = in.coordinateIndices;
    const uint64_t indexCount = in.coordinateIndexCount;
    float normal[3];
    for (uint64_t p = 0; p < indexCount;) {
        uint64_t q = p;
        while (q < indexCount && indices[q] != 0xFFFFFFFFu) ++q;
        const uint64_t n = q - p;
        FacePlan plan;
        plan.clipped = nullptr;
        plan.turned = false;
        if (n >= 4 && !PlanFace(in, indices + p, n, scratch, &plan, sink)) return false;
        if (plan.clipped) {
            for (uint64_t t = 0; t + 2 < n; ++t) {
                const uint32_t* c = plan.clipped + 3 * t;
                FaceNormal(in, indices[p + c[0]], indices[p + c[1]], indices[p + c[2]], counterClockwise, normal);
                out = WriteFlatTriangle(flat, indices[p + c[0]], indices[p + c[1]], indices[p + c[2]], normal, out);
            }
        } else if (plan.turned) {
            for (uint64_t k = 0; k + 2 < n; ++k) {
                UnitNormal(plan.fan.turn[k], counterClockwise, normal);
                out = WriteFlatTriangle(flat, indices[p], indices[p + k + 1], indices[p + k + 2], normal, out);
            }
        } else {
            for (uint64_t i = p + 1; i + 1 < q; ++i) {
                FaceNormal(in, indices[p], indices[i], indices[i + 1], counterClockwise, normal);
                out = WriteFlatTriangle(flat, indices[p], indices[i], indices[i + 1], normal, out);
            }
        }
        p = q + 1;
    }
    return true;
}

}  // namespace

bool BuildFaceSetMesh(FaceSetInput* input, SceneMesh* mesh, const ColourSource* colours, bool counterClockwise,
                      bool solid, const TextureTransform* textureTransform, VertexArena* arena,
                      const DiagnosticSink* sink) {
    FaceSetInput& in = *input;
    const uint64_t indexCount = in.coordinateIndexCount;
    const uint64_t normalCount = uint64_t(in.normalsEnd - in.normalsBegin) / 3;
    FaceWalk walk;
    walk.input = input;
    walk.normalIndexCount = uint64_t(in.normalIndicesEnd - in.normalIndicesBegin);
    walk.colourIndexCount = uint64_t(in.colourIndicesEnd - in.colourIndicesBegin);
    walk.texIndexCount = uint64_t(in.texCoordIndicesEnd - in.texCoordIndicesBegin);
    walk.generating = false;

    switch (in.normalBinding) {
        case kBindingDefault:
        case kBindingPerVertexIndexed:
            if (walk.normalIndexCount == 0) {
                if (normalCount < indexCount) {
                    walk.generating = true;
                    in.normalBinding = kBindingPerFace;
                } else {
                    in.normalBinding = kBindingPerVertex;
                }
            } else if (normalCount == 0) {
                walk.generating = true;
            } else {
                in.normalBinding = kBindingPerVertexIndexed;
            }
            break;
        case kBindingPerVertex:
        case kBindingPerFace:
            walk.generating = normalCount == 0;
            break;
        default:
            break;
    }
    if (!walk.generating && in.normalBinding == kBindingPerVertexIndexed && walk.normalIndexCount < indexCount) {
        if (!ReportWarning(sink, kCodeInsufficientNormalIndices, 0)) return false;
        in.normalBinding = kBindingOverall;
    }
    if (in.colourBinding == kBindingPerVertexIndexed && walk.colourIndexCount < indexCount) {
        if (!ReportWarning(sink, kCodeInsufficientMaterialIndices, 0)) return false;
        in.colourBinding = kBindingOverall;
    }
    if (in.texCoordBinding == kBindingPerVertexIndexed && walk.texIndexCount < indexCount) {
        if (!ReportWarning(sink, kCodeInsufficientTextureIndices, 0)) return false;
        in.texCoordBinding = kBindingOverall;
    }

    // First pass: count the triangles, warn about collapsed faces.
    uint64_t triangleCount = 0;
    for (uint64_t p = 0; p < indexCount;) {
        uint64_t q = p;
        while (q < indexCount && in.coordinateIndices[q] != 0xFFFFFFFFu) ++q;
        const uint64_t n = q - p;
        if (n >= 3) triangleCount += n - 2;
        else if (n != 0 && !ReportWarning(sink, kCodeCollapsedPolygon, 0)) return false;
        p = q + 1;
    }

    mesh->solid = solid ? 1 : 0;
    mesh->counterClockwise = counterClockwise ? 1 : 0;
    mesh->indicesBegin = mesh->indicesEnd = nullptr;
    mesh->verticesBegin = mesh->verticesEnd = nullptr;
    SceneVertex* vertices = nullptr;
    if (triangleCount != 0) {
        if (triangleCount > UINT64_MAX / 3) return ReportFailure(sink, kCodeOutOfMemory, 0);
        vertices = TakeVertices(arena, triangleCount * 3, sink);
        if (!vertices) return false;
    }
    // A generated normal serves only its own triangle's corners, so one slot
    // for the triangle at hand does (its corners ask for slot 0).
    float generated[3] = {0.0f, 0.0f, 0.0f};
    const float* normals = walk.generating ? generated : in.normalsBegin;
    const uint64_t usableNormals = walk.generating ? 1 : normalCount;

    // Faces that their fan would fold are clipped into ears instead.
    PolygonScratch scratch = StartPolygonScratch(EarClippingSteps(indexCount));
    bool written = true;
    if (walk.generating && in.colourBinding == kBindingOverall && in.texCoordsEnd == in.texCoordsBegin) {
        uint32_t words[4];
        colours->fill(colours, 0, words);
        written = WriteFlatFaces(in, counterClockwise, words, vertices, &scratch, sink);
    } else {
        uint64_t face = 0;
        SceneVertex* out = vertices;
        ColourCache cache = {colours, 0, false, {0, 0, 0, 0}};
        // One triangle by its corners' positions in the coordinate index list,
        // with its cross product when that is at hand.
        auto triangle = [&](uint64_t p0, uint64_t p1, uint64_t p2, const __m128* turn) {
            const uint64_t positions[3] = {p0, p1, p2};
            if (walk.generating && turn) {
                UnitNormal(*turn, counterClockwise, generated);
            } else if (walk.generating) {
                FaceNormal(in, in.coordinateIndices[p0], in.coordinateIndices[p1], in.coordinateIndices[p2],
                           counterClockwise, generated);
            }
            for (uint32_t k = 0; k < 3; ++k)
                WriteVertex(out++, in, CornerAt(walk, positions[k], face), normals, usableNormals, &cache,
                            *textureTransform);
        };
        for (uint64_t p = 0; p < indexCount && written; ++face) {
            uint64_t q = p;
            while (q < indexCount && in.coordinateIndices[q] != 0xFFFFFFFFu) ++q;
            const uint64_t n = q - p;
            FacePlan plan;
            plan.clipped = nullptr;
            plan.turned = false;
            if (n >= 4) written = PlanFace(in, in.coordinateIndices + p, n, &scratch, &plan, sink);
            if (plan.clipped) {
                for (const uint32_t* c = plan.clipped; c < plan.clipped + 3 * (n - 2); c += 3)
                    triangle(p + c[0], p + c[1], p + c[2], nullptr);
            } else {
                for (uint64_t k = 0; k + 2 < n; ++k)
                    triangle(p, p + k + 1, p + k + 2, plan.turned ? &plan.fan.turn[k] : nullptr);
            }
            p = q + 1;
        }
    }
    FreePolygonScratch(&scratch);
    if (!written) return false;
    if (vertices) {
        mesh->verticesBegin = vertices;
        mesh->verticesEnd = vertices + triangleCount * 3;
    }
    return true;
}

// Works in two passes: unit normals are added into the vertices, then each sum is normalised. Each
// triangle weighs the same whatever its area, and normals follow the counter-clockwise order
// without consulting the mesh's flag.
void SmoothNormals(SceneMesh* mesh) {
    SceneVertex* vertices = mesh->verticesBegin;
    const uint64_t vertexCount = uint64_t(mesh->verticesEnd - mesh->verticesBegin);
    for (const uint32_t* t = mesh->indicesBegin; t + 3 <= mesh->indicesEnd; t += 3) {
        if (t[0] >= vertexCount || t[1] >= vertexCount || t[2] >= vertexCount) continue;
        const Vec4 p0 = Point(vertices[t[0]].position);
        const Vec4 n = Cross(Subtract(Point(vertices[t[1]].position), p0), Subtract(Point(vertices[t[2]].position), p0));
        // Triangles without area, such as those repeating an index, add nothing; dividing by their
        // length would spread NaN to every neighbour sharing the vertex.
        if (!CanNormalize(n)) continue;
        const Vec4 unit = Normalised(n);
        for (uint32_t k = 0; k < 3; ++k) {
            float* normal = vertices[t[k]].normal;
            normal[0] += unit.x;
            normal[1] += unit.y;
            normal[2] += unit.z;
        }
    }
    for (uint64_t i = 0; i < vertexCount; ++i) {
        float* normal = vertices[i].normal;
        const Vec4 sum = Point(normal);
        // A vertex used by no triangle, or whose normals cancel out, keeps its sum as it stands.
        // Otherwise, facings +x and +z add to (1,0,1) and become about (0.707, 0, 0.707).
        if (!CanNormalize(sum)) continue;
        const Vec4 unit = Normalised(sum);
        normal[0] = unit.x;
        normal[1] = unit.y;
        normal[2] = unit.z;
    }
}

namespace {

Mat3 IdentityMat3() {
    Mat3 m;
    m.row[0] = {1, 0, 0, 0};
    m.row[1] = {0, 1, 0, 0};
    m.row[2] = {0, 0, 1, 0};
    return m;
}

// A null field means no rotation. The axis is not normalised here, and a non-unit one would give a
// matrix that is no rotation.
Mat3 RotationOf(const float* axisAngle) {
    if (!axisAngle) return IdentityMat3();
    return AxisAngleMatrix({axisAngle[0], axisAngle[1], axisAngle[2], 0.0f}, AngleFromRadians(axisAngle[3]));
}

// Serves as the inverse of a rotation, which holds only for orthogonal matrices.
Mat3 Transposed(const Mat3& m) {
    Mat3 t;
    t.row[0] = {m.row[0].x, m.row[1].x, m.row[2].x, 0.0f};
    t.row[1] = {m.row[0].y, m.row[1].y, m.row[2].y, 0.0f};
    t.row[2] = {m.row[0].z, m.row[1].z, m.row[2].z, 0.0f};
    return t;
}

}  // namespace

// A null field takes its neutral value: no rotation, scale 1, or a zero vector.
Affine TransformFromFields(const float* translation, const float* rotation, const float* scale,
                           const float* scaleOrientation, const float* centre) {
    const Mat3 orientation = RotationOf(scaleOrientation);
    Mat3 diagonal = IdentityMat3();
    if (scale) {
        diagonal.row[0].x = scale[0];
        diagonal.row[1].y = scale[1];
        diagonal.row[2].z = scale[2];
    }
    // Points are row vectors, so the leftmost factor acts first: undo the scale orientation, scale
    // along the axes, restore the orientation, then rotate. Reordering the factors changes the
    // result.
    const Mat3 linear =
        MulMat3(MulMat3(MulMat3(Transposed(orientation), diagonal), orientation), RotationOf(rotation));
    const float c[3] = {centre ? centre[0] : 0.0f, centre ? centre[1] : 0.0f, centre ? centre[2] : 0.0f};
    const float t[3] = {translation ? translation[0] : 0.0f, translation ? translation[1] : 0.0f,
                        translation ? translation[2] : 0.0f};
    Affine result;
    for (uint32_t i = 0; i < 3; ++i) result.row[i] = linear.row[i];
    const Vec4& r0 = linear.row[0];
    const Vec4& r1 = linear.row[1];
    const Vec4& r2 = linear.row[2];
    // Expands (p - c) * linear + c + t, so the centre stays put apart from the translation. With
    // scale 2 and centre x = 1 the x offset is -2 + 1 = -1: x = 1 stays at 1 and x = 3 goes to 5.
    result.row[3] = {-(c[0] * r0.x + c[1] * r1.x + c[2] * r2.x) + c[0] + t[0],
                     -(c[0] * r0.y + c[1] * r1.y + c[2] * r2.y) + c[1] + t[1],
                     -(c[0] * r0.z + c[1] * r1.z + c[2] * r2.z) + c[2] + t[2], 1.0f};
    return result;
}

/*
 * Copies one mesh, an STL solid or a scene mesh, into vertex and index arrays the caller has sized
 * for it. FillMeshStream picks the filler by document kind; vertices go out attribute by attribute
 * through Put, or as one block when source and destination share a layout. The writer is the only
 * state carried between calls: its pointers and base vertex move forward, so it is initialised
 * once and the meshes are then filled one after another.
 */
#include "render/geometry/vertex_stream.h"

#include "foundation/bytes.h"

#include <xmmintrin.h>

namespace {

// Byte offsets of the GpuVertex fields in StreamAttribute order: two 12-byte vectors, four 4-byte
// colours, then the texture coordinate at 40, ending at 48. They must change together with the
// struct and the enum.
constexpr uint32_t kGpuOffsets[kStreamAttributeCount] = {0, 12, 24, 28, 32, 36, 40};

// All seven attributes go to one GpuVertex array: scene vertices, which have
// that layout, are then copied as they stand.
bool IsGpuVertexLayout(const VertexStreamWriter* writer) {
    const uint8_t* base = writer->attributes[0].data;
    if (!base) return false;
    for (uint32_t a = 0; a < kStreamAttributeCount; ++a) {
        // One unwanted or differently strided attribute is enough to refuse, because a block copy
        // writes all 48 bytes of every vertex.
        if (writer->attributes[a].data != base + kGpuOffsets[a] || writer->attributes[a].stride != sizeof(GpuVertex))
            return false;
    }
    return true;
}

// Valid only once IsGpuVertexLayout has returned true: it steps by the vertex size instead of each
// stride and does not test for null.
void AdvanceAll(VertexStreamWriter* writer, uint64_t vertices) {
    for (uint32_t a = 0; a < kStreamAttributeCount; ++a) writer->attributes[a].data += vertices * sizeof(GpuVertex);
}

}  // namespace

void InitGpuVertexWriter(VertexStreamWriter* writer, GpuVertex* vertices, uint32_t* indices) {
    uint8_t* base = reinterpret_cast<uint8_t*>(vertices);
    for (uint32_t a = 0; a < kStreamAttributeCount; ++a) {
        // Without a vertex array every pointer must be exactly null; null plus an offset would
        // pass the test in Put and be written to.
        writer->attributes[a].data = base ? base + kGpuOffsets[a] : nullptr;
        writer->attributes[a].stride = sizeof(GpuVertex);
    }
    writer->indices = indices;
    writer->baseVertex = 0;
}

namespace {

// The step is the stride, not Size, so interleaved and separate arrays both work. An unwanted
// attribute stays null.
template <uint32_t Size>
inline void Put(StreamDestination* destination, const void* source) {
    if (!destination->data) return;
    __builtin_memcpy(destination->data, source, Size);
    destination->data += destination->stride;
}

// Repeating the top three bits at the bottom spreads 0..31 over the full 0..255: 31 gives 248 | 7
// = 255, 16 gives 128 | 4 = 132.
uint32_t Widen5(uint32_t c) { return (c << 3) | (c >> 2); }

// A 15-bit attribute colour as bytes R, G, B, A.
uint32_t AttributeColour(uint16_t word, uint32_t mode) {
    // Bit 15 is ignored. The word 0x7C00 has only the high field set: red with kColourRedHigh
    // (0xFF0000FF), otherwise blue (0xFFFF0000).
    const uint32_t low = Widen5(word & 31), middle = Widen5((word >> 5) & 31), high = Widen5((word >> 10) & 31);
    const uint32_t red = mode == kColourRedHigh ? high : low;
    const uint32_t blue = mode == kColourRedHigh ? low : high;
    return red | middle << 8 | blue << 16 | 0xFF000000u;
}

void FillStlSolid(const StlBody& body, const StlSolid& solid, VertexStreamWriter* writer) {
    const uint32_t count = solid.triangleCount;
    if (count == 0) return;
    uint32_t mode = kColourNone;
    if (solid.hasColours) mode = body.producer.colourConvention == kColourRedHigh ? kColourRedHigh : kColourRedLow;
    StreamDestination* a = writer->attributes;
    const uint32_t zero = 0;
    const float noTexCoord[2] = {0, 0};
    for (uint32_t t = 0; t < count; ++t) {
        const StlTriangle& record = solid.triangles[t];
        float vertices[3][3];
        __builtin_memcpy(vertices, record.vertices, sizeof(vertices));
        float normal[3];
        if (solid.hasNormals) {
            __builtin_memcpy(normal, record.normal, sizeof(normal));
        } else {
            const float e1[3] = {vertices[1][0] - vertices[0][0], vertices[1][1] - vertices[0][1],
                                 vertices[1][2] - vertices[0][2]};
            const float e2[3] = {vertices[2][0] - vertices[0][0], vertices[2][1] - vertices[0][1],
                                 vertices[2][2] - vertices[0][2]};
            // e1 x e2 points to the side from which the corners run counter-clockwise: (0,0,0),
            // (1,0,0), (0,1,0) give (0,0,1).
            const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
            // A facet of zero area gives no pixels, so its NaN normal is never seen.
            // The instruction itself: the library call would need a C runtime.
            const float length = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(n[0] * n[0] + n[1] * n[1] + n[2] * n[2])));
            for (int i = 0; i < 3; ++i) normal[i] = n[i] / length;
        }
        const uint32_t diffuse = mode == kColourNone ? 0xFFFFFFFFu : AttributeColour(record.attribute, mode);
        for (int v = 0; v < 3; ++v) {
            Put<12>(&a[kStreamPosition], vertices[v]);
            Put<12>(&a[kStreamNormal], normal);
            Put<4>(&a[kStreamAmbient], &zero);
            Put<4>(&a[kStreamDiffuse], &diffuse);
            // STL draws with a black specular material and the white texture:
            // zeros keep the buffer defined.
            Put<4>(&a[kStreamSpecular], &zero);
            Put<4>(&a[kStreamEmission], &zero);
            Put<8>(&a[kStreamTexCoord], noTexCoord);
        }
    }
    // Corners are not shared between facets, so the indices simply count up: base vertex 6 and two
    // triangles give 6 to 11, and the next mesh starts at 12.
    if (writer->indices) {
        const uint32_t b = writer->baseVertex;
        uint32_t* indices = writer->indices;
        for (uint32_t i = 0; i < 3 * count; ++i) indices[i] = b + i;
        writer->indices = indices + 3 * uint64_t(count);
    }
    writer->baseVertex += 3 * count;
}

void FillSceneMesh(const SceneMesh& mesh, VertexStreamWriter* writer) {
    StreamDestination* a = writer->attributes;
    const uint64_t vertexCount = uint64_t(mesh.verticesEnd - mesh.verticesBegin);
    if (IsGpuVertexLayout(writer)) {
        // The scene vertex is the GPU vertex.
        static_assert(sizeof(SceneVertex) == sizeof(GpuVertex), "one layout");
        // Position has offset 0, so its pointer is also the start of the whole vertex.
        CopyBytes(a[kStreamPosition].data, mesh.verticesBegin, vertexCount * sizeof(GpuVertex));
        AdvanceAll(writer, vertexCount);
    } else {
        for (const SceneVertex* v = mesh.verticesBegin; v != mesh.verticesEnd; ++v) {
            Put<12>(&a[kStreamPosition], v->position);
            Put<12>(&a[kStreamNormal], v->normal);
            Put<4>(&a[kStreamAmbient], &v->ambient);
            Put<4>(&a[kStreamDiffuse], &v->diffuse);
            Put<4>(&a[kStreamSpecular], &v->specular);
            Put<4>(&a[kStreamEmission], &v->emissive);
            Put<8>(&a[kStreamTexCoord], v->texCoord);
        }
    }
    const uint32_t b = writer->baseVertex;
    if (writer->indices) {
        uint32_t* out = writer->indices;
        // Clockwise meshes swap the second and third corner.
        const uint32_t second = mesh.counterClockwise ? 1 : 2, third = mesh.counterClockwise ? 2 : 1;
        // An empty index range means that each three consecutive vertices form a triangle. In both
        // branches the division drops an incomplete last triangle.
        if (mesh.indicesBegin != mesh.indicesEnd) {
            const uint64_t triangles = uint64_t(mesh.indicesEnd - mesh.indicesBegin) / 3;
            const uint32_t* in = mesh.indicesBegin;
            for (uint64_t t = 0; t < triangles; ++t, in += 3, out += 3) {
                out[0] = b + in[0];
                // With b = 10, a clockwise triple 4, 5, 6 comes out as 14, 16, 15. The normals are
                // copied unchanged.
                out[1] = b + in[second];
                out[2] = b + in[third];
            }
        } else {
            const uint64_t triangles = vertexCount / 3;
            for (uint64_t t = 0; t < triangles; ++t, out += 3) {
                const uint32_t first = b + uint32_t(3 * t);
                out[0] = first;
                out[1] = first + second;
                out[2] = first + third;
            }
        }
        writer->indices = out;
    }
    // Grows by the vertices written, not the indices, and also when no indices are wanted, so
    // later meshes still refer to their own vertices.
    writer->baseVertex = b + uint32_t(vertexCount);
}

}  // namespace

// The mesh number counts solids in an STL document and scene meshes otherwise; it must be in
// range, as it is used directly as an array index.
bool FillMeshStream(const MeshDocument* document, uint32_t mesh, VertexStreamWriter* writer) {
    if (IsStlKind(document->kind)) FillStlSolid(document->stl, document->stl.solids[mesh], writer);
    else FillSceneMesh(document->scene.meshes[mesh], writer);
    return true;
}

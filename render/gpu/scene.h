// Scene preparation: a mesh document turned into what the GPU draws with the
// renderer's pipeline — one vertex, one index and one instance buffer for the
// whole document, a constant buffer per material, a texture view and sampler
// per texture, per-mesh draw records, per-node records, the billboards and the
// world-space bounding box. Windows only.
#pragma once

#include "image/image.h"
#include "mesh/mesh_document.h"
#include "render/gpu/render_device.h"
#include "render/geometry/mesh_queries.h"
#include "render/geometry/vector_math.h"
#include "render/geometry/vertex_stream.h"

struct NodeRecord {
    uint32_t mesh;    // kNoIndex: the node shows no mesh
    float world[12];  // rows x, y, z of the linear part, then the translation
};

struct DrawRecord {
    uint32_t firstIndex;  // position of the mesh's first index in the index buffer
    uint32_t triangleCount;
    ID3D11ShaderResourceView* texture;
    ID3D11SamplerState* sampler;
    ID3D11Buffer* material;
    uint32_t twoSided;     // 0 or 0xFFFFFFFF
    uint32_t alphaTested;  // 0 or 0xFFFFFFFF
};

// The slot-1 vertex data: object-to-world rows x, y, z and translation, then
// the rows of the normal matrix.
struct InstanceRecord {
    float world[12];
    float normal[9];
};
static_assert(sizeof(InstanceRecord) == 84, "the per-node instance record");

// A billboard node and the number of nodes whose matrices it governs (itself
// and its subtree, which follow it in the node array).
struct BillboardRecord {
    uint32_t node;
    uint32_t count;
};

// One per distinct texture location.
struct ImageRecord {
    TextSlice location;
    Utf16* path;                     // in the scene heap
    ID3D11ShaderResourceView* view;  // null when the image could not be loaded
    uint8_t hasTransparentTexels;
};

// One per document texture, in document order.
struct TextureRecord {
    ID3D11ShaderResourceView* view;  // the image record's, not owned
    ID3D11SamplerState* sampler;     // owned; null when its creation failed
    uint8_t hasTransparentTexels;
};

struct MeshScene {
    HeapHandle heap;  // destroyed by ReleaseScene
    uint32_t meshCount;
    uint32_t nodeCount;
    NodeRecord* nodes;
    const uint8_t* shownFlags;  // owned by the caller; null: every node is shown
    DrawRecord* draws;
    GpuBuffer vertexBuffer;
    GpuBuffer indexBuffer;
    ImageRecord* imagesBegin;
    ImageRecord* imagesEnd;
    TextureRecord* texturesBegin;
    TextureRecord* texturesEnd;
    ID3D11Buffer** materialsBegin;
    ID3D11Buffer** materialsEnd;
    float boxMinimum[3];  // world space; +infinity when nothing is drawn
    float boxMaximum[3];  // -infinity when nothing is drawn
    GpuBuffer instanceBuffer;
    BillboardRecord* billboards;
    uint32_t billboardCount;
    // PrepareMeshScene's scenes: the device their objects were made on (a
    // reference), so that a scene is never shown on another; null otherwise.
    ID3D11Device* device;
};

// How scene preparation recognises the texture files it decodes itself: the
// viewer takes every image kind (ParseImage), the mesh thumbnailer only
// bitmaps and TIM images. Whatever it does not parse goes to GDI+.
typedef bool (*TextureParser)(ImageDocument* image, const uint8_t* first, const uint8_t* end,
                              const DiagnosticSink* sink);

// What the loader calls: creates a scene heap, the scene record in it and
// prepares the scene's arrays, then makes sure the view has a device
// (EnsureRenderDevice with the real sink; the loader has started it early)
// and finishes the scene with every image kind, on a reference of its own to
// the device, since the window's thread may drop the view's device meanwhile.
// A scene whose device is no longer the view's is released and built again,
// twice at most, then the loss is reported. Null when there is no device or
// the build failed (everything made for it released), and when the cancelled
// flag (null for none) is found set between the steps.
MeshScene* PrepareMeshScene(RenderDevice* device, WindowTarget* target, HWND window, volatile uint32_t* lock,
                            const MeshDocument* document, const Utf16* documentPath, const uint8_t* shownFlags,
                            const DiagnosticSink* sink, const volatile uint8_t* cancelled = nullptr);

// Fills the scene record; every array lives in the heap, which the record
// keeps. On failure every GPU object made for it is released again (the heap
// stays the caller's to destroy) and the result is false. The lock (null for
// none) guards the immediate context while mip maps are generated and stream
// buffers mapped. The streams reach the device as HeapArrayUsage says.
bool BuildScene(MeshScene* scene, RenderDevice* device, volatile uint32_t* lock, const Utf16* documentPath,
                const MeshDocument* document, const uint8_t* shownFlags, HeapHandle heap, TextureParser parser,
                const DiagnosticSink* sink);

// Where the vertex and index streams are written. Immutable buffers take a
// copy of heap arrays: the right thing for a hardware device, which keeps them
// in its own memory. A software device draws from ordinary memory, so the
// streams go straight into dynamic buffers mapped for writing (and the box is
// read back from there), which saves the copies and the upload. Heap arrays
// written before there was a device can also be copied into such buffers:
// Wine's devices copy a buffer's initial data through system memory before
// the driver has it, which for a million triangles (156 MB) took about 240 ms
// there against 50 ms for one copy into a buffer mapped for writing.
enum SceneBufferUsage : uint32_t {
    kSceneBuffersImmutable,
    kSceneBuffersWrittenInPlace,
    kSceneBuffersCopiedInPlace,
};

// How the heap arrays of PrepareSceneArrays reach the device: copied into
// mapped buffers under Wine, immutable copies everywhere else.
SceneBufferUsage HeapArrayUsage();

// BuildScene with the choice of stream buffers.
bool BuildSceneWithBuffers(MeshScene* scene, RenderDevice* device, volatile uint32_t* lock, const Utf16* documentPath,
                           const MeshDocument* document, const uint8_t* shownFlags, HeapHandle heap,
                           TextureParser parser, SceneBufferUsage usage, const DiagnosticSink* sink);

// The arrays of a scene being built, in the scene heap. The statistics go once
// the draw ranges are written, the vertex, index and instance arrays once
// their GPU copies exist; nodes, draws and billboards stay with the scene.
// Vertices and indices written in place live in the mapped GPU buffers
// instead, which the scene already holds.
struct SceneArrays {
    SceneBufferUsage usage;
    uint32_t meshCount;
    uint32_t nodeCount;
    uint64_t vertexCount;
    uint32_t indexCount;
    MeshStats* stats;
    GpuVertex* vertices;
    uint32_t* indices;
    bool vertexBufferMapped;
    bool indexBufferMapped;
    DrawRecord* draws;
    NodeRecord* nodes;
    BillboardRecord* billboards;
    InstanceRecord* instances;
};

// BuildScene in its two halves, so that the loader can do the first while the
// device starts. The first needs no device: the streams in heap arrays, each
// draw's range, the node and instance records, the billboards and the box;
// false only when memory runs out (reported; nothing to release but the heap).
// The arrays go to the device as the usage says (kSceneBuffersImmutable or
// kSceneBuffersCopiedInPlace).
bool PrepareSceneArrays(MeshScene* scene, SceneArrays* arrays, const MeshDocument* document, const uint8_t* shownFlags,
                        HeapHandle heap, const DiagnosticSink* sink, SceneBufferUsage usage = HeapArrayUsage());
// The second, on the device: textures, materials, each draw's states and the
// stream buffers, then the records go to the scene. Arrays copied into mapped
// buffers are copied with the lock let go (the lock, null for none, is held
// for the map and the unmap). On failure every GPU
// object made for it is released again and the result is false; so too when
// the cancelled flag (null for none) is found set between two textures.
bool FinishScene(MeshScene* scene, SceneArrays* arrays, RenderDevice* device, volatile uint32_t* lock,
                 const Utf16* documentPath, const MeshDocument* document, HeapHandle heap, TextureParser parser,
                 const DiagnosticSink* sink, const volatile uint8_t* cancelled = nullptr);

// One image record per distinct location, one texture record with its own
// sampler per document texture. GDI+ is started around the work. The record
// arrays end at *texturesEnd / *imagesEnd, which stand behind what was made
// even when the result is false (so that it can be released). False, with
// nothing reported, when the cancelled flag (null for none) is found set
// before a texture.
bool LoadSceneTextures(const MeshDocument* document, const Utf16* documentPath, TextureRecord** texturesBegin,
                       TextureRecord** texturesEnd, ImageRecord** imagesBegin, ImageRecord** imagesEnd,
                       RenderDevice* device, volatile uint32_t* lock, HeapHandle heap, TextureParser parser,
                       const DiagnosticSink* sink, const volatile uint8_t* cancelled = nullptr);

// Writes count material buffers from the cursor on (the document's materials
// in order); a buffer that cannot be created takes the default material.
void CreateMaterialBuffers(RenderDevice* device, const MeshDocument* document, ID3D11Buffer** cursor, uint32_t count,
                           ID3D11Buffer* emissiveOnly, ID3D11Buffer* defaultMaterial, const DiagnosticSink* sink);

// Pre-order over the node's subtree: writes each node's world matrix into the
// record at base + node x stride (its first 12 floats after the mesh index)
// and appends a billboard record at the cursor for every billboard node. The
// cursor's end bounds the appends.
struct BillboardCursor {
    BillboardRecord* next;
    BillboardRecord* end;
};
void ComputeNodeMatrices(const MeshDocument* document, uint32_t node, NodeRecord* base, uint64_t stride,
                         const Affine* parentWorld, BillboardCursor* billboards);

// Releases every GPU object of the scene (not the device's shared material
// buffers) and destroys its heap, the record included when it lives there.
void ReleaseScene(MeshScene* scene, RenderDevice* device);

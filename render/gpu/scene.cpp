#include "render/gpu/scene.h"

#include "foundation/bytes.h"
#include "foundation/fileview.h"
#include "foundation/memory.h"
#include "render/geometry/mesh_queries.h"
#include "render/geometry/vertex_stream.h"
#include "render/gpu/gdiplus_texture.h"
#include "render/gpu/render_pipeline.h"

namespace {

// Far deeper than any loader nests its scenes; the bound keeps a malformed
// tree from exhausting the worker thread's stack.
constexpr uint32_t kMaxNodeDepth = 1024;
// The largest 2D texture Direct3D 11 accepts; a bigger picture would only be
// decoded to be refused.
constexpr uint32_t kMaxTextureSide = 16384;
// The set value of a draw record's flags, matching the 0 or 0xFFFFFFFF that ShadingConstants asks
// for.
constexpr uint32_t kAllBits = 0xFFFFFFFFu;

// Unpacks three floats per row: row 1 starts at m[3] and the translation at m[9]. The dropped
// fourth column is put back as 0, 0, 0, 1.
Affine AffineOfRows(const float m[12]) {
    Affine a;
    for (int r = 0; r < 4; ++r) a.row[r] = {m[3 * r], m[3 * r + 1], m[3 * r + 2], r == 3 ? 1.0f : 0.0f};
    return a;
}

// The reverse of AffineOfRows: w is dropped, so four rows fill 12 floats and the three rows of a
// normal matrix fill 9.
void StoreRows(const Vec4* rows, int count, float* out) {
    for (int r = 0; r < count; ++r) {
        out[3 * r] = rows[r].x;
        out[3 * r + 1] = rows[r].y;
        out[3 * r + 2] = rows[r].z;
    }
}

// The stride is in bytes, so NodeRecord may be the head of a larger record. Its 64-bit type also
// keeps the product from wrapping at 32 bits.
NodeRecord* RecordAt(NodeRecord* base, uint64_t stride, uint32_t node) {
    return reinterpret_cast<NodeRecord*>(reinterpret_cast<uint8_t*>(base) + node * stride);
}

// Writes the node's matrix, then goes through its children depth first. parentWorld is the frame
// the node's own rows are relative to: the model transform at the root, or the identity directly
// below a billboard.
void VisitNode(const MeshDocument* document, uint32_t node, NodeRecord* base, uint64_t stride,
               const Affine* parentWorld, BillboardCursor* billboards, uint32_t nodeCount, uint32_t depth) {
    const NodeTransform transform = GetNodeTransform(document, node);
    Affine world, childParent;
    if (transform.kind == kTransformFixed) {
        Affine local;
        for (int r = 0; r < 4; ++r) local.row[r] = transform.rows[r];
        // Points are row vectors, so the local transform stands on the left and is applied first.
        world = MulAffine(local, *parentWorld);
        childParent = world;
    } else {
        // The subtree is kept relative to the billboard's own frame, which every
        // frame completes towards the eye.
        world = *parentWorld;
        // The billboard itself stores its parent's matrix; its children start again from the
        // identity. For a billboard inside another, the stored matrix is therefore relative to the
        // outer one.
        childParent.row[0] = {1, 0, 0, 0};
        childParent.row[1] = {0, 1, 0, 0};
        childParent.row[2] = {0, 0, 1, 0};
        childParent.row[3] = {0, 0, 0, 1};
        // A full array loses the record but not the walk. PlaceNodes gives one slot per node.
        if (billboards->next < billboards->end) {
            billboards->next->node = node;
            billboards->next->count = SubtreeSize(document, node) + 1;
            ++billboards->next;
        }
    }
    StoreRows(world.row, 4, RecordAt(base, stride, node)->world);
    // The node at the limit still gets its matrix; nodes below it keep what the caller stored in
    // their records, which in PlaceNodes is the model transform.
    if (depth >= kMaxNodeDepth) return;
    const uint32_t children = ChildCount(document, node);
    for (uint32_t i = 0; i < children; ++i) {
        const uint32_t child = ChildNode(document, node, i);
        // A child index out of range would write past the end of the records, so it is passed
        // over.
        if (child < nodeCount) VisitNode(document, child, base, stride, &childParent, billboards, nodeCount, depth + 1);
    }
}

// The code page counts because equal bytes can spell different names in different code pages.
// Bytes are compared exactly, so names that differ only in case are separate images.
bool SameLocation(const TextSlice& a, const TextSlice& b) {
    return a.length == b.length && a.codePage == b.codePage && CompareBytes(a.bytes, b.bytes, a.length) == 0;
}

// The document's folder (up to and including its last separator) followed by
// the location as it stands, null-terminated; an empty location gives an
// empty path.
Utf16* TexturePath(const Utf16* documentPath, const TextSlice& location, HeapHandle heap, const DiagnosticSink* sink) {
    // The length runs past the last separator of either kind: "C:\a\b.wrl" gives 5, which keeps
    // "C:\a\". A null document path, or one without a separator, gives 0 and leaves the location
    // alone.
    size_t folderLength = 0;
    for (size_t i = 0; location.length && documentPath && documentPath[i]; ++i) {
        if (documentPath[i] == u'\\' || documentPath[i] == u'/') folderLength = i + 1;
    }
    // A multi-byte text never takes more UTF-16 units than it has bytes.
    Utf16* path = AllocArrayOf<Utf16>(heap, uint64_t(folderLength) + location.length + 1, sink);
    if (!path) return nullptr;
    CopyBytes(path, documentPath, folderLength * sizeof(Utf16));
    size_t length = folderLength;
    if (location.length) {
        length += PlatformMultiByteToUtf16(location.codePage, location.bytes, location.length, path + folderLength,
                                           location.length);
    }
    // Placed by the length really converted, which can be less than was reserved: a two-byte UTF-8
    // character becomes one unit.
    path[length] = 0;
    return path;
}

// Decodes sub-image 0 with our own decoders into a single-level texture. False
// only when the pixel buffer cannot be had.
bool UploadDecodedImage(ImageRecord* image, const ImageDocument& decoded, ID3D11Device* device, HeapHandle heap,
                        const DiagnosticSink* sink) {
    // A picture without usable pixels is no failure: the view stays null and SetDrawState keeps
    // the default texture.
    if (SubImageCount(decoded) == 0) return true;
    const SubImageInfo info = GetSubImageInfo(decoded, 0);
    if (info.width == 0 || info.height == 0 || info.width > kMaxTextureSide || info.height > kMaxTextureSide) {
        return true;
    }
    // At the largest size allowed this is 16384 * 16384 = 268,435,456 pixels, or 1 GiB at four
    // bytes each.
    const uint64_t count = uint64_t(info.width) * info.height;
    uint32_t* pixels = AllocArrayOf<uint32_t>(heap, count, sink);
    if (!pixels) return false;
    // A failed decode also ends in success with a null view. Only the missing pixel buffer stops
    // the build.
    if (DecodeSubImage(decoded, 0, pixels, sink)) {
        for (uint64_t i = 0; i < count; ++i) {
            // The whole word has to be 0, colour and alpha alike; a texel with alpha 0 and a
            // colour left in it does not count. One match settles the flag.
            if (pixels[i] == 0) {
                image->hasTransparentTexels = 1;
                break;
            }
        }
        // Rows are bottom-up as decoded, so the texture's first row is the
        // picture's bottom row, as texture coordinate t grows upwards.
        image->view =
            CreateTexture(device, info.width, info.height, kOffscreenFormat, false, pixels, info.width * 4, sink);
    }
    PlatformHeapFree(heap, pixels);
    return true;
}

// False only when memory runs out.
bool LoadImage(ImageRecord* image, const Utf16* documentPath, RenderDevice* device, volatile uint32_t* lock,
               HeapHandle heap, TextureParser parser, const DiagnosticSink* sink) {
    // The path stays in the record and in the scene's heap, whether or not the file can be opened.
    image->path = TexturePath(documentPath, image->location, heap, sink);
    if (!image->path) return false;
    FileView file;
    // A file that cannot be opened leaves the view null, and the mesh is drawn with the default
    // texture.
    if (!OpenFileView(&file, image->path, sink)) return true;
    bool ok = true;
    ImageDocument decoded = {};
    // An empty file skips the parser and goes to the fallback. A file the parser accepts does not,
    // even when its pixels then fail to decode.
    if (file.size != 0 && parser(&decoded, file.data, file.data + file.size, sink)) {
        ok = UploadDecodedImage(image, decoded, device->device, heap, sink);
        ReleaseImage(&decoded);
    } else {
        // A parser that gave up may have left parts in the document. The record starts out zeroed,
        // so releasing it also works when the parser did not run.
        ReleaseImage(&decoded);
        // GDI+ is given the path rather than the view. Its outcome does not touch ok, so a picture
        // it cannot read does not end the build.
        image->view = LoadTextureWithGdiPlus(device->device, lock, &image->hasTransparentTexels, image->path, sink);
    }
    CloseFileView(&file);
    return ok;
}

// A null result is tolerated: SetDrawState then keeps the device's default sampler.
ID3D11SamplerState* CreateTextureSampler(ID3D11Device* device, const SceneTexture& texture,
                                         const DiagnosticSink* sink) {
    D3D11_SAMPLER_DESC description = {};
    description.Filter = D3D11_FILTER_ANISOTROPIC;
    // Only the exact value 1 repeats the picture; other values stretch its edge texels outwards.
    description.AddressU = texture.repeatS == 1 ? D3D11_TEXTURE_ADDRESS_WRAP : D3D11_TEXTURE_ADDRESS_CLAMP;
    description.AddressV = texture.repeatT == 1 ? D3D11_TEXTURE_ADDRESS_WRAP : D3D11_TEXTURE_ADDRESS_CLAMP;
    description.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
    description.MipLODBias = 0;
    // The highest degree of anisotropy Direct3D 11 allows.
    description.MaxAnisotropy = 16;
    description.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    description.MinLOD = 0;
    description.MaxLOD = 3.402823466e38f;
    ID3D11SamplerState* sampler = nullptr;
    if (!CreateSamplerStateChecked(device, &sampler, &description, sink)) return nullptr;
    return sampler;
}

// Opacity is the complement of transparency, so 0.25 gives a coverage of 0.75. Shininess is scaled
// to the exponent, so 0.2 gives 25.6. A shininess of exactly 0 switches the highlight off: the
// specular colour stays black and the exponent is 1.
MaterialConstants SceneMaterialConstants(const SceneMaterial& m) {
    MaterialConstants c = {};
    for (int i = 0; i < 3; ++i) {
        c.emissive[i] = m.emissive[i];
        c.ambient[i] = m.ambient[i];
        c.diffuse[i] = m.diffuse[i];
    }
    c.coverage = 1.0f - m.transparency;
    if (m.shininess != 0.0f) {
        for (int i = 0; i < 3; ++i) c.specular[i] = m.specular[i];
        c.specularExponent = 128.0f * m.shininess;
    } else {
        c.specularExponent = 1.0f;
    }
    return c;
}

// Red is in the lowest byte and opacity in the highest. 0xFF0080FF gives red 1, green 128 / 255 =
// about 0.502, blue 0 and coverage 1. The other colours stay black, so such a material is purely
// diffuse.
MaterialConstants BaseColourConstants(uint32_t colour) {
    MaterialConstants c = {};
    // 1 / 255, rounded to a float.
    const float kByteScale = 0.003921569f;
    c.diffuse[0] = float(colour & 0xFF) * kByteScale;
    c.diffuse[1] = float(colour >> 8 & 0xFF) * kByteScale;
    c.diffuse[2] = float(colour >> 16 & 0xFF) * kByteScale;
    c.coverage = float(colour >> 24) / 255.0f;
    c.specularExponent = 1.0f;
    return c;
}

// Releases the scene's GPU objects; the arrays stay in the heap.
[[gnu::cold]]
void ReleaseSceneObjects(MeshScene* scene) {
    // Safe to repeat: released pointers become null and the ranges below become empty.
    ReleaseAndClear(&scene->vertexBuffer.buffer);
    ReleaseAndClear(&scene->indexBuffer.buffer);
    ReleaseAndClear(&scene->instanceBuffer.buffer);
    scene->vertexBuffer.count = scene->indexBuffer.count = scene->instanceBuffer.count = 0;
    // Every entry holds a reference, the device's shared buffers included, so
    // that a scene outliving its device's pipeline releases nothing twice.
    for (ID3D11Buffer** material = scene->materialsBegin; material != scene->materialsEnd; ++material) {
        ReleaseAndClear(material);
    }
    scene->materialsEnd = scene->materialsBegin;
    // The images own the views. Textures that show the same picture point to one view between
    // them.
    for (ImageRecord* image = scene->imagesBegin; image != scene->imagesEnd; ++image) ReleaseAndClear(&image->view);
    scene->imagesEnd = scene->imagesBegin;
    for (TextureRecord* texture = scene->texturesBegin; texture != scene->texturesEnd; ++texture) {
        ReleaseAndClear(&texture->sampler);
        // A borrowed pointer, already released through its image, so it is cleared without a
        // release of its own.
        texture->view = nullptr;
    }
    scene->texturesEnd = scene->texturesBegin;
}

// For callers that return its result directly. The heap arrays are not freed here, as they go when
// the owner destroys the heap.
bool FailBuild(MeshScene* scene) {
    ReleaseSceneObjects(scene);
    return false;
}

// An empty record: no GPU objects and a box that holds nothing yet.
void ResetScene(MeshScene* scene, HeapHandle heap, const uint8_t* shownFlags) {
    // Zeroed ranges and pointers let ReleaseSceneObjects run after a failure at any later step.
    // Whatever the record held before is overwritten without a release.
    FillBytes(scene, 0, sizeof *scene);
    scene->heap = heap;
    scene->shownFlags = shownFlags;
    for (int i = 0; i < 3; ++i) {
        // Turned inside out, so the first vertex sets both ends. A scene without a referenced
        // vertex keeps this inverted box, which readers have to expect.
        scene->boxMinimum[i] = __builtin_inff();
        scene->boxMaximum[i] = -__builtin_inff();
    }
}

// One constant buffer per document material.
bool CreateSceneMaterials(MeshScene* scene, RenderDevice* device, const MeshDocument* document, HeapHandle heap,
                          const DiagnosticSink* sink) {
    const uint32_t materialCount = MaterialCount(document);
    // Without materials the range stays empty and SetDrawState uses the default material.
    if (materialCount == 0) return true;
    ID3D11Buffer** materials = AllocArrayOf<ID3D11Buffer*>(heap, materialCount, sink);
    if (!materials) return false;
    // There is no result to test: an entry whose buffer cannot be made gets the default material
    // instead.
    CreateMaterialBuffers(device, document, materials, materialCount, device->emissiveMaterial, device->defaultMaterial,
                          sink);
    scene->materialsBegin = materials;
    // The end is set only once the entries are filled, so a release cannot walk over unwritten
    // pointers.
    scene->materialsEnd = materials + materialCount;
    return true;
}

// Every mesh's statistics and the totals over them.
bool CountMeshes(SceneArrays* arrays, const MeshDocument* document, HeapHandle heap, const DiagnosticSink* sink) {
    arrays->meshCount = MeshCount(document);
    arrays->stats = AllocArrayOf<MeshStats>(heap, arrays->meshCount, sink);
    if (!arrays->stats) return false;
    // Summed in 64 bits so that the limit test below sees the true totals and not wrapped ones.
    uint64_t vertexCount = 0, triangleCount = 0;
    for (uint32_t i = 0; i < arrays->meshCount; ++i) {
        arrays->stats[i] = GetMeshStats(document, i);
        vertexCount += arrays->stats[i].vertexCount;
        triangleCount += arrays->stats[i].triangleCount;
    }
    // Buffer element counts and the stream's base vertex are 32-bit.
    if (vertexCount > 0xFFFFFFFFu || triangleCount * 3 > 0xFFFFFFFFu) return ReportFailure(sink, kCodeOutOfMemory, 0);
    arrays->vertexCount = vertexCount;
    arrays->indexCount = uint32_t(triangleCount * 3);
    return true;
}

// A dynamic buffer of count elements mapped for writing: the memory the
// stream is written into, or null (reported; the buffer released again).
void* CreateMappedBuffer(RenderDevice* device, GpuBuffer* out, uint32_t elementSize, uint64_t count, UINT bindFlags,
                         const DiagnosticSink* sink) {
    *out = GpuBuffer{};
    // Counts that fit 32 bits can still be too many bytes: with 4-byte indices the limit is
    // 1,073,741,823 of them.
    const uint64_t bytes = count * elementSize;
    if (bytes > 0xFFFFFFFFu) {
        // Beyond what a buffer description can say: refused like a bad parameter.
        MapHresult(E_INVALIDARG, sink);
        return nullptr;
    }
    D3D11_BUFFER_DESC description = {};
    description.ByteWidth = UINT(bytes);
    description.Usage = D3D11_USAGE_DYNAMIC;
    description.BindFlags = bindFlags;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    const HRESULT result = device->device->CreateBuffer(&description, nullptr, &out->buffer);
    if (FAILED(result)) {
        out->buffer = nullptr;
        MapHresult(result, sink);
        return nullptr;
    }
    // The buffer stays mapped when this returns; UnmapStreams has to end that before the buffer is
    // released or drawn from.
    void* mapped = MapForWrite(device->context, out->buffer, sink);
    if (!mapped) {
        ReleaseAndClear(&out->buffer);
        return nullptr;
    }
    // Set last, so a failed call leaves the empty buffer, null with count 0.
    out->count = uint32_t(count);
    return mapped;
}

// Heap arrays, or for in-place writing the mapped buffers (an empty stream
// takes a heap array all the same: there is no buffer to map).
bool AllocateStreams(SceneArrays* arrays, MeshScene* scene, RenderDevice* device, HeapHandle heap,
                     const DiagnosticSink* sink) {
    const bool inPlace = arrays->usage == kSceneBuffersWrittenInPlace;
    // Direct3D refuses a buffer of zero bytes, so an empty stream cannot be mapped.
    if (inPlace && arrays->vertexCount) {
        arrays->vertices = static_cast<GpuVertex*>(CreateMappedBuffer(
            device, &scene->vertexBuffer, sizeof(GpuVertex), arrays->vertexCount, D3D11_BIND_VERTEX_BUFFER, sink));
        // The flag records that an Unmap is owed, and UnmapStreams goes by it alone.
        arrays->vertexBufferMapped = arrays->vertices != nullptr;
    } else {
        arrays->vertices = AllocArrayOf<GpuVertex>(heap, arrays->vertexCount, sink);
    }
    // A failure from here on can leave the vertex buffer mapped; WriteSceneArrays unmaps it.
    if (!arrays->vertices) return false;
    if (inPlace && arrays->indexCount) {
        arrays->indices = static_cast<uint32_t*>(CreateMappedBuffer(device, &scene->indexBuffer, sizeof(uint32_t),
                                                                    arrays->indexCount, D3D11_BIND_INDEX_BUFFER, sink));
        arrays->indexBufferMapped = arrays->indices != nullptr;
    } else {
        arrays->indices = AllocArrayOf<uint32_t>(heap, arrays->indexCount, sink);
    }
    if (!arrays->indices) return false;
    arrays->draws = AllocArrayOf<DrawRecord>(heap, arrays->meshCount, sink);
    return arrays->draws != nullptr;
}

// Ends the writing into mapped buffers; a failed build calls it before the
// buffers are released.
void UnmapStreams(SceneArrays* arrays, MeshScene* scene, RenderDevice* device) {
    // With heap arrays both flags are false and the device, which may be null then, is not
    // touched. Clearing the flags makes a second call harmless.
    if (arrays->vertexBufferMapped) device->context->Unmap(scene->vertexBuffer.buffer, 0);
    if (arrays->indexBufferMapped) device->context->Unmap(scene->indexBuffer.buffer, 0);
    arrays->vertexBufferMapped = arrays->indexBufferMapped = false;
}

// A mesh's range of the index stream and the face culling of its statistics.
DrawRecord MeshDrawRange(const MeshStats& stats, uint32_t firstIndex) {
    // firstIndex counts indices, not bytes. The triangle count fits 32 bits because CountMeshes
    // has limited the total. Texture, sampler and material stay null until SetDrawState.
    DrawRecord draw = {};
    draw.firstIndex = firstIndex;
    draw.triangleCount = uint32_t(stats.triangleCount);
    draw.twoSided = stats.twoSided ? kAllBits : 0;
    return draw;
}

// How a mesh is drawn: its texture, sampler and material where it has them,
// the device's defaults where not; an STL mesh takes the one material.
void SetDrawState(DrawRecord* draw, const MeshScene* scene, const RenderDevice* device, const MeshDocument* document,
                  uint32_t mesh) {
    // The defaults go in first, so each test below only has to replace what the mesh really has.
    // The pointers are borrowed: a draw record adds no reference, and the scene or the device has
    // to outlive it.
    draw->texture = device->defaultTexture;
    draw->alphaTested = 0;
    draw->sampler = device->defaultSampler;
    draw->material = device->defaultMaterial;
    const uint32_t materialCount = uint32_t(scene->materialsEnd - scene->materialsBegin);
    // Returns before document->scene is read, which an STL document does not use.
    if (IsStlKind(document->kind)) {
        if (materialCount) draw->material = scene->materialsBegin[0];
        return;
    }
    const SceneMesh& sceneMesh = document->scene.meshes[mesh];
    const uint32_t textureCount = uint32_t(scene->texturesEnd - scene->texturesBegin);
    // The unsigned comparison turns away an index that means no texture just like one that is out
    // of range.
    if (sceneMesh.texture < textureCount) {
        const TextureRecord& texture = scene->texturesBegin[sceneMesh.texture];
        // A picture that failed to load has no view. The mesh then keeps the white default without
        // alpha testing, but still takes the texture's own sampler.
        if (texture.view) {
            draw->texture = texture.view;
            draw->alphaTested = texture.hasTransparentTexels ? kAllBits : 0;
        }
        if (texture.sampler) draw->sampler = texture.sampler;
    }
    if (sceneMesh.material < materialCount) draw->material = scene->materialsBegin[sceneMesh.material];
}

// Every mesh's vertices and indices one after the other, and its range.
void StreamMeshes(SceneArrays* arrays, const MeshDocument* document) {
    VertexStreamWriter writer;
    InitGpuVertexWriter(&writer, arrays->vertices, arrays->indices);
    for (uint32_t i = 0; i < arrays->meshCount; ++i) {
        // Has to be read before FillMeshStream moves the writer on. If mesh 0 writes 36 indices,
        // mesh 1 gets firstIndex 36.
        arrays->draws[i] = MeshDrawRange(arrays->stats[i], uint32_t(writer.indices - arrays->indices));
        FillMeshStream(document, i, &writer);
    }
}

bool AllocateNodeArrays(SceneArrays* arrays, const MeshDocument* document, HeapHandle heap,
                        const DiagnosticSink* sink) {
    arrays->nodeCount = NodeCount(document);
    arrays->nodes = AllocArrayOf<NodeRecord>(heap, arrays->nodeCount, sink);
    // Each allocation is tried only if the one before succeeded, so the last pointer answers for
    // all three. The billboard array is sized for the case that each node is one.
    arrays->billboards = arrays->nodes ? AllocArrayOf<BillboardRecord>(heap, arrays->nodeCount, sink) : nullptr;
    arrays->instances = arrays->billboards ? AllocArrayOf<InstanceRecord>(heap, arrays->nodeCount, sink) : nullptr;
    return arrays->instances != nullptr;
}

// Each node's mesh and world matrix, and a billboard record per billboard
// node; the result stands behind the last billboard record written.
BillboardRecord* PlaceNodes(SceneArrays* arrays, const MeshDocument* document) {
    const Affine model = ModelTransform(document);
    for (uint32_t k = 0; k < arrays->nodeCount; ++k) {
        const uint32_t mesh = NodeMesh(document, k);
        // An index out of range becomes kNoIndex, so later code needs a single comparison before
        // it looks up a draw record.
        arrays->nodes[k].mesh = mesh < arrays->meshCount ? mesh : kNoIndex;
        StoreRows(model.row, 4, arrays->nodes[k].world);  // for nodes the tree walk never reaches
    }
    BillboardCursor cursor = {arrays->billboards, arrays->billboards + arrays->nodeCount};
    // The walk starts at node 0 with the model transform as its parent, so that transform reaches
    // the nodes below through the products.
    ComputeNodeMatrices(document, 0, arrays->nodes, sizeof(NodeRecord), &model, &cursor);
    return cursor.next;
}

// Instance records: the world matrix and the normal matrix.
void WriteInstanceRecords(SceneArrays* arrays) {
    for (uint32_t k = 0; k < arrays->nodeCount; ++k) {
        const Affine world = AffineOfRows(arrays->nodes[k].world);
        // Translation is left out because a normal is a direction. The inverse transpose keeps
        // normals perpendicular to their surface where a plain matrix would tilt them, as under
        // uneven scaling.
        const Mat3 linear = {{world.row[0], world.row[1], world.row[2]}};
        const Mat3 normal = InverseTransposeOrthogonal(linear);
        CopyBytes(arrays->instances[k].world, arrays->nodes[k].world, sizeof arrays->instances[k].world);
        // World and normal rows make 12 + 9 floats, the 84 bytes of the second vertex slot.
        StoreRows(normal.row, 3, arrays->instances[k].normal);
    }
}

// The billboard array shrinks to what was written.
void KeepWrittenBillboards(MeshScene* scene, SceneArrays* arrays, const BillboardRecord* written, HeapHandle heap) {
    // Counted before the array is resized, since resizing may move it and the written pointer
    // belongs to the old place.
    scene->billboardCount = uint32_t(written - arrays->billboards);
    if (scene->billboardCount) {
        // No sink is passed, as a failed shrink costs only memory: the larger array simply stays
        // in use.
        void* shrunk = ReallocArray(heap, arrays->billboards, scene->billboardCount, sizeof(BillboardRecord), nullptr);
        if (shrunk) arrays->billboards = static_cast<BillboardRecord*>(shrunk);
    }
}

// The world-space box of every vertex that a node's mesh references, whether
// the node is shown or not.
void BoundNodeMeshes(MeshScene* scene, const SceneArrays* arrays) {
    // Goes through the indices and not the vertices, so vertices that no triangle uses do not
    // widen the box. A mesh placed by several nodes is counted at each place.
    const GpuVertex* vertices = arrays->vertices;
    const uint32_t* indices = arrays->indices;
    const uint64_t vertexCount = arrays->vertexCount;
    for (uint32_t k = 0; k < arrays->nodeCount; ++k) {
        const NodeRecord& node = arrays->nodes[k];
        if (node.mesh == kNoIndex) continue;
        const DrawRecord& draw = arrays->draws[node.mesh];
        const float* m = node.world;
        const uint32_t* index = indices + draw.firstIndex;
        // Widened to 64 bits before the multiplication, so the count cannot wrap.
        const uint32_t* end = index + uint64_t(draw.triangleCount) * 3;
        for (; index != end; ++index) {
            // An index beyond the vertex stream is ignored here instead of being read.
            if (*index >= vertexCount) continue;
            const float* p = vertices[*index].position;
            for (int c = 0; c < 3; ++c) {
                // Column c of the row-vector product. With identity axes and a translation of (10,
                // 0, 0), the point (1, 2, 3) gives 11, 2 and 3.
                const float w = p[0] * m[c] + p[1] * m[3 + c] + p[2] * m[6 + c] + m[9 + c];
                // Two separate tests, since the first vertex has to set both ends. A NaN fails
                // both and leaves the box as it was.
                if (w < scene->boxMinimum[c]) scene->boxMinimum[c] = w;
                if (w > scene->boxMaximum[c]) scene->boxMaximum[c] = w;
            }
        }
    }
}

// A heap array's GPU copy: an immutable buffer made with it, or a dynamic
// buffer it is copied into (the immediate context under the lock, the copy
// without it: nothing else knows the buffer yet).
bool PutStreamOnDevice(RenderDevice* device, volatile uint32_t* lock, GpuBuffer* out, uint32_t elementSize,
                       uint64_t count, UINT bindFlags, const void* data, SceneBufferUsage usage,
                       const DiagnosticSink* sink) {
    if (usage != kSceneBuffersCopiedInPlace || count == 0) {
        return CreateBufferWithData(device->device, out, elementSize, uint32_t(count), bindFlags, data,
                                    D3D11_USAGE_IMMUTABLE, sink);
    }
    if (lock) LockDevice(lock);
    void* mapped = CreateMappedBuffer(device, out, elementSize, count, bindFlags, sink);
    if (lock) UnlockDevice(lock);
    if (!mapped) return false;
    CopyBytes(mapped, data, size_t(count * elementSize));
    if (lock) LockDevice(lock);
    device->context->Unmap(out->buffer, 0);
    if (lock) UnlockDevice(lock);
    return true;
}

// The GPU copies; the heap arrays go as soon as they exist. Streams written
// in place are only unmapped.
bool UploadSceneBuffers(MeshScene* scene, RenderDevice* device, volatile uint32_t* lock, SceneArrays* arrays,
                        HeapHandle heap, const DiagnosticSink* sink) {
    const bool vertexBufferWritten = arrays->vertexBufferMapped, indexBufferWritten = arrays->indexBufferMapped;
    UnmapStreams(arrays, scene, device);
    if (!vertexBufferWritten) {
        if (!PutStreamOnDevice(device, lock, &scene->vertexBuffer, sizeof(GpuVertex), arrays->vertexCount,
                               D3D11_BIND_VERTEX_BUFFER, arrays->vertices, arrays->usage, sink)) {
            return false;
        }
        PlatformHeapFree(heap, arrays->vertices);
    }
    if (!indexBufferWritten) {
        if (!PutStreamOnDevice(device, lock, &scene->indexBuffer, sizeof(uint32_t), arrays->indexCount,
                               D3D11_BIND_INDEX_BUFFER, arrays->indices, arrays->usage, sink)) {
            return false;
        }
        PlatformHeapFree(heap, arrays->indices);
    }
    // Default usage: billboards rewrite their records every frame.
    if (!CreateBufferWithData(device->device, &scene->instanceBuffer, sizeof(InstanceRecord), arrays->nodeCount,
                              D3D11_BIND_VERTEX_BUFFER, arrays->instances, D3D11_USAGE_DEFAULT, sink)) {
        return false;
    }
    PlatformHeapFree(heap, arrays->instances);
    return true;
}

// Streams, draw ranges, nodes, instance records, billboards and the box: in
// heap arrays (no device needed), or in buffers of the device mapped for
// writing, which the scene then holds (a failure unmaps them).
bool WriteSceneArrays(MeshScene* scene, SceneArrays* arrays, RenderDevice* device, const MeshDocument* document,
                      HeapHandle heap, const DiagnosticSink* sink) {
    // The vertex buffer may be mapped already when the index buffer or the draw array fails, hence
    // the unmapping here.
    if (!CountMeshes(arrays, document, heap, sink) || !AllocateStreams(arrays, scene, device, heap, sink)) {
        UnmapStreams(arrays, scene, device);
        return false;
    }
    StreamMeshes(arrays, document);
    // The statistics are needed only for the draw ranges, so their memory is given back before the
    // node arrays are allocated.
    PlatformHeapFree(heap, arrays->stats);
    arrays->stats = nullptr;
    if (!AllocateNodeArrays(arrays, document, heap, sink)) {
        UnmapStreams(arrays, scene, device);
        return false;
    }
    // The order matters: the instance records copy the matrices placed here, and the box needs
    // those matrices as well as the draw ranges.
    const BillboardRecord* billboardsEnd = PlaceNodes(arrays, document);
    WriteInstanceRecords(arrays);
    KeepWrittenBillboards(scene, arrays, billboardsEnd, heap);
    BoundNodeMeshes(scene, arrays);
    return true;
}

bool CreateTexturesAndMaterials(MeshScene* scene, RenderDevice* device, volatile uint32_t* lock,
                                const Utf16* documentPath, const MeshDocument* document, HeapHandle heap,
                                TextureParser parser, const DiagnosticSink* sink,
                                const volatile uint8_t* cancelled = nullptr) {
    return LoadSceneTextures(document, documentPath, &scene->texturesBegin, &scene->texturesEnd, &scene->imagesBegin,
                             &scene->imagesEnd, device, lock, heap, parser, sink, cancelled) &&
           CreateSceneMaterials(scene, device, document, heap, sink);
}

// Each draw's states, the GPU buffers, and the records handed to the scene.
[[gnu::cold]]
bool CompleteScene(MeshScene* scene, SceneArrays* arrays, RenderDevice* device, volatile uint32_t* lock,
                   const MeshDocument* document, HeapHandle heap, const DiagnosticSink* sink) {
    for (uint32_t i = 0; i < arrays->meshCount; ++i) SetDrawState(&arrays->draws[i], scene, device, document, i);
    if (!UploadSceneBuffers(scene, device, lock, arrays, heap, sink)) return FailBuild(scene);
    scene->meshCount = arrays->meshCount;
    scene->nodeCount = arrays->nodeCount;
    scene->nodes = arrays->nodes;
    scene->draws = arrays->draws;
    scene->billboards = arrays->billboards;
    return true;
}

}  // namespace

// Node count and depth are settled once here for the recursion. A start node out of range, as in a
// document without nodes, writes nothing.
void ComputeNodeMatrices(const MeshDocument* document, uint32_t node, NodeRecord* base, uint64_t stride,
                         const Affine* parentWorld, BillboardCursor* billboards) {
    const uint32_t nodeCount = NodeCount(document);
    if (node < nodeCount) VisitNode(document, node, base, stride, parentWorld, billboards, nodeCount, 0);
}

// Once per opened model: built for size.
[[gnu::cold]]
void CreateMaterialBuffers(RenderDevice* device, const MeshDocument* document, ID3D11Buffer** cursor, uint32_t count,
                           ID3D11Buffer* emissiveOnly, ID3D11Buffer* defaultMaterial, const DiagnosticSink* sink) {
    // Fills each of the count entries; a buffer that cannot be created does not end the loop.
    for (uint32_t i = 0; i < count; ++i) {
        ID3D11Buffer* shared = nullptr;
        MaterialConstants constants;
        if (IsStlKind(document->kind)) {
            // STL has one base colour for the document, so the result is the same for each entry.
            constants = BaseColourConstants(document->stl.producer.baseColour);
        } else if (document->scene.materials[i].lighting == 1) {
            // Such materials need no constants of their own and share the device's buffer.
            shared = emissiveOnly;
        } else {
            constants = SceneMaterialConstants(document->scene.materials[i]);
        }
        if (!shared) {
            ID3D11Buffer* buffer = nullptr;
            if (CreateConstantBuffer(device->device, &buffer, &constants, sizeof constants, sink)) {
                cursor[i] = buffer;
                continue;
            }
            // A failed creation falls back to the default material, so the model is still shown.
            shared = defaultMaterial;
        }
        // The entry takes its own reference, so shared and private buffers are released the same
        // way later.
        if (shared) shared->AddRef();
        cursor[i] = shared;
    }
}

// Once per opened model, with the device's calls: built for size.
[[gnu::cold]]
bool LoadSceneTextures(const MeshDocument* document, const Utf16* documentPath, TextureRecord** texturesBegin,
                       TextureRecord** texturesEnd, ImageRecord** imagesBegin, ImageRecord** imagesEnd,
                       RenderDevice* device, volatile uint32_t* lock, HeapHandle heap, TextureParser parser,
                       const DiagnosticSink* sink, const volatile uint8_t* cancelled) {
    *texturesBegin = *texturesEnd = nullptr;
    *imagesBegin = *imagesEnd = nullptr;
    const uint32_t count = TextureCount(document);
    if (count == 0) return true;
    if (!StartGdiPlus()) return false;
    ImageRecord* images = AllocArrayOf<ImageRecord>(heap, count, sink);
    TextureRecord* textures = images ? AllocArrayOf<TextureRecord>(heap, count, sink) : nullptr;
    if (!textures) {
        StopGdiPlus();
        return false;
    }
    *imagesBegin = *imagesEnd = images;
    *texturesBegin = *texturesEnd = textures;
    bool ok = true;
    for (uint32_t t = 0; t < count && ok; ++t) {
        // A superseded load stops here rather than after every texture.
        if (cancelled && __atomic_load_n(cancelled, __ATOMIC_RELAXED)) {
            ok = false;
            break;
        }
        const TextSlice location = TextureLocation(document, t);
        ImageRecord* image = *imagesBegin;
        while (image != *imagesEnd && !SameLocation(image->location, location)) ++image;
        if (image == *imagesEnd) {
            image->location = location;
            image->path = nullptr;
            image->view = nullptr;
            image->hasTransparentTexels = 0;
            ++*imagesEnd;
            ok = LoadImage(image, documentPath, device, lock, heap, parser, sink);
        }
        TextureRecord* texture = (*texturesEnd)++;
        texture->view = image->view;
        texture->hasTransparentTexels = image->hasTransparentTexels;
        texture->sampler = CreateTextureSampler(device->device, document->scene.textures[t], sink);
    }
    StopGdiPlus();
    return ok;
}

bool BuildScene(MeshScene* scene, RenderDevice* device, volatile uint32_t* lock, const Utf16* documentPath,
                const MeshDocument* document, const uint8_t* shownFlags, HeapHandle heap, TextureParser parser,
                const DiagnosticSink* sink) {
    return BuildSceneWithBuffers(scene, device, lock, documentPath, document, shownFlags, heap, parser,
                                 HeapArrayUsage(), sink);
}

SceneBufferUsage HeapArrayUsage() {
    return RunningUnderWine() ? kSceneBuffersCopiedInPlace : kSceneBuffersImmutable;
}

bool PrepareSceneArrays(MeshScene* scene, SceneArrays* arrays, const MeshDocument* document, const uint8_t* shownFlags,
                        HeapHandle heap, const DiagnosticSink* sink, SceneBufferUsage usage) {
    ResetScene(scene, heap, shownFlags);
    FillBytes(arrays, 0, sizeof *arrays);
    arrays->usage = usage == kSceneBuffersCopiedInPlace ? usage : kSceneBuffersImmutable;
    return WriteSceneArrays(scene, arrays, nullptr, document, heap, sink);
}

bool FinishScene(MeshScene* scene, SceneArrays* arrays, RenderDevice* device, volatile uint32_t* lock,
                 const Utf16* documentPath, const MeshDocument* document, HeapHandle heap, TextureParser parser,
                 const DiagnosticSink* sink, const volatile uint8_t* cancelled) {
    if (!CreateTexturesAndMaterials(scene, device, lock, documentPath, document, heap, parser, sink, cancelled)) {
        return FailBuild(scene);
    }
    return CompleteScene(scene, arrays, device, lock, document, heap, sink);
}

bool BuildSceneWithBuffers(MeshScene* scene, RenderDevice* device, volatile uint32_t* lock, const Utf16* documentPath,
                           const MeshDocument* document, const uint8_t* shownFlags, HeapHandle heap,
                           TextureParser parser, SceneBufferUsage usage, const DiagnosticSink* sink) {
    SceneArrays arrays;
    if (usage != kSceneBuffersWrittenInPlace) {
        return PrepareSceneArrays(scene, &arrays, document, shownFlags, heap, sink, usage) &&
               FinishScene(scene, &arrays, device, lock, documentPath, document, heap, parser, sink);
    }
    ResetScene(scene, heap, shownFlags);
    FillBytes(&arrays, 0, sizeof arrays);
    arrays.usage = usage;
    if (!CreateTexturesAndMaterials(scene, device, lock, documentPath, document, heap, parser, sink) ||
        !WriteSceneArrays(scene, &arrays, device, document, heap, sink)) {
        return FailBuild(scene);
    }
    return CompleteScene(scene, &arrays, device, lock, document, heap, sink);
}

void ReleaseScene(MeshScene* scene, RenderDevice* device) {
    (void)device;  // the scene holds its own reference to each shared buffer
    if (!scene) return;
    ReleaseSceneObjects(scene);
    ReleaseAndClear(&scene->device);
    DestroyDocumentHeap(scene->heap);
}

namespace {

static_assert(sizeof(RenderDevice) == 13 * sizeof(void*), "every object of the device record is held below");

template <typename Step>
void ForEachDeviceObject(const RenderDevice* d, Step step) {
    IUnknown* const objects[] = {d->device,        d->context,        d->vertexShader,   d->inputLayout,
                                 d->pixelShader,   d->twoSidedState,  d->oneSidedState,  d->defaultTexture,
                                 d->defaultSampler, d->eyeBuffer,     d->shadingBuffer,  d->defaultMaterial,
                                 d->emissiveMaterial};
    for (IUnknown* object : objects) {
        if (object) step(object);
    }
}

// A copy of the view's device record with references of the build's own,
// taken under the lock; false when the view has no device (just dropped).
bool HoldDevice(const RenderDevice* device, volatile uint32_t* lock, RenderDevice* held) {
    LockDevice(lock);
    *held = *device;
    const bool present = held->device != nullptr;
    if (present) ForEachDeviceObject(held, [](IUnknown* object) { object->AddRef(); });
    UnlockDevice(lock);
    return present;
}

void LetGoOfDevice(RenderDevice* held) {
    ForEachDeviceObject(held, [](IUnknown* object) { object->Release(); });
}

bool IsViewDevice(const RenderDevice* device, volatile uint32_t* lock, const ID3D11Device* candidate) {
    LockDevice(lock);
    const bool same = device->device == candidate;
    UnlockDevice(lock);
    return same;
}

// The first build and at most two more on a device started again.
constexpr int kSceneBuildAttempts = 3;

}  // namespace

MeshScene* PrepareMeshScene(RenderDevice* device, WindowTarget* target, HWND window, volatile uint32_t* lock,
                            const MeshDocument* document, const Utf16* documentPath, const uint8_t* shownFlags,
                            const DiagnosticSink* sink, const volatile uint8_t* cancelled) {
    auto stopped = [cancelled] { return cancelled && __atomic_load_n(cancelled, __ATOMIC_RELAXED); };
    for (int attempt = 0; attempt < kSceneBuildAttempts && !stopped(); ++attempt) {
        HeapHandle heap = CreateDocumentHeap(sink);
        if (!heap) return nullptr;
        MeshScene* scene = AllocArrayOf<MeshScene>(heap, 1, sink);
        SceneArrays arrays;
        // The arrays are written while the device may still be starting.
        if (!scene || !PrepareSceneArrays(scene, &arrays, document, shownFlags, heap, sink) || stopped() ||
            !EnsureRenderDevice(device, target, window, lock, sink) || stopped()) {
            DestroyDocumentHeap(heap);
            return nullptr;
        }
        RenderDevice held;
        if (!HoldDevice(device, lock, &held)) {
            DestroyDocumentHeap(heap);
            continue;
        }
        const bool built =
            FinishScene(scene, &arrays, &held, lock, documentPath, document, heap, ParseImage, sink, cancelled);
        // A build that failed for another reason than a lost device is not tried again.
        const bool current = IsViewDevice(device, lock, held.device);
        if (built && current) {
            scene->device = held.device;
            scene->device->AddRef();
            LetGoOfDevice(&held);
            return scene;
        }
        if (built) ReleaseScene(scene, &held);
        if (!built) DestroyDocumentHeap(heap);
        LetGoOfDevice(&held);
        if (!current) continue;
        return nullptr;
    }
    if (!stopped()) MapHresult(DXGI_ERROR_DEVICE_REMOVED, sink);
    return nullptr;
}

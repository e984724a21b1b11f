// Varnok Mesh Thumbnailer: the provider maps the file the shell names, keeps
// a copy of its path and loads the mesh document into a private heap; its
// thumbnail is rendered by RenderMeshThumbnail.
#include "foundation/fileview.h"
#include "foundation/memory.h"
#include "mesh/gzip_inflate.h"
#include "mesh/mesh_load.h"
#include "mesh/stl_reader.h"
#include "render/geometry/mesh_queries.h"
#include "thumbnails/com_server.h"
#include "thumbnails/mesh_thumbnail.h"
#include "thumbnails/stl_reduction.h"

namespace {

constexpr HRESULT kAlreadyInitialized = HRESULT(0x800704DF);
constexpr HRESULT kFileNotFound = HRESULT(0x80070002);
constexpr DWORD kAlphaArgb = 2;  // WTSAT_ARGB

// What one thumbnail may hold inside the shell, its document and its drawing
// together. A file whose document would pass it is not loaded whole: an STL
// is reduced to fewer triangles, anything else refused.
constexpr uint64_t kMemoryBudget = uint64_t(512) << 20;
// Of that, the picture at the largest size: four-sample colour and depth
// targets of 2048 x 2048, the resolve, the staging copy and the bitmap.
constexpr uint64_t kPictureBytes = uint64_t(200) << 20;
// Drawing costs about this much per triangle, measured under Wine: three
// 48-byte vertices and their indices in the scene's streams, and the
// rasterizer's copies of them.
constexpr uint64_t kDrawBytesPerTriangle = 200;
constexpr uint64_t kMaxDrawnTriangles = (kMemoryBudget - kPictureBytes) / kDrawBytesPerTriangle;
// Nodes that use one mesh many times cost no memory but rasterizing time.
constexpr uint64_t kMaxRasterizedTriangles = 2 * kMaxDrawnTriangles;
// A reduced model's grid: cells about a pixel wide in the picture rendered
// for the usual 256 thumbnail (the model's box fills about 490 of its 512
// pixels).
constexpr StlReductionLimits kReduction = {512, uint32_t(kMaxDrawnTriangles)};
// What the ASCII reader takes before it reads: room for one facet per 86 bytes.
constexpr uint64_t kAsciiFileBytesPerFacet = 86;
// A VRML document with its parse tree and drawing takes about 12 bytes per
// byte of text (indexed face sets of 500,000 triangles, measured under Wine);
// compact text takes more.
constexpr uint64_t kVrmlBytesPerFileByte = 16;

struct MeshProvider {
    ProviderHeader header;
    FileView view;
    Utf16* path;      // owned copy; null until Initialize got that far
    HeapHandle heap;  // the document's; null unless the load succeeded
    MeshDocument document;
};

const GUID kMeshThumbnailerClsid = {0x4DFBBC4C, 0x3EDF, 0x4D5A, {0x89, 0xC9, 0x4A, 0x19, 0x97, 0xD0, 0x34, 0xDE}};

// .wrz: gzip-compressed VRML. (.wrl.gz and .stl.gz end in .gz, which is no model's.)
const wchar_t* const kMeshExtensions[] = {L".stl", L".wrl", L".wrz"};

Utf16* CopyPath(const Utf16* path) {
    uint64_t length = 0;
    while (path[length]) ++length;
    Utf16* copy = static_cast<Utf16*>(AllocArray(g_processHeap, length + 1, sizeof(Utf16), nullptr));
    if (!copy) return nullptr;
    for (uint64_t i = 0; i <= length; ++i) copy[i] = path[i];
    return copy;
}

// The most text of the kind (a file's, or a compressed file's inflated)
// whose document fits the budget; an STL above the drawn triangles is
// reduced, so only what the load itself holds counts.
uint64_t LargestLoadableText(uint32_t kind, bool compressed) {
    switch (kind) {
    case kMeshBinaryStl:
        // The records lie in the file, or in the inflated text.
        return compressed ? kMemoryBudget / 2 : ~uint64_t(0);
    case kMeshAsciiStl:
        // The facets, and the inflated text that stays beside them.
        return kMemoryBudget * kAsciiFileBytesPerFacet /
               (sizeof(StlTriangle) + (compressed ? kAsciiFileBytesPerFacet : 0));
    default:
        return kMemoryBudget / (kVrmlBytesPerFileByte + (compressed ? 1 : 0));
    }
}

// The triangles the document's meshes hold, and those its nodes draw.
void CountTriangles(const MeshDocument* document, uint64_t* held, uint64_t* rasterized) {
    const uint32_t meshes = MeshCount(document);
    *held = *rasterized = 0;
    for (uint32_t mesh = 0; mesh < meshes; ++mesh) *held += GetMeshStats(document, mesh).triangleCount;
    if (IsStlKind(document->kind)) {
        *rasterized = *held;
        return;
    }
    for (uint32_t node = 0; node < NodeCount(document); ++node) {
        const uint32_t mesh = NodeMesh(document, node);
        if (mesh < meshes) *rasterized += GetMeshStats(document, mesh).triangleCount;
    }
}

// An STL with more triangles than a thumbnail draws becomes one solid of
// clustered triangles; the file's own records are not read again.
bool ReduceLargeStl(MeshDocument* document, HeapHandle heap) {
    StlBody* body = &document->stl;
    StlSolid* reduced = AllocArrayOf<StlSolid>(heap, 1, nullptr);
    if (!reduced || !ReduceStlSolids(body->solids, body->solidCount, kReduction, heap, reduced)) return false;
    FreeStlSolids(body, heap);
    body->fileBase = nullptr;  // the triangles are the heap's now
    body->solids = reduced;
    body->solidCount = 1;
    return true;
}

// Remembers whether a compressed file inflated past its bound.
uint64_t NoteTooLarge(void* context, uint32_t code, uint64_t, const Utf16*) {
    if (code == kCodeGzipTooLarge || code == kCodeGzipTooCompressed) *static_cast<bool*>(context) = true;
    return 1;  // as no sink at all: every warning goes on
}

HRESULT LoadWithinBudget(MeshDocument* document, const FileView& view, HeapHandle heap) {
    const uint32_t kind = DetectMeshKind(view.data, view.size);
    if (kind == kMeshNone) return E_INVALIDARG;
    const bool compressed = IsGzipStream(view.data, view.size);
    const uint64_t largest = LargestLoadableText(kind, compressed);
    if (!compressed && view.size > largest) return E_OUTOFMEMORY;
    InflateLimits limits = kDefaultInflateLimits;
    if (limits.maxBytes > largest) limits.maxBytes = largest;
    bool tooLarge = false;
    const DiagnosticSink sink = {&tooLarge, NoteTooLarge};
    if (!LoadMeshWithinLimits(document, 0, view.data, view.data + view.size, heap, &limits, &sink)) {
        return tooLarge ? E_OUTOFMEMORY : E_INVALIDARG;
    }
    uint64_t held = 0, rasterized = 0;
    CountTriangles(document, &held, &rasterized);
    if (held <= kMaxDrawnTriangles && rasterized <= kMaxRasterizedTriangles) return S_OK;
    if (!IsStlKind(document->kind)) return E_OUTOFMEMORY;
    return ReduceLargeStl(document, heap) ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE InitializeFromFile(void* self, void* source, DWORD) {
    MeshProvider* provider = reinterpret_cast<MeshProvider*>(self);
    const Utf16* path = static_cast<const Utf16*>(source);
    // A second call would leak the first file's state.
    if (provider->path) return kAlreadyInitialized;
    if (!path) return E_INVALIDARG;
    FileView view;
    if (!OpenFileView(&view, path, nullptr)) return kFileNotFound;
    provider->path = CopyPath(path);
    if (!provider->path) {
        CloseFileView(&view);
        return E_OUTOFMEMORY;
    }
    provider->view = view;
    HeapHandle heap = CreateDocumentHeap(nullptr);
    if (!heap) return E_OUTOFMEMORY;
    const HRESULT result = LoadWithinBudget(&provider->document, view, heap);
    if (result != S_OK) {
        DestroyDocumentHeap(heap);
        provider->document.kind = kMeshNone;
        return result;
    }
    provider->heap = heap;
    return S_OK;
}

HRESULT GetMeshThumbnail(ProviderHeader* object, UINT size, HBITMAP* bitmap, DWORD* alphaType) {
    if (!bitmap || !alphaType) return E_POINTER;
    *bitmap = nullptr;
    const MeshProvider* provider = reinterpret_cast<const MeshProvider*>(object);
    // Initialize failed or never ran: there is no document to read.
    if (!provider->heap) return E_INVALIDARG;
    const HRESULT result = RenderMeshThumbnail(&provider->document, provider->path, size, bitmap);
    if (SUCCEEDED(result)) *alphaType = kAlphaArgb;
    return result;
}

void ReleaseMeshProvider(ProviderHeader* object) {
    MeshProvider* provider = reinterpret_cast<MeshProvider*>(object);
    if (provider->heap) DestroyDocumentHeap(provider->heap);
    provider->heap = nullptr;
    CloseFileView(&provider->view);
    if (provider->path) ProcessFree(provider->path);
    provider->path = nullptr;
}

const InitializeTable kInitializeWithFileTable = {ProviderQueryInterface, ProviderAddRef, ProviderRelease,
                                                  InitializeFromFile};

}  // namespace

const ServerClass g_serverClass = {
    &kMeshThumbnailerClsid,
    L"{4DFBBC4C-3EDF-4D5A-89C9-4A1997D034DE}",
    L"Thumbnails of 3D Files",
    true,
    kMeshExtensions,
    sizeof kMeshExtensions / sizeof kMeshExtensions[0],
    &kIidInitializeWithFile,
    &kInitializeWithFileTable,
    sizeof(MeshProvider),
    GetMeshThumbnail,
    ReleaseMeshProvider,
};

// Varnok Mesh Thumbnailer: the provider maps the file the shell names, keeps
// a copy of its path and loads the mesh document into a private heap; its
// thumbnail is rendered by RenderMeshThumbnailOn.
#include "foundation/fileview.h"
#include "foundation/memory.h"
#include "mesh/gzip_inflate.h"
#include "mesh/mesh_load.h"
#include "mesh/stl_producer.h"
#include "mesh/stl_reader.h"
#include "render/geometry/mesh_queries.h"
#include "thumbnails/com_server.h"
#include "thumbnails/mesh_budget.h"
#include "thumbnails/mesh_thumbnail.h"
#include "thumbnails/stl_reduction.h"

namespace {

constexpr HRESULT kAlreadyInitialized = HRESULT(0x800704DF);
constexpr HRESULT kFileNotFound = HRESULT(0x80070002);
constexpr DWORD kAlphaArgb = 2;  // WTSAT_ARGB

// What the ASCII reader takes before it reads: room for one facet per 86 bytes.
constexpr uint64_t kAsciiFileBytesPerFacet = 86;
// An ASCII STL that may hold more facets than a picture draws is read without
// holding them, twice (for its box and count, then into the clustering); one
// larger than this takes longer to read than a thumbnail may (each reading
// about 0.5 s per 500 MB).
constexpr uint64_t kLargestAsciiStl = uint64_t(768) << 20;
// Loading VRML peaks at about 9 bytes per byte of text, and with the drawing
// an indexed face set of 500,000 triangles took 12 under Wine: text above
// 42 MiB is not read. What the scene then holds and draws is counted.
constexpr uint64_t kVrmlBytesPerFileByte = 12;

struct MeshProvider {
    ProviderHeader header;
    FileView view;
    Utf16* path;      // owned copy; null until Initialize got that far
    HeapHandle heap;  // the document's; null unless the load succeeded
    // What the document heap and the load's temporary heaps may hold: a
    // scene that would pass it while it is built (shapes expanding to many
    // triangles, groups used many times) fails as its allocations do.
    HeapBudget budget;
    MeshDocument document;
    // The triangles the document's meshes hold, and those its nodes draw.
    uint64_t heldTriangles;
    uint64_t rasterizedTriangles;
    // An STL too large for some picture, reduced when first needed; in the heap.
    StlSolid* reduced;
    // An STL finer than the pixels of a small picture, reduced for it.
    StlSolid* reducedForPicture;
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
        // A file is read without holding its facets; inflated text stays
        // beside the facets it holds.
        return compressed ? kMemoryBudget * kAsciiFileBytesPerFacet / (sizeof(StlTriangle) + kAsciiFileBytesPerFacet)
                          : kLargestAsciiStl;
    default:
        return kMemoryBudget / (kVrmlBytesPerFileByte + (compressed ? 1 : 0));
    }
}

// The STL's triangles clustered into one solid on the given grid (no more
// triangles than the largest picture can be drawn with), made on first use
// and kept in *kept, so that later pictures need not read the file's records
// again. Null when memory runs out.
StlSolid* ReducedStl(MeshProvider* provider, StlSolid** kept, const StlReductionLimits& limits) {
    if (*kept) return *kept;
    const StlBody& body = provider->document.stl;
    StlSolid* reduced = AllocArrayOf<StlSolid>(provider->heap, 1, nullptr);
    if (!reduced || !ReduceStlSolids(body.solids, body.solidCount, limits, provider->heap, reduced)) {
        if (reduced) PlatformHeapFree(provider->heap, reduced);
        return nullptr;
    }
    *kept = reduced;
    // The records just read need not stay in memory (a page read again comes
    // back from the file).
    PlatformReleaseViewPages(provider->view.data, provider->view.size);
    return reduced;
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

// Remembers whether a compressed file inflated past its bound or the load ran
// out of its budget.
uint64_t NoteTooLarge(void* context, uint32_t code, uint64_t, const Utf16*) {
    if (code == kCodeGzipTooLarge || code == kCodeGzipTooCompressed || code == kCodeOutOfMemory) {
        *static_cast<bool*>(context) = true;
    }
    return 1;  // as no sink at all: every warning goes on
}

struct AsciiCount {
    StlBox box;
    uint64_t facets;
};

bool WidenAndCount(void* context, const StlTriangle* facet) {
    AsciiCount* count = static_cast<AsciiCount*>(context);
    WidenStlBox(&count->box, facet);
    ++count->facets;
    return true;
}

bool Cluster(void* context, const StlTriangle* facet) {
    return AddToStlClustering(static_cast<StlClustering*>(context), facet);
}

// An ASCII STL that may hold more facets than any picture can draw: read once
// for its box and count, and when it does hold more, once more into the
// clustering; the facets are never held. Otherwise loaded as usual.
HRESULT LoadLargeAsciiStl(MeshProvider* provider, HeapHandle heap, bool* loadWhole) {
    const FileView& view = provider->view;
    *loadWhole = false;
    StlBody body = {};
    AsciiCount count = {};
    if (!ReadAsciiStlFacets(&body, view.data, view.size, heap, {&count, WidenAndCount}, nullptr)) {
        return E_INVALIDARG;
    }
    FreeStlSolids(&body, heap);
    if (count.facets <= DrawableTriangles(0)) {
        *loadWhole = true;
        return S_OK;
    }
    StlClustering clustering;
    StartStlClustering(&clustering, count.box, ReductionLimits(), heap);
    StlSolid* reduced = AllocArrayOf<StlSolid>(heap, 1, nullptr);
    if (!reduced) {
        AbandonStlClustering(&clustering);
        return E_OUTOFMEMORY;
    }
    if (!ReadAsciiStlFacets(&body, view.data, view.size, heap, {&clustering, Cluster}, nullptr)) {
        const bool memory = clustering.failed;
        AbandonStlClustering(&clustering);
        return memory ? E_OUTOFMEMORY : E_INVALIDARG;
    }
    if (!FinishStlClustering(&clustering, reduced)) {
        FreeStlSolids(&body, heap);
        return E_OUTOFMEMORY;
    }
    MeshDocument* document = &provider->document;
    document->kind = kMeshAsciiStl;
    IdentifyAsciiStlProducer(&body, &body.producer, view.data, view.data + view.size, nullptr);
    PlatformReleaseViewPages(view.data, view.size);
    FreeStlSolids(&body, heap);
    body.solids = reduced;
    body.solidCount = 1;
    document->stl = body;
    return S_OK;
}

// The document once it is loaded, and a reduction of any STL that no picture
// could draw whole, made now: the ASCII facets it replaces are freed.
HRESULT LoadWithinBudget(MeshProvider* provider, HeapHandle heap) {
    const FileView& view = provider->view;
    MeshDocument* document = &provider->document;
    const uint32_t kind = DetectMeshKind(view.data, view.size);
    if (kind == kMeshNone) return E_INVALIDARG;
    const bool compressed = IsGzipStream(view.data, view.size);
    const uint64_t largest = LargestLoadableText(kind, compressed);
    if (!compressed && view.size > largest) return E_OUTOFMEMORY;
    if (kind == kMeshAsciiStl && !compressed && view.size / kAsciiFileBytesPerFacet > DrawableTriangles(0)) {
        bool loadWhole = false;
        const HRESULT result = LoadLargeAsciiStl(provider, heap, &loadWhole);
        if (!loadWhole) {
            if (result == S_OK) {
                CountTriangles(document, &provider->heldTriangles, &provider->rasterizedTriangles);
            }
            return result;
        }
    }
    InflateLimits limits = kDefaultInflateLimits;
    if (limits.maxBytes > largest) limits.maxBytes = largest;
    bool tooLarge = false;
    const DiagnosticSink sink = {&tooLarge, NoteTooLarge, true};
    if (!LoadMeshFromViewWithinLimits(document, 0, view, heap, &limits, &sink)) {
        return tooLarge ? E_OUTOFMEMORY : E_INVALIDARG;
    }
    CountTriangles(document, &provider->heldTriangles, &provider->rasterizedTriangles);
    const uint64_t drawable = DrawableTriangles(0);
    if (!IsStlKind(document->kind)) {
        return provider->heldTriangles <= drawable && provider->rasterizedTriangles <= 2 * drawable ? S_OK
                                                                                                 : E_OUTOFMEMORY;
    }
    if (provider->heldTriangles <= drawable || document->kind == kMeshBinaryStl) return S_OK;
    StlSolid* reduced = ReducedStl(provider, &provider->reduced, ReductionLimits());
    if (!reduced) return E_OUTOFMEMORY;
    StlBody* body = &document->stl;
    FreeStlSolids(body, heap);
    body->solids = reduced;
    body->solidCount = 1;
    provider->reduced = nullptr;
    CountTriangles(document, &provider->heldTriangles, &provider->rasterizedTriangles);
    return S_OK;
}

// Keeps the system's error of a file that cannot be opened or mapped, so that
// the shell hears what it would hear from its own file streams: not found, a
// sharing violation (a writer holds the file), access denied (a folder).
struct OpenFailure {
    DiagnosticSink sink;
    uint32_t error;
};

uint64_t KeepSystemError(void* context, uint32_t code, uint64_t argument, const Utf16*) {
    if (code == kCodeSystemError) static_cast<OpenFailure*>(context)->error = uint32_t(argument);
    return 1;
}

HRESULT HresultOfOpenFailure(uint32_t error) {
    return error ? HRESULT(0x80070000u | (error & 0xFFFFu)) : kFileNotFound;
}

HRESULT STDMETHODCALLTYPE InitializeFromFile(void* self, void* source, DWORD) {
    MeshProvider* provider = reinterpret_cast<MeshProvider*>(self);
    const Utf16* path = static_cast<const Utf16*>(source);
    // A second call would leak the first file's state.
    if (provider->path) return kAlreadyInitialized;
    if (!path) return E_INVALIDARG;
    FileView view;
    OpenFailure failure = {{&failure, KeepSystemError, true}, 0};
    if (!OpenFileView(&view, path, &failure.sink)) return HresultOfOpenFailure(failure.error);
    provider->path = CopyPath(path);
    if (!provider->path) {
        CloseFileView(&view);
        return E_OUTOFMEMORY;
    }
    provider->view = view;
    provider->budget = {kMemoryBudget, 0};
    HeapHandle heap = CreateDocumentHeapWithin(&provider->budget, nullptr);
    if (!heap) return E_OUTOFMEMORY;
    provider->heap = heap;  // for the reduction; taken back on failure
    const HRESULT result = LoadWithinBudget(provider, heap);
    if (result != S_OK) {
        DestroyDocumentHeap(heap);
        provider->heap = nullptr;
        provider->reduced = provider->reducedForPicture = nullptr;
        provider->document.kind = kMeshNone;
        return result;
    }
    return S_OK;
}

HRESULT GetMeshThumbnail(ProviderHeader* object, UINT size, HBITMAP* bitmap, DWORD* alphaType) {
    if (!bitmap || !alphaType) return E_POINTER;
    *bitmap = nullptr;
    MeshProvider* provider = reinterpret_cast<MeshProvider*>(object);
    // Initialize failed or never ran: there is no document to read.
    if (!provider->heap) return E_INVALIDARG;
    if (size == 0) return E_INVALIDARG;
    // A picture this large leaves room for fewer triangles: an STL is drawn
    // reduced, a scene not at all. An STL of more triangles than a small
    // picture has pixels is drawn reduced on the picture's grid (the usual
    // thumbnail of 256): the picture is the same, and the rasterizer's work
    // that of the clustered model.
    const uint32_t side = RenderSideForThumbnail(size);
    const uint64_t drawable = DrawableTriangles(side);
    const bool finerThanPixels = IsStlKind(provider->document.kind) && side <= kLargestSideDrawnReduced &&
                                 provider->heldTriangles > uint64_t(side) * side;
    const bool overBudget = provider->heldTriangles > drawable || provider->rasterizedTriangles > 2 * drawable;
    if (overBudget && !IsStlKind(provider->document.kind)) return E_OUTOFMEMORY;
    // The picture's grid is the coarser: it keeps within the budget too.
    StlSolid** kept = finerThanPixels ? &provider->reducedForPicture : overBudget ? &provider->reduced : nullptr;
    // The device starts on its own thread while the model is reduced (the
    // first picture on each grid reduces it).
    ThumbnailDevice device;
    StartThumbnailDevice(&device, size, kept && !*kept);
    MeshDocument document = provider->document;
    if (kept) {
        StlSolid* reduced =
            ReducedStl(provider, kept, finerThanPixels ? PictureReductionLimits() : ReductionLimits());
        if (!reduced) {
            AbandonThumbnailDevice(&device);
            return E_OUTOFMEMORY;
        }
        document.stl.fileBase = nullptr;
        document.stl.solids = reduced;
        document.stl.solidCount = 1;
    }
    const HRESULT result = RenderMeshThumbnailOn(&device, &document, provider->path, bitmap, nullptr);
    if (SUCCEEDED(result)) *alphaType = kAlphaArgb;
    return result;
}

void ReleaseMeshProvider(ProviderHeader* object) {
    MeshProvider* provider = reinterpret_cast<MeshProvider*>(object);
    if (provider->heap) DestroyDocumentHeap(provider->heap);
    provider->heap = nullptr;
    provider->reduced = provider->reducedForPicture = nullptr;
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

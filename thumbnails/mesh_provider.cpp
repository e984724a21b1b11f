// Varnok Mesh Thumbnailer: the provider maps the file the shell names, keeps
// a copy of its path and loads the mesh document into a private heap; its
// thumbnail is rendered by RenderMeshThumbnail.
#include "foundation/fileview.h"
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "thumbnails/com_server.h"
#include "thumbnails/mesh_thumbnail.h"

namespace {

constexpr HRESULT kAlreadyInitialized = HRESULT(0x800704DF);
constexpr HRESULT kFileNotFound = HRESULT(0x80070002);
constexpr DWORD kAlphaArgb = 2;  // WTSAT_ARGB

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
    HeapHandle heap = CreateDocumentHeap(nullptr);
    if (!heap) return E_OUTOFMEMORY;
    if (!LoadMeshFromView(&provider->document, 0, view, heap, nullptr)) {
        DestroyDocumentHeap(heap);
        provider->document.kind = kMeshNone;
        return E_INVALIDARG;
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

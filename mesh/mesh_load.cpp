#include "mesh/mesh_load.h"

#include "foundation/bytes.h"
#include "foundation/memory.h"
#include "mesh/stl_producer.h"
#include "mesh/stl_reader.h"
#include "mesh/vrml1_evaluate.h"
#include "mesh/vrml2_evaluate.h"

MeshKind DetectMeshKind(const uint8_t* data, uint64_t size) {
    // Binary first: a binary header may itself begin with "solid".
    if (size >= 84 && IsBinaryStl(data, size)) return kMeshBinaryStl;
    if (size < 16) return kMeshNone;
    if (IsAsciiStl(data, size)) return kMeshAsciiStl;
    if (CompareBytes(data, "#VRML V1.0 ascii", 16) == 0) return kMeshVrml1;
    if (CompareBytes(data, "#VRML V2.0 utf8", 15) == 0) return kMeshVrml2;
    return kMeshNone;
}

namespace {

// A VRML load owns a temporary parse heap from its start to its end (the
// tokenizer's and parser's records); nothing in the document points into it.
bool LoadVrml(MeshDocument* document, uint32_t kind, const uint8_t* begin, const uint8_t* end, HeapHandle heap,
              const DiagnosticSink* sink) {
    document->kind = MeshKind(kind);
    document->scene = {};
    document->scene.heap = heap;
    HeapHandle parseHeap = CreateDocumentHeap(sink);
    if (!parseHeap) return false;
    const bool loaded = kind == kMeshVrml1
                            ? ParseAndEvaluateVrml1Scene(&document->scene, begin, end, parseHeap, heap, sink)
                            : ParseAndEvaluateVrml2Scene(&document->scene, begin, end, parseHeap, heap, sink);
    DestroyDocumentHeap(parseHeap);
    return loaded;
}

}  // namespace

bool LoadMesh(MeshDocument* document, uint32_t kind, const uint8_t* begin, const uint8_t* end, HeapHandle heap,
              const DiagnosticSink* sink) {
    const uint64_t size = uint64_t(end - begin);
    if (kind == kMeshNone) kind = DetectMeshKind(begin, size);
    switch (kind) {
    case kMeshVrml1:
    case kMeshVrml2:
        return LoadVrml(document, kind, begin, end, heap, sink);
    case kMeshAsciiStl:
        document->kind = kMeshAsciiStl;
        document->stl = {};
        if (!ReadAsciiStl(&document->stl, begin, size, heap, sink)) return false;
        IdentifyAsciiStlProducer(&document->stl, &document->stl.producer, begin, end, sink);
        return true;
    case kMeshBinaryStl:
        document->kind = kMeshBinaryStl;
        document->stl = {};
        if (!ReadBinaryStl(&document->stl, begin, size, heap, sink)) return false;
        IdentifyBinaryStlProducer(&document->stl, &document->stl.producer, sink);
        return true;
    default:
        return false;
    }
}

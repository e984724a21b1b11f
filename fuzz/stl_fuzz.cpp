// Detection and loading of STL over arbitrary bytes, with no sink, one that
// goes on and one that stops at the report the input chooses, then every
// query and stream of the result.
#include "fuzz/mesh_fuzz_support.h"

#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A private copy ends exactly at the input's end, so any read past it is caught.
    uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
    memcpy(copy, data, size);
    const MeshKind kind = DetectMeshKind(copy, size);
    AnswerSink stopping;
    InitAnswerSink(&stopping, StopAtFromInput(data, size));
    const DiagnosticSink continuing = {nullptr, Continue};
    const DiagnosticSink* sinks[3] = {nullptr, &continuing, &stopping.sink};
    for (const DiagnosticSink* sink : sinks) {
        stopping.seen = 0;
        HeapHandle heap = CreateDocumentHeap(nullptr);
        MeshDocument document;
        memset(&document, 0, sizeof(document));
        // Both STL readers run on every input: detection alone would keep most bytes from one of them.
        for (uint32_t k : {uint32_t(kind), uint32_t(kMeshAsciiStl), uint32_t(kMeshBinaryStl)}) {
            if (k != kMeshAsciiStl && k != kMeshBinaryStl) continue;
            if (LoadMesh(&document, k, copy, copy + size, heap, sink)) Stream(document);
        }
        DestroyDocumentHeap(heap);
    }
    free(copy);
    return 0;
}

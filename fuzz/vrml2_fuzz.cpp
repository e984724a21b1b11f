// The VRML 2.0 load over arbitrary bytes (the header is supplied when the
// input lacks it), with no sink, one that goes on and one that stops at the
// report the input chooses, then the queries and streams of the scene. The
// load with the sink that goes on frees the parse lists as they are built, as
// a load from a file view does.
#include "fuzz/mesh_fuzz_support.h"
#include "mesh/gzip_inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char kHeader[] = "#VRML V2.0 utf8\n";
    const size_t headerLength = sizeof kHeader - 1;
    // A compressed input (its seeds are .wrz files) holds its own header.
    const bool hasHeader = (size >= 15 && memcmp(data, kHeader, 15) == 0) || IsGzipStream(data, size);
    const size_t total = hasHeader ? size : size + headerLength;
    // A private copy ends exactly at the input's end, so any read past it is caught.
    uint8_t* copy = static_cast<uint8_t*>(malloc(total ? total : 1));
    if (!hasHeader) memcpy(copy, kHeader, headerLength);
    memcpy(copy + (hasHeader ? 0 : headerLength), data, size);
    AnswerSink stopping;
    InitAnswerSink(&stopping, StopAtFromInput(data, size));
    const DiagnosticSink continuing = {nullptr, Continue};
    const DiagnosticSink* sinks[3] = {nullptr, &continuing, &stopping.sink};
    for (const DiagnosticSink* sink : sinks) {
        stopping.seen = 0;
        HeapHandle heap = CreateDocumentHeap(nullptr);
        MeshDocument document;
        memset(&document, 0, sizeof(document));
        const uint32_t memory = sink == &continuing ? kMeshLoadFreesParseLists : kMeshLoadKeepsAll;
        if (LoadMeshWithMemory(&document, 0, copy, copy + total, memory, heap, sink) && document.kind == kMeshVrml2)
            Stream(document);
        DestroyDocumentHeap(heap);
    }
    free(copy);
    return 0;
}

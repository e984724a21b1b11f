// The VRML 1.0 load (parse, evaluation, geometry) over arbitrary bytes after
// the header, with a sink that continues and one that stops at the report the
// input chooses, then every query and stream of the result.
#include "fuzz/mesh_fuzz_support.h"
#include "mesh/gzip_inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The header is the loader's caller's business: every input is read as
    // a VRML 1.0 file, in a private copy that ends where the input ends. A
    // compressed input (its seeds are .wrz files) holds its own header.
    static const char kHeader[] = "#VRML V1.0 ascii\n";
    const size_t headerSize = IsGzipStream(data, size) ? 0 : sizeof kHeader - 1;
    uint8_t* copy = static_cast<uint8_t*>(malloc(headerSize + size));
    memcpy(copy, kHeader, headerSize);
    if (size) memcpy(copy + headerSize, data, size);
    AnswerSink stopping;
    InitAnswerSink(&stopping, StopAtFromInput(data, size));
    const DiagnosticSink continuing = {nullptr, Continue};
    const DiagnosticSink* sinks[2] = {&continuing, &stopping.sink};
    for (const DiagnosticSink* sink : sinks) {
        stopping.seen = 0;
        HeapHandle heap = CreateDocumentHeap(nullptr);
        MeshDocument document;
        memset(&document, 0, sizeof document);
        if (LoadMesh(&document, kMeshVrml1, copy, copy + headerSize + size, heap, sink)) Stream(document);
        DestroyDocumentHeap(heap);
    }
    free(copy);
    return 0;
}

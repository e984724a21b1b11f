// The VRML 1.0 load (parse, evaluation, geometry) over arbitrary bytes after
// the header, with a sink that continues and one that stops at the first
// warning, then every query and stream of the result.
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "render/mesh_queries.h"
#include "render/vertex_stream.h"

#include <stdlib.h>
#include <string.h>

static uint64_t Continue(void*, uint32_t, uint64_t, const Utf16*) { return 1; }
static uint64_t Stop(void*, uint32_t code, uint64_t, const Utf16*) { return code == kCodeProgress ? 1 : 0; }

static void Stream(const MeshDocument& document) {
    for (uint32_t node = 0; node < NodeCount(&document); ++node) {
        for (uint32_t c = 0; c < ChildCount(&document, node); ++c) ChildNode(&document, node, c);
        NodeMesh(&document, node);
        GetNodeTransform(&document, node);
    }
    for (uint32_t m = 0; m < MeshCount(&document); ++m) {
        const MeshStats stats = GetMeshStats(&document, m);
        GpuVertex* vertices = static_cast<GpuVertex*>(malloc(size_t(stats.vertexCount) * sizeof(GpuVertex) + 1));
        uint32_t* indices = static_cast<uint32_t*>(malloc(size_t(stats.triangleCount) * 12 + 4));
        VertexStreamWriter writer;
        InitGpuVertexWriter(&writer, vertices, indices);
        FillMeshStream(&document, m, &writer);
        free(vertices);
        free(indices);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The header is the loader's caller's business: every input is read as
    // a VRML 1.0 file, in a private copy that ends where the input ends.
    static const char kHeader[] = "#VRML V1.0 ascii\n";
    const size_t headerSize = sizeof kHeader - 1;
    uint8_t* copy = static_cast<uint8_t*>(malloc(headerSize + size));
    memcpy(copy, kHeader, headerSize);
    if (size) memcpy(copy + headerSize, data, size);
    const DiagnosticSink continuing = {nullptr, Continue}, stopping = {nullptr, Stop};
    const DiagnosticSink* sinks[2] = {&continuing, &stopping};
    for (const DiagnosticSink* sink : sinks) {
        HeapHandle heap = CreateDocumentHeap(nullptr);
        MeshDocument document;
        memset(&document, 0, sizeof document);
        if (LoadMesh(&document, kMeshVrml1, copy, copy + headerSize + size, heap, sink)) Stream(document);
        DestroyDocumentHeap(heap);
    }
    free(copy);
    return 0;
}

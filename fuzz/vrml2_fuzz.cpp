// The VRML 2.0 load over arbitrary bytes (the header is supplied when the
// input lacks it), with and without a sink that stops at the first warning,
// then the queries and streams of the scene.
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
    static const char kHeader[] = "#VRML V2.0 utf8\n";
    const size_t headerLength = sizeof kHeader - 1;
    const bool hasHeader = size >= 15 && memcmp(data, kHeader, 15) == 0;
    const size_t total = hasHeader ? size : size + headerLength;
    // A private copy ends exactly at the input's end, so any read past it is caught.
    uint8_t* copy = static_cast<uint8_t*>(malloc(total ? total : 1));
    if (!hasHeader) memcpy(copy, kHeader, headerLength);
    memcpy(copy + (hasHeader ? 0 : headerLength), data, size);
    const DiagnosticSink continuing = {nullptr, Continue}, stopping = {nullptr, Stop};
    const DiagnosticSink* sinks[3] = {nullptr, &continuing, &stopping};
    for (const DiagnosticSink* sink : sinks) {
        HeapHandle heap = CreateDocumentHeap(nullptr);
        MeshDocument document;
        memset(&document, 0, sizeof(document));
        if (LoadMesh(&document, 0, copy, copy + total, heap, sink) && document.kind == kMeshVrml2) Stream(document);
        DestroyDocumentHeap(heap);
    }
    free(copy);
    return 0;
}

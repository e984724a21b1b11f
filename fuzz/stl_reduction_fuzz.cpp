// The reduction of an STL too large to draw whole, over arbitrary bytes: the
// ASCII facets handed on as they are read match those the reader keeps, and
// clustering them (held, or fed one at a time after the box) gives one
// solid whose corners lie within the box of the input, with a coarse grid
// and a triangle limit the input chooses.
#include "fuzz/mesh_fuzz_support.h"
#include "mesh/stl_reader.h"
#include "thumbnails/stl_reduction.h"

#include <initializer_list>

namespace {

struct Fed {
    StlClustering clustering;
    const StlTriangle* expected;  // the kept facets, in order
    uint64_t expectedCount;
    uint64_t seen;
};

bool Feed(void* context, const StlTriangle* facet) {
    Fed* fed = static_cast<Fed*>(context);
    if (fed->seen >= fed->expectedCount || memcmp(facet, &fed->expected[fed->seen], sizeof(StlTriangle)) != 0) {
        __builtin_trap();
    }
    ++fed->seen;
    return AddToStlClustering(&fed->clustering, facet);
}

void CheckWithinBox(const StlSolid& reduced, const StlBox& box) {
    for (uint32_t t = 0; t < reduced.triangleCount; ++t) {
        float v[9];
        memcpy(v, reduced.triangles[t].vertices, sizeof v);
        for (int i = 0; i < 9; ++i) {
            if (!(v[i] >= box.minimum[i % 3] && v[i] <= box.maximum[i % 3])) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
    memcpy(copy, data, size);
    const StlReductionLimits limits = {size ? uint32_t(data[0]) * 4 + 1 : 64, size > 1 ? uint32_t(data[1]) * 8 : 0};
    HeapHandle heap = CreateDocumentHeap(nullptr);
    for (uint32_t kind : {uint32_t(kMeshAsciiStl), uint32_t(kMeshBinaryStl)}) {
        MeshDocument document;
        memset(&document, 0, sizeof(document));
        if (!LoadMesh(&document, kind, copy, copy + size, heap, nullptr)) continue;
        const StlBody& body = document.stl;
        StlBox box = {};
        uint64_t count = 0;
        for (uint32_t s = 0; s < body.solidCount; ++s) {
            for (uint32_t t = 0; t < body.solids[s].triangleCount; ++t) WidenStlBox(&box, &body.solids[s].triangles[t]);
            count += body.solids[s].triangleCount;
        }
        StlSolid reduced;
        if (ReduceStlSolids(body.solids, body.solidCount, limits, heap, &reduced)) {
            if (limits.maxTriangles && reduced.triangleCount > limits.maxTriangles) __builtin_trap();
            CheckWithinBox(reduced, box);
            if (reduced.triangles) PlatformHeapFree(heap, reduced.triangles);
        }
        if (kind != kMeshAsciiStl || body.solidCount != 1) continue;
        // One solid's facets in order: what the facet read hands on.
        Fed fed;
        StartStlClustering(&fed.clustering, box, limits, heap);
        fed.expected = body.solids[0].triangles;
        fed.expectedCount = body.solids[0].triangleCount;
        fed.seen = 0;
        StlBody streamed = {};
        if (ReadAsciiStlFacets(&streamed, copy, size, heap, {&fed, Feed}, nullptr)) {
            if (fed.seen != fed.expectedCount || streamed.solidCount != 1) __builtin_trap();
            FreeStlSolids(&streamed, heap);
            if (FinishStlClustering(&fed.clustering, &reduced)) {
                CheckWithinBox(reduced, box);
                if (reduced.triangles) PlatformHeapFree(heap, reduced.triangles);
            }
        } else {
            AbandonStlClustering(&fed.clustering);
        }
    }
    DestroyDocumentHeap(heap);
    free(copy);
    return 0;
}

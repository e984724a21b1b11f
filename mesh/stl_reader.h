// STL in both encodings, read into the STL body of a mesh document. Binary
// documents point into the file view; ASCII documents own their triangle
// arrays and keep their solid names as slices of the file.
#pragma once

#include "mesh/mesh_document.h"

// Diagnostic codes of the STL reader.
enum : uint32_t {
    kCodeStlExpectedSolid = 0x80000800,
    kCodeStlExpectedFacetOrEnd = 0x80000802,
    kCodeStlExpectedVertex = 0x80000803,
    kCodeStlExpectedEndloop = 0x80000805,
    kCodeStlExpectedEndfacet = 0x80000806,
    kCodeStlTrianglesCut = 0x80000808,
    kCodeStlEndsolidName = 0x40000802,
    kCodeStlEndSpaceSolid = 0x40000803,
    kCodeStlUnexpectedEnd = 0x40000804,
};

bool IsBinaryStl(const uint8_t* data, uint64_t size);
// The same test from the first `available` bytes of a file of `size` bytes
// (a compressed file is told from the start of its inflated data).
bool IsBinaryStlStart(const uint8_t* data, uint64_t available, uint64_t size);
// The caller guarantees at least 16 bytes.
bool IsAsciiStl(const uint8_t* data, uint64_t size);

// Both leave the producer record alone and, on failure, have freed what they
// allocated (the body is then empty).
bool ReadAsciiStl(StlBody* body, const uint8_t* data, uint64_t size, HeapHandle heap, const DiagnosticSink* sink);

// Where ReadAsciiStlFacets hands each facet as it is read; answering false
// fails the read.
struct StlFacetSink {
    void* context;
    bool (*take)(void* context, const StlTriangle* facet);
};
// ReadAsciiStl without keeping the facets: each goes to the sink, and the
// solids have their names, flags and counts but no triangle arrays. A model
// too large to hold is read this way.
bool ReadAsciiStlFacets(StlBody* body, const uint8_t* data, uint64_t size, HeapHandle heap,
                        const StlFacetSink& facets, const DiagnosticSink* sink);
bool ReadBinaryStl(StlBody* body, const uint8_t* data, uint64_t size, HeapHandle heap, const DiagnosticSink* sink);


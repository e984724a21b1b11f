#include "mesh/mesh_load.h"

#include "foundation/byte_reads.h"
#include "foundation/bytes.h"
#include "foundation/memory.h"
#include "mesh/gzip_inflate.h"
#include "mesh/stl_producer.h"
#include "mesh/stl_reader.h"
#include "mesh/vrml1_evaluate.h"
#include "mesh/vrml2_evaluate.h"

namespace {

// Enough inflated bytes for every test below: the ASCII test reads 256, the
// binary test the header and four records.
constexpr uint64_t kCompressedDetectionBytes = 512;

// The kind from the first `available` bytes of a text of `size` bytes.
MeshKind DetectKindFromStart(const uint8_t* data, uint64_t available, uint64_t size) {
    // Binary first: a binary header may itself begin with "solid".
    if (IsBinaryStlStart(data, available, size)) return kMeshBinaryStl;
    if (available < 16) return kMeshNone;
    if (IsAsciiStl(data, available)) return kMeshAsciiStl;
    if (CompareBytes(data, "#VRML V1.0 ascii", 16) == 0) return kMeshVrml1;
    if (CompareBytes(data, "#VRML V2.0 utf8", 15) == 0) return kMeshVrml2;
    return kMeshNone;
}

// A compressed file has the kind of its inflated data. The binary STL test
// also needs the inflated size: the trailer states it for the usual single
// member. Otherwise the header's own triangle count stands for it if a file
// of that size could be loaded at all; text read as a count never could.
MeshKind DetectCompressedMeshKind(const uint8_t* data, uint64_t size) {
    uint8_t start[kCompressedDetectionBytes];
    bool whole = false;
    uint64_t sizeHint = 0;
    const uint64_t available = InflateGzipStart(data, size, start, sizeof(start), &whole, &sizeHint);
    uint64_t inflatedSize = available;
    if (!whole && sizeHint > available) {
        inflatedSize = sizeHint;
    } else if (!whole && available >= 84) {
        const uint64_t claimed = 84 + 50 * uint64_t(ReadU32(start + 80));
        if (claimed > available && claimed <= kDefaultInflateLimits.maxBytes) inflatedSize = claimed;
    }
    return DetectKindFromStart(start, available, inflatedSize);
}

}  // namespace

MeshKind DetectMeshKind(const uint8_t* data, uint64_t size) {
    if (IsGzipStream(data, size)) return DetectCompressedMeshKind(data, size);
    return DetectKindFromStart(data, size, size);
}

namespace {

// A VRML load owns a temporary parse heap from its start to its end (the
// tokenizer's and parser's records), within the document heap's budget if it
// has one; nothing in the document points into it.
bool LoadVrml(MeshDocument* document, uint32_t kind, const uint8_t* begin, const uint8_t* end, uint32_t memory,
              HeapHandle heap, const DiagnosticSink* sink) {
    document->kind = MeshKind(kind);
    document->scene = {};
    document->scene.heap = heap;
    HeapHandle parseHeap = CreateHeapBeside(heap, sink);
    if (!parseHeap) return false;
    const bool loaded = kind == kMeshVrml1
                            ? ParseAndEvaluateVrml1Scene(&document->scene, begin, end, memory, parseHeap, heap, sink)
                            : ParseAndEvaluateVrml2Scene(&document->scene, begin, end, memory, parseHeap, heap, sink);
    DestroyDocumentHeap(parseHeap);
    return loaded;
}

// Once per file: built for size; the readers keep full optimisation.
[[gnu::cold]]
bool LoadUncompressedMesh(MeshDocument* document, uint32_t kind, const uint8_t* begin, const uint8_t* end,
                          uint32_t memory, HeapHandle heap, const DiagnosticSink* sink) {
    const uint64_t size = uint64_t(end - begin);
    if (kind == kMeshNone) kind = DetectKindFromStart(begin, size, size);
    switch (kind) {
    case kMeshVrml1:
    case kMeshVrml2:
        return LoadVrml(document, kind, begin, end, memory, heap, sink);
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

// The document points into the inflated text as it would into a mapped file;
// the text lives in the document heap. A compressed file inside is not opened.
bool LoadCompressedMesh(MeshDocument* document, uint32_t kind, const uint8_t* begin, const uint8_t* end,
                        uint32_t memory, HeapHandle heap, const InflateLimits* limits, const DiagnosticSink* sink) {
    uint8_t* text = nullptr;
    uint64_t size = 0;
    if (!InflateGzip(begin, uint64_t(end - begin), heap, limits, sink, &text, &size)) return false;
    // Nothing points into the compressed bytes.
    if (memory & kMeshLoadReleasesFilePages) PlatformReleaseViewPages(begin, uint64_t(end - begin));
    if (sink) Report(sink, kCodeTextBase, uint64_t(uintptr_t(text)));
    if (kind == kMeshNone) kind = DetectKindFromStart(text, size, size);
    // The inflated text is the document's.
    return LoadUncompressedMesh(document, kind, text, text + size, memory & ~kMeshLoadReleasesFilePages, heap, sink);
}

[[gnu::cold]]
bool LoadMeshText(MeshDocument* document, uint32_t kind, const uint8_t* begin, const uint8_t* end, uint32_t memory,
                  HeapHandle heap, const InflateLimits* limits, const DiagnosticSink* sink) {
    if (IsGzipStream(begin, uint64_t(end - begin)))
        return LoadCompressedMesh(document, kind, begin, end, memory, heap, limits, sink);
    return LoadUncompressedMesh(document, kind, begin, end, memory, heap, sink);
}

}  // namespace

[[gnu::cold]]
bool LoadMeshWithMemory(MeshDocument* document, uint32_t kind, const uint8_t* begin, const uint8_t* end,
                        uint32_t memory, HeapHandle heap, const DiagnosticSink* sink) {
    return LoadMeshText(document, kind, begin, end, memory, heap, &kDefaultInflateLimits, sink);
}

[[gnu::cold]]
bool LoadMesh(MeshDocument* document, uint32_t kind, const uint8_t* begin, const uint8_t* end, HeapHandle heap,
              const DiagnosticSink* sink) {
    return LoadMeshText(document, kind, begin, end, kMeshLoadKeepsAll, heap, &kDefaultInflateLimits, sink);
}

[[gnu::cold]]
bool LoadMeshFromView(MeshDocument* document, uint32_t kind, const FileView& view, HeapHandle heap,
                      const DiagnosticSink* sink) {
    return LoadMeshFromViewWithinLimits(document, kind, view, heap, &kDefaultInflateLimits, sink);
}

[[gnu::cold]]
bool LoadMeshFromViewWithinLimits(MeshDocument* document, uint32_t kind, const FileView& view, HeapHandle heap,
                                  const InflateLimits* inflateLimits, const DiagnosticSink* sink) {
    return LoadMeshText(document, kind, view.data, view.data + view.size,
                        kMeshLoadFreesParseLists | kMeshLoadReleasesFilePages, heap, inflateLimits, sink);
}

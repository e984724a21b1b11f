/*
 * Puts size checks and optional out-of-memory reports in front of the platform's heap calls. Sizes
 * arrive as 64-bit numbers and are checked against size_t before they are narrowed. The array and
 * heap creation routines report to a sink when given one, while the Process routines work on
 * g_processHeap and only return null.
 */
#include "foundation/memory.h"

// The program's only static initializer.
HeapHandle g_processHeap = PlatformProcessHeap();

static bool ByteCount(uint64_t count, uint64_t elementSize, uint64_t* bytes) {
    // The 128-bit product cannot overflow: 2^61 elements of 8 bytes give 2^64, whose upper half is
    // 1, and are refused instead of wrapping to 0.
    const unsigned __int128 product = static_cast<unsigned __int128>(count) * elementSize;
    if ((product >> 64) != 0) return false;
    *bytes = static_cast<uint64_t>(product);
    return *bytes <= SIZE_MAX;
}

void* AllocArray(HeapHandle heap, uint64_t count, uint64_t elementSize, const DiagnosticSink* sink) {
    uint64_t bytes;
    void* block = ByteCount(count, elementSize, &bytes) ? PlatformHeapAlloc(heap, size_t(bytes), false)
                                                        : nullptr;
    if (!block) ReportAndGoOn(sink, kCodeOutOfMemory, 0);
    return block;
}

void* ReallocArray(HeapHandle heap, void* block, uint64_t count, uint64_t elementSize,
                   const DiagnosticSink* sink) {
    uint64_t bytes;
    void* moved = ByteCount(count, elementSize, &bytes) ? PlatformHeapRealloc(heap, block, size_t(bytes))
                                                        : nullptr;
    // Keep the old pointer until the result is known to be non-null, or the old block is lost.
    if (!moved) ReportAndGoOn(sink, kCodeOutOfMemory, 0);
    return moved;
}

HeapHandle CreateDocumentHeap(const DiagnosticSink* sink) { return CreateDocumentHeapWithin(nullptr, sink); }

HeapHandle CreateDocumentHeapWithin(HeapBudget* budget, const DiagnosticSink* sink) {
    HeapHandle heap = PlatformCreateHeapWithin(budget);
    if (!heap) ReportAndGoOn(sink, kCodeOutOfMemory, 0);
    return heap;
}

HeapHandle CreateHeapBeside(HeapHandle heap, const DiagnosticSink* sink) {
    // A heap without a budget gives null here, so the new heap has none either.
    return CreateDocumentHeapWithin(PlatformHeapBudget(heap), sink);
}

void DestroyDocumentHeap(HeapHandle heap) {
    if (heap) PlatformDestroyHeap(heap);
}

void* ProcessAlloc(uint64_t bytes) {
    // Where size_t has 32 bits, the cast alone would turn 0x100000010 into a request for 16 bytes.
    return bytes <= SIZE_MAX ? PlatformHeapAlloc(g_processHeap, size_t(bytes), false) : nullptr;
}

void* ProcessAllocZeroed(uint64_t bytes) {
    return bytes <= SIZE_MAX ? PlatformHeapAlloc(g_processHeap, size_t(bytes), true) : nullptr;
}

void* ProcessRealloc(void* block, uint64_t bytes) {
    return bytes <= SIZE_MAX ? PlatformHeapRealloc(g_processHeap, block, size_t(bytes)) : nullptr;
}

void ProcessFree(void* block) {
    if (block) PlatformHeapFree(g_processHeap, block);
}

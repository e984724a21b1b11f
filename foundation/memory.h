// Process heap, document heaps and size-checked array allocation.
#pragma once

#include "foundation/diagnostics.h"
#include "foundation/platform.h"

// Set by the program's first static initializer; never changes afterwards.
extern HeapHandle g_processHeap;

// Null on failure (count x elementSize overflowing 64 bits, or the heap
// refusing), with 0x80000005 reported when a sink is given. Not zeroed.
void* AllocArray(HeapHandle heap, uint64_t count, uint64_t elementSize, const DiagnosticSink* sink);
// Keeps the contents; a failed resize leaves the old block valid.
void* ReallocArray(HeapHandle heap, void* block, uint64_t count, uint64_t elementSize,
                   const DiagnosticSink* sink);

template <typename T>
T* AllocArrayOf(HeapHandle heap, uint64_t count, const DiagnosticSink* sink) {
    return static_cast<T*>(AllocArray(heap, count, sizeof(T), sink));
}

// A private heap for one document, destroyed whole with DestroyDocumentHeap.
HeapHandle CreateDocumentHeap(const DiagnosticSink* sink);
// The same holding at most what the budget has room for, beside the other
// heaps within it (a load's temporary heaps, made with CreateHeapBeside).
HeapHandle CreateDocumentHeapWithin(HeapBudget* budget, const DiagnosticSink* sink);
// A private heap within the budget of `heap`, if it has one.
HeapHandle CreateHeapBeside(HeapHandle heap, const DiagnosticSink* sink);
void DestroyDocumentHeap(HeapHandle heap);

// Process heap blocks; these report nothing.
void* ProcessAlloc(uint64_t bytes);
void* ProcessAllocZeroed(uint64_t bytes);
void* ProcessRealloc(void* block, uint64_t bytes);
void ProcessFree(void* block);

/*
 * Frees the solids of an STL body and builds arrays of records whose number isn't known
 * beforehand. Records are appended one by one to a byte buffer, which is then trimmed and handed
 * over as an array with its count.
 */
#include "mesh/mesh_document.h"

#include "foundation/memory.h"

void FreeStlSolids(StlBody* body, HeapHandle heap) {
    if (body->solids) {
        if (!body->fileBase) {
            for (uint32_t i = 0; i < body->solidCount; ++i) {
                // Entries not yet filled must hold null here, since a load can stop between
                // solids.
                if (body->solids[i].triangles) PlatformHeapFree(heap, body->solids[i].triangles);
            }
        }
        PlatformHeapFree(heap, body->solids);
    }
    body->solids = nullptr;
    body->solidCount = 0;
}

// The returned pointer holds only until the next append, which may move the block.
void* AppendRecord(RecordBuffer* buffer, HeapHandle heap, uint64_t recordSize, const DiagnosticSink* sink) {
    if (buffer->capacity - buffer->used < recordSize) {
        // With 50-byte records the capacity goes 50, 150, 350; 128 bits keep the doubling from
        // wrapping.
        const unsigned __int128 wanted = static_cast<unsigned __int128>(buffer->used) * 2 + recordSize;
        if ((wanted >> 64) != 0) {
            ReportFailure(sink, kCodeOutOfMemory, 0);
            return nullptr;
        }
        const uint64_t capacity = uint64_t(wanted);
        void* grown = buffer->data ? ReallocArray(heap, buffer->data, capacity, 1, sink)
                                   : AllocArray(heap, capacity, 1, sink);
        if (!grown) return nullptr;
        buffer->data = static_cast<uint8_t*>(grown);
        buffer->capacity = capacity;
    }
    void* record = buffer->data + buffer->used;
    buffer->used += recordSize;
    return record;
}

bool FinaliseRecords(RecordBuffer* buffer, HeapHandle heap, uint64_t recordSize, void** array,
                     uint32_t* count) {
    const uint64_t records = buffer->used / recordSize;
    // Keeps every index below kNoIndex.
    if (records >= 0xFFFFFFFFu) return false;
    if (buffer->data && buffer->used != 0 && buffer->used < buffer->capacity) {
        // A failed shrink keeps the larger block, which is still valid.
        void* shrunk = ReallocArray(heap, buffer->data, buffer->used, 1, nullptr);
        if (shrunk) {
            buffer->data = static_cast<uint8_t*>(shrunk);
            buffer->capacity = buffer->used;
        }
    }
    *array = buffer->data;
    *count = uint32_t(records);
    // The buffer still points at the same block as the array, so only one of them may free it.
    return true;
}

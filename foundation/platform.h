// The thin seam between the portable core and the operating system. One
// implementation per platform (platform_win32.cpp, platform_posix.cpp); the
// core never includes a system header itself.
#pragma once

#include "foundation/types.h"

struct PlatformHeap;
using HeapHandle = PlatformHeap*;
using FileHandle = void*;

// Heaps. The process heap is the platform's default heap; private heaps are
// destroyed whole (their blocks are never freed one by one).
HeapHandle PlatformProcessHeap();
HeapHandle PlatformCreateHeap();
void PlatformDestroyHeap(HeapHandle heap);
void* PlatformHeapAlloc(HeapHandle heap, size_t bytes, bool zeroed);
void* PlatformHeapRealloc(HeapHandle heap, void* block, size_t bytes);
void PlatformHeapFree(HeapHandle heap, void* block);
// Frees a block of `bytes` and hands its pages back to the system at once, as
// the Windows heap does by itself with a large free range; the Linux heap
// would keep them for later blocks.
void PlatformHeapFreeWithPages(HeapHandle heap, void* block, size_t bytes);

// Bytes that the heaps created within it may hold together: a request that
// would take them past the limit fails as a refused one does. Each block
// counts with the heap's own records beside it (kHeapBlockOverhead, rounded
// to 16 bytes); a destroyed heap gives back all it held. The budget must
// outlive its heaps.
struct HeapBudget {
    uint64_t limit;
    uint64_t held;  // changed atomically by the heaps
};
constexpr uint64_t kHeapBlockOverhead = 16;
inline uint64_t HeapBlockCost(uint64_t bytes) { return ((bytes + 15) & ~uint64_t(15)) + kHeapBlockOverhead; }

// The heaps' side of a budget: `heapHeld` is the one heap's share.
inline bool ChargeHeapBudget(HeapBudget* budget, uint64_t* heapHeld, uint64_t cost) {
    if (__atomic_add_fetch(&budget->held, cost, __ATOMIC_RELAXED) > budget->limit) {
        __atomic_sub_fetch(&budget->held, cost, __ATOMIC_RELAXED);
        return false;
    }
    __atomic_add_fetch(heapHeld, cost, __ATOMIC_RELAXED);
    return true;
}
inline void RefundHeapBudget(HeapBudget* budget, uint64_t* heapHeld, uint64_t cost) {
    __atomic_sub_fetch(heapHeld, cost, __ATOMIC_RELAXED);
    __atomic_sub_fetch(&budget->held, cost, __ATOMIC_RELAXED);
}

// Null when the system refuses (or, on Windows, when 64 heaps within budgets
// already live).
HeapHandle PlatformCreateHeapWithin(HeapBudget* budget);
// The budget a heap was created within; null for any other heap.
HeapBudget* PlatformHeapBudget(HeapHandle heap);

// Files: null on failure, with the calling thread's last error set.
FileHandle PlatformOpenFileForReading(const Utf16* path);
bool PlatformFileSize(FileHandle file, uint64_t* size);
const uint8_t* PlatformMapWholeFile(FileHandle file);
void PlatformCloseFile(FileHandle file);
void PlatformUnmapView(const uint8_t* base, uint64_t size);
// Takes the whole pages of a read-only view inside the range out of the
// process's memory; the view stays, and a page read again comes back from
// the file.
void PlatformReleaseViewPages(const uint8_t* begin, uint64_t size);

uint32_t PlatformLastError();
void PlatformSetLastError(uint32_t error);

// Return addresses of the call chain, innermost first: the frames of this
// routine's caller and of `skip` further routines above it are left out.
uint32_t PlatformCaptureStack(void** frames, uint32_t maxFrames, uint32_t skip);

// The module that contains the address: its base, the extent of its mapped
// part that holds the address (start and byte count; every address in it
// belongs to the same module) and its file name (without folders, not
// terminated, cut to the capacity). False when no module contains it. The
// lookup leaves the module's reference count alone.
struct ModuleExtent {
    uintptr_t base;
    uintptr_t start;
    uintptr_t size;
};
bool PlatformModuleOfAddress(const void* address, ModuleExtent* extent, Utf16* name, uint32_t capacity,
                             uint32_t* length);

// Multi-byte to UTF-16 conversion with no flags; code page 0 is the ANSI page.
// Gives the number of units written (at most capacity).
size_t PlatformMultiByteToUtf16(uint32_t codePage, const uint8_t* bytes, size_t length, Utf16* out,
                                size_t capacity);

// Appends the system's text for an error number (at most capacity units, no
// terminator) and gives the position behind it; nothing when there is none.
Utf16* PlatformSystemMessage(uint32_t error, Utf16* out, size_t capacity);

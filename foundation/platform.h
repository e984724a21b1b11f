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

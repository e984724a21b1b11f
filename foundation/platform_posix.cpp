// The platform seam on Linux: the native build of the portable core, used for
// unit tests, sanitizers, fuzzers, benchmarks and the command-line probe.
#include "foundation/platform.h"

#include "foundation/allocation_faults.h"

#include "foundation/bytes.h"
#include "foundation/utf8.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- heaps ----

// A private heap keeps its blocks on a list so that it can be destroyed whole;
// each block is its own allocation, so sanitizers see overruns between blocks.
struct alignas(16) BlockHeader {
    BlockHeader* previous;
    BlockHeader* next;
    size_t bytes;  // as requested
};

struct PlatformHeap {
    bool isProcessHeap;
    pthread_mutex_t lock;
    BlockHeader blocks;  // list head
    HeapBudget* budget;  // null: none
    uint64_t held;       // this heap's share of the budget
};

static PlatformHeap s_processHeap = {true, PTHREAD_MUTEX_INITIALIZER, {nullptr, nullptr, 0}, nullptr, 0};

// ---- allocation faults (tests) ----

static uint64_t s_failingRequest;  // 0: none
static uint64_t s_requests;
static int64_t s_liveProcessBlocks;
static int64_t s_livePrivateHeaps;

// The count is cleared before the new number is stored, so request 1 is the next one made. An n
// beyond the requests made counts them without failing any; 0 turns off both failing and counting.
void FailNthAllocation(uint64_t n) {
    __atomic_store_n(&s_requests, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&s_failingRequest, n, __ATOMIC_SEQ_CST);
}
uint64_t AllocationRequests() { return __atomic_load_n(&s_requests, __ATOMIC_SEQ_CST); }
int64_t LiveProcessBlocks() { return __atomic_load_n(&s_liveProcessBlocks, __ATOMIC_SEQ_CST); }
int64_t LivePrivateHeaps() { return __atomic_load_n(&s_livePrivateHeaps, __ATOMIC_SEQ_CST); }

// Counts a request; true when it is the one that must fail.
static bool RequestFails() {
    const uint64_t failing = __atomic_load_n(&s_failingRequest, __ATOMIC_RELAXED);
    if (failing == 0) return false;
    // Equality makes for a single failure: with n = 3, requests 1 and 2 succeed, the third fails
    // and the fourth succeeds again.
    return __atomic_add_fetch(&s_requests, 1, __ATOMIC_RELAXED) == failing;
}

static void CountProcessBlocks(int64_t change) { __atomic_add_fetch(&s_liveProcessBlocks, change, __ATOMIC_RELAXED); }

// ---- heaps, continued ----

HeapHandle PlatformProcessHeap() { return &s_processHeap; }

HeapHandle PlatformCreateHeapWithin(HeapBudget* budget) {
    if (RequestFails()) return nullptr;
    PlatformHeap* heap = static_cast<PlatformHeap*>(malloc(sizeof(PlatformHeap)));
    if (!heap) return nullptr;
    __atomic_add_fetch(&s_livePrivateHeaps, 1, __ATOMIC_RELAXED);
    heap->isProcessHeap = false;
    pthread_mutex_init(&heap->lock, nullptr);
    heap->blocks.previous = heap->blocks.next = &heap->blocks;
    heap->budget = budget;
    heap->held = 0;
    return heap;
}

HeapHandle PlatformCreateHeap() { return PlatformCreateHeapWithin(nullptr); }

HeapBudget* PlatformHeapBudget(HeapHandle heap) { return heap->budget; }

void PlatformDestroyHeap(HeapHandle heap) {
    for (BlockHeader* block = heap->blocks.next; block != &heap->blocks;) {
        BlockHeader* next = block->next;
        free(block);
        block = next;
    }
    if (heap->budget) RefundHeapBudget(heap->budget, &heap->held, heap->held);
    pthread_mutex_destroy(&heap->lock);
    free(heap);
    __atomic_sub_fetch(&s_livePrivateHeaps, 1, __ATOMIC_RELAXED);
}

// Puts the block in front; the caller holds the lock. The head's next is overwritten last, because
// it still leads to the old first block.
static void Link(HeapHandle heap, BlockHeader* block) {
    block->previous = &heap->blocks;
    block->next = heap->blocks.next;
    heap->blocks.next->previous = block;
    heap->blocks.next = block;
}

static void Unlink(BlockHeader* block) {
    block->previous->next = block->next;
    block->next->previous = block->previous;
}

// Large blocks (decoded pictures, vertex arrays) are written once from end to
// end; huge pages spare the kernel most of the first-touch faults.
static void PreferHugePages(void* block, size_t bytes) {
    // Only whole 2 MiB pages inside the block are advised: the start is rounded up and the end
    // down. A block of 0x500000 bytes at 0x100010 gives 0x200000 to 0x600000. The 4 MiB minimum
    // guarantees at least one whole page.
    const size_t kHugePage = size_t(2) << 20;
    if (!block || bytes < 2 * kHugePage) return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

static void* WithHugePages(void* block, size_t bytes) {
    PreferHugePages(block, bytes);
    return block;
}

void* PlatformHeapAlloc(HeapHandle heap, size_t bytes, bool zeroed) {
    if (RequestFails()) return nullptr;
    if (heap->isProcessHeap) {
        void* block = zeroed ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
        if (block) CountProcessBlocks(1);
        return WithHugePages(block, bytes);
    }
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    if (heap->budget && !ChargeHeapBudget(heap->budget, &heap->held, HeapBlockCost(bytes))) return nullptr;
    BlockHeader* block = static_cast<BlockHeader*>(zeroed ? calloc(1, sizeof(BlockHeader) + bytes)
                                                          : malloc(sizeof(BlockHeader) + bytes));
    if (!block) {
        if (heap->budget) RefundHeapBudget(heap->budget, &heap->held, HeapBlockCost(bytes));
        return nullptr;
    }
    block->bytes = bytes;
    PreferHugePages(block, sizeof(BlockHeader) + bytes);
    pthread_mutex_lock(&heap->lock);
    Link(heap, block);
    pthread_mutex_unlock(&heap->lock);
    return block + 1;
}

void* PlatformHeapRealloc(HeapHandle heap, void* block, size_t bytes) {
    if (!block) return PlatformHeapAlloc(heap, bytes, false);
    if (RequestFails()) return nullptr;
    if (heap->isProcessHeap) return WithHugePages(realloc(block, bytes ? bytes : 1), bytes);
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    const uint64_t oldCost = HeapBlockCost(header->bytes), newCost = HeapBlockCost(bytes);
    if (heap->budget && newCost > oldCost && !ChargeHeapBudget(heap->budget, &heap->held, newCost - oldCost)) {
        return nullptr;
    }
    pthread_mutex_lock(&heap->lock);
    Unlink(header);
    BlockHeader* moved = static_cast<BlockHeader*>(realloc(header, sizeof(BlockHeader) + bytes));
    Link(heap, moved ? moved : header);
    pthread_mutex_unlock(&heap->lock);
    if (moved) moved->bytes = bytes;
    if (heap->budget && newCost > oldCost && !moved) RefundHeapBudget(heap->budget, &heap->held, newCost - oldCost);
    if (heap->budget && newCost < oldCost && moved) RefundHeapBudget(heap->budget, &heap->held, oldCost - newCost);
    PreferHugePages(moved, sizeof(BlockHeader) + bytes);
    return moved ? moved + 1 : nullptr;
}

static void DiscardPages(uintptr_t begin, uintptr_t end);

// malloc keeps a freed block's pages for its next blocks, and writes its own
// records only at the block's ends: the pages between go back first, as the
// Windows heap decommits a large free range.
void PlatformHeapFreeWithPages(HeapHandle heap, void* block, size_t bytes) {
    constexpr uintptr_t kAllocatorRecords = 64;
    if (block && bytes > 2 * kAllocatorRecords)
        DiscardPages(uintptr_t(block) + kAllocatorRecords, uintptr_t(block) + bytes - kAllocatorRecords);
    PlatformHeapFree(heap, block);
}

void PlatformHeapFree(HeapHandle heap, void* block) {
    if (heap->isProcessHeap) {
        if (block) CountProcessBlocks(-1);
        free(block);
        return;
    }
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (heap->budget) RefundHeapBudget(heap->budget, &heap->held, HeapBlockCost(header->bytes));
    pthread_mutex_lock(&heap->lock);
    Unlink(header);
    pthread_mutex_unlock(&heap->lock);
    free(header);
}

// ---- files ----

// File handles are descriptors offset by one so that descriptor 0 is not null.
static int Descriptor(FileHandle file) { return int(reinterpret_cast<intptr_t>(file) - 1); }

FileHandle PlatformOpenFileForReading(const Utf16* path) {
    const size_t length = Utf16Length(path);
    // Three bytes a unit are enough: a unit alone takes at most 3, and a surrogate pair takes 4
    // for its two units. The extra byte holds the terminator, which Utf16ToUtf8 does not write.
    char* utf8 = static_cast<char*>(malloc(length * 3 + 1));
    if (!utf8) {
        errno = ENOMEM;
        return nullptr;
    }
    utf8[Utf16ToUtf8(path, length, utf8, length * 3)] = 0;
    const int fd = open(utf8, O_RDONLY | O_CLOEXEC);
    free(utf8);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        // Folders cannot be opened as files on Windows either.
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        close(fd);
        // Set last, because close may change errno.
        errno = error;
        return nullptr;
    }
    return reinterpret_cast<FileHandle>(intptr_t(fd) + 1);
}

bool PlatformFileSize(FileHandle file, uint64_t* size) {
    struct stat info;
    if (fstat(Descriptor(file), &info) != 0) return false;
    *size = uint64_t(info.st_size);
    return true;
}

const uint8_t* PlatformMapWholeFile(FileHandle file) {
    uint64_t size;
    if (!PlatformFileSize(file, &size)) return nullptr;
    if (size == 0 || size > SIZE_MAX) {
        errno = EINVAL;
        return nullptr;
    }
    void* base = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, Descriptor(file), 0);
    // mmap reports failure as MAP_FAILED, which is not null. The mapping outlives the descriptor,
    // so the file may be closed before the view is unmapped.
    return base == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(base);
}

void PlatformCloseFile(FileHandle file) { close(Descriptor(file)); }

void PlatformUnmapView(const uint8_t* base, uint64_t size) { munmap(const_cast<uint8_t*>(base), size_t(size)); }

// The whole pages inside [begin, end) discarded: private pages read back as
// zeros, pages of a file mapping from the file.
static void DiscardPages(uintptr_t begin, uintptr_t end) {
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (begin + page - 1) & ~(page - 1);
    const uintptr_t last = end & ~(page - 1);
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void PlatformReleaseViewPages(const uint8_t* begin, uint64_t size) {
    DiscardPages(uintptr_t(begin), uintptr_t(begin) + uintptr_t(size));
}

uint32_t PlatformLastError() { return uint32_t(errno); }
void PlatformSetLastError(uint32_t error) { errno = int(error); }

// ---- stack and modules ----

VARNOK_NOINLINE uint32_t PlatformCaptureStack(void** frames, uint32_t maxFrames, uint32_t skip) {
    // Unwinding is most of a report's cost: go no deeper than the lines kept
    // need, with room for the sanitizers' frames in front of the caller.
    void* all[64];
    const uint32_t wanted = maxFrames + skip + 8;
    const int count = backtrace(all, wanted < 64 ? int(wanted) : 64);
    // The caller's frame is the one that returns where this call returns;
    // sanitizers put frames of their own in front of it.
    const void* intoCaller = __builtin_return_address(0);
    // Used when the return address is not found: frame 0 is this routine and frame 1 its caller.
    int first = 1;
    for (int i = 0; i < count; ++i) {
        if (all[i] == intoCaller) {
            first = i;
            break;
        }
    }
    uint32_t n = 0;
    // The caller's own frame is left out along with skip more: with first = 1 and skip = 2,
    // copying begins at frame 4. A chain shorter than that gives 0 frames.
    for (int i = first + 1 + int(skip); i < count && n < maxFrames; ++i) frames[n++] = all[i];
    return n;
}

namespace {
struct ModuleSearch {
    uintptr_t address;
    ModuleExtent extent;
    const char* name;
    bool found;
};

// Called by dl_iterate_phdr for one loaded module at a time; returning 1 ends the walk, 0 moves on
// to the next.
int FindModule(struct dl_phdr_info* info, size_t, void* data) {
    ModuleSearch* search = static_cast<ModuleSearch*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        // Comparing the offset avoids an overflow in start + size. With a load address of
        // 0x70000000, p_vaddr 0x1000 and p_memsz 0x3000, addresses 0x70001000 to 0x70003FFF match.
        if (search->address >= start && search->address - start < segment.p_memsz) {
            // Only the matching segment is given as the extent, because a module's segments can
            // have gaps between them.
            search->extent = {info->dlpi_addr, start, uintptr_t(segment.p_memsz)};
            search->name = info->dlpi_name;
            search->found = true;
            return 1;
        }
    }
    return 0;
}
}  // namespace

bool PlatformModuleOfAddress(const void* address, ModuleExtent* extent, Utf16* name, uint32_t capacity,
                             uint32_t* length) {
    ModuleSearch search = {reinterpret_cast<uintptr_t>(address), {0, 0, 0}, nullptr, false};
    dl_iterate_phdr(FindModule, &search);
    if (!search.found) return false;
    char path[4096];
    const char* full = search.name;
    if (!full || !*full) {
        // The main program has no name in the loader's list.
        const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
        // readlink adds no terminator; the byte held back above leaves room for it. On failure the
        // name comes out empty, and the routine still returns true.
        path[n > 0 ? n : 0] = 0;
        full = path;
    }
    const char* file = full;
    for (const char* at = full; *at; ++at) {
        if (*at == '/' || *at == '\\') file = at + 1;
    }
    *extent = search.extent;
    *length = uint32_t(PlatformMultiByteToUtf16(65001, reinterpret_cast<const uint8_t*>(file), strlen(file), name,
                                                capacity));
    return true;
}

// ---- code pages ----

// Bytes 0x80 to 0xFF of the Cyrillic page; 0x98 is unassigned and maps to the
// C1 control of the same value, as the Windows tables do.
static const uint16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C,
    0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A,
    0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9,
    0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415,
    0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431,
    0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D,
    0x044E, 0x044F,
};

// Bytes 0x80 to 0x9F of the Western page (the rest equals Latin-1).
static const uint16_t kCp1252C1[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

static uint32_t SingleByte(uint32_t codePage, uint8_t byte) {
    if (byte < 0x80) return byte;
    switch (codePage) {
    case 1251: return kCp1251High[byte - 0x80];
    case 20127: return byte & 0x7F;
    default: return byte < 0xA0 ? kCp1252C1[byte - 0x80] : byte;  // the ANSI page, taken as 1252
    }
}

// Length of the well-formed UTF-8 sequence at bytes[i], or, when it is
// ill-formed, the negated length of its longest valid prefix (at least 1).
static int Utf8Sequence(const uint8_t* bytes, size_t length, size_t i, uint32_t* value) {
    const uint8_t lead = bytes[i];
    if (lead < 0x80) {
        *value = lead;
        return 1;
    }
    int size;
    // Only the second byte's range depends on the lead: 0xE0 and 0xF0 narrow it to shut out
    // overlong forms, 0xED to shut out surrogates, 0xF4 to stay at or below U+10FFFF.
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) size = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    // Keeps the lead's payload bits: mask 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82 AC runs
    // through 0x2, 0x82 and 0x20AC.
    uint32_t c = lead & (0xFF >> (size + 1));
    for (int k = 1; k < size; ++k) {
        if (i + k >= length) return -k;
        const uint8_t next = bytes[i + k];
        // The offending byte is not counted, so it is tried again as a lead: E2 82 41 gives -2,
        // then 41 decodes on its own.
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return -k;
        c = (c << 6) | (next & 0x3F);
    }
    *value = c;
    return size;
}

size_t PlatformMultiByteToUtf16(uint32_t codePage, const uint8_t* bytes, size_t length, Utf16* out,
                                size_t capacity) {
    size_t written = 0;
    for (size_t i = 0; i < length;) {
        uint32_t c;
        if (codePage == 65001) {
            const int n = Utf8Sequence(bytes, length, i, &c);
            if (n < 0) {
                c = 0xFFFD;
                i += size_t(-n);
            } else {
                i += size_t(n);
            }
        } else {
            c = SingleByte(codePage, bytes[i++]);
        }
        if (c >= 0x10000) {
            // A pair is written whole or not at all. U+1F600 leaves 0xF600 after the subtraction,
            // giving D83D and DE00.
            if (capacity - written < 2) break;
            out[written++] = Utf16(0xD800 + ((c - 0x10000) >> 10));
            out[written++] = Utf16(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            if (written == capacity) break;
            out[written++] = Utf16(c);
        }
    }
    return written;
}

Utf16* PlatformSystemMessage(uint32_t error, Utf16* out, size_t capacity) {
    char text[1024];
    // The GNU strerror_r may return a fixed string and leave the buffer unused, so the returned
    // pointer is read, not the buffer.
    const char* message = strerror_r(int(error), text, sizeof(text));
    if (!message) return out;
    return out + PlatformMultiByteToUtf16(65001, reinterpret_cast<const uint8_t*>(message), strlen(message), out,
                                          capacity);
}

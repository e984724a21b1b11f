// The platform seam on Windows: the calls the deliverables make.
#include "foundation/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Wraps the Win32 calls for heaps, files, stack capture, module lookup and text behind portable
// handle types. Heap calls look the handle up in a shared table; where it has a budget, the cost
// is charged before memory is taken and refunded after a failure, a shrink or a free. File calls
// go from opening to mapping, and long paths take a detour through a rewritten copy. Several
// routines save the thread's last error across clean-up calls, so that a caller can still read why
// the main call failed.
static HANDLE AsHandle(HeapHandle heap) { return reinterpret_cast<HANDLE>(heap); }

HeapHandle PlatformProcessHeap() { return reinterpret_cast<HeapHandle>(GetProcessHeap()); }

// A heap within a budget is the system's own heap, named in a small table
// beside its budget and share, so that every HeapHandle stays a system heap
// handle. The table is read only while such heaps live.
struct BudgetedHeap {
    HANDLE heap;  // null: a free slot
    HeapBudget* budget;
    // Passed by address with each charge and refund. Whatever is left at destruction goes back in
    // one step, which covers blocks that were not freed singly.
    uint64_t held;
};
constexpr int kMostBudgetedHeaps = 64;
static BudgetedHeap s_budgetedHeaps[kMostBudgetedHeaps];
static SRWLOCK s_budgetedHeapsLock = SRWLOCK_INIT;
// Changed under the exclusive lock but read without it, hence the atomic operations.
static LONG s_budgetedHeapCount;

// The returned pointer outlives the lock because the table is static. The entry stays this heap's
// own until the heap is destroyed, so a heap must not be destroyed while another thread uses it.
static BudgetedHeap* FindBudgetedHeap(HANDLE heap) {
    // While no budgeted heap exists, plain heaps pay for one atomic load and take no lock.
    if (__atomic_load_n(&s_budgetedHeapCount, __ATOMIC_ACQUIRE) == 0) return nullptr;
    AcquireSRWLockShared(&s_budgetedHeapsLock);
    BudgetedHeap* found = nullptr;
    for (BudgetedHeap& entry : s_budgetedHeaps) {
        if (entry.heap == heap) found = &entry;
    }
    ReleaseSRWLockShared(&s_budgetedHeapsLock);
    return found;
}

HeapHandle PlatformCreateHeap() { return reinterpret_cast<HeapHandle>(HeapCreate(0, 0, 0)); }

HeapHandle PlatformCreateHeapWithin(HeapBudget* budget) {
    if (!budget) return PlatformCreateHeap();
    HANDLE heap = HeapCreate(0, 0, 0);
    if (!heap) return nullptr;
    // The heap is created before the lock is taken, so other threads wait just for the table scan.
    AcquireSRWLockExclusive(&s_budgetedHeapsLock);
    BudgetedHeap* slot = nullptr;
    for (BudgetedHeap& entry : s_budgetedHeaps) {
        if (!entry.heap && !slot) slot = &entry;
    }
    if (slot) {
        *slot = {heap, budget, 0};
        __atomic_add_fetch(&s_budgetedHeapCount, 1, __ATOMIC_RELEASE);
    }
    ReleaseSRWLockExclusive(&s_budgetedHeapsLock);
    // With all 64 slots taken, creation fails rather than returning a heap whose budget would go
    // unnoticed. The error is set after HeapDestroy, which could otherwise overwrite it.
    if (!slot) {
        HeapDestroy(heap);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<HeapHandle>(heap);
}

HeapBudget* PlatformHeapBudget(HeapHandle heap) {
    const BudgetedHeap* entry = FindBudgetedHeap(AsHandle(heap));
    return entry ? entry->budget : nullptr;
}

void PlatformDestroyHeap(HeapHandle heap) {
    if (BudgetedHeap* entry = FindBudgetedHeap(AsHandle(heap))) {
        RefundHeapBudget(entry->budget, &entry->held, entry->held);
        AcquireSRWLockExclusive(&s_budgetedHeapsLock);
        // The slot is cleared before HeapDestroy: the system may give a new heap the same address,
        // which would then be found here with the old budget.
        entry->heap = nullptr;
        __atomic_sub_fetch(&s_budgetedHeapCount, 1, __ATOMIC_RELEASE);
        ReleaseSRWLockExclusive(&s_budgetedHeapsLock);
    }
    HeapDestroy(AsHandle(heap));
}

void* PlatformHeapAlloc(HeapHandle heap, size_t bytes, bool zeroed) {
    BudgetedHeap* entry = FindBudgetedHeap(AsHandle(heap));
    // Charging first means a refused budget leaves the heap untouched.
    if (entry && !ChargeHeapBudget(entry->budget, &entry->held, HeapBlockCost(bytes))) return nullptr;
    void* block = HeapAlloc(AsHandle(heap), zeroed ? HEAP_ZERO_MEMORY : 0, bytes);
    if (!block && entry) RefundHeapBudget(entry->budget, &entry->held, HeapBlockCost(bytes));
    return block;
}

void* PlatformHeapRealloc(HeapHandle heap, void* block, size_t bytes) {
    if (!block) return PlatformHeapAlloc(heap, bytes, false);
    BudgetedHeap* entry = FindBudgetedHeap(AsHandle(heap));
    if (!entry) return HeapReAlloc(AsHandle(heap), 0, block, bytes);
    // The old size must be read before HeapReAlloc, which may move the block and make the old
    // pointer invalid.
    const uint64_t oldCost = HeapBlockCost(HeapSize(AsHandle(heap), 0, block)), newCost = HeapBlockCost(bytes);
    // Growth is charged ahead and a shrink refunded afterwards. Going from cost 100 to 160 charges
    // 60, and gives 60 back if the call fails, as the old block is then still live. Going from 160
    // to 100 refunds 60 once it has succeeded.
    if (newCost > oldCost && !ChargeHeapBudget(entry->budget, &entry->held, newCost - oldCost)) return nullptr;
    void* moved = HeapReAlloc(AsHandle(heap), 0, block, bytes);
    if (newCost > oldCost && !moved) RefundHeapBudget(entry->budget, &entry->held, newCost - oldCost);
    if (newCost < oldCost && moved) RefundHeapBudget(entry->budget, &entry->held, oldCost - newCost);
    return moved;
}

void PlatformHeapFree(HeapHandle heap, void* block) {
    BudgetedHeap* entry = block ? FindBudgetedHeap(AsHandle(heap)) : nullptr;
    // The size has to be asked for while the block is still allocated.
    if (entry) RefundHeapBudget(entry->budget, &entry->held, HeapBlockCost(HeapSize(AsHandle(heap), 0, block)));
    HeapFree(AsHandle(heap), 0, block);
}

// The heap decommits a large free range itself.
void PlatformHeapFreeWithPages(HeapHandle heap, void* block, size_t) { PlatformHeapFree(heap, block); }

static HANDLE OpenForReading(const wchar_t* path) {
    // Others may read, rename or delete the file while it is open, but cannot open it for writing.
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Paths of MAX_PATH units and more open only in their extended form: the full
// path behind "\\?\" (or "\\?\UNC\" for a share), which the system takes as
// it stands.
static HANDLE OpenLongPath(const wchar_t* path) {
    const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (needed == 0) return INVALID_HANDLE_VALUE;
    // The needed size counts the terminator. Four more units hold the prefix and two more the
    // longer share form; for \\s\d, needed is 6 and room is 14, of which 12 are used.
    const DWORD room = needed + 8;
    wchar_t* extended = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, room * sizeof(wchar_t)));
    if (!extended) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    const wchar_t* kPrefix = L"\\\\?\\";
    for (int i = 0; i < 4; ++i) extended[i] = kPrefix[i];
    DWORD length = GetFullPathNameW(path, needed, extended + 4, nullptr);
    HANDLE file = INVALID_HANDLE_VALUE;
    // On success the length excludes the terminator, so it is below needed. A larger result means
    // the full path no longer fits, for instance after a change of current directory.
    if (length > 0 && length < needed) {
        if (extended[4] == L'\\' && extended[5] == L'\\') {
            // \\server\share\... becomes \\?\UNC\server\share\...
            for (DWORD i = length + 4; i >= 6; --i) extended[i + 2] = extended[i];
            // The tail has moved up by two, from the end backwards so that no unit is overwritten
            // before it is copied. These four units fill the gap: \\s\d ends as \\?\UNC\s\d.
            extended[4] = L'U';
            extended[5] = L'N';
            extended[6] = L'C';
            extended[7] = L'\\';
        }
        file = OpenForReading(extended);
    }
    // HeapFree may change the last error, so the open's own result is kept across it.
    const DWORD error = GetLastError();
    HeapFree(GetProcessHeap(), 0, extended);
    SetLastError(error);
    return file;
}

FileHandle PlatformOpenFileForReading(const Utf16* path) {
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(path);
    size_t length = 0;
    while (wide[length]) ++length;
    const bool extended = length >= 4 && wide[0] == L'\\' && wide[1] == L'\\' && wide[2] == L'?' && wide[3] == L'\\';
    // MAX_PATH is 260 and counts the terminator, so 259 units still open directly. A path already
    // in extended form is passed on unchanged.
    HANDLE file = length >= MAX_PATH && !extended ? OpenLongPath(wide) : OpenForReading(wide);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

bool PlatformFileSize(FileHandle file, uint64_t* size) {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(file, &value)) return false;
    *size = uint64_t(value.QuadPart);
    return true;
}

const uint8_t* PlatformMapWholeFile(FileHandle file) {
    // Zero for both size halves means the file's current size. An empty file cannot be mapped and
    // gives null.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) return nullptr;
    const void* base = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    const DWORD error = GetLastError();
    CloseHandle(mapping);  // the view keeps the mapping alive
    if (!base) SetLastError(error);
    return static_cast<const uint8_t*>(base);
}

void PlatformCloseFile(FileHandle file) { CloseHandle(file); }

void PlatformUnmapView(const uint8_t* base, uint64_t) { UnmapViewOfFile(base); }

// Unlocking pages that are not locked takes them out of the working set (and
// fails with ERROR_NOT_LOCKED, which is no news to the caller).
void PlatformReleaseViewPages(const uint8_t* begin, uint64_t size) {
    if (size == 0) return;
    // The expected failure of VirtualUnlock must not replace an error the caller has yet to read.
    const DWORD error = GetLastError();
    VirtualUnlock(const_cast<uint8_t*>(begin), SIZE_T(size));
    SetLastError(error);
}

uint32_t PlatformLastError() { return GetLastError(); }
void PlatformSetLastError(uint32_t error) { SetLastError(error); }

// With skip 0 the first recorded frame is the caller's caller. Inlining would remove a frame and
// shift that count.
VARNOK_NOINLINE uint32_t PlatformCaptureStack(void** frames, uint32_t maxFrames, uint32_t skip) {
    // Frame 0 is in this routine, frame 1 in its caller.
    return RtlCaptureStackBackTrace(2 + skip, maxFrames, frames, nullptr);
}

// The image's size from its own headers: the module is loaded, so they are
// mapped and were checked by the loader.
static uintptr_t ModuleImageSize(HMODULE module) {
    const uint8_t* image = reinterpret_cast<const uint8_t*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

bool PlatformModuleOfAddress(const void* address, ModuleExtent* extent, Utf16* name, uint32_t capacity,
                             uint32_t* length) {
    HMODULE module = nullptr;
    // The reference count is left alone, so there is nothing to release, but the module is not
    // kept loaded either.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
        return false;
    }
    wchar_t path[MAX_PATH + 1];
    // The spare unit in the buffer keeps path[n] in range when a long path is cut at MAX_PATH. A
    // failure gives n = 0 and an empty name.
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    path[n] = 0;
    DWORD start = 0;
    for (DWORD i = 0; i < n; ++i) {
        // Ends just past the last separator: for C:\a\b.dll that is index 5.
        if (path[i] == L'\\' || path[i] == L'/') start = i + 1;
    }
    uint32_t count = 0;
    // The name is cut at capacity and gets no terminator; the caller relies on the length.
    for (DWORD i = start; i < n && count < capacity; ++i) name[count++] = Utf16(path[i]);
    const uintptr_t base = reinterpret_cast<uintptr_t>(module);
    *extent = {base, base, ModuleImageSize(module)};
    *length = count;
    return true;
}

size_t PlatformMultiByteToUtf16(uint32_t codePage, const uint8_t* bytes, size_t length, Utf16* out,
                                size_t capacity) {
    // A zero capacity would make the system call return the size required instead of converting.
    if (length == 0 || capacity == 0) return 0;
    if (length > 0x7FFFFFFF) length = 0x7FFFFFFF;
    if (capacity > 0x7FFFFFFF) capacity = 0x7FFFFFFF;
    const int n = MultiByteToWideChar(codePage, 0, reinterpret_cast<const char*>(bytes), int(length),
                                      reinterpret_cast<wchar_t*>(out), int(capacity));
    // Output that does not fit counts as failure and gives 0, not a partial length.
    return n > 0 ? size_t(n) : 0;
}

Utf16* PlatformSystemMessage(uint32_t error, Utf16* out, size_t capacity) {
    if (capacity == 0) return out;
    // Inserts such as %1 stay as text, since no arguments are supplied. The result points past the
    // last unit written, so text can be appended there; on failure it equals out.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                       FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(out),
                                   DWORD(capacity < 65535 ? capacity : 65535), nullptr);
    return out + n;
}

// Part of the test helper library loaded into the viewer: faults a test
// cannot cause from outside, made on the viewer's main thread. The mouse
// capture taken away by another window of the thread, as a menu or a message
// box does; the cursor's state as the system keeps it for that thread; system
// calls of the viewer that fail from now on, by replacing the entries of its
// import table.
#include <windows.h>
// The mapped-file query from kernel32, so that the library imports nothing more.
#define PSAPI_VERSION 2
#include <psapi.h>

#include "render/gpu/mesh_view.h"
#include "tests/win/menu_reader.h"
#include "tests/win/mesh_view_probe.h"
#include "tests/win/viewer_fault_probe.h"
#include "viewer/load.h"

#include <shlobj.h>

extern "C" __declspec(dllexport) DWORD WINAPI TakeMouseCapture(void* block) {
    CaptureTaken* taken = static_cast<CaptureTaken*>(block);
    HWND window = FindViewerMainWindow();
    if (!window) return 1;
    taken->before = GetCapture();
    SetCapture(window);
    ReleaseCapture();
    taken->after = GetCapture();
    return 0;
}

extern "C" __declspec(dllexport) DWORD WINAPI ReadCursor(void* block) {
    CursorReading* reading = static_cast<CursorReading*>(block);
    CURSORINFO info = {};
    info.cbSize = sizeof(info);
    reading->ok = GetCursorInfo(&info) ? 1 : 0;
    reading->showing = (info.flags & CURSOR_SHOWING) && info.hCursor ? 1 : 0;
    reading->capture = GetCapture();
    return 0;
}

namespace {

// The viewer's import table entry for the function, or null.
void** ImportEntry(const char* library, const char* function) {
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!directory.VirtualAddress) return nullptr;
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); import->Name;
         ++import) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + import->Name), library) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++entries) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                return reinterpret_cast<void**>(&entries->u1.Function);
            }
        }
    }
    return nullptr;
}

bool Replace(const char* library, const char* function, void* replacement, void** original) {
    void** entry = ImportEntry(library, function);
    if (!entry) return false;
    DWORD protection = 0;
    if (!VirtualProtect(entry, sizeof(void*), PAGE_READWRITE, &protection)) return false;
    if (original && !*original) *original = *entry;
    *entry = replacement;
    VirtualProtect(entry, sizeof(void*), protection, &protection);
    return true;
}

DWORD WINAPI FailingModuleFileName(HMODULE, LPWSTR, DWORD) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
}

// The key whose creation fails, and the real call for every other.
wchar_t g_refusedKey[128];
void* g_createKey = nullptr;
LSTATUS WINAPI RefusingCreateKey(HKEY root, LPCWSTR subkey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                 REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY key, LPDWORD disposition) {
    if (subkey && lstrcmpiW(subkey, g_refusedKey) == 0) return ERROR_ACCESS_DENIED;
    return reinterpret_cast<decltype(&RegCreateKeyExW)>(g_createKey)(root, subkey, reserved, keyClass, options, access,
                                                                    security, key, disposition);
}

// Posts of the load's completion (WM_APP) fail as with a full queue.
void* g_post = nullptr;
BOOL WINAPI RefusingPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return reinterpret_cast<decltype(&PostMessageW)>(g_post)(window, message, wParam, lParam);
}

// The file whose opening drops the 3D view's device, once: the load's worker
// opens it (a texture) in the middle of building the scene.
extern "C" DWORD WINAPI BreakSwapChain(void* block);  // the 3D view's probe
wchar_t g_dropMarker[128];
volatile LONG g_dropArmed = 0;
void* g_createFile = nullptr;
// Openings of a file whose name ends in this wait first, as on a slow disk.
wchar_t g_slowMarker[128];
volatile LONG g_slowPause = 0;

bool EndsWith(LPCWSTR name, const wchar_t* marker) {
    const int length = name ? lstrlenW(name) : 0, markerLength = lstrlenW(marker);
    return markerLength && length >= markerLength && lstrcmpiW(name + length - markerLength, marker) == 0;
}

HANDLE WINAPI DroppingCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE model) {
    if (g_slowPause && EndsWith(name, g_slowMarker)) Sleep(DWORD(g_slowPause));
    if (EndsWith(name, g_dropMarker) && InterlockedExchange(&g_dropArmed, 0)) {
        // What a failed resize of the hidden view does on the window's thread.
        SwapChainFault fault = {kFailResize, DXGI_ERROR_DEVICE_REMOVED, 0};
        BreakSwapChain(&fault);
        HWND view = GetDlgItem(FindViewerMainWindow(), 17);
        RECT client = {};
        GetClientRect(view, &client);
        SendMessageW(view, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right + 1, client.bottom + 1));
    }
    return reinterpret_cast<decltype(&CreateFileW)>(g_createFile)(name, access, share, security, disposition, flags,
                                                                 model);
}

void* g_memoryStatus = nullptr;
volatile LONG g_claimedMegabytes = 0;

BOOL WINAPI ClaimingMemoryStatus(LPMEMORYSTATUSEX status) {
    const BOOL known = reinterpret_cast<decltype(&GlobalMemoryStatusEx)>(g_memoryStatus)(status);
    if (known) status->ullTotalPhys = ULONGLONG(g_claimedMegabytes) << 20;
    return known;
}

// The next allocation of a load job's record fails, once, as when memory runs
// out just as a job starts.
volatile LONG g_jobAllocationArmed = 0;
void* g_heapAlloc = nullptr;
LPVOID WINAPI FailingJobAllocation(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (bytes == sizeof(LoadJob) && InterlockedExchange(&g_jobAllocationArmed, 0)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<decltype(&HeapAlloc)>(g_heapAlloc)(heap, flags, bytes);
}

}  // namespace

// The machine seems to have this many megabytes of memory (done) from now on.
extern "C" __declspec(dllexport) DWORD WINAPI ClaimPhysicalMemory(void* block) {
    FaultSet* fault = static_cast<FaultSet*>(block);
    InterlockedExchange(&g_claimedMegabytes, LONG(fault->done));
    fault->done = Replace("kernel32.dll", "GlobalMemoryStatusEx", reinterpret_cast<void*>(&ClaimingMemoryStatus),
                          &g_memoryStatus);
    return 0;
}

// The next load job's record cannot be allocated.
extern "C" __declspec(dllexport) DWORD WINAPI FailNextJobAllocation(void* block) {
    InterlockedExchange(&g_jobAllocationArmed, 1);
    static_cast<FaultSet*>(block)->done =
        Replace("kernel32.dll", "HeapAlloc", reinterpret_cast<void*>(&FailingJobAllocation), &g_heapAlloc);
    return 0;
}

// The next opening of a file whose name ends in the text drops the 3D view's
// device from the window's thread first.
extern "C" __declspec(dllexport) DWORD WINAPI DropDeviceOnOpening(void* block) {
    FaultSet* fault = static_cast<FaultSet*>(block);
    lstrcpynW(g_dropMarker, fault->text, 128);
    InterlockedExchange(&g_dropArmed, 1);
    fault->done = Replace("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&DroppingCreateFile), &g_createFile);
    return 0;
}

// Every opening of a file whose name ends in the text waits the pause (done,
// in milliseconds) from now on.
extern "C" __declspec(dllexport) DWORD WINAPI SlowOpenings(void* block) {
    FaultSet* fault = static_cast<FaultSet*>(block);
    lstrcpynW(g_slowMarker, fault->text, 128);
    InterlockedExchange(&g_slowPause, LONG(fault->done));
    fault->done = Replace("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&DroppingCreateFile), &g_createFile);
    return 0;
}

// From now on no load's completion can be posted to the window.
extern "C" __declspec(dllexport) DWORD WINAPI RefuseLoadCompletions(void* block) {
    static_cast<FaultSet*>(block)->done =
        Replace("user32.dll", "PostMessageW", reinterpret_cast<void*>(&RefusingPost), &g_post);
    return 0;
}

// The program's own path cannot be had from now on.
extern "C" __declspec(dllexport) DWORD WINAPI FailModuleFileName(void* block) {
    static_cast<FaultSet*>(block)->done =
        Replace("kernel32.dll", "GetModuleFileNameW", reinterpret_cast<void*>(&FailingModuleFileName), nullptr);
    return 0;
}

// Creating (or opening) the named key below the current user fails with
// access denied from now on.
extern "C" __declspec(dllexport) DWORD WINAPI RefuseRegistryKey(void* block) {
    FaultSet* fault = static_cast<FaultSet*>(block);
    lstrcpynW(g_refusedKey, fault->text, 128);
    fault->done = Replace("advapi32.dll", "RegCreateKeyExW", reinterpret_cast<void*>(&RefusingCreateKey), &g_createKey);
    return 0;
}

// How many views of the named file (its name part, any case) the viewer's
// address space holds, and how many heaps the process has.
extern "C" __declspec(dllexport) DWORD WINAPI CountFileViews(void* block) {
    FileViewCount* count = static_cast<FileViewCount*>(block);
    count->views = 0;
    const int nameLength = lstrlenW(count->name);
    MEMORY_BASIC_INFORMATION region = {};
    for (uint8_t* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<uint8_t*>(region.BaseAddress) + region.RegionSize) {
        if (region.Type != MEM_MAPPED || region.BaseAddress != region.AllocationBase) continue;
        wchar_t mapped[1024] = {};
        const int length = int(GetMappedFileNameW(GetCurrentProcess(), region.BaseAddress, mapped, 1024));
        if (length >= nameLength && mapped[length - nameLength - 1] == L'\\' &&
            lstrcmpiW(mapped + length - nameLength, count->name) == 0) {
            ++count->views;
        }
    }
    count->heaps = GetProcessHeaps(0, nullptr);
    return 0;
}

// Drops the file on the main window from inside (a drop handle of this
// process), then keeps the main thread busy for the pause: what the viewer's
// workers post meanwhile queues up behind the drop.
extern "C" __declspec(dllexport) DWORD WINAPI DropThenPause(void* block) {
    const FaultSet* fault = static_cast<const FaultSet*>(block);
    HWND window = FindViewerMainWindow();
    const SIZE_T units = SIZE_T(lstrlenW(fault->text)) + 2;
    HGLOBAL drop = GlobalAlloc(GHND, sizeof(DROPFILES) + units * sizeof(wchar_t));
    if (!window || !drop) return 1;
    DROPFILES* header = static_cast<DROPFILES*>(GlobalLock(drop));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    lstrcpyW(reinterpret_cast<wchar_t*>(header + 1), fault->text);
    GlobalUnlock(drop);
    PostMessageW(window, WM_DROPFILES, WPARAM(drop), 0);
    Sleep(fault->done);
    return 0;
}

// done: the 3D view shows a scene, and it was made on the view's device.
extern "C" __declspec(dllexport) DWORD WINAPI SceneIsOnTheViewsDevice(void* block) {
    FaultSet* answer = static_cast<FaultSet*>(block);
    HWND window = FindViewerMainWindow();
    HWND view = window ? GetDlgItem(window, 17) : nullptr;
    auto* state = view ? reinterpret_cast<MeshViewState*>(GetWindowLongPtrW(view, GWLP_USERDATA)) : nullptr;
    answer->done = state && state->scene && state->device.device && state->scene->device == state->device.device;
    return 0;
}

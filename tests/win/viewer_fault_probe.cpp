// Part of the test helper library loaded into the viewer: faults a test
// cannot cause from outside, made on the viewer's main thread. The mouse
// capture taken away by another window of the thread, as a menu or a message
// box does; the cursor's state as the system keeps it for that thread; system
// calls of the viewer that fail from now on, by replacing the entries of its
// import table.
#include <windows.h>

#include "tests/win/menu_reader.h"
#include "tests/win/viewer_fault_probe.h"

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

}  // namespace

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

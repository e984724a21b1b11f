// Loaded into the viewer's process by the UI test driver: menus belong to the
// process that made them (other processes cannot read them under Wine), so
// this reads the main window's menu from inside and writes it into a block the
// driver gave.
#include <windows.h>

#include "tests/win/menu_reader.h"

namespace {

BOOL CALLBACK FindMainWindow(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // The title begins with the program's name; a loaded file adds its own.
    // The title is read without a message: windows of the viewer's worker
    // threads (the 3D device makes some) would never answer one.
    wchar_t title[32] = {}, name[16] = {};
    if (process == GetCurrentProcessId() && GetClassNameW(window, name, 16) && lstrcmpW(name, L"#32770") == 0 &&
        InternalGetWindowText(window, title, 32) >= 13 &&
        CompareStringOrdinal(title, 13, L"Varnok Viewer", 13, FALSE) == CSTR_EQUAL) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND FindViewerMainWindow() {
    HWND window = nullptr;
    EnumWindows(FindMainWindow, LPARAM(&window));
    return window;
}

extern "C" __declspec(dllexport) DWORD WINAPI ReadMainMenu(void* block) {
    MenuDump* dump = static_cast<MenuDump*>(block);
    dump->count = 0;
    HWND window = FindViewerMainWindow();
    HMENU bar = window ? GetMenu(window) : nullptr;
    if (!bar) return 1;
    const int popups = GetMenuItemCount(bar);
    for (int p = 0; p < popups; ++p) {
        HMENU popup = GetSubMenu(bar, p);
        const int items = popup ? GetMenuItemCount(popup) : 0;
        for (int i = -1; i < items && dump->count < kMenuDumpCapacity; ++i) {
            MenuDumpItem& item = dump->items[dump->count++];
            item.popup = p;
            item.position = i;
            MENUITEMINFOW info = {};
            info.cbSize = sizeof(info);
            info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
            info.dwTypeData = item.text;
            info.cch = kMenuDumpTextLength;
            // Position -1 is the popup's own entry in the menu bar.
            GetMenuItemInfoW(i < 0 ? bar : popup, i < 0 ? p : i, TRUE, &info);
            item.id = info.wID;
            item.type = info.fType;
            item.state = info.fState;
        }
    }
    return 0;
}

extern "C" __declspec(dllexport) DWORD WINAPI NotifyMainWindow(void* block) {
    MainWindowNotification* notification = static_cast<MainWindowNotification*>(block);
    HWND window = FindViewerMainWindow();
    if (!window) return 1;
    notification->answer = SendMessageW(window, WM_NOTIFY, notification->header.idFrom, LPARAM(&notification->header));
    return 0;
}

extern "C" __declspec(dllexport) DWORD WINAPI ReadHeapUsage(void* block) {
    HeapUsage* usage = static_cast<HeapUsage*>(block);
    usage->busyBytes = 0;
    usage->smallBlockBytes = 0;
    HANDLE heap = GetProcessHeap();
    if (!HeapLock(heap)) return 1;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heap, &entry)) {
        if (!(entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)) continue;
        usage->busyBytes += entry.cbData;
        if (entry.cbData < kSmallBlock) usage->smallBlockBytes += entry.cbData;
    }
    HeapUnlock(heap);
    usage->heaps = GetProcessHeaps(0, nullptr);
    usage->walked = 1;
    return 0;
}

// The driver's WH_GETMESSAGE hook on the viewer's main thread: the call's
// export runs there, between two messages, and the message itself goes.
extern "C" __declspec(dllexport) LRESULT CALLBACK RunTestCallHook(int code, WPARAM removing, LPARAM message) {
    const UINT callMessage = RegisterWindowMessageW(kTestCallMessage);
    MSG* posted = reinterpret_cast<MSG*>(message);
    if (code == HC_ACTION && removing == PM_REMOVE && callMessage != 0 && posted->message == callMessage) {
        TestCall* call = reinterpret_cast<TestCall*>(posted->lParam);
        posted->message = WM_NULL;
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&RunTestCallHook), &self);
        auto run =
            reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(GetProcAddress(self, call->exportName)));
        call->result = run ? run(call + 1) : DWORD(-1);
        InterlockedExchange(&call->done, 1);
    }
    return CallNextHookEx(nullptr, code, removing, message);
}

// Part of the test helper library loaded into the viewer: faults a test
// cannot cause from outside, made on the viewer's main thread. The mouse
// capture taken away by another window of the thread, as a menu or a message
// box does; the cursor's state as the system keeps it for that thread.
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

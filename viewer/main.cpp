#include "viewer/main.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

static const wchar_t kWindowClass[] = L"VarnokViewer";

static LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        // Nothing needs tearing down: the process ends at once.
        ExitProcess(0);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int ViewerMain() {
    HINSTANCE instance = GetModuleHandleW(nullptr);

    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&windowClass)) return 1;

    // The title names the file given on the command line, if any.
    wchar_t title[MAX_PATH + 32] = L"Varnok Viewer";
    int argumentCount = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &argumentCount);
    if (arguments && argumentCount > 1) {
        int at = 13;
        const wchar_t separator[] = L" - ";
        for (int i = 0; separator[i]; ++i) title[at++] = separator[i];
        for (const wchar_t* name = arguments[1]; *name && at < MAX_PATH + 31; ++name) title[at++] = *name;
        title[at] = 0;
    }
    if (arguments) LocalFree(arguments);

    HWND window = CreateWindowExW(0, kWindowClass, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 800,
                                  600, nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    ShowWindow(window, SW_SHOWDEFAULT);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

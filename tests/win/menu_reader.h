// The test helper library that the UI test driver loads into the viewer: it
// reads the main window's menu and sends notifications to the main window,
// writing its results into blocks of the viewer's memory. Its exports run on
// the viewer's main thread, called from a message hook.
#pragma once

#include <windows.h>

constexpr int kMenuDumpCapacity = 64;
constexpr int kMenuDumpTextLength = 96;

struct MenuDumpItem {
    int popup;     // index of the top-level menu
    int position;  // -1: the top-level menu itself
    UINT id;
    UINT type;
    UINT state;
    wchar_t text[kMenuDumpTextLength];
};

struct MenuDump {
    int count;
    MenuDumpItem items[kMenuDumpCapacity];
};

// A notification to send to the main window, and the dialog's answer.
struct MainWindowNotification {
    NMHDR header;
    LRESULT answer;
};

// Inside the viewer: its main window, found without sending any window a
// message (a window that a worker thread made may never answer one).
HWND FindViewerMainWindow();

// The viewer's process heap, where it and the system libraries it calls
// allocate: bytes in busy blocks, all of them and those of blocks under
// kSmallBlock bytes (the system's caches come and go in large blocks; the
// records of a file are small), and the number of heaps of the process.
constexpr unsigned long long kSmallBlock = 1024;
struct HeapUsage {
    unsigned long long busyBytes;
    unsigned long long smallBlockBytes;
    DWORD heaps;
    DWORD walked;  // 1 once the walk has run
};

// The message the driver posts to the main window; its LPARAM is a TestCall
// block in the viewer's memory.
constexpr wchar_t kTestCallMessage[] = L"VarnokViewerTestCall";

// One call of an export, followed by its block of data. The hook sets done
// once the export has returned.
struct TestCall {
    char exportName[32];
    volatile LONG done;
    DWORD result;
};

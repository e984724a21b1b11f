// What the fault probe of the test helper library hands back.
#pragma once

#include <windows.h>

#include <cstdint>

// The window that held the capture before another took it, and the holder
// after that one let it go (none).
struct CaptureTaken {
    HWND before, after;
};

struct CursorReading {
    uint32_t ok;
    uint32_t showing;  // shown, and a cursor is set
    HWND capture;
};

// A fault set up in the viewer: its text (when it takes one) in, done out
// (for DropThenPause: the pause in milliseconds, in).
struct FaultSet {
    wchar_t text[128];
    uint32_t done;
};

struct FileViewCount {
    wchar_t name[128];
    uint32_t views;
    uint32_t heaps;
};

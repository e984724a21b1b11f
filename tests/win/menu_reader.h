// What the menu reader writes into the viewer's memory for the test driver.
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

// Entry of both thumbnail servers: the initializer table runs on process
// attach only; thread notifications are switched off.
#include "foundation/runtime_win32.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllEntry(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return FALSE;
    RunStaticInitializers();
    DisableThreadLibraryCalls(instance);
    return TRUE;
}

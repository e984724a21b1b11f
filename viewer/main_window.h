// The main window's dialog procedure.
#pragma once

#include "viewer/viewer_state.h"

// The initialization parameter is the viewer state.
INT_PTR CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

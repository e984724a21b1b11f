// Putting the main window's controls in their places for a client size.
#pragma once

#include "viewer/viewer_state.h"

void LayOut(ViewerState* state, int32_t clientWidth, int32_t clientHeight);

// Pixels of a w x h dialog-unit size of the main window.
SIZE DialogUnitsToPixels(HWND window, int32_t width, int32_t height);

// Window size for a client size, with the window's style and extended style; a
// child window never has a menu.
SIZE WindowSizeForClient(HWND window, int32_t clientWidth, int32_t clientHeight);

// The palette view's cell pitch P and square size S, in pixels.
void PaletteCellMetrics(HWND mainWindow, int32_t* pitch, int32_t* square);

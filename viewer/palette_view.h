// The palette view (class PaletteView): the shown sub-image's palette as a
// grid of 32 x 8 colour squares, with the colour under the mouse in a tooltip.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "foundation/types.h"

LRESULT CALLBACK PaletteViewProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam);

// Shows count entries (at most 256 are taken) of A << 24 | R << 16 | G << 8 | B
// colours; null or 0 shows none.
void SetPalette(HWND view, const uint32_t* entries, uint32_t count);

// The palette view's grid: 32 x 8 cells of pitch P, each a square of S pixels
// in its bottom-right corner with a gap of G = P - S above and left of it.
#pragma once

#include "foundation/types.h"

constexpr uint32_t kPaletteColumns = 32;
constexpr uint32_t kPaletteRows = 8;
constexpr uint32_t kPaletteEntries = kPaletteColumns * kPaletteRows;

// Fills 32 P x 8 P pixels, top row first: entry 32 r + c is copied as it is
// (alpha included) into the square of cell (c, r); gaps and cells at or beyond
// the count are the background.
void RenderPaletteGrid(uint32_t* pixels, uint32_t pitch, uint32_t square, const uint32_t* colours, uint32_t count,
                       uint32_t background);

// The entry under a client point, or -1 when the point lies beyond the 32
// columns, above or left of the grid, or on a cell at or beyond the count.
int32_t PaletteEntryAt(int32_t x, int32_t y, uint32_t pitch, uint32_t count);

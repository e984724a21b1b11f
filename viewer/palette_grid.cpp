// Rendering and hit-testing the palette view's grid.
#include "viewer/palette_grid.h"

void RenderPaletteGrid(uint32_t* pixels, uint32_t pitch, uint32_t square, const uint32_t* colours, uint32_t count,
                       uint32_t background) {
    const uint32_t gap = pitch - square;
    const uint32_t width = kPaletteColumns * pitch;
    for (uint32_t y = 0; y < kPaletteRows * pitch; ++y) {
        uint32_t* row = pixels + uint64_t(y) * width;
        const uint32_t r = y / pitch;
        const bool squareRow = y % pitch >= gap;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t entry = r * kPaletteColumns + x / pitch;
            row[x] = squareRow && x % pitch >= gap && entry < count ? colours[entry] : background;
        }
    }
}

int32_t PaletteEntryAt(int32_t x, int32_t y, uint32_t pitch, uint32_t count) {
    if (pitch == 0) return -1;
    // Signed division: a point left of or above the grid gives a negative cell
    // only beyond one pitch, so those are refused here as well.
    const int32_t column = x / int32_t(pitch), row = y / int32_t(pitch);
    if (x < 0 || y < 0 || column >= int32_t(kPaletteColumns)) return -1;
    const int64_t entry = int64_t(row) * kPaletteColumns + column;
    return entry < int64_t(count) ? int32_t(entry) : -1;
}

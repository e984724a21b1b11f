// The palette grid: squares, gaps, cells beyond the count, hit-testing.
#include <gtest/gtest.h>

#include "viewer/palette_grid.h"

#include <vector>

namespace {

TEST(PaletteGrid, SquaresInTheBottomRightOfEachCell) {
    // A pitch of 5 with squares of 3 leaves 2 pixels of background at the left and top of each
    // cell.
    const uint32_t pitch = 5, square = 3, background = 0xFFC0C0C0u;
    uint32_t colours[kPaletteEntries];
    // Each entry has its own value, so a square drawn from the wrong entry is noticed.
    for (uint32_t i = 0; i < kPaletteEntries; ++i) colours[i] = 0x80000000u | i;
    std::vector<uint32_t> pixels(32 * pitch * 8 * pitch, 0xDEADBEEF);
    RenderPaletteGrid(pixels.data(), pitch, square, colours, 40, background);
    auto at = [&](uint32_t x, uint32_t y) { return pixels[y * 32 * pitch + x]; };
    // The first two cells, both sides of the row break at 32, and the last entry below the count
    // of 40.
    for (uint32_t entry : {0u, 1u, 31u, 32u, 39u}) {
        const uint32_t cellX = entry % 32 * pitch, cellY = entry / 32 * pitch;
        for (uint32_t dy = 0; dy < pitch; ++dy) {
            for (uint32_t dx = 0; dx < pitch; ++dx) {
                const bool inSquare = dx >= 2 && dy >= 2;
                EXPECT_EQ(at(cellX + dx, cellY + dy), inSquare ? colours[entry] : background)
                    << entry << " " << dx << " " << dy;
            }
        }
    }
    // Cells at or beyond the count are background only.
    for (uint32_t entry : {40u, 63u, 255u}) {
        // Offset 4 is the cell's bottom right pixel, which would be coloured if the square had
        // been drawn.
        EXPECT_EQ(at(entry % 32 * pitch + 4, entry / 32 * pitch + 4), background) << entry;
    }
}

TEST(PaletteGrid, EntryUnderAPoint) {
    struct Case {
        int32_t x, y;
        uint32_t count;
        int32_t expected;
    };
    // Cells are 5 pixels wide, gaps included: (159, 39) is column 31, row 7, so 7 x 32 + 31 = 255.
    // The point -1 needs its own check, as -1 / 5 truncates to column 0.
    const Case cases[] = {
        {0, 0, 256, 0},     {4, 4, 256, 0},    {5, 0, 256, 1},  {159, 0, 256, 31}, {160, 0, 256, -1},
        {0, 5, 256, 32},    {159, 39, 256, 255}, {0, 40, 256, -1}, {80, 0, 16, -1},  {75, 0, 16, 15},
        {-1, 0, 256, -1},   {0, -6, 256, -1},  {0, 0, 0, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(PaletteEntryAt(c.x, c.y, 5, c.count), c.expected) << c.x << "," << c.y;
}

}  // namespace

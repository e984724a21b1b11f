/*
 * Reads a fixed 320 x 200 layout by constant offsets: 4 tag bytes, 768 palette bytes, one index
 * per pixel. Nothing here checks lengths, so callers must supply all kRawWarFileSize bytes.
 */
#include "image/raw_war.h"

#include "image/pixels.h"

SubImageInfo RawWarSubImageInfo() {
    return {320, 200, uint8_t(SubImageRole::None), uint8_t(PixelFormat::R6G6B6), 256};
}

void RawWarPalette(const uint8_t* file, uint32_t* palette) { PaletteFromVga6(palette, file + 4); }

void RawWarIndices(const uint8_t* file, uint8_t* destination) {
    CopyIndexed8Reversed(destination, file + 4 + 768, 320, 200);
}

void DecodeRawWar(const uint8_t* file, uint32_t* destination) {
    uint32_t palette[256];
    RawWarPalette(file, palette);
    ExpandIndexed8(destination, file + 4 + 768, 320, 200, 0, palette, SourceOrder::Reversed);
}

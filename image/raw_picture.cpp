#include "image/raw_picture.h"

namespace {

// Stored values above 63 are outside the format; their high bits are dropped
// so that no channel spills into the next.
uint32_t Expand6(uint32_t value) { return ((value << 2) | (value >> 4)) & 0xFF; }

}  // namespace

void RawPicturePalette(const uint8_t* file, uint32_t* destination) {
    const uint8_t* rgb = file + 4;
    for (uint32_t i = 0; i < 256; ++i, rgb += 3)
        destination[i] = 0xFF000000u | Expand6(rgb[0]) << 16 | Expand6(rgb[1]) << 8 | Expand6(rgb[2]);
}

void DecodeRawPicture(const uint8_t* file, uint32_t* destination) {
    uint32_t palette[256];
    RawPicturePalette(file, palette);
    const uint8_t* pixels = file + 4 + 768;
    for (uint32_t y = 0; y < kRawPictureHeight; ++y) {
        const uint8_t* row = pixels + size_t(y) * kRawPictureWidth;
        uint32_t* out = destination + size_t(kRawPictureHeight - 1 - y) * kRawPictureWidth;
        for (uint32_t x = 0; x < kRawPictureWidth; ++x) out[x] = palette[row[x]];
    }
}

// The raw 320x200 picture: "war ", 256 six-bit RGB triplets, then the pixels
// top row first.
#pragma once

#include "image/image_types.h"

constexpr uint64_t kRawWarFileSize = 4 + 768 + 320 * 200;

SubImageInfo RawWarSubImageInfo();
void RawWarPalette(const uint8_t* file, uint32_t* palette);
void DecodeRawWar(const uint8_t* file, uint32_t* destination);
// The 320 x 200 palette indices (bottom-up).
void RawWarIndices(const uint8_t* file, uint8_t* destination);

// The raw 320 x 200 picture that begins "war ": a 6-bit VGA palette, then the
// pixels top row first.
#pragma once

#include "foundation/types.h"

constexpr uint32_t kRawPictureWidth = 320, kRawPictureHeight = 200;
constexpr size_t kRawPictureSize = 4 + 768 + kRawPictureWidth * kRawPictureHeight;

// The file's first byte; the file holds kRawPictureSize bytes.
void RawPicturePalette(const uint8_t* file, uint32_t* destination);
void DecodeRawPicture(const uint8_t* file, uint32_t* destination);

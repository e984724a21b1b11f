// The portable halves of the two thumbnailers: the raster document turned
// into the bitmap's premultiplied pixels, and the square crop of a rendered
// picture to what was drawn.
#pragma once

#include "image/image.h"

// Parses the bytes as every raster kind but icons and cursors, which the
// shell draws itself. False leaves the document at kind 0.
bool ParseThumbnailImage(ImageDocument* document, const uint8_t* first, const uint8_t* end);


// Every pixel's colour bytes become floor(c x a / 255); alpha stays.
void PremultiplyPixels(uint32_t* pixels, uint64_t count);

// Sub-image 0 decoded into the destination (room for its info's width x
// height pixels, rows bottom-up) with premultiplied alpha. False when the
// document has no such sub-image or its decoding fails.
bool DecodeThumbnailPixels(const ImageDocument& document, uint32_t* destination);

// A square part of an n x n picture.
struct SquareCrop {
    uint32_t left;
    uint32_t top;
    uint32_t side;
};

// The smallest square that holds every pixel whose 32-bit value is not 0
// (rows top-down, rowPitch bytes apart), its shorter extent centred and the
// square kept inside the picture. False when no pixel was drawn.
bool FindDrawnSquare(const uint8_t* pixels, uint32_t n, uint64_t rowPitch, SquareCrop* crop);

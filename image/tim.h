// The PlayStation TIM reader: 4- and 8-bit images with a colour look-up table
// that may hold several palettes, 16-bit direct colour and 24-bit images.
#pragma once

#include "image/image_types.h"

// Pixel formats as PixelFormat values. 24-bit pixels are stored red first, as
// in the console's 16-bit colours (and as real files and other readers have them).
enum : uint8_t { kTimIndexed4 = 4, kTimIndexed8 = 8, kTimR5G5B5A1 = 16, kTimR8G8B8 = 17 };

struct TimImage {
    uint8_t format;
    uint16_t colorsPerPalette;  // 16, 256, or 0 without a usable CLUT
    uint16_t clutWidth, clutHeight;
    uint16_t paletteCount;
    uint16_t unitWidth;  // 16-bit framebuffer units
    uint16_t width;      // pixels
    uint16_t height;
    uint32_t bytesUsed;
    const uint8_t* clut;
    const uint8_t* pixels;
    uint16_t imageX, imageY;
    uint16_t clutX, clutY;
};

bool ParseTim(TimImage* image, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink);
uint32_t TimSubImageCount(const TimImage& image);
SubImageInfo TimSubImageInfo(const TimImage& image);
// The destination holds width x height pixels (bottom-up, premultiplied alpha).
bool DecodeTim(const TimImage& image, uint32_t paletteIndex, uint32_t* destination, const DiagnosticSink* sink);
// colorsPerPalette entries of palette index (the default palette when the
// CLUT does not hold it).
bool TimPalette(const TimImage& image, uint32_t paletteIndex, uint32_t* destination);

// Diagnostic codes of the TIM reader.
enum : uint32_t {
    kTimTrailingData = 0x10000900,
    kTimClutOutsideFramebuffer = 0x40000900,
    kTimClutNotAligned = 0x40000901,
    kTimClutInTrueColor = 0x40000903,
    kTimNoClut = 0x40000904,
    kTimPixelsOutsideFramebuffer = 0x40000905,
    kTimNoPixels = 0x40000906,
    kTimSizeMismatch = 0x40000907,
    kTimBadFlags = 0x80000900,
    kTimMixedMode = 0x80000901,
    kTimBadPixelMode = 0x80000902,
    kTimEndInClutHeader = 0x80000903,
    kTimEndInClut = 0x80000907,
    kTimEndInPixelHeader = 0x80000908,
    kTimEndInPixels = 0x80000909,
    kTimTooLarge = 0x8000090B,
};

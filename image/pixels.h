// The pixel and palette conversions every raster decoder shares. Each writes
// 32-bit pixels A<<24 | R<<16 | G<<8 | B, destination rows bottom-up and
// contiguous. They check nothing: callers have validated sizes first.
#pragma once

#include "foundation/types.h"

// Which stored row becomes destination row 0.
enum class SourceOrder : uint8_t {
    File,      // the first stored row (sources stored bottom row first)
    Reversed,  // the last stored row (sources stored top row first)
};

inline uint8_t Expand5To8(uint32_t x) { return uint8_t((x << 3) | (x >> 2)); }
inline uint8_t Expand6To8(uint32_t x) { return uint8_t((x << 2) | (x >> 4)); }
// A channel of w bits (1 to 7) placed at the top of the byte and repeated downwards.
uint8_t ExpandBitsTo8(uint32_t value, uint32_t width);

// 0 is transparent black; bit 15 (semi-transparency) changes nothing.
uint32_t PsxColor(uint16_t value);

void PaletteFromRgb(uint32_t* palette, const uint8_t* rgb, uint32_t count);
void PaletteFromVga6(uint32_t* palette, const uint8_t* rgb);  // 256 triplets of 0-63
void PaletteFromBgr(uint32_t* palette, const uint8_t* bgr, uint32_t count);
void PaletteFromPsx16(uint32_t* palette, const uint8_t* colours, uint32_t count);  // little-endian

// Common arguments: destination, source (first stored row), width, height,
// padding (bytes after each stored row), palette for indexed data.
void ExpandIndexed1(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                    const uint32_t* palette, SourceOrder order);
void ExpandIndexed2(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                    const uint32_t* palette, SourceOrder order);
void ExpandIndexed4(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                    const uint32_t* palette, SourceOrder order);
// Low nibble first, stored top row first, no padding.
void ExpandIndexed4Low(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height,
                       const uint32_t* palette);
void ExpandIndexed8(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                    const uint32_t* palette, SourceOrder order);
// The indices themselves, stored top row first without padding, written
// bottom-up like the expanded pixels.
void CopyIndexed8Reversed(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height);
void ExpandBgr24(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                 SourceOrder order);
// Blue, green, red and a fourth byte: kept as alpha, or replaced by 255.
void CopyBgra32(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                SourceOrder order);
void ExpandBgrx32(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                  SourceOrder order);
void ExpandX1R5G5B5(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                    SourceOrder order);
// Bit 15 is alpha: 255 when set, else 0 with the colour kept.
void ExpandA1R5G5B5(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                    SourceOrder order);
// Stored top row first.
void ExpandB5G6R5(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding);
// Stored top row first, no padding.
void ExpandPsx16(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height);

struct ChannelMasks {
    uint32_t red, green, blue, alpha;  // alpha 0: opaque
};
// 2 or 4 bytes per pixel, each channel cut out with its mask (only the lowest
// run of set bits counts). Bitmaps come in file order; a top-down bitmap asks
// for the reversed order.
void ExpandMasked(uint32_t* destination, const uint8_t* source, uint32_t width, uint32_t height, size_t padding,
                  uint32_t bytesPerPixel, const ChannelMasks& masks, SourceOrder order);

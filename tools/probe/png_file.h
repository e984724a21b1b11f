// PNG files written with libspng (native builds): true-colour rows, or 8-bit
// palette indices with their own palette and, where entries are not opaque,
// a tRNS chunk.
#pragma once

#include <stdint.h>
#include <stdio.h>

struct PngText {
    const char* keyword;
    const char* text;
};

// Rows top row first: R G B (alpha false) or R G B A bytes per pixel.
bool WritePngPixels(FILE* out, const uint8_t* rows, uint32_t width, uint32_t height, bool alpha,
                    const PngText* texts = nullptr, uint32_t textCount = 0);
// Indices top row first, each below paletteSize (1 to 256), written with the
// fewest bits per pixel (1, 2, 4 or 8) that hold the palette; the palette's
// entries are A << 24 | R << 16 | G << 8 | B with straight alpha.
bool WritePngIndexed(FILE* out, const uint8_t* indices, uint32_t width, uint32_t height, const uint32_t* palette,
                     uint32_t paletteSize);

// Opens a file to write a PNG to: created or cut to nothing, never through a
// symbolic link. Null when it cannot be.
FILE* CreatePngFile(const char* path);

// Writes decoded pixels as a PAM file, rows top to bottom: RGB when every
// pixel is opaque, RGB_ALPHA otherwise.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <stddef.h>

// Pixels are A<<24 | R<<16 | G<<8 | B, rows bottom-up without padding.
bool WritePam(FILE* out, const uint32_t* pixels, uint32_t width, uint32_t height);

// True when every pixel's alpha is 255.
bool AllOpaque(const uint32_t* pixels, uint64_t count);

// The same file written a strip at a time: the header, then strips from the
// top strip down, each strip's rows bottom-up as decoded.
struct PamWriter {
    FILE* out;
    uint8_t* block;
    size_t used;
    uint32_t depth;
    bool ok;
};
bool StartPam(PamWriter* writer, FILE* out, uint32_t width, uint32_t height, bool opaque);
void AddPamRows(PamWriter* writer, const uint32_t* pixels, uint32_t width, uint32_t rows);
// Writes what is left and releases the writer; false when any step failed.
bool FinishPam(PamWriter* writer);

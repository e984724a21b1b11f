// Writes decoded pixels as a PAM file, rows top to bottom: RGB when every
// pixel is opaque, RGB_ALPHA otherwise.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <stddef.h>

// Pixels are A<<24 | R<<16 | G<<8 | B, rows bottom-up without padding.
bool WritePam(FILE* out, const uint32_t* pixels, uint32_t width, uint32_t height);

// Tests: RGB rows converted without the byte shuffles newer processors have
// (true), or with them where the processor has them (false, the default).
void UsePlainPamConversion(bool plain);

// True when every pixel's alpha is 255.
bool AllOpaque(const uint32_t* pixels, uint64_t count);

// The same file written a strip at a time: the header, then strips from the
// top strip down, each strip's rows bottom-up as decoded.
struct PamWriter {
    FILE* out;
    uint8_t* block;
    size_t used;
    long headerBytes;
    uint64_t fileBytes;  // the header and every row
    uint32_t depth;
    bool ok;
    bool metAlpha;  // an RGB writer stopped at a pixel that is not opaque
};
// `out` is freshly opened or just rewound; it is made unbuffered, as the
// writer hands over whole blocks of its own.
bool StartPam(PamWriter* writer, FILE* out, uint32_t width, uint32_t height, bool opaque);
// False when an RGB writer meets a pixel that is not opaque: it stops there,
// and the file must be begun again as RGB_ALPHA.
bool AddPamRows(PamWriter* writer, const uint32_t* pixels, uint32_t width, uint32_t rows);
// Rows firstRow to firstRow + rows - 1 of a picture of `height` rows, counted
// from the bottom and bottom row first, written where they belong in the
// file, so that a picture can go out bottom strip first. False as AddPamRows,
// or when a write failed.
bool PlacePamRows(PamWriter* writer, const uint32_t* pixels, uint32_t width, uint32_t firstRow, uint32_t rows,
                  uint32_t height);
// Writes what is left, cuts a longer file that was rewritten in place to
// the picture's end (unless the writer met alpha: the file is begun again),
// and releases the writer; false when any step failed.
bool FinishPam(PamWriter* writer);

// A PNG file of 8-bit RGBA rows, written with stored (uncompressed) deflate
// blocks: simple, exact and readable by every PNG reader.
#pragma once

#include <cstdint>
#include <cstdio>

// Rows top-down, 4 bytes R, G, B, A per pixel with straight alpha.
bool WritePngRgba(FILE* out, const uint8_t* rgba, uint32_t width, uint32_t height);

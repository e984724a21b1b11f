// Writes decoded pixels as a PAM file, rows top to bottom: RGB when every
// pixel is opaque, RGB_ALPHA otherwise.
#pragma once

#include <stdint.h>
#include <stdio.h>

// Pixels are A<<24 | R<<16 | G<<8 | B, rows bottom-up without padding.
bool WritePam(FILE* out, const uint32_t* pixels, uint32_t width, uint32_t height);

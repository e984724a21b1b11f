/*
 * Overwrites pixels in place with their top byte as grey: 0x80123456 becomes 0xFF808080.
 */
#include "viewer/alpha_view.h"

void AlphaAsGrey(uint32_t* pixels, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t a = pixels[i] >> 24;
        pixels[i] = 0xFF000000u | a << 16 | a << 8 | a;
    }
}

#include "tools/probe/pam.h"

bool WritePam(FILE* out, const uint32_t* pixels, uint32_t width, uint32_t height) {
    if (fprintf(out, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height) <
        0) {
        return false;
    }
    uint8_t row[4096];
    for (uint32_t y = height; y-- > 0;) {
        const uint32_t* source = pixels + uint64_t(y) * width;
        for (uint32_t x = 0; x < width;) {
            uint32_t n = 0;
            for (; x < width && n + 4 <= sizeof(row); ++x, n += 4) {
                const uint32_t p = source[x];
                row[n] = uint8_t(p >> 16);
                row[n + 1] = uint8_t(p >> 8);
                row[n + 2] = uint8_t(p);
                row[n + 3] = uint8_t(p >> 24);
            }
            if (fwrite(row, 1, n, out) != n) return false;
        }
    }
    return true;
}

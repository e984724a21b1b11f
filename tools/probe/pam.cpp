#include "tools/probe/pam.h"

#include <stdlib.h>
#include <string.h>

// A x R G B words become R G B A bytes: swapping the red and blue bytes of the
// little-endian word gives exactly that order, a step the compiler vectorizes.
static void ToRgbaBytes(const uint32_t* pixels, uint32_t count, uint32_t* out) {
    // Little-endian hosts only, as every target is.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        out[i] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    }
}

bool WritePam(FILE* out, const uint32_t* pixels, uint32_t width, uint32_t height) {
    if (fprintf(out, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height) <
        0) {
        return false;
    }
    // Rows go out top to bottom, gathered into large blocks: one write per
    // block instead of one per stdio buffer.
    const size_t kBlock = size_t(4) << 20;
    uint8_t* block = static_cast<uint8_t*>(malloc(kBlock));
    if (!block) return false;
    size_t used = 0;
    bool ok = true;
    for (uint32_t y = height; ok && y-- > 0;) {
        const uint32_t* row = pixels + uint64_t(y) * width;
        for (uint32_t x = 0; ok && x < width;) {
            if (used == kBlock) {
                ok = fwrite(block, 1, used, out) == used;
                used = 0;
            }
            const uint32_t room = uint32_t((kBlock - used) / 4);
            const uint32_t n = width - x < room ? width - x : room;
            ToRgbaBytes(row + x, n, reinterpret_cast<uint32_t*>(block + used));
            used += size_t(n) * 4;
            x += n;
        }
    }
    if (ok && used) ok = fwrite(block, 1, used, out) == used;
    free(block);
    return ok;
}

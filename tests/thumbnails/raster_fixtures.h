// Small raster files for the thumbnail tests, built byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace thumbnail_fixtures {

using Bytes = std::string;

inline void Le16(Bytes& b, uint32_t v) {
    b += char(v & 255);
    b += char(v >> 8 & 255);
}
inline void Le32(Bytes& b, uint32_t v) {
    Le16(b, v & 0xFFFF);
    Le16(b, v >> 16);
}

// A bottom-up 32-bit bitmap with alpha: pixels A<<24 | R<<16 | G<<8 | B, the
// bottom row first.
inline Bytes Bitmap32(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
    Bytes dib;
    Le32(dib, 40);
    Le32(dib, width);
    Le32(dib, height);
    Le16(dib, 1);
    Le16(dib, 32);
    Le32(dib, 0);  // uncompressed: the fourth byte is alpha when any pixel has some
    Le32(dib, width * height * 4);
    Le32(dib, 2835);
    Le32(dib, 2835);
    Le32(dib, 0);
    Le32(dib, 0);
    Bytes file = "BM";
    Le32(file, uint32_t(14 + dib.size() + pixels.size() * 4));
    Le32(file, 0);
    Le32(file, uint32_t(14 + dib.size()));
    file += dib;
    for (uint32_t p : pixels) Le32(file, p);
    return file;
}

// "war ", 256 six-bit triplets (entry i = i/4 in every channel), 320 x 200 pixels.
inline Bytes RawWar() {
    Bytes file = "war ";
    for (int i = 0; i < 256; ++i) file += Bytes(3, char(i / 4));
    for (int i = 0; i < 320 * 200; ++i) file += char(i % 251);
    return file;
}

// A Half-Life sprite of one 2 x 2 frame in the given blending mode (1: additive).
inline Bytes HalfLifeSprite(uint32_t blendMode) {
    Bytes b = "IDSP";
    for (uint32_t v : {2u, 2u, blendMode, 0u, 2u, 2u, 1u, 0u, 0u}) Le32(b, v);
    Le16(b, 256);
    for (int i = 0; i < 256; ++i) {
        b += char(i);
        b += char(255 - i);
        b += char(i / 2);
    }
    for (uint32_t v : {0u, 0u, 0u, 2u, 2u}) Le32(b, v);
    b += Bytes("\x10\x20\x30\x40", 4);
    return b;
}

// A 4-bit TIM of 4 x 1 pixels, indices 0, 1, 2, 3, whose first palette's
// entry 0 is 0x0000 (fully transparent black).
inline Bytes TimWithTransparentZero() {
    Bytes b;
    Le32(b, 0x10);
    Le32(b, 8);  // 4-bit with a CLUT
    Le32(b, 12 + 32);
    for (uint32_t v : {0u, 0u, 16u, 1u}) Le16(b, v);
    Le16(b, 0x0000);
    Le16(b, 0x801F);
    Le16(b, 0x83E0);
    Le16(b, 0xFC00);
    for (int i = 4; i < 16; ++i) Le16(b, 0x8000 | i);
    Le32(b, 12 + 2);
    for (uint32_t v : {0u, 0u, 1u, 1u}) Le16(b, v);
    b += char(0x10);
    b += char(0x32);
    return b;
}

// A 16-bit direct-colour TIM of 2 x 2 pixels of one PlayStation colour.
inline Bytes TimOfColour(uint16_t colour) {
    Bytes b;
    Le32(b, 0x10);
    Le32(b, 2);
    Le32(b, 12 + 8);
    for (uint32_t v : {0u, 0u, 2u, 2u}) Le16(b, v);
    for (int i = 0; i < 4; ++i) Le16(b, colour);
    return b;
}

// An icon directory of one 1 x 1 32-bit entry.
inline Bytes Icon() {
    Bytes image;
    Le32(image, 40);
    Le32(image, 1);
    Le32(image, 2);
    Le16(image, 1);
    Le16(image, 32);
    for (int i = 0; i < 6; ++i) Le32(image, 0);
    Le32(image, 0x80FF0000);
    Le32(image, 0);  // mask row
    Bytes file;
    Le16(file, 0);
    Le16(file, 1);
    Le16(file, 1);
    file += char(1);
    file += char(1);
    file += char(0);
    file += char(0);
    Le16(file, 1);
    Le16(file, 32);
    Le32(file, uint32_t(image.size()));
    Le32(file, 22);
    return file + image;
}

}  // namespace thumbnail_fixtures

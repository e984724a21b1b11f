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

inline void Be16(Bytes& b, uint32_t v) {
    b += char(v >> 8 & 255);
    b += char(v & 255);
}
inline void Be32(Bytes& b, uint32_t v) {
    Be16(b, v >> 16);
    Be16(b, v & 0xFFFF);
}

// An uncompressed one-plane ILBM of 16 x 2 pixels, all colour 1 (red), with
// a 16 x 1 TINY thumbnail before its BODY whose pixels are colour 0 (black).
inline Bytes IlbmWithTiny() {
    Bytes chunks = "ILBM";
    chunks += "BMHD";
    Be32(chunks, 20);
    Be16(chunks, 16);
    Be16(chunks, 2);
    Be32(chunks, 0);  // x, y
    chunks += Bytes("\x01\x00\x00\x00", 4);  // 1 plane, no mask, no compression, pad
    Be16(chunks, 0);                          // transparent colour
    chunks += Bytes("\x0A\x0B", 2);
    Be16(chunks, 320);
    Be16(chunks, 200);
    chunks += "CMAP";
    Be32(chunks, 6);
    chunks += Bytes("\x00\x00\x00\xFF\x00\x00", 6);
    chunks += "TINY";
    Be32(chunks, 6);
    Be16(chunks, 16);
    Be16(chunks, 1);
    chunks += Bytes(2, '\0');
    chunks += "BODY";
    Be32(chunks, 4);
    chunks += Bytes(4, '\xFF');
    Bytes file = "FORM";
    Be32(file, uint32_t(chunks.size()));
    return file + chunks;
}

// A 4-bit TIM of 4 x 1 pixels of index 1 with two palettes: entry 1 is red
// in the first and blue in the second.
inline Bytes TimWithTwoPalettes() {
    Bytes b;
    Le32(b, 0x10);
    Le32(b, 8);
    Le32(b, 12 + 64);
    for (uint32_t v : {0u, 0u, 16u, 2u}) Le16(b, v);
    for (uint16_t one : {uint16_t(0x001F), uint16_t(0x7C00)}) {
        Le16(b, 0x8000);
        Le16(b, one);
        for (int i = 2; i < 16; ++i) Le16(b, 0x03E0);
    }
    Le32(b, 12 + 2);
    for (uint32_t v : {0u, 0u, 1u, 1u}) Le16(b, v);
    b += Bytes(2, char(0x11));
    return b;
}

// A Half-Life mip texture item of side x side pixels, all index 1, whose
// palette's entry 1 is the colour (bytes R, G, B).
inline Bytes HalfLifeMipTexture(uint32_t side, const char (&rgb)[4]) {
    Bytes item(16, '\0');
    item.replace(0, 4, "item");
    Le32(item, side);
    Le32(item, side);
    uint32_t offset = 40;
    for (int level = 0; level < 4; ++level) {
        Le32(item, offset);
        offset += (side >> level) * (side >> level);
    }
    for (int level = 0; level < 4; ++level) item += Bytes(size_t(side >> level) * (side >> level), '\x01');
    Le16(item, 256);
    Bytes palette(768, '\0');
    palette.replace(3, 3, rgb, 3);
    return item + palette;
}

// A WAD3 of two mip textures: first 8 x 8 red, then 16 x 16 blue.
inline Bytes WadOfTwoTextures() {
    const Bytes first = HalfLifeMipTexture(8, "\xFF\x00\x00"), second = HalfLifeMipTexture(16, "\x00\x00\xFF");
    Bytes file = "WAD3";
    Le32(file, 2);
    Le32(file, uint32_t(12 + first.size() + second.size()));
    file += first + second;
    uint32_t offset = 12;
    for (const Bytes* item : {&first, &second}) {
        Le32(file, offset);
        Le32(file, uint32_t(item->size()));
        Le32(file, uint32_t(item->size()));
        file += Bytes("\x43\x00\x00\x00", 4);
        Bytes name = item == &first ? "red" : "blue";
        name.resize(16, '\0');
        file += name;
        offset += uint32_t(item->size());
    }
    return file;
}

}  // namespace thumbnail_fixtures

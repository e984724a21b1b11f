// Small files that claim huge pictures (IFF bitmaps cannot: their sides stop
// at 4,096), for the size-bound test and the
// hostile-file benchmark: a few kilobytes each, each one a header that a
// reader would otherwise take at its word.
#pragma once

#include "tests/image/paint_and_game_fixtures.h"

#include <cstdint>
#include <vector>

struct HostileFile {
    const char* name;
    Bytes bytes;
    uint64_t claimedPixels;  // width x height of its first sub-image
};

// A bitmap of 8-bit run-length rows, each an end-of-line code after `runs`
// runs of 255 pixels; the file claims width x height pixels.
inline Bytes HostileRleBitmap(uint32_t width, uint32_t height, uint32_t runs) {
    Bytes info;
    PutLe32(info, 40);
    PutLe32(info, width);
    PutLe32(info, height);
    PutLe16(info, 1);
    PutLe16(info, 8);
    PutLe32(info, 1);  // RLE8
    PutLe32(info, 2 * runs + 4);
    PutLe32(info, 2835);
    PutLe32(info, 2835);
    PutLe32(info, 256);
    PutLe32(info, 0);
    Bytes palette;
    for (uint32_t i = 0; i < 256; ++i) PutLe32(palette, i * 0x010101);
    Bytes pixels;
    for (uint32_t i = 0; i < runs; ++i) pixels += Bytes("\xFF\x07", 2);
    pixels += Bytes("\x00\x00", 2);
    pixels += Bytes("\x00\x01", 2);
    Bytes file("BM");
    PutLe32(file, uint32_t(14 + info.size() + palette.size() + pixels.size()));
    PutLe32(file, 0);
    PutLe32(file, uint32_t(14 + info.size() + palette.size()));
    return file + info + palette + pixels;
}

// A run-length PCX of 8-bit pixels with its 256-colour palette; the signed
// extents begin below zero so that the widest sizes fit them.
inline Bytes HostilePcx(uint32_t width, uint32_t height, uint32_t runs) {
    Bytes b;
    b += char(10);
    b += char(5);
    b += char(1);
    b += char(8);
    const uint32_t xmin = 0u - width / 2, ymin = 0u - height / 2;
    PutLe16(b, xmin & 0xFFFF);
    PutLe16(b, ymin & 0xFFFF);
    PutLe16(b, (xmin + width - 1) & 0xFFFF);
    PutLe16(b, (ymin + height - 1) & 0xFFFF);
    PutLe16(b, 72);
    PutLe16(b, 72);
    b += Bytes(48, '\0');
    b += '\0';
    b += char(1);
    PutLe16(b, (width + 1) & ~1u);
    PutLe16(b, 1);
    b += Bytes(58, '\0');
    for (uint32_t i = 0; i < runs; ++i) b += Bytes("\xFF\x07", 2);
    b += char(12);
    for (uint32_t i = 0; i < 256; ++i) b += Bytes(3, char(i));
    return b;
}

// An ILBM of ByteRun1 rows: `runs` runs of 128 equal bytes.
inline Bytes HostileIlbm(uint32_t width, uint32_t height, uint32_t runs) {
    Bytes header;
    PutBe16(header, width);
    PutBe16(header, height);
    PutBe32(header, 0);
    header += char(8);  // planes
    header += '\0';
    header += char(1);  // ByteRun1
    header += '\0';
    PutBe16(header, 0);
    header += char(10);
    header += char(11);
    PutBe16(header, width);
    PutBe16(header, height);
    Bytes cmap;
    for (uint32_t i = 0; i < 256; ++i) cmap += Bytes(3, char(i));
    Bytes body;
    for (uint32_t i = 0; i < runs; ++i) body += Bytes("\x81\x07", 2);
    return IffForm("ILBM", IffChunk("BMHD", header) + IffChunk("CMAP", cmap) + IffChunk("BODY", body));
}

inline std::vector<HostileFile> HostileFiles() {
    return {
        {"RLE8 bitmap 127 x 16,777,216", HostileRleBitmap(127, 16777216, 4000), uint64_t(127) * 16777216},
        {"RLE8 bitmap 65,536 x 32,768", HostileRleBitmap(65536, 32768, 4000), uint64_t(65536) * 32768},
        {"RLE8 bitmap 16,384 x 16,385", HostileRleBitmap(16384, 16385, 4000), uint64_t(16384) * 16385},
        {"PCX 65,534 x 65,534", HostilePcx(65534, 65534, 4000), uint64_t(65534) * 65534},
        {"PCX 32,768 x 8,193", HostilePcx(32768, 8193, 4000), uint64_t(32768) * 8193},
    };
}

// Files of the same kinds that claim as much as the bound allows or less:
// they load, and the benchmark times what they cost.
inline std::vector<HostileFile> LargestAllowedFiles() {
    return {
        {"RLE8 bitmap 16,384 x 16,384", HostileRleBitmap(16384, 16384, 4000), uint64_t(1) << 28},
        {"RLE8 bitmap 4,096 x 4,096", HostileRleBitmap(4096, 4096, 4000), uint64_t(1) << 24},
        {"PCX 16,384 x 16,384", HostilePcx(16384, 16384, 4000), uint64_t(1) << 28},
        {"ILBM 4,096 x 4,096 (its widest)", HostileIlbm(4096, 4096, 4000), uint64_t(1) << 24},
    };
}

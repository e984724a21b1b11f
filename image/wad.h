// The WAD reader: "WAD2" archives of 3D GameStudio A4 mip textures and "WAD3"
// archives of Half-Life mip textures, pictures and fonts. Every kept mip level,
// picture or font is one sub-image.
#pragma once

#include "image/image_types.h"

struct WadRecord {
    uint16_t width, height;
    const uint8_t* pixels;   // in the file
    const uint8_t* palette;  // 256 RGB triplets in the file, or null (16-bit A4 textures)
};

struct WadArchive {
    WadRecord* records;  // owned; room for 4 per directory entry
    uint32_t recordCount;
};

bool ParseWad(WadArchive* archive, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink);
SubImageInfo WadSubImageInfo(const WadArchive& archive, uint32_t index);
// The destination holds width x height pixels of the record (bottom-up).
bool DecodeWadItem(const WadArchive& archive, uint32_t index, uint32_t* destination);
// 256 entries of a record with a palette.
bool WadPalette(const WadArchive& archive, uint32_t index, uint32_t* destination);
void ReleaseWad(WadArchive* archive);

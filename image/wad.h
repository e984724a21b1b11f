// The WAD reader: "WAD2" archives of Quake mip textures and pictures and of
// 3D GameStudio A4 mip textures, and "WAD3" archives of Half-Life mip
// textures, pictures and fonts. Every kept mip level, picture or font is one
// sub-image.
#pragma once

#include "image/image_types.h"

struct WadRecord {
    uint16_t width, height;
    const uint8_t* pixels;   // in the file
    const uint8_t* palette;  // 256 RGB triplets: in the file (Half-Life), the Quake palette, or null (16-bit A4)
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

// Diagnostic codes of the Quake items.
enum : uint32_t {
    kWadQuakeMipTooSmall = 0x40000A12,
    kWadQuakeMipTooLarge = 0x40000A13,
    kWadQuakeMipNotMultipleOf8 = 0x40000A14,
    kWadQuakeMipEndOfFile = 0x40000A15,
    kWadQuakePictureEmpty = 0x40000A16,
    kWadQuakePictureTooLarge = 0x40000A17,
    kWadQuakePictureEndOfFile = 0x40000A18,
};

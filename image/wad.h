// The WAD reader: "WAD2" archives of Quake mip textures and pictures and of
// 3D GameStudio A4 mip textures, and "WAD3" archives of Half-Life mip
// textures, pictures and fonts. Every kept mip level, picture or font is one
// sub-image.
#pragma once

#include "image/image_types.h"

struct WadRecord {
    uint16_t width, height;
    uint8_t mipLevel;        // 0 to 3 for mip textures, kNoMipLevel for pictures and fonts
    const uint8_t* pixels;   // in the file
    const uint8_t* palette;  // 256 RGB triplets: in the file (Half-Life), the Quake palette, or null (16-bit A4)
    const uint8_t* name;     // the directory entry's 16 name bytes, in the file
};

struct WadArchive {
    WadRecord* records;  // owned; room for 4 per directory entry
    uint32_t recordCount;
};

bool ParseWad(WadArchive* archive, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink);
SubImageInfo WadSubImageInfo(const WadArchive& archive, uint32_t index);
// The record's item name as stored (cut at its first zero) and mip level.
SubImageName WadSubImageName(const WadArchive& archive, uint32_t index);
// The destination holds width x height pixels of the record (bottom-up).
bool DecodeWadItem(const WadArchive& archive, uint32_t index, uint32_t* destination);
// The record's palette indices (bottom-up); false for 16-bit A4 records.
bool WadItemIndices(const WadArchive& archive, uint32_t index, uint8_t* destination);
// 256 entries of a record with a palette.
bool WadPalette(const WadArchive& archive, uint32_t index, uint32_t* destination);
void ReleaseWad(WadArchive* archive);

// Diagnostic codes of the WAD reader.
enum : uint32_t {
    kWadA4MipTooSmall = 0x40000A00,
    kWadA4MipTooLarge = 0x40000A01,
    kWadA4MipNotMultipleOf8 = 0x40000A02,
    kWadEndInA4Mip = 0x40000A03,
    kWadHalfLifeMipTooSmall = 0x40000A04,
    kWadHalfLifeMipTooLarge = 0x40000A05,
    kWadHalfLifeMipNotMultipleOf8 = 0x40000A06,
    kWadEndInHalfLifeMip = 0x40000A07,
    kWadEmptyPicture = 0x40000A08,
    kWadPictureTooLarge = 0x40000A09,
    kWadEndInPicture = 0x40000A0A,
    kWadEmptyFont = 0x40000A0B,
    kWadFontTooLarge = 0x40000A0C,
    kWadEndInFont = 0x40000A0D,
    kWadEndInItem = 0x40000A0E,
    kWadCompressedItem = 0x40000A0F,
    kWadUnknownQuakeItem = 0x40000A10,
    kWadUnknownHalfLifeItem = 0x40000A11,
    kWadQuakeMipTooSmall = 0x40000A12,
    kWadQuakeMipTooLarge = 0x40000A13,
    kWadQuakeMipNotMultipleOf8 = 0x40000A14,
    kWadEndInQuakeMip = 0x40000A15,
    kWadEmptyQuakePicture = 0x40000A16,
    kWadQuakePictureTooLarge = 0x40000A17,
    kWadEndInQuakePicture = 0x40000A18,
    kWadEndInHeader = 0x80000A00,
    kWadBadSignature = 0x80000A01,
    kWadEmpty = 0x80000A02,
    kWadEndInDirectory = 0x80000A03,
};

// What every raster reader shares: kinds, sub-image roles, pixel formats and
// the sub-image info record.
#pragma once

#include "foundation/byte_reads.h"
#include "foundation/diagnostics.h"

// 0: no raster file this system reads.
enum ImageKind : uint32_t {
    kImageNone = 0,
    kImageBmp = 1,
    kImageRawWar = 2,
    kImageDidSprite = 3,
    kImageIconCursor = 4,
    kImageSprite = 5,
    kImageWad = 6,
    kImageIff = 7,
    kImageTim = 8,
    kImagePcx = 9,
};

enum class SubImageRole : uint8_t { None = 0, Thumbnail = 1, Page = 2, Palette = 3, MipLevel = 4, Frame = 5 };
constexpr uint32_t kSubImageRoleCount = 6;

enum class PixelFormat : uint8_t {
    Unknown = 0,
    Mono = 1,
    Indexed2 = 2,
    Indexed3 = 3,
    Indexed4 = 4,
    Indexed5 = 5,
    Indexed6 = 6,
    Indexed7 = 7,
    Indexed8 = 8,
    Ham6 = 9,
    Ham8 = 10,
    Gray8 = 11,
    B5G6R5 = 12,
    R5G5B5 = 13,
    B8G8R8 = 14,
    B8G8R8A8 = 15,
    R5G5B5A1 = 16,
    R8G8B8 = 17,
    R8G8B8A8 = 18,
    R8G8B8X8 = 19,
    R6G6B6 = 20,
};
constexpr uint32_t kPixelFormatCount = 21;

// The side panel's texts; an out-of-range value gives the empty label / "unknown".
const char* SubImageRoleLabel(uint32_t role);
const char* PixelFormatName(uint32_t format);

// Where decoded rows go a few at a time: take gets them with the first row's
// number (counted from the bottom) and their count, bottom row first, and
// returns false to stop the decoding.
struct RowSink {
    void* context;
    bool (*take)(void* context, const uint32_t* rows, uint32_t firstRow, uint32_t rowCount);
};

struct SubImageInfo {
    uint32_t width;
    uint32_t height;  // always positive
    uint8_t role;     // SubImageRole
    uint8_t format;   // PixelFormat
    uint16_t paletteSize;  // entries GetSubImagePalette writes; 0: no palette
};

// The name a sub-image's item has in its file, as stored: the bytes of a WAD
// item's directory entry up to its first zero (16 at most), in no known code
// page; and the level of a mip texture.
constexpr uint32_t kNoMipLevel = 0xFF;
struct SubImageName {
    const uint8_t* bytes;  // in the file; null for kinds whose sub-images have no names
    uint32_t length;
    uint32_t mipLevel;  // kNoMipLevel when the item is no mip texture
};

// No sub-image of more pixels than this is decoded (16,384 x 16,384; a
// gigabyte of decoded pixels): a small run-length file can claim billions,
// and its callers allocate what the header claims.
constexpr uint64_t kMaxSubImagePixels = uint64_t(1) << 28;

inline uint64_t AddressOf(const void* p) { return uint64_t(uintptr_t(p)); }

// The IFF reader: "FORM" pictures of type ILBM (interleaved bitplanes), ACBM
// (contiguous bitplanes) and PBM (chunky pixels), with the TINY thumbnail as a
// second sub-image.
#pragma once

#include "image/image_types.h"

enum class IffImageType : uint8_t {
    PaletteOnly = 0,
    Indexed = 1,
    ExtraHalfBrite = 2,
    LinePalette16 = 3,
    IffHam6 = 4,
    LinePaletteHam6 = 5,
    IffHam8 = 6,
    IffGray8 = 7,
    Rgb24 = 8,
    Rgba32 = 9,
};

enum IffFormType : uint8_t { kIffFormIlbm = 0, kIffFormPbm = 1, kIffFormAcbm = 2 };

// Every pointer is into the file; nothing but the record is allocated.
struct IffPicture {
    uint16_t width, height;  // 0 when there are no planes
    uint8_t planes;          // 0, 1-8, 24 or 32
    uint8_t masking;         // 0 none, 1 mask plane, 2 transparent colour, 3 lasso (as none)
    IffImageType type;
    uint8_t compression;  // 0 none, 1 ByteRun1
    const uint8_t* colorMap;
    const uint8_t* linePalettes;  // 16 big-endian 0x0RGB colours per palette
    const uint8_t* body;
    uint16_t colorMapSize;
    uint16_t linePaletteCount;
    uint32_t bodySize;
    const uint8_t* tiny;  // after the thumbnail's two size fields
    uint16_t tinyWidth, tinyHeight;
    uint32_t tinySize;  // the chunk's size, size fields included
    uint16_t dpiX, dpiY;
    uint32_t viewModes;
    uint8_t transparentColor;
    uint8_t formType;
};

// The widest row the decoder's fixed buffers take, for the picture and its thumbnail.
constexpr uint32_t kIffMaxWidth = 4096;

bool ParseIff(IffPicture* picture, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink);
uint32_t IffSubImageCount(const IffPicture& picture);
SubImageInfo IffSubImageInfo(const IffPicture& picture, uint32_t index);
// index 0: the picture; 1: the thumbnail. The destination holds width x height
// pixels of the sub-image (bottom-up).
bool DecodeIff(const IffPicture& picture, uint32_t index, uint32_t* destination);
// The base palette (at most 256 entries); false for types without one.
bool IffPalette(const IffPicture& picture, uint32_t* destination);
// Entries IffPalette writes, 0 when none.
uint32_t IffPaletteSize(const IffPicture& picture);

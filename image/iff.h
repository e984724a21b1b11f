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

// Diagnostic codes of the IFF reader.
enum : uint32_t {
    // The text of an ANNO, AUTH, "(c) " or NAME chunk.
    kIffCommentText = 0x10000400,
    kIffAuthorText = 0x10000401,
    kIffCopyrightText = 0x10000402,
    kIffNameText = 0x10000403,
    // A SPRT chunk makes colour 0 transparent.
    kIffSpriteMarker = 0x10000500,
    kIffBadFormSize = 0x40000400,
    kIffUnknownChunk = 0x40000401,
    kIffEndInChunk = 0x40000402,
    kIffUnterminatedComment = 0x40000403,
    kIffUnterminatedAuthor = 0x40000404,
    kIffUnterminatedCopyright = 0x40000405,
    kIffUnterminatedName = 0x40000406,
    kIffBmhdTooLarge = 0x40000500,
    kIffSizeWithoutPlanes = 0x40000501,
    kIffUnknownMasking = 0x40000502,
    kIffColorKeyTooLarge = 0x40000503,
    kIffHamWithoutHamPlanes = 0x40000504,
    kIffHalfBriteWithoutSixPlanes = 0x40000505,
    kIffBadCamgSize = 0x40000506,
    kIffMissingHamFlag = 0x40000507,
    kIffMissingHalfBriteFlag = 0x40000508,
    kIffPaletteTooShort = 0x40000509,
    kIffPaletteTooLong = 0x4000050A,
    kIffHamAndHalfBrite = 0x4000050B,
    kIffPaletteInTrueColor = 0x4000050C,
    kIffCmykUnsupported = 0x4000050D,
    kIffCrngUnsupported = 0x4000050E,
    kIffCtblBeforeBmhd = 0x4000050F,
    kIffCtblTooSmall = 0x40000510,
    // A second CTBL
    kIffDuplicateLinePalettes = 0x40000511,
    kIffCtblTooLarge = 0x40000512,
    kIffDestUnsupported = 0x40000513,
    kIffDuplicateDpi = 0x40000514,
    kIffBadDpiSize = 0x40000515,
    kIffDppvUnsupported = 0x40000516,
    kIffDppsUnsupported = 0x40000517,
    kIffDrngUnsupported = 0x40000518,
    kIffGrabUnsupported = 0x40000519,
    kIffShamBeforeBmhd = 0x4000051A,
    kIffShamTooSmall = 0x4000051B,
    // SHAM after CTBL or SHAM
    kIffDuplicateSham = 0x4000051C,
    kIffShamTooLarge = 0x4000051D,
    kIffShamBadVersion = 0x4000051E,
    kIffSprtBeforeBmhd = 0x4000051F,
    kIffDuplicateTiny = 0x40000520,
    kIffBadTinySize = 0x40000521,
    kIffTinyLooksEmpty = 0x40000522,
    kIffTinyEmpty = 0x40000523,
    kIffEndInHeader = 0x80000400,
    kIffBadSignature = 0x80000401,
    kIffBadFormType = 0x80000402,
    kIffNoBmhd = 0x80000500,
    kIffDuplicateBmhd = 0x80000501,
    kIffBmhdTooSmall = 0x80000502,
    kIffTooWide = 0x80000503,
    kIffTooHigh = 0x80000504,
    kIffCompressedAcbm = 0x80000505,
    kIffEmptyImage = 0x80000506,
    kIffBadCompression = 0x80000507,
    kIffBadPlaneCount = 0x80000508,
    kIffNoBody = 0x80000509,
    kIffDuplicateBody = 0x8000050A,
    kIffNoCmap = 0x8000050B,
    kIffDuplicateCmap = 0x8000050C,
    kIffTooFewColors = 0x8000050D,
};

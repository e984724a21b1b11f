// The PCX reader: versions 0 and 2 to 5, raw or run-length encoded, 1 to 8
// bits in 1 to 4 planes.
#pragma once

#include "image/image_types.h"

struct PcxImage {
    uint16_t width, height;
    uint8_t planes;        // 1-4
    uint8_t bitsPerPixel;  // per plane: 1, 2, 4 or 8
    uint16_t bytesPerLine;
    uint32_t* palette;      // owned; null for 24-bit images
    const uint8_t* pixels;  // whole stored rows, top row first
    uint16_t paletteSize;
    uint8_t ownsPixels;  // 1: pixels is a buffer of the reader, freed by ReleasePcx
    // Stored rows present in pixels; the rows below them were missing from the
    // file and decode as pixel value 0.
    uint32_t pixelRows;
};

constexpr uint32_t kPcxHeaderSize = 128;

bool ParsePcx(PcxImage* image, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink);
SubImageInfo PcxSubImageInfo(const PcxImage& image);
// The destination holds width x height pixels (bottom-up).
bool DecodePcx(const PcxImage& image, uint32_t* destination);
void ReleasePcx(PcxImage* image);

// Diagnostic codes of the PCX reader.
enum : uint32_t {
    kPcxBadPlaneSize = 0x40000600,
    kPcxUnknownPaletteInfo = 0x40000601,
    // The argument is the address of the header's filler.
    kPcxHeaderPadding = 0x40000602,
    kPcxEndInPixels = 0x40000603,
    kPcxRunOverrun = 0x40000604,
    // The argument is the address of the header's palette.
    kPcxHeaderPalettePadding = 0x40000605,
    kPcxPaletteNotAtEnd = 0x40000606,
    kPcxBadPaletteMarker = 0x40000607,
    kPcxPaletteAllEqual = 0x40000608,
    // A warning without catalogue text.
    kPcxDataAfterPixels = 0x40000609,
    kPcxEndInHeader = 0x80000600,
    kPcxBadSignature = 0x80000601,
    kPcxBadVersion = 0x80000602,
    kPcxBadEncoding = 0x80000603,
    kPcxBadBitsPerPixel = 0x80000604,
    kPcxBadDimensions = 0x80000605,
    kPcxBadPlanes = 0x80000606,
    kPcxEndInPalette = 0x80000607,
};

// The BMP reader: bitmap files, the device-independent bitmaps inside icons
// and cursors, and their decoder.
#pragma once

#include "foundation/diagnostics.h"
#include "image/image_types.h"

enum class BmpCompression : uint8_t {
    Uncompressed = 0,
    Bitfields = 1,
    AlphaBitfields = 2,
    Rle4 = 3,
    Rle8 = 4,
    Rle24 = 5,
    Huffman1D = 6,
    Jpeg = 7,
    Png = 8,
};

struct BmpImage {
    uint32_t width;  // non-zero
    int32_t height;  // negative: stored top row first; icons: half the header's value
    uint8_t bitsPerPixel;
    uint8_t compression;  // BmpCompression
    uint16_t paletteSize;  // entries in use
    uint32_t redMask, greenMask, blueMask, alphaMask;  // all 0 when the header has none
    uint32_t* palette;     // owned, 2^bitsPerPixel entries; null above 8 bits
    const uint8_t* pixels;  // in the file
    uint64_t pixelBytes;
};

// Bytes of a stored row: bits per pixel rounded up to 4 bytes.
inline uint64_t RowStride(uint32_t width, uint32_t bits) { return (uint64_t(width) * bits + 31) / 32 * 4; }
inline uint64_t AbsoluteHeight(int32_t height) { return height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height); }

// A whole "BM" file.
bool ParseBmpFile(BmpImage* image, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink);
// An info header and what follows. pixelOffset counts from the info header; 0
// means the pixels follow the palette, a negative one lies before the header.
bool ParseDib(BmpImage* image, const uint8_t* header, const uint8_t* end, const DiagnosticSink* sink,
              int64_t pixelOffset, bool icon);
SubImageInfo BmpSubImageInfo(const BmpImage& image);
// Writes width x abs(height) pixels, bottom row first.
bool DecodeBmp(const BmpImage& image, uint32_t* destination, const DiagnosticSink* sink);
// Uncompressed and bit-field bitmaps decode any run of rows on its own (the
// run-length and Huffman streams only from the start).
bool CanDecodeBmpRows(const BmpImage& image);
// Rows firstRow to firstRow + rowCount - 1, counted from the bottom, into a
// destination of width x rowCount pixels; false when the bitmap cannot or the
// rows lie outside it.
bool DecodeBmpRows(const BmpImage& image, uint32_t firstRow, uint32_t rowCount, uint32_t* destination);
// Run-length bitmaps decode only from the start, but need not be held whole:
// through a window of windowRows rows (at least kBmpRunWindowRows, or the whole height), each run
// of finished rows goes to the row sink as soon as it is finished, bottom row
// first, the same pixels DecodeBmp gives them. False when the bitmap is not
// run-length, a report was answered with stop or the row sink stopped.
constexpr uint32_t kBmpRunWindowRows = 16;  // more than a dropped padding spill can keep open
bool CanDecodeBmpInWindow(const BmpImage& image);
bool DecodeBmpInWindow(const BmpImage& image, uint32_t* window, uint32_t windowRows, const RowSink& rowSink,
                       const DiagnosticSink* sink);
void ReleaseBmp(BmpImage* image);

// The modified Huffman (T.4 one-dimensional) decoder of 1-bit OS/2 bitmaps.
bool DecodeHuffman1D(const uint8_t* stream, uint64_t size, uint32_t width, uint32_t height, uint32_t* destination,
                     const DiagnosticSink* sink);

// Diagnostic codes of the BMP reader.
enum : uint32_t {
    kBmpNonZeroPadding = 0x00000000,
    kBmpImageSizeDiffers = 0x10000100,
    kBmpNonPlanar = 0x10000101,
    kBmpTooManyColors = 0x10000102,
    kBmpBadPixelOffset = 0x10000103,
    kBmpUnknownColorSpace = 0x10000104,
    kBmpUnknownIntent = 0x10000105,
    kBmpBadProfileOffset = 0x10000106,
    kBmpBadProfileSize = 0x10000107,
    kBmpReservedNotZero = 0x10000108,
    kBmpTopDownRle = 0x10000109,
    kBmpTooManyPixels = 0x1000010A,
    kBmpTooFewPixels = 0x1000010B,
    kBmpHuffmanLineOverrun = 0x1000010C,
    kBmpHuffmanTooManyLines = 0x1000010D,
    kBmpHuffmanUnexpectedEnd = 0x1000010E,
    kBmpEndInFileHeader = 0x80000100,
    kBmpEndInHeader = 0x80000101,
    kBmpEndInMasks = 0x80000102,
    kBmpEndInPalette = 0x80000103,
    kBmpEndInPixels = 0x80000104,
    kBmpBadSignature = 0x80000105,
    kBmpBadVersion = 0x80000106,
    kBmpBadColorDepth = 0x80000107,
    kBmpBadHeight = 0x80000108,
    kBmpOddIconHeight = 0x80000109,
    kBmpBadImageSize = 0x8000010A,
    kBmpBadCompression = 0x8000010B,
    kBmpEmptyImage = 0x8000010D,
    kBmpTooLarge = 0x8000010E,
    kBmpJpegPng = 0x8000010F,
};

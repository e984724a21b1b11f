// The BMP reader. Parsing validates the headers and records where the pixels
// are (only the palette is copied); decoding runs per request from that record.
#include "image/bmp.h"

#include "foundation/bytes.h"
#include "foundation/memory.h"
#include "image/pixels.h"

namespace {

constexpr uint32_t kOs2CoreHeader = 12;

bool IsWindowsHeader(uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

bool IsOs2Header(uint32_t size) {
    switch (size) {
    case 16: case 20: case 24: case 28: case 32: case 36: case 42: case 44: case 46: case 48: case 60: case 64:
        return true;
    default:
        return false;
    }
}

// The header's compression field in the reader's own numbering; false when out of table.
bool MapCompression(uint32_t headerSize, uint32_t value, uint8_t* compression) {
    if (IsWindowsHeader(headerSize)) {
        static const uint8_t kWindows[] = {0, 4, 3, 1, 7, 8, 2};
        if (value >= sizeof(kWindows)) return false;
        *compression = kWindows[value];
        return true;
    }
    if (headerSize == 16) {  // too short to hold the field
        *compression = uint8_t(BmpCompression::Uncompressed);
        return true;
    }
    static const uint8_t kOs2[] = {0, 4, 3, 6, 5};
    if (value >= sizeof(kOs2)) return false;
    *compression = kOs2[value];
    return true;
}

// Moves to a pixel offset given by a header (step after the palette). False
// only when a report was answered with stop.
bool MoveToPixels(const uint8_t* header, const uint8_t* end, int64_t pixelOffset, const uint8_t** position,
                  const DiagnosticSink* sink) {
    if (pixelOffset == 0) return true;
    const uint64_t available = uint64_t(end - header);
    const uint64_t current = uint64_t(*position - header);
    if (pixelOffset < 0 || uint64_t(pixelOffset) < current || uint64_t(pixelOffset) > available)
        return ReportWarning(sink, kBmpBadPixelOffset, AddressOf(*position));
    const uint8_t* target = header + pixelOffset;
    for (const uint8_t* p = *position; p < target; ++p) {
        if (*p != 0) {
            // Some producers keep their own data between the headers and the pixels.
            if (!ReportWarning(sink, kBmpNonZeroPadding, AddressOf(p))) return false;
            break;
        }
    }
    *position = target;
    return true;
}

// A zero-filled table of 2^bits entries.
uint32_t* AllocPalette(uint32_t bits, const DiagnosticSink* sink) {
    const uint32_t entries = 1u << bits;
    uint32_t* palette = AllocArrayOf<uint32_t>(g_processHeap, entries, sink);
    if (palette) FillBytes(palette, 0, entries * sizeof(uint32_t));
    return palette;
}

bool ParseCoreHeader(BmpImage* image, const uint8_t* header, const uint8_t* end, const DiagnosticSink* sink,
                     int64_t pixelOffset, bool icon) {
    const uint64_t n = uint64_t(end - header);
    const uint32_t width = ReadU16(header + 4);
    uint32_t height = ReadU16(header + 6);
    const uint32_t planes = ReadU16(header + 8);
    const uint32_t bits = ReadU16(header + 10);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return ReportFailure(sink, kBmpBadColorDepth, AddressOf(header + 10));
    if (uint64_t(width) * height == 0) return ReportFailure(sink, kBmpEmptyImage, AddressOf(header + 4));
    if (uint64_t(width) * height > 0x7FFFFFFF) return ReportFailure(sink, kBmpTooLarge, AddressOf(header + 4));
    if (icon) {
        if (height & 1) return ReportFailure(sink, kBmpOddIconHeight, AddressOf(header + 6));
        height /= 2;
    }
    if (planes != 1 && !ReportWarning(sink, kBmpNonPlanar, AddressOf(header + 8))) return false;

    uint32_t entries = 0;
    if (bits <= 8) {
        entries = 1u << bits;
        // Some writers store a short palette; the pixel offset tells how long.
        if (pixelOffset > 12) {
            const int64_t stored = (pixelOffset - 12) / 3;
            if (stored >= 1 && stored <= int64_t(entries) - 1) entries = uint32_t(stored);
        }
    }
    const uint8_t* position = header + kOs2CoreHeader;
    uint32_t* palette = nullptr;
    if (entries) {
        if (uint64_t(entries) * 3 >= n - kOs2CoreHeader)
            return ReportFailure(sink, kBmpEndInPalette, AddressOf(position));
        palette = AllocPalette(bits, sink);
        if (!palette) return false;
        PaletteFromBgr(palette, position, entries);
        position += entries * 3;
    }
    if (!MoveToPixels(header, end, pixelOffset, &position, sink)) {
        ProcessFree(palette);
        return false;
    }
    const uint64_t pixelBytes = RowStride(width, bits) * height;
    if (pixelBytes > uint64_t(end - position)) {
        ProcessFree(palette);
        return ReportFailure(sink, kBmpEndInPixels, AddressOf(position));
    }
    image->width = width;
    image->height = int32_t(height);
    image->bitsPerPixel = uint8_t(bits);
    image->compression = uint8_t(BmpCompression::Uncompressed);
    image->paletteSize = uint16_t(entries);
    image->redMask = image->greenMask = image->blueMask = image->alphaMask = 0;
    image->palette = palette;
    image->pixels = position;
    image->pixelBytes = pixelBytes;
    return true;
}

bool IsKnownColorSpace(uint32_t type) {
    return type <= 2 || type == 0x73524742 || type == 0x57696E20 || type == 0x4D424544 || type == 0x4C494E4B;
}

// Version 4 and 5 colour-space fields: warnings only, the profile is never read.
bool CheckColorSpace(const uint8_t* header, uint32_t size, uint64_t n, const DiagnosticSink* sink) {
    if (size != 108 && size != 124) return true;
    const uint32_t type = ReadU32(header + 56);
    if (size == 108) {
        return type == 0 || ReportWarning(sink, kBmpUnknownColorSpace, AddressOf(header + 56));
    }
    if (!IsKnownColorSpace(type) && !ReportWarning(sink, kBmpUnknownColorSpace, AddressOf(header + 56))) return false;
    const uint32_t intent = ReadU32(header + 108);
    if (intent != 1 && intent != 2 && intent != 4 && intent != 8 &&
        !ReportWarning(sink, kBmpUnknownIntent, AddressOf(header + 108)))
        return false;
    if (type == 0x4D424544 || type == 0x4C494E4B) {
        const uint32_t offset = ReadU32(header + 112);
        const uint32_t profileSize = ReadU32(header + 116);
        if (offset < size || offset >= n) {
            if (!ReportWarning(sink, kBmpBadProfileOffset, AddressOf(header + 112))) return false;
        } else if (profileSize == 0 || profileSize > n - offset) {
            if (!ReportWarning(sink, kBmpBadProfileSize, AddressOf(header + 116))) return false;
        }
    }
    return ReadU32(header + 120) == 0 || ReportWarning(sink, kBmpReservedNotZero, AddressOf(header + 120));
}

// What ParseDib learns of an info header, step by step.
struct InfoHeader {
    uint32_t size;
    uint32_t width;
    int32_t height;  // icons: already halved
    uint32_t bits;
    uint8_t compression;  // BmpCompression
    uint64_t imageSize;   // bytes of pixel data
    uint32_t entries;     // palette entries stored
    uint32_t red, green, blue, alpha;
};

bool IsUncompressedKind(BmpCompression kind) {
    return kind == BmpCompression::Uncompressed || kind == BmpCompression::Bitfields ||
           kind == BmpCompression::AlphaBitfields;
}

bool ReadDimensions(InfoHeader* info, const uint8_t* header, bool icon, const DiagnosticSink* sink) {
    info->width = ReadU32(header + 4);
    info->height = int32_t(ReadU32(header + 8));
    const uint32_t planes = ReadU16(header + 12);
    info->bits = ReadU16(header + 14);
    if (info->width == 0 || info->height == 0) return ReportFailure(sink, kBmpEmptyImage, AddressOf(header + 4));
    if (0x3FFFFFFFFFFFFFFFull / info->width < AbsoluteHeight(info->height))
        return ReportFailure(sink, kBmpTooLarge, AddressOf(header + 4));
    if (icon) {
        if (info->height & 1) return ReportFailure(sink, kBmpOddIconHeight, AddressOf(header + 8));
        info->height /= 2;
    }
    return planes == 1 || ReportWarning(sink, kBmpNonPlanar, AddressOf(header + 12));
}

// Uncompressed and bit-field pixels: the depth, the palette size, and the
// image size the rows need.
bool CheckUncompressed(InfoHeader* info, const uint8_t* header, uint64_t n, const DiagnosticSink* sink) {
    const BmpCompression kind = BmpCompression(info->compression);
    const uint32_t bits = info->bits;
    const bool allowed = kind == BmpCompression::Uncompressed
                             ? (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
                                bits == 32)
                             : (bits == 16 || bits == 32);
    if (!allowed) return ReportFailure(sink, kBmpBadColorDepth, AddressOf(header + 14));
    if (kind == BmpCompression::Uncompressed && bits <= 8) info->entries = 1u << bits;
    const unsigned __int128 expected =
        (unsigned __int128)RowStride(info->width, bits) * AbsoluteHeight(info->height);
    if (info->imageSize != 0 && info->imageSize != expected &&
        !ReportWarning(sink, kBmpImageSizeDiffers, AddressOf(header + info->size)))
        return false;
    // Past anything a file can hold; the check against the bytes left refuses it.
    info->imageSize = expected > (unsigned __int128)n ? n + 1 : uint64_t(expected);
    return true;
}

// Run-length, Huffman, JPEG and PNG pixels: the row order, the stored size
// and the depth each compression needs.
bool CheckCompressed(InfoHeader* info, const uint8_t* header, const DiagnosticSink* sink) {
    const BmpCompression kind = BmpCompression(info->compression);
    const bool refused = kind == BmpCompression::Jpeg || kind == BmpCompression::Png;
    if (info->height < 0) {
        if (refused) return ReportFailure(sink, kBmpBadHeight, AddressOf(header + 8));
        if (!ReportWarning(sink, kBmpTopDownRle, AddressOf(header + 8))) return false;
        // Decoded as if bottom-up: the picture comes out mirrored.
        info->height = int32_t(AbsoluteHeight(info->height));
    }
    if (info->imageSize == 0) return ReportFailure(sink, kBmpBadImageSize, AddressOf(header + 20));
    uint32_t needed = 0;
    switch (kind) {
    case BmpCompression::Rle4: needed = 4; info->entries = 16; break;
    case BmpCompression::Rle8: needed = 8; info->entries = 256; break;
    case BmpCompression::Rle24: needed = 24; break;
    case BmpCompression::Huffman1D: needed = 1; info->entries = 2; break;
    default:
        return ReportFailure(sink, info->bits != 0 ? kBmpBadColorDepth : kBmpJpegPng, AddressOf(header + 14));
    }
    if (info->bits != needed) return ReportFailure(sink, kBmpBadColorDepth, AddressOf(header + 14));
    return true;
}

bool ReadCompression(InfoHeader* info, const uint8_t* header, uint64_t n, const DiagnosticSink* sink) {
    const uint32_t s = info->size;
    if (!MapCompression(s, s >= 20 ? ReadU32(header + 16) : 0, &info->compression))
        return ReportFailure(sink, kBmpBadCompression, AddressOf(header + 16));
    info->imageSize = s >= 24 ? ReadU32(header + 20) : 0;
    if (IsUncompressedKind(BmpCompression(info->compression))) return CheckUncompressed(info, header, n, sink);
    return CheckCompressed(info, header, sink);
}

// Masks inside the larger headers, or after a 40-byte header of bit fields.
bool ReadMasks(InfoHeader* info, const uint8_t* header, uint64_t n, const uint8_t** position,
               const DiagnosticSink* sink) {
    const uint32_t s = info->size;
    const BmpCompression kind = BmpCompression(info->compression);
    if (s == 56 || s == 108 || s == 124 || s == 52) {
        info->red = ReadU32(header + 40);
        info->green = ReadU32(header + 44);
        info->blue = ReadU32(header + 48);
        info->alpha = s == 52 ? 0 : ReadU32(header + 52);
    } else if (s == 40 && (kind == BmpCompression::Bitfields || kind == BmpCompression::AlphaBitfields)) {
        const uint32_t maskBytes = kind == BmpCompression::Bitfields ? 12 : 16;
        if (n < 40 + maskBytes) return ReportFailure(sink, kBmpEndInMasks, AddressOf(*position));
        info->red = ReadU32(header + 40);
        info->green = ReadU32(header + 44);
        info->blue = ReadU32(header + 48);
        if (maskBytes == 16) info->alpha = ReadU32(header + 52);
        *position += maskBytes;
    }
    return true;
}

// A colour count in the header shortens the palette; a larger one is ignored.
bool ReadColorCount(InfoHeader* info, const uint8_t* header, const DiagnosticSink* sink) {
    if (!info->entries || info->size < 36) return true;
    const uint32_t count = ReadU32(header + 32);
    if (count == 0) return true;
    if (count <= info->entries) {
        info->entries = count;
        return true;
    }
    return ReportWarning(sink, kBmpTooManyColors, AddressOf(header + 32));
}

bool ReadPalette(const InfoHeader& info, const uint8_t* end, const uint8_t** position, uint32_t** palette,
                 const DiagnosticSink* sink) {
    const uint8_t* at = *position;
    const uint32_t entries = info.entries;
    if (uint64_t(entries) * 4 >= uint64_t(end - at)) return ReportFailure(sink, kBmpEndInPalette, AddressOf(at));
    uint32_t* table = AllocPalette(info.bits, sink);
    if (!table) return false;
    bool anyAlpha = false;
    for (uint32_t i = 0; i < entries; ++i) anyAlpha |= at[4 * i + 3] != 0;
    // A palette whose fourth bytes are all zero is opaque; any non-zero one makes them all alpha.
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = at + 4 * i;
        table[i] = (uint32_t(anyAlpha ? e[3] : 255) << 24) | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
    }
    *position = at + entries * 4;
    *palette = table;
    return true;
}

// Uncompressed pixels must all be there; compressed ones are cut to what is.
bool FitPixels(InfoHeader* info, const uint8_t* position, const uint8_t* end, const DiagnosticSink* sink) {
    const uint64_t left = uint64_t(end - position);
    if (info->imageSize <= left) return true;
    if (IsUncompressedKind(BmpCompression(info->compression)))
        return ReportFailure(sink, kBmpEndInPixels, AddressOf(position));
    info->imageSize = left;
    return true;
}

// Masks apply to bit-field bitmaps only: the alpha of an uncompressed one is
// what its pixels show, whatever mask a version 4 or 5 header carries.
void FindAlpha(InfoHeader* info, const uint8_t* pixels) {
    if (BmpCompression(info->compression) != BmpCompression::Uncompressed) return;
    info->alpha = 0;
    const uint64_t size = info->imageSize;
    if (info->bits == 32) {
        for (uint64_t i = 3; i < size; i += 4) {
            if (pixels[i] != 0) {
                info->alpha = 0xFF000000u;
                return;
            }
        }
    } else if (info->bits == 16) {
        // Pixels only: the bytes that pad a row to four are no 16-bit values of the picture.
        const uint64_t stride = RowStride(info->width, 16);
        for (uint64_t row = 0; row < size; row += stride) {
            for (uint64_t i = row + 1; i < row + 2 * uint64_t(info->width); i += 2) {
                if (pixels[i] & 0x80) {
                    info->alpha = 0x8000;
                    return;
                }
            }
        }
    }
}

}  // namespace

bool ParseBmpFile(BmpImage* image, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    const uint64_t size = uint64_t(end - first);
    if (size <= 32) return ReportFailure(sink, kBmpEndInFileHeader, AddressOf(first));
    if (first[0] != 'B' || first[1] != 'M') return ReportFailure(sink, kBmpBadSignature, AddressOf(first));
    uint64_t offset = ReadU32(first + 10);
    if (offset >= size) {
        if (!ReportWarning(sink, kBmpBadPixelOffset, AddressOf(first + 10))) return false;
        offset = 14;
    }
    return ParseDib(image, first + 14, end, sink, int64_t(offset) - 14, false);
}

// The header is read once per file: built for size, away from the pixel loops.
[[gnu::cold]]
bool ParseDib(BmpImage* image, const uint8_t* header, const uint8_t* end, const DiagnosticSink* sink,
              int64_t pixelOffset, bool icon) {
    const uint64_t n = end > header ? uint64_t(end - header) : 0;
    if (n <= 12) return ReportFailure(sink, kBmpEndInHeader, AddressOf(header));
    const uint32_t s = ReadU32(header);
    if (s >= n) return ReportFailure(sink, kBmpEndInHeader, AddressOf(header));
    if (s == kOs2CoreHeader) return ParseCoreHeader(image, header, end, sink, pixelOffset, icon);
    if (!IsWindowsHeader(s) && !IsOs2Header(s)) return ReportFailure(sink, kBmpBadVersion, AddressOf(header));

    InfoHeader info = {};
    info.size = s;
    if (!ReadDimensions(&info, header, icon, sink)) return false;
    if (!ReadCompression(&info, header, n, sink)) return false;
    if (!CheckColorSpace(header, s, n, sink)) return false;
    const uint8_t* position = header + s;
    if (!ReadMasks(&info, header, n, &position, sink)) return false;
    if (!ReadColorCount(&info, header, sink)) return false;
    uint32_t* palette = nullptr;
    if (info.bits <= 8 && !ReadPalette(info, end, &position, &palette, sink)) return false;
    if (!MoveToPixels(header, end, pixelOffset, &position, sink) || !FitPixels(&info, position, end, sink)) {
        ProcessFree(palette);
        return false;
    }
    FindAlpha(&info, position);

    image->width = info.width;
    image->height = info.height;
    image->bitsPerPixel = uint8_t(info.bits);
    image->compression = info.compression;
    image->paletteSize = uint16_t(info.entries);
    image->redMask = info.red;
    image->greenMask = info.green;
    image->blueMask = info.blue;
    image->alphaMask = info.alpha;
    image->palette = palette;
    image->pixels = position;
    image->pixelBytes = info.imageSize;
    return true;
}

SubImageInfo BmpSubImageInfo(const BmpImage& image) {
    SubImageInfo info = {image.width, uint32_t(AbsoluteHeight(image.height)), uint8_t(SubImageRole::None),
                         uint8_t(PixelFormat::Unknown), image.paletteSize};
    PixelFormat format = PixelFormat::Unknown;
    switch (BmpCompression(image.compression)) {
    case BmpCompression::Uncompressed:
        switch (image.bitsPerPixel) {
        case 1: format = PixelFormat::Mono; break;
        case 2: format = PixelFormat::Indexed2; break;
        case 4: format = PixelFormat::Indexed4; break;
        case 8: format = PixelFormat::Indexed8; break;
        case 16: format = image.alphaMask ? PixelFormat::R5G5B5A1 : PixelFormat::R5G5B5; break;
        case 24: format = PixelFormat::B8G8R8; break;
        case 32: format = image.alphaMask ? PixelFormat::B8G8R8A8 : PixelFormat::R8G8B8X8; break;
        }
        break;
    case BmpCompression::Bitfields:
    case BmpCompression::AlphaBitfields:
        format = image.bitsPerPixel == 32 ? PixelFormat::B8G8R8A8 : PixelFormat::R5G5B5;
        break;
    case BmpCompression::Rle4: format = PixelFormat::Indexed4; break;
    case BmpCompression::Rle8: format = PixelFormat::Indexed8; break;
    case BmpCompression::Rle24: format = PixelFormat::B8G8R8; break;
    case BmpCompression::Huffman1D: format = PixelFormat::Mono; break;
    default: break;
    }
    info.format = uint8_t(format);
    if (image.bitsPerPixel > 8) info.paletteSize = 0;
    return info;
}

namespace {

// Output of the run-length decoders: pixels go one after another from the
// first destination row. A full row wraps only when the next pixel comes, so
// that an end-of-line right after a full row does not blank the row after it.
//
// Some encoders write each row's padding (the pixels that round a row up to
// a multiple of 4 bytes) as pixels before the end-of-line. A spill past the
// line's row that is no longer than that padding is dropped when the
// end-of-line comes, and is no overrun past the last row; a longer one is
// picture data.
//
// The destination is a window of rows base to base + capacity - 1: the whole
// frame, or a few rows that are handed to a row sink as they are finished and
// then make room for the next.
struct RunWriter {
    uint32_t* pixels;  // the window
    uint32_t width;
    uint64_t rows;
    uint64_t row;
    uint32_t x;
    uint64_t lineStart;  // row on which the current line began
    uint32_t padding;    // pixels in a row's padding
    uint64_t base;       // the window's first row
    uint64_t capacity;   // rows in the window
    uint64_t limit;      // the first row past the window and the frame
    const RowSink* rowSink;  // null when the window is the whole frame
    bool stopped;               // the row sink asked to stop

    uint32_t* At(uint64_t r, uint32_t column) { return pixels + (r - base) * width + column; }
    // Pixels the current line has put beyond the row it began on.
    uint64_t Spill() const { return row > lineStart ? (row - lineStart - 1) * width + x : 0; }
    // True when `more` pixels past the last row still lie in the line's padding.
    bool PaddingTakes(uint64_t more) const { return row > lineStart && Spill() + more <= padding; }
    // Rows below this one are finished: a spill that may still be dropped
    // lies above the line's row, a longer one leaves only the current row open.
    uint64_t Finished() const { return Spill() > padding ? row : lineStart; }

    // Hands the finished rows to the row sink and moves the open ones to the
    // window's start. False when nothing could move (a window of
    // kBmpRunWindowRows rows always can) or the sink asked to stop.
    bool Slide() {
        const uint64_t finished = Finished();
        if (!rowSink || finished <= base) return false;
        if (!rowSink->take(rowSink->context, pixels, uint32_t(base), uint32_t(finished - base))) {
            stopped = true;
            return false;
        }
        const uint64_t open = base + capacity - finished;
        MoveBytes(pixels, At(finished, 0), size_t(open * width) * 4);
        base = finished;
        limit = base + capacity < rows ? base + capacity : rows;
        return true;
    }
    // True when row r, below the last row, is in the window.
    bool Reach(uint64_t r) {
        while (r >= limit)
            if (!Slide()) return false;
        return true;
    }
    // Hands the rows still in the window over once the stream is done.
    bool Flush() {
        if (!rowSink || base >= rows) return true;
        if (rowSink->take(rowSink->context, pixels, uint32_t(base), uint32_t(rows - base))) return true;
        stopped = true;
        return false;
    }

    // False when the pixel would go past the last row.
    bool Put(uint32_t colour) {
        if (x == width) {
            ++row;
            x = 0;
        }
        if (row >= limit) {
            if (row >= rows) {
                if (!PaddingTakes(1)) return false;
                ++x;
                return true;
            }
            if (!Reach(row)) return false;
        }
        *At(row, x++) = colour;
        return true;
    }
    // Put for count pixels of one colour, a row's span at a time.
    bool PutRun(uint32_t colour, uint64_t count) {
        while (count > 0) {
            if (x == width) {
                ++row;
                x = 0;
            }
            const uint64_t n = count < width - x ? count : width - x;
            if (row >= rows) {
                if (!PaddingTakes(n)) return false;
            } else {
                if (!Reach(row)) return false;
                uint32_t* p = At(row, x);
                for (uint64_t i = 0; i < n; ++i) p[i] = colour;
            }
            x += uint32_t(n);
            count -= n;
        }
        return true;
    }
    // False only when the row sink asked to stop.
    bool EndLine() {
        const uint64_t spill = Spill();
        if (spill > 0 && spill <= padding) {
            // Every row the spill reached is still in the window.
            const uint64_t from = lineStart + 1;
            const uint64_t written = row * width + x;
            const uint64_t to = written < rows * width ? written : rows * width;
            if (from * width < to) FillBytes(At(from, 0), 0, size_t(to - from * width) * 4);
            row = lineStart + 1;
        } else {
            if (row >= rows) return true;
            if (!Reach(row)) return false;
            for (uint32_t* p = At(row, 0); x < width; ++x) p[x] = 0;
            ++row;
        }
        x = 0;
        lineStart = row;
        return true;
    }
    // False only when the row sink asked to stop.
    bool FillRest() {
        if (x == width) {
            ++row;
            x = 0;
        }
        // Within a few rows the spill outgrows the padding, so the rows
        // filled are finished as they go.
        for (; row < rows; ++row, x = 0) {
            if (!Reach(row)) return false;
            FillBytes(At(row, x), 0, size_t(width - x) * 4);
        }
        x = 0;
        return true;
    }
};

inline uint32_t Bgr(const uint8_t* p) {
    return 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// The stream into the writer; false when a report was answered with stop or
// the row sink asked to stop.
bool DecodeRuns(const BmpImage& image, RunWriter& out, const DiagnosticSink* sink) {
    const BmpCompression kind = BmpCompression(image.compression);
    const uint8_t* s = image.pixels;
    const uint64_t size = image.pixelBytes;
    const uint32_t* palette = image.palette;
    auto tooFew = [&](uint64_t at) {
        if (!ReportWarning(sink, kBmpTooFewPixels, AddressOf(s + at))) return false;
        return out.FillRest();
    };
    auto tooMany = [&](uint64_t at) {
        return !out.stopped && ReportWarning(sink, kBmpTooManyPixels, AddressOf(s + at));
    };
    uint64_t i = 0;
    for (;;) {
        if (i >= size) return out.FillRest();
        if (size - i < 2) return tooFew(i);
        const uint32_t count = s[i], code = s[i + 1];
        if (count > 0) {
            if (kind == BmpCompression::Rle24) {
                if (size - i < 4) return tooFew(i);
                if (!out.PutRun(Bgr(s + i + 1), count)) return tooMany(i);
                i += 4;
            } else if (kind == BmpCompression::Rle8) {
                if (!out.PutRun(palette[code], count)) return tooMany(i);
                i += 2;
            } else {
                const uint32_t pair[2] = {palette[code >> 4], palette[code & 15]};
                for (uint32_t k = 0; k < count; ++k)
                    if (!out.Put(pair[k & 1])) return tooMany(i);
                i += 2;
            }
            continue;
        }
        if (code == 0) {
            if (!out.EndLine()) return false;
            i += 2;
        } else if (code == 1) {
            return out.FillRest();
        } else if (code == 2) {
            if (size - i < 4) return tooFew(i);
            const uint64_t skip = uint64_t(s[i + 3]) * image.width + s[i + 2];
            if (!out.PutRun(0, skip)) return tooMany(i);
            out.lineStart = out.row;
            i += 4;
        } else {
            const uint64_t bytes = kind == BmpCompression::Rle4 ? (code + 1) / 2
                                   : kind == BmpCompression::Rle8 ? code
                                                                  : uint64_t(code) * 3;
            if (size - i - 2 < bytes) return tooFew(i);
            const uint8_t* data = s + i + 2;
            uint32_t k = 0;
            if (kind == BmpCompression::Rle8 && out.row < out.rows) {
                // The part that fits in the current row, without the per-pixel checks.
                if (out.x == out.width) {
                    ++out.row;
                    out.x = 0;
                }
                if (out.row < out.rows) {
                    if (!out.Reach(out.row)) return false;
                    const uint32_t n = code < out.width - out.x ? code : out.width - out.x;
                    uint32_t* p = out.At(out.row, out.x);
                    for (; k < n; ++k) p[k] = palette[data[k]];
                    out.x += n;
                }
            }
            for (; k < code; ++k) {
                uint32_t colour;
                if (kind == BmpCompression::Rle4)
                    colour = palette[k & 1 ? data[k / 2] & 15 : data[k / 2] >> 4];
                else if (kind == BmpCompression::Rle8)
                    colour = palette[data[k]];
                else
                    colour = Bgr(data + 3 * k);
                if (!out.Put(colour)) return tooMany(i);
            }
            i += 2 + bytes;
            if (i & 1) ++i;  // absolute runs end on an even stream position
        }
    }
}

RunWriter StartRuns(const BmpImage& image, uint32_t* window, uint64_t capacity, const RowSink* rowSink) {
    const BmpCompression kind = BmpCompression(image.compression);
    const uint32_t bits = kind == BmpCompression::Rle4 ? 4 : kind == BmpCompression::Rle8 ? 8 : 24;
    const uint32_t padding = uint32_t(RowStride(image.width, bits) * 8 / bits - image.width);
    const uint64_t rows = AbsoluteHeight(image.height);
    return {window, image.width, rows, 0, 0, 0, padding, 0, capacity, capacity < rows ? capacity : rows, rowSink,
            false};
}

bool DecodeRle(const BmpImage& image, uint32_t* destination, const DiagnosticSink* sink) {
    RunWriter out = StartRuns(image, destination, AbsoluteHeight(image.height), nullptr);
    return DecodeRuns(image, out, sink);
}

bool IsRunLength(const BmpImage& image) {
    const BmpCompression kind = BmpCompression(image.compression);
    return kind == BmpCompression::Rle4 || kind == BmpCompression::Rle8 || kind == BmpCompression::Rle24;
}

}  // namespace

bool CanDecodeBmpInWindow(const BmpImage& image) { return IsRunLength(image); }

bool DecodeBmpInWindow(const BmpImage& image, uint32_t* window, uint32_t windowRows, const RowSink& rowSink,
                       const DiagnosticSink* sink) {
    if (!IsRunLength(image) || (windowRows < kBmpRunWindowRows && windowRows < AbsoluteHeight(image.height)))
        return false;
    RunWriter out = StartRuns(image, window, windowRows, &rowSink);
    return DecodeRuns(image, out, sink) && out.Flush();
}

bool CanDecodeBmpRows(const BmpImage& image) {
    switch (BmpCompression(image.compression)) {
    case BmpCompression::Uncompressed:
        return image.bitsPerPixel == 1 || image.bitsPerPixel == 2 || image.bitsPerPixel == 4 ||
               image.bitsPerPixel == 8 || image.bitsPerPixel == 16 || image.bitsPerPixel == 24 ||
               image.bitsPerPixel == 32;
    case BmpCompression::Bitfields:
    case BmpCompression::AlphaBitfields: return true;
    default: return false;
    }
}

bool DecodeBmpRows(const BmpImage& image, uint32_t firstRow, uint32_t rowCount, uint32_t* destination) {
    const uint32_t width = image.width;
    const uint32_t height = uint32_t(AbsoluteHeight(image.height));
    if (!CanDecodeBmpRows(image) || firstRow > height || rowCount > height - firstRow) return false;
    const uint32_t bits = image.bitsPerPixel;
    const uint64_t stride = RowStride(width, bits);
    const size_t padding = size_t(stride - (uint64_t(width) * bits + 7) / 8);
    // Destination rows run bottom-up: a bottom-up file stores them in that
    // order, a top-down file stores the last of them first.
    const SourceOrder order = image.height < 0 ? SourceOrder::Reversed : SourceOrder::File;
    const uint64_t firstStored = order == SourceOrder::File ? firstRow : uint64_t(height) - firstRow - rowCount;
    const uint8_t* source = image.pixels + firstStored * stride;
    switch (BmpCompression(image.compression)) {
    case BmpCompression::Uncompressed:
        switch (bits) {
        case 1: ExpandIndexed1(destination, source, width, rowCount, padding, image.palette, order); return true;
        case 2: ExpandIndexed2(destination, source, width, rowCount, padding, image.palette, order); return true;
        case 4: ExpandIndexed4(destination, source, width, rowCount, padding, image.palette, order); return true;
        case 8: ExpandIndexed8(destination, source, width, rowCount, padding, image.palette, order); return true;
        case 16:
            if (image.alphaMask)
                ExpandA1R5G5B5(destination, source, width, rowCount, padding, order);
            else
                ExpandX1R5G5B5(destination, source, width, rowCount, padding, order);
            return true;
        case 24: ExpandBgr24(destination, source, width, rowCount, padding, order); return true;
        case 32:
            if (image.alphaMask)
                CopyBgra32(destination, source, width, rowCount, padding, order);
            else
                ExpandBgrx32(destination, source, width, rowCount, padding, order);
            return true;
        }
        return false;
    case BmpCompression::Bitfields:
    case BmpCompression::AlphaBitfields: {
        const ChannelMasks masks = {image.redMask, image.greenMask, image.blueMask, image.alphaMask};
        ExpandMasked(destination, source, width, rowCount, padding, bits / 8, masks, order);
        return true;
    }
    default:
        return false;
    }
}

bool DecodeBmp(const BmpImage& image, uint32_t* destination, const DiagnosticSink* sink) {
    const uint32_t width = image.width;
    const uint32_t height = uint32_t(AbsoluteHeight(image.height));
    switch (BmpCompression(image.compression)) {
    case BmpCompression::Uncompressed:
    case BmpCompression::Bitfields:
    case BmpCompression::AlphaBitfields:
        return DecodeBmpRows(image, 0, height, destination);
    case BmpCompression::Rle4:
    case BmpCompression::Rle8:
    case BmpCompression::Rle24:
        return DecodeRle(image, destination, sink);
    case BmpCompression::Huffman1D:
        return DecodeHuffman1D(image.pixels, image.pixelBytes, width, height, destination, sink);
    default:
        return false;
    }
}

void ReleaseBmp(BmpImage* image) {
    ProcessFree(image->palette);
    image->palette = nullptr;
}

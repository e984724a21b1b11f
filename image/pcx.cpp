#include "image/pcx.h"

#include "foundation/bytes.h"
#include "foundation/memory.h"
#include "image/pixels.h"

#include <emmintrin.h>

namespace {

const uint32_t kEgaPalette[16] = {
    0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA, 0xFFAA5500, 0xFFAAAAAA,
    0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF, 0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF,
};

uint32_t RgbEntry(const uint8_t* triplet) {
    return 0xFF000000u | uint32_t(triplet[0]) << 16 | uint32_t(triplet[1]) << 8 | triplet[2];
}

bool AnyNonZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i]) return true;
    return false;
}

struct Unpacked {
    uint8_t* buffer;
    uint32_t rows;
    const uint8_t* dataEnd;  // first byte after the pixel data
};

// Bit i is set where byte i of the 64 is 192 or more.
uint64_t HighBytes(const uint8_t* at) {
    const __m128i bias = _mm_set1_epi8(char(0x80)), threshold = _mm_set1_epi8(char(191 - 128));
    uint64_t mask = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i)), bias);
        mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, threshold)))) << (16 * i);
    }
    return mask;
}

// Sixteen bytes at a time, at least once: up to 15 bytes past the count are
// stored, and later overwritten.
void StoreLiterals(uint8_t* out, const uint8_t* from, uint32_t count) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    for (uint32_t i = 16; i < count; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
}

void StoreRun(uint8_t* out, uint8_t byte, uint32_t count) {
    const __m128i value = _mm_set1_epi8(char(byte));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), value);
    for (uint32_t i = 16; i < count; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), value);
}

// Run-length data 64 bytes at a time while the buffer has room for any 64
// tokens and 16 bytes follow the block. The run markers of a block are found
// at once: a byte after one below 192 always begins a token, and in a stretch
// of bytes of 192 or more the markers are those at an even distance from the
// stretch's start (the others are their values). The literals between two
// markers then go out as one copy.
void UnpackBlocks(const uint8_t** atInOut, const uint8_t* end, uint8_t** outInOut, const uint8_t* full) {
    const uint8_t* at = *atInOut;
    uint8_t* out = *outInOut;
    const uint64_t even = 0x5555555555555555u;
    uint64_t valueFirst = 0;  // 1: the block's first byte is the value of the last block's run
    while (full - out >= 64 * 64 && end - at >= 64 + 16) {
        const uint64_t high = HighBytes(at) & ~valueFirst;
        const uint64_t stretchStarts = high & ~(high << 1);
        // Adding a stretch's first bit clears the stretch: those that start at
        // an even place.
        const uint64_t evenStretches = high & ~(high + (stretchStarts & even));
        const uint64_t markers = (evenStretches & even) | (high & ~evenStretches & ~even);
        uint32_t literal = uint32_t(valueFirst);  // the first byte not yet stored
        for (uint64_t m = markers; m; m &= m - 1) {
            const uint32_t p = uint32_t(__builtin_ctzll(m));
            StoreLiterals(out, at + literal, p - literal);
            out += p - literal;
            const uint32_t count = at[p] & 63u;
            StoreRun(out, at[p + 1], count);
            out += count;
            literal = p + 2;
        }
        if (literal < 64) {
            StoreLiterals(out, at + literal, 64 - literal);
            out += 64 - literal;
        }
        valueFirst = markers >> 63;
        at += 64;
    }
    *atInOut = at + valueFirst;  // the last run's value is already stored
    *outInOut = out;
}

// A run-length stream yields at most 63 bytes per two bytes, so no buffer is
// larger than what the file could fill, whatever its header claims.
bool UnpackRle(const uint8_t* data, const uint8_t* end, uint32_t rowBytes, uint32_t height, Unpacked* result,
               const DiagnosticSink* sink) {
    const uint64_t producible = uint64_t(end - data) * 32;
    uint64_t rows = (producible + rowBytes - 1) / rowBytes;
    if (rows > height) rows = height;
    const uint64_t size = rows * rowBytes;
    uint8_t* buffer = static_cast<uint8_t*>(AllocArray(g_processHeap, size ? size : 1, 1, sink));
    if (!buffer) return false;
    uint8_t* out = buffer;
    uint8_t* const full = buffer + size;
    const uint8_t* at = data;
    UnpackBlocks(&at, end, &out, full);
    bool ok = true;
    while (out < full) {
        if (at >= end) {
            ok = ReportWarning(sink, kPcxEndInPixels, 0);
            break;
        }
        const uint8_t byte = *at;
        if (byte < 192) {
            *out++ = byte;
            ++at;
            continue;
        }
        if (end - at < 2) {
            ++at;
            ok = ReportWarning(sink, kPcxEndInPixels, 0);
            break;
        }
        const uint32_t count = byte & 63;
        if (count > size_t(full - out)) {
            at += 2;
            ok = ReportWarning(sink, kPcxRunOverrun, 0);
            break;
        }
        const uint8_t value = at[1];
        for (uint32_t i = 0; i < count; ++i) out[i] = value;
        out += count;
        at += 2;
    }
    const uint64_t filled = uint64_t(out - buffer);
    if (!ok) {
        ProcessFree(buffer);
        return false;
    }
    if (filled < size) FillBytes(buffer + filled, 0, size_t(size - filled));
    // Rows that are only partly unpacked keep their zero tail; the rows that
    // were never reached are left out.
    result->buffer = buffer;
    result->rows = uint32_t(rows < (filled + rowBytes - 1) / rowBytes ? rows : (filled + rowBytes - 1) / rowBytes);
    result->dataEnd = at;
    return true;
}

bool BuildPalette(PcxImage* image, const uint8_t* first, const uint8_t* end, const uint8_t* dataEnd,
                  const DiagnosticSink* sink) {
    const size_t n = size_t(end - first);
    const uint32_t count = image->paletteSize;
    uint32_t* palette = AllocArrayOf<uint32_t>(g_processHeap, count, sink);
    if (!palette) return false;
    image->palette = palette;
    if (count == 256) {
        if (n < kPcxHeaderSize + 769) return ReportFailure(sink, kPcxEndInPalette, 0);
        const uint8_t* tail = end - 769;
        if (tail != dataEnd && !ReportWarning(sink, kPcxPaletteNotAtEnd, 0)) return false;
        if (tail[0] != 12 && !ReportWarning(sink, kPcxBadPaletteMarker, 0)) return false;
            PaletteFromRgb(palette, tail + 1, 256);
        return true;
    }
    if (dataEnd < end && !ReportWarning(sink, kPcxDataAfterPixels, 0)) return false;
    const uint8_t* header = first + 16;
    if (image->planes == 1 && image->height == 200 && image->width == 320 && image->bitsPerPixel == 2) {
        palette[0] = kEgaPalette[first[16] >> 4];
        const uint32_t i = (first[19] & 0x20 ? 8 : 0) + (first[19] & 0x40 ? 1 : 0);
        palette[1] = kEgaPalette[2 + i];
        palette[2] = kEgaPalette[4 + i];
        palette[3] = kEgaPalette[6 + i];
    } else if (image->planes == 1 && image->height == 200 && image->width == 640 && image->bitsPerPixel == 1) {
        palette[0] = kEgaPalette[first[16] >> 4];
        palette[1] = 0xFF000000;
    } else if (count == 16 && !AnyNonZero(header, 48)) {
        const bool useDefault = ReportWarning(sink, kPcxPaletteAllEqual, 0);
        for (uint32_t i = 0; i < 16; ++i) palette[i] = useDefault ? kEgaPalette[i] : RgbEntry(header + 3 * i);
    } else {
        for (uint32_t i = 0; i < count; ++i) palette[i] = RgbEntry(header + 3 * i);
    }
    if (count < 16 && AnyNonZero(header + 3 * count, 48 - 3 * count) &&
        !ReportWarning(sink, kPcxHeaderPalettePadding, AddressOf(header)))
        return false;
    if (count == 2 && palette[0] == palette[1]) {
        if (ReportWarning(sink, kPcxPaletteAllEqual, 0)) palette[1] = palette[0] ^ 0x00FFFFFF;
    }
    return true;
}

}  // namespace

void ReleasePcx(PcxImage* image) {
    if (image->palette) ProcessFree(image->palette);
    if (image->ownsPixels) ProcessFree(const_cast<uint8_t*>(image->pixels));
    image->palette = nullptr;
    image->pixels = nullptr;
    image->ownsPixels = 0;
}

// The header is read once per file: built for size, away from the pixel loops.
[[gnu::cold]]
bool ParsePcx(PcxImage* image, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    FillBytes(image, 0, sizeof(*image));
    const size_t n = size_t(end - first);
    if (n < kPcxHeaderSize) return ReportFailure(sink, kPcxEndInHeader, 0);
    if (first[0] != 10) return ReportFailure(sink, kPcxBadSignature, 0);
    if (first[1] == 1 || first[1] > 5) return ReportFailure(sink, kPcxBadVersion, 0);
    const uint8_t encoding = first[2];
    if (encoding > 1) return ReportFailure(sink, kPcxBadEncoding, 0);
    const uint8_t bits = first[3];
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return ReportFailure(sink, kPcxBadBitsPerPixel, 0);
    const int32_t xmin = int16_t(ReadU16(first + 4)), ymin = int16_t(ReadU16(first + 6));
    const int32_t xmax = int16_t(ReadU16(first + 8)), ymax = int16_t(ReadU16(first + 10));
    // Extents of more than 65535 pixels do not fit the 16-bit sizes either.
    if (xmin > xmax || ymin > ymax || xmax - xmin >= 65535 || ymax - ymin >= 65535) return ReportFailure(sink, kPcxBadDimensions, 0);
    const uint8_t planes = first[65];
    if (planes < 1 || planes > 4) return ReportFailure(sink, kPcxBadPlanes, 0);
    const bool combination = bits == 1 || (planes == 1) || (bits == 8 && planes == 3);
    if (!combination) return ReportFailure(sink, kPcxBadPlanes, 0);
    image->width = uint16_t(xmax - xmin + 1);
    image->height = uint16_t(ymax - ymin + 1);
    image->planes = planes;
    image->bitsPerPixel = bits;

    // Rows are stored at the header's plane size even when it is odd, as
    // common writers make it for odd widths; only a plane size too small for
    // the row is replaced.
    const uint32_t used = (uint32_t(bits) * image->width + 7) / 8;
    uint32_t bytesPerLine = ReadU16(first + 66);
    if (bytesPerLine < used) {
        if (!ReportWarning(sink, kPcxBadPlaneSize, 0)) return false;
        bytesPerLine = used + (used & 1);
    }
    // The minimum of an odd-width 8-bit row of 65535 pixels rounds up past 16 bits.
    if (bytesPerLine > 0xFFFF) return ReportFailure(sink, kPcxBadDimensions, 0);
    image->bytesPerLine = uint16_t(bytesPerLine);
    const uint16_t paletteInfo = ReadU16(first + 68);
    if (paletteInfo != 1 && paletteInfo != 2 && !ReportWarning(sink, kPcxUnknownPaletteInfo, 0)) return false;
    if ((first[64] || AnyNonZero(first + 74, 54)) && !ReportWarning(sink, kPcxHeaderPadding, AddressOf(first + 74)))
        return false;

    if (bits == 8 && planes == 3) image->paletteSize = 0;
    else if (bits == 1) image->paletteSize = uint16_t(1u << planes);
    else image->paletteSize = uint16_t(1u << bits);

    const uint32_t rowBytes = uint32_t(planes) * bytesPerLine;
    const uint8_t* data = first + kPcxHeaderSize;
    const uint8_t* dataEnd;
    if (encoding == 1) {
        Unpacked unpacked;
        if (!UnpackRle(data, end, rowBytes, image->height, &unpacked, sink)) return false;
        image->pixels = unpacked.buffer;
        image->ownsPixels = 1;
        image->pixelRows = unpacked.rows;
        dataEnd = unpacked.dataEnd;
    } else {
        const uint64_t available = uint64_t(end - data);
        const uint64_t needed = uint64_t(rowBytes) * image->height;
        if (available >= needed) {
            image->pixels = data;
            image->pixelRows = image->height;
            dataEnd = data + needed;
        } else {
            if (!ReportWarning(sink, kPcxEndInPixels, 0)) return false;
            // The last, partial row is completed with zeros in a copy of its own size.
            const uint32_t rows = uint32_t((available + rowBytes - 1) / rowBytes);
            uint8_t* copy = static_cast<uint8_t*>(AllocArray(g_processHeap, uint64_t(rows) * rowBytes + 1, 1, sink));
            if (!copy) return false;
            CopyBytes(copy, data, size_t(available));
            FillBytes(copy + available, 0, size_t(uint64_t(rows) * rowBytes - available));
            image->pixels = copy;
            image->ownsPixels = 1;
            image->pixelRows = rows;
            dataEnd = end;
        }
    }
    if (image->paletteSize && !BuildPalette(image, first, end, dataEnd, sink)) {
        ReleasePcx(image);
        return false;
    }
    return true;
}

SubImageInfo PcxSubImageInfo(const PcxImage& image) {
    PixelFormat format;
    if (image.bitsPerPixel == 1) format = PixelFormat(image.planes);  // Mono to Indexed4
    else if (image.bitsPerPixel == 2) format = PixelFormat::Indexed2;
    else if (image.bitsPerPixel == 4) format = PixelFormat::Indexed4;
    else format = image.planes == 3 ? PixelFormat::R8G8B8 : PixelFormat::Indexed8;
    return {image.width, image.height, uint8_t(SubImageRole::None), uint8_t(format), image.paletteSize};
}

bool DecodePcx(const PcxImage& image, uint32_t* destination) {
    const uint32_t width = image.width, height = image.height;
    const uint32_t bytesPerLine = image.bytesPerLine;
    const uint32_t rowBytes = image.planes * bytesPerLine;
    const uint32_t stored = image.pixelRows < height ? image.pixelRows : height;
    // Rows missing from the file are pixel value 0; they are the top of the
    // picture, so the last rows of the destination.
    const uint32_t missing = image.palette ? image.palette[0] : 0xFF000000u;
    uint32_t* storedRows = destination + size_t(height - stored) * width;
    for (uint32_t* p = destination; p < storedRows; ++p) *p = missing;
    const uint32_t* palette = image.palette;
    if (image.planes == 1 && image.bitsPerPixel != 1) {
        const uint32_t used = (image.bitsPerPixel * width + 7) / 8;
        const size_t padding = bytesPerLine - used;
        if (image.bitsPerPixel == 2)
            ExpandIndexed2(storedRows, image.pixels, width, stored, padding, palette, SourceOrder::Reversed);
        else if (image.bitsPerPixel == 4)
            ExpandIndexed4(storedRows, image.pixels, width, stored, padding, palette, SourceOrder::Reversed);
        else
            ExpandIndexed8(storedRows, image.pixels, width, stored, padding, palette, SourceOrder::Reversed);
        return true;
    }
    if (image.planes == 1) {
        ExpandIndexed1(storedRows, image.pixels, width, stored, bytesPerLine - (width + 7) / 8, palette,
                       SourceOrder::Reversed);
        return true;
    }
    for (uint32_t y = 0; y < stored; ++y) {
        uint32_t* out = destination + size_t(height - 1 - y) * width;
        const uint8_t* row = image.pixels + size_t(y) * rowBytes;
        if (image.bitsPerPixel == 1) {
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t value = 0;
                const uint32_t shift = 7 - (x & 7);
                for (uint32_t p = 0; p < image.planes; ++p)
                    value |= ((row[p * bytesPerLine + (x >> 3)] >> shift) & 1u) << p;
                out[x] = palette[value];
            }
        } else {
            const uint8_t* red = row;
            const uint8_t* green = row + bytesPerLine;
            const uint8_t* blue = row + 2 * bytesPerLine;
            for (uint32_t x = 0; x < width; ++x)
                out[x] = 0xFF000000u | uint32_t(red[x]) << 16 | uint32_t(green[x]) << 8 | blue[x];
        }
    }
    return true;
}

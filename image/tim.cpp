/*
 * Walks a file made of an 8-byte header, an optional colour table block and a pixel block, and
 * later turns the pixels into 32-bit colour through a chosen palette. Parsing does the bounds
 * checks and keeps pointers into the caller's bytes, which must outlive the image; decoding relies
 * on the sizes stored then. Each palette of the table counts as one sub-image over the same
 * pixels, and a grey ramp stands in where the table has no such palette.
 */
#include "image/tim.h"

#include "foundation/bytes.h"
#include "image/pixels.h"

namespace {

constexpr uint32_t kFramebufferWidth = 1024, kFramebufferHeight = 512;
constexpr uint32_t kLargestBlockSide = 32768;

struct Block {
    uint32_t length;
    uint16_t x, y, width, height;
};

Block ReadBlock(const uint8_t* p) { return {ReadU32(p), ReadU16(p + 4), ReadU16(p + 6), ReadU16(p + 8), ReadU16(p + 10)}; }

// Semi-transparency bit set so that black stays opaque.
uint16_t DefaultColor(uint32_t level) { return uint16_t(0x8000 | level | level << 5 | level << 10); }

void DefaultPalette(uint32_t colors, uint32_t* destination) {
    for (uint32_t i = 0; i < colors; ++i) {
        // Spreads the indices over levels 0 to 31. With 16 colours, i x 31 / 15 is rounded to
        // nearest: 1 gives 77 / 30 = 2 and 15 gives 945 / 30 = 31. With 256, eight neighbours
        // share a level.
        const uint32_t level = colors == 16 ? (31 * i * 2 + 15) / 30 : i >> 3;
        destination[i] = PsxColor(DefaultColor(level));
    }
}

// The count can be 0 although the palette size is set, when the table holds fewer colours than one
// palette.
bool HasClutPalette(const TimImage& image, uint32_t paletteIndex) {
    return image.colorsPerPalette != 0 && paletteIndex < image.paletteCount;
}

}  // namespace

// The header is read once per file: built for size, away from the pixel loops.
[[gnu::cold]]
bool ParseTim(TimImage* image, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    FillBytes(image, 0, sizeof(*image));
    const size_t n = size_t(end - first);
    // Detection guarantees the 8-byte file header; a direct caller may not.
    if (n < 8) return ReportFailure(sink, kTimEndInClutHeader, 0);
    const uint32_t flags = ReadU32(first + 4);
    if (flags >= 16) return ReportFailure(sink, kTimBadFlags, 0);
    const uint32_t mode = flags & 7;
    if (mode == 4) return ReportFailure(sink, kTimMixedMode, 0);
    if (mode > 4) return ReportFailure(sink, kTimBadPixelMode, 0);
    const bool trueColor = mode >= 2;

    size_t at = 8;
    if (flags & 8) {
        if (n - at < 13) return ReportFailure(sink, kTimEndInClutHeader, 0);
        const Block clut = ReadBlock(first + at);
        if (clut.width > kLargestBlockSide || clut.height > kLargestBlockSide) return ReportFailure(sink, kTimTooLarge, 0);
        const uint64_t colors = uint64_t(clut.width) * clut.height;
        // The length covers the 12-byte block header too: 16 x 1 colours need 44. A longer one is
        // accepted and skipped whole, and staying within n - at keeps the later subtraction from
        // wrapping.
        if (clut.length < colors * 2 + 12 || clut.length > n - at) return ReportFailure(sink, kTimEndInClut, 0);
        if ((uint32_t(clut.x) + clut.width > kFramebufferWidth || uint32_t(clut.y) + clut.height > kFramebufferHeight) &&
            !ReportWarning(sink, kTimClutOutsideFramebuffer, 0))
            return false;
        if ((clut.x & 15) && !ReportWarning(sink, kTimClutNotAligned, 0)) return false;
        image->clutWidth = clut.width;
        image->clutHeight = clut.height;
        image->clutX = clut.x;
        image->clutY = clut.y;
        image->clut = first + at + 12;
        // The table is only noted here; the palette size stays 0, so no palettes are offered for
        // direct colour.
        if (trueColor) {
            if (!ReportWarning(sink, kTimClutInTrueColor, 0)) return false;
        } else {
            image->colorsPerPalette = mode == 0 ? 16 : 256;
            // The table is cut into palettes by colour count, not by row: 256 x 2 colours in 4-bit
            // mode give 512 / 16 = 32 palettes.
            const uint64_t count = colors / image->colorsPerPalette;
            image->paletteCount = uint16_t(count < 65535 ? count : 65535);
        }
        at += clut.length;
    }

    if (n - at < 12) return ReportFailure(sink, kTimEndInPixelHeader, 0);
    const Block block = ReadBlock(first + at);
    if (block.width > kLargestBlockSide || block.height > kLargestBlockSide) return ReportFailure(sink, kTimTooLarge, 0);
    uint64_t length = block.length;
    const uint64_t computed = uint64_t(block.width) * block.height * 2 + 12;
    // Too small a length is raised to what the sides need; a larger one is kept and counts towards
    // the bytes used.
    if (length < computed) {
        if (!ReportWarning(sink, kTimSizeMismatch, 0)) return false;
        length = computed;
    }
    if (length > n - at) return ReportFailure(sink, kTimEndInPixels, 0);
    if ((uint32_t(block.x) + block.width > kFramebufferWidth || uint32_t(block.y) + block.height > kFramebufferHeight) &&
        !ReportWarning(sink, kTimPixelsOutsideFramebuffer, 0))
        return false;
    if ((block.width == 0 || block.height == 0) && !ReportWarning(sink, kTimNoPixels, 0)) return false;

    uint32_t width;
    // Widths are stored in 16-bit units: 10 units make 40, 20, 10 or 6 pixels, the last being 20
    // bytes / 3 rounded down.
    switch (mode) {
    case 0: width = uint32_t(block.width) * 4; image->format = kTimIndexed4; break;
    case 1: width = uint32_t(block.width) * 2; image->format = kTimIndexed8; break;
    case 2: width = block.width; image->format = kTimR5G5B5A1; break;
    default: width = uint32_t(block.width) * 2 / 3; image->format = kTimR8G8B8; break;
    }
    // Pixel widths must fit the 16-bit size of every sub-image.
    if (width > 0xFFFF) return ReportFailure(sink, kTimTooLarge, 0);
    image->unitWidth = block.width;
    image->width = uint16_t(width);
    image->height = block.height;
    image->imageX = block.x;
    image->imageY = block.y;
    image->pixels = first + at + 12;
    image->bytesUsed = uint32_t(at + length);
    if (at + length < n) ReportAndGoOn(sink, kTimTrailingData, 0);
    return true;
}

uint32_t TimSubImageCount(const TimImage& image) { return image.paletteCount ? image.paletteCount : 1; }

SubImageInfo TimSubImageInfo(const TimImage& image) {
    return {image.width, image.height, uint8_t(SubImageRole::Palette), image.format, image.colorsPerPalette};
}

bool TimPalette(const TimImage& image, uint32_t paletteIndex, uint32_t* destination) {
    const uint32_t colors = image.colorsPerPalette;
    if (colors == 0) return false;
    // An index past the table is not an error here: the ramp is given and the call succeeds.
    if (!HasClutPalette(image, paletteIndex)) {
        DefaultPalette(colors, destination);
        return true;
    }
    // Palettes follow each other at 2 bytes a colour, so palette 3 of 16 colours starts at byte
    // 96.
    PaletteFromPsx16(destination, image.clut + size_t(paletteIndex) * colors * 2, colors);
    return true;
}

bool DecodeTim(const TimImage& image, uint32_t paletteIndex, uint32_t* destination, const DiagnosticSink* sink) {
    const uint32_t width = image.width, height = image.height;
    if (width == 0 || height == 0) return true;
    uint32_t palette[256];
    if (image.format == kTimIndexed4 || image.format == kTimIndexed8) {
        // Taken from the format because the stored palette size is 0 without a table; for the same
        // reason the ramp is built directly, as TimPalette would return false.
        const uint32_t colors = image.format == kTimIndexed4 ? 16 : 256;
        // A CLUT smaller than one palette is read as no CLUT.
        if (image.colorsPerPalette >= colors && HasClutPalette(image, paletteIndex)) {
            TimPalette(image, paletteIndex, palette);
        } else {
            if (!ReportWarning(sink, kTimNoClut, 0)) return false;
            DefaultPalette(colors, palette);
        }
    }
    switch (image.format) {
    case kTimIndexed4: ExpandIndexed4Low(destination, image.pixels, width, height, palette); return true;
    case kTimIndexed8:
        ExpandIndexed8(destination, image.pixels, width, height, 0, palette, SourceOrder::Reversed);
        return true;
    case kTimR5G5B5A1: ExpandPsx16(destination, image.pixels, width, height); return true;
    }
    // Rows of exactly width x 3 bytes, whatever the unit count says. The
    // console stores red first, as in its 16-bit colours.
    for (uint32_t y = 0; y < height; ++y) {
        // Packed rows stay inside the checked block: 10 units give 6 pixels, so a row takes 18
        // bytes of the 20 counted for it.
        const uint8_t* rgb = image.pixels + size_t(y) * width * 3;
        uint32_t* out = destination + size_t(height - 1 - y) * width;
        for (uint32_t x = 0; x < width; ++x, rgb += 3)
            out[x] = 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }
    return true;
}

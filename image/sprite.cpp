/*
 * Turns a sprite file held in memory into a table of frames, then serves palettes, indices and
 * 32-bit pixels from that table. ParseHlSprite has to succeed before the palette or a frame is
 * asked for. The frames' pixels, and the palette of a version 2 file, are pointers into the
 * caller's bytes, so those bytes must outlive the HlSprite. The frame table itself is allocated
 * here and is freed by ReleaseHlSprite.
 */
#include "image/sprite.h"

#include "foundation/memory.h"
#include "image/pixels.h"
#include "image/quake_palette.h"

namespace {

constexpr size_t kQuakeHeaderSize = 36;
constexpr size_t kHeaderSize = 42;  // the 40-byte header and the colour count
// The 42 header bytes and 768 palette bytes of version 2 end here: 42 + 768 = 810.
constexpr size_t kFirstFrame = 810;
constexpr size_t kFrameHeaderSize = 20;
constexpr uint32_t kAdditive = 1, kAlphaTest = 3;
constexpr uint32_t kQuakeVersion = 1, kHalfLifeVersion = 2;

// The header fields both versions share; Quake's lack the blending mode.
struct SpriteHeader {
    uint32_t orientation, blendMode, width, height, frameCount, synchronisation;
};

// Version 2 stores the blending mode at offset 12, which moves the later fields 4 bytes on from
// their version 1 places. Version 1 is given the alpha-test mode, so HlSpritePalette makes its
// colour 255 transparent.
SpriteHeader ReadHeader(const uint8_t* first, bool quake) {
    if (quake) {
        return {ReadU32(first + 8), kAlphaTest, ReadU32(first + 16), ReadU32(first + 20), ReadU32(first + 24),
                ReadU32(first + 32)};
    }
    return {ReadU32(first + 8), ReadU32(first + 12), ReadU32(first + 20), ReadU32(first + 24), ReadU32(first + 28),
            ReadU32(first + 36)};
}

}  // namespace

// Clearing the pointer and the count makes a second call do nothing and later frame lookups fail
// their index check.
void ReleaseHlSprite(HlSprite* sprite) {
    if (sprite->frames) ProcessFree(sprite->frames);
    sprite->frames = nullptr;
    sprite->frameCount = 0;
}

// The header is read once per file: built for size, away from the pixel loops.
[[gnu::cold]]
bool ParseHlSprite(HlSprite* sprite, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    // The old frame table is overwritten, not freed, so release a used sprite before parsing into
    // it again.
    sprite->palette = nullptr;
    sprite->frames = nullptr;
    sprite->frameCount = 0;
    sprite->blendMode = 0;
    const size_t n = size_t(end - first);
    // The length test comes first because the tag and the version occupy 8 bytes. The required
    // size then depends on the version: 40 bytes are enough for a version 1 header but not for
    // version 2.
    const bool signature = n >= 8 && first[0] == 'I' && first[1] == 'D' && first[2] == 'S' && first[3] == 'P';
    const bool quake = signature && ReadU32(first + 4) == kQuakeVersion;
    if (n < (quake ? kQuakeHeaderSize : kHeaderSize)) return ReportFailure(sink, kHlSpriteEndInHeader, 0);
    if (!signature) return ReportFailure(sink, kHlSpriteBadSignature, 0);
    if (!quake && ReadU32(first + 4) != kHalfLifeVersion) return ReportFailure(sink, kHlSpriteBadVersion, 0);
    const SpriteHeader header = ReadHeader(first, quake);
    const uint32_t width = header.width, height = header.height, frameCount = header.frameCount;
    if (header.orientation >= 5 && !ReportWarning(sink, kHlSpriteUnknownOrientation, 0)) return false;
    if (header.blendMode >= 4 && !ReportWarning(sink, kHlSpriteUnknownBlendMode, 0)) return false;
    if ((width == 0 || height == 0 || width > 65535 || height > 65535) && !ReportWarning(sink, kHlSpriteBadDimensions, 0))
        return false;
    if (frameCount == 0) return ReportFailure(sink, kHlSpriteNoFrames, 0);
    if (frameCount > 65535) return ReportFailure(sink, kHlSpriteTooManyFrames, 0);
    if (header.synchronisation >= 2 && !ReportWarning(sink, kHlSpriteUnknownSynchronisation, 0)) return false;
    if (!quake) {
        // The frames start at the fixed offset kFirstFrame, which holds only for a palette of
        // exactly 256 colours.
        if (ReadU16(first + 40) != 256) return ReportFailure(sink, kHlSpriteBadColorCount, 0);
        if (n - kHeaderSize < 768) return ReportFailure(sink, kHlSpriteEndInPalette, 0);
    }

    HlSpriteFrame* frames = AllocArrayOf<HlSpriteFrame>(g_processHeap, frameCount, sink);
    if (!frames) return false;
    uint32_t kept = 0;
    size_t at = quake ? kQuakeHeaderSize : kFirstFrame;
    // Each frame header follows the previous frame's pixels directly, so a frame that cannot be
    // measured hides those after it. The loop then stops with a warning and keeps the frames
    // already read. A file that ends exactly between two frames gives a shorter table without a
    // warning.
    while (kept < frameCount && at < n) {
        uint32_t warning = 0;
        if (n - at < kFrameHeaderSize) {
            warning = kHlSpriteEndInFrameHeader;
        } else {
            const uint32_t frameWidth = ReadU32(first + at + 12), frameHeight = ReadU32(first + at + 16);
            if (frameWidth == 0 || frameHeight == 0 || frameWidth > 65535 || frameHeight > 65535) {
                warning = kHlSpriteBadFrameDimensions;
            } else if (n - at - kFrameHeaderSize < uint64_t(frameWidth) * frameHeight) {
                warning = kHlSpriteEndInFramePixels;
            } else {
                // A 64 x 32 frame at offset 810 has its pixels at 830 and the next header at 830 +
                // 2048 = 2878.
                frames[kept++] = {uint16_t(frameWidth), uint16_t(frameHeight), first + at + kFrameHeaderSize};
                at += kFrameHeaderSize + size_t(frameWidth) * frameHeight;
                continue;
            }
        }
        if (!ReportWarning(sink, warning, 0)) {
            ProcessFree(frames);
            return false;
        }
        break;
    }
    if (kept == 0) {
        ProcessFree(frames);
        return ReportFailure(sink, kHlSpriteNoFrames, 0);
    }
    sprite->palette = quake ? kQuakePalette : first + kHeaderSize;
    sprite->frames = frames;
    sprite->frameCount = uint16_t(kept);
    // Clamped rather than cut to a byte: a stored 257 would otherwise become 1 and be drawn as
    // additive.
    sprite->blendMode = uint8_t(header.blendMode < 256 ? header.blendMode : 255);
    return true;
}

bool HlSpritePalette(const HlSprite& sprite, uint32_t* destination) {
    // Additive sprites add light: premultiplied colours with alpha 0.
    const uint32_t alpha = sprite.blendMode == kAdditive ? 0 : 0xFF000000u;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t* rgb = sprite.palette + 3 * i;
        destination[i] = alpha | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }
    // The whole entry is cleared, not just its alpha, because the colours are premultiplied.
    if (sprite.blendMode == kAlphaTest) destination[255] = 0;
    return true;
}

SubImageInfo HlSpriteSubImageInfo(const HlSprite& sprite, uint32_t index) {
    if (index >= sprite.frameCount) return {0, 0, 0, 0, 0};
    const HlSpriteFrame& frame = sprite.frames[index];
    return {frame.width, frame.height, uint8_t(SubImageRole::None), uint8_t(PixelFormat::Indexed8), 256};
}

bool HlSpriteFrameIndices(const HlSprite& sprite, uint32_t index, uint8_t* destination) {
    if (index >= sprite.frameCount) return false;
    const HlSpriteFrame& frame = sprite.frames[index];
    CopyIndexed8Reversed(destination, frame.pixels, frame.width, frame.height);
    return true;
}

bool DecodeHlSpriteFrame(const HlSprite& sprite, uint32_t index, uint32_t* destination) {
    if (index >= sprite.frameCount) return false;
    uint32_t palette[256];
    HlSpritePalette(sprite, palette);
    const HlSpriteFrame& frame = sprite.frames[index];
    ExpandIndexed8(destination, frame.pixels, frame.width, frame.height, 0, palette, SourceOrder::Reversed);
    return true;
}

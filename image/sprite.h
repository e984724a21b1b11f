// The sprite reader: Half-Life sprites ("IDSP" version 2), 8-bit frames
// through the file's palette whose alpha follows the blending mode, and Quake
// sprites (version 1), which have no palette and are drawn with the standard
// Quake palette, colour 255 transparent.
#pragma once

#include "image/image_types.h"

struct HlSpriteFrame {
    uint16_t width, height;
    const uint8_t* pixels;  // top row first, no padding
};

struct HlSprite {
    const uint8_t* palette;  // 256 RGB triplets in the file, or the Quake palette
    HlSpriteFrame* frames;   // owned
    uint16_t frameCount;
    uint8_t blendMode;  // 0 normal, 1 additive, 2 index alpha, 3 alpha test (as stored; Quake: 3)
};

bool ParseHlSprite(HlSprite* sprite, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink);
SubImageInfo HlSpriteSubImageInfo(const HlSprite& sprite, uint32_t index);
bool HlSpritePalette(const HlSprite& sprite, uint32_t* destination);
// The destination holds the frame's width x height pixels (bottom-up).
bool DecodeHlSpriteFrame(const HlSprite& sprite, uint32_t index, uint32_t* destination);
// The frame's palette indices (bottom-up).
bool HlSpriteFrameIndices(const HlSprite& sprite, uint32_t index, uint8_t* destination);
void ReleaseHlSprite(HlSprite* sprite);

// Diagnostic codes of the sprite reader (both versions).
enum : uint32_t {
    kHlSpriteUnknownOrientation = 0x40000700,
    kHlSpriteUnknownBlendMode = 0x40000701,
    kHlSpriteBadDimensions = 0x40000702,
    kHlSpriteUnknownSynchronisation = 0x40000703,
    kHlSpriteEndInFrameHeader = 0x40000704,
    kHlSpriteBadFrameDimensions = 0x40000705,
    kHlSpriteEndInFramePixels = 0x40000706,
    kHlSpriteEndInHeader = 0x80000700,
    kHlSpriteBadSignature = 0x80000701,
    kHlSpriteBadVersion = 0x80000702,
    kHlSpriteNoFrames = 0x80000703,
    kHlSpriteTooManyFrames = 0x80000704,
    kHlSpriteBadColorCount = 0x80000705,
    kHlSpriteEndInPalette = 0x80000706,
};

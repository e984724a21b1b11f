// The DID sprite reader: frames of four interleaved planes drawn with a
// built-in palette whose entry 0 is transparent.
#pragma once

#include "image/image_types.h"

struct DidFrame {
    uint8_t quarterWidth;  // width / 4
    uint8_t height;
    const uint8_t* planes;  // four planes of quarterWidth x height bytes
};

struct DidSpriteFile {
    uint8_t frameCount;
    DidFrame* frames;  // owned
};

bool ParseDidSprite(DidSpriteFile* file, const uint8_t* first, size_t byteCount, const DiagnosticSink* sink);
SubImageInfo DidSubImageInfo(const DidSpriteFile& file, uint32_t index);
// The destination holds the frame's width x height pixels (bottom-up, premultiplied).
bool DecodeDidFrame(const DidSpriteFile& file, uint32_t index, uint32_t* destination, const DiagnosticSink* sink);
// The frame's palette indices, the planes interleaved (bottom-up).
bool DidFrameIndices(const DidSpriteFile& file, uint32_t index, uint8_t* destination);
bool DidPalette(uint32_t* destination);
void ReleaseDidSprite(DidSpriteFile* file);

// Diagnostic codes of the DID sprite reader.
enum : uint32_t {
    kDidEndInHeader = 0x80000F00,
    kDidBadFrameCount = 0x80000F01,
    kDidBadFrameOffset = 0x80000F02,
    kDidBadFrameSize = 0x80000F03,
    kDidEndInFrame = 0x80000F04,
};

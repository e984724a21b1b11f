// Whether a file's decoded pixels carry premultiplied colour (colour already
// scaled by coverage), stated per format from what each format's pixels
// mean, for the tests that composite or hand on decoded pixels. Only the
// file's own bytes are read; the decoders' records are not consulted.
#pragma once

#include "image/image.h"

#include <cstdint>
#include <string>

inline uint32_t LittleEndian32At(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + size_t(i)]);
    return value;
}

inline bool FormatPremultiplies(ImageKind kind, const std::string& bytes) {
    switch (kind) {
    // The console draws a semi-transparent pixel as the mean of itself and
    // what lies behind: half its colour over half the background, which is
    // premultiplied colour by definition (and black, 0x0000, is no pixel at all).
    case kImageTim: return true;
    // A frame's pixels are opaque palette colours or the transparent index 0,
    // transparent black: colour and coverage agree in the premultiplied form.
    case kImageDidSprite: return true;
    // A version 2 sprite whose texture format (offset 12) is 1, additive,
    // adds its colour to what lies behind: light without coverage. The other
    // formats (normal, index alpha, alpha test) and version 1 sprites cover.
    case kImageSprite:
        return bytes.size() >= 16 && bytes.compare(0, 4, "IDSP") == 0 && LittleEndian32At(bytes, 4) == 2 &&
               LittleEndian32At(bytes, 12) == 1;
    // Bitmaps and icons store straight alpha; the other formats store none.
    default: return false;
    }
}

// Decoded pixels as files for other programs want them: straight alpha. Most
// kinds decode straight already; DID sprites, TIM images and additive sprites
// decode premultiplied, and additive light (alpha 0 everywhere, colour added)
// has no straight form at all: it is written with its colours made opaque.
#pragma once

#include "image/image.h"

enum ExportAlpha : uint8_t {
    kExportStraight = 0,       // already straight
    kExportPremultiplied = 1,  // colours carry the alpha: divided back where it is not 0
    kExportAdditive = 2,       // additive light, alpha 0 everywhere: the colours made opaque
};

ExportAlpha ExportAlphaOf(const ImageDocument& document);
// True for the kinds whose decoded colours already carry their alpha (additive
// sprites count: their colours are light to be added, never blended again).
inline bool HasPremultipliedPixels(const ImageDocument& document) {
    return ExportAlphaOf(document) != kExportStraight;
}
// One pixel or palette entry (A << 24 | R << 16 | G << 8 | B) in straight alpha.
uint32_t StraightAlphaPixel(uint32_t pixel, ExportAlpha alpha);

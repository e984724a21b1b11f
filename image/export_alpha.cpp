#include "image/export_alpha.h"

namespace {

// round(c x 255 / a), at most 255: premultiplied colours never exceed their alpha
// in a sound file, but the decoders pass through what a file holds.
uint32_t Unpremultiply(uint32_t channel, uint32_t alpha) {
    const uint32_t value = (channel * 255 + alpha / 2) / alpha;
    return value > 255 ? 255 : value;
}

}  // namespace

ExportAlpha ExportAlphaOf(const ImageDocument& document) {
    switch (document.kind) {
    case kImageDidSprite:
    case kImageTim:
        return kExportPremultiplied;
    case kImageSprite:
        return document.sprite.blendMode == 1 ? kExportAdditive : kExportStraight;
    default:
        return kExportStraight;
    }
}

uint32_t StraightAlphaPixel(uint32_t pixel, ExportAlpha alpha) {
    const uint32_t a = pixel >> 24;
    switch (alpha) {
    case kExportAdditive: return pixel | 0xFF000000u;
    case kExportPremultiplied:
        if (a == 0 || a == 255) return pixel;
        return a << 24 | Unpremultiply((pixel >> 16) & 0xFF, a) << 16 | Unpremultiply((pixel >> 8) & 0xFF, a) << 8 |
               Unpremultiply(pixel & 0xFF, a);
    default: return pixel;
    }
}

/*
 * Decodes a picture into premultiplied pixels and finds the square worth showing in a rendered
 * one. Parsing comes first and fills the document that decoding then reads; a refused file keeps
 * the kind that decoding rejects. The square search stands apart, working on plain pixel rows.
 */
#include "thumbnails/thumbnail_pixels.h"

#include "image/export_alpha.h"

bool ParseThumbnailImage(ImageDocument* document, const uint8_t* first, const uint8_t* end) {
    document->kind = kImageNone;
    // Without the icon and cursor test no other kind takes these bytes, so
    // refusing what it would recognise is detection without it.
    if (DetectImageKind(first, uint64_t(end - first)) == kImageIconCursor) return false;
    return ParseImage(document, first, end, nullptr);
}

void PremultiplyPixels(uint32_t* pixels, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        const uint32_t a = p >> 24;
        // Scaling by 255/255 would change nothing, so opaque pixels stay as they are.
        if (a == 255) continue;
        // floor(c x a / 255) for c, a in 0..255 without a division.
        const auto scale = [a](uint32_t c) {
            const uint32_t t = c * a;
            // With c = 255 and a = 1, t is 255 and this gives 256 >> 8 = 1, where t >> 8 alone
            // would give 0.
            return (t + 1 + (t >> 8)) >> 8;
        };
        pixels[i] = a << 24 | scale(p >> 16 & 255) << 16 | scale(p >> 8 & 255) << 8 | scale(p & 255);
    }
}

bool DecodeThumbnailPixels(const ImageDocument& document, uint32_t* destination) {
    if (document.kind == kImageNone || SubImageCount(document) == 0) return false;
    const SubImageInfo info = GetSubImageInfo(document, 0);
    if (info.width == 0 || info.height == 0) return false;
    if (!DecodeSubImage(document, 0, destination, nullptr)) return false;
    // Scaling pixels that are already premultiplied would darken them a second time.
    if (!HasPremultipliedPixels(document)) PremultiplyPixels(destination, uint64_t(info.width) * info.height);
    return true;
}

bool FindDrawnSquare(const uint8_t* pixels, uint32_t n, uint64_t rowPitch, SquareCrop* crop) {
    uint32_t minColumn = n, maxColumn = 0, minRow = n, maxRow = 0;
    bool drawn = false;
    for (uint32_t y = 0; y < n; ++y) {
        const uint8_t* row = pixels + y * rowPitch;
        uint32_t first = n, last = 0;
        for (uint32_t x = 0; x < n; ++x) {
            const uint8_t* p = row + 4 * uint64_t(x);
            if ((p[0] | p[1] | p[2] | p[3]) == 0) continue;
            // n is no valid column, so it marks a row with nothing drawn yet.
            if (first == n) first = x;
            last = x;
        }
        if (first == n) continue;
        drawn = true;
        if (first < minColumn) minColumn = first;
        if (last > maxColumn) maxColumn = last;
        if (y < minRow) minRow = y;
        maxRow = y;
    }
    if (!drawn) return false;
    // Inclusive extents: a drawing one pixel wide still has a side of 1.
    const uint32_t w = maxColumn - minColumn + 1;
    const uint32_t h = maxRow - minRow + 1;
    int64_t left = minColumn, top = minRow;
    if (w > h) {
        crop->side = w;
        top -= (w - h) / 2;
    } else {
        crop->side = h;
        left -= (h - w) / 2;
    }
    // Needs the side set above. With n = 10, columns 2 to 9 and rows 8 to 9, side is 8 and top 8 -
    // 3 = 5; 5 + 8 passes 10, so top becomes 2.
    const auto clamp = [n, crop](int64_t v) -> uint32_t {
        if (v < 0) return 0;
        if (v + crop->side > n) return n - crop->side;
        return uint32_t(v);
    };
    crop->left = clamp(left);
    crop->top = clamp(top);
    return true;
}

/*
 * Decodes sub-images and writes them as PNG, either one by one under distinct names or as a single
 * scaled-down thumbnail. For the first way a caller keeps one PngNames per source file, passes it
 * to BuildPngName for each sub-image and frees it with ReleasePngNames; WriteSubImagePng tries a
 * palette PNG first and falls back to full colour. WriteThumbnail does its whole job alone, from
 * opening the input to closing the output. Both bring pixels to straight alpha, then to top-down
 * rows, and only then to PNG byte order, because that last step overwrites the 32-bit pixels in
 * place.
 */
#include "tools/probe/probe_png.h"

#include "foundation/fileview.h"
#include "foundation/memory.h"
#include "image/export_alpha.h"
#include "tools/probe/png_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// Frees each string, then the array. The reset leaves an empty set, so releasing it twice does no
// harm and it can be filled again.
void ReleasePngNames(PngNames* names) {
    for (uint32_t i = 0; i < names->count; ++i) free(names->names[i]);
    free(names->names);
    *names = {nullptr, 0, 0};
}

namespace {

// Accepts bytes 33 to 126 except the listed characters, so a space is replaced as well.
bool SafeInFileName(uint8_t c) { return c > 32 && c < 127 && !strchr("/\\:*?\"<>|.", c); }

// A linear search that ignores ASCII case: "Wall" and "WALL" count as the same name.
bool Used(const PngNames& used, const char* part) {
    for (uint32_t i = 0; i < used.count; ++i) {
        if (strcasecmp(used.names[i], part) == 0) return true;
    }
    return false;
}

// Stores a copy, since the caller's text is a local buffer. The array grows 16, 32, 64 and so on.
// The count rises only once the copy exists, so every entry below it can be freed, even after a
// failure.
bool Remember(PngNames* used, const char* part) {
    if (used->count == used->capacity) {
        const uint32_t capacity = used->capacity ? used->capacity * 2 : 16;
        // Kept in a separate variable: when realloc fails, the old array is still valid and still
        // owned by the set.
        char** grown = static_cast<char**>(realloc(used->names, sizeof(char*) * capacity));
        if (!grown) return false;
        used->names = grown;
        used->capacity = capacity;
    }
    char* copy = strdup(part);
    if (!copy) return false;
    used->names[used->count++] = copy;
    return true;
}

}  // namespace

// With base "a.wad", items "Wall" at index 0 and "WALL" at index 1 become "a.wad.Wall.png" and
// "a.wad.WALL.1.png".
bool BuildPngName(char* out, size_t capacity, const char* baseName, uint32_t index, const SubImageName& name,
                  PngNames* used) {
    // The longest part is 16 name bytes, ".mip" with 10 digits, and a dot with 10 digits: 41
    // characters and the terminator, so nothing here is cut.
    char part[64];
    size_t length = 0;
    if (name.bytes && name.length > 0) {
        for (uint32_t i = 0; i < name.length && i < 16; ++i) part[length++] = SafeInFileName(name.bytes[i]) ? char(name.bytes[i]) : '_';
        part[length] = 0;
        // Level 0 is the full-size picture and keeps the plain name.
        if (name.mipLevel != kNoMipLevel && name.mipLevel > 0)
            length += size_t(snprintf(part + length, sizeof(part) - length, ".mip%u", name.mipLevel));
    } else {
        length = size_t(snprintf(part, sizeof(part), "%u", index));
    }
    // Sub-image indices are unique within a file, and no name part holds a
    // dot of its own: "<part>.<index>" can meet no other part of the file.
    if (Used(*used, part)) snprintf(part + length, sizeof(part) - length, ".%u", index);
    // The part is recorded before the full name is formed, so it stays taken even when the name
    // turns out too long.
    if (!Remember(used, part)) return false;
    const int written = snprintf(out, capacity, "%s.%s.png", baseName, part);
    // snprintf gives the length the whole text needs, so a value of capacity or more means that
    // the name was cut.
    return written > 0 && size_t(written) < capacity;
}

namespace {

// A bottom-up picture of `rowBytes`-byte rows turned top-down in place.
void FlipRows(uint8_t* rows, size_t rowBytes, uint32_t height) {
    // Rows are exchanged in pieces through this fixed buffer, so any width works without an
    // allocation: a 10000-byte row goes as 4096, 4096 and 1808 bytes.
    uint8_t swap[4096];
    // The test for height 0 keeps bottom from wrapping round to a huge row number. With an odd
    // height the middle row stays where it is.
    for (uint32_t top = 0, bottom = height ? height - 1 : 0; top < bottom; ++top, --bottom) {
        uint8_t* a = rows + size_t(top) * rowBytes;
        uint8_t* b = rows + size_t(bottom) * rowBytes;
        for (size_t done = 0; done < rowBytes; done += sizeof(swap)) {
            const size_t n = rowBytes - done < sizeof(swap) ? rowBytes - done : sizeof(swap);
            memcpy(swap, a + done, n);
            memcpy(a + done, b + done, n);
            memcpy(b + done, swap, n);
        }
    }
}

// Straight-alpha pixels (top-down) turned into R G B A bytes, or R G B when
// every pixel is opaque, in place; gives whether alpha was kept.
bool ToPngBytes(uint32_t* pixels, uint64_t count) {
    // The whole picture is checked before the first byte is written, because the answer decides
    // whether a pixel takes 3 or 4 bytes.
    bool opaque = true;
    for (uint64_t i = 0; i < count && opaque; ++i) opaque = (pixels[i] >> 24) == 255;
    uint8_t* out = reinterpret_cast<uint8_t*>(pixels);
    // Going forward in place works because the output never overtakes the input: pixel 2 is read
    // at byte 8 while its output starts at byte 6 or 8.
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];  // read before the bytes behind it are written
        *out++ = uint8_t(p >> 16);
        *out++ = uint8_t(p >> 8);
        *out++ = uint8_t(p);
        if (!opaque) *out++ = uint8_t(p >> 24);
    }
    return !opaque;
}

// Relies on the order of PixelFormat: whatever lies between Mono and Indexed8 counts as indexed.
bool IsIndexedFormat(uint8_t format) {
    return format >= uint8_t(PixelFormat::Mono) && format <= uint8_t(PixelFormat::Indexed8);
}

// The indices of decoded pixels that are all palette colours (first match),
// for kinds whose indices the document does not hand out; false when a pixel
// is none of them (HAM, transparent gaps of run-length pictures).
bool MatchPalette(const uint32_t* pixels, uint64_t count, const uint32_t* palette, uint32_t paletteSize,
                  uint8_t* indices) {
    // Open addressing over 512 slots: colour -> index + 1.
    uint32_t colours[512];
    // Zero marks a free slot, which is why the index is stored plus one. The colours need no
    // initial values, as one is read only where its slot is taken.
    uint16_t slots[512] = {};
    // The shift leaves the top 9 bits of the product, a slot from 0 to 511.
    auto slotOf = [](uint32_t colour) { return (colour * 2654435761u) >> 23; };
    // The caller allows at most 256 colours, so at least half the slots stay free and every probe
    // comes to an end.
    for (uint32_t i = 0; i < paletteSize; ++i) {
        uint32_t s = slotOf(palette[i]);
        while (slots[s] && colours[s] != palette[i]) s = (s + 1) & 511;
        // A colour that occurs twice in the palette keeps its first index.
        if (!slots[s]) {
            slots[s] = uint16_t(i + 1);
            colours[s] = palette[i];
        }
    }
    // The complement differs from the first pixel for certain, so that pixel is looked up. After
    // it, runs of one colour reuse the last index.
    uint32_t last = ~pixels[0];
    uint8_t lastIndex = 0;
    for (uint64_t k = 0; k < count; ++k) {
        const uint32_t p = pixels[k];
        if (p != last) {
            uint32_t s = slotOf(p);
            while (slots[s] && colours[s] != p) s = (s + 1) & 511;
            // Reaching a free slot proves that the colour is not in the palette.
            if (!slots[s]) return false;
            last = p;
            lastIndex = uint8_t(slots[s] - 1);
        }
        indices[k] = lastIndex;
    }
    return true;
}

// The result and `written` say different things: false is a failure, while true with `written`
// unset means that no palette PNG suits and the caller should write full colour.
bool WriteIndexed(const ImageDocument& document, uint32_t index, const SubImageInfo& info, const uint32_t* pixels,
                  FILE* out, bool* written) {
    *written = false;
    // An indexed PNG holds at most 256 colours, and so does the local palette array.
    if (info.paletteSize == 0 || info.paletteSize > 256) return true;
    uint32_t palette[256];
    if (!GetSubImagePalette(document, index, palette)) return true;
    const uint64_t count = uint64_t(info.width) * info.height;
    uint8_t* indices = static_cast<uint8_t*>(malloc(count));
    if (!indices) return false;
    bool have = DecodeSubImageIndices(document, index, indices);
    if (have) {
        // One index outside the palette drops the indexed form altogether; MatchPalette is not
        // tried after that.
        for (uint64_t k = 0; k < count && have; ++k) have = indices[k] < info.paletteSize;
    } else if (IsIndexedFormat(info.format)) {
        have = MatchPalette(pixels, count, palette, info.paletteSize, indices);
    }
    bool ok = true;
    if (have) {
        const ExportAlpha alpha = ExportAlphaOf(document);
        // Converted only after the matching, which compares decoded pixels with the palette as the
        // document gives it.
        for (uint32_t i = 0; i < info.paletteSize; ++i) palette[i] = StraightAlphaPixel(palette[i], alpha);
        FlipRows(indices, info.width, info.height);
        ok = WritePngIndexed(out, indices, info.width, info.height, palette, info.paletteSize);
        *written = true;
    }
    free(indices);
    return ok;
}

}  // namespace

bool WriteSubImagePng(const ImageDocument& document, uint32_t index, const SubImageInfo& info, FILE* out,
                      const DiagnosticSink* sink) {
    const uint64_t count = uint64_t(info.width) * info.height;
    uint32_t* pixels = AllocArrayOf<uint32_t>(g_processHeap, count, sink);
    if (!pixels) return false;
    bool ok = DecodeSubImage(document, index, pixels, sink);
    bool written = false;
    // Has to see the pixels as decoded; the alpha conversion below would spoil the match with the
    // palette.
    if (ok) ok = WriteIndexed(document, index, info, pixels, out, &written);
    if (ok && !written) {
        const ExportAlpha alpha = ExportAlphaOf(document);
        for (uint64_t k = 0; k < count; ++k) pixels[k] = StraightAlphaPixel(pixels[k], alpha);
        // Before ToPngBytes, while each pixel still takes 4 bytes.
        FlipRows(reinterpret_cast<uint8_t*>(pixels), size_t(info.width) * 4, info.height);
        const bool withAlpha = ToPngBytes(pixels, count);
        ok = WritePngPixels(out, reinterpret_cast<uint8_t*>(pixels), info.width, info.height, withAlpha);
    }
    ProcessFree(pixels);
    return ok;
}

namespace {

// The picture fitted into size x size: every output pixel the mean of the
// source pixels its area covers, taken with alpha as weight (premultiplied
// sums), so that transparent pixels lend no colour. Pixels are straight,
// bottom-up; the result is straight, top-down.
void FitInto(const uint32_t* source, uint32_t width, uint32_t height, uint32_t* fitted, uint32_t fittedWidth,
             uint32_t fittedHeight) {
    for (uint32_t y = 0; y < fittedHeight; ++y) {
        // Neighbouring output rows share their bounds, so no source row is skipped or counted
        // twice when shrinking: 5 rows fitted into 2 give rows 0-1 and 2-4. The product is taken
        // in 64 bits so that it cannot overflow.
        const uint32_t y0 = uint32_t(uint64_t(y) * height / fittedHeight);
        uint32_t y1 = uint32_t(uint64_t(y + 1) * height / fittedHeight);
        // At least one source row, and likewise one column, keeps the pixel count n above zero.
        if (y1 <= y0) y1 = y0 + 1;
        for (uint32_t x = 0; x < fittedWidth; ++x) {
            const uint32_t x0 = uint32_t(uint64_t(x) * width / fittedWidth);
            uint32_t x1 = uint32_t(uint64_t(x + 1) * width / fittedWidth);
            if (x1 <= x0) x1 = x0 + 1;
            uint64_t r = 0, g = 0, b = 0, a = 0;
            for (uint32_t sy = y0; sy < y1; ++sy) {
                const uint32_t* row = source + uint64_t(height - 1 - sy) * width;  // top-down row sy
                for (uint32_t sx = x0; sx < x1; ++sx) {
                    const uint32_t p = row[sx], pa = p >> 24;
                    r += ((p >> 16) & 0xFF) * pa;
                    g += ((p >> 8) & 0xFF) * pa;
                    b += (p & 0xFF) * pa;
                    a += pa;
                }
            }
            const uint64_t n = uint64_t(y1 - y0) * (x1 - x0);
            const uint32_t meanAlpha = uint32_t((a + n / 2) / n);
            uint32_t pixel = 0;
            // Fully transparent areas stay 0, which also avoids dividing by zero. One opaque red
            // and one transparent pixel give alpha (255 + 1) / 2 = 128 and red 255, so the red is
            // not darkened.
            if (a > 0) {
                pixel = meanAlpha << 24 | uint32_t((r + a / 2) / a) << 16 | uint32_t((g + a / 2) / a) << 8 |
                        uint32_t((b + a / 2) / a);
            }
            fitted[uint64_t(y) * fittedWidth + x] = pixel;
        }
    }
}

// Gives the failing exit status, so that a caller can report and return in one step.
int ThumbnailFailed(const char* why) {
    fprintf(stderr, "varnok-probe: no thumbnail: %s\n", why);
    return 1;
}

}  // namespace

int WriteThumbnail(uint32_t size, const Utf16* input, const char* output) {
    FileView view = {nullptr, 0};
    if (!OpenFileView(&view, input, nullptr)) return ThumbnailFailed("the file cannot be read");
    ImageDocument document;
    if (!ParseImage(&document, view.data, view.data + view.size, nullptr)) {
        CloseFileView(&view);
        return ThumbnailFailed("not a picture that Varnok reads");
    }
    // Stays at failure until the PNG has been both written and closed.
    int status = 1;
    const SubImageInfo info = GetSubImageInfo(document, 0);
    const uint64_t count = uint64_t(info.width) * info.height;
    // An empty picture skips the allocation; the null pointer then leads to a message that count
    // tells apart from lack of memory.
    uint32_t* pixels = count ? AllocArrayOf<uint32_t>(g_processHeap, count, nullptr) : nullptr;
    if (!pixels) {
        ThumbnailFailed(count ? "out of memory" : "the first sub-image has no pixels");
    } else if (!DecodeSubImage(document, 0, pixels, nullptr)) {
        ThumbnailFailed("the first sub-image cannot be decoded");
    } else {
        const ExportAlpha alpha = ExportAlphaOf(document);
        // FitInto weighs colours by alpha itself, so it needs straight values.
        for (uint64_t k = 0; k < count; ++k) pixels[k] = StraightAlphaPixel(pixels[k], alpha);
        uint32_t fittedWidth = info.width, fittedHeight = info.height;
        if (info.width > size || info.height > size) {
            // The longer side becomes size and the other is scaled with rounding: 4000 x 3000 at
            // 256 gives (3000 * 256 + 2000) / 4000 = 192.
            if (info.width >= info.height) {
                fittedWidth = size;
                fittedHeight = uint32_t((uint64_t(info.height) * size + info.width / 2) / info.width);
            } else {
                fittedHeight = size;
                fittedWidth = uint32_t((uint64_t(info.width) * size + info.height / 2) / info.height);
            }
            // A very narrow picture can round to nothing: 1000 x 1 at 128 gives (128 + 500) / 1000
            // = 0.
            if (fittedWidth == 0) fittedWidth = 1;
            if (fittedHeight == 0) fittedHeight = 1;
        }
        uint32_t* fitted = AllocArrayOf<uint32_t>(g_processHeap, uint64_t(fittedWidth) * fittedHeight, nullptr);
        if (!fitted) {
            ThumbnailFailed("out of memory");
        } else {
            FitInto(pixels, info.width, info.height, fitted, fittedWidth, fittedHeight);
            const bool withAlpha = ToPngBytes(fitted, uint64_t(fittedWidth) * fittedHeight);
            char width[16], height[16];
            snprintf(width, sizeof(width), "%u", info.width);
            snprintf(height, sizeof(height), "%u", info.height);
            // These entries point into the two local buffers, which must last until the PNG is
            // written. The sizes are those of the source picture, not the fitted ones.
            const PngText texts[] = {{"Thumb::Image::Width", width}, {"Thumb::Image::Height", height},
                                     {"Software", "varnok-probe"}};
            FILE* out = CreatePngFile(output);
            const bool written = out && WritePngPixels(out, reinterpret_cast<uint8_t*>(fitted), fittedWidth,
                                                       fittedHeight, withAlpha, texts, 3);
            const bool closed = out && fclose(out) == 0;
            if (written && closed) status = 0;
            else ThumbnailFailed("the PNG file cannot be written");
            ProcessFree(fitted);
        }
    }
    if (pixels) ProcessFree(pixels);
    // The document was parsed from the view's memory, so it is released before the view is closed.
    ReleaseImage(&document);
    CloseFileView(&view);
    return status;
}

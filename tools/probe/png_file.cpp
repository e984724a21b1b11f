/*
 * Writes PNG pictures through libspng from pixels held whole in memory. Both writers bring their
 * pixels into the layout the header announces and pass them to Encode, which makes the picture in
 * one call and leaves the FILE open for its caller. Nothing here removes a partly written file
 * after a failure.
 */
#include "tools/probe/png_file.h"

#include <errno.h>
#include <fcntl.h>
#include <spng.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The encoder, its file and its header; false when any step fails.
bool Encode(FILE* out, uint32_t width, uint32_t height, uint8_t colourType, uint8_t bitDepth, const void* image,
            size_t bytes,
            const spng_plte* palette, const spng_trns* transparency, const PngText* texts, uint32_t textCount) {
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!context) return false;
    spng_ihdr header = {};
    header.width = width;
    header.height = height;
    header.bit_depth = bitDepth;
    header.color_type = colourType;
    // Once a step fails, error stays set and the later steps are skipped, down to freeing the
    // context.
    int error = spng_set_png_file(context, out);
    if (!error) error = spng_set_ihdr(context, &header);
    if (!error && palette) error = spng_set_plte(context, const_cast<spng_plte*>(palette));
    if (!error && transparency) error = spng_set_trns(context, const_cast<spng_trns*>(transparency));
    spng_text text[4];
    if (!error && textCount > 0 && textCount <= 4) {
        // The zeroes also end each keyword, since strncpy below leaves the last byte alone.
        memset(text, 0, sizeof(text));
        for (uint32_t i = 0; i < textCount; ++i) {
            strncpy(text[i].keyword, texts[i].keyword, sizeof(text[i].keyword) - 1);
            text[i].type = SPNG_TEXT;
            text[i].text = const_cast<char*>(texts[i].text);
            text[i].length = strlen(texts[i].text);
        }
        error = spng_set_text(context, text, textCount);
    }
    // SPNG_FMT_PNG takes the image as already laid out the way the header says, so packed indices
    // pass through unchanged.
    if (!error) error = spng_encode_image(context, image, bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    spng_ctx_free(context);
    return error == 0;
}

}  // namespace

bool WritePngPixels(FILE* out, const uint8_t* rows, uint32_t width, uint32_t height, bool alpha,
                    const PngText* texts, uint32_t textCount) {
    // Widening width first keeps the product out of 32-bit arithmetic.
    const size_t bytes = size_t(width) * height * (alpha ? 4 : 3);
    return Encode(out, width, height, alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR, 8, rows,
                  bytes, nullptr, nullptr, texts, textCount);
}

bool WritePngIndexed(FILE* out, const uint8_t* indices, uint32_t width, uint32_t height, const uint32_t* palette,
                     uint32_t paletteSize) {
    if (paletteSize == 0 || paletteSize > 256) return false;
    spng_plte plte = {};
    // Alphas 255, 0, 255 give n_type3_entries 2, and the third entry counts as opaque by default.
    // With all entries opaque it stays 0 and no tRNS is passed.
    spng_trns trns = {};
    plte.n_entries = paletteSize;
    for (uint32_t i = 0; i < paletteSize; ++i) {
        plte.entries[i] = {uint8_t(palette[i] >> 16), uint8_t(palette[i] >> 8), uint8_t(palette[i]), 255};
        trns.type3_alpha[i] = uint8_t(palette[i] >> 24);
        // The chunk ends at the last entry that is not opaque.
        if (trns.type3_alpha[i] != 255) trns.n_type3_entries = i + 1;
    }
    // The fewest bits per index that hold the palette: a two-colour picture
    // packs eight pixels to the byte, as its file did.
    const uint32_t bits = paletteSize <= 2 ? 1 : paletteSize <= 4 ? 2 : paletteSize <= 16 ? 4 : 8;
    if (bits == 8)
        return Encode(out, width, height, SPNG_COLOR_TYPE_INDEXED, 8, indices, size_t(width) * height, &plte,
                      trns.n_type3_entries ? &trns : nullptr, nullptr, 0);
    // Each row starts on a byte of its own: 10 pixels at 1 bit take (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes = (size_t(width) * bits + 7) / 8;
    // Must start zeroed, because the indices are ORed in.
    uint8_t* packed = static_cast<uint8_t*>(calloc(rowBytes * height, 1));
    if (!packed) return false;
    const uint32_t perByte = 8 / bits;
    for (uint32_t y = 0; y < height; ++y) {
        // The leftmost pixel takes the highest bits: at 2 bits, x = 5 goes to byte 1 shifted left
        // by 8 - 2 * 2 = 4. An index too large for its bits would spill into its neighbour.
        const uint8_t* row = indices + size_t(y) * width;
        uint8_t* to = packed + rowBytes * y;
        for (uint32_t x = 0; x < width; ++x)
            to[x / perByte] |= uint8_t(row[x] << (8 - bits * (x % perByte + 1)));
    }
    const bool ok = Encode(out, width, height, SPNG_COLOR_TYPE_INDEXED, uint8_t(bits), packed, rowBytes * height, &plte,
                           trns.n_type3_entries ? &trns : nullptr, nullptr, 0);
    free(packed);
    return ok;
}

FILE* CreatePngFile(const char* path) {
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) return nullptr;
    FILE* file = fdopen(descriptor, "wb");
    // A failed fdopen leaves the descriptor open, so it is closed here.
    if (!file) close(descriptor);
    return file;
}

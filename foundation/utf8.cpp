/*
 * Measures zero-terminated UTF-16 text and encodes a given length of it as UTF-8, one code point
 * at a time, into a buffer the caller supplies.
 */
#include "foundation/utf8.h"

size_t Utf16Length(const Utf16* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

size_t Utf16ToUtf8(const Utf16* text, size_t length, char* out, size_t capacity) {
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; the second unit is then skipped.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        uint8_t bytes[4];
        size_t n;
        if (c < 0x80) {
            bytes[0] = uint8_t(c);
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = uint8_t(0xC0 | (c >> 6));
            bytes[1] = uint8_t(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = uint8_t(0xE0 | (c >> 12));
            bytes[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = uint8_t(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = uint8_t(0xF0 | (c >> 18));
            bytes[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = uint8_t(0x80 | (c & 0x3F));
            n = 4;
        }
        // A character that does not fit whole ends the conversion, so the output is never cut
        // inside a sequence. No terminator is added.
        if (capacity - written < n) break;
        for (size_t k = 0; k < n; ++k) out[written++] = char(bytes[k]);
    }
    return written;
}

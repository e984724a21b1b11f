// The viewer's titles and lines, written into caller-sized buffers.
#include "viewer/texts.h"

#include "foundation/diagnostics.h"

// Assembles the viewer's display strings by passing a write position along: a Write function
// returns where the next one continues, and the Build functions chain these calls and add the
// final zero. Nothing here checks for space, so the caller's buffer must have the capacity
// declared for that text. The window title takes only the last component of a path, found by the
// scan below; a path ending in a separator gives an empty name.
const Utf16* FileNamePart(const Utf16* path) {
    const Utf16* name = path;
    for (const Utf16* at = path; *at; ++at) {
        if (*at == u'\\' || *at == u'/') name = at + 1;
    }
    return name;
}

// The cast through uint8_t keeps a byte above 127 from being sign-extended into a unit such as
// 0xFFE9.
Utf16* WriteAscii(Utf16* out, const char* text) {
    while (*text) *out++ = Utf16(uint8_t(*text++));
    return out;
}

Utf16* WriteDecimal(Utf16* out, uint32_t value) {
    Utf16 digits[10];
    uint32_t count = 0;
    // Digits come out lowest first, 407 as 7, 0, 4, and are then copied backwards. Testing after
    // the first pass lets 0 yield one digit; ten places hold 4294967295.
    do {
        digits[count++] = Utf16(u'0' + value % 10);
        value /= 10;
    } while (value);
    while (count) *out++ = digits[--count];
    return out;
}

void BuildWindowTitle(Utf16* out, const Utf16* path) {
    out = WriteAscii(out, "Varnok Viewer ");
    *out++ = u'\u2013';
    *out++ = u' ';
    const Utf16* name = FileNamePart(path);
    uint32_t characters = 0;
    while (*name && characters < kTitleNameLimit) {
        // Reading name[1] stays in bounds because *name is not the terminator. A high surrogate
        // without its partner is copied alone and counts as one character.
        const bool pair = *name >= 0xD800 && *name <= 0xDBFF && name[1] >= 0xDC00 && name[1] <= 0xDFFF;
        *out++ = *name++;
        if (pair) *out++ = *name++;
        ++characters;
    }
    // Units are left only when the limit stopped the loop: 240 characters get no ellipsis, 241
    // lose the last and get one.
    if (*name) *out++ = u'\u2026';
    *out = 0;
}

void BuildSubImageLine(Utf16* out, uint32_t index, const char* roleLabel, uint32_t width, uint32_t height,
                       const char* formatName) {
    out = WriteDecimal(out, index);
    out = WriteAscii(out, ": ");
    out = WriteAscii(out, roleLabel);
    out = WriteAscii(out, " (");
    out = WriteDecimal(out, width);
    *out++ = u'x';
    out = WriteDecimal(out, height);
    out = WriteAscii(out, "), ");
    out = WriteAscii(out, formatName);
    *out = 0;
}

Utf16* WriteItemName(Utf16* out, const uint8_t* bytes, uint32_t length) {
    const TextArgument text = {bytes, length, 0};
    Utf16* end = DecodeTextArgument(&text, out);
    for (Utf16* at = out; at < end; ++at) {
        // A tab (9) becomes U+2409, and a zero becomes U+2400, so it cannot end the line early.
        // The replacement is one unit for one, which keeps end valid.
        if (*at < 32) *at = Utf16(0x2400 + *at);
    }
    return end;
}

void BuildNamedSubImageLine(Utf16* out, uint32_t index, const Utf16* name, uint32_t nameLength, uint32_t mipLevel,
                            uint32_t width, uint32_t height, const char* formatName) {
    out = WriteDecimal(out, index);
    out = WriteAscii(out, ": ");
    // The name is copied by length and needs no terminating zero.
    for (uint32_t i = 0; i < nameLength; ++i) *out++ = name[i];
    if (mipLevel != 0) {
        // The comma only separates a name from the level; an empty name gives "1: mip 1 (32x32),
        // ...".
        out = WriteAscii(out, nameLength ? ", mip " : "mip ");
        out = WriteDecimal(out, mipLevel);
    }
    out = WriteAscii(out, " (");
    out = WriteDecimal(out, width);
    *out++ = u'x';
    out = WriteDecimal(out, height);
    out = WriteAscii(out, "), ");
    out = WriteAscii(out, formatName);
    *out = 0;
}

void BuildPaletteTooltip(Utf16* out, uint32_t index, uint32_t colour) {
    out = WriteAscii(out, "Color ");
    out = WriteDecimal(out, index);
    out = WriteAscii(out, ": R ");
    out = WriteDecimal(out, (colour >> 16) & 0xFF);
    out = WriteAscii(out, ": G ");
    out = WriteDecimal(out, (colour >> 8) & 0xFF);
    out = WriteAscii(out, ": B ");
    out = WriteDecimal(out, colour & 0xFF);
    // For 0x80010203 the channels read R 1, G 2, B 3 and the shift leaves 128, so " / C 128"
    // follows; at 255 the suffix is dropped.
    const uint32_t alpha = colour >> 24;
    if (alpha < 255) {
        out = WriteAscii(out, " / C ");
        out = WriteDecimal(out, alpha);
    }
    *out = 0;
}

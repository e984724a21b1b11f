// Straight alpha, top row first, and the suggested name of an exported sub-image.
#include "viewer/export_file.h"

#include "viewer/texts.h"

// Converts decoded pixels for an encoder and settles the file name before and after the save
// dialog. The pixel pass converts alpha first, then swaps rows from the outside in, so it needs no
// second buffer and the middle row of an odd height stays put. BuildExportName measures the whole
// suggestion before writing any of it. FinishExportName works in place on the name that came back
// and reports the format through its last parameter.
void PrepareExportPixels(uint32_t* pixels, uint32_t width, uint32_t height, ExportAlpha alpha) {
    const uint64_t count = uint64_t(width) * height;
    for (uint64_t i = 0; i < count; ++i) pixels[i] = StraightAlphaPixel(pixels[i], alpha);
    for (uint32_t top = 0, bottom = height ? height - 1 : 0; top < bottom; ++top, --bottom) {
        uint32_t* a = pixels + uint64_t(top) * width;
        uint32_t* b = pixels + uint64_t(bottom) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t swap = a[x];
            a[x] = b[x];
            b[x] = swap;
        }
    }
}

// Returns the index of the last separator: "C:\a\b.png" gives 4. A separator at index 0 gives 0
// too, the same as none.
uint32_t FolderPartLength(const Utf16* path) {
    uint32_t folder = 0;
    for (uint32_t i = 0; path[i]; ++i) {
        if (path[i] == u'\\' || path[i] == u'/') folder = i;
    }
    return folder;
}

namespace {

bool FitsInFileName(Utf16 c) {
    if (c < 32) return false;
    for (const char* reserved = "\\/:*?\"<>|"; *reserved; ++reserved) {
        if (c == Utf16(*reserved)) return false;
    }
    return true;
}

}  // namespace

bool BuildExportName(Utf16* out, uint32_t capacity, const Utf16* path, uint32_t index, uint32_t subImageCount,
                     const Utf16* itemName, uint32_t itemNameLength, uint32_t mipLevel) {
    const Utf16* name = FileNamePart(path);
    uint32_t length = 0, stem = 0;
    while (name[length]) ++length;
    stem = length;
    // Scans back to the last dot, so "a.tar.gz" keeps "a.tar" as its stem.
    for (uint32_t i = length; i > 0; --i) {
        if (name[i - 1] == u'.') {
            stem = i - 1;
            break;
        }
    }
    // A name that is all extension (".hidden") keeps it.
    if (stem == 0) stem = length;
    const bool named = itemName && itemNameLength > 0;
    // Counted in 64 bits so that long names cannot wrap the sum. "halflife" with item "{fence" and
    // mip 1 needs 8 + 5 + 1 + 6 + 5 = 25 units, the zero included.
    uint64_t needed = uint64_t(stem) + 5;  // ".png" and the zero
    if (named) {
        needed += 1 + uint64_t(itemNameLength);
        if (mipLevel > 0) needed += 4 + 1;  // "-mip" and the first digit
        for (uint32_t rest = mipLevel; rest >= 10; rest /= 10) ++needed;
    } else if (subImageCount > 1) {
        needed += 2;  // "-" and the first digit
        // One more unit per further digit: 123 passes as 123 and 12, giving three digits in all.
        for (uint32_t rest = index; rest >= 10; rest /= 10) ++needed;
    }
    if (needed > capacity) return false;
    for (uint32_t i = 0; i < stem; ++i) out[i] = name[i];
    Utf16* at = out + stem;
    if (named) {
        *at++ = u'-';
        // Replacement is one unit for one, so the length measured above still holds.
        for (uint32_t i = 0; i < itemNameLength; ++i) *at++ = FitsInFileName(itemName[i]) ? itemName[i] : u'_';
        if (mipLevel > 0) {
            at = WriteAscii(at, "-mip");
            at = WriteDecimal(at, mipLevel);
        }
    } else if (subImageCount > 1) {
        *at++ = u'-';
        at = WriteDecimal(at, index);
    }
    at = WriteAscii(at, ".png");
    *at = 0;
    return true;
}

namespace {

// The extension must be given in lower case, as just the name's capitals are folded. "pn" fails
// because "g" is left over, "pngx" because the extension runs out first.
bool EndsInExtension(const Utf16* dot, const Utf16* end, const char* extension) {
    for (const Utf16* at = dot + 1; at != end; ++at, ++extension) {
        Utf16 c = *at;
        if (c >= u'A' && c <= u'Z') c = Utf16(c + 32);
        if (!*extension || c != Utf16(*extension)) return false;
    }
    return *extension == 0;
}

}  // namespace

bool FinishExportName(Utf16* name, uint32_t capacity, ExportFormat chosen, ExportFormat* format) {
    uint32_t length = 0, fileStart = 0, dot = UINT32_MAX;
    for (; name[length]; ++length) {
        if (name[length] == u'\\' || name[length] == u'/') {
            fileStart = length + 1;
            // A dot in a folder name is no extension: "v1.png\shot" still gets one appended.
            dot = UINT32_MAX;
        } else if (name[length] == u'.') {
            dot = length;
        }
    }
    const Utf16* end = name + length;
    if (dot != UINT32_MAX && EndsInExtension(name + dot, end, "png")) {
        *format = kExportPng;
        return true;
    }
    if (dot != UINT32_MAX && EndsInExtension(name + dot, end, "bmp")) {
        *format = kExportBmp;
        return true;
    }
    *format = chosen;
    // The file system drops trailing dots: "x." would become "x..png".
    while (length > fileStart && name[length - 1] == u'.') --length;
    // Four characters of extension and the zero, counted after trailing dots are gone.
    if (uint64_t(length) + 5 > capacity) return false;
    WriteAscii(name + length, chosen == kExportBmp ? ".bmp" : ".png");
    name[length + 4] = 0;
    return true;
}

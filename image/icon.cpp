/*
 * Reads a Windows icon or cursor directory and decodes its bitmap entries to pixels. ParseIconFile
 * checks the whole directory before it parses the first bitmap, then notes for each entry either
 * that it is PNG or where its transparency mask lies. The entries point into the caller's file
 * bytes, which must therefore outlive the IconFile. DecodeIconEntry draws the colours first and
 * then clears alpha where the mask says so; ReleaseIconFile frees the parsed bitmaps together with
 * the array.
 */
#include "image/icon.h"

#include "foundation/bytes.h"
#include "foundation/memory.h"

namespace {

const uint8_t kPngStart[16] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};

// The AND mask of an entry whose colours carry no alpha: 1- to 24-bit entries,
// and 32-bit ones whose fourth bytes are all zero. Null when there is none or
// it does not fit in the entry's bytes: the entry then stays opaque.
const uint8_t* FindMask(const IconEntry& entry) {
    const BmpImage& bitmap = entry.bitmap;
    if (bitmap.compression != uint8_t(BmpCompression::Uncompressed)) return nullptr;
    if (bitmap.bitsPerPixel == 32 && bitmap.alphaMask) return nullptr;
    const uint8_t* mask = bitmap.pixels + bitmap.pixelBytes;
    const uint8_t* end = entry.data + entry.byteCount;
    const uint64_t bytes = RowStride(bitmap.width, 1) * AbsoluteHeight(bitmap.height);
    // The first test keeps end - mask from going negative, which as an unsigned number would look
    // like plenty of room.
    if (mask > end || bytes > uint64_t(end - mask)) return nullptr;
    return mask;
}

// The second argument counts the leading entries whose parsing is complete; the array itself is
// freed even when that is 0.
void FreeEntries(IconEntry* entries, uint32_t parsed) {
    for (uint32_t i = 0; i < parsed; ++i)
        if (!entries[i].isPng) ReleaseBmp(&entries[i].bitmap);
    ProcessFree(entries);
}

}  // namespace

// The header is read once per file: built for size, away from the pixel loops.
[[gnu::cold]]
bool ParseIconFile(IconFile* icon, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    const uint64_t size = uint64_t(end - first);
    if (size <= 6) return ReportFailure(sink, kIconEndInHeader, AddressOf(first));
    const uint32_t count = ReadU16(first + 4);
    if (count == 0) return ReportFailure(sink, kIconNoEntries, AddressOf(first + 4));
    // Read as little-endian words this is a reserved 0 and the type 2; other values are taken as
    // an icon.
    const bool isCursor = ReadU32(first) == 0x00020000;
    const uint64_t directoryEnd = 6 + 16 * uint64_t(count);
    if (directoryEnd > size) return ReportFailure(sink, kIconEndInDirectory, AddressOf(first + 4));
    IconEntry* entries = AllocArrayOf<IconEntry>(g_processHeap, count, sink);
    if (!entries) return false;
    FillBytes(entries, 0, sizeof(IconEntry) * count);

    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = first + 6 + 16 * i;
        // A stored 0 stands for 256, which does not fit in a byte.
        const uint32_t width = d[0] ? d[0] : 256, height = d[1] ? d[1] : 256;
        uint32_t code = 0;
        if (d[3] != 0) {
            code = kIconReservedNotZero;
        } else if (isCursor) {
            if (ReadU16(d + 4) >= width || ReadU16(d + 6) >= height) code = kIconHotspotOutside;
        } else {
            const uint32_t planes = ReadU16(d + 4), bits = ReadU16(d + 6);
            if (planes > 1) code = kIconBadPlanes;
            else if (bits != 0 && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
                code = kIconBadBitCount;
        }
        const uint32_t byteCount = ReadU32(d + 8), offset = ReadU32(d + 12);
        // The offset is checked before the size, since size - offset would wrap for an offset past
        // the end. In a 1000-byte file, offset 960 leaves room for exactly the 40 bytes demanded
        // at least.
        if (!code && (offset < directoryEnd || offset >= size)) code = kIconBadDataOffset;
        if (!code && (byteCount < 40 || byteCount > size - offset)) code = kIconBadDataSize;
        if (code) {
            FreeEntries(entries, 0);
            return ReportFailure(sink, code, AddressOf(d));
        }
        entries[i].byteCount = byteCount;
        entries[i].data = first + offset;
    }

    for (uint32_t i = 0; i < count; ++i) {
        IconEntry* e = &entries[i];
        if (e->byteCount >= 25 && CompareBytes(e->data, kPngStart, sizeof(kPngStart)) == 0) {
            e->isPng = 1;
            continue;
        }
        if (!ParseDib(&e->bitmap, e->data, e->data + e->byteCount, sink, 0, true)) {
            // Entry i failed, so only the ones before it have bitmaps to release.
            FreeEntries(entries, i);
            return false;
        }
        // Icon palettes keep their fourth bytes reserved: transparency comes from the mask.
        for (uint32_t k = 0; e->bitmap.palette && k < e->bitmap.paletteSize; ++k) e->bitmap.palette[k] |= 0xFF000000u;
        e->mask = FindMask(*e);
    }
    // The caller's record is written only once nothing can fail any more.
    icon->isCursor = isCursor ? 1 : 0;
    icon->entryCount = count;
    icon->entries = entries;
    return true;
}

void ReleaseIconFile(IconFile* icon) {
    FreeEntries(icon->entries, icon->entryCount);
    icon->entries = nullptr;
    icon->entryCount = 0;
}

bool DecodeIconEntry(const IconEntry& entry, uint32_t* destination, const DiagnosticSink* sink) {
    // Nothing here reads PNG streams.
    if (entry.isPng || !DecodeBmp(entry.bitmap, destination, sink)) return false;
    if (!entry.mask) return true;
    const uint32_t width = entry.bitmap.width;
    const bool topDown = entry.bitmap.height < 0;
    const uint64_t rows = AbsoluteHeight(entry.bitmap.height);
    const uint64_t stride = RowStride(width, 1);
    for (uint64_t row = 0; row < rows; ++row) {
        // Output rows run bottom-up, so the mask of a top-down bitmap is read from its last row:
        // with 3 rows, output row 0 uses mask row 2.
        const uint8_t* bits = entry.mask + (topDown ? rows - 1 - row : row) * stride;
        uint32_t* out = destination + row * width;
        // A set bit lets the background through: transparent, colour kept.
        for (uint32_t x = 0; x < width; ++x)
            if (bits[x / 8] & (0x80 >> (x % 8))) out[x] &= 0x00FFFFFFu;
    }
    return true;
}

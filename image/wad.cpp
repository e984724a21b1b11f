/*
 * Flattens the directory of a WAD2 or WAD3 file into a table of images that the later functions
 * look up by index. ParseWad checks each entry and picks a reader by signature and item type; the
 * reader checks the item's own layout and calls AddRecord for what it can use. One mip texture can
 * thus give four records and a damaged item none. Pixels, names and palettes stay pointers into
 * the caller's file, or to the standard Quake palette, so the file must outlive the archive, which
 * owns just the record table. A null palette marks 16-bit pixels.
 */
#include "image/wad.h"

#include "foundation/bytes.h"
#include "foundation/memory.h"
#include "image/pixels.h"
#include "image/quake_palette.h"

namespace {

constexpr uint32_t kDirectoryEntrySize = 32;
constexpr uint32_t kMipHeaderSize = 40;  // name, width, height, four level offsets
constexpr uint32_t kPaletteBytes = 768;
constexpr uint32_t kFontTables = 1040;
constexpr uint32_t kNameBytes = 16;

// The state of one parse: the file's bounds, the record table being filled and the name given to
// the records of the current entry.
struct Reader {
    const uint8_t* first;
    uint64_t size;
    WadRecord* records;
    uint32_t count;
    const uint8_t* name;  // of the directory entry being read
};

// The offset is compared first so that the subtraction cannot wrap, and no sum is formed that
// could overflow. With size 100, offset 90 and 20 bytes, 20 exceeds the remaining 10 and the range
// is refused.
bool Fits(const Reader& reader, uint64_t offset, uint64_t bytes) {
    return offset <= reader.size && bytes <= reader.size - offset;
}

// Does not check the table's capacity: ParseWad reserves four records per directory entry, and no
// reader may add more. Width and height are cut to 16 bits, so callers refuse anything above 65535
// first.
void AddRecord(Reader* reader, uint32_t width, uint32_t height, uint64_t pixels, const uint8_t* palette,
               uint32_t mipLevel = kNoMipLevel) {
    reader->records[reader->count++] = {uint16_t(width), uint16_t(height), uint8_t(mipLevel), reader->first + pixels,
                                        palette, reader->name};
}

// The three forms of mip texture: their reports, pixel size and palette.
struct MipTextureForm {
    uint32_t tooSmall, tooLarge, notMultiple, truncated;
    uint32_t bytesPerPixel;
    bool paletteInItem;      // Half-Life: 256 colours after level 3
    const uint8_t* palette;  // otherwise: the standard Quake palette, or null (A4)
};
const MipTextureForm kA4Mip = {kWadA4MipTooSmall, kWadA4MipTooLarge, kWadA4MipNotMultipleOf8, kWadEndInA4Mip, 2, false,
                               nullptr};
const MipTextureForm kHalfLifeMip = {kWadHalfLifeMipTooSmall, kWadHalfLifeMipTooLarge, kWadHalfLifeMipNotMultipleOf8,
                                     kWadEndInHalfLifeMip, 1, true, nullptr};
const MipTextureForm kQuakeMip = {kWadQuakeMipTooSmall, kWadQuakeMipTooLarge, kWadQuakeMipNotMultipleOf8,
                                  kWadEndInQuakeMip, 1, false, kQuakePalette};

// Adds one record for each of the four levels that lies inside the file. The level offsets in the
// header count from the start of the item. A fault in the header or the palette drops the whole
// texture, a fault in one level just that level.
void ReadMipTexture(Reader* reader, uint64_t item, const MipTextureForm& form, const DiagnosticSink* sink) {
    if (!Fits(*reader, item, kMipHeaderSize)) return ReportAndGoOn(sink, form.truncated, 0);
    const uint8_t* header = reader->first + item;
    uint32_t width = ReadU32(header + 16), height = ReadU32(header + 20);
    if (width < 8 || height < 8) return ReportAndGoOn(sink, form.tooSmall, 0);
    if (width > 65535 || height > 65535) return ReportAndGoOn(sink, form.tooLarge, 0);
    // Multiples of 8 survive the three halvings below without a remainder, and the minimum of 8
    // still leaves 1 at level 3.
    if ((width & 7) || (height & 7)) return ReportAndGoOn(sink, form.notMultiple, 0);
    const uint8_t* palette = form.palette;
    if (form.paletteInItem) {
        // Level 3 has an eighth of each side, and 2 bytes stand between it and the colours. For a
        // 64 x 32 texture whose level 3 starts at 2728, the palette is at 2728 + 8 * 4 + 2 = 2762.
        const uint64_t at = item + ReadU32(header + 36) + uint64_t(width / 8) * (height / 8) + 2;
        if (!Fits(*reader, at, kPaletteBytes)) return ReportAndGoOn(sink, form.truncated, 0);
        palette = reader->first + at;
    }
    for (uint32_t level = 0; level < 4; ++level, width /= 2, height /= 2) {
        const uint64_t pixels = item + ReadU32(header + 24 + 4 * level);
        if (!Fits(*reader, pixels, uint64_t(width) * height * form.bytesPerPixel)) {
            ReportAndGoOn(sink, form.truncated, 0);
            // The loop's own step still halves the sizes, so the next level is measured correctly.
            // The level numbers of a texture may therefore have gaps.
            continue;
        }
        AddRecord(reader, width, height, pixels, palette, level);
    }
}

// Quake's gfx.wad keeps its 128 x 128 character sheet as a mip-texture item
// of bare pixels. A header whose first level does not lie inside the item
// describes no mip texture.
constexpr uint32_t kRawSheetSide = 128;

// The caller must already know that the item's size bytes lie in the file. The sides are widened
// to 64 bits so that their product cannot overflow, and first is compared with size before the
// subtraction.
bool DescribesMipTexture(const Reader& reader, uint64_t item, uint64_t size) {
    if (size < kMipHeaderSize) return false;
    const uint8_t* header = reader.first + item;
    const uint64_t width = ReadU32(header + 16), height = ReadU32(header + 20), first = ReadU32(header + 24);
    return width != 0 && height != 0 && first >= kMipHeaderSize && first <= size && width * height <= size - first;
}

// The size of 128 * 128 = 16384 bytes does not settle it alone: an item of that size with a
// plausible header is still read as a mip texture. The bare sheet gets one record with no mip
// level.
void ReadQuakeMipItem(Reader* reader, uint64_t item, uint64_t size, const DiagnosticSink* sink) {
    if (size == uint64_t(kRawSheetSide) * kRawSheetSide && !DescribesMipTexture(*reader, item, size))
        return AddRecord(reader, kRawSheetSide, kRawSheetSide, item, kQuakePalette);
    ReadMipTexture(reader, item, kQuakeMip, sink);
}

// Quake pictures: width, height and the pixels, without a palette; they fill
// their item exactly, so the item's size bounds them.
void ReadQuakePicture(Reader* reader, uint64_t item, uint64_t size, const DiagnosticSink* sink) {
    if (size < 8) return ReportAndGoOn(sink, kWadEndInQuakePicture, 0);
    const uint32_t width = ReadU32(reader->first + item), height = ReadU32(reader->first + item + 4);
    if (width == 0 || height == 0) return ReportAndGoOn(sink, kWadEmptyQuakePicture, 0);
    if (width > 65535 || height > 65535) return ReportAndGoOn(sink, kWadQuakePictureTooLarge, 0);
    // ParseWad has already found the whole item inside the file, so staying within size is enough;
    // the first test keeps size - 8 from wrapping.
    if (uint64_t(width) * height > size - 8) return ReportAndGoOn(sink, kWadEndInQuakePicture, 0);
    AddRecord(reader, width, height, item + 8, kQuakePalette);
}

// Unlike the Quake picture, this one carries its own palette, 2 bytes after the pixels. For 16 x
// 16 the pixels start at 8 and the palette at 8 + 256 + 2 = 266. The range check covers pixels,
// gap and palette together.
void ReadPicture(Reader* reader, uint64_t item, const DiagnosticSink* sink) {
    if (!Fits(*reader, item, 8)) return ReportAndGoOn(sink, kWadEndInPicture, 0);
    const uint32_t width = ReadU32(reader->first + item), height = ReadU32(reader->first + item + 4);
    if (width == 0 || height == 0) return ReportAndGoOn(sink, kWadEmptyPicture, 0);
    if (width > 65535 || height > 65535) return ReportAndGoOn(sink, kWadPictureTooLarge, 0);
    const uint64_t pixels = item + 8;
    const uint64_t count = uint64_t(width) * height;
    if (!Fits(*reader, pixels, count + 2 + kPaletteBytes)) return ReportAndGoOn(sink, kWadEndInPicture, 0);
    AddRecord(reader, width, height, pixels, reader->first + pixels + count + 2);
}

// A font becomes a single image 256 pixels wide, with only its height taken from the item. At
// height 100 the palette lies at 1040 + 25600 + 2 = 26642 from the item's start. The later range
// check also covers the tables before the pixels, because an offset beyond the file is refused.
void ReadFont(Reader* reader, uint64_t item, const DiagnosticSink* sink) {
    if (!Fits(*reader, item, 8)) return ReportAndGoOn(sink, kWadEndInFont, 0);
    const uint32_t height = ReadU32(reader->first + item + 4);
    if (height == 0) return ReportAndGoOn(sink, kWadEmptyFont, 0);
    if (height > 65535) return ReportAndGoOn(sink, kWadFontTooLarge, 0);
    const uint64_t pixels = item + kFontTables;
    const uint64_t count = uint64_t(256) * height;
    if (!Fits(*reader, pixels, count + 2 + kPaletteBytes)) return ReportAndGoOn(sink, kWadEndInFont, 0);
    AddRecord(reader, 256, height, pixels, reader->first + pixels + count + 2);
}

}  // namespace

// Afterwards the index checks of the lookup functions refuse every index, and a second call does
// nothing.
void ReleaseWad(WadArchive* archive) {
    if (archive->records) ProcessFree(archive->records);
    archive->records = nullptr;
    archive->recordCount = 0;
}

// The header is read once per file: built for size, away from the pixel loops.
[[gnu::cold]]
bool ParseWad(WadArchive* archive, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    // An archive that still holds records must be released before it is parsed into again, since
    // the old pointer is lost here. After a failure the archive is left empty.
    archive->records = nullptr;
    archive->recordCount = 0;
    const uint64_t n = uint64_t(end - first);
    if (n < 12) return ReportFailure(sink, kWadEndInHeader, 0);
    const bool wad2 = CompareBytes(first, "WAD2", 4) == 0;
    const bool wad3 = CompareBytes(first, "WAD3", 4) == 0;
    if (!wad2 && !wad3) return ReportFailure(sink, kWadBadSignature, 0);
    const uint32_t count = ReadU32(first + 4);
    const uint64_t directory = ReadU32(first + 8);
    if (count == 0) return ReportFailure(sink, kWadEmpty, 0);
    // Both terms are 64-bit, so a large count or offset cannot wrap round and pass.
    if (directory + uint64_t(count) * kDirectoryEntrySize > n) return ReportFailure(sink, kWadEndInDirectory, 0);

    // Four records per entry is the worst case, a mip texture with all its levels, so the table
    // never has to grow.
    Reader reader = {first, n, AllocArrayOf<WadRecord>(g_processHeap, uint64_t(count) * 4, sink), 0, nullptr};
    if (!reader.records) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = first + directory + uint64_t(i) * kDirectoryEntrySize;
        const uint64_t offset = ReadU32(entry);
        const uint32_t storedSize = ReadU32(entry + 4), size = ReadU32(entry + 8);
        // The same type value can mean different layouts: 0x42 is a picture without a palette in
        // WAD2 and one with its own palette in WAD3.
        const uint8_t type = entry[12], compression = entry[13];
        reader.name = entry + 16;
        bool goOn = true;
        // Items are read in place, so anything marked compressed, or whose two sizes differ, is
        // skipped with a warning.
        if (compression != 0 || size != storedSize) {
            goOn = ReportWarning(sink, kWadCompressedItem, 0);
        } else if (!Fits(reader, offset, storedSize)) {
            goOn = ReportWarning(sink, kWadEndInItem, 0);
        } else if (wad2 && type == 0x54) {
            ReadMipTexture(&reader, offset, kA4Mip, sink);
        } else if (wad2 && type == 0x44) {
            ReadQuakeMipItem(&reader, offset, storedSize, sink);
        } else if (wad2 && type == 0x42) {
            ReadQuakePicture(&reader, offset, storedSize, sink);
        } else if (wad3 && (type == 0x40 || type == 0x43)) {
            ReadMipTexture(&reader, offset, kHalfLifeMip, sink);
        } else if (wad3 && type == 0x42) {
            ReadPicture(&reader, offset, sink);
        } else if (wad3 && type == 0x46) {
            ReadFont(&reader, offset, sink);
        } else {
            goOn = ReportWarning(sink, wad2 ? kWadUnknownQuakeItem : kWadUnknownHalfLifeItem, 0);
        }
        // Only the warnings raised in this loop can stop the parse; the item readers return
        // nothing, so their reports just skip data. The table is not yet in the archive and has to
        // be freed here.
        if (!goOn) {
            ProcessFree(reader.records);
            return false;
        }
    }
    if (reader.count == 0) {
        ProcessFree(reader.records);
        return ReportFailure(sink, kWadEmpty, 0);
    }
    archive->records = reader.records;
    archive->recordCount = reader.count;
    return true;
}

// The missing palette selects the 16-bit format with no colours; an index out of range gives an
// all-zero description.
SubImageInfo WadSubImageInfo(const WadArchive& archive, uint32_t index) {
    if (index >= archive.recordCount) return {0, 0, 0, 0, 0};
    const WadRecord& record = archive.records[index];
    if (!record.palette)
        return {record.width, record.height, uint8_t(SubImageRole::None), uint8_t(PixelFormat::B5G6R5), 0};
    return {record.width, record.height, uint8_t(SubImageRole::None), uint8_t(PixelFormat::Indexed8), 256};
}

// The name points into the directory entry and has no terminator when it fills all 16 bytes, so
// callers must use the length. Levels of one texture share the name and differ in mipLevel.
SubImageName WadSubImageName(const WadArchive& archive, uint32_t index) {
    if (index >= archive.recordCount) return {nullptr, 0, kNoMipLevel};
    const WadRecord& record = archive.records[index];
    uint32_t length = 0;
    while (length < kNameBytes && record.name[length]) ++length;
    return {record.name, length, record.mipLevel};
}

bool WadPalette(const WadArchive& archive, uint32_t index, uint32_t* destination) {
    if (index >= archive.recordCount || !archive.records[index].palette) return false;
    PaletteFromRgb(destination, archive.records[index].palette, 256);
    return true;
}

// Fails for 16-bit items, which have no indices.
bool WadItemIndices(const WadArchive& archive, uint32_t index, uint8_t* destination) {
    if (index >= archive.recordCount || !archive.records[index].palette) return false;
    const WadRecord& record = archive.records[index];
    CopyIndexed8Reversed(destination, record.pixels, record.width, record.height);
    return true;
}

// Handles both kinds of record; the destination must hold width x height 32-bit pixels.
bool DecodeWadItem(const WadArchive& archive, uint32_t index, uint32_t* destination) {
    if (index >= archive.recordCount) return false;
    const WadRecord& record = archive.records[index];
    if (record.palette) {
        uint32_t palette[256];
        PaletteFromRgb(palette, record.palette, 256);
        ExpandIndexed8(destination, record.pixels, record.width, record.height, 0, palette, SourceOrder::Reversed);
    } else {
        ExpandB5G6R5(destination, record.pixels, record.width, record.height, 0);
    }
    return true;
}

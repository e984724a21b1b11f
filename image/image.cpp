/*
 * Recognises an image file by its content, has the matching reader parse it into an ImageDocument,
 * and routes later queries and decoding to that reader by the document's kind. ParseImage or
 * ParseTextureImage comes first and sets the kind, the queries and decoders follow, and
 * ReleaseImage ends the document's use. Some kinds keep pointers into the file's bytes, so these
 * must outlive the document. A parsed document is kept only if each sub-image is within
 * kMaxSubImagePixels, so callers can size buffers from GetSubImageInfo.
 */
#include "image/image.h"

#include "foundation/bytes.h"
#include "image/pixels.h"
#include "image/raw_war.h"

namespace {

const char* const kRoleLabels[kSubImageRoleCount] = {"", "Thumbnail", "Page", "Palette", "Mip Level", "Frame"};

// Indexed by the PixelFormat value, so the order must follow that enum; entry 0 also serves
// formats out of range.
const char* const kFormatNames[kPixelFormatCount] = {
    "unknown",
    "monochrome",
    "4 colors (2-bit indexed)",
    "8 colors (3-bit indexed)",
    "16 colors (4-bit indexed)",
    "32 colors (5-bit indexed)",
    "64 colors (6-bit indexed)",
    "128 colors (7-bit indexed)",
    "256 colors (8-bit indexed)",
    "4096 colors (HAM6 indexed)",
    "262,144 colors (HAM8 indexed)",
    "grayscale (8-bit)",
    "High Color (B5G6R5) Little Endian",
    "High Color (R5G5B5) Little Endian",
    "True Color (B8G8R8)",
    "True Color + Alpha (B8G8R8A8)",
    "High Color + Alpha (R5G5B5A1) Little Endian",
    "True Color (R8G8B8)",
    "True Color + Alpha (R8G8B8A8)",
    "True Color (R8G8B8X8)",
    "High Color (R6G6B6)",
};

// Compares exactly four bytes, so callers check the length first and shorter tags are padded, as
// in "PBM ".
bool StartsWith(const uint8_t* bytes, const char* text) { return CompareBytes(bytes, text, 4) == 0; }

// Two letters alone match too easily, so the reserved field at offset 6 must be zero as well.
bool IsBitmap(const uint8_t* b, uint64_t n) { return n > 20 && b[0] == 'B' && b[1] == 'M' && ReadU32(b + 6) == 0; }

// The low three flag bits may be 0 to 4: flags 9 pass (9 & 7 is 1), flags 13 do not (5). The
// length at offset 8 counts from that offset, so in a 100-byte file it may be at most 92. The
// first test keeps n - 8 from wrapping.
bool IsTim(const uint8_t* b, uint64_t n) {
    if (n <= 12 || ReadU32(b) != 0x10) return false;
    const uint32_t flags = ReadU32(b + 4);
    const uint32_t clutEnd = ReadU32(b + 8);
    return flags <= 15 && (flags & 7) <= 4 && clutEnd >= 12 && clutEnd <= n - 8;
}

// The format has no signature, so this tests plausibility: a frame count of 1 to 64, then 16-bit
// frame offsets that rise strictly and stay inside the file.
bool IsDidSprite(const uint8_t* b, uint64_t n) {
    if (n <= 16) return false;
    const uint32_t frames = b[0];
    if (frames < 1 || frames > 64) return false;
    // Limits the loop to table entries the file really holds. With 17 bytes and a count of 10, (17
    // - 1) / 2 = 8 entries are checked, the last one read from bytes 15 and 16.
    const uint64_t checked = frames < (n - 1) / 2 ? frames : (n - 1) / 2;
    uint32_t previous = 2;  // the first offset must lie behind the frame table's start
    for (uint64_t i = 0; i < checked; ++i) {
        const uint32_t offset = ReadU16(b + 1 + 2 * i);
        if (offset >= n || offset <= previous) return false;
        previous = offset;
    }
    return true;
}

// Its zero size makes it 0 pixels to OversizedPixels, so a PNG icon entry does not get the whole
// file refused.
const SubImageInfo kNoSubImage = {0, 0, uint8_t(SubImageRole::None), uint8_t(PixelFormat::Unknown), 0};

// Pixel count of the first sub-image past the bound, or 0 when all fit.
[[gnu::cold]]
uint64_t OversizedPixels(const ImageDocument& document) {
    const uint32_t count = SubImageCount(document);
    for (uint32_t i = 0; i < count; ++i) {
        const SubImageInfo info = GetSubImageInfo(document, i);
        // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the bound.
        const uint64_t pixels = uint64_t(info.width) * info.height;
        if (pixels > kMaxSubImagePixels) return pixels;
    }
    return 0;
}

// Refuses a parsed document with a sub-image past the bound, before any
// caller sizes a buffer by it.
bool KeepIfDecodable(ImageDocument* document, const DiagnosticSink* sink) {
    const uint64_t pixels = OversizedPixels(*document);
    if (pixels == 0) return true;
    // The document is already released when the caller sees the failure; its kind is then
    // kImageNone, so another ReleaseImage does nothing.
    ReleaseImage(document);
    return ReportFailure(sink, kCodeImageTooLarge, pixels);
}

}  // namespace

const char* SubImageRoleLabel(uint32_t role) { return role < kSubImageRoleCount ? kRoleLabels[role] : ""; }

const char* PixelFormatName(uint32_t format) {
    return format < kPixelFormatCount ? kFormatNames[format] : kFormatNames[0];
}

// Once per file: built for size.
[[gnu::cold]]
ImageKind DetectImageKind(const uint8_t* b, uint64_t n) {
    // The first match wins, so the order of the tests matters. Each test checks the length before
    // it reads.
    if (n > 128 && b[0] == 0x0A && b[1] != 1 && b[1] <= 5 && b[2] <= 1) return kImagePcx;
    // Read as little-endian words, a zero reserved field followed by type 1 (icon) or 2 (cursor).
    if (n > 20 && (ReadU32(b) == 0x00010000 || ReadU32(b) == 0x00020000)) return kImageIconCursor;
    if (IsBitmap(b, n)) return kImageBmp;
    // Quake (version 1) and Half-Life (version 2) sprites, of the orientations
    // 0 to 4 that the sprite reader takes without a warning.
    if (n > 16 && StartsWith(b, "IDSP") && (ReadU32(b + 4) == 1 || ReadU32(b + 4) == 2) && ReadU32(b + 8) <= 4)
        return kImageSprite;
    // Has to follow the PCX test: a PCX file starts with 10, a possible frame count. The tests
    // below lose nothing to this one: the letters F, W and w exceed 64, and a TIM file's first
    // offset reads as 0.
    if (IsDidSprite(b, n)) return kImageDidSprite;
    if (n > 12 && StartsWith(b, "FORM") &&
        (StartsWith(b + 8, "ILBM") || StartsWith(b + 8, "PBM ") || StartsWith(b + 8, "ACBM")))
        return kImageIff;
    // The directory of 32-byte records must end inside the file: 100 records need 3200 bytes from
    // the offset at 8. The sum is taken in 64 bits because a large offset would wrap it in 32.
    if (n > 12 && (StartsWith(b, "WAD2") || StartsWith(b, "WAD3")) && ReadU32(b + 4) <= 0xFFFF &&
        uint64_t(ReadU32(b + 4)) * 32 + ReadU32(b + 8) <= n)
        return kImageWad;
    if (IsTim(b, n)) return kImageTim;
    if (n > 8 && n == kRawWarFileSize && StartsWith(b, "war ")) return kImageRawWar;
    return kImageNone;
}

// The header is read once per file: built for size, away from the pixel loops.
[[gnu::cold]]
bool ParseImage(ImageDocument* document, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    // Set first so that a failed parse leaves a document ReleaseImage ignores. A reader that fails
    // must therefore free its own allocations.
    document->kind = kImageNone;
    const ImageKind kind = DetectImageKind(first, uint64_t(end - first));
    bool parsed = false;
    switch (kind) {
    case kImageBmp: parsed = ParseBmpFile(&document->bmp, first, end, sink); break;
    case kImageIconCursor: parsed = ParseIconFile(&document->icon, first, end, sink); break;
    case kImageRawWar:
        // Needs no parsing, since detection already required the exact file size. The pointer is
        // borrowed from the caller's bytes.
        document->rawWar = first;
        parsed = true;
        break;
    case kImageDidSprite: parsed = ParseDidSprite(&document->did, first, size_t(end - first), sink); break;
    case kImageSprite: parsed = ParseHlSprite(&document->sprite, first, end, sink); break;
    case kImageWad: parsed = ParseWad(&document->wad, first, end, sink); break;
    case kImageIff: parsed = ParseIff(&document->iff, first, end, sink); break;
    case kImageTim: parsed = ParseTim(&document->tim, first, end, sink); break;
    case kImagePcx: parsed = ParsePcx(&document->pcx, first, end, sink); break;
    case kImageNone:
        break;
    }
    if (!parsed) return false;
    // Must precede KeepIfDecodable, which finds the sizes and the release function through the
    // kind. With kImageNone the size check would see one empty sub-image and pass.
    document->kind = kind;
    return KeepIfDecodable(document, sink);
}

// The default covers the single-picture kinds but also kImageNone, so a count of 1 does not prove
// that there is a picture.
uint32_t SubImageCount(const ImageDocument& document) {
    switch (document.kind) {
    case kImageIconCursor: return document.icon.entryCount;
    case kImageDidSprite: return document.did.frameCount;
    case kImageSprite: return document.sprite.frameCount;
    case kImageWad: return document.wad.recordCount;
    case kImageIff: return IffSubImageCount(document.iff);
    case kImageTim: return TimSubImageCount(document.tim);
    default: return 1;
    }
}

SubImageInfo GetSubImageInfo(const ImageDocument& document, uint32_t index) {
    switch (document.kind) {
    case kImageBmp: return BmpSubImageInfo(document.bmp);
    case kImageRawWar: return RawWarSubImageInfo();
    case kImageIconCursor: {
        if (index >= document.icon.entryCount) return kNoSubImage;
        const IconEntry& entry = document.icon.entries[index];
        // A PNG entry's bitmap was never parsed. It still counts in SubImageCount, so callers must
        // expect an empty size for it.
        return entry.isPng ? kNoSubImage : BmpSubImageInfo(entry.bitmap);
    }
    case kImageDidSprite: return DidSubImageInfo(document.did, index);
    case kImageSprite: return HlSpriteSubImageInfo(document.sprite, index);
    case kImageWad: return WadSubImageInfo(document.wad, index);
    case kImageIff: return IffSubImageInfo(document.iff, index);
    // One size serves all TIM sub-images; the index is only checked against their count.
    case kImageTim: return index < TimSubImageCount(document.tim) ? TimSubImageInfo(document.tim) : kNoSubImage;
    case kImagePcx: return PcxSubImageInfo(document.pcx);
    default: return kNoSubImage;
    }
}

// Only WAD items have names; other kinds get a null name and kNoMipLevel.
SubImageName GetSubImageName(const ImageDocument& document, uint32_t index) {
    if (document.kind == kImageWad) return WadSubImageName(document.wad, index);
    return {nullptr, 0, kNoMipLevel};
}

// Serves only the kinds listed. The others return false even if they have a palette, so a caller
// needs DecodeSubImage to fall back on.
bool DecodeSubImageIndices(const ImageDocument& document, uint32_t index, uint8_t* destination) {
    switch (document.kind) {
    case kImageRawWar:
        // RawWarIndices takes no index, so the check has to be made here.
        if (index != 0) return false;
        RawWarIndices(document.rawWar, destination);
        return true;
    case kImageDidSprite: return DidFrameIndices(document.did, index, destination);
    case kImageSprite: return HlSpriteFrameIndices(document.sprite, index, destination);
    case kImageWad: return WadItemIndices(document.wad, index, destination);
    default: return false;
    }
}

// The destination needs width x height pixels as GetSubImageInfo gives them. BMP, raw WAR and PCX
// ignore the index. Sprite, WAD, IFF and PCX decoders get no sink, so they fail without a report.
bool DecodeSubImage(const ImageDocument& document, uint32_t index, uint32_t* destination, const DiagnosticSink* sink) {
    switch (document.kind) {
    case kImageBmp: return DecodeBmp(document.bmp, destination, sink);
    case kImageRawWar:
        DecodeRawWar(document.rawWar, destination);
        return true;
    case kImageIconCursor:
        return index < document.icon.entryCount && DecodeIconEntry(document.icon.entries[index], destination, sink);
    case kImageDidSprite: return DecodeDidFrame(document.did, index, destination, sink);
    case kImageSprite: return DecodeHlSpriteFrame(document.sprite, index, destination);
    case kImageWad: return DecodeWadItem(document.wad, index, destination);
    case kImageIff: return DecodeIff(document.iff, index, destination);
    case kImageTim: return index < TimSubImageCount(document.tim) && DecodeTim(document.tim, index, destination, sink);
    case kImagePcx: return DecodePcx(document.pcx, destination);
    default: return false;
    }
}

bool CanDecodeSubImageRows(const ImageDocument& document, uint32_t index) {
    return document.kind == kImageBmp && index == 0 && CanDecodeBmpRows(document.bmp);
}

bool DecodeSubImageRows(const ImageDocument& document, uint32_t index, uint32_t firstRow, uint32_t rowCount,
                        uint32_t* destination) {
    // The capability is tested again here, so a caller that did not ask first gets false.
    return CanDecodeSubImageRows(document, index) && DecodeBmpRows(document.bmp, firstRow, rowCount, destination);
}

bool CanDecodeSubImageInWindow(const ImageDocument& document, uint32_t index) {
    return document.kind == kImageBmp && index == 0 && CanDecodeBmpInWindow(document.bmp);
}

bool DecodeSubImageInWindow(const ImageDocument& document, uint32_t index, uint32_t* window, uint32_t windowRows,
                            const RowSink& rowSink, const DiagnosticSink* sink) {
    return CanDecodeSubImageInWindow(document, index) &&
           DecodeBmpInWindow(document.bmp, window, windowRows, rowSink, sink);
}

// No capacity is passed, so the caller must provide room for the largest palette the document can
// have.
bool GetSubImagePalette(const ImageDocument& document, uint32_t index, uint32_t* palette) {
    // Set by the BMP and icon cases, which share the copy at the end. A new case that leaves the
    // switch by break must set it too, as it is dereferenced there.
    const BmpImage* bitmap = nullptr;
    switch (document.kind) {
    case kImageBmp: bitmap = &document.bmp; break;
    case kImageRawWar: RawWarPalette(document.rawWar, palette); return true;
    case kImageIconCursor:
        if (index >= document.icon.entryCount || document.icon.entries[index].isPng) return false;
        bitmap = &document.icon.entries[index].bitmap;
        break;
    case kImageDidSprite: return index < document.did.frameCount && DidPalette(palette);
    case kImageSprite: return index < document.sprite.frameCount && HlSpritePalette(document.sprite, palette);
    case kImageWad: return WadPalette(document.wad, index, palette);
    case kImageIff: return index < IffSubImageCount(document.iff) && IffPalette(document.iff, palette);
    case kImageTim: return index < TimSubImageCount(document.tim) && TimPalette(document.tim, index, palette);
    case kImagePcx:
        if (!document.pcx.palette) return false;
        CopyBytes(palette, document.pcx.palette, size_t(document.pcx.paletteSize) * sizeof(uint32_t));
        return true;
    default: return false;
    }
    if (!bitmap->palette) return false;
    // paletteSize counts entries, not bytes: 256 entries copy 1024 bytes.
    CopyBytes(palette, bitmap->palette, size_t(bitmap->paletteSize) * sizeof(uint32_t));
    return true;
}

void ReleaseImage(ImageDocument* document) {
    switch (document->kind) {
    case kImageBmp: ReleaseBmp(&document->bmp); break;
    case kImageIconCursor: ReleaseIconFile(&document->icon); break;
    case kImageDidSprite: ReleaseDidSprite(&document->did); break;
    case kImageSprite: ReleaseHlSprite(&document->sprite); break;
    case kImageWad: ReleaseWad(&document->wad); break;
    case kImagePcx: ReleasePcx(&document->pcx); break;
    // Raw WAR, IFF and TIM documents have no release step here.
    default: break;
    }
    // Makes a second call harmless.
    document->kind = kImageNone;
}

// Uses the same tests as DetectImageKind but knows only two kinds; for the rest the answer is
// kImageNone.
ImageKind DetectTextureKind(const uint8_t* bytes, uint64_t count) {
    if (IsBitmap(bytes, count)) return kImageBmp;
    if (IsTim(bytes, count)) return kImageTim;
    return kImageNone;
}

// The texture counterpart of ParseImage: BMP and TIM only, and with a null sink throughout, so the
// return value is the only sign of failure.
[[gnu::cold]]
bool ParseTextureImage(ImageDocument* document, const uint8_t* first, const uint8_t* end) {
    document->kind = kImageNone;
    const uint64_t n = uint64_t(end - first);
    switch (DetectTextureKind(first, n)) {
    // IsBitmap accepts files from 21 bytes on, so those of 21 to 32 bytes get this far and are
    // refused here.
    case kImageBmp:
        // ParseBmpFile needs more than 32 bytes and takes a pixel offset past the end as 14.
        if (n <= 32 || !ParseBmpFile(&document->bmp, first, end, nullptr)) return false;
        document->kind = kImageBmp;
        return KeepIfDecodable(document, nullptr);
    case kImageTim:
        if (!ParseTim(&document->tim, first, end, nullptr)) return false;
        // As in ParseImage, the kind is set before the size check that depends on it.
        document->kind = kImageTim;
        return KeepIfDecodable(document, nullptr);
    default:
        return false;
    }
}

/*
 * Reads IFF pictures (ILBM, PBM and ACBM forms) and decodes them to 32-bit pixels. ParseIff walks
 * the chunks once, and ReadChunk stores header values and pointers into the file's bytes in the
 * IffPicture, so those bytes must outlive it. Classify then settles the image type from everything
 * collected, and the size, palette and decoding functions depend on that type. DecodeIff takes
 * each row through the same path: stored bytes, pixel values with a mask, palette, output pixels.
 * Damaged optional chunks mostly cost a warning, and a false return from ReportWarning ends the
 * parse.
 */
#include "image/iff.h"

#include "foundation/bytes.h"
#include "image/pixels.h"

namespace {

// Packs four characters with the first one highest, as ReadBe32 delivers a chunk name: "FORM"
// gives 0x464F524D. The array type admits only four-character literals, and constexpr lets the
// result serve as a case label.
constexpr uint32_t Id(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint8_t(text[3]);
}

bool TextChunk(const uint8_t* data, uint32_t size, uint32_t warning, uint32_t information,
               const DiagnosticSink* sink) {
    // A zero in either of the last two bytes counts as a terminator, so text followed by a pad
    // byte passes. The size test comes first because shorter data has no second-last byte to look
    // at.
    if (size < 2 || (data[size - 1] != 0 && data[size - 2] != 0)) {
        if (!ReportWarning(sink, warning, 0)) return false;
    }
    // The text stops at its first zero or at the end of the chunk, so an unterminated text is
    // still reported whole.
    uint32_t length = 0;
    while (length < size && data[length] != 0) ++length;
    ReportText(sink, information, data, length, 0);
    return true;
}

// Marks the chunks already met, for the duplicate checks during one ParseIff run. The line palette
// chunks need no flag, as a set linePalettes pointer tells the same.
struct ChunkState {
    bool sawBmhd, sawBody, sawCmap, sawTiny, sawDpi;
};

bool ReadBmhd(IffPicture* picture, const uint8_t* data, uint32_t size, const DiagnosticSink* sink) {
    if (size < 20) return ReportFailure(sink, kIffBmhdTooSmall, 0);
    // Surplus bytes cost only a warning; the fields are read from the first 20 bytes either way.
    if (size > 20 && !ReportWarning(sink, kIffBmhdTooLarge, 0)) return false;
    const uint16_t width = ReadBe16(data), height = ReadBe16(data + 2);
    if (width > kIffMaxWidth) return ReportFailure(sink, kIffTooWide, 0);
    if (height > kIffMaxWidth) return ReportFailure(sink, kIffTooHigh, 0);
    uint8_t planes = data[8], masking = data[9], compression = data[10];
    uint16_t transparent = ReadBe16(data + 12);
    // Zero planes announce a file that is only a palette. The picture's width and height then stay
    // 0, which later chunk readers take as "no usable header yet".
    if (planes != 0) {
        if (width == 0 || height == 0) return ReportFailure(sink, kIffEmptyImage, 0);
        if (compression > 1) return ReportFailure(sink, kIffBadCompression, 0);
        // ACBM rows are fetched by computed offsets into whole planes, which packed data would not
        // allow.
        if (compression == 1 && picture->formType == kIffFormAcbm) return ReportFailure(sink, kIffCompressedAcbm, 0);
        // The buffers and shifts further down rest on this check: 32 planes plus a mask plane fill
        // the row buffer, and up to 8 planes give at most 256 palette entries.
        if (planes > 8 && planes != 24 && planes != 32) return ReportFailure(sink, kIffBadPlaneCount, 0);
        if (masking > 3) {
            if (!ReportWarning(sink, kIffUnknownMasking, 0)) return false;
            // An unknown masking kind is treated as no masking, so the picture is drawn opaque.
            masking = 0;
        }
        picture->width = width;
        picture->height = height;
    } else if (width != 0 || height != 0) {
        if (!ReportWarning(sink, kIffSizeWithoutPlanes, 0)) return false;
        masking = compression = 0;
        transparent = 0;
    }
    picture->planes = planes;
    picture->masking = masking;
    picture->compression = compression;
    picture->transparentColor = uint8_t(transparent);
    return true;
}

// Takes one palette of 16 two-byte colours for each picture row. The height must already be known,
// so a chunk ahead of the header is reported and ignored, as is one that is too small. When a line
// palette is already stored, the first one stays.
bool ReadCtbl(IffPicture* picture, const uint8_t* data, uint32_t size, const DiagnosticSink* sink) {
    if (picture->height == 0) {
        ReportAndGoOn(sink, kIffCtblBeforeBmhd, 0);
        return true;
    }
    if (picture->linePalettes) return ReportWarning(sink, kIffDuplicateLinePalettes, 0);
    // 32 bytes per row: a picture of 200 rows needs 6400.
    const uint32_t needed = uint32_t(picture->height) * 32;
    if (size < needed) {
        ReportAndGoOn(sink, kIffCtblTooSmall, 0);
        return true;
    }
    if (size > needed && !ReportWarning(sink, kIffCtblTooLarge, 0)) return false;
    picture->linePalettes = data;
    picture->linePaletteCount = picture->height;
    return true;
}

// Like ReadCtbl, but with a two-byte version in front and at most 200 palettes, so that in taller
// pictures two rows share one. LoadLinePalette does that sharing, and heights above 400 are
// ignored because 200 palettes could not cover them.
bool ReadSham(IffPicture* picture, const uint8_t* data, uint32_t size, const DiagnosticSink* sink) {
    if (picture->height == 0) {
        ReportAndGoOn(sink, kIffShamBeforeBmhd, 0);
        return true;
    }
    if (picture->linePalettes) return ReportWarning(sink, kIffDuplicateSham, 0);
    if (size < 18 || picture->height > 400) {
        ReportAndGoOn(sink, kIffShamTooSmall, 0);
        return true;
    }
    const uint32_t count = picture->height < 200 ? picture->height : 200;
    // A height of 400 gives 200 palettes and 6402 bytes; a height of 150 gives 150 palettes and
    // 4802 bytes.
    const uint32_t needed = count * 32 + 2;
    if (size < needed) {
        ReportAndGoOn(sink, kIffShamTooSmall, 0);
        return true;
    }
    if (size > needed && !ReportWarning(sink, kIffShamTooLarge, 0)) return false;
    if (ReadBe16(data) != 0 && !ReportWarning(sink, kIffShamBadVersion, 0)) return false;
    // The palettes begin after the version word, and an unexpected version has cost no more than a
    // warning.
    picture->linePalettes = data + 2;
    picture->linePaletteCount = uint16_t(count);
    return true;
}

bool ReadTiny(IffPicture* picture, ChunkState* state, const uint8_t* data, uint32_t size,
              const DiagnosticSink* sink) {
    if (state->sawTiny) return ReportWarning(sink, kIffDuplicateTiny, 0);
    // Set before the content is checked, so even an unusable thumbnail makes a later one a
    // duplicate.
    state->sawTiny = true;
    if (size <= 4) {
        if (!ReportWarning(sink, kIffBadTinySize, 0)) return false;
        // With fewer than four bytes there is no size to read. Exactly four bytes go on, only to
        // tell an empty thumbnail from a truncated one.
        if (size < 4) return true;
    }
    uint16_t width = ReadBe16(data), height = ReadBe16(data + 2);
    if (width == 0 || height == 0) {
        if (size > 4) {
            if (!ReportWarning(sink, kIffTinyLooksEmpty, 0)) return false;
            // Pixel data is present although a side is 0, so that side is taken as 1 instead of
            // dropping the thumbnail.
            if (width == 0) width = 1;
            if (height == 0) height = 1;
        } else if (!ReportWarning(sink, kIffTinyEmpty, 0)) {
            return false;
        }
    }
    if (size <= 4) return true;
    // The decoder's row buffers stop at the picture's width limit.
    if (width > kIffMaxWidth || height > kIffMaxWidth) return ReportWarning(sink, kIffBadTinySize, 0);
    picture->tiny = data + 4;
    picture->tinyWidth = width;
    picture->tinyHeight = height;
    // This size still includes the four bytes of width and height, while the pointer is already
    // past them; PlanRows subtracts them again.
    picture->tinySize = size;
    return true;
}

// Handles one chunk whose bytes are known to lie inside the file. False ends the whole parse; true
// covers chunks that were used as well as those passed over. Chunks may arrive in almost any
// order, except that line palettes and the sprite marker need the header before them.
bool ReadChunk(IffPicture* picture, ChunkState* state, const uint8_t* chunk, uint32_t id, const uint8_t* data,
               uint32_t size, const DiagnosticSink* sink) {
    switch (id) {
    case Id("BMHD"):
        if (state->sawBmhd) return ReportFailure(sink, kIffDuplicateBmhd, 0);
        state->sawBmhd = true;
        return ReadBmhd(picture, data, size, sink);
    case Id("BODY"):
    case Id("ABIT"):
        // Both names fill the same body pointer and share one flag, so a file holding one of each
        // fails as a duplicate.
        if (state->sawBody) return ReportFailure(sink, kIffDuplicateBody, 0);
        state->sawBody = true;
        picture->body = data;
        picture->bodySize = size;
        return true;
    case Id("CMAP"):
        if (state->sawCmap) return ReportFailure(sink, kIffDuplicateCmap, 0);
        state->sawCmap = true;
        picture->colorMap = data;
        // Only whole three-byte colours count: 100 bytes make 33 entries. The cap keeps the count
        // within its 16-bit field.
        picture->colorMapSize = uint16_t(size / 3 < 65535 ? size / 3 : 65535);
        return true;
    case Id("CAMG"):
        if (size != 4) return ReportWarning(sink, kIffBadCamgSize, 0);
        picture->viewModes = ReadBe32(data);
        return true;
    case Id("CTBL"): return ReadCtbl(picture, data, size, sink);
    case Id("SHAM"): return ReadSham(picture, data, size, sink);
    case Id("TINY"): return ReadTiny(picture, state, data, size, sink);
    case Id("SPRT"):
        if (picture->width == 0) return ReportWarning(sink, kIffSprtBeforeBmhd, 0);
        // A sprite without a masking kind of its own gets colour 0 as its transparent colour; a
        // masking kind given by the header is kept.
        if (picture->masking == 0) {
            picture->masking = 2;
            picture->transparentColor = 0;
            ReportAndGoOn(sink, kIffSpriteMarker, 0);
        }
        return true;
    case Id("DPI "):
        if (state->sawDpi) return ReportWarning(sink, kIffDuplicateDpi, 0);
        if (size != 4) return ReportWarning(sink, kIffBadDpiSize, 0);
        // Set only after the size check, so a malformed chunk does not shut out a good one that
        // follows.
        state->sawDpi = true;
        picture->dpiX = ReadBe16(data);
        picture->dpiY = ReadBe16(data + 2);
        return true;
    case Id("ANNO"): return TextChunk(data, size, kIffUnterminatedComment, kIffCommentText, sink);
    case Id("AUTH"): return TextChunk(data, size, kIffUnterminatedAuthor, kIffAuthorText, sink);
    case Id("(c) "):
    case Id("(C) "): return TextChunk(data, size, kIffUnterminatedCopyright, kIffCopyrightText, sink);
    case Id("NAME"): return TextChunk(data, size, kIffUnterminatedName, kIffNameText, sink);
    case Id("CMYK"): return ReportWarning(sink, kIffCmykUnsupported, 0);
    case Id("CRNG"): return ReportWarning(sink, kIffCrngUnsupported, 0);
    case Id("DEST"): return ReportWarning(sink, kIffDestUnsupported, 0);
    case Id("DPPV"): return ReportWarning(sink, kIffDppvUnsupported, 0);
    case Id("DPPS"): return ReportWarning(sink, kIffDppsUnsupported, 0);
    case Id("DRNG"): return ReportWarning(sink, kIffDrngUnsupported, 0);
    case Id("GRAB"): return ReportWarning(sink, kIffGrabUnsupported, 0);
    case 0:
        // Eight zero bytes read as a nameless empty chunk, so zero padding between or after chunks
        // is passed over without a report.
        if (size == 0) return true;
        break;
    }
    return ReportWarning(sink, kIffUnknownChunk, AddressOf(chunk));
}

// Chooses between plain indexed, hold-and-modify and half-brite. The view mode flags are tried
// first, but only with fitting plane counts; otherwise a warning is given and the number of
// colours decides. Expects 1 to 8 planes and a colour map, which Classify has made sure of.
bool ClassifyIndexed(IffPicture* picture, const DiagnosticSink* sink) {
    const uint32_t colors = picture->colorMapSize;
    const uint32_t planes = picture->planes;
    const uint32_t modes = picture->viewModes;
    const uint32_t kHam = 0x800, kHalfBrite = 0x80;
    // Both flags: hold-and-modify wins, as on the machine that wrote the file.
    if ((modes & kHam) && (modes & kHalfBrite) && !ReportWarning(sink, kIffHamAndHalfBrite, 0)) return false;
    if (modes & kHam) {
        if (planes == 5 || planes == 6 || planes == 7 || planes == 8) {
            // The bits of a pixel that pick a colour are the lower 4 with 5 or 6 planes and the
            // lower 6 with 7 or 8, hence 16 or 64 base colours.
            const uint32_t base = planes <= 6 ? 16 : 64;
            if (colors < base) return ReportFailure(sink, kIffTooFewColors, 0);
            if (colors > base && !ReportWarning(sink, kIffPaletteTooLong, 0)) return false;
            picture->type = planes <= 6 ? IffImageType::IffHam6 : IffImageType::IffHam8;
            return true;
        }
        if (!ReportWarning(sink, kIffHamWithoutHamPlanes, 0)) return false;
    } else if (modes & kHalfBrite) {
        if (planes == 6) {
            // Only 32 colours are stored; BasePalette derives the other 32 at half brightness.
            if (colors < 32) return ReportFailure(sink, kIffTooFewColors, 0);
            if (colors > 32 && !ReportWarning(sink, kIffPaletteTooLong, 0)) return false;
            picture->type = IffImageType::ExtraHalfBrite;
            return true;
        }
        if (!ReportWarning(sink, kIffHalfBriteWithoutSixPlanes, 0)) return false;
    }
    const uint32_t n = 1u << planes;
    // Four planes give values 0 to 15, so a key of 16 or more can match no pixel and colour key
    // masking is switched off.
    if (picture->transparentColor >= n) {
        if (!ReportWarning(sink, kIffColorKeyTooLarge, 0)) return false;
        if (picture->masking == 2) picture->masking = 0;
    }
    if (colors >= n) {
        if (colors > n && !ReportWarning(sink, kIffPaletteTooLong, 0)) return false;
        picture->type = IffImageType::Indexed;
    } else if ((planes == 5 || planes == 6) && colors == 16) {
        if (!ReportWarning(sink, kIffMissingHamFlag, 0)) return false;
        picture->type = IffImageType::IffHam6;
    } else if (planes == 6 && colors == 32) {
        if (!ReportWarning(sink, kIffMissingHalfBriteFlag, 0)) return false;
        picture->type = IffImageType::ExtraHalfBrite;
    } else if ((planes == 7 || planes == 8) && colors == 64) {
        if (!ReportWarning(sink, kIffMissingHamFlag, 0)) return false;
        picture->type = IffImageType::IffHam8;
    } else {
        if (!ReportWarning(sink, kIffPaletteTooShort, 0)) return false;
        // The picture stays indexed; ColorMapEntries fills the entries that are not stored with
        // zero, which draws them transparent.
        picture->type = IffImageType::Indexed;
    }
    return true;
}

// Settles the type after all chunks are read, since the view modes and the colour map may follow
// the header in either order. The tests run from the strongest evidence to the weakest: no planes,
// true colour, line palettes, colour map, and at last eight bare planes as grey.
bool Classify(IffPicture* picture, const DiagnosticSink* sink) {
    if (picture->planes == 0) {
        if (!picture->colorMap) return ReportFailure(sink, kIffNoCmap, 0);
        picture->type = IffImageType::PaletteOnly;
        return true;
    }
    if (picture->width == 0) return ReportFailure(sink, kIffNoBmhd, 0);
    if (!picture->body) return ReportFailure(sink, kIffNoBody, 0);
    if (picture->planes == 24 || picture->planes == 32) {
        if (picture->colorMap) {
            if (!ReportWarning(sink, kIffPaletteInTrueColor, 0)) return false;
            // Dropped so that no later step takes a palette for a picture whose pixels carry their
            // own colours.
            picture->colorMap = nullptr;
            picture->colorMapSize = 0;
        }
        picture->type = picture->planes == 24 ? IffImageType::Rgb24 : IffImageType::Rgba32;
        return true;
    }
    // Line palettes take precedence over the colour map and the view modes. With a plane count
    // other than 4, 5 or 6 they are left unused and the tests below decide.
    if (picture->linePalettes) {
        if (picture->planes == 5 || picture->planes == 6) {
            picture->type = IffImageType::LinePaletteHam6;
            return true;
        }
        if (picture->planes == 4) {
            picture->type = IffImageType::LinePalette16;
            return true;
        }
    }
    if (picture->colorMap) return ClassifyIndexed(picture, sink);
    if (picture->planes == 8) {
        picture->type = IffImageType::IffGray8;
        return true;
    }
    return ReportFailure(sink, kIffNoCmap, 0);
}

}  // namespace

// The header is read once per file: built for size, away from the pixel loops.
[[gnu::cold]]
bool ParseIff(IffPicture* picture, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink) {
    // The chunk readers and Classify take a null pointer or a zero height as "not seen", so the
    // record must start out cleared.
    FillBytes(picture, 0, sizeof(*picture));
    const size_t n = size_t(end - first);
    if (n <= 12) return ReportFailure(sink, kIffEndInHeader, 0);
    if (ReadBe32(first) != Id("FORM")) return ReportFailure(sink, kIffBadSignature, 0);
    const uint64_t formSize = ReadBe32(first + 4);
    // The stored size counts the bytes after the first eight. A size of 100 ends the form at byte
    // 108 and leaves trailing data unread; one that is too large falls back to the end of the file
    // after a warning.
    if (formSize > n - 8) {
        if (!ReportWarning(sink, kIffBadFormSize, 0)) return false;
    } else {
        end = first + 8 + formSize;
    }
    const uint32_t formType = ReadBe32(first + 8);
    if (formType == Id("ILBM")) picture->formType = kIffFormIlbm;
    else if (formType == Id("PBM ")) picture->formType = kIffFormPbm;
    else if (formType == Id("ACBM")) picture->formType = kIffFormAcbm;
    else return ReportFailure(sink, kIffBadFormType, 0);

    ChunkState state = {};
    const uint8_t* at = first + 12;
    // The first comparison is needed because a form size below 4 puts the end before the first
    // chunk, where the difference would turn into a huge unsigned number.
    while (end > at && size_t(end - at) >= 8) {
        const uint32_t id = ReadBe32(at);
        const uint32_t size = ReadBe32(at + 4);
        const size_t remaining = size_t(end - at) - 8;
        // A chunk that runs past the end is dropped along with whatever follows, but the chunks
        // read before it are kept and may still make a picture.
        if (size > remaining) {
            if (!ReportWarning(sink, kIffEndInChunk, 0)) return false;
            break;
        }
        if (!ReadChunk(picture, &state, at, id, at + 8, size, sink)) return false;
        // Chunks start at even distances: 5 data bytes are followed by a pad byte, making a step
        // of 14. The pad byte may be absent after the last chunk, which simply ends the loop.
        const size_t step = 8 + size_t(size) + (size & 1);
        if (step > size_t(end - at)) break;
        at += step;
    }
    return Classify(picture, sink);
}

// Sub-image 0 is the picture or its palette; a usable thumbnail adds sub-image 1.
uint32_t IffSubImageCount(const IffPicture& picture) {
    return picture.type != IffImageType::PaletteOnly && picture.tiny ? 2 : 1;
}

SubImageInfo IffSubImageInfo(const IffPicture& picture, uint32_t index) {
    if (index >= IffSubImageCount(picture)) return {0, 0, 0, 0, 0};
    SubImageInfo info = {picture.width, picture.height, uint8_t(SubImageRole::None), 0,
                         uint16_t(IffPaletteSize(picture))};
    if (index == 1) {
        info.width = picture.tinyWidth;
        info.height = picture.tinyHeight;
        info.role = uint8_t(SubImageRole::Thumbnail);
    }
    PixelFormat format = PixelFormat::Unknown;
    switch (picture.type) {
    case IffImageType::PaletteOnly:
        // A bare palette is presented as an image one pixel high with a pixel per stored colour.
        // Its width may exceed the 256 entries at which IffPaletteSize stops.
        info.width = picture.colorMapSize;
        info.height = 1;
        info.role = uint8_t(SubImageRole::Palette);
        format = PixelFormat::R8G8B8;
        break;
    // The plane count itself is the format's value, which ties the enumerators for indexed formats
    // to their bit counts.
    case IffImageType::Indexed: format = PixelFormat(picture.planes); break;
    case IffImageType::ExtraHalfBrite: format = PixelFormat::Indexed6; break;
    case IffImageType::LinePalette16: format = PixelFormat::R8G8B8; break;
    case IffImageType::IffHam6:
    case IffImageType::LinePaletteHam6: format = PixelFormat::Ham6; break;
    case IffImageType::IffHam8: format = PixelFormat::Ham8; break;
    case IffImageType::IffGray8: format = PixelFormat::Gray8; break;
    case IffImageType::Rgb24: format = PixelFormat::R8G8B8; break;
    case IffImageType::Rgba32: format = PixelFormat::R8G8B8A8; break;
    }
    info.format = uint8_t(format);
    return info;
}

// Counts the entries that BasePalette writes for the same type, so the two switches have to change
// together. Types without a palette for the whole picture give 0.
uint32_t IffPaletteSize(const IffPicture& picture) {
    switch (picture.type) {
    case IffImageType::PaletteOnly: return picture.colorMapSize < 256 ? picture.colorMapSize : 256;
    case IffImageType::Indexed: return 1u << picture.planes;
    case IffImageType::ExtraHalfBrite: return 64;
    case IffImageType::IffHam6: return 16;
    case IffImageType::IffHam8: return 64;
    default: return 0;
    }
}

namespace {

// Fills palette entries 0..count-1 from the colour map, zero past its end.
void ColorMapEntries(const IffPicture& picture, uint32_t* palette, uint32_t count) {
    // With 16 entries wanted and 10 stored, the last 6 become 0, alpha included.
    const uint32_t stored = picture.colorMapSize < count ? picture.colorMapSize : count;
    PaletteFromRgb(palette, picture.colorMap, stored);
    FillBytes(palette + stored, 0, (count - stored) * sizeof(uint32_t));
}

void BasePalette(const IffPicture& picture, uint32_t* palette) {
    switch (picture.type) {
    case IffImageType::Indexed: ColorMapEntries(picture, palette, 1u << picture.planes); break;
    case IffImageType::IffHam6: ColorMapEntries(picture, palette, 16); break;
    case IffImageType::IffHam8: ColorMapEntries(picture, palette, 64); break;
    case IffImageType::ExtraHalfBrite:
        ColorMapEntries(picture, palette, 32);
        // The second half repeats the first at half brightness with the alpha kept. The mask
        // removes the bit that each channel's shift pushes into its neighbour: 0xFFFF8040 becomes
        // 0xFF7F4020.
        for (uint32_t i = 0; i < 32; ++i) palette[32 + i] = (palette[i] & 0xFF000000u) | ((palette[i] >> 1) & 0x7F7F7F);
        break;
    case IffImageType::PaletteOnly: ColorMapEntries(picture, palette, IffPaletteSize(picture)); break;
    default: break;
    }
}

// A position in the pixel data that never reads past its end: missing bytes are zero.
struct Source {
    const uint8_t* at;
    const uint8_t* end;
};

// Copies what is left of the data and pads the row with zeros, so a truncated file still gives
// complete rows. With 10 bytes left and 40 wanted, 30 zeros follow.
void ReadRaw(Source* source, uint8_t* row, uint32_t count) {
    const size_t available = size_t(source->end - source->at);
    const uint32_t taken = available < count ? uint32_t(available) : count;
    CopyBytes(row, source->at, taken);
    FillBytes(row + taken, 0, count - taken);
    source->at += taken;
}

// Unpacks one row of byte runs. A control byte below 128 announces that many bytes plus one to
// copy, one above 128 a single byte to repeat 257 minus control times, so 254 repeats it 3 times;
// 128 does nothing. The position kept in the source is where the next row begins.
void ReadByteRun1(Source* source, uint8_t* row, uint32_t count) {
    uint32_t filled = 0;
    const uint8_t* at = source->at;
    const uint8_t* end = source->end;
    while (filled < count && at < end) {
        const uint8_t control = *at++;
        if (control < 128) {
            uint32_t literal = uint32_t(control) + 1;
            if (literal > size_t(end - at)) literal = uint32_t(end - at);
            const uint32_t length = literal < count - filled ? literal : count - filled;
            CopyBytes(row + filled, at, length);
            filled += length;
            // The whole literal is skipped even if the row took only part of it, so the next row
            // starts on a control byte and not in the middle of data.
            at += literal;
        } else if (control > 128) {
            if (at == end) break;
            uint32_t length = 257 - control;
            if (length > count - filled) length = count - filled;
            FillBytes(row + filled, *at++, length);
            filled += length;
        }
    }
    // Data that ends early leaves the rest of the row zero.
    FillBytes(row + filled, 0, count - filled);
    source->at = at;
}

// Byte k of entry b is bit 7 - k of b: one plane byte spread over its eight pixels.
struct BitSpread {
    // Entry 0x81 has its first and last pixel set, so bytes 0 and 7 are 1 and the value is
    // 0x0100000000000001.
    uint64_t entries[256];
    constexpr BitSpread() : entries() {
        for (uint32_t b = 0; b < 256; ++b)
            for (uint32_t k = 0; k < 8; ++k)
                if ((b >> (7 - k)) & 1) entries[b] |= uint64_t(1) << (8 * k);
    }
};
// Being constexpr, the table is computed at compile time and needs no setup call.
constexpr BitSpread kBitSpread;

// Pixel values from plane rows (plane 0 the lowest bit), eight pixels and up
// to eight planes per step.
void GatherPlanes(uint32_t* values, const uint8_t* row, uint32_t planeRowBytes, uint32_t planes, uint32_t width) {
    const uint32_t groups = (width + 7) / 8;
    // Planes are taken in batches of eight because a packed byte holds eight bits per pixel; 24
    // planes take three passes over the row.
    for (uint32_t base = 0; base < planes; base += 8) {
        const uint32_t last = planes - base < 8 ? planes : base + 8;
        for (uint32_t g = 0; g < groups; ++g) {
            uint64_t packed = 0;
            // Each table byte is 0 or 1, so a shift of up to 7 stays inside its pixel's byte and
            // the planes do not disturb each other.
            for (uint32_t p = base; p < last; ++p) packed |= kBitSpread.entries[row[p * planeRowBytes + g]] << (p - base);
            // The last group may be partial: a width of 10 makes two groups, and the second writes
            // only 2 pixels.
            const uint32_t count = width - 8 * g < 8 ? width - 8 * g : 8;
            uint32_t* out = values + 8 * g;
            // The first batch assigns and so replaces the values of the row before; later batches
            // add their bits above it.
            if (base == 0) {
                for (uint32_t k = 0; k < count; ++k, packed >>= 8) out[k] = uint32_t(packed & 255);
            } else {
                for (uint32_t k = 0; k < count; ++k, packed >>= 8) out[k] |= uint32_t(packed & 255) << base;
            }
        }
    }
}

void MaskFromPlane(uint8_t* mask, const uint8_t* planeRow, uint32_t width) {
    const uint32_t groups = (width + 7) / 8;
    for (uint32_t g = 0; g < groups; ++g) {
        // Multiplying by 255 turns each byte of 1 into 255 without a carry into the next, giving
        // 255 where the mask bit is set and 0 elsewhere.
        uint64_t bytes = kBitSpread.entries[planeRow[g]] * 255;
        const uint32_t count = width - 8 * g < 8 ? width - 8 * g : 8;
        for (uint32_t k = 0; k < count; ++k, bytes >>= 8) mask[8 * g + k] = uint8_t(bytes);
    }
}

// Widens a four-bit level to eight bits over the full range: 0 stays 0, 8 becomes 136 and 15
// becomes 255.
uint32_t Nibble17(uint32_t colour, uint32_t shift) { return ((colour >> shift) & 15) * 17; }
// One hold-and-modify pixel: kind 0 takes the palette entry, 1 sets blue, 2
// red and 3 green of the previous colour to the level. Chosen by table
// lookups rather than branches, since neighbouring pixels change kind at
// random.
uint32_t HoldAndModify(uint32_t previous, uint32_t entry, uint32_t kind, uint32_t level) {
    // Each mask clears just the channel that its kind replaces. From 0xFF112233, kind 2 with level
    // 0xAA gives 0xFFAA2233. The first element has no effect on the result, since kind 0 returns
    // the palette entry.
    static const uint32_t kKept[4] = {0, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
    static const uint8_t kShift[4] = {0, 0, 16, 8};
    const uint32_t modified = (previous & kKept[kind]) | level << kShift[kind];
    return kind ? modified : entry;
}

// How the rows of one sub-image are stored.
struct Layout {
    uint32_t width, height;
    uint32_t planeRowBytes;  // ILBM and ACBM
    uint32_t rowBytes;       // bytes unpacked per row
    uint32_t storedPlanes;   // planes plus the mask plane
    uint32_t acbmPlaneSize;  // bytes of one whole ACBM plane
    uint8_t masking;         // the thumbnail has no mask
};

// False when the sub-image has no rows this decoder can take.
bool PlanRows(const IffPicture& picture, uint32_t index, Layout* layout, Source* source) {
    // The thumbnail has its own size and data but shares the picture's plane count, compression
    // and form type.
    if (index == 1) {
        if (!picture.tiny) return false;
        layout->width = picture.tinyWidth;
        layout->height = picture.tinyHeight;
        *source = {picture.tiny, picture.tiny + (picture.tinySize - 4)};
        layout->masking = 0;
    } else {
        layout->width = picture.width;
        layout->height = picture.height;
        *source = {picture.body, picture.body + picture.bodySize};
        layout->masking = picture.masking;
    }
    // The width limit matters for memory: DecodeIff unpacks into row buffers of fixed size for
    // kIffMaxWidth pixels.
    if (layout->width == 0 || layout->width > kIffMaxWidth) return false;
    const uint32_t planes = picture.planes;
    // Plane rows are padded to whole 16-bit words, so 17 pixels take 4 bytes and 320 take 40.
    layout->planeRowBytes = (layout->width + 15) / 16 * 2;
    layout->storedPlanes = planes + (layout->masking == 1 ? 1 : 0);
    if (picture.formType == kIffFormPbm) {
        // Chunky rows use whole bytes per pixel and are padded to an even length: 5 pixels of 8
        // planes take 6 bytes.
        layout->rowBytes = (layout->width * ((planes + 7) / 8) + 1) & ~1u;
    } else {
        // The planes of one row lie one after another, mask plane last: 320 pixels with 5 planes
        // and a mask take 240 bytes.
        layout->rowBytes = layout->planeRowBytes * layout->storedPlanes;
    }
    layout->acbmPlaneSize = ((layout->width + 15) & ~15u) * layout->height / 8;
    return true;
}

// The stored bytes of row y: ACBM rows are gathered from each plane, the
// others follow one another, packed or not.
void ReadRowBytes(const IffPicture& picture, const Layout& layout, Source* source, uint32_t y, uint8_t* row) {
    if (picture.formType == kIffFormAcbm) {
        for (uint32_t p = 0; p < layout.storedPlanes; ++p) {
            // In a 320 x 200 picture each plane takes 8000 bytes, so row 2 of plane 1 starts at
            // 8080. The offset counts from the start of the body, which is why the source does not
            // advance in this branch.
            const uint64_t offset = uint64_t(p) * layout.acbmPlaneSize + uint64_t(y) * layout.planeRowBytes;
            // Begins as an empty range, so a plane row that starts past the end of the data reads
            // as zeros.
            Source plane = {source->end, source->end};
            if (offset < uint64_t(source->end - source->at)) plane.at = source->at + offset;
            ReadRaw(&plane, row + p * layout.planeRowBytes, layout.planeRowBytes);
        }
    } else if (picture.compression == 1) {
        ReadByteRun1(source, row, layout.rowBytes);
    } else {
        ReadRaw(source, row, layout.rowBytes);
    }
}

// Pixel values (chunky bytes big-endian, or bit planes) and the mask of one row.
void RowValuesAndMask(const IffPicture& picture, const Layout& layout, const uint8_t* row, uint32_t* values,
                      uint8_t* mask) {
    const uint32_t planes = picture.planes, width = layout.width;
    if (picture.formType == kIffFormPbm) {
        const uint32_t bytesPerPixel = (planes + 7) / 8;
        const uint8_t* at = row;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t value = 0;
            for (uint32_t b = 0; b < bytesPerPixel; ++b) value = value << 8 | *at++;
            values[x] = value;
        }
    } else {
        GatherPlanes(values, row, layout.planeRowBytes, planes, width);
    }
    if (layout.masking == 1 && picture.formType != kIffFormPbm) {
        // The mask plane directly follows the colour planes in the unpacked row.
        MaskFromPlane(mask, row + planes * layout.planeRowBytes, width);
    } else if (layout.masking == 2) {
        // The transparent colour is compared with the raw pixel value, before any palette lookup.
        for (uint32_t x = 0; x < width; ++x) mask[x] = values[x] == picture.transparentColor ? 0 : 255;
    } else {
        FillBytes(mask, 255, width);
    }
}

// Loads the 16 colours of the line palette for row y and gives the index of
// the next one: rows counted from the bottom move on after even rows.
uint32_t LoadLinePalette(const IffPicture& picture, uint32_t height, uint32_t y, uint32_t lineIndex,
                         uint32_t* palette) {
    const uint32_t last = picture.linePaletteCount - 1u;
    // Past the last palette the last one is used again, so the read stays inside the chunk
    // whatever the row index.
    const uint8_t* colours = picture.linePalettes + 32 * (lineIndex < last ? lineIndex : last);
    for (uint32_t i = 0; i < 16; ++i) {
        // Each colour is a big-endian word with four bits per channel: 0x0F80 becomes 0xFFFF8800.
        const uint32_t c = ReadBe16(colours + 2 * i);
        palette[i] = 0xFF000000u | Nibble17(c, 8) << 16 | Nibble17(c, 4) << 8 | Nibble17(c, 0);
    }
    // With a palette for each row the index moves on every time. Otherwise two rows share one: at
    // height 400, rows 0 and 1 use palette 0, and the index moves on after row 1.
    if (height <= picture.linePaletteCount || ((height - 1 - y) & 1) == 0) ++lineIndex;
    return lineIndex;
}

// One output row from the row's values and mask in the picture's type.
void WriteRow(IffImageType type, const uint32_t* values, const uint8_t* mask, const uint32_t* palette,
              uint32_t width, uint32_t* out) {
    switch (type) {
    case IffImageType::Indexed:
    case IffImageType::ExtraHalfBrite:
    case IffImageType::LinePalette16:
        // The index is held to the 256 entries that DecodeIff provides; masked pixels become fully
        // zero.
        for (uint32_t x = 0; x < width; ++x) out[x] = mask[x] ? palette[values[x] & 255] : 0;
        break;
    case IffImageType::IffHam6:
    case IffImageType::LinePaletteHam6: {
        // The held colour starts again from palette entry 0 in each row, so errors do not spread
        // downwards.
        uint32_t previous = palette[0];
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = values[x];
            // The low four bits are the colour or level and the two above them the kind. With only
            // 5 planes the upper kind bit is 0, which leaves palette colours and changes of blue.
            previous = HoldAndModify(previous, palette[v & 15], v >> 4 & 3, (v & 15) * 17);
            // The held colour is updated under transparent pixels too, because the next pixel may
            // build on it.
            out[x] = mask[x] ? previous : 0;
        }
        break;
    }
    case IffImageType::IffHam8: {
        uint32_t previous = palette[0];
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = values[x] & 255;
            // Six bits are widened to eight by repeating the top two at the bottom: 63 becomes 255
            // and 32 becomes 130.
            previous = HoldAndModify(previous, palette[v & 63], v >> 6, (v & 63) << 2 | (v & 63) >> 4);
            out[x] = mask[x] ? previous : 0;
        }
        break;
    }
    case IffImageType::IffGray8:
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t g = values[x] & 255;
            out[x] = mask[x] ? 0xFF000000u | g << 16 | g << 8 | g : 0;
        }
        break;
    case IffImageType::Rgb24:
    case IffImageType::Rgba32: {
        const bool alpha = type == IffImageType::Rgba32;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = values[x];
            const uint32_t a = alpha ? v >> 24 : 255;
            // The lowest value byte goes to red and the third to blue: 0xCC8844 from 24 planes is
            // written as 0xFF4488CC.
            const uint32_t colour = a << 24 | (v & 255) << 16 | (v & 0xFF00) | ((v >> 16) & 255);
            out[x] = mask[x] ? colour : 0;
        }
        break;
    }
    default: break;
    }
}

}  // namespace

// Draws one sub-image into width x height pixels as given by IffSubImageInfo, or one pixel per
// stored colour for a bare palette. Pixel data that ends early does not fail; the missing part is
// decoded from zeros.
bool DecodeIff(const IffPicture& picture, uint32_t index, uint32_t* destination) {
    if (index >= IffSubImageCount(picture)) return false;
    if (!picture.body || picture.width == 0 || picture.type == IffImageType::PaletteOnly) {
        if (index != 0) return false;
        PaletteFromRgb(destination, picture.colorMap, picture.colorMapSize);
        return true;
    }
    Layout layout;
    Source source;
    if (!PlanRows(picture, index, &layout, &source)) return false;

    // Room for 32 colour planes and a mask plane at the greatest width that PlanRows accepts.
    uint8_t row[33 * (kIffMaxWidth / 8)];
    uint32_t values[kIffMaxWidth];
    uint8_t mask[kIffMaxWidth];
    uint32_t palette[256];
    // Pixel values beyond the base palette thereby draw as transparent instead of reading
    // undefined entries.
    FillBytes(palette, 0, sizeof(palette));
    BasePalette(picture, palette);
    const bool linePalettes = picture.linePalettes && (picture.type == IffImageType::LinePalette16 ||
                                                       picture.type == IffImageType::LinePaletteHam6);
    uint32_t lineIndex = 0;
    const uint32_t width = layout.width, height = layout.height;
    // Rows are taken in file order, since a packed row can only be found by unpacking the one
    // before it and the line palette index also carries over.
    for (uint32_t y = 0; y < height; ++y) {
        ReadRowBytes(picture, layout, &source, y, row);
        RowValuesAndMask(picture, layout, row, values, mask);
        // Must come before WriteRow, as it replaces entries 0 to 15 with this row's colours.
        if (linePalettes) lineIndex = LoadLinePalette(picture, height, y, lineIndex, palette);
        // The first stored row is the top one and goes to the end of the bottom-up destination: of
        // 200 rows, row 0 lands at 199.
        WriteRow(picture.type, values, mask, palette, width, destination + size_t(height - 1 - y) * width);
    }
    return true;
}

// The destination needs room for IffPaletteSize entries. Pictures in true colour, grey or with
// line palettes give false and leave it untouched.
bool IffPalette(const IffPicture& picture, uint32_t* destination) {
    if (IffPaletteSize(picture) == 0) return false;
    BasePalette(picture, destination);
    return true;
}

// The image document: the one front door to every raster reader. It
// recognises the kind, dispatches the parse and answers the same questions
// about any document: sub-images, their info, pixels, palettes, release.
// Documents point into the caller's bytes, which must outlive them.
#pragma once

#include "image/bmp.h"
#include "image/did_sprite.h"
#include "image/icon.h"
#include "image/iff.h"
#include "image/image_types.h"
#include "image/pcx.h"
#include "image/sprite.h"
#include "image/tim.h"
#include "image/wad.h"

struct ImageDocument {
    uint32_t kind;  // ImageKind; written last, so a failed parse reads as 0
    union {
        BmpImage bmp;
        IconFile icon;
        const uint8_t* rawWar;  // the file's first byte
        DidSpriteFile did;
        HlSprite sprite;
        WadArchive wad;
        IffPicture iff;
        TimImage tim;
        PcxImage pcx;
    };
};

ImageKind DetectImageKind(const uint8_t* bytes, uint64_t count);
bool ParseImage(ImageDocument* document, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink);
uint32_t SubImageCount(const ImageDocument& document);
SubImageInfo GetSubImageInfo(const ImageDocument& document, uint32_t index);
// WAD items' names and mip levels; no name (null bytes) for every other kind.
SubImageName GetSubImageName(const ImageDocument& document, uint32_t index);
// The destination holds width x height pixels of GetSubImageInfo.
bool DecodeSubImage(const ImageDocument& document, uint32_t index, uint32_t* destination, const DiagnosticSink* sink);
// Sub-images that decode a run of rows on their own, so that a caller can go
// through a large picture a strip at a time instead of holding it whole.
bool CanDecodeSubImageRows(const ImageDocument& document, uint32_t index);
// Rows firstRow to firstRow + rowCount - 1 of the sub-image, counted from the
// bottom as in DecodeSubImage, into width x rowCount pixels; the same pixels
// DecodeSubImage gives those rows. False when CanDecodeSubImageRows is false
// or the rows lie outside the sub-image.
bool DecodeSubImageRows(const ImageDocument& document, uint32_t index, uint32_t firstRow, uint32_t rowCount,
                        uint32_t* destination);
// Sub-images that decode only from the start (run-length bitmaps) but can
// hand their rows to a row sink as they are finished, through a window of
// windowRows rows (at least kBmpRunWindowRows, or the whole height) instead of a whole frame.
bool CanDecodeSubImageInWindow(const ImageDocument& document, uint32_t index);
// The rows of DecodeSubImage, bottom row first. False when
// CanDecodeSubImageInWindow is false, the window is too small, a report was
// answered with stop or the row sink stopped.
bool DecodeSubImageInWindow(const ImageDocument& document, uint32_t index, uint32_t* window, uint32_t windowRows,
                            const RowSink& rowSink, const DiagnosticSink* sink);
// The palette indices of a sub-image whose file stores 8-bit indices into
// its 256-entry palette (WAD items with a palette, sprite and DID frames, raw
// pictures): width x height bytes, bottom-up as DecodeSubImage. False for
// every other sub-image, whose pixels then say what they are.
bool DecodeSubImageIndices(const ImageDocument& document, uint32_t index, uint8_t* destination);
// Room for 256 entries.
bool GetSubImagePalette(const ImageDocument& document, uint32_t index, uint32_t* palette);
void ReleaseImage(ImageDocument* document);

// What the mesh thumbnailer decodes itself for scene textures: bitmaps, then
// TIM images, nothing else, with no sink.
ImageKind DetectTextureKind(const uint8_t* bytes, uint64_t count);
bool ParseTextureImage(ImageDocument* document, const uint8_t* first, const uint8_t* end);

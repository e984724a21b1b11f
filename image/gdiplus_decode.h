// Texture files that no decoder of our own reads (JPEG, PNG, GIF, TIFF and the
// like) decoded by the platform's GDI+ into the pixels of a texture. Used only
// for scene textures, which the GPU half makes of the pixels; the viewer never
// shows such a file as an image document. Windows only.
#pragma once

#include "foundation/types.h"

// A counted start, safe from any thread: the first caller starts GDI+, the
// others share it; false when it does not start (then StopGdiPlus must not
// follow). Each successful start is balanced by one StopGdiPlus, and the
// last of them shuts GDI+ down.
bool StartGdiPlus();
void StopGdiPlus();
// How many starts are not yet balanced (0: GDI+ is not started by us).
uint32_t GdiPlusUserCount();

// The flat GDI+ interface's record of a locked bitmap (UINT, INT, UINT_PTR).
struct GdiPlusBitmapData {
    uint32_t width;
    uint32_t height;
    int32_t stride;
    int32_t pixelFormat;
    void* scan0;
    uintptr_t reserved;
};
static_assert(sizeof(GdiPlusBitmapData) == 16 + 2 * sizeof(void*), "the GDI+ BitmapData layout");

// A decoded picture, still locked in its GDI+ bitmap: bytes B, G, R, A with
// the colours premultiplied, rows bottom-up stride bytes apart.
struct GdiPlusPixels {
    uint8_t* rows;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    void* bitmap;  // the GDI+ bitmap that holds the lock
    GdiPlusBitmapData locked;
};

// Decodes the file with GDI+ into the pixels of a B8G8R8A8 texture, rows
// bottom-up and colours premultiplied, as the own decoders deliver theirs.
// Sets *hasTransparency to 1 when any pixel is not fully opaque (never clears
// it). GDI+ must be started. False on any failure, without a report; true
// leaves the pixels to ReleaseGdiPlusPixels.
bool DecodeWithGdiPlus(GdiPlusPixels* pixels, const Utf16* path, uint8_t* hasTransparency);
// Unlocks and disposes of the bitmap.
void ReleaseGdiPlusPixels(GdiPlusPixels* pixels);

// What the decoder does to the locked pixels (bytes B, G, R, A with straight
// alpha, rows top-down stride bytes apart): every pixel whose alpha a is below
// 255 gets each colour channel c replaced by floor(c x a / 255) and sets the
// flag; then the rows are reversed through the scratch row (width x 4 bytes).
void PremultiplyAndFlipRows(uint8_t* firstRow, uint32_t width, uint32_t height, uint32_t stride, uint8_t* scratch,
                            uint8_t* hasTransparency);

/*
 * Turns an image file into a mip-mapped texture, decoding before the device lock is taken so that
 * only the texture creation holds up drawing.
 */
#include "render/gpu/gdiplus_texture.h"

ID3D11ShaderResourceView* LoadTextureWithGdiPlus(ID3D11Device* device, volatile uint32_t* lock,
                                                 uint8_t* hasTransparency, const Utf16* path,
                                                 const DiagnosticSink* sink) {
    GdiPlusPixels pixels;
    if (!DecodeWithGdiPlus(&pixels, path, hasTransparency)) return nullptr;
    if (lock) LockDevice(lock);
    ID3D11ShaderResourceView* view =
        CreateTexture(device, pixels.width, pixels.height, kOffscreenFormat, true, pixels.rows, pixels.stride, sink);
    if (lock) UnlockDevice(lock);
    // The texture has its own copy by now.
    ReleaseGdiPlusPixels(&pixels);
    return view;
}

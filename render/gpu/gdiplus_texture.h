// Scene textures of files that no decoder of our own reads: GDI+ decodes them
// (image/gdiplus_decode.h) and the pixels become a Direct3D texture. Used only
// by scene preparation. Windows only.
#pragma once

#include "image/gdiplus_decode.h"
#include "render/gpu/render_device.h"

// Decodes the file with GDI+ and makes a mip-mapped B8G8R8A8_UNORM_SRGB texture
// of it, rows bottom-up and colours premultiplied, as the own decoders deliver
// theirs. Sets *hasTransparency to 1 when any pixel is not fully opaque (never
// clears it). The mip chain is generated on the device's immediate context
// under the device lock (null: the caller is the only user of the context).
// GDI+ must be started. Null on any failure; only the texture creation
// reports, through the sink.
ID3D11ShaderResourceView* LoadTextureWithGdiPlus(ID3D11Device* device, volatile uint32_t* lock,
                                                 uint8_t* hasTransparency, const Utf16* path,
                                                 const DiagnosticSink* sink);

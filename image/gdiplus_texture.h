// Texture files that no decoder of our own reads (JPEG, PNG, GIF, TIFF and the
// like) decoded by the platform's GDI+ into a Direct3D texture. Used only by
// scene preparation; the viewer never shows such a file as an image document.
// Windows only.
#pragma once

#include "render/gpu/render_device.h"

// Starts GDI+ into the process-wide token; false when it does not start.
bool StartGdiPlus();
// Shuts GDI+ down and clears the token; nothing when it was not started.
void StopGdiPlus();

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

// What the loader does to the locked pixels (bytes B, G, R, A with straight
// alpha, rows top-down stride bytes apart): every pixel whose alpha a is below
// 255 gets each colour channel c replaced by floor(c x a / 255) and sets the
// flag; then the rows are reversed through the scratch row (width x 4 bytes).
void PremultiplyAndFlipRows(uint8_t* firstRow, uint32_t width, uint32_t height, uint32_t stride, uint8_t* scratch,
                            uint8_t* hasTransparency);

// Pictures written to files through the platform's GDI+ encoders, PNG (with
// alpha) or BMP: what Image > Export and the thumbnail tool write. Windows only.
#pragma once

#include "foundation/types.h"

enum GdiPlusFileType : uint8_t {
    kGdiPlusPng = 0,
    kGdiPlusBmp = 1,
};

// No encoder of the type in the system.
constexpr int kGdiPlusNoEncoder = -1;

// Encodes straight-alpha pixels (A << 24 | R << 16 | G << 8 | B, top row
// first, no padding) into the file; starts and stops GDI+ for the call. 0 on
// success, otherwise the GDI+ status (or kGdiPlusNoEncoder).
int EncodeWithGdiPlus(const Utf16* path, uint32_t* pixels, uint32_t width, uint32_t height, GdiPlusFileType type);

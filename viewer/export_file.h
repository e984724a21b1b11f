// What Image > Export writes, before the platform's encoder sees it: the
// pixels in straight alpha with the top row first, and the default file name.
#pragma once

#include "foundation/types.h"
#include "image/export_alpha.h"

enum ExportFormat : uint8_t {
    kExportPng = 0,
    kExportBmp = 1,
};

// Decoded pixels (A << 24 | R << 16 | G << 8 | B, rows bottom-up) turned in
// place into straight alpha with rows top-down.
void PrepareExportPixels(uint32_t* pixels, uint32_t width, uint32_t height, ExportAlpha alpha);

// The suggested name: the file's name without its extension, then "-" and
// the sub-image index when there are several, then ".png". A named item (a
// WAD texture) is suggested by its name instead of its index, the characters
// a Windows file name cannot hold made "_", and a mip level above 0 follows
// as "-mip1": "halflife-{fence-mip1.png". Written with a zero into out
// (capacity units); false when it does not fit.
bool BuildExportName(Utf16* out, uint32_t capacity, const Utf16* path, uint32_t index, uint32_t subImageCount,
                     const Utf16* itemName = nullptr, uint32_t itemNameLength = 0, uint32_t mipLevel = 0);
// The length of the folder part of the path: up to the last backslash or
// slash (excluded), 0 when there is none.
uint32_t FolderPartLength(const Utf16* path);

// The name the save dialog gave back (capacity units with its zero): one that
// ends in .png or .bmp (any case) is written as that type; any other keeps the
// chosen type, loses trailing dots and gets the type's extension once. False
// when the extension does not fit.
bool FinishExportName(Utf16* name, uint32_t capacity, ExportFormat chosen, ExportFormat* format);

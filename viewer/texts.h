// The viewer's own texts: the window title, the sub-image line of the side
// panel and the palette tooltip, and the small helpers they are written with.
// Each writer puts UTF-16 units at out and gives the position behind them
// (no terminating zero).
#pragma once

#include "foundation/types.h"

// The text behind the last backslash or slash, or the whole path.
const Utf16* FileNamePart(const Utf16* path);

Utf16* WriteAscii(Utf16* out, const char* text);
// Decimal without leading zeros ("0" for zero).
Utf16* WriteDecimal(Utf16* out, uint32_t value);

// File names longer than this many characters are cut and end in an
// ellipsis; a pair of surrogates is one character and is never split.
constexpr uint32_t kTitleNameLimit = 240;
// "Varnok Viewer – " with the name (up to two units a character), room
// included for the ellipsis and a zero.
constexpr uint32_t kWindowTitleCapacity = 16 + 2 * kTitleNameLimit + 2;
// Writes the zero-terminated title for the path into out (kWindowTitleCapacity units).
void BuildWindowTitle(Utf16* out, const Utf16* path);

// "3: Frame (16x8), 8-bit indexed": index, role label, size and format name.
// 10 digits twice and once, the longest label and format name fit.
constexpr uint32_t kSubImageLineCapacity = 128;
void BuildSubImageLine(Utf16* out, uint32_t index, const char* roleLabel, uint32_t width, uint32_t height,
                       const char* formatName);

// A WAD item's name as stored, in UTF-16 (the code page detected as for
// texts of a file), characters below 32 as their control pictures; room for
// 4 units per byte.
constexpr uint32_t kItemNameCapacity = 16 * 4;
Utf16* WriteItemName(Utf16* out, const uint8_t* bytes, uint32_t length);

// The line of a named item: "0: {fence (64x64), 256 colors (8-bit indexed)",
// and for the smaller levels of a mip texture "1: {fence, mip 1 (32x32), ...".
// mipLevel 0 shows no level.
constexpr uint32_t kNamedSubImageLineCapacity = kSubImageLineCapacity + kItemNameCapacity + 8;
void BuildNamedSubImageLine(Utf16* out, uint32_t index, const Utf16* name, uint32_t nameLength, uint32_t mipLevel,
                            uint32_t width, uint32_t height, const char* formatName);

// "Color 17: R 1: G 2: B 3", then " / C 128" when alpha is below 255. The
// colour is A << 24 | R << 16 | G << 8 | B.
constexpr uint32_t kPaletteTooltipCapacity = 64;
void BuildPaletteTooltip(Utf16* out, uint32_t index, uint32_t colour);

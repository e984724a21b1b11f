// Copying what is shown to the clipboard: a 32-bit device-independent bitmap
// with a version-5 header (bit fields, sRGB) and alpha, rows bottom-up.
#pragma once

#include "viewer/viewer_state.h"

// The size of the clipboard block for a picture: the 124-byte header and
// width x 4 x height bytes of rows. False when that does not fit the header's
// 32-bit image size or signed 32-bit width and height.
bool ClipboardBlockSize(uint32_t width, uint32_t height, uint64_t* bytes);

// Fills a block of ClipboardBlockSize bytes: the header, then height rows of
// width x 4 bytes taken from firstRow on, advancing by width x 4 + rowStep
// bytes after each row (a negative step writes a top-down source bottom-up).
void FillClipboardBlock(uint8_t* block, uint32_t width, uint32_t height, const uint8_t* firstRow, intptr_t rowStep);

// Puts the picture on the clipboard with the window as its owner. False (and
// the clipboard untouched) when the size is too large, memory is short or the
// clipboard is held by another program; false after emptying only when the
// system refuses the data. Reports nothing.
bool CopyPixelsToClipboard(HWND owner, uint32_t width, uint32_t height, const uint8_t* firstRow, intptr_t rowStep);

// The sub-image as decoded (not composited; premultiplied kinds stay so);
// decoding failures go to the sink.
bool CopySubImage(HWND owner, const ImageDocument& document, uint32_t index, const DiagnosticSink* sink);

// The Copy command: the current sub-image of a picture, or the 3D view
// rendered afresh at its size on a transparent background. Nothing without a
// document.
void CopyShownPicture(ViewerState* state);

// The image view (class ImageView): one composited sub-image, zoomed in powers
// of two and moved with the mouse, and the bitmap helpers that make pictures.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "foundation/types.h"

LRESULT CALLBACK ImageViewProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam);

// Hands the view a picture (a memory context from CreatePictureContext, now
// the view's) and its size, replacing what it held; clamps and redraws
// without erasing.
void SetImageViewPicture(HWND view, HDC picture, uint32_t width, uint32_t height);
// Deletes the view's picture; the view then paints its background only.
void ClearImageViewPicture(HWND view);
// 1:1 with the picture's middle in the middle of the view.
void CentreImageView(HWND view);

// A memory context compatible with the screen holding a compatible bitmap
// filled from 32-bit B, G, R, A pixels, rows bottom-up or top-down. Null when
// the context cannot be made; a context without bitmap when the bitmap cannot.
HDC CreatePictureContext(const uint32_t* pixels, uint32_t width, uint32_t height, bool topDown);
// Deletes the context and the bitmap it holds.
void DeletePictureContext(HDC context);

// GetSysColor's value as an opaque A << 24 | R << 16 | G << 8 | B colour.
uint32_t OpaqueSystemColour(int index);

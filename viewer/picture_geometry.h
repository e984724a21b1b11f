// Where the image view puts its picture: zoom in powers of two, offsets in
// sixteenths of an image pixel, and the clamping that keeps part of the
// picture in view. A picture unit u shows at client (u - offset) >> shift, so
// shift 4 is 1:1, 3 is 2:1, 1 is 8:1 and 5 is 1:2.
#pragma once

#include "foundation/types.h"

constexpr uint8_t kZoomShiftFinest = 1;  // 8:1
constexpr uint8_t kZoomShiftOneToOne = 4;
constexpr uint8_t kZoomShiftCoarsest = 5;  // 1:2

struct PictureGeometry {
    uint32_t width, height;  // image pixels
    uint8_t zoomShift;
    int32_t offsetX, offsetY;  // picture units
    int32_t clientWidth, clientHeight;
};

struct ClientRect {
    int32_t left, top, right, bottom;
};

// At least 512 units (32 image pixels) of the picture stay inside the view on
// each axis; for a narrower picture its right or bottom edge stays at 512.
void ClampPicture(PictureGeometry* geometry);
// 1:1 with the picture's middle at the client's middle (both halves rounded
// toward zero); then clamped.
void CentrePicture(PictureGeometry* geometry);
// A drag by (dx, dy) client pixels moves the picture with the pointer; clamped.
void DragPicture(PictureGeometry* geometry, int32_t dx, int32_t dy);
// One wheel step about the client point: a delta of 0 or less zooms out, a
// positive one in; the picture point under the pointer stays put. Clamped.
void ZoomPictureAbout(PictureGeometry* geometry, int32_t x, int32_t y, int32_t wheelDelta);
// The picture's rectangle in client coordinates.
ClientRect PicturePlacement(const PictureGeometry* geometry);

// The image view's zoom, offsets and clamping, in picture units (1/16 pixel).
#include "viewer/picture_geometry.h"

namespace {

// Offsets are kept in 32 bits; pictures of the readers are far below the
// 2^27 pixels at which 16 x width would not fit.
int32_t Saturate(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}

// Client pixels to picture units; the multiplication, unlike a shift, is
// defined for negative distances.
int64_t ToUnits(int64_t pixels, uint8_t shift) { return pixels * (int64_t(1) << shift); }

// Example at 1:1: 100 pixels are 1600 units and a 200 pixel client shows 3200. Offset 1500 would
// leave 100 units in view and becomes 1088; offset -3000 becomes -2688. The far edge is tested
// first, so it decides when both limits are broken.
int32_t ClampAxis(int64_t offset, uint32_t pixels, int32_t client, uint8_t shift) {
    const int64_t extent = int64_t(pixels) * 16;
    const int64_t visible = ToUnits(client, shift);
    if (extent - offset < 512) return Saturate(extent - 512);
    if (-offset > visible - 512) return Saturate(512 - visible);
    return Saturate(offset);
}

// The anchor is the picture unit under the pointer. Pointer 100, offset 0, shift 4 to 3: anchor
// 1600, distance -1600 halved to -800, new offset 800; 100 x 8 + 800 is 1600 again.
int32_t ZoomAxis(int32_t offset, int32_t pointer, uint8_t oldShift, uint8_t newShift) {
    const int64_t anchor = ToUnits(pointer, oldShift) + offset;
    int64_t distance = offset - anchor;
    if (newShift > oldShift) distance *= 2;
    if (newShift < oldShift) distance /= 2;  // toward zero
    return Saturate(anchor + distance);
}

}  // namespace

void ClampPicture(PictureGeometry* g) {
    g->offsetX = ClampAxis(g->offsetX, g->width, g->clientWidth, g->zoomShift);
    g->offsetY = ClampAxis(g->offsetY, g->height, g->clientHeight, g->zoomShift);
}

void CentrePicture(PictureGeometry* g) {
    g->zoomShift = kZoomShiftOneToOne;
    // A 101 pixel picture in a 200 pixel client gives (50 - 100) x 16 = -800, so its left edge
    // lies at client 50.
    g->offsetX = Saturate((int64_t(g->width >> 1) - g->clientWidth / 2) * 16);
    g->offsetY = Saturate((int64_t(g->height >> 1) - g->clientHeight / 2) * 16);
    ClampPicture(g);
}

void DragPicture(PictureGeometry* g, int32_t dx, int32_t dy) {
    // Subtracted because a smaller offset moves the picture right: 10 pixels at shift 3 lower it
    // by 80.
    g->offsetX = Saturate(g->offsetX - ToUnits(dx, g->zoomShift));
    g->offsetY = Saturate(g->offsetY - ToUnits(dy, g->zoomShift));
    ClampPicture(g);
}

void ZoomPictureAbout(PictureGeometry* g, int32_t x, int32_t y, int32_t wheelDelta) {
    const uint8_t oldShift = g->zoomShift;
    uint8_t newShift = oldShift;
    if (wheelDelta <= 0 && oldShift < kZoomShiftCoarsest) newShift = uint8_t(oldShift + 1);
    if (wheelDelta > 0 && oldShift > kZoomShiftFinest) newShift = uint8_t(oldShift - 1);
    // At a zoom limit both shifts are equal and ZoomAxis returns the offset unchanged.
    g->offsetX = ZoomAxis(g->offsetX, x, oldShift, newShift);
    g->offsetY = ZoomAxis(g->offsetY, y, oldShift, newShift);
    g->zoomShift = newShift;
    ClampPicture(g);
}

ClientRect PicturePlacement(const PictureGeometry* g) {
    const uint8_t s = g->zoomShift;
    ClientRect r;
    // The shift rounds down for negative values too: offset 10 at shift 4 puts the edge at -1, so
    // a partly hidden pixel still counts.
    r.left = Saturate((-int64_t(g->offsetX)) >> s);
    r.top = Saturate((-int64_t(g->offsetY)) >> s);
    r.right = Saturate((int64_t(g->width) * 16 - g->offsetX) >> s);
    r.bottom = Saturate((int64_t(g->height) * 16 - g->offsetY) >> s);
    return r;
}

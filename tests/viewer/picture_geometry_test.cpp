// The image view's zoom, offsets and clamping.
#include <gtest/gtest.h>

#include "viewer/picture_geometry.h"

namespace {

// Checks the arithmetic that places a picture in a client area: centring, clamping, dragging,
// wheel zoom and the final rectangle. Offsets count sixteenths of a picture pixel, and one client
// pixel covers 1 << zoomShift of them, so a shift of 4 is one-to-one and a smaller shift enlarges.
// An offset is the picture position at the client's left or top edge, so raising it moves the
// picture left or up. This helper leaves both offsets at zero; the tests then set what they need
// and call the function under test.
PictureGeometry Geometry(uint32_t width, uint32_t height, int32_t clientWidth, int32_t clientHeight) {
    PictureGeometry g = {};
    g.width = width;
    g.height = height;
    g.zoomShift = kZoomShiftOneToOne;
    g.clientWidth = clientWidth;
    g.clientHeight = clientHeight;
    return g;
}

TEST(PictureGeometry, CentringPutsTheMiddleInTheMiddleAtOneToOne) {
    PictureGeometry g = Geometry(96, 64, 601, 400);
    // A shift other than 4 shows that centring also resets the zoom.
    g.zoomShift = 2;
    CentrePicture(&g);
    EXPECT_EQ(g.zoomShift, kZoomShiftOneToOne);
    // The odd client width 601 halves to 300, giving -4032 units; the left edge below is then 4032
    // / 16 = 252.
    EXPECT_EQ(g.offsetX, (48 - 300) * 16);
    EXPECT_EQ(g.offsetY, (32 - 200) * 16);
    const ClientRect r = PicturePlacement(&g);
    EXPECT_EQ(r.left, 252);
    EXPECT_EQ(r.top, 168);
    EXPECT_EQ(r.right, 348);
    EXPECT_EQ(r.bottom, 232);
}

TEST(PictureGeometry, ClampingKeeps32PixelsInView) {
    struct Case {
        uint32_t width;
        int32_t client, offset, expected;
    };
    // At this zoom 32 pixels are 512 units, so offsets are held between 512 - client * 16 = -5888
    // and width * 16 - 512. For a width of 16 the upper bound is 256 - 512 = -256, which moves
    // even offset 0.
    const Case cases[] = {
        {1000, 400, 0, 0},                  // inside: kept
        {1000, 400, 16000 - 100, 16000 - 512},  // dragged out to the left
        {1000, 400, -400 * 16, 512 - 400 * 16},  // dragged out to the right
        {16, 400, 0, -256},                 // narrower than 32 pixels: the first rule
        {16, 400, -3000, -3000},
        {16, 400, -7000, 512 - 400 * 16},
    };
    for (const Case& c : cases) {
        PictureGeometry g = Geometry(c.width, c.width, c.client, c.client);
        g.offsetX = g.offsetY = c.offset;
        ClampPicture(&g);
        EXPECT_EQ(g.offsetX, c.expected) << c.width << " " << c.offset;
        EXPECT_EQ(g.offsetY, c.expected) << c.width << " " << c.offset;
    }
}

TEST(PictureGeometry, DragMovesWithThePointerAtEveryZoom) {
    PictureGeometry g = Geometry(2000, 2000, 400, 300);
    g.offsetX = 8000;
    g.offsetY = 8000;
    DragPicture(&g, 10, -5);
    EXPECT_EQ(g.offsetX, 8000 - 160);
    EXPECT_EQ(g.offsetY, 8000 + 80);
    g.zoomShift = 2;  // 4:1
    // Three client pixels are now 3 << 2 = 12 units, where at one-to-one they would be 48.
    DragPicture(&g, 3, 3);
    EXPECT_EQ(g.offsetX, 8000 - 160 - 12);
    EXPECT_EQ(g.offsetY, 8000 + 80 - 12);
}

TEST(PictureGeometry, WheelZoomsAboutThePointerWithinItsLimits) {
    PictureGeometry g = Geometry(4000, 4000, 800, 600);
    g.offsetX = 20000;
    g.offsetY = 12000;
    const int32_t x = 100, y = 50;
    const int32_t unitX = (x << 4) + g.offsetX, unitY = (y << 4) + g.offsetY;  // under the pointer
    // The fourth step finds the shift at its lower limit of 1, and the point under the pointer
    // must still hold.
    const uint8_t zoomIn[] = {3, 2, 1, 1};
    for (uint8_t expected : zoomIn) {
        ZoomPictureAbout(&g, x, y, 120);
        EXPECT_EQ(g.zoomShift, expected);
        // The anchor is 1600 + 20000 = 21600, so at shift 3 the offset has to become 21600 - 800 =
        // 20800.
        EXPECT_EQ((x << g.zoomShift) + g.offsetX, unitX);
        EXPECT_EQ((y << g.zoomShift) + g.offsetY, unitY);
    }
    const uint8_t zoomOut[] = {2, 3, 4, 5, 5};
    for (uint8_t expected : zoomOut) {
        ZoomPictureAbout(&g, x, y, -120);
        EXPECT_EQ(g.zoomShift, expected);
        EXPECT_EQ((x << g.zoomShift) + g.offsetX, unitX);
    }
    ZoomPictureAbout(&g, x, y, 0);  // no delta counts as away from the picture
    EXPECT_EQ(g.zoomShift, 5);
}

// A wheel message of many notches (a free-spinning wheel, a touchpad) or of
// a fraction of one is still one power of two, toward its sign's side, about
// the pointer.
TEST(PictureGeometry, AnyWheelDeltaIsOneStep) {
    struct Case {
        int32_t delta;
        uint8_t shift;  // from 1:1
    };
    const Case cases[] = {{1, 3}, {120, 3}, {32767, 3}, {-1, 5}, {-120, 5}, {-32768, 5}};
    for (const Case& c : cases) {
        PictureGeometry g = Geometry(4000, 4000, 800, 600);
        g.offsetX = 20000;
        g.offsetY = 12000;
        const int32_t x = 300, y = 200;
        const int32_t unitX = (x << 4) + g.offsetX, unitY = (y << 4) + g.offsetY;
        ZoomPictureAbout(&g, x, y, c.delta);
        EXPECT_EQ(g.zoomShift, c.shift) << c.delta;
        EXPECT_EQ((x << g.zoomShift) + g.offsetX, unitX) << c.delta;
        EXPECT_EQ((y << g.zoomShift) + g.offsetY, unitY) << c.delta;
    }
}

TEST(PictureGeometry, PlacementShiftsArithmetically) {
    PictureGeometry g = Geometry(10, 10, 100, 100);
    g.zoomShift = 5;
    g.offsetX = -17;  // -17 >> 5 rounds down
    g.offsetY = 17;
    // Edges are (0 - offset) >> shift and (size * 16 - offset) >> shift: left is 17 >> 5 = 0, and
    // top is -17 >> 5 = -1, where a division would give 0.
    const ClientRect r = PicturePlacement(&g);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, -1);
    EXPECT_EQ(r.right, (160 + 17) >> 5);
    EXPECT_EQ(r.bottom, (160 - 17) >> 5);
}

}  // namespace

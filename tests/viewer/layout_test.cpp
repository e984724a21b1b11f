// The main window's layout arithmetic: half margins, rounding, the column
// split and the options row.
#include <gtest/gtest.h>

#include "viewer/ids.h"
#include "viewer/layout.h"

namespace {

struct PlaceCase {
    Anchor left, right, top, bottom;
    int32_t mx, my;
    PixelRect expected;
};

TEST(Layout, PlaceBetweenHalfMarginsRoundTheFarSideUp) {
    const PlaceCase cases[] = {
        // Full margins on every side.
        {{0, false}, {100, false}, {0, false}, {50, false}, 6, 4, {6, 4, 88, 42}},
        // Half margins: near side mx / 2 down, far side (mx + 1) / 2 up.
        {{10, true}, {100, true}, {20, true}, {60, true}, 7, 5, {13, 22, 83, 35}},
        {{10, true}, {100, true}, {20, true}, {60, true}, 6, 4, {13, 22, 84, 36}},
        // A margin of 1 has no near half and a full far half.
        {{0, true}, {10, true}, {0, true}, {10, true}, 1, 1, {0, 0, 9, 9}},
        // Too small for its margins: negative sizes come out as they are.
        {{0, false}, {5, false}, {0, false}, {3, false}, 4, 4, {4, 4, -3, -5}},
    };
    for (const PlaceCase& c : cases) {
        const PixelRect r = PlaceBetween(c.left, c.right, c.top, c.bottom, c.mx, c.my);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

// Two neighbours sharing a half anchor are exactly one margin apart, for odd
// and even margins.
TEST(Layout, NeighboursOnASharedHalfAnchorAreOneMarginApart) {
    for (int32_t margin = 1; margin <= 9; ++margin) {
        for (int32_t split = 40; split < 44; ++split) {
            const Anchor shared = {split, true};
            const PixelRect left = PlaceBetween({0, false}, shared, {0, false}, {10, false}, margin, margin);
            const PixelRect right = PlaceBetween(shared, {100, false}, {0, false}, {10, false}, margin, margin);
            EXPECT_EQ(right.x - (left.x + left.width), margin) << "margin " << margin << " split " << split;
        }
    }
}

PixelRect Find(const PixelRect* places, uint16_t id) {
    for (uint32_t i = 0; i < kMainControlCount; ++i)
        if (kMainControlIds[i] == id) return places[i];
    ADD_FAILURE() << "no control " << id;
    return {};
}

struct WindowCase {
    int32_t width, height;
    LayoutMetrics metrics;
};

// Typical metrics at 96 dpi with an 8-point shell font (2 x 2 units are 3 x 4
// pixels) and at larger fonts, with the tab control's frame of each.
const WindowCase kWindows[] = {
    {800, 600, {3, 4, 23, 5, 290, 4}},
    {1024, 700, {3, 4, 23, 5, 290, 4}},
    {1200, 900, {5, 7, 38, 8, 483, 6}},
    {1600, 1000, {6, 8, 46, 9, 579, 7}},
    {401, 301, {3, 3, 21, 5, 250, 4}},
};

TEST(Layout, ColumnsAndTheDiagnosticsBand) {
    for (const WindowCase& c : kWindows) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const LayoutMetrics& m = c.metrics;
        const PanelRect panel = {c.width - 200, 30, c.width - 10, c.height - 10};
        PixelRect places[kMainControlCount];
        PlaceMainControls(&m, c.width, c.height, panel, places);

        const PixelRect tabs = Find(places, kControlTabs);
        // The tab control's display area, where the palette view goes, is as
        // wide as the palette view's window: no column of the grid is cut off.
        EXPECT_EQ(tabs.width - m.tabFrameWidth, m.paletteWindowWidth);
        const int32_t split = c.width - RightColumnWidth(&m);
        EXPECT_EQ(tabs.x, split + m.marginX / 2);
        EXPECT_EQ(tabs.x + tabs.width, c.width - m.marginX);
        EXPECT_EQ(tabs.y, m.marginY);
        EXPECT_EQ(tabs.y + tabs.height, c.height - m.marginY);
        const PixelRect direct = PlaceTabControl(&m, c.width, c.height);
        EXPECT_EQ(direct.x, tabs.x);
        EXPECT_EQ(direct.width, tabs.width);

        // The picture's place is shared by the two views and the progress bar.
        const PixelRect view = Find(places, kControlImageView);
        for (uint16_t id : {kControlMeshView, kControlProgress}) {
            const PixelRect other = Find(places, id);
            EXPECT_EQ(other.x, view.x);
            EXPECT_EQ(other.y, view.y);
            EXPECT_EQ(other.width, view.width);
            EXPECT_EQ(other.height, view.height);
        }
        EXPECT_EQ(view.x, m.marginX);
        EXPECT_EQ(view.y, m.marginY);
        EXPECT_EQ(tabs.x - (view.x + view.width), m.marginX);

        // The diagnostics band starts 30 margins (60 dialog units) above the bottom.
        const PixelRect box = Find(places, kControlDiagnostics);
        const int32_t band = c.height - 30 * m.marginY;
        EXPECT_EQ(view.y + view.height, band - (m.marginY + 1) / 2);
        EXPECT_EQ(box.y, band + m.marginY / 2);
        EXPECT_EQ(box.y - (view.y + view.height), m.marginY);
        EXPECT_EQ(box.y + box.height, c.height - m.marginY);
        EXPECT_EQ(box.x, view.x);
        EXPECT_EQ(box.width, view.width);

        for (uint16_t id : {kControlSubImageList, kControlSceneTree, kControlPaletteView, kControlTextureList}) {
            const PixelRect p = Find(places, id);
            EXPECT_EQ(p.x, panel.left) << id;
            EXPECT_EQ(p.y, panel.top) << id;
            EXPECT_EQ(p.width, panel.right - panel.left) << id;
            EXPECT_EQ(p.height, panel.bottom - panel.top) << id;
        }
    }
}

TEST(Layout, OptionsRowSplitsThePanelTowardItsLeft) {
    const LayoutMetrics m = {3, 4, 23, 5, 253, 4};
    struct Case {
        PanelRect panel;
        int32_t split;
    };
    const Case cases[] = {
        {{100, 30, 201, 400}, 150},  // odd width rounds toward the left edge
        {{100, 30, 202, 400}, 151},
        {{100, 30, 90, 400}, 95},    // an inverted panel rounds toward its left edge too
        {{100, 30, 91, 400}, 96},
    };
    for (const Case& c : cases) {
        PixelRect places[kMainControlCount];
        PlaceMainControls(&m, 800, 600, c.panel, places);
        const PixelRect combo = Find(places, kControlSampleCount);
        const PixelRect label = Find(places, kControlSampleLabel);
        EXPECT_EQ(combo.x, c.split + m.marginX / 2) << c.panel.right;
        EXPECT_EQ(combo.x + combo.width, c.panel.right - m.marginX);
        EXPECT_EQ(label.x, c.panel.left + m.marginX);
        EXPECT_EQ(label.x + label.width, c.split - (m.marginX + 1) / 2);
        // Both from one margin below the panel's top to half a margin above
        // one margin plus 14 dialog units.
        for (const PixelRect& r : {combo, label}) {
            EXPECT_EQ(r.y, c.panel.top + m.marginY);
            EXPECT_EQ(r.y + r.height, c.panel.top + m.marginY + m.optionsRowHeight - (m.marginY + 1) / 2);
        }
    }
}

TEST(Layout, StaticLabelShiftKeepsTheBottom) {
    PixelRect label = {10, 20, 30, 40};
    ShiftStaticLabel(&label, 5);
    EXPECT_EQ(label.x, 10);
    EXPECT_EQ(label.y, 25);
    EXPECT_EQ(label.width, 30);
    EXPECT_EQ(label.height, 35);
}

TEST(Layout, PaletteGridClientSize) {
    struct Case {
        int32_t pitch, gap, width, height;
    };
    // 5 and 3 horizontal dialog units at common fonts: P 8 / S 5, P 10 / S 6, P 13 / S 8.
    const Case cases[] = {{8, 3, 259, 67}, {10, 4, 324, 84}, {13, 5, 421, 109}};
    for (const Case& c : cases) {
        int32_t width = 0, height = 0;
        PaletteGridClientSize(c.pitch, c.gap, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

}  // namespace

// Arithmetic of the main window's layout: every control's rectangle from the
// client size, the dialog units and the palette view's size. The window side
// (window_layout.cpp) measures those and moves the controls.
#pragma once

#include "foundation/types.h"
#include "viewer/ids.h"

// One edge of a control: a client position and whether only half a margin
// separates the control from it (so two neighbours sharing the anchor end up
// exactly one margin apart).
struct Anchor {
    int32_t position;
    bool half;
};

struct PixelRect {
    int32_t x, y, width, height;
};

struct PanelRect {
    int32_t left, top, right, bottom;
};

// What the layout needs from the window system, all in pixels.
struct LayoutMetrics {
    int32_t marginX, marginY;   // 2 x 2 dialog units
    int32_t optionsRowHeight;   // 14 vertical dialog units
    int32_t labelShift;         // 3 vertical dialog units
    int32_t paletteWindowWidth; // the palette view's window width
    int32_t tabFrameWidth;      // the tab control's window width less that of its display area
};

// The right column: a tab control whose display area is exactly as wide as
// the palette view, and its margins (half of one toward the split).
int32_t RightColumnWidth(const LayoutMetrics* metrics);

PixelRect PlaceBetween(Anchor left, Anchor right, Anchor top, Anchor bottom, int32_t marginX, int32_t marginY);

// The tab control fills the right column, from the column split to the edges.
PixelRect PlaceTabControl(const LayoutMetrics* metrics, int32_t clientWidth, int32_t clientHeight);

// Every control's rectangle, in creation order (kMainControlIds); panel is the
// tab control's display area. Static labels are not shifted here.
void PlaceMainControls(const LayoutMetrics* metrics, int32_t clientWidth, int32_t clientHeight, PanelRect panel,
                       PixelRect out[kMainControlCount]);

// Lines a label up with the text of the combo box beside it.
void ShiftStaticLabel(PixelRect* rect, int32_t shift);

// The palette view's grid of 32 x 8 cells of pitch P, plus the gap G on the
// right and bottom so the last squares have their frame.
void PaletteGridClientSize(int32_t pitch, int32_t gap, int32_t* width, int32_t* height);

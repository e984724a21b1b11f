// The main window's layout arithmetic: a left column with the picture above the
// diagnostics box, and a right column whose tab control shows the whole
// palette view.
#include "viewer/layout.h"

// Computes the main window's control rectangles by arithmetic alone, without calling the window
// system. Client size and metrics become shared anchors, and four anchors become a rectangle inset
// by whole or half margins. With a margin of 5 and a half anchor at 100, the left neighbour ends
// at 97 and the right one starts at 102. The tab control's rectangle does not depend on the panel,
// so it can be placed first and its display area passed in as the panel.
PixelRect PlaceBetween(Anchor left, Anchor right, Anchor top, Anchor bottom, int32_t marginX, int32_t marginY) {
    PixelRect rect;
    rect.x = left.position + (left.half ? marginX / 2 : marginX);
    rect.y = top.position + (top.half ? marginY / 2 : marginY);
    // The far side rounds up so that a shared half anchor leaves exactly one margin.
    rect.width = right.position - (right.half ? (marginX + 1) / 2 : marginX) - rect.x;
    rect.height = bottom.position - (bottom.half ? (marginY + 1) / 2 : marginY) - rect.y;
    return rect;
}

// Must mirror the insets of PlaceBetween. For palette 300, frame 8 and margin 5 this is 315; in a
// client 1000 wide the split is at 685 and the tab control runs from 687 to 995, exactly 308.
int32_t RightColumnWidth(const LayoutMetrics* metrics) {
    return metrics->paletteWindowWidth + metrics->tabFrameWidth + metrics->marginX + metrics->marginX / 2;
}

namespace {

struct Anchors {
    Anchor right, bottom, zero, split, aboveDiagnostics;
};

Anchors MainAnchors(const LayoutMetrics* metrics, int32_t clientWidth, int32_t clientHeight) {
    Anchors a;
    a.right = {clientWidth, false};
    a.bottom = {clientHeight, false};
    a.zero = {0, false};
    a.split = {clientWidth - RightColumnWidth(metrics), true};
    // 60 dialog units above the bottom.
    a.aboveDiagnostics = {clientHeight - 30 * metrics->marginY, true};
    return a;
}

}  // namespace

PixelRect PlaceTabControl(const LayoutMetrics* metrics, int32_t clientWidth, int32_t clientHeight) {
    const Anchors a = MainAnchors(metrics, clientWidth, clientHeight);
    return PlaceBetween(a.split, a.right, a.zero, a.bottom, metrics->marginX, metrics->marginY);
}

void PlaceMainControls(const LayoutMetrics* metrics, int32_t clientWidth, int32_t clientHeight, PanelRect panel,
                       PixelRect out[kMainControlCount]) {
    const Anchors a = MainAnchors(metrics, clientWidth, clientHeight);
    const int32_t mx = metrics->marginX, my = metrics->marginY;
    const PixelRect view = PlaceBetween(a.zero, a.split, a.zero, a.aboveDiagnostics, mx, my);
    const PixelRect panelRect = {panel.left, panel.top, panel.right - panel.left, panel.bottom - panel.top};

    const Anchor optionsSplit = {panel.left + (panel.right - panel.left) / 2, true};
    const Anchor optionsTop = {panel.top, false};
    // The half anchor takes its share off the row: with my 4 and a row of 28, the controls start 4
    // below the panel's top and are 26 high.
    const Anchor optionsBottom = {panel.top + my + metrics->optionsRowHeight, true};

    for (uint32_t i = 0; i < kMainControlCount; ++i) {
        PixelRect& rect = out[i];
        // Chosen by id, so the result follows whatever order kMainControlIds has.
        switch (kMainControlIds[i]) {
        // These share one place and take turns in it by being shown and hidden.
        case kControlImageView:
        case kControlMeshView:
        case kControlProgress:
            rect = view;
            break;
        case kControlTabs:
            rect = PlaceTabControl(metrics, clientWidth, clientHeight);
            break;
        case kControlDiagnostics:
            rect = PlaceBetween(a.zero, a.split, a.aboveDiagnostics, a.bottom, mx, my);
            break;
        case kControlSubImageList:
        case kControlSceneTree:
        case kControlPaletteView:
        case kControlTextureList:
            rect = panelRect;
            break;
        case kControlSampleCount:
            rect = PlaceBetween(optionsSplit, {panel.right, false}, optionsTop, optionsBottom, mx, my);
            break;
        case kControlSampleLabel:
            rect = PlaceBetween({panel.left, false}, optionsSplit, optionsTop, optionsBottom, mx, my);
            break;
        default:
            rect = {0, 0, 0, 0};
            break;
        }
    }
}

// Moves the top edge down and keeps the bottom: y 34 and height 26 shifted by 6 become 40 and 20.
void ShiftStaticLabel(PixelRect* rect, int32_t shift) {
    rect->y += shift;
    rect->height -= shift;
}

void PaletteGridClientSize(int32_t pitch, int32_t gap, int32_t* width, int32_t* height) {
    *width = 32 * pitch + gap;
    *height = 8 * pitch + gap;
}

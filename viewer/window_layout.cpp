// The window side of the main window's layout: measures dialog units, the
// palette view and the tab control's display area, then moves all controls in
// one deferred batch so that the window repaints once.
#include "viewer/window_layout.h"

#include "viewer/ids.h"
#include "viewer/layout.h"

// MapDialogRect scales by the dialog font of the window, x in quarters and y in eighths of its
// base units. With base units of 8 by 16 pixels, a width of 5 gives 10 pixels and a height of 14
// gives 28. The window must be a dialog box.
SIZE DialogUnitsToPixels(HWND window, int32_t width, int32_t height) {
    RECT rect = {0, 0, width, height};
    MapDialogRect(window, &rect);
    return {rect.right, rect.bottom};
}

SIZE WindowSizeForClient(HWND window, int32_t clientWidth, int32_t clientHeight) {
    RECT rect = {0, 0, clientWidth, clientHeight};
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    // The style test must come first: a child window has a control id where others have a menu, so
    // GetMenu has no defined result for it.
    const BOOL hasMenu = !(style & WS_CHILD) && GetMenu(window) != nullptr;
    AdjustWindowRectEx(&rect, DWORD(style), hasMenu, DWORD(GetWindowLongW(window, GWL_EXSTYLE)));
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// With a horizontal base unit of 8 pixels the pitch is 10 and the square 6, which leaves a gap of
// 4 between squares.
void PaletteCellMetrics(HWND mainWindow, int32_t* pitch, int32_t* square) {
    *pitch = DialogUnitsToPixels(mainWindow, 5, 0).cx;
    *square = DialogUnitsToPixels(mainWindow, 3, 0).cx;
}

namespace {

// The length check also rejects a failed query, which returns 0, and longer names that merely
// start with "Static".
bool IsStaticControl(HWND control) {
    wchar_t name[16];
    const int length = GetClassNameW(control, name, 16);
    return length == 6 && CompareStringOrdinal(name, length, L"Static", 6, TRUE) == CSTR_EQUAL;
}

LayoutMetrics MeasureLayout(HWND window) {
    LayoutMetrics metrics;
    const SIZE margin = DialogUnitsToPixels(window, 2, 2);
    metrics.marginX = margin.cx;
    metrics.marginY = margin.cy;
    metrics.optionsRowHeight = DialogUnitsToPixels(window, 0, 14).cy;
    metrics.labelShift = DialogUnitsToPixels(window, 0, 3).cy;
    int32_t pitch, square;
    PaletteCellMetrics(window, &pitch, &square);
    int32_t gridWidth, gridHeight;
    PaletteGridClientSize(pitch, pitch - square, &gridWidth, &gridHeight);
    metrics.paletteWindowWidth = WindowSizeForClient(GetDlgItem(window, kControlPaletteView), gridWidth, gridHeight).cx;
    // The panels sit in the tab control's display area, inside its frame.
    RECT tabs = {0, 0, 1000, 1000};
    SendMessageW(GetDlgItem(window, kControlTabs), TCM_ADJUSTRECT, TRUE, LPARAM(&tabs));
    metrics.tabFrameWidth = (tabs.right - tabs.left) - 1000;
    return metrics;
}

}  // namespace

void LayOut(ViewerState* state, int32_t clientWidth, int32_t clientHeight) {
    HWND window = state->mainWindow;
    const LayoutMetrics metrics = MeasureLayout(window);

    const PixelRect tabs = PlaceTabControl(&metrics, clientWidth, clientHeight);
    RECT display = {tabs.x, tabs.y, tabs.x + tabs.width, tabs.y + tabs.height};
    // With FALSE the message turns a tab control's window rectangle into its display area. It
    // works on the planned rectangle, so the panel is known before the tab control has moved.
    SendMessageW(GetDlgItem(window, kControlTabs), TCM_ADJUSTRECT, FALSE, LPARAM(&display));
    const PanelRect panel = {display.left, display.top, display.right, display.bottom};

    PixelRect places[kMainControlCount];
    PlaceMainControls(&metrics, clientWidth, clientHeight, panel, places);

    // The count is only a starting size, so skipping absent controls below does no harm.
    HDWP batch = BeginDeferWindowPos(int(kMainControlCount));
    if (!batch) return;
    for (uint32_t i = 0; i < kMainControlCount; ++i) {
        HWND control = GetDlgItem(window, kMainControlIds[i]);
        if (!control) continue;
        PixelRect place = places[i];
        if (IsStaticControl(control)) ShiftStaticLabel(&place, metrics.labelShift);
        // A window too small for its margins gets empty controls, not negative sizes.
        batch = DeferWindowPos(batch, control, nullptr, place.x, place.y, place.width > 0 ? place.width : 0,
                               place.height > 0 ? place.height : 0,
                               SWP_NOZORDER | SWP_NOREDRAW | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
        if (!batch) return;  // the system dropped the batch; nothing was moved
    }
    EndDeferWindowPos(batch);
    // The moves were made with SWP_NOREDRAW, so without this call the old picture would stay on
    // screen.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_ERASE);
}

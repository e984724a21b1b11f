// The palette view's window: the rendered grid, its tooltip and focus redraws.
#include "viewer/palette_view.h"

#include <commctrl.h>

#include "foundation/bytes.h"
#include "foundation/memory.h"
#include "viewer/image_view.h"
#include "viewer/palette_grid.h"
#include "viewer/texts.h"
#include "viewer/views.h"
#include "viewer/window_layout.h"

namespace {

// Renders a palette into a picture once for each SetPalette call and shows a tracking tooltip for
// the entry under the mouse. One zeroed record per window, stored in GWLP_USERDATA by WM_CREATE
// and freed by WM_NCDESTROY, carries the state between messages. SetPalette copies the colours,
// draws the grid and invalidates the window, so painting is only a blit plus filling around it.
// Mouse moves do nothing until SetPalette has made the tooltip and stored at least one colour.
struct PaletteViewState {
    HWND window;
    HDC grid;  // null: no grid
    // 16 bits suffice: RenderGrid accepts a pitch of at most 255, which gives 32 x 255 = 8160 by 8
    // x 255 = 2040 pixels.
    uint16_t gridWidth, gridHeight;
    uint16_t colourCount;
    uint8_t pitch, square;  // P and S, pixels
    HWND tooltip;  // made on first use
    uint32_t colours[kPaletteEntries];
    // Client point at which the tooltip was last shown. -1, -1 is off the grid, so after a reset
    // the next point over a square is handled as new.
    int32_t lastTooltipX, lastTooltipY;
    // Nonzero while a leave request is pending. Windows drops such a request once it has sent
    // WM_MOUSELEAVE, so it must be made again after each leave.
    uint8_t trackingLeave;
};

// Null before WM_CREATE has stored the record and again after WM_NCDESTROY.
PaletteViewState* StateOf(HWND view) {
    return reinterpret_cast<PaletteViewState*>(GetWindowLongPtrW(view, GWLP_USERDATA));
}

LRESULT OnCreate(HWND view) {
    PaletteViewState* state = static_cast<PaletteViewState*>(ProcessAllocZeroed(sizeof(PaletteViewState)));
    // -1 makes the window's creation fail, so no view stays alive without its record.
    if (!state) return -1;
    state->window = view;
    state->lastTooltipX = state->lastTooltipY = -1;
    SetWindowLongPtrW(view, GWLP_USERDATA, LONG_PTR(state));
    return 0;
}

void OnNcDestroy(HWND view, PaletteViewState* state) {
    if (state->grid) DeletePictureContext(state->grid);
    ProcessFree(state);
    // StateOf must not return the freed record, should another message still reach the procedure.
    SetWindowLongPtrW(view, GWLP_USERDATA, 0);
}

// The tooltip control identifies a tool by hwnd and uId together, so each message about it has to
// be built here with the same pair. Tracking with absolute placement means the tip appears only on
// TTM_TRACKACTIVATE, at the point given by TTM_TRACKPOSITION.
TOOLINFOW ToolOf(const PaletteViewState* state) {
    TOOLINFOW tool = {};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = state->window;
    tool.uId = UINT_PTR(state->window);
    return tool;
}

// On failure the handle stays null, and the next SetPalette tries again.
void CreateTooltip(PaletteViewState* state) {
    state->tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, state->window, nullptr,
                                     HINSTANCE(GetWindowLongPtrW(state->window, GWLP_HINSTANCE)), nullptr);
    if (!state->tooltip) return;
    TOOLINFOW tool = ToolOf(state);
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(state->tooltip, TTM_ADDTOOLW, 0, LPARAM(&tool));
}

void HideTooltip(PaletteViewState* state) {
    if (!state->tooltip) return;
    TOOLINFOW tool = ToolOf(state);
    SendMessageW(state->tooltip, TTM_TRACKACTIVATE, FALSE, LPARAM(&tool));
}

// Expects the old grid to be deleted already. Each early return leaves the grid null, and OnPaint
// then fills the window with the face colour.
void RenderGrid(PaletteViewState* state) {
    int32_t pitch = 0, square = 0;
    PaletteCellMetrics(GetParent(state->window), &pitch, &square);
    // The pitch is stored in one byte, and a square larger than the pitch would make the unsigned
    // gap P - S wrap round.
    if (pitch <= 0 || pitch > 255 || square <= 0 || square > pitch) return;
    const uint32_t width = kPaletteColumns * uint32_t(pitch), height = kPaletteRows * uint32_t(pitch);
    uint32_t* pixels = AllocArrayOf<uint32_t>(g_processHeap, uint64_t(width) * height, nullptr);
    if (!pixels) return;  // the view shows its background only
    RenderPaletteGrid(pixels, uint32_t(pitch), uint32_t(square), state->colours, state->colourCount,
                      OpaqueSystemColour(COLOR_BTNFACE));
    state->grid = CreatePictureContext(pixels, width, height, true);
    ProcessFree(pixels);
    state->gridWidth = uint16_t(width);
    state->gridHeight = uint16_t(height);
    state->pitch = uint8_t(pitch);
    state->square = uint8_t(square);
}

// The record may be null here, since the window procedure dispatches WM_PAINT before it checks for
// one.
void OnPaint(HWND view, const PaletteViewState* state) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(view, &paint);
    if (!dc) return;
    HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    if (state && state->grid) {
        BitBlt(dc, 0, 0, state->gridWidth, state->gridHeight, state->grid, 0, 0, SRCCOPY);
        RECT client;
        GetClientRect(view, &client);
        // The two strips do not overlap: the right one has the full height, the lower one ends at
        // the grid's width. A 320 x 80 grid in a 400 x 100 client leaves 320..400 by 0..100 and
        // 0..320 by 80..100.
        const RECT right = {state->gridWidth, 0, client.right, client.bottom};
        const RECT below = {0, state->gridHeight, state->gridWidth, client.bottom};
        FillRect(dc, &right, face);
        FillRect(dc, &below, face);
    } else {
        FillRect(dc, &paint.rcPaint, face);
    }
    EndPaint(view, &paint);
}

void ShowTooltipFor(PaletteViewState* state, int32_t x, int32_t y, int32_t entry) {
    Utf16 text[kPaletteTooltipCapacity];
    BuildPaletteTooltip(text, uint32_t(entry), state->colours[entry]);
    TOOLINFOW tool = ToolOf(state);
    tool.lpszText = reinterpret_cast<wchar_t*>(text);
    // Text and position are set before activation, so the tip does not appear with the previous
    // entry's text or place.
    SendMessageW(state->tooltip, TTM_UPDATETIPTEXTW, 0, LPARAM(&tool));
    POINT at = {x, y};
    ClientToScreen(state->window, &at);
    // Moves the tip left by a cursor width and up by two thirds of its height. With a 32 x 32
    // cursor, screen point (500, 300) becomes (468, 279).
    at.x -= GetSystemMetrics(SM_CXCURSOR);
    at.y -= GetSystemMetrics(SM_CYCURSOR) * 2 / 3;
    SendMessageW(state->tooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    SendMessageW(state->tooltip, TTM_TRACKACTIVATE, TRUE, LPARAM(&tool));
}

void OnMouseMove(PaletteViewState* state, LPARAM lParam) {
    if (!state->colourCount || !state->tooltip) return;
    // The halves are signed: 0xFFFF means -1, which an unsigned read would turn into 65535.
    const int32_t x = int16_t(LOWORD(lParam)), y = int16_t(HIWORD(lParam));
    // Windows also sends WM_MOUSEMOVE without any movement, for instance when a window appears
    // under the pointer. Ignoring a repeated point keeps the tip from being rebuilt each time.
    if (x == state->lastTooltipX && y == state->lastTooltipY) return;
    // The pitch is 0 until a grid has been rendered; PaletteEntryAt answers -1 for that.
    const int32_t entry = PaletteEntryAt(x, y, state->pitch, state->colourCount);
    if (entry < 0) {
        HideTooltip(state);
        return;
    }
    ShowTooltipFor(state, x, y, entry);
    state->lastTooltipX = x;
    state->lastTooltipY = y;
    if (!state->trackingLeave) {
        TRACKMOUSEEVENT track = {};
        track.cbSize = sizeof(track);
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = state->window;
        if (TrackMouseEvent(&track)) state->trackingLeave = 1;
    }
}

void OnMouseLeave(PaletteViewState* state) {
    HideTooltip(state);
    state->trackingLeave = 0;
}

}  // namespace

LRESULT CALLBACK PaletteViewProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) return OnCreate(view);
    PaletteViewState* state = StateOf(view);
    switch (message) {
    case WM_PAINT:
        OnPaint(view, state);
        return 0;
    case WM_ERASEBKGND:
        // Claims the background as erased, which avoids flicker; OnPaint covers the rest of the
        // client area itself.
        return 1;
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        return TRUE;
    case WM_MOUSEACTIVATE:
        return ActivateViewByMouse(view);
    case WM_GETDLGCODE:
        return AnswerKeyQuery(view, lParam);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(view, nullptr, FALSE);
        return 0;
    }
    // Messages such as WM_NCCREATE arrive before WM_CREATE, and the cases below dereference the
    // record.
    if (!state) return DefWindowProcW(view, message, wParam, lParam);
    switch (message) {
    case WM_MOUSEMOVE:
        OnMouseMove(state, lParam);
        return 0;
    case WM_MOUSELEAVE:
        OnMouseLeave(state);
        return 0;
    case WM_NCDESTROY:
        OnNcDestroy(view, state);
        return 0;
    }
    return DefWindowProcW(view, message, wParam, lParam);
}

void SetPalette(HWND view, const uint32_t* entries, uint32_t count) {
    PaletteViewState* state = StateOf(view);
    if (!state) return;
    if (!state->tooltip) CreateTooltip(state);
    if (state->grid) DeletePictureContext(state->grid);
    state->grid = nullptr;
    state->colourCount = 0;
    HideTooltip(state);
    if (!entries) count = 0;
    // Must come before the copy, because the colour array has room for exactly 256 entries.
    if (count > kPaletteEntries) count = kPaletteEntries;
    if (count) CopyBytes(state->colours, entries, count * sizeof(uint32_t));
    state->colourCount = uint16_t(count);
    state->lastTooltipX = state->lastTooltipY = -1;
    // Also done for an empty palette, which gives a grid of background only.
    RenderGrid(state);
    InvalidateRect(view, nullptr, FALSE);
}

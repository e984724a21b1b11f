// The image view's window: painting a stretched picture, dragging, zooming
// about the pointer with the wheel.
#include "viewer/image_view.h"

#include "foundation/memory.h"
#include "viewer/picture_geometry.h"
#include "viewer/views.h"

namespace {

// Runs a window that shows one picture held in a memory device context, and makes and frees such
// contexts. The state is allocated on WM_CREATE, kept in the window's user data and freed on
// WM_NCDESTROY. Size, drag and wheel messages adjust the geometry and invalidate the window;
// WM_PAINT then stretches the picture into the rectangle that the geometry gives. The view owns
// its picture, which is deleted when it is replaced or cleared or when the window goes.
struct ImageViewState {
    HWND window;
    HDC picture;  // null: there is none
    PictureGeometry geometry;  // picture size, zoom, offsets and client size
    uint8_t dragging;
    int32_t lastMouseX, lastMouseY;
};

ImageViewState* StateOf(HWND view) { return reinterpret_cast<ImageViewState*>(GetWindowLongPtrW(view, GWLP_USERDATA)); }

// Signed, because a captured pointer can be left of or above the client area: 0xFFFF must read as
// -1, not 65535.
int32_t PointX(LPARAM lParam) { return int16_t(LOWORD(lParam)); }
int32_t PointY(LPARAM lParam) { return int16_t(HIWORD(lParam)); }

LRESULT OnCreate(HWND view) {
    // Zeroed memory means no picture and no drag. Returning -1 makes the window's creation fail.
    ImageViewState* state = static_cast<ImageViewState*>(ProcessAllocZeroed(sizeof(ImageViewState)));
    if (!state) return -1;
    state->window = view;
    state->geometry.zoomShift = kZoomShiftOneToOne;
    SetWindowLongPtrW(view, GWLP_USERDATA, LONG_PTR(state));
    return 0;
}

void OnNcDestroy(HWND view, ImageViewState* state) {
    if (state->picture) DeletePictureContext(state->picture);
    ProcessFree(state);
    SetWindowLongPtrW(view, GWLP_USERDATA, 0);
}

void FillBand(HDC dc, HBRUSH brush, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const RECT band = {left, top, right, bottom};
    FillRect(dc, &band, brush);
}

// Fills just the bands around the picture, then draws the picture, so no pixel is painted twice
// and nothing flickers. The top and bottom bands span the full width and the side bands just the
// picture's height. In a 100 x 100 client with the picture from 30 to 70 both ways, the left band
// is 0..30 by 30..70 and the top band 0..100 by 0..30.
void PaintPicture(const ImageViewState* state, HDC dc) {
    const PictureGeometry& g = state->geometry;
    const ClientRect r = PicturePlacement(&g);
    HBRUSH workspace = GetSysColorBrush(COLOR_APPWORKSPACE);
    if (r.top > 0) FillBand(dc, workspace, 0, 0, g.clientWidth, r.top);
    if (r.left > 0) FillBand(dc, workspace, 0, r.top, r.left, r.bottom);
    if (r.right < g.clientWidth) FillBand(dc, workspace, r.right, r.top, g.clientWidth, r.bottom);
    if (r.bottom < g.clientHeight) FillBand(dc, workspace, 0, r.bottom, g.clientWidth, g.clientHeight);
    // Drops surplus rows and columns when shrinking instead of combining their colours, the
    // default mode being meant for monochrome pictures.
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, state->picture, 0, 0, int(g.width),
               int(g.height), SRCCOPY);
}

// Also runs without a state or picture. BeginPaint validates the update region; without it the
// system would keep sending WM_PAINT.
void OnPaint(HWND view, const ImageViewState* state) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(view, &paint);
    if (!dc) return;
    if (state && state->picture) {
        PaintPicture(state, dc);
    } else {
        FillRect(dc, &paint.rcPaint, GetSysColorBrush(COLOR_APPWORKSPACE));
    }
    EndPaint(view, &paint);
}

void Redraw(const ImageViewState* state) { InvalidateRect(state->window, nullptr, FALSE); }

void OnSize(ImageViewState* state, LPARAM lParam) {
    state->geometry.clientWidth = LOWORD(lParam);
    state->geometry.clientHeight = HIWORD(lParam);
    ClampPicture(&state->geometry);
    Redraw(state);
}

void OnLeftButtonDown(ImageViewState* state, LPARAM lParam) {
    state->lastMouseX = PointX(lParam);
    state->lastMouseY = PointY(lParam);
    SetCapture(state->window);
    // ShowCursor counts its calls, so a second button-down within a drag must not hide the cursor
    // again: EndDrag shows it once.
    if (!state->dragging) ShowCursor(FALSE);
    state->dragging = 1;
}

// holdsCapture: the view still has the mouse and lets it go; a view whose
// capture was taken must not release the new holder's.
void EndDrag(ImageViewState* state, bool holdsCapture) {
    if (!state->dragging) return;
    // Cleared before the release, because ReleaseCapture sends WM_CAPTURECHANGED back into this
    // window at once. That nested EndDrag then returns here and the cursor count is raised a
    // single time.
    state->dragging = 0;
    if (holdsCapture) ReleaseCapture();
    // The cursor was hidden for the drag; the display count must come back.
    ShowCursor(TRUE);
}

void OnMouseMove(ImageViewState* state, LPARAM lParam) {
    if (!state->dragging || !state->picture) return;
    const int32_t x = PointX(lParam), y = PointY(lParam);
    // Windows also sends move messages when the pointer has not moved; these need no redraw.
    if (x == state->lastMouseX && y == state->lastMouseY) return;
    // The step is taken from the previous message, not from the button-down, so the last position
    // must be updated after each one.
    DragPicture(&state->geometry, x - state->lastMouseX, y - state->lastMouseY);
    state->lastMouseX = x;
    state->lastMouseY = y;
    Redraw(state);
}

void OnMouseWheel(ImageViewState* state, WPARAM wParam, LPARAM lParam) {
    if (!state->picture) return;
    POINT pointer = {PointX(lParam), PointY(lParam)};  // screen coordinates
    // The geometry works in client coordinates, while wheel messages, unlike button and move
    // messages, carry screen ones.
    ScreenToClient(state->window, &pointer);
    ZoomPictureAbout(&state->geometry, pointer.x, pointer.y, GET_WHEEL_DELTA_WPARAM(wParam));
    Redraw(state);
}

}  // namespace

LRESULT CALLBACK ImageViewProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) return OnCreate(view);
    ImageViewState* state = StateOf(view);
    switch (message) {
    case WM_PAINT:
        OnPaint(view, state);
        return 0;
    case WM_ERASEBKGND:
        return 1;  // painting covers everything
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        return TRUE;
    case WM_MOUSEACTIVATE:
        return ActivateViewByMouse(view);
    case WM_GETDLGCODE:
        return AnswerKeyQuery(view, lParam);
    }
    // The handlers below dereference the state, which is null for messages before WM_CREATE and
    // after WM_NCDESTROY has cleared it.
    if (!state) return DefWindowProcW(view, message, wParam, lParam);
    switch (message) {
    case WM_SIZE:
        OnSize(state, lParam);
        return 0;
    case WM_LBUTTONDOWN:
        OnLeftButtonDown(state, lParam);
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(state, lParam);
        return 0;
    case WM_LBUTTONUP:
    case WM_KILLFOCUS:
        EndDrag(state, true);
        return 0;
    // A menu, a message box or another window took the mouse: without the
    // capture no button-up would end the drag.
    case WM_CAPTURECHANGED:
        // lParam is the window gaining the capture. When it is this view, as after a repeated
        // SetCapture, the drag goes on.
        if (HWND(lParam) != view) EndDrag(state, false);
        return 0;
    case WM_CANCELMODE:
        EndDrag(state, true);
        return 0;
    case WM_MOUSEWHEEL:
        OnMouseWheel(state, wParam, lParam);
        return 0;
    case WM_NCDESTROY:
        OnNcDestroy(view, state);
        return 0;
    }
    return DefWindowProcW(view, message, wParam, lParam);
}

// Takes ownership even when the view has no state, in which case the picture is deleted at once.
// It must not be the picture already held, since that one is deleted first. Null is accepted and
// leaves the background showing.
void SetImageViewPicture(HWND view, HDC picture, uint32_t width, uint32_t height) {
    ImageViewState* state = StateOf(view);
    if (!state) {
        if (picture) DeletePictureContext(picture);
        return;
    }
    if (state->picture) DeletePictureContext(state->picture);
    state->picture = picture;
    state->geometry.width = width;
    state->geometry.height = height;
    ClampPicture(&state->geometry);
    Redraw(state);
}

// Leaves zoom and offsets as they are, so they carry over to the next picture unless it is clamped
// or centred.
void ClearImageViewPicture(HWND view) {
    ImageViewState* state = StateOf(view);
    if (!state || !state->picture) return;
    DeletePictureContext(state->picture);
    state->picture = nullptr;
    Redraw(state);
}

void CentreImageView(HWND view) {
    ImageViewState* state = StateOf(view);
    if (!state) return;
    CentrePicture(&state->geometry);
    Redraw(state);
}

HDC CreatePictureContext(const uint32_t* pixels, uint32_t width, uint32_t height, bool topDown) {
    HDC screen = GetDC(nullptr);
    HDC context = CreateCompatibleDC(screen);
    if (context && width <= INT32_MAX && height <= INT32_MAX) {
        // Made from the screen's context: a new memory context holds a monochrome bitmap, and one
        // compatible with it would be monochrome too.
        if (HBITMAP bitmap = CreateCompatibleBitmap(screen, int(width), int(height))) {
            BITMAPINFO info = {};
            info.bmiHeader.biSize = sizeof(info.bmiHeader);
            info.bmiHeader.biWidth = LONG(width);
            // A negative height tells GDI that the first row in memory is the top one.
            info.bmiHeader.biHeight = topDown ? -LONG(height) : LONG(height);
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            info.bmiHeader.biXPelsPerMeter = 100;
            info.bmiHeader.biYPelsPerMeter = 100;
            // SetDIBits requires a bitmap that is not selected into a context, so this comes
            // before SelectObject.
            SetDIBits(screen, bitmap, 0, UINT(height), pixels, &info, DIB_RGB_COLORS);
            SelectObject(context, bitmap);
        }
    }
    ReleaseDC(nullptr, screen);
    return context;
}

// The bitmap's handle is fetched while the context still exists, and the context goes first
// because GDI does not delete a bitmap that is still selected.
void DeletePictureContext(HDC context) {
    HGDIOBJ bitmap = GetCurrentObject(context, OBJ_BITMAP);
    DeleteDC(context);
    // The context's own 1 x 1 bitmap is a stock object, which DeleteObject ignores.
    if (bitmap) DeleteObject(bitmap);
}

// A COLORREF keeps red in its low byte, so the channels change places: 0x00332211 becomes
// 0xFF112233.
uint32_t OpaqueSystemColour(int index) {
    const COLORREF c = GetSysColor(index);
    return 0xFF000000u | uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
}

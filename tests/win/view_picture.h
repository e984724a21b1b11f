// The 3D view's picture as a person sees it: its client area read from the
// screen (the screen's DC in this process, which under Wine reads the X root
// window), once the viewer has painted and the picture has stopped changing.
#pragma once

#include <windows.h>

#include <vector>

#include "tests/win/viewer_driver.h"

namespace viewer_test {

// The screen's pixels of a rectangle in screen coordinates, 0x00RRGGBB, top
// row first.
inline Capture CaptureScreen(const RECT& area) {
    HDC screen = GetDC(nullptr);
    const Capture capture =
        CaptureFromDC(screen, area.left, area.top, area.right - area.left, area.bottom - area.top);
    if (screen) ReleaseDC(nullptr, screen);
    return capture;
}

// The client area of a window of the viewer as the screen shows it: the
// viewer is asked to paint what is invalid and to answer, then the screen is
// read until two reads 40 ms apart agree (the system puts painted pixels on
// the screen a little later).
inline Capture ScreenOfWindow(const Viewer& viewer, HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW);
    viewer.Settle();
    RECT area = {};
    GetClientRect(window, &area);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&area), 2);
    Capture capture = CaptureScreen(area);
    for (int attempt = 0; attempt < 50; ++attempt) {
        Sleep(40);
        Capture again = CaptureScreen(area);
        const bool stable = again.pixels == capture.pixels;
        capture = std::move(again);
        if (stable) break;
    }
    return capture;
}

// The 3D view's picture on the screen.
inline Capture ReadViewPicture(const Viewer& viewer) {
    const Capture picture = ScreenOfWindow(viewer, viewer.Control(17));
    if (picture.pixels.empty()) ADD_FAILURE() << "the 3D view shows nothing on the screen";
    return picture;
}

}  // namespace viewer_test

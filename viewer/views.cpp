// The three view classes of the main window, the keyboard protocol they share
// with it, and the 3D view's window procedure, which hands its messages to
// the mesh view's record.
#include "viewer/views.h"

#include "render/gpu/mesh_view.h"
#include "viewer/image_view.h"
#include "viewer/palette_view.h"

namespace {

// Positions of mouse messages are the signed halves of the point.
int32_t PointX(LPARAM lParam) { return int16_t(LOWORD(lParam)); }
int32_t PointY(LPARAM lParam) { return int16_t(HIWORD(lParam)); }

LRESULT MeshViewMessage(HWND view, MeshViewState* state, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        ReleaseMeshViewObjects(state);
        return 0;
    case WM_SIZE:
        ResizeMeshView(state, LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_PAINT:
        PaintMeshView(state);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        BeginMeshViewDrag(state, message == WM_LBUTTONDOWN, PointX(lParam), PointY(lParam));
        return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        EndMeshViewDrag(state, message == WM_LBUTTONUP);
        return 0;
    case WM_MOUSEMOVE:
        MoveMeshViewMouse(state, PointX(lParam), PointY(lParam));
        return 0;
    case WM_MOUSEWHEEL:
        TurnMeshViewWheel(state, int16_t(HIWORD(wParam)));
        return 0;
    case WM_SETCURSOR:
        SetMeshViewCursor(state);
        return TRUE;
    case WM_KILLFOCUS:
    case WM_CANCELMODE:
        CancelMeshViewDrag(state, true);
        return 0;
    // A menu, a message box or another window took the mouse.
    case WM_CAPTURECHANGED:
        if (HWND(lParam) != view) CancelMeshViewDrag(state, false);
        return 0;
    }
    return DefWindowProcW(view, message, wParam, lParam);
}

LRESULT CALLBACK MeshViewProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        return CreateMeshViewState(view) ? 0 : -1;
    case WM_NCDESTROY:
        FreeMeshViewState(view);
        return 0;
    case WM_MOUSEACTIVATE:
        return ActivateViewByMouse(view);
    case WM_GETDLGCODE:
        return AnswerKeyQuery(view, lParam);
    case WM_KEYDOWN:
    case WM_KEYUP:
        return 0;  // the keys are the main window's
    case WM_ERASEBKGND:
        return 1;  // painting covers everything
    }
    if (MeshViewState* state = MeshViewStateOf(view)) return MeshViewMessage(view, state, message, wParam, lParam);
    return DefWindowProcW(view, message, wParam, lParam);
}

void RegisterViewClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW viewClass = {};
    viewClass.cbSize = sizeof(viewClass);
    viewClass.lpfnWndProc = procedure;
    viewClass.hInstance = instance;
    viewClass.lpszClassName = name;
    RegisterClassExW(&viewClass);  // a failure shows as a missing control, nothing more
}

}  // namespace

void RegisterViewClasses(HINSTANCE instance) {
    RegisterViewClass(instance, L"PaletteView", PaletteViewProc);
    RegisterViewClass(instance, L"MeshView", MeshViewProc);
    RegisterViewClass(instance, L"ImageView", ImageViewProc);
}

LRESULT ActivateViewByMouse(HWND view) {
    // The main window is the views' parent.
    SendMessageW(GetParent(view), WM_NEXTDLGCTL, WPARAM(view), TRUE);
    return MA_ACTIVATE;
}

LRESULT AnswerKeyQuery(HWND view, LPARAM queriedMessage) {
    const MSG* queried = reinterpret_cast<const MSG*>(queriedMessage);
    if (!queried) return DLGC_WANTALLKEYS;
    const LRESULT answer = SendMessageW(GetParent(view), queried->message, queried->wParam, queried->lParam);
    // Otherwise the dialog manager handles the key itself (Tab, for one).
    return answer == 0 ? DLGC_WANTALLKEYS : 0;
}

void SetMeshViewSink(HWND view, const DiagnosticSink* sink) {
    if (MeshViewState* state = MeshViewStateOf(view)) state->sink = sink;
}

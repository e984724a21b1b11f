// Window procedures of the three views. Until the picture, palette and 3D
// drawing exist, each paints the workspace colour and follows the keyboard
// protocol, so the main window's keys and focus work with any view focused.
#include "viewer/views.h"

namespace {

// The main window is the views' parent.
LRESULT OnMouseActivate(HWND view) {
    SendMessageW(GetParent(view), WM_NEXTDLGCTL, WPARAM(view), TRUE);
    return MA_ACTIVATE;
}

LRESULT OnPaint(HWND view) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(view, &paint);
    if (dc) {
        FillRect(dc, &paint.rcPaint, GetSysColorBrush(COLOR_APPWORKSPACE));
        EndPaint(view, &paint);
    }
    return 0;
}

LRESULT CommonViewMessage(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        return TRUE;
    case WM_MOUSEACTIVATE:
        return OnMouseActivate(view);
    case WM_GETDLGCODE:
        return AnswerKeyQuery(view, lParam);
    case WM_ERASEBKGND:
        return 1;  // painting covers everything
    case WM_PAINT:
        return OnPaint(view);
    }
    return DefWindowProcW(view, message, wParam, lParam);
}

LRESULT CALLBACK ImageViewProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
    return CommonViewMessage(view, message, wParam, lParam);
}

LRESULT CALLBACK PaletteViewProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
    return CommonViewMessage(view, message, wParam, lParam);
}

LRESULT CALLBACK MeshViewProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
    return CommonViewMessage(view, message, wParam, lParam);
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

LRESULT AnswerKeyQuery(HWND view, LPARAM queriedMessage) {
    const MSG* queried = reinterpret_cast<const MSG*>(queriedMessage);
    if (!queried) return DLGC_WANTALLKEYS;
    const LRESULT answer = SendMessageW(GetParent(view), queried->message, queried->wParam, queried->lParam);
    // Otherwise the dialog manager handles the key itself (Tab, for one).
    return answer == 0 ? DLGC_WANTALLKEYS : 0;
}

void SetMeshViewSink(HWND view, const DiagnosticSink* sink) {
    SetWindowLongPtrW(view, GWLP_USERDATA, LONG_PTR(sink));
}

// The three view classes of the main window, the keyboard protocol they share
// with it, and the 3D view's window until its drawing and camera moves exist:
// it keeps its record (device, scene), follows its size and paints the
// workspace colour.
#include "viewer/views.h"

#include "render/gpu/mesh_view.h"
#include "render/gpu/render_pipeline.h"
#include "viewer/image_view.h"
#include "viewer/palette_view.h"

namespace {

LRESULT OnMeshViewPaint(HWND view) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(view, &paint);
    if (dc) {
        FillRect(dc, &paint.rcPaint, GetSysColorBrush(COLOR_APPWORKSPACE));
        EndPaint(view, &paint);
    }
    return 0;
}

// The swap chain follows the window's size; a failed resize drops the device
// (the next scene preparation makes a new one).
void OnMeshViewSize(MeshViewState* state, LPARAM lParam) {
    const int32_t width = LOWORD(lParam), height = HIWORD(lParam);
    if (!width || !height) return;
    LockDevice(&state->deviceLock);
    if (state->device.device &&
        !ResizeWindowTarget(state->device.context, &state->windowTarget, state->sink)) {
        ReleaseWindowTarget(&state->windowTarget);
        ReleasePipeline(&state->device);
        ReleaseDevice(&state->device);
    }
    state->clientWidth = width;
    state->clientHeight = height;
    UnlockDevice(&state->deviceLock);
}

LRESULT CALLBACK MeshViewProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        return CreateMeshViewState(view) ? 0 : -1;
    case WM_DESTROY:
        if (MeshViewState* state = MeshViewStateOf(view)) ReleaseMeshViewObjects(state);
        return 0;
    case WM_NCDESTROY:
        FreeMeshViewState(view);
        return 0;
    case WM_SIZE:
        if (MeshViewState* state = MeshViewStateOf(view)) OnMeshViewSize(state, lParam);
        return 0;
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        return TRUE;
    case WM_MOUSEACTIVATE:
        return ActivateViewByMouse(view);
    case WM_GETDLGCODE:
        return AnswerKeyQuery(view, lParam);
    case WM_ERASEBKGND:
        return 1;  // painting covers everything
    case WM_PAINT:
        return OnMeshViewPaint(view);
    }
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

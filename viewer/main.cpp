// The viewer's main routine: COM, the view classes, menu and accelerators and
// the main window from in-memory templates, then the message loop.
#include "viewer/main.h"

#include "render/gpu/mesh_view.h"
#include "viewer/ids.h"
#include "viewer/load.h"
#include "viewer/main_window.h"
#include "viewer/navigator.h"
#include "viewer/templates.h"
#include "viewer/viewer_state.h"
#include "viewer/views.h"

#include <objbase.h>
#include <shellapi.h>

// The portable templates carry the system's values themselves.
static_assert(kStyleOverlappedWindow == WS_OVERLAPPEDWINDOW, "window style");
static_assert(kStyleShellFont == DS_SHELLFONT && kExStyleAcceptFiles == WS_EX_ACCEPTFILES, "dialog style");
static_assert(kStyleChild == WS_CHILD && kStyleVisible == WS_VISIBLE && kStyleBorder == WS_BORDER &&
                  kStyleTabStop == WS_TABSTOP && kStyleVerticalScroll == WS_VSCROLL &&
                  kStyleClipSiblings == WS_CLIPSIBLINGS && kStyleClipChildren == WS_CLIPCHILDREN,
              "control styles");
static_assert(kListBoxNotify == LBS_NOTIFY && kListBoxNoIntegralHeight == LBS_NOINTEGRALHEIGHT, "list box");
static_assert(kTreeHasButtons == TVS_HASBUTTONS && kTreeHasLines == TVS_HASLINES &&
                  kTreeLinesAtRoot == TVS_LINESATROOT,
              "tree");
static_assert(kListViewReport == LVS_REPORT && kListViewNoLabelWrap == LVS_NOLABELWRAP, "list view");
static_assert(kEditMultiLine == ES_MULTILINE && kEditAutoVerticalScroll == ES_AUTOVSCROLL &&
                  kEditReadOnly == ES_READONLY,
              "edit");
static_assert(kComboDropDownList == CBS_DROPDOWNLIST && kStaticLeft == SS_LEFT, "combo box and label");
static_assert(kMenuGrayed == MF_GRAYED && kMenuChecked == MF_CHECKED && kMenuPopup == MF_POPUP &&
                  kMenuEnd == MF_END && kMenuSeparator == MF_SEPARATOR,
              "menu options");
static_assert(kAcceleratorVirtualKey == FVIRTKEY && kAcceleratorControl == FCONTROL && kKeyEscape == VK_ESCAPE,
              "accelerators");
static_assert(sizeof(AcceleratorEntry) == sizeof(ACCEL) && offsetof(ACCEL, key) == offsetof(AcceleratorEntry, key) &&
                  offsetof(ACCEL, cmd) == offsetof(AcceleratorEntry, command),
              "accelerator entry");

namespace {

// The dialog manager needs the common control classes registered before the
// template names them.
void RegisterCommonControls() {
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_TAB_CLASSES | ICC_TREEVIEW_CLASSES |
                     ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES;
    InitCommonControlsEx(&controls);
}

HMENU CreateMainMenu() {
    alignas(4) uint8_t menuTemplate[kMenuTemplateCapacity];
    if (!BuildMenuTemplate(menuTemplate, sizeof(menuTemplate))) return nullptr;
    return LoadMenuIndirectW(menuTemplate);
}

HACCEL CreateMainAccelerators() {
    AcceleratorEntry entries[kAcceleratorCount];
    BuildAcceleratorEntries(entries);
    return CreateAcceleratorTableW(reinterpret_cast<ACCEL*>(entries), int(kAcceleratorCount));
}

HWND CreateMainWindow(HINSTANCE instance, ViewerState* state) {
    alignas(4) uint8_t windowTemplate[kMainWindowTemplateCapacity];
    if (!BuildMainWindowTemplate(windowTemplate, sizeof(windowTemplate))) return nullptr;
    return CreateDialogIndirectParamW(instance, reinterpret_cast<const DLGTEMPLATE*>(windowTemplate), nullptr,
                                      MainWindowProc, LPARAM(state));
}

// The template asks for the system's default size. Dialog managers that honour
// the default only for the position (Wine's makes the window its minimum size)
// get the size an overlapped window gets by default, three quarters of the work
// area each way; where the default is honoured this never applies.
void EnsureDefaultSize(HWND window) {
    RECT work, frame;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) || !GetWindowRect(window, &frame)) return;
    const LONG width = (work.right - work.left) * 3 / 4, height = (work.bottom - work.top) * 3 / 4;
    if (frame.right - frame.left >= width / 2 && frame.bottom - frame.top >= height / 2) return;
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool IsInMainWindow(HWND main, HWND window) { return window == main || IsChild(main, window); }

[[noreturn]] void RunMessageLoop(ViewerState* state) {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        HWND main = state->mainWindow;
        if (state->activeAccelerators) {
            if (!IsInMainWindow(main, message.hwnd)) {
                DispatchMessageW(&message);
                continue;
            }
            if (TranslateAcceleratorW(main, state->activeAccelerators, &message)) continue;
        }
        if (IsDialogMessageW(main, &message)) continue;
        DispatchMessageW(&message);
    }
    ExitProcess(0);
}

}  // namespace

void ViewerMain() {
    ViewerState state = {};
    HINSTANCE instance = GetModuleHandleW(nullptr);
    int64_t entered;
    StampMoment(&entered);

    int argumentCount = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &argumentCount);
    // Only the first argument is loaded; the others are ignored.
    const Utf16* path = arguments && argumentCount >= 2 ? reinterpret_cast<const Utf16*>(arguments[1]) : nullptr;
    // A 3D file's device starts first of all: it takes longer than making the
    // window, which goes on meanwhile.
    EarlyDeviceStart earlyDevice = {path, nullptr, 0};
    const bool startsDevice = path && QueueUserWorkItem(StartEarlyDevice, &earlyDevice, WT_EXECUTELONGFUNCTION);

    // The origin window of the first file's folder navigator.
    HWND foreground = GetForegroundWindow();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE);
    RegisterViewClasses(instance);
    RegisterCommonControls();
    state.menu = CreateMainMenu();
    state.accelerators = CreateMainAccelerators();
    HWND window = CreateMainWindow(instance, &state);
    if (!window) ExitProcess(1);
    EnsureDefaultSize(window);
    MeshViewState* meshView = MeshViewStateOf(GetDlgItem(window, kControlMeshView));
    if (meshView) {
        meshView->moments.mainEntered = entered;
        StampMoment(&meshView->moments.windowCreated);
    }
    if (startsDevice) HandEarlyDeviceToView(&earlyDevice, meshView);

    if (path) {
        StartLoad(&state, path);
        StartNavigator(&state, path, foreground);
    }

    SetForegroundWindow(window);
    RunMessageLoop(&state);
}

// The main window: a modeless dialog whose procedure hands each message to one
// handler, with the viewer state in the window's user data.
#include "viewer/main_window.h"

#include "viewer/commands.h"
#include "viewer/diagnostics_box.h"
#include "viewer/ids.h"
#include "viewer/load.h"
#include "viewer/menu_state.h"
#include "viewer/scene_tree.h"
#include "viewer/side_panel.h"
#include "viewer/views.h"
#include "viewer/window_layout.h"

namespace {

ViewerState* StateOf(HWND window) { return reinterpret_cast<ViewerState*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// The message result of a handled message.
INT_PTR Answer(HWND window, LRESULT result) {
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}

const wchar_t* const kTabTexts[] = {L"Tree", L"Palette", L"Textures", L"Materials", L"Options"};
const wchar_t* const kSampleTexts[] = {L"1\u00D7 MSAA", L"2\u00D7 MSAA", L"4\u00D7 MSAA", L"8\u00D7 MSAA"};

void InsertTabs(HWND tabs) {
    for (int i = 0; i < 5; ++i) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(kTabTexts[i]);
        SendMessageW(tabs, TCM_INSERTITEMW, WPARAM(i), LPARAM(&item));
    }
}

void FillSampleCounts(HWND combo) {
    for (const wchar_t* text : kSampleTexts) SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(text));
    // "4x", the sample count of the 3D view's first target.
    SendMessageW(combo, CB_SETCURSEL, 2, 0);
}

void SetWindowIcons(HWND window) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Without the icon the window keeps the default ones.
    if (HANDLE large = LoadImageW(instance, MAKEINTRESOURCEW(kResourceWindowIcon), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE)) {
        SendMessageW(window, WM_SETICON, ICON_BIG, LPARAM(large));
    }
    if (HANDLE small = LoadImageW(instance, MAKEINTRESOURCEW(kResourceWindowIcon), IMAGE_ICON,
                                  GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0)) {
        SendMessageW(window, WM_SETICON, ICON_SMALL, LPARAM(small));
    }
}

void SetUpTextureList(HWND list) {
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = 128;
    column.pszText = const_cast<wchar_t*>(L"Path");
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, LPARAM(&column));
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER, LVS_EX_DOUBLEBUFFER);
}

void SetUpSceneTree(ViewerState* state, HWND tree) {
    state->treeImageList = ImageList_LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kResourceTreeIcons), 16,
                                                0, RGB(0, 0, 0), IMAGE_BITMAP, LR_CREATEDIBSECTION);
    SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, LPARAM(state->treeImageList));
    SendMessageW(tree, TVM_SETEXTENDEDSTYLE, TVS_EX_DOUBLEBUFFER, TVS_EX_DOUBLEBUFFER);
}

INT_PTR OnInitDialog(HWND window, ViewerState* state) {
    SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(state));
    state->mainWindow = window;
    state->activeAccelerators = nullptr;
    if (state->menu) SetMenu(window, state->menu);

    state->document = {};
    state->currentJob = nullptr;
    state->navigator = nullptr;
    InitFormattingSink(&state->viewerSink, state, AppendViewerText, nullptr);
    SetMenuItemState(state->menu, kCommandCopy, false, false);
    SetMenuItemState(state->menu, kCommandExport, false, false);

    // Without this the box keeps the edit control's default of 30,000
    // characters and silently drops later texts of a file with many warnings.
    SendMessageW(GetDlgItem(window, kControlDiagnostics), EM_SETLIMITTEXT, 0, 0);

    // No document yet: the progress bar shows in the views' place.
    ShowWindow(GetDlgItem(window, kControlImageView), SW_HIDE);
    HWND meshView = GetDlgItem(window, kControlMeshView);
    ShowWindow(meshView, SW_HIDE);
    SetMeshViewSink(meshView, &state->viewerSink.sink);

    InsertTabs(GetDlgItem(window, kControlTabs));
    FillSampleCounts(GetDlgItem(window, kControlSampleCount));
    SetWindowIcons(window);
    SetUpTextureList(GetDlgItem(window, kControlTextureList));
    SetUpSceneTree(state, GetDlgItem(window, kControlSceneTree));
    ShowTabPanel(state, kTabTree);
    return TRUE;  // the dialog manager sets the default focus
}

void OnActivate(ViewerState* state, WPARAM wParam) {
    state->activeAccelerators = LOWORD(wParam) == WA_INACTIVE ? nullptr : state->accelerators;
}

void SendColourChangeToChildren(HWND window) {
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        SendMessageW(child, WM_SYSCOLORCHANGE, 0, 0);
    }
}

// The keys the main window runs itself: 0 when it ran one, -1 otherwise.
LRESULT OnKeyDown(ViewerState* state, WPARAM key) {
    uint16_t command = 0;
    switch (key) {
    case VK_LEFT: command = kCommandPreviousFile; break;
    case VK_RIGHT: command = kCommandNextFile; break;
    case VK_UP: command = kCommandPreviousImage; break;
    case VK_DOWN: command = kCommandNextImage; break;
    case 'C':
        if (GetKeyState(VK_CONTROL) < 0) command = kCommandCopy;
        break;
    }
    if (!command) return -1;
    RunCommand(state, command, 0);
    return 0;
}

INT_PTR OnNotify(HWND window, ViewerState* state, const NMHDR* header) {
    if (header->idFrom == kControlTabs && header->code == TCN_SELCHANGE) {
        ShowTabPanel(state, uint32_t(SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0)));
        return Answer(window, 0);
    }
    LRESULT result = 0;
    if (OnSceneTreeNotification(state, header, &result)) return Answer(window, result);
    return FALSE;
}

}  // namespace

INT_PTR CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnInitDialog(window, reinterpret_cast<ViewerState*>(lParam));
    // Messages that arrive while the dialog is being created find no state yet.
    ViewerState* state = StateOf(window);
    if (!state) return FALSE;

    switch (message) {
    case WM_ACTIVATE:
        OnActivate(state, wParam);
        return FALSE;  // the dialog manager still saves and restores the focus
    case WM_SIZE:
        if (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) LayOut(state, LOWORD(lParam), HIWORD(lParam));
        return TRUE;
    case WM_SYSCOLORCHANGE:
        SendColourChangeToChildren(window);
        return TRUE;
    case WM_CLOSE:
        // Nothing is saved or torn down.
        ExitProcess(0);
    case WM_KEYDOWN:
        return Answer(window, OnKeyDown(state, wParam));
    case WM_KEYUP:
        return Answer(window, -1);
    case WM_COMMAND:
        // Menu choices, accelerators and the side panel's notifications alike.
        RunCommand(state, LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_TIMER:
        // Timers with a procedure of their own are not the load timer.
        if (!lParam) LoadTimer(state, wParam);
        return TRUE;
    case WM_DROPFILES:
        LoadDroppedFile(state, reinterpret_cast<HDROP>(wParam));
        return TRUE;
    case kMessageLoadDone:
        CompleteLoad(state, reinterpret_cast<LoadJob*>(wParam));
        return TRUE;
    case WM_NOTIFY:
        return OnNotify(window, state, reinterpret_cast<const NMHDR*>(lParam));
    }
    return FALSE;
}

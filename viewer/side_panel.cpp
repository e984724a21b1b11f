// Tab panels of the side panel.
#include "viewer/side_panel.h"

#include "render/gpu/mesh_view.h"
#include "viewer/ids.h"
#include "viewer/sub_image.h"
#include "viewer/texts.h"

namespace {

const uint16_t kPanelControls[] = {
    kControlSubImageList, kControlSceneTree,   kControlPaletteView,
    kControlTextureList,  kControlSampleCount, kControlSampleLabel,
};

void ShowControl(HWND window, uint16_t id) { ShowWindow(GetDlgItem(window, id), SW_SHOW); }

}  // namespace

void ShowTabPanel(ViewerState* state, uint32_t tab) {
    HWND window = state->mainWindow;
    for (uint16_t id : kPanelControls) ShowWindow(GetDlgItem(window, id), SW_HIDE);
    switch (tab) {
    case kTabTree:
        if (state->document.kind == kDocumentImage) ShowControl(window, kControlSubImageList);
        if (state->document.kind == kDocumentMesh) ShowControl(window, kControlSceneTree);
        break;
    case kTabPalette:
        ShowControl(window, kControlPaletteView);
        break;
    case kTabTextures:
        ShowControl(window, kControlTextureList);
        break;
    case kTabOptions:
        ShowControl(window, kControlSampleLabel);
        ShowControl(window, kControlSampleCount);
        break;
    }
}

void FillSubImageList(ViewerState* state) {
    HWND list = GetDlgItem(state->mainWindow, kControlSubImageList);
    const ImageDocument& image = state->document.image;
    const uint32_t count = SubImageCount(image);
    for (uint32_t i = 0; i < count; ++i) {
        const SubImageInfo info = GetSubImageInfo(image, i);
        Utf16 line[kSubImageLineCapacity];
        BuildSubImageLine(line, i, SubImageRoleLabel(info.role), info.width, info.height,
                          PixelFormatName(info.format));
        SendMessageW(list, LB_ADDSTRING, 0, LPARAM(line));
    }
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    ShowSubImage(state, 0, true);
}

void OnSubImageListNotification(ViewerState* state) {
    if (state->document.kind != kDocumentImage) return;
    const LRESULT selected = SendMessageW(GetDlgItem(state->mainWindow, kControlSubImageList), LB_GETCURSEL, 0, 0);
    if (selected == LB_ERR || uint32_t(selected) == state->currentSubImage) return;
    ShowSubImage(state, uint32_t(selected), false);
}

void OnSampleCountNotification(ViewerState* state, uint16_t notification) {
    if (notification != CBN_SELCHANGE) return;
    static const uint32_t kCounts[] = {1, 2, 4, 8};
    const LRESULT selected = SendMessageW(GetDlgItem(state->mainWindow, kControlSampleCount), CB_GETCURSEL, 0, 0);
    if (selected < 0 || selected > 3) return;
    HWND view = GetDlgItem(state->mainWindow, kControlMeshView);
    MeshViewState* mesh = MeshViewStateOf(view);
    if (!mesh) return;
    SetSampleCount(&mesh->device, &mesh->windowTarget, view, &mesh->deviceLock, kCounts[selected], mesh->sink);
}

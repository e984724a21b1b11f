// Tab panels of the side panel.
#include "viewer/side_panel.h"

#include "viewer/ids.h"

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

// Tab panels of the side panel.
#include "viewer/side_panel.h"

#include "render/gpu/mesh_view.h"
#include "viewer/ids.h"
#include "viewer/sub_image.h"
#include "viewer/texts.h"

namespace {

// Switches the side panel between its tabs and connects its sub-image list and sample-count box to
// the views. The controls are child windows of the main window, looked up by id on each use. List
// and box positions serve directly as indices: a list line is the sub-image of that number, and a
// box line is an index into the table of sample counts. The current choice is read back from the
// controls when it is needed.
const uint16_t kPanelControls[] = {
    kControlSubImageList, kControlSceneTree,   kControlPaletteView,
    kControlTextureList,  kControlSampleCount, kControlSampleLabel,
};

void ShowControl(HWND window, uint16_t id) { ShowWindow(GetDlgItem(window, id), SW_SHOW); }

}  // namespace

void ShowTabPanel(ViewerState* state, uint32_t tab) {
    HWND window = state->mainWindow;
    // Everything is hidden first, so no control of the former tab remains, and an unknown tab
    // leaves the panel empty.
    for (uint16_t id : kPanelControls) ShowWindow(GetDlgItem(window, id), SW_HIDE);
    switch (tab) {
    case kTabTree:
        // The two kinds share one tab; a document of neither kind shows nothing here.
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

// Lines are appended without clearing the box, so it must be empty on entry:
// OnSubImageListNotification takes a line's position as the sub-image number.
void FillSubImageList(ViewerState* state) {
    HWND list = GetDlgItem(state->mainWindow, kControlSubImageList);
    const ImageDocument& image = state->document.image;
    const uint32_t count = SubImageCount(image);
    for (uint32_t i = 0; i < count; ++i) {
        const SubImageInfo info = GetSubImageInfo(image, i);
        const SubImageName name = GetSubImageName(image, i);
        Utf16 line[kNamedSubImageLineCapacity];
        if (name.bytes) {
            Utf16 text[kItemNameCapacity];
            // WriteItemName returns the end of what it wrote, so the difference is the length in
            // UTF-16 units.
            const uint32_t length = uint32_t(WriteItemName(text, name.bytes, name.length) - text);
            BuildNamedSubImageLine(line, i, text, length, name.mipLevel == kNoMipLevel ? 0 : name.mipLevel, info.width,
                                   info.height, PixelFormatName(info.format));
        } else {
            BuildSubImageLine(line, i, SubImageRoleLabel(info.role), info.width, info.height,
                              PixelFormatName(info.format));
        }
        SendMessageW(list, LB_ADDSTRING, 0, LPARAM(line));
    }
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    // Selecting by message sends no selection notification, so the first sub-image is shown
    // explicitly.
    ShowSubImage(state, 0, true);
}

void OnSubImageListNotification(ViewerState* state) {
    if (state->document.kind != kDocumentImage) return;
    const LRESULT selected = SendMessageW(GetDlgItem(state->mainWindow, kControlSubImageList), LB_GETCURSEL, 0, 0);
    // LB_ERR means nothing is selected. Choosing the sub-image already shown again does nothing.
    if (selected == LB_ERR || uint32_t(selected) == state->currentSubImage) return;
    ShowSubImage(state, uint32_t(selected), false);
}

namespace {

const uint32_t kSampleCounts[] = {1, 2, 4, 8};

// Asks the 3D view for the chosen count; a count its device lacks falls to the
// largest one below it that the device has, and the box then shows the count
// in use. Without a device the choice waits for the next scene.
void ApplySampleChoice(ViewerState* state, LRESULT selected) {
    // CB_ERR is negative, so an empty selection is refused here along with positions outside the
    // table.
    if (selected < 0 || selected > 3) return;
    MeshViewState* view = MeshViewStateOf(GetDlgItem(state->mainWindow, kControlMeshView));
    if (!view) return;
    const uint32_t used = UseSampleCount(view, kSampleCounts[selected]);
    for (LRESULT i = 0; i < 4; ++i) {
        // If 8 is chosen at position 3 and the view uses 4, the box moves to position 2. Setting
        // it by message sends no CBN_SELCHANGE, so this does not call itself again.
        if (kSampleCounts[i] == used && i != selected) {
            SendMessageW(GetDlgItem(state->mainWindow, kControlSampleCount), CB_SETCURSEL, WPARAM(i), 0);
        }
    }
}

LRESULT SelectedSampleChoice(const ViewerState* state) {
    return SendMessageW(GetDlgItem(state->mainWindow, kControlSampleCount), CB_GETCURSEL, 0, 0);
}

}  // namespace

void OnSampleCountNotification(ViewerState* state, uint16_t notification) {
    if (notification == CBN_SELCHANGE) ApplySampleChoice(state, SelectedSampleChoice(state));
}

// Applies the box's present choice without a notification from the user, so a choice made while
// the view had no device can take effect later.
void FollowSampleChoice(ViewerState* state) { ApplySampleChoice(state, SelectedSampleChoice(state)); }

// Commands of the menu, the accelerators and the main window's own keys, and
// the rules for the menu items' states that they change.
#include "viewer/commands.h"

#include "render/gpu/mesh_view.h"
#include "viewer/binding.h"
#include "viewer/clipboard.h"
#include "viewer/export.h"
#include "viewer/ids.h"
#include "viewer/menu_state.h"
#include "viewer/load.h"
#include "viewer/navigator.h"
#include "viewer/side_panel.h"
#include "viewer/sub_image.h"

#include <commdlg.h>

namespace {

// Turns a command id into an action on the viewer state. RunCommand is the entry, and the helpers
// above it open files, step through files and sub-images, and flip display flags. A helper whose
// precondition fails, such as no navigator or a document that is not an image, returns without
// effect. The flag toggles change the state first, then bring the menu check mark and the picture
// into line with it.
constexpr uint32_t kOpenFileCapacity = 32767;

// Display texts and patterns, used exactly as they stand.
const wchar_t kOpenFilter[] =
    L"All Supported Files\0"
    L"*.acbm;*.bmp;*.dib;.iff;*.iff8;*.iff16;*.iff24;*.iff32;*.ilbm;*.ilbm24;*.ilbm128;*.ilbm256;*.ham;*.ham8;"
    L"*.sham;*.lbm;*.pbm;*.rle*;*.spr;*.stl;*.tim;*.pcx;*.wad;*.wrl;*.wrz;*.wrl.gz;*.stl.gz\0"
    L"Amiga Interlaced Bitmap (*.iff, *.ilbm, *.lbm, *.ham, *.sham)\0"
    L"*.iff;*.iff8;*.iff16;*.iff24;*.iff32;*.ilbm;*.ilbm24;*.ilbm128;*.ilbm256;*.ham;*.ham8;*.sham;*.lbm\0"
    L"Amiga Contiguous Bitmap (*.acbm)\0*.iff;*.iff8;*.iff16;*.iff24;*.iff32;*.acbm;*.ham;*.ham8;*.sham\0"
    L"Amiga Planar Bitmap (*.pbm)\0*.iff;*.iff8;*.iff16;*.iff24;*.iff32;*.pbm;*.ham;*.ham8;*.sham\0"
    L"Sony PlayStation Texture (*.tim)\0*.tim\0"
    L"Windows Bitmap (*.bmp, *.dib, *.rle)\0*.bmp;*.dib\0"
    L"ZSoft Paintbrush (*.pcx, *.pcc)\0*.pcx;*.pcc\0"
    L"Half-Life Textures (*.wad)\0*.wad\0"
    L"Half-Life Sprites (*.spr)\0*.spr\0"
    L"Stereolithography (*.stl, *.stl.gz)\0*.stl;*.stl.gz\0"
    L"Virtual Reality Modeling Language (*.wrl, *.wrz, *.wrl.gz)\0*.wrl;*.wrz;*.wrl.gz\0"
    L"All Files\0*.*\0";

HWND Control(const ViewerState* state, uint16_t id) { return GetDlgItem(state->mainWindow, id); }

// Runs the modal open dialog and, only if a file is chosen, starts the folder navigator at that
// path and then the load. Cancelling leaves the current document alone.
void OpenFile(ViewerState* state) {
    Utf16* path = AllocArrayOf<Utf16>(g_processHeap, kOpenFileCapacity, &state->viewerSink.sink);
    if (!path) return;
    // The dialog reads this buffer as the initial file name, so it must begin as an empty string.
    path[0] = 0;
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = state->mainWindow;
    dialog.lpstrFilter = kOpenFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = reinterpret_cast<wchar_t*>(path);
    // Counted in characters, not bytes, so it equals the number of elements allocated.
    dialog.nMaxFile = kOpenFileCapacity;
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    if (GetOpenFileNameW(&dialog)) {
        StartNavigator(state, path, nullptr);
        StartLoad(state, path);
    }
    // Reached on both outcomes, after both start calls have returned.
    ProcessFree(path);
}

// The next supported file of the folder round from the shown one; nothing
// when the round comes back without one.
void StepFile(ViewerState* state, bool backwards) {
    FolderNavigator* navigator = state->navigator;
    if (!navigator) return;
    Utf16 path[kNavigatorPathCapacity];
    do {
        // A false result ends the search before any load starts, so the shown file stays.
        if (!StepNavigator(navigator, path, backwards)) return;
    } while (!IsSupportedFile(path));
    StartLoad(state, path);
    // The next round begins at the new file.
    if (WaitNavigator(navigator)) navigator->start = navigator->current;
}

// Moves the list selection by one with wrap-around and shows that sub-image. With 5 entries, going
// back from 0 gives 4 and going on from 4 gives 0.
void StepSubImage(ViewerState* state, bool backwards) {
    if (state->document.kind != kDocumentImage) return;
    HWND list = Control(state, kControlSubImageList);
    const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
    const uint32_t count = SubImageCount(state->document.image);
    // LB_GETCURSEL gives -1 without a selection, and a zero count would make the modulo below
    // divide by zero.
    if (selected < 0 || count == 0) return;
    const uint32_t c = uint32_t(selected);
    // Zero is handled apart when stepping back because the index is unsigned and would wrap to a
    // huge value.
    const uint32_t next = backwards ? (c == 0 ? count - 1 : c - 1) : (c + 1) % count;
    // A single sub-image steps onto itself and needs no redraw.
    if (next == c) return;
    SendMessageW(list, LB_SETCURSEL, next, 0);
    // LB_SETCURSEL sends the parent no selection notification, so the picture has to be changed
    // explicitly here.
    ShowSubImage(state, next, false);
}

void ToggleAlpha(ViewerState* state) {
    if (state->document.kind != kDocumentImage) return;
    // Flipped before the menu and the picture are updated, since the check mark is taken from the
    // new value.
    state->alphaShown = !state->alphaShown;
    SetMenuItemState(state->menu, kCommandAlpha, true, state->alphaShown);
    ShowSubImage(state, state->currentSubImage, false);
}

// Any id other than kCommandTextures flips the lighting flag, so callers must pass only the two
// view commands.
void ToggleViewFlag(ViewerState* state, uint16_t id) {
    HWND view = Control(state, kControlMeshView);
    MeshViewState* mesh = MeshViewStateOf(view);
    if (!mesh) return;
    uint8_t* flag = id == kCommandTextures ? &mesh->texturesOn : &mesh->lightingOn;
    *flag = !*flag;
    // Only marks the view for repainting, without erasing its background; the new flag shows at
    // the next paint.
    InvalidateRect(view, nullptr, FALSE);
    SetMenuItemState(state->menu, id, true, *flag);
}

}  // namespace

// Ids without a case are ignored. The notification code matters only to the sample count control.
void RunCommand(ViewerState* state, uint16_t id, uint16_t notification) {
    switch (id) {
    case kControlSubImageList:  // any notification
        OnSubImageListNotification(state);
        break;
    case kControlSampleCount:  // a selection change only
        OnSampleCountNotification(state, notification);
        break;
    case kCommandOpen: OpenFile(state); break;
    // Both ids post rather than send, so this call returns before the window handles the close.
    case kCommandExit:
    case kCommandCancel:
        // The close message ends the process.
        PostMessageW(state->mainWindow, WM_CLOSE, 0, 0);
        break;
    case kCommandNextFile: StepFile(state, false); break;
    case kCommandPreviousFile: StepFile(state, true); break;
    case kCommandPreviousImage: StepSubImage(state, true); break;
    case kCommandNextImage: StepSubImage(state, false); break;
    case kCommandCopy: CopyShownPicture(state); break;
    case kCommandExport: ExportSubImage(state); break;
    case kCommandAlpha: ToggleAlpha(state); break;
    case kCommandTextures:
    case kCommandLighting: ToggleViewFlag(state, id); break;
    case kCommandBindExtensions: BindFileExtensions(state); break;
    }
}

// Commands of the menu, the accelerators and the main window's own keys.
#include "viewer/commands.h"

#include "viewer/binding.h"
#include "viewer/clipboard.h"
#include "viewer/ids.h"

void RunCommand(ViewerState* state, uint16_t id, uint16_t notification) {
    (void)notification;
    switch (id) {
    case kCommandExit:
    case kCommandCancel:
        // The close message ends the process.
        PostMessageW(state->mainWindow, WM_CLOSE, 0, 0);
        break;
    case kCommandCopy:
        CopyShownPicture(state);
        break;
    case kCommandBindExtensions:
        BindFileExtensions(state);
        break;
    }
}

void SetMenuItemState(HMENU menu, uint16_t id, bool enabled, bool checked) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STATE;
    info.fState = (enabled ? MFS_ENABLED : MFS_DISABLED) | (checked ? MFS_CHECKED : MFS_UNCHECKED);
    SetMenuItemInfoW(menu, id, FALSE, &info);
}

// The menu items' enabled and checked states, set by command id.
#include "viewer/menu_state.h"

void SetMenuItemState(HMENU menu, uint16_t id, bool enabled, bool checked) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STATE;
    info.fState = (enabled ? MFS_ENABLED : MFS_DISABLED) | (checked ? MFS_CHECKED : MFS_UNCHECKED);
    SetMenuItemInfoW(menu, id, FALSE, &info);
}

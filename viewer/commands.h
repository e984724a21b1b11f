// The command handler of the main window and the menu items' states.
#pragma once

#include "viewer/viewer_state.h"

void RunCommand(ViewerState* state, uint16_t id, uint16_t notification);

// Through the item information call with the state mask only: disabled means
// grayed and disabled.
void SetMenuItemState(HMENU menu, uint16_t id, bool enabled, bool checked);

// View > Textures and Lighting enabled or grayed, checked as the 3D view's flags are.
void SetViewToggleItems(ViewerState* state, bool enabled);

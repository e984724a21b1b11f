// The menu items' enabled and checked states, set by command id.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "foundation/types.h"

// Through the item information call with the state mask only: disabled means
// grayed and disabled.
void SetMenuItemState(HMENU menu, uint16_t id, bool enabled, bool checked);

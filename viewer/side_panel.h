// The side panel: which of the main window's controls each tab shows.
#pragma once

#include "viewer/viewer_state.h"

enum : uint32_t {
    kTabTree = 0,
    kTabPalette = 1,
    kTabTextures = 2,
    kTabMaterials = 3,
    kTabOptions = 4,
};

// Hides the six panel controls, then shows those of the tab.
void ShowTabPanel(ViewerState* state, uint32_t tab);

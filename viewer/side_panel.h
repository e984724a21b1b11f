// The side panel: which of the main window's controls each tab shows, and
// the sub-image list and sample choice that they hold.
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

// One line per sub-image of the shown image document, then line 0 selected
// and shown centred.
void FillSubImageList(ViewerState* state);
// Any notification of the sub-image list: a newly selected line is shown,
// keeping zoom and offsets.
void OnSubImageListNotification(ViewerState* state);
// The multi-sample choice of the Options tab, for the 3D view. The box starts
// on 4 samples, the count of the view's first window target; a count the
// device lacks is never asked for: the largest count below it that the device
// has is used, and the box shows it.
void OnSampleCountNotification(ViewerState* state, uint16_t notification);
// After a scene is installed: the view's target takes the chosen count (the
// device may have been made, or made anew, meanwhile).
void FollowSampleChoice(ViewerState* state);

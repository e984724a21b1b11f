// The command handler of the main window.
#pragma once

#include "viewer/viewer_state.h"

void RunCommand(ViewerState* state, uint16_t id, uint16_t notification);

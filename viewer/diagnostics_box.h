// The diagnostics box (control 19): the lines of the viewer sink and of the
// load jobs, appended at its end.
#pragma once

#include "viewer/viewer_state.h"

// Replaces an empty selection placed at the end of the box.
void AppendBoxText(HWND box, const Utf16* text);
// Appends the text and a line break to the diagnostics box and scrolls to its end.
void AppendToDiagnostics(ViewerState* state, const Utf16* text);
// The viewer sink's consumer: each text of the sink becomes a line of the box.
uint64_t AppendViewerText(void* context, uint32_t code, uint64_t argument, const Utf16* trace);

// The diagnostics box's lines.
#include "viewer/diagnostics_box.h"

#include "viewer/ids.h"

// Adds text to the end of an edit control by selecting the empty range there and replacing it.
// AppendToDiagnostics builds whole lines from that, and AppendViewerText feeds it the sink's
// ready-made texts.
void AppendBoxText(HWND box, const Utf16* text) {
    const LRESULT end = SendMessageW(box, WM_GETTEXTLENGTH, 0, 0);
    SendMessageW(box, EM_SETSEL, WPARAM(end), LPARAM(end));
    SendMessageW(box, EM_REPLACESEL, FALSE, LPARAM(text));
}

void AppendToDiagnostics(ViewerState* state, const Utf16* text) {
    HWND box = GetDlgItem(state->mainWindow, kControlDiagnostics);
    AppendBoxText(box, text);
    AppendBoxText(box, u"\r\n");
    SendMessageW(box, EM_SCROLLCARET, 0, 0);
}

uint64_t AppendViewerText(void* context, uint32_t code, uint64_t argument, const Utf16* trace) {
    (void)trace;
    // Other codes and null texts add no line, yet still return 1.
    if (code == kCodeReadyText && argument) {
        AppendToDiagnostics(static_cast<ViewerState*>(context), reinterpret_cast<const Utf16*>(uintptr_t(argument)));
    }
    return 1;
}

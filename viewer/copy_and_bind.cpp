// Placeholders for the clipboard copy and the extension binding: the commands
// route here until their own sources replace this file.
#include "viewer/copy_and_bind.h"

bool CopySubImage(const ImageDocument& document, uint32_t index, const DiagnosticSink* sink) {
    (void)document;
    (void)index;
    (void)sink;
    return false;
}

bool CopyViewPicture(HWND meshView) {
    (void)meshView;
    return false;
}

void BindFileExtensions(ViewerState* state) { (void)state; }

// Placeholders for the clipboard copy and the extension binding: the commands
// route here until their own sources replace this file.
#include "viewer/copy_and_bind.h"

void CopyShownPicture(ViewerState* state) { (void)state; }

void BindFileExtensions(ViewerState* state) { (void)state; }

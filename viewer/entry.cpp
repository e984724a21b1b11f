// The viewer's process entry: there is no C runtime, so the initializer table
// runs here before the main routine.
#include "foundation/runtime_win32.h"
#include "viewer/main.h"

extern "C" void ProgramEntry() {
    RunStaticInitializers();
    ViewerMain();
}

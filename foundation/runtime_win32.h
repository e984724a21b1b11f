// Start-up support for the Windows deliverables, which have no C runtime.
#pragma once

// Runs the program's initializer table (its static constructors).
void RunStaticInitializers();

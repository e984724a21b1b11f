#pragma once

// The viewer's main routine: builds the window and runs the message loop until
// the process ends. It never returns.
[[noreturn]] void ViewerMain();

#pragma once

// The viewer's main routine; gives the process exit code.
int ViewerMain();

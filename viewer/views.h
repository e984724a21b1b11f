// The three custom view classes of the main window and the keyboard protocol
// they share with it.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "foundation/diagnostics.h"

// Registers PaletteView, MeshView and ImageView, in that order.
void RegisterViewClasses(HINSTANCE instance);

// The answer of a view to the dialog manager's key query: the queried message
// goes to the main window, and the view wants the key when the main window ran it.
LRESULT AnswerKeyQuery(HWND view, LPARAM queriedMessage);

// A click into a view: the main window moves the focus to it, and it activates.
LRESULT ActivateViewByMouse(HWND view);

// The 3D view reports its Direct3D problems through this sink.
void SetMeshViewSink(HWND view, const DiagnosticSink* sink);

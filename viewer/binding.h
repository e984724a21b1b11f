// Binding the supported file extensions to the viewer for the current user:
// program ids with their names and open command, and extension defaults that
// point at them. Only keys below the current user's classes are written, and
// nothing is removed.
#pragma once

#include "viewer/viewer_state.h"

// The open command: the running program's path in quotes, then " "%1"". The
// path is read at the first call and kept; null (the system error set) when
// it cannot be read or there is no memory.
const Utf16* OpenCommand();

// Creates or opens a subkey of the current user's root key with the access
// asked for (non-volatile, no class). Null on failure, reported as 0x80000B01.
HKEY CreateUserKey(const Utf16* subkey, REGSAM access, const DiagnosticSink* sink);
// A string value whose size includes the terminating zero; name null for the
// default value. False on failure, reported as 0x80000B02.
bool SetStringValue(HKEY key, const Utf16* name, const Utf16* text, const DiagnosticSink* sink);
// The 0x80000B01 report of a subkey of the current user's root key; nothing
// without a sink.
void ReportRegistryKeyError(const DiagnosticSink* sink, uint32_t error, const Utf16* subkey);

// The extension's key has a default value with content of any type (a string
// that is not empty, or any other value that is not empty): the extension has
// a program.
bool HasBoundDefault(HKEY key);

// The Bind File Extensions command: asks first (No is the default), then
// writes the program ids and binds each extension that has no program yet,
// listing "extension: result" lines in the diagnostics box, and tells the
// shell that associations changed.
void BindFileExtensions(ViewerState* state);

// UTF-16 to UTF-8, for paths handed to POSIX calls and for command-line output.
#pragma once

#include "foundation/types.h"

// Unpaired surrogates become U+FFFD. Gives the number of bytes written; the
// output needs up to 3 bytes per unit.
size_t Utf16ToUtf8(const Utf16* text, size_t length, char* out, size_t capacity);
size_t Utf16Length(const Utf16* text);

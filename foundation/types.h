// Basic integer types and the UTF-16 text unit used by the portable core.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Texts shown to the user are UTF-16. Windows code converts with reinterpret_cast
// where a wchar_t is needed; both are 16-bit there.
using Utf16 = char16_t;

#define VARNOK_NOINLINE __attribute__((noinline))

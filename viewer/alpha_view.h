// View > Alpha: the sub-image's alpha channel shown as grey levels.
#pragma once

#include "foundation/types.h"

// Each pixel becomes opaque grey of its alpha: white opaque, black transparent.
void AlphaAsGrey(uint32_t* pixels, uint64_t count);

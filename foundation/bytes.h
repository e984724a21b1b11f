// The program's own byte primitives. The Windows deliverables have no C
// runtime, so these are also what the compiler's implicit memcpy, memmove,
// memset and memcmp calls resolve to there.
#pragma once

#include "foundation/types.h"

// Difference of the first two differing bytes, 0 when equal.
int CompareBytes(const void* a, const void* b, size_t count);
void CopyBytes(void* destination, const void* source, size_t count);
// Overlapping ranges allowed.
void MoveBytes(void* destination, const void* source, size_t count);
void FillBytes(void* destination, uint8_t value, size_t count);

// Native builds only: a test mode in which one chosen heap request fails, and
// counts of what the heaps hold, so that tests can walk a reader through a
// failure at every allocation it makes and check that nothing stays behind.
// Requests are block allocations and resizes in any heap and heap creations.
#pragma once

#include "foundation/types.h"

// From now on the n-th request fails (1: the next one); 0 ends the mode.
// Also restarts the request count.
void FailNthAllocation(uint64_t n);
// Requests since the last FailNthAllocation.
uint64_t AllocationRequests();
// Blocks of the process heap not yet freed, and private heaps not yet destroyed.
int64_t LiveProcessBlocks();
int64_t LivePrivateHeaps();

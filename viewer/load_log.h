// The log of a load job: the texts its worker's reports become, gathered on
// the pool thread and moved into the window by the main thread's timer. Both
// sides take the spin lock; the worker never waits on the window.
#pragma once

#include "foundation/types.h"

struct LoadLog {
    volatile uint32_t lock;       // 0 free, 1 held
    volatile uint32_t progress;   // last progress step, in thousandths
    Utf16* text;                  // process heap; null until the first text
    uint64_t length;              // bytes used, the terminating zero unit included; 0 when empty
    uint64_t capacity;            // bytes allocated
    volatile uint8_t producedText;  // set once any text arrived, even when it was moved on since
};

// A compare-exchange of 0 to 1, with a pause between attempts; released by storing 0.
void LockLog(volatile uint32_t* lock);
void UnlockLog(volatile uint32_t* lock);

// Appends the text of count units, then "\r\n" and a zero unit, under the
// lock. The buffer grows to the larger of twice its length and what is
// needed; when that fails the text is dropped (false).
bool AppendLogText(LoadLog* log, const Utf16* text, uint64_t count);

// Progress bar position (0 to 100) of a progress step in thousandths, rounded.
uint32_t ProgressBarPosition(uint32_t progress);

// Frees the text buffer and leaves the log empty.
void FreeLogText(LoadLog* log);

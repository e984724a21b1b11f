// The load job's log buffer and its spin lock.
#include "viewer/load_log.h"

#include "foundation/bytes.h"
#include "foundation/memory.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VARNOK_PAUSE() _mm_pause()
#else
#define VARNOK_PAUSE() ((void)0)
#endif

void LockLog(volatile uint32_t* lock) {
    for (;;) {
        uint32_t expected = 0;
        if (__atomic_compare_exchange_n(lock, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
        VARNOK_PAUSE();
    }
}

void UnlockLog(volatile uint32_t* lock) { __atomic_store_n(lock, 0u, __ATOMIC_RELEASE); }

bool AppendLogText(LoadLog* log, const Utf16* text, uint64_t count) {
    const uint64_t unit = sizeof(Utf16);
    // The text, "\r\n" and the zero; an empty log has no zero to overwrite.
    if (count > (UINT64_MAX / unit) - 3) return false;
    LockLog(&log->lock);
    log->producedText = 1;
    // An empty log needs three extra units, a filled one only two, because its old zero is
    // overwritten: a first text of 3 units takes 12 bytes and a second one 10, which makes 22.
    const uint64_t added = (count + (log->length ? 2 : 3)) * unit;
    const uint64_t length = log->length + added;
    if (length < added) {
        UnlockLog(&log->lock);
        return false;
    }
    if (length > log->capacity) {
        const uint64_t doubled = log->length <= UINT64_MAX / 2 ? log->length * 2 : UINT64_MAX;
        const uint64_t capacity = doubled > length ? doubled : length;
        void* grown = log->text ? ProcessRealloc(log->text, capacity) : ProcessAlloc(capacity);
        if (!grown) {
            UnlockLog(&log->lock);
            return false;
        }
        log->text = static_cast<Utf16*>(grown);
        log->capacity = capacity;
    }
    // In a filled log the write starts on the old zero: with 12 bytes used that is unit 12 / 2 - 1
    // = 5, so the texts stay one string.
    Utf16* at = log->length ? log->text + log->length / unit - 1 : log->text;
    CopyBytes(at, text, count * unit);
    at += count;
    *at++ = u'\r';
    *at++ = u'\n';
    *at = 0;
    log->length = length;
    UnlockLog(&log->lock);
    return true;
}

// Adding 5 before the division rounds halves up: 994 gives 99, 995 gives 100. The sum is taken in
// 64 bits so that it cannot wrap.
uint32_t ProgressBarPosition(uint32_t progress) { return uint32_t((uint64_t(progress) + 5) / 10); }

// Takes no lock, so the worker must have stopped appending by then.
void FreeLogText(LoadLog* log) {
    if (log->text) ProcessFree(log->text);
    log->text = nullptr;
    log->length = log->capacity = 0;
}

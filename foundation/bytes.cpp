/*
 * Compares, copies, moves and fills raw memory in eight-byte steps, then finishes singly. The word
 * type may alias other types and needs no alignment, so any address will do. MoveBytes leaves to
 * CopyBytes the cases where a forward pass works and runs backwards in the others.
 */
#include "foundation/bytes.h"

// Built with -fno-builtin (and, with GCC, without loop-pattern distribution) so
// that the compiler does not turn these loops back into calls to themselves.

typedef uint64_t UnalignedWord __attribute__((may_alias, aligned(1)));

int CompareBytes(const void* a, const void* b, size_t count) {
    const uint8_t* left = static_cast<const uint8_t*>(a);
    const uint8_t* right = static_cast<const uint8_t*>(b);
    // Words are tested only for equality, so byte order plays no part; the byte loop then finds
    // the difference inside the first unequal word.
    while (count >= 8 && *reinterpret_cast<const UnalignedWord*>(left) ==
                             *reinterpret_cast<const UnalignedWord*>(right)) {
        left += 8;
        right += 8;
        count -= 8;
    }
    for (; count != 0; --count, ++left, ++right) {
        if (*left != *right) return int(*left) - int(*right);
    }
    return 0;
}

void CopyBytes(void* destination, const void* source, size_t count) {
    uint8_t* to = static_cast<uint8_t*>(destination);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    for (; count >= 8; count -= 8, to += 8, from += 8) {
        *reinterpret_cast<UnalignedWord*>(to) = *reinterpret_cast<const UnalignedWord*>(from);
    }
    for (; count != 0; --count) *to++ = *from++;
}

void MoveBytes(void* destination, const void* source, size_t count) {
    uint8_t* to = static_cast<uint8_t*>(destination);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    // A destination below the source can go forwards even when they overlap: each store lands on
    // bytes already loaded.
    if (to <= from || to >= from + count) {
        CopyBytes(destination, source, count);
        return;
    }
    // Destination overlaps the tail of the source: copy backwards.
    to += count;
    from += count;
    for (; count >= 8; count -= 8) {
        to -= 8;
        from -= 8;
        *reinterpret_cast<UnalignedWord*>(to) = *reinterpret_cast<const UnalignedWord*>(from);
    }
    for (; count != 0; --count) *--to = *--from;
}

void FillBytes(void* destination, uint8_t value, size_t count) {
    uint8_t* to = static_cast<uint8_t*>(destination);
    // Repeats the byte in all eight places: 0xAB becomes 0xABABABABABABABAB.
    const uint64_t word = uint64_t(value) * 0x0101010101010101ull;
    for (; count >= 8; count -= 8, to += 8) *reinterpret_cast<UnalignedWord*>(to) = word;
    for (; count != 0; --count) *to++ = value;
}

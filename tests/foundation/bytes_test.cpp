/*
 * Checks the byte copy, fill, move and compare functions against results worked out without them.
 * Copy and fill are tested with guard bytes around the target, moves against std::memmove on a
 * twin buffer, and comparisons against a table of exact differences. The length loops start at
 * zero, so empty ranges are covered too.
 */
#include "foundation/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

TEST(Bytes, CopyAndFillEveryLengthAndAlignment) {
    for (size_t length = 0; length <= 40; ++length) {
        for (size_t offset = 0; offset < 8; ++offset) {
            std::vector<uint8_t> source = Pattern(length + 8, 3);
            // At the largest offset, 7, nine guard bytes still follow the target. The source
            // pattern does not reach 0xEE within its 48 bytes at most, so a stray write shows up.
            std::vector<uint8_t> copied(length + 16, 0xEE);
            CopyBytes(copied.data() + offset, source.data() + offset, length);
            for (size_t i = 0; i < copied.size(); ++i) {
                const bool inside = i >= offset && i < offset + length;
                ASSERT_EQ(copied[i], inside ? source[i] : 0xEE) << "length " << length << " offset " << offset;
            }
            std::vector<uint8_t> filled(length + 16, 0);
            FillBytes(filled.data() + offset, 0xA5, length);
            for (size_t i = 0; i < filled.size(); ++i) {
                const bool inside = i >= offset && i < offset + length;
                ASSERT_EQ(filled[i], inside ? 0xA5 : 0) << "length " << length << " offset " << offset;
            }
        }
    }
}

TEST(Bytes, MoveHandlesOverlapInBothDirections) {
    for (size_t length = 0; length <= 33; ++length) {
        for (int shift : {-9, -8, -1, 1, 3, 8, 17}) {
            std::vector<uint8_t> ours = Pattern(80, 11);
            std::vector<uint8_t> expected = ours;
            // The widest case, shift 17 with length 33, ends at 30 + 17 + 33 = 80, exactly the
            // buffer's size, so larger values need a larger pattern.
            const size_t from = 30, to = size_t(30 + shift);
            MoveBytes(ours.data() + to, ours.data() + from, length);
            std::memmove(expected.data() + to, expected.data() + from, length);
            ASSERT_EQ(ours, expected) << "length " << length << " shift " << shift;
        }
    }
}

TEST(Bytes, CompareGivesDifferenceOfFirstDifferingBytes) {
    struct Case {
        std::vector<uint8_t> a, b;
        int expected;
    };
    const Case cases[] = {
        {{}, {}, 0},
        {{1, 2, 3}, {1, 2, 3}, 0},
        {{1, 2, 3}, {1, 2, 9}, 3 - 9},
        {{0xFF}, {0x01}, 0xFE},  // bytes compare unsigned
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}, -1},
        {{1, 2, 3, 4, 5, 6, 7, 0x80, 9}, {1, 2, 3, 4, 5, 6, 7, 0x10, 0}, 0x70},  // first difference wins
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareBytes(c.a.data(), c.b.data(), c.a.size()), c.expected);
    }
}

}  // namespace

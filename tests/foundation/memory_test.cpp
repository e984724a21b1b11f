/*
 * Checks how array requests are sized, how failures are reported and who owns a block afterwards.
 * A RecordingSink passed to the allocator collects the reports, so a test can count them and read
 * the code, while a null sink leaves only the null result. Blocks from the process heap are freed
 * one by one with ProcessFree; blocks from a document heap go when that heap is destroyed.
 */
#include "foundation/memory.h"

#include "tests/foundation/test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(AllocArray, OverflowingProductReportsOutOfMemory) {
    struct Case {
        uint64_t count, size;
    };
    // Modulo 2^64 these products would wrap to 0, 2^64 - 2 and 2^63 - 3. The first is the most
    // harmful: a wrapped size of 0 could yield a tiny block for a huge array.
    const Case cases[] = {
        {1ull << 32, 1ull << 32},
        {UINT64_MAX, 2},
        {3, UINT64_MAX / 2},
    };
    for (const Case& c : cases) {
        RecordingSink recorder;
        EXPECT_EQ(AllocArray(g_processHeap, c.count, c.size, &recorder.sink), nullptr);
        ASSERT_EQ(recorder.reports.size(), 1u);
        EXPECT_EQ(recorder.reports[0].code, 0x80000005u);
        EXPECT_EQ(recorder.reports[0].argument, 0u);
        EXPECT_TRUE(recorder.reports[0].hadTrace);
        // Without a sink the failure is silent.
        EXPECT_EQ(AllocArray(g_processHeap, c.count, c.size, nullptr), nullptr);
    }
}

TEST(AllocArray, LargestExactProductIsNotAnOverflow) {
    // 2^32 x (2^32 - 1) fits in 64 bits: the heap is asked (and refuses).
    RecordingSink recorder;
    // The product is 2^64 - 2^32, so one report is expected from the refused request and none from
    // the small one after it.
    EXPECT_EQ(AllocArray(g_processHeap, 1ull << 32, (1ull << 32) - 1, &recorder.sink), nullptr);
    ASSERT_EQ(recorder.reports.size(), 1u);
    void* block = AllocArray(g_processHeap, 1000, 8, &recorder.sink);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(recorder.reports.size(), 1u);
    ProcessFree(block);
}

TEST(ReallocArray, KeepsContentsAndSurvivesFailure) {
    RecordingSink recorder;
    uint32_t* block = static_cast<uint32_t*>(AllocArray(g_processHeap, 4, 4, &recorder.sink));
    ASSERT_NE(block, nullptr);
    for (uint32_t i = 0; i < 4; ++i) block[i] = 0x1000 + i;
    // Growing from 16 to 400000 bytes may move the block, so only the returned pointer is used
    // from here on.
    uint32_t* grown = static_cast<uint32_t*>(ReallocArray(g_processHeap, block, 100000, 4, &recorder.sink));
    ASSERT_NE(grown, nullptr);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(grown[i], 0x1000 + i);

    // The null result is not stored in grown, which would lose the only pointer to the live block.
    EXPECT_EQ(ReallocArray(g_processHeap, grown, 1ull << 40, 1ull << 40, &recorder.sink), nullptr);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, 0x80000005u);
    // The old block is still valid and still ours.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(grown[i], 0x1000 + i);
    ProcessFree(grown);
}

TEST(DocumentHeap, BlocksLiveUntilTheHeapIsDestroyedWhole) {
    HeapHandle heap = CreateDocumentHeap(nullptr);
    ASSERT_NE(heap, nullptr);
    uint8_t* blocks[64];
    for (int i = 0; i < 64; ++i) {
        blocks[i] = static_cast<uint8_t*>(AllocArray(heap, uint64_t(i) * 97 + 1, 1, nullptr));
        ASSERT_NE(blocks[i], nullptr);
        blocks[i][0] = uint8_t(i);
    }
    // Resizing inside a document heap keeps the block in the heap.
    blocks[5] = static_cast<uint8_t*>(ReallocArray(heap, blocks[5], 1 << 20, 1, nullptr));
    ASSERT_NE(blocks[5], nullptr);
    blocks[5][(1 << 20) - 1] = 7;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(blocks[i][0], uint8_t(i));
    DestroyDocumentHeap(heap);  // frees every block; the leak checker would notice otherwise
}

TEST(ProcessAlloc, ZeroedBlocksAreZero) {
    uint8_t* block = static_cast<uint8_t*>(ProcessAllocZeroed(4096));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0);
    block = static_cast<uint8_t*>(ProcessRealloc(block, 8192));
    ASSERT_NE(block, nullptr);
    // Byte 4095 is the last of the original block; the added bytes are not checked.
    EXPECT_EQ(block[4095], 0);
    ProcessFree(block);
    ProcessFree(nullptr);
}

}  // namespace

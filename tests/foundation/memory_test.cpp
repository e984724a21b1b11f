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

// Heaps within one budget hold together at most its limit: a request past it
// fails and reports, leaving what was held valid; freeing, shrinking and
// destroying a heap give their bytes back.
TEST(DocumentHeap, HeapsWithinABudgetHoldAtMostItsLimit) {
    HeapBudget budget = {HeapBlockCost(1000) + HeapBlockCost(3000), 0};
    RecordingSink recorder;
    HeapHandle document = CreateDocumentHeapWithin(&budget, &recorder.sink);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(PlatformHeapBudget(document), &budget);
    HeapHandle beside = CreateHeapBeside(document, &recorder.sink);
    ASSERT_NE(beside, nullptr);
    EXPECT_EQ(PlatformHeapBudget(beside), &budget);
    uint8_t* first = static_cast<uint8_t*>(AllocArray(document, 1000, 1, &recorder.sink));
    ASSERT_NE(first, nullptr);
    first[999] = 5;
    EXPECT_EQ(budget.held, HeapBlockCost(1000));
    uint8_t* second = static_cast<uint8_t*>(AllocArray(beside, 3000, 1, &recorder.sink));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(budget.held, budget.limit);
    EXPECT_TRUE(recorder.reports.empty());
    // Full: one more byte in either heap fails, and so does growing a block.
    EXPECT_EQ(AllocArray(document, 1, 1, &recorder.sink), nullptr);
    EXPECT_EQ(AllocArray(beside, 1, 1, &recorder.sink), nullptr);
    EXPECT_EQ(ReallocArray(document, first, 1100, 1, &recorder.sink), nullptr);
    ASSERT_EQ(recorder.reports.size(), 3u);
    for (const auto& report : recorder.reports) EXPECT_EQ(report.code, kCodeOutOfMemory);
    EXPECT_EQ(first[999], 5);
    EXPECT_EQ(budget.held, budget.limit);
    // Shrinking gives back the difference, a destroyed heap all it held.
    first = static_cast<uint8_t*>(ReallocArray(document, first, 500, 1, &recorder.sink));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(budget.held, HeapBlockCost(500) + HeapBlockCost(3000));
    DestroyDocumentHeap(beside);
    EXPECT_EQ(budget.held, HeapBlockCost(500));
    uint8_t* third = static_cast<uint8_t*>(AllocArray(document, 3000, 1, &recorder.sink));
    ASSERT_NE(third, nullptr);
    PlatformHeapFree(document, third);
    PlatformHeapFree(document, first);
    EXPECT_EQ(budget.held, 0u);
    DestroyDocumentHeap(document);
    // A heap beside one without a budget has none.
    HeapHandle plain = CreateDocumentHeap(nullptr);
    ASSERT_NE(plain, nullptr);
    HeapHandle besidePlain = CreateHeapBeside(plain, nullptr);
    ASSERT_NE(besidePlain, nullptr);
    EXPECT_EQ(PlatformHeapBudget(besidePlain), nullptr);
    EXPECT_NE(AllocArray(besidePlain, 1 << 20, 1, nullptr), nullptr);
    DestroyDocumentHeap(besidePlain);
    DestroyDocumentHeap(plain);
}

// Freeing a block with its pages hands back only the pages inside it: the
// blocks around it keep every byte, and the heap goes on handing out blocks.
TEST(DocumentHeap, FreeingWithPagesLeavesTheNeighboursWhole) {
    for (HeapHandle heap : {CreateDocumentHeap(nullptr), g_processHeap}) {
        for (uint64_t size : {uint64_t(100), uint64_t(5000), uint64_t(70001), uint64_t(1) << 20}) {
            SCOPED_TRACE(size);
            uint8_t* blocks[3];
            for (int i = 0; i < 3; ++i) {
                blocks[i] = static_cast<uint8_t*>(AllocArray(heap, size, 1, nullptr));
                ASSERT_NE(blocks[i], nullptr);
                for (uint64_t k = 0; k < size; ++k) blocks[i][k] = uint8_t(k * 7 + i);
            }
            PlatformHeapFreeWithPages(heap, blocks[1], size_t(size));
            uint8_t* again = static_cast<uint8_t*>(AllocArray(heap, size, 1, nullptr));
            ASSERT_NE(again, nullptr);
            for (uint64_t k = 0; k < size; ++k) again[k] = uint8_t(k * 5);
            uint64_t wrong = 0;
            for (int i : {0, 2})
                for (uint64_t k = 0; k < size; ++k) wrong += blocks[i][k] != uint8_t(k * 7 + i);
            for (uint64_t k = 0; k < size; ++k) wrong += again[k] != uint8_t(k * 5);
            EXPECT_EQ(wrong, 0u);
            for (uint8_t* block : {blocks[0], blocks[2], again}) PlatformHeapFree(heap, block);
        }
        if (heap != g_processHeap) DestroyDocumentHeap(heap);
    }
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

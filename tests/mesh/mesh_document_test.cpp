/*
 * Checks the building blocks of a mesh document: where record fields lie, how a growing buffer
 * becomes a counted array, and how the solids of a body are released. AppendRecord keeps spare
 * capacity while records arrive; FinaliseRecords then trims it and hands out the array and count.
 * Unary plus in the expectations passes a copy of a packed field, since the macros bind references
 * to their arguments.
 */
#include "mesh/mesh_document.h"

#include "tests/mesh/mesh_test_support.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Offsets such as 5, 17 and 137 hold only without alignment padding, so a field added or resized
// shifts everything behind it.
TEST(MeshDocument, RecordsArePackedAsListed) {
    EXPECT_EQ(offsetof(StlTriangle, attribute), 48u);
    EXPECT_EQ(offsetof(StlSolid, triangleCount), 2u);
    EXPECT_EQ(offsetof(StlSolid, triangles), 6u);
    EXPECT_EQ(offsetof(StlProducer, colourConvention), 8u);
    EXPECT_EQ(offsetof(StlProducer, baseColour), 9u);
    EXPECT_EQ(offsetof(SceneNode, index), 5u);
    EXPECT_EQ(offsetof(SceneNode, transform), 17u);
    EXPECT_EQ(offsetof(SceneNode, parent), 137u);
    EXPECT_EQ(offsetof(SceneVertex, texCoord), 40u);
    EXPECT_EQ(offsetof(SceneMesh, counterClockwise), 41u);
    EXPECT_EQ(offsetof(SceneTexture, location), 3u);
    EXPECT_EQ(offsetof(MeshDocument, stl), 4u);
    EXPECT_EQ(offsetof(StlBody, producer), 20u);
    EXPECT_EQ(offsetof(SceneBody, nodeCount), 40u);
}

TEST(MeshDocument, FreeStlSolidsLeavesTheBodyEmpty) {
    ScopedHeap heap;
    StlBody body = {};
    body.solids = AllocArrayOf<StlSolid>(heap.heap, 2, nullptr);
    body.solidCount = 2;
    body.solids[0].triangles = AllocArrayOf<StlTriangle>(heap.heap, 3, nullptr);
    body.solids[1].triangles = nullptr;  // a solid whose array was never made
    // Must release the first array, step over the null one, and then clear both pointer and count
    // so that the second call finds nothing left.
    FreeStlSolids(&body, heap.heap);
    EXPECT_EQ(+body.solids, nullptr);
    EXPECT_EQ(+body.solidCount, 0u);
    FreeStlSolids(&body, heap.heap);  // twice is harmless
}

TEST(MeshDocument, RecordBufferGrowsAndFinalises) {
    ScopedHeap heap;
    RecordBuffer buffer = {nullptr, 0, 0};
    std::vector<uint64_t> capacities;
    for (uint32_t i = 0; i < 10; ++i) {
        uint32_t* record = static_cast<uint32_t*>(AppendRecord(&buffer, heap.heap, 12, nullptr));
        ASSERT_NE(record, nullptr);
        record[0] = i;
        capacities.push_back(buffer.capacity);
    }
    // Twice the used size plus one record each time it is full.
    EXPECT_EQ(capacities, (std::vector<uint64_t>{12, 36, 36, 84, 84, 84, 84, 180, 180, 180}));
    void* array = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(FinaliseRecords(&buffer, heap.heap, 12, &array, &count));
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(+buffer.capacity, 120u);
    // Each record is three 32-bit words, so word 27 is the first word of record 9; the contents
    // survived every growth and the final trim from 180 to 120 bytes.
    EXPECT_EQ(static_cast<uint32_t*>(array)[27], 9u);
}

TEST(MeshDocument, FinaliseRefusesTheLastCount) {
    // The second field is the used size in bytes: divided by the record size of 8 it gives
    // 0xFFFFFFFF, which is refused although it fits in 32 bits. On refusal the caller's count
    // keeps its 7.
    RecordBuffer huge = {nullptr, 0xFFFFFFFFull * 8, 0xFFFFFFFFull * 8};
    void* array = nullptr;
    uint32_t count = 7;
    EXPECT_FALSE(FinaliseRecords(&huge, nullptr, 8, &array, &count));
    EXPECT_EQ(count, 7u);
    RecordBuffer justBelow = {nullptr, 0xFFFFFFFEull * 8, 0};
    EXPECT_TRUE(FinaliseRecords(&justBelow, nullptr, 8, &array, &count));
    EXPECT_EQ(count, 0xFFFFFFFEu);
}

TEST(MeshDocument, AppendReportsOutOfMemory) {
    ScopedHeap heap;
    RecordBuffer buffer = {nullptr, 0, 0};
    TextSink sink;
    // No heap can supply 2^62 bytes, yet the size still fits in 64 bits. The failure gives null
    // and exactly one report.
    EXPECT_EQ(AppendRecord(&buffer, heap.heap, uint64_t(1) << 62, &sink.sink), nullptr);
    EXPECT_EQ(sink.Codes(), std::vector<uint32_t>{0x80000005});
}

}  // namespace

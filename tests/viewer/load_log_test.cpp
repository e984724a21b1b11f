// The load job's log: line breaks, geometric growth, reuse after the timer
// took the text, the progress bar's rounding and a writer racing a reader.
#include <gtest/gtest.h>

#include "foundation/memory.h"
#include "viewer/load_log.h"

#include <string>
#include <thread>

namespace {

std::u16string TextOf(const LoadLog& log) {
    return log.length ? std::u16string(log.text, log.length / 2 - 1) : std::u16string();
}

TEST(LoadLog, TextsBecomeLinesAndTheBufferGrowsGeometrically) {
    LoadLog log = {};
    EXPECT_FALSE(log.producedText);
    ASSERT_TRUE(AppendLogText(&log, u"first", 5));
    // 5 units, "\r\n" and the zero.
    EXPECT_EQ(log.length, 16u);
    EXPECT_EQ(log.capacity, 16u);
    EXPECT_TRUE(log.producedText);
    ASSERT_TRUE(AppendLogText(&log, u"second", 6));
    // The old zero is overwritten: 16 + (6 + 2) x 2; twice the old length is 32.
    EXPECT_EQ(log.length, 32u);
    EXPECT_EQ(log.capacity, 32u);
    ASSERT_TRUE(AppendLogText(&log, u"", 0));
    EXPECT_EQ(log.capacity, 64u);
    EXPECT_EQ(TextOf(log), u"first\r\nsecond\r\n\r\n");
    EXPECT_EQ(log.text[log.length / 2 - 1], 0);

    // The timer moved the text on: the buffer is kept and written from its start.
    log.length = 0;
    ASSERT_TRUE(AppendLogText(&log, u"third", 5));
    EXPECT_EQ(TextOf(log), u"third\r\n");
    EXPECT_EQ(log.capacity, 64u);
    FreeLogText(&log);
    EXPECT_EQ(log.text, nullptr);
}

TEST(LoadLog, ALongTextGrowsToWhatItNeeds) {
    LoadLog log = {};
    ASSERT_TRUE(AppendLogText(&log, u"a", 1));
    const std::u16string big(1000, u'x');
    ASSERT_TRUE(AppendLogText(&log, big.c_str(), big.size()));
    EXPECT_EQ(log.length, 8u + 2 * (1000 + 2));
    EXPECT_EQ(log.capacity, log.length);
    EXPECT_EQ(TextOf(log), u"a\r\n" + big + u"\r\n");
    FreeLogText(&log);
}

TEST(LoadLog, AnImpossibleTextIsDropped) {
    LoadLog log = {};
    ASSERT_TRUE(AppendLogText(&log, u"kept", 4));
    EXPECT_FALSE(AppendLogText(&log, u"x", UINT64_MAX / 2));
    EXPECT_EQ(TextOf(log), u"kept\r\n");
    EXPECT_EQ(log.lock, 0u);
    FreeLogText(&log);
}

TEST(LoadLog, ProgressBarRoundsThousandthsToPercent) {
    const uint32_t cases[][2] = {{0, 0}, {4, 0}, {5, 1}, {14, 1}, {15, 2}, {995, 100}, {1000, 100}};
    for (const auto& c : cases) EXPECT_EQ(ProgressBarPosition(c[0]), c[1]) << c[0];
}

// A worker appends while the "timer" takes the text away under the lock: no
// line is lost or torn.
TEST(LoadLog, WriterAndReaderShareTheLock) {
    LoadLog log = {};
    constexpr int kLines = 20000;
    std::thread writer([&log] {
        for (int i = 0; i < kLines; ++i) AppendLogText(&log, u"line", 4);
    });
    std::u16string taken;
    for (;;) {
        LockLog(&log.lock);
        const bool done = taken.size() + (log.length ? log.length / 2 - 1 : 0) >= size_t(kLines) * 6;
        if (log.length) {
            taken += std::u16string(log.text, log.length / 2 - 1);
            log.length = 0;
        }
        UnlockLog(&log.lock);
        if (done) break;
    }
    writer.join();
    ASSERT_EQ(taken.size(), size_t(kLines) * 6);
    for (size_t at = 0; at < taken.size(); at += 6) ASSERT_EQ(taken.compare(at, 6, u"line\r\n"), 0) << at;
    FreeLogText(&log);
}

}  // namespace

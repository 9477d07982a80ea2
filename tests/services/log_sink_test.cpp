/*
 * Drives LogSink from both ends: write and writeLazy put lines in, take hands them out and leaves
 * the queue empty, and setEnabled opens or closes it. A new sink starts closed, so the tests that
 * expect lines enable it first. Each test builds its own sink, and no state passes between them.
 */
#include "platform/services/log_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace halvex {
namespace {

TEST(LogSink, HiddenPaneKeepsNothingAndFormatsNothing) {
    LogSink sink;
    int formatted = 0;
    sink.writeLazy([&] {
        ++formatted;
        return std::string("Transferred 4 bytes");
    });
    sink.write("Transferred 2 bytes");
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(sink.take().empty());
}

TEST(LogSink, LinesOfTwoThreadsKeepTheOrderOfEachAndAllArrive) {
    LogSink sink;
    // Atomic because the callback can run on either of the two writing threads.
    std::atomic<int> readyCalls{0};
    sink.setReadyCallback([&] { ++readyCalls; });
    sink.setEnabled(true);
    constexpr int kLines = 5000;
    auto writer = [&](const char* who) {
        for (int i = 0; i < kLines; ++i) sink.write(std::string(who) + std::to_string(i));
    };
    std::thread sampler(writer, "s");
    writer("u");
    sampler.join();
    const auto lines = sink.take();
    ASSERT_EQ(lines.size(), 2u * kLines);
    int nextS = 0, nextU = 0;
    for (const std::string& line : lines) {
        int& next = line[0] == 's' ? nextS : nextU;
        EXPECT_EQ(std::stoi(line.substr(1)), next) << line;
        ++next;
    }
    EXPECT_GE(readyCalls.load(), 1);
    EXPECT_TRUE(sink.take().empty());
}

TEST(LogSink, ReadyIsSignalledOnlyWhenTheQueueBecomesNonEmpty) {
    LogSink sink;
    int readyCalls = 0;
    sink.setReadyCallback([&] { ++readyCalls; });
    sink.setEnabled(true);
    sink.write("a");
    sink.write("b");
    EXPECT_EQ(readyCalls, 1);
    // Emptying the queue arms the signal again. Without this take, "c" would join "a" and "b" and
    // the count would stay at 1.
    sink.take();
    sink.write("c");
    EXPECT_EQ(readyCalls, 2);
}

TEST(LogSink, DropsTheOldestLinesBeyondItsCap) {
    LogSink sink;
    sink.setEnabled(true);
    for (std::size_t i = 0; i < LogSink::kMaxQueued + 3; ++i) sink.write(std::to_string(i));
    const auto lines = sink.take();
    ASSERT_EQ(lines.size(), LogSink::kMaxQueued);
    // The cap plus 3 writes push out 0, 1 and 2, so the front is 3 and the last number is the cap
    // plus 2.
    EXPECT_EQ(lines.front(), "3");
    EXPECT_EQ(lines.back(), std::to_string(LogSink::kMaxQueued + 2));
    EXPECT_EQ(sink.dropped(), 3u);
}

TEST(LogSink, HidingThePaneDiscardsWaitingLines) {
    LogSink sink;
    sink.setEnabled(true);
    sink.write("a");
    sink.setEnabled(false);
    sink.setEnabled(true);
    EXPECT_TRUE(sink.take().empty());
}

}  // namespace
}  // namespace halvex

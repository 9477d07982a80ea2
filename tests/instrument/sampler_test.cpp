// The sampler and its ring: how each poll reply is stored (wrap, offset on odd slots, markers, odd byte),
// its log lines, the suspend/resume contract at the top of the loop, and whole runs against the recording
// fake: blocks sent, start, samples in order, the end event exactly once, an unplug mid-run.
// This program is also built with ThreadSanitizer.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "instrument/usb_thread.h"
#include "platform/services/log_sink.h"
#include "platform/services/messages.h"
#include "platform/usb/fake_transport.h"

namespace halvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reply = usb::FakeTransport::Reply;
constexpr std::int32_t kRing = TUSBThread::kRingSize;

Bytes wordsToBytes(const std::vector<std::int16_t>& words) {
    Bytes bytes;
    for (const std::int16_t w : words) {
        bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(w) >> 8) & 0xFF));
    }
    return bytes;
}

// Waits for a condition that another thread brings about, with a generous limit so a fault fails the
// test instead of hanging it.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class SamplerTest : public ::testing::Test {
protected:
    void SetUp() override {
        transport = std::make_shared<usb::FakeTransport>();
        uqor = std::make_unique<Tuqor>(transport);
        uqor->Timer2->stop();
        uqor->init();
    }
    void TearDown() override {
        uqor.reset();
    }
    TUSBThread& sampler() { return *uqor->USBRead; }
    std::vector<std::int16_t> ringSlots(std::int32_t from, std::int32_t count) {
        std::vector<std::int16_t> out;
        for (std::int32_t i = 0; i < count; ++i) out.push_back(sampler().sample(from + i));
        return out;
    }

    ScopedRecordingServices services;
    // Declared before the component: the sampler may write into it until the component is gone.
    LogSink sink;
    std::shared_ptr<usb::FakeTransport> transport;
    std::unique_ptr<Tuqor> uqor;
};

TEST_F(SamplerTest, AFullReplyNearTheEndOfTheRingWrapsAndCountsTheWrap) {
    sampler().writeIndex = kRing - 500;
    const std::int32_t wrapsBefore = sampler().wrapCount;
    std::vector<std::int16_t> words(1024);
    for (int i = 0; i < 1024; ++i) words[i] = static_cast<std::int16_t>(i * 2);  // even values: no offset effect
    EXPECT_EQ(sampler().handleReply(wordsToBytes(words)), TUSBThread::PollOutcome::Data);

    EXPECT_EQ(sampler().writeIndex, 524);
    EXPECT_EQ(sampler().wrapCount, wrapsBefore + 1);
    EXPECT_EQ(sampler().sample(kRing - 500), 0);
    EXPECT_EQ(sampler().sample(kRing - 1), 2 * 499);
    EXPECT_EQ(sampler().sample(0), 2 * 500);
    EXPECT_EQ(sampler().sample(523), 2 * 1023);
    EXPECT_EQ(sampler().sample(524), 0);  // nothing beyond the reply
    EXPECT_EQ(sampler().runSampleCount, 1024);
}

TEST_F(SamplerTest, OffsetIsSubtractedOnOddSlotsOnly) {
    const struct {
        std::int32_t from;
        std::vector<std::int16_t> stored;
    } cases[] = {
        {0, {100, 90, 100, 90}},
        {1, {90, 100, 90, 100}},
    };
    sampler().adcOffset = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        sampler().writeIndex = c.from;
        sampler().handleReply(wordsToBytes({100, 100, 100, 100}));
        EXPECT_EQ(ringSlots(c.from, 4), c.stored);
    }
    // 16-bit wrap-around: -32768 - 1 on an odd slot reads as 32767.
    sampler().adcOffset = 1;
    sampler().writeIndex = 1;
    sampler().handleReply(wordsToBytes({-32768}));
    EXPECT_EQ(sampler().sample(1), 32767);
}

TEST_F(SamplerTest, ReplyFormsByLengthAndMarker) {
    const struct {
        const char* name;
        Bytes reply;
        TUSBThread::PollOutcome outcome;
        std::int32_t wordsStored;
        bool end, overflow;
    } cases[] = {
        {"no data", {0xBD, 0x55, 1, 2, 3, 4}, TUSBThread::PollOutcome::NoData, 0, false, false},
        {"buffer full", {0xBD, 0xAA, 0, 0, 0, 0}, TUSBThread::PollOutcome::BufferFull, 0, false, true},
        {"other 6-byte form is data", {0xBD, 0x56, 1, 0, 2, 0}, TUSBThread::PollOutcome::Data, 3, false, false},
        {"7 bytes: three words, last byte dropped", {1, 0, 2, 0, 3, 0, 9}, TUSBThread::PollOutcome::Data, 3, false,
         false},
        {"end of run", {'E', 'N', 'D', '!', '!'}, TUSBThread::PollOutcome::EndOfRun, 0, true, false},
        {"empty reply", {}, TUSBThread::PollOutcome::Data, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sampler().writeIndex = 0;
        sampler().endFlag = false;
        sampler().overflowFlag = false;
        const std::int64_t before = sampler().runSampleCount;
        EXPECT_EQ(sampler().handleReply(c.reply), c.outcome);
        EXPECT_EQ(sampler().writeIndex, c.wordsStored);
        EXPECT_EQ(sampler().runSampleCount - before, c.wordsStored);
        EXPECT_EQ(sampler().endFlag, c.end);
        EXPECT_EQ(sampler().overflowFlag, c.overflow);
    }
    EXPECT_EQ(ringSlots(0, 3), (std::vector<std::int16_t>{1, 2, 3}));
}

TEST_F(SamplerTest, LogLinesOfEachReplyForm) {
    sink.setEnabled(true);
    uqor->setLogSink(&sink);
    sampler().adcOffset = 0;
    sampler().handleReply(Bytes{0xBD, 0x55, 0, 0, 0, 0});
    sampler().handleReply(Bytes{0xBD, 0xAA, 0, 0, 0, 0});
    sampler().handleReply(wordsToBytes({0x12AB, -10, 0}));
    sampler().handleReply(Bytes{'E', 'N', 'D', 'X', 'Y'});
    EXPECT_EQ(sink.take(), (std::vector<std::string>{"No Data", "AD Buffer Full!", "12AB FFFFFFF6 0000 ", " E N D X Y"}));

    // Hidden pane: the words are still stored, nothing is written.
    sink.setEnabled(false);
    sampler().handleReply(wordsToBytes({7}));
    EXPECT_TRUE(sink.take().empty());
    uqor->setLogSink(nullptr);
}

TEST_F(SamplerTest, StartClearsTheRingOfAnEarlierRun) {
    sampler().writeIndex = 10;
    sampler().handleReply(wordsToBytes({5, 6, 7}));
    const std::int32_t wraps = sampler().wrapCount;
    transport->queueReply(protocol::kSamplePoll, Reply{{'E', 'N', 'D', '.', '.'}});
    uqor->StartEXP();
    ASSERT_TRUE(eventually([&] { return sampler().endFlag.load(); }));
    EXPECT_EQ(sampler().writeIndex, 0);
    EXPECT_EQ(sampler().runSampleCount, 0);
    EXPECT_EQ(ringSlots(10, 3), (std::vector<std::int16_t>{0, 0, 0}));
    EXPECT_EQ(sampler().wrapCount, wraps);  // never reset
    EXPECT_TRUE(uqor->running);
}

// A whole run as the technique windows drive it: blocks, start, polling until the end reply, the end
// event from the housekeeping tick exactly once, then stop.
TEST_F(SamplerTest, WholeRunStoresEverySampleInOrderAndEndsOnce) {
    constexpr int kReplies = 40;
    constexpr int kWordsPerReply = 1024;
    std::atomic<int> served{0};
    transport->setResponder(protocol::kSamplePoll, [&](const usb::SetupBytes&, std::span<const std::uint8_t>) {
        const int n = served.fetch_add(1);
        if (n % 3 == 1) return Reply{{0xBD, 0x55, 0, 0, 0, 0}};  // the instrument is not always ready
        const int reply = n - (n + 1) / 3;                       // data replies served before this one
        if (reply >= kReplies) return Reply{{'E', 'N', 'D', '0', '0'}};
        std::vector<std::int16_t> words(kWordsPerReply);
        for (int i = 0; i < kWordsPerReply; ++i) words[i] = static_cast<std::int16_t>((reply * kWordsPerReply + i) % 30000);
        return Reply{wordsToBytes(words)};
    });
    int ends = 0;
    uqor->OnEndEXP = [&] { ++ends; };

    EXPECT_EQ(uqor->Pulse(2, -4800 * 429497, 4295, 0, 1, 0, 0x5FFF4, 1000, 1), 0);
    EXPECT_EQ(uqor->Pulse(2, 0, -4295, 0, 1, 0, 0x5FFF4, 1000, 3), 0);
    EXPECT_EQ(uqor->StartEXP(), 0);
    ASSERT_TRUE(eventually([&] { return sampler().Suspended() && sampler().endFlag.load(); }));

    uqor->CheckState();
    uqor->CheckState();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(sampler().runSampleCount, kReplies * kWordsPerReply);
    EXPECT_EQ(sampler().writeIndex, kReplies * kWordsPerReply);
    for (std::int32_t n = 0; n < kReplies * kWordsPerReply; ++n)
        ASSERT_EQ(sampler().sample(n), static_cast<std::int16_t>(n % 30000)) << "slot " << n;

    // Parked after the end reply: no more polls.
    const std::int64_t polls = sampler().polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sampler().polls, polls);

    uqor->StopEXP();
    EXPECT_FALSE(uqor->running);
    const std::vector<usb::RecordedTransfer> all = transport->transfers();
    std::vector<std::uint8_t> commands;
    for (const auto& t : all)
        if (t.setup.request != protocol::kSamplePoll) commands.push_back(t.setup.request);
    EXPECT_EQ(commands, (std::vector<std::uint8_t>{187, 187, 184, 185}));
    uqor.reset();  // before `served`, which the responder uses, goes
}

TEST_F(SamplerTest, BufferFullStopsPollingAndRaisesTheOverflowOnce) {
    transport->queueReply(protocol::kSamplePoll, Reply{wordsToBytes({1, 2})});
    transport->setResponder(protocol::kSamplePoll, [&](const usb::SetupBytes&, std::span<const std::uint8_t>) {
        return Reply{{0xBD, 0xAA, 0, 0, 0, 0}};
    });
    int overflows = 0, ends = 0;
    uqor->OnOverFlow = [&] { ++overflows; };
    uqor->OnEndEXP = [&] { ++ends; };
    uqor->StartEXP();
    ASSERT_TRUE(eventually([&] { return sampler().Suspended() && sampler().overflowFlag.load(); }));
    const std::int64_t polls = sampler().polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sampler().polls, polls);
    uqor->CheckState();
    uqor->CheckState();
    EXPECT_EQ(overflows, 1);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(sampler().runSampleCount, 2);  // what came before the overflow stays readable
}

TEST_F(SamplerTest, UnpluggedDuringARunPollsFailSilentlyAndKeepTheSamples) {
    transport->setResponder(protocol::kSamplePoll, [&](const usb::SetupBytes&, std::span<const std::uint8_t>) {
        return Reply{wordsToBytes({1, 2, 3, 4})};
    });
    uqor->StartEXP();
    ASSERT_TRUE(eventually([&] { return sampler().runSampleCount.load() >= 40; }));
    transport->setPresent(false);
    const std::int64_t pollsAtUnplug = sampler().polls;
    ASSERT_TRUE(eventually([&] { return sampler().polls.load() > pollsAtUnplug + 5; }));
    const std::int64_t stored = sampler().runSampleCount;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sampler().runSampleCount, stored);  // failed polls store nothing
    EXPECT_EQ(sampler().sample(0), 1);
    EXPECT_EQ(sampler().sample(3), 4);
    EXPECT_TRUE(services.messages.shown.empty());  // the sampler never raises the device-error box
    // The component goes away with the sampler still polling: its thread is joined, nothing hangs.
    uqor.reset();
}

TEST_F(SamplerTest, SuspendWaitsForThePollInProgressToBeStored) {
    // A poll that is slow to answer: Suspend must not return while its words are still to be stored.
    std::atomic<bool> inPoll{false};
    std::atomic<bool> release{false};
    std::atomic<bool> slow{false};
    transport->setResponder(protocol::kSamplePoll, [&](const usb::SetupBytes&, std::span<const std::uint8_t>) {
        if (slow) {
            inPoll = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return Reply{wordsToBytes({42, 43})};
        }
        return Reply{{0xBD, 0x55, 0, 0, 0, 0}};
    });
    uqor->StartEXP();
    slow = true;
    if (!eventually([&] { return inPoll.load(); })) {
        release = true;
        uqor.reset();
        FAIL() << "the sampler never polled";
    }
    std::atomic<bool> suspended{false};
    std::thread ui([&] {
        sampler().Suspend();
        suspended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(suspended);
    release = true;
    ui.join();
    EXPECT_TRUE(suspended);
    EXPECT_EQ(sampler().runSampleCount, 2);
    const std::int64_t polls = sampler().polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sampler().polls, polls);
    sampler().Resume();
    EXPECT_TRUE(eventually([&] { return sampler().polls.load() > polls; }));
    // The responder refers to this test's locals: the sampler must end before they do.
    uqor.reset();
}

TEST_F(SamplerTest, BlockReadStoresWordsWithoutOffset) {
    sampler().adcOffset = 10;
    sampler().writeIndex = 1;
    transport->queueReply(protocol::kBlockRead, Reply{wordsToBytes({100, 100, 100})});
    EXPECT_EQ(uqor->USBRd(), 0);
    EXPECT_EQ(ringSlots(1, 3), (std::vector<std::int16_t>{100, 100, 100}));
    EXPECT_EQ(sampler().writeIndex, 4);
    const auto reads = transport->transfersOf(protocol::kBlockRead);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].setup.requestType, 0x80);
    EXPECT_EQ(reads[0].length, 2048);
}

TEST_F(SamplerTest, BulkSamplerStaysIdleAndEndsWithTheComponent) {
    sink.setEnabled(true);
    uqor->setLogSink(&sink);
    uqor->relayWait = [](int) {};
    uqor->StartEXP1();
    uqor->StopEXP1();
    uqor->USBRdbulk();
    EXPECT_EQ(transport->transfersOf(protocol::kSamplePoll).size(), 0u);
    EXPECT_EQ(sink.take().back(), "0");
    uqor->setLogSink(nullptr);
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// An owner that lets its log sink go right after stopSamplers, at any moment of a run, with the log on
// and the sampler polling flat out ("No Data" and data replies, each logged): no line may land in the
// freed sink. Under AddressSanitizer and ThreadSanitizer a write after the sink is gone is a
// heap-use-after-free report; the stop must join the thread, not merely ask it to stop.
TEST(SamplerShutdown, StoppedSamplersWriteNothingIntoASinkThatGoesAtOnce) {
    ScopedRecordingServices services;
    std::mt19937 random(36);
    std::uniform_int_distribution<int> momentUs(0, 3000);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        auto transport = std::make_shared<usb::FakeTransport>();
        std::atomic<int> served{0};
        transport->setResponder(protocol::kSamplePoll,
                                [&](const usb::SetupBytes&, std::span<const std::uint8_t>) {
                                    return served.fetch_add(1) % 2 ? Reply{{0xBD, 0x55, 0, 0, 0, 0}}
                                                                   : Reply{wordsToBytes({1, 2, 3, 4})};
                                });
        auto sink = std::make_unique<LogSink>();
        sink->setEnabled(true);
        auto uqor = std::make_unique<Tuqor>(transport);
        uqor->Timer2->stop();
        ASSERT_TRUE(uqor->init());
        uqor->setLogSink(sink.get());
        ASSERT_EQ(uqor->StartEXP(), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(momentUs(random)));
        uqor->stopSamplers();
        const std::int64_t polls = uqor->USBRead->polls;
        sink.reset();
        // Stopped for good: nothing polls or writes any more, and a start does not bring it back.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        EXPECT_EQ(uqor->USBRead->polls, polls);
        uqor->setLogSink(nullptr);  // the start command's own log line is the user-interface thread's
        uqor->StartEXP();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        EXPECT_EQ(uqor->USBRead->polls, polls);
        uqor.reset();
    }
}

}  // namespace
}  // namespace halvex

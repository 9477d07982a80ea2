// The simulated instrument as the program reaches it: through the transport interface, found, opened
// and unplugged like a device, behind the auto link, and polled by a sampler thread while commands
// come from another.

#include "simulator/simulated_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "instrument/protocol.h"
#include "platform/usb/auto_transport.h"
#include "platform/usb/fake_transport.h"

namespace halvex::sim {
namespace {

usb::SetupBytes setupOf(const protocol::ControlRequest& r) {
    return {r.setup[0], r.setup[1], r.setup[2], r.setup[3], r.setup[4], r.setup[5]};
}

usb::TransferResult send(usb::Transport& t, usb::DeviceHandle h, const protocol::ControlRequest& r,
                         std::vector<std::uint8_t>* reply = nullptr) {
    std::vector<std::uint8_t> data(r.length, 0);
    const usb::TransferResult result = t.transfer(h, setupOf(r), data, 30);
    if (reply) reply->assign(data.begin(), data.begin() + (result.ok ? result.transferred : 0));
    return result;
}

bool sendBlock(usb::Transport& t, usb::DeviceHandle h, const protocol::WaveformBlock& b) {
    auto bytes = protocol::encodeWaveformBlock(b);
    return t.transfer(h, setupOf(protocol::waveformBlockRequest()), bytes, 30).ok;
}

std::uint32_t serialOf(usb::Transport& t, usb::DeviceHandle h) {
    std::vector<std::uint8_t> reply;
    EXPECT_TRUE(send(t, h, protocol::getSerialRequest(), &reply).ok);
    return protocol::decodeSerial(reply);
}

// A quiet instrument on a clock the test moves.
struct Instrument {
    explicit Instrument(std::uint32_t serial = 4711) {
        SimulatorConfig config;
        config.serial = serial;
        config.noise = 0;
        transport = makeSimulatedInstrument(config, clock);
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<SimulatedTransport> transport;
};

// 20 us per sample, held at the start level.
protocol::WaveformBlock hold(std::uint16_t samples, std::uint16_t cycles = 1) {
    return {1, 0, 0, 0, samples, 0, 65536 - 20 * 12, cycles, 1};
}

TEST(SimTransport, IsFoundAndOpenedLikeADevice) {
    Instrument sim;
    usb::Transport& t = *sim.transport;
    EXPECT_EQ(t.devicePath(0), "sim:0");
    EXPECT_EQ(t.devicePath(1), usb::kNoDevice);
    EXPECT_EQ(t.open("sim:1"), usb::kInvalidHandle);
    const usb::DeviceHandle h = t.open(t.devicePath(0));
    ASSERT_NE(h, usb::kInvalidHandle);
    EXPECT_EQ(serialOf(t, h), 4711u);
    EXPECT_FALSE(send(t, h + 1, protocol::getSerialRequest()).ok) << "a handle never opened";

    // A stalled request is a failed transfer; the instrument answers the next one.
    const usb::TransferResult stalled = send(t, h, protocol::samplePollRequest(4));
    EXPECT_FALSE(stalled.ok);
    EXPECT_EQ(serialOf(t, h), 4711u);

    t.close(h);
    EXPECT_FALSE(send(t, h, protocol::getSerialRequest()).ok);
}

TEST(SimTransport, UnpluggingEndsTheHandlesButNotTheRun) {
    Instrument sim;
    SimulatedTransport& t = *sim.transport;
    const usb::DeviceHandle h = t.open(SimulatedTransport::kPath);
    ASSERT_TRUE(sendBlock(t, h, hold(500)));
    ASSERT_TRUE(send(t, h, protocol::statusCommand(protocol::kStartRun)).ok);

    t.setPresent(false);
    EXPECT_FALSE(t.present());
    EXPECT_EQ(t.devicePath(0), usb::kNoDevice);
    EXPECT_EQ(t.open(SimulatedTransport::kPath), usb::kInvalidHandle);
    EXPECT_FALSE(send(t, h, protocol::samplePollRequest()).ok);
    sim.clock->advanceNs(300 * 20000);

    t.setPresent(true);
    EXPECT_FALSE(send(t, h, protocol::samplePollRequest()).ok) << "the old handle stays dead";
    const usb::DeviceHandle again = t.open(t.devicePath(0));
    ASSERT_NE(again, usb::kInvalidHandle);
    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(send(t, again, protocol::samplePollRequest(), &reply).ok);
    EXPECT_EQ(protocol::pollWords(reply).size(), 300u) << "the run went on while unplugged";
    EXPECT_TRUE(t.withFirmware([](SimulatedFirmware& f) { return f.running(); }));
}

TEST(SimTransport, AutoLinkFallsBackToTheSimulatedInstrument) {
    Instrument sim;
    auto usbPort = std::make_shared<usb::FakeTransport>();
    usbPort->setPresent(false);
    usb::AutoTransport link(usbPort, sim.transport);
    const std::string path = link.devicePath(0);
    EXPECT_EQ(path, std::string(usb::AutoTransport::kFallbackPrefix) + SimulatedTransport::kPath);
    const usb::DeviceHandle h = link.open(path);
    ASSERT_NE(h, usb::kInvalidHandle);
    EXPECT_EQ(serialOf(link, h), 4711u);
    sim.transport->setPresent(false);
    EXPECT_EQ(link.devicePath(0), usb::kNoDevice);
}

TEST(SimTransport, RealAnalogueChainAnswersAsTheConfiguredInstrument) {
    SimulatorConfig config;
    config.model = 8;
    config.serial = 99;
    auto clock = std::make_shared<ManualClock>();
    auto transport = makeSimulatedInstrument(config, clock);
    const usb::DeviceHandle h = transport->open(transport->devicePath(0));
    EXPECT_EQ(serialOf(*transport, h), 99u);
    EXPECT_EQ(transport->withFirmware([](SimulatedFirmware& f) { return f.productId(); }), 4352u);
    std::vector<std::uint8_t> adc;
    ASSERT_TRUE(send(*transport, h, protocol::getADC0Request(), &adc).ok);
    EXPECT_EQ(adc.size(), 4u);

    // Two channels on: each of 50 instants brings two tag/data pairs.
    for (const std::uint8_t c : {2, 5})
        ASSERT_TRUE(send(*transport, h, protocol::channelCommand(protocol::kChannelOn, c)).ok);
    ASSERT_TRUE(send(*transport, h, protocol::statusCommand(protocol::kToCell)).ok);
    ASSERT_TRUE(sendBlock(*transport, h, hold(50)));
    ASSERT_TRUE(send(*transport, h, protocol::statusCommand(protocol::kStartRun)).ok);
    clock->advanceNs(50 * 20000);
    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(send(*transport, h, protocol::samplePollRequest(), &reply).ok);
    const std::vector<std::int16_t> words = protocol::pollWords(reply);
    ASSERT_EQ(words.size(), 200u);
    for (std::size_t i = 0; i < words.size(); i += 4) {
        EXPECT_EQ(words[i], 0x0200);
        EXPECT_EQ(words[i + 2], 0x0500);
    }
    ASSERT_TRUE(send(*transport, h, protocol::samplePollRequest(), &reply).ok);
    EXPECT_EQ(protocol::classifyPollReply(reply), protocol::PollReply::EndOfRun);
}

TEST(SimTransport, SamplerThreadAndCommandsShareTheInstrument) {
    Instrument sim;
    SimulatedTransport& t = *sim.transport;
    const usb::DeviceHandle h = t.open(SimulatedTransport::kPath);
    constexpr std::size_t kSamples = 20000;
    ASSERT_TRUE(sendBlock(t, h, hold(10000, 2)));
    ASSERT_TRUE(send(t, h, protocol::statusCommand(protocol::kStartRun)).ok);

    // The sampler polls until the end of the run, as the program's does.
    std::atomic<std::size_t> received{0};
    std::atomic<bool> ended{false};
    std::thread sampler([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::uint8_t> reply;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!send(t, h, protocol::samplePollRequest(), &reply).ok) continue;
            const protocol::PollReply kind = protocol::classifyPollReply(reply);
            if (kind == protocol::PollReply::EndOfRun) {
                ended = true;
                return;
            }
            if (kind == protocol::PollReply::Data) received += protocol::pollWords(reply).size();
            std::this_thread::yield();
        }
    });
    // Meanwhile the user-interface thread moves time on and sends commands (the whole run fits the FIFO,
    // so the outcome does not depend on how the two threads interleave).
    for (int i = 0; i < 400; ++i) {
        sim.clock->advanceNs(50 * 20000);
        EXPECT_TRUE(send(t, h, protocol::setCurrentRangeRequest(static_cast<std::uint8_t>(i % 6))).ok);
        EXPECT_TRUE(send(t, h, protocol::getADC0Request()).ok);
    }
    sampler.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(received.load(), kSamples);
}

TEST(SimTransport, NewSetUpTakesEffectAtTheNextRun) {
    Instrument sim;
    usb::Transport& t = *sim.transport;
    const usb::DeviceHandle h = t.open(t.devicePath(0));
    ASSERT_NE(h, usb::kInvalidHandle);
    // 1 V on the external 10 kOhm resistor, read on range 0 (R1 = 1 kOhm).
    ASSERT_TRUE(send(t, h, protocol::statusCommand(protocol::kToCell)).ok);
    ASSERT_TRUE(send(t, h, protocol::setCurrentRangeRequest(0)).ok);
    ASSERT_TRUE(send(t, h, protocol::setDACRequest(*protocol::dacCode24(1.0, 429497))).ok);
    const auto reading = [&] {
        std::vector<std::uint8_t> reply;
        EXPECT_TRUE(send(t, h, protocol::getADC0Request(), &reply).ok);
        return static_cast<std::int16_t>(protocol::decodeADC0(reply));
    };
    const std::int16_t tenKilohm = reading();
    EXPECT_NEAR(tenKilohm, 655, 1);  // 100 uA across 1 kOhm of a 5 V converter, negative gain

    SimulatorConfig lower;
    lower.noise = 0;
    lower.cell.resistance = 1e3;
    sim.transport->configureNextRun(lower);
    EXPECT_EQ(reading(), tenKilohm);  // not before the next run

    protocol::WaveformBlock atOneVolt = hold(10);
    atOneVolt.start = 1000 * 429497;
    ASSERT_TRUE(sendBlock(t, h, atOneVolt));
    ASSERT_TRUE(send(t, h, protocol::statusCommand(protocol::kStartRun)).ok);
    EXPECT_NEAR(reading(), 6554, 1);
}

struct PlayedRun {
    std::vector<std::int16_t> words;
    protocol::PollReply last = protocol::PollReply::NoData;
};

// A staircase up to 1 V sampled every period, then one down to -0.2 V sampled at the end of each 2-period
// phase: 15000 words in 0.4 s of the resistor cell, with the converter's noise and hum, whose phase
// follows the instrument's time.
void startNoisyRun(usb::Transport& t, usb::DeviceHandle h) {
    const std::uint32_t timer = 65536 - 20 * 12;
    ASSERT_TRUE(send(t, h, protocol::statusCommand(protocol::kToCell)).ok);
    ASSERT_TRUE(sendBlock(t, h, {1, 0, 42950, 42950, 1, 1, timer, 5000, 1}));
    ASSERT_TRUE(sendBlock(t, h, {3, 429497 * 1000, -51540, -51540, 2, 2, timer, 2500, 1}));
    ASSERT_TRUE(send(t, h, protocol::statusCommand(protocol::kStartRun)).ok);
}
constexpr std::size_t kNoisyRunWords = 15000;

// Polls until the reply is neither data nor no-data, `between` before each poll.
template <typename Between>
PlayedRun pollToTheEnd(usb::Transport& t, usb::DeviceHandle h, Between between) {
    PlayedRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::uint8_t> reply;
    while (std::chrono::steady_clock::now() < deadline) {
        between();
        if (!send(t, h, protocol::samplePollRequest(), &reply).ok) break;
        run.last = protocol::classifyPollReply(reply);
        if (run.last == protocol::PollReply::Data) {
            const auto more = protocol::pollWords(reply);
            run.words.insert(run.words.end(), more.begin(), more.end());
        } else if (run.last != protocol::PollReply::NoData) {
            break;
        }
    }
    return run;
}

// A command line that asks for "as fast as possible" passes a huge speed: the sampler's 2 ms polls then
// fall far behind the instrument. Held back by its FIFO, the instrument plays the same run sample for
// sample as one whose sampler kept up; without the hold the FIFO overflows.
TEST(SimTransport, RunAtAHugeSpeedIsTheSlowRunSampleForSample) {
    SimulatorConfig config;
    config.fifoWords = 4096;
    config.fifoYields = false;  // the reference never needs the hold
    auto manual = std::make_shared<ManualClock>();
    auto slow = makeSimulatedInstrument(config, manual);
    const usb::DeviceHandle sh = slow->open(slow->devicePath(0));
    startNoisyRun(*slow, sh);
    const PlayedRun reference = pollToTheEnd(*slow, sh, [&] { manual->advanceNs(256 * 20000); });
    ASSERT_EQ(reference.last, protocol::PollReply::EndOfRun);
    ASSERT_EQ(reference.words.size(), kNoisyRunWords);

    for (const bool yields : {true, false}) {
        SCOPED_TRACE(yields ? "held by the FIFO" : "not held");
        config.speed = 1e9;
        config.fifoYields = yields;
        auto fast = makeSimulatedInstrument(config);
        const usb::DeviceHandle h = fast->open(fast->devicePath(0));
        startNoisyRun(*fast, h);
        const std::int64_t started = fast->instrumentTimeNs();
        // The sampler thread polls every 2 ms while the user-interface thread reads the instrument's clock.
        std::atomic<bool> done{false};
        PlayedRun run;
        std::thread sampler([&] {
            run = pollToTheEnd(*fast, h, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
            done = true;
        });
        std::int64_t seen = started;
        while (!done) {
            const std::int64_t now = fast->instrumentTimeNs();
            EXPECT_GE(now, seen);
            seen = now;
            std::this_thread::yield();
        }
        sampler.join();
        if (yields) {
            EXPECT_EQ(run.last, protocol::PollReply::EndOfRun);
            EXPECT_TRUE(run.words == reference.words) << run.words.size() << " words";
            // The clock ran on while the run waited: far beyond the run's own 0.4 s.
            EXPECT_GT(fast->instrumentTimeNs() - started, std::int64_t{1000} * 400'000'000);
        } else {
            EXPECT_EQ(run.last, protocol::PollReply::BufferFull);
            EXPECT_LE(run.words.size(), config.fifoWords);
        }
    }
}

}  // namespace
}  // namespace halvex::sim

namespace halvex::sim {
namespace {

// The instrument's clock runs at the set multiple of wall time, and a new speed takes over without a
// jump. Rates are computed from the wall time actually measured, so a loaded machine only makes the
// interval longer, not the check looser.
TEST(SimClock, ScaledWallClockRunsAtItsSpeedAndChangesItWithoutAJump) {
    ScaledWallClock clock(1000.0);
    // A reading of both clocks close together: retried when the thread was descheduled between them.
    const auto pair = [&clock] {
        for (;;) {
            const auto before = std::chrono::steady_clock::now();
            const std::int64_t sim = clock.nowNs();
            const auto after = std::chrono::steady_clock::now();
            if (after - before < std::chrono::microseconds(50))
                return std::pair{before + (after - before) / 2, sim};
        }
    };
    const auto rateOver = [&](std::chrono::milliseconds interval) {
        const auto [wall0, sim0] = pair();
        while (std::chrono::steady_clock::now() - wall0 < interval) std::this_thread::yield();
        const auto [wall1, sim1] = pair();
        const double wallNs =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall1 - wall0).count());
        return static_cast<double>(sim1 - sim0) / wallNs;
    };
    EXPECT_NEAR(rateOver(std::chrono::milliseconds(20)), 1000.0, 50.0);

    const std::int64_t before = clock.nowNs();
    clock.setSpeed(10.0);
    const std::int64_t after = clock.nowNs();
    EXPECT_GE(after, before);
    EXPECT_LT(after - before, 1'000'000'000);  // less than a second of instrument time: no jump
    EXPECT_NEAR(rateOver(std::chrono::milliseconds(20)), 10.0, 0.5);
    clock.setSpeed(0);  // refused: the clock keeps running at 10
    EXPECT_DOUBLE_EQ(clock.speed(), 10.0);

    // "As fast as possible" runs at the clock's highest speed instead of overflowing its nanoseconds.
    ScaledWallClock flatOut(1e18);
    EXPECT_DOUBLE_EQ(flatOut.speed(), ScaledWallClock::kMaxSpeed);
    const std::int64_t first = flatOut.nowNs();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1)) std::this_thread::yield();
    const std::int64_t second = flatOut.nowNs();
    EXPECT_GT(second, first);
    EXPECT_LT(second, ScaledWallClock::kCeilingNs);
}

}  // namespace
}  // namespace halvex::sim

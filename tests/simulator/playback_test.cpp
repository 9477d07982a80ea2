// Waveform playback against the program's reconstruction of the potential: the program never measures
// the potential of a sweep sample, it computes it from the sample's number, so the instrument's level at
// every sample must agree with those formulas exactly. Also the timer periods, the step techniques'
// programs and the open-ended run.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "instrument/protocol.h"
#include "simulator/firmware.h"
#include "timer_word.h"

namespace halvex::sim {
namespace {

struct Call {
    std::int32_t level;
    double seconds;
};

// Each reading is the number of the chain call that produced it (modulo 65536), so the test can tell
// which of the calls of a phase the instrument kept.
class NumberingChain final : public AnalogChain {
public:
    explicit NumberingChain(std::shared_ptr<std::vector<Call>> calls) : calls_(std::move(calls)) {}
    void reset() override {}
    std::int16_t sample(const FrontEndState&, std::int32_t level, double seconds) override {
        const auto number = static_cast<std::int16_t>(static_cast<std::uint16_t>(calls_->size()));
        calls_->push_back({level, seconds});
        return number;
    }
    std::int16_t channelSample(const FrontEndState&, int, std::int32_t, std::uint8_t, double) override {
        return 0;
    }
    std::uint16_t idleReading(const FrontEndState&, std::int32_t) override { return 0; }

private:
    std::shared_ptr<std::vector<Call>> calls_;
};

// The call behind each reading, the numbers unwrapped (calls only ever move forward).
std::vector<std::size_t> callsOf(const std::vector<std::int16_t>& readings) {
    std::vector<std::size_t> calls;
    std::size_t next = 0;
    for (const std::int16_t reading : readings) {
        const std::size_t wanted = static_cast<std::uint16_t>(reading);
        const std::size_t call = next + (wanted + 65536 - next % 65536) % 65536;
        calls.push_back(call);
        next = call + 1;
    }
    return calls;
}

using testing::timerWordFor;

struct Rig {
    Rig() {
        SimulatorConfig config;
        firmware =
            std::make_unique<SimulatedFirmware>(config, std::make_unique<NumberingChain>(calls), clock);
    }
    bool send(const protocol::ControlRequest& r, std::vector<std::uint8_t>* reply = nullptr) {
        std::vector<std::uint8_t> data(r.length, 0);
        const auto moved = firmware->transfer(
            {r.setup[0], r.setup[1], r.setup[2], r.setup[3], r.setup[4], r.setup[5]}, data);
        if (moved && reply) *reply = std::vector<std::uint8_t>(data.begin(), data.begin() + *moved);
        return moved.has_value();
    }
    bool block(const protocol::WaveformBlock& b) {
        const protocol::ControlRequest r = protocol::waveformBlockRequest();
        auto bytes = protocol::encodeWaveformBlock(b);
        return firmware
            ->transfer({r.setup[0], r.setup[1], r.setup[2], r.setup[3], r.setup[4], r.setup[5]}, bytes)
            .has_value();
    }
    void start() { ASSERT_TRUE(send(protocol::statusCommand(protocol::kStartRun))); }
    std::vector<std::int16_t> drain(protocol::PollReply* last = nullptr) {
        std::vector<std::int16_t> words;
        for (;;) {
            std::vector<std::uint8_t> reply;
            EXPECT_TRUE(send(protocol::samplePollRequest(), &reply));
            const protocol::PollReply kind = protocol::classifyPollReply(reply);
            if (kind != protocol::PollReply::Data) {
                if (last) *last = kind;
                return words;
            }
            const auto more = protocol::pollWords(reply);
            words.insert(words.end(), more.begin(), more.end());
        }
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
    std::unique_ptr<SimulatedFirmware> firmware;
};

// --- Timer ----------------------------------------------------------------------------------------------

TEST(PlaybackTimer, PeriodIsTheIntervalTheProgramEncoded) {
    for (const std::uint32_t us : {20u, 1000u, 4999u, 5000u, 20000u, 100000u, 2000000u, 60000000u}) {
        const std::int64_t ns = std::int64_t{us} * 1000;
        EXPECT_EQ(timerPeriodNs(timerWordFor(us)), ns) << us;

        Rig rig;
        ASSERT_TRUE(rig.block({1, 0, 0, 0, 3, 0, timerWordFor(us), 1, 1}));
        rig.start();
        rig.clock->advanceNs(ns - 1);
        EXPECT_TRUE(rig.drain().empty()) << us << " us: the first period has not ended";
        rig.clock->advanceNs(1);
        EXPECT_EQ(rig.drain().size(), 1u) << us;
        ASSERT_EQ(rig.calls->size(), 1u);
        EXPECT_DOUBLE_EQ(rig.calls->front().seconds, us * 1e-6);
    }
    // Words the program never sends: the shortest count, and a full count without prescaler.
    EXPECT_EQ(timerPeriodNs(0x0000FFFF), 83);
    EXPECT_EQ(timerPeriodNs(0x00000000), 5461333);
}

// --- Sweeps ---------------------------------------------------------------------------------------------

// A sweep as the program's sweep computation leaves it, from the point counts onwards.
struct Sweep {
    const char* name;
    int mode;
    int times;          // the options' Times: phase counts Times / 2 (1 in pacing mode 3)
    std::int32_t step;  // stepA = stepB, converter codes
    std::array<std::int64_t, 3> segPoints;
    int segments;
    bool up;
    bool sendEmpty = false;  // send zero-point blocks too (the program leaves them out)
    std::int32_t start = 0;
    std::uint32_t periodUs = 20;
};

void PrintTo(const Sweep& s, std::ostream* os) { *os << s.name; }

struct Program {
    std::array<std::int32_t, 3> segStart{}, segStep{};
    std::uint16_t count = 0;  // countA = countB
    int samplesPerPoint = 0;
    std::int64_t points = 0;
    std::vector<protocol::WaveformBlock> blocks;
};

std::int32_t wrap(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// The sweep program: segment starts and step signs, and the blocks sent.
Program programOf(const Sweep& s) {
    Program p;
    p.count = static_cast<std::uint16_t>(s.mode == 3 ? 1 : s.times / 2);
    const std::int64_t stepMultiplier = s.mode == 2 ? s.times / 2 : 1;
    p.samplesPerPoint = s.mode == 1 ? s.times : 2;
    const int middleRepeats = s.segments - 2;
    const std::int32_t first = s.up ? s.step : -s.step;
    p.segStep = {first, -first, middleRepeats % 2 == 1 ? first : -first};
    p.segStart[0] = s.start;
    p.segStart[1] = wrap(p.segStart[0] + s.segPoints[0] * stepMultiplier * (2 * p.segStep[0]));
    p.segStart[2] = middleRepeats % 2 == 1
                        ? wrap(p.segStart[1] + s.segPoints[1] * stepMultiplier * (2 * p.segStep[1]))
                        : p.segStart[1];
    const auto send = [&](int i, std::uint8_t repeat) {
        p.blocks.push_back({static_cast<std::uint8_t>(s.mode), p.segStart[i], p.segStep[i], p.segStep[i],
                            p.count, p.count, timerWordFor(s.periodUs),
                            static_cast<std::uint16_t>(s.segPoints[i]), repeat});
    };
    if (s.segPoints[0] > 0 || s.sendEmpty) send(0, 1);
    if (s.segments > 2 && (s.segPoints[1] > 0 || s.sendEmpty))
        send(1, static_cast<std::uint8_t>(middleRepeats));
    if (s.segments > 1 && (s.segPoints[2] > 0 || s.sendEmpty)) send(2, 1);
    p.points = s.segPoints[0] + (s.segments > 2 ? s.segPoints[1] * middleRepeats : 0) +
               (s.segments > 1 ? s.segPoints[2] : 0);
    return p;
}

// The program's segment of sample n (counted from 1).
std::int64_t segmentOf(const Sweep& s, const Program& p, std::int64_t n) {
    const std::int64_t l1 = s.segPoints[0] * p.samplesPerPoint, l2 = s.segPoints[1] * p.samplesPerPoint;
    if (n <= l1) return 0;
    return std::min<std::int64_t>((n - l1) / l2 + 1, s.segments - 1);
}

// The program's potential code of sample n: what it divides by codesPerMV to plot the sample.
long double potentialCodeOf(const Sweep& s, const Program& p, std::int64_t n) {
    const std::int64_t P = p.samplesPerPoint;
    const std::int64_t l1 = s.segPoints[0] * P, l2 = s.segPoints[1] * P;
    const std::int64_t a1 = 2 * static_cast<std::int64_t>(p.segStep[0]),
                       a2 = 2 * static_cast<std::int64_t>(p.segStep[1]);
    const auto term = [&](std::int64_t count, std::int64_t a) -> long double {
        if (s.mode == 1) return static_cast<long double>(count * a) / P;
        return static_cast<long double>(count * s.times * a) * 0.25L;
    };
    const std::int64_t seg = segmentOf(s, p, n);
    if (seg == 0) return p.segStart[0] + term(n, a1);
    if (seg % 2 == 1) return p.segStart[1] + term(n - l1 - (seg - 1) * l2, a2);
    return p.segStart[1] + term((seg - 1) * l2 + l2 - (n - l1), a2);
}

class PlaybackSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(PlaybackSweep, LevelAtEachSampleIsThePotentialTheProgramReconstructs) {
    const Sweep& s = GetParam();
    const Program p = programOf(s);
    Rig rig;
    for (const protocol::WaveformBlock& b : p.blocks) ASSERT_TRUE(rig.block(b));
    rig.start();

    // The last sample is due exactly when the program's time is up, and then the run ends.
    const std::int64_t periodNs = std::int64_t{s.periodUs} * 1000;
    const std::int64_t duration = p.points * 2 * p.count * periodNs;
    const std::int64_t samples = p.points * p.samplesPerPoint;
    rig.clock->advanceNs(duration - 1);
    std::vector<std::int16_t> readings = rig.drain();
    EXPECT_EQ(static_cast<std::int64_t>(readings.size()), samples - 1);
    EXPECT_TRUE(rig.firmware->running());
    rig.clock->advanceNs(1);
    protocol::PollReply last{};
    const std::vector<std::int16_t> rest = rig.drain(&last);
    readings.insert(readings.end(), rest.begin(), rest.end());
    ASSERT_EQ(static_cast<std::int64_t>(readings.size()), samples);
    EXPECT_EQ(last, protocol::PollReply::EndOfRun);

    const std::vector<Call>& calls = *rig.calls;
    for (const Call& call : calls) ASSERT_DOUBLE_EQ(call.seconds, s.periodUs * 1e-6);
    const std::vector<std::size_t> callOf = callsOf(readings);
    if (s.mode == 1) {
        // One reading per period; the formula holds where a point ends, where the level stands as the
        // next point begins.
        ASSERT_EQ(static_cast<std::int64_t>(calls.size()), samples);
        for (std::int64_t k = 1; k <= p.points; ++k) {
            const std::int64_t n = k * p.samplesPerPoint;
            const std::int32_t level = k < p.points ? calls[callOf[n]].level : rig.firmware->level();
            ASSERT_EQ(static_cast<long double>(level), potentialCodeOf(s, p, n)) << "end of point " << k;
        }
    } else {
        // The cell follows every period's step; the reading kept is the phase's last.
        for (std::int64_t n = 1; n <= samples; ++n) {
            ASSERT_EQ(callOf[n - 1], static_cast<std::size_t>(n * p.count - 1)) << "sample " << n;
            ASSERT_EQ(static_cast<long double>(calls[callOf[n - 1]].level), potentialCodeOf(s, p, n))
                << "sample " << n << ", segment " << segmentOf(s, p, n);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    PlaybackPrograms, PlaybackSweep,
    ::testing::Values(
        Sweep{"OneSegmentPacing3", 3, 2, 4295, {50, 100, 50}, 1, true},
        Sweep{"TwoSegmentsPacing1Down", 1, 4, 2147, {30, 60, 30}, 2, false},
        Sweep{"ThreeSegmentsPacing2", 2, 4, 4295, {25, 50, 25}, 3, true},
        Sweep{"FourSegmentsPacing3Down", 3, 2, 4295, {20, 40, 20}, 4, false},
        Sweep{"SevenSegmentsPacing1", 1, 2, 8590, {10, 25, 7}, 7, true},
        Sweep{"EightSegmentsPacing2Down", 2, 6, 1000, {12, 24, 12}, 8, false},
        Sweep{"TwelveSegmentsPacing1Times6", 1, 6, 858, {40, 80, 40}, 12, true},
        Sweep{"MostSegmentsPacing3Down", 3, 2, 4295, {2, 4, 2}, 255, false},
        Sweep{"EmptyFirstSegment", 3, 2, 4295, {0, 30, 30}, 4, true},
        Sweep{"EmptyLastSegmentPacing1", 1, 4, 2147, {15, 30, 0}, 3, false},
        Sweep{"EmptySegmentsSentAnyway", 3, 2, 4295, {0, 30, 0}, 5, true, true},
        Sweep{"NegativeStartSlowTimer", 2, 4, -4295, {20, 40, 40}, 3, true, false, -128849100, 20000}),
    [](const ::testing::TestParamInfo<Sweep>& info) { return std::string(info.param.name); });

// --- Step techniques ------------------------------------------------------------------------------------

TEST(PlaybackSteps, StepProgramsHoldEachLevelForItsStage) {
    constexpr std::int32_t k = 429497;  // codes per mV
    const std::int32_t ei = 200 * k, em = -300 * k, ef = 500 * k;
    const std::uint32_t timer = timerWordFor(1000);
    struct Case {
        const char* name;
        std::vector<protocol::WaveformBlock> blocks;
        std::vector<std::pair<std::int32_t, int>> stages;  // level, samples
    };
    const Case cases[] = {
        // Chronoamperometry: Ei for the first stage, Ef for the last, the pair Cycles times.
        {"double step, two cycles",
         {{1, ei, ef - ei, ei - ef, 3, 5, timer, 2, 1}},
         {{ei, 3}, {ef, 5}, {ei, 3}, {ef, 5}}},
        // Three stages: the second program's one-interval start completes the middle stage.
        {"triple step",
         {{1, ei, em - ei, ei - em, 4, 5, timer, 1, 1}, {1, em, ef - em, em - ef, 1, 3, timer, 1, 1}},
         {{ei, 4}, {em, 6}, {ef, 3}}},
        // A hold of one stage only.
        {"hold", {{1, ei, 0, 0, 7, 1, timer, 1, 1}}, {{ei, 8}}},
    };
    for (const Case& c : cases) {
        Rig rig;
        for (const auto& b : c.blocks) ASSERT_TRUE(rig.block(b)) << c.name;
        rig.start();
        std::vector<std::int32_t> expected;
        for (const auto& [level, count] : c.stages) expected.insert(expected.end(), count, level);
        rig.clock->advanceNs(static_cast<std::int64_t>(expected.size()) * 1000000);
        protocol::PollReply last{};
        const std::vector<std::int16_t> readings = rig.drain(&last);
        EXPECT_EQ(last, protocol::PollReply::EndOfRun) << c.name;
        std::vector<std::int32_t> levels;
        for (const std::size_t call : callsOf(readings)) levels.push_back((*rig.calls)[call].level);
        EXPECT_EQ(levels, expected) << c.name;
    }
}

TEST(PlaybackSteps, OpenEndedProgramRunsUntilStopped) {
    Rig rig;
    const std::int32_t level = 123 << 16;
    ASSERT_TRUE(rig.block({1, level, 0, 0, 65535, 1, timerWordFor(100), 65535, 1}));
    rig.start();
    std::size_t received = 0;
    // Well past one count of 65535 periods.
    for (int i = 0; i < 20; ++i) {
        rig.clock->advanceNs(10000 * 100000);
        received += rig.drain().size();
        ASSERT_TRUE(rig.firmware->running());
    }
    EXPECT_EQ(received, 200000u);
    for (const Call& call : *rig.calls) ASSERT_EQ(call.level, level);
    ASSERT_TRUE(rig.send(protocol::statusCommand(protocol::kStopRun)));
    protocol::PollReply last{};
    EXPECT_TRUE(rig.drain(&last).empty());
    EXPECT_EQ(last, protocol::PollReply::EndOfRun);
}

TEST(PlaybackSteps, RepeatedBlockTurnsRoundOnEveryRepeat) {
    // One point of two steps, played five times: up, back down, up again ... (pacing mode 3).
    Rig rig;
    const std::int32_t unit = 1 << 16;
    ASSERT_TRUE(rig.block({3, 0, unit, unit, 1, 1, timerWordFor(20), 1, 5}));
    rig.start();
    rig.clock->advanceNs(10 * 20000);
    const std::vector<std::int16_t> readings = rig.drain();
    std::vector<std::int32_t> levels;
    for (const std::size_t call : callsOf(readings)) levels.push_back((*rig.calls)[call].level / unit);
    EXPECT_EQ(levels, (std::vector<std::int32_t>{1, 2, 1, 0, 1, 2, 1, 0, 1, 2}));
}

}  // namespace
}  // namespace halvex::sim

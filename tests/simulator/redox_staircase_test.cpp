// The redox cell under the staircase the instrument applies, against the independent solvers of
// staircase_reference.h: a cyclic voltammogram in 1 mV steps of 10 ms (100 mV/s) after a quiet time at
// the initial potential, read once at the end of every step as the instrument's CV programme reads it,
// the same staircase read every 1 ms, and slower ones of 100 ms and 1 s steps behind Ru. Peak
// potentials within 0.3 mV and peak currents within 0.5 % of the reference, whatever the uncompensated
// resistance, double layer and rate constant.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include "instrument/protocol.h"
#include "simulator/firmware.h"
#include "simulator/front_end.h"
#include "simulator/redox_cell.h"
#include "simulator/sim_clock.h"
#include "simulator/simulator_config.h"
#include "tests/simulator/staircase_reference.h"
#include "tests/simulator/timer_word.h"

namespace halvex::sim {
namespace {

constexpr double kE0 = 0.2;         // V
constexpr double kD = 1e-5;         // cm^2/s
constexpr double kArea = 0.070686;  // cm^2
constexpr double kStep = 1e-3;      // V
constexpr double kPeriod = 10e-3;   // s
constexpr double kQuiet = 1.0;      // s at the initial potential

RedoxParameters cellSolution(double k0, double ru, double cdl) {
    RedoxParameters p;
    p.first = RedoxCouple{kE0, k0, 0.5, 1, kD, kD, 1.0, 0.0};
    p.area = kArea;
    p.doubleLayerCapacitance = cdl;  // uF/cm^2
    p.uncompensatedResistance = ru;
    return p;
}

reference::Solution referenceSolution(double k0, double ru, double cdl) {
    reference::Solution s;
    s.e0 = kE0;
    s.k0 = k0;
    s.diffusion = kD;
    s.area = kArea;
    s.capacitance = cdl * 1e-6;
    s.resistance = ru;
    return s;
}

// The levels of a cyclic staircase from `start` to `vertex` and back, one step each.
std::vector<double> cyclicLevels(double start, double vertex) {
    std::vector<double> levels;
    const long steps = std::lround(std::abs(vertex - start) / kStep);
    const double direction = vertex < start ? -1.0 : 1.0;
    for (long k = 1; k <= steps; ++k) levels.push_back(start + direction * static_cast<double>(k) * kStep);
    for (long k = steps - 1; k >= 0; --k)
        levels.push_back(start + direction * static_cast<double>(k) * kStep);
    return levels;
}

// The quiet time at `start`, then every level for a period, read `reads` times a period; the last
// reading of each period is kept.
template <class Hold>
std::vector<double> play(Hold&& hold, double start, const std::vector<double>& levels, int reads = 1,
                         double period = kPeriod) {
    hold(start, kQuiet);
    std::vector<double> amps;
    amps.reserve(levels.size());
    for (const double e : levels) {
        double i = 0.0;
        for (int r = 0; r < reads; ++r) i = hold(e, period / reads);
        amps.push_back(i);
    }
    return amps;
}

struct Peak {
    double volts = 0.0, amps = 0.0;
};

// The extreme of [from, to) in the direction `sign`, refined by the parabola through its neighbours.
Peak peakOf(const std::vector<double>& levels, const std::vector<double>& amps, std::size_t from,
            std::size_t to, double sign) {
    std::size_t best = from + 1;
    for (std::size_t i = from + 1; i + 1 < to; ++i)
        if (sign * amps[i] > sign * amps[best]) best = i;
    const double y0 = amps[best - 1], y1 = amps[best], y2 = amps[best + 1];
    const double shift = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2);
    return {levels[best] + shift * (levels[best + 1] - levels[best]), y1 - 0.25 * (y0 - y2) * shift};
}

struct Voltammogram {
    Peak cathodic, anodic;
};

Voltammogram peaks(const std::vector<double>& levels, const std::vector<double>& amps) {
    const std::size_t half = levels.size() / 2;
    return {peakOf(levels, amps, 0, half, -1.0), peakOf(levels, amps, half, levels.size(), 1.0)};
}

void expectSamePeaks(const Voltammogram& cell, const Voltammogram& reference, double mV, double share) {
    const double separation = (cell.anodic.volts - cell.cathodic.volts) * 1e3;
    const double expected = (reference.anodic.volts - reference.cathodic.volts) * 1e3;
    EXPECT_NEAR(separation, expected, mV) << "peak separation, mV";
    EXPECT_NEAR(cell.cathodic.volts * 1e3, reference.cathodic.volts * 1e3, mV) << "cathodic peak, mV";
    EXPECT_NEAR(cell.cathodic.amps / reference.cathodic.amps, 1.0, share) << "cathodic peak current";
    EXPECT_NEAR(cell.anodic.amps / reference.anodic.amps, 1.0, share) << "anodic peak current";
}

Voltammogram referenceVoltammogram(const reference::Solution& s, double start,
                                   const std::vector<double>& levels, double interfacial,
                                   double period = kPeriod) {
    const double longest = kQuiet + static_cast<double>(levels.size()) * period;
    reference::FiniteDifferenceCell fd(s, longest, 1e-5, interfacial);
    return peaks(levels, play([&](double e, double t) { return fd.hold(e, t); }, start, levels, 1, period));
}

// ---------------------------------------------------------------------------------------------------
// The reference itself: where superposition is exact, the finite differences give it.

TEST(StaircaseReference, FiniteDifferencesGiveTheExactSuperpositionOfANernstianStaircase) {
    const double start = kE0 + 0.25;
    const std::vector<double> levels = cyclicLevels(start, kE0 - 0.25);
    const reference::Solution s = referenceSolution(1e4, 0.0, 0.0);
    std::vector<reference::Level> applied{{start, 0.0}};
    std::vector<double> exact;
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const double from = kQuiet + static_cast<double>(k) * kPeriod;
        applied.push_back({levels[k], from});
        exact.push_back(reference::superposedCurrent(s, applied, from + kPeriod));
    }
    const Voltammogram fd = referenceVoltammogram(s, start, levels, start);
    expectSamePeaks(fd, peaks(levels, exact), 0.05, 0.0006);
}

// ---------------------------------------------------------------------------------------------------
// The cell.

struct Case {
    double k0, ru, cdl;  // cm/s, ohm, uF/cm^2
};

// A parameter as a test name can hold it: 0.0111 as 0_0111.
std::string number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return "k0_" + number(info.param.k0) + "_Ru_" + number(info.param.ru) + "_Cdl_" + number(info.param.cdl);
}

class CellUnderStaircase : public ::testing::TestWithParam<Case> {};

// A Nernstian couple (k0 far above the scan) behind Ru, with and without a double layer: the cell read at
// the end of each step is the staircase's answer, not the linear sweep's, at any RC time.
TEST_P(CellUnderStaircase, PeaksAreThoseOfTheStaircaseApplied) {
    const Case c = GetParam();
    const double start = kE0 + 0.35;
    const std::vector<double> levels = cyclicLevels(start, kE0 - 0.35);
    RedoxCell cell(cellSolution(c.k0, c.ru, c.cdl));
    const double interfacial = cell.interfacialPotential();  // the rest potential the reference starts at
    const Voltammogram measured =
        peaks(levels, play([&](double e, double t) { return cell.currentAfter(e, t); }, start, levels));
    expectSamePeaks(measured,
                    referenceVoltammogram(referenceSolution(c.k0, c.ru, c.cdl), start, levels, interfacial),
                    0.3, 0.005);
}

INSTANTIATE_TEST_SUITE_P(Reversible, CellUnderStaircase,
                         ::testing::Values(Case{1e4, 0, 0}, Case{1e4, 10, 0}, Case{1e4, 30, 0},
                                           Case{1e4, 100, 0}, Case{1e4, 300, 0}, Case{1e4, 1000, 0},
                                           Case{1e4, 0, 20}, Case{1e4, 10, 20}, Case{1e4, 30, 20},
                                           Case{1e4, 100, 20}, Case{1e4, 300, 20}, Case{1e4, 1000, 20}),
                         caseName);

// psi = k0 / sqrt(pi D f v) at 100 mV/s: 0.1 to 20, with k0 on both sides of 0.0158 cm/s, where
// 2 k0 sqrt(step / D) = 1.
constexpr double kPsiUnit = 0.0110580;  // cm/s per unit of psi: sqrt(pi D f v)
INSTANTIATE_TEST_SUITE_P(Quasireversible, CellUnderStaircase,
                         ::testing::Values(Case{0.1 * kPsiUnit, 0, 0}, Case{0.25 * kPsiUnit, 0, 0},
                                           Case{0.5 * kPsiUnit, 0, 0}, Case{1.0 * kPsiUnit, 0, 0},
                                           Case{0.0150, 0, 0}, Case{0.0157, 0, 0}, Case{0.0159, 0, 0},
                                           Case{0.0166, 0, 0}, Case{2.0 * kPsiUnit, 0, 0},
                                           Case{3.0 * kPsiUnit, 0, 0}, Case{5.0 * kPsiUnit, 0, 0},
                                           Case{20.0 * kPsiUnit, 0, 0}, Case{1.0 * kPsiUnit, 100, 20},
                                           Case{3.0 * kPsiUnit, 300, 0}),
                         caseName);

// Slower staircases (10 and 1 mV/s: 1 mV steps of 100 ms and of 1 s, read at the end of each step): the
// step's transient behind Ru is long over by the reading, and the sub-steps have grown far beyond it.
struct SlowCase {
    double period, k0, ru, cdl;  // s, cm/s, ohm, uF/cm^2
};

class CellUnderSlowStaircase : public ::testing::TestWithParam<SlowCase> {};

TEST_P(CellUnderSlowStaircase, PeaksAreThoseOfTheStaircaseApplied) {
    const SlowCase c = GetParam();
    const double start = kE0 + 0.35;
    const std::vector<double> levels = cyclicLevels(start, kE0 - 0.35);
    RedoxCell cell(cellSolution(c.k0, c.ru, c.cdl));
    const double interfacial = cell.interfacialPotential();
    const Voltammogram measured =
        peaks(levels,
              play([&](double e, double t) { return cell.currentAfter(e, t); }, start, levels, 1, c.period));
    expectSamePeaks(
        measured,
        referenceVoltammogram(referenceSolution(c.k0, c.ru, c.cdl), start, levels, interfacial, c.period),
        0.3, 0.005);
}

INSTANTIATE_TEST_SUITE_P(BehindRu, CellUnderSlowStaircase,
                         ::testing::Values(SlowCase{0.1, 1e4, 300, 0}, SlowCase{0.1, 0.0111, 100, 20},
                                           SlowCase{1.0, 1e4, 1000, 0}, SlowCase{1.0, 1e-3, 300, 20}),
                         [](const ::testing::TestParamInfo<SlowCase>& info) {
                             return "step_" + number(info.param.period) + "_s_k0_" + number(info.param.k0) +
                                    "_Ru_" + number(info.param.ru) + "_Cdl_" + number(info.param.cdl);
                         });

// The program's staircase voltammetry reads the same staircase every 1 ms: the readings at the ends of
// the steps are those of the CV programme, however the steps were cut into sampling intervals.
TEST(CellUnderStaircase, ReadingEveryMillisecondGivesTheSamePeaks) {
    const double start = kE0 + 0.35;
    const std::vector<double> levels = cyclicLevels(start, kE0 - 0.35);
    for (const Case& c : {Case{1e4, 100, 20}, Case{1e4, 1000, 0}, Case{0.0158, 0, 0}, Case{1e-3, 300, 20}}) {
        SCOPED_TRACE(::testing::Message() << "k0 " << c.k0 << " Ru " << c.ru << " Cdl " << c.cdl);
        RedoxCell once(cellSolution(c.k0, c.ru, c.cdl)), often(cellSolution(c.k0, c.ru, c.cdl));
        const auto hold = [](RedoxCell& cell) {
            return [&cell](double e, double t) { return cell.currentAfter(e, t); };
        };
        expectSamePeaks(peaks(levels, play(hold(often), start, levels, 10)),
                        peaks(levels, play(hold(once), start, levels)), 0.3, 0.005);
    }
}

// ---------------------------------------------------------------------------------------------------
// The time before the programme: the instrument holds the cell at the initial potential through the
// quiet time, and a spell on the dummy cell lets the diffusion layer relax. Played on the simulated
// firmware with its own converter, relay and ADC, read at the end of each 10 ms step of a linear sweep
// that starts 300 mV past E0 (diffusion-limited from its first sample).

constexpr double kVref = 5.0;
constexpr std::int32_t kRange = 1;  // R2, 10 kOhm: 500 uA full scale
constexpr double kRangeOhms = 10e3;
constexpr std::uint32_t kStepUs = 10000;

class Instrument {
public:
    explicit Instrument(const RedoxParameters& solution) {
        SimulatorConfig config;
        config.noise = 0;
        config.cell.kind = CellParameters::Kind::Redox;
        config.cell.redox = solution;
        firmware_ = std::make_unique<SimulatedFirmware>(config, makeAnalogChain(config), clock_);
        send(protocol::setCurrentRangeRequest(kRange));
    }
    void send(const protocol::ControlRequest& r, std::vector<std::uint8_t>* reply = nullptr) {
        const usb::SetupBytes setup{r.setup[0], r.setup[1], r.setup[2], r.setup[3], r.setup[4], r.setup[5]};
        std::vector<std::uint8_t> data(r.length, 0);
        const auto moved = firmware_->transfer(setup, data);
        ASSERT_TRUE(moved.has_value());
        data.resize(*moved);
        if (reply) *reply = data;
    }
    void command(protocol::Code code) { send(protocol::statusCommand(code)); }
    void setPotential(double volts) { send(protocol::setDACRequest(levelOf(volts) >> 8)); }
    void wait(double seconds) { clock_->advanceNs(std::llround(seconds * 1e9)); }
    // A linear sweep from `start` in `steps` steps of `step` volts: the currents (A) read at their ends.
    std::vector<double> sweep(double start, double step, int steps) {
        const protocol::WaveformBlock block{1,
                                            levelOf(start),
                                            levelOf(step),
                                            0,
                                            1,
                                            0,
                                            testing::timerWordFor(kStepUs),
                                            static_cast<std::uint16_t>(steps),
                                            1};
        const protocol::ControlRequest r = protocol::waveformBlockRequest();
        const auto bytes = protocol::encodeWaveformBlock(block);
        const usb::SetupBytes setup{r.setup[0], r.setup[1], r.setup[2], r.setup[3], r.setup[4], r.setup[5]};
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        EXPECT_TRUE(firmware_->transfer(setup, data).has_value());
        command(protocol::kStartRun);
        wait(steps * kStepUs * 1e-6);
        std::vector<double> amps;
        for (;;) {
            std::vector<std::uint8_t> reply;
            send(protocol::samplePollRequest(2048), &reply);
            if (protocol::classifyPollReply(reply) != protocol::PollReply::Data) break;
            for (const std::int16_t code : protocol::pollWords(reply))
                amps.push_back(code * kVref / 32768.0 / kRangeOhms);
        }
        return amps;
    }

private:
    static std::int32_t levelOf(double volts) {
        return static_cast<std::int32_t>(std::llround(volts / kVref * 2147483648.0));
    }
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::unique_ptr<SimulatedFirmware> firmware_;
};

// The first `count` currents of a sweep from `start` after `history` (level, from when; the sweep's
// first level from 0 on), by exact superposition.
std::vector<double> superposedSweep(std::vector<reference::Level> history, double start, double step,
                                    int count) {
    const reference::Solution s = referenceSolution(1e4, 0.0, 0.0);
    std::vector<double> amps;
    for (int k = 0; k < count; ++k) {
        history.push_back({start + k * step, k * kPeriod});
        amps.push_back(reference::superposedCurrent(s, history, (k + 1) * kPeriod));
    }
    return amps;
}

TEST(CellBeforeTheProgramme, AQuietTimeAtTheInitialPotentialShowsInTheFirstSamples) {
    const double start = kE0 - 0.3, step = -1e-3;
    Instrument instrument(cellSolution(1e4, 0.0, 0.0));
    instrument.setPotential(start);
    instrument.command(protocol::kToCell);
    instrument.wait(kQuiet);
    const std::vector<double> measured = instrument.sweep(start, step, 50);
    ASSERT_EQ(measured.size(), 50u);
    // The solution was uniform when the cell went onto the relay at the initial potential.
    const std::vector<double> held = superposedSweep({{start, -kQuiet}}, start, step, 50);
    const std::vector<double> fresh = superposedSweep({}, start, step, 50);
    for (const int k : {0, 1, 9, 49}) {
        EXPECT_NEAR(measured[k] / held[k], 1.0, 0.003) << "sample " << k;
        // A cell that missed the quiet time would read the fresh step's much larger current.
        EXPECT_GT(fresh[k] / held[k], 1.5) << "sample " << k;
    }
}

// Off the relay no current flows: the depleted layer the quiet time made fills in again by diffusion,
// and the sweep after it starts from that relaxed layer.
TEST(CellBeforeTheProgramme, ASpellOnTheDummyCellRelaxesTheDiffusionLayer) {
    const double start = kE0 - 0.3, step = -1e-3, resting = 2.0;
    Instrument instrument(cellSolution(1e4, 0.0, 0.0));
    instrument.setPotential(start);
    instrument.command(protocol::kToCell);
    instrument.wait(kQuiet);
    instrument.command(protocol::kToDummy);
    instrument.wait(resting);
    instrument.command(protocol::kToCell);
    const std::vector<double> measured = instrument.sweep(start, step, 50);
    ASSERT_EQ(measured.size(), 50u);

    reference::FiniteDifferenceCell fd(referenceSolution(1e4, 0.0, 0.0), 10.0, 1e-5, start);
    fd.hold(start, kQuiet);
    fd.rest(resting);
    std::vector<double> expected;
    for (int k = 0; k < 50; ++k) expected.push_back(fd.hold(start + k * step, kPeriod));
    const std::vector<double> unrelaxed = superposedSweep({{start, -kQuiet}}, start, step, 50);
    const std::vector<double> fresh = superposedSweep({}, start, step, 50);
    for (const int k : {0, 1, 9, 49}) {
        EXPECT_NEAR(measured[k] / expected[k], 1.0, 0.005) << "sample " << k;
        // Between the layer the hold left and a fresh solution.
        EXPECT_GT(measured[k] / unrelaxed[k], 1.1) << "sample " << k;
        EXPECT_LT(measured[k] / fresh[k], 0.9) << "sample " << k;
    }
}

}  // namespace
}  // namespace halvex::sim

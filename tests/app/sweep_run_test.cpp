// Sweep runs from the main window on the simulated workstation, faster than real time, on its 10 kOhm
// resistor cell: the blocks that go out, the samples that come back, the potentials reconstructed at the
// segment ends, and a curve that is Ohm's law to within a converter step.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "app/main_window.h"
#include "app_fixture.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "engine/run_journal.h"
#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "simulated_main_window.h"
#include "simulator/simulated_transport.h"
#include "simulator/simulator_config.h"
#include "techniques/sweep_windows.h"
#include "techniques/technique_factory.h"
#include "tests/simulator/staircase_reference.h"

namespace halvex {
namespace {

// The simulated workstation behind a link that keeps the waveform blocks it carried.
class BlockRecorder final : public usb::Transport {
public:
    explicit BlockRecorder(std::shared_ptr<usb::Transport> inner) : inner_(std::move(inner)) {}
    std::string devicePath(int memberIndex) override { return inner_->devicePath(memberIndex); }
    usb::DeviceHandle open(const std::string& path) override { return inner_->open(path); }
    void close(usb::DeviceHandle handle) override { inner_->close(handle); }
    usb::TransferResult transfer(usb::DeviceHandle handle, const usb::SetupBytes& setup,
                                 std::span<std::uint8_t> data, int timeoutSeconds) override {
        if (setup.request == protocol::kWaveformBlock && data.size() == protocol::kWaveformBlockLength) {
            const std::lock_guard<std::mutex> lock(mutex_);
            blocks_.push_back(
                protocol::decodeWaveformBlock(std::span<const std::uint8_t, protocol::kWaveformBlockLength>(
                    data.data(), protocol::kWaveformBlockLength)));
        }
        const usb::TransferResult result = inner_->transfer(handle, setup, data, timeoutSeconds);
        if (setup.request == protocol::kToCell || setup.request == protocol::kStartRun) {
            // When the instrument took the command, on its own clock.
            if (const auto* sim = dynamic_cast<const sim::SimulatedTransport*>(inner_.get())) {
                const std::lock_guard<std::mutex> lock(mutex_);
                commands_.emplace_back(setup.request, sim->instrumentTimeNs());
            }
        }
        return result;
    }
    // The cell and start commands that went out, with the instrument's time (ns) when each was taken.
    std::vector<std::pair<std::uint8_t, std::int64_t>> commands() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    std::vector<protocol::WaveformBlock> blocks() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return blocks_;
    }
    void clear() {
        const std::lock_guard<std::mutex> lock(mutex_);
        blocks_.clear();
    }

private:
    std::shared_ptr<usb::Transport> inner_;
    mutable std::mutex mutex_;
    std::vector<protocol::WaveformBlock> blocks_;
    std::vector<std::pair<std::uint8_t, std::int64_t>> commands_;
};

constexpr double kOhms = 10e3;

struct SweepCase {
    const char* name;
    int index;                                             // catalogue index
    std::size_t blocks;                                    // segment programmes sent
    std::int64_t samples;                                  // samples of the whole programme
    std::vector<std::pair<qsizetype, double>> potentials;  // stored point -> V
    int curves;                                            // series on the main chart after the run
    double slack;    // V of potential the plotted point may be off the cell's (staircase: one step)
    bool magnitude;  // |I| (Tafel)
};

class SweepRun : public ::testing::Test {
protected:
    void SetUp() override {
        folder.copyShippedCalibration();
        launch(400, kOhms);
    }
    void launch(double speed, double ohms) {
        sim::CellParameters cell;
        cell.kind = sim::CellParameters::Kind::Resistor;
        cell.resistance = ohms;
        launch(speed, cell);
    }
    void launch(double speed, const sim::CellParameters& cell) {
        technique.reset();
        w.reset();
        sim::SimulatorConfig config;
        config.model = 5;
        config.noise = 0;  // exact and repeatable
        config.speed = speed;
        config.freshSolutionOnConnect = freshSolutionOnConnect;
        config.cell = cell;
        simulator = sim::makeSimulatedInstrument(config);
        link = std::make_shared<BlockRecorder>(simulator);
        MainformOptions options = testing::simulatedMainformOptions(folder, 5, link);
        options.journalFolder = journalFolder;
        w = std::make_unique<TMainform>(std::move(options));
        w->createLongLivedDialogs();
        w->uqor()->CheckState();  // attached
        ASSERT_TRUE(w->uqor()->attached);
        w->cellButton()->setChecked(true);  // the resistor, not the internal dummy cell
    }

    // Set-up of a technique the way a user makes it: chosen, its parameters accepted in Setup.
    TDoexpbase* setUp(int index) {
        if (index == 23) {
            // Differential cyclic voltammetry is in no model's catalogue; its window runs all the same.
            technique.reset(createTechniqueWindow(index, *w->uqor(), w.get(), w.get()));
            technique->Chart1 = w->mainChart();
            return technique.get();
        }
        EXPECT_TRUE(w->createexp(index));
        TDoexpbase* window = w->CurrentTechnique();
        window->Chart1 = w->mainChart();
        services.prompts.modalAnswers.push_back(true);
        w->SetupClick();
        return window;
    }

    // Starts a run (1 s of quiet time, in which the range switch settles), at filter depth
    // `filterDepth` (0 unless a test sets it: off), on a range, and waits for its natural end.
    void run(TDoexpbase& window, const QString& range = QStringLiteral("200uA")) {
        window.VStartTime->setValue(1);
        ASSERT_TRUE(window.setIVs(range));
        link->clear();
        if (&window == technique.get()) {
            window.options().set(OptionControl::filter1, filterDepth);
            window.BDummy->setChecked(false);
            window.StartbtnClick();
        } else {
            window.options().set(OptionControl::filter1, filterDepth);
            // Setup left the preview on the main chart as unsaved data: not kept.
            services.messages.answers.push_back(MessageAnswer::No);
            w->runButton()->trigger();
            EXPECT_EQ(w->runButton()->text(), QStringLiteral("Stop!"));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.runPhase == 0 && !window.Timer1.isActive(); }, 60000))
            << "the run did not end";
        EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    }

    testing::ProgramFolder folder;
    std::string journalFolder;  // empty: runs are not journalled
    std::int64_t filterDepth = 0;
    bool freshSolutionOnConnect = false;
    ScopedRecordingServices services;
    std::shared_ptr<sim::SimulatedTransport> simulator;
    std::shared_ptr<BlockRecorder> link;
    std::unique_ptr<TMainform> w;
    std::unique_ptr<TDoexpbase> technique;
};

TEST_F(SweepRun, EachSweepWindowRunsToItsEndOnTheResistor) {
    const SweepCase cases[] = {
        // 200 mV/s: 250 points a second, two samples a point; 1 V to the upper vertex.
        {"CV", 0, 3, 10000, {{2499, 1.0}, {7499, -1.0}, {9999, 0.0}}, 3, 0, false},
        {"LSV", 1, 1, 2500, {{2499, 1.0}}, 1, 0, false},
        // 5 mV stairs of 50 ms: 100 samples a stair, 10 stairs a second; 1 V up.
        {"SV", 2, 1, 10000, {{9999, 1.0}}, 1, 0.005, false},
        {"SCV", 3, 3, 40000, {{9999, 1.0}, {29999, -1.0}, {39999, 0.0}}, 3, 0.005, false},
        {"Tafel", 11, 1, 2500, {{2499, 1.0}}, 1, 0, true},
        {"DCV", 23, 1, 2500, {{2499, 1.0}}, 1, 0, false},
    };
    for (const SweepCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDoexpbase* window = setUp(c.index);
        ASSERT_NE(window, nullptr);
        run(*window);
        const Tuqor& u = *w->uqor();

        const std::vector<protocol::WaveformBlock> blocks = link->blocks();
        ASSERT_EQ(blocks.size(), c.blocks);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // The segments in order of the programme (a one-segment sweep sends only the first).
            EXPECT_EQ(blocks[i].start, u.segStart[i]);
            EXPECT_EQ(blocks[i].stepA, u.segStepA[i]);
            EXPECT_EQ(blocks[i].cycles, static_cast<std::uint16_t>(u.segPoints[i]));
            EXPECT_EQ(blocks[i].timerWord, u.segTimerWord[i]);
            EXPECT_EQ(blocks[i].mode, window->options().pacingMode());
        }

        const RawSeries& potentials = window->CH2();
        const RawSeries& currents = window->CH1();
        EXPECT_EQ(potentials.size(), static_cast<std::size_t>(c.samples));
        EXPECT_EQ(currents.size(),
                  static_cast<std::size_t>(c.samples));  // the filter is off: no pairing offset
        // At the vertices to within the truncation of the step to whole converter codes.
        for (const auto& [point, volts] : c.potentials)
            EXPECT_NEAR(potentials.value[static_cast<std::size_t>(point)], volts, 1e-5) << point;

        // Ohm's law along the whole curve: what the main chart shows at the end.
        const ChartContent& chart = *w->mainChart();
        ASSERT_EQ(chart.seriesCount(), c.curves);
        const double step = 1e6 * u.vref / 32768.0 / std::fabs(u.rangeGain);  // uA of one converter code
        const double slack = c.slack / kOhms * 1e6;
        qsizetype points = 0, worst = -1;
        double worstError = 0;
        for (int s = 0; s < chart.seriesCount(); ++s) {
            const ChartSeries& curve = chart.series(s);
            for (qsizetype j = 0; j < curve.count(); ++j, ++points) {
                double expected = curve.x(j) / kOhms * 1e6;
                if (c.magnitude) expected = std::fabs(expected);
                const double error = std::fabs(curve.y(j) - expected);
                if (error > worstError) {
                    worstError = error;
                    worst = points;
                }
            }
        }
        EXPECT_EQ(points, c.samples);
        EXPECT_LE(worstError, 1.5 * step + slack) << "worst at point " << worst;
    }
    for (const std::string& text : services.messages.texts())
        EXPECT_EQ(text, "Experiment data changed, save now?");
}

// At the default filter depth (4: the filter is off) the current store starts with the first sample,
// as at depth 0, and every point of the curve is Ohm's law at its own potential. At depth 10 the filter
// averages and the currents start depth div 2 samples late, which centres the mean on its potential.
TEST_F(SweepRun, WithTheFilterOffEachCurrentIsThatOfItsOwnPotential) {
    const struct {
        std::int64_t depth;
        std::size_t late;  // samples the current store starts after the potentials
    } cases[] = {{4, 0}, {10, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        filterDepth = c.depth;
        TDoexpbase* window = setUp(0);  // CV: 0 -> 1 V -> -1 V -> 0 at 200 mV/s, 0.4 mV a sample
        ASSERT_NE(window, nullptr);
        run(*window);
        ASSERT_EQ(window->CH2().size(), 10000u);
        EXPECT_EQ(window->CH1().size(), window->CH2().size() - c.late);
        if (c.late) continue;
        const Tuqor& u = *w->uqor();
        const double code = 1e6 * u.vref / 32768.0 / std::fabs(u.rangeGain);
        const ChartContent& chart = *w->mainChart();
        qsizetype points = 0;
        for (int s = 0; s < chart.seriesCount(); ++s)
            for (qsizetype j = 0; j < chart.series(s).count(); ++j, ++points)
                ASSERT_NEAR(chart.series(s).y(j), chart.series(s).x(j) / kOhms * 1e6, 1.5 * code)
                    << "point " << points;
        EXPECT_EQ(points, 10000);
    }
}

TEST_F(SweepRun, AStopMidRunEndsItAndTheLateEndReplyStartsNoHold) {
    launch(1, kOhms);
    TDoexpbase* window = setUp(0);
    window->VStartTime->setValue(0);
    window->VEndTime->setValue(5);  // a hold that only the programme's own end may start
    services.messages.answers.push_back(MessageAnswer::No);
    w->runButton()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<qsizetype>(window->CH2().size()) > 100; }, 10000));
    w->runButton()->trigger();  // Stop!
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    const qsizetype kept = static_cast<qsizetype>(window->CH2().size());
    // The instrument's end reply to the stop arrives with the next housekeeping ticks.
    QTest::qWait(400);
    EXPECT_EQ(window->runPhase, 0);
    EXPECT_FALSE(window->Timer1.isActive());
    EXPECT_EQ(window->Passedtimef->text(), QStringLiteral("0"));
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    EXPECT_GE(static_cast<qsizetype>(window->CH2().size()), kept);
    EXPECT_LT(static_cast<qsizetype>(window->CH2().size()), 10000);
}

TEST_F(SweepRun, AutorangeFollowsACurrentThroughTheDecades) {
    // 0 -> 600 mV at 200 mV/s on 6 kOhm: 0 to 100 uA in 3 s of real time, from the 2uA range up.
    constexpr double kAutorangeOhms = 6e3;
    launch(1, kAutorangeOhms);
    TDoexpbase* window = setUp(1);
    window->VEndE->setValue(600);
    window->options().setChecked(OptionControl::Autorange, true);
    run(*window, QStringLiteral("2uA"));
    EXPECT_EQ(window->IV->currentText(), QStringLiteral("200uA"));
    // Outside the few points held while a switch settles the curve is Ohm's law on every range.
    const ChartContent& chart = *w->mainChart();
    ASSERT_EQ(chart.seriesCount(), 1);
    const ChartSeries& curve = chart.series(0);
    qsizetype off = 0;
    for (qsizetype j = 0; j < curve.count(); ++j) {
        const double expected = curve.x(j) / kAutorangeOhms * 1e6;
        if (std::fabs(curve.y(j) - expected) > 0.01 * std::fabs(expected) + 0.002) ++off;
    }
    EXPECT_EQ(curve.count(), 1500);
    EXPECT_LT(off, curve.count() / 10) << off << " points off the line";
    // Nothing is plotted beyond the range a point was measured on.
    EXPECT_LT(curve.maxY(), 101.0);
}

// A reversible couple, 1 mM of R at a 3 mm disk, through the whole chain: the programme the window sends,
// the staircase the instrument applies and samples at the end of each period, the converter codes and
// the program's conversion back to volts and microamps. Theory for that staircase is exact: with equal
// diffusion coefficients the surface holds the Nernst fraction P(E) = 1 / (1 + exp(-f (E - E0'))) of O
// for each level, and the current is the sum of the Cottrell responses to the level changes,
// i(t) = n F A C sqrt(D / pi) sum_j (P_j - P_j-1) / sqrt(t - s_j). Sampled at the end of its steps a
// staircase peaks below the linear sweep's Randles-Sevcik current, so that is not the comparison.
TEST_F(SweepRun, ACyclicVoltammogramOfAReversibleCoupleIsStaircaseTheory) {
    constexpr double kE0 = 0.5, kArea = 0.070686, kD = 1e-5, kBulk = 1e-6;  // V, cm^2, cm^2/s, mol/cm^3
    constexpr double kF = 96485.33212, kThermal = 0.02569258;               // C/mol, RT/F at 25 C (V)
    sim::CellParameters cell;
    cell.kind = sim::CellParameters::Kind::Redox;
    cell.redox.first = sim::RedoxCouple{kE0, 1e4, 0.5, 1, kD, kD, 0.0, 1.0};
    cell.redox.area = kArea;
    cell.redox.doubleLayerCapacitance = 0.0;
    cell.redox.uncompensatedResistance = 0.0;
    // Depth 4, the default, leaves the filter off as depth 0 does: each current is drawn at the
    // potential of its own sample, not at one a filter's delay earlier.
    for (const std::int64_t depth : {0, 4}) {
        SCOPED_TRACE(depth);
        filterDepth = depth;
        launch(400, cell);
        TDoexpbase* window = setUp(0);  // CV: 0 -> 1 V -> -1 V -> 0 at 200 mV/s, a sample every 2 ms
        ASSERT_NE(window, nullptr);
        run(*window);

        const ChartContent& chart = *w->mainChart();
        std::vector<double> volts, microamps;
        for (int s = 0; s < chart.seriesCount(); ++s)
            for (qsizetype j = 0; j < chart.series(s).count(); ++j) {
                volts.push_back(chart.series(s).x(j));
                microamps.push_back(chart.series(s).y(j));
            }
        ASSERT_EQ(volts.size(), 10000u);

        constexpr double kPeriod = 2e-3, kQuiet = 1.0;
        const auto oxidised = [&](double e) { return 1.0 / (1.0 + std::exp(-(e - kE0) / kThermal)); };
        const double scale = kF * kArea * kBulk * std::sqrt(kD / std::numbers::pi) * 1e6;  // uA s^1/2
        const std::size_t n = volts.size();
        std::vector<double> theory(n);
        const double quietLevel = oxidised(window->VStartE->value() * 1e-3);  // the pre-treatment hold
        for (std::size_t k = 0; k < n; ++k) {
            const double t = static_cast<double>(k + 1) * kPeriod;
            double sum = quietLevel / std::sqrt(t + kQuiet);  // the quiet time at the initial potential
            double before = quietLevel;
            for (std::size_t j = 0; j <= k; ++j) {
                const double level = oxidised(volts[j]);
                sum += (level - before) / std::sqrt(t - static_cast<double>(j) * kPeriod);
                before = level;
            }
            theory[k] = scale * sum;
        }

        const auto extreme = [](const std::vector<double>& y, double sign) {
            return static_cast<std::size_t>(
                std::max_element(y.begin(), y.end(),
                                 [sign](double a, double b) { return sign * a < sign * b; }) -
                y.begin());
        };
        const std::size_t anodic = extreme(theory, 1.0), cathodic = extreme(theory, -1.0);
        // The staircase peaks: about 25.5 uA, 29 mV past E0' each way.
        ASSERT_GT(theory[anodic], 20.0);
        ASSERT_LT(theory[cathodic], -15.0);
        // The top of a voltammetric peak is flat, so its potential is read as the middle of the stretch
        // within 1 % of the peak current, the same way on both curves.
        const auto peakPotential = [&](const std::vector<double>& y, std::size_t top, double sign) {
            std::size_t from = top, to = top;
            while (from > 0 && sign * y[from - 1] >= 0.99 * sign * y[top]) --from;
            while (to + 1 < y.size() && sign * y[to + 1] >= 0.99 * sign * y[top]) ++to;
            return 0.5 * (volts[from] + volts[to]);
        };
        for (const auto& [index, sign] : {std::pair{anodic, 1.0}, std::pair{cathodic, -1.0}}) {
            const std::size_t measured = extreme(microamps, sign);
            EXPECT_NEAR(microamps[measured], theory[index], 0.005 * std::fabs(theory[index])) << sign;
            EXPECT_NEAR(peakPotential(microamps, measured, sign), peakPotential(theory, index, sign), 0.5e-3)
                << sign;
        }
        // And along the whole curve, to within the cell's accuracy and a converter step.
        const Tuqor& u = *w->uqor();
        const double code = 1e6 * u.vref / 32768.0 / std::fabs(u.rangeGain);
        double worst = 0;
        std::size_t where = 0;
        for (std::size_t k = 0; k < n; ++k)
            if (const double error = std::fabs(microamps[k] - theory[k]); error > worst) {
                worst = error;
                where = k;
            }
        EXPECT_LT(worst, 0.003 * theory[anodic] + 1.5 * code)
            << "worst at sample " << where << ", " << volts[where] << " V";
    }
}

// A reversible couple behind 100 Ohm of uncompensated resistance with 20 uF/cm^2 of double layer, run as
// the user runs it: cyclic voltammetry at 100 mV/s from the main window (1 mV steps of 10 ms, read at
// the end of each), and staircase voltammetry over the same stairs read every millisecond. Both curves
// are those of the staircase actually applied, as an independent finite-difference solution of the
// same cell gives it for the potentials the program plotted, not a linear sweep's.
class RedoxSweepRun : public SweepRun {
protected:
    static constexpr double kE0 = 0.5, kArea = 0.070686, kD = 1e-5;  // V, cm^2, cm^2/s
    static constexpr double kRu = 100.0, kCdl = 20.0;                // ohm, uF/cm^2

    void launchCell() {
        sim::CellParameters cell;
        cell.kind = sim::CellParameters::Kind::Redox;
        cell.redox.first = sim::RedoxCouple{kE0, 1e4, 0.5, 1, kD, kD, 0.0, 1.0};
        cell.redox.area = kArea;
        cell.redox.doubleLayerCapacitance = kCdl;
        cell.redox.uncompensatedResistance = kRu;
        launch(400, cell);
    }
    // The window's sweep between 0.2 and 0.8 V, from and back to 0.2 V.
    static void window(TDoexpbase& w) {
        w.VStartE->setValue(200);
        w.VEndE->setValue(200);
        w.VUpperE->setValue(800);
        w.VLowerE->setValue(200);
        w.VSegment->setValue(2);
    }
    // The chart's points in order: potentials (V) and currents (uA).
    std::pair<std::vector<double>, std::vector<double>> curve() const {
        std::vector<double> volts, microamps;
        const ChartContent& chart = *w->mainChart();
        for (int s = 0; s < chart.seriesCount(); ++s)
            for (qsizetype j = 0; j < chart.series(s).count(); ++j) {
                volts.push_back(chart.series(s).x(j));
                microamps.push_back(chart.series(s).y(j));
            }
        return {volts, microamps};
    }
    struct Peaks {
        double anodicVolts, anodicMicroamps, cathodicVolts, cathodicMicroamps;
    };
    // The extremes of each direction: the top of the parabola fitted by least squares to the 25 points
    // about the largest reading, which the converter's steps cannot shift by a whole stair.
    static Peaks peaks(const std::vector<double>& volts, const std::vector<double>& microamps) {
        const std::size_t turn =
            static_cast<std::size_t>(std::max_element(volts.begin(), volts.end()) - volts.begin());
        const auto top = [&](std::size_t from, std::size_t to, double sign) {
            std::size_t best = from + 12;
            for (std::size_t i = from + 12; i + 12 < to; ++i)
                if (sign * microamps[i] > sign * microamps[best]) best = i;
            // y = c0 + c1 u + c2 u^2 in u = E - E(best), by the normal equations.
            double m[3][4] = {};
            for (std::size_t i = best - 12; i <= best + 12; ++i) {
                const double u = volts[i] - volts[best], p[3] = {1.0, u, u * u};
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 3; ++c) m[r][c] += p[r] * p[c];
                    m[r][3] += p[r] * microamps[i];
                }
            }
            for (int k = 0; k < 3; ++k)
                for (int r = k + 1; r < 3; ++r) {
                    const double f = m[r][k] / m[k][k];
                    for (int c = k; c < 4; ++c) m[r][c] -= f * m[k][c];
                }
            const double c2 = m[2][3] / m[2][2];
            const double c1 = (m[1][3] - m[1][2] * c2) / m[1][1];
            const double c0 = (m[0][3] - m[0][1] * c1 - m[0][2] * c2) / m[0][0];
            const double u = -c1 / (2.0 * c2);
            return std::pair{volts[best] + u, c0 + c1 * u + c2 * u * u};
        };
        const auto [ea, ia] = top(0, turn, 1.0);
        const auto [ec, ic] = top(turn, volts.size(), -1.0);
        return {ea, ia, ec, ic};
    }
};

TEST_F(RedoxSweepRun, ACyclicVoltammogramBehindRuAndCdlIsThatOfTheStaircaseApplied) {
    launchCell();
    TDoexpbase* cv = setUp(0);
    ASSERT_NE(cv, nullptr);
    window(*cv);
    cv->Escanrate->setText(QStringLiteral("100"));
    run(*cv);
    const auto [volts, microamps] = curve();
    ASSERT_EQ(volts.size(), 1200u) << "1 mV steps of 10 ms, one reading each";

    // The reference: the quiet time at 0.2 V (far below E0', where the R-only solution holds still),
    // then each plotted potential for its 10 ms.
    sim::reference::Solution s;
    s.e0 = kE0;
    s.oxidised = 0.0;
    s.reduced = 1e-6;
    s.diffusion = kD;
    s.area = kArea;
    s.capacitance = kCdl * 1e-6;
    s.resistance = kRu;
    sim::reference::FiniteDifferenceCell fd(s, 15.0, 1e-5, 0.2);
    fd.hold(0.2, 1.0);
    std::vector<double> expected;
    for (const double e : volts) expected.push_back(fd.hold(e, 10e-3) * 1e6);

    const Peaks measured = peaks(volts, microamps), theory = peaks(volts, expected);
    EXPECT_NEAR((measured.anodicVolts - measured.cathodicVolts) * 1e3,
                (theory.anodicVolts - theory.cathodicVolts) * 1e3, 0.3)
        << "peak separation, mV";
    EXPECT_NEAR(measured.anodicVolts * 1e3, theory.anodicVolts * 1e3, 0.3);
    EXPECT_NEAR(measured.anodicMicroamps / theory.anodicMicroamps, 1.0, 0.005);
    EXPECT_NEAR(measured.cathodicMicroamps / theory.cathodicMicroamps, 1.0, 0.005);
    // About 2 mV more than the 59 mV of the couple without Ru: the ohmic drop shows.
    EXPECT_GT((theory.anodicVolts - theory.cathodicVolts) * 1e3, 60.0);

    // Staircase voltammetry over the same stairs, read every millisecond: the ends of its stairs are the
    // cyclic voltammogram's readings.
    launchCell();
    auto* scv = dynamic_cast<TDoexpscv*>(setUp(3));
    ASSERT_NE(scv, nullptr);
    window(*scv);
    scv->Vstepe->setValue(1000);
    scv->VStepT->setValue(10);
    run(*scv);
    const auto [stairVolts, stairMicroamps] = curve();
    ASSERT_EQ(stairVolts.size() % volts.size(), 0u) << stairVolts.size() << " readings";
    const std::size_t perStair = stairVolts.size() / volts.size();
    EXPECT_EQ(perStair, 10u);
    // The programme gives each reading the level its point reaches at its end, so a stair's readings
    // run up to the next stair's level; the stair itself is one reading's rise below its first label.
    std::vector<double> endVolts, endMicroamps;
    for (std::size_t k = 0; k + perStair <= stairVolts.size(); k += perStair) {
        endVolts.push_back(stairVolts[k] - (stairVolts[k + 1] - stairVolts[k]));
        endMicroamps.push_back(stairMicroamps[k + perStair - 1]);
    }
    const Peaks stairs = peaks(endVolts, endMicroamps);
    EXPECT_NEAR((stairs.anodicVolts - stairs.cathodicVolts) * 1e3,
                (measured.anodicVolts - measured.cathodicVolts) * 1e3, 0.3);
    EXPECT_NEAR(stairs.anodicMicroamps / measured.anodicMicroamps, 1.0, 0.005);
    EXPECT_NEAR(stairs.cathodicMicroamps / measured.cathodicMicroamps, 1.0, 0.005);
}

// The quiet time acts on the cell: a linear sweep that starts 300 mV past E0' (the reduction of O at its
// diffusion limit from the first instant) after the window's quiet time at the initial potential
// starts at the Cottrell current of the hold, not at a fresh step's. The solution is fresh when the run
// puts the cell onto the relay; the hold is timed on the instrument's clock.
TEST_F(RedoxSweepRun, ALinearSweepStartsAtTheCurrentAfterItsQuietTime) {
    freshSolutionOnConnect = true;
    sim::CellParameters cell;
    cell.kind = sim::CellParameters::Kind::Redox;
    cell.redox.first = sim::RedoxCouple{kE0, 1e4, 0.5, 1, kD, kD, 1.0, 0.0};
    cell.redox.area = kArea;
    cell.redox.doubleLayerCapacitance = 0.0;
    launch(50, cell);
    TDoexpbase* lsv = setUp(1);
    ASSERT_NE(lsv, nullptr);
    lsv->VStartE->setValue(200);
    lsv->VEndE->setValue(100);
    lsv->Escanrate->setText(QStringLiteral("100"));
    run(*lsv);
    const auto [volts, microamps] = curve();
    ASSERT_EQ(volts.size(), 100u);

    // From the last time the cell went onto the relay to the start.
    std::int64_t connected = -1, started = -1;
    for (const auto& [request, ns] : link->commands()) {
        if (request == protocol::kToCell) connected = ns;
        if (request == protocol::kStartRun) started = ns;
    }
    ASSERT_GE(connected, 0);
    ASSERT_GT(started, connected);
    const double hold = static_cast<double>(started - connected) * 1e-9;
    EXPECT_GE(hold, 1.0) << "the quiet time";

    constexpr double kF = 96485.33212, kThermal = 0.02569258, kPeriod = 10e-3;
    const auto oxidised = [&](double e) { return 1.0 / (1.0 + std::exp(-(e - kE0) / kThermal)); };
    const double scale = kF * kArea * 1e-6 * std::sqrt(kD / std::numbers::pi) * 1e6;  // uA s^1/2
    // (A structured binding is captured by name: clang 14 cannot, so the potentials are named again.)
    const auto& levels = volts;
    const auto superposed = [&](std::size_t k, double held) {
        const double t = static_cast<double>(k + 1) * kPeriod;
        double sum = (oxidised(0.2) - 1.0) / std::sqrt(t + held), before = oxidised(0.2);
        for (std::size_t j = 0; j <= k; ++j) {
            sum += (oxidised(levels[j]) - before) / std::sqrt(t - static_cast<double>(j) * kPeriod);
            before = oxidised(levels[j]);
        }
        return scale * sum;
    };
    for (const std::size_t k : {0, 1, 9, 99}) {
        EXPECT_NEAR(microamps[k] / superposed(k, hold), 1.0, 0.005) << "sample " << k;
        EXPECT_GT(superposed(k, 0.0) / superposed(k, hold), 1.5) << "a fresh step would read this much more";
    }
}

// Every point of a chart's curves, in order.
std::vector<std::pair<double, double>> chartPoints(const ChartContent& chart) {
    std::vector<std::pair<double, double>> out;
    for (int s = 0; s < chart.seriesCount(); ++s)
        for (int i = 0; i < chart.series(s).count(); ++i)
            out.emplace_back(chart.series(s).x(i), chart.series(s).y(i));
    return out;
}

TEST_F(SweepRun, ARunInterruptedFromOutsideIsOfferedBackAtTheNextStart) {
    journalFolder = folder.user() + "journal";
    const QString journals = QString::fromStdString(journalFolder);
    launch(20, kOhms);
    TDoexpbase* window = setUp(0);
    ASSERT_NE(window, nullptr);
    window->VStartTime->setValue(1);
    ASSERT_TRUE(window->setIVs(QStringLiteral("200uA")));
    window->options().set(OptionControl::filter1, 0);
    services.messages.answers.push_back(MessageAnswer::No);  // the preview is not kept
    w->runButton()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->CH1().size() > 2000; }, 60000));
    EXPECT_TRUE(pendingJournals(journals).empty()) << "a running run's journal is not offered";

    // A signal or the end of the session: the run stops as Stop does, and nothing is asked.
    const std::size_t questions = services.messages.shown.size();
    w->interrupt(143);
    EXPECT_EQ(window->runPhase, 0);
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    EXPECT_EQ(services.messages.shown.size(), questions);
    const std::vector<std::pair<double, double>> measured = chartPoints(*w->mainChart());
    ASSERT_GT(measured.size(), 2000u);
    ASSERT_EQ(pendingJournals(journals).size(), 1u);

    // The next start: "No" would delete it, Cancel keeps it for later, Yes puts it into the chart.
    launch(400, kOhms);
    services.messages.answers.push_back(MessageAnswer::Cancel);
    EXPECT_EQ(w->offerRecovery(), 0);
    ASSERT_EQ(pendingJournals(journals).size(), 1u);
    EXPECT_EQ(services.messages.shown.back().text.rfind(
                  "An experiment was cut off before its curves were saved: CV, started ", 0),
              0u)
        << services.messages.shown.back().text;
    services.messages.answers.push_back(MessageAnswer::Yes);
    EXPECT_EQ(w->offerRecovery(), 1);
    EXPECT_TRUE(pendingJournals(journals).empty());
    EXPECT_EQ(chartPoints(*w->mainChart()), measured);
    ASSERT_FALSE(w->mainChart()->foot().lines.isEmpty());
    EXPECT_TRUE(w->mainChart()->foot().lines.back().startsWith(
        QStringLiteral("Recovered from the run journal: the run ended (stopped) at ")))
        << w->mainChart()->foot().lines.back().toStdString();
    EXPECT_FALSE(w->DataSaved) << "kept in the user's folder until saved where it belongs";

    // A run that ends and whose curves are given up ("No" to saving them) leaves no journal behind.
    window = setUp(0);
    run(*window);
    ASSERT_EQ(pendingJournals(journals).size(), 1u);
    services.messages.answers.push_back(MessageAnswer::No);
    EXPECT_TRUE(w->checkdatasave());
    EXPECT_TRUE(pendingJournals(journals).empty());
}

// A run whose journal cannot be written (its folder cannot be made) says so in the status bar and runs
// to its end all the same; the next run with a journal that works takes the line away.
TEST_F(SweepRun, ARunWithoutAJournalSaysSoInTheStatusBarAndGoesOn) {
    const std::string blocked = folder.user() + "not-a-folder";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder.user())));
    ASSERT_TRUE(QFile(QString::fromStdString(blocked)).open(QIODevice::WriteOnly));
    journalFolder = blocked + "/journal";
    launch(400, kOhms);
    TDoexpbase* window = setUp(0);
    ASSERT_NE(window, nullptr);
    run(*window);
    auto* line = w->findChild<QLabel*>(QStringLiteral("JournalPanel"));
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(),
              QStringLiteral("Cannot make the folder %1 for the run journal; the run goes on without "
                             "its journal")
                  .arg(QString::fromStdString(journalFolder)));
    EXPECT_GT(window->CH1().size(), 1000u);

    // The same window with a folder that takes the journal: the line goes with the next start.
    window->run().journalSetup.folder = QString::fromStdString(folder.user() + "journal");
    run(*window);
    EXPECT_TRUE(line->isHidden());
    EXPECT_TRUE(line->text().isEmpty());
}

// 100 uA through the resistor at the vertex is beyond the 20uA range's converter: the status bar says
// the curve is clipped, naming the range, until a run within its range starts.
TEST_F(SweepRun, ACurrentBeyondTheRangeIsSaidInTheStatusBar) {
    TDoexpbase* window = setUp(1);  // LSV to 1 V
    ASSERT_NE(window, nullptr);
    auto* line = w->findChild<QLabel*>(QStringLiteral("OverloadPanel"));
    ASSERT_NE(line, nullptr);
    run(*window, QStringLiteral("20uA"));
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), QStringLiteral("Overload: the current reached the converter's full scale on the "
                                           "20uA range; the curve is clipped there (a larger range "
                                           "measures it)"));
    run(*window, QStringLiteral("200uA"));
    EXPECT_TRUE(line->isHidden());
    EXPECT_TRUE(line->text().isEmpty());
}

}  // namespace
}  // namespace halvex

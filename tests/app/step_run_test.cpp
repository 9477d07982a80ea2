// Potential-step runs from the main window on the simulated workstation, faster than real time: the
// samples of each stage and the potentials the instrument held on a resistor, chronoamperometry of a
// reversible couple against Cottrell, chronocoulometry against the Anson plot with its double-layer
// charge, and the open-ended I~t curve that runs until it is stopped.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/main_window.h"
#include "app_fixture.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "simulated_main_window.h"
#include "simulator/sim_clock.h"
#include "simulator/simulated_transport.h"
#include "simulator/simulator_config.h"
#include "techniques/step_windows.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

constexpr double kOhms = 10e3;
constexpr double kF = 96485.33212;  // C/mol

class StepRun : public ::testing::Test {
protected:
    void SetUp() override { folder.copyShippedCalibration(); }
    void launch(double speed, const sim::CellParameters& cell) {
        w.reset();
        sim::SimulatorConfig config;
        config.model = 5;
        config.noise = 0;  // exact and repeatable
        config.speed = speed;
        config.cell = cell;
        simulator = sim::makeSimulatedInstrument(config);
        MainformOptions options = testing::simulatedMainformOptions(folder, 5, simulator);
        w = std::make_unique<TMainform>(std::move(options));
        w->createLongLivedDialogs();
        w->uqor()->CheckState();  // attached
        ASSERT_TRUE(w->uqor()->attached);
        w->cellButton()->setChecked(true);  // the cell, not the internal dummy
    }
    void launchResistor(double speed) {
        sim::CellParameters cell;
        cell.kind = sim::CellParameters::Kind::Resistor;
        cell.resistance = kOhms;
        launch(speed, cell);
    }
    // A reversible couple whose bulk holds only the reduced form (`bulk` mol/cm^3), at a 3 mm disk.
    void launchCouple(double speed, double bulk, double capacitance, double resistance) {
        sim::CellParameters cell;
        cell.kind = sim::CellParameters::Kind::Redox;
        cell.redox.first = sim::RedoxCouple{kE0, 1e4, 0.5, 1, kD, kD, 0.0, bulk * 1e6};  // in mM
        cell.redox.area = kArea;
        cell.redox.doubleLayerCapacitance = capacitance;
        cell.redox.uncompensatedResistance = resistance;
        launch(speed, cell);
    }

    // The technique chosen and accepted in Setup, as a user does it.
    TDoexpCA* setUp(int index) {
        EXPECT_TRUE(w->createexp(index));
        auto* window = dynamic_cast<TDoexpCA*>(w->CurrentTechnique());
        EXPECT_NE(window, nullptr);
        window->Chart1 = w->mainChart();
        services.prompts.modalAnswers.push_back(true);
        w->SetupClick();
        window->BDummy->setChecked(false);
        return window;
    }
    // Starts the run with the noise filter off (a sample interval below 4 ms sets it to 20 ms).
    void start(TDoexpCA& window, const QString& range) {
        ASSERT_TRUE(window.setIVs(range)) << range.toStdString();
        window.options().set(OptionControl::filter1, 0);
        // Setup left the preview on the main chart as unsaved data: not kept.
        services.messages.answers.push_back(MessageAnswer::No);
        w->runButton()->trigger();
        EXPECT_EQ(w->runButton()->text(), QStringLiteral("Stop!"));
    }
    void runToEnd(TDoexpCA& window, const QString& range) {
        start(window, range);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Timer1.isActive(); }, 60000))
            << "the run did not end";
        EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    }
    const ChartSeries& curve() {
        const ChartContent& chart = *w->mainChart();
        EXPECT_EQ(chart.seriesCount(), 1);
        return chart.series(0);
    }
    double code() const {
        const Tuqor& u = *w->uqor();
        return 1e6 * u.vref / 32768.0 / std::fabs(u.rangeGain);  // uA of one converter step
    }

    static constexpr double kE0 = 0.0, kArea = 0.070686, kD = 1e-5;  // V, cm^2, cm^2/s
    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    std::shared_ptr<sim::SimulatedTransport> simulator;
    std::unique_ptr<TMainform> w;
};

// --- The programmes on a resistor ------------------------------------------------------------------

TEST_F(StepRun, EachStageHoldsItsPotentialForItsSamples) {
    struct Stage {
        std::int64_t samples;
        double volts;
    };
    struct Case {
        const char* what;
        int index;
        std::function<void(TDoexpCA&)> set;
        std::vector<Stage> stages;
    };
    const Case cases[] = {
        {"CA, two cycles",
         technique::CA,
         [](TDoexpCA& c) {
             c.VStartE->setValue(200);
             c.VEndE->setValue(-300);
             c.VEndTime->setValue(150);
             c.Cycles->setValue(2);
         },
         {{100, 0.2}, {150, -0.3}, {100, 0.2}, {150, -0.3}}},
        {"TCA",
         technique::TCA,
         [](TDoexpCA& c) {
             c.VStartE->setValue(-400);
             dynamic_cast<TDoexpTCA&>(c).VMidE->setValue(600);
             dynamic_cast<TDoexpTCA&>(c).VMidTime->setValue(250);
             c.VEndE->setValue(100);
             c.VEndTime->setValue(120);
         },
         {{100, -0.4}, {250, 0.6}, {120, 0.1}}},
    };
    launchResistor(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDoexpCA* window = setUp(c.index);
        window->samplerate->setValue(1000);
        window->VStartTime->setValue(100);
        c.set(*window);
        runToEnd(*window, QStringLiteral("200uA"));

        const ChartSeries& s = curve();
        std::int64_t total = 0;
        for (const Stage& st : c.stages) total += st.samples;
        ASSERT_EQ(s.count(), total);
        const double slack = 1.5 * code();
        qsizetype j = 0;
        for (std::size_t k = 0; k < c.stages.size(); ++k) {
            const double expected = c.stages[k].volts / kOhms * 1e6;
            for (std::int64_t i = 0; i < c.stages[k].samples; ++i, ++j) {
                // Sample n (from 1) is plotted at (n - 1) sample intervals.
                ASSERT_NEAR(s.x(j), static_cast<double>(j) * 1e-3, 1e-12) << j;
                ASSERT_NEAR(s.y(j), expected, slack) << "stage " << k << ", sample " << j;
            }
        }
        EXPECT_EQ(static_cast<qsizetype>(window->CH1().size()), total);
    }
}

// A step from no current to 100 uA, started on the 2uA range: the range follows up the decades during
// the last stage, and never goes more sensitive than the one chosen.
TEST_F(StepRun, AutorangeFollowsTheStepUpTheDecades) {
    constexpr double kAutorangeOhms = 6e3;
    sim::CellParameters cell;
    cell.kind = sim::CellParameters::Kind::Resistor;
    cell.resistance = kAutorangeOhms;
    launch(1, cell);
    TDoexpCA* window = setUp(technique::CA);
    window->VStartE->setValue(0);
    window->VStartTime->setValue(300);
    window->VEndE->setValue(600);
    window->VEndTime->setValue(2000);
    window->options().setChecked(OptionControl::Autorange, true);
    runToEnd(*window, QStringLiteral("2uA"));
    EXPECT_EQ(window->IV->currentText(), QStringLiteral("200uA"));
    const ChartSeries& s = curve();
    ASSERT_EQ(s.count(), 230);
    // The last half second is Ohm's law on the range it ended on.
    for (qsizetype j = 180; j < s.count(); ++j) EXPECT_NEAR(s.y(j), 100.0, 0.05) << j;
    // Before the step nothing flows, and the range stays where it was put.
    for (qsizetype j = 0; j < 30; ++j) EXPECT_NEAR(s.y(j), 0.0, 0.01) << j;
}

// --- Theory ----------------------------------------------------------------------------------------

// A step from no reaction to the diffusion limit: Cottrell, i = n F A C sqrt(D / (pi t)), with t the time
// since the step (sample k after the step is taken at k intervals).
TEST_F(StepRun, ChronoamperometryOfAReversibleCoupleFollowsCottrell) {
    constexpr double kBulk = 1e-6;  // mol/cm^3 (1 mM)
    launchCouple(400, kBulk, 0.0, 0.0);
    TDoexpCA* window = setUp(technique::CA);
    window->samplerate->setValue(1000);
    window->VStartE->setValue(-500);  // E0' - 0.5 V: the reduced form stays
    window->VStartTime->setValue(100);
    window->VEndE->setValue(500);  // E0' + 0.5 V: every molecule at the surface is oxidised
    window->VEndTime->setValue(1000);
    runToEnd(*window, QStringLiteral("200uA"));

    const ChartSeries& s = curve();
    ASSERT_EQ(s.count(), 1100);
    const double scale = kF * kArea * kBulk * std::sqrt(kD / std::numbers::pi) * 1e6;  // uA s^1/2
    double lowest = 1e9, highest = 0;
    for (qsizetype k = 10; k <= 1000; ++k) {
        const double t = static_cast<double>(k) * 1e-3;
        const double i = s.y(99 + k);
        const double cottrell = scale / std::sqrt(t);
        EXPECT_NEAR(i, cottrell, 0.005 * cottrell + 0.5 * code()) << "at " << t << " s";
        lowest = std::min(lowest, i * std::sqrt(t));
        highest = std::max(highest, i * std::sqrt(t));
    }
    // i sqrt(t) is flat: the Cottrell constant throughout.
    EXPECT_LT((highest - lowest) / scale, 0.01) << lowest << " .. " << highest;
    // Before the step nothing reacts.
    for (qsizetype j = 10; j < 100; ++j) EXPECT_NEAR(s.y(j), 0.0, 0.5 * code()) << j;
}

// A first stage that drives the reaction at once: the cell is connected, at that potential, for the
// half-second settling pause before the instrument starts, and the diffusion layer grows from the moment
// of the connection. Cottrell counts from there (t + 0.5 s), and the instrument's time holds that half
// second at every speed: as fast as possible, the host's wall-clock latencies reach no cell.
TEST_F(StepRun, FirstStageFollowsCottrellFromTheConnectionAtEverySpeed) {
    constexpr double kBulk = 1e-6;                                                     // mol/cm^3 (1 mM)
    const double scale = kF * kArea * kBulk * std::sqrt(kD / std::numbers::pi) * 1e6;  // uA s^1/2
    for (const double speed : {20.0, sim::ScaledWallClock::kMaxSpeed}) {
        SCOPED_TRACE(speed);
        launchCouple(speed, kBulk, 0.0, 0.0);
        TDoexpCA* window = setUp(technique::CA);
        window->samplerate->setValue(1000);
        window->VStartE->setValue(500);  // E0' + 0.5 V from the first instant
        window->VStartTime->setValue(1000);
        window->VEndE->setValue(-500);
        window->VEndTime->setValue(10);
        runToEnd(*window, QStringLiteral("200uA"));

        const ChartSeries& s = curve();
        ASSERT_EQ(s.count(), 1010);
        // Sample k (from 1) is taken k intervals after the start, 0.5 s after the connection.
        for (qsizetype k = 50; k <= 1000; ++k) {
            const double t = 0.5 + static_cast<double>(k) * 1e-3;
            const double cottrell = scale / std::sqrt(t);
            ASSERT_NEAR(s.y(k - 1), cottrell, 0.005 * cottrell + 0.5 * code()) << "at " << t << " s";
        }
        // At 1 s: 9.94 uA for this cell (it would be 12.2 uA counted from the start).
        EXPECT_NEAR(s.y(999), scale / std::sqrt(1.5), 0.003 * scale / std::sqrt(1.5));
    }
}

// The charge after the step is the integrated Cottrell current plus what charged the double layer:
// Q = 2 n F A C sqrt(D t / pi) + Cdl A dE (Anson). The double layer charges through Ru with a time
// constant of 1.4 ms, sampled every 20 us, so the sum of the samples holds its charge to within half a
// percent. Until it has charged the reaction lags the step; in a dilute solution the charge that lag
// costs is about 1 % of the intercept, and it fades from the slope well before the fit begins.
TEST_F(StepRun, ChronocoulometryGivesTheAnsonLineWithTheDoubleLayerCharge) {
    constexpr double kBulk = 5e-8;         // mol/cm^3 (0.05 mM)
    constexpr double kCdl = 20.0;          // uF/cm^2
    constexpr double kRu = 1000.0;         // ohm
    constexpr double kStepVolts = 0.4;     // E0' - 0.2 V to E0' + 0.2 V
    constexpr std::int64_t kFirst = 5000;  // 100 ms of samples before the step
    launchCouple(100, kBulk, kCdl, kRu);
    TDoexpCA* window = setUp(technique::CC);
    window->samplerate->setValue(20);
    window->VStartE->setValue(-200);
    window->VStartTime->setValue(100);
    window->VEndE->setValue(200);
    window->VEndTime->setValue(1300);
    runToEnd(*window, QStringLiteral("200uA"));

    const ChartSeries& s = curve();
    ASSERT_EQ(s.count(), kFirst + 65000);
    EXPECT_EQ(w->mainChart()->axis(ChartAxisId::Left).title, QStringLiteral("Charge(uC)"));
    // The stored running sums give the same curve at the end as the live charge did.
    const RawSeries& sums = window->CH1();
    ASSERT_EQ(static_cast<qsizetype>(sums.size()), s.count());
    const Tuqor& u = *w->uqor();
    const double perCode = -1e6 * u.vref / 32768.0 / u.rangeGain * 20e-6;  // uC of one code for one interval
    EXPECT_NEAR(s.y(s.count() - 1), sums.value.back() * perCode, 1e-9);

    // The Anson plot from 0.2 s to the end of the stage: Q - Q(step) against sqrt(t).
    const double before = s.y(kFirst - 1);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (std::int64_t k = 10000; k <= 65000; ++k) {
        const double x = std::sqrt(static_cast<double>(k) * 20e-6);
        const double y = s.y(kFirst - 1 + k) - before;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        ++n;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;
    const double anson = 2 * kF * kArea * kBulk * std::sqrt(kD / std::numbers::pi) * 1e6;  // uC s^-1/2
    const double layer = kCdl * kArea * kStepVolts;                                        // uC
    EXPECT_NEAR(slope, anson, 0.005 * anson);
    EXPECT_NEAR(intercept, layer, 0.02 * layer);
    // And a straight line: no point of the fit range off it by more than a little of the charge.
    double worst = 0;
    for (std::int64_t k = 10000; k <= 65000; k += 50) {
        const double x = std::sqrt(static_cast<double>(k) * 20e-6);
        worst = std::max(worst, std::fabs(s.y(kFirst - 1 + k) - before - (intercept + slope * x)));
    }
    EXPECT_LT(worst, 0.002 * (layer + anson));
}

// --- Open-ended I~t --------------------------------------------------------------------------------

TEST_F(StepRun, AnIcurveWithNoStopRunsUntilStoppedAndScrollsItsTimeAxis) {
    launchResistor(20);
    auto* window = dynamic_cast<TDoexpIT*>(setUp(technique::It));
    ASSERT_NE(window, nullptr);
    window->samplerate->setValue(10000);
    window->VStartE->setValue(300);
    window->VStartTime->setValue(500);  // 50 intervals: the width of the window on the run
    window->NoStop->setChecked(true);
    start(*window, QStringLiteral("200uA"));
    // Well past the experiment time it still runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->CH1().size() > 300; }, 30000));
    EXPECT_TRUE(window->Timer1.isActive());
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Stop!"));
    const ChartAxis& bottom = w->mainChart()->axis(ChartAxisId::Bottom);
    EXPECT_FALSE(bottom.automatic);
    EXPECT_NEAR(bottom.maximum - bottom.minimum, 0.5, 1e-9);
    EXPECT_GT(bottom.minimum, 2.0);
    w->runButton()->trigger();  // Stop!
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    EXPECT_FALSE(window->Timer1.isActive());
    // Every sample on the potential held; their times one interval apart.
    const ChartSeries& s = curve();
    ASSERT_GT(s.count(), 300);
    for (qsizetype j = 0; j < s.count(); ++j) {
        ASSERT_NEAR(s.y(j), 0.3 / kOhms * 1e6, 1.5 * code()) << j;
        ASSERT_NEAR(s.x(j), static_cast<double>(j) * 0.01, 1e-9) << j;
    }
}

TEST_F(StepRun, AnIcurveOfNoTimeIsOpenEndedOnAnAutomaticAxis) {
    launchResistor(20);
    auto* window = dynamic_cast<TDoexpIT*>(setUp(technique::It));
    ASSERT_NE(window, nullptr);
    window->samplerate->setValue(10000);
    window->VStartTime->setValue(0);
    start(*window, QStringLiteral("200uA"));
    EXPECT_TRUE(w->mainChart()->axis(ChartAxisId::Bottom).automatic);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->CH1().size() > 200; }, 30000));
    EXPECT_TRUE(window->Timer1.isActive());
    EXPECT_TRUE(w->mainChart()->axis(ChartAxisId::Bottom).automatic);
    w->runButton()->trigger();
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    EXPECT_GT(curve().count(), 200);
}

}  // namespace
}  // namespace halvex

// Pulse voltammetry from the main window on the simulated workstation, on a reversible couple: the
// programme the instrument plays, the two refine windows averaged by the program, and the curves it
// shows, held against theory computed here independently.
//
// The reference is exact for what the instrument applied: with equal diffusion coefficients the surface
// holds the Nernst fraction P(E) = 1 / (1 + exp(-f (E - E0'))) of O at every level, and the current is
// the sum of the Cottrell responses to all the level changes so far,
//   i(t) = n F A C sqrt(D / pi) sum_j (P_j - P_j-1) / sqrt(t - s_j),
// taken at the samples of each window and averaged as the refine mode averages them. The textbook
// formulas (Parry-Osteryoung for the differential pulse peak) are the limit of one-sample windows.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>

#include "app/main_window.h"
#include "app_fixture.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "simulated_main_window.h"
#include "simulator/simulated_transport.h"
#include "simulator/simulator_config.h"
#include "techniques/pulse_windows.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

using C = OptionControl;

constexpr double kE0 = 0.2, kArea = 0.070686, kD = 1e-5, kBulk = 1e-6;  // V, cm^2, cm^2/s, mol/cm^3
constexpr double kF = 96485.33212, kThermal = 0.02569258;               // C/mol, RT/F at 25 C (V)
constexpr double kQuiet = 1.0;                                          // s at the initial potential

double oxidised(double volts) { return 1.0 / (1.0 + std::exp(-(volts - kE0) / kThermal)); }
double cottrellScale() { return kF * kArea * kBulk * std::sqrt(kD / std::numbers::pi) * 1e6; }  // uA s^1/2

// The curve the main chart shows, all series in order.
struct Curve {
    std::vector<double> x, y;
};

// One point's extremum: index, and the potential and height of the parabola through it and its
// neighbours (the top of a peak sampled every Es).
struct Peak {
    std::size_t index = 0;
    double potential = 0, height = 0;
};

Peak peakOf(const Curve& c, std::size_t from, std::size_t to, double sign) {
    Peak p;
    p.index = from;
    for (std::size_t k = from; k < to; ++k)
        if (sign * c.y[k] > sign * c.y[p.index]) p.index = k;
    const std::size_t k = std::clamp<std::size_t>(p.index, from + 1, to - 2);
    const double y0 = c.y[k - 1], y1 = c.y[k], y2 = c.y[k + 1];
    const double h = c.x[k + 1] - c.x[k];
    const double denominator = y0 - 2 * y1 + y2;
    const double u = denominator != 0 ? 0.5 * (y0 - y2) / denominator : 0;
    p.potential = c.x[k] + u * h;
    p.height = y1 - 0.25 * (y0 - y2) * u;
    return p;
}

// Width at half height, by linear interpolation of the two crossings about the peak.
double halfWidth(const Curve& c, const Peak& p, std::size_t from, std::size_t to) {
    const double half = 0.5 * p.height;
    std::size_t a = p.index, b = p.index;
    while (a > from && std::fabs(c.y[a - 1]) > std::fabs(half)) --a;
    while (b + 1 < to && std::fabs(c.y[b + 1]) > std::fabs(half)) ++b;
    if (a == from || b + 1 == to) return 0;
    const auto cross = [&](std::size_t i, std::size_t j) {
        return c.x[i] + (half - c.y[i]) * (c.x[j] - c.x[i]) / (c.y[j] - c.y[i]);
    };
    return std::fabs(cross(b, b + 1) - cross(a - 1, a));
}

class PulseRun : public ::testing::Test {
protected:
    void SetUp() override {
        folder.copyShippedCalibration();
        launch(1000);
    }
    void launch(double speed) {
        w.reset();
        sim::CellParameters cell;
        cell.kind = sim::CellParameters::Kind::Redox;
        cell.redox.first = sim::RedoxCouple{kE0, 1e4, 0.5, 1, kD, kD, 0.0, 1.0};
        cell.redox.area = kArea;
        cell.redox.doubleLayerCapacitance = 0.0;
        cell.redox.uncompensatedResistance = 0.0;
        sim::SimulatorConfig config;
        config.model = 5;
        config.noise = 0;
        config.speed = speed;
        config.cell = cell;
        simulator = sim::makeSimulatedInstrument(config);
        MainformOptions options = testing::simulatedMainformOptions(folder, 5, simulator);
        w = std::make_unique<TMainform>(std::move(options));
        w->createLongLivedDialogs();
        w->uqor()->CheckState();
        ASSERT_TRUE(w->uqor()->attached);
        w->cellButton()->setChecked(true);
    }

    template <typename Window>
    Window* setUp(int index) {
        EXPECT_TRUE(w->createexp(index));
        auto* window = qobject_cast<Window*>(w->CurrentTechnique());
        EXPECT_NE(window, nullptr);
        window->Chart1 = w->mainChart();
        services.prompts.modalAnswers.push_back(true);
        w->SetupClick();
        window->VStartTime->setValue(static_cast<int>(kQuiet));
        window->VEndTime->setValue(0);
        EXPECT_TRUE(window->setIVs(QStringLiteral("200uA")));
        return window;
    }

    // Runs from the Run command; `afterStart` may change the options before the first tick.
    void run(TDoexpdpcv& window, const std::function<void()>& afterStart = {}) {
        services.messages.answers.push_back(MessageAnswer::No);  // the Setup preview is not kept
        w->runButton()->trigger();
        ASSERT_EQ(w->runButton()->text(), QStringLiteral("Stop!"));
        if (afterStart) afterStart();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window.runPhase == 0 && !window.Timer1.isActive(); }, 120000))
            << "the run did not end";
        const TOptionModel& o = window.options();
        times1 = o.value(C::Times1);
        times2 = o.value(C::Times2);
        vdata1 = o.value(C::VData1);
        vdata2 = o.value(C::VData2);
        adSeconds = static_cast<double>(o.value(C::ADinterval)) * 1e-6;
        const Tuqor& u = *w->uqor();
        codesPerMV = u.codesPerMV;
        curve = {};
        const ChartContent& chart = *w->mainChart();
        for (int s = 0; s < chart.seriesCount(); ++s)
            for (qsizetype j = 0; j < chart.series(s).count(); ++j) {
                curve.x.push_back(chart.series(s).x(j));
                curve.y.push_back(chart.series(s).y(j));
            }
        // The levels the programme played, point by point, as the instrument plays a pulse block: the
        // step level for Times1 samples, the pulse for Times2, then on to the next step level; a
        // repeated block turns round on every repeat.
        bases.clear();
        pulses.clear();
        for (std::size_t b = 0; b < 3; ++b) {
            const bool sent = b == 0   ? u.segPoints[0] > 0
                              : b == 1 ? window.VSegment->value() > 2 && u.segPoints[1] > 0
                                       : window.VSegment->value() > 1 && u.segPoints[2] > 0;
            if (!sent) continue;
            const int repeats = b == 1 ? std::max(u.middleRepeats, 1) : 1;
            for (int r = 0; r < repeats; ++r) {
                std::int64_t level = u.segStart[b];
                if (r % 2 == 1) level = u.segStart[b] + u.segPoints[b] * (u.segStepA[b] + u.segStepB[b]);
                const int sign = r % 2 == 0 ? 1 : -1;
                for (std::int64_t k = 0; k < u.segPoints[b]; ++k) {
                    bases.push_back(static_cast<double>(level) / codesPerMV * 1e-3);
                    level += sign * u.segStepA[b];
                    pulses.push_back(static_cast<double>(level) / codesPerMV * 1e-3);
                    level += sign * u.segStepB[b];
                }
            }
        }
        initialVolts = window.VStartE->value() * 1e-3;
    }

    // The refine result theory gives for every point: the mean of window 2 less the mean of window 1.
    Curve reference() const {
        const std::int64_t T = times1 + times2;
        std::vector<std::pair<std::int64_t, double>> changes;  // first sample period of a level, its dP
        double before = oxidised(initialVolts);
        for (std::size_t k = 0; k < bases.size(); ++k) {
            const std::int64_t start = static_cast<std::int64_t>(k) * T;
            changes.push_back({start, oxidised(bases[k]) - before});
            changes.push_back({start + times1, oxidised(pulses[k]) - oxidised(bases[k])});
            before = oxidised(pulses[k]);
        }
        const double quietLevel = oxidised(initialVolts);
        const auto current = [&](std::int64_t n) {  // sample n (from 1), at the end of its period
            const double t = static_cast<double>(n) * adSeconds;
            double sum = quietLevel / std::sqrt(t + kQuiet);
            for (const auto& [period, dP] : changes) {
                if (period >= n) break;
                sum += dP / std::sqrt(t - static_cast<double>(period) * adSeconds);
            }
            return cottrellScale() * sum;
        };
        const auto mean = [&](std::int64_t first, std::int64_t count) {
            double sum = 0;
            for (std::int64_t n = first; n < first + count; ++n) sum += current(n);
            return sum / static_cast<double>(count);
        };
        Curve r;
        r.x = curve.x;
        for (std::size_t k = 0; k < bases.size(); ++k) {
            const std::int64_t origin = static_cast<std::int64_t>(k) * T;
            const double m1 = mean(origin + vdata1, std::max<std::int64_t>(times1 - vdata1, 1));
            const double m2 = mean(origin + times1 + vdata2, std::max<std::int64_t>(times2 - vdata2, 1));
            r.y.push_back(m2 - m1);
        }
        return r;
    }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    std::shared_ptr<sim::SimulatedTransport> simulator;
    std::unique_ptr<TMainform> w;
    Curve curve;
    std::vector<double> bases, pulses;
    std::int64_t times1 = 0, times2 = 0, vdata1 = 0, vdata2 = 0;
    double adSeconds = 0, initialVolts = 0;
    std::int32_t codesPerMV = 1;
};

// Parry-Osteryoung: the peak of a differential pulse sampled at the ends of the step and of the pulse.
double parryOsteryoung(double pulseVolts, double pulseSeconds) {
    return cottrellScale() / std::sqrt(pulseSeconds) * std::tanh(std::fabs(pulseVolts) / (4 * kThermal));
}

TEST_F(PulseRun, DifferentialPulsePeaksAreTheoryForTheWindowsUsed) {
    const struct {
        int pulse;  // mV
        bool up;
    } cases[] = {{10, true}, {50, true}, {100, true}, {50, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pulse) + (c.up ? " mV pulses up" : " mV pulses down"));
        auto* window = setUp<TDoexpdpv>(technique::DPV);
        ASSERT_NE(window, nullptr);
        window->VStartE->setValue(c.up ? -100 : 500);
        window->VEndE->setValue(c.up ? 500 : -100);
        window->VpulseE->setValue(c.pulse * 1000);
        window->VstepE->setValue(2000);
        run(*window);
        ASSERT_EQ(curve.x.size(), 300u);
        ASSERT_EQ(bases.size(), 300u);
        // The default windows: the last 20 ms of the 60 ms step level and of the 40 ms pulse.
        EXPECT_EQ(times1, 300);
        EXPECT_EQ(times2, 200);
        EXPECT_EQ(vdata1, 200);
        EXPECT_EQ(vdata2, 100);
        const Curve theory = reference();
        // Downwards the pulses point down: the peak is the current's fall at the pulse. (That sweep starts
        // where the couple is oxidised at its limit, from rest, so its first points carry that decay.)
        const double sign = c.up ? 1.0 : -1.0;
        const std::size_t from = c.up ? 0 : 30;
        const Peak measured = peakOf(curve, from, curve.x.size(), sign);
        const Peak expected = peakOf(theory, from, theory.x.size(), sign);
        ASSERT_GT(sign * expected.height, 0);
        EXPECT_NEAR(measured.height, expected.height, 0.01 * std::fabs(expected.height));
        // A point is plotted at the level its step ends on, one step (2 mV) past its step level, so the
        // peak of E1/2 - dE/2 (in the sweep's direction) is shown 2 mV further on.
        EXPECT_NEAR(measured.potential, kE0 - sign * (c.pulse * 0.5e-3 - 0.002), 1e-3);
        EXPECT_NEAR(measured.potential, expected.potential, 1e-3);
        const double width = halfWidth(curve, measured, from, curve.x.size());
        EXPECT_NEAR(width, halfWidth(theory, expected, from, theory.x.size()), 2e-3);
        EXPECT_GT(width, 0.08);
        std::cout << "DPV " << c.pulse << " mV " << (c.up ? "up" : "down") << ", default windows: peak "
                  << measured.height << " uA at " << measured.potential * 1e3 << " mV, "
                  << std::fabs(measured.height) / parryOsteryoung(c.pulse * 1e-3, 0.040)
                  << " of Parry-Osteryoung; half-width " << width * 1e3 << " mV\n";
    }
}

TEST_F(PulseRun, DifferentialPulseSampledAtTheEndsOfItsPhasesIsParryOsteryoung) {
    // A pulse of 600 ms on a 6 s step: the AD interval is 10 ms, where the windows are not trimmed to
    // 20 ms, so a window can be one sample. (A diffusion-controlled couple knows only the ratios of the
    // times: this is the 50 ms pulse on a 0.5 s step.)
    // Twenty minutes of instrument time each, at 10 ms a sample: the instrument runs faster still.
    launch(5000);
    for (const int pulse : {10, 50, 100}) {
        SCOPED_TRACE(std::to_string(pulse) + " mV pulses");
        auto* window = setUp<TDoexpdpv>(technique::DPV);
        ASSERT_NE(window, nullptr);
        window->VStartE->setValue(0);
        window->VEndE->setValue(400);
        window->Vstept->setValue(6000000);
        window->VpulseT->setValue(600000);
        window->VpulseE->setValue(pulse * 1000);
        window->VstepE->setValue(2000);
        run(*window, [&] {
            TOptionModel& o = window->options();
            o.set(C::VData1, o.maximum(C::VData1));
            o.set(C::VData2, o.maximum(C::VData2));
        });
        ASSERT_EQ(vdata1, times1);
        ASSERT_EQ(vdata2, times2);
        ASSERT_EQ(times2, 60);
        const Peak measured = peakOf(curve, 0, curve.x.size(), 1.0);
        const Peak expected = peakOf(reference(), 0, curve.x.size(), 1.0);
        EXPECT_NEAR(measured.height, expected.height, 0.01 * expected.height);
        const double po = parryOsteryoung(pulse * 1e-3, 0.6);
        EXPECT_NEAR(measured.height, po, 0.01 * po);
        std::cout << "DPV " << pulse << " mV, one-sample windows: " << measured.height / po
                  << " of Parry-Osteryoung\n";
    }
}

TEST_F(PulseRun, SquareWaveNetPeaksAreTheoryForTheWindowsUsed) {
    for (const int hertz : {10, 25, 50}) {
        SCOPED_TRACE(std::to_string(hertz) + " Hz");
        auto* window = setUp<TDoexpSWV>(technique::SWV);
        ASSERT_NE(window, nullptr);
        window->VStartE->setValue(-100);
        window->VEndE->setValue(500);
        window->VpulseE->setValue(25000);
        window->EFreq->setText(QString::number(hertz));
        window->Escanrate->setText(QString::number(5 * hertz));  // 5 mV a period
        ASSERT_EQ(window->VstepE->value(), 5000);
        ASSERT_EQ(window->Vstept->value(), 1000000 / hertz);
        run(*window);
        ASSERT_EQ(curve.x.size(), 120u);
        EXPECT_EQ(times1, times2);
        const Curve theory = reference();
        const Peak measured = peakOf(curve, 0, curve.x.size(), 1.0);
        const Peak expected = peakOf(theory, 0, theory.x.size(), 1.0);
        ASSERT_GT(expected.height, 0);
        EXPECT_NEAR(measured.height, expected.height, 0.01 * expected.height);
        EXPECT_NEAR(measured.potential, expected.potential, 1e-3);
        std::cout << "SWV " << hertz << " Hz: net peak " << measured.height << " uA at "
                  << measured.potential * 1e3 << " mV (reference " << expected.height << " uA at "
                  << expected.potential * 1e3 << " mV)\n";
    }
}

TEST_F(PulseRun, CyclicPulsePeaksMirrorEachOtherAboutTheHalfWavePotential) {
    for (const int index : {technique::DPCV, technique::SWCV}) {
        SCOPED_TRACE(techniqueEntry(index)->shortName);
        auto* window = setUp<TDoexpdpcv>(index);
        ASSERT_NE(window, nullptr);
        window->VLowerE->setValue(-100);
        window->VStartE->setValue(-100);
        window->VUpperE->setValue(500);
        window->VEndE->setValue(-100);
        window->VSegment->setValue(2);
        window->VUpperEChange();
        // Starting at the lower vertex, the sweep can only go up.
        ASSERT_TRUE(window->Bdir->isChecked());
        ASSERT_FALSE(window->Bdir->isEnabled());
        window->VpulseE->setValue(25000);
        if (index == technique::DPCV) {
            window->VstepE->setValue(2000);
        } else {
            auto* sw = qobject_cast<TDoexpSWCV*>(window);
            sw->EFreq->setText(QStringLiteral("25"));
            sw->Escanrate->setText(QStringLiteral("50"));  // 2 mV a period
            ASSERT_EQ(window->VstepE->value(), 2000);
        }
        run(*window);
        ASSERT_EQ(curve.x.size(), 600u);
        const std::size_t half = 300;
        const Peak forward = peakOf(curve, 0, half, 1.0);
        const Peak reverse = peakOf(curve, half, curve.x.size(), -1.0);
        EXPECT_GT(forward.height, 0);
        EXPECT_LT(reverse.height, 0);
        EXPECT_NEAR(0.5 * (forward.potential + reverse.potential), kE0, 1e-3);
        // Against theory for what was applied, both ways.
        const Curve theory = reference();
        EXPECT_NEAR(forward.height, peakOf(theory, 0, half, 1.0).height, 0.01 * forward.height);
        EXPECT_NEAR(reverse.height, peakOf(theory, half, theory.x.size(), -1.0).height,
                    0.01 * std::fabs(reverse.height));
        std::cout << techniqueEntry(index)->shortName << ": forward " << forward.height << " uA at "
                  << forward.potential * 1e3 << " mV, reverse " << reverse.height << " uA at "
                  << reverse.potential * 1e3 << " mV\n";
    }
}

}  // namespace
}  // namespace halvex

// Current-controlled runs from the main window on the simulated workstation: chronopotentiometry on a
// resistor gives Ohm's law, on a reversible couple the Sand transition time and the chronopotentiogram
// before it; the E~t curve stops on its potential condition; the charge-discharge curve on a battery
// switches at its limits with the cell's capacity between them and stops after its segments; the
// emulated galvanostat holds the requested current through a resistor, and rests at
// its output limit when the cell cannot carry the current.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/main_window.h"
#include "app_fixture.h"
#include "engine/emulated_galvanostat.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "simulated_main_window.h"
#include "simulator/battery_cell.h"
#include "simulator/firmware.h"
#include "simulator/sim_clock.h"
#include "simulator/simulated_transport.h"
#include "simulator/simulator_config.h"
#include "techniques/current_windows.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

constexpr double kF = 96485.33212, kR = 8.314462618, kT = 298.15;

class CurrentRun : public ::testing::Test {
protected:
    void SetUp() override { folder.copyShippedCalibration(); }
    void launch(std::uint16_t model, double speed, const sim::CellParameters& cell) {
        w.reset();
        sim::SimulatorConfig config;
        config.model = model;
        config.noise = 0;
        config.speed = speed;
        config.cell = cell;
        simulator = sim::makeSimulatedInstrument(config);
        w = std::make_unique<TMainform>(testing::simulatedMainformOptions(folder, model, simulator));
        w->createLongLivedDialogs();
        w->uqor()->CheckState();
        ASSERT_TRUE(w->uqor()->attached);
        w->cellButton()->setChecked(true);
    }
    static sim::CellParameters resistor(double ohms) {
        sim::CellParameters cell;
        cell.kind = sim::CellParameters::Kind::Resistor;
        cell.resistance = ohms;
        return cell;
    }
    // Only the oxidised form in the bulk (1 mM), no double layer, no solution resistance.
    static sim::CellParameters couple() {
        sim::CellParameters cell;
        cell.kind = sim::CellParameters::Kind::Redox;
        cell.redox.first = sim::RedoxCouple{kE0, 1e4, 0.5, 1, kD, kD, 1.0, 0.0};
        cell.redox.area = kArea;
        cell.redox.doubleLayerCapacitance = 0;
        cell.redox.uncompensatedResistance = 0;
        return cell;
    }
    TDoexpCP* setUp(int index) {
        EXPECT_TRUE(w->createexp(index));
        auto* window = dynamic_cast<TDoexpCP*>(w->CurrentTechnique());
        EXPECT_NE(window, nullptr);
        window->Chart1 = w->mainChart();
        services.prompts.modalAnswers.push_back(true);
        w->SetupClick();
        window->BDummy->setChecked(false);
        window->options().set(OptionControl::filter1, 0);
        return window;
    }
    void start() {
        services.messages.answers.push_back(MessageAnswer::No);
        w->runButton()->trigger();
        EXPECT_EQ(w->runButton()->text(), QStringLiteral("Stop!"));
    }
    void runToEnd(TDoexpCP& window, int timeoutMs = 60000) {
        start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Timer1.isActive(); }, timeoutMs))
            << "the run did not end";
        EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    }
    const ChartSeries& curve() { return w->mainChart()->series(0); }
    double step() const { return w->uqor()->vref / 32768.0; }

    static constexpr double kE0 = 0.0, kArea = 0.070686, kD = 1e-5;
    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    std::shared_ptr<sim::SimulatedTransport> simulator;
    std::unique_ptr<TMainform> w;
};

TEST_F(CurrentRun, ChronopotentiometryOnAResistorGivesOhmsLawInEachStage) {
    launch(6, 5, resistor(1000));
    TDoexpCP* cp = setUp(technique::CP);
    cp->EstartI->setText(QStringLiteral("1"));
    cp->EendI->setText(QStringLiteral("-0.5"));
    cp->VStartTime->setValue(200);
    cp->VEndTime->setValue(300);
    runToEnd(*cp);
    const ChartSeries& s = curve();
    ASSERT_EQ(s.count(), 50);
    for (int i = 0; i < s.count(); ++i) {
        const double expected = i < 20 ? 1.0 : -0.5;  // 1 mA and -0.5 mA through 1 kOhm
        EXPECT_NEAR(s.y(i), expected, step()) << "sample " << i;
    }
    EXPECT_EQ(w->mainChart()->axis(ChartAxisId::Left).title, QStringLiteral("Potential(V)"));
}

TEST_F(CurrentRun, ChronopotentiometryOfAReversibleCoupleFollowsSand) {
    const double bulk = 1e-6;  // mol/cm^3
    // As fast as possible too: the cell goes onto the relay after the programme has started, and the
    // programme waits for it on the instrument's time, not the host's.
    const struct {
        double microamps, speed;
    } cases[] = {{-5.0, 5}, {-10.0, 5}, {-20.0, 5}, {-10.0, sim::ScaledWallClock::kMaxSpeed}};
    for (const auto [microamps, speed] : cases) {
        SCOPED_TRACE(microamps);
        SCOPED_TRACE(speed);
        const double i = std::fabs(microamps) * 1e-6;
        const double n = 1;
        const double tau = std::pow(n * kF * kArea * bulk * std::sqrt(std::numbers::pi * kD) / (2 * i), 2);
        // At 5 times real time: the cell goes onto the relay only after the programme has started
        // (the start order), and the milliseconds that takes on the host must stay a small share of
        // the transition time on the instrument's clock, in a sanitizer build too.
        launch(6, speed, couple());
        TDoexpCP* cp = setUp(technique::CP);
        const QString text = QString::number(microamps / 1000.0);
        cp->EstartI->setText(text);
        cp->EendI->setText(text);
        cp->samplerate->setValue(1000);
        cp->VStartTime->setValue(static_cast<int>(tau * 1000 * 1.3));
        cp->VEndTime->setValue(0);
        runToEnd(*cp);
        const ChartSeries& s = curve();
        ASSERT_GT(s.count(), 100);
        // The sample of period k is taken at its end: k intervals after the start.
        const double ad = 1e-3;
        double transition = -1;
        for (int k = 0; k < s.count(); ++k)
            if (s.y(k) < kE0 - 0.3) {
                transition = s.x(k) + ad;
                break;
            }
        ASSERT_GT(transition, 0);
        EXPECT_NEAR(transition / tau, 1.0, 0.01) << "tau " << tau << " s, found " << transition << " s";
        for (int k = 0; k < s.count(); ++k) {
            const double t = s.x(k) + ad;
            if (t < 0.2 * tau || t > 0.7 * tau) continue;
            const double e =
                kE0 + kR * kT / (n * kF) * std::log((std::sqrt(tau) - std::sqrt(t)) / std::sqrt(t));

            ASSERT_NEAR(s.y(k), e, 0.002) << "t " << t << " of tau " << tau;
        }
    }
}

TEST_F(CurrentRun, EtCurveStopsOnTheFirstTickAboveItsStopPotential) {
    sim::CellParameters rc;
    rc.kind = sim::CellParameters::Kind::SeriesRC;
    rc.resistance = 1000;
    rc.capacitance = 10e-6;  // 0.01 mA charges it at 1 V/s
    launch(6, 20, rc);
    auto* et = dynamic_cast<TDoexpET*>(setUp(technique::Et));
    ASSERT_NE(et, nullptr);
    et->EstartI->setText(QStringLiteral("0.01"));
    et->NoStop->setChecked(true);
    et->Stopcondition[0]->setChecked(true);
    et->StopE->setText(QStringLiteral("1500"));
    EXPECT_TRUE(et->currentSummaryLines().contains(QStringLiteral("Stop Condition: E>1500mV")));
    runToEnd(*et);
    const ChartSeries& s = curve();
    ASSERT_GT(s.count(), 10);
    EXPECT_GT(s.y(s.count() - 1), 1.5);
    int above = 0;
    for (int k = 0; k < s.count(); ++k) above += s.y(k) > 1.5;
    // One tick of 50 ms at 20 times real time holds 100 samples of 10 ms; a few ticks at most pass.
    EXPECT_LE(above, 400);
    EXPECT_TRUE(et->Startbtn->isEnabled());
}

class ChargeDischarge : public CurrentRun {
protected:
    static sim::CellParameters battery() {
        sim::CellParameters cell;
        cell.kind = sim::CellParameters::Kind::Battery;
        cell.battery.capacity = 0.5;  // mAh
        cell.battery.initialCharge = 0.3;
        cell.battery.seriesResistance = 0.01;
        cell.battery.fastResistance = 1e-3;
        cell.battery.fastCapacitance = 1e-3;
        cell.battery.slowResistance = 1e-3;
        cell.battery.slowCapacitance = 1e-3;
        return cell;
    }
    TDoexpCDC* setUpCdc(int segments) {
        launch(10, 50, battery());
        auto* cdc = dynamic_cast<TDoexpCDC*>(setUp(technique::CDC));
        EXPECT_NE(cdc, nullptr);
        cdc->EstartI->setText(QStringLiteral("10"));
        cdc->EendI->setText(QStringLiteral("10"));
        cdc->EmaxE->setText(QStringLiteral("5000"));  // the 25 V potential range
        cdc->VStartTime->setValue(4050);
        cdc->samplerate->setValue(10000);
        cdc->VEndTime->setValue(3850);
        cdc->Cycles->setValue(segments);
        return cdc;
    }
    // The state of charge whose open-circuit voltage is `volts`.
    static double soc(double volts) {
        const sim::BatteryParameters p = battery().battery;
        double lo = 0, hi = 1;
        for (int k = 0; k < 60; ++k) {
            const double mid = (lo + hi) / 2;
            (sim::batteryOpenCircuitVoltage(p, mid) < volts ? lo : hi) = mid;
        }
        return (lo + hi) / 2;
    }
};

TEST_F(ChargeDischarge, SegmentsSwitchAtTheLimitsWithTheCapacityBetweenThem) {
    TDoexpCDC* cdc = setUpCdc(2);
    runToEnd(*cdc, 20000);
    const ChartSeries& s = curve();
    ASSERT_GT(s.count(), 1000);
    int top = 0;
    for (int k = 0; k < s.count(); ++k)
        if (s.y(k) > s.y(top)) top = k;
    // Charged past the charge limit, then discharged past the discharge limit.
    EXPECT_GT(s.y(top), 4.050);
    EXPECT_LT(s.y(s.count() - 1), 3.850);
    EXPECT_GT(top, 0);
    EXPECT_LT(top, s.count() - 1);
    // The discharge from the charge limit down to the discharge limit (each crossing found on the
    // curve, whatever the three ticks added beyond them): 10 mA for its time is the capacity between
    // the two limits (the 0.12 mV the 10 mA drops across the cell's resistances aside).
    double down = -1, end = -1;
    for (int k = top; k < s.count(); ++k) {
        if (down < 0 && s.y(k) < 4.050) down = s.x(k);
        if (end < 0 && s.y(k) < 3.850) end = s.x(k);
    }
    ASSERT_GT(down, 0);
    ASSERT_GT(end, down);
    const double passed = 10.0 * (end - down) / 3600.0;  // mAh
    const double capacity = 0.5 * (soc(4.050 + 0.00012) - soc(3.850 + 0.00012));
    EXPECT_NEAR(passed / capacity, 1.0, 0.01) << passed << " mAh against " << capacity << " mAh";
    const ChargeDischargeRule* rule = cdc->rule();
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->segmentCount, 3);
    // The booster went off with the stop.
    EXPECT_FALSE(simulator->withFirmware([](sim::SimulatedFirmware& f) { return f.frontEnd().boosterOn; }));
}

TEST_F(ChargeDischarge, OneSegmentStopsAtTheFirstChargeLimitHeldForThreeTicks) {
    TDoexpCDC* cdc = setUpCdc(1);
    runToEnd(*cdc, 20000);
    const ChartSeries& s = curve();
    ASSERT_GT(s.count(), 100);
    EXPECT_GT(s.y(s.count() - 1), 4.050);
    // Never discharged: the potential only rises.
    for (int k = 1; k < s.count(); ++k) ASSERT_GE(s.y(k), s.y(k - 1) - 0.002) << k;
    EXPECT_EQ(cdc->rule()->segmentCount, 2);
}

class EmulatedRun : public CurrentRun {
protected:
    // The currents the loop measured, pass by pass.
    std::vector<double> runLoop(TDoexpECP& ecp) {
        std::vector<double> measured;
        QObject::connect(&ecp.galvanostat(), &EmulatedGalvanostat::looped, &ecp,
                         [&] { measured.push_back(ecp.galvanostat().controller.lastCurrent); });
        runToEnd(ecp, 30000);
        return measured;
    }
    TDoexpECP* setUpEcp(const char* microamps, int stageMs) {
        auto* ecp = dynamic_cast<TDoexpECP*>(setUp(technique::ECP));
        EXPECT_NE(ecp, nullptr);
        ecp->EstartI->setText(QString::fromLatin1(microamps));
        ecp->EendI->setText(QString::fromLatin1(microamps));
        ecp->VStartTime->setValue(stageMs);
        ecp->VEndTime->setValue(stageMs);
        ecp->samplerate->setValue(20000);
        return ecp;
    }
};

TEST_F(EmulatedRun, HoldsTheRequestedCurrentThroughAResistorAndRestsAtTheLimitWhenItCannot) {
    launch(5, 1, resistor(10e3));
    TDoexpECP* ecp = setUpEcp("100", 500);
    // 100 uA: a peak of 250 uA, the range of 500 uA full scale, which the list shows.
    EXPECT_EQ(ecp->rangeExponent, 1);
    EXPECT_EQ(ecp->IV->currentText(), QStringLiteral("500uA"));
    const std::vector<double> measured = runLoop(*ecp);
    ASSERT_GT(measured.size(), 40u);
    for (std::size_t k = 20; k < measured.size(); ++k) ASSERT_NEAR(measured[k], 100.0, 2.0) << "pass " << k;
    EXPECT_NEAR(ecp->galvanostat().controller.output, 1.0, 0.03);
    ASSERT_GT(curve().count(), 5);
    for (int k = 0; k < curve().count(); ++k) ASSERT_LE(std::fabs(curve().y(k)), 4.9);

    // 100 uA through 1 MOhm would need 100 V.
    launch(5, 1, resistor(1e6));
    TDoexpECP* stuck = setUpEcp("100", 300);
    runLoop(*stuck);
    EXPECT_DOUBLE_EQ(stuck->galvanostat().controller.output, 4.9);
}

// The emulated galvanostat's 5 ms loop and 100 ms record are instants of the instrument's time: at 400
// times real time the run gives the real-time result, pass for pass and point for point.
TEST_F(EmulatedRun, GivesTheRealTimeResultAtFourHundredTimes) {
    std::vector<double> loops[2];
    std::vector<std::pair<double, double>> points[2];
    const double speeds[] = {1, 400};
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(speeds[r]);
        launch(5, speeds[r], resistor(10e3));
        TDoexpECP* ecp = setUpEcp("100", 300);
        loops[r] = runLoop(*ecp);
        for (int k = 0; k < curve().count(); ++k) points[r].emplace_back(curve().x(k), curve().y(k));
    }
    ASSERT_GT(loops[0].size(), 40u);
    ASSERT_GT(points[0].size(), 4u);
    EXPECT_EQ(loops[1], loops[0]);
    EXPECT_EQ(points[1], points[0]);
}

}  // namespace
}  // namespace halvex

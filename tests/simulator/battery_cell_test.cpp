// The rechargeable cell: its OCV curve at rest, the ohmic jump and the RC relaxations of a current
// step, coulomb counting under current and potential control, the ends of the charge and parameters no
// cell can have.

#include "simulator/battery_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvex::sim {
namespace {

BatteryParameters cell2Ah() { return BatteryParameters{}; }

TEST(BatteryCell, RestingCellReadsTheDocumentedCurve) {
    // Stretched to its own ends the curve is Chen and Rincon-Mora's, at the sheet's values.
    BatteryParameters p;
    p.emptyVoltage = -1.031 + 3.685;
    p.fullVoltage = -1.031 * std::exp(-35.0) + 3.685 + 0.2156 - 0.1178 + 0.3201;
    const struct {
        double soc, volts;
    } sheet[] = {{0.0, 2.654}, {0.05, 3.516}, {0.1, 3.675}, {0.2, 3.725},
                 {0.5, 3.803}, {0.8, 3.946},  {0.9, 4.017}, {1.0, 4.103}};
    for (const auto& c : sheet) {
        SCOPED_TRACE(c.soc);
        EXPECT_NEAR(batteryOpenCircuitVoltage(p, c.soc), c.volts, 0.0005);
        p.initialCharge = c.soc;
        BatteryCell cell(p);
        EXPECT_DOUBLE_EQ(cell.potentialAfter(0.0, 60.0), batteryOpenCircuitVoltage(p, c.soc));
        EXPECT_NEAR(cell.currentAfter(batteryOpenCircuitVoltage(p, c.soc), 1.0), 0.0, 1e-12);
    }
    // The default window, and a curve that rises everywhere.
    const BatteryParameters d = cell2Ah();
    EXPECT_DOUBLE_EQ(batteryOpenCircuitVoltage(d, 0.0), 3.0);
    EXPECT_DOUBLE_EQ(batteryOpenCircuitVoltage(d, 1.0), 4.2);
    for (double s = 0.0; s < 1.0; s += 0.01)
        EXPECT_LT(batteryOpenCircuitVoltage(d, s), batteryOpenCircuitVoltage(d, s + 0.01)) << s;
}

struct PairCase {
    const char* name;
    double r1, c1, r2, c2;
    double tau;  // the one pair's time constant, s
};

TEST(BatteryCell, CurrentStepJumpsByIR0AndRelaxesWithEachPairsTimeConstant) {
    const PairCase cases[] = {
        {"fast pair", 0.02, 1500, 0.0, 1.0, 30.0},
        {"slow pair", 0.0, 1.0, 0.03, 10000, 300.0},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        BatteryParameters p = cell2Ah();
        p.fastResistance = c.r1;
        p.fastCapacitance = c.c1;
        p.slowResistance = c.r2;
        p.slowCapacitance = c.c2;
        BatteryCell cell(p);
        const double rest = cell.potentialAfter(0.0, 1.0);
        const double amps = 1.0, r = c.r1 + c.r2;
        // The instant the current flows: I R0 (the pair has had 1 ms to charge).
        EXPECT_NEAR((cell.potentialAfter(amps, 1e-3) - rest) / (amps * p.seriesResistance), 1.0, 1e-3);
        double e = 0.0;
        for (int k = 0; k < 3000; ++k) e = cell.potentialAfter(amps, 0.1);  // 300 s of charge
        const double pair = e - cell.openCircuitVoltage() - amps * p.seriesResistance;
        EXPECT_NEAR(pair / (amps * r * -std::expm1(-300.0 / c.tau)), 1.0, 1e-3);
        // Stopping: the ohmic drop goes at once, the pair's voltage decays with R C.
        const double off = cell.potentialAfter(0.0, 1e-6) - cell.openCircuitVoltage();
        EXPECT_NEAR(off / pair, 1.0, 1e-3);
        double early = 0.0, late = 0.0;
        for (int k = 1; k <= 20 * static_cast<int>(c.tau); ++k) {
            const double v = cell.potentialAfter(0.0, 0.1) - cell.openCircuitVoltage();
            if (k == 5 * static_cast<int>(c.tau)) early = v;  // at tau / 2
            if (k == 20 * static_cast<int>(c.tau)) late = v;  // at 2 tau
        }
        const double fitted = 1.5 * c.tau / std::log(early / late);
        EXPECT_NEAR(fitted / c.tau, 1.0, 0.01);
    }
}

TEST(BatteryCell, ChargePassedIsTheChangeOfTheStateOfCharge) {
    BatteryParameters p = cell2Ah();
    p.initialCharge = 0.2;
    BatteryCell cell(p);
    const double coulombs = p.capacity * 3.6;
    // Galvanostatic: 2 A for 30 min is half the capacity.
    for (int k = 0; k < 1800; ++k) cell.potentialAfter(2.0, 1.0);
    EXPECT_NEAR((cell.stateOfCharge() - 0.2) * coulombs / 3600.0, 1.0, 1e-3);
    EXPECT_NEAR(cell.chargePassed() / 3600.0, 1.0, 1e-9);
    // Potentiostatic: held above its OCV it charges; the currents read add up to the change.
    const double before = cell.stateOfCharge(), charged = cell.chargePassed();
    double sum = 0.0;
    for (int k = 0; k < 2000; ++k) sum += cell.currentAfter(4.1, 1.0) * 1.0;
    EXPECT_GT(sum, 0.0);
    EXPECT_NEAR((cell.stateOfCharge() - before) * coulombs / sum, 1.0, 1e-3);
    EXPECT_NEAR((cell.chargePassed() - charged) / sum, 1.0, 1e-3);
    // A rest relaxes the pairs and keeps the charge.
    const double soc = cell.stateOfCharge();
    cell.reset();
    EXPECT_EQ(cell.stateOfCharge(), soc);
    EXPECT_EQ(cell.fastVoltage(), 0.0);
    EXPECT_DOUBLE_EQ(cell.potentialAt(0.0), cell.openCircuitVoltage());
}

TEST(BatteryCell, PastFullOrEmptyThePotentialRunsToTheRailAndNothingOverflows) {
    for (const double amps : {5.0, -5.0}) {
        SCOPED_TRACE(amps);
        BatteryParameters p = cell2Ah();
        p.capacity = 10.0;  // mAh: 36 C, full or empty within seconds at 5 A
        BatteryCell cell(p);
        double e = 0.0;
        for (int k = 0; k < 200; ++k) e = cell.potentialAfter(amps, 0.1);
        EXPECT_EQ(e, std::copysign(kComplianceVolts, amps));
        EXPECT_EQ(cell.stateOfCharge(), amps > 0 ? 1.0 : 0.0);
        // Held far beyond the curve for a long time: bounded, finite, and the current dies away.
        for (int k = 0; k < 100; ++k) e = cell.currentAfter(amps > 0 ? 1e3 : -1e3, 1e5);
        EXPECT_TRUE(std::isfinite(e));
        EXPECT_TRUE(std::isfinite(cell.potentialAt(0.0)));
    }
    BatteryCell cell(cell2Ah());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isfinite(cell.currentAfter(nan, 1.0)));
    EXPECT_TRUE(std::isfinite(cell.potentialAfter(nan, nan)));
}

TEST(BatteryCell, ParameterErrorsNameTheParameter) {
    EXPECT_EQ(batteryParameterError(cell2Ah()), "");
    const struct {
        double BatteryParameters::*field;
        double value;
        const char* name;
    } cases[] = {
        {&BatteryParameters::capacity, 0.0, "capacity"},
        {&BatteryParameters::initialCharge, 1.5, "initialCharge"},
        {&BatteryParameters::emptyVoltage, std::numeric_limits<double>::infinity(), "emptyVoltage"},
        {&BatteryParameters::fullVoltage, 2.9, "fullVoltage"},  // below the empty voltage
        {&BatteryParameters::seriesResistance, 0.0, "seriesResistance"},
        {&BatteryParameters::fastResistance, -1.0, "fastResistance"},
        {&BatteryParameters::fastCapacitance, 0.0, "fastCapacitance"},
        {&BatteryParameters::slowResistance, -1.0, "slowResistance"},
        {&BatteryParameters::slowCapacitance, -5.0, "slowCapacitance"},
    };
    for (const auto& c : cases) {
        BatteryParameters p = cell2Ah();
        p.*c.field = c.value;
        EXPECT_EQ(batteryParameterError(p), c.name);
    }
}

}  // namespace
}  // namespace halvex::sim

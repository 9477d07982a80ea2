// The cells behind the simulated relay against the closed-form responses of their circuits: capacitor
// spikes and ramps at any sampling interval, the Randles limits, the source's sign, the galvanostat's
// compliance, and parameters no circuit can have.

#include "simulator/cell_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "simulator/simulator_config.h"

namespace halvex::sim {
namespace {

using Kind = CellParameters::Kind;

// Builds cells from CellParameters through makeCell and compares their replies with exact
// formulas. currentAfter applies a voltage and potentialAfter a current for one interval; both
// move the capacitor's charge forward and return the value at the interval's end, so a test's
// calls form one timeline and their order matters. currentAt and potentialAt read without moving
// it, and reset discharges the cell. The builders set only the fields of their own kind and leave
// the rest at their defaults.
CellParameters seriesRC(double ohms, double farads) {
    CellParameters p;
    p.kind = Kind::SeriesRC;
    p.resistance = ohms;
    p.capacitance = farads;
    return p;
}

CellParameters randles(double rs, double rct, double cdl) {
    CellParameters p;
    p.kind = Kind::Randles;
    p.solutionResistance = rs;
    p.chargeTransferResistance = rct;
    p.doubleLayerCapacitance = cdl;
    return p;
}

CellParameters source(double e0, double ohms) {
    CellParameters p;
    p.kind = Kind::OpenCircuit;
    p.openCircuitPotential = e0;
    p.internalResistance = ohms;
    return p;
}

TEST(CellKind, NamesRoundTripAndUnknownTextIsRejected) {
    for (const Kind kind : {Kind::Resistor, Kind::SeriesRC, Kind::Randles, Kind::OpenCircuit, Kind::Redox,
                            Kind::Rde, Kind::Corrosion, Kind::Battery}) {
        // Starts from a kind other than the expected one, so a parser that returns true without
        // writing its result fails here.
        Kind parsed = kind == Kind::Resistor ? Kind::Randles : Kind::Resistor;
        ASSERT_TRUE(parseCellKind(cellKindName(kind), &parsed)) << cellKindName(kind);
        EXPECT_EQ(parsed, kind);
    }
    EXPECT_STREQ(cellKindName(Kind::OpenCircuit), "source");
    EXPECT_STREQ(cellKindName(Kind::Rde), "rde");
    EXPECT_STREQ(cellKindName(Kind::Corrosion), "corrosion");
    EXPECT_STREQ(cellKindName(Kind::Battery), "battery");
    Kind untouched = Kind::SeriesRC;
    // Matching is exact: a capital letter, a trailing space or a longer word is refused, and a
    // refused text must leave the caller's value alone.
    for (const char* text : {"", "Resistor", "capacitor", "rc ", "batteries"}) {
        EXPECT_FALSE(parseCellKind(text, &untouched)) << text;
        EXPECT_EQ(untouched, Kind::SeriesRC);
    }
}

struct StepCase {
    double ohms, farads, dt, volts;
};

TEST(CellModelSeriesRC, StepCurrentDecaysAsTheClosedFormAtAnySamplingInterval) {
    const StepCase cases[] = {
        {1e3, 1e-6, 1e-6, 1.0},      // tau 1 ms, fine sampling
        {1e3, 1e-6, 3.7e-4, 0.25},   // coarse, not a divisor of tau
        {100.0, 10e-6, 1e-5, -0.5},  // cathodic
        {1e6, 1e-9, 2.5e-4, 2.0},    // tau shorter than the interval
        {10.0, 1.0, 0.1, 1.0},       // tau 10 s
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "R " << c.ohms << " C " << c.farads << " dt " << c.dt);
        const auto cell = makeCell(seriesRC(c.ohms, c.farads));
        const double tau = c.ohms * c.farads;
        // Runs for three time constants, rounded up. The second case has tau 1 ms and dt 0.37 ms,
        // so 3 / 0.37 = 8.1 gives 9 steps, the first reading 0.25 mA * exp(-0.37) = 0.173 mA.
        const int steps = static_cast<int>(std::ceil(3 * tau / c.dt));
        for (int n = 1; n <= steps; ++n) {
            const double expected = c.volts / c.ohms * std::exp(-n * c.dt / tau);
            ASSERT_NEAR(cell->currentAfter(c.volts, c.dt), expected, 1e-9 * std::abs(c.volts / c.ohms))
                << "step " << n;
        }
    }
}

// The circuit is linear, so the expected current is the sum of one decaying spike per past step.
// Each 10 mV rise adds 0.01 / 2000 = 5 uA. The four uneven intervals make a stair of 1.125 ms
// against a tau of 1 ms, so about a third of each spike is left when the next begins.
TEST(CellModelSeriesRC, StaircaseGivesASpikePerStepWhateverTheSampling) {
    const double ohms = 2e3, farads = 5e-7, tau = ohms * farads;
    const double dts[] = {1e-4, 3e-4, 2.5e-5, 7e-4};
    const auto cell = makeCell(seriesRC(ohms, farads));
    struct Step {
        double at, rise;
    };
    std::vector<Step> steps;
    double t = 0, level = 0;
    int k = 0;
    for (int stair = 1; stair <= 10; ++stair) {
        // Recorded before t advances: the rise happens at the start of the stair's first interval,
        // and the first reading is already one dt into the decay.
        steps.push_back({t, 0.01});
        level += 0.01;
        for (int i = 0; i < 4; ++i, ++k) {
            const double dt = dts[k % 4];
            t += dt;
            double expected = 0;
            for (const Step& s : steps) expected += s.rise / ohms * std::exp(-(t - s.at) / tau);
            ASSERT_NEAR(cell->currentAfter(level, dt), expected, 1e-12)
                << "stair " << stair << " sample " << i;
        }
    }
}

struct RandlesCase {
    double rs, rct, cdl, volts;
};

TEST(CellModelRandles, CurrentRunsFromVOverRsToVOverRsPlusRct) {
    const RandlesCase cases[] = {
        {100.0, 10e3, 20e-6, 1.0},
        {10.0, 1e6, 1e-6, -0.3},
        {1e3, 1e3, 100e-9, 0.05},
    };
    for (const RandlesCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "Rs " << c.rs << " Rct " << c.rct << " Cdl " << c.cdl);
        // Under a fixed voltage the double layer charges through Rs and Rct in parallel. In the
        // first case that is 99 ohms, so tau is 1.98 ms while the current falls from 10 mA to 99
        // uA.
        const double tau = c.cdl * c.rs * c.rct / (c.rs + c.rct);
        const double initial = c.volts / c.rs, settled = c.volts / (c.rs + c.rct);
        const auto cell = makeCell(randles(c.rs, c.rct, c.cdl));

        EXPECT_NEAR(cell->currentAfter(c.volts, 1e-9 * tau), initial, 1e-8 * std::abs(initial));
        // Empties the double layer again so that n * dt below counts from an uncharged cell.
        cell->reset();
        const double dt = tau / 7;
        for (int n = 1; n <= 140; ++n) {
            const double expected = settled + (initial - settled) * std::exp(-n * dt / tau);
            ASSERT_NEAR(cell->currentAfter(c.volts, dt), expected, 1e-9 * std::abs(initial)) << "step " << n;
        }
        // The tolerance is now relative to the settled current, which in the second case is 100001
        // times smaller than the initial one. The 20 tau of the loop would leave too much of the
        // transient for that, and one interval of 60 tau must also be exact.
        EXPECT_NEAR(cell->currentAfter(c.volts, 60 * tau), settled, 1e-9 * std::abs(settled)) << "long after";
    }
}

// Uses the OpenCircuit kind, a fixed potential behind a resistance: i = (V - E0) / R, so 2.0 V on
// 1.5 V and 10 ohms gives +0.05 A. The potential check runs the same relation backwards.
TEST(CellModelBattery, CurrentIsAnodicAboveTheRestPotential) {
    struct Case {
        double e0, ohms, volts, amps;
    };
    const Case cases[] = {
        {1.5, 10.0, 2.0, 0.05},
        {1.5, 10.0, 1.0, -0.05},
        {1.5, 10.0, 1.5, 0.0},
        {-0.4, 1e3, 0.0, 0.4e-3},
    };
    for (const Case& c : cases) {
        const auto cell = makeCell(source(c.e0, c.ohms));
        EXPECT_NEAR(cell->currentAfter(c.volts, 1e-3), c.amps, 1e-15) << c.e0 << " V at " << c.volts << " V";
        EXPECT_NEAR(cell->potentialAfter(c.amps, 1e-3), c.volts, 1e-12);
    }
}

TEST(CellModelGalvanostatic, CapacitorRampsLinearlyAndDoubleLayerSettlesAtIRct) {
    struct RampCase {
        double ohms, farads, amps, dt;
    };
    for (const RampCase& c : {RampCase{100.0, 10e-6, 1e-6, 1e-3}, RampCase{1e3, 1e-3, -5e-4, 0.37}}) {
        const auto cell = makeCell(seriesRC(c.ohms, c.farads));
        for (int n = 1; n <= 50; ++n) {
            // The ohmic drop appears at once and the charge adds equal steps. The second case
            // starts from -0.5 V, adds -0.185 V per step and ends at -9.75 V, which has to stay
            // inside kComplianceVolts or the ramp would be cut off.
            const double expected = c.amps * c.ohms + c.amps * n * c.dt / c.farads;
            ASSERT_NEAR(cell->potentialAfter(c.amps, c.dt), expected, 1e-12)
                << "R " << c.ohms << " step " << n;
        }
    }

    // With the current imposed, Rs no longer affects the time constant, which is Rct * Cdl = 0.1 s
    // here; Rs only adds a constant 50 mV.
    const double rs = 50.0, rct = 2e3, cdl = 50e-6, amps = 1e-3, tau = rct * cdl;
    const auto cell = makeCell(randles(rs, rct, cdl));
    EXPECT_NEAR(cell->potentialAt(amps), amps * rs, 1e-15);
    for (int n = 1; n <= 100; ++n) {
        const double t = n * tau / 10;
        const double expected = amps * rs + amps * rct * (1 - std::exp(-t / tau));
        ASSERT_NEAR(cell->potentialAfter(amps, tau / 10), expected, 1e-12) << "step " << n;
    }
}

TEST(CellModelGalvanostatic, AmplifierStopsAtItsComplianceAndTheCapacitorKeepsThatCharge) {
    const double ohms = 100.0;
    const auto cell = makeCell(seriesRC(ohms, 10e-6));  // 1 mA charges it at 100 V/s
    double last = 0;
    // 300 steps of 0.1 V ask for 30 V, enough to run into the rail.
    for (int n = 0; n < 300; ++n) {
        last = cell->potentialAfter(1e-3, 1e-3);
        ASSERT_LE(std::abs(last), kComplianceVolts) << "step " << n;
    }
    EXPECT_DOUBLE_EQ(last, kComplianceVolts);
    // Back to potentiostatic at 0 V the charged capacitor discharges: a cathodic current of nearly the
    // rail over R.
    const double discharge = cell->currentAfter(0.0, 1e-9);
    // Together the two bounds place the capacitor between 99% and 100% of the rail. A model that
    // limited only the returned potential would go on charging towards 30 V and discharge with
    // about -0.3 A, breaking the lower bound.
    EXPECT_LT(discharge, -0.99 * kComplianceVolts / ohms);
    EXPECT_GE(discharge, -kComplianceVolts / ohms);
}

TEST(CellModel, ReadingAnInstantLeavesTheCellAsItWasAndResetDischargesIt) {
    for (const CellParameters& p : {seriesRC(1e3, 1e-6), randles(100.0, 1e4, 1e-6)}) {
        SCOPED_TRACE(cellKindName(p.kind));
        const auto plain = makeCell(p);
        const auto peeked = makeCell(p);
        for (int n = 0; n < 20; ++n) {
            const double volts = 0.1 * (n % 5);
            // Large readings and zero-length intervals go to one cell only. Both cells then take
            // the same real steps, so the comparison can be exact: even a tiny change of state
            // would show, and would carry into later rounds.
            peeked->currentAt(-3.0);
            peeked->potentialAt(1e-3);
            peeked->currentAfter(2.0, 0.0);
            peeked->potentialAfter(5e-3, 0.0);
            ASSERT_EQ(peeked->currentAfter(volts, 1.3e-4), plain->currentAfter(volts, 1.3e-4)) << n;
            ASSERT_EQ(peeked->potentialAfter(1e-5, 2e-4), plain->potentialAfter(1e-5, 2e-4)) << n;
        }
        plain->reset();
        const double fresh = makeCell(p)->currentAfter(1.0, 1e-5);
        EXPECT_EQ(plain->currentAfter(1.0, 1e-5), fresh);
    }
    EXPECT_DOUBLE_EQ(makeDummyCell()->currentAfter(1.0, 1.0), 1.0 / kDummyCellOhms);
}

TEST(CellModel, ImpossibleParametersAndIntervalsNeverGiveNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // Besides zero, negative and non-finite values, the two extremes are finite numbers whose
    // products are not usable: 1e300 * 1e300 overflows to infinity and 1e-300 * 1e-300 underflows
    // to zero.
    const double badValues[] = {0.0, -1.0, nan, inf, -inf, 1e-300, 1e300};
    const double intervals[] = {0.0, 1e-6, 1e-3, 1.0, nan, -1.0, inf};
    for (const Kind kind :
         {Kind::Resistor, Kind::SeriesRC, Kind::Randles, Kind::OpenCircuit, Kind::Corrosion, Kind::Battery}) {
        for (const double bad : badValues) {
            CellParameters p;
            p.kind = kind;
            p.resistance = p.capacitance = p.solutionResistance = p.chargeTransferResistance = bad;
            p.doubleLayerCapacitance = p.openCircuitPotential = p.internalResistance = bad;
            CorrosionParameters& c = p.corrosion;
            c.corrosionPotential = c.corrosionCurrent = c.anodicTafel = c.cathodicTafel = c.cathodicLimit =
                bad;
            c.area = c.doubleLayerCapacitance = c.uncompensatedResistance = bad;
            BatteryParameters& b = p.battery;
            b.capacity = b.initialCharge = b.emptyVoltage = b.fullVoltage = b.seriesResistance = bad;
            b.fastResistance = b.fastCapacitance = b.slowResistance = b.slowCapacitance = bad;
            // One cell goes through all the intervals, so a NaN stored in its state by one call
            // would surface in the calls after it.
            const auto cell = makeCell(p);
            SCOPED_TRACE(testing::Message() << cellKindName(kind) << " with every parameter " << bad);
            for (const double dt : intervals) {
                for (const double volts : {0.0, 1.0, -5.0}) {
                    ASSERT_TRUE(std::isfinite(cell->currentAfter(volts, dt))) << volts << " V for " << dt;
                    ASSERT_TRUE(std::isfinite(cell->currentAt(volts)));
                }
                for (const double amps : {0.0, 1e-3, -1.0}) {
                    const double e = cell->potentialAfter(amps, dt);
                    ASSERT_TRUE(std::isfinite(e)) << amps << " A for " << dt;
                    // The compliance limit holds for unusable parameters too, whatever current is
                    // asked for.
                    ASSERT_LE(std::abs(e), kComplianceVolts);
                }
            }
        }
    }
}

}  // namespace
}  // namespace halvex::sim

// The rotating disk against Levich and Koutecky-Levich, its standstill against the quiet redox cell, and
// the rotator following the auxiliary converter through the front end as the program drives it.

#include "simulator/rde_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "instrument/protocol.h"
#include "simulator/front_end.h"

namespace halvex::sim {
namespace {

constexpr double kF = 96485.33212;
constexpr double kFoverRT = kF / (8.314462618 * 298.15);
constexpr double kD = 1e-5;        // cm^2/s
constexpr double kArea = 0.19635;  // cm^2, a 5 mm disk
constexpr double kNu = 0.01;       // cm^2/s

RdeParameters disk(double k0 = 1.0, double rpm = -1.0) {
    RdeParameters p;
    RedoxCouple& c = p.solution.first;
    c.formalPotential = 0.0;
    c.rateConstant = k0;
    c.oxidisedDiffusion = c.reducedDiffusion = kD;
    c.oxidisedConcentration = 1.0;  // mM
    p.solution.area = kArea;
    p.solution.doubleLayerCapacitance = 0.0;
    p.viscosity = kNu;
    p.rotationRpm = rpm;
    return p;
}

double omega(double rpm) { return rpm * 2.0 * std::numbers::pi / 60.0; }

// Levich with its textbook 0.620, A.
double levich(double rpm) {
    return 0.620 * kF * kArea * std::pow(kD, 2.0 / 3.0) * std::sqrt(omega(rpm)) * std::pow(kNu, -1.0 / 6.0) *
           1e-6;
}

double converterVolts(double rpm) { return rpm * kRotatorVoltsPerRpm + kRotatorOffsetVolts; }

// The current after holding `volts` for `seconds`, sampled every 10 ms.
double held(CellModel& cell, double volts, double seconds) {
    double current = 0.0;
    for (int k = 0; k < static_cast<int>(seconds / 0.01); ++k) current = cell.currentAfter(volts, 0.01);
    return current;
}

TEST(RdeCell, LimitingCurrentFollowsLevichAndTheSquareRootOfTheRotationRate) {
    // The sheet's checkpoint: 152.04 uA at 1600 rpm for this disk and solution, a 12.4 um layer.
    EXPECT_NEAR(levich(1600) * 1e6, 152.04, 0.05);
    EXPECT_NEAR(levichLayer(kD, kNu, 1600) * 1e4, 12.4, 0.05);
    double slow = 0.0, fast = 0.0;
    for (const double rpm : {100.0, 400.0, 1600.0}) {
        SCOPED_TRACE(rpm);
        RdeCell cell(disk());
        cell.setAuxiliaryVolts(converterVolts(rpm));
        EXPECT_NEAR(cell.rotationRpm(), rpm, 1e-9);
        // 0.5 V past E0: the surface is bare of O. Cathodic current is negative.
        const double i = -held(cell, -0.5, 10.0);
        EXPECT_NEAR(i / levich(rpm), 1.0, 0.01);
        // The layer's own limit nFADC/delta, 0.18 % above 0.620, is reached to 1e-4.
        EXPECT_NEAR(i, kF * kArea * kD * 1e-6 / levichLayer(kD, kNu, rpm), 1e-4 * i);
        (rpm == 100.0 ? slow : fast) = i;
    }
    EXPECT_NEAR(std::log(fast / slow) / std::log(16.0), 0.5, 0.005);
}

TEST(RdeCell, SlowKineticsFollowKouteckyLevich) {
    const double k0 = 1e-5, eta = -0.3;  // kf about half of D/delta at 400 rpm: a mixed current
    for (const double rpm : {400.0, 1600.0}) {
        SCOPED_TRACE(rpm);
        RdeCell cell(disk(k0, rpm));
        const double ik = kF * kArea * k0 * std::exp(-0.5 * kFoverRT * eta) * 1e-6;
        const double expected = 1.0 / (1.0 / ik + 1.0 / levich(rpm));
        EXPECT_NEAR(-held(cell, eta, 10.0) / expected, 1.0, 0.01);
    }
}

TEST(RdeCell, AtStandstillItIsTheQuietRedoxCell) {
    // At or below 0.8 V the rotator stands; so does a fixed rate of 0.
    for (const double volts : {0.0, 0.8}) {
        RdeCell disk0(disk());
        disk0.setAuxiliaryVolts(volts);
        RedoxCell quiet(disk().solution);
        EXPECT_EQ(disk0.rotationRpm(), 0.0);
        EXPECT_DOUBLE_EQ(disk0.diffusionLayer(), quiet.diffusionLayer());
        for (int k = 0; k < 200; ++k)
            ASSERT_DOUBLE_EQ(disk0.currentAfter(-0.5, 0.01), quiet.currentAfter(-0.5, 0.01));
    }
    // Stopping the rotator mid-run gives the quiet solution's reach back.
    RdeCell cell(disk());
    cell.setAuxiliaryVolts(converterVolts(900));
    held(cell, -0.5, 1.0);
    cell.setAuxiliaryVolts(0.5);
    EXPECT_DOUBLE_EQ(cell.diffusionLayer(), RedoxCell(disk().solution).diffusionLayer());
    EXPECT_TRUE(std::isfinite(held(cell, -0.5, 1.0)));
}

TEST(RdeCell, AFixedRateIgnoresTheConverter) {
    RdeCell cell(disk(1.0, 400.0));
    cell.setAuxiliaryVolts(converterVolts(1600));
    EXPECT_EQ(cell.rotationRpm(), 400.0);
    EXPECT_NEAR(-held(cell, -0.5, 10.0) / levich(400), 1.0, 0.01);
}

TEST(RdeCell, ParameterErrorsNameTheParameter) {
    EXPECT_EQ(rdeParameterError(disk()), "");
    RdeParameters p = disk();
    p.viscosity = 0;
    EXPECT_EQ(rdeParameterError(p), "viscosity");
    p = disk();
    p.solution.first.oxidisedDiffusion = -1;
    EXPECT_EQ(rdeParameterError(p), "solution.first.oxidisedDiffusion");
    p = disk();
    p.rotationRpm = std::nan("");
    EXPECT_EQ(rdeParameterError(p), "rotationRpm");
}

// Through the front end, as the program drives it: setDAC12A(rpm / 1000 + 0.8) on the auxiliary
// converter, the potential on the main one, the current read on the 1 kOhm range.
TEST(RdeCell, TheRotatorFollowsTheAuxiliaryConverterLevel) {
    SimulatorConfig config;
    config.noise = 0;
    config.cell.kind = CellParameters::Kind::Rde;
    config.cell.rde = disk();
    const double vref = config.hardware.vref;
    FrontEndState state;
    state.productId = 4103;
    state.currentRange = 0;
    state.cellConnected = true;
    const auto level = static_cast<std::int32_t>(std::lround(-0.5 / vref * 2147483648.0));
    const auto amps = [&](double rpm) {
        const auto chain = makeAnalogChain(config);
        state.auxLevel =
            static_cast<std::uint16_t>(*protocol::dac12ACode(converterVolts(rpm), vref) & 0x0FFF);
        std::int16_t raw = 0;
        for (int k = 0; k < 1000; ++k) raw = chain->sample(state, level, 0.01);
        // The six-range products read anodic current as a positive word.
        return raw * vref / 32768.0 / 1e3;
    };
    // One converter step is 0.6 mV, 0.6 rpm: well within the 1 %.
    EXPECT_NEAR(-amps(1600) / levich(1600), 1.0, 0.01);
    EXPECT_NEAR(-amps(400) / levich(400), 1.0, 0.01);
    // Standing still, the quiet solution's current after 10 s is a small fraction of the disk's.
    EXPECT_LT(-amps(0), 0.2 * levich(400));
}

}  // namespace
}  // namespace halvex::sim

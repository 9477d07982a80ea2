// Current control on plain data: the setpoints of the requested currents per model family (with the
// booster's range message), the potential read back by the three rules, the stop condition, the
// charge-discharge switching with its three ticks, and the emulated galvanostat's correction step.

#include "engine/galvanostat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvex {
namespace {

SetpointConstants constants() {
    SetpointConstants k;
    k.rangeRes = {1000, 10000, 100000, 1000000, 1e7, 1e8, 0, 0, 0, 0};
    k.extRes = {1, 100, 1e4, 1e6, 1e8, 1e10};
    return k;  // shunts 1 and 99.2 ohm, booster offset 3.76 mV
}

TEST(CurrentSetpoint, EachModelFamilyByTheLargerCurrent) {
    using P = CurrentSetpoint::Path;
    struct Case {
        std::uint16_t model;
        double is, ie;
        P path;
        int range;
        double ohms;
        bool message;
    };
    const Case cases[] = {
        {1, 1, 1, P::Range, 0, 1000, false},
        {6, 0.01, 0.01, P::Range, 2, 10000, false},
        {6, 0.0001, 0.0001, P::Range, 4, 100000, false},
        {6, 0.000001, 0.000001, P::Range, 6, 1000000, false},
        {6, 0.05, 0.05, P::Range, 2, 10000, false},  // exactly 0.05 mA stays on the second resistor
        {7, 2, -0.01, P::Range, 0, 1000, false},
        {10, 25, 25, P::Booster, 0, 1.0, false},
        {10, 20, 20, P::Booster, 0, 99.2, false},
        {10, 0.05, 0.05, P::Booster, 0, 99.2, true},  // told, converted anyway
        {11, 1500, 1, P::Booster, 0, 1.0, true},
        {17, 1, 1, P::External, 0, 100, false},
        {16, 400, 400, P::External, 0, 1, false},
        {5, 1, 1, P::None, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " " << c.is << " mA");
        const CurrentSetpoint s = currentSetpoint(c.model, c.is, c.ie, constants());
        EXPECT_EQ(s.path, c.path);
        EXPECT_DOUBLE_EQ(s.ohms, c.ohms);
        EXPECT_EQ(s.outOfBoosterRange, c.message);
        if (c.path == P::Range) {
            EXPECT_EQ(s.range, c.range);
        }
        const double offset = c.path == P::Booster ? 0.00376e6 : 0;
        if (c.path != P::None) {
            EXPECT_EQ(s.startMicrovolts, std::llround(c.is * 1000 * c.ohms - offset));
            EXPECT_EQ(s.endMicrovolts, std::llround(c.ie * 1000 * c.ohms - offset));
        } else {
            EXPECT_EQ(s.startMicrovolts, 0);
        }
    }
    EXPECT_EQ(currentSetpoint(17, 1, 1, constants()).extRange, 1);
    EXPECT_EQ(currentSetpoint(17, 0.004, 0.004, constants()).extRange, 3);
    // Ties of the microvolts go to the even neighbour.
    EXPECT_EQ(roundEven(2.5), 2);
    EXPECT_EQ(roundEven(3.5), 4);
}

TEST(CurrentSetpoint, PotentialRangeOnTheBoosterModelsOnly) {
    EXPECT_EQ(potentialRangeIndex(10, 5000, 0), 0);
    EXPECT_EQ(potentialRangeIndex(17, 1000, -4600), 0);
    EXPECT_EQ(potentialRangeIndex(11, 4500, 0), 1);
    EXPECT_FALSE(potentialRangeIndex(6, 5000, 0));
}

TEST(PotentialReadback, TheThreeRulesAndTheStageOfEachSample) {
    PotentialReadback r;
    r.vref = 5;
    r.rExIn = 10000;
    r.rule = PotentialReadback::Rule::Booster;
    EXPECT_NEAR(r.volts(5119, 1, -1000), 5119 * 10.0 * 2.5 / 32768, 1e-12);
    r.rule = PotentialReadback::Rule::External;
    r.vofsSub = 0.01;
    EXPECT_NEAR(r.volts(5119, 1, -1000), 5119 * 10.0 * 5 / 32768 + 0.01, 1e-12);
    r.rule = PotentialReadback::Rule::Setpoint;
    r.startVolts = 1;
    r.endVolts = -0.5;
    r.times1 = 3;
    r.times2 = 2;
    // Samples 1-3 the first stage, 4-5 the last, 6-8 the first of the second cycle.
    for (std::int64_t n : {1, 3, 6, 8})
        EXPECT_NEAR(r.volts(13107, n, -1000), 13107 * 5.0 / 32768 - 1.0, 1e-12) << n;
    for (std::int64_t n : {4, 5, 9})
        EXPECT_NEAR(r.volts(13107, n, -1000), 13107 * 5.0 / 32768 + 0.5, 1e-12) << n;
    r.openEnded = true;
    EXPECT_NEAR(r.volts(13107, 100, -1000), 13107 * 5.0 / 32768 - 1.0, 1e-12);
    EXPECT_EQ(PotentialReadback::ruleOf(7), PotentialReadback::Rule::Setpoint);
    EXPECT_EQ(PotentialReadback::ruleOf(9), PotentialReadback::Rule::Booster);
    EXPECT_EQ(PotentialReadback::ruleOf(16), PotentialReadback::Rule::External);
}

// Chronopotentiometry stores every sample: its time, its code and its potential by the read-back rule
// (the stage of each sample by its place in the cycle), filtered one sample after another, and puts
// every one on the live chart; ticks of any size through a ring that wraps give the same values.
TEST(PotentialAcquisition, EverySampleIsItsFilteredReadBackAcrossStagesTicksAndTheRing) {
    for (const auto rule : {PotentialReadback::Rule::Setpoint, PotentialReadback::Rule::Booster}) {
        for (const unsigned depth : {4u, 10u}) {
            PotentialAcquisition a;
            a.readback.rule = rule;
            a.readback.vref = 2.4987;
            a.readback.startVolts = 0.1;
            a.readback.endVolts = -0.05;
            a.readback.times1 = 7;
            a.readback.times2 = 5;
            a.filter.setDepth(depth);
            a.filter.setEnabled(depth > 4);
            a.begin();
            TickContext context;
            context.sampling.adInterval = 20;
            context.rangeGain = -1000;
            // Fewer than the run takes: the stores grow past what the first tick reserved.
            context.expectedSamples = 100;
            std::vector<std::int16_t> ring(64);
            std::vector<std::int16_t> all;
            std::vector<LivePoint> live;
            std::int64_t next = 1;
            for (const std::int64_t n : {1, 13, 40, 64, 5, 100 % 64, 61}) {
                for (std::int64_t k = 0; k < n; ++k) {
                    const auto code = static_cast<std::int16_t>(((next + k) * 7919) % 4001 - 2000);
                    ring[static_cast<std::size_t>((next - 1 + k) % 64)] = code;
                    all.push_back(code);
                }
                const TickResult r = a.tick({ring.data(), 64, next, next + n - 1}, context);
                ASSERT_EQ(r.live.size(), static_cast<std::size_t>(n));
                live.insert(live.end(), r.live.begin(), r.live.end());
                next += n;
            }
            TFilter reference;
            reference.setDepth(depth);
            reference.setEnabled(depth > 4);
            for (unsigned k = 0; reference.Enabled() && k < depth; ++k)
                reference.MovingAverage(a.readback.volts(all[0], 1, context.rangeGain));
            const RawSeries& potentials = a.potentials();
            const RawSeries& codes = a.currents();
            ASSERT_EQ(potentials.size(), all.size());
            for (std::size_t j = 0; j < all.size(); ++j) {
                const auto n = static_cast<std::int64_t>(j) + 1;
                double e = a.readback.volts(all[j], n, context.rangeGain);
                if (reference.Enabled()) e = static_cast<double>(reference.MovingAverage(e));
                ASSERT_EQ(potentials.value[j], e) << "sample " << n << " depth " << depth;
                ASSERT_EQ(potentials.time[j], static_cast<double>((n - 1) * 20) / 1e6);
                ASSERT_EQ(codes.value[j], all[j]);
                ASSERT_EQ(codes.time[j], potentials.time[j]);
                // The live chart shows every stored point as it is stored.
                ASSERT_EQ(live[j].series, 0);
                ASSERT_EQ(live[j].x, potentials.time[j]);
                ASSERT_EQ(live[j].y, potentials.value[j]) << "sample " << n << " depth " << depth;
            }
        }
    }
}

TEST(PotentialStop, AboveBelowOrNone) {
    EXPECT_TRUE((PotentialStop{0, 1.5}.met(1.5001)));
    EXPECT_FALSE((PotentialStop{0, 1.5}.met(1.5)));
    EXPECT_TRUE((PotentialStop{2, 1.5}.met(1.4)));
    EXPECT_FALSE((PotentialStop{1, 1.5}.met(100)));
}

TEST(ChargeDischargeRule, ThreeTicksInARowBeyondTheActiveLimit) {
    using A = ChargeDischargeRule::Action;
    ChargeDischargeRule rule;
    rule.begin(4200, 1000, 3);
    // A tick back inside the limit starts the count again.
    EXPECT_EQ(rule.tick(4201), A::None);
    EXPECT_EQ(rule.tick(4201), A::None);
    EXPECT_EQ(rule.tick(4199), A::None);
    EXPECT_EQ(rule.overLimitTicks, 0);
    EXPECT_EQ(rule.tick(4300), A::None);
    EXPECT_EQ(rule.tick(4300), A::None);
    EXPECT_EQ(rule.tick(4300), A::Discharge);
    EXPECT_FALSE(rule.charging);
    EXPECT_EQ(rule.segmentCount, 2);
    // Discharging, the charge limit means nothing; the discharge limit does.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(rule.tick(4300), A::None);
    EXPECT_EQ(rule.tick(999), A::None);
    EXPECT_EQ(rule.tick(999), A::None);
    EXPECT_EQ(rule.tick(999), A::Charge);
    EXPECT_EQ(rule.segmentCount, 3);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(rule.tick(4300), A::None);
    EXPECT_EQ(rule.tick(4300), A::Stop);

    // "Segs" 1: the first charge limit held for three ticks ends the run.
    rule.begin(4200, 1000, 1);
    EXPECT_EQ(rule.tick(4201), A::None);
    EXPECT_EQ(rule.tick(4201), A::None);
    EXPECT_EQ(rule.tick(4201), A::Stop);
}

TEST(EcpController, SecantStepWithItsFloorCeilingAndOutputLimit) {
    EcpController c;
    c.output = 1.0;
    c.step = 0.01;
    c.lastCurrent = 10;
    // The secant: a step of 0.01 V moved the current by 10 uA; 40 uA to go takes 0.04 V.
    EXPECT_NEAR(c.correct(60, 20), 1.04, 1e-12);
    EXPECT_NEAR(c.step, 0.04, 1e-12);
    // The same current again: the last step again.
    EXPECT_NEAR(c.correct(60, 20), 1.08, 1e-12);
    // A step of 0.00001 V is raised to the floor, with its sign.
    c.lastCurrent = 0;
    c.step = 0.001;
    c.output = 0;
    c.correct(10.01, 10);  // (0.01) x 0.001 / 10 = 1e-6
    EXPECT_DOUBLE_EQ(c.step, EcpController::kStepFloor);
    // A step of -0.8 V is cut to -0.5 V.
    c.lastCurrent = 0;
    c.step = 0.1;
    c.output = 0;
    c.correct(-70, 10);  // -80 x 0.1 / 10 = -0.8
    EXPECT_DOUBLE_EQ(c.step, -EcpController::kStepCeiling);
    EXPECT_DOUBLE_EQ(c.output, -0.5);
    // An output that would reach 5 V is held at 4.9 V.
    c.output = 4.7;
    c.step = 0.3;
    c.lastCurrent = 1;
    EXPECT_DOUBLE_EQ(c.correct(100, 1), 4.9);
    // A step of exactly zero (the target reached) has no sign of its own: it takes the floor upward.
    c.output = 0;
    c.lastCurrent = 5;
    c.step = 0.01;
    c.correct(10, 10);  // (10 - 10) x ... = 0
    EXPECT_DOUBLE_EQ(c.step, EcpController::kStepFloor);
    EXPECT_DOUBLE_EQ(c.output, EcpController::kStepFloor);
}

TEST(EcpRequest, PeakExponentSetpointsAndLoop) {
    const std::optional<EcpRequest> one = ecpRequest(1, 1);
    ASSERT_TRUE(one);
    EXPECT_DOUBLE_EQ(one->peak, 2.5);
    EXPECT_EQ(one->exponent, 3);
    EXPECT_EQ(one->startSetpoint, 1000);
    EXPECT_EQ(one->loopMs, 5);
    EXPECT_EQ(ecpRequest(160, -40)->loopMs, 10);  // a peak of 400 uA
    EXPECT_EQ(ecpRequest(159, 0)->loopMs, 5);
    EXPECT_FALSE(ecpRequest(0, 0));  // no range for nothing, and nothing divides by zero
    EXPECT_FALSE(ecpRequest(std::nan(""), 1));
    EXPECT_NEAR(adcCurrent(0xFFFF & -3277, 5, -1000), -3277.0 / 32768 * 5 * 1e6 / 1000, 1e-9);
}

TEST(EcpSchedule, TheFirstCurrentDuringTheFirstSecondOfEveryThree) {
    const EcpSchedule s{1000, 2000, 2, 5, -5};
    EXPECT_EQ(s.target(0), 5);
    EXPECT_EQ(s.target(999), 5);
    EXPECT_EQ(s.target(1000), -5);
    EXPECT_EQ(s.target(2999), -5);
    EXPECT_EQ(s.target(3000), 5);
    EXPECT_FALSE(s.over(6000));
    EXPECT_TRUE(s.over(6001));
}

}  // namespace
}  // namespace halvex

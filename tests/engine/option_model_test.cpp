#include "engine/option_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace halvex {
namespace {

using C = OptionControl;

// The relations the handlers keep between the intervals, whatever was edited last.
void expectConsistent(const TOptionModel& m) {
    const auto v = [&](C c) { return m.value(c); };
    if (m.sb1Down()) {
        EXPECT_EQ(v(C::ADinterval), std::clamp<std::int64_t>(v(C::DAinterval) * v(C::Times), 20, 250000000));
        EXPECT_EQ(v(C::ADinterval1),
                  std::clamp<std::int64_t>(v(C::DAinterval) * v(C::Times1), 2, 1000000000));
        EXPECT_EQ(v(C::ADinterval2),
                  std::clamp<std::int64_t>(v(C::DAinterval) * v(C::Times2), 2, 1000000000));
        EXPECT_FALSE(m.checked(C::CPmode));
    } else {
        EXPECT_EQ(v(C::ADinterval1), v(C::ADinterval));
        EXPECT_EQ(v(C::ADinterval2), v(C::ADinterval));
        EXPECT_EQ(v(C::DAinterval), v(C::ADinterval) * v(C::Times));
        EXPECT_EQ(v(C::DAinterval1), v(C::ADinterval1) * v(C::Times1));
        EXPECT_EQ(v(C::DAinterval2), v(C::ADinterval2) * v(C::Times2));
        EXPECT_EQ(m.maximum(C::VData1), v(C::Times1));
        EXPECT_EQ(m.maximum(C::VData2), v(C::Times2));
    }
    if (m.checked(C::CPmode)) {
        EXPECT_EQ(v(C::Times), std::min<std::int64_t>(v(C::Times1) + v(C::Times2), 1000000));
    } else {
        // Even, except the lowest ratio, which has no even value below it.
        EXPECT_TRUE(v(C::Times) % 2 == 0 || v(C::Times) == 1);
        EXPECT_EQ(v(C::Times1), std::max<std::int64_t>(v(C::Times) / 2, 1));
        EXPECT_EQ(v(C::Times2), std::max<std::int64_t>(v(C::Times) / 2, 1));
    }
    const Pacing pacing{m.pointInterval(), m.stepMultiplier(), m.pacingMode()};
    EXPECT_EQ(pacing, pacingFor(m.sb1Down(), v(C::DAinterval), v(C::ADinterval), v(C::Times), v(C::Times1),
                                v(C::Times2)));
}

TEST(OptionModel, DefaultsAndCreation) {
    const TOptionModel m;
    const struct {
        C control;
        std::int64_t value, minimum, maximum;
        bool enabled;
    } cases[] = {
        {C::DAinterval, 0, 0, 0, true},
        {C::ADinterval, 2000, 20, 250000000, true},
        {C::ADinterval1, 1000, 2, 1000000000, false},
        {C::ADinterval2, 1000, 2, 1000000000, false},
        {C::Times, 2, 1, 1000000, true},
        {C::Times1, 1, 1, 1000000, false},
        {C::VData1, 10, 1, 1000000, false},
        {C::filter1, 4, 0, 0, true},
        {C::Filter, 4, 0, 7, true},
        {C::ADmin, 2, 0, 2, true},
        {C::SB1, 1, 0, 1, true},
        {C::SB2, 0, 0, 1, true},
        {C::CPmode, 0, 0, 1, false},
        {C::Csubdata, 0, 0, 1, false},
        {C::Caccdata, 0, 0, 1, false},
        {C::Autorange, 0, 0, 1, true},
        {C::CheckBox1, 0, 0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.control));
        EXPECT_EQ(m.value(c.control), c.value);
        EXPECT_EQ(m.minimum(c.control), c.minimum);
        EXPECT_EQ(m.maximum(c.control), c.maximum);
        EXPECT_EQ(m.enabled(c.control), c.enabled);
    }
    EXPECT_EQ(m.scanrateText(), "0");
    EXPECT_EQ(m.adcLimit(), 200);
    EXPECT_STREQ(m.speedButtonCaption(C::SB1), "X");
    EXPECT_STREQ(m.speedButtonCaption(C::SB2), "=");
}

TEST(OptionModel, TechniqueResetThenScanRateInterval) {
    TOptionModel m;
    m.resetForTechnique();
    EXPECT_TRUE(m.sb1Down());
    EXPECT_EQ(m.value(C::DAinterval), 1000);
    EXPECT_EQ(m.value(C::Times), 2);
    EXPECT_EQ(m.value(C::Times1), 1);
    EXPECT_EQ(m.value(C::Times2), 1);
    EXPECT_EQ(m.value(C::ADinterval), 2000);
    EXPECT_EQ(m.value(C::ADinterval1), 1000);
    EXPECT_EQ(m.pacingMode(), 3);
    EXPECT_EQ(m.pointInterval(), 2000);
    EXPECT_EQ(m.stepMultiplier(), 1);
    // 20 ms of 1 ms samples.
    EXPECT_EQ(m.value(C::filter1), 20);
    EXPECT_TRUE(m.enabled(C::DAinterval));
    EXPECT_FALSE(m.enabled(C::ADinterval));
    EXPECT_EQ(m.tunit(), 53536u);

    // 200 mV/s with 1 mV steps: the scan-rate handling writes a 2 ms step.
    m.set(C::DAinterval, 2000);
    EXPECT_EQ(m.value(C::ADinterval), 4000);
    EXPECT_EQ(m.pointInterval(), 4000);
    EXPECT_EQ(m.value(C::ADinterval1), 2000);
    EXPECT_EQ(m.value(C::filter1), 10);
    // Half intervals of 4 ms and above leave the depth alone.
    m.set(C::DAinterval, 4000);
    EXPECT_EQ(m.value(C::filter1), 10);
    expectConsistent(m);
}

TEST(OptionModel, PacingOfBothPrimaries) {
    TOptionModel m;
    m.resetForTechnique();
    m.set(C::Times, 4);
    EXPECT_EQ(m.value(C::Times1), 2);
    EXPECT_EQ(m.value(C::Times2), 2);
    EXPECT_EQ(m.pacingMode(), 2);
    EXPECT_EQ(m.stepMultiplier(), 2);
    EXPECT_EQ(m.value(C::ADinterval), 4 * m.value(C::DAinterval));
    EXPECT_EQ(m.pointInterval(), m.value(C::ADinterval));

    m.resetForTechnique();
    m.press(C::SB2);
    EXPECT_STREQ(m.speedButtonCaption(C::SB2), "X");
    EXPECT_STREQ(m.speedButtonCaption(C::SB1), "=");
    EXPECT_FALSE(m.enabled(C::DAinterval));
    EXPECT_TRUE(m.enabled(C::ADinterval));
    EXPECT_TRUE(m.enabled(C::CPmode));
    m.set(C::ADinterval, 500);
    m.set(C::Times, 4);
    EXPECT_EQ(m.value(C::DAinterval), 2000);
    EXPECT_EQ(m.value(C::DAinterval1), 1000);
    EXPECT_EQ(m.pacingMode(), 1);
    EXPECT_EQ(m.pointInterval(), 2000);
    EXPECT_EQ(m.stepMultiplier(), 1);
    // The sample interval is now the primary one for the timer.
    EXPECT_EQ(m.tunit(), 65536u - 500 * 12);
    expectConsistent(m);
}

TEST(OptionModel, CascadesSettleWithTheIntervalsConsistent) {
    // Edits in the order a user or a technique makes them; the nesting guard must never cut one short,
    // or the relations between the intervals would be left half updated.
    const struct {
        C control;
        std::int64_t value;
    } edits[] = {
        {C::DAinterval, 2000},
        {C::Times, 7},
        {C::DAinterval, 5},
        {C::Times, 1},
        {C::Times, 1000000},
        {C::DAinterval, 1},
        {C::SB2, 1},
        {C::ADinterval, 20},
        {C::Times, 8},
        {C::CPmode, 1},
        {C::Times1, 999999},
        {C::Times2, 3},
        {C::ADinterval, 250000000},
        {C::Times1, 1},
        {C::CPmode, 0},
        {C::Times, 30},
        {C::SB1, 1},
        {C::DAinterval, 123456789},
        {C::SB2, 1},
        {C::ADinterval, 333},
    };
    TOptionModel m;
    m.resetForTechnique();
    for (const auto& e : edits) {
        SCOPED_TRACE(::testing::Message() << "control " << static_cast<int>(e.control) << " := " << e.value);
        m.set(e.control, e.value);
        expectConsistent(m);
    }
}

TEST(OptionModel, PulseModeEnablingAndTimesFromTheHalves) {
    TOptionModel m;
    m.resetForTechnique();
    m.press(C::SB2);
    m.setChecked(C::CPmode, true);
    for (C c : {C::cSeldata, C::DAinterval1, C::DAinterval2, C::Times1, C::Times2}) EXPECT_TRUE(m.enabled(c));
    EXPECT_FALSE(m.enabled(C::Times));

    // In pulse mode the ratio is the sum of the halves, odd or not, and an edit of it is ignored.
    m.set(C::Times1, 3);
    m.set(C::Times2, 2);
    EXPECT_EQ(m.value(C::Times), 5);
    EXPECT_EQ(m.value(C::DAinterval), 5 * m.value(C::ADinterval));
    EXPECT_EQ(m.value(C::DAinterval1), 3 * m.value(C::ADinterval));
    m.set(C::Times, 9);
    EXPECT_EQ(m.value(C::Times), 9);
    EXPECT_EQ(m.value(C::Times1), 3);
    EXPECT_EQ(m.value(C::Times2), 2);
    m.set(C::Times1, 6);
    EXPECT_EQ(m.value(C::Times), 8);

    m.setChecked(C::cSeldata, true);
    m.setChecked(C::Cdata1, true);
    m.setChecked(C::Cdata2, true);
    m.setChecked(C::CPmode, false);
    for (C c : {C::VData1, C::VData2, C::Cdata1, C::Cdata2, C::cSeldata, C::DAinterval1, C::DAinterval2,
                C::Times1, C::Times2, C::Csubdata})
        EXPECT_FALSE(m.enabled(c)) << static_cast<int>(c);
    EXPECT_TRUE(m.enabled(C::Times));
    EXPECT_FALSE(m.checked(C::Cdata1));
    EXPECT_FALSE(m.checked(C::Cdata2));
    EXPECT_EQ(m.value(C::Times1), 4);
    EXPECT_EQ(m.value(C::Times2), 4);
    expectConsistent(m);

    // Back to the DAC interval as primary: pulse mode is switched off and locked.
    m.setChecked(C::CPmode, true);
    m.press(C::SB1);
    EXPECT_FALSE(m.checked(C::CPmode));
    EXPECT_FALSE(m.enabled(C::CPmode));
    EXPECT_TRUE(m.enabled(C::Times));
    EXPECT_EQ(m.value(C::DAinterval1), m.value(C::DAinterval));
    EXPECT_EQ(m.value(C::DAinterval2), m.value(C::DAinterval));
    expectConsistent(m);
}

TEST(OptionModel, RefineWindowsAndDifferential) {
    TOptionModel m;
    m.resetForTechnique();
    m.press(C::SB2);
    m.setChecked(C::CPmode, true);
    m.setChecked(C::cSeldata, true);
    for (C c : {C::VData1, C::VData2, C::Cdata1, C::Cdata2}) EXPECT_TRUE(m.enabled(c));
    EXPECT_FALSE(m.enabled(C::Csubdata));

    m.setChecked(C::Cdata1, true);
    EXPECT_FALSE(m.enabled(C::Csubdata));
    m.setChecked(C::Cdata2, true);
    EXPECT_TRUE(m.enabled(C::Csubdata));
    m.setChecked(C::Csubdata, true);
    m.setChecked(C::Cdata1, false);
    EXPECT_FALSE(m.enabled(C::Csubdata));
    EXPECT_FALSE(m.checked(C::Csubdata));

    m.setChecked(C::cSeldata, false);
    for (C c : {C::VData1, C::VData2, C::Cdata1, C::Cdata2}) EXPECT_FALSE(m.enabled(c));
    // Refined sampling keeps the filter depth the technique chose.
    m.set(C::filter1, 4);
    m.setChecked(C::cSeldata, true);
    m.set(C::ADinterval, 100);
    EXPECT_EQ(m.value(C::filter1), 4);
}

TEST(OptionModel, SamplingWindowCoversTheLast20msOfItsHalf) {
    TOptionModel m;
    m.resetForTechnique();
    m.press(C::SB2);
    m.setChecked(C::CPmode, true);
    m.set(C::ADinterval, 100);
    m.set(C::Times1, 1000);
    m.set(C::Times2, 250);
    ASSERT_EQ(m.maximum(C::VData1), 1000);
    ASSERT_EQ(m.maximum(C::VData2), 250);
    m.set(C::VData2, 100);
    // w = 200 samples: half 1 (1000 samples) is long enough, half 2 (250 < 300) is not.
    EXPECT_EQ(m.value(C::VData1), 800);
    EXPECT_EQ(m.value(C::VData2), 100);

    // Slow sampling leaves the windows where they are put.
    m.set(C::ADinterval, 2000);
    m.set(C::VData1, 5);
    EXPECT_EQ(m.value(C::VData1), 5);

    // Shorter halves pull a window down to the last sample; a single-sample half too, although its range
    // then no longer clamps.
    m.set(C::VData2, 200);
    m.set(C::Times2, 1);
    EXPECT_EQ(m.maximum(C::VData2), 1);
    EXPECT_EQ(m.value(C::VData2), 1);
    m.set(C::VData2, 50);
    EXPECT_EQ(m.value(C::VData2), 50);
}

TEST(OptionModel, TimesIsEvenWithoutPulses) {
    TOptionModel m;
    m.resetForTechnique();
    m.set(C::Times, 5);
    EXPECT_EQ(m.value(C::Times), 4);
    EXPECT_EQ(m.value(C::Times1), 2);
    EXPECT_EQ(m.value(C::Times2), 2);
    // One is the lowest ratio and has no even value below it: the halves stay single samples.
    m.set(C::Times, 1);
    EXPECT_EQ(m.value(C::Times), 1);
    EXPECT_EQ(m.value(C::Times1), 1);
    EXPECT_EQ(m.pacingMode(), 3);
}

TEST(OptionModel, SetClampsAndIgnoresValuesOutsideTheControl) {
    const struct {
        C control;
        std::int64_t written, stored;
    } cases[] = {
        {C::ADinterval1, 1, 2},
        {C::ADinterval1, 2000000000, 1000000000},
        {C::Times, 0, 1},
        {C::Times, 2000000, 1000000},
        {C::VData2, 0, 1},
        {C::filter1, -7, -7},  // unbounded
        {C::DAinterval1, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
        {C::Autorange, 7, 1},
        {C::Filter, 8, 4},  // no such item: unchanged
        {C::Filter, -1, 4},
        {C::ADmin, 3, 2},
        {C::SB1, 0, 1},  // the button down cannot be raised on its own
        {C::Step, -250, -250},
    };
    for (const auto& c : cases) {
        TOptionModel m;
        m.set(c.control, c.written);
        EXPECT_EQ(m.value(c.control), c.stored) << static_cast<int>(c.control) << " := " << c.written;
    }
    TOptionModel m;
    // With the DAC interval primary the sample interval is a product; with its own button it is edited.
    m.press(C::SB2);
    m.set(C::ADinterval, 10);
    EXPECT_EQ(m.value(C::ADinterval), 20);
    m.set(C::ADinterval, 300000000);
    EXPECT_EQ(m.value(C::ADinterval), 250000000);
    m.set(C::ADmin, 0);
    EXPECT_EQ(m.adcLimit(), 50);
    m.set(C::ADmin, 1);
    EXPECT_EQ(m.adcLimit(), 100);
    m.set(C::Scanrate, 250);
    EXPECT_EQ(m.scanrateText(), "250");
    m.setScanrateText("12.5");
    EXPECT_EQ(m.value(C::Scanrate), 12);
}

TEST(OptionModel, NotifiesOnlyStoredChanges) {
    TOptionModel m;
    m.resetForTechnique();
    std::vector<C> seen;
    m.onControlChanged = [&](C c) { seen.push_back(c); };

    m.set(C::Times, 2);
    m.set(C::filter1, m.value(C::filter1));
    m.setChecked(C::Autorange, false);
    m.set(C::Filter, 99);
    m.setScanrateText("0");
    m.press(C::SB1);  // recomputes, but nothing moves
    EXPECT_TRUE(seen.empty());

    m.set(C::filter1, 7);
    EXPECT_EQ(seen, std::vector<C>{C::filter1});

    seen.clear();
    m.set(C::DAinterval, 1500);
    EXPECT_EQ(seen, (std::vector<C>{C::DAinterval, C::ADinterval, C::ADinterval1, C::filter1, C::ADinterval2,
                                    C::DAinterval1, C::DAinterval2}));

    seen.clear();
    m.setChecked(C::CheckBox1, true);
    m.setScanrateText("200");
    EXPECT_EQ(seen, (std::vector<C>{C::CheckBox1, C::Scanrate}));
}

TEST(OptionModel, NestingGuardStopsAChangeThatFeedsItself) {
    TOptionModel m;
    int calls = 0;
    m.onControlChanged = [&](C c) {
        ++calls;
        if (c == C::filter1) m.set(C::filter1, m.value(C::filter1) + 1);
    };
    m.set(C::filter1, 100);
    EXPECT_EQ(calls, 32);
    EXPECT_EQ(m.value(C::filter1), 131);
    // The guard unwinds: the next edit is applied normally.
    m.onControlChanged = nullptr;
    m.set(C::filter1, 5);
    EXPECT_EQ(m.value(C::filter1), 5);
}

TEST(TimingArithmetic, TimerWordPerPrescaler) {
    const struct {
        std::int64_t interval;
        std::uint32_t word;
    } cases[] = {
        {1000, 53536},
        {20000, (10u << 16) | 41536},
        {4999, 65536 - 4999 * 12},
        {5000, (10u << 16) | (65536 - 500 * 12)},
        {49999, (10u << 16) | (65536 - 4999 * 12)},
        {50000, (100u << 16) | (65536 - 500 * 12)},
        {499999, (100u << 16) | (65536 - 4999 * 12)},
        {500000, (1000u << 16) | (65536 - 500 * 12)},
        {4999999, (1000u << 16) | (65536 - 4999 * 12)},
        {5000000, (10000u << 16) | (65536 - 500 * 12)},
        {49999999, (10000u << 16) | (65536 - 4999 * 12)},
        {50000000, (50000u << 16) | (65536 - 1000 * 12)},
        {250000000, (50000u << 16) | (65536 - 5000 * 12)},
        // Outside what the counter holds: saturated within the low half.
        {0, 65535},
        {-40, 65535},
        {300000000, 50000u << 16},
    };
    for (const auto& c : cases) EXPECT_EQ(timerWord(c.interval), c.word) << "T = " << c.interval;
}

TEST(TimingArithmetic, FilterDepths) {
    EXPECT_EQ(filterDepthForInterval(1000), 20);
    EXPECT_EQ(filterDepthForInterval(2000), 10);
    EXPECT_EQ(filterDepthForInterval(3), 6666);
    EXPECT_EQ(filterDepthForInterval(0), 0);
    EXPECT_EQ(filterDepthForInterval(-5), 0);

    const struct {
        int index;
        std::int64_t interval, depth;
    } cases[] = {
        {0, 2000, 1000}, {1, 2000, 100}, {3, 2000, 1}, {4, 2000, 0}, {4, 100, 2},
        {6, 1, 2},       {7, 1, 0},      {0, 0, 0},    {8, 1, 0},    {-1, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filterDepthForTime(c.index, c.interval), c.depth) << c.index << " at " << c.interval;

    TOptionModel m;
    m.resetForTechnique();
    m.set(C::Filter, 3);
    EXPECT_EQ(m.value(C::filter1), 1);
    // ".1ms" at 2 ms samples: shorter than a sample, so no filtering.
    m.set(C::Filter, 4);
    EXPECT_EQ(m.value(C::filter1), 0);
}

TEST(TimingArithmetic, PacingAndAdcLimit) {
    EXPECT_EQ(pacingFor(true, 1000, 2000, 2, 1, 1), (Pacing{2000, 1, 3}));
    EXPECT_EQ(pacingFor(false, 4000, 2000, 2, 1, 1), (Pacing{2000, 1, 3}));
    EXPECT_EQ(pacingFor(true, 1000, 6000, 6, 3, 3), (Pacing{6000, 3, 2}));
    EXPECT_EQ(pacingFor(false, 6000, 1000, 6, 3, 3), (Pacing{6000, 1, 1}));
    EXPECT_EQ(pacingFor(false, 3000, 1000, 3, 2, 1), (Pacing{3000, 1, 1}));
    EXPECT_EQ(adcLimitFor(0), 50);
    EXPECT_EQ(adcLimitFor(1), 100);
    EXPECT_EQ(adcLimitFor(2), 200);
}

}  // namespace
}  // namespace halvex

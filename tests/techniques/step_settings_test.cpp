// The potential-step family's settings without any window: the stage times as sample counts, the one
// summary table written and read back for each step technique, the step programmes the instrument is
// sent (and the ones it cannot hold, refused), and the time axis of a step chart.
#include "techniques/step_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/current_ranges.h"
#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "platform/usb/fake_transport.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

// Index of the instrument model passed to the defaults, the creation and the range labels. The
// tests take the labels at positions 2 and 3 with at(), which throws when the list is shorter, so
// the model chosen here must have at least four current ranges.
constexpr std::uint16_t kModel = 5;
// Scale from millivolts to the codes in a waveform block. A step of 800 mV becomes 800 * 838 =
// 670,400 codes, which is past 16 bits, so potentials and steps are held as 32-bit values.
constexpr std::int32_t kCodesPerMV = 838;

// The advanced options as a step window's creation leaves them, then the settings' stage counts.
struct Created {
    TOptionModel options;
    StepSettings settings;
    // A null pointer takes the technique's defaults; otherwise the caller's settings are copied,
    // so the creation works on the copy and the caller's object stays as it was. Tests must edit
    // the settings before building this: the stage counts are worked out here, and an edit made
    // afterwards would leave the counts of the old times in the options.
    explicit Created(int technique, const StepSettings* from = nullptr) {
        settings = from ? *from : stepDefaults(technique, kModel);
        stepCreation(technique, kModel, options, settings);
    }
};

// --- Stage times as sample counts --------------------------------------------------------------------

TEST(StepTimes, TheDefaultsAndTheLimitsOfTheStageTimes) {
    // The first three numbers are the input. The rest is expected: the AD interval in us, the two
    // stage counts, and the longest stage in ms that 65,535 sample intervals can hold.
    struct Case {
        const char* what;
        int technique;
        int sampleInterval, initialTime, finalTime;  // us, ms, ms
        std::int64_t adInterval, times1, times2, stageLimit;
    };
    // A count is the stage time divided by the AD interval, rounded, and at least 1. With 10,000
    // us, 1000 ms gives 100. With 400 us, 1 ms is 2.5 intervals and goes down to 2, while 3 ms is
    // 7.5 and goes up to 8, since ties go to the even number. An empty stage, like the final one
    // of I~t, still counts as one interval.
    const Case cases[] = {
        {"CA defaults", technique::CA, 10000, 1000, 1000, 10000, 100, 100, 655350},
        {"1 us: 65 ms a stage, the options take 20 us", technique::CA, 1, 65, 65, 20, 3250, 3250, 65},
        {"a zero stage is one interval", technique::CA, 1000, 0, 2, 1000, 1, 2, 65535},
        {"ties to even", technique::CA, 400, 1, 3, 400, 2, 8, 26214},
        {"I~t defaults: no final stage", technique::It, 100000, 5000, 0, 100000, 50, 1, 6553500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepSettings s = stepDefaults(c.technique, kModel);
        s.sampleInterval = c.sampleInterval;
        s.initialTime = c.initialTime;
        s.finalTime = c.finalTime;
        Created made(c.technique, &s);
        // In the 1 us case the options hold 20 us, so the counts follow the longer interval:
        // 65,000 us / 20 us = 3250, not 65,000.
        EXPECT_EQ(made.options.value(OptionControl::ADinterval), c.adInterval);
        EXPECT_EQ(made.options.value(OptionControl::Times1), c.times1);
        EXPECT_EQ(made.options.value(OptionControl::Times2), c.times2);
        // The limit is taken from the interval as entered, not from the one the options hold:
        // 65,535 * 1 us is 65.535 ms, cut to 65 ms. At 400 us it is exactly 26,214 ms.
        EXPECT_EQ(stageTimeLimit(c.sampleInterval), c.stageLimit);
    }
    // The longest interval the window takes would overflow a 32-bit limit: held at the largest.
    EXPECT_EQ(stageTimeLimit(100000000), INT_MAX);
}

TEST(StepTimes, CreationSetsTheOptionsForSteps) {
    Created made(technique::CA);
    const TOptionModel& o = made.options;
    EXPECT_TRUE(o.checked(OptionControl::CPmode));
    EXPECT_FALSE(o.checked(OptionControl::Cdata1));
    EXPECT_TRUE(o.checked(OptionControl::Cdata2));
    EXPECT_FALSE(o.checked(OptionControl::cSeldata));
    // The filter depth exists twice, in the options and in the settings, and the summary is
    // written from the settings. Both must agree after creation, or the saved depth would differ
    // from the one in the options.
    EXPECT_EQ(o.value(OptionControl::filter1), 4);
    EXPECT_EQ(made.settings.filterDepth, 4);
    // The AD interval is primary: the timer word the programme carries is the sample interval's.
    EXPECT_EQ(o.tunit(), timerWord(10000));
    // I~t has its own defaults: one potential of 500 mV for 5 s at 100 ms, with a final time of 0
    // because it has no second stage.
    const StepSettings it = stepDefaults(technique::It, kModel);
    EXPECT_EQ(it.initialE, 500);
    EXPECT_EQ(it.initialTime, 5000);
    EXPECT_EQ(it.sampleInterval, 100000);
    EXPECT_EQ(it.finalTime, 0);
    EXPECT_EQ(stepDefaults(technique::CA, kModel).currentRange, rangeLabels(kModel).front());
}

// --- Summaries -----------------------------------------------------------------------------------------

StepSettings distinctive(int technique) {
    StepSettings s = stepDefaults(technique, kModel);
    s.initialE = -250;
    s.initialTime = 1200;
    s.middleE = 420;
    s.middleTime = 333;
    s.finalE = 750;
    s.finalTime = 2100;
    s.cycles = 7;
    s.currentRange = rangeLabels(kModel).at(2);
    s.filterDepth = 12;
    return s;
}

// The row order matters as well as the text, since whole vectors are compared. Cycles belongs to
// CA alone, the middle stage to TCA alone, and I~t names its single stage by Potential and EXP
// Time although the values come from initialE and initialTime.
TEST(StepSummary, EachTechniqueWritesItsLinesInTheirOrder) {
    const std::string range = rangeLabels(kModel).at(2);
    const struct {
        int technique;
        std::vector<std::string> lines;
    } cases[] = {
        {technique::CA,
         {"Time:t", "Experiment Type:CA", "Initial Potential:-250mV", "Initial Time:1200ms",
          "Final Potential:750mV", "Final Time:2100ms", "Current Range:" + range, "Cycles:7",
          "Filter Depth:12", "Sample Interval:10000us"}},
        {technique::CC,
         {"Time:t", "Experiment Type:CC", "Initial Potential:-250mV", "Initial Time:1200ms",
          "Final Potential:750mV", "Final Time:2100ms", "Current Range:" + range, "Filter Depth:12",
          "Sample Interval:10000us"}},
        {technique::It,
         {"Time:t", "Experiment Type:I~t", "Potential:-250mV", "EXP Time:1200ms", "Current Range:" + range,
          "Filter Depth:12", "Sample Interval:100000us"}},
        {technique::TCA,
         {"Time:t", "Experiment Type:TCA", "Initial Potential:-250mV", "Initial Time:1200ms",
          "Middle Potential:420mV", "Middle Time:333ms", "Final Potential:750mV", "Final Time:2100ms",
          "Current Range:" + range, "Filter Depth:12", "Sample Interval:10000us"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.technique);
        const StepSettings written = distinctive(c.technique);
        const std::vector<std::string> lines = stepSummary(c.technique, written, "Time:t");
        EXPECT_EQ(lines, c.lines);

        // Read back into the defaults: every written row, in order, and the settings it wrote.
        StepSettings read = stepDefaults(c.technique, kModel);
        std::vector<StepField> applied;
        std::string error;
        ASSERT_TRUE(readStepSummary(c.technique, lines, read, &applied, &error)) << error;
        // The first two lines, the time and the experiment type, are no settings and do not count
        // as applied. For CA that is 10 lines and 8 fields.
        EXPECT_EQ(applied.size(), lines.size() - 2);
        // Comparing the rewritten text rather than the settings keeps the check to what the
        // technique stores. CA writes no middle stage, so its 420 mV is not carried over, and a
        // comparison of the whole settings would fail on it.
        EXPECT_EQ(stepSummary(c.technique, read, "Time:t"), lines);

        const std::vector<std::string> keys = stepSummaryKeys(c.technique);
        ASSERT_EQ(keys.size(), lines.size());
        // The colon is part of the comparison, so a key has to be the whole name before the value
        // and not just the beginning of a longer one.
        for (std::size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(lines[i].substr(0, keys[i].size() + 1), keys[i] + ":");
    }
}

// A failed reading is not rolled back: rows before the bad one stay applied. A caller that needs
// all or nothing has to read into a copy.
TEST(StepSummary, ReadingStopsAtAValueThatIsNoIntegerAndSkipsOtherTechniquesRows) {
    StepSettings s = stepDefaults(technique::CA, kModel);
    std::vector<StepField> applied;
    std::string error;
    EXPECT_FALSE(readStepSummary(technique::CA,
                                 {"Initial Potential:120mV", "Middle Potential:50mV", "EXP Time:9ms",
                                  "Initial Time:1.5ms", "Final Potential:700mV"},
                                 s, &applied, &error));
    EXPECT_EQ(error, "'1.5' is not a valid integer value");
    EXPECT_EQ(s.initialE, 120);
    EXPECT_EQ(s.middleE, -300);      // not a chronoamperometry row
    EXPECT_EQ(s.initialTime, 1000);  // neither is the experiment time of the I~t curve
    EXPECT_EQ(s.finalE, 800);        // after the failed line nothing is read
    // The list holds just the rows that took effect. The two rows foreign to CA and the one that
    // failed are left out of it.
    EXPECT_EQ(applied, std::vector<StepField>{StepField::InitialE});

    // A filter depth that is no number is passed over, as the options dialog would refuse it.
    s = stepDefaults(technique::CA, kModel);
    // The list of applied fields is optional and may be null. Unlike the bad time above, the bad
    // depth does not end the reading: the result is true and the Cycles row after it is still
    // taken.
    ASSERT_TRUE(readStepSummary(technique::CA, {"Filter Depth:deep", "Cycles:3"}, s, nullptr, &error));
    EXPECT_EQ(s.filterDepth, 4);
    EXPECT_EQ(s.cycles, 3);
}

// --- Programmes -------------------------------------------------------------------------------------------

protocol::WaveformBlock block(std::int32_t start, std::int32_t stepA, std::uint16_t countA,
                              std::uint16_t countB, std::uint32_t timer, std::uint16_t cycles) {
    return {1, start, stepA, -stepA, countA, countB, timer, cycles, 1};
}

// Samples are the intervals of a cycle times the cycles, summed over the blocks: two CA cycles of
// 100 + 100 give 400. I~t adds one final interval to its time, so 5000 ms at 100 ms is 50 + 1 =
// 51. An open-ended run is written as count 65,535 with 65,535 cycles and reports 0 samples.
TEST(StepProgramme, EachTechniqueSendsItsTableOfFields) {
    struct Case {
        const char* what;
        int technique;
        std::function<void(StepSettings&)> edit;
        std::vector<protocol::WaveformBlock> blocks;  // timer word: that of the interval below
        std::int64_t samples;                         // the instrument sends; 0: until stopped
        int interval;                                 // us
    };
    const std::int32_t k = kCodesPerMV;
    const Case cases[] = {
        {"CA defaults", technique::CA, [](StepSettings&) {}, {block(0, 800 * k, 100, 100, 0, 1)}, 200, 10000},
        {"CA, two cycles down",
         technique::CA,
         [](StepSettings& s) {
             s.initialE = 300;
             s.finalE = -450;
             s.cycles = 2;
         },
         {block(300 * k, -750 * k, 100, 100, 0, 2)},
         400,
         10000},
        {"CC as CA",
         technique::CC,
         [](StepSettings& s) { s.finalTime = 2500; },
         {block(0, 800 * k, 100, 250, 0, 1)},
         350,
         10000},
        {"I~t: the experiment time, one potential",
         technique::It,
         [](StepSettings&) {},
         {block(500 * k, 0, 50, 1, 0, 1)},
         51,
         100000},
        {"I~t, No Stop: open-ended",
         technique::It,
         [](StepSettings& s) { s.noStop = true; },
         {block(500 * k, 0, 65535, 1, 0, 65535)},
         0,
         100000},
        {"I~t, time 0: open-ended",
         technique::It,
         [](StepSettings& s) { s.initialTime = 0; },
         {block(500 * k, 0, 65535, 1, 0, 65535)},
         0,
         100000},
        // 1,000,000 intervals and the final one: 1,000,001 = 101 x 9,901, so 101 cycles of 9,900 + 1.
        {"I~t longer than a count: whole cycles",
         technique::It,
         [](StepSettings& s) {
             s.sampleInterval = 1000;
             s.initialTime = 1000000;
         },
         {block(500 * k, 0, 9900, 1, 0, 101)},
         1000001,
         1000},
        {"TCA: middle 1000 ms at 1000 us",
         technique::TCA,
         [](StepSettings& s) {
             s.sampleInterval = 1000;
             s.initialE = -100;
         },
         {block(-100 * k, -200 * k, 1000, 999, 0, 1), block(-300 * k, 1100 * k, 1, 1000, 0, 1)},
         3000,
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepSettings s = stepDefaults(c.technique, kModel);
        // The edit comes before the creation so that the options are filled from the edited times.
        c.edit(s);
        Created made(c.technique, &s);
        const WaveformProgramme p = stepProgramme(c.technique, made.settings, made.options, kCodesPerMV);
        EXPECT_EQ(p.refusal, "");
        std::vector<protocol::WaveformBlock> expected = c.blocks;
        // The table leaves the timer word at 0; it is filled in here from the interval of the
        // case, as the word is the same for all blocks of a programme.
        for (protocol::WaveformBlock& b : expected) b.timerWord = timerWord(c.interval);
        EXPECT_EQ(p.blocks, expected);
        EXPECT_EQ(p.samples, c.samples);
    }
}

TEST(StepProgramme, WhatTheInstrumentCannotHoldIsRefusedNotTruncated) {
    struct Case {
        const char* what;
        int technique;
        std::function<void(StepSettings&)> edit;
        const char* names;  // the parameter the message names
        const char* limit;  // and the limit
    };
    // The limits follow from the 16-bit counts and cycles. A stage of 65,535 intervals with 65,535
    // cycles would read as the open-ended programme, so there the highest cycle number is 65,534.
    // A TCA middle stage may reach 65,536, because one of its intervals goes into the second
    // block. At the default 10 ms, a middle time of 5 ms is less than the one interval it needs.
    const Case cases[] = {
        {"CA cycles above 16 bits", technique::CA, [](StepSettings& s) { s.cycles = 65536; }, "Cycles: 65536",
         "65535"},
        {"CA no cycle", technique::CA, [](StepSettings& s) { s.cycles = 0; }, "Cycles: 0", "65535"},
        {"CA endless cycles", technique::CA,
         [](StepSettings& s) {
             s.cycles = 65535;
             s.sampleInterval = 1000;
             s.initialTime = 65535;
         },
         "Cycles: 65535", "65534"},
        {"CA stage above 16 bits", technique::CA,
         [](StepSettings& s) {
             s.sampleInterval = 1000;
             s.finalTime = 70000;
         },
         "Final Time: 70000 ms", "65535"},
        {"TCA middle above 16 bits", technique::TCA,
         [](StepSettings& s) {
             s.sampleInterval = 1000;
             s.middleTime = 70000;
         },
         "Middle Time: 70000 ms", "65536"},
        {"TCA middle shorter than an interval", technique::TCA, [](StepSettings& s) { s.middleTime = 5; },
         "Middle Time: 5 ms", "one interval"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepSettings s = stepDefaults(c.technique, kModel);
        c.edit(s);
        Created made(c.technique, &s);
        const WaveformProgramme p = stepProgramme(c.technique, made.settings, made.options, kCodesPerMV);
        // A refusal comes with no blocks at all, so a caller that overlooks the message has no
        // cut-down programme to send.
        EXPECT_TRUE(p.blocks.empty());
        EXPECT_NE(p.refusal.find(c.names), std::string::npos) << p.refusal;
        EXPECT_NE(p.refusal.find(c.limit), std::string::npos) << p.refusal;
    }
}

TEST(StepProgramme, ALongIcurvePlaysExactlyItsIntervalsInCyclesAndARemainder) {
    // Every split the programme makes plays the intervals asked for, never the open end: equal cycles
    // where the count divides, else whole cycles and one block of the rest. 65,537 and 131,071 intervals
    // are prime; 1,666 min at 100 ms is one of the durations no equal cycles play.
    for (const auto& [ms, interval] : {std::pair{65535, 1000},
                                       {65536, 1000},
                                       {99999, 1000},
                                       {131070, 1000},
                                       {200000, 1000},
                                       {999999, 1000},
                                       {4000000, 1000},
                                       {99960000, 100000},
                                       {6600000, 100000}}) {
        SCOPED_TRACE(ms);
        StepSettings s = stepDefaults(technique::It, kModel);
        s.sampleInterval = interval;
        s.initialTime = ms;
        Created made(technique::It, &s);
        const WaveformProgramme p = stepProgramme(technique::It, made.settings, made.options, kCodesPerMV);
        // The final interval is counted in here too, as the programme plays it after the time
        // asked for.
        const std::int64_t intervals = intervalsOf(ms, interval) + 1;
        EXPECT_EQ(p.refusal, "");
        ASSERT_GE(p.blocks.size(), 1u);
        ASSERT_LE(p.blocks.size(), 2u);
        std::int64_t played = 0;
        for (const protocol::WaveformBlock& b : p.blocks) {
            // The first operand is widened before the sum and product: (65,535 + 65,535) * 65,535
            // is about 8.6 thousand million, too much for 32 bits.
            played += (std::int64_t{b.countA} + b.countB) * b.cycles;
            EXPECT_GE(b.countA, 1);
            // This pair of values stands for a run without end, so a split that happened to
            // produce it would not stop after its intervals.
            EXPECT_FALSE(b.cycles == 65535 && (b.countA == 65535 || b.countB == 65535));
            // The potential is constant through the whole curve, so cycles and blocks can be
            // joined in any split without a jump.
            EXPECT_EQ(b.stepA, 0);
            EXPECT_EQ(b.stepB, 0);
        }
        // The second block is the remainder and is played once; the repeats all belong to the
        // first.
        if (p.blocks.size() == 2) EXPECT_EQ(p.blocks[1].cycles, 1);
        EXPECT_EQ(played, intervals);
        EXPECT_EQ(p.samples, intervals);
    }
}

TEST(StepProgramme, EveryWholeMinuteIcurveFrom110To1666MinPlays) {
    // At the default 100 ms, 110 min is 66,000 intervals, the first whole minute past a 16-bit
    // count (109 min gives 65,400). The largest time, 1666 * 60,000 = 99,960,000 ms, still fits an
    // int.
    for (int minutes = 110; minutes <= 1666; ++minutes) {
        StepSettings s = stepDefaults(technique::It, kModel);
        s.initialTime = minutes * 60000;
        Created made(technique::It, &s);
        const WaveformProgramme p = stepProgramme(technique::It, made.settings, made.options, kCodesPerMV);
        ASSERT_EQ(p.refusal, "") << minutes;
        ASSERT_EQ(p.samples, intervalsOf(s.initialTime, s.sampleInterval) + 1) << minutes;
    }
}

// --- Run requests and the axis ------------------------------------------------------------------------

class StepRequest : public ::testing::Test {
protected:
    // The run request takes its code scale from the instrument object rather than as an argument,
    // so it is set here. The fake transport lets that object exist without a device.
    StepRequest() { uqor.codesPerMV = kCodesPerMV; }
    Tuqor uqor{std::make_shared<usb::FakeTransport>()};
};

TEST_F(StepRequest, EachTechniqueStartsInItsOwnOrder) {
    struct Case {
        int technique;
        StepStart::Range range;
        bool initialPotential;
        StepStart::CellPower power;
        bool highVoltage;
        int settleMs, tickMs;
    };
    // The rows differ in what happens around the start. I~t sends the range again, does not apply
    // an initial potential first, powers the cell after the start and settles for 50 ms instead of
    // 500. TCA leaves range and cell power alone and ticks every 20 ms.
    const Case cases[] = {
        {technique::CA, StepStart::Range::Apply, true, StepStart::CellPower::WithCell, true, 500, 50},
        {technique::CC, StepStart::Range::Apply, true, StepStart::CellPower::WithCell, true, 500, 50},
        {technique::It, StepStart::Range::Resend, false, StepStart::CellPower::AfterStart, true, 50, 50},
        {technique::TCA, StepStart::Range::Keep, true, StepStart::CellPower::None, false, 500, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.technique);
        Created made(c.technique);
        // A range other than the default first one, so that index 3 in the request shows the label
        // was looked up.
        made.settings.currentRange = rangeLabels(kModel).at(3);
        made.settings.initialE = -120;
        const std::optional<RunRequest> r =
            stepRunRequest(c.technique, made.settings, made.options, uqor, kModel);
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->step);
        EXPECT_EQ(r->step->range, c.range);
        EXPECT_EQ(r->step->initialPotential, c.initialPotential);
        EXPECT_EQ(r->step->cellPower, c.power);
        EXPECT_EQ(r->step->highVoltage, c.highVoltage);
        EXPECT_EQ(r->step->settleMs, c.settleMs);
        EXPECT_EQ(r->step->tickMs, c.tickMs);
        EXPECT_EQ(r->rangeIndex, 3);
        // Millivolts become volts here: -120 mV is -0.12 V. The value is filled in for I~t as
        // well, though its start does not apply it beforehand.
        EXPECT_DOUBLE_EQ(r->initialVolts, -0.12);
        // The step pacing: mode 1 and a point of twice the DAC interval.
        EXPECT_EQ(made.options.pacingMode(), 1);
        EXPECT_EQ(made.options.pointInterval(), 2 * made.options.value(OptionControl::DAinterval));
    }
    // Without a range to select the check fails for all but the tripotential steps.
    Created ca(technique::CA), tca(technique::TCA);
    // An empty label matches no range. TCA still gets its request because its start keeps the
    // range already set.
    ca.settings.currentRange.clear();
    tca.settings.currentRange.clear();
    EXPECT_FALSE(stepRunRequest(technique::CA, ca.settings, ca.options, uqor, kModel));
    EXPECT_TRUE(stepRunRequest(technique::TCA, tca.settings, tca.options, uqor, kModel));
}

TEST(StepAxis, TheBottomAxisIsRoundedToTheDecadeBelowItsSpan) {
    struct Case {
        double minimum, maximum, roundedMin, roundedMax, increment;
    };
    // The increment is ten to the rounded value of log10(span) - 1, and both ends go to the
    // nearest multiple of it, ties to even. For 0.25 to 1.75 the span is 1.5, log10(1.5) - 1 =
    // -0.82 rounds to -1, and the step is 0.1; 2.5 steps become 2 and 17.5 become 18, giving 0.2
    // and 1.8. A span of 0 has no logarithm and is handled apart.
    const Case cases[] = {
        {0, 2, 0, 2, 0.1},            // the CA defaults: log10(2) - 1 rounds to -1
        {0, 3, 0, 3, 0.1},            // the TCA defaults
        {0, 35, 0, 40, 10},           // log10(35) - 1 rounds to 1; 3.5 steps round to 4
        {0, 0.0655, 0, 0.07, 0.01},   // 65 ms at 1 us
        {0.25, 1.75, 0.2, 1.8, 0.1},  // both ends rounded to the step
        {0, 0, 0, 0, 1},              // no span: a step of 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        const TimeAxis a = roundedTimeAxis(c.minimum, c.maximum);
        EXPECT_DOUBLE_EQ(a.increment, c.increment);
        // The ends are multiples of steps such as 0.1 that binary cannot hold exactly, so they are
        // compared with a small tolerance.
        EXPECT_NEAR(a.minimum, c.roundedMin, 1e-12);
        EXPECT_NEAR(a.maximum, c.roundedMax, 1e-12);
    }
}

}  // namespace
}  // namespace halvex

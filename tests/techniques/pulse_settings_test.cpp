// The pulse family without any window: the pulse-option mapping, the square-wave timing and its
// refusals, the checks at Run, the summaries read back, and the programme a differential pulse run sends.

#include "techniques/pulse_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "platform/usb/fake_transport.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

using C = OptionControl;

// Keeps the two objects the pulse functions work on together: the mapping reads the settings and
// writes its results into both the options and the settings.
struct Created {
    TOptionModel options;
    PulseSettings settings;
};

// Builds the state a fresh technique starts from. The order matters: pulseDefaults fills the
// settings first, then pulseCreation takes them by reference and derives the options from them,
// adjusting some settings as it goes. A square wave, for example, comes out with pulseT 25000 and
// stepT 50000, worked out from its 20 Hz.
std::unique_ptr<Created> create(int technique, std::uint16_t model = 5) {
    auto c = std::make_unique<Created>();
    c->settings = pulseDefaults(technique, model);
    pulseCreation(technique, model, c->options, c->settings);
    return c;
}

TEST(PulseSettings, DifferentialPulseDefaultsMapOntoTheOptions) {
    for (int technique : {technique::DPCV, technique::DPV}) {
        SCOPED_TRACE(technique);
        auto c = create(technique);
        const TOptionModel& o = c->options;
        // An ASSERT, because the sample counts below rest on this limit: with a sample interval of
        // 200 us the 40000 us pulse is 200 samples and the remaining 60000 us of the step are 300.
        // Another limit would make the later failures meaningless.
        ASSERT_EQ(o.adcLimit(), 200);
        EXPECT_TRUE(o.checked(C::SB2));
        EXPECT_EQ(o.value(C::ADinterval), 200);
        // Times1 counts samples on the step level and Times2 samples in the pulse, so Times is one
        // whole step: (100000 - 40000) / 200 = 300, 40000 / 200 = 200, together 500.
        EXPECT_EQ(o.value(C::Times1), 300);
        EXPECT_EQ(o.value(C::Times2), 200);
        EXPECT_EQ(o.value(C::Times), 500);
        // Step1 is the jump into the pulse and Step2 the way back, stepE - pulseE = 10000 - 50000
        // = -40000 uV. Their sum is Step, the 10000 uV the staircase gains in each period.
        EXPECT_EQ(o.value(C::Step1), 50000);
        EXPECT_EQ(o.value(C::Step2), -40000);
        EXPECT_EQ(o.value(C::Step), 10000);
        // 10 mV every 100 ms is 100 mV/s. The settings hold the rate as text with one decimal, so
        // the comparison is between strings.
        EXPECT_EQ(c->settings.sweep.scanRate, "100.0");
        EXPECT_EQ(o.pacingMode(), 1);
        EXPECT_EQ(o.value(C::DAinterval), 100000);
        // The refine windows: the last 20 ms of each phase.
        EXPECT_TRUE(o.checked(C::cSeldata));
        EXPECT_TRUE(o.checked(C::Csubdata));
        // The numbers fit a window that begins at that sample: from 200 to 300 and from 100 to 200
        // are 100 samples each, and 100 samples of 200 us make the 20 ms.
        EXPECT_EQ(o.value(C::VData1), 200);
        EXPECT_EQ(o.value(C::VData2), 100);
        EXPECT_EQ(o.value(C::filter1), 4);
    }
    auto dpv = create(technique::DPV);
    // A single sweep has no vertices of its own: they are its initial 300 mV and final 1000 mV in
    // ascending order, and the direction follows from which is larger. The cyclic technique below
    // has its own lower vertex and starts downwards.
    EXPECT_EQ(dpv->settings.sweep.lowerE, 300);
    EXPECT_EQ(dpv->settings.sweep.upperE, 1000);
    EXPECT_TRUE(dpv->settings.sweep.sweepUp);
    auto dpcv = create(technique::DPCV);
    EXPECT_EQ(dpcv->settings.sweep.lowerE, -900);
    EXPECT_FALSE(dpcv->settings.sweep.sweepUp);
}

TEST(PulseSettings, TheADIntervalFollowsThePulseWidthAndTheEightChannelRange) {
    // pulseT, stepT and ad are in microseconds; times1 and times2 are the resulting sample counts
    // of the step level and of the pulse.
    struct Case {
        const char* what;
        std::uint16_t model;
        int pulseT, stepT, rangeIndex;
        std::int64_t ad, times1, times2;
    };
    // The pulse width picks the interval: 600000 us gives 10000, 500000 and 60000 give 1000, 40000
    // gives the 200 us limit. On models 8 and 14 the tested ranges 13 and 14 raise a short pulse's
    // interval to 1000, so 60000 / 1000 = 60 and 40000 / 1000 = 40 samples, while range 12 leaves
    // it at 200.
    const Case cases[] = {
        {"long pulse", 5, 600000, 1000000, 0, 10000, 40, 60},
        {"medium pulse", 5, 60000, 100000, 0, 1000, 40, 60},
        {"at 500 ms still medium", 5, 500000, 1000000, 0, 1000, 500, 500},
        {"short pulse at the ADC limit", 5, 40000, 100000, 0, 200, 300, 200},
        {"eight channels, high range", 8, 40000, 100000, 12, 200, 300, 200},
        {"eight channels, range 13", 8, 40000, 100000, 13, 1000, 60, 40},
        {"model 14, range 14", 14, 40000, 100000, 14, 1000, 60, 40},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = create(technique::DPV, k.model);
        c->settings.pulseT = k.pulseT;
        c->settings.stepT = k.stepT;
        // The settings are plain data, so changing them maps nothing by itself; the options keep
        // the counts of the creation until this call. The range index is an argument of its own.
        applyPulseOptions(technique::DPV, k.model, k.rangeIndex, c->options, c->settings);
        EXPECT_EQ(c->options.value(C::ADinterval), k.ad);
        EXPECT_EQ(c->options.value(C::Times1), k.times1);
        EXPECT_EQ(c->options.value(C::Times2), k.times2);
    }
}

TEST(PulseSettings, SquareWaveTimingFromFrequencyAndScanRate) {
    auto c = create(technique::SWV);
    // The creation ran the differential cyclic mapping first, so the scan rate shown is its 100 mV/s.
    EXPECT_EQ(c->settings.frequency, "20");
    // One period at 20 Hz is 1000000 / 20 = 50000 us, and the pulse is half of it. At 200 us a
    // sample each half holds 25000 / 200 = 125 samples.
    EXPECT_EQ(c->settings.pulseT, 25000);
    EXPECT_EQ(c->settings.stepT, 50000);
    EXPECT_EQ(c->options.value(C::ADinterval), 200);
    EXPECT_EQ(c->options.value(C::Times1), 125);
    EXPECT_EQ(c->options.value(C::Times2), 125);
    EXPECT_EQ(c->settings.stepE, 5000);  // 50 ms at 100 mV/s
    c->settings.sweep.scanRate = "200";
    EXPECT_EQ(applySquareWaveTiming(technique::SWV, 5, 0, c->options, c->settings), "");
    EXPECT_EQ(c->settings.stepE, 10000);
    // The doubled scan rate doubles the step to 200 mV/s x 50 ms = 10 mV, and the way back from
    // the 50 mV pulse shrinks to match, to -40 mV.
    EXPECT_EQ(c->options.value(C::Step2), 10000 - 50000);
}

TEST(PulseSettings, FrequenciesOutOfRangeOrNoNumberChangeNothing) {
    struct Case {
        std::uint16_t model;
        const char* frequency;
        const char* scanRate;
        const char* message;
    };
    const char* k100 = "Frequnce out of Range(0.01Hz-100Hz)";
    const char* k40 = "Frequnce out of Range(0.01Hz-40Hz)";
    // Three outcomes are covered: a refusal with its message, an accepted value, and an empty
    // frequency, which gives no message yet changes nothing. Model 5 goes up to 100 Hz, models 8
    // and 14 up to 40 Hz, and exactly 40 is accepted. A scan rate that is no number gets the same
    // message as a bad frequency.
    const Case cases[] = {
        {5, "0.005", "100", k100}, {5, "150", "100", k100}, {8, "150", "100", k40},  {8, "50", "100", k40},
        {14, "50", "100", k40},    {5, "50", "100", ""},    {5, "abc", "100", k100}, {5, "inf", "100", k100},
        {5, "nan", "100", k100},   {5, "20", "fast", k100}, {14, "40", "100", ""},   {5, "", "100", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.frequency) + " Hz, model " + std::to_string(k.model));
        auto c = create(technique::SWCV, k.model);
        // applySquareWaveTiming writes into the settings and options it is given, so the values to
        // compare with are copied before the call.
        const PulseSettings before = c->settings;
        const std::int64_t times1 = c->options.value(C::Times1);
        c->settings.frequency = k.frequency;
        c->settings.sweep.scanRate = k.scanRate;
        EXPECT_EQ(applySquareWaveTiming(technique::SWCV, k.model, 0, c->options, c->settings), k.message);
        // An accepted case must use a frequency other than the default 20 Hz, or stepT would stay
        // at 50000 and the check in the else branch would fail. 50 Hz gives 20000 us and 40 Hz
        // gives 25000 us.
        if (*k.message || !*k.frequency) {
            EXPECT_EQ(c->settings.pulseT, before.pulseT);
            EXPECT_EQ(c->settings.stepT, before.stepT);
            EXPECT_EQ(c->settings.stepE, before.stepE);
            EXPECT_EQ(c->options.value(C::Times1), times1);
        } else {
            EXPECT_NE(c->settings.stepT, before.stepT);
        }
    }
}

TEST(PulseSettings, RunRefusesPulsesThatDoNotFitTheirStep) {
    struct Case {
        const char* what;
        int pulseT, stepT;
        const char* problem;  // start of the line under "Parameters error!"; empty: the run starts
    };
    // The limits come from the 200 us sample: a 100 us pulse holds no whole sample, and 40100 -
    // 40000 leaves just 100 us for the step level. A pulse equal to its step leaves nothing for
    // the level, so equality is refused too.
    const Case cases[] = {
        {"the defaults", 40000, 100000, ""},
        {"pulse as long as the step", 100000, 100000, "Pulse Time"},
        {"pulse longer than the step", 150000, 100000, "Pulse Time"},
        {"pulse below one sample", 100, 100000, "Pulse Time"},
        {"step level below one sample", 40000, 40100, "Step Time"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = create(technique::DPV);
        // The mapping is deliberately not run after these changes. The options still describe the
        // default 300 + 200 samples, so pulseRunRequest has to find the misfit starting from the
        // settings.
        c->settings.pulseT = k.pulseT;
        c->settings.stepT = k.stepT;
        Tuqor uqor{std::make_shared<usb::FakeTransport>()};
        uqor.codesPerMV = 10;
        std::string problem;
        const std::optional<RunRequest> r =
            pulseRunRequest(technique::DPV, c->settings, c->options, uqor, 5, nullptr, &problem);
        if (!*k.problem) {
            EXPECT_TRUE(r.has_value()) << problem;
            continue;
        }
        EXPECT_FALSE(r.has_value());
        // rfind with position 0 can match at the start alone, so this is a starts-with test; the
        // rest of the line is free to carry values.
        EXPECT_EQ(problem.rfind(k.problem, 0), 0u) << problem;
    }
    // A single sweep between equal potentials has none; the vertices stay as they were.
    auto c = create(technique::DPV);
    c->settings.sweep.finalE = c->settings.sweep.initialE;
    // followInitialAndFinal works on a copy, so its result can be compared with the untouched
    // settings. Equal potentials give no direction, hence it has nothing to order and leaves the
    // vertices.
    PulseSettings same = c->settings;
    followInitialAndFinal(same.sweep);
    EXPECT_EQ(same.sweep.lowerE, c->settings.sweep.lowerE);
    EXPECT_EQ(same.sweep.upperE, c->settings.sweep.upperE);
    Tuqor uqor{std::make_shared<usb::FakeTransport>()};
    std::string problem;
    EXPECT_FALSE(pulseRunRequest(technique::DPV, c->settings, c->options, uqor, 5, nullptr, &problem));
    EXPECT_EQ(problem.rfind("Final Potential", 0), 0u) << problem;
}

TEST(PulseSettings, TheDifferentialPulseProgrammeByteForByte) {
    auto c = create(technique::DPV);
    // The vertices are not touched here and still hold the default 300 and 1000 mV. The 50 cycles
    // expected below therefore show that the sweep is taken from the initial and final potentials.
    c->settings.sweep.initialE = -100;
    c->settings.sweep.finalE = 400;
    Tuqor uqor{std::make_shared<usb::FakeTransport>()};
    // At 32 codes a mV the expected values can be written as mV times 32. Each cycle gains (50 -
    // 40) x 32 = 320 codes, which is the 10 mV step.
    uqor.codesPerMV = 32;
    double rate = 0;
    std::string problem;
    const std::optional<RunRequest> r =
        pulseRunRequest(technique::DPV, c->settings, c->options, uqor, 5, &rate, &problem);
    ASSERT_TRUE(r) << problem;
    EXPECT_DOUBLE_EQ(rate, 100.0);
    ASSERT_EQ(r->programme.blocks.size(), 1u);  // one sweep: the first segment only
    const protocol::WaveformBlock& b = r->programme.blocks[0];
    EXPECT_EQ(b.mode, 1);
    EXPECT_EQ(b.start, -100 * 32);
    EXPECT_EQ(b.stepA, 50 * 32);   // the pulse
    EXPECT_EQ(b.stepB, -40 * 32);  // back to the next step level
    EXPECT_EQ(b.countA, 300);
    EXPECT_EQ(b.countB, 200);
    EXPECT_EQ(b.cycles, 50);  // 500 mV in 10 mV steps
    EXPECT_EQ(b.repeat, 1);
    EXPECT_EQ(b.timerWord, timerWord(200));
    EXPECT_EQ(r->phaseOrigin, 1);
    // One point is expected for each cycle, not for each sample: 50 points against 50 x 500
    // samples.
    EXPECT_EQ(r->programme.points, 50);
    // Downwards the pulses point down too.
    c->settings.sweep.initialE = 400;
    c->settings.sweep.finalE = -100;
    const std::optional<RunRequest> down =
        pulseRunRequest(technique::DPV, c->settings, c->options, uqor, 5, nullptr, &problem);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->programme.blocks[0].stepA, -50 * 32);
    EXPECT_EQ(down->programme.blocks[0].stepB, 40 * 32);
}

// The differential pulse staircases count their steps from the potentials and the step height: the last
// step is played whatever the one-decimal scan rate shown ("166.7" mV/s for 2 mV every 12 ms).
TEST(PulseSettings, TheDifferentialStaircasesPlayTheirLastStep) {
    // Steps are the first segment's span over 2 mV: 0 to 200 gives 100, and 200 down to the vertex
    // at -200 gives 200. A count made from the rounded rate would fall short: 200 / (166.7 x
    // 0.012) is about 99.98, which truncates to 99. The zeros for lower and upper in the
    // single-sweep rows are placeholders that are not copied into the settings.
    const struct {
        int technique;
        int initial, final, lower, upper;
        bool up;
        std::int64_t steps;  // of the first segment
    } cases[] = {
        {technique::DPV, 0, 200, 0, 0, true, 100},        {technique::DPV, 200, 0, 0, 0, false, 100},
        {technique::DPCV, 0, 0, -200, 200, true, 100},    {technique::DPCV, 0, 0, -200, 200, false, 100},
        {technique::DPCV, 200, 0, -200, 200, false, 200},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.technique) + ": " + std::to_string(k.initial) + " -> " +
                     std::to_string(k.up ? k.upper : k.lower));
        auto c = create(k.technique);
        PulseSettings& p = c->settings;
        p.stepE = 2000;
        p.pulseT = 4000;
        p.stepT = 12000;
        p.sweep.initialE = k.initial;
        p.sweep.finalE = k.final;
        if (k.technique == technique::DPCV) {
            p.sweep.lowerE = k.lower;
            p.sweep.upperE = k.upper;
            // Three segments, so that there is a middle one running from vertex to vertex, which
            // the check on segPoints[1] needs.
            p.sweep.segments = 3;
        }
        p.sweep.sweepUp = k.up;
        applyPulseOptions(k.technique, 5, 0, c->options, p);
        EXPECT_EQ(p.sweep.scanRate, "166.7");
        Tuqor uqor{std::make_shared<usb::FakeTransport>()};
        uqor.codesPerMV = 32;
        std::string problem;
        const std::optional<RunRequest> r =
            pulseRunRequest(k.technique, p, c->options, uqor, 5, nullptr, &problem);
        ASSERT_TRUE(r) << problem;
        // pulseRunRequest leaves the planned steps of each segment in the Tuqor it is given, which
        // is why they are read there and not from the request.
        EXPECT_EQ(uqor.segPoints[0], k.steps);
        if (k.technique == technique::DPCV) {
            // Each turn is at a vertex: a middle segment runs the 400 mV between them, 200 steps.
            EXPECT_EQ(uqor.segPoints[1], 200);
        }
    }
}

// The square wave's step is the scan rate over the frequency: one its control cannot hold (more than
// 500 mV a period) is refused, and the options and the settings keep what they held.
TEST(PulseSettings, TheSquareWaveRefusesAStepItsTimingCannotMake) {
    auto c = create(technique::SWV);
    const PulseSettings before = c->settings;
    const std::int64_t times1 = c->options.value(C::Times1);
    const std::int64_t ad = c->options.value(C::ADinterval);
    // 0.1 Hz is inside the allowed frequencies, so the refusal is about the step alone: a period
    // of 10 s at 100 mV/s would need 1000 mV. The highest rate that fits is 500 mV x 0.1 Hz = 50.0
    // mV/s, the figure the message offers.
    c->settings.frequency = "0.1";
    c->settings.sweep.scanRate = "100";
    const std::string refused = applySquareWaveTiming(technique::SWV, 5, 0, c->options, c->settings);
    EXPECT_NE(refused.find("Scan Rate: 100 mV/s at 0.1 Hz"), std::string::npos) << refused;
    EXPECT_NE(refused.find("at most 50.0 mV/s at this frequency"), std::string::npos) << refused;
    EXPECT_EQ(c->settings.pulseT, before.pulseT);
    EXPECT_EQ(c->settings.stepT, before.stepT);
    EXPECT_EQ(c->settings.stepE, before.stepE);
    EXPECT_EQ(c->options.value(C::Times1), times1);
    EXPECT_EQ(c->options.value(C::ADinterval), ad);
    // At 50 mV/s the step is the control's 500 mV, which it holds.
    c->settings.sweep.scanRate = "50";
    EXPECT_EQ(applySquareWaveTiming(technique::SWV, 5, 0, c->options, c->settings), "");
    EXPECT_EQ(c->settings.stepE, 500000);
}

// The differential pulse cyclic start is the cyclic one unchanged: the sampling windows set in the options
// dialog stay; the single sweep's start maps the pulse options again, as its window's start does.
TEST(PulseSettings, TheCyclicStartKeepsTheOptionsSamplingWindows) {
    for (int technique : {technique::DPCV, technique::DPV}) {
        SCOPED_TRACE(technique);
        auto c = create(technique);
        // Pulses long enough for a sample interval above 1 ms, where the dialog takes any window.
        c->settings.pulseT = 600000;
        c->settings.stepT = 2000000;
        applyPulseOptions(technique, 5, 0, c->options, c->settings);
        ASSERT_GT(c->options.value(C::ADinterval), 1000);
        // Half and a third of the maximum both differ from the 0.8 the mapping sets, so a window
        // that was mapped again cannot pass for one that was kept.
        const std::int64_t window1 = c->options.maximum(C::VData1) / 2;
        const std::int64_t window2 = c->options.maximum(C::VData2) / 3;
        c->options.set(C::VData1, window1);
        c->options.set(C::VData2, window2);
        // Makes sure the model took the value as given; had it been limited to something else, the
        // comparison after the start would prove nothing.
        ASSERT_EQ(c->options.value(C::VData1), window1);
        Tuqor uqor{std::make_shared<usb::FakeTransport>()};
        uqor.codesPerMV = 32;
        std::string problem;
        ASSERT_TRUE(pulseRunRequest(technique, c->settings, c->options, uqor, 5, nullptr, &problem))
            << problem;
        if (technique == technique::DPCV) {
            EXPECT_EQ(c->options.value(C::VData1), window1);
            EXPECT_EQ(c->options.value(C::VData2), window2);
        } else {
            // The single sweep's start maps them again: 0.8 of their maximum.
            EXPECT_NE(c->options.value(C::VData1), window1);
        }
    }
}

TEST(PulseSettings, SummariesReadBackIntoTheSameSettings) {
    for (int technique : {technique::DPCV, technique::DPV, technique::SWCV, technique::SWV}) {
        SCOPED_TRACE(technique);
        auto c = create(technique);
        // Values unlike the defaults are written, so a line that was skipped on reading would show
        // up as a difference.
        PulseSettings written = c->settings;
        written.sweep.initialE = -250;
        written.sweep.finalE = 650;
        written.sweep.upperE = 700;
        written.sweep.lowerE = -300;
        written.sweep.quietTime = 3;
        written.sweep.holdTime = 2;
        written.pulseE = 25000;
        written.stepE = 4000;
        written.pulseT = 50200;  // microseconds, written after "ms"
        written.stepT = 200000;
        written.frequency = "12.5";
        written.sweep.scanRate = "62.5";
        written.sweep.segments = 5;
        written.sweep.filterDepth = 7;
        const std::vector<std::string> lines = pulseSummary(technique, written, "Time:now");
        PulseSettings read = pulseDefaults(technique, 5);
        std::vector<PulseField> fields;
        ASSERT_TRUE(readPulseSummary(technique, lines, read, &fields, nullptr));
        // The first two lines, the time and the experiment type, are not settings, which is also
        // why the fields read are two fewer than the lines. Comparing summaries rather than
        // structs limits the check to what the technique writes down.
        for (std::size_t i = 2; i < lines.size(); ++i) {
            // Every line written is a line read.
            EXPECT_EQ(pulseSummary(technique, read, "Time:now")[i], lines[i]);
        }
        EXPECT_EQ(fields.size() + 2, lines.size());
    }
    auto dpv = create(technique::DPV);
    const std::vector<std::string> lines = pulseSummary(technique::DPV, dpv->settings, "Time:x");
    const std::vector<std::string> expected = {"Time:x",
                                               "Experiment Type:DPV",
                                               "Initial Potential:300mV",
                                               "Initial Time:1s",
                                               "Final Potential:1000mV",
                                               "Final Time:0s",
                                               "Pulse Potential:50000uV",
                                               "Pulse Time:40000ms",
                                               "Step Potential:10000uV",
                                               "Step Time:100000ms",
                                               "Current Range:" + dpv->settings.sweep.currentRange,
                                               "Filter Depth:4"};
    EXPECT_EQ(lines, expected);
    auto swv = create(technique::SWV);
    const std::vector<std::string> sw = pulseSummary(technique::SWV, swv->settings, "Time:x");
    ASSERT_EQ(sw.size(), 9u);
    EXPECT_EQ(sw[4], "Frequency:20Hz");
    EXPECT_EQ(sw[6], "Scan Rate:100.0mV/s");
    // A number that is none stops the reading there.
    PulseSettings p = dpv->settings;
    std::string error;
    // Reading applies line by line and does not roll back: the 20000 uV before the bad number is
    // kept, while the step time after it is never reached and stays at 100000.
    EXPECT_FALSE(readPulseSummary(technique::DPV,
                                  {"Pulse Potential:20000uV", "Pulse Time:4x0ms", "Step Time:9000ms"}, p,
                                  nullptr, &error));
    EXPECT_EQ(error, "'4x0' is not a valid integer value");
    EXPECT_EQ(p.pulseE, 20000);
    EXPECT_EQ(p.stepT, 100000);
    // Lines out of a control's range are named before anything is sent.
    EXPECT_NE(pulseLinesRangeProblem(technique::DPV, 5, {"Pulse Time:50ms"}), "");
    EXPECT_NE(pulseLinesRangeProblem(technique::DPV, 5, {"Pulse Potential:600000uV"}), "");
    EXPECT_EQ(pulseLinesRangeProblem(technique::DPV, 5, {"Pulse Time:5000ms", "Initial Potential:100mV"}),
              "");
}

}  // namespace
}  // namespace halvex

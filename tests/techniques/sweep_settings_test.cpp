// The sweep family's settings without any window: the one summary table written and read back for each
// sweep technique, the reading's stop at a value that is no integer, and the run request a headless
// start makes from the settings.
#include "techniques/sweep_settings.h"

#include <gtest/gtest.h>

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

constexpr std::uint16_t kModel = 5;

// Settings whose every field differs from the defaults, so a row that reads into the wrong field or
// not at all shows.
SweepSettings distinctive(int technique) {
    SweepSettings s = sweepDefaults(technique, kModel);
    s.initialE = -250;
    s.finalE = 750;
    s.upperE = 900;
    s.lowerE = -400;
    s.scanRate = "37.5";
    s.segments = 7;
    s.stepPotential = 2500;
    s.stepTime = 40;
    s.currentRange = rangeLabels(kModel).at(2);
    s.quietTime = 9;
    s.holdTime = 4;
    s.filterDepth = 12;
    return s;
}

bool writes(int technique, SweepField field) {
    for (const SweepSummaryRow& row : sweepSummaryTable())
        if (row.field == field && (row.writers & (1u << technique))) return true;
    return false;
}

class EverySweepTechnique : public ::testing::TestWithParam<int> {};

TEST_P(EverySweepTechnique, ItsSummaryReadsBackIntoTheSameSettings) {
    const int technique = GetParam();
    ASSERT_TRUE(isSweepTechnique(technique));
    const SweepSettings written = distinctive(technique);
    const std::vector<std::string> lines = sweepSummary(technique, written, "Time:14:00:00");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Time:14:00:00");

    SweepSettings read = sweepDefaults(technique, kModel);
    std::vector<SweepField> applied;
    std::string error;
    ASSERT_TRUE(readSweepSummary(technique, lines, read, &applied, &error)) << error;
    // Every line after the two heads is one row of the table, applied in the written order.
    EXPECT_EQ(applied.size(), lines.size() - 2);
    const SweepSettings defaults = sweepDefaults(technique, kModel);
    auto expectField = [&](SweepField f, auto member) {
        EXPECT_EQ(read.*member, writes(technique, f) ? written.*member : defaults.*member)
            << "field " << static_cast<int>(f);
    };
    expectField(SweepField::InitialE, &SweepSettings::initialE);
    expectField(SweepField::FinalE, &SweepSettings::finalE);
    expectField(SweepField::UpperE, &SweepSettings::upperE);
    expectField(SweepField::LowerE, &SweepSettings::lowerE);
    expectField(SweepField::ScanRate, &SweepSettings::scanRate);
    expectField(SweepField::Segments, &SweepSettings::segments);
    expectField(SweepField::StepPotential, &SweepSettings::stepPotential);
    expectField(SweepField::StepTime, &SweepSettings::stepTime);
    expectField(SweepField::CurrentRange, &SweepSettings::currentRange);
    expectField(SweepField::FilterDepth, &SweepSettings::filterDepth);

    // The keys a command line may set are exactly the keys written.
    const std::vector<std::string> keys = sweepSummaryKeys(technique);
    ASSERT_EQ(keys.size(), lines.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(lines[i].substr(0, keys[i].size() + 1), keys[i] + ":");
}

INSTANTIATE_TEST_SUITE_P(Sweeps, EverySweepTechnique,
                         ::testing::Values(technique::CV, technique::LSV, technique::SV, technique::SCV,
                                           technique::Tafel, technique::DCV));

TEST(SweepSummary, CyclicVoltammetryWritesItsLinesInTheirOrder) {
    SweepSettings s = sweepDefaults(technique::CV, kModel);
    s.initialE = 100;
    s.currentRange = "5mA";
    s.scanRate = "50";
    const std::vector<std::string> expected = {
        "Time:t",
        "Experiment Type:CV",
        "Initial Potential:100mV",
        "Final Potential:0mV",
        "Upper Potential:1000mV",
        "Lower Potential:-1000mV",
        "Current Range:5mA",
        "Scan Rate:50mV/s",
        "Segments:3",
        "Filter Depth:4",
    };
    EXPECT_EQ(sweepSummary(technique::CV, s, "Time:t"), expected);
}

TEST(SweepSummary, TheDifferentialSweepCallsItselfALinearSweep) {
    const std::vector<std::string> lines =
        sweepSummary(technique::DCV, sweepDefaults(technique::DCV, kModel), "Time:t");
    EXPECT_EQ(lines.at(1), "Experiment Type:LSV");
}

TEST(SweepSummary, ReadingStopsAtAValueThatIsNoIntegerAndKeepsWhatCameBefore) {
    SweepSettings s = sweepDefaults(technique::CV, kModel);
    std::string error;
    std::vector<SweepField> applied;
    EXPECT_FALSE(readSweepSummary(
        technique::CV, {"Initial Potential:120mV", "Upper Potential:1x0mV", "Lower Potential:-300mV"}, s,
        &applied, &error));
    EXPECT_EQ(error, "'1x0' is not a valid integer value");
    EXPECT_EQ(s.initialE, 120);
    EXPECT_EQ(s.upperE, 1000);
    EXPECT_EQ(s.lowerE, -1000);  // after the stop: not read
    EXPECT_EQ(applied, std::vector<SweepField>{SweepField::InitialE});
}

TEST(SweepSummary, ReadingSkipsWhatTheTechniqueHasNoControlFor) {
    SweepSettings s = sweepDefaults(technique::CV, kModel);
    std::string error;
    // Step potential is a staircase's; a filter depth that is no count leaves the depth; a line without
    // a colon and an unknown key are no rows; "Initial Time" is another technique's quiet time, and the
    // CV window has that control.
    ASSERT_TRUE(readSweepSummary(
        technique::CV,
        {"Step Potential:999uV", "Filter Depth:many", "garbage", "Cycles:3", "Initial Time:6s"}, s, nullptr,
        &error));
    EXPECT_EQ(s.stepPotential, 5000);
    EXPECT_EQ(s.filterDepth, 4);
    EXPECT_EQ(s.quietTime, 6);
}

class SweepRequest : public ::testing::Test {
protected:
    Tuqor uqor{std::make_shared<usb::FakeTransport>()};
    TOptionModel options;
};

TEST_F(SweepRequest, ARunStartsFromTheSettingsAsTheWindowWould) {
    SweepSettings s = sweepDefaults(technique::CV, kModel);
    sweepCreation(technique::CV, kModel, options, s);
    s.currentRange = rangeLabels(kModel).at(3);
    s.initialE = -200;
    s.quietTime = 2;
    s.holdTime = 5;
    double rate = 0;
    const std::optional<RunRequest> r = sweepRunRequest(technique::CV, s, options, uqor, kModel, &rate);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->programme.refusal.empty());
    EXPECT_FALSE(r->programme.blocks.empty());
    EXPECT_GT(r->programme.points, 0);
    EXPECT_EQ(r->rangeIndex, 3);
    EXPECT_DOUBLE_EQ(r->initialVolts, -0.2);
    EXPECT_EQ(r->quietSeconds, 2);
    EXPECT_TRUE(r->finalHold);
    EXPECT_FALSE(r->absoluteCurrent);
    EXPECT_DOUBLE_EQ(rate, 200);
    EXPECT_EQ(uqor.middleRepeats, 1);  // three segments: one middle
}

// The first direction the vertices leave is one rule of the settings, which the window's VUpperEChange
// and every run request apply: a start at or above the upper vertex sweeps down, at or below the lower
// one up, between them as chosen. The segments then run between the potentials in that order.
TEST_F(SweepRequest, TheFirstSegmentLeavesTheVertexTheStartIsAt) {
    const struct {
        const char* what;
        int initial, lower, upper, final, segments;
        bool chosenUp;
        bool free, up;
        std::int64_t first, last;  // mV swept by the first and the last segment
    } cases[] = {
        {"Initial = Upper", 400, -300, 400, -100, 2, true, false, false, 700, 200},
        {"Initial = Upper = Final", 400, -300, 400, 400, 2, true, false, false, 700, 700},
        {"Initial above Upper", 500, -300, 400, 0, 2, true, false, false, 800, 300},
        {"Initial = Lower", -300, -300, 400, 0, 2, false, false, true, 700, 400},
        {"Initial below Lower", -500, -300, 400, 0, 2, false, false, true, 900, 400},
        {"between, down", 100, -300, 400, 0, 2, false, true, false, 400, 300},
        {"between, up", 100, -300, 400, 0, 2, true, true, true, 300, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uqor.codesPerMV = 838;
        SweepSettings s = sweepDefaults(technique::CV, kModel);
        TOptionModel o;
        sweepCreation(technique::CV, kModel, o, s);
        s.initialE = c.initial;
        s.lowerE = c.lower;
        s.upperE = c.upper;
        s.finalE = c.final;
        s.segments = c.segments;
        s.sweepUp = c.chosenUp;
        SweepSettings ruled = s;
        EXPECT_EQ(applyVertexRule(ruled), c.free);
        EXPECT_EQ(ruled.sweepUp, c.up);

        const std::optional<RunRequest> r = sweepRunRequest(technique::CV, s, o, uqor, kModel);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->programme.blocks.size(), 2u);  // two segments, neither empty
        EXPECT_EQ(uqor.segStepA[0] > 0, c.up);
        // Points per mV are the same in every segment: their ratio is the potentials'.
        EXPECT_EQ(uqor.segPoints[0] * c.last, uqor.segPoints[2] * c.first)
            << uqor.segPoints[0] << " " << uqor.segPoints[2];
    }
}

TEST_F(SweepRequest, TafelRunsOnTheAbsoluteCurrentAndWithoutAHoldWhenItsTimeIsZero) {
    SweepSettings s = sweepDefaults(technique::Tafel, kModel);
    sweepCreation(technique::Tafel, kModel, options, s);
    const std::optional<RunRequest> r = sweepRunRequest(technique::Tafel, s, options, uqor, kModel);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->absoluteCurrent);
    EXPECT_FALSE(r->finalHold);
}

TEST_F(SweepRequest, NoRunFromSettingsThatHaveNoSweep) {
    struct Case {
        int technique;
        std::string scanRate;
        int lower, upper;
        const char* why;  // the line under "Parameters error!"
    };
    const Case cases[] = {
        {technique::CV, "fast", -1000, 1000, "Scan Rate: \"fast\"; it must be a number above 0."},
        {technique::CV, "0", -1000, 1000, "Scan Rate: 0 mV/s; it must be a number above 0."},
        {technique::CV, "-5", -1000, 1000, "Scan Rate: -5 mV/s; it must be a number above 0."},
        {technique::CV, "", -1000, 1000, "Scan Rate: empty; it must be a number above 0."},
        {technique::CV, "100", 500, 400,
         "Lower Potential: 500 mV; it must be below the Upper Potential (400 mV)."},
        {technique::CV, "100", 400, 400,
         "Lower Potential: 400 mV; it must be below the Upper Potential (400 mV)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SweepSettings s = sweepDefaults(c.technique, kModel);
        s.scanRate = c.scanRate;
        s.lowerE = c.lower;
        s.upperE = c.upper;
        EXPECT_FALSE(sweepSettingsValid(c.technique, s));
        EXPECT_EQ(sweepSettingsProblem(c.technique, s), c.why);
        std::string problem;
        EXPECT_FALSE(sweepRunRequest(c.technique, s, options, uqor, kModel, nullptr, &problem));
        EXPECT_EQ(problem, c.why);
    }
    // A linear sweep from a potential to the same potential: its vertices are those two.
    SweepSettings lsv = sweepDefaults(technique::LSV, kModel);
    lsv.initialE = lsv.finalE = 250;
    lsv.lowerE = lsv.upperE = 250;
    EXPECT_EQ(sweepSettingsProblem(technique::LSV, lsv),
              "Final Potential: 250 mV; it must be other than the Initial Potential (250 mV).");
    // A staircase's rate is its step over its time.
    SweepSettings scv = sweepDefaults(technique::SCV, kModel);
    scv.stepTime = 0;
    EXPECT_EQ(sweepSettingsProblem(technique::SCV, scv), "Step Time: 0 ms; it must be a number above 0.");
}

}  // namespace
}  // namespace halvex

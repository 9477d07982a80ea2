// The current-controlled family without windows: the programme bytes of each start, the summaries
// written and read back through the one table, and the refusals of currents that are no numbers.

#include "techniques/current_settings.h"

#include <gtest/gtest.h>

#include "engine/option_model.h"
#include "instrument/protocol.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

// Scaled by this factor a level must stay below 5000 mV: 5000 x 429497 = 2147485000 is already
// past the largest signed 32-bit value, 2147483647.
constexpr std::int32_t kCodes = 429497;  // codes per mV at a 5 V reference

// One option model serves all the techniques below, so each currentCreation has to run before the
// programme of its technique is built; it resets the sampling the previous one left behind.
TEST(CurrentProgramme, TheBlockOfEachTechnique) {
    TOptionModel o;
    CurrentSettings cp = currentDefaults(technique::CP, 6);
    currentCreation(technique::CP, 6, o, cp);
    cp.finalI = "0.5";
    // The setpoints are filled in by hand, so the conversion from the mA text to microvolts plays
    // no part here: 1 mA gives 1000000 uV and 0.5 mA gives 500000 uV.
    CurrentSetpoint sp;
    sp.startMicrovolts = 1000000;  // 1 mA across 1 kOhm
    sp.endMicrovolts = 500000;
    applyCurrentTimes(technique::CP, o, cp);
    WaveformProgramme p = currentProgramme(technique::CP, cp, sp, o, kCodes);
    ASSERT_EQ(p.blocks.size(), 1u);
    const protocol::WaveformBlock& b = p.blocks[0];
    EXPECT_EQ(b.mode, 1);
    // The product before the division is 1000000 x 429497, about 4.3e11, which needs 64-bit
    // arithmetic although the result fits in 32 bits.
    EXPECT_EQ(b.start, 429497000);  // trunc(uV x k / 1000)
    // Steps are relative to the level before them: (500000 - 1000000) x 429497 / 1000 =
    // -214748500. The second step is the exact opposite, so a cycle ends on the level it began
    // with.
    EXPECT_EQ(b.stepA, -214748500);
    EXPECT_EQ(b.stepB, 214748500);
    EXPECT_EQ(b.countA, 100);
    EXPECT_EQ(b.countB, 100);
    EXPECT_EQ(b.cycles, 1);
    EXPECT_EQ(b.repeat, 1);
    EXPECT_EQ(b.timerWord, o.tunit());
    // The total is both stages over one cycle: (100 + 100) x 1.
    EXPECT_EQ(p.samples, 200);

    // With No Stop the first level is held until Stop.
    cp.noStop = true;
    p = currentProgramme(technique::CP, cp, sp, o, kCodes);
    // 65535 is the largest count a 16-bit field holds, used for the stage and for the cycles
    // alike.
    EXPECT_EQ(p.blocks[0].countA, 65535);
    EXPECT_EQ(p.blocks[0].cycles, 65535);
    // An open-ended run has no total known beforehand, and 0 says so.
    EXPECT_EQ(p.samples, 0);

    // The charge-discharge curve: no step, open-ended; the switching sets the output itself.
    CurrentSettings cdc = currentDefaults(technique::CDC, 10);
    currentCreation(technique::CDC, 10, o, cdc);
    p = currentProgramme(technique::CDC, cdc, sp, o, kCodes);
    // The setpoints still carry an end level 500000 uV below the start; this technique leaves it
    // out of the programme.
    EXPECT_EQ(p.blocks[0].stepA, 0);
    EXPECT_EQ(p.blocks[0].countA, 65535);
    EXPECT_EQ(p.blocks[0].cycles, 65535);

    // The emulated galvanostat samples at 200 us: 1000 ms stages are 5000 intervals.
    CurrentSettings ecp = currentDefaults(technique::ECP, 5);
    currentCreation(technique::ECP, 5, o, ecp);
    EXPECT_EQ(o.value(OptionControl::ADinterval), 200);
    p = currentProgramme(technique::ECP, ecp, sp, o, kCodes);
    EXPECT_EQ(p.blocks[0].countA, 5000);
    EXPECT_EQ(p.blocks[0].countB, 5000);
    // 20000 ms / 0.2 ms = 100000, above the 65535 limit. Cut to 16 bits it would run as 34464
    // intervals, so the programme must carry a refusal instead.
    ecp.initialTime = 20000;  // 100000 intervals: more than a stage holds
    applyCurrentTimes(technique::ECP, o, ecp);
    EXPECT_FALSE(currentProgramme(technique::ECP, ecp, sp, o, kCodes).refusal.empty());
}

// Choice 0 is the upper limit, 2 the lower and 1 no limit. The last case has neither sign: reading
// still succeeds, but the choice falls to 1 and the potential keeps its default of 1500 instead of
// taking the 9.
TEST(CurrentSummary, TheStopConditionIsReadWithItsBlankAndInTheEarlierFormWithout) {
    const struct {
        const char* line;
        int choice;
        const char* stopE;
    } cases[] = {{"Stop Condition: E>500mV", 0, "500"},
                 {"Stop Condition: E<-300mV", 2, "-300"},
                 {"Stop Condition:E>500mV", 0, "500"},
                 {"Stop Condition:E<300mV", 2, "300"},
                 {"Stop Condition: X9mV", 1, "1500"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Fresh defaults for each line keep one case's choice and potential from showing up in the
        // next.
        CurrentSettings s = currentDefaults(technique::Et, 6);
        std::string error;
        ASSERT_TRUE(readCurrentSummary(technique::Et, {c.line}, s, nullptr, &error)) << error;
        EXPECT_EQ(s.stopCondition, c.choice);
        EXPECT_EQ(s.stopE, c.stopE);
    }
}

TEST(CurrentSummary, EachTechniqueWritesItsLinesAndReadsThemBack) {
    CurrentSettings s = currentDefaults(technique::Et, 6);
    s.stopCondition = 0;
    s.initialI = "0.25";
    const std::vector<std::string> et = currentSummary(technique::Et, s, "Time:now");
    const std::vector<std::string> expected = {"Time:now",
                                               "Experiment Type:E~t",
                                               "Initial Current:0.25mA",
                                               "Initial Time:1000ms",
                                               "Stop Condition: E>1500mV",
                                               "Potential Max:1000mV",
                                               "Potential Min:0mV",
                                               "Sample Interval:10000ms",
                                               "Cycles:1",
                                               "Filter Depth:4"};
    EXPECT_EQ(et, expected);
    // Without a stop condition its line is left out altogether, so the summary is one line shorter
    // and the later lines move up.
    s.stopCondition = 1;
    EXPECT_EQ(currentSummary(technique::Et, s, "Time:now").size(), expected.size() - 1);

    const std::vector<std::string> cdc =
        currentSummary(technique::CDC, currentDefaults(technique::CDC, 10), "T");
    EXPECT_EQ(cdc[1], "Experiment Type:CDC");
    EXPECT_EQ(cdc[2], "Charge Current:1mA");
    EXPECT_EQ(cdc[3], "Charge Limit:4200mV");
    EXPECT_EQ(cdc[4], "Discharge Current:1mA");
    EXPECT_EQ(cdc[5], "Discharge Limit:1000mV");
    EXPECT_EQ(cdc[8], "Sample Interval:10000us");
    // The emulated galvanostat states its currents in uA, where the others write mA.
    EXPECT_EQ(currentSummary(technique::ECP, currentDefaults(technique::ECP, 5), "T")[2],
              "Initial Current:1uA");

    // The comparison is between summaries, not fields: a setting that a technique does not write
    // is lost on the way and goes unnoticed here.
    for (int index : {technique::CP, technique::Et, technique::CDC, technique::ECP}) {
        SCOPED_TRACE(index);
        CurrentSettings written = currentDefaults(index, 10);
        written.initialI = "-0.125";
        written.finalI = "2";
        written.initialTime = 1234;
        written.finalTime = 567;
        written.sampleInterval = 2000;
        written.cycles = 3;
        written.maxE = "4500";
        written.minE = "-100";
        written.stopCondition = 2;
        written.stopE = "800";
        written.filterDepth = 7;
        // Reading starts from the defaults, so a written line that the reader skips leaves its
        // default in place and the two texts differ wherever the value was changed.
        CurrentSettings read = currentDefaults(index, 10);
        std::vector<CurrentField> fields;
        ASSERT_TRUE(
            readCurrentSummary(index, currentSummary(index, written, "Time:x"), read, &fields, nullptr));
        EXPECT_EQ(currentSummary(index, read, "Time:x"), currentSummary(index, written, "Time:x"));
    }
    CurrentSettings bad;
    std::string error;
    // Times are whole numbers. The error quotes the value alone, with the unit already taken off.
    EXPECT_FALSE(readCurrentSummary(technique::CP, {"Initial Time:12.5ms"}, bad, nullptr, &error));
    EXPECT_EQ(error, "'12.5' is not a valid integer value");
}

TEST(CurrentRequest, CurrentsThatAreNoNumbersAreRefusedBeforeAnythingIsSent) {
    // A plain strtod would take several of these: "inf" and "nan" parse, "0x10" reads as 16 and
    // "1e999" overflows to infinity.
    for (const char* text : {"abc", "", "inf", "nan", "1e999", "0x10"}) {
        SCOPED_TRACE(text);
        CurrentSettings s = currentDefaults(technique::CP, 6);
        s.initialI = text;
        // The message has to name the field; an empty one, meaning no problem, fails this check
        // too.
        EXPECT_NE(currentSettingsProblem(technique::CP, s, 6).find("Initial Current"), std::string::npos);
    }
    CurrentSettings zero = currentDefaults(technique::ECP, 5);
    // Zero is a valid number, yet two zero currents together are still refused.
    zero.initialI = zero.finalI = "0";
    EXPECT_FALSE(currentSettingsProblem(technique::ECP, zero, 5).empty());
    // The defaults must pass, or a check that refused everything would satisfy the cases above.
    EXPECT_TRUE(currentSettingsProblem(technique::CP, currentDefaults(technique::CP, 6), 6).empty());
}

}  // namespace
}  // namespace halvex

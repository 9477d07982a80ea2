// What a typed summary line must look like (halvex-run's --set): the unit its key writes, a number of
// the kind it takes, and the line as the technique writes it once accepted; and the largest current a
// current-controlled technique may ask of a model.
#include "techniques/summary_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/current_ranges.h"
#include "techniques/current_settings.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

// Each row gives a typed line to one technique and states either the line it becomes or how its
// refusal begins. The unit belongs to the technique as well as to the key: "Initial Current" is in
// mA for CP but in uA for ECP, and "Sample Interval" is written in ms by CP but in us by CA.
TEST(TypedSummaryLine, AValueIsTakenOnlyInTheUnitItsKeyWrites) {
    // Accepting a line never converts its number. CP turns "2000us" into "2000ms" by changing the
    // unit text alone, and "1e-3mA" keeps its notation. Spaces around the value are dropped,
    // except that Et's stop condition is written with one after the colon even when it was typed
    // without.
    const struct {
        int technique;
        const char* line;
        const char* normalized;  // empty: refused
        const char* message;     // the start of the refusal
    } cases[] = {
        // Refused: a different or missing unit, or no number (each with exit 2 in halvex-run).
        {technique::CV, "Upper Potential:500", "",
         "Upper Potential: \"500\" has no unit; it takes a whole number of mV"},
        {technique::CV, "Scan Rate:100mV", "",
         "Scan Rate: \"100mV\" has the unit mV; it takes a number of mV/s"},
        {technique::CV, "Scan Rate:100V/s", "",
         "Scan Rate: \"100V/s\" has the unit V/s; it takes a number of mV/s"},
        {technique::CV, "Scan Rate:100", "", "Scan Rate: \"100\" has no unit; it takes a number of mV/s"},
        {technique::CV, "Upper Potential:nan", "",
         "Upper Potential: \"nan\" is no whole number; it takes a whole number of mV"},
        {technique::CV, "Upper Potential:1.5mV", "", "Upper Potential: \"1.5mV\" is no whole number"},
        {technique::CV, "Segments:3x", "",
         "Segments: \"3x\" has the unit x; it takes a whole number with no unit"},
        {technique::CA, "Initial Time:10s", "",
         "Initial Time: \"10s\" has the unit s; it takes a whole number of ms"},
        {technique::CA, "Initial Time:2000us", "",
         "Initial Time: \"2000us\" has the unit us; it takes a whole number of ms"},
        {technique::CA, "Sample Interval:5ms", "",
         "Sample Interval: \"5ms\" has the unit ms; it takes a whole number of us"},
        {technique::CP, "Initial Current:100A", "",
         "Initial Current: \"100A\" has the unit A; it takes a number of mA"},
        {technique::CP, "Initial Current:abcmA", "",
         "Initial Current: \"abcmA\" is no number; it takes a number of mA"},
        {technique::ECP, "Initial Current:5mA", "",
         "Initial Current: \"5mA\" has the unit mA; it takes a number of uA"},
        {technique::SWV, "Frequency:25", "", "Frequency: \"25\" has no unit; it takes a number of Hz"},
        {technique::Et, "Stop Condition:500mV", "",
         "Stop Condition: \"500mV\" is refused; it takes E> or E<"},
        {technique::Et, "Stop Condition:E>500V", "",
         "Stop Condition: \"E>500V\" has the unit V; it takes a number of mV"},
        {technique::CA, "Upper Potential:500mV", "", "\"Upper Potential\" is no parameter of this technique"},
        // Taken, and written as the technique writes it.
        {technique::CV, "Upper Potential:500mV", "Upper Potential:500mV", ""},
        {technique::CV, "Upper Potential: -500 mV ", "Upper Potential:-500mV", ""},
        {technique::CV, "Scan Rate:12.5mV/s", "Scan Rate:12.5mV/s", ""},
        {technique::CV, "Segments:3", "Segments:3", ""},
        {technique::CV, "Filter Depth:10", "Filter Depth:10", ""},
        {technique::CV, "Current Range:10uA", "Current Range:10uA", ""},
        {technique::CA, "Sample Interval:1000us", "Sample Interval:1000us", ""},
        {technique::CA, "Sample Interval:1000\xC2\xB5s", "Sample Interval:1000us", ""},
        {technique::CC, "Sample Interval:5000us", "Sample Interval:5000us", ""},
        {technique::CP, "Initial Current:1e-3mA", "Initial Current:1e-3mA", ""},
        {technique::CP, "Sample Interval:2000ms", "Sample Interval:2000ms", ""},
        // Microseconds after "ms" as the line has always read: the true unit is taken as well.
        {technique::CP, "Sample Interval:2000us", "Sample Interval:2000ms", ""},
        {technique::CP, "Sample Interval:2s", "",
         "Sample Interval: \"2s\" has the unit s; it takes a whole number of us (written ms)"},
        {technique::DPV, "Pulse Time:40000us", "Pulse Time:40000ms", ""},
        {technique::CDC, "Sample Interval:2000us", "Sample Interval:2000us", ""},
        {technique::ECP, "Initial Current:100uA", "Initial Current:100uA", ""},
        {technique::SWV, "Frequency:25Hz", "Frequency:25Hz", ""},
        {technique::Et, "Stop Condition: E>500mV", "Stop Condition: E>500mV", ""},
        {technique::Et, "Stop Condition:E<-300mV", "Stop Condition: E<-300mV", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string normalized;
        const std::string problem = typedSummaryLineProblem(c.technique, c.line, &normalized);
        // An empty normalized text marks a refused row. Such a row needs a non-empty message,
        // since an empty prefix would match any result, acceptance included.
        if (*c.normalized) {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(normalized, c.normalized);
        } else {
            EXPECT_EQ(problem.rfind(c.message, 0), 0u) << problem;
        }
    }
}

// The bound applies to the size of both currents, so a final current of -5000000 is refused like a
// positive one. For CDC on model 10, 1000 mA is still taken and 1001 is not.
TEST(CurrentBounds, ACurrentBeyondTheModelsLargestRangeIsRefused) {
    const struct {
        int technique;
        std::uint16_t model;
        // Currents are held as the text that was typed, so a row can carry a number of 33 digits,
        // which must be refused like any other that is too large.
        const char* initial;
        const char* final;
        bool refused;
    } cases[] = {
        {technique::CP, 6, "5000000", "1", true},
        {technique::CP, 6, "123456789012345678901234567890123", "1", true},
        {technique::CP, 6, "1", "-5000000", true},
        {technique::CP, 6, "1", "-1", false},
        {technique::Et, 6, "5000000", "0", true},
        {technique::CDC, 10, "1000", "-1000", false},  // the booster's 1 A
        {technique::CDC, 10, "1001", "1", true},
        {technique::ECP, 5, "100", "-100", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.initial) + " / " + c.final);
        // Starting from the technique's defaults leaves the two currents as the only settings a
        // row changes, so a refusal can be put down to them.
        CurrentSettings s = currentDefaults(c.technique, c.model);
        s.initialI = c.initial;
        s.finalI = c.final;
        const std::string problem = currentSettingsProblem(c.technique, s, c.model);
        // The bound check decides the row on its own. The text from the full settings check is
        // printed only if this fails, so an accepted row does not claim that the full check found
        // nothing.
        EXPECT_EQ(currentBoundProblem(c.technique, s, c.model).empty(), !c.refused) << problem;
        // A refused current must also be reported by the full settings check, and with the message
        // about the range, so the bound cannot be enforced in one check and missed in the other.
        if (c.refused)
            EXPECT_NE(problem.find("the largest current range of model"), std::string::npos) << problem;
    }
    // Exactly the largest full scale is taken, a little beyond it is not.
    for (std::uint16_t model : {1, 6, 7, 10, 17}) {
        SCOPED_TRACE(model);
        // The limit is read from the model and not written into the test, so the edge is tried on
        // each listed model whatever its ranges are.
        const double largest = largestCurrentMilliamps(model);
        EXPECT_GT(largest, 0);
        CurrentSettings s = currentDefaults(technique::CP, model);
        // std::to_string writes six decimals, so a largest current of 1000 mA is tried as
        // "1000.000000". Equality must pass: the bound is inclusive.
        s.initialI = std::to_string(largest);
        EXPECT_EQ(currentBoundProblem(technique::CP, s, model), "");
        // One per cent over the limit, for example 1010 against 1000, is far enough from the edge
        // that rounding in the text cannot decide the result.
        s.initialI = std::to_string(largest * 1.01);
        EXPECT_NE(currentBoundProblem(technique::CP, s, model), "");
    }
}

}  // namespace
}  // namespace halvex

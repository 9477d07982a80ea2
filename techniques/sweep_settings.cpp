/*
 * Holds the settings of the sweep techniques from their defaults to a run. One table ties summary
 * keys, units and fields to the techniques that write or read them, and writing, reading and range
 * checking of summary lines all walk it. sweepRunRequest takes the finished settings, derives
 * vertices, direction and staircase rate on a copy, checks them, and then fills the option model,
 * the Tuqor and the returned request. Range checks on lines and checks on settings are separate:
 * readSweepSummary stores a whole number without testing its limits, so a caller that wants them
 * tested must also call sweepLinesRangeProblem.
 */
#include "techniques/sweep_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "engine/current_ranges.h"
#include "engine/expbase_logic.h"
#include "engine/filter.h"
#include "engine/option_model.h"
#include "engine/sweep.h"
#include "instrument/tuqor.h"
#include "techniques/summary_lines.h"
#include "techniques/technique_registry.h"

namespace halvex {

namespace {

constexpr std::uint32_t bit(int index) { return 1u << index; }

// These masks overlap in use: SV is a staircase that also runs one way, so linear() and
// staircase() both accept it, while SCV is a staircase with vertices of its own. A new sweep
// technique needs its bit here, or no row of the table applies to it.
constexpr std::uint32_t kCyclic = bit(technique::CV);
constexpr std::uint32_t kLinear = bit(technique::LSV) | bit(technique::Tafel) | bit(technique::DCV);
constexpr std::uint32_t kStaircaseCyclic = bit(technique::SCV);
constexpr std::uint32_t kStaircase = bit(technique::SV);
constexpr std::uint32_t kStairs = kStaircase | kStaircaseCyclic;
constexpr std::uint32_t kEvery = kCyclic | kLinear | kStairs;

// The write order of every sweep summary is the table's order; the rows without writers are the keys
// of other techniques whose controls every technique window has.
const std::vector<SweepSummaryRow> kTable = {
    {"Initial Potential", "mV", SweepField::InitialE, kEvery, kEvery},
    {"Final Potential", "mV", SweepField::FinalE, kEvery, kEvery},
    {"Upper Potential", "mV", SweepField::UpperE, kCyclic | kStaircaseCyclic, kEvery},
    {"Lower Potential", "mV", SweepField::LowerE, kCyclic | kStaircaseCyclic, kEvery},
    {"Step Potential", "uV", SweepField::StepPotential, kStairs, kStairs},
    {"Step Time", "ms", SweepField::StepTime, kStairs, kStairs},
    {"Current Range", "", SweepField::CurrentRange, kEvery, kEvery},
    {"Scan Rate", "mV/s", SweepField::ScanRate, kCyclic | kLinear, kEvery},
    {"Segments", "", SweepField::Segments, kCyclic, kEvery},
    {"Filter Depth", "", SweepField::FilterDepth, kEvery, kEvery},
    {"Potential", "mV", SweepField::InitialE, 0, kEvery},
    {"Charge Limit", "mV", SweepField::QuietTime, 0, kEvery},
    {"Discharge Limit", "mV", SweepField::HoldTime, 0, kEvery},
    {"EXP Time", "ms", SweepField::QuietTime, 0, kEvery},
    {"Initial Time", "s", SweepField::QuietTime, 0, kEvery},
    {"Final Time", "s", SweepField::HoldTime, 0, kEvery},
};

// The filter depth is left out although it is a number, because readSweepSummary forgives a bad
// depth but fails on a bad value of the fields accepted here.
bool takesInteger(SweepField f) {
    return f != SweepField::ScanRate && f != SweepField::CurrentRange && f != SweepField::FilterDepth;
}

// The scan rate and the current range are kept as text and go out unchanged, so a rate read as
// "0.10" is written as "0.10" again.
std::string valueText(const SweepSettings& s, SweepField f) {
    switch (f) {
        case SweepField::InitialE:
            return std::to_string(s.initialE);
        case SweepField::FinalE:
            return std::to_string(s.finalE);
        case SweepField::UpperE:
            return std::to_string(s.upperE);
        case SweepField::LowerE:
            return std::to_string(s.lowerE);
        case SweepField::ScanRate:
            return s.scanRate;
        case SweepField::Segments:
            return std::to_string(s.segments);
        case SweepField::StepPotential:
            return std::to_string(s.stepPotential);
        case SweepField::StepTime:
            return std::to_string(s.stepTime);
        case SweepField::CurrentRange:
            return s.currentRange;
        case SweepField::FilterDepth:
            return std::to_string(s.filterDepth);
        case SweepField::QuietTime:
            return std::to_string(s.quietTime);
        case SweepField::HoldTime:
            return std::to_string(s.holdTime);
    }
    return {};
}

// The scan rate, current range and filter depth fall through to the default and change nothing;
// readSweepSummary stores those three itself.
void setInteger(SweepSettings& s, SweepField f, int v) {
    switch (f) {
        case SweepField::InitialE:
            s.initialE = v;
            break;
        case SweepField::FinalE:
            s.finalE = v;
            break;
        case SweepField::UpperE:
            s.upperE = v;
            break;
        case SweepField::LowerE:
            s.lowerE = v;
            break;
        case SweepField::Segments:
            s.segments = v;
            break;
        case SweepField::StepPotential:
            s.stepPotential = v;
            break;
        case SweepField::StepTime:
            s.stepTime = v;
            break;
        case SweepField::QuietTime:
            s.quietTime = v;
            break;
        case SweepField::HoldTime:
            s.holdTime = v;
            break;
        default:
            break;
    }
}

bool linear(int technique) { return (kLinear | kStaircase) & bit(technique); }
bool staircase(int technique) { return kStairs & bit(technique); }

// One decimal is kept, so a rate under 0.05 becomes "0.0". sweepRunRequest parses this text back,
// which means the run uses the rounded rate.
std::string staircaseRateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", rate);
    return text;
}

}  // namespace

const std::vector<SweepSummaryRow>& sweepSummaryTable() { return kTable; }

// The registry's family decides here, not the masks above; a technique without an entry is no
// sweep.
bool isSweepTechnique(int technique) {
    const TechniqueEntry* entry = techniqueEntry(technique);
    return entry && entry->family == TechniqueFamily::Sweep;
}

// True for SV as well as for the plain linear sweeps.
bool sweepIsLinear(int technique) { return linear(technique); }

// Derives the vertices and the direction of a one-way sweep: initial 0 and final 1000 give lower
// 0, upper 1000, upwards; initial 500 and final -200 give lower -200, upper 500, downwards. Equal
// potentials match neither branch and leave the three fields as they were.
void followInitialAndFinal(SweepSettings& s) {
    if (s.initialE < s.finalE) {
        s.lowerE = s.initialE;
        s.upperE = s.finalE;
        s.sweepUp = true;
    } else if (s.finalE < s.initialE) {
        s.lowerE = s.finalE;
        s.upperE = s.initialE;
        s.sweepUp = false;
    }
}

// Compares the first finite potential with the next finite one that differs from it, so NaN, 5, 5,
// 4 gives false for downwards. An empty or flat curve has no direction.
std::optional<bool> firstDirectionOfCurve(const std::vector<double>& potentials) {
    std::optional<double> first;
    for (double e : potentials) {
        if (!std::isfinite(e)) continue;
        if (!first) {
            first = e;
        } else if (e != *first) {
            return e > *first;
        }
    }
    return std::nullopt;
}

// Returns whether the direction is still a free choice. With lower -500, initial 0 and upper 500
// it is, and sweepUp is kept; an initial potential at or past a vertex can only move away from it.
// If both tests hold, the second one wins and the sweep goes down.
bool applyVertexRule(SweepSettings& s) {
    bool free = true;
    if (s.lowerE >= s.initialE) {
        free = false;
        s.sweepUp = true;
    }
    if (s.initialE >= s.upperE) {
        free = false;
        s.sweepUp = false;
    }
    return free;
}

SweepSettings sweepDefaults(int technique, std::uint16_t model) {
    SweepSettings s;
    const std::vector<std::string> labels = rangeLabels(model);
    // A model without range labels keeps the struct's own currentRange; if that is empty,
    // sweepSettingsProblem refuses the settings.
    if (!labels.empty()) s.currentRange = labels.front();
    if (linear(technique)) {
        // One sweep from Initial E to Final E.
        s.finalE = 1000;
        s.segments = 1;
        // Stands only when the initial potential equals the final one; otherwise
        // followInitialAndFinal on the next line sets the direction.
        s.sweepUp = false;
        followInitialAndFinal(s);
    }
    // Microvolts per millisecond equal mV/s, so 1000 uV over 10 ms is "100.0". The cast keeps the
    // division from dropping the fraction.
    if (staircase(technique))
        s.scanRate = staircaseRateText(static_cast<double>(s.stepPotential) / s.stepTime);
    return s;
}

// The reset has to come first, since it would undo the channel setup and the steps made after it.
// A scan rate that cannot be parsed applies no steps, yet its text is still handed to the option
// model.
void sweepCreation(int technique, std::uint16_t model, TOptionModel& o, SweepSettings& s) {
    o.resetForTechnique();
    if (model == 8 || model == 14) o.setForEightChannels();
    if (staircase(technique)) {
        // A step is a whole number of samples: the sample interval leads.
        o.press(OptionControl::SB2);
        s.scanRate = staircaseRateText(applyStaircase(o, s.stepPotential, s.stepTime));
    } else if (const std::optional<long double> rate = parseScanRate(s.scanRate)) {
        // The cap of 1000000 reaches the steps but not the text, which keeps the rate as given.
        applyScanRate(o, std::min<long double>(*rate, 1000000), technique >= 4);
    }
    o.setScanrateText(s.scanRate);
    // Read back last, so that the settings carry the depth the option model holds after the
    // changes above.
    s.filterDepth = o.value(OptionControl::filter1);
}

// Produces the caller's time line, the experiment type and then the written rows in table order,
// for example "Upper Potential:500mV". Reordering the table therefore reorders the summary.
std::vector<std::string> sweepSummary(int technique, const SweepSettings& settings,
                                      const std::string& timeLine) {
    std::vector<std::string> lines{timeLine};
    const TechniqueEntry* entry = techniqueEntry(technique);
    // The differential sweep is a linear sweep under another caption, and says so.
    const std::string_view name = technique == technique::DCV ? "LSV" : entry ? entry->shortName : "";
    lines.push_back("Experiment Type:" + std::string(name));
    for (const SweepSummaryRow& row : kTable)
        if (row.writers & bit(technique))
            lines.push_back(std::string(row.key) + ":" + valueText(settings, row.field) + row.unit);
    return lines;
}

// Must stay in step with sweepSummary: the same two leading lines, the same writer test and the
// same order.
std::vector<std::string> sweepSummaryKeys(int technique) {
    std::vector<std::string> keys{"Time", "Experiment Type"};
    for (const SweepSummaryRow& row : kTable)
        if (row.writers & bit(technique)) keys.emplace_back(row.key);
    return keys;
}

// Lines without a colon and keys the technique does not read are passed over. Values are stored as
// they are met, so a repeated field takes the last one, and a failure leaves the earlier lines
// already applied. Several keys share a field: "Potential" sets the initial potential just as
// "Initial Potential" does.
bool readSweepSummary(int technique, const std::vector<std::string>& lines, SweepSettings& settings,
                      std::vector<SweepField>* applied, std::string* error) {
    for (const std::string& line : lines) {
        const std::optional<SummaryLine> split = splitSummaryLine(line);
        if (!split) continue;
        const std::string& key = split->key;
        const std::string& value = split->value;
        for (const SweepSummaryRow& row : kTable) {
            if (key != row.key || !(row.readers & bit(technique))) continue;
            const std::string number = numberBeforeUnit(value, row.unit);
            if (row.field == SweepField::ScanRate) {
                settings.scanRate = number;
            } else if (row.field == SweepField::CurrentRange) {
                settings.currentRange = number;
            } else if (row.field == SweepField::FilterDepth) {
                // The depth is a count of samples; a text that is none leaves the depth as it is.
                const std::optional<int> depth = decimalInteger(number);
                // Skips the entry in applied too, so the caller does not see the depth as read.
                if (!depth) continue;
                settings.filterDepth = *depth;
            } else if (takesInteger(row.field)) {
                // Blanks are not dropped here: "Upper Potential: 500mV" yields " 500", which is
                // refused, as is an empty value.
                const std::optional<int> converted = decimalInteger(number);
                if (!converted) {
                    if (error) *error = "'" + number + "' is not a valid integer value";
                    return false;
                }
                setInteger(settings, row.field, *converted);
            }
            if (applied) applied->push_back(row.field);
        }
    }
    return true;
}

// Gives the inclusive limits of a field, symmetric about zero for potentials when the model has a
// limit. Without one, the initial and final potentials may span nearly the whole int range, but
// the vertices stay within 9999 either way. The scan rate and the current range have no entry and
// yield nothing.
std::optional<SweepFieldRange> sweepFieldRange(SweepField field, std::uint16_t model) {
    constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
    const std::optional<int> limit = modelRanges(model).potentialLimit;
    switch (field) {
        case SweepField::InitialE:
        case SweepField::FinalE:
            if (limit) return SweepFieldRange{-*limit, *limit};
            return SweepFieldRange{-kIntMax, kIntMax};
        case SweepField::UpperE:
        case SweepField::LowerE:
            if (limit) return SweepFieldRange{-*limit, *limit};
            return SweepFieldRange{-9999, 9999};
        case SweepField::Segments:
            return SweepFieldRange{2, 255};
        case SweepField::StepPotential:
            return SweepFieldRange{-10000000, 10000000};
        case SweepField::StepTime:
            return SweepFieldRange{1, 20000000};
        case SweepField::QuietTime:
        case SweepField::HoldTime:
            return SweepFieldRange{0, kIntMax};
        case SweepField::FilterDepth:
            return SweepFieldRange{0, TFilter::kHistorySize};
        default:
            return std::nullopt;
    }
}

// Returns the first problem in line order and changes no settings. It is stricter than
// readSweepSummary about the filter depth, where a text that is no whole number is reported here
// but ignored there.
std::string sweepLinesRangeProblem(int technique, std::uint16_t model,
                                   const std::vector<std::string>& lines) {
    for (const std::string& text : lines) {
        const std::optional<SummaryLine> line = splitSummaryLine(text);
        if (!line) continue;
        for (const SweepSummaryRow& row : kTable) {
            if (line->key != row.key || !(row.readers & bit(technique))) continue;
            const std::string number = numberBeforeUnit(line->value, row.unit);
            if (row.field == SweepField::CurrentRange) {
                const std::vector<std::string> labels = rangeLabels(model);
                // The label must match exactly, blanks included; a match needs no numeric check,
                // so the search moves on.
                if (std::find(labels.begin(), labels.end(), number) != labels.end()) continue;
                std::string listed;
                for (const std::string& label : labels) listed += (listed.empty() ? "" : ", ") + label;
                return parameterProblem(
                    line->key, number, "one of the ranges of model " + std::to_string(model) + ": " + listed);
            }
            const std::optional<SweepFieldRange> range = sweepFieldRange(row.field, model);
            // The scan rate ends up here; sweepSettingsProblem judges it instead.
            if (!range) continue;
            std::string problem =
                wholeNumberProblem(line->key, number, row.unit, range->minimum, range->maximum);
            if (!problem.empty()) return problem;
        }
    }
    return {};
}

bool sweepSettingsValid(int technique, const SweepSettings& s) {
    return sweepSettingsProblem(technique, s).empty();
}

std::string sweepSettingsProblem(int technique, const SweepSettings& s) {
    // The sweep divides by the scan rate: one that is not a number, or not above zero, has no sweep.
    const std::optional<long double> rate = parseScanRate(s.scanRate);
    if (staircase(technique)) {
        // A staircase's rate is its step potential over its step time.
        if (s.stepTime <= 0)
            return parameterProblem("Step Time", std::to_string(s.stepTime) + " ms", "a number above 0");
        // The step time is already known to be positive, so a rate that is missing or not above
        // zero is blamed on the step potential.
        if (!rate || !(*rate > 0))
            return parameterProblem("Step Potential", std::to_string(s.stepPotential) + " uV",
                                    "a number above 0");
    } else if (!rate || !(*rate > 0)) {
        // Three cases are shown differently: an empty rate as nothing, a parsed one such as "-5"
        // as "-5 mV/s", and text that did not parse in quotes.
        const bool number = rate.has_value();
        return parameterProblem("Scan Rate",
                                s.scanRate.empty() ? ""
                                : number           ? s.scanRate + " mV/s"
                                                   : '"' + s.scanRate + '"',
                                "a number above 0");
    }
    // Equal vertices are refused as well, since they leave no span to sweep.
    if (!(s.lowerE < s.upperE)) {
        // The linear windows take their vertices from the initial and final potentials.
        if (linear(technique))
            return parameterProblem(
                "Final Potential", std::to_string(s.finalE) + " mV",
                "other than the Initial Potential (" + std::to_string(s.initialE) + " mV)");
        return parameterProblem("Lower Potential", std::to_string(s.lowerE) + " mV",
                                "below the Upper Potential (" + std::to_string(s.upperE) + " mV)");
    }
    if (s.currentRange.empty())
        return parameterProblem("Current Range", "", "one of the instrument's ranges");
    return {};
}

// Works on a copy, so the caller's settings stay as they were; the option model does not, because
// a staircase changes it before the check that may refuse the run. On a refusal the result is
// empty and problem, if given, holds the message.
std::optional<RunRequest> sweepRunRequest(int technique, const SweepSettings& s, TOptionModel& o, Tuqor& uqor,
                                          std::uint16_t model, double* scanRateOut, std::string* problem) {
    SweepSettings settings = s;
    // Vertices come first, because the vertex rule compares the initial potential with them. Its
    // return value is not needed here, just the direction it forces.
    if (linear(technique)) followInitialAndFinal(settings);
    applyVertexRule(settings);
    if (staircase(technique))
        settings.scanRate = staircaseRateText(applyStaircase(o, settings.stepPotential, settings.stepTime));
    // Has to precede the parse below, which dereferences the rate without a test and relies on
    // this check having found one.
    if (std::string wrong = sweepSettingsProblem(technique, settings); !wrong.empty()) {
        if (problem) *problem = std::move(wrong);
        return std::nullopt;
    }

    // Six segments give 4, and the linear default of 1 gives -1.
    uqor.middleRepeats = settings.segments - 2;
    // The steps come from the scan rate (the staircases' rate is their steps'), as the scan-rate handler
    // makes them.
    long double rate = *parseScanRate(settings.scanRate);
    rate = std::min<long double>(rate, 1000000);
    applyScanRate(o, rate, technique >= 4);
    o.setScanrateText(settings.scanRate);
    // Reports the capped rate: settings asking for 2000000 run at 1000000, while the option
    // model's text still says 2000000.
    if (scanRateOut) *scanRateOut = static_cast<double>(rate);

    SweepParameters sweep;
    sweep.initial = settings.initialE;
    sweep.final = settings.finalE;
    sweep.upper = settings.upperE;
    sweep.lower = settings.lowerE;
    sweep.scanRate = static_cast<double>(rate);
    sweep.sweepUp = settings.sweepUp;
    sweep.middleRepeats = uqor.middleRepeats;
    // Passed as a magnitude; the direction travels in sweepUp.
    sweep.pointStepMicrovolts = std::abs(settings.pointStep);

    RunRequest r;
    // Called after applyScanRate, so that the option model it receives already holds the steps for
    // this rate.
    r.programme = programSweep(uqor, o, sweep, settings.segments);
    // A label the model does not list leaves rangeIndex at the request's default without an error;
    // sweepLinesRangeProblem is the check that names such a label.
    const std::vector<std::string> labels = rangeLabels(model);
    // Some models list a label twice: the last one is the range the summary was written from.
    for (std::size_t i = labels.size(); i-- > 0;)
        if (labels[i] == settings.currentRange) {
            r.rangeIndex = static_cast<int>(i);
            break;
        }
    // Millivolts to volts, 500 to 0.5; the floating divisor keeps the fraction.
    r.initialVolts = settings.initialE / 1000.0;
    r.dummy = settings.dummy;
    r.quietSeconds = settings.quietTime;
    r.holdSeconds = settings.holdTime;
    r.finalHold = settings.holdTime != 0;
    const TechniqueEntry* entry = techniqueEntry(technique);
    r.absoluteCurrent = entry && entry->absoluteCurrent;
    const std::int64_t adInterval = o.value(OptionControl::ADinterval);
    // Integer division, so an interval of 500 gives 2; the test guards against dividing by zero.
    r.phaseOrigin = adInterval > 0 ? 1200 / adInterval : 0;
    return r;
}

}  // namespace halvex

/*
 * Turns the typed settings of the techniques that control the current into what a run needs:
 * option values, a checked setpoint, a waveform programme and an acquisition set up to read it.
 * Defaults and currentCreation fill the settings and options, currentSettingsProblem checks the
 * texts, and currentRunRequest then writes the times into the options and builds the programme
 * from them. One table drives both the writing and the reading of the summary, so a field's key
 * and unit are the same in both directions. The same fields change meaning with the technique: for
 * charge-discharge the two times are limits in mV, and for the emulated galvanostat the currents
 * are in uA.
 */
#include "techniques/current_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/current_ranges.h"
#include "engine/expbase_logic.h"
#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "techniques/step_settings.h"
#include "techniques/summary_lines.h"
#include "techniques/technique_registry.h"

namespace halvex {

namespace {

// The technique's number is the bit's position, so it must lie from 0 to 31 for the shift to be
// defined.
constexpr std::uint32_t bit(int index) { return 1u << index; }
constexpr std::uint32_t kCP = bit(technique::CP), kEt = bit(technique::Et), kCDC = bit(technique::CDC),
                        kECP = bit(technique::ECP);

// One order serves all four: the charge-discharge curve's currents and limits take the places of the
// stages', the E~t curve's stop condition that of the last stage, the emulated galvanostat counts in uA.
const std::vector<CurrentSummaryRow> kTable = {
    {"Initial Current", "mA", CurrentField::InitialI, kCP | kEt},
    {"Initial Current", "uA", CurrentField::InitialI, kECP},
    {"Charge Current", "mA", CurrentField::InitialI, kCDC},
    {"Initial Time", "ms", CurrentField::InitialTime, kCP | kEt | kECP},
    {"Charge Limit", "mV", CurrentField::InitialTime, kCDC},
    {"Stop Condition", "mV", CurrentField::StopCondition, kEt},
    {"Final Current", "mA", CurrentField::FinalI, kCP},
    {"Final Current", "uA", CurrentField::FinalI, kECP},
    {"Discharge Current", "mA", CurrentField::FinalI, kCDC},
    {"Final Time", "ms", CurrentField::FinalTime, kCP | kECP},
    {"Discharge Limit", "mV", CurrentField::FinalTime, kCDC},
    {"Potential Max", "mV", CurrentField::MaxE, kCP | kEt},
    {"Max E", "mV", CurrentField::MaxE, kCDC | kECP},
    {"Potential Min", "mV", CurrentField::MinE, kCP | kEt},
    {"Min E", "mV", CurrentField::MinE, kCDC | kECP},
    // The sample interval is in microseconds; the line says "ms" as it always has.
    {"Sample Interval", "ms", CurrentField::SampleInterval, kCP | kEt | kECP},
    {"Sample Interval", "us", CurrentField::SampleInterval, kCDC},
    {"Cycles", "", CurrentField::Cycles, kCP | kEt | kECP},
    {"Filter Depth", "", CurrentField::FilterDepth, kCP | kEt | kCDC},
};

// Current and potential fields go out as the text that was typed, so nothing is lost by a
// conversion; the integer fields are formatted here. The unit is not included: currentSummary adds
// it from the row.
std::string valueText(const CurrentSettings& s, CurrentField f) {
    switch (f) {
        case CurrentField::InitialI:
            return s.initialI;
        case CurrentField::InitialTime:
            return std::to_string(s.initialTime);
        // With stopCondition 0 and stopE "800" this gives " E>800"; other values of stopCondition
        // give "<", and currentSummary leaves the line out unless the value is 0 or 2.
        case CurrentField::StopCondition:
            // A blank before the E, as the summary has always been read: its third character is the choice.
            return std::string(s.stopCondition == 0 ? " E>" : " E<") + s.stopE;
        case CurrentField::FinalI:
            return s.finalI;
        case CurrentField::FinalTime:
            return std::to_string(s.finalTime);
        case CurrentField::MaxE:
            return s.maxE;
        case CurrentField::MinE:
            return s.minE;
        case CurrentField::SampleInterval:
            return std::to_string(s.sampleInterval);
        case CurrentField::Cycles:
            return std::to_string(s.cycles);
        case CurrentField::FilterDepth:
            return std::to_string(s.filterDepth);
    }
    return {};
}

// Saturates at the ends of the 32-bit range, where a plain cast would wrap a large positive level
// into a negative one.
std::int32_t clampCode(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The count is passed in, not worked out here, so the message shows the very number that was
// refused: 20000 ms at 200 us is 100000 sample intervals.
std::string tooLong(const char* name, int milliseconds, std::int64_t count, std::int64_t ad) {
    return std::string(name) + ": " + std::to_string(milliseconds) + " ms is " + std::to_string(count) +
           " sample intervals of " + std::to_string(ad) + " us; the instrument holds at most " +
           std::to_string(kMaxStepCount) + " a stage. Shorten the time or lengthen the sample interval.";
}

// Text that is not a number counts as 0, so callers that must tell the two apart check with
// currentNumber first. No unit is converted: for the emulated galvanostat the result is in uA.
double milliamps(const std::string& text) { return currentNumber(text).value_or(0); }

}  // namespace

const std::vector<CurrentSummaryRow>& currentSummaryTable() { return kTable; }

// A number the registry does not know gives no entry and so false.
bool isCurrentTechnique(int technique) {
    const TechniqueEntry* entry = techniqueEntry(technique);
    return entry && (entry->family == TechniqueFamily::Current || entry->family == TechniqueFamily::Emulated);
}

// Fields not set here keep the initial values of CurrentSettings.
CurrentSettings currentDefaults(int technique, std::uint16_t model) {
    CurrentSettings s;
    if (technique == technique::Et) {
        // No second stage by default: neither a time nor a current for it.
        s.finalTime = 0;
        s.finalI = "0";
    } else if (technique == technique::CDC) {
        // For charge-discharge these are limits in mV, not times: charge up to 4200 mV, discharge
        // down to 1000 mV.
        s.initialTime = 4200;
        s.finalTime = 1000;
    } else if (technique == technique::ECP) {
        // 100000 us is 100 ms, the same as the tick that currentRunRequest gives the emulated
        // galvanostat.
        s.sampleInterval = 100000;
        const std::vector<std::string> labels = rangeLabels(model);
        if (!labels.empty()) s.currentRange = labels.front();
    }
    return s;
}

// Sets the sample interval before the two stage counts, because the counts are numbers of those
// intervals. For charge-discharge the "times" are limits in mV and pass through the same
// conversion; currentProgramme does not rely on them for the length of the charge.
void applyCurrentTimes(int technique, TOptionModel& o, const CurrentSettings& s) {
    if (technique == technique::ECP) {
        // The control loop times the stages; the programme only needs to last them, sampled at 200 us.
        o.set(OptionControl::ADinterval, 200);
    } else if (s.sampleInterval > 0) {
        // An interval of 0 or less is ignored and the one already in the options stays.
        o.set(OptionControl::ADinterval, s.sampleInterval);
    }
    // Read back from the options, not from the settings, so the counts fit the interval in force,
    // also where the emulated galvanostat or an ignored setting makes it differ from
    // s.sampleInterval.
    const std::int64_t ad = o.value(OptionControl::ADinterval);
    o.set(OptionControl::Times1, intervalsOf(s.initialTime, ad));
    o.set(OptionControl::Times2, intervalsOf(s.finalTime, ad));
}

// Prepares the options for a newly chosen technique. The reset has to come first, or it could undo
// the channel, step and time settings that follow.
void currentCreation(int technique, std::uint16_t model, TOptionModel& o, CurrentSettings& s) {
    o.resetForTechnique();
    if (model == 8 || model == 14) o.setForEightChannels();
    o.setForSteps();
    applyCurrentTimes(technique, o, s);
    o.set(OptionControl::filter1, 4);
    // The settings take the depth from the options, so the summary's "Filter Depth" line agrees
    // with what was set there.
    s.filterDepth = o.value(OptionControl::filter1);
}

// Blanks and tabs around the number are dropped; an empty or blank text gives nothing. So " 1e-3 "
// is 0.001, while "1.5mA" fails at the "m".
std::optional<double> currentNumber(const std::string& text) {
    std::size_t b = text.find_first_not_of(" \t");
    std::size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    const std::string t = text.substr(b, e - b + 1);
    // A decimal number with "." as its point: no hexadecimal, no "inf" or "nan".
    for (char c : t)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The characters alone do not make a number: "1-2" passes the loop, but strtod stops after the
    // 1, so the end must be reached. An overflow such as "1e999" gives infinity and is refused
    // too.
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The result is in mA, the full scale being divided by 1000.
double largestCurrentMilliamps(std::uint16_t model) {
    // The lowest range code is the largest range.
    double largest = rangeFullScale(modelRanges(model).firstCode) / 1000;
    // The power booster drives up to 1 A through its own shunt.
    if (model == 9 || model == 10 || model == 11) largest = std::max(largest, 1000.0);
    return largest;
}

// Checks the size of both currents against the model's largest range, whatever their sign; a
// current equal to the limit passes. The limit is brought to the unit of the fields: 250 mA
// becomes 250000 for the emulated galvanostat.
std::string currentBoundProblem(int technique, const CurrentSettings& s, std::uint16_t model) {
    const bool ecp = technique == technique::ECP;
    // The emulated galvanostat counts in uA.
    const double scale = ecp ? 1000 : 1;
    const double largest = largestCurrentMilliamps(model) * scale;
    // The names follow the keys of the summary table, so a message names the field as the summary
    // does.
    const std::pair<const std::string*, const char*> currents[] = {
        {&s.initialI, technique == technique::CDC ? "Charge Current" : "Initial Current"},
        {&s.finalI, technique == technique::CDC ? "Discharge Current" : "Final Current"}};
    for (const auto& [text, name] : currents) {
        const std::optional<double> value = currentNumber(*text);
        // Text that is not a number is passed over here, since currentSettingsProblem reports it
        // before it calls this check.
        if (!value || std::fabs(*value) <= largest) continue;
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", largest);
        const std::string unit = ecp ? " uA" : " mA";
        return parameterProblem(name, *text + unit,
                                "at most " + std::string(limit) + unit +
                                    " either way: the largest current range of model " +
                                    std::to_string(model));
    }
    return {};
}

// Returns the first problem found, or an empty text when the settings can be run. The order
// matters: both currents are known to be numbers before ecpRequest takes their values, and
// currentRunRequest relies on the same for the two potentials.
std::string currentSettingsProblem(int technique, const CurrentSettings& s, std::uint16_t model) {
    const bool ecp = technique == technique::ECP;
    const char* unit = ecp ? " uA" : " mA";
    const std::pair<const std::string*, const char*> currents[] = {
        {&s.initialI, technique == technique::CDC ? "Charge Current" : "Initial Current"},
        {&s.finalI, technique == technique::CDC ? "Discharge Current" : "Final Current"}};
    for (const auto& [text, name] : currents)
        if (!currentNumber(*text))
            return parameterProblem(name, '"' + *text + '"', std::string("a number of") + unit);
    for (const auto& [text, name] :
         {std::pair{&s.maxE, ecp || technique == technique::CDC ? "Max E" : "Potential Max"},
          std::pair{&s.minE, ecp || technique == technique::CDC ? "Min E" : "Potential Min"}})
        if (!currentNumber(*text)) return parameterProblem(name, '"' + *text + '"', "a number of mV");
    // The stop potential matters only to the E~t curve, and stopCondition 1 stands for no
    // condition, so its text may then be anything.
    if (technique == technique::Et && s.stopCondition != 1 && !currentNumber(s.stopE))
        return parameterProblem("Stop Condition", '"' + s.stopE + '"', "a number of mV");
    // The emulated galvanostat meets this bound further down, after its own checks, so that a
    // current outside its decades gets the message about those.
    if (!ecp)
        if (std::string bound = currentBoundProblem(technique, s, model); !bound.empty()) return bound;
    if (ecp) {
        const std::optional<EcpRequest> r = ecpRequest(*currentNumber(s.initialI), *currentNumber(s.finalI));
        if (!r)
            return parameterProblem("Initial Current", s.initialI + " uA",
                                    "a current other than 0 in one stage");
        // By the message's figures, 2.5 times the larger current must be from 0.025 to 25000 uA,
        // so that current itself may be from 0.01 to 10000 uA.
        if (r->exponent < 0 || r->exponent > 5)
            return parameterProblem(
                "Initial Current", s.initialI + " uA",
                "within the current ranges: 2.5 times the larger current from 0.025 to 25000 uA");
        if (std::string bound = currentBoundProblem(technique, s, model); !bound.empty()) return bound;
        if (s.currentRange.empty()) return parameterProblem("Current Range", "", "one of the ranges listed");
    }
    return {};
}

// The emulated galvanostat's levels and range come from ecpRequest, the others' from the model's
// own conversion with the constants in k.
CurrentSetpoint currentSetpointOf(int technique, const CurrentSettings& s, std::uint16_t model,
                                  const SetpointConstants& k) {
    if (technique == technique::ECP) {
        CurrentSetpoint out;
        // Without a request, as when both currents are 0, the setpoint keeps its initial values.
        if (const std::optional<EcpRequest> r = ecpRequest(milliamps(s.initialI), milliamps(s.finalI))) {
            out.startMicrovolts = r->startSetpoint;
            out.endMicrovolts = r->endSetpoint;
            // The clamp keeps the exponent within the byte; settings that passed
            // currentSettingsProblem are already within 0 to 5.
            out.range = static_cast<std::uint8_t>(std::clamp(r->exponent, 0, 255));
        }
        return out;
    }
    return currentSetpoint(model, milliamps(s.initialI), milliamps(s.finalI), k);
}

// The time line comes first, then the type, then the table's rows in their order. Key, value and
// unit are joined with no blank, as in "Initial Time:5000ms", and readCurrentSummary takes them
// apart again.
std::vector<std::string> currentSummary(int technique, const CurrentSettings& s,
                                        const std::string& timeLine) {
    std::vector<std::string> lines{timeLine};
    const TechniqueEntry* entry = techniqueEntry(technique);
    lines.push_back("Experiment Type:" + std::string(entry ? entry->shortName : ""));
    for (const CurrentSummaryRow& row : kTable) {
        if (!(row.techniques & bit(technique))) continue;
        // The E~t curve names its stop condition only when it has one.
        if (row.field == CurrentField::StopCondition && s.stopCondition != 0 && s.stopCondition != 2)
            continue;
        lines.push_back(std::string(row.key) + ":" + valueText(s, row.field) + row.unit);
    }
    return lines;
}

// The keys a technique's summary can hold. "Stop Condition" is among them for the E~t curve even
// when currentSummary leaves the line out.
std::vector<std::string> currentSummaryKeys(int technique) {
    std::vector<std::string> keys{"Time", "Experiment Type"};
    for (const CurrentSummaryRow& row : kTable)
        if (row.techniques & bit(technique)) keys.emplace_back(row.key);
    return keys;
}

// Reads lines in any order into the settings; a key the technique does not have is skipped, and a
// repeated key takes its last value. On false the fields read before the bad line are already
// changed in s, so a caller that needs all or nothing must work on a copy. The list in applied is
// added to, not cleared.
bool readCurrentSummary(int technique, const std::vector<std::string>& lines, CurrentSettings& s,
                        std::vector<CurrentField>* applied, std::string* error) {
    for (const std::string& line : lines) {
        const std::optional<SummaryLine> split = splitSummaryLine(line);
        if (!split) continue;
        const std::string& key = split->key;
        const std::string& value = split->value;
        for (const CurrentSummaryRow& row : kTable) {
            // The mask picks the row and with it the unit: "Initial Current" is read with "uA" for
            // the emulated galvanostat and with "mA" for the others that have it.
            if (key != row.key || !(row.techniques & bit(technique))) continue;
            std::string text = numberBeforeUnit(value, row.unit);
            switch (row.field) {
                // The text of a current or potential is stored unchecked; currentSettingsProblem
                // judges it before a run.
                case CurrentField::InitialI:
                    s.initialI = text;
                    break;
                case CurrentField::FinalI:
                    s.finalI = text;
                    break;
                case CurrentField::MaxE:
                    s.maxE = text;
                    break;
                case CurrentField::MinE:
                    s.minE = text;
                    break;
                case CurrentField::StopCondition:
                    // The written form has a blank before the E; the form without it, which earlier
                    // versions of the program wrote, is read as well.
                    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
                    // A condition in another form is left out without failing, and the continue
                    // also passes over the note in applied. " E<300" gives stopCondition 2 and
                    // stopE "300".
                    if (text.size() < 2 || text[0] != 'E' || (text[1] != '>' && text[1] != '<')) continue;
                    s.stopCondition = text[1] == '>' ? 0 : 2;
                    s.stopE = text.substr(2);
                    break;
                case CurrentField::FilterDepth: {
                    const std::optional<int> depth = decimalInteger(text);
                    // Unlike the integers below, an unreadable filter depth does not fail the
                    // whole summary; the old depth stays.
                    if (!depth) continue;
                    s.filterDepth = *depth;
                    break;
                }
                // The integer fields InitialTime, FinalTime, SampleInterval and Cycles; one that
                // cannot be read ends the reading.
                default: {
                    const std::optional<int> v = decimalInteger(text);
                    if (!v) {
                        if (error) *error = "'" + text + "' is not a valid integer value";
                        return false;
                    }
                    if (row.field == CurrentField::InitialTime) s.initialTime = *v;
                    if (row.field == CurrentField::FinalTime) s.finalTime = *v;
                    if (row.field == CurrentField::SampleInterval) s.sampleInterval = *v;
                    if (row.field == CurrentField::Cycles) s.cycles = *v;
                    break;
                }
            }
            if (applied) applied->push_back(row.field);
        }
    }
    return true;
}

// Builds the one block that plays the two levels, or a refusal text and no block when the counts
// do not fit. k is the number of codes in a millivolt. The interval, counts and timer word are
// read from o, so applyCurrentTimes has to run before this.
WaveformProgramme currentProgramme(int technique, const CurrentSettings& s, const CurrentSetpoint& sp,
                                   const TOptionModel& o, std::int32_t k) {
    WaveformProgramme out;
    const std::int64_t ad = o.value(OptionControl::ADinterval);
    const std::uint32_t timer = o.tunit();
    // 64-bit products: a setpoint of volts in microvolts times the codes of a millivolt.
    const std::int64_t start = sp.startMicrovolts * k / 1000;
    // The second level is given as a step from the first. With k = 100, a start of 500000 uV and
    // an end of 200000 uV give a start of 50000 codes and a stepA of -30000; stepB is the
    // opposite, so each cycle begins again at the first level.
    const std::int64_t stepA =
        technique == technique::CDC
            ? 0
            : roundEven(static_cast<double>(sp.endMicrovolts - sp.startMicrovolts) * k / 1000);
    // The longer of the option's count and the settings' own is played, so a stage is not shorter
    // than the time typed.
    const std::int64_t t1 = std::max(o.value(OptionControl::Times1), intervalsOf(s.initialTime, ad));
    const std::int64_t t2 = std::max(o.value(OptionControl::Times2), intervalsOf(s.finalTime, ad));
    // Charge-discharge is open-ended, the emulated galvanostat is not, and the other two are when
    // asked not to stop or when the first time is 0.
    const bool open =
        technique == technique::CDC || (technique != technique::ECP && (s.noStop || s.initialTime == 0));
    protocol::WaveformBlock b;
    b.mode = 1;
    b.start = clampCode(start);
    b.stepA = clampCode(stepA);
    b.stepB = clampCode(-stepA);
    b.timerWord = timer;
    b.repeat = 1;
    if (technique == technique::CDC) {
        // The first phase never ends: the last one's count (the discharge limit read as a time) is
        // never played.
        b.countA = b.cycles = static_cast<std::uint16_t>(kMaxStepCount);
        // The clamp keeps the count within 16 bits, as a limit in mV turned into intervals can be
        // of any size.
        b.countB = static_cast<std::uint16_t>(std::clamp<std::int64_t>(t2, 1, kMaxStepCount));
        out.blocks.push_back(b);
        return out;
    }
    // Checked before the open-ended case, so a final time that is too long is refused there as
    // well.
    if (t2 > kMaxStepCount) {
        out.refusal =
            tooLong(technique == technique::CDC ? "Sample Interval" : "Final Time", s.finalTime, t2, ad);
        return out;
    }
    // The upper end was checked above; only a negative count needs raising, so that it does not
    // wrap in 16 bits.
    b.countB = static_cast<std::uint16_t>(std::max<std::int64_t>(t2, 0));
    if (open) {
        // 65535 periods of 65535 cycles: the instrument holds the first level until it is stopped.
        b.countA = static_cast<std::uint16_t>(kMaxStepCount);
        b.cycles = static_cast<std::uint16_t>(kMaxStepCount);
        out.blocks.push_back(b);
        return out;
    }
    if (t1 > kMaxStepCount) {
        out.refusal = tooLong("Initial Time", s.initialTime, t1, ad);
        return out;
    }
    // countA and cycles both at kMaxStepCount are the pattern of the open-ended block above, so a
    // run meant to end may not have that many cycles with a stage of that length. The range check
    // also makes the 16-bit cast below exact.
    if (s.cycles < 1 || s.cycles > kMaxStepCount ||
        (s.cycles == kMaxStepCount && (t1 == kMaxStepCount || t2 == kMaxStepCount))) {
        out.refusal = "Cycles: " + std::to_string(s.cycles) + "; the instrument repeats the stages 1 to " +
                      std::to_string(kMaxStepCount - 1) + " times.";
        return out;
    }
    b.countA = static_cast<std::uint16_t>(t1);
    b.cycles = static_cast<std::uint16_t>(s.cycles);
    out.blocks.push_back(b);
    // Two stages of 25000 intervals in 2 cycles make 100000 samples. The open-ended blocks return
    // earlier and leave samples at its initial value, as their length is not known.
    out.samples = (t1 + t2) * s.cycles;
    return out;
}

// Checks the settings before it touches the options, so on a problem o is unchanged and the text
// goes to problem, if given. A refusal by currentProgramme does not end up there: it travels
// inside the returned request's programme.
std::optional<RunRequest> currentRunRequest(int technique, const CurrentSettings& s, TOptionModel& o,
                                            const Tuqor& uqor, std::uint16_t model, bool sendSetpoint,
                                            std::string* problem) {
    if (const std::string why = currentSettingsProblem(technique, s, model); !why.empty()) {
        if (problem) *problem = why;
        return std::nullopt;
    }
    applyCurrentTimes(technique, o, s);
    o.setStepPacing();
    const CurrentSetpoint sp = currentSetpointOf(technique, s, model, SetpointConstants::of(uqor));
    RunRequest r;
    r.programme = currentProgramme(technique, s, sp, o, uqor.codesPerMV);
    r.dummy = s.dummy;
    StepStart step;
    step.range = StepStart::Range::Keep;
    CurrentStart current;
    // The output before the programme: the programme's own first level, so nothing jumps.
    current.presetVolts = static_cast<double>(sp.startMicrovolts) / 1000000.0;
    // Both potentials can be dereferenced because currentSettingsProblem has found them to be
    // numbers.
    current.potentialRange = potentialRangeIndex(model, *currentNumber(s.maxE), *currentNumber(s.minE));
    if (technique == technique::CDC) {
        current.kind = CurrentStart::Kind::ChargeDischarge;
        current.setpoint = sp;
        // The larger of the two currents decides, whatever its sign: 30 mA and -5 mA give 30,
        // which is over 20; exactly 20 mA does not count.
        current.shunt1A = std::max(std::fabs(milliamps(s.initialI)), std::fabs(milliamps(s.finalI))) > 20;
    } else if (technique == technique::ECP) {
        current.kind = CurrentStart::Kind::Emulated;
        // The emulated galvanostat passes no potential range, so the one worked out above is
        // dropped.
        current.potentialRange.reset();
        step.tickMs = 100;
    } else {
        // Only the chronopotentiometric and E~t runs depend on sendSetpoint; charge-discharge has
        // its setpoint in any case.
        if (sendSetpoint) current.setpoint = sp;
        current.openCircuit = technique == technique::Et && s.dummy;
    }
    // These are copies, so current has to be complete before it goes into step, and step before it
    // goes into r.
    step.current = current;
    r.step = step;
    return r;
}

// Charge-discharge has its extra state from the start; the emulated galvanostat gets a plain
// record, which configureCurrentAcquisition leaves alone.
std::unique_ptr<Acquisition> currentAcquisition(int technique) {
    if (technique == technique::ECP) return std::make_unique<RecordAcquisition>();
    auto a = std::make_unique<PotentialAcquisition>();
    if (technique == technique::CDC) a->chargeDischarge.emplace();
    return a;
}

// Must be given the setpoint and options the programme was built from, since the readback takes
// its levels and stage lengths from them.
void configureCurrentAcquisition(Acquisition& acquisition, int technique, const CurrentSettings& s,
                                 const CurrentSetpoint& sp, const TOptionModel& o, const Tuqor& uqor,
                                 std::uint16_t model) {
    auto* a = dynamic_cast<PotentialAcquisition*>(&acquisition);
    if (!a) return;
    a->readback = PotentialReadback::of(uqor, model);
    a->readback.startVolts = static_cast<double>(sp.startMicrovolts) / 1000000.0;
    a->readback.endVolts = static_cast<double>(sp.endMicrovolts) / 1000000.0;
    // The first stage counts at least one interval and the second may have none.
    a->readback.times1 = std::max<std::int64_t>(o.value(OptionControl::Times1), 1);
    a->readback.times2 = std::max<std::int64_t>(o.value(OptionControl::Times2), 0);
    a->readback.openEnded = technique == technique::CDC || s.noStop || s.initialTime == 0;
    // Cleared first, so a stop condition from earlier settings does not stay for a technique
    // without one.
    a->stop = PotentialStop{};
    // The stop potential is typed in mV and compared in volts: "800" becomes 0.8.
    if (technique == technique::Et) a->stop = {s.stopCondition, currentNumber(s.stopE).value_or(0) / 1000};
    if (technique == technique::CDC) {
        a->chargeLimitMv = s.initialTime;
        a->dischargeLimitMv = s.finalTime;
        a->segments = s.cycles;
        // The charge current is the programme's own first level; the discharge the last stage's, turned
        // round.
        // The discharge current is the last stage's turned round, set as that current's own setpoint
        // (the booster's offset is taken off a negative setpoint as off a positive one).
        a->chargeVolts = a->readback.startVolts;
        // The same negated current is given for both levels, so the start level alone is the
        // discharge setpoint: a finalI of "5" asks for -5 mA.
        const CurrentSetpoint back =
            currentSetpoint(model, -milliamps(s.finalI), -milliamps(s.finalI), SetpointConstants::of(uqor));
        a->dischargeVolts = static_cast<double>(back.startMicrovolts) / 1000000.0;
        // Existing charge-discharge state is kept; it is made here only for an acquisition that
        // came without it.
        if (!a->chargeDischarge) a->chargeDischarge.emplace();
    }
}

// The times stay in ms and are not turned into sample intervals, because the control loop and not
// the waveform times these stages. The currents are in uA, as typed, and a text that is not a
// number becomes 0.
EcpSchedule ecpSchedule(const CurrentSettings& s) {
    EcpSchedule e;
    e.firstMs = s.initialTime;
    e.lastMs = s.finalTime;
    e.cycles = s.cycles;
    e.firstCurrent = milliamps(s.initialI);
    e.lastCurrent = milliamps(s.finalI);
    return e;
}

}  // namespace halvex

/*
 * Converts the potentials, times and cycles of the step techniques into waveform blocks for the
 * instrument, and into and out of the text lines of a data file. One table, kTable, drives the
 * writing, the key list, the range check and the reading of those lines. For a run, stepRunRequest
 * first stores the times in the option model as counts of sample intervals, and stepProgramme then
 * reads the counts back and builds either blocks or a refusal text. That order matters, since the
 * programme is built from what the options hold.
 */
#include "techniques/step_settings.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

#include "engine/current_ranges.h"
#include "engine/expbase_logic.h"
#include "engine/filter.h"
#include "engine/option_model.h"
#include "engine/step_acquisition.h"
#include "instrument/tuqor.h"
#include "techniques/summary_lines.h"
#include "techniques/technique_registry.h"

namespace halvex {

namespace {

// Makes a mask bit from a technique index, which has to lie between 0 and 31 for the shift to be
// defined.
constexpr std::uint32_t bit(int index) { return 1u << index; }
constexpr std::uint32_t kCA = bit(technique::CA), kCC = bit(technique::CC), kIt = bit(technique::It),
                        kTCA = bit(technique::TCA);
constexpr std::uint32_t kStages = kCA | kCC | kTCA;
constexpr std::uint32_t kEvery = kStages | kIt;

// One order serves all four: the I~t curve's one potential and its experiment time take the places of
// the first stage's.
const std::vector<StepSummaryRow> kTable = {
    {"Initial Potential", "mV", StepField::InitialE, kStages},
    {"Potential", "mV", StepField::InitialE, kIt},
    {"Initial Time", "ms", StepField::InitialTime, kStages},
    {"EXP Time", "ms", StepField::InitialTime, kIt},
    {"Middle Potential", "mV", StepField::MiddleE, kTCA},
    {"Middle Time", "ms", StepField::MiddleTime, kTCA},
    {"Final Potential", "mV", StepField::FinalE, kStages},
    {"Final Time", "ms", StepField::FinalTime, kStages},
    {"Current Range", "", StepField::CurrentRange, kEvery},
    {"Cycles", "", StepField::Cycles, kCA},
    {"Filter Depth", "", StepField::FilterDepth, kEvery},
    // Not among the lines the step windows have always written, so it comes last: without it a data
    // file of a run at another interval than the default would be repeated at the default.
    {"Sample Interval", "us", StepField::SampleInterval, kEvery},
};

// Gives the bare value; stepSummary adds the unit from the table row.
std::string valueText(const StepSettings& s, StepField f) {
    switch (f) {
        case StepField::InitialE:
            return std::to_string(s.initialE);
        case StepField::InitialTime:
            return std::to_string(s.initialTime);
        case StepField::MiddleE:
            return std::to_string(s.middleE);
        case StepField::MiddleTime:
            return std::to_string(s.middleTime);
        case StepField::FinalE:
            return std::to_string(s.finalE);
        case StepField::FinalTime:
            return std::to_string(s.finalTime);
        case StepField::CurrentRange:
            return s.currentRange;
        case StepField::Cycles:
            return std::to_string(s.cycles);
        case StepField::FilterDepth:
            return std::to_string(s.filterDepth);
        case StepField::SampleInterval:
            return std::to_string(s.sampleInterval);
    }
    return {};
}

// Each value but the cycles is narrowed to int. The current range and the filter depth reach the
// default branch and change nothing, because readStepSummary stores those two itself.
void setInteger(StepSettings& s, StepField f, std::int64_t v) {
    const int i = static_cast<int>(v);
    switch (f) {
        case StepField::InitialE:
            s.initialE = i;
            break;
        case StepField::InitialTime:
            s.initialTime = i;
            break;
        case StepField::MiddleE:
            s.middleE = i;
            break;
        case StepField::MiddleTime:
            s.middleTime = i;
            break;
        case StepField::FinalE:
            s.finalE = i;
            break;
        case StepField::FinalTime:
            s.finalTime = i;
            break;
        case StepField::Cycles:
            s.cycles = v;
            break;
        case StepField::SampleInterval:
            s.sampleInterval = i;
            break;
        default:
            break;
    }
}

// The product is formed in 64 bits and clamped, so 500000 mV at 10000 codes per mV gives
// 2147483647 and not a wrapped value of the wrong sign.
std::int32_t code(std::int64_t millivolts, std::int32_t codesPerMV) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(millivolts * codesPerMV, INT32_MIN, INT32_MAX));
}

// stepB undoes stepA, so every cycle begins again at the start level. The counts and the cycles
// are cut to 16 bits here, where 65536 would become 0, so their limits have to be settled before
// the call.
protocol::WaveformBlock stepBlock(std::int32_t start, std::int32_t stepA, std::int64_t countA,
                                  std::int64_t countB, std::int64_t cycles, std::uint32_t timerWord) {
    protocol::WaveformBlock b;
    b.mode = 1;
    b.start = start;
    b.stepA = stepA;
    b.stepB = -stepA;
    b.countA = static_cast<std::uint16_t>(countA);
    b.countB = static_cast<std::uint16_t>(countB);
    b.timerWord = timerWord;
    b.cycles = static_cast<std::uint16_t>(cycles);
    b.repeat = 1;
    return b;
}

// A stage's count as the options hold it; at the options' own ceiling, what the time really needs.
std::int64_t stageCount(const TOptionModel& o, OptionControl times, int milliseconds, std::int64_t ad) {
    // A count at the ceiling may stand for a longer time that did not fit. Were the ceiling 65535,
    // a stage of 100000 ms at 1000 us would return 100000, which lets stepProgramme split or
    // refuse the true length. Below the ceiling the options' own count wins over the time in the
    // settings.
    const std::int64_t held = o.value(times);
    return held >= o.maximum(times) ? std::max(held, intervalsOf(milliseconds, ad)) : held;
}

// The limit is a parameter because the middle stage of the tripotential steps may be one interval
// longer than the others.
std::string tooLong(const char* name, int milliseconds, std::int64_t count, std::int64_t ad,
                    std::int64_t limit) {
    return std::string(name) + ": " + std::to_string(milliseconds) + " ms is " + std::to_string(count) +
           " sample intervals of " + std::to_string(ad) + " us; the instrument holds at most " +
           std::to_string(limit) + " a stage. Shorten the time or lengthen the sample interval.";
}

}  // namespace

const std::vector<StepSummaryRow>& stepSummaryTable() { return kTable; }

bool isStepTechnique(int technique) {
    const TechniqueEntry* entry = techniqueEntry(technique);
    return entry && entry->family == TechniqueFamily::Step;
}

// At 1000 us the limit is 65535 ms, at 100000 us it is 6553500 ms. The cap at INT_MAX is there
// because the settings hold their times as int.
std::int64_t stageTimeLimit(std::int64_t sampleIntervalUs) {
    return std::min<std::int64_t>(sampleIntervalUs * kMaxStepCount / 1000, INT_MAX);
}

// Rounds to the nearest whole interval, and an exact half to the even count, in integers
// throughout. At 2000 us, 5 ms is 2.5 intervals and gives 2, while 7 ms is 3.5 and gives 4. An
// interval of 0 or less gives 0 instead of a division by zero.
std::int64_t intervalsOf(std::int64_t milliseconds, std::int64_t intervalUs) {
    if (intervalUs <= 0) return 0;
    const std::int64_t num = milliseconds * 1000;
    std::int64_t q = num / intervalUs;
    const std::int64_t twice = 2 * (num % intervalUs);
    if (twice > intervalUs || (twice == intervalUs && (q & 1))) ++q;
    return q;
}

// A model without range labels leaves the current range as StepSettings sets it. The I~t defaults
// come to 50 intervals, 5000 ms at 100000 us, with no second stage.
StepSettings stepDefaults(int technique, std::uint16_t model) {
    StepSettings s;
    const std::vector<std::string> labels = rangeLabels(model);
    if (!labels.empty()) s.currentRange = labels.front();
    if (technique == technique::It) {
        s.initialE = 500;
        s.initialTime = 5000;
        s.sampleInterval = 100000;
        s.finalTime = 0;
    }
    return s;
}

// The interval is set first and read back, because both counts must rest on the interval the
// options really hold. An interval of 0 or less in the settings leaves the options' own in force.
void applyStepTimes(TOptionModel& o, const StepSettings& s) {
    if (s.sampleInterval > 0) o.set(OptionControl::ADinterval, s.sampleInterval);
    const std::int64_t ad = o.value(OptionControl::ADinterval);
    o.set(OptionControl::Times1, intervalsOf(s.initialTime, ad));
    o.set(OptionControl::Times2, intervalsOf(s.finalTime, ad));
}

// The resets come first, since the times and the filter depth written afterwards have to outlast
// them. The I~t final time is cleared before applyStepTimes so that no second stage is counted.
// The filter depth is read back, which keeps the settings equal to the options.
void stepCreation(int technique, std::uint16_t model, TOptionModel& o, StepSettings& s) {
    o.resetForTechnique();
    if (model == 8 || model == 14) o.setForEightChannels();
    o.setForSteps();
    if (technique == technique::It) s.finalTime = 0;
    applyStepTimes(o, s);
    o.set(OptionControl::filter1, 4);
    s.filterDepth = o.value(OptionControl::filter1);
}

// Each line is key, colon, value and unit without spaces, such as "Initial Potential:500mV".
// readStepSummary finds its fields by the same keys and units, so a change to a table row also
// changes which existing files can be read.
std::vector<std::string> stepSummary(int technique, const StepSettings& s, const std::string& timeLine) {
    std::vector<std::string> lines{timeLine};
    const TechniqueEntry* entry = techniqueEntry(technique);
    lines.push_back("Experiment Type:" + std::string(entry ? entry->shortName : ""));
    for (const StepSummaryRow& row : kTable)
        if (row.techniques & bit(technique))
            lines.push_back(std::string(row.key) + ":" + valueText(s, row.field) + row.unit);
    return lines;
}

// Gives the keys in the order stepSummary writes its lines; the first two are added by hand
// because the table has no rows for them.
std::vector<std::string> stepSummaryKeys(int technique) {
    std::vector<std::string> keys{"Time", "Experiment Type"};
    for (const StepSummaryRow& row : kTable)
        if (row.techniques & bit(technique)) keys.emplace_back(row.key);
    return keys;
}

std::optional<std::pair<std::int64_t, std::int64_t>> stepFieldRange(int technique, StepField field,
                                                                    std::uint16_t model) {
    constexpr std::int64_t kIntMax = INT_MAX;
    // A model with a potential limit bounds the initial and final potentials by it on both sides.
    // The middle potential has its own fixed range whatever the model.
    const std::optional<int> limit = modelRanges(model).potentialLimit;
    switch (field) {
        case StepField::InitialE:
        case StepField::FinalE:
            // The experiment window's potential fields.
            if (limit) return std::pair<std::int64_t, std::int64_t>{-*limit, *limit};
            return std::pair<std::int64_t, std::int64_t>{-kIntMax, kIntMax};
        case StepField::MiddleE:
            return std::pair<std::int64_t, std::int64_t>{-5000, 5000};
        case StepField::InitialTime:
            // The I~t curve's experiment time field; a stage of the others longer than the instrument
            // holds at the sample interval is refused with the programme.
            return std::pair<std::int64_t, std::int64_t>{0, technique == technique::It ? 99999999 : kIntMax};
        case StepField::FinalTime:
            return std::pair<std::int64_t, std::int64_t>{0, kIntMax};
        case StepField::MiddleTime:
            return std::pair<std::int64_t, std::int64_t>{0, 2000000};
        case StepField::FilterDepth:
            return std::pair<std::int64_t, std::int64_t>{0, TFilter::kHistorySize};
        case StepField::SampleInterval:
            return std::pair<std::int64_t, std::int64_t>{1, 100000000};
        default:
            return std::nullopt;  // the range list and the cycles are checked with the programme
    }
}

// Returns the first problem found, or an empty text. It works on the lines alone and changes no
// settings, so a caller can check a whole file before readStepSummary applies any of it. Lines
// that do not split, keys of other techniques and fields without a range are passed over.
std::string stepLinesRangeProblem(int technique, std::uint16_t model, const std::vector<std::string>& lines) {
    for (const std::string& text : lines) {
        const std::optional<SummaryLine> line = splitSummaryLine(text);
        if (!line) continue;
        for (const StepSummaryRow& row : kTable) {
            if (line->key != row.key || !(row.techniques & bit(technique))) continue;
            const auto range = stepFieldRange(technique, row.field, model);
            if (!range) continue;
            std::string problem = wholeNumberProblem(line->key, numberBeforeUnit(line->value, row.unit),
                                                     row.unit, range->first, range->second);
            if (!problem.empty()) return problem;
        }
    }
    return {};
}

// Settings are written line by line, so when this returns false the fields of the earlier lines
// have already changed. If a key occurs twice the last value stays, and the field is listed twice
// in applied.
bool readStepSummary(int technique, const std::vector<std::string>& lines, StepSettings& s,
                     std::vector<StepField>* applied, std::string* error) {
    for (const std::string& line : lines) {
        const std::optional<SummaryLine> split = splitSummaryLine(line);
        if (!split) continue;
        const std::string& key = split->key;
        const std::string& value = split->value;
        for (const StepSummaryRow& row : kTable) {
            if (key != row.key || !(row.techniques & bit(technique))) continue;
            const std::string number = numberBeforeUnit(value, row.unit);
            if (row.field == StepField::CurrentRange) {
                // The range is taken as text without a check against the model's labels;
                // stepRunRequest looks it up when a run is started.
                s.currentRange = number;
            } else if (row.field == StepField::FilterDepth) {
                const std::optional<std::int64_t> depth = decimalInteger(number);
                // A filter depth that is not a number is skipped, keeps its old value and is not
                // reported as applied, whereas any other bad number ends the reading with an
                // error.
                if (!depth) continue;
                s.filterDepth = *depth;
            } else {
                const std::optional<std::int64_t> converted = decimalInteger(number);
                if (!converted) {
                    if (error) *error = "'" + number + "' is not a valid integer value";
                    return false;
                }
                setInteger(s, row.field, *converted);
            }
            if (applied) applied->push_back(row.field);
        }
    }
    return true;
}

// Every refusal returns before a block is added, so a programme holds either blocks or a refusal.
// samples is the sum of all intervals played, and is left unset for a run without end.
WaveformProgramme stepProgramme(int technique, const StepSettings& s, const TOptionModel& o,
                                std::int32_t codesPerMV) {
    WaveformProgramme out;
    const std::int64_t ad = o.value(OptionControl::ADinterval);
    const std::uint32_t timer = o.tunit();
    const std::int64_t t1 = stageCount(o, OptionControl::Times1, s.initialTime, ad);
    const std::int64_t t2 = stageCount(o, OptionControl::Times2, s.finalTime, ad);
    const std::int32_t ei = code(s.initialE, codesPerMV);

    if (technique == technique::It) {
        // An experiment time of 0 means the same as No Stop.
        if (s.noStop || s.initialTime == 0) {
            // 65535 periods of 65535 cycles: the instrument holds the potential until it is stopped.
            out.blocks.push_back(stepBlock(ei, 0, kMaxStepCount, t2, kMaxStepCount, timer));
            return out;
        }
        // The step height is 0, so both stages hold the same potential and differ only in their
        // counts.
        if (t1 <= kMaxStepCount) {
            out.blocks.push_back(stepBlock(ei, 0, t1, t2, 1, timer));
            out.samples = t1 + t2;
            return out;
        }
        // One potential: any split of the intervals into equal cycles plays the same waveform. The
        // fewest cycles of at most two full stages each, so that neither count reads as the open end.
        const std::int64_t total = t1 + t2;
        // The search starts at the total divided by 131070, rounded up, and at no less than 2. A
        // total of 200000 starts at 2 cycles of 100000 intervals, played as stages of 65535 and
        // 34465.
        for (std::int64_t cycles =
                 std::max<std::int64_t>(2, (total + 2 * kMaxStepCount - 1) / (2 * kMaxStepCount));
             cycles <= kMaxStepCount; ++cycles) {
            // Cycles must be equal, so a remainder moves the search on: 200001 fails with 2 cycles
            // and fits with 3 of 66667, as stages of 65535 and 1132.
            if (total % cycles) continue;
            const std::int64_t perCycle = total / cycles;
            // Taking one off perCycle leaves at least one interval for the second stage. perCycle
            // is at least 2 here, because the total is above 65535 and the cycles are not.
            const std::int64_t a = std::min(perCycle - 1, kMaxStepCount), b = perCycle - a;
            // The highest cycle count together with a full stage is the pattern of the endless
            // block above, so that split is passed over.
            if (cycles == kMaxStepCount && (a == kMaxStepCount || b == kMaxStepCount)) continue;
            out.blocks.push_back(stepBlock(ei, 0, a, b, cycles, timer));
            out.samples = total;
            return out;
        }
        // No equal split: whole cycles of two stages one short of the counts' top, then one block of the
        // intervals left over, so that any duration is played exactly.
        constexpr std::int64_t kHalf = kMaxStepCount - 1;
        // A prime total such as 131071 gets here. It makes 1 cycle of twice 65534 and a rest of 3,
        // which is played as stages of 2 and 1.
        std::int64_t cycles = total / (2 * kHalf);
        std::int64_t rest = total - cycles * 2 * kHalf;
        if (rest == 1 && cycles >= 1) {
            // A stage of no interval is none: the last full cycle joins the remainder.
            --cycles;
            // The rest becomes 131069, which the last block splits into 65535 and 65534, so both
            // counts still fit into 16 bits.
            rest += 2 * kHalf;
        }
        if (cycles >= kMaxStepCount) {
            out.refusal = "EXP Time: " + std::to_string(s.initialTime) + " ms is " + std::to_string(total) +
                          " sample intervals of " + std::to_string(ad) +
                          " us, more than the instrument can play. Lengthen the sample interval, or run with "
                          "No Stop.";
            return out;
        }
        if (cycles >= 1) out.blocks.push_back(stepBlock(ei, 0, kHalf, kHalf, cycles, timer));
        // The first stage takes the odd interval, so with a rest of 2 or more neither stage is
        // empty.
        if (rest > 0) out.blocks.push_back(stepBlock(ei, 0, rest - rest / 2, rest / 2, 1, timer));
        out.samples = total;
        return out;
    }

    // From here on the two stages lie at different potentials, so a long one cannot be spread over
    // cycles as the I~t curve is, and is refused instead.
    if (t1 > kMaxStepCount) {
        out.refusal = tooLong("Initial Time", s.initialTime, t1, ad, kMaxStepCount);
        return out;
    }
    if (t2 > kMaxStepCount) {
        out.refusal = tooLong("Final Time", s.finalTime, t2, ad, kMaxStepCount);
        return out;
    }
    if (technique == technique::TCA) {
        // The middle stage: program 1's second phase, one interval short, completed by program 2's first.
        const std::int64_t middle =
            static_cast<std::int64_t>(s.middleTime) * 1000 / std::max<std::int64_t>(ad, 1);
        if (middle < 1) {
            out.refusal = "Middle Time: " + std::to_string(s.middleTime) +
                          " ms is shorter than one sample interval of " + std::to_string(ad) +
                          " us; it must be at least one interval.";
            return out;
        }
        // Only middle - 1 intervals go into the first block's count, so the middle stage may reach
        // 65536.
        if (middle - 1 > kMaxStepCount) {
            out.refusal = tooLong("Middle Time", s.middleTime, middle, ad, kMaxStepCount + 1);
            return out;
        }
        const std::int32_t em = code(s.middleE, codesPerMV);
        // A middle stage of 100 intervals is played as 99 at the end of the first block and 1 at
        // the start of the second, which starts at the middle potential, so the level does not
        // change between the blocks. With a middle stage of 1 the first block's second count is 0.
        // The differences are taken in 64 bits, since two int potentials far apart could overflow.
        out.blocks.push_back(
            stepBlock(ei, code(s.middleE - std::int64_t{s.initialE}, codesPerMV), t1, middle - 1, 1, timer));
        out.blocks.push_back(
            stepBlock(em, code(s.finalE - std::int64_t{s.middleE}, codesPerMV), 1, t2, 1, timer));
        out.samples = t1 + middle + t2;
        return out;
    }

    // This also holds for the charge steps, although their summary has no cycles line.
    if (s.cycles < 1 || s.cycles > kMaxStepCount) {
        out.refusal = "Cycles: " + std::to_string(s.cycles) + "; the instrument repeats the steps 1 to " +
                      std::to_string(kMaxStepCount) + " times.";
        return out;
    }
    if (s.cycles == kMaxStepCount && (t1 == kMaxStepCount || t2 == kMaxStepCount)) {
        out.refusal = "Cycles: " + std::to_string(s.cycles) + " with a stage of " +
                      std::to_string(kMaxStepCount) +
                      " sample intervals reads to the instrument as a run without end; use at most " +
                      std::to_string(kMaxStepCount - 1) + " cycles.";
        return out;
    }
    // Each cycle holds the initial potential for t1 intervals and the final one for t2; counts of
    // 100 and 200 with 3 cycles give 900 samples.
    out.blocks.push_back(
        stepBlock(ei, code(s.finalE - std::int64_t{s.initialE}, codesPerMV), t1, t2, s.cycles, timer));
    out.samples = (t1 + t2) * s.cycles;
    return out;
}

// An empty result means only that no current range is chosen. A programme that cannot be played
// still gives a request, with the reason in programme.refusal, so the caller has to look at both.
// The options are changed as well: they take over the times and the step pacing.
std::optional<RunRequest> stepRunRequest(int technique, const StepSettings& s, TOptionModel& o,
                                         const Tuqor& uqor, std::uint16_t model) {
    // The tripotential steps are started without the check; the others need a range to select.
    if (technique != technique::TCA && s.currentRange.empty()) return std::nullopt;
    applyStepTimes(o, s);
    o.setStepPacing();
    RunRequest r;
    r.programme = stepProgramme(technique, s, o, uqor.codesPerMV);
    const std::vector<std::string> labels = rangeLabels(model);
    // Counts down without letting the unsigned index wrap below 0. If two labels were equal the
    // higher index would win, and a label the model does not have leaves rangeIndex at its initial
    // value.
    for (std::size_t i = labels.size(); i-- > 0;)
        if (labels[i] == s.currentRange) {
            r.rangeIndex = static_cast<int>(i);
            break;
        }
    r.initialVolts = s.initialE / 1000.0;
    r.dummy = s.dummy;
    // The single and charge steps keep the defaults of StepStart; the I~t curve and the
    // tripotential steps replace some of them.
    StepStart step;
    if (technique == technique::It) {
        step.range = StepStart::Range::Resend;
        step.initialPotential = false;
        step.cellPower = StepStart::CellPower::AfterStart;
        step.settleMs = 50;
    } else if (technique == technique::TCA) {
        step.range = StepStart::Range::Keep;
        step.cellPower = StepStart::CellPower::None;
        step.highVoltage = false;
        step.tickMs = 20;
    }
    r.step = step;
    return r;
}

// Acts only on requests that keep the range, which stepRunRequest makes for the tripotential
// steps. A refused programme leaves the selection as it was.
void selectRangeInForce(ExperimentRun& run, const RunRequest& request) {
    if (request.step && request.step->range == StepStart::Range::Keep && request.programme.refusal.empty())
        run.range().selectIndex(request.rangeIndex);
}

// The model is tested before the technique, so a charge run on an eight-channel model gets the
// multi-channel acquisition and not ChargeAcquisition.
std::unique_ptr<Acquisition> stepAcquisition(int technique, std::uint16_t model) {
    if (model == 8 || model == 14) return std::make_unique<MultiChannelStepAcquisition>();
    if (technique == technique::CC) return std::make_unique<ChargeAcquisition>();
    return std::make_unique<StepAcquisition>();
}

// The step is the power of ten nearest, on the logarithmic scale, to a tenth of the span, and both
// ends go to their nearest multiple of it. For 12 to 1234 the step is 100 and the axis runs from 0
// to 1200, so an end can move inwards as well as outwards. A span of 0 or less gives a step of 1,
// which avoids the logarithm of 0.
TimeAxis roundedTimeAxis(double minimum, double maximum) {
    const double span = maximum - minimum;
    const double d = span > 0 ? std::nearbyint(std::log10(span) - 1) : 0;
    const double step = std::pow(10.0, d);
    return {step * std::nearbyint(minimum / step), step * std::nearbyint(maximum / step), step};
}

}  // namespace halvex

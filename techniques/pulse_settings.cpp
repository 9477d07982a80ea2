#include "techniques/pulse_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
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

using C = OptionControl;

constexpr std::uint32_t bit(int index) { return 1u << index; }

constexpr std::uint32_t kDPV = bit(technique::DPV);
constexpr std::uint32_t kDPCV = bit(technique::DPCV);
constexpr std::uint32_t kSWV = bit(technique::SWV);
constexpr std::uint32_t kSWCV = bit(technique::SWCV);
constexpr std::uint32_t kDifferential = kDPV | kDPCV;
constexpr std::uint32_t kSquare = kSWV | kSWCV;
constexpr std::uint32_t kCyclic = kDPCV | kSWCV;
constexpr std::uint32_t kEvery = kDifferential | kSquare;

// One order fits the four summaries; the rows without writers are keys of other techniques whose
// controls every pulse window has.
const std::vector<PulseSummaryRow> kTable = {
    {"Initial Potential", "mV", PulseField::InitialE, kEvery, kEvery},
    {"Initial Time", "s", PulseField::QuietTime, kDPV, kEvery},
    {"Final Potential", "mV", PulseField::FinalE, kEvery, kEvery},
    {"Final Time", "s", PulseField::HoldTime, kDPV, kEvery},
    {"Upper Potential", "mV", PulseField::UpperE, kCyclic, kEvery},
    {"Lower Potential", "mV", PulseField::LowerE, kCyclic, kEvery},
    {"Frequency", "Hz", PulseField::Frequency, kSquare, kSquare},
    {"Pulse Potential", "uV", PulseField::PulseE, kEvery, kEvery},
    // The times are held in microseconds; the unit text is the one the bench files have always had.
    {"Pulse Time", "ms", PulseField::PulseT, kDifferential, kEvery},
    {"Step Potential", "uV", PulseField::StepE, kDifferential, kEvery},
    {"Step Time", "ms", PulseField::StepT, kDifferential, kEvery},
    {"Scan Rate", "mV/s", PulseField::ScanRate, kSquare, kEvery},
    {"Current Range", "", PulseField::CurrentRange, kEvery, kEvery},
    {"Segments", "", PulseField::Segments, kCyclic, kEvery},
    {"Filter Depth", "", PulseField::FilterDepth, kEvery, kEvery},
    {"Potential", "mV", PulseField::InitialE, 0, kEvery},
    {"Charge Limit", "mV", PulseField::QuietTime, 0, kEvery},
    {"Discharge Limit", "mV", PulseField::HoldTime, 0, kEvery},
    {"EXP Time", "ms", PulseField::QuietTime, 0, kEvery},
};

int* integerField(PulseSettings& s, PulseField f) {
    switch (f) {
        case PulseField::InitialE:
            return &s.sweep.initialE;
        case PulseField::FinalE:
            return &s.sweep.finalE;
        case PulseField::UpperE:
            return &s.sweep.upperE;
        case PulseField::LowerE:
            return &s.sweep.lowerE;
        case PulseField::QuietTime:
            return &s.sweep.quietTime;
        case PulseField::HoldTime:
            return &s.sweep.holdTime;
        case PulseField::PulseE:
            return &s.pulseE;
        case PulseField::PulseT:
            return &s.pulseT;
        case PulseField::StepE:
            return &s.stepE;
        case PulseField::StepT:
            return &s.stepT;
        case PulseField::Segments:
            return &s.sweep.segments;
        default:
            return nullptr;
    }
}

std::string valueText(const PulseSettings& s, PulseField f) {
    switch (f) {
        case PulseField::Frequency:
            return s.frequency;
        case PulseField::ScanRate:
            return s.sweep.scanRate;
        case PulseField::CurrentRange:
            return s.sweep.currentRange;
        case PulseField::FilterDepth:
            return std::to_string(s.sweep.filterDepth);
        default:
            return std::to_string(*integerField(const_cast<PulseSettings&>(s), f));
    }
}

bool multiChannelModel(std::uint16_t model) { return model == 8 || model == 14; }

// The AD interval of a pulse: long pulses are sampled slower, so that a step of seconds still fits the
// counts; short ones at the converter's limit, which on the eight-channel models depends on the range.
std::int64_t adIntervalForPulse(std::uint16_t model, int rangeIndex, const TOptionModel& o, int pulseT) {
    if (pulseT > 500000) return 10000;
    if (pulseT > 50000) return 1000;
    if (multiChannelModel(model) && rangeIndex >= 13) return 1000;
    return adcLimitFor(static_cast<int>(o.value(C::ADmin)));
}

// The base scan-rate handler (EscanrateChange) of the pulse windows: they keep their own half steps.
void scanRateChanged(TOptionModel& o, SweepSettings& s) {
    const std::optional<long double> rate = parseScanRate(s.scanRate);
    if (!rate) return;
    long double r = *rate;
    if (r > 1000000) {
        r = 1000000;
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", 1000000.0);
        s.scanRate = text;
    }
    applyScanRate(o, r, true);
    o.setScanrateText(s.scanRate);
}

std::int64_t roundHalfEven(double x) { return static_cast<std::int64_t>(std::nearbyint(x)); }

}  // namespace

const std::vector<PulseSummaryRow>& pulseSummaryTable() { return kTable; }

bool isPulseTechnique(int technique) { return technique >= 0 && technique < 32 && (kEvery & bit(technique)); }
bool pulseIsSingle(int technique) { return technique == technique::DPV || technique == technique::SWV; }
bool pulseIsSquareWave(int technique) { return technique == technique::SWV || technique == technique::SWCV; }

std::string pulseScanRateText(int stepE, int stepT) {
    char text[32];
    std::snprintf(text, sizeof text, "%3.1f", static_cast<double>(stepE) / stepT * 1000);
    return text;
}

std::string frequencyRangeMessage(std::uint16_t model) {
    return multiChannelModel(model) ? "Frequnce out of Range(0.01Hz-40Hz)"
                                    : "Frequnce out of Range(0.01Hz-100Hz)";
}

PulseSettings pulseDefaults(int technique, std::uint16_t model) {
    PulseSettings p;
    SweepSettings& s = p.sweep;
    const std::vector<std::string> labels = rangeLabels(model);
    if (!labels.empty()) s.currentRange = labels.front();
    s.initialE = 300;
    s.finalE = 1000;
    s.upperE = 1000;
    s.lowerE = -900;
    s.sweepUp = false;
    if (pulseIsSingle(technique)) {
        s.segments = 1;
        s.sweepUp = true;
        followInitialAndFinal(s);
    }
    return p;
}

void applyPulseOptions(int technique, std::uint16_t model, int rangeIndex, TOptionModel& o,
                       PulseSettings& p) {
    if (o.checked(C::SB2)) {
        const std::int64_t ad = adIntervalForPulse(model, rangeIndex, o, p.pulseT);
        o.set(C::ADinterval, ad);
        o.set(C::Times1, (static_cast<std::int64_t>(p.stepT) - p.pulseT) / ad);
        o.set(C::Times2, p.pulseT / ad);
        o.set(C::VData1, std::llround(0.8 * static_cast<double>(o.maximum(C::VData1))));
        o.set(C::VData2, std::llround(0.8 * static_cast<double>(o.maximum(C::VData2))));
        o.set(C::Step1, p.pulseE);
        o.set(C::Step2, static_cast<std::int64_t>(p.stepE) - p.pulseE);
        o.set(C::Step, p.stepE);
    }
    if (technique == technique::DPV || technique == technique::DPCV) {
        // The scan rate shown is the staircase's; its change handler runs only when the text changes.
        const std::string text = pulseScanRateText(p.stepE, p.stepT);
        if (text != p.sweep.scanRate) {
            p.sweep.scanRate = text;
            scanRateChanged(o, p.sweep);
        }
    }
}

std::string applySquareWaveTiming(int technique, std::uint16_t model, int rangeIndex, TOptionModel& o,
                                  PulseSettings& p) {
    if (p.frequency.empty()) return {};
    const std::optional<long double> f = parseScanRate(p.frequency);
    const long double maximum = multiChannelModel(model) ? 40 : 100;
    if (!f || *f > maximum || *f < 0.01L) return frequencyRangeMessage(model);
    // A scan rate that is no number would leave the step height undefined: refused the same way.
    const std::optional<long double> rate = parseScanRate(p.sweep.scanRate);
    if (!rate) return frequencyRangeMessage(model);
    const auto clampTo = [](std::int64_t v, PulseControlRange r) {
        return static_cast<int>(std::clamp<std::int64_t>(v, r.minimum, r.maximum));
    };
    // Worked out on copies: a refused timing leaves the options and the settings as they were.
    TOptionModel options = o;
    PulseSettings q = p;
    q.pulseT = clampTo(roundHalfEven(static_cast<double>(500000.0L / *f)), kPulseTRange);
    applyPulseOptions(technique, model, rangeIndex, options, q);
    q.stepT = clampTo(roundHalfEven(static_cast<double>(1000000.0L / *f)), kStepTRange);
    applyPulseOptions(technique, model, rangeIndex, options, q);
    const std::int64_t stepE =
        roundHalfEven(static_cast<double>(options.value(C::DAinterval)) * static_cast<double>(*rate) * 0.001);
    if (stepE < kStepERange.minimum || stepE > kStepERange.maximum) {
        // The step of one period at this scan rate is more than the step control takes: the run would
        // climb more slowly than the summary says.
        const long double fastest =
            static_cast<long double>(kStepERange.maximum) * 1000.0L /
            static_cast<long double>(std::max<std::int64_t>(options.value(C::DAinterval), 1));
        char limit[64];
        std::snprintf(limit, sizeof limit, "%.1f", static_cast<double>(fastest));
        return parametersErrorText(parameterProblem(
            "Scan Rate", p.sweep.scanRate + " mV/s at " + p.frequency + " Hz",
            "a step of at most " + std::to_string(kStepERange.maximum / 1000) + " mV a period: at most " +
                limit + " mV/s at this frequency (a higher frequency takes a faster scan)"));
    }
    q.stepE = static_cast<int>(stepE);
    applyPulseOptions(technique, model, rangeIndex, options, q);
    o = options;
    p = q;
    return {};
}

int pulseRangeIndex(std::uint16_t model, const PulseSettings& p) {
    const std::vector<std::string> labels = rangeLabels(model);
    for (std::size_t i = labels.size(); i-- > 0;)
        if (labels[i] == p.sweep.currentRange) return static_cast<int>(i);
    return 0;
}

void pulseSampling(TOptionModel& o) {
    o.press(C::SB2);
    for (C box : {C::CPmode, C::Cdata1, C::Cdata2, C::cSeldata, C::Csubdata}) o.setChecked(box, true);
    o.set(C::VData1, std::llround(0.8 * static_cast<double>(o.maximum(C::VData1))));
    o.set(C::VData2, std::llround(0.8 * static_cast<double>(o.maximum(C::VData2))));
    if (const std::int64_t ad = o.value(C::ADinterval); ad > 0 && ad <= 1000) {
        // Average over the last 20 ms of each phase, a whole number of mains cycles at 50 Hz.
        o.set(C::VData1, o.maximum(C::VData1) - 20000 / ad);
        o.set(C::VData2, o.maximum(C::VData2) - 20000 / ad);
    }
    o.set(C::ADinterval, 1000);
}

void pulseCreation(int technique, std::uint16_t model, TOptionModel& o, PulseSettings& p) {
    // The cyclic window's creation: every technique's reset, the eight-channel sampling, the scan rate.
    o.resetForTechnique();
    if (multiChannelModel(model)) o.setForEightChannels();
    if (const std::optional<long double> rate = parseScanRate(p.sweep.scanRate))
        applyScanRate(o, std::min<long double>(*rate, 1000000), true);
    o.setScanrateText(p.sweep.scanRate);

    pulseSampling(o);
    const int rangeIndex = pulseRangeIndex(model, p);
    // The window is still the differential pulse cyclic one here, so the scan rate shown is the staircase's.
    applyPulseOptions(technique::DPCV, model, rangeIndex, o, p);
    o.set(C::filter1, 4);

    if (pulseIsSingle(technique)) followInitialAndFinal(p.sweep);
    if (pulseIsSquareWave(technique)) applySquareWaveTiming(technique, model, rangeIndex, o, p);
    p.sweep.filterDepth = o.value(C::filter1);
}

std::vector<std::string> pulseSummary(int technique, const PulseSettings& p, const std::string& timeLine) {
    std::vector<std::string> lines{timeLine};
    const TechniqueEntry* entry = techniqueEntry(technique);
    lines.push_back("Experiment Type:" + std::string(entry ? entry->shortName : ""));
    for (const PulseSummaryRow& row : kTable)
        if (row.writers & bit(technique))
            lines.push_back(std::string(row.key) + ":" + valueText(p, row.field) + row.unit);
    return lines;
}

std::vector<std::string> pulseSummaryKeys(int technique) {
    std::vector<std::string> keys{"Time", "Experiment Type"};
    for (const PulseSummaryRow& row : kTable)
        if (row.writers & bit(technique)) keys.emplace_back(row.key);
    return keys;
}

bool readPulseSummary(int technique, const std::vector<std::string>& lines, PulseSettings& p,
                      std::vector<PulseField>* applied, std::string* error) {
    for (const std::string& line : lines) {
        const std::optional<SummaryLine> split = splitSummaryLine(line);
        if (!split) continue;
        const std::string& key = split->key;
        const std::string& value = split->value;
        for (const PulseSummaryRow& row : kTable) {
            if (key != row.key || !(row.readers & bit(technique))) continue;
            const std::string number = numberBeforeUnit(value, row.unit);
            switch (row.field) {
                case PulseField::ScanRate:
                    p.sweep.scanRate = number;
                    break;
                case PulseField::Frequency:
                    p.frequency = number;
                    break;
                case PulseField::CurrentRange:
                    p.sweep.currentRange = number;
                    break;
                case PulseField::FilterDepth: {
                    // A depth that is no count of samples leaves the depth as it is.
                    const std::optional<int> depth = decimalInteger(number);
                    if (!depth) continue;
                    p.sweep.filterDepth = *depth;
                    break;
                }
                default: {
                    const std::optional<int> converted = decimalInteger(number);
                    if (!converted) {
                        if (error) *error = "'" + number + "' is not a valid integer value";
                        return false;
                    }
                    *integerField(p, row.field) = *converted;
                    break;
                }
            }
            if (applied) applied->push_back(row.field);
        }
    }
    return true;
}

std::string pulseLinesRangeProblem(int technique, std::uint16_t model,
                                   const std::vector<std::string>& lines) {
    std::vector<std::string> sweepLines;
    for (const std::string& line : lines) {
        const std::optional<SummaryLine> split = splitSummaryLine(line);
        if (!split) continue;
        const std::string& key = split->key;
        const std::string& value = split->value;
        for (const PulseSummaryRow& row : kTable) {
            if (key != row.key || !(row.readers & bit(technique))) continue;
            const std::string number = numberBeforeUnit(value, row.unit);
            std::optional<PulseControlRange> range;
            switch (row.field) {
                case PulseField::PulseE:
                    range = kPulseERange;
                    break;
                case PulseField::StepE:
                    range = kStepERange;
                    break;
                case PulseField::PulseT:
                    range = kPulseTRange;
                    break;
                case PulseField::StepT:
                    range = kStepTRange;
                    break;
                case PulseField::Segments:
                    range = PulseControlRange{pulseIsSingle(technique) ? 1 : 2, 255};
                    break;
                case PulseField::Frequency:
                case PulseField::ScanRate:
                    break;
                default:
                    // The controls the sweeps share have the sweeps' ranges.
                    sweepLines.push_back(line);
                    break;
            }
            if (!range) continue;
            // The times are held in microseconds whatever the line's unit text says.
            const bool time = row.field == PulseField::PulseT || row.field == PulseField::StepT;
            std::string problem =
                wholeNumberProblem(key, number, time ? "us" : row.unit, range->minimum, range->maximum);
            if (!problem.empty()) return problem;
        }
    }
    // The initial potential's row is read by every sweep window: CV stands for the shared controls.
    return sweepLinesRangeProblem(technique::CV, model, sweepLines);
}

std::string pulseSettingsProblem(int technique, std::uint16_t model, const PulseSettings& p,
                                 const TOptionModel& o) {
    const SweepSettings& s = p.sweep;
    const std::optional<long double> rate = parseScanRate(s.scanRate);
    if (!rate || !(*rate > 0))
        return parameterProblem("Scan Rate",
                                s.scanRate.empty() ? ""
                                : rate             ? s.scanRate + " mV/s"
                                                   : '"' + s.scanRate + '"',
                                "a number above 0");
    const bool square = pulseIsSquareWave(technique);
    // A pulse as long as its step leaves no step level to sample before it.
    if (p.pulseT >= p.stepT)
        return parameterProblem(square ? "Frequency" : "Pulse Time",
                                square ? p.frequency + " Hz" : std::to_string(p.pulseT) + " us",
                                "shorter than the Step Time (" + std::to_string(p.stepT) + " us)");
    if (o.checked(C::SB2)) {
        // Each phase of the step must hold whole samples: a count of 0 (or one past the instrument's 16
        // bits) would make the instrument play another waveform than the one shown.
        const std::int64_t ad = adIntervalForPulse(model, pulseRangeIndex(model, p), o, p.pulseT);
        const std::int64_t times1 = (static_cast<std::int64_t>(p.stepT) - p.pulseT) / ad;
        const std::int64_t times2 = p.pulseT / ad;
        constexpr std::int64_t kMaxCount = 65535;
        const std::string sample = std::to_string(ad) + " us";
        if (times2 < 1)
            return parameterProblem("Pulse Time", std::to_string(p.pulseT) + " us",
                                    "at least one sample interval (" + sample + ")");
        if (times1 < 1)
            return parameterProblem("Step Time", std::to_string(p.stepT) + " us",
                                    "at least one sample interval (" + sample +
                                        ") longer than the Pulse Time (" + std::to_string(p.pulseT) + " us)");
        if (times2 > kMaxCount)
            return parameterProblem("Pulse Time", std::to_string(p.pulseT) + " us",
                                    "at most " + std::to_string(kMaxCount) + " samples of " + sample);
        if (times1 > kMaxCount)
            return parameterProblem("Step Time", std::to_string(p.stepT) + " us",
                                    "at most " + std::to_string(kMaxCount) + " samples of " + sample +
                                        " longer than the Pulse Time");
    }
    // A single sweep between equal potentials would run to the hidden vertex it kept from before.
    if (!(s.lowerE < s.upperE) || (pulseIsSingle(technique) && s.initialE == s.finalE)) {
        if (pulseIsSingle(technique))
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

std::optional<RunRequest> pulseRunRequest(int technique, const PulseSettings& settings, TOptionModel& o,
                                          Tuqor& uqor, std::uint16_t model, double* scanRate,
                                          std::string* problem) {
    PulseSettings p = settings;
    if (pulseIsSingle(technique)) followInitialAndFinal(p.sweep);
    const int rangeIndex = pulseRangeIndex(model, p);
    // The differential pulse cyclic start is the cyclic one unchanged: the mapping ran with every change
    // of a pulse control, and the sampling windows the options dialog holds stay as the user set them.
    const bool remap = technique != technique::DPCV;
    if (remap) applyPulseOptions(technique, model, rangeIndex, o, p);
    if (std::string wrong = pulseSettingsProblem(technique, model, p, o); !wrong.empty()) {
        if (problem) *problem = std::move(wrong);
        return std::nullopt;
    }
    // The differential pulse staircases count their steps from the potentials and the step height, so
    // that the last step is played.
    if (technique == technique::DPV || technique == technique::DPCV) p.sweep.pointStep = p.stepE;
    std::optional<RunRequest> r = sweepRunRequest(technique, p.sweep, o, uqor, model, scanRate, problem);
    if (!r) return r;
    // The refine windows count from the first sample of the programme: sample 1 is the first of the
    // first step level, as the instrument plays it. (An origin later than that would put the first
    // samples of every pulse into the step level's window.)
    r->phaseOrigin = 1;
    // The start ends with the mapping once more, as the window's start does.
    if (remap) applyPulseOptions(technique, model, rangeIndex, o, p);
    return r;
}

}  // namespace halvex

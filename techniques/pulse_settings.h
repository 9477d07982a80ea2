#pragma once
// The settings of the pulse family (DPV, DPCV, SWV, SWCV) as a plain value, and the ONE table of their
// parameter-summary lines, which writes each technique's summary and reads a summary back (LoadParams).
//
// These are sweeps: a staircase of Es every τ with a pulse of Ep for tp on each step. The pulse
// parameters become advanced options (the pulse-option mapping): each point of the programme holds its
// step level for Times1 sample intervals, the pulse for Times2, then moves by Step2 to the next step
// level, and the refine mode averages a window in each phase and keeps their difference. The square-wave
// windows derive tp, τ and Es from a frequency and a scan rate.
//
// The times tp and τ are held in microseconds and written so, after the unit text "ms", so that a summary
// read back restores the same integers.
//
// Also here, without any window: each window's defaults after its creation, the mapping, the
// square-wave timing, the parameter check and the run request, so that the headless runner starts the
// same run a window would.
//
// Plain C++ (no Qt); thread: any.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/experiment_run.h"
#include "techniques/sweep_settings.h"

namespace halvex {

class TOptionModel;
class Tuqor;

struct PulseSettings {
    // Potentials, scan-rate text, segments, range, quiet and hold times, cell and filter depth.
    SweepSettings sweep;
    int pulseE = 50000;            // uV (VpulseE; the square-wave amplitude in the square-wave windows)
    int stepE = 10000;             // uV (VstepE)
    int pulseT = 40000;            // us (VpulseT)
    int stepT = 100000;            // us (Vstept)
    std::string frequency = "20";  // Hz, the text as entered (EFreq, square wave)
};

// The ranges of the pulse controls.
struct PulseControlRange {
    int minimum, maximum;
};
inline constexpr PulseControlRange kPulseERange{-500000, 500000};
inline constexpr PulseControlRange kStepERange{-500000, 500000};
inline constexpr PulseControlRange kPulseTRange{100, 2000000000};
inline constexpr PulseControlRange kStepTRange{1000, 2000000000};

enum class PulseField : std::uint8_t {
    InitialE,
    FinalE,
    UpperE,
    LowerE,
    QuietTime,
    HoldTime,
    PulseE,
    PulseT,
    StepE,
    StepT,
    Frequency,
    ScanRate,
    CurrentRange,
    Segments,
    FilterDepth,
};

struct PulseSummaryRow {
    const char* key;
    const char* unit;  // written after the value; its length is what a reader removes
    PulseField field;
    std::uint32_t writers;  // bit i: technique index i writes the row
    std::uint32_t readers;  // bit i: the window of technique i has the row's control
};
const std::vector<PulseSummaryRow>& pulseSummaryTable();

bool isPulseTechnique(int technique);
// DPV and SWV: one sweep from the initial to the final potential.
bool pulseIsSingle(int technique);
bool pulseIsSquareWave(int technique);

// The settings a pulse window has right after its creation, before the options had their say.
PulseSettings pulseDefaults(int technique, std::uint16_t model);

// The pulse-option mapping (VpulseEChange): with the sample interval primary, the AD interval from the
// pulse width (and on the eight-channel models from the range), the counts of the two phases, the
// sampling windows and the three steps; for DPV and DPCV the scan rate shown and its change handler.
// `rangeIndex`: the range list's selection.
void applyPulseOptions(int technique, std::uint16_t model, int rangeIndex, TOptionModel& options,
                       PulseSettings& settings);
// The scan rate a differential-pulse window shows: Es / τ in mV/s, one decimal.
std::string pulseScanRateText(int stepE, int stepT);

// The square-wave timing (VFreqChange): tp half the period, τ the period, Es the scan rate's step in one
// DA interval, each change followed by the mapping. Returns the message of a frequency the model does
// not take, or of a frequency or scan rate that is no number; nothing then changes. Empty frequency:
// nothing happens.
std::string applySquareWaveTiming(int technique, std::uint16_t model, int rangeIndex, TOptionModel& options,
                                  PulseSettings& settings);
// "Frequnce out of Range(0.01Hz-40Hz)" on models 8 and 14, "...(0.01Hz-100Hz)" on the others.
std::string frequencyRangeMessage(std::uint16_t model);

// The sampling every pulse window's creation sets up before its first mapping: the sample interval
// leads, pulse mode with both phases acquired, refined and subtracted, the windows at their last 20 ms.
void pulseSampling(TOptionModel& options);
// The advanced options as a pulse window's creation leaves them, and the settings it derives (scan rate
// text, square-wave timing, vertices, filter depth).
void pulseCreation(int technique, std::uint16_t model, TOptionModel& options, PulseSettings& settings);

// The range list index of the settings' range label (the last one, as the summary reader picks it).
int pulseRangeIndex(std::uint16_t model, const PulseSettings& settings);

std::vector<std::string> pulseSummary(int technique, const PulseSettings& settings,
                                      const std::string& timeLine);
std::vector<std::string> pulseSummaryKeys(int technique);
// As readSweepSummary, with the pulse table.
bool readPulseSummary(int technique, const std::vector<std::string>& lines, PulseSettings& settings,
                      std::vector<PulseField>* applied, std::string* error);
// As sweepLinesRangeProblem, with the pulse controls' ranges.
std::string pulseLinesRangeProblem(int technique, std::uint16_t model, const std::vector<std::string>& lines);

// What is wrong with a pulse programme before anything is sent, as the line under "Parameters error!":
// a scan rate that is no number above 0, a pulse not shorter than its step period, a phase of the step
// without a sample at the options' AD interval, vertices that leave no sweep, no range. Empty when the
// run may start. Reads the counts the mapping would write, not the options' clamped ones.
std::string pulseSettingsProblem(int technique, std::uint16_t model, const PulseSettings& settings,
                                 const TOptionModel& options);

// The run request of a pulse technique from its settings, as the window's start makes it: the mapping,
// the check, then the cyclic-voltammetry start's request with the refine windows counted from the first
// sample of the programme. A refused request leaves what is wrong in `problem`.
std::optional<RunRequest> pulseRunRequest(int technique, const PulseSettings& settings, TOptionModel& options,
                                          Tuqor& uqor, std::uint16_t model, double* scanRate = nullptr,
                                          std::string* problem = nullptr);

}  // namespace halvex

#pragma once
// The settings of the potential-step family (CA, CC, I~t, TCA) as a plain value, and the ONE table of
// their parameter-summary lines: the same rows write a technique's summary into the chart and read a
// summary back (LoadParams) into the settings.
//
// A summary line is key + ":" + value + unit ("Initial Time:1000ms"); a reader takes the text after the
// first colon and drops as many trailing characters as the row's unit has.
//
// Also here, without any window: each window's defaults, the stage times as sample counts in the
// options, the step programme the instrument plays (or the reason it cannot hold it), the run request a
// step technique starts with, and the time axis of its chart.
//
// Plain C++ (no Qt); thread: any.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/experiment_run.h"

namespace halvex {

class TOptionModel;
class Tuqor;

struct StepSettings {
    int initialE = 0;              // mV (VStartE): the first stage; the one potential of I~t
    int initialTime = 1000;        // ms (VStartTime): the first stage; the experiment time of I~t
    int middleE = -300;            // mV (VMidE, TCA)
    int middleTime = 1000;         // ms (VMidTime, TCA)
    int finalE = 800;              // mV (VEndE): the last stage
    int finalTime = 1000;          // ms (VEndTime)
    int sampleInterval = 10000;    // us (samplerate)
    std::int64_t cycles = 1;       // CA: the first and last stage repeated
    std::string currentRange;      // the range list label (IV)
    std::int64_t filterDepth = 4;  // the options' filter1
    bool noStop = false;           // I~t: runs until Stop
    int afterE = 1000;             // I~t: FinalE, the potential kept with the parameters
    int afterExperiment = 2;       // I~t: "After Experiment" item (0 "Set to E(mV)", 2 "Cell off")
    bool dummy = true;
    bool cellOff = true;
};

enum class StepField : std::uint8_t {
    InitialE,
    InitialTime,
    MiddleE,
    MiddleTime,
    FinalE,
    FinalTime,
    CurrentRange,
    Cycles,
    FilterDepth,
    SampleInterval,
};

struct StepSummaryRow {
    const char* key;
    const char* unit;
    StepField field;
    std::uint32_t techniques;  // bit i: technique index i writes the row, and reads it back
};
const std::vector<StepSummaryRow>& stepSummaryTable();

bool isStepTechnique(int technique);

// Summary lines given without a window checked against what the step window's controls would take: a
// potential or time out of its field's range, a filter depth outside the options' range or no whole
// number. The line under "Parameters error!" for the first such line, or empty.
std::string stepLinesRangeProblem(int technique, std::uint16_t model, const std::vector<std::string>& lines);

// The instrument's 16-bit counts: a stage or a cycle count above this is never sent truncated.
inline constexpr std::int64_t kMaxStepCount = 65535;

// The settings a step window has right after its creation, with the first label of the model's list.
StepSettings stepDefaults(int technique, std::uint16_t model);

// The longest stage (ms) the window's time fields take at a sample interval: 65535 intervals.
std::int64_t stageTimeLimit(std::int64_t sampleIntervalUs);
// ms over us in sample intervals, rounded to the nearest, ties to even.
std::int64_t intervalsOf(std::int64_t milliseconds, std::int64_t intervalUs);

// The stage times as sample counts (VEndTimeChange): the sample interval becomes the options' AD
// interval (which takes 20 us at least), the first and last stage Times1 and Times2 of it.
void applyStepTimes(TOptionModel& options, const StepSettings& settings);

// The advanced options as a step window's creation leaves them (the reset of every technique window,
// the eight-channel sampling, the step sampling, the stage counts, filter depth 4), and the I~t's final
// time 0; the settings' filter depth from them.
void stepCreation(int technique, std::uint16_t model, TOptionModel& options, StepSettings& settings);

std::vector<std::string> stepSummary(int technique, const StepSettings& settings,
                                     const std::string& timeLine);
std::vector<std::string> stepSummaryKeys(int technique);
// Reads summary lines back, in order; a value that is no integer where the row takes one stops the
// reading there (false, "'x' is not a valid integer value"); a filter depth that is none is ignored.
bool readStepSummary(int technique, const std::vector<std::string>& lines, StepSettings& settings,
                     std::vector<StepField>* applied, std::string* error);

// The step programme (the blocks in the order they go out, and the samples the instrument sends; 0 for
// an open-ended I~t), or its refusal, from the settings and the options' AD interval, stage counts and
// timer word.
WaveformProgramme stepProgramme(int technique, const StepSettings& settings, const TOptionModel& options,
                                std::int32_t codesPerMV);

// The run request of a step technique, as the window's start makes it: the stage counts and the step
// pacing into the options, the programme, the start sequence of the technique. Empty when the
// parameter check fails (CA, CC, I~t: a range to select).
std::optional<RunRequest> stepRunRequest(int technique, const StepSettings& settings, TOptionModel& options,
                                         const Tuqor& uqor, std::uint16_t model);

// The tripotential steps start on the range in force: the range the request names (the one the range
// list shows) is selected before the start, on every path, so that it is the one the run measures on.
// Nothing for the techniques that select their range with the start, or a refused programme.
void selectRangeInForce(ExperimentRun& run, const RunRequest& request);

// The acquisition a step technique's run records with: the charge for chronocoulometry, the current for
// the others, each channel's current on the eight-channel models (chronocoulometry included).
std::unique_ptr<Acquisition> stepAcquisition(int technique, std::uint16_t model);

// The time axis of a step chart: [minimum, maximum] rounded to the decade below the span, and that
// step as the increment.
struct TimeAxis {
    double minimum = 0, maximum = 0, increment = 0;
};
TimeAxis roundedTimeAxis(double minimum, double maximum);

}  // namespace halvex

#pragma once
// The settings of the sweep family (CV, LSV, SV, SCV, Tafel, DCV) as a plain value, and the ONE table of
// their parameter-summary lines: the same rows write a technique's summary into the chart and read a
// summary back (LoadParams) into the settings.
//
// A summary line is key + ":" + value + unit ("Scan Rate:100mV/s"). A reader takes the text after the
// first colon and drops as many trailing characters as the row's unit has, whatever they are. Rows a
// technique does not write may still be read back into it, when the window has the control: the
// common potentials and times of every technique window.
//
// Also here, without any window: the defaults of each sweep window after its creation, the parameter
// check, and the run request a sweep technique starts with, so that the headless runner starts the
// same run a window would.
//
// Plain C++ (no Qt); thread: any.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/experiment_run.h"

namespace halvex {

class TOptionModel;
class Tuqor;

struct SweepSettings {
    int initialE = 0;  // mV (VStartE)
    int finalE = 0;    // mV (VEndE)
    int upperE = 1000;
    int lowerE = -1000;
    std::string scanRate = "200";  // mV/s, the text as entered (Escanrate)
    int segments = 3;
    std::string currentRange;  // the range list label (IV)
    int quietTime = 1;         // s (VStartTime)
    int holdTime = 0;          // s (VEndTime)
    int stepPotential = 5000;  // uV (Vstepe, staircases)
    int stepTime = 50;         // ms (VStepT, staircases)
    bool sweepUp = true;
    bool dummy = true;
    bool cellOff = true;
    std::int64_t filterDepth = 4;  // the options' filter1
    // uV: the step of a differential pulse staircase, which counts its points (0: the scan rate does).
    int pointStep = 0;
};

// The fields of the summary table.
enum class SweepField : std::uint8_t {
    InitialE,
    FinalE,
    UpperE,
    LowerE,
    ScanRate,
    Segments,
    StepPotential,
    StepTime,
    CurrentRange,
    FilterDepth,
    QuietTime,
    HoldTime,
};

// A row of the table.
struct SweepSummaryRow {
    const char* key;
    const char* unit;  // written after the value; its length is what a reader removes
    SweepField field;
    // Techniques that write the row (bit i: technique index i), in the table's order.
    std::uint32_t writers;
    // Techniques whose window has the row's control, and so read it back.
    std::uint32_t readers;
};
const std::vector<SweepSummaryRow>& sweepSummaryTable();

// True for the sweep family's techniques.
bool isSweepTechnique(int technique);

// The settings a sweep window has right after its creation (its defaults and derived vertices), with
// the first label of the model's range list.
SweepSettings sweepDefaults(int technique, std::uint16_t model);

// The advanced options as a sweep window's creation leaves them (the reset of every technique window,
// the eight-channel sampling, the scan rate or the staircase timing), and the settings' filter depth
// from them: what a run without the window starts from.
void sweepCreation(int technique, std::uint16_t model, TOptionModel& options, SweepSettings& settings);

// The summary lines: `timeLine` ("Time:..."), "Experiment Type:" + short name, then the technique's
// rows.
std::vector<std::string> sweepSummary(int technique, const SweepSettings& settings,
                                      const std::string& timeLine);
// The keys the technique writes into its summary (what `--set` may give).
std::vector<std::string> sweepSummaryKeys(int technique);

// Reads summary lines back into `settings`, in order: every row whose key equals a line's key and
// whose readers include the technique. `applied` receives the fields in the order they were read.
// A value that is no integer where the row takes one stops the reading there: false, with the
// message "'x' is not a valid integer value" in `error`; the lines before it stay applied. A filter
// depth that is no integer is ignored.
bool readSweepSummary(int technique, const std::vector<std::string>& lines, SweepSettings& settings,
                      std::vector<SweepField>* applied, std::string* error);

// The values a sweep window's control for a field takes on a model (its spin box's range, the model's
// potential limits; the filter depth up to the filter's history). Nothing for the fields held as text.
struct SweepFieldRange {
    std::int64_t minimum;
    std::int64_t maximum;
};
std::optional<SweepFieldRange> sweepFieldRange(SweepField field, std::uint16_t model);

// Summary lines given without a window (the command line, a template) checked against what the
// window's controls would take: a value out of its control's range, a filter depth that is no whole
// number, a current range the model does not list. The line under "Parameters error!" for the first
// such line, or empty. (A window's spin box clamps what is typed, which its user sees; a line read
// without a window would be clamped unseen.)
std::string sweepLinesRangeProblem(int technique, std::uint16_t model, const std::vector<std::string>& lines);

// The first direction a saved sweep went, from its first curve's potentials (which are the programme's,
// never measured): true up, false down, nothing when they never move. A data file's summary has no
// line for it, so a file repeated (opened into the window, a template, a script line) takes it here.
std::optional<bool> firstDirectionOfCurve(const std::vector<double>& potentials);

// The linear windows' vertices and direction from the initial and final potentials.
void followInitialAndFinal(SweepSettings& settings);

// The first direction the vertices leave (VUpperEChange): a start at or below the lower vertex can only
// sweep up, one at or above the upper vertex only down; between them the settings' own choice stands.
// Returns whether the direction is the user's to choose (the "Sweep Up" box enabled). Every path that
// builds a sweep programme applies it first, so a CV that starts at its upper vertex goes down on the
// window, the runner, a template and a script alike.
bool applyVertexRule(SweepSettings& settings);
// Whether a technique sweeps once from its initial to its final potential (LSV, SV, Tafel, DCV).
bool sweepIsLinear(int technique);

// The parameter check of a sweep (checkparam): a scan rate that is a number above 0 (staircases: the
// step time gives it), and the lower vertex below the upper one.
bool sweepSettingsValid(int technique, const SweepSettings& settings);
// The same check, saying what is wrong (the second line of "Parameters error!"); empty when it passes.
std::string sweepSettingsProblem(int technique, const SweepSettings& settings);

// The run request of a sweep technique from its settings, as the window's start makes it: the filter
// depth, the staircase timing or the scan rate into the options, the programme (SetEXP) into the
// instrument's fields. `scanRate` receives the rate the programme was computed for; a refused request
// leaves what is wrong in `problem`.
std::optional<RunRequest> sweepRunRequest(int technique, const SweepSettings& settings, TOptionModel& options,
                                          Tuqor& uqor, std::uint16_t model, double* scanRate = nullptr,
                                          std::string* problem = nullptr);

}  // namespace halvex

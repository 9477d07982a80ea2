#pragma once
// halvex-run's commands: an experiment run to its end and saved, a data file described, a data file's
// text table. The same instrument component, technique windows, acquisition loop, data file and text
// table as the program, hosted without the main window and without showing a window.
//
// Threads: the user-interface thread of the runner's application object (the technique window's
// timers and the instrument's housekeeping tick run in its event loop), plus the sampler.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "engine/acquisition.h"
#include "engine/experiment_run.h"
#include "engine/option_model.h"
#include "platform/chart/chart_content.h"
#include "techniques/current_settings.h"
#include "techniques/pulse_settings.h"
#include "techniques/step_settings.h"

namespace halvex {
class EmulatedGalvanostat;
class Tuqor;
struct Settings;
}  // namespace halvex

namespace halvex::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 2;   // a refusal: options, technique, parameters, files, instrument
                                         // (also an instrument lost during the run, its data saved)
inline constexpr int kExitTimedOut = 3;  // the run was stopped by --timeout; its data are saved

// The settings a run uses: `settings` (the settings file's) with the command line's instrument options
// (model, serial, link, simulated cell and its parameters, speed, noise) applied; false, the reason
// on `err`, when one is refused. The USB emulator builds its instrument from the same options.
bool applyInstrumentOptions(const RunOptions& o, Settings& settings, std::ostream& err);

// A technique and its settings as the window would hold them, from the template's and the command
// line's summary lines and flags, all checked before anything is sent.
struct PreparedRun {
    int index = -1;
    std::string name;
    bool steps = false;
    bool pulses = false;
    bool currents = false;
    std::unique_ptr<TOptionModel> options = std::make_unique<TOptionModel>();
    // A sweep's settings are the pulse settings' sweep part, as the pulse windows derive from it.
    PulseSettings pulse;
    StepSettings step;
    CurrentSettings current;
    double scanRate = 0;  // the rate the sweep programme was computed for
    // A template's experiment information: a run that repeats a saved experiment keeps its cell.
    ExperimentInfo information;
};

// The run's technique and settings from `o` (the technique or the template, --set, the flags) for an
// instrument model; false with the reason on `err` when something is refused.
bool prepareRun(const RunOptions& o, std::uint16_t model, PreparedRun& p, std::ostream& err);
// The run core for a prepared run, and everything before its start that decides what is sent: the
// request of the family's settings, the channels, the filter depth, the current-controlled set-up, the
// tripotential steps' range. Nothing when the settings refuse (`problem` says why). Used by `run` and
// by each line of `script`.
std::unique_ptr<ExperimentRun> makePreparedRun(PreparedRun& p, Tuqor& uqor, std::uint16_t model);
std::optional<RunRequest> readyPreparedRun(PreparedRun& p, ExperimentRun& run, Tuqor& uqor,
                                           std::uint16_t model, EmulatedGalvanostat& galvanostat,
                                           std::string* problem);
// The run started from its ready request (and the emulated galvanostat's loop with it); false when the
// run refused, having said why.
bool startPreparedRun(PreparedRun& p, ExperimentRun& run, const RunRequest& request,
                      EmulatedGalvanostat& galvanostat);

// Runs a parsed command; messages for the user go to `err` with the program's own texts.
int runCommand(const Command& command, std::ostream& out, std::ostream& err);

// What a host of its own (the Python module) adds to a run of `halvex-run run`.
struct RunHooks {
    // Every tick's new points, as the live chart gets them.
    std::function<void(const std::vector<LivePoint>&)> onPoints;
    // Asked every 100 ms besides the interruption signals: true stops the run as Stop does.
    std::function<bool()> stopRequested;
    // The folder of the shipped calibration file; empty: the executable's own folder.
    std::string programFolder;
    // The signal (SIGINT, SIGTERM, SIGHUP) that stopped the run, 0 for none; set at the end.
    int* signalNumber = nullptr;
};

// One experiment as `halvex-run run` runs it, with the same settings, checks, refusals and messages
// (to `err`); the measured curves end in `chart`. The data file and the text table are written only
// when `o.out` and `o.txt` name them; without a data file the journal goes once the curves are in
// `chart`, which the caller now holds. Returns the exit status halvex-run would (0, kExitRefused,
// kExitTimedOut, 128 + a signal).
int runExperimentInto(const RunOptions& o, std::ostream& err, ChartContent& chart, const RunHooks& hooks);

}  // namespace halvex::cli

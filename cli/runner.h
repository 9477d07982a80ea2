#pragma once
// halvex-run's commands: an experiment run to its end and saved, a data file described, a data file's
// text table. The same instrument component, technique windows, acquisition loop, data file and text
// table as the program, hosted without the main window and without showing a window.
//
// Threads: the user-interface thread of the runner's application object (the technique window's
// timers and the instrument's housekeeping tick run in its event loop), plus the sampler.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "engine/acquisition.h"

namespace halvex {
class ChartContent;
}

namespace halvex {
struct Settings;
}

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

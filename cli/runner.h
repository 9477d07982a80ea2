#pragma once
// halvex-run's commands: an experiment run to its end and saved, a data file described, a data file's
// text table. The same instrument component, technique windows, acquisition loop, data file and text
// table as the program, hosted without the main window and without showing a window.
//
// Threads: the user-interface thread of the runner's application object (the technique window's
// timers and the instrument's housekeeping tick run in its event loop), plus the sampler.

#include <iosfwd>

#include "cli/command_line.h"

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

}  // namespace halvex::cli

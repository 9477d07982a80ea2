#pragma once
// The command line of halvex-run: its commands and options as plain values, parsed without Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvex::cli {

// The speed of "--sim-speed max": the simulated instrument's fastest clock.
inline constexpr double kMaxSimSpeed = 1e6;

// The size a data file's chart is drawn at by export and report when --size is not given: the main
// chart's size in a window on a common laptop screen.
inline constexpr int kDefaultChartWidth = 900;
inline constexpr int kDefaultChartHeight = 600;

// The options of export besides --txt, each a type of the program's Export command.
const std::vector<std::string>& exportOptions();

enum class CommandKind { Run, Script, Info, Export, Report, Recover, Peaks, Smooth, Help, Version };

struct RunOptions {
    std::string technique;          // catalogue short name (CV, LSV, ...)
    std::vector<std::string> sets;  // "KEY:VALUE" summary lines, in order
    std::string templateFile;       // a data file whose technique and summary are taken
    bool cellOn = false;            // the external cell instead of the internal dummy
    // What a parameter summary does not hold: the first direction of a cyclic sweep (true = up), the
    // charge-discharge segments ("Segs"), and "No Stop" of the I~t and E~t curves.
    std::optional<bool> sweepUp;
    std::optional<int> segments;
    bool noStop = false;
    bool autorange = false;
    std::string out;  // the data file written at the end (required)
    std::string txt;  // the text table written at the end (optional)
    std::optional<int> model;
    std::optional<long long> serial;
    std::optional<std::string> link;                             // "simulator" or "usb"
    std::optional<std::string> simCell;                          // a simulated cell or redox preset name
    std::vector<std::pair<std::string, std::string>> simParams;  // NAME=VALUE
    std::optional<double> simSpeed;
    std::optional<double> simNoise;
    std::string usbLog;  // every instrument log line of the run
    std::optional<double> timeoutSeconds;
    bool quiet = false;
    bool noJournal = false;  // run without a journal (default: a journal the run cannot write refuses it)
};

// peaks and smooth.
struct AnalysisOptions {
    std::optional<std::pair<std::int32_t, std::int32_t>> manual;  // --manual A:B, point indexes
    std::optional<int> series;                                    // --series N
    std::string curves;        // --curves: a folder of "Standardcurve1".. files, or a project file's path
    bool csv = false;          // peaks --csv: the results table instead of the peak list
    std::optional<int> level;  // smooth --level
    std::string out;           // smooth --out
};

struct Command {
    CommandKind kind = CommandKind::Help;
    std::string helpFor;  // Help: the command whose help is asked for ("" = the overview)
    RunOptions run;       // Run; Script: the instrument options, --timeout, --usb-log, --quiet
    // Info, Export, Report, Peaks, Smooth: the data file; Recover: the folder of the recovered files;
    // Script: the script file.
    std::string file;
    std::string txt;           // Export: the text table
    AnalysisOptions analysis;  // Peaks, Smooth
    // Export: the pictures and the CSV table asked for, as (option, file) in the order given.
    std::vector<std::pair<std::string, std::string>> outputs;
    // Export, Report: the chart's size in pixels, as it would be on screen (--size WxH).
    int width = kDefaultChartWidth;
    int height = kDefaultChartHeight;
    std::string pdf;                  // Report: the PDF written
    bool letter = false;              // Report: on Letter paper instead of A4
    std::optional<int> model;         // Report: the instrument (default: the settings file)
    std::optional<long long> serial;  // Report
};

// Whether carrying the command out draws a chart (a picture or the report): the runner then needs
// Qt's widgets, on the offscreen platform (no display).
bool drawsChart(const Command& command);

struct ParseResult {
    std::optional<Command> command;
    std::string error;  // one line for standard error when there is no command
};

// `args` without the program name.
ParseResult parseCommandLine(const std::vector<std::string>& args);

// A simulated cell parameter as a chemist writes it: its short name for a cell kind, the settings key
// it stands for and its unit.
struct SimulatorParameter {
    const char* cell;  // the cell kind it belongs to; "rde" takes the redox names too
    const char* name;  // short name, compared without regard to case ("k0", "Cdl")
    const char* key;   // the settings key
    const char* unit;
};
const std::vector<SimulatorParameter>& simulatorParameters();

// The settings key a --sim-param name stands for on a cell kind: a settings key itself, or a short
// name of that cell. Nothing when the name is neither.
std::optional<std::string> simulatorParameterKey(const std::string& cell, const std::string& name);

// Every cell kind and redox preset --sim-cell takes.
const std::vector<std::string>& simulatorCellNames();
const std::vector<std::string>& simulatorPresetNames();

// The help text of a command ("" = the overview) and the version line.
std::string helpText(const std::string& command);
std::string versionText();

}  // namespace halvex::cli

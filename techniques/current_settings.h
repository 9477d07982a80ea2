#pragma once
// The settings of the current-controlled family (CP, E~t, CDC) and of the emulated galvanostat (ECP) as
// a plain value, and the ONE table of their parameter-summary lines: the same rows write a technique's
// summary into the chart and read a summary back (LoadParams) into the settings.
//
// Also here, without any window: each window's defaults, the requested currents as setpoints, the step
// programme that carries them (or the reason the instrument cannot hold it), the run request a
// current-controlled technique starts with, and its acquisition.
//
// Plain C++ (no Qt); thread: any.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/experiment_run.h"
#include "engine/galvanostat.h"

namespace halvex {

class TOptionModel;
class Tuqor;

struct CurrentSettings {
    std::string initialI = "1";  // EstartI: mA (uA for ECP), as typed; CDC: the charge current
    std::string finalI = "1";    // EendI; CDC: the discharge current
    int initialTime = 1000;      // ms (VStartTime); CDC: the charge limit, mV
    int finalTime = 1000;        // ms (VEndTime); CDC: the discharge limit, mV
    int sampleInterval = 10000;  // us (samplerate)
    std::int64_t cycles = 1;     // CDC: the segments ("Segs")
    std::string maxE = "1000";   // EmaxE, mV
    std::string minE = "0";      // EminE, mV
    bool noStop = false;         // E~t: "No Stop"
    int stopCondition = 1;       // E~t: 0 ">", 1 none, 2 "<"
    std::string stopE = "1500";  // E~t: mV
    std::string currentRange;    // ECP: the range list's label
    std::int64_t filterDepth = 4;
    bool dummy = true;  // E~t: "Open Circuit"
    bool cellOff = true;
};

enum class CurrentField : std::uint8_t {
    InitialI,
    InitialTime,
    StopCondition,
    FinalI,
    FinalTime,
    MaxE,
    MinE,
    SampleInterval,
    Cycles,
    FilterDepth,
};

struct CurrentSummaryRow {
    const char* key;
    const char* unit;
    CurrentField field;
    std::uint32_t techniques;  // bit i: technique index i writes the row, and reads it back
};
const std::vector<CurrentSummaryRow>& currentSummaryTable();

// CP, E~t, CDC and ECP.
bool isCurrentTechnique(int technique);

// The settings a window has right after its creation.
CurrentSettings currentDefaults(int technique, std::uint16_t model);
// The advanced options as the window's creation leaves them (the step options, the stage counts,
// filter depth 4), the settings' filter depth from them.
void currentCreation(int technique, std::uint16_t model, TOptionModel& options, CurrentSettings& settings);
// The stage times as sample counts: the sample interval is the AD interval (ECP: 200 us, its record
// interval is the sample interval).
void applyCurrentTimes(int technique, TOptionModel& options, const CurrentSettings& settings);

// A text as the number the window takes: decimal, finite; empty when it is none.
std::optional<double> currentNumber(const std::string& text);

// The largest current (mA) a current-controlled technique may ask of a model: the full scale of its
// largest current range, the booster's 1 A where it has one. A larger request would send a full-scale
// setpoint for a current the instrument cannot drive.
double largestCurrentMilliamps(std::uint16_t model);
// A requested current beyond that, as the line under "Parameters error!"; empty when both are within
// it (or are no numbers, which currentSettingsProblem says).
std::string currentBoundProblem(int technique, const CurrentSettings& settings, std::uint16_t model);

// What the settings cannot start with, as the line under "Parameters error!"; empty when they can.
std::string currentSettingsProblem(int technique, const CurrentSettings& settings, std::uint16_t model);

// The setpoints of the requested currents (EstartIChange). ECP: VStartE, VEndE of its range exponent.
CurrentSetpoint currentSetpointOf(int technique, const CurrentSettings& settings, std::uint16_t model,
                                  const SetpointConstants& constants);

std::vector<std::string> currentSummary(int technique, const CurrentSettings& settings,
                                        const std::string& timeLine);
std::vector<std::string> currentSummaryKeys(int technique);
// Reads summary lines back; a value that is no integer where the row takes one stops the reading there
// (false, "'x' is not a valid integer value"); a filter depth that is none is ignored.
bool readCurrentSummary(int technique, const std::vector<std::string>& lines, CurrentSettings& settings,
                        std::vector<CurrentField>* applied, std::string* error);

// The step programme of the setpoints (uV) with the options' counts and timer word.
WaveformProgramme currentProgramme(int technique, const CurrentSettings& settings,
                                   const CurrentSetpoint& setpoint, const TOptionModel& options,
                                   std::int32_t codesPerMV);

// The run request: the stage counts into the options, the programme, the start of the family. Empty
// (and `problem` set) when the settings cannot start. `sendSetpoint`: the start sends the setpoint
// commands itself (always for CDC; a window that sent them at each change does not for CP and E~t).
std::optional<RunRequest> currentRunRequest(int technique, const CurrentSettings& settings,
                                            TOptionModel& options, const Tuqor& uqor, std::uint16_t model,
                                            bool sendSetpoint, std::string* problem);

// The acquisition a current-controlled technique records with, and its set-up for a run of `settings`.
std::unique_ptr<Acquisition> currentAcquisition(int technique);
void configureCurrentAcquisition(Acquisition& acquisition, int technique, const CurrentSettings& settings,
                                 const CurrentSetpoint& setpoint, const TOptionModel& options,
                                 const Tuqor& uqor, std::uint16_t model);

// The emulated galvanostat's stages from the settings (currents in uA), and its loop interval.
EcpSchedule ecpSchedule(const CurrentSettings& settings);

}  // namespace halvex

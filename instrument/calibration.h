#pragma once
// The instrument's calibration file: "cal" + instrument number + ".bin", lines of name=value text with a
// "." decimal point, written with CR LF (LF is accepted on reading).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvex {

class Tuqor;

// The name=value lines of a calibration file, in file order (the calibration dialog's table).
using NameValueLines = std::vector<std::string>;

// "cal<serial>.bin".
std::string calibrationFileName(std::uint32_t serial);

// Where the calibration file of `serial` is read from and written to. The program folder holds the
// shipped file; a per-user copy (written when the program folder is not writable) takes precedence.
struct CalibrationLocation {
    std::string readPath;   // the file to load (may not exist)
    std::string writePath;  // where a confirmed calibration dialog saves
};
CalibrationLocation locateCalibration(const std::string& programFolder, const std::string& userFolder,
                                      std::uint32_t serial);

// Loads the lines; nothing (and `error` set to the message for the user) when the file cannot be read.
std::optional<NameValueLines> loadCalibrationLines(const std::string& path, std::string* error);
// Saves atomically (a temporary file in the same folder, then a rename), CR LF line ends. On failure
// the old file stays as it was and `error` says why.
bool saveCalibrationLines(const std::string& path, const NameValueLines& lines, std::string* error);

// The value of `key` in the lines ("" when missing).
std::string calibrationValue(const NameValueLines& lines, const std::string& key);

struct CaldataStatus {
    bool ok = false;
    std::string error;                    // the message for the user when !ok
    std::vector<std::string> notNumbers;  // keys whose value was text that is not a number (read as 0)
};

// Sets the component's calibration fields from the lines, in the order of the file's key table.
// A "Vref" that is missing, zero, negative or not a number stops here with a message (the potential
// code scale divides by it): "PID", which comes before it, is applied; "Vref" and every constant after
// it keep their previous values. Other values that are not numbers read as 0 and are listed.
CaldataStatus applyCaldata(Tuqor& uqor, const NameValueLines& lines, const std::string& fileName);
// Reads `uqor.calFile` and applies it; a file that cannot be read gives the loader's message and leaves
// the component unchanged.
CaldataStatus SetCaldata(Tuqor& uqor);

// The current offset (uA) subtracted from currents measured on range index `rangeIndex`: "Iofs1".."Iofs6"
// for indexes 0..5; indexes 6, 7 and 8 (used only by ProductId 4099) read "VofsIn", "VofsRE" and "VofsSE",
// the constants that follow "Iofs6" in the file. Any other index gives 0.
double currentOffsetOfRange(const Tuqor& uqor, int rangeIndex);

// The display name of an InstrumentModel code, as the calibration dialog shows it after "Device:".
std::string instrumentModelName(std::uint16_t model);

}  // namespace halvex

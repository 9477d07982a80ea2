#pragma once
// The main window's rules that need no widget: window geometry, product id and menu gating by model,
// manual lookup, the instrument start-up sequence `initdevice`, and the choice of transport.
//
// Thread: user-interface thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument/calibration.h"
#include "instrument/protocol.h"
#include "platform/settings/settings.h"
#include "platform/usb/transport.h"
#include "simulator/simulator_config.h"

namespace halvex {
namespace sim {
class SimulatedTransport;
}

class LogSink;
class Tuqor;

inline constexpr const char* kTitleBase = "Halvex 2010 ";
inline constexpr const char* kMainChartTitle = "Click here to input experiment information";
// The title a technique window's preview chart starts with, which Setup brings to the main chart.
inline constexpr const char* kPreviewChartTitle = "Click here to enter experiment information";
// Highest model code the program knows; above it no model's menus are enabled.
inline constexpr std::uint16_t kHighestModel = 18;

struct WindowGeometry {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const WindowGeometry&) const = default;
};

// The main window's first placement on a screen of `screenWidth` x `screenHeight`: at (60, 0), as large
// as the screen allows but at most 1000 x 800, and never wider than 1.25 times its height (rounded to
// the nearest, ties to even). 1024 x 768 gives 960 x 768; 800 x 600 gives 740 x 600.
WindowGeometry mainWindowGeometry(int screenWidth, int screenHeight);

// The USB product id a model answers with; nothing for model 0 (and unknown models), which keep the id
// the calibration file's "PID" entry gave.
using protocol::productIdForModel;

// The four Experiment items that only some models have. UpdateMenu only ever enables them.
struct ModelMenus {
    bool selectWE = false;       // model 12: two working electrodes
    bool setupChannels = false;  // models 8, 14: eight channels
    bool rdeSetup = false;       // model 6: rotating disk electrode
    bool hvSetup = false;        // model 7: high-voltage supply
};
ModelMenus menusForModel(std::uint16_t model);

// Models that set the over-current level at start and send it at every attach: 4, 5 and 8..18.
bool modelHasOverCurrentLevel(std::uint16_t model);

// The manual files of the program folder, in the order they are opened: "manual.doc", "manual.pdf",
// "manual-en.pdf", those that exist.
std::vector<std::string> existingManuals(const std::string& programFolder);
// The folder of the program folder with the manual's Markdown chapters and the data files of its
// pictures, which Help -> Manual shows inside the program.
inline constexpr const char* kManualFolder = "manual/";

// The working-electrode command for an electrode number typed by the user: 194 for 2, 195 for 1,
// nothing for any other number.
std::optional<std::uint8_t> workElectrodeCommand(int electrode);

// What initdevice needs from the shell.
struct DeviceConfig {
    std::uint16_t model = 5;
    std::uint32_t serial = 0;
    std::string programFolder;          // with trailing separator
    std::string userFolder;             // per-user data folder, with trailing separator
    LogSink* logSinkIfShown = nullptr;  // the log pane's sink when the pane is shown, else nullptr
    // Waits `ms` milliseconds (the pause after opening the device); tests pass a no-op.
    std::function<void(int ms)> wait;
};

struct InitDeviceResult {
    bool linesRead = false;          // the calibration file was read (its lines go to the dialog)
    bool calibrationLoaded = false;  // the constants were set; false: the rest of the sequence did not run
    NameValueLines lines;            // the calibration file's lines, for the calibration dialog
    std::string calibrationWritePath;
};

// (Re)initialises the instrument component from the configuration and the calibration file, in the
// instrument's order: calibration, vendor and product id, serial and model, fixed constants, log sink,
// re-open of the device, the pause, then the model corrections of the over-current level and the
// potential code scale. A calibration file that cannot be read or is not usable is reported through the
// message service and stops the sequence, so the device is not opened with meaningless constants.
InitDeviceResult initdevice(Tuqor& uqor, const DeviceConfig& config);

// The transport for a configured link. `simulator` makes the built-in simulated instrument; it may be
// empty while the program has none, and then every link uses the USB port.
// The simulated instrument's configuration from the settings: it answers as the configured model and
// number, with the cell, speed, noise and calibration error of the Tools dialog.
sim::SimulatorConfig simulatorConfigFrom(const Settings& settings);
// Puts a solution's first couple and electrode into the settings' redox values, the ones
// simulatorConfigFrom reads back (the preset's name and the cell kind are the caller's).
void setRedoxValues(SimulatorSettings& settings, const sim::RedoxParameters& solution);

std::shared_ptr<usb::Transport> makeTransport(
    InstrumentLink link, const std::function<std::shared_ptr<usb::Transport>()>& simulator);

// A web address from the settings is opened only when it is an http or https address.
bool isWebAddress(const std::string& address);

// The clock a run takes its time from, in milliseconds: the simulated instrument's own clock while the
// instrument open on `transport` is the simulated one `simulator` (directly, or as the fallback of the
// "auto" link), else the wall clock.
std::function<std::int64_t()> instrumentClock(std::shared_ptr<usb::Transport> transport,
                                              std::shared_ptr<sim::SimulatedTransport> simulator);

}  // namespace halvex

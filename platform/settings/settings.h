#pragma once
// The program's settings: one INI file in the user's configuration folder
// ($XDG_CONFIG_HOME/Halvex/halvex.ini, normally ~/.config/Halvex/halvex.ini), created with the defaults
// at first start. One typed facade with named keys and defaults; a value that cannot be read falls back
// to its default and is reported in `problems` (the shell writes them to the log), never stopping the
// program.
//
// Thread: user-interface thread.

#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

enum class InstrumentLink { Auto, Usb, Simulator };

const char* linkName(InstrumentLink link);

struct Settings {
    // Instrument model code (0..18 are known models; above 18 no model's menus are enabled and every
    // technique is refused). Fixed while the program runs.
    std::uint16_t InstrumentModel = 5;
    // Instrument number; names the calibration file. Fixed while the program runs.
    std::uint32_t InstrumentSerial = 0;
    // auto: a USB instrument when one is present, else the built-in simulated instrument.
    InstrumentLink link = InstrumentLink::Auto;
    // Help menu addresses; empty disables the item.
    std::string homePageUrl;
    std::string upgradeUrl;

    // Reads `path`; creates it with the defaults when it does not exist.
    static Settings load(const std::string& path, std::vector<std::string>* problems = nullptr);
    bool save(const std::string& path) const;
    // $XDG_CONFIG_HOME/Halvex/halvex.ini (Qt's generic configuration location).
    static std::string defaultPath();
    // The per-user folder for files the program writes when its own folder is not writable
    // ($XDG_DATA_HOME/Halvex, normally ~/.local/share/Halvex), with a trailing separator.
    static std::string userDataFolder();
};

}  // namespace halvex

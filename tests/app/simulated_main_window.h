#pragma once
// The options the main window starts with in the tests that run it against a simulated instrument:
// the temporary program folder and its user folder, the instrument's model, the instrument, a short
// About box and no waits of its own.

#include <cstdint>
#include <memory>

#include "app/main_window.h"
#include "app_fixture.h"

namespace halvex::testing {

inline MainformOptions simulatedMainformOptions(const ProgramFolder& folder, std::uint16_t model,
                                                std::shared_ptr<usb::Transport> transport) {
    MainformOptions options;
    options.settings.InstrumentModel = model;
    options.programFolder = folder.path();
    options.userFolder = folder.user();
    options.transport = std::move(transport);
    options.aboutTimeoutMs = 50;
    options.wait = [](int) {};
    return options;
}

}  // namespace halvex::testing

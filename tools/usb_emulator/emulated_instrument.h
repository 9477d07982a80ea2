#pragma once
// The instrument as the USB bus sees it: its descriptors (device, configuration, strings) and the
// answer to every control transfer on endpoint 0. Standard requests for descriptors and configuration
// are the USB device's own; every other request goes to the simulated workstation's firmware, the
// same command handling, FIFO, converters and cells the simulated link uses, on a clock of real time:
// a real instrument does not run faster because a program asks it to.
//
// Threads: none of its own, no locking; the emulator calls it from its one event loop.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "simulator/firmware.h"
#include "simulator/sim_clock.h"
#include "simulator/simulator_config.h"

namespace halvex::usbemu {

// The wall clock since the instrument was made, at speed 1.
class RealTimeClock final : public sim::SimClock {
public:
    std::int64_t nowNs() const override;

private:
    std::int64_t startNs_ = steadyNs();
    static std::int64_t steadyNs();
};

// What the instrument reports about itself on the bus.
struct Identity {
    std::uint16_t vendorId = 0x7358;
    std::uint16_t productId = 4098;
    std::uint16_t model = 5;
    std::uint32_t serial = 0;
    std::string manufacturer = "Halvex";
    std::string product;     // "Halvex Electrochemical Workstation (model 5)"
    std::string serialText;  // the instrument number in decimal
};
Identity identityOf(const sim::SimulatorConfig& config);

// The 18-byte device descriptor.
std::vector<std::uint8_t> deviceDescriptor(const Identity& identity);
// The configuration descriptor with its interface and endpoints, as GET_DESCRIPTOR returns it whole.
std::vector<std::uint8_t> configurationDescriptor();
// String descriptor `index` (0: the language list; 1 manufacturer, 2 product, 3 serial number), or
// nothing for an index the device does not have.
std::optional<std::vector<std::uint8_t>> stringDescriptor(const Identity& identity, std::uint8_t index);

class EmulatedInstrument {
public:
    explicit EmulatedInstrument(const sim::SimulatorConfig& config);

    const Identity& identity() const { return identity_; }
    // One control transfer: `setup` the eight setup bytes, `data` the data stage (wLength bytes: sent
    // for host-to-device requests, filled for device-to-host ones). The data bytes moved, or nothing when
    // the device stalls the request.
    std::optional<std::uint32_t> control(std::span<const std::uint8_t, 8> setup,
                                         std::span<std::uint8_t> data);
    // A run has started on the instrument since it was made (the start request was answered).
    bool runHasStarted() const { return runStarted_; }

private:
    std::optional<std::uint32_t> standardRequest(std::span<const std::uint8_t, 8> setup,
                                                 std::span<std::uint8_t> data, bool* handled);

    Identity identity_;
    std::unique_ptr<sim::SimulatedFirmware> firmware_;
    std::uint8_t configuration_ = 1;
    bool runStarted_ = false;
};

}  // namespace halvex::usbemu

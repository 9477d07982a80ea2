#include "simulator/simulated_transport.h"

#include <algorithm>
#include <stdexcept>

#include "simulator/front_end.h"

namespace halvex::sim {

SimulatedTransport::SimulatedTransport(std::unique_ptr<SimulatedFirmware> firmware)
    : firmware_(std::move(firmware)) {
    if (!firmware_) throw std::invalid_argument("SimulatedTransport needs a firmware");
}

std::string SimulatedTransport::devicePath(int memberIndex) {
    std::lock_guard lock(mutex_);
    return present_ && memberIndex == 0 ? std::string(kPath) : std::string(usb::kNoDevice);
}

usb::DeviceHandle SimulatedTransport::open(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!present_ || path != kPath) return usb::kInvalidHandle;
    const usb::DeviceHandle handle = nextHandle_++;
    liveHandles_.push_back(handle);
    return handle;
}

void SimulatedTransport::close(usb::DeviceHandle handle) {
    std::lock_guard lock(mutex_);
    std::erase(liveHandles_, handle);
}

usb::TransferResult SimulatedTransport::transfer(usb::DeviceHandle handle, const usb::SetupBytes& setup,
                                                 std::span<std::uint8_t> data, int /*timeoutSeconds*/) {
    std::lock_guard lock(mutex_);
    if (!present_ || std::find(liveHandles_.begin(), liveHandles_.end(), handle) == liveHandles_.end())
        return {};
    const std::optional<std::uint32_t> moved = firmware_->transfer(setup, data);
    if (!moved) return {};
    return {true, *moved};
}

void SimulatedTransport::setPresent(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
    if (!present) liveHandles_.clear();
}

void SimulatedTransport::configureNextRun(const SimulatorConfig& config) {
    auto chain = makeAnalogChain(config);
    std::lock_guard lock(mutex_);
    firmware_->configureNextRun(std::move(chain), config.speed, config.fifoYields);
}

std::int64_t SimulatedTransport::instrumentTimeNs() const {
    std::lock_guard lock(mutex_);
    return firmware_->instrumentTimeNs();
}

bool SimulatedTransport::present() const {
    std::lock_guard lock(mutex_);
    return present_;
}

std::shared_ptr<SimulatedTransport> makeSimulatedInstrument(const SimulatorConfig& config,
                                                            std::shared_ptr<SimClock> clock) {
    if (!clock) clock = std::make_shared<ScaledWallClock>(config.speed);
    return std::make_shared<SimulatedTransport>(
        std::make_unique<SimulatedFirmware>(config, makeAnalogChain(config), std::move(clock)));
}

}  // namespace halvex::sim

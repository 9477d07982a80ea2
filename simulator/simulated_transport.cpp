/*
 * Carries USB-style calls to one SimulatedFirmware, entering it under mutex_ once the constructor
 * is done. A transfer first has its handle looked up in liveHandles_, then may wait on wordsMade_
 * before the firmware answers it. The clock calls pass, release and playOnDemand change what that
 * wait tests, so they notify it after letting go of the mutex.
 */
#include "simulator/simulated_transport.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "simulator/front_end.h"

namespace halvex::sim {

SimulatedTransport::SimulatedTransport(std::unique_ptr<SimulatedFirmware> firmware)
    : firmware_(std::move(firmware)) {
    // Tests the member because the parameter is already empty after the move.
    if (!firmware_) throw std::invalid_argument("SimulatedTransport needs a firmware");
    keepsTime_ = firmware_->keepsTime();
}

std::string SimulatedTransport::devicePath(int memberIndex) {
    std::lock_guard lock(mutex_);
    return present_ && memberIndex == 0 ? std::string(kPath) : std::string(usb::kNoDevice);
}

usb::DeviceHandle SimulatedTransport::open(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!present_ || path != kPath) return usb::kInvalidHandle;
    // Numbers only count up, so a closed or unplugged handle does not become valid again when the
    // next one is opened.
    const usb::DeviceHandle handle = nextHandle_++;
    liveHandles_.push_back(handle);
    return handle;
}

void SimulatedTransport::close(usb::DeviceHandle handle) {
    std::lock_guard lock(mutex_);
    // Erasing a handle that is not in the list changes nothing, so closing twice does no harm.
    std::erase(liveHandles_, handle);
}

usb::TransferResult SimulatedTransport::transfer(usb::DeviceHandle handle, const usb::SetupBytes& setup,
                                                 std::span<std::uint8_t> data, int /*timeoutSeconds*/) {
    // A unique_lock, because the wait below has to give up the mutex while it sleeps.
    std::unique_lock lock(mutex_);
    const auto live = [&] {
        return present_ && std::find(liveHandles_.begin(), liveHandles_.end(), handle) != liveHandles_.end();
    };
    if (!live()) return {};
    if (keepsTime_ && setup.requestType == protocol::kVendorIn && setup.request == protocol::kSamplePoll &&
        firmware_->engaged()) {
        // The instrument's time is the program's: nothing comes until a pause or a tick has played some,
        // so the poll waits for it here (a little), instead of the sampler sleeping its 2 ms.
        wordsMade_.wait_for(lock, std::chrono::milliseconds(2), [&] {
            // The condition is tested before the first sleep, so a poll that finds words does not
            // wait at all. A wait that times out still goes on to the transfer.
            firmware_->catchUp();
            return firmware_->fifoFill() > 0 || !firmware_->running() || firmware_->demandCanPlay() ||
                   !firmware_->engaged();
        });
        // The mutex was free during the wait, so close or setPresent may have ended this handle
        // meanwhile.
        if (!live()) return {};
    }
    const std::optional<std::uint32_t> moved = firmware_->transfer(setup, data);
    // No value and a count of 0 differ: the first gives the default result, the second is returned
    // as true with 0 moved.
    if (!moved) return {};
    return {true, *moved};
}

void SimulatedTransport::setPresent(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
    // Plugging in again does not restore these handles; callers must open anew.
    if (!present) liveHandles_.clear();
}

void SimulatedTransport::configureNextRun(const SimulatorConfig& config) {
    // Built before the lock is taken, so transfers are not held up by it.
    auto chain = makeAnalogChain(config);
    std::lock_guard lock(mutex_);
    firmware_->configureNextRun(std::move(chain), config.speed, config.fifoYields);
}

std::int64_t SimulatedTransport::instrumentTimeNs() const {
    std::lock_guard lock(mutex_);
    return firmware_->instrumentTimeNs();
}

usb::InstrumentClock* SimulatedTransport::instrumentClock() {
    if (!keepsTime_) return nullptr;
    // An instrument whose FIFO does not yield to its sampler is one that runs on by itself, as a real
    // one does: the program cannot hold it to its own time.
    std::lock_guard lock(mutex_);
    // A run already engaged keeps its clock even when the next run is configured not to yield.
    return firmware_->engaged() || firmware_->nextRunYields() ? this : nullptr;
}

bool SimulatedTransport::pollWaitsForData() const {
    if (!keepsTime_) return false;
    std::lock_guard lock(mutex_);
    return firmware_->engaged();
}

// Takes mutex_ through instrumentTimeNs; the mutex is not recursive, so this must not be called
// with it held.
std::int64_t SimulatedTransport::nowNs() const { return instrumentTimeNs(); }

double SimulatedTransport::speed() const {
    std::lock_guard lock(mutex_);
    return firmware_->pace();
}

void SimulatedTransport::pass(std::int64_t ns) {
    {
        std::lock_guard lock(mutex_);
        firmware_->pass(ns);
    }
    wordsMade_.notify_all();
}

void SimulatedTransport::engage() {
    std::lock_guard lock(mutex_);
    // Needs no notify: a poll waits only while already engaged.
    firmware_->engage();
}

void SimulatedTransport::release() {
    {
        std::lock_guard lock(mutex_);
        firmware_->release();
    }
    wordsMade_.notify_all();
}

std::uint64_t SimulatedTransport::runWords() const {
    std::lock_guard lock(mutex_);
    return firmware_->runWords();
}

bool SimulatedTransport::playing() const {
    std::lock_guard lock(mutex_);
    return firmware_->running();
}

void SimulatedTransport::playOnDemand(std::uint64_t wordLimit) {
    {
        std::lock_guard lock(mutex_);
        firmware_->playOnDemand(wordLimit);
    }
    wordsMade_.notify_all();
}

bool SimulatedTransport::present() const {
    std::lock_guard lock(mutex_);
    return present_;
}

std::shared_ptr<SimulatedTransport> makeSimulatedInstrument(const SimulatorConfig& config,
                                                            std::shared_ptr<SimClock> clock) {
    // A clock passed in is used as it is; config.speed sets the pace only of the clock made here.
    if (!clock) clock = std::make_shared<LockstepClock>(config.speed);
    return std::make_shared<SimulatedTransport>(
        std::make_unique<SimulatedFirmware>(config, makeAnalogChain(config), std::move(clock)));
}

}  // namespace halvex::sim

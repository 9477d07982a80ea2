#pragma once
// The simulated workstation behind the USB transport interface: the default instrument where no
// hardware is plugged in, and the instrument of every end-to-end test. It is found as "sim:0", opens
// like a device and carries each transfer to the firmware. A test (or the Tools dialog) can pull its
// plug: the lookup then finds nothing and open handles stop working, while the instrument itself keeps
// its state, a run in progress included, as a self-powered instrument does.
//
// Time: on a LockstepClock (the one makeSimulatedInstrument gives it) the instrument keeps time with
// the program (usb::InstrumentClock): a run engages it, its pauses and ticks are played as instrument
// time, and a poll that finds nothing waits up to 2 ms for words, so the sampler is not held back by its
// own sleep. On any other clock (a test's ManualClock) it has no InstrumentClock and runs on that clock.
//
// Threads: every call is safe from any thread; one mutex serialises the transfers of the user-interface
// thread and the sampler, as the instrument's single control endpoint does.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/transport.h"
#include "simulator/firmware.h"
#include "simulator/sim_clock.h"
#include "simulator/simulator_config.h"

namespace halvex::sim {

class SimulatedTransport final : public usb::Transport, private usb::InstrumentClock {
public:
    static constexpr const char* kPath = "sim:0";

    explicit SimulatedTransport(std::unique_ptr<SimulatedFirmware> firmware);

    std::string devicePath(int memberIndex) override;
    usb::DeviceHandle open(const std::string& path) override;
    void close(usb::DeviceHandle handle) override;
    usb::TransferResult transfer(usb::DeviceHandle handle, const usb::SetupBytes& setup,
                                 std::span<std::uint8_t> data, int timeoutSeconds) override;

    usb::InstrumentClock* instrumentClock() override;
    // Polls may ask for the largest control transfer: the firmware sends 1024 words a poll at most,
    // except as fast as possible, where it sends what the poll has room for.
    std::uint32_t pollLength() const override { return 65534; }
    bool pollWaitsForData() const override;

    // Plugged in (the default) or not; unplugging invalidates every open handle.
    void setPresent(bool present);
    bool present() const;

    // The cell, noise, calibration error, speed and FIFO behaviour of `config`, from the start of the next
    // run on (the instrument's identity stays as it was made).
    void configureNextRun(const SimulatorConfig& config);

    // The instrument's clock in nanoseconds: wall time x speed since the instrument was made (or the
    // reading of the clock it was made with). This is the clock, not a run's own time: while the FIFO
    // holds a run back the clock runs on and the run stands still, so a run that waited for its sampler
    // ends later on this clock than its length. It times what the program waits for on the instrument's
    // clock outside a run, such as the quiet time before it and the hold after it (2 s at speed 100:
    // 20 ms of wall time). Any thread; it waits for a transfer in progress.
    std::int64_t instrumentTimeNs() const;

    // Runs `inspect` with the firmware, serialised with the transfers (for tests and tools).
    template <typename Inspect>
    auto withFirmware(Inspect&& inspect) {
        std::lock_guard lock(mutex_);
        return inspect(*firmware_);
    }

private:
    // usb::InstrumentClock
    std::int64_t nowNs() const override;
    double speed() const override;
    void pass(std::int64_t ns) override;
    void engage() override;
    void release() override;
    std::uint64_t runWords() const override;
    bool playing() const override;
    void playOnDemand(std::uint64_t wordLimit) override;

    mutable std::mutex mutex_;
    std::condition_variable wordsMade_;  // a pause has played: a waiting poll may find words now
    bool keepsTime_ = false;
    std::unique_ptr<SimulatedFirmware> firmware_;
    bool present_ = true;
    std::vector<usb::DeviceHandle> liveHandles_;
    usb::DeviceHandle nextHandle_ = 1;
};

// The simulated instrument `config` describes, with the analogue chain of front_end.h. Without a clock it
// runs on the wall clock scaled by config.speed.
std::shared_ptr<SimulatedTransport> makeSimulatedInstrument(const SimulatorConfig& config,
                                                            std::shared_ptr<SimClock> clock = {});

}  // namespace halvex::sim

#pragma once
// The "auto" instrument link: a USB instrument when one is plugged in, else the built-in simulated
// instrument. Each lookup asks the USB port first; the path texts of the two are told apart by a prefix
// of our own, so a handle always goes back to the transport that opened it. The instrument component
// re-opens when the path it finds is not the one it opened, so a USB instrument plugged in while the
// simulated one is open is taken at the next housekeeping tick, and the simulated one again when the USB
// instrument goes.
//
// Threads: as Transport. The handle table is guarded; a transfer only reads it.

#include <map>
#include <memory>
#include <mutex>

#include "platform/usb/transport.h"

namespace halvex::usb {

class AutoTransport final : public Transport {
public:
    AutoTransport(std::shared_ptr<Transport> usb, std::shared_ptr<Transport> fallback);

    std::string devicePath(int memberIndex) override;
    DeviceHandle open(const std::string& path) override;
    void close(DeviceHandle handle) override;
    TransferResult transfer(DeviceHandle handle, const SetupBytes& setup, std::span<std::uint8_t> data,
                            int timeoutSeconds) override;
    std::string openProblem() const override;
    // The open instrument's (the USB one's when none is open).
    InstrumentClock* instrumentClock() override;
    std::uint32_t pollLength() const override;
    bool pollWaitsForData() const override;
    // An instrument is open through the fallback (the simulated instrument) rather than the USB port.
    bool fallbackOpen() const;
    Transport& openTransport() const;

    static constexpr const char* kFallbackPrefix = "sim:";

private:
    struct Opened {
        Transport* transport;
        DeviceHandle inner;
    };
    std::shared_ptr<Transport> usb_, fallback_;
    mutable std::mutex mutex_;
    std::map<DeviceHandle, Opened> handles_;
    DeviceHandle next_ = 1;
    Transport* lastOpenTried_ = nullptr;
};

}  // namespace halvex::usb

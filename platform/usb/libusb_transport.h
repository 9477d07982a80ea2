#pragma once
// The instrument on a real USB port, through libusb-1.0.
//
// The instrument is the first device with the maker's vendor id. Its path text is "usb:" followed by
// the bus number and port chain ("usb:1-2.4"), which stays the same while the instrument stays in the
// same socket. Control transfers go to endpoint 0; no interface is claimed, as vendor requests to the
// device need none.

#include <libusb.h>

#include <map>
#include <mutex>

#include "platform/usb/transport.h"

namespace halvex::usb {

inline constexpr std::uint16_t kInstrumentVendorId = 0x7358;

class LibusbTransport final : public Transport {
public:
    LibusbTransport();
    ~LibusbTransport() override;
    LibusbTransport(const LibusbTransport&) = delete;
    LibusbTransport& operator=(const LibusbTransport&) = delete;

    std::string devicePath(int memberIndex) override;
    DeviceHandle open(const std::string& path) override;
    void close(DeviceHandle handle) override;
    TransferResult transfer(DeviceHandle handle, const SetupBytes& setup, std::span<std::uint8_t> data,
                            int timeoutSeconds) override;
    std::string openProblem() const override;

private:
    libusb_context* context_ = nullptr;
    mutable std::mutex mutex_;
    std::string openProblem_;
};

// "usb:<bus>-<port>.<port>..." for a device.
std::string usbPathText(libusb_device* device);

}  // namespace halvex::usb

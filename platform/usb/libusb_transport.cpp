/*
 * Reaches the instrument through libusb: it lists the attached devices, keeps those with the
 * instrument's vendor id, and names or opens one of them. Opening goes by path text, so the text
 * is built anew for each candidate and compared with the one asked for. The context made at
 * construction serves the lookups and opens, which report failure at once when it could not be
 * made. The mutex guards only the message left by the last open.
 */
#include "platform/usb/libusb_transport.h"

#include <array>
#include <vector>

namespace halvex::usb {

std::string usbPathText(libusb_device* device) {
    std::array<std::uint8_t, 8> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    std::string text = "usb:" + std::to_string(libusb_get_bus_number(device));
    // Ports 1, 4 and 2 on bus 3 give "usb:3-1.4.2".
    for (int i = 0; i < depth; ++i)
        text += (i == 0 ? "-" : ".") + std::to_string(ports[static_cast<std::size_t>(i)]);
    // An empty port chain and a libusb error (negative depth) both fall back to the device
    // address, which can change when the device is plugged in again.
    if (depth <= 0) text += "-" + std::to_string(libusb_get_device_address(device));
    return text;
}

namespace {

// Visits the instrument devices (vendor id match) in the order libusb lists them.
template <typename Visit>
void forEachInstrument(libusb_context* context, Visit&& visit) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) return;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
        if (descriptor.idVendor != kInstrumentVendorId) continue;
        if (!visit(list[i])) break;
    }
    // This also drops the list's reference on each device, so a visitor must not keep the bare
    // pointer; a handle from libusb_open holds its own reference.
    libusb_free_device_list(list, 1);
}

}  // namespace

LibusbTransport::LibusbTransport() {
    if (libusb_init(&context_) != 0) context_ = nullptr;
}

LibusbTransport::~LibusbTransport() {
    if (context_) libusb_exit(context_);
}

std::string LibusbTransport::devicePath(int memberIndex) {
    if (!context_) return kNoUsbLayer;
    std::string path = kNoDevice;
    int index = 0;
    forEachInstrument(context_, [&](libusb_device* device) {
        // With memberIndex 1 the first match is passed over and the second one ends the walk; an
        // index past the last match leaves kNoDevice.
        if (index++ != memberIndex) return true;
        path = usbPathText(device);
        return false;
    });
    return path;
}

DeviceHandle LibusbTransport::open(const std::string& path) {
    if (!context_) return kInvalidHandle;
    libusb_device_handle* handle = nullptr;
    // Keeps this value when no path matches, so an absent instrument ends in the last branch below
    // and leaves no message.
    int error = LIBUSB_ERROR_NO_DEVICE;
    forEachInstrument(context_, [&](libusb_device* device) {
        if (usbPathText(device) != path) return true;
        error = libusb_open(device, &handle);
        return false;
    });
    std::lock_guard lock(mutex_);
    if (error == 0 && handle) {
        openProblem_.clear();
        return reinterpret_cast<DeviceHandle>(handle);
    }
    if (error == LIBUSB_ERROR_ACCESS) {
        openProblem_ = "The instrument at " + path +
                       " cannot be opened: no permission. Install the udev rule 60-halvex.rules (see README) "
                       "and plug the instrument in again.";
    } else if (error != LIBUSB_ERROR_NO_DEVICE) {
        openProblem_ = "The instrument at " + path + " cannot be opened: " + libusb_strerror(error);
    } else {
        openProblem_.clear();
    }
    return kInvalidHandle;
}

void LibusbTransport::close(DeviceHandle handle) {
    if (handle != kInvalidHandle) libusb_close(reinterpret_cast<libusb_device_handle*>(handle));
}

std::string LibusbTransport::openProblem() const {
    std::lock_guard lock(mutex_);
    return openProblem_;
}

TransferResult LibusbTransport::transfer(DeviceHandle handle, const SetupBytes& setup,
                                         std::span<std::uint8_t> data, int timeoutSeconds) {
    if (handle == kInvalidHandle) return {};
    // The program's time-out is in seconds, as the instrument's driver counted it; libusb counts in ms.
    const unsigned timeoutMs = static_cast<unsigned>(timeoutSeconds) * 1000u;
    // A count below the size of `data` is still a success, and the caller learns it from the
    // result. A time-out of 0 would make libusb wait without limit.
    const int count = libusb_control_transfer(
        reinterpret_cast<libusb_device_handle*>(handle), setup.requestType, setup.request, setup.value(),
        setup.index(), data.data(), static_cast<std::uint16_t>(data.size()), timeoutMs);
    if (count < 0) return {};
    return {true, static_cast<std::uint32_t>(count)};
}

}  // namespace halvex::usb

/*
 * Answers the control transfers that reach the emulated device on endpoint 0. control() offers
 * each standard-type request to standardRequest(), which replies from the descriptors built out of
 * Identity; what that does not recognise, and every vendor request, goes to the simulated
 * firmware. Both paths give back the count of bytes moved, or nothing for a stall. The state kept
 * here is the chosen configuration and a flag that a run has started.
 */
#include "tools/usb_emulator/emulated_instrument.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "simulator/front_end.h"

namespace halvex::usbemu {

namespace {

constexpr std::uint8_t kGetStatus = 0, kClearFeature = 1, kSetFeature = 3, kGetDescriptor = 6,
                       kGetConfiguration = 8, kSetConfiguration = 9, kGetInterface = 10, kSetInterface = 11;
constexpr std::uint8_t kDescriptorDevice = 1, kDescriptorConfiguration = 2, kDescriptorString = 3;
constexpr std::uint8_t kStartRunRequest = 184;

void putWord(std::vector<std::uint8_t>& out, std::uint16_t word) {
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
}

// A reply is cut to the room the host gave, which is not an error: a 9-byte read of the 25-byte
// configuration descriptor gets its first 9 bytes, enough to learn the total length and ask again.
std::uint32_t copyReply(const std::vector<std::uint8_t>& reply, std::span<std::uint8_t> data) {
    const std::size_t n = std::min(reply.size(), data.size());
    std::copy_n(reply.begin(), n, data.begin());
    return static_cast<std::uint32_t>(n);
}

}  // namespace

// The steady clock does not jump when the machine's time is set, so a run's timing is unaffected
// by it.
std::int64_t RealTimeClock::steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t RealTimeClock::nowNs() const { return steadyNs() - startNs_; }

Identity identityOf(const sim::SimulatorConfig& config) {
    Identity id;
    id.productId = static_cast<std::uint16_t>(sim::productIdOfModel(config.model));
    id.model = config.model;
    id.serial = config.serial;
    id.product = "Halvex Electrochemical Workstation (model " + std::to_string(config.model) + ")";
    id.serialText = std::to_string(config.serial);
    return id;
}

std::vector<std::uint8_t> deviceDescriptor(const Identity& identity) {
    // The length 18 is written by hand, so it must match the bytes pushed below.
    std::vector<std::uint8_t> d{18, kDescriptorDevice};
    putWord(d, 0x0200);  // USB 2.0
    d.push_back(0xFF);   // vendor-specific class: the program's own driver, no class driver
    d.push_back(0x00);
    d.push_back(0x00);
    d.push_back(64);  // endpoint 0 packet size of a high-speed device
    putWord(d, identity.vendorId);
    putWord(d, identity.productId);
    putWord(d, 0x0100);  // device release 1.00
    // These three indices must agree with the ones stringDescriptor() answers.
    d.push_back(1);      // iManufacturer
    d.push_back(2);      // iProduct
    d.push_back(3);      // iSerialNumber
    d.push_back(1);      // one configuration
    return d;
}

std::vector<std::uint8_t> configurationDescriptor() {
    // One vendor-specific interface with the FIFO's bulk-in endpoint. The program reads the FIFO by
    // vendor requests on endpoint 0 and never claims the interface; the endpoint is there because the
    // instrument's USB controller has it.
    std::vector<std::uint8_t> d{9, kDescriptorConfiguration, 0, 0, 1, 1, 0, 0x80 | 0x40, 50};
    const std::vector<std::uint8_t> interface { 9, 4, 0, 0, 1, 0xFF, 0x00, 0x00, 0 };
    const std::vector<std::uint8_t> bulkIn{7, 5, 0x86, 0x02, 0x00, 0x02, 0};
    d.insert(d.end(), interface.begin(), interface.end());
    d.insert(d.end(), bulkIn.begin(), bulkIn.end());
    // The total covers all three descriptors: 9 + 9 + 7 = 25. The high byte, d[3], stays 0 while
    // the sum is below 256.
    d[2] = static_cast<std::uint8_t>(d.size());
    return d;
}

std::optional<std::vector<std::uint8_t>> stringDescriptor(const Identity& identity, std::uint8_t index) {
    if (index == 0) return std::vector<std::uint8_t>{4, kDescriptorString, 0x09, 0x04};  // English (US)
    const std::string* text = index == 1   ? &identity.manufacturer
                              : index == 2 ? &identity.product
                              : index == 3 ? &identity.serialText
                                           : nullptr;
    if (!text) return std::nullopt;
    // Two header bytes plus two per character: "1234" gives 10. The length is a single byte, so a
    // text may have at most 126 characters.
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * text->size()), kDescriptorString};
    for (char c : *text) putWord(d, static_cast<std::uint8_t>(c));
    return d;
}

EmulatedInstrument::EmulatedInstrument(const sim::SimulatorConfig& config)
    : identity_(identityOf(config)),
      firmware_(std::make_unique<sim::SimulatedFirmware>(config, sim::makeAnalogChain(config),
                                                         std::make_shared<RealTimeClock>())) {}

// An empty result alone is ambiguous, so handled tells a stall (true) from a request that is not
// the USB device's and may go on to the firmware (false).
std::optional<std::uint32_t> EmulatedInstrument::standardRequest(std::span<const std::uint8_t, 8> setup,
                                                                 std::span<std::uint8_t> data,
                                                                 bool* handled) {
    *handled = true;
    const std::uint8_t type = setup[0], request = setup[1];
    // The value field arrives low byte first: 80 06 00 01 asks for descriptor type 1, index 0.
    const std::uint8_t descriptorIndex = setup[2], descriptorType = setup[3];
    if (type == 0x80 && request == kGetDescriptor) {
        if (descriptorType == kDescriptorDevice) return copyReply(deviceDescriptor(identity_), data);
        if (descriptorType == kDescriptorConfiguration && descriptorIndex == 0)
            return copyReply(configurationDescriptor(), data);
        if (descriptorType == kDescriptorString) {
            const auto s = stringDescriptor(identity_, descriptorIndex);
            if (!s) return std::nullopt;
            return copyReply(*s, data);
        }
        // Other descriptor types stall here and do not fall through to the firmware.
        return std::nullopt;
    }
    if ((type & 0x80) && request == kGetStatus) return copyReply({0x01, 0x00}, data);  // self-powered
    if (type == 0x80 && request == kGetConfiguration) return copyReply({configuration_}, data);
    if (type == 0x81 && request == kGetInterface) return copyReply({0x00}, data);
    if (type == 0x00 && request == kSetConfiguration) {
        // Only 0 (unconfigured) and 1 exist; a refused value leaves the current configuration as
        // it was.
        if (setup[2] > 1) return std::nullopt;
        configuration_ = setup[2];
        return 0;
    }
    if (type == 0x01 && request == kSetInterface)
        return setup[2] == 0 ? std::optional<std::uint32_t>(0) : std::nullopt;
    // Accepted without effect for device, interface and endpoint, since no feature state is kept.
    if ((type & 0x7F) <= 0x02 && (request == kClearFeature || request == kSetFeature)) return 0;
    *handled = false;
    return std::nullopt;
}

std::optional<std::uint32_t> EmulatedInstrument::control(std::span<const std::uint8_t, 8> setup,
                                                         std::span<std::uint8_t> data) {
    bool handled = false;
    // The instrument's own requests use types of their own (vendor, and one standard-type block read
    // with a request code of its own), so a standard code is the USB device's.
    if ((setup[0] & 0x60) == 0) {
        const auto answer = standardRequest(setup, data, &handled);
        if (handled) return answer;
    }
    // The length bytes, setup[6] and setup[7], are not passed on; the size of data stands for
    // them.
    usb::SetupBytes bytes;
    bytes.requestType = setup[0];
    bytes.request = setup[1];
    bytes.valueLow = setup[2];
    bytes.valueHigh = setup[3];
    bytes.indexLow = setup[4];
    bytes.indexHigh = setup[5];
    const auto moved = firmware_->transfer(bytes, data);
    // Checked after the transfer, so that running() reflects this request. The flag is never
    // cleared here, so a poll that comes after a short run has ended still sees that it started.
    if (moved && setup[0] == 0xC0 && setup[1] == kStartRunRequest && firmware_->running()) runStarted_ = true;
    return moved;
}

}  // namespace halvex::usbemu

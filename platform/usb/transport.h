#pragma once
// The control-transfer transport: what lies between the instrument component and an instrument.
//
// An instrument is reached by vendor control requests on its control endpoint. A transport finds the
// instrument, opens it and carries one control transfer at a time per call. Implementations: the
// libusb-1.0 device (`LibusbTransport`), the recording fake of the tests (`FakeTransport`) and the
// simulated workstation (simulator/). Nothing above this interface knows which one it talks to.
//
// Threads: `transfer` is called concurrently from the user-interface thread (commands) and the sampler
// thread (polls) on the same handle, and must be safe for that. `devicePath`, `open` and `close` are
// called from the user-interface thread only.

#include <cstdint>
#include <span>
#include <string>

#include "platform/usb/instrument_clock.h"

namespace halvex::usb {

// The six setup bytes the program describes a request with, plus its data length. wLength always comes
// from the data length.
struct SetupBytes {
    std::uint8_t requestType = 0;  // bmRequestType: bit 7 set = device to host
    std::uint8_t request = 0;      // bRequest
    std::uint8_t valueLow = 0, valueHigh = 0;
    std::uint8_t indexLow = 0, indexHigh = 0;

    std::uint16_t value() const { return static_cast<std::uint16_t>(valueLow | valueHigh << 8); }
    std::uint16_t index() const { return static_cast<std::uint16_t>(indexLow | indexHigh << 8); }
    bool deviceToHost() const { return (requestType & 0x80) != 0; }
    bool operator==(const SetupBytes&) const = default;
};

using DeviceHandle = std::intptr_t;
inline constexpr DeviceHandle kInvalidHandle = -1;

// What the device path lookup gives when the USB layer itself cannot start, and when no instrument is
// present; any other text is the path of the instrument found.
inline constexpr const char* kNoUsbLayer = "";
inline constexpr const char* kNoDevice = "0";

struct TransferResult {
    bool ok = false;                // the request went through
    std::uint32_t transferred = 0;  // data bytes moved (meaningless when !ok)
};

class Transport {
public:
    virtual ~Transport() = default;

    // Path of the instrument at `memberIndex` (the program always passes 0), kNoDevice when none is
    // present, kNoUsbLayer when the USB layer cannot be used at all.
    virtual std::string devicePath(int memberIndex) = 0;
    // Opens the instrument at `path`; kInvalidHandle on failure.
    virtual DeviceHandle open(const std::string& path) = 0;
    virtual void close(DeviceHandle handle) = 0;
    // One control transfer. `data` is the data stage: sent for host-to-device requests, filled (up to
    // its size) for device-to-host ones; its size is wLength. `timeoutSeconds` is the program's time-out
    // (always 30).
    virtual TransferResult transfer(DeviceHandle handle, const SetupBytes& setup,
                                    std::span<std::uint8_t> data, int timeoutSeconds) = 0;
    // A message for the user about the last `open` that failed although a device was present (for
    // example no permission), or "" when there is none.
    virtual std::string openProblem() const { return {}; }

    // The clock of an instrument that keeps time with the program (instrument_clock.h), or null for one
    // that runs on its own clock (a USB instrument: the program then waits on the wall clock). Any thread.
    virtual InstrumentClock* instrumentClock() { return nullptr; }
    // The bytes one sample poll asks for: a USB instrument's 2048 (its firmware sends at most 1024 words a
    // poll). Any thread.
    virtual std::uint32_t pollLength() const { return 2048; }
    // True when a poll that finds no words waits for them a little itself (up to the 2 ms the sampler
    // would sleep), so that the sampler polls again at once; a USB instrument answers at once and the
    // sampler sleeps 2 ms between polls. Any thread.
    virtual bool pollWaitsForData() const { return false; }
};

}  // namespace halvex::usb

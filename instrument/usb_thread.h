#pragma once
// The sampler's shared state: the flags the housekeeping tick reads and the handle copy the sampler
// polls with. The polling loop and the sample ring arrive with sample acquisition; until then the
// sampler exists, stays idle and its flags stay clear.
//
// Threads: the sampler thread sets `endFlag` and `overflowFlag`; the user-interface thread reads and
// clears them with an atomic exchange (a flag set between a test and a separate clear would be lost).

#include <atomic>
#include <cstdint>

#include "platform/usb/transport.h"

namespace halvex {

class TUSBThread {
public:
    std::atomic<bool> endFlag{false};
    std::atomic<bool> overflowFlag{false};
    std::atomic<usb::DeviceHandle> deviceHandle{usb::kInvalidHandle};
    std::atomic<std::int16_t> adcOffset{0};
};

// The bulk sampler: created beside the sampler, never started by the program.
class TBulk : public TUSBThread {};

}  // namespace halvex

/*
 * Waits out one pause, on the instrument's clock if the transport has one, else on the wall clock.
 */
#include "platform/usb/instrument_clock.h"

#include "platform/usb/transport.h"

namespace halvex::usb {

void pauseOn(Transport& transport, int ms) {
    if (ms <= 0) return;
    if (InstrumentClock* clock = transport.instrumentClock()) {
        clock->pass(static_cast<std::int64_t>(ms) * 1'000'000);
        // 10 ms at speed 4 sleeps 2500 us; at speed 0, not at all.
        const auto wall = pacedWallTime(ms, clock->speed());
        if (wall.count() > 0) std::this_thread::sleep_for(wall);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace halvex::usb

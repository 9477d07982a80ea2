#pragma once
// The program's timer word for an interval of `us` microseconds, as the simulator tests program the
// instrument: the prescaler grows by decades with the interval, and the low half counts 12 per
// microsecond of the prescaled interval down from 65536.

#include <cstdint>

namespace halvex::sim::testing {

inline std::uint32_t timerWordFor(std::uint32_t us) {
    const std::uint32_t prescaler = us < 5000       ? 1
                                    : us < 50000    ? 10
                                    : us < 500000   ? 100
                                    : us < 5000000  ? 1000
                                    : us < 50000000 ? 10000
                                                    : 50000;
    const std::uint32_t high = prescaler == 1 ? 0 : prescaler;
    return high << 16 | (65536 - us / prescaler * 12);
}

}  // namespace halvex::sim::testing

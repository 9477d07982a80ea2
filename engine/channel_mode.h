#pragma once
// A channel of the eight-channel models: off, following the waveform, or held at a fixed potential.

#include <cstdint>

namespace halvex {

enum class ChannelMode : std::uint8_t { Off = 0, On = 1, DC = 2 };

}  // namespace halvex

#pragma once
// The simulated instrument's analogue side: its potentiostat/galvanostat front end, the cell/dummy relay
// with the cell models behind it, converter noise and mains pick-up, and the 16-bit ADC.

#include <memory>

#include "simulator/analog_chain.h"
#include "simulator/simulator_config.h"

namespace halvex::sim {

// The analogue chain of an instrument set up as `config` says (cell, hardware constants, noise).
std::unique_ptr<AnalogChain> makeAnalogChain(const SimulatorConfig& config);

}  // namespace halvex::sim

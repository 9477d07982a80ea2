#pragma once
// What lies between the simulated firmware's converters and its FIFO: the potentiostat's analogue
// front end, the cell behind the cell/dummy relay, and the ADC. The firmware decides *when* a sample is
// taken and what its converters are set to; an AnalogChain decides *what the ADC reads* then.
//
// Threads: the simulated instrument serialises every call (one transfer at a time); an AnalogChain
// needs no locking of its own.

#include <array>
#include <cstdint>

namespace halvex::sim {

// The hardware state the firmware keeps, as far as the analogue side depends on it.
struct FrontEndState {
    std::uint32_t productId = 4103;
    // Potentiostatic (the main converter sets the working electrode's potential) or galvanostatic (it
    // sets the current through the selected range resistor or the booster's shunt).
    bool galvanostatic = false;
    std::uint8_t currentRange = 0;  // the index of request 181
    bool cellConnected = false;     // relay: external cell (182) or internal 10 kOhm dummy (183)
    // The 12-bit auxiliary converter (196): the level that drives the rotator of a rotating disk
    // electrode (and the separation supply). Volts = level x vref / 8192.
    std::uint16_t auxLevel = 0;
    // The offset converter (197) code, 24-bit two's complement.
    std::int32_t offsetCode = 0;
    // Power expansion board.
    bool boosterOn = false;
    bool shunt1A = false;  // 1 A shunt, else the 10 mA shunt
    std::uint8_t extRange = 0;
    bool boosterGalvanostatic = false;
    bool openCircuit = false;
    // The stirrer behind the switch commands (models 13 and 15) turns.
    bool stirring = false;
};

class AnalogChain {
public:
    virtual ~AnalogChain() = default;

    // The cell at rest (discharged capacitors), as after power-up or between runs.
    virtual void reset() = 0;

    // One sampling instant of the main channel. `level` is the main converter's 32-bit code (the
    // potential code mV x codesPerMV in potentiostatic mode, as the waveform blocks and setDAC carry it);
    // it has been applied for `seconds` since the previous call (the cell integrates over that time).
    // Returns the signed 16-bit ADC reading the instrument reports: the current through the range
    // resistor (potentiostatic) or the measured potential (galvanostatic), saturating at +-32767.
    virtual std::int16_t sample(const FrontEndState& state, std::int32_t level, double seconds) = 0;

    // One sampling instant of a channel of an eight-channel product: that channel's own converter
    // `level` (24-bit channel code as sent with request 199, times 256) with its range index.
    virtual std::int16_t channelSample(const FrontEndState& state, int channel, std::int32_t level,
                                       std::uint8_t rangeIndex, double seconds) = 0;

    // What getADC0 (179) reads while no run is going: the ADC at the present converter level, as an
    // unsigned 16-bit word.
    virtual std::uint16_t idleReading(const FrontEndState& state, std::int32_t level) = 0;

    // Time passing with no sampling instant (before and between runs, in a pause): for `seconds` the cell
    // evolves under what the converters and relays apply now (the main converter's `level`), as a real
    // cell held by the potentiostat does; so do the eight channels' cells, each under its level in
    // `channelLevels`, on an instrument that has them (nullptr: none). Nothing is read, and the
    // converter's noise and hum keep the phase of the samples.
    virtual void hold(const FrontEndState&, std::int32_t /*level*/,
                      const std::array<std::int32_t, 8>* /*channelLevels*/, double /*seconds*/) {}

    // A fresh solution in the cell (poured in, or stirred back to its bulk composition).
    virtual void renewSolution() {}
};

}  // namespace halvex::sim

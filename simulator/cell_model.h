#pragma once
// The electrochemical cells the simulated instrument can have behind its relay, as lumped circuits
// between the working electrode and the counter/reference electrodes.
//
// Sign: anodic current is positive. It flows from the working electrode into the solution when the
// electrode's potential lies above the cell's rest potential (0 V for the passive cells, E0 for a
// battery).
//
// Time: each call holds the electrode for an interval and answers the state at its end. Capacitor
// voltages follow the exact solution of the circuit over the interval, not a numerical step, so a
// staircase sampled at any rate shows the textbook exponential current spikes and a capacitor charged
// at constant current ramps exactly linearly.
//
// Compliance: in galvanostatic operation the amplifier cannot drive the cell beyond +-kComplianceVolts.
// Where the requested current would need more, the amplifier sits at its rail: the cell is held at the
// rail potential for that interval and passes what current it will, as a real galvanostat does when a
// capacitor has charged up.
//
// Parameters that no circuit can have (zero, negative, NaN or infinite resistance or capacitance) are
// replaced by the nearest sane value, so no model ever divides by zero or answers NaN. A non-finite or
// negative interval counts as zero length.

#include <memory>

#include "simulator/simulator_config.h"

namespace halvex::sim {

inline constexpr double kDummyCellOhms = 10e3;
inline constexpr double kComplianceVolts = 10.0;

// The ranges parameters are held to.
inline constexpr double kMinOhms = 1e-3;
inline constexpr double kMaxOhms = 1e15;
inline constexpr double kMinFarads = 1e-15;
inline constexpr double kMaxFarads = 1e4;

class CellModel {
public:
    virtual ~CellModel() = default;

    // Discharged capacitors: the cell as after it has rested.
    virtual void reset() = 0;

    // Potentiostatic: the working electrode held at `volts` for `seconds`; the current (A) at the end.
    virtual double currentAfter(double volts, double seconds) = 0;
    // Galvanostatic: `amps` forced through the cell for `seconds`; the potential (V) at the end.
    virtual double potentialAfter(double amps, double seconds) = 0;

    // The same readings for a zero-length interval: what flows or stands the instant the electrode is
    // set, leaving the cell exactly as it is.
    virtual double currentAt(double volts) const = 0;
    virtual double potentialAt(double amps) const = 0;

    // The auxiliary converter's output (V), which drives a rotator or a stirrer where the cell has one.
    // Called before every reading; cells without one ignore it.
    virtual void setAuxiliaryVolts(double) {}
    // The stirrer (models 13 and 15) turns or stands; cells with a solution thin their diffusion layer.
    // Called before every reading and hold.
    virtual void setStirring(bool) {}

    // The cell off the relay for `seconds`: no current flows through it, so it rests at open circuit (a
    // capacitor keeps its charge, a leaky one runs down). An electrode in a solution passes no faradaic
    // current either; its diffusion layer relaxes towards the bulk.
    virtual void restOffRelay(double seconds) { potentialAfter(0.0, seconds); }

    // A fresh solution: what the solution holds returns to its bulk composition. Cells without a
    // solution ignore it.
    virtual void renewSolution() {}
};

// The external cell `parameters` describe.
std::unique_ptr<CellModel> makeCell(const CellParameters& parameters);
// The instrument's internal dummy cell: a 10 kOhm resistor.
std::unique_ptr<CellModel> makeDummyCell();

}  // namespace halvex::sim

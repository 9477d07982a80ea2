#pragma once
// A rechargeable cell as a Thevenin equivalent circuit: its open-circuit voltage against state of
// charge, a series resistance R0 and two RC pairs for the fast (charge transfer) and slow (diffusion)
// relaxations:
//
//   E = OCV(SOC) + I R0 + V1 + V2,   dVk/dt = I/Ck - Vk/(Rk Ck),   dSOC/dt = I / (3600 Q),
//
// with Q the capacity in Ah. Anodic current (out of the working electrode, into the cell's positive
// terminal) is positive: it charges the cell. Under potential control the current follows from
// (E - OCV - V1 - V2)/R0, under current control the potential follows.
//
// OCV(SOC) has the shape of a Li-ion polymer cell's (Chen and Rincon-Mora, IEEE Trans. Energy Convers. 21
// (2006) 504): g(s) = -1.031 exp(-35 s) + 3.685 + 0.2156 s - 0.1178 s^2 + 0.3201 s^3, stretched so
// that OCV(0) and OCV(1) are the empty and full voltages. The reported SOC stays within [0, 1]; charge
// pushed beyond either end goes into side reactions whose potential runs away steeply, 1 V per 1 % of
// capacity, so a galvanostat ends at its compliance rail.

#include <string>

#include "simulator/cell_model.h"
#include "simulator/simulator_config.h"

namespace halvex::sim {

// The open-circuit voltage (V) of `parameters`' cell at a state of charge; beyond [0, 1], the steep
// ends.
double batteryOpenCircuitVoltage(const BatteryParameters& parameters, double stateOfCharge);

// The name of the first parameter no cell can have (a capacity, resistance or capacitance that is not
// positive, an initial SOC outside [0, 1], a full voltage not above the empty one); empty when every
// parameter is possible.
std::string batteryParameterError(const BatteryParameters& parameters);

class BatteryCell final : public CellModel {
public:
    explicit BatteryCell(const BatteryParameters& parameters);

    // A rest: the RC pairs relax; the charge stays.
    void reset() override;
    double currentAfter(double volts, double seconds) override;
    double potentialAfter(double amps, double seconds) override;
    double currentAt(double volts) const override;
    double potentialAt(double amps) const override;

    double stateOfCharge() const;
    // Charge (C) passed into the cell since it was built (anodic positive).
    double chargePassed() const { return charge_; }
    double openCircuitVoltage() const;
    // The voltages across the fast and the slow RC pair.
    double fastVoltage() const { return v1_; }
    double slowVoltage() const { return v2_; }

private:
    double ocv(double x) const;
    double ocvSlope(double x) const;
    // Exact over `h` for a current held constant.
    void drive(double amps, double h);
    // One sub-step of `h` held at `volts`: the constant current that ends there, found implicitly.
    double hold(double volts, double h);
    double holdTimeConstant() const;

    BatteryParameters p_;
    double coulombs_;  // capacity, C
    double r0_, r1_, r2_, tau1_, tau2_;
    double x_;  // charge state; beyond [0, 1] in the side reactions
    double v1_ = 0.0, v2_ = 0.0;
    double charge_ = 0.0;
    enum class Control { None, Potential, Current } control_ = Control::None;
    double lastVolts_ = 0.0, lastCurrent_ = 0.0;
    double lastAmps_ = 0.0, lastPotential_ = 0.0;
};

}  // namespace halvex::sim

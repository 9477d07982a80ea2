#pragma once
// A corroding metal in its electrolyte: metal dissolution (anodic) and a cathodic reaction (hydrogen
// evolution or oxygen reduction), each a Tafel branch of Butler-Volmer kinetics, meeting at the mixed
// potential Ecorr where both carry the corrosion current icorr:
//
//   i_F = A icorr [ 10^(eta / ba) - 10^(-eta / bc) ],  eta = E - Ecorr,
//
// with, when the cathodic reactant is mass-transport limited at i_lim, the cathodic branch
// i_c = i_k i_lim / (i_k + i_lim), its kinetic current scaled so that it still carries icorr at Ecorr. The
// double layer (Cdl A) sits across the interface, Ru in series. Anodic current is positive.
//
// Near Ecorr the polarisation resistance is Stern-Geary's Rp = ba bc / (2.303 icorr (ba + bc)) (per cm^2,
// without a limit); far from it the log of the current runs with the Tafel slopes.

#include <string>

#include "simulator/cell_model.h"
#include "simulator/simulator_config.h"

namespace halvex::sim {

// The name of the first parameter no corroding metal can have (a potential that is no number; a
// corrosion current, Tafel slope or area that is not positive; a negative cathodic limit or one at or
// below icorr; a negative Cdl or Ru); empty when every parameter is possible.
std::string corrosionParameterError(const CorrosionParameters& parameters);

class CorrosionCell final : public CellModel {
public:
    explicit CorrosionCell(const CorrosionParameters& parameters);

    // The interface at Ecorr.
    void reset() override;
    double currentAfter(double volts, double seconds) override;
    double potentialAfter(double amps, double seconds) override;
    double currentAt(double volts) const override;
    double potentialAt(double amps) const override;

    // The faradaic current (A) of both reactions at an interface potential, and its slope (A/V).
    double faradaicCurrent(double interfaceVolts) const;
    double interfacialPotential() const { return interface_; }

private:
    struct Faradaic {
        double amps;
        double slope;
    };
    Faradaic faradaic(double interfaceVolts) const;
    // One implicit sub-step of `h` with the cell held at `volts` (through Ru); the interface at its end.
    double heldStep(double volts, double h) const;
    // One implicit sub-step of `h` with `amps` forced; false when no interface potential within the
    // compliance carries it.
    bool drivenStep(double amps, double h, double* interface) const;
    // The time constant of the interface now, held (through Ru) or driven.
    double timeConstant(bool held) const;

    double ecorr_;
    double icorrAmps_;      // icorr A
    double anodicPerVolt_;  // ln 10 / ba
    double cathodicPerVolt_;
    double cathodicExchange_;  // the cathodic kinetic current at Ecorr, A
    double limitAmps_;         // 0: none
    double capacitance_;       // F
    double ru_;                // ohm

    double interface_ = 0.0;
    enum class Control { None, Potential, Current } control_ = Control::None;
    double lastVolts_ = 0.0, lastCurrent_ = 0.0;
    double lastAmps_ = 0.0, lastPotential_ = 0.0;
    bool settled_ = false;  // held at the same potential, the interface no longer moves
};

}  // namespace halvex::sim

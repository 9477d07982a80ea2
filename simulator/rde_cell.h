#pragma once
// A rotating disk electrode in a solution of redox couples: the redox cell's diffusion, Butler-Volmer
// kinetics, double layer and Ru, with the bulk solution held at the edge of the Levich diffusion layer,
// delta = 1.61 D^(1/3) nu^(1/6) omega^(-1/2). The limiting current is then nFADC/delta, 0.18 % above
// Levich's 0.620 nFA D^(2/3) omega^(1/2) nu^(-1/6) C, and a slow couple obeys Koutecky-Levich exactly.
// Standing still (0 rpm) it is the quiet solution of the redox cell.
//
// The rotator follows the auxiliary converter as the program's rotator dialog drives it: rpm =
// (volts - 0.8) x 1000, nothing at or below 0.8 V; or it turns at a fixed rate set with the cell.

#include <memory>
#include <string>

#include "simulator/cell_model.h"
#include "simulator/redox_cell.h"
#include "simulator/simulator_config.h"

namespace halvex::sim {

// Auxiliary converter volts per rpm and the level at which the rotator starts.
inline constexpr double kRotatorVoltsPerRpm = 1e-3;
inline constexpr double kRotatorOffsetVolts = 0.8;

// The Levich layer (cm) for D (cm^2/s), nu (cm^2/s) and a rotation rate (rpm); 0 at standstill.
double levichLayer(double diffusion, double viscosity, double rpm);

// The name of the first parameter no rotating disk can have: the solution's (as redoxParameterError,
// "solution.first.rateConstant"), "viscosity" when it is not positive, "rotationRpm" when it is not a
// number; empty when every parameter is possible.
std::string rdeParameterError(const RdeParameters& parameters);

class RdeCell final : public CellModel {
public:
    explicit RdeCell(const RdeParameters& parameters, const RedoxNumerics& numerics = {});

    void reset() override;
    double currentAfter(double volts, double seconds) override;
    double potentialAfter(double amps, double seconds) override;
    double currentAt(double volts) const override;
    double potentialAt(double amps) const override;
    void setAuxiliaryVolts(double volts) override;
    void restOffRelay(double seconds) override { solution_.restOffRelay(seconds); }
    void renewSolution() override { solution_.renewSolution(); }

    // The rate the disk turns at now (rpm) and the diffusion layer that gives (cm; the quiet
    // solution's reach at standstill).
    double rotationRpm() const { return rpm_; }
    double diffusionLayer() const { return solution_.diffusionLayer(); }
    const RedoxCell& solution() const { return solution_; }

private:
    void turn(double rpm);

    RedoxCell solution_;
    double viscosity_;
    double layerDiffusion_;  // the D the layer is set by
    bool follows_;
    double rpm_ = 0.0;
};

}  // namespace halvex::sim

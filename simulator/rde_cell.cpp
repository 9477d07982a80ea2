#include "simulator/rde_cell.h"

#include <cmath>
#include <numbers>

#include "simulator/cell_support.h"

namespace halvex::sim {
namespace {

// No rotator turns faster; the bound keeps the layer above a few nanometres.
constexpr double kMaxRpm = 1e5;

}  // namespace

double levichLayer(double diffusion, double viscosity, double rpm) {
    if (!(rpm > 0) || !(diffusion > 0) || !(viscosity > 0)) return 0.0;
    const double omega = std::min(rpm, kMaxRpm) * 2.0 * std::numbers::pi / 60.0;  // rad/s
    return 1.61 * std::cbrt(diffusion) * std::pow(viscosity, 1.0 / 6.0) / std::sqrt(omega);
}

std::string rdeParameterError(const RdeParameters& p) {
    if (std::string e = redoxParameterError(p.solution); !e.empty()) return "solution." + e;
    if (!support::finite(p.viscosity) || p.viscosity <= 0) return "viscosity";
    if (std::isnan(p.rotationRpm)) return "rotationRpm";
    return {};
}

RdeCell::RdeCell(const RdeParameters& p, const RedoxNumerics& numerics)
    : solution_(p.solution, numerics),
      viscosity_(support::sane(p.viscosity, 1e-6, 1e3, 0.01)),
      // The layer is the one of the form the bulk holds most of: it sets the limiting current, and
      // with unequal D the other form's limit is off by (D_other / D)^(1/3).
      layerDiffusion_(
          support::sane(p.solution.first.oxidisedConcentration >= p.solution.first.reducedConcentration
                            ? p.solution.first.oxidisedDiffusion
                            : p.solution.first.reducedDiffusion,
                        1e-10, 1e-2, 1e-10)),
      follows_(!(p.rotationRpm >= 0)) {
    if (!follows_) turn(p.rotationRpm);
}

void RdeCell::turn(double rpm) {
    const double wanted = std::clamp(rpm, 0.0, kMaxRpm);
    if (wanted == rpm_) return;
    rpm_ = wanted;
    solution_.setDiffusionLayer(levichLayer(layerDiffusion_, viscosity_, rpm_));
}

void RdeCell::setAuxiliaryVolts(double volts) {
    if (!follows_ || !std::isfinite(volts)) return;
    turn((volts - kRotatorOffsetVolts) / kRotatorVoltsPerRpm);
}

void RdeCell::reset() { solution_.reset(); }
double RdeCell::currentAfter(double volts, double seconds) { return solution_.currentAfter(volts, seconds); }
double RdeCell::potentialAfter(double amps, double seconds) {
    return solution_.potentialAfter(amps, seconds);
}
double RdeCell::currentAt(double volts) const { return solution_.currentAt(volts); }
double RdeCell::potentialAt(double amps) const { return solution_.potentialAt(amps); }

}  // namespace halvex::sim

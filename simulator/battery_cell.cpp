#include "simulator/battery_cell.h"

#include <algorithm>
#include <cmath>

#include "simulator/cell_support.h"

namespace halvex::sim {
namespace {

using support::finite;
using support::sane;

// Past full or empty the side reactions' potential runs away by this much per unit of state of charge.
constexpr double kEndVoltsPerCharge = 100.0;
// The charge state is held within this much beyond the ends: by then the potential lies some 20 V past
// the curve, beyond any instrument's reach, and the state stays bounded whatever is applied.
constexpr double kEndMargin = 0.2;
constexpr double kFirstStepShare = 1.0 / 16.0;

// The Chen-Rincon-Mora curve of a Li-ion polymer cell, before stretching.
double shape(double s) {
    return -1.031 * std::exp(-35.0 * s) + 3.685 + 0.2156 * s - 0.1178 * s * s + 0.3201 * s * s * s;
}
double shapeSlope(double s) { return 36.085 * std::exp(-35.0 * s) + 0.2156 - 0.2356 * s + 0.9603 * s * s; }

struct Sane {
    double empty, full, capacity, initial, r0, r1, c1, r2, c2;
};

Sane saneOf(const BatteryParameters& p) {
    Sane s{};
    s.empty = sane(p.emptyVoltage, -10.0, 10.0, 0.0);
    s.full = std::max(sane(p.fullVoltage, -10.0, 10.0, s.empty + 1.0), s.empty + 1e-3);
    s.capacity = sane(p.capacity, 1e-6, 1e9, 1e-6);
    s.initial = sane(p.initialCharge, 0.0, 1.0, 0.5);
    s.r0 = sane(p.seriesResistance, kMinOhms, 1e6, kMinOhms);
    s.r1 = sane(p.fastResistance, 0.0, 1e6, 0.0);
    s.c1 = sane(p.fastCapacitance, 1e-6, 1e9, 1e-6);
    s.r2 = sane(p.slowResistance, 0.0, 1e6, 0.0);
    s.c2 = sane(p.slowCapacitance, 1e-6, 1e9, 1e-6);
    return s;
}

// The curve stretched between the empty and full voltages, with the steep ends beyond.
double curve(double empty, double full, double x) {
    static const double g0 = shape(0.0), span = shape(1.0) - g0;
    if (x < 0) return empty + kEndVoltsPerCharge * x;
    if (x > 1) return full + kEndVoltsPerCharge * (x - 1.0);
    return empty + (full - empty) * (shape(x) - g0) / span;
}

double curveSlope(double empty, double full, double x) {
    static const double span = shape(1.0) - shape(0.0);
    if (x < 0 || x > 1) return kEndVoltsPerCharge;
    return (full - empty) * shapeSlope(x) / span;
}

}  // namespace

double batteryOpenCircuitVoltage(const BatteryParameters& p, double soc) {
    const Sane s = saneOf(p);
    return curve(s.empty, s.full, sane(soc, -kEndMargin, 1.0 + kEndMargin, 0.0));
}

std::string batteryParameterError(const BatteryParameters& p) {
    if (!finite(p.capacity) || p.capacity <= 0) return "capacity";
    if (!finite(p.initialCharge) || p.initialCharge < 0 || p.initialCharge > 1) return "initialCharge";
    if (!finite(p.emptyVoltage)) return "emptyVoltage";
    if (!finite(p.fullVoltage) || p.fullVoltage <= p.emptyVoltage) return "fullVoltage";
    if (!finite(p.seriesResistance) || p.seriesResistance <= 0) return "seriesResistance";
    if (!finite(p.fastResistance) || p.fastResistance < 0) return "fastResistance";
    if (!finite(p.fastCapacitance) || p.fastCapacitance <= 0) return "fastCapacitance";
    if (!finite(p.slowResistance) || p.slowResistance < 0) return "slowResistance";
    if (!finite(p.slowCapacitance) || p.slowCapacitance <= 0) return "slowCapacitance";
    return {};
}

BatteryCell::BatteryCell(const BatteryParameters& parameters) : p_(parameters) {
    const Sane s = saneOf(parameters);
    p_.emptyVoltage = s.empty;
    p_.fullVoltage = s.full;
    coulombs_ = s.capacity * 3.6;  // mAh -> C
    r0_ = s.r0;
    r1_ = s.r1;
    r2_ = s.r2;
    tau1_ = s.r1 * s.c1;
    tau2_ = s.r2 * s.c2;
    x_ = s.initial;
    reset();
}

void BatteryCell::reset() {
    v1_ = v2_ = 0.0;
    control_ = Control::None;
    lastVolts_ = lastPotential_ = ocv(x_);
    lastCurrent_ = lastAmps_ = 0.0;
}

double BatteryCell::ocv(double x) const { return curve(p_.emptyVoltage, p_.fullVoltage, x); }
double BatteryCell::ocvSlope(double x) const { return curveSlope(p_.emptyVoltage, p_.fullVoltage, x); }

double BatteryCell::stateOfCharge() const { return std::clamp(x_, 0.0, 1.0); }
double BatteryCell::openCircuitVoltage() const { return ocv(x_); }

void BatteryCell::drive(double amps, double h) {
    // A pair without resistance has no voltage (and no time constant).
    const double e1 = tau1_ > 0 ? std::exp(-h / tau1_) : 0.0;
    const double e2 = tau2_ > 0 ? std::exp(-h / tau2_) : 0.0;
    v1_ = v1_ * e1 + amps * r1_ * (1.0 - e1);
    v2_ = v2_ * e2 + amps * r2_ * (1.0 - e2);
    x_ = std::clamp(x_ + amps * h / coulombs_, -kEndMargin, 1.0 + kEndMargin);
    charge_ += amps * h;
}

// The current, constant over the sub-step, that ends it at `volts`: implicit, so a long sub-step settles
// onto the curve instead of overshooting it.
double BatteryCell::hold(double volts, double h) {
    const double e1 = tau1_ > 0 ? std::exp(-h / tau1_) : 0.0;
    const double e2 = tau2_ > 0 ? std::exp(-h / tau2_) : 0.0;
    const double relaxed = v1_ * e1 + v2_ * e2;
    const double series = r0_ + r1_ * (1.0 - e1) + r2_ * (1.0 - e2);
    const double perAmp = h / coulombs_;
    auto f = [&](double amps) {
        const double x = std::clamp(x_ + amps * perAmp, -kEndMargin, 1.0 + kEndMargin);
        return std::pair{ocv(x) + amps * series + relaxed - volts, ocvSlope(x) * perAmp + series};
    };
    // The curve is bounded by its held ends, so the current is too.
    const double lo = (volts - relaxed - ocv(1.0 + kEndMargin)) / series;
    const double hi = (volts - relaxed - ocv(-kEndMargin)) / series;
    const double amps = support::solveIncreasing(f, lo, hi, lastCurrent_);
    drive(amps, h);
    return amps;
}

double BatteryCell::holdTimeConstant() const {
    // Held at a potential, each pair relaxes through R0 in parallel with its own resistance.
    double tau = 0.0;
    for (const auto& [r, t] : {std::pair{r1_, tau1_}, std::pair{r2_, tau2_}}) {
        if (r <= 0) continue;
        const double held = t * r0_ / (r0_ + r);
        tau = tau > 0 ? std::min(tau, held) : held;
    }
    return tau;
}

double BatteryCell::currentAfter(double volts, double seconds) {
    const double applied = sane(volts, -support::kMaxAppliedVolts, support::kMaxAppliedVolts, lastVolts_);
    const double dt = support::interval(seconds);
    if (dt <= 0) return currentAt(applied);
    double current = 0.0;
    support::geometricSteps(dt, holdTimeConstant() * kFirstStepShare,
                            [&](double h) { current = hold(applied, h); });
    control_ = Control::Potential;
    lastVolts_ = applied;
    lastCurrent_ = current;
    return current;
}

double BatteryCell::potentialAfter(double amps, double seconds) {
    const double forced = sane(amps, -support::kMaxAppliedAmps, support::kMaxAppliedAmps, 0.0);
    const double dt = support::interval(seconds);
    if (dt <= 0) return potentialAt(forced);
    // A constant current is exact: the pairs relax exponentially, the charge runs linearly.
    const double x = x_, v1 = v1_, v2 = v2_, charge = charge_;
    drive(forced, dt);
    double reading = ocv(x_) + forced * r0_ + v1_ + v2_;
    if (std::abs(reading) > kComplianceVolts) {
        // The amplifier at its rail holds the cell there for the interval and passes what it will.
        x_ = x;
        v1_ = v1;
        v2_ = v2;
        charge_ = charge;
        reading = std::copysign(kComplianceVolts, reading);
        double current = 0.0;
        support::geometricSteps(dt, holdTimeConstant() * kFirstStepShare,
                                [&](double h) { current = hold(reading, h); });
        lastCurrent_ = current;
    }
    control_ = Control::Current;
    lastAmps_ = forced;
    lastPotential_ = reading;
    return reading;
}

double BatteryCell::currentAt(double volts) const {
    const double v = sane(volts, -support::kMaxAppliedVolts, support::kMaxAppliedVolts, lastVolts_);
    return (v - ocv(x_) - v1_ - v2_) / r0_;
}

double BatteryCell::potentialAt(double amps) const {
    const double forced = sane(amps, -support::kMaxAppliedAmps, support::kMaxAppliedAmps, 0.0);
    if (control_ == Control::Current && forced == lastAmps_) return lastPotential_;
    return support::railed(ocv(x_) + forced * r0_ + v1_ + v2_);
}

}  // namespace halvex::sim

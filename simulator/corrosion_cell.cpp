#include "simulator/corrosion_cell.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "simulator/cell_support.h"

namespace halvex::sim {
namespace {

using support::finite;
using support::sane;

// A Tafel exponent beyond this (some 87 decades of current) changes nothing the instrument can read and
// would overflow somewhere in the products.
constexpr double kMaxExponent = 200.0;
// The first sub-step of an interval, as a share of the interface's time constant.
constexpr double kFirstStepShare = 1.0 / 16.0;
// An interface that moved less than this over the last sub-step of a call has settled.
constexpr double kSettledVolts = 1e-9;

}  // namespace

std::string corrosionParameterError(const CorrosionParameters& p) {
    if (!finite(p.corrosionPotential)) return "corrosionPotential";
    if (!finite(p.corrosionCurrent) || p.corrosionCurrent <= 0) return "corrosionCurrent";
    if (!finite(p.anodicTafel) || p.anodicTafel <= 0) return "anodicTafel";
    if (!finite(p.cathodicTafel) || p.cathodicTafel <= 0) return "cathodicTafel";
    // A limit at or below icorr could not carry the corrosion current at Ecorr.
    if (!finite(p.cathodicLimit) || p.cathodicLimit < 0 ||
        (p.cathodicLimit > 0 && p.cathodicLimit <= p.corrosionCurrent))
        return "cathodicLimit";
    if (!finite(p.area) || p.area <= 0) return "area";
    if (!finite(p.doubleLayerCapacitance) || p.doubleLayerCapacitance < 0) return "doubleLayerCapacitance";
    if (!finite(p.uncompensatedResistance) || p.uncompensatedResistance < 0) return "uncompensatedResistance";
    return {};
}

CorrosionCell::CorrosionCell(const CorrosionParameters& p) {
    const double area = sane(p.area, 1e-8, 1e4, 1e-8);
    ecorr_ = sane(p.corrosionPotential, -100.0, 100.0, 0.0);
    const double icorr = sane(p.corrosionCurrent, 1e-9, 1e6, 1e-9);  // uA/cm^2
    icorrAmps_ = icorr * 1e-6 * area;
    anodicPerVolt_ = std::numbers::ln10 / (sane(p.anodicTafel, 1.0, 1e4, 1e4) * 1e-3);
    cathodicPerVolt_ = std::numbers::ln10 / (sane(p.cathodicTafel, 1.0, 1e4, 1e4) * 1e-3);
    const double limit = sane(p.cathodicLimit, 0.0, 1e12, 0.0);
    if (limit > 0) {
        limitAmps_ = std::max(limit, 1.001 * icorr) * 1e-6 * area;
        cathodicExchange_ = icorrAmps_ / (1.0 - icorrAmps_ / limitAmps_);
    } else {
        limitAmps_ = 0.0;
        cathodicExchange_ = icorrAmps_;
    }
    capacitance_ = sane(p.doubleLayerCapacitance, 0.0, 1e7, 0.0) * 1e-6 * area;
    ru_ = sane(p.uncompensatedResistance, 0.0, kMaxOhms, 0.0);
    reset();
}

void CorrosionCell::reset() {
    interface_ = ecorr_;
    control_ = Control::None;
    lastVolts_ = lastPotential_ = ecorr_;
    lastCurrent_ = lastAmps_ = 0.0;
    settled_ = false;
}

CorrosionCell::Faradaic CorrosionCell::faradaic(double e) const {
    const double eta = e - ecorr_;
    const double anodic = icorrAmps_ * std::exp(std::min(anodicPerVolt_ * eta, kMaxExponent));
    const double kinetic = cathodicExchange_ * std::exp(std::min(-cathodicPerVolt_ * eta, kMaxExponent));
    double cathodic = kinetic, cathodicSlope = cathodicPerVolt_ * kinetic;
    if (limitAmps_ > 0) {
        // Kinetics and transport in series: 1/i = 1/i_k + 1/i_lim.
        const double sum = kinetic + limitAmps_;
        cathodic = kinetic * (limitAmps_ / sum);
        cathodicSlope = cathodicPerVolt_ * cathodic * (limitAmps_ / sum);
    }
    return {anodic - cathodic, anodicPerVolt_ * anodic + cathodicSlope};
}

double CorrosionCell::faradaicCurrent(double e) const { return faradaic(e).amps; }

double CorrosionCell::timeConstant(bool held) const {
    if (capacitance_ <= 0) return 0.0;
    const double g = faradaic(interface_).slope;
    if (held) return ru_ > 0 ? ru_ * capacitance_ / (1.0 + ru_ * g) : 0.0;
    return g > 0 ? capacitance_ / g : 0.0;
}

// Backward Euler on C dE/dt = (V - E)/Ru - i_F(E): unconditionally stable, and its fixed point is the
// exact steady state whatever the sub-step.
double CorrosionCell::heldStep(double volts, double h) const {
    if (ru_ <= 0) return volts;
    const double layer = capacitance_ / h;
    auto g = [&](double e) {
        const Faradaic f = faradaic(e);
        return std::pair{layer * (e - interface_) + (e - volts) / ru_ + f.amps, layer + 1.0 / ru_ + f.slope};
    };
    // Every term is <= 0 at the lowest of the three potentials and >= 0 at the highest.
    const double lo = std::min({volts, interface_, ecorr_}), hi = std::max({volts, interface_, ecorr_});
    return support::solveIncreasing(g, lo, hi, interface_);
}

bool CorrosionCell::drivenStep(double amps, double h, double* e) const {
    const double layer = capacitance_ / h;
    auto g = [&](double v) {
        const Faradaic f = faradaic(v);
        return std::pair{layer * (v - interface_) + f.amps - amps, layer + f.slope};
    };
    const double lo = -kComplianceVolts - amps * ru_, hi = kComplianceVolts - amps * ru_;
    if (g(lo).first > 0) {
        *e = -kComplianceVolts;
        return false;
    }
    if (g(hi).first < 0) {
        *e = kComplianceVolts;
        return false;
    }
    *e = support::solveIncreasing(g, lo, hi, interface_);
    return true;
}

double CorrosionCell::currentAfter(double volts, double seconds) {
    const double applied = sane(volts, -support::kMaxAppliedVolts, support::kMaxAppliedVolts, lastVolts_);
    const double dt = support::interval(seconds);
    if (dt <= 0) return currentAt(applied);
    double current;
    if (ru_ <= 0) {
        // The double layer takes its charge at once: only the reactions carry current at the end.
        interface_ = applied;
        current = faradaic(applied).amps;
    } else {
        const bool steady = settled_ && control_ == Control::Potential && applied == lastVolts_;
        double before = interface_;
        support::geometricSteps(dt, steady ? dt : timeConstant(true) * kFirstStepShare, [&](double h) {
            before = interface_;
            interface_ = heldStep(applied, h);
        });
        settled_ = std::abs(interface_ - before) < kSettledVolts;
        current = (applied - interface_) / ru_;
    }
    control_ = Control::Potential;
    lastVolts_ = applied;
    lastCurrent_ = current;
    return current;
}

double CorrosionCell::potentialAfter(double amps, double seconds) {
    const double forced = sane(amps, -support::kMaxAppliedAmps, support::kMaxAppliedAmps, 0.0);
    const double dt = support::interval(seconds);
    if (dt <= 0) return potentialAt(forced);
    double reading = 0.0;
    support::geometricSteps(dt, timeConstant(false) * kFirstStepShare, [&](double h) {
        double e = 0.0;
        if (drivenStep(forced, h, &e)) {
            interface_ = e;
            reading = e + forced * ru_;
        } else {
            // The amplifier at its rail holds the cell there for the sub-step.
            interface_ = heldStep(e, h);
            reading = e;
        }
    });
    settled_ = false;
    control_ = Control::Current;
    lastAmps_ = forced;
    lastPotential_ = reading;
    return reading;
}

double CorrosionCell::currentAt(double volts) const {
    const double v = sane(volts, -support::kMaxAppliedVolts, support::kMaxAppliedVolts, lastVolts_);
    if (ru_ > 0) return (v - interface_) / ru_;
    if (control_ == Control::Potential && v == lastVolts_) return lastCurrent_;
    // Without Ru the double layer takes a step of the potential at once: only the leads limit it.
    if (capacitance_ > 0 && v != interface_) return (v - interface_) / kMinOhms;
    return faradaic(v).amps;
}

double CorrosionCell::potentialAt(double amps) const {
    const double forced = sane(amps, -support::kMaxAppliedAmps, support::kMaxAppliedAmps, 0.0);
    if (control_ == Control::Current && forced == lastAmps_) return lastPotential_;
    if (capacitance_ > 0) return support::railed(interface_ + forced * ru_);
    // No double layer: the interface jumps to where the reactions carry the current.
    auto g = [&](double v) {
        const Faradaic f = faradaic(v);
        return std::pair{f.amps - forced, f.slope};
    };
    const double lo = -kComplianceVolts - forced * ru_, hi = kComplianceVolts - forced * ru_;
    if (g(lo).first > 0) return -kComplianceVolts;
    if (g(hi).first < 0) return kComplianceVolts;
    return support::railed(support::solveIncreasing(g, lo, hi, interface_) + forced * ru_);
}

}  // namespace halvex::sim

/*
 * Closed-form models of the lumped-circuit cells, plus the factories that pick a cell for a
 * configuration. The resistor and the source keep no state, so their timed and instantaneous
 * readings agree. The series RC and Randles cells each keep one capacitor voltage, which the
 * "After" calls advance and the const "At" calls only read, so the order of the "After" calls
 * shapes the result. A current-driven step first tries the new voltage and, where that would
 * exceed the compliance, is redone as a hold at the rail.
 */
#include "simulator/cell_model.h"

#include <algorithm>
#include <cmath>

#include "simulator/battery_cell.h"
#include "simulator/corrosion_cell.h"
#include "simulator/rde_cell.h"
#include "simulator/redox_cell.h"
#include "simulator/stripping_cell.h"

namespace halvex::sim {
namespace {

// Infinity passes the first test and is cut to the maximum. The result is finite and above zero,
// so the constructors can take its reciprocal.
double saneOhms(double ohms) {
    // NaN fails the comparison and lands on the minimum as well.
    if (!(ohms >= kMinOhms)) return kMinOhms;
    return std::min(ohms, kMaxOhms);
}

// The comparison is negated here too, so that NaN takes the minimum. A positive capacitance keeps
// every time constant above zero.
double saneFarads(double farads) {
    if (!(farads >= kMinFarads)) return kMinFarads;
    return std::min(farads, kMaxFarads);
}

// A result of 0 makes the capacitor cells skip their state update and only answer a reading.
double interval(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0; }

double railed(double volts) { return std::clamp(volts, -kComplianceVolts, kComplianceVolts); }

// exp(-t/tau) for the interval. The firmware samples at a fixed period, so the factor of the last interval
// is kept and the exponential is only evaluated when the interval changes.
class Decay {
public:
    explicit Decay(double tau) : tau_(tau) {}
    double over(double seconds) {
        // Exact comparison is enough: an interval that differs by a rounding error merely costs
        // one more exponential.
        if (seconds != seconds_) {
            seconds_ = seconds;
            factor_ = std::exp(-seconds / tau_);
        }
        return factor_;
    }

private:
    double tau_;
    // Together with the factor of 1 this is already a valid entry, since exp(0) = 1; no flag for
    // an empty cache is needed.
    double seconds_ = 0.0;
    double factor_ = 1.0;
};

class ResistorCell final : public CellModel {
public:
    explicit ResistorCell(double ohms) : ohms_(saneOhms(ohms)), siemens_(1.0 / ohms_) {}
    void reset() override {}
    double currentAfter(double volts, double) override { return volts * siemens_; }
    double potentialAfter(double amps, double) override { return potentialAt(amps); }
    double currentAt(double volts) const override { return volts * siemens_; }
    // Only the forced-current reading is railed: 2 mA through 10 kOhm would need 20 V and reads 10
    // V. A held potential is taken as given.
    double potentialAt(double amps) const override { return railed(amps * ohms_); }

private:
    // Must stay declared before siemens_, whose initialiser divides by it.
    double ohms_;
    double siemens_;
};

// R in series with C. State: the capacitor voltage.
class SeriesRCCell final : public CellModel {
public:
    SeriesRCCell(double ohms, double farads)
        : ohms_(saneOhms(ohms)),
          siemens_(1.0 / ohms_),
          farads_(saneFarads(farads)),
          decay_(ohms_ * farads_) {}

    void reset() override { capacitor_ = 0.0; }

    double currentAfter(double volts, double seconds) override {
        const double dt = interval(seconds);
        if (dt > 0) hold(volts, dt);
        return currentAt(volts);
    }

    double potentialAfter(double amps, double seconds) override {
        const double dt = interval(seconds);
        if (dt > 0) {
            // A constant current adds charge linearly: 1 mA for 1 s into 1 mF raises the capacitor
            // by 1 V. The value stays local until the compliance check has passed.
            const double charged = capacitor_ + amps * dt / farads_;
            const double across = charged + amps * ohms_;
            if (std::abs(across) <= kComplianceVolts) {
                capacitor_ = charged;
            } else {
                // Starts from the old capacitor voltage, as the trial value was never stored. The
                // whole interval counts as spent at the rail, even if the limit was reached
                // partway through.
                hold(std::copysign(kComplianceVolts, across), dt);
            }
        }
        return potentialAt(amps);
    }

    double currentAt(double volts) const override { return (volts - capacitor_) * siemens_; }
    double potentialAt(double amps) const override { return railed(capacitor_ + amps * ohms_); }

private:
    // The gap to the held potential shrinks by the decay factor: from 0 V, held at 1 V for one
    // time constant, the capacitor reaches about 0.63 V.
    void hold(double volts, double dt) { capacitor_ = volts + (capacitor_ - volts) * decay_.over(dt); }

    double ohms_;
    double siemens_;
    double farads_;
    Decay decay_;
    double capacitor_ = 0.0;
};

// Rs in series with (Rct parallel Cdl): a blocking electrode that leaks through its charge-transfer
// resistance. State: the double-layer voltage.
class RandlesCell final : public CellModel {
public:
    RandlesCell(double solutionOhms, double transferOhms, double farads)
        : rs_(saneOhms(solutionOhms)),
          rct_(saneOhms(transferOhms)),
          divider_(rct_ / (rs_ + rct_)),
          // Held at a potential, the double layer charges through Rs and discharges through Rct at once:
          // its time constant is Cdl times the two in parallel. Driven by a current, only Rct discharges it.
          heldDecay_(saneFarads(farads) * rs_ * divider_),
          drivenDecay_(saneFarads(farads) * rct_) {}

    void reset() override { layer_ = 0.0; }

    double currentAfter(double volts, double seconds) override {
        const double dt = interval(seconds);
        if (dt > 0) hold(volts, dt);
        return currentAt(volts);
    }

    double potentialAfter(double amps, double seconds) override {
        const double dt = interval(seconds);
        if (dt > 0) {
            // The voltage at which Rct carries the whole current and the layer stops charging: 1
            // mA through 900 ohm settles at 0.9 V.
            const double settled = amps * rct_;
            const double charged = settled + (layer_ - settled) * drivenDecay_.over(dt);
            const double across = charged + amps * rs_;
            if (std::abs(across) <= kComplianceVolts) {
                layer_ = charged;
            } else {
                // Once at the rail the potential is fixed, not the current, so the step is solved
                // again with the held time constant.
                hold(std::copysign(kComplianceVolts, across), dt);
            }
        }
        return potentialAt(amps);
    }

    double currentAt(double volts) const override { return (volts - layer_) / rs_; }
    double potentialAt(double amps) const override { return railed(layer_ + amps * rs_); }

private:
    void hold(double volts, double dt) {
        // The layer settles at its share of the potential, not all of it, so a steady current
        // remains: 1 V across 100 and 900 ohm leaves 0.9 V on the layer and 1 mA through Rs.
        const double settled = volts * divider_;
        layer_ = settled + (layer_ - settled) * heldDecay_.over(dt);
    }

    double rs_;
    double rct_;
    // Share of a held potential that falls across Rct at rest. Rs times this is the parallel
    // resistance: 100 ohm * 0.9 = 90 ohm. The constructor uses it for heldDecay_, so it must be
    // declared first.
    double divider_;
    // Separate from drivenDecay_ because each caches a factor for its own time constant.
    Decay heldDecay_;
    Decay drivenDecay_;
    double layer_ = 0.0;
};

// A voltage source: E0 behind its internal resistance.
class SourceCell final : public CellModel {
public:
    SourceCell(double restVolts, double ohms)
        : rest_(std::isfinite(restVolts) ? restVolts : 0.0), ohms_(saneOhms(ohms)), siemens_(1.0 / ohms_) {}
    void reset() override {}
    double currentAfter(double volts, double) override { return currentAt(volts); }
    double potentialAfter(double amps, double) override { return potentialAt(amps); }
    // Zero at the rest potential and positive above it: a 3.7 V source behind 0.1 ohm, held at 3.8
    // V, takes 1 A.
    double currentAt(double volts) const override { return (volts - rest_) * siemens_; }
    double potentialAt(double amps) const override { return railed(rest_ + amps * ohms_); }

private:
    double rest_;
    double ohms_;
    double siemens_;
};

}  // namespace

std::unique_ptr<CellModel> makeCell(const CellParameters& p) {
    switch (p.kind) {
        case CellParameters::Kind::Resistor:
            return std::make_unique<ResistorCell>(p.resistance);
        case CellParameters::Kind::SeriesRC:
            return std::make_unique<SeriesRCCell>(p.resistance, p.capacitance);
        case CellParameters::Kind::Randles:
            return std::make_unique<RandlesCell>(p.solutionResistance, p.chargeTransferResistance,
                                                 p.doubleLayerCapacitance);
        case CellParameters::Kind::OpenCircuit:
            return std::make_unique<SourceCell>(p.openCircuitPotential, p.internalResistance);
        case CellParameters::Kind::Redox:
            return std::make_unique<RedoxCell>(p.redox);
        case CellParameters::Kind::Rde:
            return std::make_unique<RdeCell>(p.rde);
        case CellParameters::Kind::Corrosion:
            return std::make_unique<CorrosionCell>(p.corrosion);
        case CellParameters::Kind::Battery:
            return std::make_unique<BatteryCell>(p.battery);
        case CellParameters::Kind::Stripping:
            return std::make_unique<StrippingCell>(p.stripping);
    }
    // Reached only when the kind holds a value outside the cases above; the caller still gets a
    // usable cell rather than null.
    return std::make_unique<ResistorCell>(p.resistance);
}

std::unique_ptr<CellModel> makeDummyCell() { return std::make_unique<ResistorCell>(kDummyCellOhms); }

}  // namespace halvex::sim

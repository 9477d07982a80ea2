#include "engine/galvanostat.h"

#include <algorithm>
#include <cmath>

#include "instrument/tuqor.h"

namespace halvex {

SetpointConstants SetpointConstants::of(const Tuqor& u) {
    SetpointConstants c;
    c.rangeRes = u.rangeRes;
    c.extRes = u.extRes;
    c.extShunt1A = u.extShunt1A;
    c.extShunt10mA = u.extShunt10mA;
    c.extOffset = u.extOffset;
    return c;
}

std::int64_t roundEven(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int64_t>(std::nearbyint(std::clamp(value, -9.0e18, 9.0e18)));
}

CurrentSetpoint currentSetpoint(std::uint16_t model, double is, double ie, const SetpointConstants& k) {
    CurrentSetpoint s;
    const double m = std::max(std::fabs(is), std::fabs(ie));
    if (model == 10 || model == 11) {
        s.path = CurrentSetpoint::Path::Booster;
        s.outOfBoosterRange = m < 0.1 || m > 1000;
        s.shunt1A = m > 20;
        s.ohms = s.shunt1A ? k.extShunt1A : k.extShunt10mA;
        // The booster's shunt amplifier has an offset of its own, taken off the setpoint.
        s.startMicrovolts = roundEven(is * 1000 * s.ohms - k.extOffset * 1000000);
        s.endMicrovolts = roundEven(ie * 1000 * s.ohms - k.extOffset * 1000000);
        return s;
    }
    if (model == 16 || model == 17) {
        s.path = CurrentSetpoint::Path::External;
        // A decade pair per unit range: 4 mA and below the second, 0.04 mA and below the third, ...
        const double d = m > 0 ? std::trunc((3 - std::log10(m / 4)) / 2) : 5;
        s.extRange = static_cast<std::uint8_t>(std::clamp(d, 0.0, 5.0));
        s.range = 0;
        s.ohms = k.extRes[s.extRange];
        s.startMicrovolts = roundEven(is * 1000 * s.ohms);
        s.endMicrovolts = roundEven(ie * 1000 * s.ohms);
        return s;
    }
    if (model == 1 || model == 2 || model == 3 || model == 6 || model == 7) {
        s.path = CurrentSetpoint::Path::Range;
        std::size_t resistor = 0;
        if (m > 0.05) {
            resistor = 0;
        } else if (m > 0.0005) {
            resistor = 1;
        } else if (m > 0.000005) {
            resistor = 2;
        } else {
            resistor = 3;
        }
        // Ranges 0, 2, 4, 6 read straight across R1..R4 (the odd ones through the x10 stage).
        s.range = static_cast<std::uint8_t>(2 * resistor);
        s.ohms = k.rangeRes[resistor];
        s.startMicrovolts = roundEven(is * s.ohms * 1000);
        s.endMicrovolts = roundEven(ie * s.ohms * 1000);
        return s;
    }
    return s;
}

void applyCurrentSetpoint(Tuqor& u, const CurrentSetpoint& s) {
    switch (s.path) {
        case CurrentSetpoint::Path::Booster:
            u.PWREXOn(0);
            u.PWRGALmode(0);
            if (s.shunt1A)
                u.PWRsetto1A(0);
            else
                u.PWRsetto10mA(0);
            break;
        case CurrentSetpoint::Path::External:
            u.PWREXOn(0);
            u.PWRGALmode(0);
            u.setcurrentrange(0);
            u.EXTIVRange(0, s.extRange);
            break;
        case CurrentSetpoint::Path::Range:
            u.setcurrentrange(s.range);
            u.setGALMode();
            break;
        case CurrentSetpoint::Path::None:
            break;
    }
}

std::optional<std::uint8_t> potentialRangeIndex(std::uint16_t model, double maxMv, double minMv) {
    if (model != 10 && model != 11 && model != 16 && model != 17) return std::nullopt;
    return std::max(std::fabs(maxMv), std::fabs(minMv)) > 4500 ? 0 : 1;
}

// --- Potential read-back ---------------------------------------------------------------------------

PotentialReadback::Rule PotentialReadback::ruleOf(std::uint16_t model) {
    if (model == 16 || model == 17) return Rule::External;
    if (model == 9 || model == 10) return Rule::Booster;
    // Model 7 has the front end of models 1, 2, 3 and 6; the models without galvanostatic hardware
    // never read a potential this way, and get the same rule.
    return Rule::Setpoint;
}

PotentialReadback PotentialReadback::of(const Tuqor& u, std::uint16_t model) {
    PotentialReadback r;
    r.rule = ruleOf(model);
    r.vref = u.vref;
    r.rExIn = u.rExIn;
    r.vofsSub = u.vofsSub;
    return r;
}

bool PotentialReadback::firstStage(std::int64_t n) const {
    if (openEnded) return true;
    const std::int64_t period = std::max<std::int64_t>(times1 + times2, 1);
    return (n - 1) % period < times1;
}

double PotentialReadback::volts(std::int16_t raw, std::int64_t n, double rangeGain) const {
    const double gain = rangeGain != 0 ? rangeGain : 1;
    switch (rule) {
        case Rule::External:
            return -(raw * rExIn / gain * vref / 32768) + vofsSub;
        case Rule::Booster:
            return -(raw * rExIn / gain * vref / 2 / 32768);
        case Rule::Setpoint:
            break;
    }
    // The converter reads the electrode together with the setpoint across the range resistor.
    return raw * vref / 32768 - (firstStage(n) ? startVolts : endVolts);
}

// --- Charge and discharge ----------------------------------------------------------------------------

void ChargeDischargeRule::begin(double chargeLimitMv, double dischargeLimitMv, std::int64_t segments) {
    chargeLimit_ = chargeLimitMv;
    dischargeLimit_ = dischargeLimitMv;
    segments_ = segments;
    charging = true;
    segmentCount = 1;
    overLimitTicks = 0;
}

ChargeDischargeRule::Action ChargeDischargeRule::tick(double mv) {
    if (charging) {
        overLimitTicks = mv > chargeLimit_ ? static_cast<std::uint8_t>(overLimitTicks + 1) : 0;
        if (overLimitTicks >= kTicksHeld) {
            overLimitTicks = 0;
            ++segmentCount;
            if (segmentCount > segments_) return Action::Stop;
            charging = false;
            return Action::Discharge;
        }
        return Action::None;
    }
    overLimitTicks = mv < dischargeLimit_ ? static_cast<std::uint8_t>(overLimitTicks + 1) : 0;
    if (overLimitTicks >= kTicksHeld) {
        overLimitTicks = 0;
        ++segmentCount;
        if (segmentCount > segments_) return Action::Stop;
        charging = true;
        return Action::Charge;
    }
    return Action::None;
}

// --- Acquisition ---------------------------------------------------------------------------------------

void PotentialAcquisition::begin() {
    Acquisition::begin();
    lastPotential = 0;
    if (chargeDischarge) chargeDischarge->begin(chargeLimitMv, dischargeLimitMv, segments);
}

TickResult PotentialAcquisition::tick(const NewSamples& in, const TickContext& c) {
    TickResult out;
    if (in.last < in.first || !in.ring || in.ringSize <= 0) return out;
    out.samples = true;
    const std::int64_t ad = c.sampling.adInterval;
    const unsigned depth = filter.depth();
    const bool filtering = filter.Enabled();
    // The filter starts from the first sample of the run.
    if (in.first == 1 && filtering)
        for (unsigned k = 0; k < depth; ++k) filter.MovingAverage(readback.volts(in.ring[0], 1, c.rangeGain));
    RawSeries& raws = currents_[0];
    RawSeries& potentials = potentials_[0];
    if (in.first == 1 && c.expectedSamples > 0) {
        // The whole programme's samples, so the stores grow once instead of doubling (and copying
        // everything so far) through the run.
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(c.expectedSamples + 16, 64'000'000));
        if (potentials.value.capacity() < n) potentials.reserve(n);
        if (raws.value.capacity() < n) raws.reserve(n);
    }
    // Every sample into the four stores and onto the live chart, written in place.
    const std::size_t first = potentials.size();
    const auto count = static_cast<std::size_t>(in.last - in.first + 1);
    raws.time.resize(first + count);
    raws.value.resize(first + count);
    potentials.time.resize(first + count);
    potentials.value.resize(first + count);
    double* const rawTimes = raws.time.data() + first;
    double* const rawValues = raws.value.data() + first;
    double* const times = potentials.time.data() + first;
    double* const volts = potentials.value.data() + first;
    // The setpoint rule's stage by a counter through its cycle rather than a division a sample: the same
    // test as PotentialReadback::firstStage.
    const bool setpoint = readback.rule == PotentialReadback::Rule::Setpoint;
    const std::int64_t period = std::max<std::int64_t>(readback.times1 + readback.times2, 1);
    std::int64_t phase = (in.first - 1) % period;
    std::int64_t slot = (in.first - 1) % in.ringSize;
    // Every sample goes onto the live chart: the curve is not rebuilt at the end.
    const std::size_t shown = out.live.size();
    out.live.resize(shown + count);
    LivePoint* const live = out.live.data() + shown;
    // Unfiltered, one pass converts each sample and writes it to the four stores and the live chart.
    // Filtered, the filter has its own short pass over the tick's potentials after that, and the live
    // points are written from its results: its divisions are long, and the processor overlaps them with
    // each other only while the loop around them holds few other instructions (the filter's step in
    // the converting loop was slower than the two passes).
    for (std::size_t k = 0; k < count; ++k) {
        const std::int64_t n = in.first + static_cast<std::int64_t>(k);
        const std::int16_t r = in.ring[slot];
        if (++slot == in.ringSize) slot = 0;
        const double t = static_cast<double>((n - 1) * ad) / 1000000.0;
        rawTimes[k] = t;
        rawValues[k] = r;
        times[k] = t;
        double v;
        if (setpoint) {
            const bool firstStage = readback.openEnded || phase < readback.times1;
            v = r * readback.vref / 32768 - (firstStage ? readback.startVolts : readback.endVolts);
        } else {
            v = readback.volts(r, n, c.rangeGain);
        }
        if (++phase == period) phase = 0;
        volts[k] = v;
        if (!filtering) live[k] = LivePoint{0, t, v};
    }
    if (filtering) {
        filter.filterInPlace(volts, count);
        for (std::size_t k = 0; k < count; ++k) live[k] = LivePoint{0, times[k], volts[k]};
    }
    if (count) lastPotential = potentials.value.back();
    lastRaw = in.ring[(in.last - 1) % in.ringSize];
    filteredRaw = lastRaw;
    sampleTime = static_cast<double>((in.last - 1) * ad) / 1000000.0;
    out.sampleTime = sampleTime;
    out.potential = lastPotential;
    out.stopRun = stop.met(lastPotential);
    if (chargeDischarge && !out.stopRun) {
        // The limits are judged on the newest sample itself, unfiltered.
        const double mv = readback.volts(lastRaw, in.last, c.rangeGain) * 1000;
        switch (chargeDischarge->tick(mv)) {
            case ChargeDischargeRule::Action::Discharge:
                out.outputVolts = dischargeVolts;
                break;
            case ChargeDischargeRule::Action::Charge:
                out.outputVolts = chargeVolts;
                break;
            case ChargeDischargeRule::Action::Stop:
                out.stopRun = true;
                break;
            case ChargeDischargeRule::Action::None:
                break;
        }
    }
    return out;
}

std::vector<Curve> PotentialAcquisition::rebuild(const SweepGeometry&, const SamplingOptions&,
                                                 int seriesCount) {
    std::vector<Curve> curves(static_cast<std::size_t>(std::max(seriesCount, 0)));
    if (!curves.empty()) {
        curves[0].x = potentials_[0].time;
        curves[0].y = potentials_[0].value;
    }
    return curves;
}

std::vector<Curve> RecordAcquisition::rebuild(const SweepGeometry&, const SamplingOptions&, int seriesCount) {
    std::vector<Curve> curves(static_cast<std::size_t>(std::max(seriesCount, 0)));
    if (!curves.empty()) {
        curves[0].x = potentials_[0].time;
        curves[0].y = potentials_[0].value;
    }
    return curves;
}

// --- The emulated galvanostat ------------------------------------------------------------------------

double EcpController::correct(double target, double measured) {
    const double previous = lastCurrent;
    lastCurrent = measured;
    // The secant through the last two measurements: the step that moved the current by (I - prev)
    // scaled to the distance still to go. Equal measurements leave the last step as it was.
    if (measured != previous) step = (target - measured) * step / (measured - previous);
    if (!std::isfinite(step)) step = kStepCeiling;
    // A step of exactly zero has no sign of its own: it goes towards the target.
    const double sign = step > 0 ? 1.0 : step < 0 ? -1.0 : (target >= measured ? 1.0 : -1.0);
    if (std::fabs(step) < kStepFloor) step = sign * kStepFloor;
    if (std::fabs(step) > kStepCeiling) step = sign * kStepCeiling;
    output = std::clamp(output + step, -kOutputLimit, kOutputLimit);
    return output;
}

double adcCurrent(int word, double vref, double rangeGain) {
    const auto code = static_cast<std::int16_t>(static_cast<std::uint16_t>(word));
    const double gain = rangeGain != 0 ? rangeGain : 1;
    return -static_cast<double>(code) / 32768 * vref * 1000000 / gain;
}

double EcpSchedule::target(std::int64_t ms) const {
    const std::int64_t period = firstMs + lastMs;
    if (period <= 0) return firstCurrent;
    return ms % period < firstMs ? firstCurrent : lastCurrent;
}

std::optional<EcpRequest> ecpRequest(double is, double ie) {
    if (!std::isfinite(is) || !std::isfinite(ie)) return std::nullopt;
    EcpRequest r;
    r.peak = std::max(std::fabs(2.5 * is), std::fabs(2.5 * ie));
    if (!(r.peak > 0)) return std::nullopt;
    r.exponent = static_cast<int>(std::trunc(4 - std::log10(r.peak)));
    const double scale = std::pow(10.0, r.exponent);
    r.startSetpoint = roundEven(scale * is);
    r.endSetpoint = roundEven(scale * ie);
    r.loopMs = r.peak >= 400 ? 10 : 5;
    return r;
}

}  // namespace halvex

#pragma once
// Current control on plain data: the setpoints that make the instrument drive a requested current
// through its range resistor (or the booster's shunt, or the external unit's resistor), the potential
// read back from the converter by model family, the acquisition of the current-controlled techniques
// (chronopotentiometry, the E~t curve, the charge-discharge curve) with their stop conditions and the
// charge-discharge switching, and the secant control loop that emulates a galvanostat on a
// potentiostat by correcting its output towards a requested current.
//
//   currentSetpoint        mA (or uA) to setpoint microvolts, range and booster choice, per model
//   applyCurrentSetpoint   what that choice sends (booster, shunt, ranges, galvanostatic mode)
//   PotentialReadback      the three rules of the potential from a raw code
//   PotentialAcquisition   every sample a potential at its time, the potential stop condition
//   ChargeDischargeRule    charge until the charge limit is held for three ticks, then discharge ...
//   EcpController          the emulated galvanostat's correction step: secant, floor, ceiling, rails
//
// Plain C++ but for the instrument component the apply function talks to. Threads: the user-interface
// thread (or any single thread for the plain parts).

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/acquisition.h"

namespace halvex {

class Tuqor;

// The constants of the instrument the conversion needs (from the calibration).
struct SetpointConstants {
    std::array<double, 10> rangeRes{};
    std::array<double, 6> extRes{};
    double extShunt1A = 1.0, extShunt10mA = 99.2, extOffset = 0.00376;
    static SetpointConstants of(const Tuqor& uqor);
};

// What a pair of requested currents (mA) becomes on a model.
struct CurrentSetpoint {
    std::int64_t startMicrovolts = 0;  // VStartE
    std::int64_t endMicrovolts = 0;    // VEndE
    enum class Path : std::uint8_t {
        Booster,   // models 10, 11: the power booster's shunt
        External,  // models 16, 17: the external range unit's resistor
        Range,     // models 1, 2, 3, 6, 7: the instrument's own range resistor
        None,      // the other models: nothing is sent, the setpoints are 0
    };
    Path path = Path::None;
    bool shunt1A = false;       // Booster: the 1 A shunt (else the 10 mA one)
    std::uint8_t range = 0;     // Range: the range index; External: 0
    std::uint8_t extRange = 0;  // External: the unit's range d
    double ohms = 0;            // the resistor the current is set across
    // Booster models outside 0.1 mA .. 1 A: "Current range: 0.1mA~1A" (the conversion goes on).
    bool outOfBoosterRange = false;
};
inline constexpr const char* kBoosterRangeMessage = "Current range: 0.1mA~1A";

// EstartIChange's conversion of `startMilliamps` and `endMilliamps` on `model`.
CurrentSetpoint currentSetpoint(std::uint16_t model, double startMilliamps, double endMilliamps,
                                const SetpointConstants& constants);
// What the conversion sends, in its order: booster on, galvanostatic, shunt; or booster on,
// galvanostatic, range 0, the unit's range; or the range, then galvanostatic mode.
void applyCurrentSetpoint(Tuqor& uqor, const CurrentSetpoint& setpoint);

// EmaxEChange's range on the booster and external-unit models (10, 11, 16, 17): range 0 when the larger
// potential limit is beyond 4500 mV, else range 1; nothing on the other models.
std::optional<std::uint8_t> potentialRangeIndex(std::uint16_t model, double maxMillivolts,
                                                double minMillivolts);

// Round to the nearest, ties to even (mA x ohm x 1000 = uV).
std::int64_t roundEven(double value);

// The potential (V) of a raw converter code in galvanostatic operation.
struct PotentialReadback {
    enum class Rule : std::uint8_t {
        Setpoint,  // models 1, 2, 3, 5, 6, 7, 18: raw x vref / 32768 less the setpoint's own voltage
        Booster,   // models 9, 10: -raw x rExIn / rangeGain x vref / 2 / 32768
        External,  // models 16, 17: -raw x rExIn / rangeGain x vref / 32768 + vofsSub
    };
    Rule rule = Rule::Setpoint;
    double vref = 5, rExIn = 10000, vofsSub = 0;
    double startVolts = 0, endVolts = 0;  // VStartE, VEndE / 10^6
    std::int64_t times1 = 1, times2 = 1;  // samples of the first and last stage
    bool openEnded = false;               // the first stage lasts the whole run

    static Rule ruleOf(std::uint16_t model);
    static PotentialReadback of(const Tuqor& uqor, std::uint16_t model);
    // Sample n (from 1) lies in the first stage: within the first times1 samples of its cycle.
    bool firstStage(std::int64_t n) const;
    // The potential before the filter (the setpoint rule's voltage removed), V.
    double volts(std::int16_t raw, std::int64_t n, double rangeGain) const;
};

// The potential stop condition of the E~t curve ("When E(mV)": ">", "", "<").
struct PotentialStop {
    int item = 1;  // 0 ">", 1 none, 2 "<"
    double volts = 1.5;
    bool met(double potential) const {
        return (item == 0 && potential > volts) || (item == 2 && potential < volts);
    }
};

// The charge-discharge switching: while charging, a potential above the charge limit for three ticks in
// a row ends the segment; while discharging, one below the discharge limit. After the last segment the
// run stops; otherwise the other current is set.
class ChargeDischargeRule {
public:
    enum class Action : std::uint8_t { None, Discharge, Charge, Stop };
    static constexpr int kTicksHeld = 3;

    void begin(double chargeLimitMv, double dischargeLimitMv, std::int64_t segments);
    // One tick's newest potential (mV).
    Action tick(double millivolts);

    bool charging = true;
    std::int32_t segmentCount = 1;
    std::uint8_t overLimitTicks = 0;

private:
    double chargeLimit_ = 4200, dischargeLimit_ = 1000;
    std::int64_t segments_ = 1;
};

// The acquisition of chronopotentiometry and its descendants: every sample (t, raw code) into CH1 and
// (t, E) into CH2 and onto the live chart, the read-outs of the newest, and the stop condition on it.
// The charge-discharge curve adds its switching (the output the run is to set, or its stop).
class PotentialAcquisition : public Acquisition {
public:
    void begin() override;
    TickResult tick(const NewSamples& samples, const TickContext& context) override;
    // Series 0: the potentials as they were plotted.
    std::vector<Curve> rebuild(const SweepGeometry& geometry, const SamplingOptions& sampling,
                               int seriesCount) override;

    PotentialReadback readback;
    PotentialStop stop;
    // The charge-discharge switching, when the technique has it, and the outputs of its two currents
    // (V).
    std::optional<ChargeDischargeRule> chargeDischarge;
    double chargeVolts = 0, dischargeVolts = 0;
    double chargeLimitMv = 4200, dischargeLimitMv = 1000;
    std::int64_t segments = 1;
    double lastPotential = 0;
};

// The recording of the emulated galvanostat: the ring is not read; the control loop records (t, E)
// into CH2 itself.
class RecordAcquisition final : public Acquisition {
public:
    TickResult tick(const NewSamples&, const TickContext&) override { return {}; }
    std::vector<Curve> rebuild(const SweepGeometry&, const SamplingOptions&, int seriesCount) override;
};

// The emulated galvanostat's arithmetic.
class EcpController {
public:
    static constexpr double kStepFloor = 0.00005;  // V
    static constexpr double kStepCeiling = 0.5;    // V
    static constexpr double kOutputLimit = 4.9;    // V

    // The next output after a measurement `measured` (uA) while `target` (uA) is asked for: a secant
    // step from the last two measurements (the last step again when they are equal), held to the floor
    // and the ceiling, then the output to the rails.
    double correct(double target, double measured);
    // The first step of a start: the output moves by the last step.
    double firstStep() { return output = std::clamp(output + step, -kOutputLimit, kOutputLimit); }

    double output = 0;   // ecpOutput, V
    double step = 0.01;  // ecpStep, V
    double lastCurrent = 0;
};

// The current of a getADC0 word (uA): -(signed word) / 32768 x vref x 10^6 / rangeGain.
double adcCurrent(int word, double vref, double rangeGain);

// The stages of the emulated galvanostat: the first current while ms mod (t1 + t2) < t1, the last
// otherwise, until (t1 + t2) x cycles.
struct EcpSchedule {
    std::int64_t firstMs = 1000, lastMs = 1000, cycles = 1;
    double firstCurrent = 0, lastCurrent = 0;
    double target(std::int64_t ms) const;
    bool over(std::int64_t ms) const { return ms > (firstMs + lastMs) * cycles; }
};

// The emulated galvanostat's choices from its requested currents (uA): the peak (2.5 x the larger),
// the range exponent c = trunc(4 - log10(peak)), the setpoints 10^c x I (rounded), the loop interval.
struct EcpRequest {
    double peak = 0;
    int exponent = 0;
    std::int64_t startSetpoint = 0, endSetpoint = 0;
    int loopMs = 5;
};
// Empty when the currents are not finite or both are 0 (no range has them).
std::optional<EcpRequest> ecpRequest(double startMicroamps, double endMicroamps);

}  // namespace halvex

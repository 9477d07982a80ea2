#pragma once
// The acquisition of the potential-step techniques on plain data. The instrument plays the whole step
// programme by itself; each sample is a current at a known time, (n - 1) sample intervals after the
// start, and its potential is the programme's, so no potential is stored.
//
//   StepAcquisition              chronoamperometry, the I~t curve and the tripotential steps: the
//                                filtered current of every sample, one live point a tick, the value
//                                automatic ranging judges (held while a switch settles)
//   MultiChannelStepAcquisition  the same on the eight-channel models, whose ring alternates channel
//                                tags and data (no automatic ranging)
//   ChargeAcquisition            chronocoulometry: the running sum of the raw codes since the start,
//                                which the interval and the range gain turn into charge
//
// The rebuild copies the stored points unchanged: the currents were filtered on arrival, and a charge
// is a sum that no filter may touch.
//
// Threads: one thread at a time (the user-interface thread during a run).

#include <cstdint>
#include <vector>

#include "engine/acquisition.h"

namespace halvex {

class StepAcquisition : public Acquisition {
public:
    TickResult tick(const NewSamples& samples, const TickContext& context) override;
    std::vector<Curve> rebuild(const SweepGeometry& geometry, const SamplingOptions& sampling,
                               int seriesCount) override;
};

class MultiChannelStepAcquisition final : public StepAcquisition {
public:
    void begin() override;
    TickResult tick(const NewSamples& samples, const TickContext& context) override;

private:
    // The channel of the data word that follows a tag (-1: no tag yet); a tick may end between the two.
    int channel_ = -1;
};

class ChargeAcquisition final : public Acquisition {
public:
    void begin() override;
    TickResult tick(const NewSamples& samples, const TickContext& context) override;
    // Series 0: (t, Q) with Q in uC, from the stored sums and the conversion of the last tick.
    std::vector<Curve> rebuild(const SweepGeometry& geometry, const SamplingOptions& sampling,
                               int seriesCount) override;

    // The running sum of the raw codes since the start (the integrator with Cint 1, exact in 64 bits
    // for any run the ring can carry), and uC per code and sample interval.
    std::int64_t sum() const { return sum_; }
    // Charge in uC of a sum of codes, at `adIntervalUs` and `microampsPerCode` (the range's gain).
    static double charge(double sum, std::int64_t adIntervalUs, double microampsPerCode) {
        return sum * microampsPerCode * static_cast<double>(adIntervalUs) / 1000000.0;
    }

private:
    std::int64_t sum_ = 0;
    double microampsPerCode_ = 0;
};

}  // namespace halvex

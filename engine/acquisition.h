#pragma once
// The acquisition of a run on plain data: the words the sampler put into the ring become points of the
// raw stores (every sample), one live point a tick and the read-outs; at the end the curves are rebuilt
// from the stores with the noise filter. No Qt and no window: a tick is fed the new ring words and the
// conversion constants and returns what it produced.
//
//   SweepAcquisition         the sweep techniques on one working electrode (refine mode included)
//   MultiChannelAcquisition  the eight-channel models, whose ring alternates channel tags and data
//
// The potential of a sample is not measured: it is reconstructed from the sample's number and the
// programme the instrument plays (engine/sweep.h).
//
// Threads: one thread at a time (the user-interface thread during a run). The ring itself is written by
// the sampler; a tick reads only the entries below the published count it is given.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/filter.h"
#include "engine/sweep.h"

namespace halvex {

class TOptionModel;
class Tuqor;

// The one definition of the current of a raw converter code on the selected range, in uA:
//   I = (-r x 10^6 x vref / 32768) / rangeGain - rangeOffset[currentRange]
// and through the external range unit (models 16, 17) I x rExIn / R + vofsWE x 10^6 / R with R the
// unit's resistor of the selected range. |I| of the Tafel code is the caller's. The constants are
// worked out once; a conversion is then a multiplication and an addition, within an ulp of the formula
// in extended precision.
struct CurrentConversion {
    double scale = 0;   // uA per code: -10^6 x vref / 32768 / rangeGain
    double offset = 0;  // uA
    bool external = false;
    double externalScale = 1, externalOffset = 0;

    static CurrentConversion of(const Tuqor& uqor, std::uint16_t model);
    double operator()(double raw) const {
        double i = raw * scale - offset;
        if (external) i = i * externalScale + externalOffset;
        return i;
    }
    // uA per code through the range's gain alone, without the offsets; through the external range unit
    // the unit's resistor scales it as it scales every current.
    double gain() const { return external ? scale * externalScale : scale; }
    // The difference of two window means of raw codes (refine mode): the offsets cancel in it, the
    // external unit's resistor does not.
    double difference(double codes) const { return codes * gain(); }
};

// uA per code of channel c of an eight-channel instrument (no offset): -10^6 x vref / 32768 / gain.
double channelScale(const Tuqor& uqor, int channel);

// The sampling options a tick reads from the advanced options.
struct SamplingOptions {
    std::int64_t adInterval = 1000;  // us
    std::int64_t times = 2, times1 = 1, times2 = 1, vdata1 = 0, vdata2 = 0;
    bool refine = false;
    std::uint8_t pacingMode = 1;
    static SamplingOptions of(const TOptionModel& options);
};

// The samples published since the last tick, numbered from 1 in the run: sample n is
// ring[(n - 1) mod ringSize] for n in first .. last.
struct NewSamples {
    const std::int16_t* ring = nullptr;
    std::int64_t ringSize = 0;
    std::int64_t first = 1, last = 0;
};

// One raw store series: (time s, value), point j of `time` belongs to point j of `value`.
struct RawSeries {
    std::vector<double> time, value;
    std::size_t size() const { return value.size(); }
    bool empty() const { return value.empty(); }
    void clear() {
        time.clear();
        value.clear();
    }
    void reserve(std::size_t n) {
        time.reserve(n);
        value.reserve(n);
    }
};

// A point for the live chart: series index and (potential V, current uA).
struct LivePoint {
    int series = 0;
    double x = 0, y = 0;
};

// What a tick produced.
struct TickResult {
    bool samples = false;  // at least one new sample; without one nothing else is set
    int segment = 0;       // 0-based segment of the last processed sample
    double potential = 0;  // the read-outs: V and uA (|I| applied for the Tafel code)
    double current = 0;
    std::vector<LivePoint> live;
    // For automatic ranging (single channel): the current of the filtered newest sample before |I|,
    // the refined current, and which of the two the range judges.
    double lastCurrent = 0;
    double refinedCurrent = 0;
    bool refined = false;
    bool autoRanges = false;  // this acquisition ranges automatically (the eight-channel one does not)
    // The time of the newest sample, s: the read-out of the techniques whose x axis is time.
    double sampleTime = 0;
    // What the technique asks of the run after this tick (the current-controlled family): an output
    // to set (V), or the end of the run (a stop condition held).
    std::optional<double> outputVolts;
    bool stopRun = false;
};

// The state of a range switch (engine/range_control.h) that the acquisition reads and moves on:
// 0 idle, 1 just switched (the held current is shown), 2 filter to re-prime, 3 settled.
struct RangeSettling {
    std::uint8_t state = 0;
    double heldCurrent = 0;
    double heldRefinedCurrent = 0;
};

// What a tick needs besides the samples.
struct TickContext {
    const SweepGeometry* geometry = nullptr;
    SamplingOptions sampling;
    CurrentConversion convert;
    std::array<double, 8> channelScale{};  // eight-channel models
    RangeSettling* range = nullptr;
    bool absolute = false;             // the Tafel code: |I| stored and shown
    std::int64_t phaseOrigin = 0;      // refine mode's step origin
    std::int64_t expectedSamples = 0;  // of the whole programme, for reserving the stores at the first tick
    double rangeGain = 0;              // the instrument's gain of the selected range (ohm, signed)
};

// The rebuilt curves: per target series index its points (potential V, current uA).
struct Curve {
    std::vector<double> x, y;
};

class Acquisition {
public:
    static constexpr int kChannels = 8;
    // Samples one tick takes at most, so that a tick stays a few milliseconds however far the
    // acquisition fell behind (after the user-interface thread was held up); the rest waits for the next
    // tick. The instrument streams at most about 50,000 samples a tick.
    static constexpr std::int64_t kMaxSamplesPerTick = 400'000;
    virtual ~Acquisition() = default;

    // A new run: the stores and the accumulators are cleared.
    virtual void begin();
    virtual TickResult tick(const NewSamples& samples, const TickContext& context) = 0;
    // The filtered curves of the stores, into `seriesCount` target series (a point beyond the last is
    // put into the last); a series without points stays empty (the caller removes it).
    virtual std::vector<Curve> rebuild(const SweepGeometry& geometry, const SamplingOptions& sampling,
                                       int seriesCount) = 0;

    // The raw stores: currents (CH1) and potentials (CH2), one series per channel.
    RawSeries& currents(int channel = 0) { return currents_[static_cast<std::size_t>(channel & 7)]; }
    RawSeries& potentials(int channel = 0) { return potentials_[static_cast<std::size_t>(channel & 7)]; }
    const RawSeries& currents(int channel = 0) const {
        return currents_[static_cast<std::size_t>(channel & 7)];
    }
    const RawSeries& potentials(int channel = 0) const {
        return potentials_[static_cast<std::size_t>(channel & 7)];
    }

    // The noise filter of the current (Filter1) and the per-channel filters of the eight-channel models.
    TFilter filter;
    std::array<TFilter, kChannels> channelFilters;

    // A raw code at the converter's limits (its full scale either way): the current there is clipped,
    // and every value made from it (a window mean, a filtered point, a charge) is short of the real one.
    // (One comparison: the codes -32766 .. 32766 map onto 0 .. 65532.)
    static constexpr bool atConverterLimit(std::int16_t code) {
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(code) + 32766) > 65532u;
    }
    // The current samples of this run that reached the converter's limits. Counted where the words are
    // taken (one comparison a sample, on the thread that runs the ticks); the run reads it after each.
    std::int64_t overloads = 0;

    // The newest raw sample and its filtered value, the refine accumulators and results.
    std::int16_t lastRaw = 0;
    std::int16_t filteredRaw = 0;
    double sampleTime = 0;
    double refineSum1 = 0, refineSum2 = 0, refinedCurrent = 0, refinedPotential = 0;
    std::array<double, kChannels> channelSum1{}, channelSum2{}, channelRefined{};
    std::array<std::int32_t, kChannels> channelCountN{};
    // The layout of the eight-channel curves: live series per segment, and each channel's series index
    // inside a segment's group (and in the stores).
    std::uint8_t seriesPerSegment = 1;
    std::array<std::uint8_t, kChannels> channelSeries{};

protected:
    std::array<RawSeries, kChannels> currents_, potentials_;
};

class SweepAcquisition final : public Acquisition {
public:
    TickResult tick(const NewSamples& samples, const TickContext& context) override;
    std::vector<Curve> rebuild(const SweepGeometry& geometry, const SamplingOptions& sampling,
                               int seriesCount) override;
};

class MultiChannelAcquisition final : public Acquisition {
public:
    void begin() override;
    TickResult tick(const NewSamples& samples, const TickContext& context) override;
    std::vector<Curve> rebuild(const SweepGeometry& geometry, const SamplingOptions& sampling,
                               int seriesCount) override;

private:
    std::array<bool, kChannels> seen_{};
    // The channel of the data word that follows a tag (-1: no tag yet). Kept across ticks, since a tick
    // may end between a tag and its data word.
    int channel_ = -1;
};

}  // namespace halvex

/*
 * Each tick copies samples first to last out of a ring of 16-bit codes, filters or sums them,
 * appends time and value pairs to the stores in currents_, and returns the newest value for
 * display and ranging. The rebuild methods later turn those stores into curves. Samples are
 * numbered from 1, so sample n sits in slot (n - 1) % ringSize. The filters, filteredRaw, the
 * tag's channel and the running sum carry over between ticks, so ticks must follow begin() in
 * order and without gaps.
 */
#include "engine/step_acquisition.h"

#include <algorithm>
#include <cmath>

namespace halvex {

namespace {

inline std::int16_t roundToCode(double v) {
    return static_cast<std::int16_t>(std::lrint(std::clamp(v, -32768.0, 32767.0)));
}

// Seconds since the start of sample n (numbered from 1): the first sample is taken at 0.
inline double stepTime(std::int64_t n, std::int64_t adIntervalUs) {
    // Each time is computed from n in integers with one division, so no rounding error builds up
    // over a long run: n = 3 at 1000 us gives 0.002 s.
    return static_cast<double>((n - 1) * adIntervalUs) / 1000000.0;
}

// Takes the memory once at the start, so that the stores need not be moved while samples arrive:
// 1000 expected samples reserve 1016. The cap bounds the request only; a longer run still grows as
// a vector does.
void reserveFor(RawSeries& store, const TickContext& c) {
    if (c.expectedSamples <= 0) return;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(c.expectedSamples + 16, 64'000'000));
    if (store.value.capacity() < n) store.reserve(n);
}

}  // namespace

// --- One working electrode -------------------------------------------------------------------------

TickResult StepAcquisition::tick(const NewSamples& in, const TickContext& c) {
    TickResult out;
    out.autoRanges = true;
    // With nothing new the result still has autoRanges set, and no store, filter or range state is
    // touched.
    if (in.last < in.first || !in.ring || in.ringSize <= 0) return out;
    out.samples = true;
    std::int64_t clipped = 0;  // counted locally: the loops keep it in a register

    const std::int64_t ad = c.sampling.adInterval;
    const CurrentConversion& convert = c.convert;
    RangeSettling& range = *c.range;
    const unsigned depth = filter.depth();
    RawSeries& currents = currents_[0];
    if (in.first == 1) {
        reserveFor(currents, c);
        // The first data of the run: the filter starts from the first sample instead of from zero.
        for (unsigned k = 0; k < depth; ++k) filter.movingAverageCode(in.ring[0]);
    }

    const std::int16_t* ring = in.ring;
    // Only the starting slot needs the modulo; the loops then step and wrap by comparison. With a
    // ring of 1000, sample 1001 is in slot 0 again.
    std::int64_t slot = (in.first - 1) % in.ringSize;
    std::int64_t n = in.first;
    if (range.state == 2) {
        // The first sample on the new range: stored, then the filter forgets the old range.
        const std::int16_t r = ring[slot];
        if (++slot == in.ringSize) slot = 0;
        clipped += atConverterLimit(r);
        filteredRaw = roundToCode(filter.movingAverageCode(r));
        currents.time.push_back(stepTime(n, ad));
        currents.value.push_back(convert(filteredRaw));
        // Feeding the same code depth times fills the moving average with it, so the samples that
        // follow are averaged with codes of the new range only.
        for (unsigned k = 0; k < depth; ++k) filteredRaw = roundToCode(filter.movingAverageCode(r));
        range.state = 3;
        ++n;
    }
    // No state changes inside this loop: a tick's samples share one range.
    const std::size_t count = static_cast<std::size_t>(in.last - n + 1);
    // count is 0 when the settling sample above was the tick's only one: the resizes then add
    // nothing and neither loop runs.
    const std::size_t base = currents.size();
    currents.time.resize(base + count);
    currents.value.resize(base + count);
    // Taken after the resizes, which may move the buffers; nothing below may grow this store while
    // the pointers are in use.
    double* times = currents.time.data() + base;
    double* values = currents.value.data() + base;
    const double scale = convert.scale, offset = convert.offset;
    // An external unit needs the correction made by convert(), so it takes the second loop even
    // with the filter off.
    if (!convert.external && !filter.Enabled()) {
        // The filter off (depth 4 or less, the default): the code is its own filtered value.
        for (std::size_t k = 0; k < count; ++k, ++n) {
            const std::int16_t r = ring[slot];
            if (++slot == in.ringSize) slot = 0;
            clipped += atConverterLimit(r);
            times[k] = stepTime(n, ad);
            values[k] = r * scale - offset;
        }
        // With count 0, filteredRaw must keep the value the settling branch gave it.
        if (count) filteredRaw = ring[(in.last - 1) % in.ringSize];
    } else {
        for (std::size_t k = 0; k < count; ++k, ++n) {
            const std::int16_t r = ring[slot];
            if (++slot == in.ringSize) slot = 0;
            clipped += atConverterLimit(r);
            filteredRaw = roundToCode(filter.movingAverageCode(r));
            times[k] = stepTime(n, ad);
            values[k] = convert(filteredRaw);
        }
    }

    lastRaw = ring[(in.last - 1) % in.ringSize];
    sampleTime = stepTime(in.last, ad);
    // What automatic ranging judges: the held current while a switch settles, else the newest sample
    // itself, unfiltered (and without the external unit's correction).
    const double tested = range.state == 1 ? range.heldCurrent : lastRaw * scale - offset;
    const double shown = convert(filteredRaw);
    // lastCurrent is for ranging and current for display; they can differ while a switch settles,
    // with the filter on or with an external unit.
    out.lastCurrent = tested;
    out.sampleTime = sampleTime;
    out.current = shown;
    out.live.push_back({0, sampleTime, shown});
    overloads += clipped;
    return out;
}

// Curve i is a copy of store i, so the stores stay intact and a rebuild can be repeated. Series
// beyond the channels stay empty, and a negative count gives no curves.
std::vector<Curve> StepAcquisition::rebuild(const SweepGeometry&, const SamplingOptions&, int seriesCount) {
    std::vector<Curve> curves(static_cast<std::size_t>(std::max(seriesCount, 0)));
    for (std::size_t i = 0; i < curves.size() && i < static_cast<std::size_t>(kChannels); ++i) {
        curves[i].x = currents_[i].time;
        curves[i].y = currents_[i].value;
    }
    return curves;
}

// --- Eight channels ----------------------------------------------------------------------------------

void MultiChannelStepAcquisition::begin() {
    StepAcquisition::begin();
    // -1 fails the range check in tick(), so data words are skipped until a tag has named a
    // channel.
    channel_ = -1;
}

TickResult MultiChannelStepAcquisition::tick(const NewSamples& in, const TickContext& c) {
    TickResult out;
    if (in.last < in.first || !in.ring || in.ringSize <= 0) return out;
    out.samples = true;
    const std::int64_t ad = c.sampling.adInterval;
    if (in.first == 1)
        for (unsigned k = 0; k < filter.depth(); ++k) filter.movingAverageCode(in.ring[0]);

    std::array<bool, kChannels> seen{};
    int lastChannel = -1;
    double lastCurrent = 0;
    std::int64_t slot = (in.first - 1) % in.ringSize;
    for (std::int64_t n = in.first; n <= in.last; ++n) {
        const std::int16_t word = in.ring[slot];
        if (++slot == in.ringSize) slot = 0;
        // The sample number, not the slot, tells a tag (odd) from data (even). A tag of 768 names
        // channel 3.
        if (n % 2 == 1) {
            // The tag's high byte names the channel of the data word that follows.
            channel_ = word / 256;
            continue;
        }
        // A data word after a tag outside the channel range is dropped, and does not count as an
        // overload either.
        if (channel_ < 0 || channel_ >= kChannels) continue;
        overloads += atConverterLimit(word);
        const auto ch = static_cast<std::size_t>(channel_);
        RawSeries& store = currents_[static_cast<std::size_t>(channelSeries[ch] & 7)];
        // n / 2 numbers the tag and data pairs from 1, so the first data word is at 0: n = 6 at
        // 1000 us gives 0.002 s.
        sampleTime = static_cast<double>((n / 2 - 1) * ad) / 1000000.0;
        // Each channel has its own filter, as consecutive data words may belong to different
        // channels.
        filteredRaw = roundToCode(channelFilters[ch].movingAverageCode(word));
        lastCurrent = filteredRaw * c.channelScale[ch];
        store.time.push_back(sampleTime);
        store.value.push_back(lastCurrent);
        seen[ch] = true;
        lastChannel = channel_;
    }
    if (lastChannel < 0) {
        out.samples = false;  // only a tag: nothing measured yet
        return out;
    }
    out.sampleTime = sampleTime;
    out.current = lastCurrent;
    out.lastCurrent = lastCurrent;
    // Each channel's curve gets its newest point.
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
        // A channel seen in this tick has pushed a point, so back() below has an element to
        // return.
        if (!seen[ch]) continue;
        const RawSeries& store = currents_[static_cast<std::size_t>(channelSeries[ch] & 7)];
        out.live.push_back({channelSeries[ch], store.time.back(), store.value.back()});
    }
    return out;
}

// --- Chronocoulometry --------------------------------------------------------------------------------

void ChargeAcquisition::begin() {
    Acquisition::begin();
    // The sum and the filter's integrator are cleared together, as tick() keeps them equal.
    sum_ = 0;
    filter.setDint(0);
}

TickResult ChargeAcquisition::tick(const NewSamples& in, const TickContext& c) {
    TickResult out;
    if (in.last < in.first || !in.ring || in.ringSize <= 0) return out;
    out.samples = true;
    std::int64_t clipped = 0;  // counted locally: the loops keep it in a register
    const std::int64_t ad = c.sampling.adInterval;
    // Kept for rebuild(), which gets no conversion of its own. It applies this one gain to every
    // stored sum, so the charges are right only if the gain is the same throughout the run.
    microampsPerCode_ = c.convert.gain();
    RawSeries& sums = currents_[0];
    if (in.first == 1) reserveFor(sums, c);

    const std::size_t count = static_cast<std::size_t>(in.last - in.first + 1);
    const std::size_t base = sums.size();
    sums.time.resize(base + count);
    sums.value.resize(base + count);
    double* times = sums.time.data() + base;
    double* values = sums.value.data() + base;
    std::int64_t slot = (in.first - 1) % in.ringSize;
    std::int64_t n = in.first;
    std::int64_t sum = sum_;
    const bool filtering = filter.Enabled();
    for (std::size_t k = 0; k < count; ++k, ++n) {
        const std::int16_t r = in.ring[slot];
        if (++slot == in.ringSize) slot = 0;
        clipped += atConverterLimit(r);
        // The filter serves the current read-out only; the sum below takes the raw code.
        if (filtering) filteredRaw = roundToCode(filter.movingAverageCode(r));
        sum += r;
        times[k] = stepTime(n, ad);
        // The store holds the sum in codes, not charge: codes 10, 20 and -5 store 10, 30 and 25.
        values[k] = static_cast<double>(sum);
    }
    sum_ = sum;
    filter.setDint(static_cast<long double>(sum));
    lastRaw = in.ring[(in.last - 1) % in.ringSize];
    if (!filtering) filteredRaw = lastRaw;
    sampleTime = stepTime(in.last, ad);
    // A sum of 2000 codes at 1000 us and 0.5 uA per code is 1 uC.
    const double q = charge(static_cast<double>(sum), ad, microampsPerCode_);
    out.sampleTime = sampleTime;
    // The read-out: the newest filtered current through the range's gain alone.
    out.current = filteredRaw * c.convert.gain();
    out.lastCurrent = out.current;
    out.live.push_back({0, sampleTime, q});
    overloads += clipped;
    return out;
}

// Converts with the same charge() as the live point, so both agree when `sampling` has the
// interval the run used. Only series 0 is filled; further ones stay empty.
std::vector<Curve> ChargeAcquisition::rebuild(const SweepGeometry&, const SamplingOptions& sampling,
                                              int seriesCount) {
    std::vector<Curve> curves(static_cast<std::size_t>(std::max(seriesCount, 0)));
    if (curves.empty()) return curves;
    const RawSeries& sums = currents_[0];
    Curve& curve = curves[0];
    curve.x = sums.time;
    curve.y.resize(sums.size());
    for (std::size_t j = 0; j < sums.size(); ++j)
        curve.y[j] = charge(sums.value[j], sampling.adInterval, microampsPerCode_);
    return curves;
}

}  // namespace halvex

#include "engine/acquisition.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/option_model.h"
#include "instrument/tuqor.h"

namespace halvex {

namespace {

// The nearest converter code, ties to even. Through double, whose rounding instruction is fast: a mean
// of whole codes over at most 10,000 samples is either exactly a tie or at least 1/20,000 away from
// one, far more than the precision given up.
inline std::int16_t roundToCode(double v) {
    return static_cast<std::int16_t>(std::lrint(std::clamp(v, -32768.0, 32767.0)));
}

// Where consecutive samples lie in the programme: the segment of sample n, recomputed only when n
// leaves the segment found last (a sweep's segments hold thousands of samples).
class SegmentWalk {
public:
    SegmentWalk(const SweepGeometry& g, std::int64_t P) : g_(g), P_(P) {}
    int at(std::int64_t n) {
        if (n > end_ || n < begin_) find(n);
        return s_;
    }

private:
    void find(std::int64_t n) {
        s_ = segmentOfSample(g_, n, P_);
        const std::int64_t L1 = g_.segPoints[0] * P_;
        const std::int64_t L2 = g_.segPoints[1] * P_;
        const int last = std::max(g_.segments - 1, 0);
        if (s_ == 0) {
            begin_ = LLONG_MIN;
            end_ = L1;
        } else if (s_ >= last || L2 <= 0) {
            begin_ = n;  // the last segment runs on; earlier numbers are looked up afresh
            end_ = LLONG_MAX;
        } else {
            begin_ = s_ == 1 ? L1 + 1 : L1 + static_cast<std::int64_t>(s_ - 1) * L2;
            end_ = L1 + static_cast<std::int64_t>(s_) * L2 - 1;
        }
    }
    const SweepGeometry& g_;
    std::int64_t P_;
    int s_ = 0;
    std::int64_t begin_ = 1, end_ = 0;
};

// How many samples the stored currents start after the potentials: depth div 2 of a filter that
// averages, so that the causal mean of depth currents taken at the rebuild is centred on the potential
// it is drawn at. A filter that is off (depth 4 or less) delays nothing, and a current belongs to the
// potential of its own sample: started depth div 2 samples late, each current would be drawn at the
// potential of a sample that many before its own (at 100 mV/s and depth 4, 2 mV behind the sweep in
// each direction).
std::size_t alignment(const TFilter& filter) { return filter.Enabled() ? filter.depth() / 2 : 0; }

// Edge handling of the rebuild: the stored currents run that alignment behind the potentials they are
// drawn at, so the last potentials of a run have no current of their own. They are
// drawn with the filter fed the last current again (the mirror of the priming with the first one), so
// every curve reaches the potential the programme ended at.
double storedCurrent(const std::vector<double>& currents, std::size_t j) {
    return j < currents.size() ? currents[j] : currents.back();
}

}  // namespace

CurrentConversion CurrentConversion::of(const Tuqor& uqor, std::uint16_t model) {
    CurrentConversion c;
    const long double rawScale = 1000000.0L * uqor.vref / 32768.0L;
    c.scale = uqor.rangeGain != 0 ? static_cast<double>(-rawScale / uqor.rangeGain) : 0.0;
    const std::size_t range = uqor.currentRange;
    c.offset = range < uqor.rangeOffset.size() ? uqor.rangeOffset[range] : 0.0;
    if (model == 16 || model == 17) {
        // Through the external range unit: its resistor takes the current the instrument sees.
        const std::size_t ext = std::min<std::size_t>(uqor.extRange, uqor.extRes.size() - 1);
        const double r = uqor.extRes[ext];
        c.external = true;
        c.externalScale = r != 0 ? uqor.rExIn / r : 0.0;
        c.externalOffset = r != 0 ? uqor.vofsWE * 1000000.0 / r : 0.0;
    }
    return c;
}

double channelScale(const Tuqor& uqor, int channel) {
    const double gain = uqor.channelGain[static_cast<std::size_t>(channel & 7)];
    return static_cast<double>(-1000000.0L * uqor.vref / 32768.0L / (gain != 0 ? gain : 1.0));
}

SamplingOptions SamplingOptions::of(const TOptionModel& o) {
    SamplingOptions s;
    s.adInterval = o.value(OptionControl::ADinterval);
    s.times = std::max<std::int64_t>(o.value(OptionControl::Times), 1);
    s.times1 = o.value(OptionControl::Times1);
    s.times2 = o.value(OptionControl::Times2);
    s.vdata1 = o.value(OptionControl::VData1);
    s.vdata2 = o.value(OptionControl::VData2);
    s.refine = o.checked(OptionControl::cSeldata);
    s.pacingMode = o.pacingMode();
    return s;
}

void Acquisition::begin() {
    for (RawSeries& s : currents_) s.clear();
    for (RawSeries& s : potentials_) s.clear();
    lastRaw = filteredRaw = 0;
    overloads = 0;
    refineSum1 = refineSum2 = 0;
    channelSum1.fill(0);
    channelSum2.fill(0);
    channelCountN.fill(0);
}

// --- One working electrode ------------------------------------------------------------------------------

TickResult SweepAcquisition::tick(const NewSamples& in, const TickContext& c) {
    TickResult out;
    out.autoRanges = true;
    if (in.last < in.first || !in.ring || in.ringSize <= 0) return out;
    out.samples = true;
    std::int64_t clipped = 0;  // counted locally: the loops keep it in a register

    const SweepGeometry& g = *c.geometry;
    const SamplingOptions& o = c.sampling;
    const std::int64_t times = std::max<std::int64_t>(o.times, 1);
    const bool pacing1 = o.pacingMode == 1;
    const std::int64_t P = pacing1 || o.refine ? times : 2;
    const bool quarter = !pacing1 && !o.refine;
    const bool absolute = c.absolute;
    const unsigned depth = filter.depth();
    const std::size_t half = alignment(filter);
    RangeSettling& range = *c.range;
    const CurrentConversion& convert = c.convert;

    RawSeries& currents = currents_[0];
    RawSeries& potentials = potentials_[0];
    if (in.first == 1 && c.expectedSamples > 0) {
        // The whole programme's samples, so the stores grow once instead of doubling through the run.
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(c.expectedSamples + 16, 64'000'000));
        potentials.reserve(n);
        currents.reserve(n);
    }

    SegmentWalk walk(g, o.refine ? times : P);
    int s = 0;
    double E = 0;
    std::int64_t slot = (in.first - 1) % in.ringSize;
    const std::int16_t* ring = in.ring;
    if (!o.refine) {
        std::size_t stored = potentials.size();
        for (std::int64_t n = in.first; n <= in.last; ++n) {
            const std::int16_t r = ring[slot];
            if (++slot == in.ringSize) slot = 0;
            clipped += atConverterLimit(r);
            const double t = static_cast<double>(n * o.adInterval) / 1000000.0;
            s = walk.at(n);
            E = potentialOfSampleVolts(g, n, s, P, quarter);
            filteredRaw = roundToCode(filter.movingAverageCode(r));
            double I;
            switch (range.state) {
                case 1:
                    I = range.heldCurrent;
                    break;
                case 2:
                    // The first samples on the new range: the filter forgets the old one.
                    for (unsigned k = 0; k < depth; ++k)
                        filteredRaw = roundToCode(filter.movingAverageCode(r));
                    I = convert(r);
                    range.state = 3;
                    break;
                default:
                    I = convert(r);
                    break;
            }
            if (absolute) I = std::fabs(I);
            potentials.time.push_back(t);
            potentials.value.push_back(E);
            if (++stored > half) {
                currents.time.push_back(t);
                currents.value.push_back(I);
            }
        }
        lastRaw = ring[(in.last - 1) % in.ringSize];
        sampleTime = static_cast<double>(in.last * o.adInterval) / 1000000.0;
    } else {
        // One result per step of Times samples: the difference of the two window means. The step
        // position keeps the sign of (n - phaseOrigin), so samples before the origin are never taken for
        // the end of a step.
        for (std::int64_t n = in.first; n <= in.last; ++n) {
            const std::int16_t r = ring[slot];
            if (++slot == in.ringSize) slot = 0;
            lastRaw = r;
            const std::int64_t l = (n - c.phaseOrigin) % times;
            // Only the samples of the two windows make the result: a clipped one elsewhere (the
            // charging spike at a pulse's edge) costs nothing.
            const bool window1 = o.vdata1 - 1 <= l && l < o.times1 - 1;
            const bool window2 = o.times1 + o.vdata2 - 1 <= l && l < times - 1;
            if (window1 || window2) clipped += atConverterLimit(r);
            if (l == o.vdata1 - 1)
                refineSum1 = r;
            else if (o.vdata1 - 1 < l && l < o.times1 - 1)
                refineSum1 += r;
            else if (l == o.times1 - 1)
                refineSum1 /= static_cast<double>(std::max<std::int64_t>(o.times1 - o.vdata1, 1));
            if (l == o.times1 + o.vdata2 - 1)
                refineSum2 = r;
            else if (o.times1 + o.vdata2 - 1 < l && l < times - 1)
                refineSum2 += r;
            if (l != times - 1) continue;
            sampleTime = static_cast<double>(n * o.adInterval) / 1000000.0;
            s = walk.at(n);
            refinedPotential = potentialOfSampleVolts(g, n, s, times, false);
            E = refinedPotential;
            const auto refined = [&] {
                const double mean2 =
                    refineSum2 / static_cast<double>(std::max<std::int64_t>(o.times2 - o.vdata2, 1));
                return convert.difference(mean2 - refineSum1);
            };
            switch (range.state) {
                case 1:
                    refinedCurrent = range.heldRefinedCurrent;
                    break;
                case 2:
                    refinedCurrent = refined();
                    range.state = 3;
                    break;
                default:
                    refinedCurrent = refined();
                    break;
            }
            potentials.time.push_back(sampleTime);
            potentials.value.push_back(refinedPotential);
            currents.time.push_back(sampleTime);
            currents.value.push_back(refinedCurrent);
        }
    }

    out.segment = s;
    out.lastCurrent = convert(filteredRaw);
    out.refinedCurrent = refinedCurrent;
    out.refined = o.refine;
    const double shownLast = absolute ? std::fabs(out.lastCurrent) : out.lastCurrent;
    out.potential = E;
    out.current = shownLast;
    if (!o.refine) {
        if (!currents.empty()) out.live.push_back({s, potentials.value[currents.size() - 1], shownLast});
    } else if (!potentials.empty()) {
        out.potential = refinedPotential;
        out.current = refinedCurrent;
        out.live.push_back({s, refinedPotential, refinedCurrent});
    }
    overloads += clipped;
    return out;
}

std::vector<Curve> SweepAcquisition::rebuild(const SweepGeometry& g, const SamplingOptions& o,
                                             int seriesCount) {
    std::vector<Curve> curves(static_cast<std::size_t>(std::max(seriesCount, 0)));
    const RawSeries& currents = currents_[0];
    const RawSeries& potentials = potentials_[0];
    if (currents.empty() || curves.empty()) return curves;
    const unsigned depth = filter.depth();
    for (unsigned k = 0; k <= depth; ++k) filter.MovingAverage(currents.value.front());
    const std::int64_t b = o.refine ? 1 : (o.pacingMode == 1 ? std::max<std::int64_t>(o.times, 1) : 2);
    const std::size_t count = potentials.size();
    const int lastSeries = static_cast<int>(curves.size()) - 1;
    // Each curve is given its exact room first: grown by doubling, a long run's curves would hold up to
    // twice their points' memory (and more while a curve moves to a larger array).
    std::vector<std::size_t> sizes(curves.size(), 0);
    for (std::size_t j = 0; j < count; ++j)
        ++sizes[static_cast<std::size_t>(
            std::min(segmentOfSample(g, static_cast<std::int64_t>(j), b, true), lastSeries))];
    for (std::size_t s = 0; s < curves.size(); ++s) {
        curves[s].x.reserve(sizes[s]);
        curves[s].y.reserve(sizes[s]);
    }
    for (std::size_t j = 0; j < count; ++j) {
        const int s = std::min(segmentOfSample(g, static_cast<std::int64_t>(j), b, true), lastSeries);
        Curve& curve = curves[static_cast<std::size_t>(s)];
        curve.x.push_back(potentials.value[j]);
        curve.y.push_back(static_cast<double>(filter.MovingAverage(storedCurrent(currents.value, j))));
    }
    return curves;
}

// --- Eight channels ---------------------------------------------------------------------------------------

void MultiChannelAcquisition::begin() {
    Acquisition::begin();
    seen_.fill(false);
    channel_ = -1;
}

TickResult MultiChannelAcquisition::tick(const NewSamples& in, const TickContext& c) {
    TickResult out;
    if (in.last < in.first || !in.ring || in.ringSize <= 0) return out;
    out.samples = true;
    const SweepGeometry& g = *c.geometry;
    const SamplingOptions& o = c.sampling;
    const std::int64_t times = std::max<std::int64_t>(o.times, 1);
    const bool absolute = c.absolute;
    const std::size_t half = alignment(filter);
    const std::int64_t d = std::max<std::int64_t>(seriesPerSegment, 1);

    int s = 0;
    double E = 0;
    int lastChannel = 0;
    SegmentWalk walk(g, times);
    std::int64_t slot = (in.first - 1) % in.ringSize;
    for (std::int64_t n = in.first; n <= in.last; ++n) {
        const std::int16_t word = in.ring[slot];
        if (++slot == in.ringSize) slot = 0;
        if (n % 2 == 1) {
            channel_ = static_cast<std::uint16_t>(word) >> 8;
            continue;
        }
        if (channel_ < 0 || channel_ >= kChannels) continue;
        const auto ch = static_cast<std::size_t>(channel_);
        lastChannel = channel_;
        seen_[ch] = true;
        const std::int64_t q = n / 2;
        const int seriesIndex = channelSeries[ch];
        RawSeries& currents = currents_[static_cast<std::size_t>(seriesIndex & 7)];
        RawSeries& potentials = potentials_[static_cast<std::size_t>(seriesIndex & 7)];
        const double scale = c.channelScale[ch];
        if (!o.refine) {
            overloads += atConverterLimit(word);
            sampleTime = static_cast<double>(q * o.adInterval) / 1000000.0;
            s = walk.at(q);
            E = potentialOfSampleVolts(g, q, s, times, false);
            filteredRaw = roundToCode(channelFilters[ch].movingAverageCode(word));
            double I = filteredRaw * scale;
            if (absolute) I = std::fabs(I);
            potentials.time.push_back(sampleTime);
            potentials.value.push_back(E);
            if (potentials.size() > half) {
                currents.time.push_back(sampleTime);
                currents.value.push_back(I);
            }
            continue;
        }
        const std::int64_t l = (q % times) / d;
        const bool window1 = o.vdata1 / d <= l && l < o.times1 / d - 1;
        const bool window2 = (o.times1 + o.vdata2) / d <= l && l < times / d - 1;
        if (window1 || window2) overloads += atConverterLimit(word);
        if (l == o.vdata1 / d) {
            channelSum1[ch] = word;
            channelCountN[ch] = 1;
        } else if (o.vdata1 / d < l && l < o.times1 / d - 1) {
            channelSum1[ch] += word;
            ++channelCountN[ch];
        }
        if (l + 1 == o.times1 / d) channelSum1[ch] /= std::max(channelCountN[ch], 1);
        if (l == (o.times1 + o.vdata2) / d) {
            channelSum2[ch] = word;
            channelCountN[ch] = 1;
        } else if ((o.times1 + o.vdata2) / d < l && l < times / d - 1) {
            channelSum2[ch] += word;
            ++channelCountN[ch];
        }
        if (l + 1 != times / d) continue;
        const double mean2 = channelSum2[ch] / std::max(channelCountN[ch], 1);
        sampleTime = static_cast<double>(q * o.adInterval) / 1000000.0;
        s = walk.at(q);
        refinedPotential = potentialOfSampleVolts(g, q, s, times, false);
        E = refinedPotential;
        channelRefined[ch] = (mean2 - channelSum1[ch]) * scale;
        currents.time.push_back(sampleTime);
        currents.value.push_back(channelRefined[ch]);
        potentials.time.push_back(sampleTime);
        potentials.value.push_back(refinedPotential);
        out.live.push_back({seriesPerSegment * s + seriesIndex, refinedPotential, channelRefined[ch]});
    }

    double lastCurrent = filteredRaw * c.channelScale[static_cast<std::size_t>(lastChannel)];
    if (absolute) lastCurrent = std::fabs(lastCurrent);
    out.segment = s;
    out.potential = E;
    out.current = lastCurrent;
    out.lastCurrent = lastCurrent;
    if (!o.refine) {
        for (std::size_t ch = 0; ch < kChannels; ++ch) {
            if (!seen_[ch]) continue;
            const RawSeries& currents = currents_[channelSeries[ch] & 7];
            const RawSeries& potentials = potentials_[channelSeries[ch] & 7];
            if (currents.empty() || potentials.size() < currents.size()) continue;
            const std::size_t j = currents.size() - 1;
            out.live.push_back(
                {seriesPerSegment * s + channelSeries[ch], potentials.value[j], currents.value[j]});
        }
    }
    return out;
}

std::vector<Curve> MultiChannelAcquisition::rebuild(const SweepGeometry& g, const SamplingOptions& o,
                                                    int seriesCount) {
    std::vector<Curve> curves(static_cast<std::size_t>(std::max(seriesCount, 0)));
    const std::int64_t b = o.refine ? 1 : std::max<std::int64_t>(o.times, 1);
    for (std::size_t i = 0; i < kChannels; ++i) {
        const RawSeries& currents = currents_[i];
        const RawSeries& potentials = potentials_[i];
        if (currents.empty()) continue;
        for (std::size_t j = 0; j < potentials.size(); ++j) {
            const std::int64_t index =
                o.refine ? static_cast<std::int64_t>(j)
                         : static_cast<std::int64_t>(j) * std::max<int>(seriesPerSegment, 1);
            const int s = segmentOfSample(g, index, b, true);
            const std::size_t target =
                i + static_cast<std::size_t>(seriesPerSegment) * static_cast<std::size_t>(s);
            if (target >= curves.size()) continue;
            // The channel data were filtered on arrival.
            curves[target].x.push_back(potentials.value[j]);
            curves[target].y.push_back(storedCurrent(currents.value, j));
        }
    }
    return curves;
}

}  // namespace halvex

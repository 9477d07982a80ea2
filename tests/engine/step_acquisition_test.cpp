// The step techniques' acquisitions on plain data, against small rings filled by hand: every sample a
// current at (n - 1) intervals, numbering that runs on past the ring, the filter primed and re-primed
// around a range switch, the eight channels' tag and data pairs split across ticks, and the running
// sum of chronocoulometry with the charge rebuilt from it.
#include "engine/step_acquisition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace halvex {
namespace {

constexpr double kScale = -0.5;   // uA per code
constexpr double kOffset = 0.25;  // uA

struct Fixture {
    std::vector<std::int16_t> ring;
    RangeSettling range;
    TickContext context;
    explicit Fixture(std::size_t ringSize, std::int64_t adInterval = 1000) : ring(ringSize) {
        context.sampling.adInterval = adInterval;
        context.convert.scale = kScale;
        context.convert.offset = kOffset;
        context.range = &range;
    }
    // Puts samples first .. first + words.size() - 1 (numbered from 1) into their ring slots.
    NewSamples put(std::int64_t first, const std::vector<std::int16_t>& words) {
        for (std::size_t k = 0; k < words.size(); ++k)
            ring[static_cast<std::size_t>((first - 1 + static_cast<std::int64_t>(k)) %
                                          static_cast<std::int64_t>(ring.size()))] = words[k];
        return {ring.data(), static_cast<std::int64_t>(ring.size()), first,
                first + static_cast<std::int64_t>(words.size()) - 1};
    }
};

TEST(StepAcquisitionTest, EverySampleIsACurrentAtItsTimeAndTheNumberingRunsOnPastTheRing) {
    Fixture f(16);
    StepAcquisition a;
    a.filter.setDepth(4);
    a.filter.setEnabled(false);
    a.begin();
    std::vector<std::int16_t> all;
    std::int64_t next = 1;
    // Ticks of 7, 0, 12 and 9 samples through a ring of 16: the last two wrap it.
    for (const std::size_t n : {7u, 0u, 12u, 9u}) {
        std::vector<std::int16_t> words(n);
        for (std::size_t k = 0; k < n; ++k) words[k] = static_cast<std::int16_t>(100 * (next + k) - 1000);
        const TickResult r = a.tick(f.put(next, words), f.context);
        EXPECT_EQ(r.samples, n > 0);
        all.insert(all.end(), words.begin(), words.end());
        next += static_cast<std::int64_t>(n);
        if (!n) continue;
        // One live point a tick: the newest sample.
        ASSERT_EQ(r.live.size(), 1u);
        EXPECT_DOUBLE_EQ(r.live[0].x, static_cast<double>(next - 2) * 1e-3);
        EXPECT_DOUBLE_EQ(r.live[0].y, words.back() * kScale - kOffset);
        EXPECT_DOUBLE_EQ(r.sampleTime, r.live[0].x);
        EXPECT_DOUBLE_EQ(r.lastCurrent, words.back() * kScale - kOffset);
        EXPECT_TRUE(r.autoRanges);
    }
    const RawSeries& store = a.currents();
    ASSERT_EQ(store.size(), all.size());
    for (std::size_t j = 0; j < all.size(); ++j) {
        EXPECT_DOUBLE_EQ(store.time[j], static_cast<double>(j) * 1e-3) << j;
        EXPECT_DOUBLE_EQ(store.value[j], all[j] * kScale - kOffset) << j;
    }
    // The end of the run shows the stored points unchanged.
    const std::vector<Curve> curves = a.rebuild({}, f.context.sampling, 1);
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_EQ(curves[0].x, store.time);
    EXPECT_EQ(curves[0].y, store.value);
}

TEST(StepAcquisitionTest, AFarRunKeepsItsTimesExactInSixtyFourBits) {
    // Sample 3,000,000,001 at 20 us: 60,000 s into a run, beyond any 32-bit sample count.
    Fixture f(8, 20);
    StepAcquisition a;
    a.filter.setEnabled(false);
    const std::int64_t first = 3'000'000'001;
    const TickResult r = a.tick(f.put(first, {5, 6}), f.context);
    ASSERT_EQ(a.currents().size(), 2u);
    EXPECT_DOUBLE_EQ(a.currents().time[0], 60000.0);
    EXPECT_DOUBLE_EQ(r.sampleTime, 60000.00002);
}

// The mean of the newest `depth` inputs, the filter primed with the first sample: the oracle.
std::vector<double> primedMeans(const std::vector<std::int16_t>& raw, std::size_t depth) {
    std::vector<double> history(depth, raw.front()), out;
    for (const std::int16_t r : raw) {
        history.erase(history.begin());
        history.push_back(r);
        out.push_back(std::lrint(std::accumulate(history.begin(), history.end(), 0.0) / depth));
    }
    return out;
}

TEST(StepAcquisitionTest, TheFilterStartsFromTheFirstSampleAndForgetsTheOldRangeAfterASwitch) {
    constexpr unsigned kDepth = 6;
    Fixture f(64);
    StepAcquisition a;
    a.filter.setDepth(kDepth);
    a.filter.setEnabled(true);
    a.begin();
    const std::vector<std::int16_t> raw = {1000, 1000, 400, 700, -300, 90, 91, 92, 1500, 1501, 1502};
    a.tick(f.put(1, raw), f.context);
    const std::vector<double> means = primedMeans(raw, kDepth);
    ASSERT_EQ(a.currents().size(), raw.size());
    for (std::size_t j = 0; j < raw.size(); ++j)
        EXPECT_DOUBLE_EQ(a.currents().value[j], means[j] * kScale - kOffset) << j;

    // Just switched: the range judges the held current, whatever arrives.
    f.range.state = 1;
    f.range.heldCurrent = 42;
    TickResult r = a.tick(f.put(12, {3000}), f.context);
    EXPECT_DOUBLE_EQ(r.lastCurrent, 42);
    // The first sample on the new range is stored, then fills the filter: the next are its own.
    f.range.state = 2;
    r = a.tick(f.put(13, {-2000, -2000, -2000}), f.context);
    EXPECT_EQ(f.range.state, 3);
    EXPECT_DOUBLE_EQ(a.currents().value.back(), -2000 * kScale - kOffset);
    EXPECT_DOUBLE_EQ(r.lastCurrent, -2000 * kScale - kOffset);  // unfiltered
}

TEST(StepAcquisitionTest, EightChannelsPairTagsWithDataAcrossTicks) {
    Fixture f(32, 500);
    f.context.channelScale.fill(2.0);
    MultiChannelStepAcquisition a;
    for (TFilter& filter : a.channelFilters) filter.setEnabled(false);
    a.channelSeries = {0, 0, 1, 0, 0, 0, 0, 2};
    a.begin();
    // Tag of channel 2, its data; tag of channel 7 | its data in the next tick; channel 0 a pair.
    TickResult r = a.tick(f.put(1, {0x0200, 11, 0x0700}), f.context);
    ASSERT_EQ(r.live.size(), 1u);
    EXPECT_EQ(r.live[0].series, 1);
    r = a.tick(f.put(4, {-21, 0x0000, 5}), f.context);
    ASSERT_EQ(a.currents(1).size(), 1u);
    ASSERT_EQ(a.currents(2).size(), 1u);
    ASSERT_EQ(a.currents(0).size(), 1u);
    EXPECT_DOUBLE_EQ(a.currents(1).value[0], 22);
    EXPECT_DOUBLE_EQ(a.currents(2).value[0], -42);
    EXPECT_DOUBLE_EQ(a.currents(0).value[0], 10);
    // Sample pair q (data word 2q) is at (q - 1) intervals.
    EXPECT_DOUBLE_EQ(a.currents(1).time[0], 0.0);
    EXPECT_DOUBLE_EQ(a.currents(2).time[0], 0.0005);
    EXPECT_DOUBLE_EQ(a.currents(0).time[0], 0.001);
    EXPECT_EQ(r.live.size(), 2u);  // channels 7 and 0 this tick
    // A tick of only a tag measured nothing.
    EXPECT_FALSE(a.tick(f.put(7, {0x0200}), f.context).samples);
}

TEST(ChargeAcquisitionTest, TheChargeIsTheRunningSumOfTheCodesSinceTheStart) {
    Fixture f(10, 200);
    ChargeAcquisition a;
    a.filter.setEnabled(false);
    a.begin();
    std::vector<std::int16_t> all;
    std::int64_t next = 1;
    for (const std::vector<std::int16_t>& words :
         {std::vector<std::int16_t>{30000, 30000, -5}, {7, 8, 9, 10, 11, 12, 13}, {32767, -32768, 1}}) {
        const TickResult r = a.tick(f.put(next, words), f.context);
        all.insert(all.end(), words.begin(), words.end());
        next += static_cast<std::int64_t>(words.size());
        const double sum = std::accumulate(all.begin(), all.end(), 0.0);
        EXPECT_EQ(a.sum(), static_cast<std::int64_t>(sum));
        // The live point is the charge so far, in uC: the sum of currents times the interval.
        ASSERT_EQ(r.live.size(), 1u);
        EXPECT_DOUBLE_EQ(r.live[0].y, sum * kScale * 200e-6);
        EXPECT_DOUBLE_EQ(r.live[0].x, static_cast<double>(next - 2) * 200e-6);
        // The read-out is the newest current through the gain alone, without the offset.
        EXPECT_DOUBLE_EQ(r.current, words.back() * kScale);
    }
    EXPECT_DOUBLE_EQ(static_cast<double>(a.filter.Dint()), static_cast<double>(a.sum()));
    // At the end each stored sum becomes its charge by the same formula.
    const std::vector<Curve> curves = a.rebuild({}, f.context.sampling, 1);
    ASSERT_EQ(curves[0].y.size(), all.size());
    double sum = 0;
    for (std::size_t j = 0; j < all.size(); ++j) {
        sum += all[j];
        EXPECT_DOUBLE_EQ(curves[0].y[j], sum * kScale * 200e-6) << j;
        EXPECT_DOUBLE_EQ(curves[0].x[j], static_cast<double>(j) * 200e-6) << j;
    }
    // A new run starts from nothing.
    a.begin();
    EXPECT_EQ(a.sum(), 0);
    EXPECT_TRUE(a.currents().empty());
    EXPECT_DOUBLE_EQ(static_cast<double>(a.filter.Dint()), 0.0);
}

}  // namespace
}  // namespace halvex

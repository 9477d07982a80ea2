// The noise filter: the moving average against a direct mean of the inputs, its reset rules, and the
// integrator.
#include "engine/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace halvex {
namespace {

TEST(FilterTest, DisabledFilterReturnsItsInputUnchanged) {
    TFilter f;
    f.setEnabled(false);
    for (long double x : {0.0L, -3.25L, 1e300L, 32767.0L}) EXPECT_EQ(f.MovingAverage(x), x);
}

TEST(FilterTest, FreshWindowRampsFromZeroThenHoldsTheConstant) {
    TFilter f;  // depth 5
    const long double c = 1234.0L;
    const long double expected[] = {c / 5, 2 * c / 5, 3 * c / 5, 4 * c / 5, c, c, c};
    for (long double e : expected) EXPECT_EQ(f.MovingAverage(c), e);
}

TEST(FilterTest, SameDepthKeepsTheWindowAndANewDepthClearsIt) {
    TFilter f;
    f.setDepth(4);
    for (int i = 0; i < 4; ++i) f.MovingAverage(8.0L);
    f.setDepth(4);
    EXPECT_EQ(f.MovingAverage(8.0L), 8.0L);
    f.setDepth(2);
    EXPECT_EQ(f.MovingAverage(8.0L), 4.0L);  // the other half of the window is a cleared zero
    f.setDepth(4);
    EXPECT_EQ(f.MovingAverage(8.0L), 2.0L);
}

TEST(FilterTest, DepthAboveTheHistoryIsClampedAndDepthZeroPassesTheInput) {
    TFilter f;
    f.setDepth(250000);
    EXPECT_EQ(f.depth(), TFilter::kHistorySize);
    long double last = 0;
    for (unsigned i = 0; i < TFilter::kHistorySize; ++i) last = f.MovingAverage(3.0L);
    EXPECT_EQ(last, 3.0L);
    f.setDepth(0);
    EXPECT_EQ(f.MovingAverage(7.5L), 7.5L);
}

// Mean of the newest `depth` values of `inputs` (zeros before the first), summed directly.
long double directMean(const std::vector<long double>& inputs, unsigned depth) {
    long double sum = 0;
    const std::size_t n = inputs.size();
    for (unsigned k = 0; k < depth && k < n; ++k) sum += inputs[n - 1 - k];
    return sum / depth;
}

TEST(FilterTest, LongRandomRunsMatchTheDirectMeanAtEveryDepth) {
    std::mt19937_64 random(20261231);
    std::uniform_real_distribution<double> real(-50.0, 950.0);
    std::uniform_int_distribution<int> code(-32768, 32767);
    for (unsigned depth : {1u, 5u, 37u, 100u, 10000u}) {
        for (bool integers : {true, false}) {
            TFilter f;
            f.setDepth(depth);
            std::vector<long double> inputs;
            const int calls = 300000;
            inputs.reserve(calls);
            for (int i = 0; i < calls; ++i) {
                const long double x = integers ? code(random) : real(random);
                inputs.push_back(x);
                const long double got = f.MovingAverage(x);
                if (i % 4099 != 0 && i != calls - 1) continue;
                const long double want = directMean(inputs, depth);
                if (integers)
                    ASSERT_EQ(got, want) << "depth " << depth << " call " << i;
                else
                    ASSERT_NEAR(static_cast<double>(got), static_cast<double>(want),
                                1e-12 * std::fabs(static_cast<double>(want)))
                        << "depth " << depth << " call " << i;
            }
        }
    }
}

// The acquisition filters a tick's potentials in place; the results are those of MovingAverage one at
// a time, whatever the mix of fractions, whole numbers and values the exact sum cannot hold (a value
// far too large for it, one that is not a double), and however the inputs are cut into ticks.
TEST(FilterTest, FilteringInPlaceMatchesOneAtATimeAcrossEveryKindOfInput) {
    std::mt19937_64 random(77);
    std::uniform_int_distribution<int> code(-32768, 32767);
    std::uniform_int_distribution<int> kind(0, 199);
    std::uniform_int_distribution<int> tick(1, 700);
    for (unsigned depth : {1u, 10u, 300u}) {
        TFilter single, batched;
        single.setDepth(depth);
        batched.setDepth(depth);
        for (int t = 0; t < 400; ++t) {
            std::vector<double> values(static_cast<std::size_t>(tick(random)));
            std::vector<long double> wanted;
            for (double& v : values) {
                const int k = kind(random);
                const int c = code(random);
                v = k == 0 ? c : (k == 1 ? 1e30 : (k == 2 ? 0.0 : c * 2.4987 / 32768 - 0.1));
                wanted.push_back(k == 3 && t % 2 ? single.MovingAverage(static_cast<long double>(v))
                                                 : single.MovingAverage(v));
            }
            batched.filterInPlace(values.data(), values.size());
            for (std::size_t i = 0; i < values.size(); ++i)
                ASSERT_EQ(values[i], static_cast<double>(wanted[i])) << "depth " << depth << " tick " << t;
        }
    }
}

// The means of a window of fractions on the grid come from the exact sum on integers in the in-place
// pass; they are the extended format's means, rounded to doubles, bit for bit: fractions of every
// size the grid holds (whose sums need more than 64 bits, so the sum itself is rounded) and a few just
// too large for it, short ones
// whose means fall on ties between doubles or between extended values (a power-of-two depth), the
// potentials of converter codes, whole numbers among them (a short fraction times a power of two),
// and every depth from 1 to the history size's order.
TEST(FilterTest, InPlaceMeansOfFractionsAreTheExtendedMeansBitForBit) {
    std::mt19937_64 random(2027);
    std::uniform_int_distribution<int> shape(0, 3);
    std::uniform_int_distribution<int> exponent(-47, 12);  // 53 bits from 2^-99 to 2^13
    std::uniform_int_distribution<std::uint64_t> mantissa(0, (std::uint64_t{1} << 53) - 1);
    std::uniform_int_distribution<int> code(-32768, 32767);
    std::uniform_int_distribution<int> shortMantissa(-8, 8);
    for (unsigned depth : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 10u, 12u, 16u, 100u, 1024u, 9999u}) {
        TFilter single, batched;
        single.setDepth(depth);
        batched.setDepth(depth);
        std::vector<double> values(100000);
        std::vector<long double> wanted;
        const int kind = static_cast<int>(depth % 4);
        for (double& v : values) {
            const int s = (shape(random) + kind) % 4;
            if (s == 0)
                v = std::ldexp(static_cast<double>(mantissa(random) | 1), exponent(random) - 52);
            else if (s == 1)
                v = std::ldexp(static_cast<double>(shortMantissa(random)) + 0.5, exponent(random));
            else if (s == 2)
                v = code(random) * 2.5 / 32768 - 0.1;
            else
                v = -std::ldexp(static_cast<double>(mantissa(random)), -99);
            wanted.push_back(single.MovingAverage(v));
        }
        // In ticks of a few hundred, so that most begin with a window of fractions alone.
        std::uniform_int_distribution<std::size_t> tick(1, 500);
        for (std::size_t done = 0; done < values.size();) {
            const std::size_t n = std::min(tick(random), values.size() - done);
            batched.filterInPlace(values.data() + done, n);
            done += n;
        }
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i], static_cast<double>(wanted[i])) << "depth " << depth << " sample " << i;
    }
}

// Fractions whose window sums are exact in doubles (multiples of 2^-30 below 2^-10) have exactly the
// directly summed mean, with whole numbers among them and a value off the exact sum's grid passing
// through the window (a fraction that is not a double).
TEST(FilterTest, FractionsOnTheGridAverageExactly) {
    std::mt19937_64 random(5);
    std::uniform_int_distribution<int> units(-(1 << 20), 1 << 20);
    for (unsigned depth : {1u, 7u, 64u, 10000u}) {
        TFilter f;
        f.setDepth(depth);
        std::vector<long double> inputs;
        for (int i = 0; i < 60000; ++i) {
            long double x = std::ldexp(static_cast<long double>(units(random)), -30);
            if (i % 17 == 0) x = units(random) % 9;
            if (i == 20000) x = 1.0L / 3.0L;
            inputs.push_back(x);
            const long double got = f.MovingAverage(x);
            // While the third is in the window the sum is inexact.
            if (i >= 20000 && i < 20000 + static_cast<int>(depth)) continue;
            if (depth > 100 && i % 101 != 0) continue;  // a direct sum of 10,000 is slow
            ASSERT_EQ(got, directMean(inputs, depth)) << "depth " << depth << " call " << i;
        }
    }
}

TEST(FilterTest, AHugeValueLeavingTheWindowLeavesNoTrace) {
    // A running sum that only adds and subtracts keeps the rounding error of the big value for good.
    TFilter f;
    f.setDepth(100);
    f.MovingAverage(1e19L);
    long double got = 0;
    for (int i = 0; i < 1000; ++i) got = f.MovingAverage(0.1L);
    EXPECT_NEAR(static_cast<double>(got), 0.1, 1e-13);
}

TEST(FilterTest, IntegratorAccumulatesCharge) {
    TFilter f;
    f.setCint(0.5L);
    f.setDint(0.0L);
    EXPECT_EQ(f.Integrate(2.0L), 1.0L);
    EXPECT_EQ(f.Integrate(2.0L), 2.0L);
    EXPECT_EQ(f.Integrate(2.0L), 3.0L);
    EXPECT_EQ(f.Dint(), 3.0L);
}

}  // namespace
}  // namespace halvex

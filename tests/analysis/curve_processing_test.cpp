// The moving average, differences and running sum of a curve, against windows worked out by hand and a
// naive oracle that sums every window afresh.

#include "analysis/curve_processing.h"

#include <gtest/gtest.h>

#include <random>

namespace halvex::analysis {
namespace {

// Sums each window of the definition afresh, left to right.
std::vector<double> naiveSmooth(const std::vector<double>& y, int level) {
    const long n = static_cast<long>(y.size()), l = level;
    std::vector<double> out(y.size());
    for (long j = 0; j < n; ++j) {
        long from, to;
        if (j <= l + 1) {
            from = 0;
            to = 2 * j;
        } else if (j <= n - l - 1) {
            from = j - l;
            to = j + l;
        } else {
            from = 2 * j - n + 1;
            to = n - 1;
        }
        double s = 0;
        for (long i = from; i <= to; ++i) s += y[static_cast<std::size_t>(i)];
        out[static_cast<std::size_t>(j)] = s / static_cast<double>(to - from + 1);
    }
    return out;
}

TEST(SmoothSeries, WindowsOfTheStartMiddleAndEnd) {
    const struct {
        std::vector<double> y;
        int level;
        std::vector<double> expected;
    } cases[] = {
        // Level 0 changes only point 1, the mean of points 0..2.
        {{0, 0, 0, 9, 0, 0, 0}, 0, {0, 0, 0, 9, 0, 0, 0}},
        {{1, 5, 6, 2, 7}, 0, {1, 4, 6, 2, 7}},
        // Level 1: windows of 1, 3, 5 points at the start, 3 in the middle, the last point alone.
        {{0, 0, 0, 9, 0, 0, 0}, 1, {0, 0, 1.8, 3, 3, 0, 0}},
        // Level 2 on the shortest curve it takes (2L + 3 = 7 points).
        {{7, 0, 0, 0, 0, 0, 14}, 2, {7, 7.0 / 3, 7.0 / 5, 3, 14.0 / 5, 14.0 / 3, 14}},
    };
    for (const auto& c : cases) {
        std::vector<double> y = c.y;
        ASSERT_TRUE(smoothSeries(y, c.level));
        ASSERT_EQ(y.size(), c.expected.size());
        for (std::size_t i = 0; i < y.size(); ++i)
            EXPECT_DOUBLE_EQ(y[i], c.expected[i]) << c.level << " " << i;
    }
}

TEST(SmoothSeries, ALongCurveMatchesFreshSumsOfEveryWindow) {
    std::mt19937_64 random(20);
    std::normal_distribution<double> noise(0, 1);
    for (const std::size_t n : {23u, 24u, 25u, 1000u, 100001u}) {
        std::vector<double> y(n);
        for (std::size_t i = 0; i < n; ++i)
            y[i] = 1e3 * std::sin(1e-3 * static_cast<double>(i)) + noise(random);
        for (const int level : {3, 4, 10}) {
            const std::vector<double> expected = naiveSmooth(y, level);
            const std::vector<double> got = smoothed(y, level);
            ASSERT_EQ(got.size(), n);
            double worst = 0;
            for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(got[i] - expected[i]));
            EXPECT_LT(worst, 1e-10) << n << " points, level " << level;
        }
    }
}

TEST(SmoothSeries, ALevelTheCurveCannotTakeIsRefusedAndChangesNothing) {
    const struct {
        int level;
        std::size_t points;
        const char* message;
    } cases[] = {
        {-1, 10, "Smooth level -1 is not possible: the level must be 0 or more (the curve has 10 points)."},
        {2, 6, "Smooth level 2 needs a curve of at least 7 points; this one has 6."},
        {0, 2, "Smooth level 0 needs a curve of at least 3 points; this one has 2."},
        {0, 0, "Smooth level 0 needs a curve of at least 3 points; this one has 0."},
    };
    for (const auto& c : cases) {
        std::vector<double> y(c.points, 1.5);
        if (!y.empty()) y.back() = 3;
        const std::vector<double> before = y;
        EXPECT_FALSE(smoothSeries(y, c.level));
        EXPECT_EQ(y, before);
        EXPECT_EQ(smoothRefusal(c.level, c.points), c.message);
    }
    EXPECT_EQ(smoothRefusal(2, 7), "");
}

TEST(SmoothedDifferences, TheSameAsSmoothingTheDifferencesInOnePass) {
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0, 1);
    for (const int level : {0, 1, 3, 10}) {
        const auto least = static_cast<std::size_t>(2 * level + 4);  // 2L + 3 differences
        for (const std::size_t n : {least - 1, least, least + 1, std::size_t{5000}}) {
            std::vector<double> y(n);
            for (std::size_t i = 0; i < n; ++i)
                y[i] = 50 * std::sin(3e-3 * static_cast<double>(i)) + noise(random);
            const std::vector<double> expected = smoothed(differences(y), level);
            const std::vector<double> got = smoothedDifferences(y, level);
            ASSERT_EQ(got.size(), expected.size()) << n << " points, level " << level;
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], expected[i], 1e-9) << n << " points, level " << level << ", point " << i;
        }
    }
    EXPECT_TRUE(smoothedDifferences(std::vector<double>{1.0}, 0).empty());
}

TEST(DifferenceSeries, OnePointLessEachBelongingToTheLaterPoint) {
    const std::vector<double> x{0.1, 0.2, 0.3, 0.4};
    const std::vector<double> y{1, 4, 9, 16};
    const CurveData d = differenceSeries(x, y);
    EXPECT_EQ(d.x, (std::vector<double>{0.2, 0.3, 0.4}));
    EXPECT_EQ(d.y, (std::vector<double>{3, 5, 7}));
    const CurveData single = differenceSeries(std::vector<double>{1}, std::vector<double>{2});
    EXPECT_TRUE(single.x.empty());
    EXPECT_TRUE(single.y.empty());
}

TEST(CumulativeSeries, ARunningSumNotScaledByTheStep) {
    const std::vector<double> x{0, 0.5, 2};
    const CurveData c = cumulativeSeries(x, std::vector<double>{1, 2, 3});
    EXPECT_EQ(c.x, x);
    EXPECT_EQ(c.y, (std::vector<double>{1, 3, 6}));
    EXPECT_TRUE(cumulativeSeries({}, {}).y.empty());
}

// The processing commands take a curve in ascending potential whatever order it was recorded in: a
// reverse sweep (recorded from high to low) is smoothed with its end windows at its own ends, its
// differences are those from low to high potential, and its running sum starts at the lowest potential;
// the smoothed points go back to their recorded places.
TEST(AscendingOrder, AReverseSweepIsProcessedAsItsPointsInAscendingPotential) {
    const std::vector<double> up{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
    const std::vector<double> current{0, 1, 4, 9, 16, 25, 36};
    std::vector<double> down(up.rbegin(), up.rend()), reversed(current.rbegin(), current.rend());

    const std::vector<double> smooth = smoothedAscending(down, reversed, 1);
    const std::vector<double> expected = smoothed(current, 1);
    ASSERT_EQ(smooth.size(), expected.size());
    for (std::size_t i = 0; i < smooth.size(); ++i) EXPECT_EQ(smooth[i], expected[expected.size() - 1 - i]);

    const CurveData d = differenceSeriesAscending(down, reversed);
    EXPECT_EQ(d.x, (std::vector<double>{0.2, 0.3, 0.4, 0.5, 0.6, 0.7}));
    EXPECT_EQ(d.y, (std::vector<double>{1, 3, 5, 7, 9, 11}));
    const CurveData c = cumulativeSeriesAscending(down, reversed);
    EXPECT_EQ(c.x, up);
    EXPECT_EQ(c.y, (std::vector<double>{0, 1, 5, 14, 30, 55, 91}));

    // Already ascending: the same as the plain commands.
    EXPECT_EQ(smoothedAscending(up, current, 1), expected);
    // Neither: sorted by potential, equal potentials keeping their recorded order.
    const std::vector<double> mixed{0.3, 0.1, 0.2, 0.1};
    const AscendingOrder order(mixed);
    ASSERT_FALSE(order.identity());
    EXPECT_EQ(order.ascending(std::vector<double>{30, 10, 20, 11}), (std::vector<double>{10, 11, 20, 30}));
    EXPECT_EQ(order.recordedOrder(std::vector<double>{10, 11, 20, 30}),
              (std::vector<double>{30, 10, 20, 11}));
}

}  // namespace
}  // namespace halvex::analysis

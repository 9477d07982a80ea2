#include "platform/chart/curve_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace halvex {
namespace {

// Points with repeated values (ties), NaN and infinite coordinates scattered in.
struct Points {
    std::vector<double> keys, values;
    explicit Points(std::ptrdiff_t n) {
        std::uint64_t state = 12345;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const int r = static_cast<int>(state >> 54);  // 0..1023
            keys.push_back(std::sin(static_cast<double>(i) * 0.01) + (r % 7) * 1e-3);
            values.push_back(r % 101 == 0 ? std::nan("") : static_cast<double>(r % 37));
            if (r == 512) keys.back() = INFINITY;
        }
    }
    CurvePoints view(std::ptrdiff_t n) const { return CurvePoints{keys.data(), values.data(), 1, n}; }
};

// What a block must say, worked out from its points one by one.
CurveSummary::Block expected(const Points& p, std::ptrdiff_t first, std::ptrdiff_t count) {
    CurveSummary::Block b{p.keys[first], p.keys[first], p.values[first], p.values[first], 0, 0};
    bool finite = true;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const double k = p.keys[first + i], v = p.values[first + i];
        finite = finite && std::isfinite(k) && std::isfinite(v);
        b.minKey = std::min(b.minKey, k);
        b.maxKey = std::max(b.maxKey, k);
        if (v < b.lowValue) b.lowValue = v, b.low = static_cast<std::uint32_t>(i);
        if (v > b.highValue) b.highValue = v, b.high = static_cast<std::uint32_t>(i);
    }
    if (!finite) b.minKey = std::nan("");
    return b;
}

void expectSame(const CurveSummary::Block& a, const CurveSummary::Block& b) {
    EXPECT_EQ(a.finite(), b.finite());
    if (a.finite() && b.finite()) {
        EXPECT_EQ(a.minKey, b.minKey);
        EXPECT_EQ(a.maxKey, b.maxKey);
        // With a NaN among the values the extremes of a gap-holding block are never used.
        EXPECT_EQ(a.lowValue, b.lowValue);
        EXPECT_EQ(a.highValue, b.highValue);
        EXPECT_EQ(a.low, b.low);
        EXPECT_EQ(a.high, b.high);
    }
}

// A live run hands the summary its points a tick at a time, in pieces of any size: every block of
// every level must be what its points say, exactly as when the whole curve is summarised at once.
TEST(CurveSummary, GrownInPiecesSaysWhatItsPointsSay) {
    constexpr std::ptrdiff_t kPoints = 70001;
    const Points points(kPoints);
    CurveSummary whole;
    whole.extend(points.view(kPoints));
    for (const std::ptrdiff_t piece : {1, 7, 8, 9, 1000, 65536}) {
        SCOPED_TRACE(piece);
        CurveSummary grown;
        for (std::ptrdiff_t n = 0; n < kPoints;) {
            n = std::min(kPoints, n + piece);
            grown.extend(points.view(n));
            ASSERT_EQ(grown.summarisedPoints(), n / CurveSummary::kBasePoints * CurveSummary::kBasePoints);
        }
        ASSERT_EQ(grown.levels(), whole.levels());
        for (int level = 0; level < whole.levels(); ++level) {
            ASSERT_EQ(grown.blockCount(level), whole.blockCount(level));
            for (std::ptrdiff_t b = 0; b < whole.blockCount(level); ++b)
                expectSame(grown.block(level, b), whole.block(level, b));
        }
    }
    EXPECT_EQ(whole.levels(), 7);  // 8, 32, ... 32768 points a block
    for (int level = 0; level < whole.levels(); ++level) {
        SCOPED_TRACE(level);
        const std::ptrdiff_t size = CurveSummary::blockPoints(level);
        EXPECT_EQ(whole.blockCount(level), kPoints / size);
        for (std::ptrdiff_t b = 0; b < whole.blockCount(level); ++b)
            expectSame(whole.block(level, b), expected(points, b * size, size));
    }
    // The summary is a small part of the points' own memory (16 bytes a point), room to grow included.
    EXPECT_LT(static_cast<double>(whole.bytes()) / kPoints, 10.0);
}

TEST(CurveSummary, FewerPointsThanSummarisedStartAgain) {
    const Points points(5000);
    CurveSummary summary;
    summary.extend(points.view(5000));
    summary.extend(points.view(100));
    EXPECT_EQ(summary.summarisedPoints(), 96);
    EXPECT_EQ(summary.levels(), 2);
    summary.clear();
    EXPECT_EQ(summary.summarisedPoints(), 0);
    summary.extend(points.view(7));
    EXPECT_EQ(summary.summarisedPoints(), 0);
}

// From a block border the largest complete block that starts there.
TEST(CurveSummary, TopLevelAtABorderIsTheLargestCompleteBlockStartingThere) {
    const Points points(5000);  // 625 base blocks, 156 of 32 points, 39 of 128, 9 of 512, 2 of 2048
    CurveSummary summary;
    summary.extend(points.view(5000));
    const struct {
        std::ptrdiff_t first;
        int level;
    } cases[] = {{0, 4}, {8, 0}, {32, 1}, {128, 2}, {1536, 3}, {2048, 4}, {4096, 3}, {4608, 2}, {4992, 0}};
    for (const auto& c : cases) EXPECT_EQ(summary.topLevelAt(c.first), c.level) << c.first;
}

}  // namespace
}  // namespace halvex

#include "platform/chart/bulk_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

#include "platform/chart/chart_content.h"

namespace halvex {
namespace {

// A series' values on the ordinary heap and in their own mapping, across the size where one becomes
// the other: the values stay as written when the array grows, shrinks and is handed on.
TEST(BulkMemory, ValuesSurviveGrowingAcrossTheMappingSize) {
    const std::size_t big = kBulkMappingBytes / sizeof(double) + 1000;
    BulkValues values;
    for (std::size_t i = 0; i < big; ++i) values.push_back(static_cast<double>(i));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % (std::uintptr_t{2} << 20), 0u)
        << "a mapped array starts on a huge page";
    values.resize(10);
    values.shrink_to_fit();
    values.resize(big * 2);
    for (std::size_t i = 10; i < values.size(); ++i) values[i] = -static_cast<double>(i);
    EXPECT_EQ(values[9], 9.0);
    EXPECT_EQ(values[big * 2 - 1], -static_cast<double>(big * 2 - 1));
    const BulkValues copy = values;
    EXPECT_EQ(copy, values);
}

TEST(BulkMemory, ASeriesTakesTheArraysWithoutCopyingThem) {
    const std::size_t n = kBulkMappingBytes / sizeof(double) * 2;
    BulkValues xs(n), ys(n);
    std::iota(xs.begin(), xs.end(), 0.0);
    std::iota(ys.begin(), ys.end(), 1.0);
    const double* const xData = xs.data();
    ChartContent chart;
    ChartSeries& series = chart.addSeries(QStringLiteral("run"));
    ASSERT_TRUE(series.takePoints(std::move(xs), std::move(ys)));
    EXPECT_EQ(series.xValues().data(), xData);
    EXPECT_EQ(series.count(), static_cast<qsizetype>(n));
    EXPECT_EQ(series.y(static_cast<qsizetype>(n) - 1), static_cast<double>(n));
    EXPECT_FALSE(series.takePoints(BulkValues(3), BulkValues(2))) << "lengths that differ";
    EXPECT_EQ(series.count(), static_cast<qsizetype>(n));
}

}  // namespace
}  // namespace halvex

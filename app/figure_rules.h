#pragma once
// View -> Fit to Data without a widget: both axes scaled to the curves shown, on round numbers.
//
// Threads: user-interface thread (the chart's thread).

#include <optional>

#include "platform/chart/chart_content.h"

namespace halvex {

// A readable range around the data: the data's span rounded outwards to a multiple of the largest step
// of 1, 2 or 5 times a power of ten that gives at least 5 intervals (5 to 12 in all). A span of zero
// (one value, or a flat curve) is given a width: 10 % of the value each side, or 1 around 0.
struct NiceRange {
    double minimum = 0, maximum = 1, step = 0.2;
};
NiceRange niceRange(double dataMinimum, double dataMaximum);

// Every axis that carries a visible curve with points gets the nice range of those points as its
// manual range, and its label increment is left to the view (0), so that the labels are readable at
// any size. Linear axes only: a logarithmic axis is set to the decades around its data. Returns
// false (the chart unchanged) when no visible curve has a point.
bool fitToData(ChartContent& chart);

}  // namespace halvex

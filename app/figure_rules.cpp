#include "app/figure_rules.h"

#include <cmath>

namespace halvex {

NiceRange niceRange(double lo, double hi) {
    if (lo > hi) std::swap(lo, hi);
    if (!(hi > lo)) {
        const double half = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.1;
        lo -= half;
        hi += half;
    }
    // The largest step of 1, 2 or 5 x 10^n that still gives 5 intervals: 5 to 12 of them in all, so
    // that the data fill the axis and the labels stay few.
    const double raw = (hi - lo) / 5.0;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    double step = decade;
    for (const double m : {2.0, 5.0, 10.0})
        if (m * decade <= raw) step = m * decade;
    // Rounded outwards to the step; a bound a rounding error away from a tick stays on that tick
    // (-0.2 / 0.1 is -2.0000000000000004).
    const double first = std::floor(lo / step + 1e-9);
    const double last = std::ceil(hi / step - 1e-9);
    NiceRange r;
    r.step = step;
    r.minimum = first * step;
    r.maximum = last * step;
    // -0 would be labelled "-0".
    if (r.minimum == 0.0) r.minimum = 0.0;
    if (r.maximum == 0.0) r.maximum = 0.0;
    return r;
}

bool fitToData(ChartContent& chart) {
    bool any = false;
    ChartContent::UpdateBlock block(chart);
    for (int i = 0; i < kChartAxisCount; ++i) {
        const auto id = static_cast<ChartAxisId>(i);
        const ChartAxis& axis = chart.axis(id);
        const std::optional<ChartRange> data = chart.dataRange(id);
        if (!data) continue;
        any = true;
        double lo = data->minimum, hi = data->maximum;
        if (axis.logarithmic) {
            lo = std::pow(10.0, std::floor(std::log10(lo)));
            hi = std::pow(10.0, std::ceil(std::log10(hi)));
            if (!(hi > lo)) hi = lo * 10.0;
        } else {
            const NiceRange nice = niceRange(lo, hi);
            lo = nice.minimum;
            hi = nice.maximum;
        }
        chart.editAxis(id, [&](ChartAxis& a) {
            a.automatic = false;
            a.minimum = lo;
            a.maximum = hi;
            a.increment = 0.0;
        });
    }
    return any;
}

}  // namespace halvex

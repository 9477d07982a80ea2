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
    const double margin = (hi - lo) * 0.05;
    lo -= margin;
    hi += margin;
    // The step for about 5 intervals, on 1, 2, 5 x 10^n.
    const double raw = (hi - lo) / 5.0;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    double step = decade;
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * decade;
        if (step >= raw) break;
    }
    NiceRange r;
    r.step = step;
    r.minimum = std::floor(lo / step) * step;
    r.maximum = std::ceil(hi / step) * step;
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

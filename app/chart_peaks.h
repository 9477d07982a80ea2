#pragma once
// The peak analysis of a chart's curves, shared by the main window's Process menu and `halvex-run peaks`:
// the scan direction from the chart's curves and parameter summary, the automatic search of one curve
// with its standard-curve lookup, the manual measurement between two marked points, and the standard
// curves read from their files. The numerics are analysis/; here they meet the chart content.
//
// Thread: any one thread at a time (the user-interface thread in the program). No state of its own.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "analysis/peaks.h"
#include "analysis/standard_curve.h"

namespace halvex {

class ChartContent;
class ChartSeries;

analysis::CurveView curveOf(const ChartSeries& series);

// A potential of a parameter summary, mV: the line "Initial Potential:-200mV" for the key
// "Initial Potential"; nothing without such a line or when its value is no number.
std::optional<double> summaryPotential(const QStringList& summary, const QString& key);

// The scan direction of the chart (analysis::scandirection) over its first two curves. With one curve
// the initial and final potentials of the chart's parameter summary decide, else `initial` and `final`
// (the technique window's), else the curve's own ends.
int chartScanDirection(const ChartContent& chart, std::optional<double> initial = std::nullopt,
                       std::optional<double> final = std::nullopt);

// Standard curve `number` (1..5) of the files that start with `base` (standardCurveFileName); the
// defaults (an undefined curve) without a file.
analysis::StandardCurve standardCurveAt(const std::string& base, int number);

// The automatic search of curve `series` into its row of `table`, with the pulse baseline when the
// summary names a pulse technique; every valid peak is matched against `curve(n)` when it is given.
// A curve added from another file ("(from run2.asv)" in its title) is searched as in its own file: in
// the direction of its place among the curves of that file, from that file's first two curves.
analysis::SearchResult findChartPeaks(const ChartContent& chart, int series, int direction,
                                      analysis::PeakTable& table,
                                      const std::function<analysis::StandardCurve(int)>& curve = {});

// The manual measurement on curve `series` between points `a` and `b` (in either order): its line of
// the peak list, or why it cannot be made (the program's message for two equal points; the valid point
// range otherwise).
struct ManualMeasurement {
    std::optional<analysis::ManualPeak> peak;
    std::string line;
    std::string error;
};
ManualMeasurement measureManualPeak(const ChartContent& chart, int series, std::int32_t a, std::int32_t b);

}  // namespace halvex

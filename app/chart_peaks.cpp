#include "app/chart_peaks.h"

#include <algorithm>
#include <vector>

#include "app/curve_history.h"
#include "platform/chart/chart_content.h"
#include "techniques/technique_registry.h"

namespace halvex {

analysis::CurveView curveOf(const ChartSeries& series) { return {series.xValues(), series.yValues()}; }

std::optional<double> summaryPotential(const QStringList& summary, const QString& key) {
    for (const QString& line : summary) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0 || line.left(colon) != key) continue;
        QString value = line.mid(colon + 1).trimmed();
        if (value.endsWith(QLatin1String("mV"))) value.chop(2);
        bool ok = false;
        const double mv = value.toDouble(&ok);
        if (ok) return mv;
    }
    return std::nullopt;
}

int chartScanDirection(const ChartContent& chart, std::optional<double> initial,
                       std::optional<double> final) {
    std::vector<analysis::CurveView> curves;
    for (int i = 0; i < std::min(chart.seriesCount(), 2); ++i) curves.push_back(curveOf(chart.series(i)));
    const QStringList& summary = chart.subTitle().lines;
    const std::optional<double> fromInitial = summaryPotential(summary, QStringLiteral("Initial Potential"));
    const std::optional<double> fromFinal = summaryPotential(summary, QStringLiteral("Final Potential"));
    if (fromInitial && fromFinal) {
        initial = fromInitial;
        final = fromFinal;
    }
    return analysis::scandirection(curves, initial, final);
}

analysis::StandardCurve standardCurveAt(const std::string& base, int number) {
    const auto curve = analysis::readStandardCurve(analysis::standardCurveFileName(base, number));
    return curve ? *curve : analysis::StandardCurve::defaults();
}

analysis::SearchResult findChartPeaks(const ChartContent& chart, int series, int direction,
                                      analysis::PeakTable& table,
                                      const std::function<analysis::StandardCurve(int)>& curve) {
    if (series < 0 || series >= chart.seriesCount()) return {};
    const QStringList& summary = chart.subTitle().lines;
    const int technique = summary.size() < 2 ? -1 : techniqueOfSummaryLine(summary.at(1).toStdString());
    analysis::MeasurePeak measure;
    if (curve) measure = [&curve](analysis::peak& p) { analysis::measurepeak(p, curve); };
    // A curve added from another file is a sweep of that file's experiment: searched by its place among
    // that file's curves and that file's scan direction, not by its place in this chart.
    int place = series;
    const QString from = fromFileNotes(chart.series(series).title());
    // Its experiment: the chart's own curves are 0, each file's curves the next number in their order.
    QStringList experiments{QString()};
    for (int i = 0; i <= series; ++i) {
        const QString notes = fromFileNotes(chart.series(i).title());
        if (!experiments.contains(notes)) experiments << notes;
    }
    table.setExperiment(series, static_cast<int>(experiments.indexOf(from)));
    if (!from.isEmpty()) {
        std::vector<analysis::CurveView> own;
        for (int i = 0; i < chart.seriesCount(); ++i) {
            if (fromFileNotes(chart.series(i).title()) != from) continue;
            if (i == series) place = static_cast<int>(own.size());
            own.push_back(curveOf(chart.series(i)));
        }
        own.resize(std::min<std::size_t>(own.size(), 2));
        direction = analysis::scandirection(own, std::nullopt, std::nullopt);
    }
    return analysis::findpeakCV(curveOf(chart.series(series)), series, analysis::peakdir(direction, place),
                                analysis::isPulseTechnique(technique), table, measure);
}

ManualMeasurement measureManualPeak(const ChartContent& chart, int series, std::int32_t a, std::int32_t b) {
    ManualMeasurement m;
    if (a == b) {
        m.error = analysis::kSelectTwoPoints;
        return m;
    }
    if (series < 0 || series >= chart.seriesCount()) {
        m.error = "There is no curve " + std::to_string(series) + " (curves 0 to " +
                  std::to_string(chart.seriesCount() - 1) + ").";
        return m;
    }
    const ChartSeries& s = chart.series(series);
    m.peak = analysis::manualPeak(curveOf(s), a, b);
    if (!m.peak) {
        m.error = "The marked points " + std::to_string(std::min(a, b)) + " and " +
                  std::to_string(std::max(a, b)) + " are not both points of the curve (points 0 to " +
                  std::to_string(s.count() - 1) + ").";
        return m;
    }
    m.line = analysis::manualPeakText(s.x(m.peak->index), m.peak->residual);
    return m;
}

}  // namespace halvex

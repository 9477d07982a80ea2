#include "app/curve_history.h"

#include "platform/chart/chart_content.h"

namespace halvex {

QString smoothedNote(int level) { return QStringLiteral("smoothed, level %1").arg(level); }
QString differentialNote() { return QStringLiteral("differential"); }
QString integralNote() { return QStringLiteral("integral"); }
QString fromFileNote(const QString& fileName) { return QStringLiteral("from ") + fileName; }

QString withNote(const QString& title, const QString& note) {
    return title.isEmpty() ? QStringLiteral("(") + note + QLatin1Char(')')
                           : title + QStringLiteral(" (") + note + QLatin1Char(')');
}

QString notesOf(const QString& title) {
    qsizetype first = -1;
    for (const QString& start : {QStringLiteral("(smoothed, level "), QStringLiteral("(differential)"),
                                 QStringLiteral("(integral)"), QStringLiteral("(from ")}) {
        const qsizetype at = title.indexOf(start);
        if (at >= 0 && (first < 0 || at < first)) first = at;
    }
    if (first < 0) return {};
    // With the blank before it, so that base + notes reads as the title did.
    if (first > 0 && title.at(first - 1) == QLatin1Char(' ')) --first;
    return title.mid(first);
}

CurveHistory::State CurveHistory::capture(const ChartContent& chart, const analysis::PeakTable& peaks,
                                          int mode) {
    auto curves = std::make_shared<ChartContent>();
    for (int i = 0; i < chart.seriesCount(); ++i) curves->addSeriesCopy(chart.series(i));
    return {std::move(curves), chart.subFoot().lines, peaks, mode};
}

void CurveHistory::restore(const State& state, ChartContent& chart, analysis::PeakTable& peaks, int& mode) {
    {
        ChartContent::UpdateBlock block(chart);
        chart.removeAllSeries();
        for (int i = 0; i < state.curves->seriesCount(); ++i) chart.addSeriesCopy(state.curves->series(i));
        chart.setTextLines(ChartTextId::SubFoot, state.peakList);
    }
    peaks = state.peaks;
    mode = state.peakDisplayMode;
}

void CurveHistory::record(const ChartContent& chart, const analysis::PeakTable& peaks, int peakDisplayMode,
                          const QString& what) {
    undo_.push_back({capture(chart, peaks, peakDisplayMode), what});
    while (undo_.size() > static_cast<std::size_t>(kDepth)) undo_.pop_front();
    redo_.clear();
}

QString CurveHistory::undoName() const { return undo_.empty() ? QString() : undo_.back().what; }
QString CurveHistory::redoName() const { return redo_.empty() ? QString() : redo_.back().what; }

bool CurveHistory::undo(ChartContent& chart, analysis::PeakTable& peaks, int& peakDisplayMode) {
    if (undo_.empty()) return false;
    Step step = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back({capture(chart, peaks, peakDisplayMode), step.what});
    restore(step.state, chart, peaks, peakDisplayMode);
    return true;
}

bool CurveHistory::redo(ChartContent& chart, analysis::PeakTable& peaks, int& peakDisplayMode) {
    if (redo_.empty()) return false;
    Step step = std::move(redo_.back());
    redo_.pop_back();
    undo_.push_back({capture(chart, peaks, peakDisplayMode), step.what});
    restore(step.state, chart, peaks, peakDisplayMode);
    return true;
}

void CurveHistory::clear() {
    undo_.clear();
    redo_.clear();
}

}  // namespace halvex

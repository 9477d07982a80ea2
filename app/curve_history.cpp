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

QString fromFileNotes(const QString& title) {
    QString notes;
    const QString start = QStringLiteral("(from ");
    for (qsizetype at = title.indexOf(start); at >= 0; at = title.indexOf(start, at + 1)) {
        const qsizetype end = title.indexOf(QLatin1Char(')'), at);
        if (end < 0) break;
        notes += title.mid(at, end - at + 1);
    }
    return notes;
}

CurveHistory::State CurveHistory::capture(const ChartContent& chart, const analysis::PeakTable& peaks,
                                          int mode, const State* beside) const {
    // The steps next to this one, whose curves it may share: the one it is taken beside (undone or
    // done again), and the last kept for undo and for redo.
    const State* neighbours[] = {beside, undo_.empty() ? nullptr : &undo_.back().state,
                                 redo_.empty() ? nullptr : &redo_.back().state};
    State state{{}, chart.subFoot().lines, peaks, mode, 0};
    for (int i = 0; i < chart.seriesCount(); ++i) {
        const ChartSeries& series = chart.series(i);
        Curve shared;
        for (const State* n : neighbours) {
            if (!n || static_cast<std::size_t>(i) >= n->curves.size()) continue;
            const Curve& candidate = n->curves[static_cast<std::size_t>(i)];
            if (candidate->series(0).equals(series)) {
                shared = candidate;
                break;
            }
        }
        if (!shared) {
            auto copy = std::make_shared<ChartContent>();
            copy->addSeriesCopy(series);
            shared = std::move(copy);
            state.ownPoints += static_cast<std::size_t>(series.count());
        }
        state.curves.push_back(std::move(shared));
    }
    return state;
}

void CurveHistory::restore(const State& state, ChartContent& chart, analysis::PeakTable& peaks, int& mode) {
    {
        ChartContent::UpdateBlock block(chart);
        chart.removeAllSeries();
        for (const Curve& curve : state.curves) chart.addSeriesCopy(curve->series(0));
        chart.setTextLines(ChartTextId::SubFoot, state.peakList);
    }
    peaks = state.peaks;
    mode = state.peakDisplayMode;
}

std::size_t CurveHistory::keptPoints() const {
    std::size_t points = 0;
    for (const std::deque<Step>* list : {&undo_, &redo_})
        for (const Step& step : *list) points += step.state.ownPoints;
    return points;
}

void CurveHistory::bound() {
    while (undo_.size() > static_cast<std::size_t>(kDepth)) undo_.pop_front();
    while (undo_.size() > 1 && keptPoints() > maxKeptPoints_) undo_.pop_front();
}

void CurveHistory::record(const ChartContent& chart, const analysis::PeakTable& peaks, int peakDisplayMode,
                          const QString& what) {
    redo_.clear();
    undo_.push_back({capture(chart, peaks, peakDisplayMode), what});
    bound();
}

QString CurveHistory::undoName() const { return undo_.empty() ? QString() : undo_.back().what; }
QString CurveHistory::redoName() const { return redo_.empty() ? QString() : redo_.back().what; }

bool CurveHistory::undo(ChartContent& chart, analysis::PeakTable& peaks, int& peakDisplayMode) {
    if (undo_.empty()) return false;
    Step step = std::move(undo_.back());
    undo_.pop_back();
    State now = capture(chart, peaks, peakDisplayMode, &step.state);
    redo_.push_back({std::move(now), step.what});
    restore(step.state, chart, peaks, peakDisplayMode);
    return true;
}

bool CurveHistory::redo(ChartContent& chart, analysis::PeakTable& peaks, int& peakDisplayMode) {
    if (redo_.empty()) return false;
    Step step = std::move(redo_.back());
    redo_.pop_back();
    State now = capture(chart, peaks, peakDisplayMode, &step.state);
    undo_.push_back({std::move(now), step.what});
    restore(step.state, chart, peaks, peakDisplayMode);
    bound();
    return true;
}

void CurveHistory::clear() {
    undo_.clear();
    redo_.clear();
}

}  // namespace halvex

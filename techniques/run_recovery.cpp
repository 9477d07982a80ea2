/*
 * Turns a run journal into a chart and then into a data file. recoverJournal reads the journal,
 * refuses a target that exists, lets recoveredChart fill a local chart, saves that chart and only
 * then deletes the journal, so each earlier way out leaves the journal in place. recoveredChart
 * restores the laid-out chart from the header's bytes, sets up an acquisition to match the header,
 * gives it the recorded stores and passes the rebuilt curves to putCurves.
 */
#include "techniques/run_recovery.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <type_traits>

#include "engine/run_journal.h"
#include "files/data_file.h"
#include "platform/chart/chart_content.h"
#include "techniques/current_settings.h"
#include "techniques/step_settings.h"
#include "techniques/technique_registry.h"

namespace halvex {

namespace {

bool multiChannelModel(std::uint16_t model) { return model == 8 || model == 14; }

// The order of the tests decides: a technique timed in milliseconds goes to stepAcquisition even
// on an eight-channel model, because that function looks at the model itself. An unknown technique
// has no entry and falls through to the choice by model.
std::unique_ptr<Acquisition> acquisitionOf(int technique, std::uint16_t model) {
    const TechniqueEntry* entry = techniqueEntry(technique);
    // The current-controlled runs recover their potentials (CH2), not the codes beside them.
    if (isCurrentTechnique(technique)) return currentAcquisition(technique);
    if (entry && entry->timesInMilliseconds()) return stepAcquisition(technique, model);
    if (multiChannelModel(model)) return std::make_unique<MultiChannelAcquisition>();
    return std::make_unique<SweepAcquisition>();
}

QString timeText(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

namespace {

// Serves both putCurves overloads. Curves is deduced as a const or a plain vector, and the step
// that empties a used curve is compiled only for the plain one.
template <typename Curves>
void putCurvesInto(ChartContent& chart, Curves& curves, bool keepEmptySeries, bool release) {
    ChartContent::UpdateBlock block(chart);
    for (int i = 0; i < chart.seriesCount(); ++i) {
        ChartSeries& series = chart.series(i);
        series.clear();
        // A series without a curve has already been cleared and stays empty; curves beyond the
        // last series are not used.
        if (static_cast<std::size_t>(i) >= curves.size()) continue;
        const Curve& curve = curves[static_cast<std::size_t>(i)];
        series.appendPoints(curve.x, curve.y);
        if constexpr (!std::is_const_v<Curves>)
            if (release) curves[static_cast<std::size_t>(i)] = Curve{};
    }
    if (keepEmptySeries) return;
    // Runs from the back so that a removal does not shift the indexes still to be visited.
    for (int i = chart.seriesCount() - 1; i >= 0; --i)
        if (chart.series(i).isEmpty()) chart.removeSeries(i);
}

}  // namespace

void putCurves(ChartContent& chart, const std::vector<Curve>& curves, bool keepEmptySeries) {
    putCurvesInto(chart, curves, keepEmptySeries, false);
}

void putCurves(ChartContent& chart, std::vector<Curve>&& curves, bool keepEmptySeries) {
    putCurvesInto(chart, curves, keepEmptySeries, true);
}

bool recoveredChart(const JournalContents& j, ChartContent& chart, QString* error) {
    const JournalHeader& h = j.header;
    // QBuffer needs an array it may write to and the journal is const, so it reads from a local
    // copy.
    QByteArray bytes = h.chart;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    if (!datafile::readChart(buffer, chart, error)) return false;

    std::unique_ptr<Acquisition> acquisition = acquisitionOf(h.technique, h.model);
    // The clamp comes before the conversion to unsigned, where a negative depth would turn into a
    // huge one.
    const auto depth = static_cast<unsigned>(std::clamp<std::int64_t>(h.filterDepth, 0, 1 << 30));
    acquisition->filter.setDepth(depth);
    acquisition->filter.setEnabled(depth > 4);
    acquisition->seriesPerSegment = h.seriesPerSegment;
    acquisition->channelSeries = h.channelSeries;
    // With seriesPerSegment at 0 the channel filters keep the depth they were built with, and that
    // depth decides whether they are enabled.
    if (multiChannelModel(h.model))
        for (TFilter& f : acquisition->channelFilters) {
            if (h.seriesPerSegment != 0) f.setDepth(depth);
            f.setEnabled(f.depth() > 4);
        }
    // Stays false when every store of every channel is empty; the chart then keeps the curves and
    // series it was read with.
    bool any = false;
    for (int c = 0; c < Acquisition::kChannels; ++c) {
        acquisition->currents(c) = j.currents[static_cast<std::size_t>(c)];
        acquisition->potentials(c) = j.potentials[static_cast<std::size_t>(c)];
        // The emulated galvanostat records potentials only.
        any = any || !j.currents[static_cast<std::size_t>(c)].empty() ||
              !j.potentials[static_cast<std::size_t>(c)].empty();
    }
    if (any) {
        putCurves(chart, acquisition->rebuild(h.geometry, h.sampling, chart.seriesCount()));
        // The chart was laid out before the curves reached their segments, whose series were still
        // hidden then; each curve with points is shown, as at the end of the run.
        for (int i = 0; i < chart.seriesCount(); ++i) chart.series(i).setVisible(true);
    }

    QStringList foot = chart.foot().lines;
    // Empty foot lines are dropped so that the recovery line follows directly on the last line
    // with text.
    foot.removeAll(QString());
    foot << (j.end ? QStringLiteral(
                         "Recovered from the run journal: the run ended (%1) at %2 and was not saved")
                         .arg(QString::fromStdString(*j.end), timeText(j.lastWriteMs))
                   : QStringLiteral("Recovered from the run journal of an interrupted run; it stopped at %1")
                         .arg(timeText(j.lastWriteMs)));
    chart.setTextLines(ChartTextId::Foot, foot);
    chart.setTextVisible(ChartTextId::Foot, true);
    return true;
}

// If recovered-20240102-030405.asv is taken, the next name tried ends in 030405-2.asv, then
// 030405-3.asv. The name is not reserved; recoverJournal tests its target again.
QString recoveredFileName(const QString& folder, const JournalContents& j) {
    const QString stem =
        QStringLiteral("recovered-") +
        QDateTime::fromMSecsSinceEpoch(j.header.startedMs).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QDir dir(folder);
    QString name = dir.filePath(stem + QStringLiteral(".asv"));
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = dir.filePath(stem + QStringLiteral("-%1.asv").arg(n));
    return name;
}

Recovery recoverJournal(const QString& journalPath, const QString& dataFile) {
    Recovery r;
    const std::optional<JournalContents> journal = readJournal(journalPath, &r.message);
    if (!journal) return r;
    if (QFileInfo::exists(dataFile)) {
        r.message =
            QStringLiteral("%1 exists already; the run journal %2 is kept").arg(dataFile, journalPath);
        return r;
    }
    ChartContent chart;
    QString error;
    if (!recoveredChart(*journal, chart, &error)) {
        r.message = QStringLiteral("The run journal %1 holds no readable chart: %2").arg(journalPath, error);
        return r;
    }
    if (!datafile::saveChart(chart, dataFile, &error)) {
        r.message = error + QStringLiteral("\nThe run journal %1 is kept").arg(journalPath);
        return r;
    }
    QFile::remove(journalPath);
    // Counted from the finished chart, so series that putCurves removed are not among the curves
    // reported.
    for (int i = 0; i < chart.seriesCount(); ++i) r.points += chart.series(i).count();
    r.curves = chart.seriesCount();
    r.ok = true;
    r.file = dataFile;
    r.message = QStringLiteral("Recovered %1: %2 points in %3 curves; %4")
                    .arg(dataFile)
                    .arg(r.points)
                    .arg(r.curves)
                    .arg(chart.foot().lines.isEmpty() ? QString() : chart.foot().lines.back());
    return r;
}

}  // namespace halvex

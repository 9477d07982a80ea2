#pragma once
// The report of one chart, a PDF a chemist can put straight into a lab book or a paper: the chart as a
// vector drawing, its parameter summary, the peaks measured on it with their concentrations, the
// instrument (model, serial number, calibration file), the program's version and the date, laid out
// for A4 or Letter. Pages are added as the lists need them.
//
// Threads: the user-interface thread (the chart is drawn from its view).

#include <QDateTime>
#include <QPageSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "analysis/peaks.h"

namespace halvex {

class ChartView;

// One peak of the chart's peak list: the curve it is on (numbered from 1, as the text table numbers
// the curves), where it is and how high, and, when a standard curve matched it, that curve's name and
// the concentration it gives.
struct ReportPeak {
    int curve = 1;
    double potential = 0;  // V
    double height = 0;     // in the chart's current unit
    QString standardCurve;
    std::optional<double> concentration;
    QString concentrationUnit;
};

struct ReportInfo {
    QStringList summary;  // the parameter summary lines ("Time:...", "Experiment Type:CV", ...)
    std::vector<ReportPeak> peaks;
    QString currentUnit;  // of the peak heights
    int instrumentModel = 0;
    QString serialNumber;
    QString calibrationFile;
    QString version;
    QDateTime date;
    QPageSize::PageSizeId pageSize = QPageSize::A4;
};

// The valid peaks of a chart's peak table, in its order (curve by curve, slot by slot). A standard
// curve with fewer than two calibration pairs names the peak but gives no concentration.
std::vector<ReportPeak> reportPeaks(const analysis::PeakTable& table);

// The unit in the last parentheses of an axis title ("Current(uA)" -> "uA"); empty without one.
QString unitOfAxisTitle(const QString& title);

// The lines of the report's text part, in their order, as they are printed: what a test reads back.
QStringList reportLines(const ReportInfo& info);

// Writes the report as a PDF file; false with the reason, naming the file, when it cannot be written.
bool writeReport(ChartView& view, const ReportInfo& info, const QString& path, QString* error = nullptr);

}  // namespace halvex

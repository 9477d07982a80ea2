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
#include <functional>
#include <optional>
#include <vector>

#include "analysis/peaks.h"

class QPainter;

namespace halvex {

class ChartView;

// One peak of the chart's peak list: its label and the curve it is on, numbered as the peak list
// numbers them (from 0: "PeakA[0,1]" is the second peak of curve 0), where it is and how high, and, when
// a standard curve matched it, that curve's name and the concentration it gives.
struct ReportPeak {
    QString label;         // as the chart's peak list names it: "PeakA[0,1]"
    int curve = 0;         // counted from 0, as the peak list counts them
    double potential = 0;  // V
    double height = 0;     // in the chart's current unit
    QString standardCurve;
    std::optional<double> concentration;
    QString concentrationUnit;
};

// An anodic peak of a cyclic voltammogram and the cathodic peak of its couple (analysis::couplePairs).
struct ReportCouple {
    QString anodic, cathodic;  // the peaks' labels
    double separationMv = 0, halfWave = 0, ratio = 0;
};

struct ReportInfo {
    QStringList summary;  // the parameter summary lines ("Time:...", "Experiment Type:CV", ...)
    // The electrodes, area and comment kept with the chart (experimentinfo::lines); none when empty.
    QStringList experiment;
    std::vector<ReportPeak> peaks;
    std::vector<ReportCouple> couples;
    // Drawn over the report's chart, in the view's pixels as it lays the chart out: the peaks'
    // baselines (drawPeakBaselines).
    std::function<void(QPainter&, const ChartView&)> overlay;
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
std::vector<ReportCouple> reportCouples(const analysis::PeakTable& table);

// The baseline and the height line of every valid peak of `table` whose curve the chart has, dashed,
// in the view's pixels: what the main chart shows after Auto Find Peak.
void drawPeakBaselines(QPainter& painter, const ChartView& view, const analysis::PeakTable& table);

// The unit in the last parentheses of an axis title ("Current(uA)" -> "uA"); empty without one.
QString unitOfAxisTitle(const QString& title);

// The lines of the report's text part, in their order, as they are printed: what a test reads back.
QStringList reportLines(const ReportInfo& info);

// Writes the report as a PDF file; false with the reason, naming the file, when it cannot be written.
bool writeReport(ChartView& view, const ReportInfo& info, const QString& path, QString* error = nullptr);

}  // namespace halvex

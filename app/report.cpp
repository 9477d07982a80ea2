/*
 * Turns a chart and its measured values into a paged PDF. reportPeaks and reportCouples convert
 * the analysis tables into printable records, which the caller puts into a ReportInfo; layoutLines
 * turns that into one ordered list of lines, used both for printing and for reportLines, so the
 * two cannot drift apart. writeReport draws the heading, the chart and then those lines into
 * memory, moving a single y position down the page, and touches the disk only once the document is
 * complete. drawPeakBaselines is meant to be passed in as the overlay, and works in the view's own
 * pixels.
 */
#include "app/report.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QPen>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

#include "app/chart_export.h"
#include "files/checked_write.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"

namespace halvex {
namespace {

// The page's units are screen pixels: the chart's fonts are sized for the screen, so on a device of
// another resolution its texts would grow against its lines. A PDF is vector throughout, so nothing is
// lost by it.
constexpr int kDotsPerInch = 96;
// On A4 this leaves 180 mm of width, about 680 units at 96 dots per inch.
constexpr double kMarginMm = 15.0;

QString number(double value, int decimals) { return QString::number(value, 'f', decimals); }
// Four decimals and a capital E: 0.00001234 prints as "1.2340E-05".
QString exponent(double value) { return QString::number(value, 'E', 4); }

// A line of the text part: a heading, a plain line, or a row of the peak table (cells in columns).
struct Line {
    Line(QString t, bool h = false, QStringList c = {})
        : text(std::move(t)), heading(h), cells(std::move(c)) {}
    QString text;
    bool heading = false;
    // Empty for headings and plain lines. A table row fills both members: writeReport places the
    // cells in columns, while reportLines reads the same cells joined in `text`.
    QStringList cells;
};

// An empty text is the blank line between sections. Experiment, Parameters and Peaks keep their
// heading and say so when they have nothing to list; Couples is left out altogether.
std::vector<Line> layoutLines(const ReportInfo& info) {
    std::vector<Line> lines;
    lines.push_back({QStringLiteral("Experiment"), true});
    for (const QString& s : info.experiment) lines.push_back({s});
    if (info.experiment.isEmpty()) lines.push_back({QStringLiteral("No electrodes or comment recorded.")});
    lines.push_back({QString()});
    lines.push_back({QStringLiteral("Parameters"), true});
    for (const QString& s : info.summary) lines.push_back({s});
    if (info.summary.isEmpty()) lines.push_back({QStringLiteral("No parameter summary.")});
    lines.push_back({QString()});
    lines.push_back({QStringLiteral("Peaks"), true});
    if (info.peaks.empty()) {
        lines.push_back({QStringLiteral("No peaks measured.")});
    } else {
        const QString unit = info.currentUnit.isEmpty() ? QStringLiteral("A") : info.currentUnit;
        const QStringList header{QStringLiteral("Peak"),           QStringLiteral("Curve"),
                                 QStringLiteral("Potential (V)"),  QStringLiteral("Height (%1)").arg(unit),
                                 QStringLiteral("Standard curve"), QStringLiteral("Concentration")};
        lines.push_back({header.join(QStringLiteral("  ")), false, header});
        for (const ReportPeak& p : info.peaks) {
            const QString concentration =
                p.concentration ? exponent(*p.concentration) + QLatin1Char(' ') + p.concentrationUnit
                                : QStringLiteral("-");
            // Six cells, in the order of the header. writeReport chooses the column layout by the
            // number of cells, so a column added or removed here has to be matched there.
            const QStringList row{p.label,
                                  QString::number(p.curve),
                                  number(p.potential, 4),
                                  exponent(p.height),
                                  p.standardCurve.isEmpty() ? QStringLiteral("-") : p.standardCurve,
                                  concentration};
            lines.push_back({row.join(QStringLiteral("  ")), false, row});
        }
    }
    if (!info.couples.empty()) {
        lines.push_back({QString()});
        lines.push_back({QStringLiteral("Couples"), true});
        const QStringList header{QStringLiteral("Anodic"), QStringLiteral("Cathodic"),
                                 QStringLiteral("dEp (mV)"), QStringLiteral("E1/2 (V)"),
                                 QStringLiteral("|ipa/ipc|")};
        lines.push_back({header.join(QStringLiteral("  ")), false, header});
        for (const ReportCouple& c : info.couples) {
            // Exactly five cells: that count is what tells writeReport to use the equal columns of
            // this table.
            const QStringList row{c.anodic, c.cathodic, number(c.separationMv, 1), number(c.halfWave, 4),
                                  number(c.ratio, 3)};
            lines.push_back({row.join(QStringLiteral("  ")), false, row});
        }
    }
    lines.push_back({QString()});
    lines.push_back({QStringLiteral("Instrument and program"), true});
    lines.push_back({QStringLiteral("Instrument model: %1").arg(info.instrumentModel)});
    lines.push_back({QStringLiteral("Serial number: %1").arg(info.serialNumber)});
    lines.push_back({QStringLiteral("Calibration file: %1").arg(info.calibrationFile)});
    lines.push_back({QStringLiteral("Program: Halvex %1").arg(info.version)});
    lines.push_back(
        {QStringLiteral("Date: %1").arg(info.date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))});
    return lines;
}

}  // namespace

std::vector<ReportPeak> reportPeaks(const analysis::PeakTable& table) {
    std::vector<ReportPeak> peaks;
    for (const analysis::peak* p : table.validPeaks()) {
        ReportPeak r;
        // The search's maxima stand above their baseline ("PeakA"), its minima below ("PeakC").
        r.label = QStringLiteral("Peak%1[%2,%3]")
                      .arg(p->height >= 0 ? QLatin1Char('A') : QLatin1Char('C'))
                      .arg(p->seriesIndex)
                      .arg(table.slotOf(p));
        r.curve = p->seriesIndex;
        r.potential = p->peakX;
        r.height = p->height;
        r.standardCurve = QString::fromStdString(p->peakName);
        // When this fails the concentration stays unset rather than 0, and the table prints "-"
        // for it.
        if (!p->peakName.empty() && p->standardPoints >= 2) {
            r.concentration = p->concentration;
            r.concentrationUnit = QString::fromStdString(p->concUnit);
        }
        peaks.push_back(std::move(r));
    }
    return peaks;
}

// Each pair holds indexes into `rows`, so the labels must be looked up in the same vector the
// pairs were made from. The last three values are all doubles filled by position: their order has
// to follow ReportCouple, as the compiler would not notice a swap.
std::vector<ReportCouple> reportCouples(const analysis::PeakTable& table) {
    const std::vector<analysis::PeakRow> rows = analysis::peakRows(table);
    std::vector<ReportCouple> couples;
    for (const analysis::CouplePair& pair : analysis::couplePairs(rows))
        couples.push_back({QString::fromStdString(rows[pair.anodic].label),
                           QString::fromStdString(rows[pair.cathodic].label), pair.separationMv,
                           pair.halfWave, pair.ratio});
    return couples;
}

void drawPeakBaselines(QPainter& painter, const ChartView& view, const analysis::PeakTable& table) {
    const ChartContent* chart = view.content();
    if (!chart) return;
    const auto finite = [](QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); };
    // Paired with the restore() at the end, so the dashed pen does not carry over into what the
    // caller draws next.
    painter.save();
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    for (const analysis::peak* p : table.validPeaks()) {
        // The table may name a curve the chart does not have; the index is checked before it is
        // used to convert coordinates.
        if (p->seriesIndex < 0 || p->seriesIndex >= chart->seriesCount()) continue;
        const QPointF base = view.seriesValueToPixel(p->seriesIndex, QPointF(p->baseX, p->baseY));
        // The baseline's height under the peak. The slope is per data point, not per unit of X:
        // from baseY 1.0 at index 40 with slope 0.02, a peak at index 90 has 1.0 + 50 * 0.02 = 2.0
        // under it.
        const double under = p->baseY + (p->peakIndex - p->baseIndex) * p->baseSlope;
        const QPointF foot = view.seriesValueToPixel(p->seriesIndex, QPointF(p->peakX, under));
        const QPointF top = view.seriesValueToPixel(p->seriesIndex, QPointF(p->peakX, p->peakY));
        // One point without a finite pixel position drops both lines of the peak.
        if (!finite(base) || !finite(foot) || !finite(top)) continue;
        painter.drawLine(base, foot);
        painter.drawLine(top, foot);
    }
    painter.restore();
}

// For "Current(uA)" the parentheses are at 7 and 10, so two characters from position 8 are taken.
// A title whose last ")" comes before its last "(" gives an empty string.
QString unitOfAxisTitle(const QString& title) {
    const qsizetype open = title.lastIndexOf(QLatin1Char('('));
    const qsizetype close = title.lastIndexOf(QLatin1Char(')'));
    return open >= 0 && close > open ? title.mid(open + 1, close - open - 1).trimmed() : QString();
}

QStringList reportLines(const ReportInfo& info) {
    QStringList out;
    for (const Line& l : layoutLines(info)) out << l.text;
    return out;
}

bool writeReport(ChartView& view, const ReportInfo& info, const QString& path, QString* error) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer fills `data` through the buffer. Resolution and page layout are set before
        // the painter starts, because the first page takes them at that moment.
        QPdfWriter pdf(&buffer);
        pdf.setCreator(QStringLiteral("Halvex %1").arg(info.version));
        const QString title = chartexport::figureTitle(view);
        pdf.setTitle(title.isEmpty() ? QStringLiteral("Halvex report") : title);
        pdf.setResolution(kDotsPerInch);
        pdf.setPageLayout(QPageLayout(QPageSize(info.pageSize), QPageLayout::Portrait,
                                      QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                      QPageLayout::Millimeter));
        QCPPainter painter(&pdf);
        const double width = pdf.width(), height = pdf.height();

        // Heading: the program and the date, a rule under them.
        QFont heading(QStringLiteral("Sans Serif"), 14, QFont::Bold);
        QFont bold(QStringLiteral("Sans Serif"), 10, QFont::Bold);
        QFont body(QStringLiteral("Sans Serif"), 9);
        painter.setFont(heading);
        // Measured for the PDF device, not the screen, so that widths and heights agree with what
        // is drawn.
        const QFontMetricsF headingMetrics(heading, &pdf);
        // drawText takes the baseline, so the first one lies an ascent below the top margin.
        double y = headingMetrics.ascent();
        painter.drawText(QPointF(0, y), QStringLiteral("Halvex report"));
        painter.setFont(body);
        const QString date = info.date.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        const QFontMetricsF bodyMetrics(body, &pdf);
        painter.drawText(QPointF(width - bodyMetrics.horizontalAdvance(date), y), date);
        y += headingMetrics.descent() + bodyMetrics.height() * 0.5;
        painter.drawLine(QPointF(0, y), QPointF(width, y));
        y += bodyMetrics.height();

        // The chart, as wide as the page, at its proportions on screen, at most half the page high.
        const QSize chart = view.size().expandedTo(QSize(1, 1));
        // The smaller ratio wins. On a page of 680 by 1000, a view of 800 by 500 gets min(0.85,
        // 1.0) and fills the width; one of 400 by 500 gets min(1.7, 1.0) and is moved 140 to the
        // right to be centred. The size is at least 1 by 1, which avoids a division by zero.
        const double scale = std::min(width / chart.width(), height * 0.5 / chart.height());
        painter.save();
        // Moved before scaling, so that the offset is in page units.
        painter.translate((width - chart.width() * scale) / 2.0, y);
        painter.scale(scale, scale);
        const chartexport::FigureScope figure(view);
        // The overlay gets the painter of the chart, so it needs no scaling of its own. It is
        // optional, and calling an empty std::function would throw.
        view.drawTo(painter, chart, true, [&](QCPPainter& p) {
            if (info.overlay) info.overlay(p, view);
        });
        painter.restore();
        y += chart.height() * scale + bodyMetrics.height();

        // The lists, a new page whenever the next line does not fit.
        for (const Line& line : layoutLines(info)) {
            const QFontMetricsF& metrics = bodyMetrics;
            // Here y is the top of the next line; the leading is not counted, so a last line may
            // end right at the margin.
            if (y + metrics.height() > height) {
                pdf.newPage();
                y = 0;
            }
            painter.setFont(line.heading ? bold : body);
            y += metrics.ascent();
            if (!line.cells.isEmpty()) {
                // The tables' columns: the peak's label and its curve's number narrow, the four values
                // in equal columns; the couples' five columns equal.
                if (line.cells.size() == 5) {
                    for (qsizetype i = 0; i < line.cells.size(); ++i)
                        painter.drawText(QPointF(static_cast<double>(i) * width / 5.0, y), line.cells.at(i));
                } else {
                    // With a width of 680 the six columns start at 0, 95.2, 142.8, 277.1, 411.4
                    // and 545.7.
                    const double label = 0.14 * width, narrow = 0.07 * width;
                    const double column = (width - label - narrow) / 4.0;
                    for (qsizetype i = 0; i < line.cells.size(); ++i)
                        painter.drawText(
                            QPointF(i == 0   ? 0.0
                                    : i == 1 ? label
                                             : label + narrow + static_cast<double>(i - 2) * column,
                                    y),
                            line.cells.at(i));
                }
            } else if (!line.text.isEmpty()) {
                painter.drawText(QPointF(0, y), line.text);
            }
            // Runs for blank lines too, which is what makes them a gap.
            y += metrics.descent() + metrics.leading();
        }
        // Completes the document while the writer still exists; `data` is whole only after this.
        painter.end();
    }
    // QSaveFile writes to a temporary file and replaces the target on commit, so an earlier report
    // of that name survives a failure.
    QSaveFile file(path);
    QString reason;
    bool saved = files::openForSave(file, &reason);
    if (saved && file.write(data) != data.size()) {
        reason = file.errorString();
        // A short write must not be committed over the old file.
        file.cancelWriting();
        saved = false;
    }
    // The commit is tried only after a full write; either failure ends here with its reason.
    if (!saved || !files::commitToDisk(file, &reason)) {
        if (error) *error = QStringLiteral("Cannot write %1: %2").arg(QFileInfo(path).fileName(), reason);
        return false;
    }
    return true;
}

}  // namespace halvex

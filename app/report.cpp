#include "app/report.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>

#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"

namespace halvex {
namespace {

constexpr int kDotsPerInch = 300;
constexpr double kMarginMm = 15.0;

QString number(double value, int decimals) { return QString::number(value, 'f', decimals); }
QString exponent(double value) { return QString::number(value, 'E', 4); }

struct Line {
    QString text;
    bool heading = false;
};

std::vector<Line> layoutLines(const ReportInfo& info) {
    std::vector<Line> lines;
    lines.push_back({QStringLiteral("Parameters"), true});
    for (const QString& s : info.summary) lines.push_back({s});
    if (info.summary.isEmpty()) lines.push_back({QStringLiteral("No parameter summary.")});
    lines.push_back({QString()});
    lines.push_back({QStringLiteral("Peaks"), true});
    if (info.peaks.empty()) {
        lines.push_back({QStringLiteral("No peaks measured.")});
    } else {
        const QString unit = info.currentUnit.isEmpty() ? QStringLiteral("A") : info.currentUnit;
        lines.push_back({QStringLiteral("No.  Potential (V)  Height (%1)  Area  Concentration").arg(unit)});
        int n = 0;
        for (const ReportPeak& p : info.peaks) {
            const QString concentration =
                p.concentration ? exponent(*p.concentration) + QLatin1Char(' ') + p.concentrationUnit
                                : QStringLiteral("-");
            lines.push_back(
                {QStringLiteral("%1  %2  %3  %4  %5")
                     .arg(++n)
                     .arg(number(p.potential, 4), exponent(p.height), exponent(p.area), concentration)});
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
        QPdfWriter pdf(&buffer);
        pdf.setCreator(QStringLiteral("Halvex %1").arg(info.version));
        pdf.setTitle(view.content() ? view.content()->title().text() : QStringLiteral("Halvex report"));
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
        const QFontMetricsF headingMetrics(heading, &pdf);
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
        const QSize chart = view.plot()->size().expandedTo(QSize(1, 1));
        const double scale = std::min(width / chart.width(), height * 0.5 / chart.height());
        painter.save();
        painter.translate((width - chart.width() * scale) / 2.0, y);
        painter.scale(scale, scale);
        view.drawTo(painter, chart, true);
        painter.restore();
        y += chart.height() * scale + bodyMetrics.height();

        // The lists, a new page whenever the next line does not fit.
        for (const Line& line : layoutLines(info)) {
            const QFontMetricsF& metrics = bodyMetrics;
            if (y + metrics.height() > height) {
                pdf.newPage();
                y = 0;
            }
            painter.setFont(line.heading ? bold : body);
            y += metrics.ascent();
            if (!line.text.isEmpty()) painter.drawText(QPointF(0, y), line.text);
            y += metrics.descent() + metrics.leading();
        }
        painter.end();
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error =
                QStringLiteral("Cannot write %1: %2").arg(QFileInfo(path).fileName(), file.errorString());
        return false;
    }
    return true;
}

}  // namespace halvex

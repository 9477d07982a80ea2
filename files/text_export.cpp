#include "files/text_export.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "files/checked_write.h"
#include "platform/chart/chart_content.h"

namespace halvex::textexport {

namespace {

// A number right-aligned in `width`, formatted by to_chars: "." as the decimal point whatever locale
// the desktop set for the program.
void appendNumber(std::string& out, double value, std::chars_format format, int precision,
                  std::size_t width) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, format, precision);
    const std::size_t length = ec == std::errc() ? static_cast<std::size_t>(end - text) : 0;
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] == 'e') text[i] = 'E';
    if (length < width) out.append(width - length, ' ');
    out.append(text, length);
}

// One line: curve number right-aligned in 3, X fixed with 4 decimals in at least 6, Y in exponent
// notation in at least 12 (five significant digits: the converter's resolution and a digit more).
void appendLine(std::string& out, int curve, double x, double y) {
    char number[16];
    const std::size_t length =
        static_cast<std::size_t>(std::to_chars(number, number + sizeof number, curve).ptr - number);
    if (length < 3) out.append(3 - length, ' ');
    out.append(number, length);
    out += ' ';
    appendNumber(out, x, std::chars_format::fixed, 4, 6);
    out += ' ';
    appendNumber(out, y, std::chars_format::scientific, 4, 12);
    out += "\r\n";
}

template <typename Line>
void forEachExportedPoint(const ChartContent& chart, Line&& line) {
    // Which curves are written last point first: decided on curves 1 and 2 when both have points.
    bool reverseOdd = false, reverseEven = false;
    if (chart.seriesCount() >= 2 && !chart.series(0).isEmpty() && !chart.series(1).isEmpty()) {
        const ChartSeries& a = chart.series(0);
        const ChartSeries& b = chart.series(1);
        const double dLast = a.y(a.count() - 1) - b.y(b.count() - 1);
        const double dFirst = a.y(0) - b.y(0);
        if (std::fabs(dLast) >= std::fabs(dFirst))
            reverseOdd = true;
        else
            reverseEven = true;
    }
    for (int i = 0; i < chart.seriesCount(); ++i) {
        const ChartSeries& s = chart.series(i);
        if (!s.visible()) continue;
        const int number = i + 1;
        const bool reverse = number % 2 == 1 ? reverseOdd : reverseEven;
        const auto& xs = s.xValues();
        const auto& ys = s.yValues();
        const std::size_t n = xs.size();
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t j = reverse ? n - 1 - k : k;
            line(number, xs[j], ys[j]);
        }
    }
}

// Points of the visible curves, about this many characters a line.
std::size_t exportedPoints(const ChartContent& chart) {
    std::size_t n = 0;
    for (int i = 0; i < chart.seriesCount(); ++i)
        if (chart.series(i).visible()) n += static_cast<std::size_t>(chart.series(i).count());
    return n;
}

// The name and unit of an axis from its title, "Current(uA)" -> ("current", "uA"), for a column
// heading; the defaults when the title gives none.
std::string columnName(const QString& title, const char* name, const char* unit) {
    QString n = QString::fromLatin1(name), u = QString::fromLatin1(unit);
    const qsizetype open = title.lastIndexOf(QLatin1Char('('));
    const qsizetype close = title.lastIndexOf(QLatin1Char(')'));
    if (open >= 0 && close > open) {
        const QString before = title.left(open).trimmed().toLower();
        const QString inside = title.mid(open + 1, close - open - 1).trimmed();
        if (!before.isEmpty()) n = before;
        if (!inside.isEmpty()) u = inside;
    }
    n.replace(QLatin1Char(' '), QLatin1Char('_'));
    u.replace(QChar(0x00B5), QLatin1Char('u'));  // micro sign: plain ASCII for every spreadsheet
    QString column = n + QLatin1Char('_') + u;
    return column.remove(QLatin1Char(',')).toStdString();
}

}  // namespace

std::string tableText(const ChartContent& chart) {
    std::string out = std::string(kHeader) + "\r\n";
    out.reserve(out.size() + exportedPoints(chart) * 34);
    forEachExportedPoint(chart, [&out](int number, double x, double y) { appendLine(out, number, x, y); });
    return out;
}

std::string csvHeader(const ChartContent& chart) {
    return "segment," + columnName(chart.bottomAxis().title, "potential", "V") + ',' +
           columnName(chart.leftAxis().title, "current", "A");
}

namespace {

// One CSV line: the shortest text that reads back to the same double, "." whatever the locale.
void appendCsvLine(std::string& out, int number, double x, double y) {
    char text[64];
    char* end = std::to_chars(text, text + sizeof text, number).ptr;
    *end++ = ',';
    end = std::to_chars(end, text + sizeof text, x).ptr;
    *end++ = ',';
    end = std::to_chars(end, text + sizeof text, y).ptr;
    out.append(text, end);
    out += "\r\n";
}

}  // namespace

std::string csvText(const ChartContent& chart) {
    std::string out = csvHeader(chart) + "\r\n";
    out.reserve(out.size() + exportedPoints(chart) * 44);
    forEachExportedPoint(chart, [&out](int number, double x, double y) { appendCsvLine(out, number, x, y); });
    return out;
}

namespace {

bool writeText(const std::string& text, QIODevice& device, QString* error) {
    errno = 0;
    if (device.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        // The system's reason when there is one (a full disk says so), not the device's generic text.
        if (error) *error = errno ? files::systemReason(errno) : device.errorString();
        return false;
    }
    return true;
}

// The lines are written a piece at a time as they are made: a five-million-point table never stands
// whole in memory, and the disk works while the next piece is formatted.
constexpr std::size_t kPiece = std::size_t(1) << 20;

template <typename AppendLine>
bool writeLines(const ChartContent& chart, const std::string& header, AppendLine appendLine,
                QIODevice& device, QString* error) {
    std::string piece = header + "\r\n";
    piece.reserve(kPiece + 128);
    bool written = true;
    forEachExportedPoint(chart, [&](int number, double x, double y) {
        if (!written) return;
        appendLine(piece, number, x, y);
        if (piece.size() >= kPiece) {
            written = writeText(piece, device, error);
            piece.clear();
        }
    });
    return written && writeText(piece, device, error);
}

template <typename AppendLine>
bool saveLines(const ChartContent& chart, const std::string& header, AppendLine appendLine,
               const QString& path, QString* error) {
    QSaveFile file(path);
    QString reason;
    const bool saved = files::openForSave(file, &reason) &&
                       writeLines(chart, header, appendLine, file, &reason) &&
                       files::commitToDisk(file, &reason);
    if (!saved) {
        if (file.isOpen()) file.cancelWriting();
        if (error)
            *error = QStringLiteral("Cannot write %1: %2")
                         .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), reason);
        return false;
    }
    return true;
}

}  // namespace

bool writeTable(const ChartContent& chart, QIODevice& device, QString* error) {
    return writeLines(chart, kHeader, appendLine, device, error);
}

bool saveTable(const ChartContent& chart, const QString& path, QString* error) {
    return saveLines(chart, kHeader, appendLine, path, error);
}

bool saveCsv(const ChartContent& chart, const QString& path, QString* error) {
    return saveLines(chart, csvHeader(chart), appendCsvLine, path, error);
}

}  // namespace halvex::textexport

#include "files/text_export.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <string>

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
    std::string number(text, ec == std::errc() ? end : text);
    for (char& c : number)
        if (c == 'e') c = 'E';
    if (number.size() < width) out.append(width - number.size(), ' ');
    out += number;
}

// One line: curve number right-aligned in 3, X fixed with 4 decimals in at least 6, Y in exponent
// notation in at least 12 (five significant digits: the converter's resolution and a digit more).
void appendLine(std::string& out, int curve, double x, double y) {
    const std::string number = std::to_string(curve);
    if (number.size() < 3) out.append(3 - number.size(), ' ');
    out += number;
    out += ' ';
    appendNumber(out, x, std::chars_format::fixed, 4, 6);
    out += ' ';
    appendNumber(out, y, std::chars_format::scientific, 4, 12);
    out += "\r\n";
}

}  // namespace

std::string tableText(const ChartContent& chart) {
    std::string out = std::string(kHeader) + "\r\n";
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
        const qsizetype n = s.count();
        for (qsizetype k = 0; k < n; ++k) {
            const qsizetype j = reverse ? n - 1 - k : k;
            appendLine(out, number, s.x(j), s.y(j));
        }
    }
    return out;
}

bool writeTable(const ChartContent& chart, QIODevice& device, QString* error) {
    const std::string text = tableText(chart);
    errno = 0;
    if (device.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        // The system's reason when there is one (a full disk says so), not the device's generic text.
        if (error) *error = errno ? files::systemReason(errno) : device.errorString();
        return false;
    }
    return true;
}

bool saveTable(const ChartContent& chart, const QString& path, QString* error) {
    QSaveFile file(path);
    QString reason;
    const bool saved = file.open(QIODevice::WriteOnly)
                           ? writeTable(chart, file, &reason) && files::commitToDisk(file, &reason)
                           : (reason = file.errorString(), false);
    if (!saved) {
        if (file.isOpen()) file.cancelWriting();
        if (error)
            *error = QStringLiteral("Cannot write %1: %2")
                         .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), reason);
        return false;
    }
    return true;
}

}  // namespace halvex::textexport

/*
 * Turns the text of an axis label format into an AxisLabelFormat and spells numbers with it.
 * parseAxisLabelFormat chooses the notation by the first character and hands the text to
 * parsePrintf or parsePicture, which give back invalidFormat() when they meet something they
 * cannot read. For the picture styles formatAxisLabel lets QString::number round the absolute
 * value, then trims, pads and groups the digits. The sign is added last, because only the rounded
 * digits tell whether a negative value has become zero.
 */
#include "platform/chart/axis_label_format.h"

#include <cmath>

namespace halvex {

namespace {

// The style is Printf so that formatAxisLabel needs no test of `valid`: a rejected format takes
// the ordinary printf branch, where 1234567 becomes "1.23457e+06".
AxisLabelFormat invalidFormat() {
    AxisLabelFormat f;
    f.style = AxisLabelFormat::Style::Printf;
    f.valid = false;
    f.conversion = 'g';
    f.precision = 6;
    return f;
}

// "%[.prec]conv" with conv one of f e E g G; flags and widths are not used on axis labels.
AxisLabelFormat parsePrintf(const QString& text) {
    AxisLabelFormat f;
    f.style = AxisLabelFormat::Style::Printf;
    qsizetype i = 1;
    // -1 means that no precision was given, which later becomes 6, as in C's printf. A bare point
    // counts as 0, so "%.f" shows no decimals.
    int precision = -1;
    if (i < text.size() && text.at(i) == QLatin1Char('.')) {
        ++i;
        precision = 0;
        while (i < text.size() && text.at(i).isDigit()) {
            precision = precision * 10 + text.at(i).digitValue();
            // Tested after each digit, so a long row of digits is refused before `precision` can
            // overflow.
            if (precision > 30) return invalidFormat();
            ++i;
        }
    }
    // Exactly one character must be left, the conversion. This refuses "%5.2f" and "%.2fV", and
    // for a lone "%" it also keeps the read below inside the text.
    if (i + 1 != text.size()) return invalidFormat();
    const char conv = text.at(i).toLatin1();
    if (conv != 'f' && conv != 'e' && conv != 'E' && conv != 'g' && conv != 'G') return invalidFormat();
    f.conversion = conv;
    f.precision = precision < 0 ? 6 : precision;
    return f;
}

// Reads the picture in one pass with `field` as the state: integer part, decimals, exponent. The
// counts start at 0 instead of the struct's defaults, so "0.00#" gives one integer digit, two
// decimals at least and three at most.
AxisLabelFormat parsePicture(const QString& section) {
    AxisLabelFormat f;
    f.style = AxisLabelFormat::Style::Fixed;
    f.minIntegerDigits = 0;
    f.minDecimals = 0;
    f.maxDecimals = 0;
    enum class Field { Integer, Decimals, Exponent } field = Field::Integer;
    bool anyDigit = false;
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section.at(i);
        switch (field) {
        case Field::Integer:
            if (c == QLatin1Char('0')) {
                ++f.minIntegerDigits;
                anyDigit = true;
            } else if (c == QLatin1Char('#')) {
                anyDigit = true;
            } else if (c == QLatin1Char(',')) {
                f.grouping = true;
            } else if (c == QLatin1Char('.')) {
                field = Field::Decimals;
            } else if (c == QLatin1Char('E') || c == QLatin1Char('e')) {
                field = Field::Exponent;
                --i;  // handled by the exponent branch
            } else {
                return invalidFormat();
            }
            break;
        case Field::Decimals:
            if (c == QLatin1Char('0')) {
                ++f.maxDecimals;
                // A "0" makes the places before it fixed too: "0.#0" shows two decimals at least,
                // although the first was written as "#".
                f.minDecimals = f.maxDecimals;
                anyDigit = true;
            } else if (c == QLatin1Char('#')) {
                ++f.maxDecimals;
                anyDigit = true;
            } else if (c == QLatin1Char('E') || c == QLatin1Char('e')) {
                field = Field::Exponent;
                --i;
            } else {
                return invalidFormat();
            }
            break;
        case Field::Exponent: {
            // E, then + or -, then at least one 0, and nothing after.
            const QChar sign = i + 1 < section.size() ? section.at(i + 1) : QChar();
            if (sign != QLatin1Char('+') && sign != QLatin1Char('-')) return invalidFormat();
            int zeros = 0;
            qsizetype j = i + 2;
            for (; j < section.size() && section.at(j) == QLatin1Char('0'); ++j) ++zeros;
            // "0.00E-" has no exponent digit and "0.0E+0x" has something after it; both are
            // refused.
            if (zeros == 0 || j != section.size()) return invalidFormat();
            f.style = AxisLabelFormat::Style::Scientific;
            f.exponentChar = c;
            f.exponentSignAlways = sign == QLatin1Char('+');
            f.exponentDigits = zeros;
            i = section.size();
            break;
        }
        }
    }
    // Zeros of the exponent do not count as digits here, so "E+0" is refused like "," or an empty
    // section.
    if (!anyDigit) return invalidFormat();
    if (f.maxDecimals > 30) return invalidFormat();
    return f;
}

QString trimDecimals(QString digits, int minDecimals) {
    while (digits.size() > minDecimals && digits.endsWith(QLatin1Char('0'))) digits.chop(1);
    return digits;
}

QString groupThousands(const QString& digits) {
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A comma goes in where the digits still to come are a multiple of three: with seven
        // digits before the second and the fifth, as in 1,234,567.
        if (i > 0 && (n - i) % 3 == 0) out += QLatin1Char(',');
        out += digits.at(i);
    }
    return out;
}

bool allZeroDigits(const QString& s) {
    for (const QChar c : s)
        if (c.isDigit() && c != QLatin1Char('0')) return false;
    return true;
}

QString withSign(bool negative, const QString& body) {
    // Works on the rounded text: -0.0004 with three decimals has the body "0" and loses its sign,
    // while -0.0006 gives "-0.001".
    return negative && !allZeroDigits(body) ? QLatin1Char('-') + body : body;
}

QString formatFixed(double value, const AxisLabelFormat& f) {
    const QString text = QString::number(std::fabs(value), 'f', f.maxDecimals);
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    QString integer = dot < 0 ? text : text.left(dot);
    const QString decimals = trimDecimals(dot < 0 ? QString() : text.mid(dot + 1), f.minDecimals);
    // A picture without a "0" before the point drops a lone zero, so "#.##" shows 0.5 as ".5".
    // Zero itself would then leave nothing, which the test for an empty body below turns into "0".
    if (f.minIntegerDigits == 0 && integer == QLatin1String("0")) integer.clear();
    while (integer.size() < f.minIntegerDigits) integer.prepend(QLatin1Char('0'));
    // Grouping follows the padding so that added zeros are grouped as well: 5 under "0,000"
    // becomes "0,005".
    if (f.grouping) integer = groupThousands(integer);
    QString body = decimals.isEmpty() ? integer : integer + QLatin1Char('.') + decimals;
    if (body.isEmpty()) body = QStringLiteral("0");
    return withSign(std::signbit(value), body);
}

QString formatScientific(double value, const AxisLabelFormat& f) {
    // Qt does the rounding (9.999e-3 with two decimals gives 1.00e-02), we only re-spell the exponent.
    const QString text = QString::number(std::fabs(value), 'e', f.maxDecimals);
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    const QString mantissa = text.left(e);
    // Read as a number to drop Qt's zero padding: 0.00123 arrives as "1.23e-03", the exponent
    // becomes -3, and "0.00E-0" gives "1.23E-3".
    const int exponent = value == 0.0 ? 0 : text.mid(e + 1).toInt();
    const qsizetype dot = mantissa.indexOf(QLatin1Char('.'));
    const QString integer = dot < 0 ? mantissa : mantissa.left(dot);
    const QString decimals = trimDecimals(dot < 0 ? QString() : mantissa.mid(dot + 1), f.minDecimals);
    QString exponentText = QString::number(std::abs(exponent));
    while (exponentText.size() < f.exponentDigits) exponentText.prepend(QLatin1Char('0'));
    if (exponent < 0)
        exponentText.prepend(QLatin1Char('-'));
    else if (f.exponentSignAlways)
        exponentText.prepend(QLatin1Char('+'));
    QString body = decimals.isEmpty() ? integer : integer + QLatin1Char('.') + decimals;
    return withSign(std::signbit(value), body) + f.exponentChar + exponentText;
}

}  // namespace

AxisLabelFormat parseAxisLabelFormat(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return parsePicture(QLatin1String(kDefaultAxisLabelFormat));
    if (trimmed.startsWith(QLatin1Char('%'))) return parsePrintf(trimmed);
    // Sections are split for pictures only. A text beginning with ";" has an empty first section
    // and so is an invalid format, not the default one.
    return parsePicture(trimmed.section(QLatin1Char(';'), 0, 0));
}

QString formatAxisLabel(double value, const AxisLabelFormat& format) {
    if (std::isnan(value)) return QStringLiteral("NAN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    switch (format.style) {
    case AxisLabelFormat::Style::Fixed:
        return formatFixed(value, format);
    case AxisLabelFormat::Style::Scientific:
        return formatScientific(value, format);
    case AxisLabelFormat::Style::Printf:
        break;
    }
    QString text = QString::number(value, format.conversion, format.precision);
    // Only the part before the exponent is tested, so "-0.00" loses its sign and "-1e+00" keeps
    // it.
    if (text.startsWith(QLatin1Char('-')) && allZeroDigits(text.section(QLatin1Char('e'), 0, 0)
                                                               .section(QLatin1Char('E'), 0, 0)))
        text.remove(0, 1);
    return text;
}

}  // namespace halvex

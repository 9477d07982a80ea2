#pragma once
// Number formats of axis labels.
//
// An axis stores its label format as text, in the picture notation the technique windows and data files
// use ("0.00E-0" on the current axes, "0.000", "#,##0.###"), or in printf notation ("%.3f", "%.2e", "%g").
// Picture notation, read left to right:
//   integer part  "0" a digit always shown, "#" a digit shown when significant, "," anywhere in it groups
//                 thousands with ",";
//   "." then the decimals: "0" always shown, "#" shown when not a trailing zero;
//   "E-0" / "E+0" (or "e"): scientific notation; "-" shows the exponent's sign only when negative, "+"
//                 always; the number of "0"s is the minimum number of exponent digits. The mantissa
//                 always has one integer digit.
// Only the first ";"-separated section is used. The decimal point is always "." whatever the locale, as
// on every text the program writes. A negative value that rounds to zero is shown without its sign.
// Anything else is not a format: `parseAxisLabelFormat` marks it invalid and labels fall back to six
// significant digits, so a damaged file never leaves an axis without labels.

#include <QString>

namespace halvex {

struct AxisLabelFormat {
    enum class Style { Fixed, Scientific, Printf };

    Style style = Style::Fixed;
    bool valid = true;
    int minDecimals = 0;
    int maxDecimals = 3;
    int minIntegerDigits = 1;
    bool grouping = false;
    // Scientific pictures.
    QChar exponentChar = QLatin1Char('E');
    bool exponentSignAlways = false;
    int exponentDigits = 1;
    // printf notation: the conversion ('f', 'e', 'E', 'g', 'G') and its precision.
    char conversion = 'g';
    int precision = 6;
};

// The picture an axis has when nothing else was chosen: up to three decimals, thousands grouped.
inline constexpr const char* kDefaultAxisLabelFormat = "#,##0.###";

AxisLabelFormat parseAxisLabelFormat(const QString& text);
QString formatAxisLabel(double value, const AxisLabelFormat& format);
inline QString formatAxisLabel(double value, const QString& format) {
    return formatAxisLabel(value, parseAxisLabelFormat(format));
}

}  // namespace halvex

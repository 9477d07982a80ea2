/*
 * Checks how a number becomes an axis label, from a picture such as "#,##0.###" or a printf
 * pattern such as "%.3f". The tables run formatAxisLabel on the format text, while other tests
 * call parseAxisLabelFormat first and look at the valid flag and the parsed fields. Further cases
 * pin down results the format alone does not settle: negative zero, NaN and the infinities.
 */
#include "platform/chart/axis_label_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvex {
namespace {

TEST(AxisLabelFormat, FormatsValuesAsThePictureSays) {
    const struct {
        const char* format;
        double value;
        const char* label;
    } cases[] = {
        // Scientific, as on the current axes.
        {"0.00E-0", 0.001234, "1.23E-3"},
        {"0.00E-0", 12345.0, "1.23E4"},
        {"0.00E-0", -1.5e-7, "-1.50E-7"},
        {"0.00E-0", 9.999e-3, "1.00E-2"},  // rounding carries into the exponent
        {"0.00E-0", 0.0, "0.00E0"},
        {"0.00E+00", 1234.0, "1.23E+03"},
        {"0.00E+00", 0.05, "5.00E-02"},
        {"0.##e-0", 1500.0, "1.5e3"},
        {"0.##e-0", 2e-12, "2e-12"},
        // Fixed with grouping, the default picture.
        {"#,##0.###", 1234567.891, "1,234,567.891"},
        {"#,##0.###", 1000.0, "1,000"},
        {"#,##0.###", 999.9996, "1,000"},
        {"#,##0.###", 0.5, "0.5"},
        {"#,##0.###", -1234.5, "-1,234.5"},
        {"#,##0.###", 0.0, "0"},
        {"0.000", 1.5, "1.500"},
        {"0.000", -2.25, "-2.250"},
        {"000", 7.0, "007"},
        {"#.##", 0.5, ".5"},
        {"#.##", 0.0, "0"},
        {"0.0#", 3.0, "3.0"},
        {"0.0#", 3.14159, "3.14"},
        // Only the first section counts.
        {"0.0;(0.0)", -1.26, "-1.3"},
        // printf notation.
        {"%.3f", 1.23456, "1.235"},
        {"%.2e", 12345.0, "1.23e+04"},
        {"%.2E", 0.000123, "1.23E-04"},
        {"%g", 0.0001, "0.0001"},
        {"%G", 1e-10, "1E-10"},
        {"%e", 1.0, "1.000000e+00"},
        {"  %.1f  ", 2.0, "2.0"},
        // An empty format is the default picture.
        {"", 1234.5, "1,234.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatAxisLabel(c.value, QString::fromLatin1(c.format)).toStdString(), c.label)
            << "format \"" << c.format << "\" value " << c.value;
}

// The sign depends on the rounded digits, not on the input: -0.0004 at three decimals leaves
// 0.000, so the minus goes. Plain printf would keep it, yet the printf patterns follow the same
// rule here.
TEST(AxisLabelFormat, NegativeValuesThatRoundToZeroLoseTheirSign) {
    const struct {
        const char* format;
        double value;
        const char* label;
    } cases[] = {
        {"#,##0.###", -0.0001, "0"}, {"#,##0.###", -0.0, "0"}, {"0.000", -0.0004, "0.000"},
        {"0.00E-0", -0.0, "0.00E0"}, {"%.1f", -0.04, "0.0"},    {"%g", -0.0, "0"},
        {"%.2e", -0.0, "0.00e+00"},  {"#.##", -0.001, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatAxisLabel(c.value, QString::fromLatin1(c.format)).toStdString(), c.label)
            << "format \"" << c.format << "\" value " << c.value;
}

TEST(AxisLabelFormat, AnythingElseFallsBackToSixSignificantDigits) {
    // Near misses of the accepted notation: an exponent needs digits before it, then a sign and at
    // least one 0, and printf patterns take neither a field width nor 99 decimals.
    for (const char* text : {"abc", "0.0X", "%d", "%.2", "%5.2f", "%.99f", "E+0", "0.0E", "0.0E0", "0.0E-0x",
                             "0.0E-", ".", ",", "0..0"}) {
        const AxisLabelFormat format = parseAxisLabelFormat(QString::fromLatin1(text));
        EXPECT_FALSE(format.valid) << text;
        EXPECT_EQ(formatAxisLabel(1234567.0, format), QStringLiteral("1.23457e+06")) << text;
        EXPECT_EQ(formatAxisLabel(0.1, format), QStringLiteral("0.1")) << text;
    }
    // "0.0;x" is valid because the text after the semicolon is not judged.
    for (const char* text : {"0.00E-0", "#,##0.###", "0", "#", "%.3f", "%g", "0.0;x"})
        EXPECT_TRUE(parseAxisLabelFormat(QString::fromLatin1(text)).valid) << text;
}

TEST(AxisLabelFormat, ParsesThePictureIntoItsFields) {
    // The 0 after the point sets the minimum of one decimal, and the # raises the maximum to two.
    const AxisLabelFormat sci = parseAxisLabelFormat(QStringLiteral("0.0#E+000"));
    EXPECT_EQ(sci.style, AxisLabelFormat::Style::Scientific);
    EXPECT_EQ(sci.minDecimals, 1);
    EXPECT_EQ(sci.maxDecimals, 2);
    EXPECT_TRUE(sci.exponentSignAlways);
    EXPECT_EQ(sci.exponentDigits, 3);

    const AxisLabelFormat fixed = parseAxisLabelFormat(QStringLiteral("#,##0.###"));
    EXPECT_EQ(fixed.style, AxisLabelFormat::Style::Fixed);
    EXPECT_TRUE(fixed.grouping);
    EXPECT_EQ(fixed.minIntegerDigits, 1);
    EXPECT_EQ(fixed.minDecimals, 0);
    EXPECT_EQ(fixed.maxDecimals, 3);
}

TEST(AxisLabelFormat, NonFiniteValuesHaveFixedNames) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const char* text : {"0.00E-0", "#,##0.###", "%.3f"}) {
        const QString format = QString::fromLatin1(text);
        EXPECT_EQ(formatAxisLabel(std::nan(""), format), QStringLiteral("NAN")) << text;
        EXPECT_EQ(formatAxisLabel(inf, format), QStringLiteral("INF")) << text;
        EXPECT_EQ(formatAxisLabel(-inf, format), QStringLiteral("-INF")) << text;
    }
}

}  // namespace
}  // namespace halvex

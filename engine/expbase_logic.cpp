/*
 * Builds the refused-start message, the instrument's display line and a zoomed axis's label step
 * from plain values, keeping no state between calls.
 */
#include "engine/expbase_logic.h"

#include <cmath>
#include <cstdio>

namespace halvex {

std::string parameterProblem(const std::string& name, const std::string& value, const std::string& rule) {
    return name + ": " + (value.empty() ? std::string("empty") : value) + "; it must be " + rule + ".";
}

std::string parametersErrorText(const std::string& problem) {
    return problem.empty() ? std::string("Parameters error!") : "Parameters error!\n" + problem;
}

namespace {

std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

std::string padLeft(std::string text, std::size_t width) {
    // Longer text is kept whole: 1000.0000 takes 9 characters and lengthens the display line.
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

}  // namespace

std::string lcdLine(double currentUA, double second, bool secondIsTime) {
    std::string line = padLeft(format("%5.4f", second), 7);
    line += secondIsTime ? "s" : "V";
    const double magnitude = std::fabs(currentUA);
    // Truncation goes toward zero, so 0.5 and 5 both give 0, while 2500 gives 3 and shows as
    // 2.500mA. Zero and non-finite currents skip log10, whose result could not be cast to int.
    const int d =
        magnitude == 0 || !std::isfinite(magnitude) ? 0 : static_cast<int>(std::trunc(std::log10(magnitude)));
    // Stays empty when no branch takes d, which leaves six blanks before the unit.
    std::string number;
    if (d >= -3 && d <= 0)
        number = format("%4.3f", currentUA);
    else if (d == 1)
        number = format("%4.2f", currentUA);
    else if (d == 2)
        number = format("%4.1f", currentUA);
    else if (d == 3)
        number = format("%4.3f", currentUA / 1000);
    else if (d == 4)
        number = format("%4.2f", currentUA / 1000);
    else if (d == 5)
        number = format("%4.1f", currentUA / 1000);
    else if (d == 6 || d == 7)
        number = format("%4.0f", currentUA / 1000);
    line += padLeft(number, 6);
    // This threshold must match the branches above that divide by 1000, which begin at d == 3.
    line += d >= 3 ? "mA" : "uA";
    return line;
}

double zoomIncrement(double minimum, double maximum) {
    const double span = maximum - minimum;
    if (!std::isfinite(span)) return 0;  // the view then picks its own step
    // Keeps log10 away from zero and negative spans; a span of 0 gives 1.
    if (!(span > 0)) return std::pow(10.0, span);
    // nearbyint rounds in the default mode, to nearest with ties to even.
    return std::pow(10.0, std::nearbyint(std::log10(span) - 1));
}

}  // namespace halvex

/*
 * Takes summary lines apart and judges the whole numbers in them, for the technique families'
 * tables; the functions keep no state and report bad text through an empty result or a message.
 */
#include "techniques/summary_lines.h"

#include <charconv>

#include "engine/expbase_logic.h"

namespace halvex {

std::optional<SummaryLine> splitSummaryLine(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    // Later colons stay in the value, and so does a blank after the first one.
    return SummaryLine{line.substr(0, colon), line.substr(colon + 1)};
}

// Cuts by length without comparing the text: "500" less "mV" leaves "5", and a value no longer
// than the unit leaves nothing.
std::string numberBeforeUnit(const std::string& value, const char* unit) {
    const std::size_t length = std::char_traits<char>::length(unit);
    return value.substr(0, value.size() > length ? value.size() - length : 0);
}

std::optional<int> decimalInteger(const std::string& text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) return std::nullopt;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return std::nullopt;
    int value = 0;
    // from_chars takes a minus but no plus, so a plus is stepped over. Digits beyond an int's
    // range fail through ec.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string wholeNumberProblem(const std::string& key, const std::string& number, const std::string& unit,
                               std::int64_t minimum, std::int64_t maximum) {
    const std::optional<int> n = decimalInteger(number);
    if (n && *n >= minimum && *n <= maximum) return {};
    const std::string shown = unit.empty() ? std::string() : " " + unit;
    return parameterProblem(
        key, n ? number + shown : '"' + number + '"',
        "a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum) + shown);
}

}  // namespace halvex

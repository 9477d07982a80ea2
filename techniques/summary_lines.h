#pragma once
// What every technique family's summary table does with a line "Key:value unit": split it, take the
// number before its unit, read a whole number, and say under "Parameters error!" why a value is out of
// its control's range.

#include <cstdint>
#include <optional>
#include <string>

namespace halvex {

struct SummaryLine {
    std::string key, value;
};
// Split at the first colon; nothing for a line without one.
std::optional<SummaryLine> splitSummaryLine(const std::string& line);

// The value without its unit text as the line writes it ("100mV/s" less "mV/s": "100").
std::string numberBeforeUnit(const std::string& value, const char* unit);

// An optional sign and decimal digits that fit an int, nothing else (no blanks, no hex).
std::optional<int> decimalInteger(const std::string& text);

// The line under "Parameters error!" for `number` of `key` unless it is a whole number from `minimum`
// to `maximum`; empty when it is. `unit` is shown after the number and the limits ("mV", or empty).
std::string wholeNumberProblem(const std::string& key, const std::string& number, const std::string& unit,
                               std::int64_t minimum, std::int64_t maximum);

}  // namespace halvex

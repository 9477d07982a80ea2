#pragma once
// What a summary line given by a person (halvex-run's --set) must look like for a technique: the unit
// its key writes and the kind of its value, checked strictly. A data file's own lines keep the lenient
// reading of the summary tables (a fixed count of unit characters dropped); a typed line is refused
// unless its unit is the one the key writes, so that "Upper Potential:500" is never run at 5 mV.
//
// Plain C++ (no Qt); thread: any.

#include <optional>
#include <string>

namespace halvex {

enum class SummaryValueKind : std::uint8_t {
    Integer,        // decimal digits with an optional sign
    Number,         // a decimal number, "." as its point, an optional exponent
    Text,           // taken as it is (the range list's label)
    StopCondition,  // "E>" or "E<", a number of mV (with or without the blank before the E)
};

struct SummaryLineForm {
    std::string unit;  // as the key writes it; empty for a count
    SummaryValueKind kind = SummaryValueKind::Integer;
    // The unit the value is really in, where the line has always said another: the current-controlled
    // sample interval and the pulse times are microseconds after "ms". Taken as well; empty otherwise.
    std::string trueUnit;
};

// The form of `key` in the summary of `technique` (any key its data file defines for it); nothing for a
// key the technique does not have.
std::optional<SummaryLineForm> summaryLineForm(int technique, const std::string& key);

// A typed "KEY:VALUE" line checked against its form: empty and `normalized` set to the line as the
// technique writes it ("Scan Rate: 100 mV/s" -> "Scan Rate:100mV/s"; "us" may be written "µs"), or the
// message naming the key, the text and the unit expected.
std::string typedSummaryLineProblem(int technique, const std::string& line, std::string* normalized);

}  // namespace halvex

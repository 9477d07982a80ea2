#pragma once
// Small computations of the experiment window that need no widget: the instrument's LCD line and the
// label increment of a zoomed axis.

#include <string>

namespace halvex {

// The 16-character line of the instrument's display: `second` (a potential in V, or a time in s when
// `secondIsTime`) with 4 decimals right-aligned in 7 characters and its unit, then `currentUA` right-
// aligned in 6 characters with a precision that keeps 4 digits, in uA below 1000 uA and in mA above.
// A current below 0.001 uA or of 10^8 uA and more leaves the number blank.
std::string lcdLine(double currentUA, double second, bool secondIsTime);

// The label increment of an axis shown from `minimum` to `maximum`: 10^round(log10(span) - 1), ties to
// even, so roughly ten labels; a span that is not positive gives 10^span,
// and one that is not finite 0 (the chart picks a readable step).
double zoomIncrement(double minimum, double maximum);

// "Parameters error!" says that a start was refused; the line under it says why: the parameter, its
// value as the user gave it (with its unit) and what it must be, e.g.
// "Scan Rate: 0 mV/s; it must be a number above 0."
std::string parameterProblem(const std::string& name, const std::string& value, const std::string& rule);

// The message of a refused start: "Parameters error!", then the problem when one is known.
std::string parametersErrorText(const std::string& problem);

}  // namespace halvex

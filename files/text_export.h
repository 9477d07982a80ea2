#pragma once
// The text table of a chart's points (the Export command's text type): a header line, then one line
// per point of every visible curve, numbered by the curve's place in the chart. Lines end in CR LF and
// numbers use "." whatever the locale.
//
// Alternate curves of a cyclic sweep are written in opposite orders, so that every segment reads in the
// same direction: when the chart has two curves or more, the last points of curves 1 and 2 are compared
// with their first points, and the pair of ends that lies further apart decides which curves (odd or
// even numbered) are written last point first.

#include <QString>
#include <string>

class QIODevice;

namespace halvex {

class ChartContent;

namespace textexport {

inline constexpr char kHeader[] = "Seg  Xvalue  Yvalue";

// The whole table as text.
std::string tableText(const ChartContent& chart);
// Writes the table to a device; false (with the reason) when writing failed.
bool writeTable(const ChartContent& chart, QIODevice& device, QString* error = nullptr);
// Creates or replaces the file; the error names the file.
bool saveTable(const ChartContent& chart, const QString& path, QString* error = nullptr);

// The same points as a CSV table for spreadsheets and pandas: a header row naming the columns with
// their units from the axis titles ("segment,potential_V,current_uA"), then "curve,x,y" a line, in
// the text table's order, comma-separated, "." decimals whatever the locale, CR LF line ends, and every
// number in the shortest form that reads back to the same double.
std::string csvHeader(const ChartContent& chart);
std::string csvText(const ChartContent& chart);
bool saveCsv(const ChartContent& chart, const QString& path, QString* error = nullptr);

}  // namespace textexport
}  // namespace halvex

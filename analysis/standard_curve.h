#pragma once
// Standard curves: up to five calibrations of peak current against concentration, each tied to a peak
// by its potential. A curve is an ordered list of name=value lines, stored one file per curve:
//
//   PeakName=Cd        name of the substance; empty = the curve is not defined
//   PeakE(V)=-0.6      peak potential that identifies the peak (matched within 0.1 V)
//   CUnit=ppb          concentration unit
//   IUnit=uA           current unit (informative)
//   C1=..  I1=..  ..  C5=..  I5=..   calibration pairs
//
// The pairs are k = 1..r, r the highest k whose current Ik is filled in. A pair below r with an empty
// (or non-numeric) entry stands for no measurement and is skipped.
//
// Files: text with CR LF line ends and "." decimals; readers take LF too. Plain C++, no Qt.

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/peaks.h"

namespace halvex::analysis {

inline constexpr int kStandardCurves = 5;

struct StandardCurve {
    std::vector<std::pair<std::string, std::string>> lines;

    // The lines of a new curve, in their order.
    static StandardCurve defaults();
    // The value of a key; empty when the key is missing.
    std::string value(const std::string& key) const;
    void setValue(const std::string& key, const std::string& value);
    bool operator==(const StandardCurve&) const = default;
};

// projectFileName + "Standardcurve" + number (1..5), no separator, no extension.
std::string standardCurveFileName(const std::string& projectFileName, int number);

// The curve of a file; nothing when there is no such file (or it cannot be read: `error` says why).
std::optional<StandardCurve> readStandardCurve(const std::string& path, std::string* error = nullptr);
// Written whole or not at all (a temporary file renamed over the old one).
bool writeStandardCurve(const std::string& path, const StandardCurve& curve, std::string* error = nullptr);
std::string formatStandardCurve(const StandardCurve& curve);
StandardCurve parseStandardCurve(const std::string& text);

// A decimal number with "." as the point (blanks around it allowed); nothing for anything else.
std::optional<double> parseNumber(const std::string& text);

struct CalibrationPairs {
    std::vector<double> concentration;  // Ck
    std::vector<double> current;        // Ik
    int highest = 0;                    // r
    std::vector<int> skipped;           // k of the pairs left out (an entry empty or not a number)
    std::size_t size() const { return current.size(); }
};
CalibrationPairs calibrationPairs(const StandardCurve& curve);

// Least squares y = slope x + intercept over two points or more; slope 1 and intercept 0 when all x
// are equal. Nothing with fewer than two points.
struct LineFit {
    double slope = 1;
    double intercept = 0;
};
std::optional<LineFit> fitLine(const std::vector<double>& x, const std::vector<double>& y);
// Pearson's r of the points; 1 when it cannot be computed (a single point, all x or all y equal).
double correlation(const std::vector<double>& x, const std::vector<double>& y);

// Limits of detection and quantification of a calibration I = m C + b: 3 s / m and 10 s / m in the
// concentration unit, s the residual standard deviation of the fit (r - 2 degrees of freedom). Nothing
// with fewer than three pairs or a flat line.
struct DetectionLimits {
    double detection = 0;
    double quantification = 0;
    double residualDeviation = 0;
};
std::optional<DetectionLimits> detectionLimits(const CalibrationPairs& pairs);

// "Correlation coefficient=0.9987"
std::string correlationLine(double r);

// The standard-curve lookup of one peak: the curve whose PeakE(V) lies nearest the peak, within 0.1 V
// (curve 1 must be defined for any to match), gives the peak its name, unit and, from its pairs
// (C = m I + b), its concentration. `curve(n)` gives curve n (1..5), the defaults when it has no file.
void measurepeak(peak& record, const std::function<StandardCurve(int number)>& curve);

}  // namespace halvex::analysis

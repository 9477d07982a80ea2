#pragma once
// Peaks of voltammetric curves: the automatic search, the baselines of sweep and pulse peaks, the manual
// measurement between two marked points, and the texts of the peak list.
//
// A curve is searched in ascending potential (AscendingOrder), whatever order its points were recorded
// in: a reverse sweep runs from high to low potential, and its forward base search must still run
// towards higher potentials. The records give the points' recorded indexes. Its smoothing level is the
// number of points in 10 mV, L = round(0.01 N / |X[N-1] - X[0]|), ties to even.
//
// The search (findpeakCV) smooths the curve at L (S1) and at L-1 (S2), takes the differences D of S2,
// smoothed at L-1, and calls point f a maximum where D runs + + - - - around it (f-2 .. f+2), a minimum
// where it runs - - + + +. Differences that are exactly 0 are passed over (the smoothed curve is a mean of
// converter codes, so over a clean top it can be level to the last bit): + + 0 - - - is a maximum too,
// put in the middle of the level stretch. Each candidate is measured against its baseline:
//  - sweep peaks (calcpeakCV): W = S1, D1 = differences of W smoothed at L, D2 = differences of D1
//    smoothed at L. The base point is the first inflection (D2 from - to +) after the peak where the
//    curve rises, or, before the peak, the first one where the curve runs in the peak's direction when
//    that point lies closer to zero current. The baseline goes through the base point with the slope of
//    the curve there; the peak is then moved to the largest distance above (below) that baseline
//    within the stretch mirrored about the peak.
//  - pulse peaks (calcpeakDPV): the base is the first valley (hill) of W after the peak, or before it
//    when closer to zero current; the baseline is flat.
// The top and the height are read on W, the curve smoothed at L. Two departures from those rules, for
// measured curves:
//  - the base is looked for from 2L points away from the peak on either side: over the peak's flat top
//    (a run of equal converter codes) the smoothed differences are rounding noise;
//  - a sweep peak with no inflection on either side, or whose inflection leaves it less than a tenth
//    of its base current (a noise-free foot rising out of a flat start, where the inflections are
//    ripples of the converter's codes), is measured from its foot: the stretch the sweep ran through
//    before the peak (higher indexes on a sweep recorded from high to low potential), ending where the
//    curve rises into an earlier peak, so that the base never stands on another peak's tail. The base
//    is the foot's inflection found on the curvature over 4L points, which the ripples do not turn
//    (the decaying current a reverse sweep's peak stands on, extrapolated by its tangent there), or,
//    without one, the flattest point of the foot (the end of a flat start).
// A peak whose height is less than a tenth of its base current is dropped (valid = 0). A candidate lower
// than three times the curve's noise (curveNoise; a noise-free curve has none), or whose top is where an
// earlier peak of the same search already stands, is dropped too and takes no slot.
//
// Everything here is plain data and works without a chart: the main window and halvex-run copy a
// chart's points in.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/curve_processing.h"

namespace halvex::analysis {

// The points of one curve.
struct CurveView {
    std::span<const double> x;
    std::span<const double> y;
    std::size_t size() const { return std::min(x.size(), y.size()); }
};

// One detected peak, fields in the order of the stored record.
struct peak {
    double peakX = 0;            // potential of the peak point
    double peakY = 0;            // current at the peak point (smoothed curve)
    double height = 0;           // above the baseline
    std::int32_t peakIndex = 0;  // point index in its series
    double baseX = 0;
    double baseY = 0;
    std::int32_t baseIndex = 0;
    std::int32_t seriesIndex = 0;  // index of the series in the chart
    double baseSlope = 0;          // current per point index (0: flat baseline)
    std::string peakName;          // matching standard curve, or empty
    std::string concUnit;
    double concentration = 0;
    std::uint8_t valid = 0;  // 1: a peak to show
    // Calibration pairs of the matched standard curve; below 2 no concentration follows from it.
    int standardPoints = 0;
};

inline constexpr int kPeakRows = 256;  // series searched
inline constexpr int kPeakSlots = 20;  // peaks per series

// The peaks of the chart: row = series index, slot = the peak's number within its series.
class PeakTable {
public:
    PeakTable() : records_(static_cast<std::size_t>(kPeakRows) * kPeakSlots) {}
    peak& at(int row, int slot) { return records_[index(row, slot)]; }
    const peak& at(int row, int slot) const { return records_[index(row, slot)]; }
    // Every record's in-use flag off.
    void clear() {
        for (peak& p : records_) p.valid = 0;
    }
    // The valid records in row order, then slot order.
    std::vector<const peak*> validPeaks() const;
    // The slot of a record of this table.
    int slotOf(const peak* record) const { return static_cast<int>((record - records_.data()) % kPeakSlots); }
    // The experiment a row's curve belongs to: 0 for the chart's own curves, 1, 2, ... for the curves of
    // each file added to it. Only peaks of one experiment make a couple.
    int experimentOf(int row) const {
        return row >= 0 && row < kPeakRows ? experiments_[static_cast<std::size_t>(row)] : 0;
    }
    void setExperiment(int row, int experiment) {
        if (row >= 0 && row < kPeakRows) experiments_[static_cast<std::size_t>(row)] = experiment;
    }

private:
    static std::size_t index(int row, int slot) {
        return static_cast<std::size_t>(row) * kPeakSlots + static_cast<std::size_t>(slot);
    }
    std::vector<peak> records_;
    std::vector<int> experiments_ = std::vector<int>(static_cast<std::size_t>(kPeakRows), 0);
};

// The standard deviation of a curve's noise: the median distance of its current from its moving
// average at the search's level (`smoothed`), which the peaks themselves hardly move; 0 without points.
double curveNoise(std::span<const double> y, std::span<const double> smoothed);

// The smoothing level of a curve, or nothing when its potentials span 0 (then `error` says so).
std::optional<int> smoothingLevel(std::span<const double> x, std::string* error = nullptr);

// 4: the first sweep ran towards positive potentials; 3: towards negative ones; 0: no curve.
// One curve: 4 when the initial potential is below the final one (as the parameter summary gives
// them; without them, the curve's own first and last potentials). Two or more: the currents of curves
// 0 and 1 are compared at their highest-potential ends and at their lowest-potential ends: the two
// sweeps of a cycle meet at the vertex, so the ends that differ less are where the first sweep turned.
int scandirection(std::span<const CurveView> curves, std::optional<double> initialPotential,
                  std::optional<double> finalPotential);
// 1: look for maxima; 0: minima. Direction 4: even series maxima, odd minima; 3 the other way round.
int peakdir(int direction, int seriesIndex);

// Techniques whose peaks sit on a flat baseline: SWV, SWCV, DPV, DPCV (catalogue indexes 9, 10, 14, 15).
bool isPulseTechnique(int techniqueIndex);

// Called for every valid peak before its text is made (the standard-curve lookup).
using MeasurePeak = std::function<void(peak&)>;

struct SearchResult {
    std::vector<std::string> lines;  // the peak texts, in the order found
    std::vector<int> foundSlots;     // the slots of the valid peaks
    std::string error;               // a curve that gives no smoothing level
};

// The automatic search on one curve into row `row` of `table` (rows beyond the table are not searched).
// Slots past the last one written keep what an earlier search left there. Nothing is searched with
// fewer than 22 points, a level of 0, or too few points for the smoothing (fewer than 2L + 5).
SearchResult findpeakCV(CurveView curve, int row, int dir, bool pulse, PeakTable& table,
                        const MeasurePeak& measure = {});

// The smoothed curves of one search, worked out once for all its candidates: W, and its differences
// D1 (smoothed at L) and theirs D2 (smoothed at L) at any point from W alone, since a window's mean of
// differences telescopes to (last + 1 - first) / points. Only W is kept: a million-point curve then
// needs one array, not three.
struct SearchCurves {
    int level = 0;
    // The sweep ran from high to low x: the points before a peak in time have higher indexes.
    bool descending = false;
    double noiseFloor = 0;  // three times the curve's noise
    std::vector<double> w;  // curve smoothed at L
    // D1[k], k = 0 .. N-2; D2[k], k = 0 .. N-3.
    double d1(std::size_t k) const {
        const auto l = static_cast<std::size_t>(level);
        if (k > l + 1 && k + l + 1 < w.size())
            return (w[k + l + 1] - w[k - l]) / static_cast<double>(2 * l + 1);
        const Window win = smoothingWindow(k, w.size() - 1, level);
        return (w[win.last + 1] - w[win.first]) / static_cast<double>(win.last - win.first + 1);
    }
    double d2(std::size_t k) const {
        const Window win = smoothingWindow(k, w.size() - 2, level);
        return (d1(win.last + 1) - d1(win.first)) / static_cast<double>(win.last - win.first + 1);
    }
};
// False when the curve is too short for the smoothing.
bool makeSearchCurves(CurveView curve, int level, bool pulse, SearchCurves& out);
// Base point, baseline and height of one record (its peak fields set).
void calcpeakCV(peak& record, CurveView curve, const SearchCurves& s, int dir);
void calcpeakDPV(peak& record, CurveView curve, const SearchCurves& s, int dir);

// The results table of a chart's peaks: each valid peak of the table with its label as the peak list
// gives it, its place and height and the two ends of its baseline (the base point, and the foot under
// the peak), in the table's order (curve by curve, peak by peak).
struct PeakRow {
    int curve = 0;
    int slot = 0;
    bool anodic = true;  // a maximum ("PeakA"), else a minimum ("PeakC")
    int experiment = 0;  // PeakTable::experimentOf its curve
    std::string label;   // "PeakA[0,1]"
    double potential = 0, height = 0;
    double baseX = 0, baseY = 0, footX = 0, footY = 0;
};
std::vector<PeakRow> peakRows(const PeakTable& table);

// A cyclic voltammogram's anodic peak and the cathodic peak of another sweep that belongs to it: of the
// cathodic peaks of the same experiment not yet taken, the nearest in potential, within 0.5 V. ΔEp in mV, E½
// in V.
struct CouplePair {
    std::size_t anodic = 0, cathodic = 0;  // rows of peakRows
    double separationMv = 0, halfWave = 0, ratio = 0;
};
std::vector<CouplePair> couplePairs(const std::vector<PeakRow>& rows);

// The table as text: the peaks, then (when there are any) the couples; cells parted by `separator`
// (',' for a CSV file, a tab for the clipboard). `unit` is the current's ("uA"). With an electrode
// area above 0 (cm^2) each peak also gets its height as a current density, "Height density
// (uA/cm2)".
std::string resultsText(const std::vector<PeakRow>& rows, const std::vector<CouplePair>& pairs,
                        const std::string& unit, char separator, double area = 0.0);

// The manual measurement between two marked points (unsmoothed), ordered A < B: the largest distance
// from the straight line between them, above or below.
struct ManualPeak {
    std::int32_t index = 0;
    double residual = 0;
};
std::optional<ManualPeak> manualPeak(CurveView curve, std::int32_t markerA, std::int32_t markerB);

inline constexpr const char* kSelectTwoPoints =
    "Please select start and end point!(Press shift/ctrl key and click left mouse button)";

// Numbers of the peak list: fixed point, 4 decimals, at least 6 characters (blanks on the left); and the
// exponent form of width 12 ("  1.2340E-05"). Independent of the locale.
std::string fixed4(double value);
std::string exponent12(double value);
// "PeakA[s,k]:X=...; Y=..." (dir 1) or "PeakC[...": then " name C=value unit" when a standard curve
// matched, or " name C=? (the standard curve has fewer than 2 points)" when it has fewer than two pairs.
std::string autoPeakText(const peak& record, int slot, int dir);
// "Peak: X=...; Y=..."
std::string manualPeakText(double x, double residual);

}  // namespace halvex::analysis

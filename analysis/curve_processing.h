#pragma once
// Curve processing: the moving average, the point-to-point difference and the running sum of a curve's
// current. The rules below read the points in the order given; the commands give them in ascending x
// (AscendingOrder, at the end), whatever order a sweep recorded them in.
//
// `smoothSeries` with level L on N points (N >= 2L + 3) gives, for point j:
//
//   j = 0 .. L+1       mean of y[0 .. 2j]            (1, 3, 5, ... 2L+3 points: the start grows)
//   j = L+2 .. N-L-1   mean of y[j-L .. j+L]         (2L+1 points)
//   j = N-L .. N-1     mean of y[2j-N+1 .. N-1]      (shrinking to the last point alone)
//
//        y:  0  1  2  3  4  5  6        level 1, N = 7
//   j = 0   [0]
//   j = 1   [0  1  2]
//   j = 2   [0  1  2  3  4]            <- the start window reaches one point further than the middle ones
//   j = 3         [2  3  4]
//   j = 4            [3  4  5]
//   j = 5               [4  5  6]
//   j = 6                     [6]
//
// The windows of the start and of the end are sums grown one pair of points at a time, so each is the
// exact double sum of its points. The middle windows slide: each step adds the point that enters and
// subtracts the one that leaves, with the rounding error of both carried along (a compensated sum), so
// that a million-point curve keeps the accuracy of a fresh sum without paying 2L+1 additions a point.
// Windows of up to 7 points are summed afresh.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace halvex::analysis {

// The window [first, last] that point j of a smoothing at `level` averages over `points` points (the
// rules above; requires canSmooth(level, points)).
struct Window {
    std::size_t first = 0, last = 0;
};
inline Window smoothingWindow(std::size_t j, std::size_t points, int level) {
    const auto l = static_cast<std::size_t>(level);
    if (j <= l + 1) return {0, 2 * j};
    if (j + l >= points) return {2 * j + 1 - points, points - 1};
    return {j - l, j + l};
}

// Whether a curve of `points` points takes the level: L >= 0 and N >= 2L + 3.
bool canSmooth(int level, std::size_t points);
// Why a curve of `points` points cannot be smoothed at `level`, naming both; empty when it can.
std::string smoothRefusal(int level, std::size_t points);

// The moving average of `y` at `level` into `out` (same size, not overlapping `y`). Requires
// canSmooth(level, y.size()); does nothing otherwise.
void smoothInto(std::span<const double> y, int level, std::span<double> out);
// The same as a new vector (empty when the level is refused).
std::vector<double> smoothed(std::span<const double> y, int level);
// In place; false (and `y` unchanged) when the level is refused.
bool smoothSeries(std::vector<double>& y, int level);

// A curve's points as two columns of equal length.
struct CurveData {
    std::vector<double> x;
    std::vector<double> y;
};

// (x[a], y[a] - y[a-1]) for a = 1 .. N-1: a difference per point, not divided by the potential step.
// Point k of the result belongs to source point k+1. One point or none gives an empty curve.
CurveData differenceSeries(std::span<const double> x, std::span<const double> y);
// Only the differences, y[a+1] - y[a] for a = 0 .. N-2.
std::vector<double> differences(std::span<const double> y);
// smoothed(differences(y), level) in one pass and without the differences: a window's mean of
// differences telescopes to (y[last + 1] - y[first]) / points, so each point costs one subtraction, and
// its rounding is that of one subtraction rather than of a running sum. Empty when the N-1 differences
// cannot take the level.
std::vector<double> smoothedDifferences(std::span<const double> y, int level);
// (x[0], y[0]), then (x[a], C[a-1] + y[a]): a running sum, not multiplied by the potential step.
CurveData cumulativeSeries(std::span<const double> x, std::span<const double> y);

// The order in which the processing takes a curve's points: ascending x (potential, or time), whatever
// order they were recorded in. A reverse sweep is recorded from high to low potential; taken as
// recorded, its smoothing's end windows would sit at the wrong ends, its differences would change sign
// and a peak's forward and backward base searches would swap sides. Equal x keep their recorded order.
// A curve recorded in ascending order is its own order and is not copied.
class AscendingOrder {
public:
    explicit AscendingOrder(std::span<const double> x);
    // The curve is already in ascending order.
    bool identity() const { return order_.empty(); }
    // The recorded index of the point that comes `k`-th in ascending order.
    std::size_t recorded(std::size_t k) const { return identity() ? k : order_[k]; }
    // `values` (one per recorded point) in ascending order of x.
    std::vector<double> ascending(std::span<const double> values) const;
    // `values` in ascending order put back at their recorded places.
    std::vector<double> recordedOrder(std::span<const double> values) const;

private:
    std::vector<std::size_t> order_;  // empty: the identity
};

// The processing commands on a curve as recorded, each over its points in ascending x: the smoothed
// current in the recorded order (empty when the level is refused), and the differences and the running
// sum as new curves in ascending x.
std::vector<double> smoothedAscending(std::span<const double> x, std::span<const double> y, int level);
CurveData differenceSeriesAscending(std::span<const double> x, std::span<const double> y);
CurveData cumulativeSeriesAscending(std::span<const double> x, std::span<const double> y);

}  // namespace halvex::analysis

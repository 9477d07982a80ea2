/*
 * Turns a curve's samples into a moving average, point-to-point differences or a running sum. The
 * basic functions work on points in the order given and answer input they cannot take with an
 * empty result, false or an untouched output. The `Ascending` variants build an AscendingOrder
 * from x, bring the columns into that order, run the basic function and, for smoothing alone, put
 * the result back at the recorded places. canSmooth is the shared gate: the window arithmetic
 * relies on it to stay inside the data. Nothing is kept between calls.
 */
#include "analysis/curve_processing.h"

#include <algorithm>
#include <cmath>

namespace halvex::analysis {
namespace {

// s + x as a rounded sum and its exact rounding error (Knuth's TwoSum).
inline void twoSum(double& s, double& error, double x) {
    // `error` accumulates over calls, so the caller's true total is s + error. The error terms
    // need the old s, which is why s is replaced last.
    const double t = s + x;
    const double v = t - s;
    error += (s - (t - v)) + (x - v);
    s = t;
}

}  // namespace

bool canSmooth(int level, std::size_t points) {
    // The sign is tested first because a negative level cast to size_t would become a huge number.
    // Level 1 needs 5 points, since the widest start window, at j = L+1, reads up to y[2L+2].
    return level >= 0 && points >= 2 * static_cast<std::size_t>(level) + 3;
}

std::string smoothRefusal(int level, std::size_t points) {
    if (level < 0)
        return "Smooth level " + std::to_string(level) +
               " is not possible: the level must be 0 or more (the curve has " + std::to_string(points) +
               " points).";
    if (!canSmooth(level, points))
        return "Smooth level " + std::to_string(level) + " needs a curve of at least " +
               std::to_string(2 * static_cast<long long>(level) + 3) + " points; this one has " +
               std::to_string(points) + ".";
    return {};
}

void smoothInto(std::span<const double> y, int level, std::span<double> out) {
    const std::size_t n = y.size();
    // A refused call leaves `out` exactly as it was.
    if (!canSmooth(level, n) || out.size() != n) return;
    const std::size_t l = static_cast<std::size_t>(level);

    // The start: window [0 .. 2j], grown by two points a step.
    double sum = y[0];
    out[0] = y[0];
    // Level 0 is not a plain copy: j still reaches 1, so out[1] is the mean of y[0..2].
    for (std::size_t j = 1; j <= l + 1; ++j) {
        sum += y[2 * j - 1];
        sum += y[2 * j];
        out[j] = sum / static_cast<double>(2 * j + 1);
    }
    // The end: window [2j-N+1 .. N-1] for j = N-L .. N-1, grown leftwards from the last point.
    sum = y[n - 1];
    out[n - 1] = y[n - 1];
    // With N = 9 and L = 3, k = 1 adds y[7] and y[6] for out[7], a mean of 3, and k = 2 adds y[5]
    // and y[4] for out[6], a mean of 5.
    for (std::size_t k = 1; k < l; ++k) {  // j = N-1-k: j = N-L .. N-2
        const std::size_t j = n - 1 - k;
        sum += y[j - k + 1];
        sum += y[j - k];
        out[j] = sum / static_cast<double>(2 * k + 1);
    }
    // The middle: window [j-L .. j+L].
    const std::size_t first = l + 2, last = n - l - 1;  // inclusive; empty when first > last
    if (first > last) return;
    const std::size_t width = 2 * l + 1;
    const double count = static_cast<double>(width);
    if (width <= 7) {
        for (std::size_t j = first; j <= last; ++j) {
            double s = 0;
            for (std::size_t i = j - l; i <= j + l; ++i) s += y[i];
            out[j] = s / count;
        }
        return;
    }
    double s = 0, error = 0;
    // The first window is summed in full to seed the pair (s, error) that every later step
    // updates.
    for (std::size_t i = first - l; i <= first + l; ++i) twoSum(s, error, y[i]);
    out[first] = (s + error) / count;
    const double inverse = 1.0 / count;
    for (std::size_t j = first + 1; j <= last; ++j) {
        // The point that enters less the one that leaves, as a rounded difference and its exact error:
        // worked out apart from the running sum, so that the sum's chain waits on one addition a point.
        const double enters = y[j + l], leaves = -y[j - l - 1];
        const double step = enters + leaves;
        const double v = step - enters;
        error += (enters - (step - v)) + (leaves - v);
        twoSum(s, error, step);
        out[j] = (s + error) * inverse;
    }
}

std::vector<double> smoothed(std::span<const double> y, int level) {
    if (!canSmooth(level, y.size())) return {};
    std::vector<double> out(y.size());
    smoothInto(y, level, out);
    return out;
}

bool smoothSeries(std::vector<double>& y, int level) {
    if (!canSmooth(level, y.size())) return false;
    // A separate buffer is needed: the windows reach back to points that an in-place pass would
    // already have overwritten.
    std::vector<double> out(y.size());
    smoothInto(y, level, out);
    y = std::move(out);
    return true;
}

std::vector<double> differences(std::span<const double> y) {
    // Without this test an empty y would make size() - 1 wrap round to a huge length.
    if (y.size() < 2) return {};
    std::vector<double> d(y.size() - 1);
    for (std::size_t a = 1; a < y.size(); ++a) d[a - 1] = y[a] - y[a - 1];
    return d;
}

std::vector<double> smoothedDifferences(std::span<const double> y, int level) {
    if (y.size() < 2 || !canSmooth(level, y.size() - 1)) return {};
    const std::size_t n = y.size() - 1;  // differences d[a] = y[a+1] - y[a], a = 0 .. n-1
    std::vector<double> out(n);
    const auto l = static_cast<std::size_t>(level);
    const double middle = 1.0 / static_cast<double>(2 * l + 1);
    for (std::size_t j = 0; j < n; ++j) {
        // For y = 0, 1, 4, 9, 16, 25, 36 at level 1, point 3 gives (y[5] - y[2]) / 3 = 21 / 3 = 7,
        // the mean of the differences 5, 7 and 9. These windows share one width, so the reciprocal
        // worked out above serves them all.
        if (j > l + 1 && j + l < n) {
            out[j] = (y[j + l + 1] - y[j - l]) * middle;
        } else {
            const Window w = smoothingWindow(j, n, level);
            // The last window ends at difference n-1, so last + 1 is n, the final index of y.
            out[j] = (y[w.last + 1] - y[w.first]) / static_cast<double>(w.last - w.first + 1);
        }
    }
    return out;
}

CurveData differenceSeries(std::span<const double> x, std::span<const double> y) {
    CurveData out;
    const std::size_t n = std::min(x.size(), y.size());
    if (n < 2) return out;
    // x starts at its second point, so each difference sits at the later of its two points and
    // both columns hold n-1 values.
    out.x.assign(x.begin() + 1, x.begin() + static_cast<std::ptrdiff_t>(n));
    out.y = differences(y.first(n));
    return out;
}

CurveData cumulativeSeries(std::span<const double> x, std::span<const double> y) {
    CurveData out;
    const std::size_t n = std::min(x.size(), y.size());
    out.x.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
    out.y.resize(n);
    double c = 0;
    for (std::size_t a = 0; a < n; ++a) {
        // The values 2, -1, 4 give 2, 1, 5. An empty curve never enters the loop, so y[0] is not
        // read.
        c = a == 0 ? y[0] : c + y[a];
        out.y[a] = c;
    }
    return out;
}

AscendingOrder::AscendingOrder(std::span<const double> x) {
    // Neighbouring equal x count as sorted, so a curve of constant x, like an empty one, leaves
    // order_ empty and is taken as the identity.
    if (std::is_sorted(x.begin(), x.end())) return;
    order_.resize(x.size());
    // A sweep that never rises needs only its indexes reversed, which spares it the sort below.
    const bool descending = std::is_sorted(x.rbegin(), x.rend());
    for (std::size_t k = 0; k < x.size(); ++k) order_[k] = descending ? x.size() - 1 - k : k;
    if (descending) {
        // Equal x keep their recorded order: reverse each run of them back.
        for (std::size_t a = 0; a < order_.size();) {
            // For x = 3, 2, 2, 1 the reversed indexes are 3, 2, 1, 0; turning the run of equal x
            // back gives 3, 1, 2, 0.
            std::size_t b = a + 1;
            while (b < order_.size() && x[order_[b]] == x[order_[a]]) ++b;
            std::reverse(order_.begin() + static_cast<std::ptrdiff_t>(a),
                         order_.begin() + static_cast<std::ptrdiff_t>(b));
            a = b;
        }
        return;
    }
    // A NaN compares with nothing: it goes to the end, so that the order stays a strict weak one.
    std::stable_sort(order_.begin(), order_.end(), [&x](std::size_t a, std::size_t b) {
        if (std::isnan(x[a])) return false;
        return std::isnan(x[b]) || x[a] < x[b];
    });
}

std::vector<double> AscendingOrder::ascending(std::span<const double> values) const {
    if (identity()) return {values.begin(), values.end()};
    // `values` must hold at least as many entries as the x the order was built from, as the
    // indexes are not checked.
    std::vector<double> out(order_.size());
    for (std::size_t k = 0; k < order_.size(); ++k) out[k] = values[order_[k]];
    return out;
}

std::vector<double> AscendingOrder::recordedOrder(std::span<const double> values) const {
    if (identity()) return {values.begin(), values.end()};
    std::vector<double> out(order_.size());
    // The inverse of ascending(): it writes through the index instead of reading through it. With
    // the order 3, 1, 2, 0 the values 10, 20, 30, 40 come back as 40, 20, 30, 10.
    for (std::size_t k = 0; k < order_.size(); ++k) out[order_[k]] = values[k];
    return out;
}

std::vector<double> smoothedAscending(std::span<const double> x, std::span<const double> y, int level) {
    const std::size_t n = std::min(x.size(), y.size());
    const AscendingOrder order(x.first(n));
    if (order.identity()) return smoothed(y.first(n), level);
    const std::vector<double> s = smoothed(order.ascending(y.first(n)), level);
    // A refused level yields an empty s, which must not go to recordedOrder: that would read one
    // value for each index of the order.
    return s.empty() ? s : order.recordedOrder(s);
}

CurveData differenceSeriesAscending(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = std::min(x.size(), y.size());
    const AscendingOrder order(x.first(n));
    if (order.identity()) return differenceSeries(x.first(n), y.first(n));
    // Both columns go through the same order, so each x keeps its own y. The results stay in
    // ascending x, because a difference belongs to a pair of neighbours in that order.
    return differenceSeries(order.ascending(x.first(n)), order.ascending(y.first(n)));
}

CurveData cumulativeSeriesAscending(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = std::min(x.size(), y.size());
    const AscendingOrder order(x.first(n));
    if (order.identity()) return cumulativeSeries(x.first(n), y.first(n));
    // Each total covers the points at or below its x, so a reverse sweep accumulates from its low
    // end, where the recording finished.
    return cumulativeSeries(order.ascending(x.first(n)), order.ascending(y.first(n)));
}

}  // namespace halvex::analysis

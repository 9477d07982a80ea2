#pragma once
// Small numerical helpers the lumped-chemistry cells share: sane parameters, the length of an interval,
// the galvanostat's rail, a bracketed scalar root and the sub-steps that follow a step.

#include <algorithm>
#include <cmath>
#include <limits>

#include "simulator/cell_model.h"

namespace halvex::sim::support {

// A hold longer than this changes nothing a cell can show and only grows its counters.
inline constexpr double kLongestInterval = 1e6;  // s
// No potentiostat applies or galvanostat forces more; the bounds keep every product finite.
inline constexpr double kMaxAppliedVolts = 1e3;
inline constexpr double kMaxAppliedAmps = 1e3;

inline double interval(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? std::min(seconds, kLongestInterval) : 0.0;
}

inline double railed(double volts) { return std::clamp(volts, -kComplianceVolts, kComplianceVolts); }

// NaN falls back to `fallback`; everything else is held to [lo, hi].
inline double sane(double value, double lo, double hi, double fallback) {
    if (std::isnan(value)) return fallback;
    return std::clamp(value, lo, hi);
}

inline bool finite(double value) { return std::isfinite(value); }

// The root of an increasing function on [lo, hi] (f(lo) <= 0 <= f(hi)), f returning {value, slope}:
// Newton from `guess`, falling back to bisection whenever a step would leave the bracket, until a step
// or the bracket is below `relativeTolerance` of the root.
template <class F>
double solveIncreasing(F&& f, double lo, double hi, double guess, double relativeTolerance = 1e-15) {
    double x = std::clamp(guess, lo, hi);
    for (int iteration = 0; iteration < 200; ++iteration) {
        const auto [value, slope] = f(x);
        if (value == 0) return x;
        if (value > 0) {
            hi = x;
        } else {
            lo = x;
        }
        double next = slope > 0 ? x - value / slope : std::numeric_limits<double>::quiet_NaN();
        // A Newton step below the tolerance has converged, even where rounding puts it on the bracket's
        // edge (the edge is often this very point): bisecting on from there would only halve the last
        // rounding error, one evaluation at a time. The point answered is the one last evaluated, so
        // that a caller may keep what it computed there.
        const double tolerance = relativeTolerance * (1.0 + std::abs(x));
        if (std::abs(next - x) <= tolerance) return x;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (std::abs(next - x) <= tolerance || hi - lo <= tolerance) return next;
        x = next;
    }
    return x;
}

// An interval of `dt` as implicit sub-steps: the first `first` long, then doubling until the interval
// is covered (the last one takes what remains). A transient with time constant tau is resolved when
// `first` is a small share of tau; afterwards the steps grow as it dies away, so an interval of any
// length costs some tens of sub-steps at most.
template <class Step>
void geometricSteps(double dt, double first, Step&& step) {
    double h = first > 0 ? std::clamp(first, std::ldexp(dt, -40), dt) : dt;
    double done = 0.0;
    for (;;) {
        const double remaining = dt - done;
        // A last piece shorter than half a step joins this one: no slivers.
        const double piece = remaining - h < 0.5 * h ? remaining : h;
        step(piece);
        if (piece == remaining) break;
        done += piece;
        h *= 2.0;
    }
}

}  // namespace halvex::sim::support

#pragma once
// TFilter: the moving-average noise filter of the measured current and the integrator that turns a
// current into charge.
//
// MovingAverage returns the mean of the newest `depth` inputs (the new one included). The history
// starts at zero after creation and after every depth change, so the first depth - 1 results are pulled
// towards 0; callers prime the filter by feeding one value depth times before they use results.
//
// The cost of a call does not depend on the depth: the window's sum is kept running. Whole numbers (the
// raw converter codes) are summed exactly in a 64-bit integer. A fraction that is a double on the grid
// of 2^-100 and below 2^12 in size (every potential a converter code gives: a code times the
// reference, less a setpoint) is summed exactly too, as a whole number of 2^-100 in a 128-bit integer,
// so the window's sum is exact and the mean is that sum rounded once to the extended format and
// divided by the depth. Other values go into a compensated sum (the rounding error of every addition
// and subtraction is carried in a second term) that is summed afresh from the history after every pass
// through the window, so it cannot drift however long a run lasts. While the window holds such a value
// the mean comes from the compensated sum of all its fractions; on inputs on the grid that sum is
// exact as well (its error term holds every rounding error exactly), so both ways give the same bits.
//
// Threads: one thread at a time (the technique window's, the user-interface thread).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvex {

class TFilter {
public:
    static constexpr unsigned kHistorySize = 10000;
    static constexpr unsigned kMeasureHistorySize = 50;

    TFilter();

    bool Enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    unsigned depth() const { return depth_; }
    // A new depth (clamped to the history size) clears the window; the same depth keeps it.
    void setDepth(unsigned depth);
    long double Cint() const { return cint_; }
    void setCint(long double value) { cint_ = value; }
    long double Dint() const { return dint_; }
    void setDint(long double value) { dint_ = value; }

    // Published with the component but read by no measurement: the window of the DC and AC levels.
    unsigned MeasureDepth() const { return measureDepth_; }
    void setMeasureDepth(unsigned depth);
    long double DCV = 0;
    long double ACV = 0;

    // The filter step: x unchanged while disabled (or at depth 0), else the mean of the newest
    // `depth` inputs. The converter-code overload is the same step for a raw sample, without the test
    // whether the input is a whole number.
    long double MovingAverage(long double x);
    long double MovingAverage(double x);
    long double MovingAverage(std::int16_t code);
    // The same step for a converter code, inline for the acquisition's per-sample loop: while the
    // window holds only whole numbers (always, during a run) the mean comes straight from the integer
    // sum, the same value MovingAverage(code) returns.
    double movingAverageCode(std::int16_t code) {
        if (!enabled_ || depth_ == 0) return code;
        if (fractional_ != 0) return static_cast<double>(MovingAverage(code));
        wholeSum_ += code - wholes_[next_];
        wholes_[next_] = code;
        if (++next_ == depth_) next_ = 0;
        return static_cast<double>(wholeSum_) / static_cast<double>(depth_);
    }
    // The filter step for `count` values in turn, each replaced by its result as a double: the same
    // results as MovingAverage(double) one at a time, with the window's state in registers between
    // them (the acquisition's loop over a tick of potentials).
    void filterInPlace(double* values, std::size_t count);
    // The integrator step: Dint := x * Cint + Dint, returned.
    long double Integrate(long double x);

private:
    __extension__ using Fixed = __int128;
    // What a slot holds: a whole number (in wholes_), a fraction on the grid (as units of 2^-100, in
    // fixed_, which give it back exactly) or another value (in window_).
    enum Kind : std::uint8_t { kLoose = 0, kWhole = 1, kOnGrid = 2 };
    static constexpr int kFixedShift = 100;

    void clearWindow();
    void resum();
    void dropOldest();   // takes the input about to be replaced out of the sums
    void put(double x);  // the input as a double, classified by its bits
    // Whether x is a fraction on the grid, and then its value in units of 2^-100.
    static bool onGrid(double x, Fixed& units);
    // The exact sum of the slots on the grid, in units of 2^-100, rounded once to the extended format.
    static long double fixedValue(Fixed sum);
    void putLoose(long double x);
    long double mean();  // moves on to the next slot and returns the window's mean

    bool enabled_ = true;
    unsigned depth_ = 5;
    long double cint_ = 0;
    long double dint_ = 0;
    unsigned measureDepth_ = 50;
    std::array<long double, kMeasureHistorySize> measureHistory_{};

    // The newest `depth_` inputs in a ring: `next_` is where the next input goes, replacing the oldest.
    std::vector<long double> window_;   // a slot's value when it is off the grid
    std::vector<std::int64_t> wholes_;  // a slot's value when it is one
    std::vector<Fixed> fixed_;          // a slot's value in units of 2^-100 when it is on the grid
    std::vector<std::uint8_t> whole_;   // the Kind of each slot
    unsigned next_ = 0;
    std::int64_t wholeSum_ = 0;
    Fixed fixedSum_ = 0;       // the slots on the grid, exactly
    unsigned fractional_ = 0;  // slots that are not whole numbers
    unsigned loose_ = 0;       // slots off the grid: while there are any, the compensated sum holds
                               // every fraction of the window
    static constexpr unsigned kResumInterval = 256;
    unsigned sinceResum_ = 0;
    long double sum_ = 0;    // sum of the fractions (kept only while loose_ > 0) ...
    long double carry_ = 0;  // ... plus this, the rounding error that sum has lost so far
};

}  // namespace halvex

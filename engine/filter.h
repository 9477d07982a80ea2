#pragma once
// TFilter: the moving-average noise filter of the measured current and the integrator that turns a
// current into charge.
//
// MovingAverage returns the mean of the newest `depth` inputs (the new one included). The history
// starts at zero after creation and after every depth change, so the first depth - 1 results are pulled
// towards 0; callers prime the filter by feeding one value depth times before they use results.
//
// The cost of a call does not depend on the depth: the window's sum is kept running. Whole numbers (the
// raw converter codes) are summed exactly in a 64-bit integer; other values in a compensated sum (the
// rounding error of every addition and subtraction is carried in a second term) that is summed afresh
// from the history after every pass through the window, so it cannot drift however long a run lasts.
//
// Threads: one thread at a time (the technique window's, the user-interface thread).

#include <array>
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
    long double MovingAverage(double x) { return MovingAverage(static_cast<long double>(x)); }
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
    // The integrator step: Dint := x * Cint + Dint, returned.
    long double Integrate(long double x);

private:
    void clearWindow();
    void resum();
    void dropOldest();   // takes the input about to be replaced out of the sums
    long double mean();  // moves on to the next slot and returns the window's mean

    bool enabled_ = true;
    unsigned depth_ = 5;
    long double cint_ = 0;
    long double dint_ = 0;
    unsigned measureDepth_ = 50;
    std::array<long double, kMeasureHistorySize> measureHistory_{};

    // The newest `depth_` inputs in a ring: `next_` is where the next input goes, replacing the oldest.
    std::vector<long double> window_;   // a slot's value when it is not a whole number
    std::vector<std::int64_t> wholes_;  // a slot's value when it is one
    std::vector<std::uint8_t> whole_;   // 1: the slot holds a whole number, counted in wholeSum_
    unsigned next_ = 0;
    std::int64_t wholeSum_ = 0;
    unsigned fractional_ = 0;  // slots that are not whole numbers
    static constexpr unsigned kResumInterval = 256;
    unsigned sinceResum_ = 0;
    long double sum_ = 0;    // sum of the other values ...
    long double carry_ = 0;  // ... plus this, the rounding error that sum has lost so far
};

}  // namespace halvex

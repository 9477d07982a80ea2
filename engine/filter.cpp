#include "engine/filter.h"

#include <algorithm>
#include <cmath>

namespace halvex {

namespace {

// Adds b to the compensated pair (sum, carry). Knuth's two-sum gives the exact rounding error of the one
// addition whichever operand is larger, without a branch (the signs of raw samples are random, so a
// comparison would be mispredicted half the time).
inline void addCompensated(long double& sum, long double& carry, long double b) {
    const long double t = sum + b;
    const long double bv = t - sum;
    carry += (sum - (t - bv)) + (b - bv);
    sum = t;
}

}  // namespace

TFilter::TFilter() : window_(depth_, 0.0L), wholes_(depth_, 0), whole_(depth_, 1) {}

void TFilter::setDepth(unsigned depth) {
    depth = std::min(depth, kHistorySize);
    if (depth == depth_) return;
    depth_ = depth;
    window_.assign(depth_, 0.0L);
    wholes_.assign(depth_, 0);
    whole_.assign(depth_, 1);
    clearWindow();
}

void TFilter::clearWindow() {
    next_ = 0;
    sinceResum_ = 0;
    wholeSum_ = 0;
    fractional_ = 0;
    sum_ = 0;
    carry_ = 0;
}

void TFilter::setMeasureDepth(unsigned depth) {
    if (depth == measureDepth_) return;
    measureDepth_ = depth;
    measureHistory_.fill(0.0L);
}

void TFilter::resum() {
    long double sum = 0, carry = 0;
    for (std::size_t i = 0; i < window_.size(); ++i)
        if (!whole_[i]) addCompensated(sum, carry, window_[i]);
    sum_ = sum;
    carry_ = carry;
    sinceResum_ = 0;
}

namespace {

// Whole numbers this small add exactly in 64-bit integers however many the window holds.
constexpr long double kWholeLimit = 9007199254740992.0L;  // 2^53

}  // namespace

void TFilter::dropOldest() {
    const std::size_t i = next_;
    if (whole_[i]) {
        wholeSum_ -= wholes_[i];
    } else {
        addCompensated(sum_, carry_, -window_[i]);
        if (--fractional_ == 0) {
            // Only whole numbers left: the fractional part is exactly zero again.
            sum_ = 0;
            carry_ = 0;
        }
    }
}

long double TFilter::mean() {
    if (++next_ == depth_) next_ = 0;
    if (fractional_ == 0) return static_cast<long double>(wholeSum_) / static_cast<long double>(depth_);
    // Summed afresh after at least one pass through the window (and never more often than every
    // kResumInterval calls, so a shallow window is not summed twice per pass): whatever error the
    // running sum carries is bounded by that many steps, however long the run.
    if (++sinceResum_ >= std::max(depth_, kResumInterval)) resum();
    return (static_cast<long double>(wholeSum_) + (sum_ + carry_)) / static_cast<long double>(depth_);
}

long double TFilter::MovingAverage(std::int16_t code) {
    if (!enabled_ || depth_ == 0) return code;
    dropOldest();
    wholes_[next_] = code;
    whole_[next_] = 1;
    wholeSum_ += code;
    if (fractional_ != 0) return mean();
    if (++next_ == depth_) next_ = 0;
    // A sum of codes is far below 2^53, so this double division is the correctly rounded mean: well
    // within what a raw sample's mean needs, and without the extended unit's slow divide.
    return static_cast<double>(wholeSum_) / static_cast<double>(depth_);
}

long double TFilter::MovingAverage(long double x) {
    if (!enabled_ || depth_ == 0) return x;
    dropOldest();
    const bool whole = std::fabs(x) < kWholeLimit && x == std::trunc(x);
    whole_[next_] = whole ? 1 : 0;
    if (whole) {
        wholes_[next_] = static_cast<std::int64_t>(x);
        wholeSum_ += wholes_[next_];
    } else {
        window_[next_] = x;
        addCompensated(sum_, carry_, x);
        ++fractional_;
    }
    return mean();
}

long double TFilter::Integrate(long double x) {
    dint_ = x * cint_ + dint_;
    return dint_;
}

}  // namespace halvex

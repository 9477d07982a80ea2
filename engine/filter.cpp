#include "engine/filter.h"

#include <algorithm>

namespace halvex {

namespace {

// Adds b to the compensated pair (sum, carry): Neumaier's variant of Kahan summation, exact for the
// rounding error of each single addition whichever operand is larger.
inline void addCompensated(long double& sum, long double& carry, long double b) {
    const long double t = sum + b;
    if ((sum < 0 ? -sum : sum) >= (b < 0 ? -b : b))
        carry += (sum - t) + b;
    else
        carry += (b - t) + sum;
    sum = t;
}

}  // namespace

TFilter::TFilter() : window_(depth_, 0.0L) {}

void TFilter::setDepth(unsigned depth) {
    depth = std::min(depth, kHistorySize);
    if (depth == depth_) return;
    depth_ = depth;
    window_.assign(depth_, 0.0L);
    clearWindow();
}

void TFilter::clearWindow() {
    next_ = 0;
    sinceResum_ = 0;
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
    for (long double v : window_) addCompensated(sum, carry, v);
    sum_ = sum;
    carry_ = carry;
    sinceResum_ = 0;
}

long double TFilter::MovingAverage(long double x) {
    if (!enabled_ || depth_ == 0) return x;
    long double& slot = window_[next_];
    addCompensated(sum_, carry_, x);
    addCompensated(sum_, carry_, -slot);
    slot = x;
    if (++next_ == depth_) next_ = 0;
    // Summed afresh after at least one pass through the window (and never more often than every
    // kResumInterval calls, so a shallow window is not summed twice per pass): whatever error the
    // running sum carries is bounded by that many steps, however long the run.
    if (++sinceResum_ >= std::max(depth_, kResumInterval)) resum();
    return (sum_ + carry_) / static_cast<long double>(depth_);
}

long double TFilter::Integrate(long double x) {
    dint_ = x * cint_ + dint_;
    return dint_;
}

}  // namespace halvex

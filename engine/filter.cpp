#include "engine/filter.h"

#include <algorithm>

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
    // The change of the window's sum, x - oldest, with its own rounding error, then one compensated
    // addition: only one addition a call lies on the running sum's dependency chain.
    long double change = 0, changeError = 0;
    addCompensated(change, changeError, x);
    addCompensated(change, changeError, -slot);
    addCompensated(sum_, carry_, change);
    carry_ += changeError;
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

#include "engine/filter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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

TFilter::TFilter() : window_(depth_, 0.0L), wholes_(depth_, 0), fixed_(depth_, 0), whole_(depth_, kWhole) {}

void TFilter::setDepth(unsigned depth) {
    depth = std::min(depth, kHistorySize);
    if (depth == depth_) return;
    depth_ = depth;
    window_.assign(depth_, 0.0L);
    wholes_.assign(depth_, 0);
    fixed_.assign(depth_, 0);
    whole_.assign(depth_, kWhole);
    clearWindow();
}

void TFilter::clearWindow() {
    next_ = 0;
    sinceResum_ = 0;
    wholeSum_ = 0;
    fixedSum_ = 0;
    fractional_ = 0;
    loose_ = 0;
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
    for (std::size_t i = 0; i < window_.size(); ++i) {
        // A value on the grid is kept in fixed_ alone; its units give it back exactly (a double has
        // far fewer significant bits than the extended format).
        if (whole_[i] == kOnGrid) addCompensated(sum, carry, fixedValue(fixed_[i]));
        if (whole_[i] == kLoose) addCompensated(sum, carry, window_[i]);
    }
    sum_ = sum;
    carry_ = carry;
    sinceResum_ = 0;
}

namespace {

// A fraction on the grid is below 2^112 units of 2^-100 (2^12 = 4096 in value), so a window of up to
// 10,000 of them (below 2^14) sums below 2^126 units, well inside the 128-bit integer.
constexpr int kFixedBits = 112;

}  // namespace

void TFilter::dropOldest() {
    const std::size_t i = next_;
    const Kind kind = static_cast<Kind>(whole_[i]);
    if (kind == kWhole) {
        wholeSum_ -= wholes_[i];
        return;
    }
    if (kind == kOnGrid) fixedSum_ -= fixed_[i];
    if (kind == kLoose) --loose_;
    --fractional_;
    if (loose_ == 0) {
        // No value off the grid left: the exact sum alone gives the mean; the compensated sum rests.
        sum_ = 0;
        carry_ = 0;
        return;
    }
    addCompensated(sum_, carry_, -(kind == kOnGrid ? fixedValue(fixed_[i]) : window_[i]));
}

void TFilter::putLoose(long double x) {
    whole_[next_] = kLoose;
    window_[next_] = x;
    ++fractional_;
    if (loose_++ == 0) {
        // The first value off the grid: the compensated sum starts from every fraction of the window.
        resum();
        return;
    }
    addCompensated(sum_, carry_, x);
}

[[gnu::always_inline]] inline bool TFilter::onGrid(double x, Fixed& units) {
    // Taken apart by its bits: x = m * 2^e with m below 2^53, m ending in `zeros` zero bits. It is a
    // whole number when e + zeros >= 0, and on the grid when e + 100 + zeros >= 0 and m * 2^(e + 100)
    // is below 2^112 (e <= -41).
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int field = static_cast<int>((bits >> 52) & 0x7FF);
    const int e = field - 1075;
    if (field == 0 || e > kFixedBits - 53 - kFixedShift) return false;  // zero, subnormal or too large
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int zeros = std::countr_zero(m);
    const int shift = e + kFixedShift + zeros;  // where the lowest set bit goes
    if (e + zeros >= 0 || shift < 0) return false;
    const Fixed magnitude = static_cast<Fixed>(m >> zeros) << shift;
    const Fixed sign = -static_cast<Fixed>(bits >> 63);  // 0 or all ones
    units = (magnitude ^ sign) - sign;
    return true;
}

[[gnu::always_inline]] inline long double TFilter::fixedValue(Fixed sum) {
    // The two halves (sum = high * 2^63 + low, both below 2^63 in size) are exact in the extended
    // format, each scaled by a power of two without loss, and added with a single rounding.
    const auto high = static_cast<std::int64_t>(sum >> 63);
    const auto low =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(sum) & ((std::uint64_t{1} << 63) - 1));
    return static_cast<long double>(high) * 0x1p-37L + static_cast<long double>(low) * 0x1p-100L;
}

void TFilter::put(double x) {
    Fixed units = 0;
    if (onGrid(x, units)) {
        whole_[next_] = kOnGrid;
        fixed_[next_] = units;
        fixedSum_ += units;
        ++fractional_;
        if (loose_ != 0) addCompensated(sum_, carry_, x);
        return;
    }
    // A whole number below 2^53 (the test |x| < 2^53 and x == trunc(x) without the slow extended
    // unit: every such number is a double), or off the grid.
    if (std::fabs(x) < 0x1p53 && x == std::trunc(x)) {
        whole_[next_] = kWhole;
        wholes_[next_] = static_cast<std::int64_t>(x);
        wholeSum_ += wholes_[next_];
        return;
    }
    putLoose(x);
}

void TFilter::filterInPlace(double* values, std::size_t count) {
    if (!enabled_ || depth_ == 0) return;
    const auto depth = static_cast<long double>(depth_);
    std::size_t k = 0;
    while (k < count) {
        if (loose_ == 0) {
            // While the window and the inputs are on the grid or whole numbers, the step is a few
            // integer operations and one division, on locals.
            unsigned next = next_;
            Fixed fixedSum = fixedSum_;
            std::int64_t wholeSum = wholeSum_;
            unsigned fractional = fractional_;
            std::uint8_t* const kinds = whole_.data();
            const std::int64_t* const wholes = wholes_.data();
            Fixed* const fixed = fixed_.data();
            const unsigned depthSlots = depth_;
            if (fractional == depthSlots) {
                const long double unitsDepth = depth * 0x1p100L;
                // Every slot a fraction on the grid (a run's potentials once the window is primed):
                // no whole numbers to take out, and a value from 2^-48 up to below 2^11 in size that
                // is not a whole number is on the grid by its exponent alone (its lowest bit is
                // 2^-100 or above), without the general test's count of trailing zeros.
                for (; k < count; ++k) {
                    const double x = values[k];
                    std::uint64_t bits;
                    std::memcpy(&bits, &x, sizeof bits);
                    const int field = static_cast<int>((bits >> 52) & 0x7FF);
                    if (field < 1075 - kFixedShift || field > 1023 + 10) break;
                    // From 1 up, the bits below the units place must not all be zero.
                    if (field >= 1023 && (bits & ((std::uint64_t{1} << (1075 - field)) - 1)) == 0) break;
                    const std::uint64_t m =
                        (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
                    const Fixed magnitude = static_cast<Fixed>(m) << (field - (1075 - kFixedShift));
                    const Fixed sign = -static_cast<Fixed>(bits >> 63);
                    const Fixed units = (magnitude ^ sign) - sign;
                    fixedSum += units - fixed[next];
                    fixed[next] = units;
                    if (++next == depthSlots) next = 0;
                    // The sum as a whole number rounded once, over the depth in units of 2^-100:
                    // the same quotient as fixedValue(fixedSum) / depth (powers of two scale
                    // exactly), with one multiplication fewer.
                    const auto high = static_cast<std::int64_t>(fixedSum >> 63);
                    const auto low = static_cast<std::int64_t>(static_cast<std::uint64_t>(fixedSum) &
                                                               ((std::uint64_t{1} << 63) - 1));
                    values[k] = static_cast<double>(
                        (static_cast<long double>(high) * 0x1p63L + static_cast<long double>(low)) /
                        unitsDepth);
                }
            }
            for (; k < count; ++k) {
                Fixed units;
                const double x = values[k];
                if (!onGrid(x, units)) break;
                if (kinds[next] == kWhole) {
                    wholeSum -= wholes[next];
                } else {
                    fixedSum -= fixed[next];
                    --fractional;
                }
                kinds[next] = kOnGrid;
                fixed[next] = units;
                fixedSum += units;
                ++fractional;
                if (++next == depthSlots) next = 0;
                // (A window without whole numbers other than zero adds nothing to the fractions.)
                const long double fractions = fixedValue(fixedSum);
                values[k] = static_cast<double>(
                    (wholeSum == 0 ? fractions : static_cast<long double>(wholeSum) + fractions) / depth);
            }
            next_ = next;
            fixedSum_ = fixedSum;
            wholeSum_ = wholeSum;
            fractional_ = fractional;
            if (k == count) break;
        }
        values[k] = static_cast<double>(MovingAverage(values[k]));
        ++k;
    }
}

long double TFilter::mean() {
    if (++next_ == depth_) next_ = 0;
    if (fractional_ == 0) return static_cast<long double>(wholeSum_) / static_cast<long double>(depth_);
    if (loose_ == 0)
        return (static_cast<long double>(wholeSum_) + fixedValue(fixedSum_)) /
               static_cast<long double>(depth_);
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
    whole_[next_] = kWhole;
    wholeSum_ += code;
    if (fractional_ != 0) return mean();
    if (++next_ == depth_) next_ = 0;
    // A sum of codes is far below 2^53, so this double division is the correctly rounded mean: well
    // within what a raw sample's mean needs, and without the extended unit's slow divide.
    return static_cast<double>(wholeSum_) / static_cast<double>(depth_);
}

long double TFilter::MovingAverage(double x) {
    if (!enabled_ || depth_ == 0) return x;
    dropOldest();
    put(x);
    return mean();
}

long double TFilter::MovingAverage(long double x) {
    if (!enabled_ || depth_ == 0) return x;
    // Every whole number below 2^53 is a double: a value that is not one is off the grid.
    const auto asDouble = static_cast<double>(x);
    if (asDouble == x) return MovingAverage(asDouble);
    dropOldest();
    putLoose(x);
    return mean();
}

long double TFilter::Integrate(long double x) {
    dint_ = x * cint_ + dint_;
    return dint_;
}

}  // namespace halvex

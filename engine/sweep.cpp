#include "engine/sweep.h"

#include <cmath>
#include <cstdlib>

namespace halvex {

namespace {

// Low 32 bits of a 64-bit product, as the instrument's start registers keep it.
std::int32_t low32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

}  // namespace

SweepProgram computeSweep(const SweepParameters& sweep, const SweepPacing& pacing) {
    SweepProgram p;
    const long double k = 1000000.0L / static_cast<long double>(pacing.pointInterval);
    const auto pts = [&](std::int64_t distance) {
        // Integer division truncates towards zero, as the rate's quotient does.
        if (sweep.pointStepMicrovolts > 0) return distance * 1000 / sweep.pointStepMicrovolts;
        return static_cast<std::int64_t>(std::trunc(static_cast<long double>(distance) / sweep.scanRate * k));
    };
    const std::int64_t codes = pacing.codesPerMV;
    p.startCode = low32(static_cast<std::int64_t>(sweep.initial) * codes);
    // The step in codes, truncated: step (uV) x codes per mV / 1000 in integers. In binary floating point
    // 0.001 is a little below a thousandth, and 1000 uV at 838 codes/mV would truncate to 837 codes, a
    // code short on every point: half a volt of sweep would end 0.6 mV below its vertex.
    p.stepA = low32(pacing.step1 * codes / 1000);
    p.stepB = low32(pacing.step2 * codes / 1000);
    p.countA = static_cast<std::int32_t>(pacing.times1);
    p.countB = static_cast<std::int32_t>(pacing.times2);
    p.segTimerWord.fill(pacing.timerWord);
    p.segCountA.fill(p.countA);
    p.segCountB.fill(p.countB);
    p.segStart[0] = p.startCode;

    // The first segment runs towards the vertex of the direction, the middle one between the vertices,
    // the last to the final potential; `sign` is +1 for a segment going up.
    const int first = sweep.sweepUp ? 1 : -1;
    const auto setSteps = [&](int index, int sign) {
        p.segStepA[static_cast<std::size_t>(index)] = sign * p.stepA;
        p.segStepB[static_cast<std::size_t>(index)] = sign * p.stepB;
    };
    const auto advance = [&](int index) {
        const auto i = static_cast<std::size_t>(index);
        // Modulo 2^32 throughout: unsigned arithmetic wraps where the instrument's registers would.
        const auto perPoint =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(pacing.stepMultiplier) *
                                       (static_cast<std::int64_t>(p.segStepA[i]) + p.segStepB[i]));
        const auto points = static_cast<std::uint64_t>(static_cast<std::int64_t>(low32(p.segPoints[i])));
        return low32(static_cast<std::int64_t>(
            static_cast<std::uint64_t>(static_cast<std::int64_t>(p.segStart[i])) + points * perPoint));
    };
    const std::int32_t Ei = sweep.initial, Ef = sweep.final, Eu = sweep.upper, El = sweep.lower;
    setSteps(0, first);
    setSteps(1, -first);
    // The remainder takes the sign of the dividend: a single-segment sweep (-1) is "even".
    const bool oddMiddle = sweep.middleRepeats % 2 == 1;
    if (sweep.sweepUp) {
        p.segPoints[0] = pts(static_cast<std::int64_t>(Eu) - Ei);
        p.segPoints[1] = p.segPoints[0] + pts(static_cast<std::int64_t>(Ei) - El);
    } else {
        p.segPoints[0] = pts(static_cast<std::int64_t>(Ei) - El);
        p.segPoints[1] = p.segPoints[0] + pts(static_cast<std::int64_t>(Eu) - Ei);
    }
    p.segStart[1] = advance(0);
    if (oddMiddle) {
        setSteps(2, first);
        p.segStart[2] = advance(1);
        p.segPoints[2] =
            sweep.sweepUp ? pts(static_cast<std::int64_t>(Ef) - El) : pts(static_cast<std::int64_t>(Eu) - Ef);
    } else {
        setSteps(2, -first);
        p.segStart[2] = p.segStart[1];
        p.segPoints[2] =
            sweep.sweepUp ? pts(static_cast<std::int64_t>(Eu) - Ef) : pts(static_cast<std::int64_t>(Ef) - El);
    }
    return p;
}

std::int64_t daIntervalForScanRate(long double scanRate) {
    if (scanRate <= 20) return 50000;
    if (scanRate <= 100) return 10000;
    if (scanRate <= 500) return 2000;
    return 1000;
}

std::int64_t stepForScanRate(std::int64_t daIntervalUs, long double scanRate) {
    // Divided by 1000 rather than multiplied by 0.001, which has no exact binary value: 1000 us at
    // 3.5 mV/s is then exactly the tie 3.5 uV. nearbyint rounds to nearest, ties to even.
    return static_cast<std::int64_t>(
        std::nearbyint(static_cast<long double>(daIntervalUs) * scanRate / 1000.0L));
}

std::optional<long double> parseScanRate(const std::string& text) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (!*begin) return std::nullopt;
    char* end = nullptr;
    const long double value = std::strtold(begin, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (!end || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

SegmentsToSend segmentsToSend(const SweepProgram& program, int segments) {
    SegmentsToSend s;
    s.send[0] = program.segPoints[0] > 0;
    s.send[1] = segments > 2 && program.segPoints[1] > 0;
    s.send[2] = segments > 1 && program.segPoints[2] > 0;
    for (int i = 0; i < 3; ++i)
        if (s.send[static_cast<std::size_t>(i)] &&
            program.segPoints[static_cast<std::size_t>(i)] > kMaxSegmentPoints) {
            s.tooLong = i;
            break;
        }
    return s;
}

int segmentOfSample(const SweepGeometry& g, std::int64_t n, std::int64_t P, bool stored) {
    const std::int64_t L1 = g.segPoints[0] * P;
    const std::int64_t L2 = g.segPoints[1] * P;
    if (stored ? n < L1 : n <= L1) return 0;
    if (L2 <= 0) return std::max(g.segments - 1, 0);
    const std::int64_t s = (n - L1) / L2 + 1;
    return s >= g.segments - 1 ? std::max(g.segments - 1, 0) : static_cast<int>(s);
}

namespace {

__extension__ typedef __int128 Int128;

// The potential of a sample as an exact fraction of codes: mV = numerator / (scale x codes per mV).
// Sixty-four bits hold it for any real programme; the 128-bit form is the fallback for absurd counts.
struct PotentialFraction {
    std::int64_t numerator = 0;  // when !wide
    std::int64_t scale = 1;
    bool wide = false;  // the numerator needs more than 64 bits: it is `wideNumerator`
    long double wideNumerator = 0;
};

PotentialFraction potentialFraction(const SweepGeometry& g, std::int64_t n, int s, std::int64_t P,
                                    bool quarterSteps) {
    const std::int64_t A1 = static_cast<std::int64_t>(g.segStepA[0]) + g.segStepB[0];
    const std::int64_t A2 = static_cast<std::int64_t>(g.segStepA[1]) + g.segStepB[1];
    const std::int64_t L1 = g.segPoints[0] * P;
    const std::int64_t L2 = g.segPoints[1] * P;
    // The number of samples into the segment's own direction, and the step per sample.
    std::int64_t count;
    std::int64_t A;
    std::int64_t origin;
    if (s == 0) {
        count = n;
        A = A1;
        origin = g.segStart[0];
    } else {
        const std::int64_t into = n - L1;
        count = s % 2 == 1 ? into - static_cast<std::int64_t>(s - 1) * L2
                           : static_cast<std::int64_t>(s - 1) * L2 + L2 - into;
        A = A2;
        origin = g.segStart[1];
    }
    // E = (origin + count x A / P) / codes mV, or with the quarter-step term count x Times x A / 4. Put
    // over one exact integer denominator the whole expression is a single rounding instead of three.
    const std::int64_t scale = quarterSteps ? 4 : P;
    std::int64_t steps = 0, numerator = 0;
    const bool overflow = quarterSteps ? (__builtin_mul_overflow(count, g.times, &steps) ||
                                          __builtin_mul_overflow(steps, A, &steps))
                                       : __builtin_mul_overflow(count, A, &steps);
    if (!overflow && !__builtin_mul_overflow(origin, scale, &numerator) &&
        !__builtin_add_overflow(numerator, steps, &numerator))
        return {numerator, scale, false, 0};
    const Int128 wide =
        static_cast<Int128>(origin) * scale +
        (quarterSteps ? static_cast<Int128>(count) * g.times * A : static_cast<Int128>(count) * A);
    return {0, scale, true, static_cast<long double>(wide)};
}

}  // namespace

long double potentialOfSample(const SweepGeometry& g, std::int64_t n, int s, std::int64_t P,
                              bool quarterSteps) {
    const PotentialFraction f = potentialFraction(g, n, s, P, quarterSteps);
    const long double numerator = f.wide ? f.wideNumerator : static_cast<long double>(f.numerator);
    return numerator / (static_cast<long double>(f.scale) * g.codesPerMV);
}

double potentialOfSampleVolts(const SweepGeometry& g, std::int64_t n, int s, std::int64_t P,
                              bool quarterSteps) {
    const PotentialFraction f = potentialFraction(g, n, s, P, quarterSteps);
    // Both exact in a double: one correctly rounded double division is then the nearest double to the
    // true potential (and much cheaper than the extended one).
    constexpr std::int64_t kExactInDouble = std::int64_t{1} << 53;
    std::int64_t denominator = 0;
    if (!f.wide && f.numerator < kExactInDouble && f.numerator > -kExactInDouble &&
        !__builtin_mul_overflow(f.scale, static_cast<std::int64_t>(g.codesPerMV) * 1000, &denominator) &&
        denominator < kExactInDouble && denominator > -kExactInDouble)
        return static_cast<double>(f.numerator) / static_cast<double>(denominator);
    const long double numerator = f.wide ? f.wideNumerator : static_cast<long double>(f.numerator);
    return static_cast<double>(numerator / (static_cast<long double>(f.scale) * g.codesPerMV * 1000.0L));
}

}  // namespace halvex

#include "engine/option_model.h"

namespace halvex {

void applyScanRate(TOptionModel& o, long double scanRate, bool keepHalfSteps) {
    // With the ADC interval primary the options recompute the DAC interval from it at once.
    o.set(OptionControl::DAinterval, daIntervalForScanRate(scanRate));
    if (!(scanRate > 0)) return;
    const std::int64_t step = stepForScanRate(o.value(OptionControl::DAinterval), scanRate);
    o.set(OptionControl::Step, step);
    if (o.pacingMode() == 1) {
        if (!keepHalfSteps) {
            o.set(OptionControl::Step1, step / 2);
            o.set(OptionControl::Step2, step / 2);
        }
    } else {
        o.set(OptionControl::Step1, step);
        o.set(OptionControl::Step2, step);
    }
}

double applyStaircase(TOptionModel& o, int stepE, int t) {
    std::int64_t adInterval = 1000000;
    std::int64_t times = t / 500;
    if (t < 100) {
        adInterval = 1000;
        times = 2 * static_cast<std::int64_t>(t);
    } else if (t < 1000) {
        adInterval = 10000;
        times = t / 5;
    } else if (t <= 9999) {
        adInterval = 100000;
        times = t / 50;
    }
    o.set(OptionControl::Times, times);
    o.set(OptionControl::ADinterval, adInterval);
    o.set(OptionControl::Step1, stepE);
    o.set(OptionControl::Step2, stepE);
    o.set(OptionControl::Step, o.value(OptionControl::Step1) + o.value(OptionControl::Step2));
    return t != 0 ? static_cast<double>(stepE) / t : 0.0;  // uV per ms = mV/s
}

}  // namespace halvex

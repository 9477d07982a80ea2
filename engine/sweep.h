#pragma once
// The sweep programme of the sweep techniques, both ways: from the potentials, scan rate and pacing to
// the instrument's three segment programmes (first, middle, last), and from a sample's number back to
// its segment and potential. The plotted potential is not measured but reconstructed from the sample's
// place in the programme, so the two directions must agree to the converter code.
//
// Plain functions without Qt, in the instrument's integer arithmetic: 64-bit point counts, 32-bit start
// codes (a start code keeps the low 32 bits of its product, as the instrument's registers do).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace halvex {

// The sweep as the technique window holds it. Potentials in mV.
struct SweepParameters {
    std::int32_t initial = 0;  // Ei
    std::int32_t final = 0;    // Ef
    std::int32_t upper = 0;    // Eu
    std::int32_t lower = 0;    // El
    long double scanRate = 0;  // mV/s, > 0
    bool sweepUp = true;
    std::int32_t middleRepeats = 1;  // segments - 2 (-1 for a single segment)
    // A pulse staircase's step in uV, when it counts the points: a segment then has |distance| / step
    // points, so that its last step lands on its vertex (the scan rate shown is rounded to 0.1 mV/s and
    // would lose it). 0: the points follow from the scan rate.
    std::int64_t pointStepMicrovolts = 0;
};

// What the advanced options and the calibration contribute.
struct SweepPacing {
    std::int64_t pointInterval = 0;  // us, > 0
    std::int32_t stepMultiplier = 1;
    std::int64_t step1 = 0, step2 = 0;  // uV
    std::int64_t times1 = 1, times2 = 1;
    std::uint32_t timerWord = 0;
    std::int32_t codesPerMV = 0;
};

// The fields the instrument component sends (index 0 first, 1 middle, 2 last segment).
struct SweepProgram {
    std::int32_t startCode = 0;
    std::int32_t stepA = 0, stepB = 0;
    std::int32_t countA = 0, countB = 0;
    std::array<std::int64_t, 3> segPoints{};
    std::array<std::int32_t, 3> segStart{};
    std::array<std::int32_t, 3> segStepA{}, segStepB{};
    std::array<std::int32_t, 3> segCountA{}, segCountB{};
    std::array<std::uint32_t, 3> segTimerWord{};
    bool operator==(const SweepProgram&) const = default;
};

SweepProgram computeSweep(const SweepParameters& sweep, const SweepPacing& pacing);

// The DAC interval (us) the scan rate asks for: slower sweeps take longer steps.
std::int64_t daIntervalForScanRate(long double scanRate);
// The DAC step (uV) of one interval at the scan rate: round(interval x 0.001 x rate), ties to even.
std::int64_t stepForScanRate(std::int64_t daIntervalUs, long double scanRate);
// The scan-rate text as a number; nothing when it is not one.
std::optional<long double> parseScanRate(const std::string& text);

// Which segments of a programme are sent, and the first one too long for the instrument (a point count
// reaches it in 16 bits).
inline constexpr std::int64_t kMaxSegmentPoints = 65535;
struct SegmentsToSend {
    std::array<bool, 3> send{};
    int tooLong = -1;  // index of the first segment sent that holds more than kMaxSegmentPoints, or -1
};
SegmentsToSend segmentsToSend(const SweepProgram& program, int segments);

// The inverse mapping. `P` is the number of samples per point: Times in pacing mode 1 and in refine
// mode, 2 in pacing modes 2 and 3.
struct SweepGeometry {
    std::array<std::int64_t, 3> segPoints{};
    std::array<std::int32_t, 3> segStart{};
    std::array<std::int32_t, 3> segStepA{}, segStepB{};
    int segments = 1;
    std::int32_t codesPerMV = 1;
    std::int64_t times = 2;
};

// Segment (0-based) of sample number n (from 1); for a stored point j (from 0) pass j with `stored`,
// which counts segment 0 as j < L1 instead of n <= L1.
int segmentOfSample(const SweepGeometry& g, std::int64_t n, std::int64_t P, bool stored = false);
// Potential in mV of sample n in segment s. `quarterSteps`: pacing modes 2 and 3, where a sample's step
// term is count x Times x A / 4 instead of count x A / P.
long double potentialOfSample(const SweepGeometry& g, std::int64_t n, int s, std::int64_t P,
                              bool quarterSteps);
// The same in V, with one rounding for the whole expression.
double potentialOfSampleVolts(const SweepGeometry& g, std::int64_t n, int s, std::int64_t P,
                              bool quarterSteps);

}  // namespace halvex

namespace halvex {

class TOptionModel;

// The scan rate (mV/s) into the advanced options, as the scan-rate handler does: the DAC interval it
// asks for, the DAC step, and the two half steps (both a full step outside pacing mode 1; half a step
// each in pacing mode 1 unless `keepHalfSteps`, which the pulse windows set for their own halves).
void applyScanRate(TOptionModel& options, long double scanRate, bool keepHalfSteps);

// A staircase's step potential (uV) and step time (ms) into the options: sample interval and samples
// per step by step time (two steps make one point of the programme), both half steps the step
// potential. Returns the staircase's scan rate in mV/s (uV per ms).
double applyStaircase(TOptionModel& options, int stepPotential, int stepTime);

}  // namespace halvex

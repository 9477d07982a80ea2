// The sweep programme and its inverse: the blocks' fields for the usual sweeps, and the potential
// reconstructed for a sample landing on the programme's own levels at every segment end.
#include "engine/sweep.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvex {
namespace {

constexpr std::int32_t kCodes = 838;

// The default pacing at 100 mV/s: DAC interval 10000 us, two single-sample halves, point 20000 us,
// Step1 = Step2 = 1000 uV.
SweepPacing defaultPacing(std::int32_t codes = kCodes) {
    SweepPacing p;
    p.pointInterval = 20000;
    p.stepMultiplier = 1;
    p.step1 = p.step2 = 1000;
    p.times1 = p.times2 = 1;
    p.timerWord = 0x0000C3A0;
    p.codesPerMV = codes;
    return p;
}

SweepParameters cyclic(int segments, bool up = true) {
    SweepParameters s;
    s.initial = 0;
    s.final = 0;
    s.upper = 1000;
    s.lower = -1000;
    s.scanRate = 100;
    s.sweepUp = up;
    s.middleRepeats = segments - 2;
    return s;
}

SweepGeometry geometryOf(const SweepProgram& p, int segments, std::int64_t times, std::int32_t codes = kCodes) {
    SweepGeometry g;
    g.segPoints = p.segPoints;
    g.segStart = p.segStart;
    g.segStepA = p.segStepA;
    g.segStepB = p.segStepB;
    g.segments = segments;
    g.codesPerMV = codes;
    g.times = times;
    return g;
}

TEST(SweepTest, CyclicSweepAtOneHundredMillivoltsPerSecond) {
    const SweepProgram p = computeSweep(cyclic(3), defaultPacing());
    EXPECT_EQ(p.startCode, 0);
    EXPECT_EQ(p.stepA, 838);
    EXPECT_EQ(p.stepB, 838);
    EXPECT_EQ(p.segPoints[0], 500);
    EXPECT_EQ(p.segPoints[1], 1000);
    EXPECT_EQ(p.segStart[1], 1000 * kCodes);  // the upper vertex
    EXPECT_EQ(p.segStepA[0], 838);
    EXPECT_EQ(p.segStepA[1], -838);
    // One middle run (odd): the last segment goes up again from the lower vertex to the final potential.
    EXPECT_EQ(p.segStepA[2], 838);
    EXPECT_EQ(p.segStart[2], -1000 * kCodes);
    EXPECT_EQ(p.segPoints[2], 500);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.segTimerWord[static_cast<std::size_t>(i)], 0x0000C3A0u);
        EXPECT_EQ(p.segCountA[static_cast<std::size_t>(i)], 1);
    }
}

struct ProgramCase {
    const char* name;
    SweepParameters sweep;
    int segments;
    std::array<std::int64_t, 3> points;
    std::array<std::int32_t, 3> startMV;  // segment starts in mV
    std::array<int, 3> direction;         // sign of each segment's steps
    std::array<bool, 3> sent;
};

TEST(SweepTest, ProgrammesOfTheUsualSweeps) {
    SweepParameters down = cyclic(3, false);
    SweepParameters even = cyclic(4);
    even.final = 500;
    SweepParameters linear;
    linear.initial = 0;
    linear.final = 1000;
    linear.upper = 1000;
    linear.lower = 0;
    linear.scanRate = 100;
    linear.sweepUp = true;
    linear.middleRepeats = -1;
    SweepParameters atVertex = cyclic(3);
    atVertex.initial = 1000;  // already at the vertex the sweep goes to first
    const ProgramCase cases[] = {
        {"cyclic down", down, 3, {500, 1000, 500}, {0, -1000, 1000}, {-1, 1, -1}, {true, true, true}},
        {"two segments", cyclic(2), 2, {500, 1000, 500}, {0, 1000, 1000}, {1, -1, -1}, {true, false, true}},
        {"even middle", even, 4, {500, 1000, 250}, {0, 1000, 1000}, {1, -1, -1}, {true, true, true}},
        {"one segment", linear, 1, {500, 500, 0}, {0, 1000, 1000}, {1, -1, -1}, {true, false, false}},
        {"first segment empty", atVertex, 3, {0, 1000, 500}, {1000, 1000, -1000}, {1, -1, 1}, {false, true, true}},
    };
    for (const ProgramCase& c : cases) {
        const SweepProgram p = computeSweep(c.sweep, defaultPacing());
        const SegmentsToSend s = segmentsToSend(p, c.segments);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(p.segPoints[i], c.points[i]) << c.name << " segment " << i;
            EXPECT_EQ(p.segStart[i], c.startMV[i] * kCodes) << c.name << " segment " << i;
            EXPECT_EQ(p.segStepA[i], c.direction[i] * 838) << c.name << " segment " << i;
            EXPECT_EQ(s.send[i], c.sent[i]) << c.name << " segment " << i;
        }
        EXPECT_EQ(s.tooLong, -1) << c.name;
    }
}

TEST(SweepTest, StartCodesKeepTheirLowThirtyTwoBits) {
    SweepPacing pacing = defaultPacing(1 << 20);
    SweepParameters s = cyclic(3);
    s.upper = 9000;
    s.lower = -9000;
    const SweepProgram p = computeSweep(s, pacing);
    const std::int64_t exact = static_cast<std::int64_t>(p.segPoints[0]) * (p.segStepA[0] + p.segStepB[0]);
    EXPECT_EQ(p.segStart[1], static_cast<std::int32_t>(static_cast<std::uint32_t>(exact)));
}

TEST(SweepTest, SegmentsLongerThanTheInstrumentHoldsAreNamed) {
    SweepParameters s = cyclic(3);
    s.scanRate = 1;  // 50000 points to the vertex, 100000 between the vertices
    EXPECT_EQ(segmentsToSend(computeSweep(s, defaultPacing()), 3).tooLong, 1);
    s.scanRate = 0.5L;
    EXPECT_EQ(segmentsToSend(computeSweep(s, defaultPacing()), 3).tooLong, 0);
    EXPECT_EQ(segmentsToSend(computeSweep(s, defaultPacing()), 1).tooLong, 0);
}

TEST(SweepTest, ScanRateSetsTheIntervalAndStep) {
    EXPECT_EQ(daIntervalForScanRate(20), 50000);
    EXPECT_EQ(daIntervalForScanRate(20.5L), 10000);
    EXPECT_EQ(daIntervalForScanRate(100), 10000);
    EXPECT_EQ(daIntervalForScanRate(500), 2000);
    EXPECT_EQ(daIntervalForScanRate(501), 1000);
    EXPECT_EQ(stepForScanRate(2000, 200), 400);
    EXPECT_EQ(stepForScanRate(1000, 2.5L), 2);   // 2.5 -> 2, ties to even
    EXPECT_EQ(stepForScanRate(1000, 3.5L), 4);
    EXPECT_EQ(parseScanRate("200"), 200.0L);
    EXPECT_EQ(parseScanRate(" 12.5 "), 12.5L);
    EXPECT_FALSE(parseScanRate("abc").has_value());
    EXPECT_FALSE(parseScanRate("").has_value());
    EXPECT_FALSE(parseScanRate("12x").has_value());
}

// The potential of the samples that end each segment must be the programme's own level there.
TEST(SweepTest, ReconstructedPotentialMeetsEveryVertex) {
    struct Case {
        const char* name;
        SweepParameters sweep;
        int segments;
        std::int64_t P;
        bool quarter;
        std::int64_t times;
        std::array<double, 4> ends;  // mV at the end of segments 0, 1, 2 and 3 (or where it stays)
    };
    SweepParameters down = cyclic(4, false);
    const Case cases[] = {
        {"mode 3 up", cyclic(4), 4, 2, true, 2, {1000, -1000, 1000, 1000}},
        {"mode 3 down", down, 4, 2, true, 2, {-1000, 1000, -1000, -1000}},
        {"mode 1", cyclic(4), 4, 2, false, 2, {1000, -1000, 1000, 1000}},
    };
    for (const Case& c : cases) {
        const SweepProgram p = computeSweep(c.sweep, defaultPacing());
        const SweepGeometry g = geometryOf(p, c.segments, c.times);
        const std::int64_t L1 = p.segPoints[0] * c.P, L2 = p.segPoints[1] * c.P;
        const std::int64_t ends[] = {L1, L1 + L2, L1 + 2 * L2};
        for (int k = 0; k < 3; ++k) {
            // A segment's last sample is counted into the next segment, where it is that segment's
            // starting level: the same potential either way.
            const int s = segmentOfSample(g, ends[k], c.P);
            EXPECT_EQ(s, std::min(k == 0 ? 0 : k + 1, c.segments - 1)) << c.name << " end " << k;
            EXPECT_NEAR(static_cast<double>(potentialOfSample(g, ends[k], s, c.P, c.quarter)),
                        c.ends[static_cast<std::size_t>(k)], 1e-9)
                << c.name << " end " << k;
        }
        // The first sample of the middle segment is one step down from the vertex.
        const int s1 = segmentOfSample(g, L1 + 1, c.P);
        EXPECT_EQ(s1, 1);
        EXPECT_NEAR(static_cast<double>(potentialOfSample(g, L1 + 1, s1, c.P, c.quarter)),
                    c.ends[0] - (c.sweep.sweepUp ? 1.0 : -1.0), 1e-9)
            << c.name;
    }
}

TEST(SweepTest, StoredPointsCountSegmentZeroBelowL1) {
    const SweepProgram p = computeSweep(cyclic(3), defaultPacing());
    const SweepGeometry g = geometryOf(p, 3, 2);
    EXPECT_EQ(segmentOfSample(g, 1000, 2), 0);
    EXPECT_EQ(segmentOfSample(g, 1000, 2, true), 1);
    EXPECT_EQ(segmentOfSample(g, 999, 2, true), 0);
    EXPECT_EQ(segmentOfSample(g, 100000, 2), 2);  // clamped to the last segment
}

}  // namespace
}  // namespace halvex

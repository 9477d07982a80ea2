// The automatic peak search, the scan direction, the baselines, the manual measurement and the texts of
// the peak list, on curves made here point by point.

#include "analysis/peaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace halvex::analysis {
namespace {

struct Curve {
    std::vector<double> x, y;
    CurveView view() const { return {x, y}; }
};

// A differential-pulse-like curve: a Gaussian peak of `height` at 0.1 V (width 30 mV) on the parabola
// 1 + 2 E^2, whose valley at 0 V lies before the peak; 1 mV a point from -0.5 to 0.5 V.
Curve pulsePeak(double height, std::size_t points = 1001, double from = -0.5, double to = 0.5) {
    Curve c;
    for (std::size_t i = 0; i < points; ++i) {
        const double e = from + (to - from) * static_cast<double>(i) / static_cast<double>(points - 1);
        c.x.push_back(e);
        c.y.push_back(1 + 2 * e * e + height * std::exp(-std::pow((e - 0.1) / 0.03, 2)));
    }
    return c;
}

TEST(SmoothingLevel, PointsInTenMillivoltsTiesToEven) {
    const struct {
        std::size_t points;
        double span;
        int level;
    } cases[] = {{1001, 1.0, 10}, {50, 1.0, 0},  {150, 1.0, 2},
                 {250, 1.0, 2},   {350, 1.0, 4}, {2500, -1.0, 25}};
    for (const auto& c : cases) {
        std::vector<double> x(c.points);
        for (std::size_t i = 0; i < c.points; ++i)
            x[i] = c.span * static_cast<double>(i) / static_cast<double>(c.points - 1);
        EXPECT_EQ(smoothingLevel(x), c.level) << c.points << " points over " << c.span << " V";
    }
}

TEST(SmoothingLevel, ACurveWithoutPotentialSpanGivesNoLevelAndSaysWhy) {
    std::string error;
    EXPECT_EQ(smoothingLevel(std::vector<double>(30, 0.25), &error), std::nullopt);
    EXPECT_EQ(error.substr(0, error.find('\n')), "Floating point division by zero");
    PeakTable table;
    const Curve flat{std::vector<double>(30, 0.25), std::vector<double>(30, 1.0)};
    const SearchResult r = findpeakCV(flat.view(), 0, 1, true, table);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_FALSE(r.error.empty());
}

TEST(FindPeak, ShortOrSparseCurvesGiveNoPeaks) {
    const struct {
        const char* name;
        std::size_t points;
        double from, to;
        bool found;
    } cases[] = {
        {"21 points", 21, 0.05, 0.15, false},
        {"50 points per volt", 50, -0.5, 0.5, false},
        {"dense", 1001, -0.5, 0.5, true},
    };
    for (const auto& c : cases) {
        PeakTable table;
        const Curve curve = pulsePeak(5, c.points, c.from, c.to);
        const SearchResult r = findpeakCV(curve.view(), 0, 1, true, table);
        EXPECT_EQ(!r.lines.empty(), c.found) << c.name;
        EXPECT_TRUE(r.error.empty());
    }
}

TEST(FindPeak, APulsePeakStandsOnItsValleyAndOneUnderATenthOfItsBaseIsDropped) {
    PeakTable table;
    const Curve tall = pulsePeak(5);
    const SearchResult r = findpeakCV(tall.view(), 2, 1, true, table);
    ASSERT_EQ(r.lines.size(), 1u);
    const peak& p = table.at(2, 0);
    EXPECT_EQ(p.valid, 1);
    EXPECT_EQ(p.seriesIndex, 2);
    EXPECT_NEAR(p.peakX, 0.1, 0.002);
    EXPECT_NEAR(p.baseX, 0.0, 0.01);
    EXPECT_EQ(p.baseSlope, 0);
    // The top is read on the curve smoothed at the search's level, 10 points each side: a mean over l
    // points each side takes about l (l + 1) / 3 / w^2 off the top of exp(-(E/w)^2), w = 30 points here,
    // 4 % for l = 10 (to second order in l / w: the rest is within 0.01); the parabola adds 0.02 between
    // the valley and the peak.
    EXPECT_NEAR(p.height, 5 * (1 - 110.0 / 2700) + 0.02, 0.01);
    EXPECT_EQ(r.lines[0].substr(0, 16), "PeakA[2,0]:X=0.1");

    PeakTable low;
    const Curve small = pulsePeak(0.05);
    const SearchResult dropped = findpeakCV(small.view(), 0, 1, true, low);
    EXPECT_TRUE(dropped.lines.empty());
    EXPECT_EQ(low.at(0, 0).valid, 0);
    EXPECT_LT(std::fabs(low.at(0, 0).height), std::fabs(low.at(0, 0).baseY) / 10);
}

// A sweep peak as a reversible couple gives it, without noise: the Nernst fraction of the couple at
// 0.5 V times a decay of 100 mV, 30 high on a flat 1, 0.4 mV a point from 0 to 1 V. Its top and height
// are read on its 10 mV moving average, which lowers the top of this asymmetric peak by about 1 % and
// moves it by a millivolt or two towards the tail.
TEST(FindPeak, ASweepPeakIsMeasuredAtItsSmoothedTopAboveItsFlatStart) {
    Curve c;
    for (int i = 0; i <= 2500; ++i) {
        const double e = 0.0004 * i;
        c.x.push_back(e);
        c.y.push_back(1 + 30 / (1 + std::exp(-(e - 0.5) / 0.0257)) * std::exp(-(e - 0.5) / 0.1));
    }
    const std::vector<double> w = smoothed(c.y, 25);  // 25 points in 10 mV
    const auto top = static_cast<std::size_t>(std::max_element(w.begin(), w.end()) - w.begin());
    PeakTable table;
    const SearchResult r = findpeakCV(c.view(), 0, 1, false, table);
    ASSERT_EQ(r.lines.size(), 1u);
    const peak& p = table.at(0, 0);
    ASSERT_EQ(p.valid, 1);
    EXPECT_NEAR(p.peakX, c.x[top], 0.0004);
    EXPECT_LT(p.baseX, 0.3);
    EXPECT_NEAR(p.height, w[top] - 1, 0.001 * (w[top] - 1));
    // About a percent under the curve's own top.
    const double own = *std::max_element(c.y.begin(), c.y.end()) - 1;
    EXPECT_NEAR(p.height / own, 0.99, 0.01);
}

// The forward sweep of a measured voltammogram whose moving average is exactly level over its top: both
// ends of the differences' window hold the same codes there, so D runs + + 0 - - - rather than
// + + - - -. The anodic peak is found all the same, at its smoothed top above its start.
TEST(FindPeak, ASweepPeakWhoseSmoothedTopIsLevelIsFound) {
    static constexpr int codes[] = {
#include "tests/analysis/level_top_sweep.inc"
    };
    constexpr double code = 1000.0 / 65536.0;  // uA
    Curve c;
    for (std::size_t i = 0; i < std::size(codes); ++i) {
        c.x.push_back(0.0004 * static_cast<double>(i + 1));
        c.y.push_back(codes[i] * code);
    }
    PeakTable table;
    const SearchResult r = findpeakCV(c.view(), 0, 1, false, table);
    ASSERT_EQ(r.lines.size(), 1u);
    const peak& p = table.at(0, 0);
    ASSERT_EQ(p.valid, 1);
    const std::vector<double> w = smoothed(c.y, *smoothingLevel(c.x));
    const auto top = std::max_element(w.begin(), w.end());
    // On the level stretch of the smoothed top, whose first point max_element gives.
    EXPECT_NEAR(p.peakX, c.x[static_cast<std::size_t>(top - w.begin())], 0.001);
    EXPECT_NEAR(p.height, *top - c.y[0], 0.002 * (*top - c.y[0]));
    EXPECT_LT(p.baseX, 0.1);
}

// A pulse peak of 5 in converter codes of 1000/65536 on 1 + 30 |E - E0|, symmetric about E0 = 0.1005 V,
// half-way between two points: its smoothed differences are exactly 0 at the top. Found as a maximum,
// and upside down as a minimum, at the top (the V's slope keeps the valleys beside it clear of level
// stretches of equal codes).
TEST(FindPeak, APeakWhoseDifferencesAreExactlyZeroAtTheTopIsFoundBothWays) {
    constexpr double code = 1000.0 / 65536.0;
    for (const int dir : {1, 0}) {
        const double sign = dir == 1 ? 1.0 : -1.0;
        Curve c;
        for (int i = 0; i <= 1000; ++i) {
            const double e = -0.5 + 0.001 * i, u = e - 0.1005;
            c.x.push_back(e);
            c.y.push_back(sign *
                          std::round((1 + 30 * std::fabs(u) + 5 * std::exp(-std::pow(u / 0.03, 2))) / code) *
                          code);
        }
        PeakTable table;
        const SearchResult r = findpeakCV(c.view(), 0, dir, true, table);
        ASSERT_EQ(r.lines.size(), 1u) << dir;
        const peak& p = table.at(0, 0);
        EXPECT_NEAR(p.peakX, 0.1005, 0.001) << dir;
        // Above the flat baseline through the valleys either side (about 3 up the V).
        EXPECT_GT(sign * p.height, 3) << dir;
    }
}

// A clean pulse curve in converter codes: a charging current decaying to exactly 0 within 60 mV, then
// 0 to the last bit up to a peak of 5 at 0.3 V. The long level stretch between the two is a plateau,
// not the bottom of a valley: a search for minima finds nothing there.
TEST(FindPeak, ALevelStretchWiderThanTenMillivoltsIsNoTurn) {
    constexpr double code = 1000.0 / 65536.0;
    Curve c;
    for (int i = 0; i <= 1000; ++i) {
        const double e = 0.001 * i;
        c.x.push_back(e);
        const double charging = e < 0.06 ? 2 * (0.06 - e) / 0.06 : 0.0;
        c.y.push_back(std::round((charging + 5 * std::exp(-std::pow((e - 0.3) / 0.03, 2))) / code) * code);
    }
    PeakTable table;
    const SearchResult r = findpeakCV(c.view(), 0, 0, true, table);
    EXPECT_TRUE(r.lines.empty()) << r.lines[0];
}

// A small pulse peak (dropped: under a tenth of its base current of about 4) at -0.2 V before a tall
// one at 0.2 V, on 3 + 1 + 2 E^2; and the same curve upside down for minima.
TEST(FindPeak, AMaximumDroppedKeepsItsSlotAMinimumDroppedGivesItUp) {
    Curve c;
    for (int i = 0; i <= 1000; ++i) {
        const double e = -0.5 + 0.001 * i;
        c.x.push_back(e);
        c.y.push_back(4 + 2 * e * e + 0.05 * std::exp(-std::pow((e + 0.2) / 0.03, 2)) +
                      5 * std::exp(-std::pow((e - 0.2) / 0.03, 2)));
    }
    const struct {
        int dir;
        double sign;
        const char* line;  // the one line of the peak list
        int slot;          // where the tall peak's record went
    } cases[] = {{1, 1.0, "PeakA[0,1]:X=0.2000", 1}, {0, -1.0, "PeakC[0,0]:X=0.2000", 0}};
    for (const auto& k : cases) {
        Curve signed_ = c;
        for (double& y : signed_.y) y *= k.sign;
        PeakTable table;
        const SearchResult r = findpeakCV(signed_.view(), 0, k.dir, true, table);
        ASSERT_EQ(r.lines.size(), 1u) << k.dir;
        EXPECT_EQ(r.lines[0].substr(0, 19), k.line);
        EXPECT_EQ(r.foundSlots, std::vector<int>{k.slot});
        EXPECT_EQ(table.at(0, k.slot).valid, 1);
        if (k.dir == 1) {
            // The dropped candidate stays in slot 0, not in use.
            EXPECT_EQ(table.at(0, 0).valid, 0);
            // The slope under it and the smoothing move its top.
            EXPECT_NEAR(table.at(0, 0).peakX, -0.2, 0.015);
        }
    }
}

// Seeded white noise of 0.01 on a zero current, with one peak of 5 at 0.3 V: the ripples the smoothing
// leaves pass the tenth-of-the-base rule (the base is near zero) but not the noise floor, and they take
// no slot, so the peak is number 0.
TEST(FindPeak, RipplesWithinTheNoiseAreNoPeaksAndTakeNoSlot) {
    std::mt19937_64 random(20);
    std::normal_distribution<double> noise(0, 0.01);
    Curve c;
    for (int i = 0; i <= 2000; ++i) {
        const double e = 0.0005 * i;
        c.x.push_back(e);
        c.y.push_back(5 * std::exp(-std::pow((e - 0.3) / 0.03, 2)) + noise(random));
    }
    EXPECT_NEAR(curveNoise(c.y, smoothed(c.y, 20)), 0.01, 0.003);  // the peak bends it a little
    for (const bool pulse : {true, false}) {
        PeakTable table;
        const SearchResult r = findpeakCV(c.view(), 0, 1, pulse, table);
        ASSERT_EQ(r.lines.size(), 1u)
            << pulse << (r.lines.empty() ? "" : r.lines[0]) << (r.lines.size() > 1 ? r.lines[1] : "");
        EXPECT_EQ(r.lines[0].substr(0, 19), "PeakA[0,0]:X=0.3000") << r.lines[0];
    }
}

// Scans recorded from high to low potential. They are searched in ascending potential: a pulse peak (a
// minimum between two hills) gives the peak of the same points recorded upwards, at the same place and
// height and against the same baseline, only with the recorded indexes. A sweep's cathodic peak (a
// reduction's minimum near 0.21 V on a sloping background) with no inflection to stand on is measured
// from its foot, the stretch the sweep ran through before it: here the higher potentials, so that it
// stands on the background (the depth below it is the reduction's own current).
TEST(FindPeak, AReverseSweepIsSearchedInAscendingPotentialAndMeasuredFromItsFoot) {
    Curve sweep = pulsePeak(5);
    for (double& y : sweep.y) y = -y;
    Curve reduction;
    double depth = 0;
    for (int i = 0; i <= 2000; ++i) {
        const double e = -0.2 + 0.0005 * i;
        reduction.x.push_back(e);
        const double own = 25 / (1 + std::exp((e - 0.23) / 0.0257)) * std::exp((e - 0.23) / 0.08);
        depth = std::max(depth, own);
        reduction.y.push_back(2 + 3 * e - own);
    }
    for (const bool pulse : {true, false}) {
        SCOPED_TRACE(pulse ? "pulse" : "sweep");
        const Curve& up = pulse ? sweep : reduction;
        Curve down = up;
        std::reverse(down.x.begin(), down.x.end());
        std::reverse(down.y.begin(), down.y.end());
        const auto last = static_cast<std::int32_t>(up.x.size() - 1);
        PeakTable ascending, recorded;
        const SearchResult a = findpeakCV(up.view(), 1, 0, pulse, ascending);
        const SearchResult r = findpeakCV(down.view(), 1, 0, pulse, recorded);
        ASSERT_EQ(r.lines.size(), 1u);
        const peak& p = recorded.at(1, 0);
        EXPECT_EQ(down.x[static_cast<std::size_t>(p.peakIndex)], p.peakX);
        EXPECT_EQ(down.x[static_cast<std::size_t>(p.baseIndex)], p.baseX);
        if (pulse) {
            const peak& q = ascending.at(1, 0);
            EXPECT_EQ(r.lines, a.lines);
            EXPECT_EQ(p.peakX, q.peakX);
            EXPECT_EQ(p.height, q.height);
            EXPECT_EQ(p.baseX, q.baseX);
            EXPECT_EQ(p.peakIndex, last - q.peakIndex);
            EXPECT_EQ(p.baseIndex, last - q.baseIndex);
        } else {
            EXPECT_GT(p.baseX, p.peakX + 0.2);
            EXPECT_NEAR(p.peakX, 0.21, 0.005);
            // On the 10 mV moving average, about a percent under the depth below the background.
            EXPECT_NEAR(-p.height, depth, 0.015 * depth);
        }
    }
}

TEST(FindPeak, RowsBeyondTheTableAreNotSearched) {
    PeakTable table;
    const Curve c = pulsePeak(5);
    EXPECT_TRUE(findpeakCV(c.view(), kPeakRows, 1, true, table).lines.empty());
    EXPECT_FALSE(findpeakCV(c.view(), kPeakRows - 1, 1, true, table).lines.empty());
    table.clear();
    EXPECT_TRUE(table.validPeaks().empty());
}

TEST(ScanDirection, OneCurveByItsPotentialsTwoByWhereTheyMeet) {
    const std::vector<double> up{0, 0.5, 1}, down{1, 0.5, 0};
    const std::vector<double> anodic{0, 5, 10}, cathodic{10, -5, -8}, sortedBack{-8, -5, 10};
    const std::vector<double> negative{0, -5, -10}, back{-10, 5, 8};
    const struct {
        const char* name;
        std::vector<CurveView> curves;
        std::optional<double> initial, final;
        int expected;
    } cases[] = {
        {"none", {}, {}, {}, 0},
        {"one, initial below final", {{up, anodic}}, -200, 600, 4},
        {"one, initial above final", {{up, anodic}}, 600, -200, 3},
        {"one, no summary: its own potentials", {{down, anodic}}, {}, {}, 3},
        // Forward sweep up then back down: the two meet at their highest potential.
        {"two, first sweep positive", {{up, anodic}, {down, cathodic}}, {}, {}, 4},
        // As a chart sorted by potential holds them: both rising, meeting at their last points.
        {"two, sorted", {{up, anodic}, {up, sortedBack}}, {}, {}, 4},
        {"two, first sweep negative", {{down, negative}, {up, back}}, {}, {}, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(scandirection(c.curves, c.initial, c.final), c.expected) << c.name;
}

TEST(PeakDirection, EvenAndOddSeriesByTheScanDirection) {
    EXPECT_EQ(peakdir(4, 0), 1);
    EXPECT_EQ(peakdir(4, 1), 0);
    EXPECT_EQ(peakdir(3, 0), 0);
    EXPECT_EQ(peakdir(3, 3), 1);
    EXPECT_EQ(peakdir(0, 0), 0);
}

TEST(ManualPeak, TheLargestDistanceFromTheLineBetweenTheMarks) {
    const std::vector<double> x{0, 1, 2, 3, 4, 5};
    const std::vector<double> y{0, 1, 5, 3, 2, 5};
    // Line from (0, 0) to (5, 5): residuals 0, 0, 3, 0, -2, 0.
    for (const auto& [a, b] : {std::pair{0, 5}, std::pair{5, 0}}) {
        const auto m = manualPeak({x, y}, a, b);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->index, 2);
        EXPECT_DOUBLE_EQ(m->residual, 3);
    }
    // A dip deeper than any hump is the peak (a minimum).
    const std::vector<double> dip{0, 1, 2, -4, 4, 5};
    EXPECT_EQ(manualPeak({x, dip}, 0, 5)->index, 3);
    EXPECT_FALSE(manualPeak({x, y}, 3, 3));
    EXPECT_FALSE(manualPeak({x, y}, 0, 6));
}

TEST(PeakTexts, FixedPointOfFourDecimalsAndTheExponentForm) {
    peak p;
    p.seriesIndex = 1;
    p.peakX = 0.53;
    p.height = 25.123456;
    EXPECT_EQ(autoPeakText(p, 0, 1), "PeakA[1,0]:X=0.5300; Y=25.1235");
    p.peakX = -0.47;
    p.height = -1.5;
    EXPECT_EQ(autoPeakText(p, 3, 0), "PeakC[1,3]:X=-0.4700; Y=-1.5000");
    p.peakName = "Cd";
    p.concUnit = "ppb";
    p.concentration = 12.5;
    p.standardPoints = 3;
    EXPECT_EQ(autoPeakText(p, 3, 0), "PeakC[1,3]:X=-0.4700; Y=-1.5000 Cd C=12.5000ppb");
    p.standardPoints = 1;
    EXPECT_EQ(autoPeakText(p, 3, 0),
              "PeakC[1,3]:X=-0.4700; Y=-1.5000 Cd C=? (the standard curve has fewer than 2 points)");
    EXPECT_EQ(fixed4(0), "0.0000");
    EXPECT_EQ(fixed4(1.5), "1.5000");
    EXPECT_EQ(manualPeakText(0.25, 1.234e-5), "Peak: X=0.2500; Y=  1.2340E-05");
    EXPECT_EQ(exponent12(-3.0), " -3.0000E+00");
}

}  // namespace
}  // namespace halvex::analysis

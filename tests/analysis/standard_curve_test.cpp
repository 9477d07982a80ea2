// Standard curves: their lines and files, the calibration pairs with gaps, the least-squares line, the
// correlation coefficient, the detection limits, and the lookup of a peak against the five curves.

#include "analysis/standard_curve.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

namespace halvex::analysis {
namespace {

StandardCurve curveOf(const std::string& name, const std::string& e,
                      const std::vector<std::pair<std::string, std::string>>& pairs) {
    StandardCurve c = StandardCurve::defaults();
    c.setValue("PeakName", name);
    c.setValue("PeakE(V)", e);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        c.setValue("C" + std::to_string(k + 1), pairs[k].first);
        c.setValue("I" + std::to_string(k + 1), pairs[k].second);
    }
    return c;
}

TEST(StandardCurve, DefaultsInTheirOrderAndTheFileNameFollowsTheProject) {
    const StandardCurve c = StandardCurve::defaults();
    ASSERT_EQ(c.lines.size(), 14u);
    EXPECT_EQ(formatStandardCurve(c).substr(0, 44), "PeakName=\r\nPeakE(V)=0\r\nCUnit=ppb\r\nIUnit=uA\r\n");
    EXPECT_EQ(c.lines[4].first, "C1");
    EXPECT_EQ(c.lines[13].first, "I5");
    EXPECT_EQ(standardCurveFileName("/data/lead.prj", 3), "/data/lead.prjStandardcurve3");
}

TEST(StandardCurve, AFileIsWrittenWholeAndReadBackWithEitherLineEnd) {
    const auto folder = std::filesystem::temp_directory_path() / "halvex_standard_curve_test";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "pStandardcurve1").string();
    const StandardCurve c = curveOf("Pb", "-0.45", {{"1", "2.5"}, {"2", "5.1"}});
    ASSERT_TRUE(writeStandardCurve(path, c));
    EXPECT_EQ(readStandardCurve(path), c);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    {
        std::ofstream unix(path, std::ios::binary);
        unix << "PeakName=Zn\nPeakE(V)=-1.0\n";
    }
    const auto read = readStandardCurve(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value("PeakName"), "Zn");
    EXPECT_EQ(read->value("PeakE(V)"), "-1.0");
    EXPECT_FALSE(readStandardCurve((folder / "none").string()));
    // A FIFO in place of a curve is refused at once, not waited on for a writer.
    const std::string fifo = (folder / "pStandardcurve2").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(readStandardCurve(fifo, &error));
    EXPECT_EQ(error, "The standard curve " + fifo + " is not a regular file.");
    EXPECT_FALSE(writeStandardCurve((folder / "missing" / "x").string(), c));
    std::filesystem::remove_all(folder);
}

TEST(StandardCurve, TwoPairsGiveSlopeTwoThroughZeroAndCorrelationOne) {
    const CalibrationPairs p = calibrationPairs(curveOf("Cd", "-0.6", {{"1", "2"}, {"2", "4"}}));
    ASSERT_EQ(p.size(), 2u);
    const auto fit = fitLine(p.concentration, p.current);
    ASSERT_TRUE(fit);
    EXPECT_DOUBLE_EQ(fit->slope, 2);
    EXPECT_DOUBLE_EQ(fit->intercept, 0);
    EXPECT_EQ(correlationLine(correlation(p.concentration, p.current)), "Correlation coefficient=1.0000");
    // Two points leave no freedom for a residual deviation.
    EXPECT_FALSE(detectionLimits(p));
}

TEST(StandardCurve, EmptyEntriesBelowTheLastCurrentAreSkippedAndNamed) {
    const struct {
        std::vector<std::pair<std::string, std::string>> pairs;
        std::size_t used;
        int highest;
        std::vector<int> skipped;
    } cases[] = {
        {{{"1", "2"}, {"", ""}, {"3", "6"}}, 2, 3, {2}},
        {{{"1", "2"}, {"2", ""}, {"3", "6"}, {"4", ""}}, 2, 3, {2}},
        {{{"1", "2"}, {"x", "4"}}, 1, 2, {2}},
        {{{"5", ""}}, 0, 0, {}},
    };
    for (const auto& c : cases) {
        const CalibrationPairs p = calibrationPairs(curveOf("Cd", "-0.6", c.pairs));
        EXPECT_EQ(p.size(), c.used);
        EXPECT_EQ(p.highest, c.highest);
        EXPECT_EQ(p.skipped, c.skipped);
    }
}

TEST(StandardCurve, FitOfEqualConcentrationsAndTheCorrelationOfOnePoint) {
    EXPECT_FALSE(fitLine({1}, {2}));
    const auto flat = fitLine({3, 3, 3}, {1, 2, 3});
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->slope, 1);
    EXPECT_EQ(flat->intercept, 0);
    EXPECT_EQ(correlation({1}, {2}), 1);
    EXPECT_NEAR(correlation({1, 2, 3}, {3, 2, 1}), -1, 1e-15);
}

TEST(StandardCurve, DetectionLimitsFromTheResidualDeviation) {
    // I = 2 C with residuals +0.1, -0.2, +0.1 about the fitted line (computed by hand: the fit of
    // (1, 2.1), (2, 3.8), (3, 6.1) is I = 2 C - 0.0333, residuals 0.1333, -0.1667, 0.0333... ).
    CalibrationPairs p;
    p.concentration = {1, 2, 3};
    p.current = {2.1, 3.8, 6.1};
    const auto limits = detectionLimits(p);
    ASSERT_TRUE(limits);
    const auto fit = fitLine(p.concentration, p.current);
    double ss = 0;
    for (int k = 0; k < 3; ++k) {
        const double r = p.current[k] - fit->slope * p.concentration[k] - fit->intercept;
        ss += r * r;
    }
    const double s = std::sqrt(ss / 1);
    EXPECT_DOUBLE_EQ(limits->residualDeviation, s);
    EXPECT_DOUBLE_EQ(limits->detection, 3 * s / 2);
    EXPECT_DOUBLE_EQ(limits->quantification, 10 * s / 2);
}

TEST(MeasurePeak, TheNearestCurveWithinATenthOfAVoltNamesThePeak) {
    std::map<int, StandardCurve> curves{
        {1, curveOf("Zn", "-0.95", {{"1", "2"}, {"2", "4"}})},
        {2, curveOf("", "-1.0", {})},
        {3, curveOf("Cd", "-1.02", {{"10", "1"}, {"20", "2"}, {"30", "3"}})},
    };
    const auto lookup = [&](int n) { return curves.count(n) ? curves.at(n) : StandardCurve::defaults(); };
    peak p;
    p.peakX = -1.0;
    p.height = 1.5;
    measurepeak(p, lookup);
    EXPECT_EQ(p.peakName, "Cd");
    EXPECT_EQ(p.concUnit, "ppb");
    EXPECT_EQ(p.standardPoints, 3);
    EXPECT_NEAR(p.concentration, 15, 1e-12);  // C = 10 I

    // 0.1 V from every curve: no name, and so no concentration text.
    curves[3] = curveOf("Cd", "-0.9", {{"10", "1"}, {"20", "2"}});
    curves[1] = curveOf("Zn", "-0.9", {{"1", "2"}, {"2", "4"}});
    p.peakX = -1.0;
    measurepeak(p, lookup);
    EXPECT_EQ(p.peakName, "");
    EXPECT_EQ(autoPeakText(p, 0, 0).find(" C="), std::string::npos);

    // Curve 1 undefined: nothing matches, however close another curve lies.
    curves[1] = StandardCurve::defaults();
    curves[3] = curveOf("Cd", "-1.0", {{"10", "1"}, {"20", "2"}});
    measurepeak(p, lookup);
    EXPECT_EQ(p.peakName, "");

    // A match with a single pair: named, but no concentration.
    curves[1] = curveOf("Zn", "-1.0", {{"1", "2"}});
    measurepeak(p, lookup);
    EXPECT_EQ(p.peakName, "Zn");
    EXPECT_EQ(p.standardPoints, 1);

    // Curve 1 named but its potential no number: it matches nothing, and a curve near the peak still
    // does.
    curves[1] = curveOf("Zn", "about -1", {{"1", "2"}, {"2", "4"}});
    curves[3] = curveOf("Cd", "-1.05", {{"10", "1"}, {"20", "2"}});
    measurepeak(p, lookup);
    EXPECT_EQ(p.peakName, "Cd");
    EXPECT_NEAR(p.concentration, 15, 1e-12);
}

}  // namespace
}  // namespace halvex::analysis

// The Tafel fit on polarisation curves made from the mixed-potential equation itself.

#include "analysis/tafel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvex::analysis {
namespace {

// The two lists are parallel: e[n] is the potential in volts at which current i[n] flows, so they
// must keep equal lengths.
struct Polarisation {
    std::vector<double> e, i;
};

// i = icorr (10^(eta/ba) - 10^(-eta/bc)) + offset from ecorr - 0.3 to ecorr + 0.3 V, 1 mV a point.
Polarisation polarisation(double ecorr, double icorr, double ba, double bc, double offset, bool magnitude) {
    Polarisation p;
    for (int k = -300; k <= 300; ++k) {
        const double eta = k * 1e-3;
        // At eta = 0 both powers are 1 and cancel, leaving just the offset.
        double i = icorr * (std::pow(10.0, eta / ba) - std::pow(10.0, -eta / bc)) + offset;
        p.e.push_back(ecorr + eta);
        // Taking the magnitude folds the negative cathodic branch upwards, so the sign no longer
        // tells the branches apart.
        p.i.push_back(magnitude ? std::fabs(i) : i);
    }
    return p;
}

TEST(Tafel, TheFourParametersOfTheCurveComeBack) {
    const struct {
        double ecorr, icorr, ba, bc, offset;
        bool magnitude;
    } cases[] = {
        {-0.5, 10, 0.060, 0.120, 0, true},
        {-0.5, 10, 0.060, 0.120, 0, false},
        {0.1, 0.5, 0.040, 0.200, 0.02, true},
    };
    for (const auto& c : cases) {
        const Polarisation p = polarisation(c.ecorr, c.icorr, c.ba, c.bc, c.offset, c.magnitude);
        std::string error;
        const auto fit = fitTafel(p.e, p.i, &error);
        // A failed assertion leaves the whole test, so fit is not dereferenced when empty.
        ASSERT_TRUE(fit) << error;
        // In the third case the offset of 0.02 moves the zero crossing about 0.6 mV below Ecorr,
        // more than this tolerance, so taking the crossing for Ecorr would fail.
        EXPECT_NEAR(fit->corrosionPotential, c.ecorr, 1e-4);
        EXPECT_NEAR(fit->corrosionCurrent, c.icorr, 1e-3 * c.icorr);
        EXPECT_NEAR(fit->anodicSlope, c.ba, 1e-3 * c.ba);
        EXPECT_NEAR(fit->cathodicSlope, c.bc, 1e-3 * c.bc);
    }
}

TEST(Tafel, ACurveThatDoesNotReachBothBranchesIsRefused) {
    Polarisation p = polarisation(-0.5, 10, 0.06, 0.12, 0, true);
    // Index 300 is Ecorr, so 320 points keep the whole cathodic branch but end at k = 19.
    p.e.resize(320);  // up to 20 mV past Ecorr
    p.i.resize(320);
    std::string error;
    EXPECT_FALSE(fitTafel(p.e, p.i, &error));
    EXPECT_NE(error.find("80 mV"), std::string::npos);
}

TEST(Tafel, TheTextAndTheLines) {
    const TafelFit fit{-0.5, 10, 0.06, 0.12, 0};
    EXPECT_EQ(tafelText(fit, "uA"),
              "Tafel: Ecorr=-0.5000V; icorr=1.0000E+01uA; ba=60.0mV/dec; bc=120.0mV/dec");
    const TafelLine a = tafelLine(fit, true, -0.5, -0.38, 3);
    ASSERT_EQ(a.current.size(), 3u);
    // The line starts at Ecorr, where it equals icorr.
    EXPECT_NEAR(a.current[0], 10, 1e-12);
    EXPECT_NEAR(a.current[2], 1000, 1e-9);  // two decades at 60 mV a decade
}

}  // namespace
}  // namespace halvex::analysis

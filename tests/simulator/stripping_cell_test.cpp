// The stripping cell against what the thin-film stripping literature expects: a stirred deposition
// collects A k_m C t of each metal (k_m = D / delta of the stirred layer), an anodic scan gives back
// what was deposited and empties the film, one peak per metal near its E0, and a quiet deposition
// collects far less. The charges are the cell's own integrals, not the sampled current.

#include "simulator/stripping_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace halvex::sim {
namespace {

constexpr double kF = 96485.33212;

struct Scan {
    std::vector<double> volts, amps;
};

// Deposits at `volts` for `seconds` (in 0.1 s holds, as the idle instrument catches up), stirred or not.
void deposit(StrippingCell& cell, double volts, double seconds, bool stirred) {
    cell.setStirring(stirred);
    for (int i = 0; i < static_cast<int>(std::lround(seconds * 10)); ++i) cell.currentAfter(volts, 0.1);
}

// A staircase from `from` to `to` in 1 mV steps of `stepSeconds`, in a quiet solution.
Scan scan(StrippingCell& cell, double from, double to, double stepSeconds) {
    cell.setStirring(false);
    Scan s;
    for (int k = 0; from + k * 1e-3 <= to + 1e-9; ++k) {
        const double e = from + k * 1e-3;
        s.volts.push_back(e);
        s.amps.push_back(cell.currentAfter(e, stepSeconds));
    }
    return s;
}

TEST(StrippingCell, AStirredDepositionCollectsTheMassTransferLimitedAmount) {
    const StrippingParameters p = *strippingPreset("cadmiumlead");
    for (const double seconds : {30.0, 120.0, 300.0}) {
        SCOPED_TRACE(seconds);
        StrippingCell cell(p);
        deposit(cell, -1.3, seconds, true);
        for (std::size_t m = 0; m < 2; ++m) {
            const StrippingMetal& metal = p.metals[m];
            const double km = metal.solutionDiffusion / (p.stirredLayer * 1e-4);
            EXPECT_DOUBLE_EQ(cell.stirredTransferCoefficient(m), km);
            const double expected =
                p.area * km * ppbToMolPerCm3(metal.concentration, metal.molarMass) * seconds;
            EXPECT_NEAR(cell.filmAmount(m) / expected, 1.0, 0.01) << metal.name;
            // The charge the reduction passed is the metal in the film.
            EXPECT_NEAR(cell.cathodicCharge(m) / (metal.electrons * kF * cell.filmAmount(m)), 1.0, 1e-6);
        }
    }
}

TEST(StrippingCell, StirringCollectsFarMoreThanAQuietSolution) {
    const StrippingParameters p = *strippingPreset("cadmiumlead");
    StrippingCell stirred(p), quiet(p);
    deposit(stirred, -1.3, 120, true);
    deposit(quiet, -1.3, 120, false);
    // 120 s of quiet diffusion reach 2 sqrt(D t / pi), some 37 um, against the stirred 15 um layer's
    // steady 120 s: about six times less.
    EXPECT_GT(stirred.filmAmount(0), 5 * quiet.filmAmount(0));
    const double d = p.metals[0].solutionDiffusion;
    const double cottrell = 2 * std::sqrt(d * 120 / 3.141592653589793) * p.area *
                            ppbToMolPerCm3(p.metals[0].concentration, p.metals[0].molarMass);
    EXPECT_NEAR(quiet.filmAmount(0) / cottrell, 1.0, 0.01);
}

TEST(StrippingCell, AnAnodicScanGivesBackWhatWasDepositedWithOnePeakPerMetal) {
    for (const char* preset : {"cadmiumlead", "zinccopper"}) {
        SCOPED_TRACE(preset);
        const StrippingParameters p = *strippingPreset(preset);
        StrippingCell cell(p);
        deposit(cell, -1.3, 120, true);
        deposit(cell, -1.3, 10, false);              // the rest
        const Scan s = scan(cell, -1.3, 0.2, 0.01);  // 100 mV/s
        for (std::size_t m = 0; m < 2; ++m) {
            // Everything reduced (before and during the scan) comes back out, and the film is empty.
            EXPECT_NEAR(cell.anodicCharge(m) / cell.cathodicCharge(m), 1.0, 0.01) << p.metals[m].name;
            EXPECT_LT(cell.filmAmount(m), 1e-3 * cell.cathodicCharge(m) / (2 * kF));
        }
        // Two maxima, each near its couple's E0: a little negative of it, as a thin film holds its metal
        // far more concentrated than the solution it strips into.
        std::vector<double> peaks;
        for (std::size_t i = 1; i + 1 < s.amps.size(); ++i)
            if (s.amps[i] > s.amps[i - 1] && s.amps[i] >= s.amps[i + 1] && s.amps[i] > 1e-7)
                peaks.push_back(s.volts[i]);
        ASSERT_EQ(peaks.size(), 2u);
        for (std::size_t m = 0; m < 2; ++m) {
            EXPECT_GT(peaks[m], p.metals[m].formalPotential - 0.08);
            EXPECT_LT(peaks[m], p.metals[m].formalPotential + 0.02);
        }
    }
}

TEST(StrippingCell, TheFilmOutlastsAFreshSolutionAndAResetEmptiesIt) {
    StrippingCell cell(*strippingPreset("cadmiumlead"));
    deposit(cell, -1.3, 10, true);
    const double held = cell.filmAmount(0);
    ASSERT_GT(held, 0);
    cell.renewSolution();
    EXPECT_EQ(cell.filmAmount(0), held);
    // Off the relay (open circuit) nothing is exchanged.
    cell.restOffRelay(5.0);
    EXPECT_NEAR(cell.filmAmount(0), held, 1e-9 * held);
    cell.reset();
    EXPECT_EQ(cell.filmAmount(0), 0.0);
}

TEST(StrippingCell, ParametersNoSolutionCanHaveAreNamed) {
    struct Case {
        void (*spoil)(StrippingParameters&);
        const char* name;
    };
    const Case cases[] = {
        {[](StrippingParameters& p) { p.metals[1].concentration = -1; }, "metals[1].concentration"},
        {[](StrippingParameters& p) { p.metals[0].filmDiffusion = 0; }, "metals[0].filmDiffusion"},
        {[](StrippingParameters& p) { p.area = 0; }, "area"},
        {[](StrippingParameters& p) { p.filmThickness = NAN; }, "filmThickness"},
        {[](StrippingParameters& p) { p.stirredLayer = -5; }, "stirredLayer"},
    };
    EXPECT_EQ(strippingParameterError(StrippingParameters{}), "");
    for (const Case& c : cases) {
        StrippingParameters p;
        c.spoil(p);
        EXPECT_EQ(strippingParameterError(p), c.name);
        StrippingCell cell(p);  // made with the defaults instead, and finite
        EXPECT_TRUE(std::isfinite(cell.currentAfter(-1.0, 1.0)));
    }
    EXPECT_FALSE(strippingPreset("gold").has_value());
}

}  // namespace
}  // namespace halvex::sim

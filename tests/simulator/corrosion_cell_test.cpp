// The corroding metal against the Tafel slopes and Stern-Geary, with its double layer, Ru, a cathodic
// limit, the galvanostat's rail and parameters no metal can have.

#include "simulator/corrosion_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvex::sim {
namespace {

CorrosionParameters metal(double ba, double bc) {
    CorrosionParameters p;
    p.corrosionPotential = -0.45;
    p.corrosionCurrent = 5.0;  // uA/cm^2
    p.anodicTafel = ba;
    p.cathodicTafel = bc;
    p.area = 2.0;
    return p;
}

double steady(CorrosionCell& cell, double volts) {
    double i = 0.0;
    for (int k = 0; k < 50; ++k) i = cell.currentAfter(volts, 0.02);
    return i;
}

struct SlopeCase {
    double ba, bc;  // mV/decade
};
constexpr SlopeCase kSlopes[] = {{60, 120}, {40, 200}, {120, 120}, {30, 60}};

TEST(CorrosionCell, TafelSlopesAreRecoveredFarFromEcorr) {
    for (const SlopeCase& c : kSlopes) {
        SCOPED_TRACE(testing::Message() << c.ba << "/" << c.bc);
        const CorrosionParameters p = metal(c.ba, c.bc);
        CorrosionCell cell(p);
        // 250 and 350 mV away: the other branch is below 1e-3 of the one measured.
        const double e = p.corrosionPotential;
        const double ba = 100.0 / std::log10(steady(cell, e + 0.35) / steady(cell, e + 0.25));
        const double bc = 100.0 / std::log10(steady(cell, e - 0.35) / steady(cell, e - 0.25));
        EXPECT_NEAR(ba / c.ba, 1.0, 0.01);
        EXPECT_NEAR(bc / c.bc, 1.0, 0.01);
    }
}

TEST(CorrosionCell, PolarisationResistanceFollowsSternGeary) {
    for (const SlopeCase& c : kSlopes) {
        SCOPED_TRACE(testing::Message() << c.ba << "/" << c.bc);
        const CorrosionParameters p = metal(c.ba, c.bc);
        CorrosionCell cell(p);
        const double ba = c.ba * 1e-3, bc = c.bc * 1e-3, icorr = p.corrosionCurrent * 1e-6 * p.area;
        const double sternGeary = ba * bc / (std::log(10.0) * icorr * (ba + bc));
        const double e = p.corrosionPotential;
        const double rp = 0.002 / (steady(cell, e + 0.001) - steady(cell, e - 0.001));
        EXPECT_NEAR(rp / sternGeary, 1.0, 0.01);
    }
}

TEST(CorrosionCell, RestsAtEcorrAndCarriesNoNetCurrentThere) {
    CorrosionParameters p = metal(60, 120);
    p.uncompensatedResistance = 50;
    CorrosionCell cell(p);
    EXPECT_NEAR(cell.potentialAfter(0.0, 10.0), p.corrosionPotential, 1e-12);
    EXPECT_NEAR(cell.currentAfter(p.corrosionPotential, 1.0), 0.0, 1e-15);
    // Anodic current is positive above Ecorr.
    EXPECT_GT(cell.currentAfter(p.corrosionPotential + 0.05, 1.0), 0.0);
    EXPECT_LT(cell.currentAfter(p.corrosionPotential - 0.05, 1.0), 0.0);
}

TEST(CorrosionCell, DoubleLayerChargesThroughRuAndTheSteadyStateCarriesTheOhmicDrop) {
    CorrosionParameters p = metal(60, 120);
    p.uncompensatedResistance = 100;
    p.doubleLayerCapacitance = 50;  // uF/cm^2: RC = 10 ms on 2 cm^2
    CorrosionCell cell(p);
    const double step = 0.2;
    // Right after the step the double layer takes the current: dE / Ru.
    EXPECT_NEAR(cell.currentAfter(p.corrosionPotential + step, 1e-7) / (step / 100.0), 1.0, 0.01);
    const double i = steady(cell, p.corrosionPotential + step);
    // At steady state the interface carries the faradaic current at E - i Ru.
    EXPECT_NEAR(cell.faradaicCurrent(p.corrosionPotential + step - i * 100.0) / i, 1.0, 1e-9);
    EXPECT_NEAR(cell.interfacialPotential(), p.corrosionPotential + step - i * 100.0, 1e-9);
}

TEST(CorrosionCell, ACathodicLimitCapsTheCathodicBranchAndKeepsEcorr) {
    CorrosionParameters p = metal(60, 120);
    p.cathodicLimit = 50.0;  // uA/cm^2, dissolved oxygen
    CorrosionCell cell(p);
    EXPECT_NEAR(cell.potentialAfter(0.0, 10.0), p.corrosionPotential, 1e-12);
    const double plateau = -p.cathodicLimit * 1e-6 * p.area;
    EXPECT_NEAR(steady(cell, p.corrosionPotential - 0.8) / plateau, 1.0, 1e-3);
    // A galvanostat asking for more than the plateau charges the double layer down to its rail.
    double e = 0.0, before = 0.0;
    for (int k = 0; k < 100; ++k) {
        before = e;
        e = cell.potentialAfter(2.0 * plateau, 1.0);
        ASSERT_LE(e, before);
    }
    EXPECT_EQ(e, -kComplianceVolts);
    EXPECT_TRUE(std::isfinite(cell.currentAfter(10.0, 1.0)));
}

TEST(CorrosionCell, ParameterErrorsNameTheParameter) {
    EXPECT_EQ(corrosionParameterError(metal(60, 120)), "");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double CorrosionParameters::*field;
        double value;
        const char* name;
    } cases[] = {
        {&CorrosionParameters::corrosionPotential, nan, "corrosionPotential"},
        {&CorrosionParameters::corrosionCurrent, 0.0, "corrosionCurrent"},
        {&CorrosionParameters::anodicTafel, -60.0, "anodicTafel"},
        {&CorrosionParameters::cathodicTafel, 0.0, "cathodicTafel"},
        {&CorrosionParameters::cathodicLimit, 2.0, "cathodicLimit"},  // below icorr
        {&CorrosionParameters::cathodicLimit, -1.0, "cathodicLimit"},
        {&CorrosionParameters::area, 0.0, "area"},
        {&CorrosionParameters::doubleLayerCapacitance, -1.0, "doubleLayerCapacitance"},
        {&CorrosionParameters::uncompensatedResistance, -1.0, "uncompensatedResistance"},
    };
    for (const auto& c : cases) {
        CorrosionParameters p = metal(60, 120);
        p.*c.field = c.value;
        EXPECT_EQ(corrosionParameterError(p), c.name);
    }
}

}  // namespace
}  // namespace halvex::sim

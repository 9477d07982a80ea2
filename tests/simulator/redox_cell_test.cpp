// The redox cell against the textbook results of electrochemistry, at the level of the cell model: the
// tests drive currentAfter and potentialAfter as the instrument does and read what it would read. Every
// reference value comes from the reference sheet (/work/shared/reference/electrochemistry.md), cited by
// its section, or from the textbook equation named where it is used. The sheet's checkpoints use a 3 mm
// disk, 1 mM of O, D = 1e-5 cm^2/s, n = 1 and 25 C; anodic current is positive, so reduction currents
// are negative here.

#include "simulator/redox_cell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "simulator/cell_model.h"
#include "simulator/simulator_config.h"

namespace halvex::sim {
namespace {

using Form = RedoxCell::Form;

constexpr double kF = 96485.33212;       // sheet section 0
constexpr double kThermal = 0.02569258;  // RT/F at 298.15 K, V (section 0)
constexpr double kF0 = 1.0 / kThermal;   // f = F/RT
constexpr double kDisk = 0.070686;       // cm^2, the sheet's 3 mm disk
constexpr double kD = 1e-5;              // cm^2/s
constexpr double kBulk = 1e-6;           // mol/cm^3 (1 mM)
constexpr double kE0 = 0.2;              // V
// A staircase read at this fraction of each step gives the linear-sweep current to second order in the
// step height (the root of the Hurwitz zeta function zeta(1/2, a): the "about 0.3 of the step" of section 9).
constexpr double kSweepFraction = 0.302722;

// The sheet's checkpoint solution; k0 far above any scan rate makes it Nernstian.
RedoxParameters sheetSolution(double k0 = 1e4, int electrons = 1) {
    RedoxParameters p;
    p.first.formalPotential = kE0;
    p.first.rateConstant = k0;
    p.first.electrons = electrons;
    p.first.oxidisedDiffusion = p.first.reducedDiffusion = kD;
    p.first.oxidisedConcentration = 1.0;
    p.first.reducedConcentration = 0.0;
    p.area = kDisk;
    p.doubleLayerCapacitance = 0.0;
    p.uncompensatedResistance = 0.0;
    return p;
}

// A sampled voltammogram: each reading at the potential of the linear sweep it stands for.
struct Voltammogram {
    std::vector<double> volts, amps;
    std::size_t reverse = 0;  // index of the first reading after the switching potential
};

// A staircase of `step` volts at `rate` V/s from `start` to `vertex` (and back when `both`), each step
// read at kSweepFraction of its length. Over its step the staircase stands for the ramp that passes its
// potential half-way through the step, so the reading belongs to step potential - (1/2 - a) x step.
Voltammogram sweep(RedoxCell& cell, double start, double vertex, double rate, double step, bool both = true) {
    Voltammogram v;
    const double period = step / rate;
    cell.currentAfter(start, 1e-3);
    auto leg = [&](double from, double to) {
        const double direction = to > from ? 1.0 : -1.0;
        const long steps = std::lround(std::abs(to - from) / step);
        for (long k = 1; k <= steps; ++k) {
            const double e = from + direction * static_cast<double>(k) * step;
            v.amps.push_back(cell.currentAfter(e, kSweepFraction * period));
            v.volts.push_back(e - direction * (0.5 - kSweepFraction) * step);
            cell.currentAfter(e, (1.0 - kSweepFraction) * period);
        }
    };
    leg(start, vertex);
    v.reverse = v.amps.size();
    if (both) leg(vertex, start);
    return v;
}

struct Peak {
    double volts = 0.0, amps = 0.0;
    std::size_t index = 0;
};

// The extreme reading of [from, to) in the direction `sign`, refined by the parabola through its
// neighbours.
Peak peakOf(const Voltammogram& v, std::size_t from, std::size_t to, double sign) {
    std::size_t best = from + 1;
    for (std::size_t i = from + 1; i + 1 < to; ++i)
        if (sign * v.amps[i] > sign * v.amps[best]) best = i;
    const double y0 = v.amps[best - 1], y1 = v.amps[best], y2 = v.amps[best + 1];
    const double shift = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2);
    return {v.volts[best] + shift * (v.volts[best + 1] - v.volts[best]), y1 - 0.25 * (y0 - y2) * shift, best};
}

Peak cathodicPeak(const Voltammogram& v) { return peakOf(v, 0, v.reverse, -1.0); }
Peak anodicPeak(const Voltammogram& v) { return peakOf(v, v.reverse, v.amps.size(), 1.0); }

// The potential before the cathodic peak where the current is half the peak current.
double halfPeakPotential(const Voltammogram& v, const Peak& p) {
    for (std::size_t i = p.index; i > 0; --i) {
        if (v.amps[i - 1] > 0.5 * p.amps) {
            const double t = (0.5 * p.amps - v.amps[i - 1]) / (v.amps[i] - v.amps[i - 1]);
            return v.volts[i - 1] + t * (v.volts[i] - v.volts[i - 1]);
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// exp(x^2) erfc(x)
double scaledErfc(double x) {
    if (x < 25) return std::exp(x * x) * std::erfc(x);
    return (1 - 0.5 / (x * x) + 0.75 / std::pow(x, 4)) / (x * std::sqrt(std::numbers::pi));
}

double cottrell(double t) { return -kF * kDisk * kBulk * std::sqrt(kD / (std::numbers::pi * t)); }

// ---------------------------------------------------------------------------------------------------

TEST(RedoxCellParameters, PresetsAreTheNamedSolutionsAndAllPossible) {
    for (const std::string_view name : kRedoxPresetNames) {
        const auto p = redoxPreset(name);
        ASSERT_TRUE(p.has_value()) << name;
        EXPECT_EQ(redoxParameterError(*p), "") << name;
    }
    const RedoxParameters reversible = *redoxPreset("reversible");
    EXPECT_DOUBLE_EQ(reversible.first.formalPotential, 0.2);
    EXPECT_DOUBLE_EQ(reversible.first.rateConstant, 1.0);
    EXPECT_DOUBLE_EQ(reversible.first.oxidisedDiffusion, 7e-6);
    EXPECT_DOUBLE_EQ(reversible.area, 0.0707);
    EXPECT_DOUBLE_EQ(reversible.doubleLayerCapacitance, 20.0);
    EXPECT_FALSE(reversible.hasSecond);
    EXPECT_LT(redoxPreset("quasireversible")->first.rateConstant, 0.01);
    EXPECT_LT(redoxPreset("irreversible")->first.rateConstant, 1e-4);
    EXPECT_DOUBLE_EQ(redoxPreset("trace")->first.oxidisedConcentration, 0.01);
    const RedoxParameters two = *redoxPreset("twocouples");
    ASSERT_TRUE(two.hasSecond);
    EXPECT_DOUBLE_EQ(two.first.formalPotential, 0.2);
    EXPECT_DOUBLE_EQ(two.second.formalPotential, -0.2);
    for (const char* unknown : {"", "Reversible", "two couples", "nernstian"})
        EXPECT_FALSE(redoxPreset(unknown)) << unknown;
}

TEST(RedoxCellParameters, ValidationNamesTheFirstImpossibleParameter) {
    struct Case {
        void (*spoil)(RedoxParameters&);
        const char* name;
    };
    const Case cases[] = {
        {[](RedoxParameters& p) { p.first.oxidisedConcentration = -1e-3; }, "first.oxidisedConcentration"},
        {[](RedoxParameters& p) { p.first.reducedConcentration = -1.0; }, "first.reducedConcentration"},
        {[](RedoxParameters& p) { p.first.oxidisedDiffusion = 0.0; }, "first.oxidisedDiffusion"},
        {[](RedoxParameters& p) { p.first.reducedDiffusion = -1e-5; }, "first.reducedDiffusion"},
        {[](RedoxParameters& p) { p.first.rateConstant = 0.0; }, "first.rateConstant"},
        {[](RedoxParameters& p) { p.first.transferCoefficient = 1.0; }, "first.transferCoefficient"},
        {[](RedoxParameters& p) { p.first.transferCoefficient = 0.0; }, "first.transferCoefficient"},
        {[](RedoxParameters& p) { p.first.electrons = 0; }, "first.electrons"},
        {[](RedoxParameters& p) { p.first.formalPotential = std::numeric_limits<double>::quiet_NaN(); },
         "first.formalPotential"},
        {[](RedoxParameters& p) { p.area = 0.0; }, "area"},
        {[](RedoxParameters& p) { p.temperature = -5.0; }, "temperature"},
        {[](RedoxParameters& p) { p.doubleLayerCapacitance = -1.0; }, "doubleLayerCapacitance"},
        {[](RedoxParameters& p) { p.uncompensatedResistance = std::numeric_limits<double>::infinity(); },
         "uncompensatedResistance"},
        {[](RedoxParameters& p) {
             p.hasSecond = true;
             p.second.oxidisedDiffusion = 0.0;
         },
         "second.oxidisedDiffusion"},
        // Several wrong: the first in the order of the structure.
        {[](RedoxParameters& p) {
             p.area = -1.0;
             p.first.rateConstant = -1.0;
         },
         "first.rateConstant"},
    };
    for (const Case& c : cases) {
        RedoxParameters p;
        c.spoil(p);
        EXPECT_EQ(redoxParameterError(p), c.name);
    }
    RedoxParameters off;
    off.second.oxidisedDiffusion = -1.0;  // not checked while the second couple is off
    EXPECT_EQ(redoxParameterError(off), "");
}

TEST(RedoxCellParameters, KindIsStoredByNameAndMakesARedoxCell) {
    CellParameters::Kind kind = CellParameters::Kind::Resistor;
    ASSERT_TRUE(parseCellKind("redox", &kind));
    EXPECT_EQ(kind, CellParameters::Kind::Redox);
    EXPECT_STREQ(cellKindName(CellParameters::Kind::Redox), "redox");

    CellParameters p;
    p.kind = CellParameters::Kind::Redox;
    p.redox = sheetSolution();
    const auto cell = makeCell(p);
    ASSERT_NE(dynamic_cast<RedoxCell*>(cell.get()), nullptr);
    cell->currentAfter(0.5, 1e-3);
    EXPECT_NEAR(cell->currentAfter(-0.3, 1.0), cottrell(1.0), 0.005 * std::abs(cottrell(1.0)));
}

// ---------------------------------------------------------------------------------------------------
// Section 1: the reversible voltammogram.

TEST(RedoxCellSweep, ReversiblePeakFollowsRandlesSevcikAndTheShapeConstants) {
    struct Case {
        double rate;
        int electrons;
        double peakMicroamps;  // section 1 checkpoints; 10 V/s from i_p / sqrt(v) being constant
        double diffusionR;
    };
    const Case cases[] = {
        {0.01, 1, 6.005, kD},
        {0.1, 1, 18.989, kD},
        {1.0, 1, 60.05, kD},
        {10.0, 1, 60.05 * std::sqrt(10.0), kD},
        {0.1, 2, 53.71, kD},
        // Unequal diffusion coefficients move E1/2 by (RT/2nF) ln(DR/DO) (section 0); i_p is O's.
        {0.1, 1, 18.989, 0.4 * kD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " V/s, n = " << c.electrons << ", DR " << c.diffusionR);
        RedoxParameters p = sheetSolution(1e4, c.electrons);
        p.first.reducedDiffusion = c.diffusionR;
        RedoxCell cell(p);
        const double n = c.electrons;
        const double halfWave = kE0 + 0.5 * kThermal / n * std::log(c.diffusionR / kD);
        const Voltammogram v = sweep(cell, kE0 + 0.3, kE0 - 0.3, c.rate, 0.25e-3 / n, false);
        const Peak peak = cathodicPeak(v);
        EXPECT_NEAR(-peak.amps * 1e6, c.peakMicroamps, 0.005 * c.peakMicroamps);
        EXPECT_NEAR((peak.volts - halfWave) * 1e3, -28.49 / n, 0.3);
        EXPECT_NEAR((halfPeakPotential(v, peak) - peak.volts) * 1e3, 56.6 / n, 0.5);
    }
}

TEST(RedoxCellSweep, ReversiblePeakSeparationFollowsTheSwitchingPotential) {
    struct Case {
        double pastPeak;    // n (Epc - E_lambda), mV
        double separation;  // n dEp computed, mV (section 1 table)
    };
    for (const Case& c : {Case{71.5, 60.19}, Case{112.5, 58.95}, Case{271.5, 57.64}}) {
        RedoxCell cell(sheetSolution());
        const double vertex = kE0 - 0.02849 - c.pastPeak * 1e-3;
        const Voltammogram v = sweep(cell, kE0 + 0.3, vertex, 0.1, 0.25e-3);
        EXPECT_NEAR((anodicPeak(v).volts - cathodicPeak(v).volts) * 1e3, c.separation, 0.3)
            << c.pastPeak << " mV";
    }
}

// ---------------------------------------------------------------------------------------------------
// Sections 2, 3 and B&F 5.5: electrode kinetics.

TEST(RedoxCellKinetics, QuasireversibleSeparationFollowsNicholson) {
    struct Case {
        double psi;
        double printed;   // section 2, B&F Table 6.5.2
        double computed;  // section 2, exact recomputation for E_lambda = E1/2 - 141 mV
    };
    const Case cases[] = {
        {20, 61, 60.23}, {7, 63, 62.59}, {1, 84, 83.08}, {0.5, 105, 104.28}, {0.25, 141, 139.68}};
    const double rate = 0.1;
    for (const Case& c : cases) {
        // psi = k0 / sqrt(pi D f v) for D_O = D_R (section 2).
        RedoxCell cell(sheetSolution(c.psi * std::sqrt(std::numbers::pi * kD * kF0 * rate)));
        const Voltammogram v = sweep(cell, kE0 + 0.5, kE0 - 0.141, rate, 2e-5);
        const double separation = (anodicPeak(v).volts - cathodicPeak(v).volts) * 1e3;
        EXPECT_NEAR(separation, c.printed, 2.0) << "psi " << c.psi;
        EXPECT_NEAR(separation, c.computed, 0.3) << "psi " << c.psi;
    }
}

TEST(RedoxCellKinetics, IrreversiblePeakFollowsTheTotallyIrreversibleFormulas) {
    const double rate = 0.1;
    for (const double alpha : {0.3, 0.5, 0.7}) {
        SCOPED_TRACE(testing::Message() << "alpha " << alpha);
        const double k0 = 1e-3 * std::sqrt(kD * kF0 * rate);  // Lambda = 1e-3: totally irreversible
        RedoxParameters p = sheetSolution(k0);
        p.first.transferCoefficient = alpha;
        RedoxCell cell(p);
        const Voltammogram v = sweep(cell, kE0, kE0 - 1.2, rate, 0.1e-3, false);
        const Peak peak = cathodicPeak(v);
        // Section 3: i_p = 0.4958 nFAC (alpha f v D)^1/2, E_p from the 0.780 formula, |Ep - Ep/2| =
        // 1.857 RT/(alpha F).
        const double expected = 0.4958 * kF * kDisk * kBulk * std::sqrt(alpha * kF0 * rate * kD);
        EXPECT_NEAR(-peak.amps, expected, 0.005 * expected);
        const double ep =
            kE0 -
            kThermal / alpha * (0.780 + std::log(std::sqrt(kD) / k0) + 0.5 * std::log(alpha * kF0 * rate));
        EXPECT_NEAR((peak.volts - ep) * 1e3, 0.0, 0.5);
        EXPECT_NEAR((halfPeakPotential(v, peak) - peak.volts) / (1.857 * kThermal / alpha), 1.0, 0.01);
    }
}

// A potential step onto the bulk solution with finite kinetics: i = -nFA kf C exp(H^2 t) erfc(H sqrt t),
// H = kf/sqrt(D_O) + kb/sqrt(D_R) (B&F eq. 5.5.11). Sampled every 20 us to every 0.1 s, so that kinetics
// fast and slow against the interval are all met.
TEST(RedoxCellKinetics, StepTransientFollowsTheKineticSolutionAtAnySamplingInterval) {
    struct Case {
        double k0, overpotential;
    };
    const Case cases[] = {{1e-4, -0.15}, {1e-3, -0.05}, {1e-3, -0.15},
                          {1e-2, -0.05}, {0.1, -0.15},  {1.0, -0.05}};
    for (const Case& c : cases) {
        for (const double dt : {20e-6, 1e-3, 0.1}) {
            SCOPED_TRACE(testing::Message() << "k0 " << c.k0 << " eta " << c.overpotential << " dt " << dt);
            RedoxCell cell(sheetSolution(c.k0));
            const double kf = c.k0 * std::exp(-0.5 * kF0 * c.overpotential);
            const double kb = c.k0 * std::exp(0.5 * kF0 * c.overpotential);
            const double h = (kf + kb) / std::sqrt(kD);
            for (int k = 1; k <= 50; ++k) {
                const double t = k * dt;
                const double expected = -kF * kDisk * kf * kBulk * scaledErfc(h * std::sqrt(t));
                ASSERT_NEAR(cell.currentAfter(kE0 + c.overpotential, dt), expected,
                            0.005 * std::abs(expected))
                    << "sample " << k;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Section 5: chronoamperometry and chronocoulometry.

TEST(RedoxCellStep, CottrellCurrentAndAnsonChargeWhateverTheSamplingInterval) {
    struct Checkpoint {
        double t, microamps, microcoulombs;
    };
    const Checkpoint checkpoints[] = {{0.1, 38.479, 7.696}, {1.0, 12.168, 24.336}, {10.0, 3.848, 76.957}};
    for (const double dt : {20e-6, 1e-3, 0.1, 1.0}) {
        SCOPED_TRACE(testing::Message() << "sampled every " << dt << " s");
        RedoxCell cell(sheetSolution());
        cell.currentAfter(kE0 + 0.3, 1e-3);
        cell.reset();
        const long samples = std::lround(10.0 / dt);
        for (long k = 1; k <= samples; ++k) {
            const double t = static_cast<double>(k) * dt;
            const double i = cell.currentAfter(kE0 - 0.5, dt);
            if (k >= 20) {
                ASSERT_NEAR(i, cottrell(t), 0.005 * std::abs(cottrell(t))) << "t " << t;
            }
            for (const Checkpoint& c : checkpoints) {
                if (std::abs(t - c.t) > 0.5 * dt) continue;
                EXPECT_NEAR(-i * 1e6, c.microamps, 0.005 * c.microamps) << "t " << t;
                EXPECT_NEAR(-cell.faradaicCharge(0) * 1e6, c.microcoulombs, 0.005 * c.microcoulombs)
                    << "t " << t;
            }
        }
    }
}

// Section 7: differential pulse voltammetry on the staircase the instrument applies. Each period the
// base potential steps down 2 mV and holds; the current is read at the end of the base (just before the
// pulse) and t_p after a pulse of amplitude dE below it; the difference is plotted at the base potential.
TEST(RedoxCellPulse, DifferentialPulsePeakFollowsParryOsteryoung) {
    struct Case {
        double amplitude;  // |dE|, V
        double microamps;  // section 7 checkpoint (Parry-Osteryoung)
        double exact;      // peak / formula, exact superposition for this staircase
        double halfWidth;  // W1/2, mV, the same computation
    };
    constexpr double kStep = 2e-3, kPeriod = 0.5, kPulse = 0.05;
    for (const Case& c : {Case{0.010, 5.278, 0.996, 90.9}, Case{0.050, 24.57, 1.002, 99.1},
                          Case{0.100, 40.81, 1.003, 123.4}}) {
        SCOPED_TRACE(testing::Message() << "pulse " << c.amplitude * 1e3 << " mV");
        RedoxCell cell(sheetSolution());
        std::vector<double> base, difference;
        const double start = kE0 + 0.25;
        cell.currentAfter(start, 1.0);
        for (int k = 1; k <= 250; ++k) {
            const double e = start - k * kStep;
            const double before = cell.currentAfter(e, kPeriod - kPulse);
            const double during = cell.currentAfter(e - c.amplitude, kPulse);
            base.push_back(e);
            difference.push_back(-(during - before));  // reduction: the pulse makes the current more negative
        }
        const auto top = std::max_element(difference.begin(), difference.end());
        const std::size_t i = static_cast<std::size_t>(top - difference.begin());
        ASSERT_GT(i, 0u);
        ASSERT_LT(i + 1, difference.size());
        // The parabola through the three highest readings.
        const double y0 = difference[i - 1], y1 = difference[i], y2 = difference[i + 1];
        const double shift = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2);
        const double height = y1 - 0.25 * (y0 - y2) * shift;
        const double position = base[i] - shift * kStep;  // base potentials fall with the index
        EXPECT_NEAR(height * 1e6, c.microamps, 0.01 * c.microamps);
        EXPECT_NEAR(height * 1e6 / c.microamps, c.exact, 0.002);
        // Cathodic pulses peak half the amplitude positive of E1/2 (= E0 with equal D).
        EXPECT_NEAR((position - kE0) * 1e3, c.amplitude / 2 * 1e3, kStep / 2 * 1e3 + 0.5);
        // The width at half height, between the crossings on either side.
        const auto crossing = [&](std::size_t from, int direction) {
            std::size_t j = from;
            while (difference[j] > 0.5 * height) j += direction;
            const std::size_t inside = j - direction;
            const double t = (0.5 * height - difference[j]) / (difference[inside] - difference[j]);
            return base[j] + t * (base[inside] - base[j]);
        };
        EXPECT_NEAR((crossing(i, -1) - crossing(i, +1)) * 1e3, c.halfWidth, 1.0);
    }
}

TEST(RedoxCellStep, DoubleStepReoxidisesAsSchwarzAndShain) {
    RedoxCell cell(sheetSolution());
    const double dt = 1e-3;  // each step lasts tau = 1 s
    double forward = 0.0;
    for (int k = 0; k < 1000; ++k) forward = cell.currentAfter(kE0 - 0.3, dt);
    const double chargeForward = cell.faradaicCharge(0);
    double reverse = 0.0;
    for (int k = 0; k < 1000; ++k) reverse = cell.currentAfter(kE0 + 0.3, dt);
    const double chargeBack = chargeForward - cell.faradaicCharge(0);
    // Section 5: -i_r(2 tau) / i_f(tau) = 1 - 1/sqrt 2; Q_r(2 tau) / Q_f(tau) = 2 - sqrt 2.
    EXPECT_NEAR(-reverse / forward, 1.0 - 1.0 / std::sqrt(2.0), 0.002);
    EXPECT_NEAR(chargeBack / chargeForward, 2.0 - std::sqrt(2.0), 0.002);
}

TEST(RedoxCellStep, TwoCouplesAddTheirCurrents) {
    RedoxParameters p = *redoxPreset("twocouples");
    p.doubleLayerCapacitance = 0.0;
    const double d = p.first.oxidisedDiffusion;
    const double oneCouple = -kF * p.area * kBulk * std::sqrt(d / std::numbers::pi);  // Cottrell at 1 s
    struct Case {
        double volts, couples;
    };
    for (const Case& c : {Case{0.0, 1.0}, Case{-0.6, 2.0}}) {
        RedoxCell cell(p);
        cell.currentAfter(0.6, 1e-3);
        cell.reset();
        double i = 0.0;
        for (int k = 0; k < 1000; ++k) i = cell.currentAfter(c.volts, 1e-3);
        EXPECT_NEAR(i / oneCouple, c.couples, 0.005 * c.couples) << c.volts << " V";
        EXPECT_NEAR(cell.faradaicCharge(1) / cell.faradaicCharge(0), c.couples - 1.0, 0.005)
            << c.volts << " V";
    }
}

// ---------------------------------------------------------------------------------------------------
// Section 6: chronopotentiometry.

TEST(RedoxCellGalvanostatic, SandTimeAndTheReversibleChronopotentiogram) {
    struct Case {
        double amps, sand;  // section 6: i tau^1/2 = 1.9113e-5 A s^1/2
    };
    for (const Case& c : {Case{-10e-6, 3.653}, Case{-5e-6, 14.61}}) {
        for (const double dt : {1e-3, 5e-3}) {
            SCOPED_TRACE(testing::Message() << c.amps << " A sampled every " << dt << " s");
            RedoxCell cell(sheetSolution(1e3));
            double transition = -1.0, worstShape = 0.0;
            const long samples = std::lround(1.2 * c.sand / dt);
            for (long k = 1; k <= samples; ++k) {
                const double t = static_cast<double>(k) * dt;
                const double e = cell.potentialAfter(c.amps, dt);
                ASSERT_GE(e, -kComplianceVolts);
                if (transition < 0 && e == -kComplianceVolts) transition = t;
                if (transition > 0) {
                    ASSERT_EQ(e, -kComplianceVolts) << "held at the rail from " << transition;
                }
                // E = E1/4 + (RT/nF) ln[(tau^1/2 - t^1/2)/t^1/2], E1/4 = E1/2 (section 6).
                if (t > 0.05 * c.sand && t < 0.9 * c.sand) {
                    const double expected =
                        kE0 + kThermal * std::log((std::sqrt(c.sand) - std::sqrt(t)) / std::sqrt(t));
                    worstShape = std::max(worstShape, std::abs(e - expected));
                }
                if (std::abs(t - 0.25 * c.sand) <= 0.5 * dt) {
                    EXPECT_NEAR((e - kE0) * 1e3, 0.0, 0.5) << "E(tau/4)";
                }
            }
            EXPECT_NEAR(transition, c.sand, 0.005 * c.sand);
            EXPECT_LT(worstShape * 1e3, 1.0);
        }
    }
}

TEST(RedoxCellGalvanostatic, ReversedCurrentUsesUpTheProductInAThirdOfTheTime) {
    RedoxCell cell(sheetSolution(1e3));
    const double dt = 1e-3, t1 = 2.0;
    for (int k = 0; k < 2000; ++k)
        ASSERT_GT(cell.potentialAfter(-10e-6, dt), -kComplianceVolts) << "before the Sand time";
    double transition = -1.0;
    for (int k = 1; k <= 2000 && transition < 0; ++k)
        if (cell.potentialAfter(10e-6, dt) == kComplianceVolts) transition = k * dt;
    EXPECT_NEAR(transition, t1 / 3, 0.005 * t1 / 3);  // section 6: tau_r = t1/3
}

// ---------------------------------------------------------------------------------------------------
// Section 4: the double layer and the uncompensated resistance.

TEST(RedoxCellDoubleLayer, ChargesThroughRuAsAnRCircuitAtAnySamplingInterval) {
    RedoxParameters p = sheetSolution();
    p.first.oxidisedConcentration = 0.0;  // no faradaic species
    p.doubleLayerCapacitance = 20.0;
    p.uncompensatedResistance = 100.0;
    const double farads = 20e-6 * kDisk, tau = 100.0 * farads;  // section 4: 141.4 us
    for (const double dt : {1e-6, 7e-6, 50e-6}) {
        RedoxCell cell(p);
        cell.currentAfter(0.0, 1.0);
        EXPECT_NEAR(cell.currentAt(0.1), 1e-3, 1e-12);  // section 4: 1.000 mA at t = 0+
        for (int k = 1; k * dt < 8 * tau; ++k)
            ASSERT_NEAR(cell.currentAfter(0.1, dt), 1e-3 * std::exp(-k * dt / tau), 1e-12)
                << "dt " << dt << " k " << k;
    }
    RedoxCell cell(p);
    cell.currentAfter(0.0, 1.0);
    EXPECT_NEAR(cell.currentAfter(0.1, 5 * tau), 6.74e-6, 0.005 * 6.74e-6);  // section 4: 6.74 uA at 5 tau
}

TEST(RedoxCellDoubleLayer, SweepChargesAtCdlTimesScanRate) {
    for (const double conc : {0.0, 1.0}) {
        SCOPED_TRACE(testing::Message() << conc << " mM of O, swept far positive of E0");
        RedoxParameters p = sheetSolution(1.0);
        p.first.oxidisedConcentration = conc;
        p.doubleLayerCapacitance = 20.0;
        p.uncompensatedResistance = 1e3;  // Ru Cdl = 1.41 ms
        RedoxCell cell(p);
        const double rate = 0.1, step = 2e-6, period = step / rate;
        double e = 0.75, i = 0.0;
        cell.currentAfter(e, 1.0);
        // 40 ms of sweep: 28 time constants. Read mid-step, where a staircase's RC current equals the
        // ramp's to second order in the step.
        for (int k = 0; k < 2000; ++k) {
            e -= step;
            i = cell.currentAfter(e, 0.5 * period);
            cell.currentAfter(e, 0.5 * period);
        }
        EXPECT_NEAR(i, -20e-6 * kDisk * rate, 0.005 * 20e-6 * kDisk * rate);  // section 4: 0.1414 uA
    }
}

TEST(RedoxCellDoubleLayer, ForcedCurrentRampsTheDoubleLayer) {
    RedoxParameters p = sheetSolution();
    p.first.oxidisedConcentration = 0.0;
    p.doubleLayerCapacitance = 20.0;
    p.uncompensatedResistance = 100.0;
    RedoxCell cell(p);
    const double farads = 20e-6 * kDisk, amps = 1e-6, dt = 1e-3;
    const double rest = cell.interfacialPotential();
    for (int k = 1; k <= 20; ++k)
        ASSERT_NEAR(cell.potentialAfter(amps, dt), rest + amps * 100.0 + amps * k * dt / farads, 1e-12) << k;
    EXPECT_NEAR(cell.chargingCharge(), 20 * amps * dt, 1e-18);
}

// ---------------------------------------------------------------------------------------------------
// Section 13.6: mass balance.

TEST(RedoxCellConservation, ChargePassedIsWhatTheGridLost) {
    for (const std::string_view name : kRedoxPresetNames) {
        SCOPED_TRACE(name);
        RedoxParameters p = *redoxPreset(name);
        p.first.reducedDiffusion = 0.6 * p.first.oxidisedDiffusion;  // both forms on the grid
        p.uncompensatedResistance = 50.0;
        RedoxCell cell(p);
        double e = 0.6;
        auto cycle = [&] {
            for (int k = 0; k < 900; ++k) cell.currentAfter(e -= 1e-3, 5e-3);
            for (int k = 0; k < 900; ++k) cell.currentAfter(e += 1e-3, 5e-3);
        };
        cycle();
        for (int k = 0; k < 300; ++k) cell.potentialAfter(-0.2e-6 * p.first.oxidisedConcentration, 1e-2);
        cell.currentAfter(-0.5, 0.3);
        cycle();
        for (std::size_t couple = 0; couple < 2; ++couple) {
            const RedoxCouple& rc = couple == 0 ? p.first : p.second;
            const double nFA = rc.electrons * kF * p.area;
            const double q = cell.faradaicCharge(couple);
            if (couple == 1 && !p.hasSecond) {
                EXPECT_EQ(q, 0.0);
                continue;
            }
            ASSERT_NE(q, 0.0);
            EXPECT_NEAR(nFA * cell.excessAmount(couple, Form::Oxidised), q, 1e-3 * std::abs(q)) << couple;
            EXPECT_NEAR(-nFA * cell.excessAmount(couple, Form::Reduced), q, 1e-3 * std::abs(q)) << couple;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Inputs no experiment would use.

TEST(RedoxCellRobustness, ExtremeInputsNeverGiveNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const double intervals[] = {1e-9, 1e4, 0.0, -1.0, nan, inf, 20e-6};
    const double potentials[] = {1e6, -1e6, inf, -inf, nan, 0.0, 10.0, -10.0};
    const double currents[] = {1.0, -1.0, 1e6, -inf, nan, 0.0, 1e-12};
    for (const std::string_view name : kRedoxPresetNames) {
        RedoxParameters p = *redoxPreset(name);
        p.uncompensatedResistance = name == "trace" ? 1e3 : 0.0;
        RedoxCell cell(p);
        for (const double dt : intervals) {
            for (const double volts : potentials) {
                ASSERT_TRUE(std::isfinite(cell.currentAfter(volts, dt)))
                    << name << ' ' << volts << " V for " << dt;
                ASSERT_TRUE(std::isfinite(cell.currentAt(volts))) << name;
            }
            for (const double amps : currents) {
                const double e = cell.potentialAfter(amps, dt);
                ASSERT_TRUE(std::isfinite(e)) << name << ' ' << amps << " A for " << dt;
                ASSERT_LE(std::abs(e), kComplianceVolts) << name;
                ASSERT_LE(std::abs(cell.potentialAt(amps)), kComplianceVolts) << name;
            }
        }
        for (std::size_t couple = 0; couple < 2; ++couple) {
            ASSERT_TRUE(std::isfinite(cell.faradaicCharge(couple))) << name;
            ASSERT_TRUE(std::isfinite(cell.excessAmount(couple, Form::Oxidised))) << name;
        }
    }
}

TEST(RedoxCellRobustness, ImpossibleParametersStillMakeAWorkingCell) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    for (const double bad : {0.0, -1.0, nan, inf, -inf, 1e-300, 1e300}) {
        RedoxParameters p;
        p.hasSecond = true;
        for (RedoxCouple* c : {&p.first, &p.second}) {
            c->formalPotential = c->rateConstant = c->transferCoefficient = bad;
            c->oxidisedDiffusion = c->reducedDiffusion = c->oxidisedConcentration = c->reducedConcentration =
                bad;
            c->electrons = bad > 0 ? 1000 : -3;
        }
        p.area = p.temperature = p.doubleLayerCapacitance = p.uncompensatedResistance = bad;
        RedoxCell cell(p);
        for (const double volts : {0.5, -0.5, 0.0})
            ASSERT_TRUE(std::isfinite(cell.currentAfter(volts, 1e-3))) << bad;
        for (const double amps : {1e-6, -1e-3})
            ASSERT_TRUE(std::isfinite(cell.potentialAfter(amps, 1e-3))) << bad;
    }
}

TEST(RedoxCellRobustness, ReadingAnInstantLeavesTheCellAsItWasAndResetRestsIt) {
    RedoxParameters p = *redoxPreset("quasireversible");
    p.uncompensatedResistance = 20.0;
    RedoxCell plain(p), peeked(p);
    for (int n = 0; n < 40; ++n) {
        const double volts = 0.4 - 0.02 * n;
        peeked.currentAt(-3.0);
        peeked.potentialAt(1e-3);
        peeked.currentAfter(2.0, 0.0);
        peeked.potentialAfter(5e-3, 0.0);
        ASSERT_EQ(peeked.currentAfter(volts, 1e-3), plain.currentAfter(volts, 1e-3)) << n;
        if (n % 10 == 9) {
            ASSERT_EQ(peeked.potentialAfter(-1e-6, 1e-3), plain.potentialAfter(-1e-6, 1e-3)) << n;
        }
    }
    // The instant readers repeat the last reading when nothing is changed.
    const double after = plain.potentialAfter(-1e-6, 1e-3);  // first: the two arguments' order is unspecified
    EXPECT_EQ(plain.potentialAt(-1e-6), after);
    const double last = plain.currentAfter(0.1, 1e-3);
    EXPECT_EQ(plain.currentAt(0.1), last);

    plain.reset();
    RedoxCell fresh(p);
    for (int n = 0; n < 5; ++n)
        ASSERT_EQ(plain.currentAfter(-0.1, 1e-3), fresh.currentAfter(-0.1, 1e-3)) << n;
    EXPECT_EQ(plain.faradaicCharge(0), fresh.faradaicCharge(0));
}

}  // namespace
}  // namespace halvex::sim

namespace halvex::sim {
namespace {

TEST(RedoxCellStirred, TheStirredLayerGivesTheSteadyLimitingCurrentAndStandingStillTheQuietOne) {
    RedoxParameters p;
    p.first.formalPotential = 0.0;
    p.first.oxidisedConcentration = 1.0;  // mM
    p.doubleLayerCapacitance = 0.0;
    p.stirredLayer = 15.0;  // um
    RedoxCell stirred(p), quiet(p);
    stirred.setStirring(true);
    const double limit = -kF * p.area * p.first.oxidisedDiffusion * 1e-6 / 15e-4;  // n F A D C / delta
    const double stirredAmps = stirred.currentAfter(-0.4, 30.0);
    const double quietAmps = quiet.currentAfter(-0.4, 30.0);
    EXPECT_NEAR(stirredAmps / limit, 1.0, 0.01);
    EXPECT_GT(stirredAmps / quietAmps, 5.0);  // the quiet layer has grown to some 260 um
    // The stirrer stops: the solution goes quiet again and the current falls away.
    stirred.setStirring(false);
    EXPECT_LT(std::abs(stirred.currentAfter(-0.4, 30.0)), 0.5 * std::abs(stirredAmps));
}

}  // namespace
}  // namespace halvex::sim

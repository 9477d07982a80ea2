#pragma once
// The Tafel analysis of a polarisation curve of a corroding metal: the corrosion potential Ecorr, the
// corrosion current icorr and the anodic and cathodic Tafel slopes ba and bc, from
//
//   i(E) = icorr [ 10^((E - Ecorr) / ba) - 10^(-(E - Ecorr) / bc) ] + c,
//
// c a constant current besides the two reactions (the charging of the double layer at a constant scan
// rate). The curve may hold the current or its magnitude (a Tafel plot shows |I|).
//
// Start values come from straight lines through log10|I| on the linear regions of both branches (80 to
// 200 mV from the potential of the smallest current); the five parameters are then fitted to every
// point within 250 mV of it (and at least 10 mV off it, where |I| runs through zero) by least squares of
// the relative current error (Levenberg-Marquardt), so the mixed region near Ecorr, where the straight
// Tafel lines are still bent by the other reaction, takes part too.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvex::analysis {

struct TafelFit {
    double corrosionPotential = 0;  // V
    double corrosionCurrent = 0;    // in the curve's current unit
    double anodicSlope = 0;         // V per decade
    double cathodicSlope = 0;       // V per decade
    double offset = 0;              // the constant current c
};

// Nothing when the curve does not reach 80 mV beyond its smallest current on both sides (`error` says
// why).
std::optional<TafelFit> fitTafel(std::span<const double> potential, std::span<const double> current,
                                 std::string* error = nullptr);

// The straight Tafel line of one branch between two potentials, as |I| at `points` potentials.
struct TafelLine {
    std::vector<double> potential;
    std::vector<double> current;
};
TafelLine tafelLine(const TafelFit& fit, bool anodic, double from, double to, int points = 50);

// "Tafel: Ecorr=-0.5000V; icorr=1.0000E+01uA; ba=60.0mV/dec; bc=120.0mV/dec" (unit: the current's).
std::string tafelText(const TafelFit& fit, const std::string& currentUnit);

}  // namespace halvex::analysis

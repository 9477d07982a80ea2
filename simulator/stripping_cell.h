#pragma once
// Anodic stripping voltammetry at a thin mercury film electrode: metal ions in solution are reduced
// into the film at potentials negative of their couple's E0 (mass-transfer limited, far faster while
// the solution is stirred), the metal diffuses inside the film as an amalgam, and an anodic scan
// oxidises it back out, one peak per metal. The model and its sources are in docs/simulator.md ("The
// stripping cell").
//
// Chemistry, per metal M^n+ + n e- <-> M(Hg): the ions diffuse in the solution, to the bulk at the edge
// of the stirred layer (stirrer on) or semi-infinitely (quiet solution); the metal diffuses in the film
// of thickness L, which is closed at the substrate; Butler-Volmer kinetics join the two at the film's
// surface. The metals do not interact. No double layer and no ohmic drop: a reading at the end of an
// interval is the faradaic current, which is what an instrument sampling at the end of each step sees
// once the charging current has died away.
//
// Numerics: finite volumes in both phases (an expanding grid in the solution with a face exactly at the
// stirred layer's edge, a uniform one in the film), advanced by backward Euler in sub-steps that start
// at 1 ms after each change of the potential and then double. The system is linear in the
// concentrations for a given potential (the kinetics included), so each sub-step is one tridiagonal
// solve, and the metal is conserved exactly: the charge passed is the change of what the film holds
// plus what the solution lost. Only the two rows at the film's surface depend on the potential, so each
// sub-step length's elimination (the film from the substrate up, the solution from its outer edge in) is
// made once and kept.
//
// Open circuit, off the relay and galvanostatic operation: the film and the solution rest without
// exchanging metal.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "simulator/cell_model.h"
#include "simulator/simulator_config.h"

namespace halvex::sim {

inline constexpr std::array<std::string_view, 2> kStrippingPresetNames{"cadmiumlead", "zinccopper"};
// The two metals of a named solution (the concentrations at their defaults); nothing for another name.
std::optional<StrippingParameters> strippingPreset(std::string_view name);
// The first parameter no stripping cell can have, by name ("metals[1].concentration", "area",
// "filmThickness", "stirredLayer", ...); empty when every parameter is possible.
std::string strippingParameterError(const StrippingParameters& parameters);

// ppb (ug/L) of a metal of molar mass `gramsPerMole` in mol/cm^3.
double ppbToMolPerCm3(double ppb, double gramsPerMole);

class StrippingCell final : public CellModel {
public:
    explicit StrippingCell(const StrippingParameters& parameters);
    ~StrippingCell() override;

    // The bulk solution everywhere and an empty film.
    void reset() override;
    // A fresh solution: the ions at their bulk concentration everywhere; the film keeps its metal.
    void renewSolution() override;
    double currentAfter(double volts, double seconds) override;
    double potentialAfter(double amps, double seconds) override;
    double currentAt(double volts) const override;
    double potentialAt(double amps) const override;
    void setStirring(bool on) override;

    std::size_t metalCount() const;
    // The metal the film holds (mol), the charge (C, positive) the metal's reduction and oxidation have
    // passed since reset.
    double filmAmount(std::size_t metal) const;
    double cathodicCharge(std::size_t metal) const;
    double anodicCharge(std::size_t metal) const;
    // The mass-transfer coefficient D/delta of the stirred solution (cm/s).
    double stirredTransferCoefficient(std::size_t metal) const;
    bool stirring() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvex::sim

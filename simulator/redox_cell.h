#pragma once
// An electrode in a quiet solution of one or two redox couples O + n e- <-> R: what a voltammogram, a
// chronoamperogram or a chronopotentiogram of a real cell looks like.
//
// Chemistry: both forms of each couple diffuse to and from a planar electrode (semi-infinite linear
// diffusion, excess supporting electrolyte, no convection); the electrode reaction follows
// Butler-Volmer kinetics; the double layer charges through the uncompensated resistance, so the
// interfacial potential is the applied one minus i Ru. Anodic current is positive.
//
// Numerics: the concentration profiles live on an exponentially expanding grid; between the
// instrument's sampling instants they evolve by the exact solution of the grid's diffusion equations
// (their eigenmodes, each decaying as exp(-D mu t)), so neither the sampling interval nor the length of a
// run limits the accuracy and the cost of a call does not grow as a run goes on. Only the electrode
// boundary is advanced in sub-steps, as a value running linearly in time over each: under potential
// control the surface concentrations of every couple, under current control the flux. Right after a
// step of the potential the run starts from a mix of the old and the new value that makes one sub-step
// give the exact response to a step. Each change of the applied potential starts sub-steps at a share of
// its fastest transient (the double layer charging through Ru, the ohmic limit of the reaction) that grow
// with the time since the change, with Ru, Cdl and the faradaic current solved together in every one, so
// the end of a long step is what the continuous problem gives however the step is read. The modes that
// decay beyond recall within a sub-step are not stored but kept in closed form, as the quasi-steady answer
// to that sub-step's boundary: a sub-step costs a pass over the modes that still remember.
//
// A cell that runs out of reactant under current control (past the Sand time) drives its amplifier to
// the +-kComplianceVolts rail, where it is held for that interval and passes what current it will.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "simulator/cell_model.h"
#include "simulator/simulator_config.h"

namespace halvex::sim {

// The solutions the simulator offers by name.
inline constexpr std::array<std::string_view, 5> kRedoxPresetNames{"reversible", "quasireversible",
                                                                   "irreversible", "twocouples", "trace"};
// The parameters of a named solution; nothing for a name not in kRedoxPresetNames.
std::optional<RedoxParameters> redoxPreset(std::string_view name);

// The name of the first parameter no solution can have (a negative or non-finite concentration, a
// diffusion coefficient, area, temperature or rate constant that is not positive, a transfer coefficient
// outside (0, 1), fewer than one electron, a negative capacitance or resistance), as "first.rateConstant"
// or "area"; empty when every parameter is possible. The second couple is checked only when it is on.
std::string redoxParameterError(const RedoxParameters& parameters);

// How finely the cell resolves space and time. The defaults keep the diffusion checkpoints (Cottrell,
// Randles-Sevcik, Sand) within 0.1 % and kinetic transients within 0.5 %, for sampling intervals from
// 20 us to seconds and runs of up to longestTime.
struct RedoxNumerics {
    double gridExpansion = 1.08;  // ratio of neighbouring grid spacings
    // The first spacing is 1 % of the diffusion length sqrt(D t) of this time (with the smallest D).
    double shortestTime = 20e-6;  // s
    // The grid reaches 6 diffusion lengths of this time (with the largest D); beyond it lies the bulk.
    double longestTime = 1e4;  // s
    // Most halvings of the first sub-step after a large change of the forced current.
    int maxRefinement = 10;
    // Most doublings of the density of those sub-steps after the largest changes.
    int maxDensity = 3;
};

class RedoxCell final : public CellModel {
public:
    // Parameters no solution can have are replaced by the nearest sane value.
    explicit RedoxCell(const RedoxParameters& parameters, const RedoxNumerics& numerics = {});
    ~RedoxCell() override;
    RedoxCell(const RedoxCell&) = delete;
    RedoxCell& operator=(const RedoxCell&) = delete;

    // The bulk solution everywhere and the double layer at the solution's rest potential.
    void reset() override;
    double currentAfter(double volts, double seconds) override;
    double potentialAfter(double amps, double seconds) override;
    double currentAt(double volts) const override;
    double potentialAt(double amps) const override;
    // The stirrer holds the bulk at the stirred layer's edge (RedoxParameters::stirredLayer); standing,
    // the solution is quiet again (or keeps the layer setDiffusionLayer gave it).
    void setStirring(bool on) override;
    // Off the relay the electrode reaction stops: the profiles relax by diffusion alone and the double
    // layer keeps its charge.
    void restOffRelay(double seconds) override;
    // The bulk solution everywhere (the double layer at its rest potential, as after reset).
    void renewSolution() override;

    enum class Form { Oxidised, Reduced };

    // The potential across the double layer (V): the applied potential less the ohmic drop.
    double interfacialPotential() const;
    // Charge (C, anodic positive) passed since reset by the electrode reaction of couple 0 or 1, and
    // by charging the double layer.
    double faradaicCharge(std::size_t couple) const;
    double chargingCharge() const;
    // The amount of one form of a couple (mol per cm^2 of electrode) that the solution holds above its
    // bulk concentration, integrated over the grid: negative where the electrode has consumed it.
    double excessAmount(std::size_t couple, Form form) const;
    // The bulk solution at `cm` from the electrode (the diffusion layer of a stirred or rotated
    // solution), or the quiet solution's semi-infinite diffusion for 0. The profiles keep their shape
    // relative to the layer. Takes effect from the next call.
    void setDiffusionLayer(double cm);
    // Where the bulk begins (cm): the layer set, or the reach of the quiet solution's grid.
    double diffusionLayer() const;
    // Nodes of the concentration grid (0 when the solution has no electroactive species).
    std::size_t gridNodes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    double stirredLayerCm_ = 15e-4;
    bool stirring_ = false;
    double unstirredLayerCm_ = 0;
};

}  // namespace halvex::sim

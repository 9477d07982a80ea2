#include "simulator/redox_cell.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include "simulator/cell_support.h"

namespace halvex::sim {
namespace {

constexpr double kFaraday = 96485.33212;      // C/mol
constexpr double kGasConstant = 8.314462618;  // J/(mol K)
constexpr double kMolPerCm3PerMilliMolar = 1e-6;

// exp() of a Butler-Volmer exponent beyond this would overflow somewhere in the rate expressions; the
// reaction is then diffusion-limited in either direction anyway.
constexpr double kMaxExponent = 600.0;
// The cells' shared bounds: a hold beyond kLongestInterval changes nothing the grid can show (its far
// end is then at steady state) and would only grow the charge counters towards overflow.
using support::interval;
using support::kMaxAppliedAmps;
using support::kMaxAppliedVolts;
using support::railed;
using support::sane;
// A potential step of more than this (in units of RT/nF) splits the next interval into refining
// sub-steps; a fine staircase needs none.
constexpr double kRefiningStep = 0.05;
// A relative change of the forced current above this refines likewise.
constexpr double kRefiningCurrentChange = 0.01;
// A change of control (potential to current or back) counts as a step this large.
constexpr double kFullRefinement = 1e3;
// Under potential control each change of the applied potential starts sub-steps from this share of the
// time scale of its fastest transient (never shorter than the next), each later sub-step at most this
// share of the time since the change, taken from a ladder of lengths with so many to an octave. The
// surface concentrations are the boundary of every couple over every sub-step, whatever its rate
// constant: one scheme, refined in time, for all kinetics.
constexpr double kFirstShare = 0.1;
constexpr double kShortestSubStep = 1e-10;  // s
constexpr double kGrowth = 0.2;
// The charging of the double layer through Ru over a sub-step is integrated exactly (exponentially, with
// the faradaic current running linearly over it, as the surface does), the surface's run only linearly:
// the charging's time scale counts this many times over against the ohmic limit of the surface.
constexpr double kChargingScale = 3.0;
// Once that transient has died away (this many of its time scales after the change) the surface moves
// only as the diffusion layer grows, smoothly in the logarithm of the time: the sub-steps may grow to
// this larger share of the time since the change.
constexpr double kSettledAfter = 5.0;
constexpr double kSettledGrowth = 0.5;
constexpr int kLadderPerOctave = 4;
// A couple this fast (see kineticSpeed) over the first sub-step is at Nernstian equilibrium from the
// start of it: with nothing limiting the current its surface jumps with the potential and then stays,
// which one sub-step over the whole interval gives exactly, so further sub-steps would change nothing
// (its residual kinetic transient is below 1/speed of the current).
constexpr double kNernstianSpeed = 1e3;
// A form of a couple that is absent from the bulk counts as this fraction of the couple for the rest
// potential, which would otherwise lie at infinity.
constexpr double kRestTrace = 1e-5;
constexpr std::size_t kFactorCacheEntries = 128;
// A mode that decays by more than exp(-this) over a sub-step has forgotten its past by the end of it: it
// is then the quasi-steady response to the sub-step's boundary values alone (below 1e-17 of it off).
constexpr double kForgettingExponent = 40.0;

// ---------------------------------------------------------------------------------------------------
// The grid and its eigenmodes.

// Eigenvalues (ascending) and eigenvectors of a symmetric tridiagonal matrix.
struct Modes {
    int size = 0;
    std::vector<double> mu;       // eigenvalues, ascending
    std::vector<double> vectors;  // vectors[m * size + i]: component of mode m at unknown i
};

// Implicit QL iteration with Wilkinson shifts (the EISPACK tql2 algorithm) on d (diagonal) and e
// (e[i] couples i and i+1, e[n-1] = 0); z (column-major, starting as the identity) collects the
// eigenvectors.
void tql2(std::vector<double>& d, std::vector<double>& e, std::vector<double>& z, int n) {
    const double eps = std::ldexp(1.0, -52);
    double f = 0.0;
    double tst1 = 0.0;
    for (int l = 0; l < n; ++l) {
        tst1 = std::max(tst1, std::abs(d[l]) + std::abs(e[l]));
        int m = l;
        while (m < n - 1 && std::abs(e[m]) > eps * tst1) ++m;
        if (m > l) {
            for (int iteration = 0; iteration < 64; ++iteration) {
                double g = d[l];
                double p = (d[l + 1] - g) / (2.0 * e[l]);
                double r = std::hypot(p, 1.0);
                if (p < 0) r = -r;
                d[l] = e[l] / (p + r);
                d[l + 1] = e[l] * (p + r);
                const double dl1 = d[l + 1];
                double h = g - d[l];
                for (int i = l + 2; i < n; ++i) d[i] -= h;
                f += h;
                p = d[m];
                double c = 1.0, c2 = 1.0, c3 = 1.0;
                const double el1 = e[l + 1];
                double s = 0.0, s2 = 0.0;
                for (int i = m - 1; i >= l; --i) {
                    c3 = c2;
                    c2 = c;
                    s2 = s;
                    g = c * e[i];
                    h = c * p;
                    r = std::hypot(p, e[i]);
                    e[i + 1] = s * r;
                    s = e[i] / r;
                    c = p / r;
                    p = c * d[i] - s * g;
                    d[i + 1] = h + s * (c * g + s * d[i]);
                    double* zi = &z[static_cast<std::size_t>(i) * n];
                    double* zi1 = zi + n;
                    for (int k = 0; k < n; ++k) {
                        const double t = zi1[k];
                        zi1[k] = s * zi[k] + c * t;
                        zi[k] = c * zi[k] - s * t;
                    }
                }
                p = -s * s2 * c3 * el1 * e[l] / dl1;
                e[l] = s * p;
                d[l] = c * p;
                if (!(std::abs(e[l]) > eps * tst1)) break;
            }
        }
        d[l] += f;
        e[l] = 0.0;
    }
}

// The grid's matrices are graded: their entries grow by orders of magnitude towards the electrode.
// QL iteration keeps the small eigenvalues (the slow, far-reaching modes) accurate when the large
// entries sit at the end it works towards, so the matrix is handed over with the electrode last.
Modes decompose(const std::vector<double>& diagonal, const std::vector<double>& offDiagonal) {
    const int n = static_cast<int>(diagonal.size());
    std::vector<double> d(static_cast<std::size_t>(n)), e(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) d[i] = diagonal[n - 1 - i];
    for (int i = 0; i + 1 < n; ++i) e[i] = offDiagonal[n - 2 - i];
    std::vector<double> z(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) z[static_cast<std::size_t>(i) * n + i] = 1.0;
    tql2(d, e, z, n);

    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return d[a] < d[b]; });
    Modes modes;
    modes.size = n;
    modes.mu.resize(static_cast<std::size_t>(n));
    modes.vectors.resize(static_cast<std::size_t>(n) * n);
    for (int m = 0; m < n; ++m) {
        const int column = order[m];
        modes.mu[m] = d[column];
        for (int i = 0; i < n; ++i)
            modes.vectors[static_cast<std::size_t>(m) * n + i] =
                z[static_cast<std::size_t>(column) * n + (n - 1 - i)];
    }
    return modes;
}

// An exponentially expanding grid in units of its first spacing: node j at (gamma^j - 1)/(gamma - 1),
// nodes 0 (the electrode) to N-1 carry concentrations, node N is the bulk. Each node owns the volume
// between the midpoints to its neighbours (node 0 half a cell), so the discrete equations conserve
// matter exactly; away from the electrode they are the usual three-point formula on unequal intervals.
//
// Two sets of modes, both for D = 1: with the electrode node held (potential control: the surface
// concentrations are the boundary values) and with the electrode node free and fed by a flux (current
// control).
struct GridBasis {
    int nodes = 0;
    double extent = 0.0;      // x of the bulk node
    std::vector<double> h;    // h[j] = x[j+1] - x[j], j = 0..N-1
    std::vector<double> vol;  // control volume of node j = 0..N-1
    Modes held;               // unknowns: nodes 1..N-1
    Modes fed;                // unknowns: nodes 0..N-1
};

std::shared_ptr<const GridBasis> buildBasis(double gamma, int nodes) {
    auto basis = std::make_shared<GridBasis>();
    basis->nodes = nodes;
    basis->h.resize(static_cast<std::size_t>(nodes));
    double x = 0.0;
    for (int j = 0; j < nodes; ++j) {
        basis->h[j] = std::pow(gamma, j);
        x += basis->h[j];
    }
    basis->extent = x;
    basis->vol.resize(static_cast<std::size_t>(nodes));
    basis->vol[0] = 0.5 * basis->h[0];
    for (int j = 1; j < nodes; ++j) basis->vol[j] = 0.5 * (basis->h[j - 1] + basis->h[j]);

    const auto& h = basis->h;
    const auto& v = basis->vol;
    auto interiorDiagonal = [&](int j) { return (1.0 / h[j - 1] + 1.0 / h[j]) / v[j]; };
    auto coupling = [&](int j) { return -1.0 / (h[j] * std::sqrt(v[j] * v[j + 1])); };

    std::vector<double> diagonal, off;
    for (int j = 1; j < nodes; ++j) diagonal.push_back(interiorDiagonal(j));
    for (int j = 1; j + 1 < nodes; ++j) off.push_back(coupling(j));
    basis->held = decompose(diagonal, off);

    diagonal.assign(1, 1.0 / (h[0] * v[0]));
    off.clear();
    for (int j = 1; j < nodes; ++j) diagonal.push_back(interiorDiagonal(j));
    for (int j = 0; j + 1 < nodes; ++j) off.push_back(coupling(j));
    basis->fed = decompose(diagonal, off);
    return basis;
}

// Every cell of the same grid shares its modes: the instrument builds nine cells at once (the main
// channel and eight channels), and the decomposition is the only costly step in building one.
std::shared_ptr<const GridBasis> gridBasis(double gamma, int nodes) {
    static std::mutex mutex;
    static std::map<std::pair<double, int>, std::shared_ptr<const GridBasis>> cache;
    const std::lock_guard<std::mutex> lock(mutex);
    auto& entry = cache[{gamma, nodes}];
    if (!entry) entry = buildBasis(gamma, nodes);
    return entry;
}

// ---------------------------------------------------------------------------------------------------
// Kinetics.

// What the grid tells the electrode reaction over one sub-step: the surface concentrations there would
// be without reaction (mol/cm^3) and how much each moves per unit of production flux (s/cm), for both
// forms of a couple. Then u_O = freeO + inverseO * J and u_R = freeR - inverseR * J, J being the rate at
// which the electrode produces O (mol cm^-2 s^-1, positive when it oxidises R).
struct Surface {
    double freeO = 0.0, freeR = 0.0;
    double inverseO = 0.0, inverseR = 0.0;
};

struct Flux {
    double rate;   // J, mol cm^-2 s^-1
    double slope;  // dJ/dE, per volt
};

struct CoupleKinetics {
    double e0 = 0.0;
    double k0 = 1.0;
    double alpha = 0.5;
    double nf = 1.0;   // n F / R T, per volt
    double nFA = 1.0;  // n F A, C cm^2 / mol: J times this is the current
};

// Butler-Volmer with kf = k0 exp(-alpha eta), kb = k0 exp((1 - alpha) eta), eta = nf (E - E0), solved
// together with the grid's response: J = (kb uR~ - kf uO~) / (1 + kf invO + kb invR). Written with
// the smaller of the exponentials on each side, so that it reaches the diffusion limits smoothly and
// never overflows.
// With a symmetric barrier (alpha = 1/2, the usual case) both exponentials come from one: the ratio
// is the square of the other.
Flux couplesFlux(const CoupleKinetics& c, const Surface& s, double volts) {
    const double eta = std::clamp(c.nf * (volts - c.e0), -kMaxExponent, kMaxExponent);
    const bool symmetric = c.alpha == 0.5;
    if (eta <= 0) {
        const double half = std::exp(c.alpha * eta);
        const double ratio = symmetric ? half * half : std::exp(eta);  // kb / kf
        const double slow = half / c.k0;                               // 1 / kf
        const double num = ratio * s.freeR - s.freeO;
        const double den = slow + s.inverseO + ratio * s.inverseR;
        const double dnum = c.nf * ratio * s.freeR;
        const double dden = c.nf * (c.alpha * slow + ratio * s.inverseR);
        return {num / den, (dnum * den - num * dden) / (den * den)};
    }
    const double half = std::exp(-(1.0 - c.alpha) * eta);
    const double ratio = symmetric ? half * half : std::exp(-eta);  // kf / kb
    const double slow = half / c.k0;                                // 1 / kb
    const double num = s.freeR - ratio * s.freeO;
    const double den = slow + ratio * s.inverseO + s.inverseR;
    const double dnum = c.nf * ratio * s.freeO;
    const double dden = -c.nf * ((1.0 - c.alpha) * slow + ratio * s.inverseO);
    return {num / den, (dnum * den - num * dden) / (den * den)};
}

// The redox cell solves its interfacial potentials and currents to 1e-14 of their size.
constexpr double kRootTolerance = 1e-14;

RedoxCouple saneCouple(const RedoxCouple& c) {
    RedoxCouple s;
    s.formalPotential = sane(c.formalPotential, -100.0, 100.0, 0.0);
    s.rateConstant = sane(c.rateConstant, 1e-15, 1e6, 1e-15);
    s.transferCoefficient = sane(c.transferCoefficient, 0.01, 0.99, 0.5);
    s.electrons = std::clamp(c.electrons, 1, 10);
    s.oxidisedDiffusion = sane(c.oxidisedDiffusion, 1e-10, 1e-2, 1e-10);
    s.reducedDiffusion = sane(c.reducedDiffusion, 1e-10, 1e-2, 1e-10);
    s.oxidisedConcentration = sane(c.oxidisedConcentration, 0.0, 1e4, 0.0);
    s.reducedConcentration = sane(c.reducedConcentration, 0.0, 1e4, 0.0);
    return s;
}

bool bad(double value) { return !std::isfinite(value); }

// Two neighbouring modes at once: the passes over the modes are the cost of a sub-step, and each mode's
// arithmetic is the same whether done alone or beside its neighbour (the same bits either way).
using Pair = double __attribute__((vector_size(2 * sizeof(double))));
inline Pair load(const double* at) {
    Pair v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
inline void store(double* at, Pair v) { std::memcpy(at, &v, sizeof v); }

// exp(x^2) erfc(x) for x >= 0.
double scaledErfc(double x) {
    if (x < 25.0) return std::exp(x * x) * std::erfc(x);
    const double r = 1.0 / (x * x);
    return (1.0 - r * (0.5 - r * (0.75 - r * 1.875))) / (x * std::sqrt(std::numbers::pi));
}

// The first sub-step after a step of the potential runs its boundary value linearly from a start that
// mixes the old value (this share) with its end value. The shares are those for which one sub-step gives
// the exact current after a potential step onto a uniform solution, i = nFA kf C exp(s^2) erfc(s) at
// speed s (Bard & Faulkner eq. 5.5.11), for semi-infinite diffusion. A held surface then jumps most of
// the way at once when the couple is fast; a held flux starts from what the new potential drives
// through the old surface.
double heldStartWeight(double speed) {
    const double sqrtPi = std::sqrt(std::numbers::pi);
    if (speed < 1e-4) return 0.5 * std::numbers::pi - 1.0;
    if (speed > 1e4) return 1.0 / (sqrtPi * speed);
    const double x = scaledErfc(speed);
    return std::clamp(sqrtPi * speed * x / (1.0 - x) - 1.0, 0.0, 1.0);
}

double fedStartWeight(double speed) {
    const double sqrtPi = std::sqrt(std::numbers::pi);
    if (speed < 1e-4) return 0.75 * (4.0 - std::numbers::pi);
    if (speed > 1e4) return 1.5 * sqrtPi * (1.0 - 2.0 / std::numbers::pi) / speed;
    const double x = scaledErfc(speed);
    const double b = 2.0 * speed / sqrtPi;
    return std::clamp((1.0 - x * (1.0 + b)) / (b / 3.0 * (1.0 - x)), 0.0, 1.0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Presets and validation.

std::optional<RedoxParameters> redoxPreset(std::string_view name) {
    RedoxParameters p;  // the defaults are the fast, ferrocyanide-like couple
    if (name == "reversible") return p;
    if (name == "quasireversible") {
        p.first.rateConstant = 0.005;
        return p;
    }
    if (name == "irreversible") {
        p.first.rateConstant = 1e-5;
        return p;
    }
    if (name == "twocouples") {
        p.hasSecond = true;
        p.second = p.first;
        p.second.formalPotential = -0.2;
        return p;
    }
    if (name == "trace") {
        p.first.oxidisedConcentration = 0.01;
        return p;
    }
    return std::nullopt;
}

std::string redoxParameterError(const RedoxParameters& p) {
    auto coupleError = [](const RedoxCouple& c, const std::string& prefix) -> std::string {
        if (bad(c.formalPotential)) return prefix + "formalPotential";
        if (bad(c.rateConstant) || c.rateConstant <= 0) return prefix + "rateConstant";
        if (bad(c.transferCoefficient) || c.transferCoefficient <= 0 || c.transferCoefficient >= 1)
            return prefix + "transferCoefficient";
        if (c.electrons < 1) return prefix + "electrons";
        if (bad(c.oxidisedDiffusion) || c.oxidisedDiffusion <= 0) return prefix + "oxidisedDiffusion";
        if (bad(c.reducedDiffusion) || c.reducedDiffusion <= 0) return prefix + "reducedDiffusion";
        if (bad(c.oxidisedConcentration) || c.oxidisedConcentration < 0)
            return prefix + "oxidisedConcentration";
        if (bad(c.reducedConcentration) || c.reducedConcentration < 0) return prefix + "reducedConcentration";
        return {};
    };
    if (std::string e = coupleError(p.first, "first."); !e.empty()) return e;
    if (p.hasSecond) {
        if (std::string e = coupleError(p.second, "second."); !e.empty()) return e;
    }
    if (bad(p.area) || p.area <= 0) return "area";
    if (bad(p.temperature) || p.temperature <= 0) return "temperature";
    if (bad(p.doubleLayerCapacitance) || p.doubleLayerCapacitance < 0) return "doubleLayerCapacitance";
    if (bad(p.uncompensatedResistance) || p.uncompensatedResistance < 0) return "uncompensatedResistance";
    return {};
}

// ---------------------------------------------------------------------------------------------------
// The cell.

struct RedoxCell::Impl {
    // How a couple's electrode boundary is advanced over a sub-step: with its surface concentrations held
    // (exact for a fast couple, whose surface follows the potential at once) or with its flux held
    // (accurate for a slow couple, whose flux changes little over a sub-step; and what a galvanostat
    // forces). Each has its own set of grid modes.
    enum class Basis { Held, Fed };
    enum class Control { None, Potential, Current };
    // How a sub-step's boundary value starts: running on from the last sub-step, after a step of the
    // interface potential, or held throughout (a forced current).
    enum class Start { Continuous, Stepped, Forced };

    // One form of a couple on the grid: its excess over the bulk, in the modes of the couple's basis.
    struct Species {
        double bulk = 0.0;       // mol/cm^3
        double diffusion = 0.0;  // cm^2/s
        std::size_t dIndex = 0;  // which set of decay factors
        std::vector<double> a;   // modal amplitudes
        double held = 0.0;       // the excess at the electrode node at the end of the last sub-step
        // Of the sub-step in progress (see Factors).
        double probe = 0.0;    // what the old profile alone gives at the end: held, the flux; fed, the excess
        double carried = 0.0;  // held: what the old profile carries across the first face
        double scale = 0.0;    // held: conductance (cm/s); fed: inverse conductance (s/cm)
        double start = 0.0;    // the boundary value the run starts from
        double pulled = 0.0;   // what the start contributes to the end
        double swept = 0.0;    // held: cm crossing the first face per unit of end excess
        double sweptStart = 0.0;        // held: the same per unit of start excess
        double end = 0.0, begin = 0.0;  // the boundary value's run over the sub-step
        // Modes from `forgotten` on (held basis) are not stored: each is what a sub-step of `forgottenTau`
        // whose boundary ran from forgottenBegin to forgottenEnd left, having forgotten what came before.
        std::size_t forgotten = 0;
        double forgottenEnd = 0.0, forgottenBegin = 0.0, forgottenTau = 1.0;
    };

    // Decay factors of one sub-step length for one basis, for each distinct diffusion coefficient.
    // The boundary value (held: the surface excess U; fed: the flux J) runs linearly in time from V0 to V1
    // over the sub-step; then a -> decay a + gain V1 + gainStart V0. Held: the flux at the end is
    // probe.a + conductance U1 + pull U0 (probe carrying -D) and the amount that crossed the first face is
    // swept U1 + sweptStart U0 - carried.a. Fed: the surface excess at the end is
    // probe.a + inverse J1 + pull J0.
    struct Factors {
        Basis basis = Basis::Held;
        double tau = -1.0;
        // The double layer charging through Ru over the sub-step: what is left of its start, exp(-tau/(Ru
        // Cdl)), and the weights of the end and start values of a faradaic current running linearly.
        double keep = 0.0, endWeight = 1.0, startWeight = 0.0;
        std::vector<double> arrays;  // per D: decay, gain, gainStart, probe, carried (M each)
        struct Scalars {
            double scale = 0.0;  // held: conductance (cm/s); fed: inverse conductance (s/cm)
            double pull = 0.0;   // the start value's share of the end value
            double swept = 0.0, sweptStart = 0.0;  // held
        };
        std::vector<Scalars> scalars;  // per D
        // Per D: the first mode that forgets its past over the sub-step (the modes' rates ascend); all of
        // them for the fed basis, whose modes are always stored.
        std::vector<std::size_t> forgetting;
    };
    static constexpr std::size_t kArrays = 5;

    struct Couple {
        CoupleKinetics kinetics;
        bool active = false;
        // With equal diffusion coefficients R is the mirror image of O (C_O + C_R is the bulk sum
        // everywhere), so only O is computed.
        bool mirrored = false;
        Basis basis = Basis::Held;
        Species ox, red;
        Surface surface;
        const Factors* factors = nullptr;  // of the sub-step in progress
        double flux = 0.0;                 // production rate of O at the end of the last sub-step
        double weight = 1.0;               // share of the start value in the sub-step's run
        double startO = 0.0;               // the start value of O's boundary
        double charge = 0.0;
        // The rate (J) the prepared sub-step gives at the interface potential last tried.
        mutable double evaluatedAt = std::numeric_limits<double>::quiet_NaN();
        mutable double evaluatedRate = 0.0;
    };

    RedoxNumerics numerics;
    std::array<Couple, 2> couples;
    int activeCouples = 0;
    double nfMax = 1.0;
    double capacitance = 0.0;  // F
    double ru = 0.0;           // ohm

    std::shared_ptr<const GridBasis> grid;
    double spacing = 0.0;          // cm per grid unit
    double stagnantSpacing = 0.0;  // of the quiet solution
    double extent = 0.0;           // cm
    double halfCell = 0.0;         // cm, volume of the electrode node per cm^2
    std::vector<double> diffusions;
    // Per basis, in physical units: mu (cm^-2), the electrode coupling and the inventory weight.
    std::vector<double> heldMu, heldEdge, heldWeight, fedMu, fedEdge, fedWeight;
    // Sums over the held modes from m on of edge^2/mu^2 and edge^2/mu^3: what the modes that have forgotten
    // their past carry across the first face over a sub-step.
    std::vector<double> heldTail2, heldTail3;

    std::vector<Factors> factorCache;
    std::size_t lastFactor = 0;

    Control control = Control::None;
    int trailing = 0;  // calls after a step that are still split, growing the sub-steps on
    // Potential control: the time since the applied potential last changed, and the first sub-step after
    // that change.
    double sinceChange = 0.0;
    double firstSubStep = 0.0;
    double settledAfter = 0.0;  // the time since the change from which the transient has died away
    double interfacial = 0.0;
    double interfaceDrift = 0.0;  // V/s over the last sub-step under potential control
    // The faradaic current at the end of the last sub-step under potential control; NaN where it is not
    // known (the next one starts from the surface as it stands).
    double lastFaradaic = std::numeric_limits<double>::quiet_NaN();
    double chargingCharge = 0.0;
    double lastVolts = 0.0;
    double lastAmps = 0.0;
    double lastCurrent = 0.0;
    double lastPotential = 0.0;

    Impl(const RedoxParameters& p, const RedoxNumerics& n) : numerics(n) {
        numerics.gridExpansion = sane(numerics.gridExpansion, 1.01, 2.0, 1.08);
        numerics.shortestTime = sane(numerics.shortestTime, 1e-12, 1.0, 20e-6);
        numerics.longestTime = sane(numerics.longestTime, 1e-3, 1e9, 1e4);
        numerics.maxRefinement = std::clamp(numerics.maxRefinement, 0, 30);
        numerics.maxDensity = std::clamp(numerics.maxDensity, 0, 6);
        const double area = sane(p.area, 1e-8, 1e4, 1e-8);
        const double temperature = sane(p.temperature, 1.0, 5000.0, 298.15);
        capacitance = sane(p.doubleLayerCapacitance, 0.0, 1e7, 0.0) * 1e-6 * area;
        ru = sane(p.uncompensatedResistance, 0.0, kMaxOhms, 0.0);
        const double f = kFaraday / (kGasConstant * temperature);

        double dMin = std::numeric_limits<double>::infinity(), dMax = 0.0;
        for (std::size_t k = 0; k < 2; ++k) {
            const RedoxCouple rc = saneCouple(k == 0 ? p.first : p.second);
            Couple& c = couples[k];
            c.kinetics.e0 = rc.formalPotential;
            c.kinetics.k0 = rc.rateConstant;
            c.kinetics.alpha = rc.transferCoefficient;
            c.kinetics.nf = rc.electrons * f;
            c.kinetics.nFA = rc.electrons * kFaraday * area;
            c.ox.bulk = rc.oxidisedConcentration * kMolPerCm3PerMilliMolar;
            c.red.bulk = rc.reducedConcentration * kMolPerCm3PerMilliMolar;
            c.ox.diffusion = rc.oxidisedDiffusion;
            c.red.diffusion = rc.reducedDiffusion;
            c.active = (k == 0 || p.hasSecond) && (c.ox.bulk > 0 || c.red.bulk > 0);
            c.mirrored = c.ox.diffusion == c.red.diffusion;
            if (!c.active) continue;
            ++activeCouples;
            nfMax = std::max(nfMax, c.kinetics.nf);
            for (const Species* s : {&c.ox, &c.red}) {
                dMin = std::min(dMin, s->diffusion);
                dMax = std::max(dMax, s->diffusion);
            }
        }
        if (activeCouples > 0) buildGrid(dMin, dMax);
        reset();
    }

    void buildGrid(double dMin, double dMax) {
        const double gamma = numerics.gridExpansion;
        spacing = 0.01 * std::sqrt(dMin * numerics.shortestTime);
        const double reach = 6.0 * std::sqrt(dMax * numerics.longestTime);
        const double units = std::max(reach / spacing, 100.0);
        const int nodes = std::clamp(
            static_cast<int>(std::ceil(std::log1p(units * (gamma - 1.0)) / std::log(gamma))), 16, 4000);
        grid = gridBasis(gamma, nodes);
        stagnantSpacing = spacing;
        placeGrid();

        for (Couple& c : couples) {
            if (!c.active) continue;
            for (Species* sp : {&c.ox, &c.red}) {
                auto it = std::find(diffusions.begin(), diffusions.end(), sp->diffusion);
                sp->dIndex = static_cast<std::size_t>(it - diffusions.begin());
                if (it == diffusions.end()) diffusions.push_back(sp->diffusion);
            }
        }
        // Couples keep pointers into the cache during a sub-step: it must never reallocate.
        factorCache.reserve(kFactorCacheEntries);
    }

    // The grid's nodes in physical units at the present spacing: the modes (computed in grid units) take
    // their decay rates, electrode couplings and inventory weights from it.
    void placeGrid() {
        extent = grid->extent * spacing;
        halfCell = grid->vol[0] * spacing;
        const double s = spacing;
        auto physical = [&](const Modes& modes, std::size_t firstNode, std::vector<double>& mu,
                            std::vector<double>& edge, std::vector<double>& weight) {
            const std::size_t n = static_cast<std::size_t>(modes.size);
            mu.resize(n);
            edge.resize(n);
            weight.resize(n);
            // The flux across the first face (held) or the concentration of the electrode node (fed)
            // reads the mode's component at the electrode end.
            const double edgeScale = firstNode == 1 ? 1.0 / (grid->h[0] * s * std::sqrt(grid->vol[1] * s))
                                                    : 1.0 / std::sqrt(grid->vol[0] * s);
            for (std::size_t m = 0; m < n; ++m) {
                const double* q = &modes.vectors[m * n];
                mu[m] = modes.mu[m] / (s * s);
                edge[m] = q[0] * edgeScale;
                double w = 0.0;
                for (std::size_t i = 0; i < n; ++i) w += std::sqrt(grid->vol[i + firstNode] * s) * q[i];
                weight[m] = w;
            }
        };
        physical(grid->held, 1, heldMu, heldEdge, heldWeight);
        heldTail2.assign(heldMu.size() + 1, 0.0);
        heldTail3.assign(heldMu.size() + 1, 0.0);
        for (std::size_t m = heldMu.size(); m-- > 0;) {
            const double b2 = heldEdge[m] * heldEdge[m] / (heldMu[m] * heldMu[m]);
            heldTail2[m] = heldTail2[m + 1] + b2;
            heldTail3[m] = heldTail3[m + 1] + b2 / heldMu[m];
        }
        physical(grid->fed, 0, fedMu, fedEdge, fedWeight);
        factorCache.clear();
        lastFactor = 0;
    }

    // The bulk at `layer` cm from the electrode (a stirred or rotated solution), or as far as the
    // quiet solution's grid reaches for 0. The same nodes are stretched, so the profile keeps its shape
    // relative to the layer: what a change of the rotation rate does to a steady profile.
    void setLayer(double layer) {
        if (!grid) return;
        const double wanted = layer > 0 ? std::min(stagnantSpacing, layer / grid->extent) : stagnantSpacing;
        if (wanted == spacing) return;
        rememberAll();  // the modes not stored are written in the old spacing's rates
        spacing = wanted;
        placeGrid();
    }

    std::size_t modeCount(Basis b) const { return b == Basis::Held ? heldMu.size() : fedMu.size(); }

    static bool computed(const Couple& c, const Species& s) { return !(&s == &c.red && c.mirrored); }

    // -----------------------------------------------------------------------------------------------

    void reset() {
        for (Couple& c : couples) {
            c.charge = 0.0;
            c.flux = 0.0;
            c.basis = Basis::Held;
            for (Species* s : {&c.ox, &c.red}) {
                s->a.assign(c.active && computed(c, *s) ? modeCount(Basis::Held) : 0, 0.0);
                s->forgotten = s->a.size();
                s->held = 0.0;
            }
        }
        control = Control::None;
        trailing = 0;
        sinceChange = firstSubStep = settledAfter = 0.0;
        chargingCharge = 0.0;
        interfacial = restPotential();
        lastVolts = interfacial;
        lastAmps = 0.0;
        lastCurrent = 0.0;
        lastPotential = interfacial;
    }

    // Where the bulk solution is at equilibrium with the electrode: the Nernst potential of a couple
    // with both forms present; a solution of one form only has no defined rest potential and is given
    // that of a trace of the other (about 0.3 V past E0).
    double restPotential() const {
        if (activeCouples == 0) return 0.0;
        std::array<Surface, 2> bulk{};
        for (std::size_t k = 0; k < 2; ++k) {
            const Couple& c = couples[k];
            if (!c.active) continue;
            const double trace = kRestTrace * (c.ox.bulk + c.red.bulk);
            bulk[k].freeO = std::max(c.ox.bulk, trace);
            bulk[k].freeR = std::max(c.red.bulk, trace);
        }
        return kineticPotential(bulk, 0.0,
                                couples[0].active ? couples[0].kinetics.e0 : couples[1].kinetics.e0);
    }

    // The interface potential at which the reaction alone, at the surface concentrations `at`, carries
    // `amps`; the rail when it cannot.
    double kineticPotential(const std::array<Surface, 2>& at, double amps, double guess) const {
        auto h = [&](double e) {
            double value = -amps, slope = 0.0;
            for (std::size_t k = 0; k < 2; ++k) {
                if (!couples[k].active) continue;
                const Flux j = couplesFlux(couples[k].kinetics, at[k], e);
                value += couples[k].kinetics.nFA * j.rate;
                slope += couples[k].kinetics.nFA * j.slope;
            }
            return std::pair{value, slope};
        };
        const double lo = -kComplianceVolts - amps * ru, hi = kComplianceVolts - amps * ru;
        if (h(lo).first >= 0) return lo;
        if (h(hi).first <= 0) return hi;
        return support::solveIncreasing(h, lo, hi, guess, kRootTolerance);
    }

    // -----------------------------------------------------------------------------------------------
    // Decay factors.

    const Factors& factors(Basis b, double tau) {
        for (std::size_t n = 0; n < factorCache.size(); ++n) {
            const std::size_t i = (lastFactor + n) % factorCache.size();
            if (factorCache[i].tau == tau && factorCache[i].basis == b) {
                lastFactor = i;
                return factorCache[i];
            }
        }
        std::size_t slot;
        if (factorCache.size() < kFactorCacheEntries) {
            slot = factorCache.size();
            factorCache.emplace_back();
        } else {
            // Never the entry just used: two couples may hold one each through a sub-step.
            slot = (lastFactor + 1) % factorCache.size();
        }
        computeFactors(factorCache[slot], b, tau);
        lastFactor = slot;
        return factorCache[slot];
    }

    void computeFactors(Factors& out, Basis b, double tau) {
        const std::size_t n = modeCount(b);
        out.basis = b;
        out.tau = tau;
        chargingWeights(tau, out.keep, out.endWeight, out.startWeight);
        out.arrays.resize(kArrays * n * diffusions.size());
        out.scalars.assign(diffusions.size(), {});
        out.forgetting.assign(diffusions.size(), n);
        const std::vector<double>& mu = b == Basis::Held ? heldMu : fedMu;
        const std::vector<double>& edge = b == Basis::Held ? heldEdge : fedEdge;
        for (std::size_t d = 0; d < diffusions.size(); ++d) {
            const double D = diffusions[d];
            double* decay = &out.arrays[kArrays * n * d];
            double* gain = decay + n;
            double* gainStart = gain + n;
            double* probe = gainStart + n;
            double* carried = probe + n;
            Factors::Scalars& sc = out.scalars[d];
            double s1 = 0.0, s0 = 0.0, w1s = 0.0, w0s = 0.0;
            for (std::size_t m = 0; m < n; ++m) {
                const double x = D * mu[m] * tau;
                const double e = std::exp(-x);
                const double spent = -std::expm1(-x);  // 1 - e, accurately for the slow modes
                decay[m] = e;
                // Weights of the end and start values of a boundary value that runs linearly in time:
                // w1 = 1 - (1 - e)/x, w0 = (1 - e)/x - e (w0 + w1 = 1 - e); series where they cancel.
                double w1, w0;
                if (x < 0.05) {
                    w1 = x * (0.5 -
                              x * (1.0 / 6 - x * (1.0 / 24 - x * (1.0 / 120 - x * (1.0 / 720 - x / 5040)))));
                    w0 = x *
                         (0.5 - x * (1.0 / 3 - x * (1.0 / 8 - x * (1.0 / 30 - x * (1.0 / 144 - x / 840)))));
                } else {
                    w1 = 1.0 - spent / x;
                    w0 = spent / x - e;
                }
                if (b == Basis::Held) {
                    const double b2 = edge[m] * edge[m];
                    gain[m] = edge[m] * w1 / mu[m];
                    gainStart[m] = edge[m] * w0 / mu[m];
                    probe[m] = -D * edge[m] * e;
                    carried[m] = edge[m] * spent / mu[m];
                    s1 += b2 * (spent / x) / mu[m];
                    s0 += b2 * w0 / mu[m];
                    w1s += b2 * w1 / (mu[m] * mu[m]);
                    w0s += b2 * w0 / (mu[m] * mu[m]);
                } else {
                    // a' = -D mu a + q J: with J held, a -> e a + q (1 - e)/(D mu) J.
                    gain[m] = edge[m] * w1 / (D * mu[m]);
                    gainStart[m] = edge[m] * w0 / (D * mu[m]);
                    probe[m] = edge[m] * e;
                    carried[m] = 0.0;
                    s1 += edge[m] * gain[m];
                    s0 += edge[m] * gainStart[m];
                }
            }
            if (b == Basis::Held) {
                std::size_t first = n;
                while (first > 0 && D * mu[first - 1] * tau >= kForgettingExponent) --first;
                out.forgetting[d] = first;
                // The sums over b^2/mu of all modes make up 1/h0 - 1/extent (the steady state of the
                // grid); written with that, they never subtract nearly equal numbers.
                sc.scale = D * (1.0 / extent + s1);
                sc.pull = -D * s0;
                sc.swept = 0.5 * D * tau / extent + w1s;
                sc.sweptStart = 0.5 * D * tau / extent + w0s;
            } else {
                sc.scale = s1;
                sc.pull = s0;
            }
        }
    }

    // -----------------------------------------------------------------------------------------------
    // Changing a couple between held and fed boundaries: through the concentrations at the nodes.

    void switchBasis(Couple& c, Basis target) {
        if (!c.active || c.basis == target) return;
        const GridBasis& g = *grid;
        const std::size_t nodes = static_cast<std::size_t>(g.nodes);
        const std::size_t nh = heldMu.size(), nf = fedMu.size();
        std::vector<double> w(nodes);
        for (Species* s : {&c.ox, &c.red}) {
            if (!computed(c, *s)) continue;
            if (c.basis == Basis::Held) remember(*s, s->a.size());
            if (c.basis == Basis::Held) {
                w[0] = s->held;
                for (std::size_t i = 0; i < nh; ++i) {
                    double sum = 0.0;
                    for (std::size_t m = 0; m < nh; ++m) sum += g.held.vectors[m * nh + i] * s->a[m];
                    w[i + 1] = sum / std::sqrt(g.vol[i + 1] * spacing);
                }
                s->a.assign(nf, 0.0);
                for (std::size_t m = 0; m < nf; ++m) {
                    double sum = 0.0;
                    for (std::size_t i = 0; i < nf; ++i)
                        sum += g.fed.vectors[m * nf + i] * std::sqrt(g.vol[i] * spacing) * w[i];
                    s->a[m] = sum;
                }
            } else {
                for (std::size_t i = 0; i < nf; ++i) {
                    double sum = 0.0;
                    for (std::size_t m = 0; m < nf; ++m) sum += g.fed.vectors[m * nf + i] * s->a[m];
                    w[i] = sum / std::sqrt(g.vol[i] * spacing);
                }
                s->a.assign(nh, 0.0);
                for (std::size_t m = 0; m < nh; ++m) {
                    double sum = 0.0;
                    for (std::size_t i = 0; i < nh; ++i)
                        sum += g.held.vectors[m * nh + i] * std::sqrt(g.vol[i + 1] * spacing) * w[i + 1];
                    s->a[m] = sum;
                }
                s->held = w[0];
            }
        }
        if (c.mirrored) c.red.held = -c.ox.held;
        for (Species* s : {&c.ox, &c.red}) s->forgotten = s->a.size();
        c.basis = target;
    }

    // The dimensionless speed of a couple's reaction at `volts` against diffusion over `seconds`:
    // (kf / sqrt(D_O) + kb / sqrt(D_R)) sqrt(t). Far above 1 its surface is at Nernstian equilibrium within
    // the interval, far below its flux hardly changes over it.
    static double kineticSpeed(const Couple& c, double volts, double seconds) {
        const CoupleKinetics& k = c.kinetics;
        const double eta = std::clamp(k.nf * (volts - k.e0), -kMaxExponent, kMaxExponent);
        const double kf = k.k0 * std::exp(-k.alpha * eta), kb = k.k0 * std::exp((1.0 - k.alpha) * eta);
        return (kf / std::sqrt(c.ox.diffusion) + kb / std::sqrt(c.red.diffusion)) * std::sqrt(seconds);
    }

    // -----------------------------------------------------------------------------------------------
    // One sub-step.

    // First pass over the modes: what the present profiles give the electrode over a sub-step of `tau`.
    // The interface potential `volts` is needed only when it has just stepped there.
    void prepare(double tau, Start how, double volts) {
        for (Couple& c : couples) {
            if (!c.active) continue;
            const Factors& f = factors(c.basis, tau);
            c.factors = &f;
            c.evaluatedAt = std::numeric_limits<double>::quiet_NaN();
            const bool held = f.basis == Basis::Held;

            // Where the boundary value starts its linear run over the sub-step: weight and value.
            double weight = 1.0, startO = held ? c.ox.held : c.flux;
            if (how == Start::Forced) {
                weight = 0.0;
            } else if (how == Start::Stepped) {
                const double speed = kineticSpeed(c, volts, tau);
                weight = held ? heldStartWeight(speed) : fedStartWeight(speed);
                if (!held) {
                    // The flux the new potential drives at once through the unchanged surface.
                    const Surface now{c.ox.bulk + c.ox.held,
                                      c.red.bulk + (c.mirrored ? -c.ox.held : c.red.held), 0.0, 0.0};
                    startO = couplesFlux(c.kinetics, now, volts).rate;
                }
            }
            c.weight = weight;
            c.startO = startO;
        }
        forComputedSpecies([&](Species* const* group, std::size_t count, const Factors& f) {
            if (count == 2)
                modalSums<2>(group, f);
            else
                modalSums<1>(group, f);
        });
        for (Couple& c : couples) {
            if (!c.active) continue;
            const Factors& f = *c.factors;
            const bool held = f.basis == Basis::Held;
            const double weight = c.weight, startO = c.startO;
            for (Species* s : {&c.ox, &c.red}) {
                const Factors::Scalars& sc = f.scalars[s->dIndex];
                if (!computed(c, *s)) {
                    s->probe = -c.ox.probe;
                    s->carried = -c.ox.carried;
                }
                // The run starts at weight * start + (1 - weight) * end: the end's share folds into the
                // end coefficients.
                s->start = s == &c.ox ? startO : (held ? s->held : -startO);
                s->scale = sc.scale + (1.0 - weight) * sc.pull;
                s->pulled = weight * sc.pull * s->start;
                s->swept = sc.swept + (1.0 - weight) * sc.sweptStart;
                s->sweptStart = weight * sc.sweptStart;
            }
            Surface& u = c.surface;
            if (held) {
                // J(end) = sigma (U - U_free): U_free is where the surface would have to end for no flux.
                u.freeO = c.ox.bulk - (c.ox.probe + c.ox.pulled) / c.ox.scale;
                u.freeR = c.red.bulk - (c.red.probe + c.red.pulled) / c.red.scale;
                u.inverseO = 1.0 / c.ox.scale;
                u.inverseR = 1.0 / c.red.scale;
            } else {
                u.freeO = c.ox.bulk + c.ox.probe + c.ox.pulled;
                u.freeR = c.red.bulk + c.red.probe + c.red.pulled;
                u.inverseO = c.ox.scale;
                u.inverseR = c.red.scale;
            }
        }
    }

    // The faradaic current (A) the prepared sub-step passes with the interface at `volts`, and its slope.
    std::pair<double, double> faradaic(double volts) const {
        double current = 0.0, slope = 0.0;
        for (const Couple& c : couples) {
            if (!c.active) continue;
            const Flux j = couplesFlux(c.kinetics, c.surface, volts);
            current += c.kinetics.nFA * j.rate;
            slope += c.kinetics.nFA * j.slope;
            c.evaluatedAt = volts;
            c.evaluatedRate = j.rate;
        }
        return {current, slope};
    }

    // The most cathodic and most anodic faradaic currents the prepared sub-step allows: every reactant
    // at the surface used up.
    std::pair<double, double> faradaicLimits() const {
        double lo = 0.0, hi = 0.0;
        for (const Couple& c : couples) {
            if (!c.active) continue;
            const Surface& u = c.surface;
            lo -= c.kinetics.nFA * std::max(u.freeO, 0.0) / u.inverseO;
            hi += c.kinetics.nFA * std::max(u.freeR, 0.0) / u.inverseR;
        }
        return {lo, hi};
    }

    const Couple& firstActive() const { return couples[0].active ? couples[0] : couples[1]; }

    // Over a sub-step of `tau` the double layer, at E0 at its start, charges through Ru towards the
    // applied potential less the ohmic drop of a faradaic current running from i0 to i1:
    // E = keep E0 + (1 - keep) applied - Ru (end i1 + start i0), with x = tau / (Ru Cdl), keep = e^-x,
    // end = 1 - (1 - keep)/x, start = (1 - keep)/x - keep (series where they cancel). Without a double
    // layer: keep = start = 0, end = 1.
    void chargingWeights(double tau, double& keep, double& end, double& start) const {
        const double rc = ru * capacitance;
        if (!(rc > 0)) {
            keep = 0.0;
            end = 1.0;
            start = 0.0;
            return;
        }
        const double x = tau / rc;
        keep = std::exp(-x);
        if (x < 0.05) {
            end = x * (0.5 - x * (1.0 / 6 - x * (1.0 / 24 - x * (1.0 / 120 - x * (1.0 / 720 - x / 5040)))));
            start = x * (0.5 - x * (1.0 / 3 - x * (1.0 / 8 - x * (1.0 / 30 - x * (1.0 / 144 - x / 840)))));
        } else {
            const double spent = -std::expm1(-x);
            end = 1.0 - spent / x;
            start = spent / x - keep;
        }
    }

    // The interface potential at the end of a sub-step with `applied` volts on the cell: the double layer
    // charges through Ru towards the potential where the ohmic drop leaves room for the faradaic current,
    // exponentially with Ru Cdl, the faradaic current running linearly over the sub-step from
    // `startCurrent` to its end value (or held at its end value where no start is given: a forced
    // current's rail). The solve starts from `guess`.
    double interfaceUnder(double applied, double tau, double guess,
                          std::optional<double> startCurrent = std::nullopt) const {
        if (ru <= 0) return applied;
        double keep, end, start;
        const Factors* prepared = activeCouples > 0 ? firstActive().factors : nullptr;
        if (prepared != nullptr && prepared->tau == tau) {
            keep = prepared->keep;
            end = prepared->endWeight;
            start = prepared->startWeight;
        } else {
            chargingWeights(tau, keep, end, start);
        }
        if (!startCurrent) {
            end += start;
            start = 0.0;
        }
        const double pull = end * ru;
        const double target =
            (1.0 - keep) * applied + keep * interfacial - (startCurrent ? start * ru * *startCurrent : 0.0);
        if (activeCouples == 0 || pull == 0) return target;
        const auto [lo, hi] = faradaicLimits();
        auto g = [&](double e) {
            const auto [i, di] = faradaic(e);
            return std::pair{e - target + pull * i, 1.0 + pull * di};
        };
        const double spread = 1e-12 * (1.0 + std::abs(target));
        return support::solveIncreasing(g, target - pull * hi - spread, target - pull * lo + spread, guess,
                                        kRootTolerance);
    }
    double interfaceUnder(double applied, double tau) const {
        return interfaceUnder(applied, tau, interfacial);
    }

    // Second pass: the electrode reaction at `volts` over the prepared sub-step moves the profiles on;
    // the charges are counted. Returns the faradaic current at the end.
    double advance(double volts) {
        double current = 0.0;
        for (Couple& c : couples) {
            if (!c.active) continue;
            const Factors& f = *c.factors;
            const bool held = f.basis == Basis::Held;
            // The solve for the interface has usually just evaluated the rate there.
            const double j =
                volts == c.evaluatedAt ? c.evaluatedRate : couplesFlux(c.kinetics, c.surface, volts).rate;
            current += c.kinetics.nFA * j;
            double produced = 0.0;  // mol/cm^2 of O over the sub-step
            for (Species* s : {&c.ox, &c.red}) {
                const bool oxidised = s == &c.ox;
                const double flux = oxidised ? j : -j;
                const double free = (oxidised ? c.surface.freeO : c.surface.freeR) - s->bulk;
                double end, begin;
                if (held) {
                    // The surface excess that carries this flux at the end; the electrode node's half cell
                    // takes its change as it comes.
                    end = free + flux / s->scale;
                    begin = c.weight * s->start + (1.0 - c.weight) * end;
                    if (oxidised)
                        produced = end * s->swept + s->start * s->sweptStart - s->carried +
                                   halfCell * (end - s->held);
                    s->held = end;
                } else {
                    end = flux;
                    begin = c.weight * s->start + (1.0 - c.weight) * end;
                    if (oxidised) produced = 0.5 * (end + begin) * f.tau;
                    s->held = free + s->scale * flux;
                }
                s->end = end;
                s->begin = begin;
            }
            c.flux = j;
            c.charge += c.kinetics.nFA * produced;
        }
        forComputedSpecies([&](Species* const* group, std::size_t count, const Factors& f) {
            if (count == 2)
                modalStep<2>(group, f);
            else
                modalStep<1>(group, f);
        });
        return current;
    }

    // A held mode that is not stored (m >= s.forgotten): edge/mu (U1 + (U0 - U1) / (D mu tau)), the
    // quasi-steady answer to a boundary that ran from U0 to U1.
    double forgottenMode(const Species& s, std::size_t m) const {
        return heldEdge[m] / heldMu[m] *
               (s.forgottenEnd +
                (s.forgottenBegin - s.forgottenEnd) / (s.diffusion * heldMu[m] * s.forgottenTau));
    }

    // The held modes of `s` below `upTo` stored again.
    void remember(Species& s, std::size_t upTo) {
        for (std::size_t m = s.forgotten; m < upTo; ++m) s.a[m] = forgottenMode(s, m);
        s.forgotten = std::max(s.forgotten, upTo);
    }

    void rememberAll() {
        for (Couple& c : couples)
            if (c.active && c.basis == Basis::Held)
                for (Species* s : {&c.ox, &c.red})
                    if (computed(c, *s)) remember(*s, s->a.size());
    }

    // `pass(group, count, factors)` over the species whose profiles are computed, in groups of one or
    // two: two species of the same diffusion coefficient in the same sub-step (the couples of a solution
    // of two) share their decay factors, which one pass over the modes then reads once for both.
    template <class Pass>
    void forComputedSpecies(Pass&& pass) {
        std::array<Species*, 4> list{};
        std::array<const Factors*, 4> of{};
        std::size_t count = 0;
        for (Couple& c : couples) {
            if (!c.active) continue;
            for (Species* s : {&c.ox, &c.red}) {
                if (!computed(c, *s)) continue;
                list[count] = s;
                of[count++] = c.factors;
            }
        }
        for (std::size_t i = 0; i < count;) {
            const bool pair = i + 1 < count && of[i] == of[i + 1] && list[i]->dIndex == list[i + 1]->dIndex;
            pass(&list[i], pair ? 2 : 1, *of[i]);
            i += pair ? 2 : 1;
        }
    }

    // What the present profiles give the electrode over the prepared sub-step (see Species): the modes
    // summed two at a time in interleaved partial sums, so that a sum rarely waits on the one before
    // (four for one profile; two each for two, which already overlap).
    // The modes that forget their past over the sub-step add nothing to the first and what their
    // quasi-steady profile carries to the second, in closed form.
    template <std::size_t count>
    void modalSums(Species* const* group, const Factors& f) {
        constexpr std::size_t lanes = count == 1 ? 2 : 1;  // partial sums of each kind per profile
        const std::size_t all = modeCount(f.basis);
        const double* probe = &f.arrays[(kArrays * group[0]->dIndex + 3) * all];
        const double* carried = probe + all;
        const bool held = f.basis == Basis::Held;
        std::size_t n = all;  // the modes summed one by one
        if (held) {
            n = f.forgetting[group[0]->dIndex];
            for (std::size_t k = 0; k < count; ++k) n = std::max(n, group[k]->forgotten);
            for (std::size_t k = 0; k < count; ++k) remember(*group[k], n);
        }
        std::array<const double*, count> a{};
        std::array<std::array<Pair, lanes>, count> p{}, q{};
        for (std::size_t k = 0; k < count; ++k) a[k] = group[k]->a.data();
        std::size_t m = 0;
        if (held) {
            for (; m + 2 * lanes <= n; m += 2 * lanes)
                for (std::size_t l = 0; l < lanes; ++l) {
                    const Pair pm = load(probe + m + 2 * l), qm = load(carried + m + 2 * l);
                    for (std::size_t k = 0; k < count; ++k) {
                        const Pair am = load(a[k] + m + 2 * l);
                        p[k][l] += pm * am;
                        q[k][l] += qm * am;
                    }
                }
        } else {
            for (; m + 2 * lanes <= n; m += 2 * lanes)
                for (std::size_t l = 0; l < lanes; ++l) {
                    const Pair pm = load(probe + m + 2 * l);
                    for (std::size_t k = 0; k < count; ++k) p[k][l] += pm * load(a[k] + m + 2 * l);
                }
        }
        for (std::size_t k = 0; k < count; ++k) {
            Pair sp = p[k][0], sq = q[k][0];
            for (std::size_t l = 1; l < lanes; ++l) {
                sp += p[k][l];
                sq += q[k][l];
            }
            double probeSum = sp[0] + sp[1], carriedSum = sq[0] + sq[1];
            for (std::size_t r = m; r < n; ++r) {
                probeSum += probe[r] * a[k][r];
                if (held) carriedSum += carried[r] * a[k][r];
            }
            if (held && n < all) {
                const Species& s = *group[k];
                carriedSum += s.forgottenEnd * heldTail2[n] + (s.forgottenBegin - s.forgottenEnd) /
                                                                  (s.diffusion * s.forgottenTau) *
                                                                  heldTail3[n];
            }
            group[k]->probe = probeSum;
            group[k]->carried = carriedSum;
        }
    }

    // The profiles moved on over the sub-step, the boundary running from each species' begin to its end.
    // The modes that forget their past over it are left as its quasi-steady answer (see Species).
    template <std::size_t count>
    void modalStep(Species* const* group, const Factors& f) {
        const std::size_t all = modeCount(f.basis);
        const double* decay = &f.arrays[kArrays * group[0]->dIndex * all];
        const double* gain = decay + all;
        const double* gainStart = gain + all;
        const std::size_t n = f.basis == Basis::Held ? f.forgetting[group[0]->dIndex] : all;
        for (std::size_t k = 0; k < count && f.basis == Basis::Held; ++k) {
            Species& s = *group[k];
            s.forgotten = n;
            s.forgottenEnd = s.end;
            s.forgottenBegin = s.begin;
            s.forgottenTau = f.tau;
        }
        std::array<double*, count> a{};
        std::array<Pair, count> end{}, begin{};
        for (std::size_t k = 0; k < count; ++k) {
            a[k] = group[k]->a.data();
            end[k] = Pair{group[k]->end, group[k]->end};
            begin[k] = Pair{group[k]->begin, group[k]->begin};
        }
        std::size_t m = 0;
        for (; m + 1 < n; m += 2) {
            const Pair dm = load(decay + m), gm = load(gain + m), sm = load(gainStart + m);
            for (std::size_t k = 0; k < count; ++k)
                store(a[k] + m, dm * load(a[k] + m) + gm * end[k] + sm * begin[k]);
        }
        for (std::size_t k = 0; m < n && k < count; ++k)
            a[k][m] = decay[m] * a[k][m] + gain[m] * group[k]->end + gainStart[m] * group[k]->begin;
    }

    void charge(double volts) {
        chargingCharge += capacitance * (volts - interfacial);
        interfacial = volts;
    }

    // The faradaic current as a sub-step under potential control starts: where the last one ended, or
    // what the surface as it stands passes at the present interface potential.
    double faradaicStart() const {
        if (std::isfinite(lastFaradaic)) return lastFaradaic;
        double current = 0.0;
        for (const Couple& c : couples)
            if (c.active)
                current += c.kinetics.nFA * couplesFlux(c.kinetics, surfaceNow(c), interfacial).rate;
        return current;
    }

    // Potential control over one sub-step: the current (A) at its end.
    double potentialStep(double applied, double tau, bool jump) {
        if (activeCouples > 0) prepare(tau, jump ? Start::Stepped : Start::Continuous, applied);
        // Between changes of the applied potential the interface runs on smoothly: its last rate carried
        // over this sub-step is a closer start for the solve than where it stands.
        const double volts =
            interfaceUnder(applied, tau, interfacial + interfaceDrift * tau, faradaicStart());
        interfaceDrift = (volts - interfacial) / tau;
        const double faradaicNow = activeCouples > 0 ? advance(volts) : 0.0;
        lastFaradaic = faradaicNow;
        charge(volts);
        return ru > 0 ? (applied - volts) / ru : faradaicNow;
    }

    // Current control over one sub-step: the potential (V) at its end, at the rail when the current cannot
    // be forced.
    double currentStep(double amps, double tau) {
        // A forced current is a held flux (or a charging double layer): no interpolation in time.
        if (activeCouples > 0) prepare(tau, Start::Forced, 0.0);
        const double lo = -kComplianceVolts - amps * ru, hi = kComplianceVolts - amps * ru;
        const double layer = capacitance / tau;
        auto h = [&](double e) {
            const auto [i, di] = activeCouples > 0 ? faradaic(e) : std::pair{0.0, 0.0};
            return std::pair{i + layer * (e - interfacial) - amps, di + layer};
        };
        double rail = 0.0;
        double volts;
        if (h(lo).first > 0) {
            rail = -kComplianceVolts;
        } else if (h(hi).first < 0) {
            rail = kComplianceVolts;
        }
        if (rail != 0.0) {
            // The amplifier at its rail holds the cell there for the sub-step.
            volts = interfaceUnder(rail, tau);
        } else if (activeCouples == 0 && layer == 0) {
            volts = std::clamp(interfacial, lo, hi);  // nothing takes charge: the potential is undefined
        } else {
            volts = support::solveIncreasing(h, lo, hi, interfacial, kRootTolerance);
        }
        if (activeCouples > 0) advance(volts);
        charge(volts);
        return rail != 0.0 ? rail : volts + amps * ru;
    }

    // How a call is split into sub-steps: after a step, a first sub-step of dt/2^halvings, then sub-steps
    // doubling towards dt/2, each length taken `split` times; the calls after it go on splitting, into
    // 2^trailing, then half as many pieces, and so on.
    struct Refinement {
        int halvings = 0;
        int split = 1;
        int pieces = 1;
    };

    // For a step of `size` (in RT/nF, or its equivalent for a change of current).
    Refinement refinementFor(double size, bool stepped) {
        Refinement r;
        if (stepped && size > kRefiningStep) {
            r.halvings = std::min(numerics.maxRefinement,
                                  1 + static_cast<int>(std::ceil(std::log2(size / kRefiningStep))));
            // The larger the step, the longer its transient dominates: denser sub-steps, and for longer.
            const int levels =
                std::clamp(static_cast<int>(std::floor(std::log2(size / 0.25))), 0, numerics.maxDensity);
            r.split = 1 << levels;
            trailing = levels;
        } else if (stepped) {
            trailing = 0;
        } else if (trailing > 0) {
            r.pieces = 1 << trailing--;
        }
        return r;
    }

    // `step(tau, first)` for each sub-step of an interval of `dt`.
    template <class Step>
    double refined(double dt, const Refinement& r, Step&& step) {
        if (r.pieces > 1) {
            const double piece = dt / r.pieces;
            double result = step(piece, true);
            for (int p = 1; p < r.pieces; ++p) result = step(piece, false);
            return result;
        }
        if (r.halvings <= 0) return step(dt, true);
        double result = step(std::ldexp(dt, -r.halvings), true);
        for (int k = r.halvings; k >= 1; --k)
            for (int q = 0; q < r.split; ++q) result = step(std::ldexp(dt, -k) / r.split, false);
        return result;
    }

    // -----------------------------------------------------------------------------------------------
    // Instants.

    // The concentrations (mol/cm^3) at the electrode node now.
    static Surface surfaceNow(const Couple& c) {
        Surface s;
        s.freeO = c.ox.bulk + c.ox.held;
        s.freeR = c.red.bulk + (c.mirrored ? -c.ox.held : c.red.held);
        return s;
    }

    double currentAt(double volts) const {
        if (ru > 0) return (volts - interfacial) / ru;
        if (control == Control::Potential && volts == lastVolts) return lastCurrent;
        // Without Ru the double layer takes a step of the potential at once: only the leads limit it.
        if (capacitance > 0 && volts != interfacial) return (volts - interfacial) / kMinOhms;
        double current = 0.0;
        for (const Couple& c : couples) {
            if (!c.active) continue;
            current += c.kinetics.nFA * couplesFlux(c.kinetics, surfaceNow(c), volts).rate;
        }
        return current;
    }

    double potentialAt(double amps) const {
        if (control == Control::Current && amps == lastAmps) return lastPotential;
        if (capacitance > 0 || activeCouples == 0) return railed(interfacial + amps * ru);
        // No double layer: the interface jumps to where the reaction carries the current.
        std::array<Surface, 2> now{};
        for (std::size_t k = 0; k < 2; ++k)
            if (couples[k].active) now[k] = surfaceNow(couples[k]);
        return railed(kineticPotential(now, amps, interfacial) + amps * ru);
    }

    double excess(const Couple& c, Form form) const {
        if (!c.active) return 0.0;
        const bool mirror = form == Form::Reduced && c.mirrored;
        const Species& s = form == Form::Oxidised || mirror ? c.ox : c.red;
        const std::vector<double>& weight = c.basis == Basis::Held ? heldWeight : fedWeight;
        double sum = c.basis == Basis::Held ? halfCell * s.held : 0.0;
        for (std::size_t m = 0; m < s.a.size(); ++m)
            sum += weight[m] * (c.basis == Basis::Held && m >= s.forgotten ? forgottenMode(s, m) : s.a[m]);
        return mirror ? -sum : sum;
    }

    // -----------------------------------------------------------------------------------------------
    // Calls.

    // The time scale of the fastest transient a change of the applied potential starts behind Ru: the
    // double layer charging through it (Ru Cdl, counted kChargingScale times: the sub-steps integrate
    // that charging exponentially, with the faradaic current running linearly) and the ohmic limit of a
    // Nernstian surface (the time within which the diffusion-limited conductance of a couple exceeds 1/Ru).
    // Without Ru the interface follows the applied potential at once and nothing is faster than the call
    // itself.
    double transientTime() const {
        double fastest = std::numeric_limits<double>::infinity();
        if (ru > 0 && capacitance > 0) fastest = kChargingScale * ru * capacitance;
        for (const Couple& c : couples) {
            if (!c.active) continue;
            if (ru > 0) {
                const double d = std::min(c.ox.diffusion, c.red.diffusion);
                const double conductance = c.kinetics.nFA * c.kinetics.nf * 0.25 * (c.ox.bulk + c.red.bulk) *
                                           std::sqrt(d / std::numbers::pi);  // S s^1/2
                const double limit = ru * conductance;
                fastest = std::min(fastest, limit * limit);
            }
        }
        return fastest;
    }

    // A sub-step length of the ladder 2^(m/4) s at or below `seconds`: the lengths a staircase's steps
    // take again and again, so that their decay factors are computed once.
    // Found from the binary exponent and the rungs of one octave, without a logarithm.
    static double ladderBelow(double seconds) {
        static const std::array<double, kLadderPerOctave> rungs = [] {
            std::array<double, kLadderPerOctave> r{};  // 2^(k/4 - 1): the octave [1/2, 1)
            for (int k = 0; k < kLadderPerOctave; ++k) r[k] = std::exp2(double(k) / kLadderPerOctave - 1.0);
            return r;
        }();
        int exponent = 0;
        const double fraction = std::frexp(seconds, &exponent);  // seconds = fraction 2^exponent
        int k = kLadderPerOctave - 1;
        while (k > 0 && fraction < rungs[k]) --k;
        return std::ldexp(rungs[k], exponent);
    }

    double currentAfter(double applied, double dt) {
        const bool stepped = control != Control::Potential || applied != lastVolts;
        if (control != Control::Potential) lastFaradaic = std::numeric_limits<double>::quiet_NaN();
        for (Couple& c : couples) switchBasis(c, Basis::Held);
        if (stepped) {
            const double transient = std::min(transientTime(), dt);
            sinceChange = 0.0;
            interfaceDrift = 0.0;  // a new transient: the solve starts where the interface stands
            settledAfter = kSettledAfter * transient;
            firstSubStep = ladderBelow(std::max(kFirstShare * transient, kShortestSubStep));
        }
        // The interface jumps with the applied potential only where nothing limits the current.
        const bool jumps = ru == 0;
        if (stepped && jumps) {
            bool nernstian = true;
            for (const Couple& c : couples)
                if (c.active && kineticSpeed(c, applied, firstSubStep) < kNernstianSpeed) nernstian = false;
            if (nernstian) firstSubStep = dt;
        }
        double done = 0.0, current = lastCurrent;
        while (done < dt) {
            const bool first = sinceChange == 0.0;
            double tau = first
                             ? firstSubStep
                             : std::max(firstSubStep,
                                        ladderBelow((sinceChange > settledAfter ? kSettledGrowth : kGrowth) *
                                                    sinceChange));
            // A last piece shorter than half a sub-step joins this one: no slivers.
            if (dt - done < 1.5 * tau) tau = dt - done;
            current = potentialStep(applied, tau, first && jumps);
            done += tau;
            sinceChange += tau;
        }
        control = Control::Potential;
        lastVolts = applied;
        lastCurrent = current;
        return current;
    }

    // No current at all for `dt` (the electrode off the relay): with no flux at the electrode each mode
    // of the free boundary decays on its own, exactly, however long the rest. The double layer keeps its
    // charge.
    void rest(double dt) {
        for (Couple& c : couples) {
            if (!c.active) continue;
            switchBasis(c, Basis::Fed);
            const Factors& f = factors(Basis::Fed, dt);
            const std::size_t n = fedMu.size();
            for (Species* s : {&c.ox, &c.red}) {
                if (!computed(c, *s)) continue;
                const double* decay = &f.arrays[kArrays * s->dIndex * n];
                double surface = 0.0;
                for (std::size_t m = 0; m < n; ++m) {
                    s->a[m] *= decay[m];
                    surface += fedEdge[m] * s->a[m];
                }
                s->held = surface;
            }
            if (c.mirrored) c.red.held = -c.ox.held;
            c.flux = 0.0;
        }
        control = Control::None;
        trailing = 0;
        lastCurrent = 0.0;
    }

    double potentialAfter(double forced, double dt) {
        for (Couple& c : couples) switchBasis(c, Basis::Fed);
        double size = kFullRefinement;
        if (control != Control::Potential) {
            const double before = control == Control::Current ? lastAmps : 0.0;
            const double scale = std::max(std::abs(forced), std::abs(before));
            size =
                scale > 0 ? std::abs(forced - before) / scale / kRefiningCurrentChange * kRefiningStep : 0.0;
        }
        const Refinement r = refinementFor(size, control != Control::Current || forced != lastAmps);
        const double potential = refined(dt, r, [&](double tau, bool) { return currentStep(forced, tau); });
        control = Control::Current;
        lastAmps = forced;
        lastPotential = potential;
        return potential;
    }
};

void RedoxCell::restOffRelay(double seconds) {
    const double dt = interval(seconds);
    if (dt > 0) impl_->rest(dt);
}

void RedoxCell::renewSolution() { impl_->reset(); }

RedoxCell::RedoxCell(const RedoxParameters& parameters, const RedoxNumerics& numerics)
    : impl_(std::make_unique<Impl>(parameters, numerics)),
      stirredLayerCm_(std::isfinite(parameters.stirredLayer) && parameters.stirredLayer > 0
                          ? parameters.stirredLayer * 1e-4
                          : RedoxParameters{}.stirredLayer * 1e-4) {}

void RedoxCell::setStirring(bool on) {
    if (on == stirring_) return;
    stirring_ = on;
    impl_->setLayer(on ? stirredLayerCm_ : unstirredLayerCm_);
}

RedoxCell::~RedoxCell() = default;

void RedoxCell::reset() { impl_->reset(); }

double RedoxCell::currentAfter(double volts, double seconds) {
    const double applied = sane(volts, -kMaxAppliedVolts, kMaxAppliedVolts, impl_->lastVolts);
    const double dt = interval(seconds);
    return dt > 0 ? impl_->currentAfter(applied, dt) : impl_->currentAt(applied);
}

double RedoxCell::potentialAfter(double amps, double seconds) {
    const double forced = sane(amps, -kMaxAppliedAmps, kMaxAppliedAmps, 0.0);
    const double dt = interval(seconds);
    return dt > 0 ? impl_->potentialAfter(forced, dt) : impl_->potentialAt(forced);
}

double RedoxCell::currentAt(double volts) const {
    return impl_->currentAt(sane(volts, -kMaxAppliedVolts, kMaxAppliedVolts, impl_->lastVolts));
}

double RedoxCell::potentialAt(double amps) const {
    return impl_->potentialAt(sane(amps, -kMaxAppliedAmps, kMaxAppliedAmps, 0.0));
}

double RedoxCell::interfacialPotential() const { return impl_->interfacial; }

double RedoxCell::faradaicCharge(std::size_t couple) const {
    return couple < 2 ? impl_->couples[couple].charge : 0.0;
}

double RedoxCell::chargingCharge() const { return impl_->chargingCharge; }

double RedoxCell::excessAmount(std::size_t couple, Form form) const {
    return couple < 2 ? impl_->excess(impl_->couples[couple], form) : 0.0;
}

void RedoxCell::setDiffusionLayer(double cm) {
    unstirredLayerCm_ = std::isfinite(cm) && cm > 0 ? cm : 0.0;
    if (!stirring_) impl_->setLayer(unstirredLayerCm_);
}

double RedoxCell::diffusionLayer() const { return impl_->extent; }

std::size_t RedoxCell::gridNodes() const {
    return impl_->grid ? static_cast<std::size_t>(impl_->grid->nodes) : 0;
}

}  // namespace halvex::sim

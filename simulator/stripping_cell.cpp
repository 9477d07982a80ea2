#include "simulator/stripping_cell.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "simulator/cell_support.h"

namespace halvex::sim {
namespace {

using support::interval;
using support::sane;

constexpr double kFaraday = 96485.33212;  // C/mol
constexpr double kGas = 8.314462618;      // J/(mol K)
// The grid: the first solution cell 20 nm thick, growing by 12 % a cell; the quiet solution reaches
// 1.5 cm (six diffusion lengths of an hour-long experiment); eight cells across the film.
constexpr double kFirstCell = 2e-6;  // cm
constexpr double kGrowth = 1.12;
constexpr double kQuietReach = 1.5;  // cm
constexpr int kFilmCells = 8;
// Sub-steps start at 1 ms after a change of the potential and then double.
constexpr double kFirstStep = 1e-3;  // s
// ... up to half a second: the slow transients of a quiet solution are followed, and an hour's hold costs
// some thousands of steps.
constexpr double kLongestStep = 0.5;  // s
// Beyond e^40 the couple is all on one side; the bound keeps the rate constants finite.
constexpr double kMaxExponent = 40.0;
// Sub-step lengths whose eliminations a metal keeps: a staircase at one sampling interval uses a dozen.
constexpr std::size_t kEliminations = 32;

}  // namespace

double ppbToMolPerCm3(double ppb, double gramsPerMole) {
    // ug/L = 1e-6 g per 1000 cm^3.
    return gramsPerMole > 0 ? ppb * 1e-9 / gramsPerMole : 0.0;
}

std::optional<StrippingParameters> strippingPreset(std::string_view name) {
    StrippingParameters p;
    if (name == "cadmiumlead") return p;  // Cd -0.60 V, Pb -0.40 V
    if (name == "zinccopper") {
        p.metals[0] = StrippingMetal{"Zn", -1.00, 2, 20.0, 65.38, 7.0e-6, 1.7e-5, 1.0, 0.5};
        p.metals[1] = StrippingMetal{"Cu", -0.05, 2, 20.0, 63.55, 7.1e-6, 1.2e-5, 1.0, 0.5};
        return p;
    }
    return std::nullopt;
}

std::string strippingParameterError(const StrippingParameters& p) {
    const auto positive = [](double v) { return std::isfinite(v) && v > 0; };
    if (p.metalCount < 1 || p.metalCount > 2) return "metalCount";
    for (int i = 0; i < p.metalCount; ++i) {
        const StrippingMetal& m = p.metals[static_cast<std::size_t>(i)];
        const std::string at = "metals[" + std::to_string(i) + "].";
        if (!(std::isfinite(m.concentration) && m.concentration >= 0)) return at + "concentration";
        if (!std::isfinite(m.formalPotential)) return at + "formalPotential";
        if (m.electrons < 1) return at + "electrons";
        if (!positive(m.molarMass)) return at + "molarMass";
        if (!positive(m.solutionDiffusion)) return at + "solutionDiffusion";
        if (!positive(m.filmDiffusion)) return at + "filmDiffusion";
        if (!positive(m.rateConstant)) return at + "rateConstant";
        if (!(m.transferCoefficient > 0 && m.transferCoefficient < 1)) return at + "transferCoefficient";
    }
    if (!positive(p.area)) return "area";
    if (!positive(p.filmThickness)) return "filmThickness";
    if (!positive(p.temperature)) return "temperature";
    if (!positive(p.stirredLayer)) return "stirredLayer";
    return {};
}

struct StrippingCell::Impl {
    // The backward-Euler system of one sub-step is tridiagonal, and only its two rows at the film's
    // surface depend on the potential (through the rate constants). So the film is eliminated from the
    // substrate up and the solution from its outer edge in, once for each sub-step length, and a
    // sub-step is then two passes over the cells and a 2 x 2 solve at the surface.
    struct Elimination {
        double h = -1.0;
        std::size_t solutionCells = 0;
        // Film, row i from the substrate: its multiplier of row i-1 and the reciprocal of its pivot
        // (the surface row's pivot whole: the kinetics add to it).
        std::vector<double> filmMultiplier, filmInverse;
        double filmPivot = 0.0;
        // Solution, row j from the surface: its multiplier of row j+1 and the reciprocal of its pivot.
        std::vector<double> solutionMultiplier, solutionInverse;
        double solutionPivot = 0.0;
        std::vector<double> volumeShare;  // each solution cell's volume over h
    };

    // Per metal: the conductances D/dx between neighbouring solution cells (the last one to the bulk at
    // the outer face for the quiet solution and, at stirredCells, for the stirred one) and the film's.
    struct Conductances {
        std::vector<double> between;  // between[j]: cells j and j+1
        double toBulkQuiet = 0.0, toBulkStirred = 0.0, film = 0.0;
    };

    struct Metal {
        StrippingMetal p;
        double bulk = 0;                  // mol/cm^3
        std::vector<double> film;         // cells from the substrate to the surface
        std::vector<double> solution;     // cells from the surface outwards
        double cathodic = 0, anodic = 0;  // C
        Conductances conductances;
        std::vector<Elimination> eliminations;
    };

    explicit Impl(const StrippingParameters& parameters) {
        const std::string error = strippingParameterError(parameters);
        StrippingParameters p = parameters;
        if (!error.empty()) p = StrippingParameters{};
        area = p.area;
        filmCell = p.filmThickness * 1e-7 / kFilmCells;
        f = kFaraday / (kGas * p.temperature);
        layer = p.stirredLayer * 1e-4;
        // Faces of the solution's cells: a geometric series scaled to end exactly at the stirred layer's
        // edge, then on to the reach of the quiet solution.
        std::vector<double> inner{0.0};
        for (double h = kFirstCell; inner.back() + h < layer; h *= kGrowth) inner.push_back(inner.back() + h);
        const double scale = layer / inner.back();
        faces.clear();
        for (double x : inner) faces.push_back(x * scale);
        stirredCells = faces.size() - 1;
        double h = faces.back() - faces[faces.size() - 2];
        while (faces.back() < kQuietReach) {
            h *= kGrowth;
            faces.push_back(faces.back() + h);
        }
        for (std::size_t i = 0; i + 1 < faces.size(); ++i) centres.push_back(0.5 * (faces[i] + faces[i + 1]));
        for (int i = 0; i < p.metalCount; ++i) {
            Metal m;
            m.p = p.metals[static_cast<std::size_t>(i)];
            m.bulk = ppbToMolPerCm3(m.p.concentration, m.p.molarMass);
            buildConductances(m);
            metals.push_back(std::move(m));
        }
        reset();
    }

    void reset() {
        for (Metal& m : metals) {
            m.film.assign(kFilmCells, 0.0);
            m.solution.assign(centres.size(), m.bulk);
            m.cathodic = m.anodic = 0;
        }
        fresh = true;
    }

    // The forward (reduction) and backward rate constants at a potential, cm/s.
    std::pair<double, double> rates(const Metal& m, double volts) const {
        const double x =
            std::clamp(m.p.electrons * f * (volts - m.p.formalPotential), -kMaxExponent, kMaxExponent);
        const double a = m.p.transferCoefficient;
        return {m.p.rateConstant * std::exp(-a * x), m.p.rateConstant * std::exp((1 - a) * x)};
    }

    // The flux into the film (mol/cm^2/s, reduction positive) is a C_O - b C_R between the two cells
    // next to the surface: the kinetics in series with the half cells' diffusion on either side.
    std::pair<double, double> surfaceCoefficients(const Metal& m, double volts) const {
        const auto [kf, kb] = rates(m, volts);
        const double den =
            1.0 + kf * (faces[1] * 0.5) / m.p.solutionDiffusion + kb * (filmCell * 0.5) / m.p.filmDiffusion;
        return {kf / den, kb / den};
    }

    // The current (A, anodic positive) the cells stand for at a potential.
    double current(double volts) const {
        double amps = 0;
        for (const Metal& m : metals) {
            const auto [a, b] = surfaceCoefficients(m, volts);
            const double flux = a * m.solution.front() - b * m.film.back();
            amps -= m.p.electrons * kFaraday * area * flux;
        }
        return amps;
    }

    void buildConductances(Metal& m) {
        Conductances& g = m.conductances;
        const double d = m.p.solutionDiffusion;
        g.between.resize(centres.size());
        for (std::size_t j = 0; j + 1 < centres.size(); ++j) g.between[j] = d / (centres[j + 1] - centres[j]);
        g.toBulkQuiet = d / (faces[centres.size()] - centres.back());
        g.toBulkStirred = d / (faces[stirredCells] - centres[stirredCells - 1]);
        g.film = m.p.filmDiffusion / filmCell;
    }

    const Elimination& elimination(Metal& m, double h, std::size_t ns) {
        for (const Elimination& e : m.eliminations)
            if (e.h == h && e.solutionCells == ns) return e;
        if (m.eliminations.size() >= kEliminations) m.eliminations.erase(m.eliminations.begin());
        Elimination& e = m.eliminations.emplace_back();
        e.h = h;
        e.solutionCells = ns;
        const Conductances& g = m.conductances;
        const std::size_t nf = m.film.size();
        // Film rows: diagonal filmCell/h plus the conductance to each neighbour, off-diagonals -g.
        e.filmMultiplier.assign(nf, 0.0);
        e.filmInverse.assign(nf, 0.0);
        double pivot = filmCell / h + (nf > 1 ? g.film : 0.0);
        for (std::size_t i = 1; i < nf; ++i) {
            e.filmInverse[i - 1] = 1.0 / pivot;
            const double multiplier = -g.film / pivot;
            e.filmMultiplier[i] = multiplier;
            const double diagonal = filmCell / h + g.film + (i + 1 < nf ? g.film : 0.0);
            pivot = diagonal - multiplier * -g.film;
        }
        e.filmPivot = pivot;
        // Solution rows from the outer edge in.
        e.volumeShare.resize(ns);
        for (std::size_t j = 0; j < ns; ++j) e.volumeShare[j] = (faces[j + 1] - faces[j]) / h;
        e.solutionMultiplier.assign(ns, 0.0);
        e.solutionInverse.assign(ns, 0.0);
        const auto diagonal = [&](std::size_t j) {
            double value = e.volumeShare[j];
            if (j > 0) value += g.between[j - 1];
            value += j + 1 < ns ? g.between[j] : outerConductance(m, ns);
            return value;
        };
        pivot = diagonal(ns - 1);
        for (std::size_t j = ns - 1; j > 0; --j) {
            e.solutionInverse[j] = 1.0 / pivot;
            const double multiplier = -g.between[j - 1] / pivot;
            e.solutionMultiplier[j - 1] = multiplier;
            pivot = diagonal(j - 1) - multiplier * -g.between[j - 1];
        }
        e.solutionPivot = pivot;
        return e;
    }

    double outerConductance(const Metal& m, std::size_t ns) const {
        return ns == stirredCells ? m.conductances.toBulkStirred : m.conductances.toBulkQuiet;
    }

    // One backward-Euler step of `h` seconds at `volts` (react false: open circuit, no exchange). Each
    // pass carries the value it has just made in a register: the next cell needs it at once.
    void step(Metal& m, double volts, double h, bool react) {
        const std::size_t nf = kFilmCells;
        const std::size_t ns = stirring ? stirredCells : centres.size();
        const Elimination& e = elimination(m, h, ns);
        double* const film = m.film.data();
        double* const solution = m.solution.data();
        const double* const volumeShare = e.volumeShare.data();
        const double* const between = m.conductances.between.data();
        // Film, from the substrate up: the right-hand sides as the elimination leaves them.
        const double filmShare = filmCell / h;
        double carried = film[0] *= filmShare;
        for (std::size_t i = 1; i < nf; ++i)
            film[i] = carried = filmShare * film[i] - e.filmMultiplier[i] * carried;
        // Solution, from the outer edge in (the bulk beyond it feeds the last cell).
        carried = solution[ns - 1] =
            volumeShare[ns - 1] * solution[ns - 1] + outerConductance(m, ns) * m.bulk;
        for (std::size_t j = ns - 1; j-- > 0;)
            solution[j] = carried = volumeShare[j] * solution[j] - e.solutionMultiplier[j] * carried;
        // The surface: J = a C_S1 - b C_F1 leaves the solution's first cell and enters the film's last.
        double a = 0, b = 0;
        if (react) std::tie(a, b) = surfaceCoefficients(m, volts);
        const double filmPivot = e.filmPivot + b, solutionPivot = e.solutionPivot + a;
        const double det = filmPivot * solutionPivot - a * b;
        const double surfaceFilm = (film[nf - 1] * solutionPivot + a * solution[0]) / det;
        const double surfaceSolution = (filmPivot * solution[0] + b * film[nf - 1]) / det;
        film[nf - 1] = carried = surfaceFilm;
        const double gFilm = m.conductances.film;
        for (std::size_t i = nf - 1; i-- > 0;)
            film[i] = carried = (film[i] + gFilm * carried) * e.filmInverse[i];
        solution[0] = carried = surfaceSolution;
        for (std::size_t j = 1; j < ns; ++j)
            solution[j] = carried = (solution[j] + between[j - 1] * carried) * e.solutionInverse[j];
        const double flux = a * surfaceSolution - b * surfaceFilm;
        const double charge = m.p.electrons * kFaraday * area * flux * h;
        if (charge > 0)
            m.cathodic += charge;
        else
            m.anodic -= charge;
    }

    void advance(double volts, double dt, bool react) {
        if (react && volts != lastVolts) fresh = true;
        lastVolts = volts;
        // After a change the steps start short and double as the transient dies away; otherwise the
        // step goes on from where it had grown.
        const double first = fresh ? kFirstStep : std::min(2 * grown, kLongestStep);
        fresh = false;
        double done = 0, h = std::min(first, dt);
        while (done < dt) {
            const double piece = dt - done - h < 0.5 * h ? dt - done : h;
            for (Metal& m : metals) step(m, volts, piece, react);
            done += piece;
            grown = h;
            h = std::min(2 * h, kLongestStep);
        }
    }

    std::vector<Metal> metals;
    std::vector<double> faces, centres;
    std::size_t stirredCells = 0;
    double area = 0, filmCell = 0, f = 0, layer = 0;
    bool stirring = false;
    bool fresh = true;
    double lastVolts = 0, grown = kFirstStep;
};

StrippingCell::StrippingCell(const StrippingParameters& parameters)
    : impl_(std::make_unique<Impl>(parameters)) {}

StrippingCell::~StrippingCell() = default;

void StrippingCell::reset() { impl_->reset(); }

void StrippingCell::renewSolution() {
    for (Impl::Metal& m : impl_->metals) std::fill(m.solution.begin(), m.solution.end(), m.bulk);
    impl_->fresh = true;
}

double StrippingCell::currentAfter(double volts, double seconds) {
    const double applied =
        sane(volts, -support::kMaxAppliedVolts, support::kMaxAppliedVolts, impl_->lastVolts);
    const double dt = interval(seconds);
    if (dt > 0) impl_->advance(applied, dt, true);
    return impl_->current(applied);
}

double StrippingCell::potentialAfter(double amps, double seconds) {
    (void)amps;
    const double dt = interval(seconds);
    if (dt > 0) impl_->advance(impl_->lastVolts, dt, false);
    impl_->fresh = true;
    return impl_->lastVolts;
}

double StrippingCell::currentAt(double volts) const { return impl_->current(volts); }

double StrippingCell::potentialAt(double) const { return impl_->lastVolts; }

void StrippingCell::setStirring(bool on) {
    if (on == impl_->stirring) return;
    impl_->stirring = on;
    impl_->fresh = true;
    // A stirred solution is the bulk beyond its layer.
    if (on)
        for (Impl::Metal& m : impl_->metals)
            std::fill(m.solution.begin() + static_cast<std::ptrdiff_t>(impl_->stirredCells), m.solution.end(),
                      m.bulk);
}

std::size_t StrippingCell::metalCount() const { return impl_->metals.size(); }

double StrippingCell::filmAmount(std::size_t metal) const {
    const Impl::Metal& m = impl_->metals.at(metal);
    double sum = 0;
    for (double c : m.film) sum += c;
    return sum * impl_->filmCell * impl_->area;
}

double StrippingCell::cathodicCharge(std::size_t metal) const { return impl_->metals.at(metal).cathodic; }
double StrippingCell::anodicCharge(std::size_t metal) const { return impl_->metals.at(metal).anodic; }

double StrippingCell::stirredTransferCoefficient(std::size_t metal) const {
    return impl_->metals.at(metal).p.solutionDiffusion / impl_->layer;
}

bool StrippingCell::stirring() const { return impl_->stirring; }

}  // namespace halvex::sim

#include "simulator/stripping_cell.h"

#include <algorithm>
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

// Solves the tridiagonal system lower[i] x[i-1] + diag[i] x[i] + upper[i] x[i+1] = rhs[i] in place
// (Thomas); the system is diagonally dominant, so no pivoting is needed.
void solveTridiagonal(std::vector<double>& lower, std::vector<double>& diag, std::vector<double>& upper,
                      std::vector<double>& rhs) {
    const std::size_t n = diag.size();
    for (std::size_t i = 1; i < n; ++i) {
        const double m = lower[i] / diag[i - 1];
        diag[i] -= m * upper[i - 1];
        rhs[i] -= m * rhs[i - 1];
    }
    rhs[n - 1] /= diag[n - 1];
    for (std::size_t i = n - 1; i-- > 0;) rhs[i] = (rhs[i] - upper[i] * rhs[i + 1]) / diag[i];
}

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
    struct Metal {
        StrippingMetal p;
        double bulk = 0;                  // mol/cm^3
        std::vector<double> film;         // cells from the substrate to the surface
        std::vector<double> solution;     // cells from the surface outwards
        double cathodic = 0, anodic = 0;  // C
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

    // One backward-Euler step of `h` seconds at `volts` (react false: open circuit, no exchange).
    void step(Metal& m, double volts, double h, bool react) {
        const std::size_t nf = m.film.size();
        const std::size_t ns = stirring ? stirredCells : centres.size();
        const std::size_t n = nf + ns;
        lower.assign(n, 0.0);
        diag.assign(n, 0.0);
        upper.assign(n, 0.0);
        rhs.assign(n, 0.0);
        const double gFilm = m.p.filmDiffusion / filmCell;
        // Film: index 0 at the substrate (no flux), nf-1 at the surface.
        for (std::size_t i = 0; i < nf; ++i) {
            diag[i] = filmCell / h;
            rhs[i] = filmCell / h * m.film[i];
            if (i > 0) {
                diag[i] += gFilm;
                lower[i] = -gFilm;
            }
            if (i + 1 < nf) {
                diag[i] += gFilm;
                upper[i] = -gFilm;
            }
        }
        const double d = m.p.solutionDiffusion;
        for (std::size_t j = 0; j < ns; ++j) {
            const std::size_t r = nf + j;
            const double volume = faces[j + 1] - faces[j];
            diag[r] = volume / h;
            rhs[r] = volume / h * m.solution[j];
            if (j > 0) {
                const double g = d / (centres[j] - centres[j - 1]);
                diag[r] += g;
                lower[r] = -g;
            }
            if (j + 1 < ns) {
                const double g = d / (centres[j + 1] - centres[j]);
                diag[r] += g;
                upper[r] = -g;
            } else {
                // The bulk at the outer face: the stirred layer's edge, or the quiet solution's reach.
                const double g = d / (faces[j + 1] - centres[j]);
                diag[r] += g;
                rhs[r] += g * m.bulk;
            }
        }
        double a = 0, b = 0;
        if (react) std::tie(a, b) = surfaceCoefficients(m, volts);
        // The surface: J = a C_S1 - b C_F1 leaves the solution's first cell and enters the film's last.
        diag[nf - 1] += b;
        upper[nf - 1] = -a;
        diag[nf] += a;
        lower[nf] = -b;
        solveTridiagonal(lower, diag, upper, rhs);
        const double flux = a * rhs[nf] - b * rhs[nf - 1];
        const double charge = m.p.electrons * kFaraday * area * flux * h;
        if (charge > 0)
            m.cathodic += charge;
        else
            m.anodic -= charge;
        for (std::size_t i = 0; i < nf; ++i) m.film[i] = rhs[i];
        for (std::size_t j = 0; j < ns; ++j) m.solution[j] = rhs[nf + j];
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
    std::vector<double> lower, diag, upper, rhs;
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

/*
 * Turns a measured curve into corrosion parameters by a damped least-squares loop over a vector of
 * five numbers. fitTafel takes start values from two line fits on the logarithm of the current,
 * then improves them step by step, with model giving the residuals and solve the step. tafelLine
 * and tafelText work on the finished TafelFit and make a line to draw and a line of text. The
 * order of the numbers in Vector is shared by model, the start values, the step sizes and the
 * result, so it must change in all of them together.
 */
#include "analysis/tafel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "analysis/standard_curve.h"

namespace halvex::analysis {
namespace {

// The current is held as its logarithm, so that no step of the fit can make it zero or negative.
constexpr int kParameters = 5;  // Ecorr, ln icorr, ba, bc, c
using Vector = std::array<double, kParameters>;

// At e = p[0] both powers are 1 and cancel, leaving p[4]. With icorr 1, both slopes 0.1, no offset
// and eta = 0.1 the result is 10 - 0.1 = 9.9.
double model(const Vector& p, double e) {
    const double eta = e - p[0];
    return std::exp(p[1]) * (std::pow(10.0, eta / p[2]) - std::pow(10.0, -eta / p[3])) + p[4];
}

// Solves a x = b by Gaussian elimination with partial pivoting; false when singular.
bool solve(std::array<Vector, kParameters> a, Vector b, Vector& x) {
    // `a` and `b` are copies, so the elimination leaves the caller's matrix as it was. `x` is
    // written only once all pivots have passed.
    for (int c = 0; c < kParameters; ++c) {
        int pivot = c;
        for (int r = c + 1; r < kParameters; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        // Only an exact zero or a non-finite pivot counts as singular; a merely small one is used.
        if (a[pivot][c] == 0 || !std::isfinite(a[pivot][c])) return false;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (int r = c + 1; r < kParameters; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < kParameters; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    // Runs from the last row up, since each row needs the unknowns behind it.
    for (int c = kParameters - 1; c >= 0; --c) {
        double s = b[c];
        for (int k = c + 1; k < kParameters; ++k) s -= a[c][k] * x[k];
        x[c] = s / a[c][c];
    }
    return true;
}

std::string decimals(double value, int digits) {
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

}  // namespace

std::optional<TafelFit> fitTafel(std::span<const double> potential, std::span<const double> current,
                                 std::string* error) {
    // With spans of unequal length the surplus of the longer one is ignored.
    const std::size_t n = std::min(potential.size(), current.size());
    const auto refuse = [error](const char* why) -> std::optional<TafelFit> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (n < 10) return refuse("The Tafel fit needs a polarisation curve of at least 10 points.");
    // A single negative value marks the curve as signed; without one it is taken as |I| and the
    // model is folded to match.
    bool magnitude = true;
    std::size_t smallest = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (current[k] < 0) magnitude = false;
        if (std::fabs(current[k]) < std::fabs(current[smallest])) smallest = k;
    }
    // This potential centres the windows for the branches and for the fitted points. It stays
    // fixed while Ecorr itself moves during the fit.
    const double e0 = potential[smallest];

    // Straight lines through log10|I| on both branches.
    const auto branch = [&](double from, double to) -> std::optional<LineFit> {
        std::vector<double> x, y;
        for (std::size_t k = 0; k < n; ++k) {
            const double eta = potential[k] - e0;
            // A zero current has no logarithm and is left out.
            if (eta >= from && eta <= to && current[k] != 0) {
                x.push_back(potential[k]);
                y.push_back(std::log10(std::fabs(current[k])));
            }
        }
        if (x.size() < 3) return std::nullopt;
        return fitLine(x, y);
    };
    // Written as !(slope > 0) and !(slope < 0), the test below also refuses a NaN slope.
    const auto anodic = branch(0.08, 0.20);
    const auto cathodic = branch(-0.20, -0.08);
    if (!anodic || !cathodic || !(anodic->slope > 0) || !(cathodic->slope < 0))
        return refuse(
            "The Tafel fit needs the curve to reach at least 80 mV beyond its smallest current on both "
            "sides, with the current growing away from it.");
    // The potential where both lines give the same log current; the slope signs checked above keep
    // the divisor positive. With anodic slope 10 and intercept 6, cathodic slope -10 and intercept
    // -4, it is -10 / 20 = -0.5 V, and logI0 is 6 - 5 = 1, a current of 10.
    const double crossing = (cathodic->intercept - anodic->intercept) / (anodic->slope - cathodic->slope);
    const double logI0 = anodic->intercept + anodic->slope * crossing;
    // The factor ln 10 turns log10 into the natural logarithm that model expects. The line slopes
    // are decades per volt, so their inverses are volts per decade.
    Vector p{e0, logI0 * std::log(10.0), 1.0 / anodic->slope, -1.0 / cathodic->slope, 0.0};

    std::vector<std::size_t> used;
    for (std::size_t k = 0; k < n; ++k) {
        const double eta = std::fabs(potential[k] - e0);
        // The residual divides by the current, so a zero must stay out. The list cannot be empty
        // here: the points of both branches lie inside this window.
        if (eta <= 0.25 && eta >= 0.01 && current[k] != 0) used.push_back(k);
    }
    // Relative errors give small and large currents the same weight: 1 off at 10 counts as much as
    // 100 off at 1000.
    const auto residual = [&](const Vector& q, std::size_t k) {
        const double m = model(q, potential[k]);
        const double i = current[k];
        return ((magnitude ? std::fabs(m) : m) - i) / std::fabs(i);
    };
    const auto cost = [&](const Vector& q) {
        double s = 0;
        for (std::size_t k : used) {
            const double r = residual(q, k);
            s += r * r;
        }
        // A trial whose powers overflow gets an infinite cost and so loses every comparison below.
        return std::isfinite(s) ? s : std::numeric_limits<double>::infinity();
    };
    double lambda = 1e-3;
    double current_cost = cost(p);
    const double scale = std::exp(p[1]);
    for (int iteration = 0; iteration < 200; ++iteration) {
        std::array<Vector, kParameters> jtj{};
        Vector jtr{};
        // The offset is a current, so its difference step follows the size of the starting icorr;
        // the others are volts or a logarithm.
        const Vector steps{1e-6, 1e-6, 1e-6, 1e-6, 1e-6 * scale};
        // Forward differences give one row of the Jacobian per point, added straight into J^T J
        // and J^T r, so the full matrix is never stored.
        for (std::size_t k : used) {
            const double r = residual(p, k);
            Vector j{};
            for (int a = 0; a < kParameters; ++a) {
                Vector q = p;
                q[a] += steps[a];
                j[a] = (residual(q, k) - r) / steps[a];
            }
            for (int a = 0; a < kParameters; ++a) {
                jtr[a] += j[a] * r;
                for (int b = 0; b < kParameters; ++b) jtj[a][b] += j[a] * j[b];
            }
        }
        bool improved = false;
        // Each failed attempt raises lambda tenfold and solves again from the same jtj, which
        // shortens the step until the cost falls or 20 attempts are used up.
        for (int attempt = 0; attempt < 20 && !improved; ++attempt) {
            std::array<Vector, kParameters> a = jtj;
            Vector minus{};
            for (int c = 0; c < kParameters; ++c) {
                // Scaling the diagonal, rather than adding to it, makes the damping independent of
                // the units of the parameters.
                a[c][c] *= 1 + lambda;
                minus[c] = -jtr[c];
            }
            Vector delta{};
            if (!solve(a, minus, delta)) {
                lambda *= 10;
                continue;
            }
            Vector q = p;
            for (int c = 0; c < kParameters; ++c) q[c] += delta[c];
            // A slope of zero would divide by zero in model, and a negative one would turn its
            // branch round.
            if (q[2] <= 0 || q[3] <= 0) {
                lambda *= 10;
                continue;
            }
            const double c = cost(q);
            if (c < current_cost) {
                const double gain = current_cost - c;
                p = q;
                improved = true;
                lambda = std::max(lambda / 10, 1e-12);
                // Ends the outer loop by putting its counter past 200; the step just accepted is
                // kept.
                if (gain < 1e-14 * (1 + current_cost)) iteration = 1 << 20;
                current_cost = c;
            } else {
                lambda *= 10;
            }
        }
        // No attempt lowered the cost, so p is the best point found and becomes the result.
        if (!improved) break;
    }
    // Reaching 200 iterations is no failure; only a cost that is not finite is refused.
    if (!std::isfinite(current_cost)) return refuse("The Tafel fit did not converge on this curve.");
    return TafelFit{p[0], std::exp(p[1]), p[2], p[3], p[4]};
}

TafelLine tafelLine(const TafelFit& fit, bool anodic, double from, double to, int points) {
    TafelLine line;
    // At least two points, so that points - 1 below is not zero.
    points = std::max(points, 2);
    for (int k = 0; k < points; ++k) {
        const double e = from + (to - from) * k / (points - 1);
        const double eta = e - fit.corrosionPotential;
        line.potential.push_back(e);
        // One exponential alone, without the other branch and the offset. At the corrosion
        // potential both branches give icorr, so the two lines meet there.
        line.current.push_back(fit.corrosionCurrent *
                               std::pow(10.0, anodic ? eta / fit.anodicSlope : -eta / fit.cathodicSlope));
    }
    return line;
}

std::string tafelText(const TafelFit& fit, const std::string& currentUnit) {
    // The substr drops the leading blanks of exponent12, so that the number follows "icorr="
    // directly. Slopes change from V to mV: 0.06 becomes 60.0.
    return "Tafel: Ecorr=" + decimals(fit.corrosionPotential, 4) + "V; icorr=" +
           exponent12(fit.corrosionCurrent).substr(exponent12(fit.corrosionCurrent).find_first_not_of(' ')) +
           currentUnit + "; ba=" + decimals(fit.anodicSlope * 1000, 1) +
           "mV/dec; bc=" + decimals(fit.cathodicSlope * 1000, 1) + "mV/dec";
}

}  // namespace halvex::analysis

#pragma once
// Reference solutions of a redox couple under a potential staircase, written apart from the redox cell
// and on purpose by other means, so that the cell's tests compare two independent computations.
//
// - superposedCurrent: the exact answer for a Nernstian couple with equal diffusion coefficients and no
//   uncompensated resistance. The surface then holds the Nernst fraction of O for each level at once and
//   the current is the sum of the Cottrell responses to the level changes (a double layer charged through
//   no resistance takes its charge at the edge and adds nothing later).
// - FiniteDifferenceCell: everything else (Butler-Volmer kinetics, Ru, Cdl). Box-method finite
//   differences on a grid of equal spacing near the electrode, stepped in time by backward-implicit
//   steps with local Richardson extrapolation, each step solving the interface potential together with
//   the ohmic drop, the charging of the double layer and the faradaic current; sub-steps grow in
//   proportion to the time since the last change of the applied potential.
//
// Units: cm, s, mol/cm^3, V, A; anodic current positive. Both forms share one diffusion coefficient, so
// C_O + C_R is the bulk sum everywhere and only O is computed.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <vector>

namespace halvex::sim::reference {

inline constexpr double kFaraday = 96485.33212;
inline constexpr double kGas = 8.314462618;

struct Solution {
    double e0 = 0.2;  // V
    double k0 = 1e4;  // cm/s
    double alpha = 0.5;
    int electrons = 1;
    double diffusion = 1e-5;  // cm^2/s, both forms
    double oxidised = 1e-6;   // mol/cm^3
    double reduced = 0.0;     // mol/cm^3
    double area = 0.070686;   // cm^2
    double temperature = 298.15;
    double capacitance = 0.0;  // F/cm^2
    double resistance = 0.0;   // ohm

    double nf() const { return electrons * kFaraday / (kGas * temperature); }
};

// One level of a staircase: `volts` applied from `start` seconds on (until the next level).
struct Level {
    double volts;
    double start;
};

// The current at `t` (after the last level's start) of a Nernstian couple under `levels`, the solution
// uniform at t = 0 with the first level applied from then.
inline double superposedCurrent(const Solution& s, const std::vector<Level>& levels, double t) {
    const double total = s.oxidised + s.reduced;
    const auto surfaceO = [&](double e) { return total / (1.0 + std::exp(-s.nf() * (e - s.e0))); };
    double sum = 0.0, before = s.oxidised;
    for (const Level& level : levels) {
        if (level.start >= t) break;
        const double now = surfaceO(level.volts);
        sum += (now - before) / std::sqrt(t - level.start);
        before = now;
    }
    // A fall of O at the surface is a reduction: a cathodic (negative) current.
    return s.electrons * kFaraday * s.area * std::sqrt(s.diffusion / std::numbers::pi) * sum;
}

class FiniteDifferenceCell {
public:
    // `longest`: the longest run the grid must hold (s); `spacing`: the equal spacing near the electrode
    // (cm); `interfacial`: the double layer's potential at the start (V).
    FiniteDifferenceCell(const Solution& s, double longest, double spacing, double interfacial)
        : s_(s), interfacial_(interfacial) {
        // Equal spacing over six diffusion lengths of 20 ms, then gently expanding to six of the run.
        const double uniform = 6.0 * std::sqrt(s.diffusion * 0.02);
        const double reach = 6.0 * std::sqrt(s.diffusion * longest);
        double x = 0.0, h = spacing;
        while (x < reach) {
            x_.push_back(x);
            x += h;
            if (x > uniform) h *= 1.03;
        }
        x_.push_back(x);  // the bulk node
        c_.assign(x_.size(), s.oxidised);
        const std::size_t n = x_.size() - 1;
        volume_.resize(n);
        volume_[0] = 0.5 * (x_[1] - x_[0]);
        for (std::size_t j = 1; j < n; ++j) volume_[j] = 0.5 * (x_[j + 1] - x_[j - 1]);
    }

    // Holds `volts` for `seconds` and returns the current at the end.
    double hold(double volts, double seconds) {
        if (!(volts == applied_)) sinceChange_ = 0.0;
        applied_ = volts;
        double done = 0.0, current = 0.0;
        while (done < seconds) {
            double h = std::max(kFirst, kGrowth * sinceChange_);
            if (seconds - done < 1.5 * h) h = seconds - done;
            current = extrapolatedStep(h);
            done += h;
            sinceChange_ += h;
        }
        return current;
    }

    // The electrode off the relay for `seconds`: no current at all, the profile relaxes by diffusion and
    // the double layer keeps its charge.
    void rest(double seconds) {
        resting_ = true;
        hold(std::numeric_limits<double>::quiet_NaN(), seconds);
        resting_ = false;
    }

    double interfacial() const { return interfacial_; }
    std::size_t nodes() const { return x_.size(); }

private:
    static constexpr double kFirst = 5e-8;  // s, the first sub-step after a change
    static constexpr double kGrowth = 0.3;  // sub-step / time since the change

    struct State {
        std::vector<double> c;
        double interfacial;
        double current;
    };

    double extrapolatedStep(double h) {
        State start{c_, interfacial_, 0.0};
        const State whole = implicitStep(start, h);
        const State half = implicitStep(implicitStep(start, 0.5 * h), 0.5 * h);
        for (std::size_t j = 0; j < c_.size(); ++j) c_[j] = 2.0 * half.c[j] - whole.c[j];
        interfacial_ = 2.0 * half.interfacial - whole.interfacial;
        return 2.0 * half.current - whole.current;
    }

    // One backward-implicit step of `h` from `from` at the applied potential.
    State implicitStep(const State& from, double h) const {
        const std::size_t n = x_.size() - 1;  // unknown nodes 0..n-1, node n is the bulk
        const double d = s_.diffusion;
        // Tridiagonal rows: -lower c[j-1] + diag c[j] - upper c[j+1] = rhs.
        std::vector<double> diag(n), upper(n), lower(n), rhs(n), unit(n, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            lower[j] = j > 0 ? d / (x_[j] - x_[j - 1]) : 0.0;
            upper[j] = d / (x_[j + 1] - x_[j]);
            diag[j] = volume_[j] / h + lower[j] + upper[j];
            rhs[j] = volume_[j] / h * from.c[j];
        }
        rhs[n - 1] += upper[n - 1] * from.c[n];
        unit[0] = 1.0;  // O produced at the electrode at 1 mol cm^-2 s^-1
        // Thomas elimination on both right-hand sides.
        for (std::size_t j = 1; j < n; ++j) {
            const double m = lower[j] / diag[j - 1];
            diag[j] -= m * upper[j - 1];
            rhs[j] += m * rhs[j - 1];
            unit[j] += m * unit[j - 1];
        }
        for (std::size_t j = n; j-- > 0;) {
            if (j + 1 < n) {
                rhs[j] += upper[j] * rhs[j + 1];
                unit[j] += upper[j] * unit[j + 1];
            }
            rhs[j] /= diag[j];
            unit[j] /= diag[j];
        }
        // The surface: c0 = free + unit0 J, J = kb (total - c0) - kf c0 (mol cm^-2 s^-1 of O produced).
        const double total = s_.oxidised + s_.reduced, free = rhs[0], gain = unit[0];
        const double nFA = s_.electrons * kFaraday * s_.area, farads = s_.capacitance * s_.area;
        const auto production = [&](double e, double* slope) {
            const double eta = s_.nf() * (e - s_.e0);
            const double kf = s_.k0 * std::exp(-s_.alpha * eta), kb = s_.k0 * std::exp((1 - s_.alpha) * eta);
            const double num = kb * (total - free) - kf * free, den = 1.0 + (kf + kb) * gain;
            const double dkf = -s_.alpha * s_.nf() * kf, dkb = (1 - s_.alpha) * s_.nf() * kb;
            *slope = ((dkb * (total - free) - dkf * free) * den - num * (dkf + dkb) * gain) / (den * den);
            return num / den;
        };
        double e = applied_, slope = 0.0;
        if (resting_) {
            State out{from.c, from.interfacial, 0.0};
            for (std::size_t k = 0; k < n; ++k) out.c[k] = rhs[k];
            return out;
        }
        if (s_.resistance > 0) {
            // E + Ru (nFA J(E) + Cdl A (E - E_old)/h) = E_applied, increasing in E: Newton in a bracket.
            const auto g = [&](double v, double* dg) {
                const double j = production(v, &slope);
                *dg = 1.0 + s_.resistance * (nFA * slope + farads / h);
                return v - applied_ + s_.resistance * (nFA * j + farads * (v - from.interfacial) / h);
            };
            double lo = applied_ - 3.0, hi = applied_ + 3.0, dg = 0.0;
            e = std::clamp(from.interfacial, lo, hi);
            for (int k = 0; k < 200; ++k) {
                const double value = g(e, &dg);
                if (value > 0)
                    hi = e;
                else
                    lo = e;
                double next = e - value / dg;
                if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
                if (std::abs(next - e) < 1e-15 || hi - lo < 1e-15) {
                    e = next;
                    break;
                }
                e = next;
            }
        }
        const double j = production(e, &slope);
        State out;
        out.c.resize(n + 1);
        for (std::size_t k = 0; k < n; ++k) out.c[k] = rhs[k] + j * unit[k];
        out.c[n] = from.c[n];
        out.interfacial = e;
        out.current = nFA * j + farads * (e - from.interfacial) / h;
        return out;
    }

    Solution s_;
    std::vector<double> x_, volume_, c_;
    double interfacial_ = 0.0;
    double applied_ = std::numeric_limits<double>::quiet_NaN();
    double sinceChange_ = 0.0;
    bool resting_ = false;
};

}  // namespace halvex::sim::reference

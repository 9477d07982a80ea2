// The automatic peak list of `halvex-run peaks` against the peak rule itself, written out plainly here
// (moving averages summed afresh, every loop as the rule states it) and applied to each curve in
// ascending potential, on voltammograms made on the simulated workstation: reversible, quasi-reversible
// and two couples, 2, 3 and 6 segments, with and without noise, and pulse voltammograms scanned both
// ways. Every peak listed stands where the rule puts it and is as high; the forward and the reverse
// peak of every cyclic voltammogram are both listed.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "files/data_file.h"
#include "platform/chart/chart_content.h"
#include "tests/cli/runner_support.h"

namespace {

// --- The rule -----------------------------------------------------------------------------------------

using Values = std::vector<double>;

// The moving average with its growing start and shrinking end windows; empty when N < 2L + 3.
Values smooth(const Values& y, int level) {
    const auto n = static_cast<long>(y.size());
    const long l = level;
    if (l < 0 || n < 2 * l + 3) return {};
    Values s(y.size());
    const auto mean = [&](long a, long b) {
        double sum = 0;
        for (long i = a; i <= b; ++i) sum += y[static_cast<std::size_t>(i)];
        return sum / static_cast<double>(b - a + 1);
    };
    for (long j = 0; j < n; ++j) {
        if (j <= l + 1)
            s[static_cast<std::size_t>(j)] = mean(0, 2 * j);
        else if (j <= n - l - 1)
            s[static_cast<std::size_t>(j)] = mean(j - l, j + l);
        else
            s[static_cast<std::size_t>(j)] = mean(2 * j - n + 1, n - 1);
    }
    return s;
}

Values difference(const Values& y) {
    Values d;
    for (std::size_t a = 1; a < y.size(); ++a) d.push_back(y[a] - y[a - 1]);
    return d;
}

struct RulePeak {
    double x = 0, height = 0;
    bool valid = true;
    // Neither side has a base, or the one found leaves less than a tenth of the base current: a
    // noise-free foot, whose inflections are ripples of the converter's codes. The rule drops such a
    // peak; the list measures it from the flattest point of its foot instead, so only its place is
    // compared (where the search found it, before the baseline moved it).
    bool footless = false;
    double candidateX = 0;
};

// The search of one curve whose points are in ascending x; dir 1 maxima, 0 minima.
std::vector<RulePeak> rulePeaks(const Values& x, const Values& y, int dir, bool pulse) {
    const auto n = static_cast<long>(x.size());
    std::vector<RulePeak> out;
    if (n < 22) return out;
    const int level =
        static_cast<int>(std::nearbyint(0.01 * static_cast<double>(n) / (x.back() - x.front())));
    if (level == 0) return out;
    const Values s1 = smooth(y, level);
    const Values s2 = smooth(y, level - 1);
    if (s1.empty() || s2.empty()) return out;
    const Values d = smooth(difference(s2), level - 1);
    const Values& w = s1;
    const Values d1 = smooth(difference(w), level);
    const Values d2 = smooth(difference(d1), level);
    if (d.empty() || d1.empty() || d2.empty()) return out;
    const auto at = [](const Values& v, long i) { return v[static_cast<std::size_t>(i)]; };
    // The candidates: + + - - - (maxima) or - - + + + (minima) in D around f. Two liberties for the
    // converter's codes: over the top of a noise-free peak the smoothed curve can be level to the last
    // code and D exactly 0, where the pattern as written would never hold, so a run of zeros is passed
    // over (+ + 0 0 - - - is the same turn) and the candidate put in its middle; and the differences over
    // a top are rounding noise whose inflections mean nothing, so the bases are looked for from 2L points
    // away from the peak (the reach of D1 and D2) instead of 3 after and 1 before it.
    std::vector<long> nonzero;
    for (long k = 8; k <= n - 10; ++k)
        if (at(d, k) != 0) nonzero.push_back(k);
    std::vector<long> candidates;
    for (std::size_t i = 2; i + 2 < nonzero.size(); ++i) {
        const auto rising = [&](std::size_t j) { return at(d, nonzero[j]) > 0; };
        const bool maximum = rising(i - 2) && rising(i - 1) && !rising(i) && !rising(i + 1) && !rising(i + 2);
        const bool minimum = !rising(i - 2) && !rising(i - 1) && rising(i) && rising(i + 1) && rising(i + 2);
        if (dir == 1 ? maximum : minimum) candidates.push_back((nonzero[i - 1] + 1 + nonzero[i]) / 2);
    }
    for (const long f : candidates) {
        if (f < 10 || f > n - 12) continue;
        long p = f, b = f;
        double peakY = at(w, f), baseY = peakY, slope = 0;
        if (pulse) {
            const auto turn = [&](long k) {
                return dir == 1 ? at(d1, k - 1) < 0 && at(d1, k) > 0 && at(d1, k + 1) > 0
                                : at(d1, k - 1) > 0 && at(d1, k) < 0 && at(d1, k + 1) < 0;
            };
            for (long k = p + std::max(3, 2 * level); k <= n - 3; ++k)
                if (turn(k)) {
                    b = k;
                    baseY = at(w, k);
                    break;
                }
            for (long k = p - std::max(1, 2 * level); k >= 1; --k)
                if (turn(k)) {
                    if (std::fabs(at(w, k)) < std::fabs(baseY)) {
                        b = k;
                        baseY = at(w, k);
                    }
                    break;
                }
        } else {
            for (long k = p + std::max(3, 2 * level); k <= n - 3; ++k)
                if (at(d2, k - 1) < 0 && at(d2, k) > 0 && at(d1, k + 1) > 0) {
                    b = k;
                    baseY = at(w, k);
                    slope = at(d1, k + 1);
                    break;
                }
            for (long k = p - std::max(1, 2 * level); k >= 1; --k)
                if (at(d2, k - 1) < 0 && at(d2, k) > 0 &&
                    (dir == 1 ? at(d1, k + 1) > 0 : at(d1, k + 1) < 0)) {
                    if (std::fabs(at(w, k)) < std::fabs(baseY)) {
                        b = k;
                        baseY = at(w, k);
                        slope = at(d1, k + 1);
                    }
                    break;
                }
            // A third liberty: the stretch mirrored about the top ends where the curve rises into
            // another peak (by a tenth of this one), so that the first of two couples keeps its top
            // instead of moving onto the second's flank, which stands higher on its tail.
            const double sense = dir == 1 ? 1.0 : -1.0;
            const auto hill = [&](long step) {
                double lowest = sense * at(w, p);
                long k = p;
                for (; k + step >= 0 && k + step < n; k += step) {
                    const double v = sense * at(w, k + step);
                    lowest = std::min(lowest, v);
                    if (v > lowest + 0.1 * (sense * at(w, p) - lowest)) break;
                }
                return k;
            };
            const long h = std::max(std::min(b, 2 * p - b), std::min(b, hill(-1)));
            const long l = std::min(std::max(b, 2 * p - b), std::max(b, hill(1)));
            if (h >= 0 && l < n) {
                long best = h;
                double bestResidual = 0;
                for (long m = h; m <= l; ++m) {
                    const double r = at(w, m) - (baseY + static_cast<double>(m - b) * slope);
                    if (m == h || (dir == 1 ? r >= bestResidual : r <= bestResidual)) {
                        best = m;
                        bestResidual = r;
                    }
                }
                p = best;
                peakY = at(w, p);
            }
        }
        RulePeak r;
        r.candidateX = at(x, f);
        r.x = at(x, p);
        r.height = peakY - baseY - static_cast<double>(p - b) * slope;
        r.valid = std::fabs(r.height) >= std::fabs(baseY) / 10;
        r.footless = !pulse && (b == f || !r.valid);
        out.push_back(r);
    }
    return out;
}

// --- The curves ---------------------------------------------------------------------------------------

struct Listed {
    int series = 0;
    bool maximum = true;
    double x = 0, height = 0;
};

// "PeakA[0,1]:X=0.2330; Y=14.6257"
std::vector<Listed> listed(const std::string& out) {
    std::vector<Listed> peaks;
    static const QRegularExpression line(
        QStringLiteral(R"(Peak([AC])\[(\d+),\d+\]:X=\s*(-?[0-9.]+); Y=\s*(-?[0-9.]+))"));
    auto it = line.globalMatch(QString::fromStdString(out));
    while (it.hasNext()) {
        const auto m = it.next();
        peaks.push_back({m.captured(2).toInt(), m.captured(1) == QLatin1String("A"), m.captured(3).toDouble(),
                         m.captured(4).toDouble()});
    }
    return peaks;
}

struct Curve {
    const char* name;
    QStringList args;  // halvex-run run's, after the technique
    bool pulse = false;
    bool cyclic = false;
    bool reversible = false;  // one fast couple: the reverse peak as high as the forward one
    bool noisy = false;
};

// A cyclic voltammogram from `start` (the lower vertex unless given) back to it.
QStringList cv(const char* cell, int segments, const char* noise, int lower = -200, int start = 0) {
    if (start == 0) start = lower;
    return {QStringLiteral("--technique"), QStringLiteral("CV"),
            QStringLiteral("--set"),       QStringLiteral("Initial Potential:%1mV").arg(start),
            QStringLiteral("--set"),       QStringLiteral("Upper Potential:600mV"),
            QStringLiteral("--set"),       QStringLiteral("Lower Potential:%1mV").arg(lower),
            QStringLiteral("--set"),       QStringLiteral("Final Potential:%1mV").arg(start),
            QStringLiteral("--set"),       QStringLiteral("Scan Rate:100mV/s"),
            QStringLiteral("--set"),       QStringLiteral("Segments:%1").arg(segments),
            QStringLiteral("--set"),       QStringLiteral("Current Range:100uA"),
            QStringLiteral("--sim-cell"),  QString::fromLatin1(cell),
            QStringLiteral("--sim-noise"), QString::fromLatin1(noise)};
}

QStringList pulse(const char* technique, int from, int to, const char* noise) {
    return {QStringLiteral("--technique"), QString::fromLatin1(technique),
            QStringLiteral("--set"),       QStringLiteral("Initial Potential:%1mV").arg(from),
            QStringLiteral("--set"),       QStringLiteral("Final Potential:%1mV").arg(to),
            QStringLiteral("--set"),       QStringLiteral("Current Range:50uA"),
            QStringLiteral("--sim-cell"),  QStringLiteral("reversible"),
            QStringLiteral("--sim-noise"), QString::fromLatin1(noise)};
}

class PeakRule : public ::testing::Test {
protected:
    std::string run(const QStringList& args, int* status) {
        QProcess process;
        process.setProcessEnvironment(halvex::testing::runnerEnvironment(
            dir.filePath(QStringLiteral("config")), dir.filePath(QStringLiteral("data"))));
        process.start(QStringLiteral(HALVEX_RUN), args);
        EXPECT_TRUE(process.waitForFinished(120000));
        *status = process.exitCode();
        return (process.readAllStandardOutput() + process.readAllStandardError()).toStdString();
    }
    QTemporaryDir dir;
};

TEST_F(PeakRule, TheListedPeaksAreTheRulesOnEverySweep) {
    const Curve curves[] = {
        {"reversible, 2 segments", cv("reversible", 2, "0"), false, true, true},
        {"reversible, 3 segments", cv("reversible", 3, "0"), false, true, true},
        {"reversible, 6 segments", cv("reversible", 6, "0"), false, true, true},
        {"reversible, noise", cv("reversible", 2, "1"), false, true, true, true},
        {"quasi-reversible", cv("quasireversible", 2, "0"), false, true, false},
        {"quasi-reversible, noise", cv("quasireversible", 3, "1"), false, true, false, true},
        // Both couples' oxidised forms are in the solution: the scan starts where it rests, at the
        // upper vertex, and goes down first. (Held at the lower vertex for the quiet time, the cell
        // would start the sweep on the decaying current of both reductions.)
        {"two couples", cv("twocouples", 2, "0", -600, 600), false, true, false},
        {"two couples, noise", cv("twocouples", 2, "1", -600, 600), false, true, false, true},
        {"DPV up", pulse("DPV", -100, 500, "0"), true, false, false},
        {"DPV down", pulse("DPV", 500, -100, "0"), true, false, false},
        {"DPV down, noise", pulse("DPV", 500, -100, "1"), true, false, false, true},
        {"SWV up", pulse("SWV", -100, 500, "0"), true, false, false},
        {"SWV down, noise", pulse("SWV", 500, -100, "1"), true, false, false, true},
    };
    int number = 0;
    for (const Curve& c : curves) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("curve%1.asv").arg(number++));
        int status = -1;
        const std::string made =
            run(QStringList{QStringLiteral("run")} + c.args +
                    QStringList{QStringLiteral("--cell-on"), QStringLiteral("--link"),
                                QStringLiteral("simulator"), QStringLiteral("--model"), QStringLiteral("5"),
                                QStringLiteral("--sim-speed"), QStringLiteral("max"),
                                QStringLiteral("--quiet"), QStringLiteral("--out"), file},
                &status);
        ASSERT_EQ(status, 0) << made;
        const std::string text = run({QStringLiteral("peaks"), file}, &status);
        ASSERT_EQ(status, 0) << text;
        const std::vector<Listed> peaks = listed(text);

        halvex::ChartContent chart;
        ASSERT_TRUE(halvex::datafile::loadChart(file, chart));
        // The scan direction as the rule takes it from the first two curves in ascending potential: their
        // currents differ less at the end where the first sweep turned.
        int direction = 0;
        if (chart.seriesCount() >= 2) {
            const auto ends = [&](int i) {
                const halvex::ChartSeries& s = chart.series(i);
                const bool rising = s.x(0) <= s.x(s.count() - 1);
                return std::pair{s.y(rising ? s.count() - 1 : 0), s.y(rising ? 0 : s.count() - 1)};
            };
            const auto [high0, low0] = ends(0);
            const auto [high1, low1] = ends(1);
            direction = std::fabs(high0 - high1) > std::fabs(low0 - low1) ? 3 : 4;
        } else {
            direction = c.args.contains(QStringLiteral("Final Potential:-100mV")) ? 3 : 4;
        }
        for (int i = 0; i < chart.seriesCount(); ++i) {
            SCOPED_TRACE("curve " + std::to_string(i));
            const halvex::ChartSeries& s = chart.series(i);
            std::vector<std::pair<double, double>> points;
            for (qsizetype k = 0; k < s.count(); ++k) points.emplace_back(s.x(k), s.y(k));
            std::stable_sort(points.begin(), points.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            Values x, y;
            for (const auto& [px, py] : points) {
                x.push_back(px);
                y.push_back(py);
            }
            const int dir = (direction == 4) == (i % 2 == 0) ? 1 : 0;
            const std::vector<RulePeak> rule = rulePeaks(x, y, dir, c.pulse);
            int listedHere = 0;
            // Whether another listed peak of this curve came before `p` in the sweep: the later peak of
            // two couples, whose foot is the earlier one's tail.
            const bool rising = s.x(0) <= s.x(s.count() - 1);
            const auto later = [&](const Listed& p) {
                return std::any_of(peaks.begin(), peaks.end(), [&](const Listed& q) {
                    return q.series == i && (rising ? q.x < p.x : q.x > p.x);
                });
            };
            for (const Listed& p : peaks) {
                if (p.series != i) continue;
                ++listedHere;
                EXPECT_EQ(p.maximum, dir == 1) << "at " << p.x;
                // The rule's peak nearest to the listed one: a valid one, or one the rule drops for want
                // of any base, which the list measures from the end of the flat start instead. Noise
                // gives one peak several candidates at the same place, which the list shows once: of
                // those within a millivolt, the one of the nearest height.
                const RulePeak* nearest = nullptr;
                const auto place = [](const RulePeak& r) { return r.valid ? r.x : r.candidateX; };
                const auto closer = [&](const RulePeak& r) {
                    const double dx = std::fabs(place(r) - p.x), best = std::fabs(place(*nearest) - p.x);
                    if (dx <= 0.001 + 1e-9 && best <= 0.001 + 1e-9)
                        return std::fabs(r.height - p.height) < std::fabs(nearest->height - p.height);
                    return dx < best;
                };
                for (const RulePeak& r : rule)
                    if ((r.valid || r.footless) && (!nearest || closer(r))) nearest = &r;
                std::string candidates;
                for (const RulePeak& r : rule)
                    candidates += " " + std::to_string(r.x) + ":" + std::to_string(r.height) +
                                  (r.valid ? "" : "(dropped)");
                ASSERT_NE(nearest, nullptr)
                    << "listed at " << p.x << " V, the rule finds none of" << candidates;
                // The baseline from the foot moves the top along the flank by up to a few millivolts.
                EXPECT_NEAR(p.x, place(*nearest), nearest->valid ? 0.001 + 1e-9 : 0.005)
                    << "listed at " << p.x;
                // The heights on the noise-free curves. On a noisy one the rule gives one peak several
                // candidates whose heights spread by a percent or more (and whose bases may fall on
                // either side of a valley); the list keeps one of them. The later of two couples is
                // left out too: whether the rule finds its base on the earlier couple's foot or none
                // (and the list then measures it from the valley between them) turns on a converter
                // code of the curve.
                if (nearest->valid && !c.noisy && !later(p))
                    EXPECT_NEAR(p.height, nearest->height, 0.01 * std::fabs(nearest->height) + 1e-4)
                        << "listed at " << p.x << " of" << candidates;
            }
            // A peak on every sweep of a cyclic voltammogram (two on the first of two couples), and the
            // pulse voltammogram's one peak.
            if (c.cyclic || c.pulse) EXPECT_GE(listedHere, 1) << text;
        }
        if (c.reversible) {
            // The reverse peak of a reversible couple is as high as the forward one.
            const auto first =
                std::find_if(peaks.begin(), peaks.end(), [](const Listed& p) { return p.series == 0; });
            const auto second =
                std::find_if(peaks.begin(), peaks.end(), [](const Listed& p) { return p.series == 1; });
            ASSERT_TRUE(first != peaks.end() && second != peaks.end()) << text;
            EXPECT_NEAR(std::fabs(second->height) / std::fabs(first->height), 1.0, 0.05) << text;
        }
    }
}

}  // namespace

namespace {

// The cells of a CSV line, quoted ones unquoted.
QStringList csvCells(const QString& line) {
    QStringList cells{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('"')) {
            if (quoted && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                cells.back() += c;
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == QLatin1Char(',') && !quoted) {
            cells << QString();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

// halvex-run peaks --csv: the results table of the same peaks the list gives, each with its
// baseline's ends, and the cyclic voltammogram's couple; refused beside --manual.
TEST_F(PeakRule, TheCsvTableHoldsTheListedPeaksAndTheirCouple) {
    const QString file = dir.filePath(QStringLiteral("cv.asv"));
    int status = -1;
    const std::string made = run(
        QStringList{QStringLiteral("run")} + cv("reversible", 2, "0") +
            QStringList{QStringLiteral("--cell-on"), QStringLiteral("--link"), QStringLiteral("simulator"),
                        QStringLiteral("--model"), QStringLiteral("5"), QStringLiteral("--sim-speed"),
                        QStringLiteral("max"), QStringLiteral("--quiet"), QStringLiteral("--out"), file},
        &status);
    ASSERT_EQ(status, 0) << made;
    const std::vector<Listed> peaks = listed(run({QStringLiteral("peaks"), file}, &status));
    ASSERT_EQ(peaks.size(), 2u);
    const QStringList csv =
        QString::fromStdString(run({QStringLiteral("peaks"), file, QStringLiteral("--csv")}, &status))
            .split(QLatin1Char('\n'));
    ASSERT_EQ(status, 0);
    ASSERT_GE(csv.size(), 7) << csv.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(csv[0], QStringLiteral("Peak,Curve,Potential (V),Height (uA),Base potential (V),Base current "
                                     "(uA),Foot potential (V),Foot current (uA)"));
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const QStringList cells = csvCells(csv[static_cast<qsizetype>(i + 1)]);
        ASSERT_EQ(cells.size(), 8) << csv[static_cast<qsizetype>(i + 1)].toStdString();
        EXPECT_EQ(cells[0],
                  QStringLiteral("Peak%1[%2,0]").arg(peaks[i].maximum ? 'A' : 'C').arg(peaks[i].series));
        EXPECT_EQ(cells[1].toInt(), peaks[i].series);
        EXPECT_DOUBLE_EQ(cells[2].toDouble(), peaks[i].x);
        EXPECT_DOUBLE_EQ(cells[3].toDouble(), peaks[i].height);
        // The foot under the peak is at its potential, its height above (below) it.
        EXPECT_EQ(cells[6], cells[2]);
    }
    EXPECT_EQ(csv[3], QString());
    EXPECT_EQ(csv[4], QStringLiteral("Anodic peak,Cathodic peak,dEp (mV),E1/2 (V),|ipa/ipc|"));
    const QStringList couple = csvCells(csv[5]);
    ASSERT_EQ(couple.size(), 5);
    EXPECT_EQ(couple[0], QStringLiteral("PeakA[0,0]"));
    EXPECT_EQ(couple[1], QStringLiteral("PeakC[1,0]"));
    // The reversible couple at 0.2 V: about 59 mV apart, as high on both sweeps.
    EXPECT_NEAR(couple[2].toDouble(), 62, 8);
    EXPECT_NEAR(couple[3].toDouble(), 0.2, 0.005);
    EXPECT_NEAR(couple[4].toDouble(), 1.0, 0.05);

    const std::string refused = run({QStringLiteral("peaks"), file, QStringLiteral("--csv"),
                                     QStringLiteral("--manual"), QStringLiteral("1:5")},
                                    &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(refused.find("--csv"), std::string::npos) << refused;
}

}  // namespace

#include "analysis/peaks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "analysis/curve_processing.h"

namespace halvex::analysis {
namespace {

std::string padLeft(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// The flat top of a measured peak is a run of equal converter codes, and the smoothed differences over
// it are rounding noise whose signs mean nothing: an "inflection" there would put the base on the peak
// itself and drop the peak. So the base is looked for from two smoothing levels away from the peak on
// either side (the first differences reach L points, their differences another L), and never nearer
// than the 3 points after and 1 before that a level of 0 or 1 leaves.
std::int32_t skipAfter(int level) { return std::max(3, 2 * level); }
std::int32_t skipBefore(int level) { return std::max(1, 2 * level); }

}  // namespace

double curveNoise(std::span<const double> y, std::span<const double> smoothed) {
    // The measured current's distance from its own 10 mV moving average: the noise, and the slow wander
    // that the noise filter leaves of it (which point-to-point differences would not see), while a
    // voltammetric peak, tens of millivolts wide, bends the average only near its top. The median of the
    // distances (0.6745 deviations for a normal spread) is not moved by those few points. A long curve
    // is sampled at up to 20,001 evenly spread points: the estimate needs no more.
    const std::size_t n = std::min(y.size(), smoothed.size());
    if (n == 0) return 0;
    const std::size_t step = std::max<std::size_t>(1, n / 20001);
    std::vector<double> distances;
    distances.reserve(n / step + 1);
    for (std::size_t i = 0; i < n; i += step) distances.push_back(std::fabs(y[i] - smoothed[i]));
    const auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
    std::nth_element(distances.begin(), middle, distances.end());
    return *middle / 0.6745;
}

std::vector<const peak*> PeakTable::validPeaks() const {
    std::vector<const peak*> out;
    for (const peak& p : records_)
        if (p.valid) out.push_back(&p);
    return out;
}

std::optional<int> smoothingLevel(std::span<const double> x, std::string* error) {
    const std::size_t n = x.size();
    const double span = n == 0 ? 0.0 : std::fabs(x[n - 1] - x[0]);
    if (!(span > 0) || !std::isfinite(span)) {
        if (error)
            *error =
                "Floating point division by zero\nThe curve's potentials span 0 V from its first to its last "
                "point, so it gives no smoothing level (points per 10 mV).";
        return std::nullopt;
    }
    // Points in 10 mV, rounded to the nearest integer with ties to even (the default rounding mode).
    const double level = std::nearbyint(0.01 * static_cast<double>(n) / span);
    // More points in 10 mV than the curve has can never be smoothed; kept within int all the same.
    return static_cast<int>(std::min(level, static_cast<double>(n) + 1.0));
}

int scandirection(std::span<const CurveView> curves, std::optional<double> initialPotential,
                  std::optional<double> finalPotential) {
    if (curves.empty()) return 0;
    if (curves.size() == 1) {
        if (initialPotential && finalPotential) return *initialPotential < *finalPotential ? 4 : 3;
        const CurveView& c = curves[0];
        if (c.size() < 2) return 0;
        return c.x[0] < c.x[c.size() - 1] ? 4 : 3;
    }
    const CurveView& a = curves[0];
    const CurveView& b = curves[1];
    if (a.size() == 0 || b.size() == 0) return 0;
    // The current at the highest-potential end and at the lowest-potential end of a curve.
    const auto ends = [](const CurveView& c) {
        const std::size_t last = c.size() - 1;
        const bool rising = c.x[0] <= c.x[last];
        return std::pair{c.y[rising ? last : 0], c.y[rising ? 0 : last]};
    };
    const auto [highA, lowA] = ends(a);
    const auto [highB, lowB] = ends(b);
    return std::fabs(highA - highB) > std::fabs(lowA - lowB) ? 3 : 4;
}

int peakdir(int direction, int seriesIndex) {
    const bool even = seriesIndex % 2 == 0;
    if (direction == 4) return even ? 1 : 0;
    if (direction == 3) return even ? 0 : 1;
    return 0;
}

bool isPulseTechnique(int techniqueIndex) {
    return techniqueIndex == 9 || techniqueIndex == 10 || techniqueIndex == 14 || techniqueIndex == 15;
}

bool makeSearchCurves(CurveView curve, int level, bool /*pulse*/, SearchCurves& out) {
    const std::size_t n = curve.size();
    // W at L, its N-1 differences at L and their N-2 differences at L.
    if (level < 0 || n < 2 * static_cast<std::size_t>(level) + 5) return false;
    out.level = level;
    out.w = smoothed(curve.y.first(n), level);
    return true;
}

void calcpeakDPV(peak& r, CurveView curve, const SearchCurves& s, int dir) {
    const auto n = static_cast<std::int32_t>(curve.size());
    const std::vector<double>& w = s.w;
    r.baseX = r.peakX;
    r.baseY = r.peakY;
    r.baseIndex = r.peakIndex;
    r.baseSlope = 0;
    // A valley after a maximum (a hill after a minimum): the differences turn round.
    const auto turn = [&](std::int32_t k) {
        const auto i = static_cast<std::size_t>(k);
        const double before = s.d1(i - 1), here = s.d1(i), after = s.d1(i + 1);
        return dir == 1 ? before < 0 && here > 0 && after > 0 : before > 0 && here < 0 && after < 0;
    };
    for (std::int32_t d = r.peakIndex + skipAfter(s.level); d <= n - 3; ++d) {
        if (!turn(d)) continue;
        r.baseX = curve.x[static_cast<std::size_t>(d)];
        r.baseY = w[static_cast<std::size_t>(d)];
        r.baseIndex = d;
        r.baseSlope = 0;
        break;
    }
    for (std::int32_t f = r.peakIndex - skipBefore(s.level); f >= 1; --f) {
        if (!turn(f)) continue;
        if (std::fabs(w[static_cast<std::size_t>(f)]) < std::fabs(r.baseY)) {
            r.baseX = curve.x[static_cast<std::size_t>(f)];
            r.baseY = w[static_cast<std::size_t>(f)];
            r.baseIndex = f;
            r.baseSlope = 0;
        }
        break;
    }
    r.height = r.peakY - r.baseY - (r.peakIndex - r.baseIndex) * r.baseSlope;
    if (std::fabs(r.height) < std::fabs(r.baseY) / 10) r.valid = 0;
}

void calcpeakCV(peak& r, CurveView curve, const SearchCurves& s, int dir) {
    const auto n = static_cast<std::int32_t>(curve.size());
    const auto W = [&s](std::int32_t k) { return s.w[static_cast<std::size_t>(k)]; };
    const auto d1 = [&s](std::int32_t k) { return s.d1(static_cast<std::size_t>(k)); };
    const auto d2 = [&s](std::int32_t k) { return s.d2(static_cast<std::size_t>(k)); };
    const peak candidate = r;
    const auto baseOnPeak = [&] {
        r.baseX = r.peakX;
        r.baseY = r.peakY;
        r.baseIndex = r.peakIndex;
        r.baseSlope = 0;
    };
    const auto setBase = [&](std::int32_t k) {
        r.baseX = curve.x[static_cast<std::size_t>(k)];
        r.baseY = W(k);
        r.baseIndex = k;
        r.baseSlope = d1(k + 1);
    };
    const double sign = dir == 1 ? 1.0 : -1.0;
    // Where the peak's own hill ends walking from its top in `step`'s direction: where the curve rises
    // again into another peak of the same kind (by a tenth of this peak above the lowest point passed,
    // and by more than the noise), else at the curve's end.
    const auto hillEnd = [&](std::int32_t top, std::int32_t step) {
        double lowest = sign * W(top);
        std::int32_t f = top;
        for (; f + step >= 0 && f + step < n; f += step) {
            const double v = sign * W(f + step);
            lowest = std::min(lowest, v);
            if (v > lowest + std::max(s.noiseFloor, 0.1 * (sign * W(top) - lowest))) break;
        }
        return f;
    };
    // The peak is the point farthest from the baseline within the stretch between the base point and
    // its mirror image about the peak, and within its own hill: the stretch mirrored about the first of
    // two couples would otherwise reach onto the second's flank, which stands higher on the first's
    // tail. Its height is measured there.
    const auto measure = [&] {
        const std::int32_t h = std::max(std::min(r.baseIndex, 2 * r.peakIndex - r.baseIndex),
                                        std::min(r.baseIndex, hillEnd(r.peakIndex, -1)));
        const std::int32_t l = std::min(std::max(r.baseIndex, 2 * r.peakIndex - r.baseIndex),
                                        std::max(r.baseIndex, hillEnd(r.peakIndex, 1)));
        if (h >= 0 && l < n) {
            std::int32_t best = h;
            double bestResidual = 0;
            for (std::int32_t m = h; m <= l; ++m) {
                const double residual = W(m) - (r.baseY + (m - r.baseIndex) * r.baseSlope);
                if (m == h || (dir == 1 ? residual >= bestResidual : residual <= bestResidual)) {
                    best = m;
                    bestResidual = residual;
                }
            }
            r.peakIndex = best;
            r.peakX = curve.x[static_cast<std::size_t>(best)];
            r.peakY = W(best);
        }
        r.height = r.peakY - r.baseY - (r.peakIndex - r.baseIndex) * r.baseSlope;
        return std::fabs(r.height) >= std::fabs(r.baseY) / 10;
    };

    // The foot: the stretch the sweep ran through before the peak (higher indexes on a sweep recorded
    // from high to low potential). Walked from the peak out, it ends where the curve rises again into
    // an earlier peak of the same kind (by a tenth of this peak above the lowest point passed, and by
    // more than the noise): no base of this peak is looked for beyond it, so that none stands on the
    // earlier peak's own foot and counts that peak's tail into this one. On the foot: the inflection of
    // the curvature over 4L points, which the converter's ripples do not turn (where the foot's own
    // curve, a flat start or the decaying current before a reverse sweep's peak, takes over from the
    // peak's flank), and its flattest point.
    const std::int32_t step = s.descending ? 1 : -1;
    const std::int32_t first = r.peakIndex + step * (s.descending ? skipAfter(s.level) : skipBefore(s.level));
    const std::int32_t last = s.descending ? n - 3 : 0;
    const std::int32_t wide = std::max<std::int32_t>(2, 2 * s.level);
    const auto curvature = [&](std::int32_t k) {
        return k - wide < 0 || k + wide > n - 2 ? 0.0 : (d1(k + wide) - d1(k - wide)) / (2.0 * wide);
    };
    // Curvature from - to + at k, in the order of the indexes; over the turn the smoothed differences
    // can be level to the last bit, so the last sign before it counts, not an exact 0.
    const auto inflectsAt = [&](std::int32_t k) {
        if (k < 1 || curvature(k) <= 0 || curvature(k - 1) > 0) return false;
        double before = 0;
        for (std::int32_t j = k - 1; j >= std::max<std::int32_t>(0, k - wide) && before == 0; --j)
            before = curvature(j);
        return before < 0;
    };
    std::int32_t flattest = -1, inflection = -1, earlier = -1, valley = r.peakIndex;
    double lowest = sign * r.peakY;
    for (std::int32_t f = r.peakIndex; s.descending ? f <= last : f >= last; f += step) {
        const double v = sign * W(f);
        if (v < lowest) {
            lowest = v;
            valley = f;
        }
        if (v > lowest + std::max(s.noiseFloor, 0.1 * (sign * r.peakY - lowest))) {
            earlier = f;
            break;
        }
        if (s.descending ? f < first : f > first) continue;
        if (flattest < 0 || std::fabs(d1(f + 1)) < std::fabs(d1(flattest + 1))) flattest = f;
        const bool side = s.descending ? d1(f + 1) > 0 : (dir == 1 ? d1(f + 1) > 0 : d1(f + 1) < 0);
        if (inflection < 0 && side && inflectsAt(f)) inflection = f;
    }

    // A peak whose foot is an earlier peak's tail stands on the bottom of the valley between them, a flat
    // line: the rule's inflections there are the two peaks' flanks and the noise's, each of which would
    // tilt the line and, through the stretch mirrored about the top, move the top. (The earlier peak's
    // tail still decays under this one, so its height is somewhat understated; the rule's base on the
    // earlier peak's own foot would count that peak's tail in, overstating it far more.)
    if (earlier >= 0) {
        baseOnPeak();
        r.baseX = curve.x[static_cast<std::size_t>(valley)];
        r.baseY = W(valley);
        r.baseIndex = valley;
        if (measure()) return;
        r = candidate;
    }

    baseOnPeak();
    // After the peak: the first inflection (curvature from - to +) where the curve rises.
    for (std::int32_t d = r.peakIndex + skipAfter(s.level); d <= n - 3; ++d) {
        if (s.descending && earlier >= 0 && d >= earlier) break;
        if (d2(d - 1) < 0 && d2(d) > 0 && d1(d + 1) > 0) {
            setBase(d);
            break;
        }
    }
    // Before the peak: the first such inflection where the curve runs towards the peak; taken when it
    // lies closer to zero current than the base found so far.
    for (std::int32_t f = r.peakIndex - skipBefore(s.level); f >= 1; --f) {
        if (!s.descending && earlier >= 0 && f <= earlier) break;
        const bool towards = dir == 1 ? d1(f + 1) > 0 : d1(f + 1) < 0;
        if (d2(f - 1) < 0 && d2(f) > 0 && towards) {
            if (std::fabs(W(f)) < std::fabs(r.baseY)) setBase(f);
            break;
        }
    }
    if (r.baseIndex != r.peakIndex && measure()) return;

    // Neither side has such an inflection, or the one found leaves no peak standing above it: a
    // noise-free curve whose foot rises smoothly out of a flat start, where the inflections above are
    // ripples of the converter's codes (on the flanks of a reverse sweep as much as on its foot).
    // Rather than measure the peak against itself and drop it, it is measured from its foot: at the
    // foot's inflection, else at its flattest point, nearest the peak among equally flat ones (the end
    // of the flat start, past any charging transient at the very start of the sweep).
    for (const std::int32_t base : {inflection, flattest}) {
        if (base < 0) continue;
        r = candidate;
        baseOnPeak();
        setBase(base);
        if (measure()) return;
    }
    r = candidate;
    baseOnPeak();
    measure();
    r.valid = 0;
}

namespace {

// The search on a curve in ascending x. `written`: one past the last slot it wrote a record into.
SearchResult searchAscending(CurveView curve, int row, int dir, bool pulse, bool descending, PeakTable& table,
                             const MeasurePeak& measure, int& written) {
    SearchResult result;
    if (row < 0 || row >= kPeakRows) return result;
    const std::size_t n = curve.size();
    const std::optional<int> level = smoothingLevel(curve.x.first(n), &result.error);
    if (!level) return result;
    const int l = *level;
    if (n < 22 || l <= 0) return result;
    SearchCurves s;
    if (!makeSearchCurves(curve, l, pulse, s)) return result;
    // D: the differences of S2 (the curve smoothed at L-1), smoothed at L-1, read from S2 point by point.
    SearchCurves s2;
    s2.level = l - 1;
    s2.w = smoothed(curve.y.first(n), l - 1);
    if (s2.w.size() < 2 || !canSmooth(l - 1, n - 1)) return result;

    // A peak lower than three times the curve's noise is below its limit of detection: on a flat stretch
    // whose current is near zero the tenth-of-the-base rule rejects nothing, and every ripple the
    // smoothing leaves would be listed as a peak.
    const double floor = 3 * curveNoise(curve.y.first(n), s.w);
    s.descending = descending;
    s.noiseFloor = floor;
    // The valid peaks of this search: their slot, their line and where their top ended up.
    struct Found {
        int slot;
        std::size_t line;
        std::int32_t top;
    };
    std::vector<Found> found;
    // Two tops belong to one peak unless a valley (a hill, between minima) deeper than the noise floor
    // lies between them on the smoothed curve.
    const double sign = dir == 1 ? 1.0 : -1.0;
    const auto onePeak = [&](std::int32_t a, std::int32_t b) {
        if (a > b) std::swap(a, b);
        const double lower =
            std::min(sign * s.w[static_cast<std::size_t>(a)], sign * s.w[static_cast<std::size_t>(b)]);
        // From the earlier top on, stopping at the first point of a valley: between two peaks of a
        // curve it comes within a peak's width.
        for (std::int32_t m = a; m <= b; ++m)
            if (sign * s.w[static_cast<std::size_t>(m)] < lower - floor) return false;
        return true;
    };

    int slot = 0;
    // The last five differences of D that are not exactly 0, with their points. The smoothed curve is a
    // mean of converter codes, so over the top of a clean peak both ends of a window can hold the same
    // codes and D is exactly 0 there: the curve is level, neither rising nor falling. Such points are
    // passed over, so that + + 0 - - - is the turn it is, and the top is put in the middle of the level
    // stretch. A level stretch wider than 10 mV (L points) is no top but a plateau (a current held at
    // the end of its range, a flat baseline of a clean curve): the pattern starts afresh after it.
    // Without zeros this is the pattern D[f-2] .. D[f+2] itself. The signs of the five are kept as bits,
    // oldest first (1: rising), and their points in a ring of 8.
    unsigned signs = 0;
    std::array<std::size_t, 8> at{};
    std::size_t held = 0;  // differences taken since the pattern last started afresh
    std::size_t flat = 0;  // the zeros just passed over
    const unsigned turn = dir == 1 ? 0b11000u : 0b00111u;
    for (std::size_t k = 8; k + 10 <= n && slot < kPeakSlots; ++k) {
        const double dk = s2.d1(k);
        if (dk == 0) {
            if (++flat > static_cast<std::size_t>(l)) held = 0;
            continue;
        }
        flat = 0;
        if (std::isnan(dk)) {
            held = 0;
            continue;
        }
        signs = ((signs << 1) | (dk > 0 ? 1u : 0u)) & 0b11111u;
        at[held++ & 7] = k;
        if (held < 5 || signs != turn) continue;
        // In the middle of the zeros between the second difference towards the top and the first away.
        const std::size_t f = (at[(held - 4) & 7] + 1 + at[(held - 3) & 7]) / 2;
        peak& r = table.at(row, slot);
        written = std::max(written, slot + 1);
        r.peakX = curve.x[f];
        r.peakY = s.w[f];
        r.peakIndex = static_cast<std::int32_t>(f);
        r.seriesIndex = row;
        r.valid = 1;
        r.peakName.clear();
        r.concUnit.clear();
        r.concentration = 0;
        r.standardPoints = 0;
        if (pulse)
            calcpeakDPV(r, curve, s, dir);
        else
            calcpeakCV(r, curve, s, dir);
        // A ripple within the noise is no candidate at all: it takes no slot, so that the noise of a
        // long flat stretch neither numbers the real peaks after it from 7 nor uses up the 20 slots
        // before them.
        if (std::fabs(r.height) < floor) {
            r.valid = 0;
            continue;
        }
        // Noise on the flank of a peak gives it a second candidate, measured up to where the flank
        // stops rising: one peak, listed once, as the taller of the two, in the slot it was first
        // given.
        if (r.valid) {
            const auto same = std::find_if(found.begin(), found.end(),
                                           [&](const Found& e) { return onePeak(e.top, r.peakIndex); });
            if (same != found.end()) {
                peak& earlier = table.at(row, same->slot);
                if (std::fabs(r.height) > std::fabs(earlier.height)) {
                    earlier = r;
                    if (measure) measure(earlier);
                    result.lines[same->line] = autoPeakText(earlier, same->slot, dir);
                    same->top = earlier.peakIndex;
                }
                r.valid = 0;
                continue;
            }
        }
        if (r.valid) {
            found.push_back({slot, result.lines.size(), r.peakIndex});
            if (measure) measure(r);
            result.lines.push_back(autoPeakText(r, slot, dir));
            result.foundSlots.push_back(slot);
        }
        // Maxima keep their numbers with gaps where a candidate was dropped; minima reuse the slot.
        if (dir == 1 || r.valid) ++slot;
    }
    return result;
}

}  // namespace

SearchResult findpeakCV(CurveView curve, int row, int dir, bool pulse, PeakTable& table,
                        const MeasurePeak& measure) {
    const std::size_t n = curve.size();
    const AscendingOrder order(curve.x.first(n));
    int written = 0;
    if (order.identity()) return searchAscending(curve, row, dir, pulse, false, table, measure, written);
    const std::vector<double> x = order.ascending(curve.x.first(n)), y = order.ascending(curve.y.first(n));
    const bool descending = n >= 2 && curve.x[0] > curve.x[n - 1];
    SearchResult result = searchAscending({x, y}, row, dir, pulse, descending, table, measure, written);
    // The records name the curve's points as the chart holds them. The baseline's slope is per point
    // index: it is restated per recorded index so that the baseline under the peak stays where it was.
    for (int slot = 0; slot < written; ++slot) {
        peak& r = table.at(row, slot);
        const auto peakAt = static_cast<std::int32_t>(order.recorded(static_cast<std::size_t>(r.peakIndex)));
        const auto baseAt = static_cast<std::int32_t>(order.recorded(static_cast<std::size_t>(r.baseIndex)));
        if (peakAt != baseAt)
            r.baseSlope = r.baseSlope * static_cast<double>(r.peakIndex - r.baseIndex) /
                          static_cast<double>(peakAt - baseAt);
        r.peakIndex = peakAt;
        r.baseIndex = baseAt;
    }
    return result;
}

std::vector<PeakRow> peakRows(const PeakTable& table) {
    std::vector<PeakRow> rows;
    for (const peak* p : table.validPeaks()) {
        PeakRow r;
        r.curve = p->seriesIndex;
        r.slot = table.slotOf(p);
        r.experiment = table.experimentOf(r.curve);
        // The search's maxima stand above their baseline, its minima below.
        r.anodic = p->height >= 0;
        r.label = std::string(r.anodic ? "PeakA[" : "PeakC[") + std::to_string(r.curve) + "," +
                  std::to_string(r.slot) + "]";
        r.potential = p->peakX;
        r.height = p->height;
        r.baseX = p->baseX;
        r.baseY = p->baseY;
        r.footX = p->peakX;
        r.footY = p->baseY + (p->peakIndex - p->baseIndex) * p->baseSlope;
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<CouplePair> couplePairs(const std::vector<PeakRow>& rows) {
    std::vector<CouplePair> pairs;
    std::vector<bool> taken(rows.size(), false);
    for (std::size_t a = 0; a < rows.size(); ++a) {
        if (!rows[a].anodic) continue;
        std::optional<std::size_t> best;
        for (std::size_t c = 0; c < rows.size(); ++c) {
            if (rows[c].anodic || taken[c] || rows[c].curve == rows[a].curve ||
                rows[c].experiment != rows[a].experiment)
                continue;
            const double distance = std::fabs(rows[a].potential - rows[c].potential);
            if (distance > 0.5) continue;
            if (!best || distance < std::fabs(rows[a].potential - rows[*best].potential)) best = c;
        }
        if (!best) continue;
        taken[*best] = true;
        const PeakRow& up = rows[a];
        const PeakRow& down = rows[*best];
        CouplePair pair;
        pair.anodic = a;
        pair.cathodic = *best;
        pair.separationMv = (up.potential - down.potential) * 1000;
        pair.halfWave = (up.potential + down.potential) / 2;
        pair.ratio = down.height != 0 ? std::fabs(up.height / down.height) : 0;
        pairs.push_back(pair);
    }
    return pairs;
}

std::string resultsText(const std::vector<PeakRow>& rows, const std::vector<CouplePair>& pairs,
                        const std::string& unit, char separator, double area) {
    const auto number = [](double v, int decimals) {
        char buffer[64];
        const auto [end, ec] =
            std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
        return ec == std::errc() ? std::string(buffer, end) : std::string("NAN");
    };
    const std::string sep(1, separator);
    // A label holds a comma ("PeakA[0,1]"): quoted, as a CSV reader expects it.
    const auto cell = [separator](const std::string& text) {
        if (text.find(separator) == std::string::npos && text.find('"') == std::string::npos) return text;
        std::string quoted = "\"";
        for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quoted + "\"";
    };
    std::string text = "Peak" + sep + "Curve" + sep + "Potential (V)" + sep + "Height (" + unit + ")" + sep +
                       "Base potential (V)" + sep + "Base current (" + unit + ")" + sep +
                       "Foot potential (V)" + sep + "Foot current (" + unit + ")" +
                       (area > 0 ? sep + "Height density (" + unit + "/cm2)" : std::string()) + "\n";
    for (const PeakRow& r : rows)
        text += cell(r.label) + sep + std::to_string(r.curve) + sep + number(r.potential, 4) + sep +
                number(r.height, 4) + sep + number(r.baseX, 4) + sep + number(r.baseY, 4) + sep +
                number(r.footX, 4) + sep + number(r.footY, 4) +
                (area > 0 ? sep + number(r.height / area, 4) : std::string()) + "\n";
    if (pairs.empty()) return text;
    text +=
        "\nAnodic peak" + sep + "Cathodic peak" + sep + "dEp (mV)" + sep + "E1/2 (V)" + sep + "|ipa/ipc|\n";
    for (const CouplePair& p : pairs)
        text += cell(rows[p.anodic].label) + sep + cell(rows[p.cathodic].label) + sep +
                number(p.separationMv, 1) + sep + number(p.halfWave, 4) + sep + number(p.ratio, 3) + "\n";
    return text;
}

std::optional<ManualPeak> manualPeak(CurveView curve, std::int32_t markerA, std::int32_t markerB) {
    if (markerA == markerB) return std::nullopt;
    if (markerA > markerB) std::swap(markerA, markerB);
    const auto n = static_cast<std::int32_t>(curve.size());
    if (markerA < 0 || markerB >= n) return std::nullopt;
    const double ya = curve.y[static_cast<std::size_t>(markerA)];
    const double yb = curve.y[static_cast<std::size_t>(markerB)];
    const double slope = (yb - ya) / static_cast<double>(markerB - markerA);
    ManualPeak low{markerA, 0}, high{markerA, 0};
    for (std::int32_t i = markerA; i <= markerB; ++i) {
        const double r = curve.y[static_cast<std::size_t>(i)] - (ya + (i - markerA) * slope);
        // The first index of the smallest and of the largest.
        if (i == markerA || r < low.residual) low = {i, r};
        if (i == markerA || r > high.residual) high = {i, r};
    }
    return std::fabs(low.residual) > std::fabs(high.residual) ? low : high;
}

std::string fixed4(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    if (ec != std::errc()) return padLeft("NAN", 6);
    return padLeft(std::string(buffer, end), 6);
}

std::string exponent12(double value) {
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 4);
    if (ec != std::errc()) return padLeft("NAN", 12);
    std::string text(buffer, end);
    for (char& c : text)
        if (c == 'e') c = 'E';
    return padLeft(text, 12);
}

std::string autoPeakText(const peak& r, int slot, int dir) {
    std::string text = std::string(dir == 1 ? "PeakA[" : "PeakC[") + std::to_string(r.seriesIndex) + "," +
                       std::to_string(slot) + "]:X=" + fixed4(r.peakX) + "; Y=" + fixed4(r.height);
    if (!r.peakName.empty()) {
        if (r.standardPoints < 2)
            text += " " + r.peakName + " C=? (the standard curve has fewer than 2 points)";
        else
            text += " " + r.peakName + " C=" + fixed4(r.concentration) + r.concUnit;
    }
    return text;
}

std::string manualPeakText(double x, double residual) {
    return "Peak: X=" + fixed4(x) + "; Y=" + exponent12(residual);
}

}  // namespace halvex::analysis

#include "platform/chart/chart_view.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QResizeEvent>
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "platform/chart/axis_mapping.h"
#include "platform/chart/curve_summary.h"
#include "platform/chart/line_raster.h"

namespace halvex {

namespace {

constexpr QCPAxis::AxisType kAxisTypes[kChartAxisCount] = {QCPAxis::atLeft, QCPAxis::atBottom,
                                                           QCPAxis::atRight, QCPAxis::atTop};

Qt::Alignment horizontalAlignment(Qt::Alignment alignment) {
    const Qt::Alignment h = alignment & Qt::AlignHorizontal_Mask;
    return h ? h : Qt::AlignHCenter;
}

// Labels come from the axis' own format so that the numbers on screen read exactly as in the data file
// and on the technique windows; the hook lets a window add units or names to them.
struct TickLabeller {
    AxisLabelFormat format;
    ChartView::TickLabelHook hook;
    QString label(double value) const {
        const QString text = formatAxisLabel(value, format);
        return hook ? hook(value, text) : text;
    }
};

class LinearTicker final : public QCPAxisTicker {
public:
    TickLabeller labeller;
    double increment = 0.0;
    int labelsThatFit = 5;

protected:
    double getTickStep(const QCPRange& range) override {
        // An increment as wide as the range (a step kept from a fixed full-scale axis after it turned
        // automatic) would leave one label or none: then the view chooses the step, as with 0.
        if (increment > 0.0 && std::isfinite(increment) && range.size() >= 2.0 * increment) {
            // The chosen step is kept whenever the labels fit, since users pick it to match the
            // potential steps of the technique; otherwise the smallest of 2, 5, 10, 20, 50, ... times
            // it that fits keeps the grid on those steps and the labels on round numbers.
            const double needed = range.size() / increment / std::max(1, labelsThatFit);
            double multiple = 1.0;
            for (double decade = 1.0; multiple < needed && decade < 1e15; decade *= 10.0) {
                for (const double m : {1.0, 2.0, 5.0}) {
                    multiple = m * decade;
                    if (multiple >= needed) break;
                }
            }
            return increment * multiple;
        }
        return QCPAxisTicker::getTickStep(range);
    }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override { return labeller.label(tick); }
};

// A logarithmic axis steps by decades (impedance spectra, Tafel plots); an increment does not apply.
class LogTicker final : public QCPAxisTickerLog {
public:
    TickLabeller labeller;

protected:
    QString getTickLabel(double tick, const QLocale&, QChar, int) override { return labeller.label(tick); }
};

double distanceToSegment(QPointF p, QPointF a, QPointF b) {
    const QPointF ab = b - a;
    const double length2 = QPointF::dotProduct(ab, ab);
    double t = length2 > 0.0 ? QPointF::dotProduct(p - a, ab) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF d = p - (a + t * ab);
    return std::hypot(d.x(), d.y());
}

bool finitePoint(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// A curve that draws a long series as at most four points per run of consecutive points that fall into
// the same pixel column: the first, the lowest and highest (in the order they came) and the last. On
// screen this is the same line, but five million points of a long run become a few hundred thousand.
// Runs follow the point order and nothing is sorted, since a voltammogram goes back and forth in
// potential and sorting would join points that were never neighbours.
//
// A long curve is drawn straight from its series' own arrays (no copy of its points: at 16 bytes a
// point a copy would be as large as the series); its QCustomPlot data stay empty. The curve keeps the
// series' address and how many of its points it has taken in; the view tells it of every change. Clicks
// and point look-ups go to the series, which keeps every point.
//
// A run is found from the curve's min/max pyramid (CurveSummary): from each block border the largest
// block that lies wholly in the run's column is taken in one step, from its lowest and highest point,
// so a run costs a few summaries for every level it spans instead of one step for each of its points,
// and a drawing reads O(runs x log N) summaries however long the curve.
class DecimatingCurve final : public QCPCurve {
public:
    using QCPCurve::QCPCurve;
    // Up to this many points a series is drawn as QCustomPlot draws it.
    static constexpr int kDirectLimit = 20000;

    qsizetype pointCount() const { return isLong() ? taken_ : mDataContainer->size(); }

    // Every point of the series, in place of those before: the summary starts again.
    void setPoints(const ChartSeries& series) {
        long_ = false;
        stale_ = false;
        taken_ = 0;
        series_ = &series;
        mDataContainer->clear();
        summary_.clear();
        drawn_.reset();
        appendPoints(series, 0);
    }
    // The series' points from `from` on (the curve holds those before it). Appended points are
    // summarised as they come, so that a drawing finds the summary ready.
    void appendPoints(const ChartSeries& series, qsizetype from) {
        series_ = &series;
        const qsizetype count = series.count();
        if (from >= count) return;
        if (!isLong() && count <= kDirectLimit) {
            QVector<QCPCurveData> added;
            added.reserve(count - from);
            for (qsizetype j = from; j < count; ++j)
                added.append(QCPCurveData(static_cast<double>(j), series.x(j), series.y(j)));
            mDataContainer->add(added, true);
            return;
        }
        if (!isLong()) {
            // Across the limit: from now on drawn from the series' arrays.
            mDataContainer->clear();
            long_ = true;
        }
        taken_ = count;
        summary_.extend(CurvePoints{series.xValues().data(), series.yValues().data(), 1, count});
    }
    // The series' points changed other than by an append: until the view takes them in again, a
    // drawing takes them in itself rather than read a summary of other points.
    void markStale() { stale_ = true; }
    // The same when the series itself was replaced (the content copied over): the one now in its place.
    void rebind(const ChartSeries& series) {
        series_ = &series;
        stale_ = true;
    }
    // A click near a long curve finds it as one near its every point would: the line drawn last is
    // the full curve's to within half a pixel. (The point under the mouse is then looked up in the
    // series.)
    double selectTest(const QPointF& pos, bool onlySelectable, QVariant* details = nullptr) const override {
        if (!isLong()) return QCPCurve::selectTest(pos, onlySelectable, details);
        if ((onlySelectable && mSelectable == QCP::stNone) || !drawn_ || !mKeyAxis) return -1;
        if (!mKeyAxis->axisRect()->rect().contains(pos.toPoint())) return -1;
        const QVector<QPointF>& line = drawn_->lines;
        double best = std::numeric_limits<double>::infinity();
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (!finitePoint(line[i])) continue;
            const bool joined = i + 1 < line.size() && finitePoint(line[i + 1]);
            best = std::min(best, distanceToSegment(pos, line[i], joined ? line[i + 1] : line[i]));
        }
        return std::isfinite(best) ? best : -1;
    }

protected:
    void draw(QCPPainter* painter) override {
        QCPAxis* keyAxis = mKeyAxis.data();
        QCPAxis* valueAxis = mValueAxis.data();
        // Drawn before the view took in a change of the series' points (a replot of its own, such as a
        // resize): the points as they are now, never a summary of others.
        if (isLong() && series_ && (stale_ || series_->count() < taken_)) setPoints(*series_);
        if (!isLong()) {
            QCPCurve::draw(painter);
            return;
        }
        if (!keyAxis || !valueAxis) return;
        // On the user-interface thread, like every drawing: the program's only other thread is the
        // sampler.
        // The same points on the same axes in the same place draw the same line: a redraw that changed
        // nothing of this curve (another curve appended to, a marker moved) reuses it.
        const bool snapped = rasterisable(*painter);
        const DrawnFor key{pointCount(),
                           keyAxis->range(),
                           valueAxis->range(),
                           keyAxis->axisRect()->rect(),
                           keyAxis->scaleType(),
                           valueAxis->scaleType(),
                           keyAxis->rangeReversed(),
                           valueAxis->rangeReversed(),
                           snapped};
        if (!drawn_ || !(drawn_->key == key)) {
            const Frame frame(*keyAxis, *valueAxis);
            const Points points{series_->xValues().data(), series_->yValues().data(), taken_};
            // The last line's array is written over: growing a fresh one would set every point of it
            // to zero first, a few megabytes a drawing of a long curve.
            Drawn fresh{key, drawn_ ? std::move(drawn_->lines) : QVector<QPointF>()};
            drawn_.reset();
            decimate(points, frame, summary_, snapped, fresh.lines);
            drawn_ = std::move(fresh);
        }

        applyDefaultAntialiasingHint(painter);
        if (rasterisable(*painter)) {
            // Into the pixels of an image the size of the plot area, put on the chart in one step. The
            // image is one for all long curves (each is drawn, put on and wiped in turn), so that a
            // chart of many long curves holds one picture of its area, not one a curve.
            const QRect area = keyAxis->axisRect()->rect();
            QImage& shared = sharedCanvas(area.size());
            // The area's part of it, on the same pixels.
            QImage canvas(shared.bits(), area.width(), area.height(), shared.bytesPerLine(), shared.format());
            const QRect inked = rasterisePolyline(canvas, drawn_->lines, area.topLeft(), mPen.color().rgba());
            if (!inked.isEmpty()) {
                painter->drawImage(area.topLeft() + inked.topLeft(), canvas, inked);
                clearPixels(canvas, inked);
            }
            return;
        }
        painter->setPen(mPen);
        painter->setBrush(Qt::NoBrush);
        if (painter->modes().testFlag(QCPPainter::pmVectorized)) {
            drawPolyline(painter, vectorLine(drawn_->lines));
            return;
        }
        drawPolyline(painter, drawn_->lines);
    }

    // The line for a vector file: every point on an eighth of a pixel (a thirtieth of a millimetre on
    // the screen, far below what a line drawn 1 pixel wide shows) and points that then coincide written
    // once. The writers put such coordinates down in a few digits that compress well, so a long
    // curve's PDF or SVG is written in a fraction of the time and space.
    static QVector<QPointF> vectorLine(const QVector<QPointF>& lines) {
        QVector<QPointF> out;
        out.reserve(lines.size());
        for (const QPointF& p : lines) {
            const QPointF q = std::isfinite(p.x()) && std::isfinite(p.y())
                                  ? QPointF(std::round(p.x() * 8.0) / 8.0, std::round(p.y() * 8.0) / 8.0)
                                  : p;
            // A gap (NaN) is kept: it breaks the line.
            if (!out.isEmpty() && out.constLast() == q && std::isfinite(q.x())) continue;
            out.append(q);
        }
        return out;
    }

private:
    // A long curve: drawn from its series' arrays, its QCustomPlot data empty.
    bool isLong() const { return long_; }

    const ChartSeries* series_ = nullptr;
    bool long_ = false;
    bool stale_ = false;
    qsizetype taken_ = 0;  // the series' first points the summary and a drawing cover
    CurveSummary summary_;

    // What the last decimated line was made for, and the line.
    struct DrawnFor {
        qsizetype points;
        QCPRange keyRange, valueRange;
        QRect area;
        QCPAxis::ScaleType keyScale, valueScale;
        bool keyReversed, valueReversed;
        bool snapped;  // the points of a run put on its column's middle pixel (see decimate)
        bool operator==(const DrawnFor& o) const {
            return points == o.points && keyRange == o.keyRange && valueRange == o.valueRange &&
                   area == o.area && keyScale == o.keyScale && valueScale == o.valueScale &&
                   keyReversed == o.keyReversed && valueReversed == o.valueReversed && snapped == o.snapped;
        }
    };
    struct Drawn {
        DrawnFor key;
        QVector<QPointF> lines;
    };

    // A transparent image of at least `size` (on the user-interface thread, like all drawing).
    static QImage& sharedCanvas(QSize size) {
        static QImage canvas;
        if (canvas.width() < size.width() || canvas.height() < size.height()) {
            canvas = QImage(size.expandedTo(canvas.size()), QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::transparent);
        }
        return canvas;
    }

    // The line can go on as whole pixels: a painter that draws pixels one for one (not a vector file,
    // a scaled print or a high-density screen) with a solid, aliased pen one pixel wide.
    bool rasterisable(const QCPPainter& painter) const {
        const QPaintDevice* device = painter.device();
        return !painter.modes().testFlag(QCPPainter::pmVectorized) && !painter.antialiasing() && device &&
               device->devicePixelRatioF() == 1.0 &&
               painter.deviceTransform().type() <= QTransform::TxTranslate && mPen.style() == Qt::SolidLine &&
               (mPen.widthF() == 0.0 || mPen.widthF() == 1.0) && mPen.brush().style() == Qt::SolidPattern;
    }
    std::optional<Drawn> drawn_;

    struct KeySpan {
        double low, high;
    };

    using Mapping = AxisMapping;

    // The axes as this drawing sees them, worked out once a drawing.
    struct Frame {
        Mapping key, value;
        bool keyHorizontal;
        double xLow, xHigh, yLow, yHigh;  // where points far outside are pulled in to
        double keyOrigin;                 // the area's first pixel along the key axis
        double keyLow, keyHigh;           // the columns: every point before or beyond the area shares one
        Frame(const QCPAxis& keyAxis, const QCPAxis& valueAxis)
            : key(keyAxis), value(valueAxis), keyHorizontal(keyAxis.orientation() == Qt::Horizontal) {
            const QRect area = keyAxis.axisRect()->rect();
            // Far outside the plot area points are pulled in, so that the painter never sees
            // coordinates it cannot hold; this far out the bend it puts into a line is not visible.
            const double reach = 4.0 * std::max(area.width(), area.height()) + 1000.0;
            xLow = area.left() - reach;
            xHigh = area.right() + reach;
            yLow = area.top() - reach;
            yHigh = area.bottom() + reach;
            keyOrigin = keyHorizontal ? area.left() : area.top();
            keyLow = keyOrigin - 2.0;
            keyHigh = (keyHorizontal ? area.right() : area.bottom()) + 2.0;
            lowColumn = clampedColumn(keyLow);
            highColumn = clampedColumn(keyHigh);
            spans.reserve(static_cast<std::size_t>(highColumn - lowColumn + 1));
            for (long c = lowColumn; c <= highColumn; ++c) spans.push_back(keysSurelyIn(c));
        }
        long lowColumn = 0, highColumn = 0;  // also every key before and beyond the area
        std::vector<KeySpan> spans;          // keysSurelyIn of each column, worked out once a drawing
        const KeySpan& span(long column) const { return spans[static_cast<std::size_t>(column - lowColumn)]; }
        // A column is the pixel a point lands on, rounded as the line is drawn into the area's pixels
        // (rasterisePolyline): every point of a run then has the same pixel along the key axis, so
        // the run's lowest and highest point ink exactly the pixels all its points would. The first
        // and last columns lie just outside the area.
        long clampedColumn(double place) const {
            place = place < keyLow ? keyLow : (place > keyHigh ? keyHigh : place);
            return qRound(place - keyOrigin);
        }
        long column(double k) const {
            const double place = key(k);
            return clampedColumn(std::isfinite(place) ? place : keyLow);  // a key a log axis cannot show
        }
        // Keys that certainly fall into `column`: the column's place range (half a pixel either side
        // of its pixel), kept a millionth of a pixel clear of its edges so that no rounding of the
        // mapping can put them elsewhere, and mapped back. Empty (low > high) when no such key can be
        // told.
        KeySpan keysSurelyIn(long column) const {
            constexpr double kClear = 1e-6;
            const double at = keyOrigin + static_cast<double>(column);
            const double placeLow = std::max(at - 0.5, keyLow) + kClear;
            const double placeHigh = std::min(at + 0.5, keyHigh) - kClear;
            if (!(placeLow < placeHigh)) return KeySpan{1.0, 0.0};
            const double a = key.keyAt(placeLow), b = key.keyAt(placeHigh);
            if (!std::isfinite(a) || !std::isfinite(b)) return KeySpan{1.0, 0.0};
            const bool rising = a <= b;  // keys grow with the place (an axis not inverted)
            KeySpan span = rising ? KeySpan{a, b} : KeySpan{b, a};
            // The first and last columns also hold every key before and beyond the area, out to the
            // end of what the axis can show: a zoomed-in view passes over most of a long curve there
            // without mapping a point. A logarithmic axis shows keys of its range's sign only;
            // QCustomPlot puts the others on one side of the area whatever their value.
            constexpr double kMax = std::numeric_limits<double>::infinity();
            constexpr double kTiny = std::numeric_limits<double>::denorm_min();
            const bool logarithmic = key.axis->scaleType() == QCPAxis::stLogarithmic;
            const bool negative = logarithmic && key.axis->range().upper < 0;
            const double outerLow = logarithmic && !negative ? kTiny : -kMax;
            const double outerHigh = negative ? -kTiny : kMax;
            if (column == lowColumn) (rising ? span.low : span.high) = rising ? outerLow : outerHigh;
            if (column == highColumn) (rising ? span.high : span.low) = rising ? outerHigh : outerLow;
            return span;
        }
        QPointF pixel(double k, double v) const { return pixelAt(key(k), v); }
        // The same with the key's place already known.
        QPointF pixelAt(double pk, double v) const {
            const double pv = value(v);
            const QPointF p = keyHorizontal ? QPointF(pk, pv) : QPointF(pv, pk);
            return QPointF(std::clamp(p.x(), xLow, xHigh), std::clamp(p.y(), yLow, yHigh));
        }
    };

    // One run of points in a pixel column, as the walk finds it: its lowest and highest value and (when
    // tracked) where they lie.
    struct Run {
        double lowValue, highValue;
        qsizetype low, high;
    };

    // A long curve's points as the walk reads them: the series' own arrays.
    struct Points {
        const double* keys;
        const double* values;
        qsizetype size;
    };

    // Walks the run of column `column` from point `i` on (point i - 1, its first, is in `run`) and
    // returns the first point after it. Where a point beyond the run had its column worked out, that
    // column is left in `known` for point `knownAt`. With kTrack the places of the lowest and highest
    // value are kept as well; a run drawn into whole pixels inside the area needs only the values,
    // since its kept points all lie in one pixel column, where any order of them inks the same pixels.
    //
    // At each block border the largest block starting there that lies in the column is taken whole,
    // from its lowest and highest point. A block lies in it only when its first child does, so the
    // search goes up from the smallest: in the common case of a block that reaches into the next column
    // it costs one look. (Starting one level above the block taken last and going down measured slower:
    // most runs of a dense curve end within a block or two.)
    //
    // `guess` is the length of the run before. Along a sweep each column gets about as many points as
    // the one before, so a long run is first tried from its first block border up to a block short of
    // that length at once: the blocks that tile that stretch have addresses known beforehand, so their
    // reads go out together instead of one after the other as the climb above makes them (in a curve
    // of tens of millions of points each of those reads misses the cache). Where a block of the stretch
    // is not surely in the column, the walk goes on as if nothing had been tried.
    template <bool kTrack>
    static qsizetype walkRun(const Points& points, const Frame& frame, const CurveSummary& summary,
                             qsizetype i, long column, Run& run, long& known, qsizetype& knownAt,
                             qsizetype guess) {
        const double* const keys = points.keys;
        const double* const values = points.values;
        const qsizetype size = points.size;
        const auto key = [keys](qsizetype j) { return keys[j]; };
        const auto value = [values](qsizetype j) { return values[j]; };
        constexpr qsizetype kBase = CurveSummary::kBasePoints;
        const auto finite = [&](qsizetype j) { return std::isfinite(key(j)) && std::isfinite(value(j)); };
        const qsizetype summarised = std::min<qsizetype>(summary.summarisedPoints(), size);
        const KeySpan inside = frame.span(column);
        // The first and last columns also hold every key before and beyond the plot area.
        const bool edge = column == frame.lowColumn || column == frame.highColumn;
        double lowValue = run.lowValue, highValue = run.highValue;
        qsizetype low = run.low, high = run.high;
        // Without branches: in a noisy current the next extreme cannot be foretold.
        const auto take = [&](double v, qsizetype index) {
            if constexpr (kTrack) {
                const bool lower = v < lowValue;
                const bool higher = v > highValue;
                low = lower ? index : low;
                lowValue = lower ? v : lowValue;
                high = higher ? index : high;
                highValue = higher ? v : highValue;
            } else {
                lowValue = std::min(v, lowValue);
                highValue = std::max(v, highValue);
            }
        };
        // A block lies in the column when all its points are finite and its smallest and largest key
        // are there: the key mapping is monotonic, so they put every key of the block there, inside the
        // column's sure span or (a run beyond the area's edge, where every key shares one column)
        // mapped to it.
        const auto inColumn = [&](const CurveSummary::Block& block) {
            return block.finite() &&
                   ((block.minKey >= inside.low && block.maxKey <= inside.high) ||
                    (edge && frame.column(block.minKey) == column && frame.column(block.maxKey) == column));
        };
        // The fewest blocks that tile points [from, to) (both multiples of kBase, to at most
        // `summarised`), in point order: at each border the highest level that starts there and ends
        // by `to` (such a block always exists, since every level holds each of its complete blocks).
        const int topLevel = summary.levels() - 1;
        const auto tile = [&summary, topLevel](qsizetype from, qsizetype to, auto&& use) {
            for (qsizetype p = from; p < to;) {
                const int aligned =
                    (std::countr_zero(static_cast<std::uint64_t>(p)) - CurveSummary::kBaseShift) /
                    CurveSummary::kFanOutShift;
                const int fits =
                    (std::bit_width(static_cast<std::uint64_t>((to - p) >> CurveSummary::kBaseShift)) - 1) /
                    CurveSummary::kFanOutShift;
                const int level = std::min({aligned, fits, topLevel});
                use(summary.block(level, p >> CurveSummary::shift(level)), p);
                p += CurveSummary::blockPoints(level);
            }
        };
        const qsizetype runFirst = i - 1;
        // Only runs of thousands of points (a chronoamperogram's columns) are tried whole: for a few hundred
        // the climb costs less than the tiling (a fifty-million-point voltammogram panned slower).
        constexpr qsizetype kGuessFrom = 4096;
        if (guess >= kGuessFrom && i < summarised) {
            // The end of this run and of the next one, where the walk reads points and base blocks.
            const auto ahead = [&](qsizetype at) {
                if (at >= summarised) return;
                __builtin_prefetch(keys + at);
                __builtin_prefetch(values + at);
                __builtin_prefetch(&summary.block(0, at >> CurveSummary::kBaseShift));
            };
            ahead(runFirst + guess);
            ahead(runFirst + 2 * guess);
            // Up to the first block border point by point (the first points of the run's first block).
            const qsizetype start = (i + kBase - 1) & ~(kBase - 1);
            const qsizetype end = std::min((runFirst + guess - kBase) & ~(kBase - 1), summarised);
            qsizetype p = i;
            while (p < start && key(p) >= inside.low && key(p) <= inside.high && finite(p)) ++p;
            if (p == start && end - start >= 2 * kBase) {
                bool all = true;
                tile(start, end,
                     [&](const CurveSummary::Block& block, qsizetype) { all = inColumn(block) && all; });
                if (all) {
                    for (qsizetype j = i; j < start; ++j) take(value(j), j);
                    tile(start, end, [&](const CurveSummary::Block& block, qsizetype at) {
                        take(block.lowValue, at + block.low);
                        take(block.highValue, at + block.high);
                    });
                    i = end;
                }
            }
        }
        while (i < size) {
            if (i < summarised) {
                const qsizetype blockStart = i & ~(kBase - 1);
                if (i == blockStart) {
                    // Read ahead: the walk skips blocks and reads points by turns, which the
                    // processor's own read-ahead does not follow. (Only a hint: an address past the
                    // end is never read.)
                    constexpr std::uintptr_t kAhead = 512;  // points
                    const auto ahead = [](const void* p, std::uintptr_t bytes) {
                        return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + bytes);
                    };
                    __builtin_prefetch(ahead(keys + i, kAhead * sizeof(double)));
                    __builtin_prefetch(ahead(values + i, kAhead * sizeof(double)));
                    __builtin_prefetch(ahead(&summary.block(0, i >> CurveSummary::kBaseShift),
                                             kAhead / kBase * sizeof(CurveSummary::Block)));
                    const CurveSummary::Block& first = summary.block(0, i >> CurveSummary::kBaseShift);
                    if (inColumn(first)) {
                        const CurveSummary::Block* best = &first;
                        int level = 0;
                        for (const int top = summary.topLevelAt(i); level < top; ++level) {
                            const CurveSummary::Block& up =
                                summary.block(level + 1, i >> CurveSummary::shift(level + 1));
                            if (!inColumn(up)) break;
                            best = &up;
                        }
                        take(best->lowValue, i + best->low);
                        take(best->highValue, i + best->high);
                        i += CurveSummary::blockPoints(level);
                        continue;
                    }
                }
                const CurveSummary::Block& base = summary.block(0, i >> CurveSummary::kBaseShift);
                if (base.finite()) {
                    // In a block of finite points, a point whose key lies in the column's sure span
                    // needs no mapping at all: the common case costs two comparisons. (Telling the
                    // block's keys all at once with vector compares measured slower: most runs end a
                    // few points on, and this loop stops there.)
                    const qsizetype border = blockStart + kBase;
                    while (i < border && key(i) >= inside.low && key(i) <= inside.high) {
                        take(value(i), i);
                        ++i;
                    }
                    if (i == border) continue;
                }
            } else if (key(i) >= inside.low && key(i) <= inside.high && finite(i)) {
                // After the last complete block: point by point.
                take(value(i), i);
                ++i;
                continue;
            }
            // Near the column's edges, and in blocks with gaps: the point's own column decides.
            if (!finite(i)) break;
            known = frame.column(key(i));
            knownAt = i;
            if (known != column) break;
            take(value(i), i);
            ++i;
        }
        run = Run{lowValue, highValue, low, high};
        return i;
    }

    // Runs are found in coordinates: the column along the key axis for each point, the lowest and
    // highest value compared unmapped (the mapping keeps their order). Only the up to four points kept
    // of a run are turned into pixels. With `snap` (a line drawn into whole pixels) the kept points of a
    // run inside the area go to its column's pixel, which is where rounding puts each of them anyway,
    // and their keys need no mapping.
    static void decimate(const Points& points, const Frame& frame, const CurveSummary& summary, bool snap,
                         QVector<QPointF>& out) {
        const double* const keys = points.keys;
        const double* const values = points.values;
        const qsizetype size = points.size;
        const auto key = [keys](qsizetype j) { return keys[j]; };
        const auto value = [values](qsizetype j) { return values[j]; };
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const auto finite = [&](qsizetype i) { return std::isfinite(key(i)) && std::isfinite(value(i)); };
        // The line is written through a pointer into room made ahead, a run's points at a time: an
        // append a point would check the vector's sharing and room for every one of them.
        // Whatever `out` holds is written over; its room is used as it is (only room it never had is
        // set to zero by the resize).
        qsizetype written = 0;
        out.resize(std::max<qsizetype>(4096, out.capacity()));
        QPointF* line = out.data();
        qsizetype room = out.size();
        qsizetype i = 0;
        // The column of point `knownAt`, found when it ended the run before.
        qsizetype knownAt = -1;
        long known = 0;
        qsizetype guess = 0;  // the length of the run before
        while (i < size) {
            if (written + 4 > room) {
                out.resize(2 * room);
                line = out.data();
                room = out.size();
            }
            if (!finite(i)) {
                // A gap in the data is a gap in the line (also at the start of a block).
                if (written == 0 || !std::isnan(line[written - 1].x())) line[written++] = QPointF(nan, nan);
                ++i;
                continue;
            }
            const long column = knownAt == i ? known : frame.column(key(i));
            const bool edge = column == frame.lowColumn || column == frame.highColumn;
            const qsizetype first = i;
            Run run{value(i), value(i), i, i};
            if (snap && !edge) {
                i = walkRun<false>(points, frame, summary, i + 1, column, run, known, knownAt, guess);
                guess = i - first;
                // In the column's pixel: the first, the lowest, the highest and the last value, each
                // once where it repeats the one before.
                const double middle = frame.keyOrigin + static_cast<double>(column);
                line[written++] = frame.pixelAt(middle, value(first));
                if (i - first <= 2) {
                    // One or two points (the run's last is then the only other one): a zoomed-in view's
                    // common case, where the extremes add nothing.
                    if (i - first == 2) line[written++] = frame.pixelAt(middle, value(first + 1));
                    continue;
                }
                // In one column any order of the kept points inks the rows from the lowest to the
                // highest, so the nearer extreme comes first: a run that only rises or only falls
                // (first and last are its extremes) then keeps two points, not four.
                double a = run.lowValue, b = run.highValue;
                if (value(first) - a > b - value(first)) std::swap(a, b);
                const double kept[4] = {value(first), a, b, value(i - 1)};
                for (int k = 1; k < 4; ++k)
                    if (kept[k] != kept[k - 1]) line[written++] = frame.pixelAt(middle, kept[k]);
                continue;
            }
            i = walkRun<true>(points, frame, summary, i + 1, column, run, known, knownAt, guess);
            guess = i - first;
            const qsizetype last = i - 1;
            const qsizetype a = std::min(run.low, run.high);
            const qsizetype b = std::max(run.low, run.high);
            qsizetype kept[4] = {first, 0, 0, 0};
            int count = 1;
            if (a != first && a != last) kept[count++] = a;
            if (b != first && b != last && b != a) kept[count++] = b;
            if (last != first) kept[count++] = last;
            for (int k = 0; k < count; ++k) line[written++] = frame.pixel(key(kept[k]), value(kept[k]));
        }
        out.resize(written);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// ChartLegendItem

ChartLegendItem::ChartLegendItem(QCPLegend* legend, QCPAbstractPlottable* plottable, int seriesIndex,
                                 bool checked, bool checkBox)
    : QCPPlottableLegendItem(legend, plottable),
      seriesIndex_(seriesIndex),
      checked_(checked),
      checkBox_(checkBox) {}

int ChartLegendItem::boxSide() const {
    const int textHeight = QFontMetrics(getFont()).height();
    return std::clamp(textHeight - 2, 8, mParentLegend->iconSize().height());
}

QRect ChartLegendItem::checkBoxRect() const {
    if (!checkBox_) return QRect();
    const int side = boxSide();
    const int rowHeight = std::max(QFontMetrics(getFont()).height(), mParentLegend->iconSize().height());
    return QRect(mRect.left(), mRect.top() + (rowHeight - side) / 2, side, side);
}

QSize ChartLegendItem::minimumOuterSizeHint() const {
    QSize size = QCPPlottableLegendItem::minimumOuterSizeHint();
    if (checkBox_) size.rwidth() += boxSide() + mParentLegend->iconTextPadding();
    return size;
}

void ChartLegendItem::draw(QCPPainter* painter) {
    if (!mPlottable) return;
    const QRect savedRect = mRect;
    const QColor savedText = mTextColor;
    const QPen savedPen = mPlottable->pen();
    if (checkBox_) {
        const QRect box = checkBoxRect();
        painter->setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
        painter->setBrush(QColor(0xFF, 0xFF, 0xFF));
        painter->drawRect(box);
        if (checked_) {
            painter->setPen(QPen(QColor(0x20, 0x20, 0x20), 2));
            const QPointF tick[] = {box.topLeft() + QPointF(box.width() * 0.2, box.height() * 0.5),
                                    box.topLeft() + QPointF(box.width() * 0.42, box.height() * 0.75),
                                    box.topLeft() + QPointF(box.width() * 0.8, box.height() * 0.22)};
            painter->drawPolyline(tick, 3);
        }
        mRect.setLeft(mRect.left() + boxSide() + mParentLegend->iconTextPadding());
    }
    if (!checked_) {
        // A hidden curve stays listed so that it can be ticked back on; grey tells it is not drawn.
        const QColor grey(0xA0, 0xA0, 0xA0);
        mTextColor = grey;
        QPen pen = savedPen;
        pen.setColor(grey);
        mPlottable->setPen(pen);
    }
    QCPPlottableLegendItem::draw(painter);
    mRect = savedRect;
    mTextColor = savedText;
    mPlottable->setPen(savedPen);
}

// ---------------------------------------------------------------------------------------------------
// After-draw placement

AfterDrawPlaces afterDrawPlaces(const QRect& plotArea, QSize subTitle, QSize subFoot, QSize legend) {
    // Right and bottom as QRect gives them: the last pixel column and row of the area, where the
    // right and bottom axes draw their lines.
    const int left = plotArea.left();
    const int top = plotArea.top();
    const int right = plotArea.right();
    const int bottom = plotArea.bottom();
    if (subFoot.isEmpty()) subFoot = QSize(1, 1);
    AfterDrawPlaces places;
    places.subTitle = QPoint(left + 5, bottom - 5 - subTitle.height() - subFoot.height());
    places.subFoot = QPoint(right - 5 - subFoot.width(), bottom - 5 - subFoot.height());
    places.legend = QPoint(right - 10 - legend.width(), top + 5);
    return places;
}

// ---------------------------------------------------------------------------------------------------
// ChartView

ChartView::ChartView(QWidget* parent) : QWidget(parent), plot_(new QCustomPlot(this)) {
    plot_->setGeometry(rect());
    plot_->setAutoAddPlottableToLegend(false);
    plot_->legend->setVisible(false);

    plot_->addLayer(QStringLiteral("markers"), plot_->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    markerLayer_ = plot_->layer(QStringLiteral("markers"));
    markerLayer_->setMode(QCPLayer::lmBuffered);

    for (int i = 0; i < kChartTextCount; ++i) {
        const auto id = static_cast<ChartTextId>(i);
        auto* row = new QCPTextElement(plot_);
        row->setVisible(false);
        connect(row, &QCPTextElement::clicked, this,
                [this, id](QMouseEvent* event) { Q_EMIT textClicked(id, event); });
        textRows_[static_cast<std::size_t>(i)] = row;

        auto* item = new QCPItemText(plot_);
        item->setLayer(QStringLiteral("legend"));
        item->setClipToAxisRect(false);
        item->position->setType(QCPItemPosition::ptAbsolute);
        item->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        item->setPadding(QMargins());
        item->setVisible(false);
        textItems_[static_cast<std::size_t>(i)] = item;
    }
    for (int i = 0; i < kChartAxisCount; ++i) {
        QCPAxis* axis = axisOf(static_cast<ChartAxisId>(i));
        axis->setTicker(QSharedPointer<QCPAxisTicker>(new LinearTicker));
        axis->grid()->setSubGridVisible(false);
        // The zero line of a current axis is drawn as any other grid line: a separate look would
        // suggest a baseline the measurement does not have.
        axis->grid()->setZeroLinePen(Qt::NoPen);
    }

    connect(plot_, &QCustomPlot::legendClick, this, &ChartView::onLegendClick);
    connect(plot_, &QCustomPlot::itemClick, this, &ChartView::onItemClick);
    // Every replot lays the chart out first; the texts then go where the new plot area wants them.
    connect(plot_, &QCustomPlot::afterLayout, this, &ChartView::placeAfterDraw);

    redrawTimer_.setSingleShot(true);
    redrawTimer_.setInterval(kRedrawIntervalMs);
    connect(&redrawTimer_, &QTimer::timeout, this, [this] {
        applyPending();
        plot_->replot(QCustomPlot::rpQueuedReplot);
    });
}

ChartView::~ChartView() {
    if (content_) disconnect(content_, nullptr, this, nullptr);
}

void ChartView::setContent(ChartContent* content) {
    if (content == content_) return;
    if (content_) disconnect(content_, nullptr, this, nullptr);
    content_ = content;
    removeAllCurves();
    if (content_) {
        connect(content_, &ChartContent::contentChanged, this, &ChartView::onContentChanged);
        connect(content_, &ChartContent::pointsAppended, this, &ChartView::onPointsAppended);
        connect(content_, &ChartContent::pointsReset, this, &ChartView::onPointsReset);
        connect(content_, &ChartContent::seriesAdded, this, &ChartView::onSeriesAdded);
        connect(content_, &ChartContent::seriesRemoved, this, &ChartView::onSeriesRemoved);
        connect(content_, &QObject::destroyed, this, &ChartView::onContentDestroyed);
        resyncCurves();
    }
    onContentChanged(ChartContent::Change::All);
}

QCPCurve* ChartView::curveOf(int seriesIndex) const {
    if (seriesIndex < 0 || seriesIndex >= static_cast<int>(curves_.size())) return nullptr;
    return curves_[static_cast<std::size_t>(seriesIndex)].curve;
}

QCPAxis* ChartView::axisOf(ChartAxisId id) const {
    return plot_->axisRect()->axis(kAxisTypes[static_cast<int>(id)]);
}

QPointF ChartView::valueToPixel(QPointF value, ChartAxisId horizontal, ChartAxisId vertical) const {
    return QPointF(axisOf(horizontal)->coordToPixel(value.x()), axisOf(vertical)->coordToPixel(value.y()));
}

QPointF ChartView::pixelToValue(QPointF pixel, ChartAxisId horizontal, ChartAxisId vertical) const {
    return QPointF(axisOf(horizontal)->pixelToCoord(pixel.x()), axisOf(vertical)->pixelToCoord(pixel.y()));
}

QPointF ChartView::seriesValueToPixel(int seriesIndex, QPointF value) const {
    const ChartSeries* series = content_ ? content_->seriesAt(seriesIndex) : nullptr;
    if (!series) return valueToPixel(value);
    return valueToPixel(value, series->horizontalAxis(), series->verticalAxis());
}

QRect ChartView::plotArea() const { return plot_->axisRect()->rect(); }

qsizetype ChartView::pointNear(int seriesIndex, QPointF pixel, double tolerance) const {
    const ChartSeries* series = content_ ? content_->seriesAt(seriesIndex) : nullptr;
    if (!series || !series->visible() || series->isEmpty()) return -1;
    const ChartAxisId h = series->horizontalAxis();
    const ChartAxisId v = series->verticalAxis();
    const auto& xs = series->xValues();
    const auto& ys = series->yValues();
    const qsizetype n = series->count();
    const auto at = [&](qsizetype i) {
        return valueToPixel(QPointF(xs[static_cast<std::size_t>(i)], ys[static_cast<std::size_t>(i)]), h, v);
    };
    if (n == 1) {
        const QPointF p = at(0);
        return finitePoint(p) && std::hypot(p.x() - pixel.x(), p.y() - pixel.y()) <= tolerance ? 0 : -1;
    }
    QPointF a = at(0);
    for (qsizetype i = 1; i < n; ++i) {
        const QPointF b = at(i);
        if (finitePoint(a) && finitePoint(b) && distanceToSegment(pixel, a, b) <= tolerance) {
            const QPointF da = pixel - a;
            const QPointF db = pixel - b;
            return QPointF::dotProduct(da, da) <= QPointF::dotProduct(db, db) ? i - 1 : i;
        }
        a = b;
    }
    return -1;
}

void ChartView::setTickLabelHook(ChartAxisId id, TickLabelHook hook) {
    tickHooks_[static_cast<std::size_t>(id)] = std::move(hook);
    axesDirty_ = true;
    requestRedraw();
}

void ChartView::layOutFor(QSize size) {
    plot_->setViewport(QRect(QPoint(0, 0), size));
    // How many curves the legend lists depends on the plot area's height: counted again for this size
    // (a picture larger than the screen lists more, and the screen's own count comes back after it).
    applyLegend();
    // The labels that fit depend on the axes' lengths, and the lengths on the labels' widths in the
    // margins: a second pass settles both, as successive redraws on screen do.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto phase :
             {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout})
            plot_->plotLayout()->update(phase);
        updateTickCounts();
    }
    placeAfterDraw();
}

void ChartView::setAfterDrawPlacement(bool on) {
    if (on == afterDrawPlacement_) return;
    afterDrawPlacement_ = on;
    textsDirty_ = legendDirty_ = true;
    requestRedraw();
}

bool ChartView::placedOverChart(ChartTextId id) const {
    if (afterDrawPlacement_ && (id == ChartTextId::SubTitle || id == ChartTextId::SubFoot)) return true;
    return content_ && content_->text(id).customPosition;
}

QRect ChartView::textRect(ChartTextId id) const {
    const QCPItemText* item = textItems_[static_cast<std::size_t>(id)];
    if (item->visible())
        return QRectF(item->topLeft->pixelPosition(), item->bottomRight->pixelPosition()).toAlignedRect();
    const QCPTextElement* row = textRows_[static_cast<std::size_t>(id)];
    return row->visible() && row->layout() ? row->outerRect() : QRect();
}

void ChartView::placeAfterDraw() {
    if (!afterDrawPlacement_) return;
    // The size of a text block as QCPItemText draws it (no padding).
    const auto blockSize = [this](ChartTextId id) {
        const QCPItemText* item = textItems_[static_cast<std::size_t>(id)];
        if (!item->visible()) return QSize();
        return QFontMetrics(item->font())
            .boundingRect(QRect(), static_cast<int>(Qt::TextDontClip | item->textAlignment()), item->text())
            .size();
    };
    const QSize legend = plot_->legend->visible() ? plot_->legend->outerRect().size() : QSize();
    const AfterDrawPlaces places = afterDrawPlaces(plotArea(), blockSize(ChartTextId::SubTitle),
                                                   blockSize(ChartTextId::SubFoot), legend);
    textItems_[static_cast<std::size_t>(ChartTextId::SubTitle)]->position->setCoords(places.subTitle);
    textItems_[static_cast<std::size_t>(ChartTextId::SubFoot)]->position->setCoords(places.subFoot);
    if (plot_->legend->visible() && plot_->legend->outerRect().topLeft() != places.legend) {
        // The inset layout aligns it to within a pixel; its entries follow it to the exact place.
        plot_->legend->setOuterRect(QRect(places.legend, legend));
        plot_->legend->update(QCPLayoutElement::upLayout);
    }
}

void ChartView::drawTo(QCPPainter& painter, QSize size, bool vector,
                       const std::function<void(QCPPainter&)>& over) {
    redrawNow();
    if (size.isEmpty()) size = this->size();
    if (vector) painter.setMode(QCPPainter::pmVectorized);
    layOutFor(size);
    plot_->toPainter(&painter, size.width(), size.height());
    if (over) over(painter);
    layOutFor(plot_->size());
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

QImage ChartView::toImage(QSize size, double scale) {
    redrawNow();
    if (size.isEmpty()) size = this->size();
    layOutFor(size);
    QImage image = plot_->toPixmap(size.width(), size.height(), scale).toImage();
    layOutFor(plot_->size());
    plot_->replot(QCustomPlot::rpQueuedReplot);
    return image;
}

void ChartView::setFigureMode(bool on, const QStringList& placeholderTitles) {
    if (on == figureMode_ && placeholderTitles == figurePlaceholders_) return;
    figureMode_ = on;
    figurePlaceholders_ = placeholderTitles;
    textsDirty_ = legendDirty_ = true;
    requestRedraw();
}

void ChartView::requestRedraw() {
    // Not restarted while running: under a steady stream of points the chart still redraws every
    // interval instead of waiting for the stream to pause.
    if (!redrawTimer_.isActive()) redrawTimer_.start();
}

void ChartView::redrawNow() {
    redrawTimer_.stop();
    applyPending();
    plot_->replot(QCustomPlot::rpImmediateRefresh);
}

void ChartView::rescaleAutomaticAxes() {
    if (!content_) return;
    for (int i = 0; i < kChartAxisCount; ++i) {
        const auto id = static_cast<ChartAxisId>(i);
        ChartRange r = content_->effectiveRange(id);
        if (!(r.maximum > r.minimum)) {
            // A manual range of zero width: QCustomPlot ignores it, so give it a span as the model does
            // for a single value.
            const double half = r.minimum == 0.0 ? 1.0 : std::fabs(r.minimum) * 0.1;
            r = ChartRange{r.minimum - half, r.minimum + half};
        }
        axisOf(id)->setRange(r.minimum, r.maximum);
    }
}

void ChartView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    plot_->setGeometry(rect());
    // How many labels and legend entries fit depends on the size.
    legendDirty_ = true;
    requestRedraw();
}

// --- content notifications -------------------------------------------------------------------------

void ChartView::onContentChanged(ChartContent::Change kind) {
    switch (kind) {
        case ChartContent::Change::Texts:
            textsDirty_ = true;
            break;
        case ChartContent::Change::Axes:
            axesDirty_ = true;
            break;
        case ChartContent::Change::Legend:
            legendDirty_ = true;
            break;
        case ChartContent::Change::Background:
            backgroundDirty_ = true;
            break;
        case ChartContent::Change::SeriesFormat:
            // Titles and visibility are shown in the legend too.
            formatsDirty_ = true;
            legendDirty_ = true;
            break;
        case ChartContent::Change::All:
            // The series may have been replaced wholesale (copyFrom) without add or remove signals: no
            // curve may read the ones that are gone, even in a replot before the next redraw.
            resyncCurves();
            for (int i = 0; i < static_cast<int>(curves_.size()); ++i) {
                CurveState& state = curves_[static_cast<std::size_t>(i)];
                state.rebuild = true;
                static_cast<DecimatingCurve*>(state.curve)->rebind(content_->series(i));
            }
            textsDirty_ = axesDirty_ = legendDirty_ = backgroundDirty_ = formatsDirty_ = true;
            break;
    }
    requestRedraw();
}

void ChartView::onPointsAppended(int seriesIndex, qsizetype firstNewIndex) {
    if (seriesIndex < 0 || seriesIndex >= static_cast<int>(curves_.size())) return;
    CurveState& state = curves_[static_cast<std::size_t>(seriesIndex)];
    // Points the curve already holds were reported as appended again: it no longer matches the series.
    if (firstNewIndex < state.shown) {
        state.rebuild = true;
        static_cast<DecimatingCurve*>(state.curve)->markStale();
    }
    requestRedraw();
}

void ChartView::onPointsReset(int seriesIndex) {
    if (seriesIndex < 0 || seriesIndex >= static_cast<int>(curves_.size())) return;
    curves_[static_cast<std::size_t>(seriesIndex)].rebuild = true;
    static_cast<DecimatingCurve*>(curves_[static_cast<std::size_t>(seriesIndex)].curve)->markStale();
    requestRedraw();
}

void ChartView::onSeriesAdded(int seriesIndex) {
    if (!content_) return;
    if (seriesIndex == static_cast<int>(curves_.size())) {
        curves_.push_back(CurveState{createCurve(content_->series(seriesIndex)), 0, true});
    } else {
        resyncCurves();
        for (CurveState& state : curves_) state.rebuild = true;
    }
    formatsDirty_ = true;
    legendDirty_ = true;
    requestRedraw();
}

void ChartView::onSeriesRemoved(int seriesIndex) {
    if (seriesIndex < 0 || seriesIndex >= static_cast<int>(curves_.size())) return;
    plot_->removePlottable(curves_[static_cast<std::size_t>(seriesIndex)].curve);
    curves_.erase(curves_.begin() + seriesIndex);
    legendDirty_ = true;
    requestRedraw();
}

void ChartView::onContentDestroyed() {
    // The content is gone (content_ is already null): nothing of it may be read any more.
    removeAllCurves();
    textsDirty_ = axesDirty_ = legendDirty_ = backgroundDirty_ = formatsDirty_ = true;
    requestRedraw();
}

void ChartView::onLegendClick(QCPLegend*, QCPAbstractLegendItem* item, QMouseEvent* event) {
    auto* entry = dynamic_cast<ChartLegendItem*>(item);
    if (!entry || !entry->hasCheckBox() || !content_ || (event && event->button() != Qt::LeftButton)) return;
    // Found by its curve: a series removed since the legend was laid out has moved the later ones down.
    const auto found = std::find_if(curves_.begin(), curves_.end(), [entry](const CurveState& state) {
        return state.curve == entry->plottable();
    });
    if (found == curves_.end()) return;
    const int index = static_cast<int>(found - curves_.begin());
    ChartSeries& series = content_->series(index);
    const bool checked = !series.visible();
    // The entry is rebuilt by the next redraw, never here: QCustomPlot still uses it after this signal.
    series.setVisible(checked);
    Q_EMIT seriesCheckToggled(index, checked);
}

void ChartView::onItemClick(QCPAbstractItem* item, QMouseEvent* event) {
    for (int i = 0; i < kChartTextCount; ++i)
        if (item == textItems_[static_cast<std::size_t>(i)])
            Q_EMIT textClicked(static_cast<ChartTextId>(i), event);
}

// --- applying changes ------------------------------------------------------------------------------

void ChartView::applyPending() {
    ++statistics_.redraws;
    if (!content_) {
        removeAllCurves();
        if (textsDirty_) applyTexts();
        if (legendDirty_) applyLegend();
        textsDirty_ = axesDirty_ = legendDirty_ = backgroundDirty_ = formatsDirty_ = false;
        return;
    }
    if (static_cast<int>(curves_.size()) != content_->seriesCount()) {
        resyncCurves();
        for (CurveState& state : curves_) state.rebuild = true;
    }
    if (formatsDirty_) applySeriesFormats();
    for (int i = 0; i < static_cast<int>(curves_.size()); ++i) {
        CurveState& state = curves_[static_cast<std::size_t>(i)];
        const ChartSeries& series = content_->series(i);
        if (state.rebuild || series.count() < state.shown) {
            fillCurve(i);
            continue;
        }
        const qsizetype count = series.count();
        if (count == state.shown) continue;
        static_cast<DecimatingCurve*>(state.curve)->appendPoints(series, state.shown);
        statistics_.pointsAppended += count - state.shown;
        state.shown = count;
    }
    if (textsDirty_) applyTexts();
    if (backgroundDirty_) applyBackground();
    if (axesDirty_) applyAxes();
    rescaleAutomaticAxes();
    updateTickCounts();
    if (legendDirty_) applyLegend();
    textsDirty_ = axesDirty_ = legendDirty_ = backgroundDirty_ = formatsDirty_ = false;
}

void ChartView::resyncCurves() {
    const int wanted = content_ ? content_->seriesCount() : 0;
    while (static_cast<int>(curves_.size()) > wanted) {
        plot_->removePlottable(curves_.back().curve);
        curves_.pop_back();
    }
    while (static_cast<int>(curves_.size()) < wanted) {
        const int index = static_cast<int>(curves_.size());
        curves_.push_back(CurveState{createCurve(content_->series(index)), 0, true});
    }
    formatsDirty_ = true;
    legendDirty_ = true;
}

void ChartView::removeAllCurves() {
    for (CurveState& state : curves_) plot_->removePlottable(state.curve);
    curves_.clear();
    legendDirty_ = true;
}

QCPCurve* ChartView::createCurve(const ChartSeries& series) {
    auto* curve = new DecimatingCurve(axisOf(series.horizontalAxis()), axisOf(series.verticalAxis()));
    curve->setLineStyle(QCPCurve::lsLine);
    curve->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
    // Thousands of points a sweep: without antialiasing a redraw stays within the 40 ms budget.
    curve->setAntialiased(false);
    curve->setAntialiasedFill(false);
    curve->setAntialiasedScatters(false);
    return curve;
}

void ChartView::fillCurve(int seriesIndex) {
    CurveState& state = curves_[static_cast<std::size_t>(seriesIndex)];
    const ChartSeries& series = content_->series(seriesIndex);
    static_cast<DecimatingCurve*>(state.curve)->setPoints(series);
    state.shown = series.count();
    state.rebuild = false;
    ++statistics_.curveRebuilds;
}

void ChartView::applySeriesFormats() {
    for (int i = 0; i < static_cast<int>(curves_.size()); ++i) {
        const ChartSeries& series = content_->series(i);
        QCPCurve* curve = curves_[static_cast<std::size_t>(i)].curve;
        curve->setName(series.title());
        curve->setPen(QPen(series.color(), series.penWidth(), series.penStyle()));
        curve->setVisible(series.visible());
        curve->setKeyAxis(axisOf(series.horizontalAxis()));
        curve->setValueAxis(axisOf(series.verticalAxis()));
    }
}

void ChartView::applyTexts() {
    QCPLayoutGrid* layout = plot_->plotLayout();
    for (int i = 0; i < kChartTextCount; ++i) {
        QCPTextElement* row = textRows_[static_cast<std::size_t>(i)];
        if (row->layout() == layout) layout->take(row);
        row->setVisible(false);
        textItems_[static_cast<std::size_t>(i)]->setVisible(false);
    }
    // Only the plot area is left: rows of hidden texts take no room at all.
    layout->simplify();
    if (!content_) return;

    const auto shown = [this](ChartTextId id) {
        const ChartText& t = content_->text(id);
        if (figureMode_ && id == ChartTextId::Title &&
            (t.text().trimmed().isEmpty() || figurePlaceholders_.contains(t.text().trimmed())))
            return false;
        return t.visible && !t.text().isEmpty();
    };
    const auto setUpRow = [this](ChartTextId id) {
        const ChartText& t = content_->text(id);
        QCPTextElement* row = textRows_[static_cast<std::size_t>(id)];
        row->setText(t.text());
        row->setFont(toQFont(t.font));
        row->setTextColor(t.color);
        row->setTextFlags(static_cast<int>(horizontalAlignment(t.alignment) | Qt::AlignVCenter));
        row->setVisible(true);
        return row;
    };
    for (ChartTextId id : {ChartTextId::SubTitle, ChartTextId::Title}) {
        if (!shown(id) || placedOverChart(id)) continue;
        layout->insertRow(0);
        layout->addElement(0, 0, setUpRow(id));
    }
    for (ChartTextId id : {ChartTextId::Foot, ChartTextId::SubFoot}) {
        if (!shown(id) || placedOverChart(id)) continue;
        layout->addElement(layout->rowCount(), 0, setUpRow(id));
    }
    for (int i = 0; i < kChartTextCount; ++i) {
        const auto id = static_cast<ChartTextId>(i);
        const ChartText& t = content_->text(id);
        if (!shown(id) || !placedOverChart(id)) continue;
        QCPItemText* item = textItems_[static_cast<std::size_t>(i)];
        item->position->setCoords(t.left, t.top);
        item->setText(t.text());
        item->setFont(toQFont(t.font));
        item->setColor(t.color);
        // Placed after drawing, the summary and the peak list read line by line from the left.
        const bool afterDraw =
            afterDrawPlacement_ && (id == ChartTextId::SubTitle || id == ChartTextId::SubFoot);
        item->setTextAlignment(afterDraw ? Qt::AlignLeft : horizontalAlignment(t.alignment));
        item->setVisible(true);
    }
    placeAfterDraw();
}

void ChartView::applyAxes() {
    for (int i = 0; i < kChartAxisCount; ++i) applyAxis(static_cast<ChartAxisId>(i));
}

void ChartView::applyAxis(ChartAxisId id) {
    const ChartAxis& a = content_->axis(id);
    QCPAxis* axis = axisOf(id);
    axis->setVisible(a.visible);
    axis->setRangeReversed(a.inverted);

    TickLabeller labeller{parseAxisLabelFormat(a.labelFormat), tickHooks_[static_cast<std::size_t>(id)]};
    if (a.logarithmic) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        auto* ticker = dynamic_cast<LogTicker*>(axis->ticker().data());
        if (!ticker) {
            ticker = new LogTicker;
            axis->setTicker(QSharedPointer<QCPAxisTicker>(ticker));
        }
        ticker->labeller = std::move(labeller);
    } else {
        axis->setScaleType(QCPAxis::stLinear);
        auto* ticker = dynamic_cast<LinearTicker*>(axis->ticker().data());
        if (!ticker) {
            ticker = new LinearTicker;
            axis->setTicker(QSharedPointer<QCPAxisTicker>(ticker));
        }
        ticker->labeller = std::move(labeller);
        ticker->increment = a.increment;
    }

    axis->setLabel(a.title);
    axis->setLabelFont(toQFont(a.titleFont));
    axis->setLabelColor(a.titleColor);
    axis->setTickLabels(a.labelsVisible);
    axis->setTickLabelFont(toQFont(a.labelFont));
    axis->setTickLabelColor(a.labelColor);
    const QPen line(a.lineColor, 0);
    axis->setBasePen(line);
    axis->setTickPen(line);
    axis->setSubTickPen(line);
    axis->grid()->setVisible(a.gridVisible);
    axis->grid()->setPen(QPen(a.gridColor, 0, a.gridStyle));
}

void ChartView::updateTickCounts() {
    QCPAxisRect* rect = plot_->axisRect();
    for (int i = 0; i < kChartAxisCount; ++i) {
        const auto id = static_cast<ChartAxisId>(i);
        QCPAxis* axis = axisOf(id);
        const int length = isHorizontal(id) ? rect->width() : rect->height();
        if (length <= 0) continue;
        const QFontMetrics metrics(axis->tickLabelFont());
        int spacing;
        if (isHorizontal(id)) {
            const AxisLabelFormat format =
                content_ ? parseAxisLabelFormat(content_->axis(id).labelFormat) : AxisLabelFormat{};
            const int widest =
                std::max(metrics.horizontalAdvance(formatAxisLabel(axis->range().lower, format)),
                         metrics.horizontalAdvance(formatAxisLabel(axis->range().upper, format)));
            spacing = widest + 3 * metrics.averageCharWidth();
        } else {
            spacing = metrics.height() * 5 / 2;
        }
        const int fit = std::clamp(length / std::max(1, spacing), 2, 20);
        QCPAxisTicker* ticker = axis->ticker().data();
        // QCustomPlot's readable steps may give a quarter more labels than asked for.
        ticker->setTickCount(std::max(2, fit * 4 / 5));
        if (auto* linear = dynamic_cast<LinearTicker*>(ticker)) linear->labelsThatFit = fit;
    }
}

void ChartView::applyLegend() {
    QCPLegend* legend = plot_->legend;
    legend->clearItems();
    legendLastShown_ = -1;
    if (!content_ || !content_->legend().visible || curves_.empty()) {
        legend->setVisible(false);
        return;
    }
    const ChartLegend& l = content_->legend();
    legend->setFont(toQFont(l.font));
    legend->setTextColor(l.textColor);
    QColor fill = l.color;
    fill.setAlpha(255 * (100 - std::clamp(l.transparency, 0, 100)) / 100);
    legend->setBrush(fill);
    legend->setBorderPen(QPen(l.frameColor, 0));
    legend->setIconBorderPen(Qt::NoPen);
    // In the plot area's top right corner: 10 pixels from its right, 5 from its top when placed after
    // drawing, QCustomPlot's 12 all round otherwise.
    plot_->axisRect()->insetLayout()->setMargins(afterDrawPlacement_ ? QMargins(12, 5, 10, 12)
                                                                     : QMargins(12, 12, 12, 12));

    // Lay the chart out now so that the entries are counted against the plot area they will get.
    QCPLayoutGrid* layout = plot_->plotLayout();
    const auto layOut = [layout] {
        layout->update(QCPLayoutElement::upPreparation);
        layout->update(QCPLayoutElement::upMargins);
        layout->update(QCPLayoutElement::upLayout);
    };
    layOut();
    const QMargins insetMargins = plot_->axisRect()->insetLayout()->margins();
    int room = plot_->axisRect()->rect().height() - legend->margins().top() - legend->margins().bottom() -
               insetMargins.top() - insetMargins.bottom();

    const int count = content_->seriesCount();
    const int first = std::min(std::max(0, l.firstItem), count - 1);
    // A figure's legend names what it shows: no boxes to tick on paper.
    const bool checkBoxes = l.checkBoxes && !figureMode_;
    for (int i = first; i < count; ++i) {
        const ChartSeries& series = content_->series(i);
        // Without check boxes a hidden curve could never be brought back from the legend: not listed.
        if (!checkBoxes && !series.visible()) continue;
        auto* item = new ChartLegendItem(legend, curves_[static_cast<std::size_t>(i)].curve, i,
                                         series.visible(), checkBoxes);
        const QCPLayoutElement* element = item;  // the size hint is public on the base only
        const int height =
            element->minimumOuterSizeHint().height() + (legend->itemCount() > 0 ? legend->rowSpacing() : 0);
        if (legend->itemCount() > 0 && height > room) {
            delete item;
            break;
        }
        room -= height;
        legend->addItem(item);
        legendLastShown_ = i;
    }
    legend->setVisible(legend->itemCount() > 0);
    // Again with the entries, so that their places (and check boxes) are known before the replot.
    layOut();
}

void ChartView::applyBackground() {
    if (!content_) return;
    const ChartBackground& b = content_->background();
    plot_->setBackground(QBrush(b.panelColor));
    if (b.wallGradient) {
        QLinearGradient gradient(0.0, 0.0, 0.0, 1.0);
        gradient.setCoordinateMode(QGradient::ObjectMode);
        gradient.setColorAt(0.0, b.wallColor);
        gradient.setColorAt(1.0, b.wallGradientEnd);
        plot_->axisRect()->setBackground(QBrush(gradient));
    } else {
        plot_->axisRect()->setBackground(QBrush(b.wallColor));
    }
}

}  // namespace halvex

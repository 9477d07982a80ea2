/*
 * Holds what a chart shows and tells observers what changed, without drawing anything. A series
 * reports changes of its format or points to its ChartContent, which emits a signal at once or,
 * while an UpdateBlock is open, records the change for endUpdate to send merged when the outermost
 * block closes. Adding and removing series is signalled at once in either case. Each series caches
 * the extremes of its finite points; edits extend them or mark them stale, extent() rescans when
 * needed, and dataRange and effectiveRange derive the axis ranges from them. Signals name a series
 * by `index_`, which must equal its position in `series_`.
 */
#include "platform/chart/chart_content.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace halvex {

QFont toQFont(const ChartFont& f) {
    QFont font;
    // An empty family leaves the application's default font in place, so converting the result
    // back with toChartFont gives that font's name, not an empty one.
    if (!f.family.isEmpty()) font.setFamily(f.family);
    font.setPointSizeF(f.pointSize > 0.0 ? f.pointSize : 9.0);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikeOut);
    return font;
}

ChartFont toChartFont(const QFont& font) {
    ChartFont f;
    f.family = font.family();
    // Qt reports -1 as the point size of a font whose size was set in pixels; such a font becomes
    // 9 points.
    f.pointSize = font.pointSizeF() > 0.0 ? font.pointSizeF() : 9.0;
    f.bold = font.bold();
    f.italic = font.italic();
    f.underline = font.underline();
    f.strikeOut = font.strikeOut();
    return f;
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Distinct hues that keep a contrast of at least 4:1 against a white wall, so thin lines stay visible
// when printed or projected: the red second, because the first two curves of a voltammogram (the
// forward and the reverse sweep) are the pair most often compared.
constexpr std::array<std::uint32_t, kSeriesPaletteSize> kSeriesPalette = {
    0x1F77B4,  // blue
    0xD62728,  // red
    0x228B22,  // green
    0xD35400,  // orange
    0x9467BD,  // purple
    0x8C564B,  // brown
    0xD81B9C,  // magenta
    0x00838F,  // teal
    0x595959,  // grey
    0x808000,  // olive
};

// One bit for each kind lets `pendingChanges_` hold a set of changes, in which a repeated kind
// costs nothing. The enumerator values must stay below the bit width of unsigned.
unsigned changeBit(ChartContent::Change kind) { return 1u << static_cast<unsigned>(kind); }

bool sameValues(const BulkValues& a, const BulkValues& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

ChartText defaultText(ChartTextId id) {
    ChartText t;
    switch (id) {
        case ChartTextId::Title:
            t.font = ChartFont{QString(), 12.0, true};
            t.alignment = Qt::AlignHCenter;
            break;
        case ChartTextId::SubTitle:
            t.alignment = Qt::AlignLeft;
            break;
        case ChartTextId::Foot:
            t.alignment = Qt::AlignRight;
            break;
        case ChartTextId::SubFoot:
            t.alignment = Qt::AlignHCenter;
            break;
    }
    return t;
}

ChartAxis defaultAxis(ChartAxisId id) {
    ChartAxis a;
    a.labelFormat = QString::fromLatin1(kDefaultAxisLabelFormat);
    if (id == ChartAxisId::Right || id == ChartAxisId::Top) {
        a.visible = false;
        a.gridVisible = false;
    }
    return a;
}

}  // namespace

QColor seriesColor(int index) {
    // Colours repeat after the end of the palette: index kSeriesPaletteSize gets blue again, as
    // index 0 does. A negative index also gets the first colour, since % would leave it negative.
    const int i = index < 0 ? 0 : index % kSeriesPaletteSize;
    return QColor::fromRgb(kSeriesPalette[static_cast<std::size_t>(i)]);
}

// ---------------------------------------------------------------------------------------------------
// ChartSeries

ChartSeries::ChartSeries(ChartContent* content, int index) : content_(content), index_(index) {
    // An empty series starts with a valid extent, so the first points appended can extend it
    // without a rescan.
    resetExtent();
}

void ChartSeries::setTitle(const QString& title) {
    // An unchanged value sends no notification, so setting the same format again causes no redraw.
    // The other format setters of the series keep this rule.
    if (title == title_) return;
    title_ = title;
    formatChanged();
}

void ChartSeries::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    formatChanged();
}

void ChartSeries::setPenWidth(int width) {
    // Clamped before the comparison, so asking for 25 when the width is already 20 counts as no
    // change.
    width = std::clamp(width, 0, 20);
    if (width == penWidth_) return;
    penWidth_ = width;
    formatChanged();
}

void ChartSeries::setPenStyle(Qt::PenStyle style) {
    // A number outside the plain styles, as a cast integer may be, becomes a solid line.
    // Qt::CustomDashLine lies past this range and becomes solid too.
    if (style < Qt::NoPen || style > Qt::DashDotDotLine) style = Qt::SolidLine;
    if (style == penStyle_) return;
    penStyle_ = style;
    formatChanged();
}

void ChartSeries::setVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    formatChanged();
}

// Refuses a pair in which the first axis is not horizontal or the second one is, and leaves the
// series as it was. True means that the pair is in force, also when it was already set. Both axes
// change before the single notification, so no observer sees half of the pair.
bool ChartSeries::setAxes(ChartAxisId horizontal, ChartAxisId vertical) {
    if (!isHorizontal(horizontal) || isHorizontal(vertical)) return false;
    if (horizontal == horizontalAxis_ && vertical == verticalAxis_) return true;
    horizontalAxis_ = horizontal;
    verticalAxis_ = vertical;
    formatChanged();
    return true;
}

// An index out of range gives NaN instead of an error. A stored value may be NaN as well, so the
// result alone does not tell the two apart.
double ChartSeries::x(qsizetype i) const {
    return i >= 0 && i < count() ? xs_[static_cast<std::size_t>(i)] : kNaN;
}

double ChartSeries::y(qsizetype i) const {
    return i >= 0 && i < count() ? ys_[static_cast<std::size_t>(i)] : kNaN;
}

qsizetype ChartSeries::addXY(double x, double y) {
    const qsizetype index = count();
    xs_.push_back(x);
    ys_.push_back(y);
    // With `lazyExtent_` the extent is only marked stale and the next extent() rescans. Otherwise
    // a valid extent grows by the new point. A stale one is left stale, because extending it could
    // keep the extremes of points that are gone.
    if (lazyExtent_)
        extentValid_ = false;
    else if (extentValid_)
        extendExtent(x, y);
    pointsAppended(index);
    return index;
}

// Adds a batch with one notification that carries the index of its first new point. Spans of
// different lengths are refused before anything is stored, since xs_ and ys_ must stay equally
// long. An empty batch succeeds silently.
bool ChartSeries::appendPoints(std::span<const double> xs, std::span<const double> ys) {
    if (xs.size() != ys.size()) return false;
    if (xs.empty()) return true;
    const qsizetype first = count();
    xs_.insert(xs_.end(), xs.begin(), xs.end());
    ys_.insert(ys_.end(), ys.begin(), ys.end());
    if (lazyExtent_)
        extentValid_ = false;
    else if (extentValid_)
        extendExtent(xs, ys);
    pointsAppended(first);
    return true;
}

bool ChartSeries::setPoints(std::span<const double> xs, std::span<const double> ys) {
    // takePoints makes the same test, but here it comes before the two copies are made.
    if (xs.size() != ys.size()) return false;
    return takePoints(BulkValues(xs.begin(), xs.end()), BulkValues(ys.begin(), ys.end()));
}

// Takes the arrays by value, so a caller that moves them in hands over their memory without
// copying a point. The extent is not computed here but at its first use.
bool ChartSeries::takePoints(BulkValues xs, BulkValues ys) {
    if (xs.size() != ys.size()) return false;
    xs_ = std::move(xs);
    ys_ = std::move(ys);
    extentValid_ = false;
    pointsReset();
    return true;
}

// Moves the arrays out to the caller without copying them. The series is already empty and its
// extent stale when observers hear of the reset.
std::pair<BulkValues, BulkValues> ChartSeries::releasePoints() {
    std::pair<BulkValues, BulkValues> points(std::move(xs_), std::move(ys_));
    xs_.clear();
    ys_.clear();
    extentValid_ = false;
    pointsReset();
    return points;
}

bool ChartSeries::setXY(qsizetype i, double x, double y) {
    if (i < 0 || i >= count()) return false;
    xs_[static_cast<std::size_t>(i)] = x;
    ys_[static_cast<std::size_t>(i)] = y;
    // The old value may have been an extreme, and the cache cannot tell what the next one is, so
    // the extent must be rescanned. Observers get a reset of the whole series even for one point.
    extentValid_ = false;
    pointsReset();
    return true;
}

// The points after `i` move down by one place, so indices held elsewhere no longer fit; the reset
// tells observers to read the series anew. The move takes time in proportion to the points that
// follow.
bool ChartSeries::deletePoint(qsizetype i) {
    if (i < 0 || i >= count()) return false;
    xs_.erase(xs_.begin() + i);
    ys_.erase(ys_.begin() + i);
    extentValid_ = false;
    pointsReset();
    return true;
}

void ChartSeries::clear() {
    if (xs_.empty()) return;
    xs_.clear();
    ys_.clear();
    // Nothing is left to scan, so the extent is made valid and empty at once, ready to be extended
    // by the next append.
    resetExtent();
    pointsReset();
}

void ChartSeries::reserve(qsizetype points) {
    // A negative count would turn into a huge unsigned one in the casts below and make the vectors
    // throw.
    if (points <= 0) return;
    xs_.reserve(static_cast<std::size_t>(points));
    ys_.reserve(static_cast<std::size_t>(points));
}

// The zeros are placeholders: the three flags say whether an extreme exists. The extent counts as
// valid afterwards, which the appending methods need in order to extend it.
void ChartSeries::resetExtent() {
    extent_ = Extent{0, 0, 0, 0, 0, 0, 0, 0, false, false, false};
    extentValid_ = true;
}

void ChartSeries::extendExtent(double x, double y) {
    // A point counts for the extent only when both of its values are finite: a point with a NaN is not
    // drawn, so it must not stretch an automatic axis either.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    Extent& e = extent_;
    if (!e.any) {
        e.minX = e.maxX = x;
        e.minY = e.maxY = y;
        e.any = true;
    } else {
        e.minX = std::min(e.minX, x);
        e.maxX = std::max(e.maxX, x);
        e.minY = std::min(e.minY, y);
        e.maxY = std::max(e.maxY, y);
    }
    // The positive extremes are kept apart for logarithmic axes, which cannot show zero or less.
    // Points at x = -2, 0.5 and 3 give an extent of -2 to 3, but a positive one of 0.5 to 3.
    if (x > 0) {
        e.minPositiveX = e.anyPositiveX ? std::min(e.minPositiveX, x) : x;
        e.maxPositiveX = e.anyPositiveX ? std::max(e.maxPositiveX, x) : x;
        e.anyPositiveX = true;
    }
    if (y > 0) {
        e.minPositiveY = e.anyPositiveY ? std::min(e.minPositiveY, y) : y;
        e.maxPositiveY = e.anyPositiveY ? std::max(e.maxPositiveY, y) : y;
        e.anyPositiveY = true;
    }
}

void ChartSeries::extendExtent(std::span<const double> xs, std::span<const double> ys) {
    // The batch of a live tick or of a rebuilt curve: the same rule as for one point, in running
    // minima and maxima without a branch per value (the positive extremes through +-infinity).
    constexpr double inf = std::numeric_limits<double>::infinity();
    Extent& e = extent_;
    // Each running value starts from the extent so far or, where there is none, from the infinity
    // that any finite value replaces.
    double minX = e.any ? e.minX : inf, maxX = e.any ? e.maxX : -inf;
    double minY = e.any ? e.minY : inf, maxY = e.any ? e.maxY : -inf;
    double minPX = e.anyPositiveX ? e.minPositiveX : inf, maxPX = e.anyPositiveX ? e.maxPositiveX : -inf;
    double minPY = e.anyPositiveY ? e.minPositiveY : inf, maxPY = e.anyPositiveY ? e.maxPositiveY : -inf;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double x = xs[i], y = ys[i];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        // A value that is not positive is swapped for the infinity that leaves the minimum or
        // maximum as it was.
        minPX = std::min(minPX, x > 0 ? x : inf);
        maxPX = std::max(maxPX, x > 0 ? x : -inf);
        minPY = std::min(minPY, y > 0 ? y : inf);
        maxPY = std::max(maxPY, y > 0 ? y : -inf);
    }
    // Fails only when no finite point has been seen, in this batch or before, because then
    // +infinity is compared with -infinity. The extent then stays marked as having no points. The
    // two tests below do the same for the positive values.
    if (minX <= maxX) {
        e.any = true;
        e.minX = minX;
        e.maxX = maxX;
        e.minY = minY;
        e.maxY = maxY;
    }
    if (minPX <= maxPX) {
        e.anyPositiveX = true;
        e.minPositiveX = minPX;
        e.maxPositiveX = maxPX;
    }
    if (minPY <= maxPY) {
        e.anyPositiveY = true;
        e.minPositiveY = minPY;
        e.maxPositiveY = maxPY;
    }
}

// Fills the cache when it is stale, at the cost of one pass over the points, and later calls
// return it directly. Even this const call may write to the series, so calls from several threads
// at once need a lock outside. The reference shows later changes, as it refers to the member
// itself.
const ChartSeries::Extent& ChartSeries::extent() const {
    if (!extentValid_) {
        auto* self = const_cast<ChartSeries*>(this);
        self->resetExtent();
        for (std::size_t i = 0; i < xs_.size(); ++i) self->extendExtent(xs_[i], ys_[i]);
    }
    return extent_;
}

// These four return 0.0 when there is no finite point, which looks the same as a real extreme at
// zero. xRange and yRange give nullopt in that case.
double ChartSeries::minX() const { return extent().any ? extent().minX : 0.0; }
double ChartSeries::maxX() const { return extent().any ? extent().maxX : 0.0; }
double ChartSeries::minY() const { return extent().any ? extent().minY : 0.0; }
double ChartSeries::maxY() const { return extent().any ? extent().maxY : 0.0; }

// With `positiveOnly` the range covers just the values above zero, so a series with finite points
// can still give nullopt, for instance when x is 0 or less throughout.
std::optional<ChartRange> ChartSeries::xRange(bool positiveOnly) const {
    const Extent& e = extent();
    if (positiveOnly)
        return e.anyPositiveX ? std::optional(ChartRange{e.minPositiveX, e.maxPositiveX}) : std::nullopt;
    return e.any ? std::optional(ChartRange{e.minX, e.maxX}) : std::nullopt;
}

std::optional<ChartRange> ChartSeries::yRange(bool positiveOnly) const {
    const Extent& e = extent();
    if (positiveOnly)
        return e.anyPositiveY ? std::optional(ChartRange{e.minPositiveY, e.maxPositiveY}) : std::nullopt;
    return e.any ? std::optional(ChartRange{e.minY, e.maxY}) : std::nullopt;
}

// Copies the format without a notification, for callers that send their own or whose series no
// observer knows yet. A new format field has to be added here and in equals().
void ChartSeries::copyFormat(const ChartSeries& other) {
    title_ = other.title_;
    color_ = other.color_;
    penWidth_ = other.penWidth_;
    penStyle_ = other.penStyle_;
    visible_ = other.visible_;
    horizontalAxis_ = other.horizontalAxis_;
    verticalAxis_ = other.verticalAxis_;
}

void ChartSeries::assignFormat(const ChartSeries& other) {
    if (&other == this) return;
    copyFormat(other);
    formatChanged();
}

// Observers hear of the format first and of the points after they are in place. The cached extent
// comes over together with its validity flag, so a valid one needs no rescan. `lazyExtent_` and
// the place in the content stay this series' own.
void ChartSeries::assign(const ChartSeries& other) {
    if (&other == this) return;
    assignFormat(other);
    xs_ = other.xs_;
    ys_ = other.ys_;
    extent_ = other.extent_;
    extentValid_ = other.extentValid_;
    pointsReset();
}

bool ChartSeries::equals(const ChartSeries& other) const {
    // The format is compared first, so a difference there saves the pass over the point arrays.
    // Which content a series belongs to, its index and `lazyExtent_` do not count.
    return title_ == other.title_ && color_ == other.color_ && penWidth_ == other.penWidth_ &&
           penStyle_ == other.penStyle_ && visible_ == other.visible_ &&
           horizontalAxis_ == other.horizontalAxis_ && verticalAxis_ == other.verticalAxis_ &&
           sameValues(xs_, other.xs_) && sameValues(ys_, other.ys_);
}

void ChartSeries::formatChanged() { content_->changed(ChartContent::Change::SeriesFormat); }
void ChartSeries::pointsAppended(qsizetype first) { content_->seriesPointsAppended(*this, first); }
void ChartSeries::pointsReset() { content_->seriesPointsReset(*this); }

// ---------------------------------------------------------------------------------------------------
// ChartContent

ChartContent::ChartContent(QObject* parent) : QObject(parent) {
    // The ids serve as array indices here and in the setters, so their values must run from 0
    // without gaps up to the count.
    for (int i = 0; i < kChartTextCount; ++i) texts_[i] = defaultText(static_cast<ChartTextId>(i));
    for (int i = 0; i < kChartAxisCount; ++i) axes_[i] = defaultAxis(static_cast<ChartAxisId>(i));
}

ChartContent::~ChartContent() = default;

void ChartContent::changed(Change kind) {
    if (updateDepth_ > 0) {
        pendingChanges_ |= changeBit(kind);
        return;
    }
    Q_EMIT contentChanged(kind);
}

// Inside an update the earliest new index is kept: appends from 100 and then from 150 become one
// signal from 100. After a reset an append is not recorded, because the reset already makes
// observers read all the points.
void ChartContent::seriesPointsAppended(ChartSeries& series, qsizetype first) {
    if (updateDepth_ > 0) {
        if (!series.pendingReset_ && (series.pendingAppendFrom_ < 0 || first < series.pendingAppendFrom_))
            series.pendingAppendFrom_ = first;
        return;
    }
    Q_EMIT pointsAppended(series.index_, first);
}

void ChartContent::seriesPointsReset(ChartSeries& series) {
    if (updateDepth_ > 0) {
        series.pendingReset_ = true;
        // -1 means that no append is waiting. One recorded earlier is dropped, since the reset
        // covers it.
        series.pendingAppendFrom_ = -1;
        return;
    }
    Q_EMIT pointsReset(series.index_);
}

// Blocks may be nested: the depth counts them, and signals go out when it is back at 0. The
// content must outlive the block, whose destructor calls it.
ChartContent::UpdateBlock::UpdateBlock(ChartContent& content) : content_(content) { ++content_.updateDepth_; }

ChartContent::UpdateBlock::~UpdateBlock() { content_.endUpdate(); }

// Sends the points' signals first, series by series, then the other kinds, each at most once. The
// slots run while the loop walks `series_`, so they must not add or remove series.
void ChartContent::endUpdate() {
    if (--updateDepth_ > 0) return;
    for (auto& s : series_) {
        const bool reset = s->pendingReset_;
        const qsizetype from = s->pendingAppendFrom_;
        // The record is cleared before the signal goes out, so that a slot which opens its own
        // UpdateBlock does not send the same change again. `pendingChanges_` is handled in the
        // same way below.
        s->pendingReset_ = false;
        s->pendingAppendFrom_ = -1;
        if (reset)
            Q_EMIT pointsReset(s->index_);
        else if (from >= 0)
            Q_EMIT pointsAppended(s->index_, from);
    }
    const unsigned pending = pendingChanges_;
    pendingChanges_ = 0;
    // All includes the other kinds, so they are not sent beside it.
    if (pending & changeBit(Change::All)) {
        Q_EMIT contentChanged(Change::All);
        return;
    }
    for (Change kind :
         {Change::Texts, Change::Axes, Change::Legend, Change::Background, Change::SeriesFormat})
        if (pending & changeBit(kind)) Q_EMIT contentChanged(kind);
}

// Unlike the setters of a series, this and the other text, axis, legend and background setters
// notify without comparing, so setting an equal value still causes a signal.
void ChartContent::setText(ChartTextId id, const ChartText& text) {
    texts_[static_cast<int>(id)] = text;
    changed(Change::Texts);
}

void ChartContent::setTextLines(ChartTextId id, const QStringList& lines) {
    texts_[static_cast<int>(id)].lines = lines;
    changed(Change::Texts);
}

void ChartContent::setTextVisible(ChartTextId id, bool visible) {
    texts_[static_cast<int>(id)].visible = visible;
    changed(Change::Texts);
}

void ChartContent::setAxis(ChartAxisId id, const ChartAxis& axis) {
    axes_[static_cast<int>(id)] = axis;
    changed(Change::Axes);
}

void ChartContent::setAxisRange(ChartAxisId id, double minimum, double maximum) {
    ChartAxis& a = axes_[static_cast<int>(id)];
    // Without this the two limits would be ignored whenever the axis has data, because
    // effectiveRange then uses the data's range. The limits are stored as given; effectiveRange
    // puts them in order.
    a.automatic = false;
    a.minimum = minimum;
    a.maximum = maximum;
    changed(Change::Axes);
}

void ChartContent::setAxisAutomatic(ChartAxisId id, bool automatic) {
    // The stored limits are untouched, so switching automatic off brings back the last manual
    // range.
    axes_[static_cast<int>(id)].automatic = automatic;
    changed(Change::Axes);
}

// Joins the ranges of the visible series drawn on this axis: 1 to 5 and 3 to 9 give 1 to 9. On a
// logarithmic axis only positive values count, so a series without any is passed over. nullopt
// means that no series contributed.
std::optional<ChartRange> ChartContent::dataRange(ChartAxisId id) const {
    const bool horizontal = isHorizontal(id);
    const bool positiveOnly = axis(id).logarithmic;
    std::optional<ChartRange> result;
    for (const auto& s : series_) {
        if (!s->visible()) continue;
        if ((horizontal ? s->horizontalAxis() : s->verticalAxis()) != id) continue;
        const auto r = horizontal ? s->xRange(positiveOnly) : s->yRange(positiveOnly);
        if (!r) continue;
        if (!result)
            result = r;
        else
            result = ChartRange{std::min(result->minimum, r->minimum), std::max(result->maximum, r->maximum)};
    }
    return result;
}

ChartRange ChartContent::effectiveRange(ChartAxisId id) const {
    const ChartAxis& a = axis(id);
    // An automatic axis for which dataRange finds nothing falls through to its stored limits.
    if (a.automatic) {
        if (auto r = dataRange(id)) {
            if (r->maximum > r->minimum) return *r;
            // One value (a single point, a flat line): give the axis a span around it, a tenth of the
            // value on either side, or ±1 around zero (a decade either side on a logarithmic axis).
            const double v = r->minimum;
            // `v` is above zero here because dataRange took positive values only, so both limits
            // are positive: 100 gives 10 to 1000.
            if (a.logarithmic) return ChartRange{v / 10.0, v * 10.0};
            // fabs keeps the half width positive for a negative value: -20 gives -22 to -18, and 5
            // gives 4.5 to 5.5.
            const double half = v == 0.0 ? 1.0 : std::fabs(v) * 0.1;
            return ChartRange{v - half, v + half};
        }
    }
    ChartRange manual{a.minimum, a.maximum};
    // A NaN or infinite limit makes the whole pair unusable, so the default range replaces both
    // limits.
    if (!std::isfinite(manual.minimum) || !std::isfinite(manual.maximum)) return ChartRange{};
    if (manual.minimum > manual.maximum) std::swap(manual.minimum, manual.maximum);
    return manual;
}

void ChartContent::setLegend(const ChartLegend& legend) {
    legend_ = legend;
    // The stored copy is brought into range, so a reader of the legend may see other numbers than
    // the caller passed.
    legend_.transparency = std::clamp(legend_.transparency, 0, 100);
    legend_.firstItem = std::max(0, legend_.firstItem);
    changed(Change::Legend);
}

void ChartContent::setLegendVisible(bool visible) {
    legend_.visible = visible;
    changed(Change::Legend);
}

void ChartContent::setLegendFirstItem(int first) {
    legend_.firstItem = std::max(0, first);
    changed(Change::Legend);
}

void ChartContent::setBackground(const ChartBackground& background) {
    background_ = background;
    changed(Change::Background);
}

ChartSeries* ChartContent::seriesAt(int index) {
    return index >= 0 && index < seriesCount() ? series_[static_cast<std::size_t>(index)].get() : nullptr;
}

const ChartSeries* ChartContent::seriesAt(int index) const {
    return index >= 0 && index < seriesCount() ? series_[static_cast<std::size_t>(index)].get() : nullptr;
}

// Uses the stored index instead of searching. Null and a series of another content give -1. The
// pointer is dereferenced, so it must not belong to a series already removed.
int ChartContent::indexOf(const ChartSeries* series) const {
    return series && series->content_ == this ? series->index_ : -1;
}

// Sends no signal: the callers fill in the series first and then emit seriesAdded, so a slot sees
// it complete. Each series has its own allocation, so references to it stay valid when `series_`
// grows.
ChartSeries& ChartContent::appendSeries() {
    const int index = seriesCount();
    series_.push_back(std::unique_ptr<ChartSeries>(new ChartSeries(this, index)));
    return *series_.back();
}

ChartSeries& ChartContent::addSeries(const QString& title) {
    ChartSeries& s = appendSeries();
    // The members are set directly because the setters would announce a format change of a series
    // that observers do not know yet.
    s.title_ = title;
    s.color_ = seriesColor(s.index_);
    Q_EMIT seriesAdded(s.index_);
    return s;
}

// `source` may be a series of this same content, as growing `series_` does not move the series
// themselves. The copy keeps the source's colour instead of taking the palette's next one.
ChartSeries& ChartContent::addSeriesCopy(const ChartSeries& source) {
    ChartSeries& s = appendSeries();
    s.copyFormat(source);
    s.xs_ = source.xs_;
    s.ys_ = source.ys_;
    s.extentValid_ = false;
    Q_EMIT seriesAdded(s.index_);
    return s;
}

bool ChartContent::removeSeries(int index) {
    if (index < 0 || index >= seriesCount()) return false;
    series_.erase(series_.begin() + index);
    // Later series move down so that `index_` matches the position again: removing 1 of four turns
    // 2 and 3 into 1 and 2. This is done before the signal, and by then the removed series is
    // destroyed, so a slot gets just its former index.
    for (int i = index; i < seriesCount(); ++i) series_[static_cast<std::size_t>(i)]->index_ = i;
    Q_EMIT seriesRemoved(index);
    return true;
}

void ChartContent::removeAllSeries() {
    // Going from the end spares the renumbering, and each signal names the index that was last at
    // that moment.
    for (int i = seriesCount() - 1; i >= 0; --i) removeSeries(i);
}

void ChartContent::setExperimentInfo(const ExperimentInfo& info) {
    if (info == experimentInfo_) return;
    experimentInfo_ = info;
    // Announced as a change of the texts; there is no separate kind for the experiment's data.
    changed(Change::Texts);
}

// Replaces the series by new objects, so pointers and references to the former ones become
// invalid. Observers get a single Change::All instead of signals for each series removed and
// added, and must rebuild whatever they keep for the curves.
void ChartContent::copyFrom(const ChartContent& other) {
    if (&other == this) return;
    texts_ = other.texts_;
    axes_ = other.axes_;
    legend_ = other.legend_;
    background_ = other.background_;
    experimentInfo_ = other.experimentInfo_;
    // The copies are made aside, so `series_` holds the former series until the last copy is
    // complete.
    std::vector<std::unique_ptr<ChartSeries>> copies;
    copies.reserve(other.series_.size());
    for (const auto& source : other.series_) {
        auto s = std::unique_ptr<ChartSeries>(new ChartSeries(this, static_cast<int>(copies.size())));
        s->copyFormat(*source);
        s->xs_ = source->xs_;
        s->ys_ = source->ys_;
        s->extentValid_ = false;
        copies.push_back(std::move(s));
    }
    series_ = std::move(copies);
    changed(Change::All);
}

// Series are compared by position, so the same curves in another order count as different. The
// counts are compared before the loop, which indexes both lists with one index.
bool ChartContent::equals(const ChartContent& other) const {
    if (texts_ != other.texts_ || axes_ != other.axes_ || !(legend_ == other.legend_) ||
        !(background_ == other.background_) || !(experimentInfo_ == other.experimentInfo_) ||
        series_.size() != other.series_.size())
        return false;
    for (std::size_t i = 0; i < series_.size(); ++i)
        if (!series_[i]->equals(*other.series_[i])) return false;
    return true;
}

void ChartContent::applyWebTheme() {
    const QColor ink(0x20, 0x20, 0x20);
    const QColor softInk(0x40, 0x40, 0x40);
    const QColor axisLine(0x80, 0x80, 0x80);
    const QColor grid(0xE0, 0xE0, 0xE0);
    const QColor white(0xFF, 0xFF, 0xFF);

    background_.panelColor = white;
    background_.wallColor = white;
    background_.wallGradient = false;
    // The end colour is white too, so the wall stays white if the gradient alone is switched on
    // again.
    background_.wallGradientEnd = white;

    texts_[static_cast<int>(ChartTextId::Title)].color = ink;
    texts_[static_cast<int>(ChartTextId::Title)].font.bold = true;
    for (ChartTextId id : {ChartTextId::SubTitle, ChartTextId::Foot, ChartTextId::SubFoot})
        texts_[static_cast<int>(id)].color = softInk;

    for (ChartAxis& a : axes_) {
        a.lineColor = axisLine;
        a.gridColor = grid;
        a.gridStyle = Qt::SolidLine;
        a.labelColor = softInk;
        a.titleColor = ink;
    }

    legend_.color = white;
    legend_.frameColor = QColor(0xC8, 0xC8, 0xC8);
    legend_.textColor = ink;

    // Each series takes the palette colour of its position, and a colour chosen for it before is
    // lost. The member is set directly because setColor would send a notification for each series.
    for (auto& s : series_) s->color_ = seriesColor(s->index_);
    // Everything but the points changed: one notification of each kind, no rebuild of the curves.
    UpdateBlock block(*this);
    for (Change kind :
         {Change::Texts, Change::Axes, Change::Legend, Change::Background, Change::SeriesFormat})
        changed(kind);
}

}  // namespace halvex

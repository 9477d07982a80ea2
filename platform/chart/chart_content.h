#pragma once
// The content of one chart as plain data: title, subtitle, foot and sub-foot lines, four axes, the legend,
// the background and an ordered list of line series with their points.
//
// One class serves every chart of the program: the main chart and a technique window's preview chart
// (drawn by a ChartView bound to the content), the hidden raw stores CH1/CH2 of a run (never drawn, up to
// the sample ring's five million points a series) and the clipboard of curves. The data file stores
// exactly this object.
//
// Threads: a content and its series belong to the thread that owns the content (the user-interface
// thread); nothing here is safe to touch from the sampler thread.
//
// Change notifications are Qt signals. With nobody connected an emission is one bit test, so the raw
// stores pay nothing for them; appending points passes indexes, never the points. Inside an UpdateBlock
// point and format notifications are gathered and sent once when the block ends, for rebuilding a curve
// of a million points without a million signals.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/chart/axis_label_format.h"
#include "platform/chart/bulk_memory.h"

namespace halvex {

class ChartContent;

enum class ChartAxisId { Left = 0, Bottom = 1, Right = 2, Top = 3 };
enum class ChartTextId { Title = 0, SubTitle = 1, Foot = 2, SubFoot = 3 };

inline constexpr int kChartAxisCount = 4;
inline constexpr int kChartTextCount = 4;

inline bool isHorizontal(ChartAxisId id) { return id == ChartAxisId::Bottom || id == ChartAxisId::Top; }

// A font by name, kept apart from QFont so that a content exists without a GUI application and the data
// file stores every property by name. An empty family means the application's default sans-serif face.
struct ChartFont {
    QString family;
    double pointSize = 9.0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool operator==(const ChartFont&) const = default;
};

// The font a chart text is drawn in, and back (a size the font does not give is 9 points).
QFont toQFont(const ChartFont& font);
ChartFont toChartFont(const QFont& font);

// One text block of the chart. Drawn above the plot area (title, subtitle) or below it (foot, sub-foot),
// unless customPosition places its top-left corner at (left, top) pixels of the chart.
struct ChartText {
    QStringList lines;
    ChartFont font;
    QColor color = QColor(0, 0, 0);
    bool visible = true;
    Qt::Alignment alignment = Qt::AlignHCenter;
    bool customPosition = false;
    int left = 0;
    int top = 0;
    QString text() const { return lines.join(QLatin1Char('\n')); }
    bool operator==(const ChartText&) const = default;
};

struct ChartRange {
    double minimum = 0.0;
    double maximum = 1.0;
    bool operator==(const ChartRange&) const = default;
};

struct ChartAxis {
    bool visible = true;
    // Automatic: the range follows the data of the visible series on this axis; the manual range below
    // is kept and comes back when automatic is switched off.
    bool automatic = true;
    double minimum = 0.0;
    double maximum = 1.0;
    bool logarithmic = false;
    // Desired distance between labels; the view widens it by whole multiples when labels would crowd.
    // 0 lets the view choose a readable step.
    double increment = 0.0;
    QString title;
    ChartFont titleFont{QString(), 10.0, true};
    QColor titleColor = QColor(0, 0, 0);
    QString labelFormat = QString::fromLatin1(kDefaultAxisLabelFormat);  // notation: axis_label_format.h
    ChartFont labelFont;
    QColor labelColor = QColor(0, 0, 0);
    bool labelsVisible = true;
    bool inverted = false;
    bool gridVisible = true;
    QColor gridColor = QColor(0xC0, 0xC0, 0xC0);
    Qt::PenStyle gridStyle = Qt::DotLine;
    QColor lineColor = QColor(0, 0, 0);
    bool operator==(const ChartAxis&) const = default;
};

struct ChartLegend {
    bool visible = true;
    bool checkBoxes = false;  // one box per series: ticked = series visible
    // Series index of the first entry listed, for paging through many curves; a view lists from the
    // last series when it is beyond the list.
    int firstItem = 0;
    ChartFont font;
    QColor textColor = QColor(0, 0, 0);
    QColor color = QColor(0xFF, 0xFF, 0xFF);
    QColor frameColor = QColor(0, 0, 0);
    int transparency = 0;  // percent, 0 opaque .. 100 invisible background
    bool operator==(const ChartLegend&) const = default;
};

struct ChartBackground {
    QColor panelColor = QColor(0xF0, 0xF0, 0xF0);  // around the plot area
    QColor wallColor = QColor(0xFF, 0xFF, 0xFF);   // behind the curves
    bool wallGradient = false;                     // vertical, wallColor at the top to wallGradientEnd
    QColor wallGradientEnd = QColor(0xE8, 0xE8, 0xE8);
    bool operator==(const ChartBackground&) const = default;
};

// What the chemist noted about the cell of the experiment: the working electrode, the reference
// electrode and its potential, the working electrode's area (for current densities) and a comment.
// Carried with the chart so that every save of it keeps them; empty fields were not given.
struct ExperimentInfo {
    QString workElectrode;                     // "Pt", "GC", ...
    QString referenceElectrode;                // "SCE  Hg/Hg2Cl2, sat KCl"
    std::optional<double> referencePotential;  // V against the standard hydrogen electrode
    std::optional<double> area;                // cm^2 of the working electrode, > 0
    QString comment;
    bool isEmpty() const {
        return workElectrode.isEmpty() && referenceElectrode.isEmpty() && !referencePotential && !area &&
               comment.isEmpty();
    }
    bool operator==(const ExperimentInfo&) const = default;
};

// The automatic colour of the index-th series (0-based): ten distinct colours that read well on white,
// repeating after the tenth. The list and its reasons are in README.md.
QColor seriesColor(int index);
inline constexpr int kSeriesPaletteSize = 10;

// A line series: drawn in point order, so a voltammogram may go back and forth in potential.
// Created and owned by its ChartContent; a reference stays valid until the series is removed or the
// content is overwritten by copyFrom.
class ChartSeries {
public:
    ChartSeries(const ChartSeries&) = delete;
    ChartSeries& operator=(const ChartSeries&) = delete;

    ChartContent* content() const { return content_; }
    int index() const { return index_; }

    const QString& title() const { return title_; }
    void setTitle(const QString& title);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    std::uint32_t colorRgb() const { return color_.rgb() & 0xFFFFFFu; }  // 0xRRGGBB
    void setColorRgb(std::uint32_t rgb) { setColor(QColor::fromRgb(rgb & 0xFFFFFFu)); }
    int penWidth() const { return penWidth_; }
    void setPenWidth(int width);  // clamped to 0..20; 0 is the thinnest line the device draws
    Qt::PenStyle penStyle() const { return penStyle_; }
    void setPenStyle(Qt::PenStyle style);
    bool visible() const { return visible_; }
    void setVisible(bool visible);  // also the series' legend check box
    ChartAxisId horizontalAxis() const { return horizontalAxis_; }
    ChartAxisId verticalAxis() const { return verticalAxis_; }
    // Horizontal must be Bottom or Top and vertical Left or Right; anything else is refused.
    bool setAxes(ChartAxisId horizontal, ChartAxisId vertical);

    qsizetype count() const { return static_cast<qsizetype>(xs_.size()); }
    bool isEmpty() const { return xs_.empty(); }
    // Value of point i; NaN when i is not a point of the series.
    double x(qsizetype i) const;
    double y(qsizetype i) const;
    const BulkValues& xValues() const { return xs_; }
    const BulkValues& yValues() const { return ys_; }

    // Appends one point and returns its index.
    qsizetype addXY(double x, double y);
    // Appends the pairs (xs[i], ys[i]); refused (false, nothing appended) when the lengths differ.
    bool appendPoints(std::span<const double> xs, std::span<const double> ys);
    // Replaces every point; refused when the lengths differ.
    bool setPoints(std::span<const double> xs, std::span<const double> ys);
    bool setPoints(const std::vector<double>& xs, const std::vector<double>& ys) {
        return setPoints(std::span<const double>(xs), std::span<const double>(ys));
    }
    // The same, taking over the arrays themselves: a data file's points go into the chart without a
    // copy.
    bool takePoints(BulkValues xs, BulkValues ys);
    // Hands the arrays over and leaves the series empty: a data file's points leave the chart without a
    // copy (the Python module's arrays).
    std::pair<BulkValues, BulkValues> releasePoints();
    bool setXY(qsizetype i, double x, double y);
    bool deletePoint(qsizetype i);
    void clear();
    void reserve(qsizetype points);
    // A series that is never drawn (the raw stores of a run) need not keep its extent up to date on
    // every append: with `lazy` its extent is worked out only when asked for.
    void setLazyExtent(bool lazy) { lazyExtent_ = lazy; }

    // Smallest and largest finite value; 0 for a series without finite values. Cached: constant time
    // while points are only appended, one pass after a point was changed or deleted.
    double minX() const;
    double maxX() const;
    double minY() const;
    double maxY() const;
    // Range of the values for an axis: all finite values, or only those above 0 for a logarithmic axis.
    std::optional<ChartRange> xRange(bool positiveOnly = false) const;
    std::optional<ChartRange> yRange(bool positiveOnly = false) const;

    // Copies points and format (title, colour, pen, visibility, axes) from another series.
    void assign(const ChartSeries& other);
    void assignFormat(const ChartSeries& other);
    // Same format and the same points, bit for bit (NaN equals NaN).
    bool equals(const ChartSeries& other) const;

private:
    friend class ChartContent;
    ChartSeries(ChartContent* content, int index);

    struct Extent {
        double minX, maxX, minY, maxY;  // over finite values
        double minPositiveX, minPositiveY, maxPositiveX, maxPositiveY;
        bool any, anyPositiveX, anyPositiveY;
    };
    const Extent& extent() const;
    void resetExtent();
    void extendExtent(double x, double y);
    void extendExtent(std::span<const double> xs, std::span<const double> ys);
    void copyFormat(const ChartSeries& other);  // without notification
    void formatChanged();
    void pointsAppended(qsizetype first);
    void pointsReset();

    ChartContent* content_;
    int index_;
    QString title_;
    QColor color_;
    int penWidth_ = 1;
    Qt::PenStyle penStyle_ = Qt::SolidLine;
    bool visible_ = true;
    bool lazyExtent_ = false;
    ChartAxisId horizontalAxis_ = ChartAxisId::Bottom;
    ChartAxisId verticalAxis_ = ChartAxisId::Left;
    BulkValues xs_;
    BulkValues ys_;
    mutable Extent extent_{};
    mutable bool extentValid_ = true;
    // Notifications held back by an UpdateBlock: first appended index (-1 none) and whether the points
    // were replaced.
    qsizetype pendingAppendFrom_ = -1;
    bool pendingReset_ = false;
};

class ChartContent : public QObject {
    Q_OBJECT
public:
    // What changed, for a view to decide what to re-apply. Point changes have their own signals.
    enum class Change { Texts, Axes, Legend, Background, SeriesFormat, All };
    Q_ENUM(Change)

    explicit ChartContent(QObject* parent = nullptr);
    ~ChartContent() override;

    // Texts.
    const ChartText& text(ChartTextId id) const { return texts_[static_cast<int>(id)]; }
    void setText(ChartTextId id, const ChartText& text);
    void setTextLines(ChartTextId id, const QStringList& lines);
    void setTextVisible(ChartTextId id, bool visible);
    template <typename Edit>
    void editText(ChartTextId id, Edit&& edit) {
        edit(texts_[static_cast<int>(id)]);
        changed(Change::Texts);
    }
    const ChartText& title() const { return text(ChartTextId::Title); }
    const ChartText& subTitle() const { return text(ChartTextId::SubTitle); }
    const ChartText& foot() const { return text(ChartTextId::Foot); }
    const ChartText& subFoot() const { return text(ChartTextId::SubFoot); }

    // Axes.
    const ChartAxis& axis(ChartAxisId id) const { return axes_[static_cast<int>(id)]; }
    void setAxis(ChartAxisId id, const ChartAxis& axis);
    void setAxisRange(ChartAxisId id, double minimum, double maximum);  // manual range, automatic off
    void setAxisAutomatic(ChartAxisId id, bool automatic);
    template <typename Edit>
    void editAxis(ChartAxisId id, Edit&& edit) {
        edit(axes_[static_cast<int>(id)]);
        changed(Change::Axes);
    }
    const ChartAxis& leftAxis() const { return axis(ChartAxisId::Left); }
    const ChartAxis& bottomAxis() const { return axis(ChartAxisId::Bottom); }
    const ChartAxis& rightAxis() const { return axis(ChartAxisId::Right); }
    const ChartAxis& topAxis() const { return axis(ChartAxisId::Top); }

    // Range of the data on an axis: over the visible series bound to it, their x values for a
    // horizontal axis and y values for a vertical one, only values above 0 on a logarithmic axis.
    // Empty when there is no such value.
    std::optional<ChartRange> dataRange(ChartAxisId id) const;
    // The range the axis shows: the data range when automatic and there are data (a single value is
    // widened so the axis keeps a span), otherwise the manual range with minimum and maximum in order.
    ChartRange effectiveRange(ChartAxisId id) const;

    // Legend and background.
    const ChartLegend& legend() const { return legend_; }
    void setLegend(const ChartLegend& legend);
    void setLegendVisible(bool visible);
    void setLegendFirstItem(int first);  // negative values count as 0
    const ChartBackground& background() const { return background_; }
    void setBackground(const ChartBackground& background);

    // The experiment information kept with the chart (announced as a change of the texts).
    const ExperimentInfo& experimentInfo() const { return experimentInfo_; }
    void setExperimentInfo(const ExperimentInfo& info);

    // Series, in drawing and legend order.
    int seriesCount() const { return static_cast<int>(series_.size()); }
    ChartSeries& series(int index) { return *series_.at(static_cast<std::size_t>(index)); }
    const ChartSeries& series(int index) const { return *series_.at(static_cast<std::size_t>(index)); }
    ChartSeries* seriesAt(int index);  // nullptr when out of range
    const ChartSeries* seriesAt(int index) const;
    int indexOf(const ChartSeries* series) const;  // -1 when not a series of this content
    // Appends a series in its automatic colour, seriesColor(its index).
    ChartSeries& addSeries(const QString& title = QString());
    // Appends a copy of another series (points and format).
    ChartSeries& addSeriesCopy(const ChartSeries& source);
    bool removeSeries(int index);
    void removeAllSeries();  // from the last to the first

    // Deep copy of everything: texts, axes, legend, background and every series with its points.
    // Series references into this content are invalid afterwards.
    void copyFrom(const ChartContent& other);
    bool equals(const ChartContent& other) const;

    // The clean white look the main window starts with: white panel and wall, grey axes and grid,
    // dark text, series recoloured from the palette. Colours are listed in README.md.
    void applyWebTheme();

    // Gathers point and format notifications while it lives and sends them once at its end; blocks nest.
    class UpdateBlock {
    public:
        explicit UpdateBlock(ChartContent& content);
        ~UpdateBlock();
        UpdateBlock(const UpdateBlock&) = delete;
        UpdateBlock& operator=(const UpdateBlock&) = delete;

    private:
        ChartContent& content_;
    };

Q_SIGNALS:
    void contentChanged(ChartContent::Change kind);
    // Points firstNewIndex .. count-1 of the series were appended; earlier points are unchanged.
    void pointsAppended(int seriesIndex, qsizetype firstNewIndex);
    // Any other change of the series' points (cleared, replaced, edited, deleted).
    void pointsReset(int seriesIndex);
    void seriesAdded(int seriesIndex);
    // The series that was at seriesIndex is gone; later series moved down by one.
    void seriesRemoved(int seriesIndex);

private:
    friend class ChartSeries;
    void changed(Change kind);
    void seriesPointsAppended(ChartSeries& series, qsizetype first);
    void seriesPointsReset(ChartSeries& series);
    void endUpdate();
    ChartSeries& appendSeries();

    std::array<ChartText, kChartTextCount> texts_;
    std::array<ChartAxis, kChartAxisCount> axes_;
    ChartLegend legend_;
    ChartBackground background_;
    ExperimentInfo experimentInfo_;
    std::vector<std::unique_ptr<ChartSeries>> series_;
    int updateDepth_ = 0;
    unsigned pendingChanges_ = 0;  // bit per Change
};

}  // namespace halvex

#pragma once
// ChartView: a widget that draws a ChartContent with QCustomPlot.
//
// Layout, top to bottom: title, subtitle, the plot area with its four axes, foot, sub-foot (a text with a
// custom position is drawn over the chart instead). Every series is a QCPCurve, drawn in point order.
//
// The view follows its content through the content's signals and redraws at a bounded rate: every change
// only marks what is out of date and starts a single-shot 40 ms timer (at most 25 redraws a second, as a
// live run adds a point every 100 ms); when it fires, the marks are applied and a queued replot is
// requested. Appended points are added to their curve, nothing else of it is touched; only a point
// change other than an append rebuilds a curve. Series lines are drawn without antialiasing.
//
// The content is not owned. The main chart's content is replaced when a data file is opened, so
// setContent re-binds the view; a content destroyed while bound leaves the view empty.
//
// Threads: user-interface thread only.

#include <qcustomplot.h>

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

#include "platform/chart/chart_content.h"

namespace halvex {

// Where the main chart's texts and legend go once the plot area is known, in pixels of the chart, as
// the program has always placed them after drawing the chart: the sub-title (the run's parameter
// summary) inside the plot area at its bottom left, clear of the left axis's tick labels, the sub-foot
// (the peak list) under it at the bottom right, the legend in the top right corner: the summary at
// (left + 5, bottom - 5 - its height - the peak list's height), the peak list at (right - 5 - its
// width, bottom - 5 - its height), the legend at (right - 10 - its width, top + 5). `plotArea` is the
// rectangle inside the axes, its right and bottom QRect's (the axes' lines). An empty sub-foot counts
// as 1 x 1 pixel. Each point is a block's top-left corner.
struct AfterDrawPlaces {
    QPoint subTitle;
    QPoint subFoot;
    QPoint legend;
};
AfterDrawPlaces afterDrawPlaces(const QRect& plotArea, QSize subTitle, QSize subFoot, QSize legend);

// A legend entry of a series: a check box (when the legend has them), the line sample and the title.
// The box shows the series' visibility; an unticked entry is drawn in grey.
class ChartLegendItem : public QCPPlottableLegendItem {
    Q_OBJECT
public:
    ChartLegendItem(QCPLegend* legend, QCPAbstractPlottable* plottable, int seriesIndex, bool checked,
                    bool checkBox);
    int seriesIndex() const { return seriesIndex_; }
    bool checked() const { return checked_; }
    bool hasCheckBox() const { return checkBox_; }
    QRect checkBoxRect() const;

protected:
    void draw(QCPPainter* painter) override;
    QSize minimumOuterSizeHint() const override;

private:
    int boxSide() const;
    int seriesIndex_;
    bool checked_;
    bool checkBox_;
};

class ChartView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRedrawIntervalMs = 40;

    // Turns the label of a tick value, as the axis format gave it, into the text shown.
    using TickLabelHook = std::function<QString(double value, const QString& label)>;

    // What the view did, for the log and for tests: replots requested, curves filled from scratch, and
    // points added to curves by appends.
    struct Statistics {
        int redraws = 0;
        int curveRebuilds = 0;
        qsizetype pointsAppended = 0;
    };

    explicit ChartView(QWidget* parent = nullptr);
    ~ChartView() override;

    void setContent(ChartContent* content);
    ChartContent* content() const { return content_; }

    QCustomPlot* plot() const { return plot_; }
    QCPCurve* curveOf(int seriesIndex) const;  // nullptr when there is no such series
    QCPAxis* axisOf(ChartAxisId id) const;
    QCPTextElement* textRowOf(ChartTextId id) const { return textRows_[static_cast<int>(id)]; }
    // A layer above the curves for cursors and markers, buffered on its own so that moving a marker
    // replots only that layer (QCPLayer::replot).
    QCPLayer* markerLayer() const { return markerLayer_; }

    // Pixel of the widget <-> values on a pair of axes.
    QPointF valueToPixel(QPointF value, ChartAxisId horizontal = ChartAxisId::Bottom,
                         ChartAxisId vertical = ChartAxisId::Left) const;
    QPointF pixelToValue(QPointF pixel, ChartAxisId horizontal = ChartAxisId::Bottom,
                         ChartAxisId vertical = ChartAxisId::Left) const;
    QPointF seriesValueToPixel(int seriesIndex, QPointF value) const;  // on the series' own axes
    QRect plotArea() const;
    // Index of the point of a visible series next to a pixel: the nearer end of the first line segment
    // that passes within tolerance pixels, or -1. Works on the axes as last drawn.
    qsizetype pointNear(int seriesIndex, QPointF pixel, double tolerance = 4.0) const;

    // Series index of the last legend entry as last laid out (-1 when the legend lists nothing).
    int legendLastShown() const { return legendLastShown_; }

    void setTickLabelHook(ChartAxisId id, TickLabelHook hook);

    // On: the sub-title and sub-foot are drawn left-aligned where afterDrawPlaces puts them (whatever
    // their own position says) and the legend at its corner, at every layout: on screen, in every
    // exported picture and on paper. Off (the default): each text where its content places it.
    void setAfterDrawPlacement(bool on);
    bool afterDrawPlacement() const { return afterDrawPlacement_; }
    // On: the chart is drawn as a figure for a file or a page (exports, print-outs, the report): the
    // legend lists the visible curves only, without check boxes, and a title that reads one of
    // `placeholderTitles` (the invitations to click and type one) or nothing is left out. Off (the
    // default): as on screen. Applied at the next redraw (drawTo and toImage redraw first).
    void setFigureMode(bool on, const QStringList& placeholderTitles = {});
    bool figureMode() const { return figureMode_; }
    // The rectangle a text is drawn in, as last laid out; empty when it is not drawn.
    QRect textRect(ChartTextId id) const;

    // Schedules a redraw within kRedrawIntervalMs; any number of calls before it give one redraw.
    void requestRedraw();
    // Applies every pending change and replots before returning.
    void redrawNow();
    // Sets the ranges of the automatic axes from the data (done by every redraw).
    void rescaleAutomaticAxes();

    const Statistics& statistics() const { return statistics_; }

    // Draws the whole chart (texts, axes, curves, legend and every layer above them, the markers
    // included) into an active painter at `size` pixels, the chart's size on screen when empty. With
    // `vector` the curves are drawn as lines (for metafiles, SVG, PDF and printers) instead of into
    // pixels; long curves are the decimated line the screen shows either way. Pending changes of the
    // content are applied first; the view on screen is drawn again afterwards when the size differs.
    // `over` paints on top while the axes are still laid out for `size`, so that what it places with
    // valueToPixel lands on the curves of this picture, not on those of the screen.
    void drawTo(QCPPainter& painter, QSize size = {}, bool vector = true,
                const std::function<void(QCPPainter&)>& over = {});
    // The same as pixels: an image of `size` times `scale` (2 for a chart at twice the resolution).
    QImage toImage(QSize size = {}, double scale = 1.0);

Q_SIGNALS:
    // A legend check box was clicked; the series' visibility has already been toggled.
    void seriesCheckToggled(int seriesIndex, bool checked);
    // The title, subtitle, foot or sub-foot was clicked.
    void textClicked(halvex::ChartTextId id, QMouseEvent* event);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct CurveState {
        QCPCurve* curve = nullptr;
        qsizetype shown = 0;  // points of the series already in the curve
        bool rebuild = true;
    };

    void onContentChanged(ChartContent::Change kind);
    void onPointsAppended(int seriesIndex, qsizetype firstNewIndex);
    void onPointsReset(int seriesIndex);
    void onSeriesAdded(int seriesIndex);
    void onSeriesRemoved(int seriesIndex);
    void onContentDestroyed();
    void onLegendClick(QCPLegend* legend, QCPAbstractLegendItem* item, QMouseEvent* event);
    void onItemClick(QCPAbstractItem* item, QMouseEvent* event);

    void applyPending();
    void resyncCurves();
    void removeAllCurves();
    QCPCurve* createCurve(const ChartSeries& series);
    void fillCurve(int seriesIndex);
    void applySeriesFormats();
    void applyTexts();
    void applyAxes();
    void applyAxis(ChartAxisId id);
    void applyLegend();
    void applyBackground();
    void updateTickCounts();
    // Lays the chart out for a picture of `size` (the view's own size to come back).
    void layOutFor(QSize size);
    // Puts the texts where afterDrawPlaces says, for the plot area as now laid out.
    void placeAfterDraw();
    // Whether a text is drawn over the chart at a position rather than in a row of its own.
    bool placedOverChart(ChartTextId id) const;

    QCustomPlot* plot_ = nullptr;
    QPointer<ChartContent> content_;
    std::vector<CurveState> curves_;
    std::array<QCPTextElement*, kChartTextCount> textRows_{};
    std::array<QCPItemText*, kChartTextCount> textItems_{};
    std::array<TickLabelHook, kChartAxisCount> tickHooks_{};
    QCPLayer* markerLayer_ = nullptr;
    QTimer redrawTimer_;
    bool textsDirty_ = true;
    bool axesDirty_ = true;
    bool legendDirty_ = true;
    bool backgroundDirty_ = true;
    bool formatsDirty_ = true;
    int legendLastShown_ = -1;
    bool afterDrawPlacement_ = false;
    bool figureMode_ = false;
    QStringList figurePlaceholders_;
    Statistics statistics_;
};

}  // namespace halvex

#include "platform/chart/chart_view.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/chart/axis_mapping.h"
#include "platform/chart/line_raster.h"

namespace halvex {
namespace {

constexpr int kQuietMs = 4 * ChartView::kRedrawIntervalMs;

class ChartViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(800, 600);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.setContent(&content);
        view.redrawNow();
        QCoreApplication::processEvents();
    }

    ChartSeries& addLine(const QString& title, int points) {
        ChartSeries& s = content.addSeries(title);
        for (int i = 0; i < points; ++i) s.addXY(i * 0.01, std::sin(i * 0.1));
        return s;
    }

    ChartLegendItem* legendEntry(int seriesIndex) const {
        QCPLegend* legend = view.plot()->legend;
        for (int i = 0; i < legend->itemCount(); ++i)
            if (auto* item = dynamic_cast<ChartLegendItem*>(legend->item(i));
                item && item->seriesIndex() == seriesIndex)
                return item;
        return nullptr;
    }

    ChartContent content;
    ChartView view;
};

TEST_F(ChartViewTest, AppendedPointsExtendTheCurveWithoutRebuildingIt) {
    ChartSeries& s = addLine(QStringLiteral("I"), 100);
    view.redrawNow();
    const ChartView::Statistics before = view.statistics();
    QCPCurve* curve = view.curveOf(0);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->dataCount(), 100);
    EXPECT_FALSE(curve->antialiased());

    for (int i = 100; i < 150; ++i) s.addXY(i * 0.01, -1.0);
    view.redrawNow();
    EXPECT_EQ(view.statistics().curveRebuilds, before.curveRebuilds);
    EXPECT_EQ(view.statistics().pointsAppended, before.pointsAppended + 50);
    ASSERT_EQ(curve->dataCount(), 150);
    EXPECT_DOUBLE_EQ(curve->data()->at(149)->key, 1.49);
    EXPECT_DOUBLE_EQ(curve->data()->at(149)->value, -1.0);
    EXPECT_DOUBLE_EQ(curve->data()->at(149)->t, 149.0);

    // Any other change of the points rebuilds the curve, once however many edits there were.
    s.setXY(3, 5.0, 6.0);
    s.deletePoint(0);
    view.redrawNow();
    EXPECT_EQ(view.statistics().curveRebuilds, before.curveRebuilds + 1);
    ASSERT_EQ(curve->dataCount(), 149);
    EXPECT_DOUBLE_EQ(curve->data()->at(2)->key, 5.0);
    EXPECT_DOUBLE_EQ(curve->data()->at(2)->value, 6.0);

    // Appends gathered by an update block still reach the curve as an append.
    {
        ChartContent::UpdateBlock block(content);
        for (int i = 0; i < 10; ++i) s.addXY(2.0 + i, 0.0);
    }
    view.redrawNow();
    EXPECT_EQ(view.statistics().curveRebuilds, before.curveRebuilds + 1);
    EXPECT_EQ(curve->dataCount(), 159);
}

TEST_F(ChartViewTest, ManyChangesWithinTheIntervalGiveOneRedraw) {
    ChartSeries& s = addLine(QStringLiteral("I"), 10);
    view.redrawNow();
    QCoreApplication::processEvents();
    const int redraws = view.statistics().redraws;
    QSignalSpy replots(view.plot(), &QCustomPlot::afterReplot);

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 200; ++i) {
        s.addXY(1.0 + i * 0.01, 0.5);
        view.requestRedraw();
    }
    content.setTextLines(ChartTextId::Title, {QStringLiteral("Live")});
    ASSERT_TRUE(replots.wait(2000));
    EXPECT_GE(clock.elapsed(), ChartView::kRedrawIntervalMs * 3 / 4);
    EXPECT_EQ(view.statistics().redraws, redraws + 1);
    EXPECT_EQ(view.curveOf(0)->dataCount(), 210);
    EXPECT_EQ(view.textRowOf(ChartTextId::Title)->text(), QStringLiteral("Live"));

    EXPECT_FALSE(replots.wait(kQuietMs));
    EXPECT_EQ(replots.count(), 1);
    EXPECT_EQ(view.statistics().redraws, redraws + 1);
}

TEST_F(ChartViewTest, SetContentRebindsTheView) {
    addLine(QStringLiteral("a"), 5);
    addLine(QStringLiteral("b"), 5);
    content.setTextLines(ChartTextId::Title, {QStringLiteral("first")});
    view.redrawNow();
    ASSERT_EQ(view.plot()->plottableCount(), 2);

    ChartContent other;
    other.setTextLines(ChartTextId::Title, {QStringLiteral("opened file")});
    other.addSeries(QStringLiteral("c")).setPoints({1, 2, 3}, {4, 5, 6});
    view.setContent(&other);
    view.redrawNow();
    EXPECT_EQ(view.content(), &other);
    EXPECT_EQ(view.plot()->plottableCount(), 1);
    ASSERT_NE(view.curveOf(0), nullptr);
    EXPECT_EQ(view.curveOf(1), nullptr);
    EXPECT_EQ(view.curveOf(0)->dataCount(), 3);
    EXPECT_EQ(view.curveOf(0)->name(), QStringLiteral("c"));
    EXPECT_EQ(view.textRowOf(ChartTextId::Title)->text(), QStringLiteral("opened file"));

    // The old content no longer reaches the view; the new one does.
    QCoreApplication::processEvents();
    QSignalSpy replots(view.plot(), &QCustomPlot::afterReplot);
    content.series(0).addXY(9, 9);
    content.setTextLines(ChartTextId::Title, {QStringLiteral("stale")});
    EXPECT_FALSE(replots.wait(kQuietMs));
    other.series(0).addXY(4, 7);
    ASSERT_TRUE(replots.wait(2000));
    EXPECT_EQ(view.curveOf(0)->dataCount(), 4);
    EXPECT_EQ(view.textRowOf(ChartTextId::Title)->text(), QStringLiteral("opened file"));

    // Replacing the whole content in place (a file read into it) rebuilds every curve.
    other.copyFrom(content);
    view.redrawNow();
    EXPECT_EQ(view.plot()->plottableCount(), 2);
    EXPECT_EQ(view.curveOf(0)->dataCount(), 6);
    EXPECT_EQ(view.textRowOf(ChartTextId::Title)->text(), QStringLiteral("stale"));
}

TEST_F(ChartViewTest, SeriesAddedAndRemovedKeepCurvesInOrder) {
    addLine(QStringLiteral("a"), 3);
    addLine(QStringLiteral("b"), 4);
    addLine(QStringLiteral("c"), 5);
    view.redrawNow();
    QCPCurve* c = view.curveOf(2);
    content.removeSeries(1);
    EXPECT_EQ(view.curveOf(1), c);
    EXPECT_EQ(view.curveOf(2), nullptr);
    content.addSeriesCopy(content.series(0));
    view.redrawNow();
    ASSERT_EQ(view.plot()->plottableCount(), 3);
    EXPECT_EQ(view.curveOf(2)->dataCount(), 3);
    EXPECT_EQ(view.curveOf(2)->name(), QStringLiteral("a"));
}

TEST(ChartView, ADestroyedContentLeavesTheViewEmpty) {
    ChartView view;
    view.resize(640, 480);
    auto content = std::make_unique<ChartContent>();
    content->setTextLines(ChartTextId::Title, {QStringLiteral("CV")});
    content->addSeries(QStringLiteral("I")).setPoints({0, 1}, {0, 1});
    view.setContent(content.get());
    view.redrawNow();
    ASSERT_EQ(view.plot()->plottableCount(), 1);
    ASSERT_TRUE(view.textRowOf(ChartTextId::Title)->visible());

    content.reset();
    EXPECT_EQ(view.content(), nullptr);
    EXPECT_EQ(view.plot()->plottableCount(), 0);
    EXPECT_EQ(view.curveOf(0), nullptr);
    view.redrawNow();
    EXPECT_FALSE(view.textRowOf(ChartTextId::Title)->visible());
    EXPECT_FALSE(view.plot()->legend->visible());
    EXPECT_EQ(view.pointNear(0, QPointF(10, 10)), -1);

    // The view takes a new content afterwards as usual.
    ChartContent next;
    next.addSeries().addXY(1, 1);
    view.setContent(&next);
    view.redrawNow();
    EXPECT_EQ(view.plot()->plottableCount(), 1);
}

TEST_F(ChartViewTest, LegendCheckBoxTogglesTheSeries) {
    addLine(QStringLiteral("forward"), 20);
    addLine(QStringLiteral("reverse"), 20);
    ChartLegend legend = content.legend();
    legend.checkBoxes = true;
    content.setLegend(legend);
    view.redrawNow();
    ASSERT_TRUE(view.plot()->legend->visible());
    ASSERT_EQ(view.plot()->legend->itemCount(), 2);
    EXPECT_EQ(view.legendLastShown(), 1);

    QSignalSpy toggled(&view, &ChartView::seriesCheckToggled);
    for (const bool expected : {false, true}) {
        ChartLegendItem* entry = legendEntry(1);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->hasCheckBox());
        EXPECT_EQ(entry->checked(), !expected);
        QTest::mouseClick(view.plot(), Qt::LeftButton, {}, entry->checkBoxRect().center());
        ASSERT_EQ(toggled.count(), 1);
        EXPECT_EQ(toggled.at(0).at(0).toInt(), 1);
        EXPECT_EQ(toggled.at(0).at(1).toBool(), expected);
        toggled.clear();
        EXPECT_EQ(content.series(1).visible(), expected);
        EXPECT_TRUE(content.series(0).visible());

        // The view follows within a redraw interval.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.curveOf(1)->visible() == expected; }, 2000));
        // A hidden series stays listed, unticked, so that it can be brought back.
        ASSERT_NE(legendEntry(1), nullptr);
        EXPECT_EQ(legendEntry(1)->checked(), expected);
    }
}

TEST_F(ChartViewTest, LegendWithoutCheckBoxesListsOnlyDrawnSeriesAndIgnoresClicks) {
    addLine(QStringLiteral("a"), 5);
    addLine(QStringLiteral("b"), 5).setVisible(false);
    addLine(QStringLiteral("c"), 5);
    view.redrawNow();
    ASSERT_EQ(view.plot()->legend->itemCount(), 2);
    EXPECT_EQ(legendEntry(1), nullptr);
    ChartLegendItem* entry = legendEntry(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->checkBoxRect().isNull());

    QSignalSpy toggled(&view, &ChartView::seriesCheckToggled);
    QTest::mouseClick(view.plot(), Qt::LeftButton, {}, entry->rect().center());
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_TRUE(content.series(0).visible());

    content.setLegendVisible(false);
    view.redrawNow();
    EXPECT_FALSE(view.plot()->legend->visible());
    EXPECT_EQ(view.legendLastShown(), -1);
}

TEST_F(ChartViewTest, LegendPagesThroughManySeries) {
    for (int i = 0; i < 80; ++i) content.addSeries(QStringLiteral("scan %1").arg(i)).addXY(i, i);
    view.redrawNow();
    const int shown = view.plot()->legend->itemCount();
    EXPECT_GT(shown, 3);
    EXPECT_LT(shown, 80);  // an 800 x 600 chart has no room for eighty entries
    EXPECT_EQ(view.legendLastShown(), shown - 1);
    EXPECT_LE(view.plot()->legend->outerRect().bottom(), view.plotArea().bottom());

    content.setLegendFirstItem(70);
    view.redrawNow();
    EXPECT_EQ(legendEntry(70), view.plot()->legend->item(0));
    EXPECT_EQ(view.legendLastShown(), 79);

    content.setLegendFirstItem(500);  // beyond the list: the last series
    view.redrawNow();
    EXPECT_EQ(view.plot()->legend->itemCount(), 1);
    EXPECT_NE(legendEntry(79), nullptr);
}

TEST_F(ChartViewTest, PixelsAndValuesConvertBothWays) {
    content.addSeries().setPoints({0, 1}, {1, 2});
    const struct {
        bool inverted;
        bool logarithmic;
        double minimum, maximum;
    } cases[] = {{false, false, -0.5, 0.8}, {true, false, -0.5, 0.8}, {false, true, 1e-9, 1e-3}};
    for (const auto& c : cases) {
        for (ChartAxisId id : {ChartAxisId::Bottom, ChartAxisId::Left}) {
            content.editAxis(id, [&](ChartAxis& axis) {
                axis.inverted = c.inverted;
                axis.logarithmic = c.logarithmic;
            });
            content.setAxisRange(id, c.minimum, c.maximum);
        }
        view.redrawNow();
        const QRect area = view.plotArea();
        ASSERT_GT(area.width(), 100);
        // The ends of the ranges lie on the edges of the plot area.
        const QPointF low = view.valueToPixel(QPointF(c.minimum, c.minimum));
        const QPointF high = view.valueToPixel(QPointF(c.maximum, c.maximum));
        EXPECT_NEAR(low.x(), c.inverted ? area.right() + 1 : area.left(), 1.0);
        EXPECT_NEAR(high.x(), c.inverted ? area.left() : area.right() + 1, 1.0);
        EXPECT_NEAR(low.y(), c.inverted ? area.top() : area.bottom() + 1, 1.0);
        EXPECT_NEAR(high.y(), c.inverted ? area.bottom() + 1 : area.top(), 1.0);
        for (const double f : {0.1, 0.5, 0.93}) {
            const double v = c.logarithmic ? c.minimum * std::pow(c.maximum / c.minimum, f)
                                           : c.minimum + f * (c.maximum - c.minimum);
            const QPointF back = view.pixelToValue(view.valueToPixel(QPointF(v, v)));
            EXPECT_NEAR(back.x(), v, std::fabs(v) * 1e-9) << f;
            EXPECT_NEAR(back.y(), v, std::fabs(v) * 1e-9) << f;
        }
    }
}

TEST_F(ChartViewTest, WhatIsPaintedOverAPictureLandsOnItsOwnAxes) {
    // A report's baselines are placed with valueToPixel while the chart is drawn at the page's size:
    // they must follow that picture's plot area, not the 800 x 600 one on screen.
    content.addSeries().setPoints({0, 1}, {0, 1});
    content.setAxisRange(ChartAxisId::Bottom, 0, 1);
    content.setAxisRange(ChartAxisId::Left, 0, 1);
    view.redrawNow();
    const QSize size(1600, 1200);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPointF low, high;
    QRect areaDrawn;
    {
        QCPPainter painter(&image);
        view.drawTo(painter, size, false, [&](QCPPainter&) {
            low = view.valueToPixel(QPointF(0, 0));
            high = view.valueToPixel(QPointF(1, 1));
            areaDrawn = view.plotArea();
        });
    }
    EXPECT_GT(areaDrawn.width(), 1000);
    EXPECT_NEAR(low.x(), areaDrawn.left(), 1.0);
    EXPECT_NEAR(high.x(), areaDrawn.right() + 1, 1.0);
    EXPECT_NEAR(low.y(), areaDrawn.bottom() + 1, 1.0);
    EXPECT_NEAR(high.y(), areaDrawn.top(), 1.0);
    // The axis rectangle of the picture is where its frame was drawn: dark pixels on its left edge.
    int dark = 0;
    for (int y = areaDrawn.top() + 10; y < areaDrawn.bottom() - 10; ++y)
        for (int x = areaDrawn.left() - 1; x <= areaDrawn.left() + 1; ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                ++dark;
                break;
            }
    EXPECT_GT(dark, (areaDrawn.height() - 20) * 9 / 10);
    // And the screen's mapping comes back afterwards.
    EXPECT_LT(view.plotArea().width(), 800);
}

TEST_F(ChartViewTest, PointNearFindsTheNearerEndOfTheSegmentUnderThePixel) {
    ChartSeries& s = content.addSeries();
    // A triangle sweep, as a voltammogram goes out and back.
    s.setPoints({0.0, 1.0, 2.0, 1.0}, {0.0, 1.0, 0.0, -1.0});
    content.setAxisRange(ChartAxisId::Bottom, -1.0, 3.0);
    content.setAxisRange(ChartAxisId::Left, -2.0, 2.0);
    view.redrawNow();

    const auto pixel = [&](double x, double y) { return view.seriesValueToPixel(0, QPointF(x, y)); };
    EXPECT_EQ(view.pointNear(0, pixel(0.0, 0.0)), 0);
    EXPECT_EQ(view.pointNear(0, pixel(0.3, 0.3)), 0);
    EXPECT_EQ(view.pointNear(0, pixel(0.8, 0.8)), 1);
    EXPECT_EQ(view.pointNear(0, pixel(1.9, 0.1)), 2);
    EXPECT_EQ(view.pointNear(0, pixel(1.2, -0.8)), 3);
    EXPECT_EQ(view.pointNear(0, pixel(0.0, 0.0) + QPointF(0, 3)), 0);
    EXPECT_EQ(view.pointNear(0, pixel(0.0, 0.0) + QPointF(0, 6)), -1);
    EXPECT_EQ(view.pointNear(0, pixel(0.0, 0.0) + QPointF(0, 6), 8.0), 0);
    EXPECT_EQ(view.pointNear(0, pixel(2.5, 1.5)), -1);
    EXPECT_EQ(view.pointNear(1, pixel(0.0, 0.0)), -1);

    s.setVisible(false);
    view.redrawNow();
    EXPECT_EQ(view.pointNear(0, pixel(0.0, 0.0)), -1);
}

// A long curve is drawn from an array of its own, not from QCustomPlot's records: a click on it still reaches
// the main window as a click on that curve, and one beside it does not.
TEST_F(ChartViewTest, AClickFindsALongCurve) {
    ChartSeries& s = content.addSeries();
    std::vector<double> xs(100000), ys(100000);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        xs[i] = static_cast<double>(i) * 1e-5;
        ys[i] = std::sin(static_cast<double>(i) * 1e-4);
    }
    s.setPoints(std::move(xs), std::move(ys));
    content.setAxisRange(ChartAxisId::Bottom, 0.0, 1.0);
    content.setAxisRange(ChartAxisId::Left, -1.5, 1.5);
    view.redrawNow();
    QCPCurve* curve = view.curveOf(0);
    ASSERT_NE(curve, nullptr);
    const QPointF on = view.seriesValueToPixel(0, QPointF(0.5, std::sin(5.0)));
    const double tolerance = view.plot()->selectionTolerance();
    const double near = curve->selectTest(on + QPointF(0, 2), false);
    EXPECT_GE(near, 0.0);
    EXPECT_LT(near, 3.0);
    const double beside = curve->selectTest(on + QPointF(0, 40), false);
    EXPECT_TRUE(beside < 0 || beside > tolerance) << beside;

    QSignalSpy clicks(view.plot(), &QCustomPlot::plottableClick);
    QTest::mouseClick(view.plot(), Qt::LeftButton, {}, (on + QPointF(0, 1)).toPoint());
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).value<QCPAbstractPlottable*>(), curve);
}

// The chart maps a long curve's points by the axis' own expression: the same bits as the axis gives,
// on horizontal and vertical, plain and inverted linear axes of any range, so that the cursor and the
// markers (which ask the axis) sit on the drawn line.
TEST_F(ChartViewTest, TheCurvesMappingIsTheAxisOwnToTheLastBit) {
    view.redrawNow();
    std::uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    };
    long differing = 0, compared = 0;
    for (int r = 0; r < 100; ++r) {
        const double lower = next() * std::pow(10.0, std::round(next() * 8));
        const double upper = lower + std::fabs(next()) * std::pow(10.0, std::round(next() * 8)) + 1e-12;
        for (QCPAxis* axis : {view.axisOf(ChartAxisId::Bottom), view.axisOf(ChartAxisId::Left)}) {
            axis->setRange(lower, upper);
            axis->setRangeReversed(r % 2 == 1);
            const AxisMapping mapping(*axis);
            for (int i = 0; i < 2000; ++i) {
                const double v = lower + (upper - lower) * (next() * 1.5 + 0.5);
                const double expected = axis->coordToPixel(v), got = mapping(v);
                ++compared;
                differing += std::memcmp(&expected, &got, sizeof(double)) != 0;
            }
        }
    }
    EXPECT_EQ(differing, 0) << "of " << compared;
}

TEST_F(ChartViewTest, TickLabelsUseTheAxisFormatAndIncrement) {
    content.addSeries().setPoints({0, 10}, {0, 0.002});
    content.editAxis(ChartAxisId::Left,
                     [](ChartAxis& axis) { axis.labelFormat = QStringLiteral("0.00E-0"); });
    content.editAxis(ChartAxisId::Bottom, [](ChartAxis& axis) { axis.increment = 0.25; });
    view.setTickLabelHook(ChartAxisId::Bottom,
                          [](double, const QString& label) { return label + QStringLiteral(" V"); });
    view.redrawNow();

    QCPAxis* left = view.axisOf(ChartAxisId::Left);
    const QVector<double> ticks = left->tickVector();
    const QVector<QString> labels = left->tickVectorLabels();
    ASSERT_GE(ticks.size(), 3);
    ASSERT_EQ(labels.size(), ticks.size());
    for (qsizetype i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(labels[i], formatAxisLabel(ticks[i], QStringLiteral("0.00E-0"))) << ticks[i];
    EXPECT_TRUE(labels.contains(QStringLiteral("1.00E-3")));

    QCPAxis* bottom = view.axisOf(ChartAxisId::Bottom);
    const QVector<double> bottomTicks = bottom->tickVector();
    ASSERT_GE(bottomTicks.size(), 3);
    // Forty steps of 0.25 do not fit 800 pixels: the step grows by a round multiple (2, 5, 10, 20, ...)
    // so that the labels stay on the chosen steps and read as round numbers.
    const double step = bottomTicks[1] - bottomTicks[0];
    EXPECT_GT(step, 0.25);
    const double multiple = step / 0.25;
    const double mantissa = multiple / std::pow(10.0, std::floor(std::log10(multiple) + 1e-9));
    EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                std::abs(mantissa - 5) < 1e-9)
        << "step " << step;
    for (const QString& label : bottom->tickVectorLabels())
        EXPECT_TRUE(label.endsWith(QStringLiteral(" V"))) << label.toStdString();
    EXPECT_EQ(bottom->tickVectorLabels().first(),
              formatAxisLabel(bottomTicks.first(), QString()) + QStringLiteral(" V"));
}

TEST_F(ChartViewTest, TextRowsTakeRoomOnlyWhenShown) {
    QCPLayoutGrid* layout = view.plot()->plotLayout();
    EXPECT_EQ(layout->rowCount(), 1);  // nothing but the plot area

    content.setTextLines(ChartTextId::Title, {QStringLiteral("Cyclic voltammetry")});
    content.setTextLines(ChartTextId::Foot, {QStringLiteral("Potential / V")});
    content.setTextLines(ChartTextId::SubFoot, {QStringLiteral("hidden")});
    content.setTextVisible(ChartTextId::SubFoot, false);
    view.redrawNow();
    ASSERT_EQ(layout->rowCount(), 3);
    EXPECT_EQ(layout->element(0, 0), view.textRowOf(ChartTextId::Title));
    EXPECT_EQ(layout->element(1, 0), view.plot()->axisRect());
    EXPECT_EQ(layout->element(2, 0), view.textRowOf(ChartTextId::Foot));
    EXPECT_FALSE(view.textRowOf(ChartTextId::SubFoot)->visible());

    QSignalSpy clicked(&view, &ChartView::textClicked);
    QTest::mouseClick(view.plot(), Qt::LeftButton, {}, view.textRowOf(ChartTextId::Title)->rect().center());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).value<ChartTextId>(), ChartTextId::Title);

    // A text placed by the user is drawn over the chart at its position instead of in a row.
    content.editText(ChartTextId::Foot, [](ChartText& text) {
        text.customPosition = true;
        text.left = 120;
        text.top = 200;
    });
    view.redrawNow();
    EXPECT_EQ(layout->rowCount(), 2);
    EXPECT_FALSE(view.textRowOf(ChartTextId::Foot)->visible());
    QCPItemText* placed = nullptr;
    for (int i = 0; i < view.plot()->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPItemText*>(view.plot()->item(i)); item && item->visible())
            placed = item;
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->text(), QStringLiteral("Potential / V"));
    EXPECT_EQ(placed->position->pixelPosition(), QPointF(120, 200));
    clicked.clear();
    QTest::mouseClick(view.plot(), Qt::LeftButton, {}, QPoint(125, 205));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).value<ChartTextId>(), ChartTextId::Foot);
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// A long curve is drawn from a few points per pixel column; the picture must be the one the full curve
// gives, on every kind of key axis. The reference draws the same points as curves short enough to be
// drawn point by point, each starting where the last one ended.
TEST(ChartViewDecimation, ALongCurveLooksAsItsEveryPointWouldDraw) {
    constexpr int kPoints = 120000;
    constexpr int kPiece = 15000;
    const struct Case {
        const char* name;
        bool logarithmic, inverted;
        double low, high;  // of the bottom axis; a zoom shows only part of the curve
    } cases[] = {
        {"linear", false, false, -1.1, 1.1},
        {"zoomed in", false, false, -0.3, 0.4},
        {"inverted", false, true, -1.1, 1.1},
        {"logarithmic", true, false, 0.08, 12.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> xs(kPoints), ys(kPoints);
        for (int i = 0; i < kPoints; ++i) {
            // Back and forth in x, as a cyclic sweep goes, with a gap of NaN in the middle.
            const double phase = std::fmod(i / 40000.0, 1.0);
            const double x = phase < 0.5 ? -1 + 4 * phase : 3 - 4 * phase;
            xs[static_cast<std::size_t>(i)] = c.logarithmic ? std::pow(10.0, x) : x;
            ys[static_cast<std::size_t>(i)] = std::sin(i * 0.013) + 0.3 * std::sin(i * 1.7);
            if (i > 60000 && i < 60100) ys[static_cast<std::size_t>(i)] = std::nan("");
        }
        const auto picture = [&](bool pieces) {
            ChartContent content;
            if (!pieces) {
                content.addSeries(QStringLiteral("all")).setPoints(xs, ys);
            } else {
                for (int from = 0; from < kPoints - 1; from += kPiece) {
                    const int to = std::min(kPoints, from + kPiece + 1);
                    content.addSeries(QStringLiteral("piece"))
                        .setPoints(std::vector<double>(xs.begin() + from, xs.begin() + to),
                                   std::vector<double>(ys.begin() + from, ys.begin() + to));
                }
                for (int i = 0; i < content.seriesCount(); ++i) content.series(i).setColor(seriesColor(0));
            }
            content.series(0).setColor(seriesColor(0));
            content.setLegendVisible(false);
            content.editAxis(ChartAxisId::Bottom, [&c](ChartAxis& a) {
                a.logarithmic = c.logarithmic;
                a.inverted = c.inverted;
            });
            content.setAxisRange(ChartAxisId::Bottom, c.low, c.high);
            content.setAxisRange(ChartAxisId::Left, -1.5, 1.5);
            ChartView view;
            view.resize(640, 480);
            view.setContent(&content);
            view.redrawNow();
            // As on screen: what the plot drew into its buffers. (An export redraws with the painter set up
            // for a file, where QCustomPlot joins the points of a short curve by other rules.)
            QImage image = view.plot()->grab().toImage();
            view.setContent(nullptr);
            return image;
        };
        const QImage decimated = picture(false);
        const QImage reference = picture(true);
        ASSERT_EQ(decimated.size(), reference.size());
        const auto inked = [](const QImage& image, int x, int y) {
            return x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
                   image.pixel(x, y) != qRgb(255, 255, 255);
        };
        // A pixel inked in one picture and not in the other is a fault when nothing within a pixel of it
        // is inked in the other either: a spike, a gap or a piece of line one of them lacks.
        const auto strays = [&](const QImage& from, const QImage& in) {
            int count = 0;
            for (int y = 0; y < from.height(); ++y)
                for (int x = 0; x < from.width(); ++x) {
                    if (!inked(from, x, y) || inked(in, x, y)) continue;
                    bool near = false;
                    for (int dy = -1; dy <= 1 && !near; ++dy)
                        for (int dx = -1; dx <= 1 && !near; ++dx) near = inked(in, x + dx, y + dy);
                    if (!near) ++count;
                }
            return count;
        };
        int inkedReference = 0, inkedDecimated = 0;
        for (int y = 0; y < reference.height(); ++y)
            for (int x = 0; x < reference.width(); ++x) {
                inkedReference += inked(reference, x, y);
                inkedDecimated += inked(decimated, x, y);
            }
        ASSERT_GT(inkedReference, 10000);
        // Points joined in another order inside a pixel column, and a long curve drawn into pixels by
        // rules of its own, may move ink by a pixel; none may appear or go missing.
        EXPECT_LT(strays(reference, decimated), inkedReference / 5000) << "of the full curve, missing";
        EXPECT_LT(strays(decimated, reference), inkedReference / 5000) << "not in the full curve";
        EXPECT_NEAR(inkedDecimated, inkedReference, inkedReference / 100);
    }
}

TEST(AfterDrawPlaces, TheTextsStandInsideThePlotAreaAndTheLegendInItsCorner) {
    struct Case {
        QRect plot;
        QSize subTitle, subFoot, legend;
        AfterDrawPlaces want;
    };
    const Case cases[] = {
        // A summary of 3 lines over a peak list of 2: the summary ends where the list begins.
        {QRect(60, 30, 700, 500),
         QSize(200, 60),
         QSize(150, 40),
         QSize(90, 50),
         {QPoint(65, 424), QPoint(604, 484), QPoint(659, 35)}},
        // No peaks: the sub-foot counts 1 pixel, so the summary ends 6 pixels above the bottom line.
        {QRect(60, 30, 700, 500),
         QSize(200, 60),
         QSize(),
         QSize(90, 50),
         {QPoint(65, 463), QPoint(753, 523), QPoint(659, 35)}},
        {QRect(0, 0, 100, 100),
         QSize(10, 10),
         QSize(0, 0),
         QSize(0, 0),
         {QPoint(5, 83), QPoint(93, 93), QPoint(89, 5)}},
    };
    for (const Case& c : cases) {
        const AfterDrawPlaces got = afterDrawPlaces(c.plot, c.subTitle, c.subFoot, c.legend);
        EXPECT_EQ(got.subTitle, c.want.subTitle);
        EXPECT_EQ(got.subFoot, c.want.subFoot);
        EXPECT_EQ(got.legend, c.want.legend);
    }
}

// The main chart's texts, placed after drawing: the summary and the peak list inside the plot area,
// clear of the axes' tick labels (which lie outside it), whatever the chart's size, and the same in a
// picture of another size than the screen's.
TEST_F(ChartViewTest, AfterDrawPlacementPutsTheTextsInsideThePlotArea) {
    addLine(QStringLiteral("I"), 100);
    content.setTextLines(ChartTextId::SubTitle,
                         {QStringLiteral("Time:1/2/24 10:11:12"), QStringLiteral("Experiment Type:CV"),
                          QStringLiteral("Scan Rate:100mV/s")});
    content.editText(ChartTextId::SubTitle, [](ChartText& text) {
        // Where the design put it: over the left axis's labels once the axis takes its room.
        text.customPosition = true;
        text.left = 20;
        text.top = 55;
        text.color = QColor(255, 0, 255);
    });
    content.setTextLines(ChartTextId::SubFoot, {QStringLiteral("PeakA[0,0]:X=0.2150; Y=2.5000"),
                                                QStringLiteral("PeakC[1,0]:X=0.1500; Y=-1.2000")});
    view.setAfterDrawPlacement(true);
    for (QSize size : {QSize(800, 600), QSize(500, 360), QSize(1200, 900)}) {
        SCOPED_TRACE(size.width());
        view.resize(size);
        view.redrawNow();
        const QRect area = view.plotArea();
        const QRect subTitle = view.textRect(ChartTextId::SubTitle);
        const QRect subFoot = view.textRect(ChartTextId::SubFoot);
        const QRect legend = view.plot()->legend->outerRect();
        ASSERT_FALSE(subTitle.isEmpty());
        ASSERT_FALSE(subFoot.isEmpty());
        const AfterDrawPlaces want = afterDrawPlaces(area, subTitle.size(), subFoot.size(), legend.size());
        EXPECT_EQ(subTitle.topLeft(), want.subTitle);
        EXPECT_EQ(subFoot.topLeft(), want.subFoot);
        EXPECT_EQ(legend.topLeft(), want.legend);
        // Inside the plot area: the left axis's labels are left of it, the bottom axis's below it.
        EXPECT_TRUE(area.contains(subTitle)) << subTitle.x() << "," << subTitle.y();
        EXPECT_TRUE(area.contains(subFoot));
        EXPECT_TRUE(area.contains(legend));
        EXPECT_GT(subTitle.left(), view.axisOf(ChartAxisId::Left)->axisRect()->left());
        EXPECT_FALSE(subTitle.intersects(subFoot));
        // Three lines, one under the other.
        EXPECT_GE(subTitle.height(), 3 * QFontMetrics(toQFont(content.subTitle().font)).height());
    }

    // A picture of another size places the summary for its own plot area.
    view.resize(1200, 900);
    view.redrawNow();
    const QRect atPictureSize = view.textRect(ChartTextId::SubTitle);
    view.resize(800, 600);
    view.redrawNow();
    const QImage picture = view.toImage(QSize(1200, 900)).convertToFormat(QImage::Format_RGB32);
    QRect ink;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            if (qRed(c) > 150 && qBlue(c) > 150 && qGreen(c) < 100) ink |= QRect(x, y, 1, 1);
        }
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(atPictureSize.adjusted(-1, -1, 1, 1).contains(ink))
        << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
    // The screen's places come back after the picture.
    view.redrawNow();
    EXPECT_EQ(
        view.textRect(ChartTextId::SubTitle).topLeft(),
        afterDrawPlaces(view.plotArea(), view.textRect(ChartTextId::SubTitle).size(),
                        view.textRect(ChartTextId::SubFoot).size(), view.plot()->legend->outerRect().size())
            .subTitle);

    // Off again: the summary goes back to the position it holds.
    view.setAfterDrawPlacement(false);
    view.redrawNow();
    EXPECT_EQ(view.textRect(ChartTextId::SubTitle).topLeft(), QPoint(20, 55));
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// The long curve's picture against every one of its points drawn into the plot area's pixels, one
// pixel for another: the few points a pixel column keeps must ink exactly what all of them would.
class LongCurvePicture : public ::testing::Test {
protected:
    struct Axes {
        bool keyLog = false, valueLog = false, inverted = false;
        double left = -1.1, right = 1.1, bottom = -1.5, top = 1.5;
    };

    void SetUp() override {
        view.resize(640, 480);
        content.setLegendVisible(false);
        for (int i = 0; i < kChartAxisCount; ++i)
            content.editAxis(static_cast<ChartAxisId>(i), [](ChartAxis& a) { a.gridVisible = false; });
        view.setContent(&content);
        // Tick marks go outwards, so that nothing but the curve inks the plot area.
        for (QCPAxis* axis : view.plot()->axisRect()->axes()) {
            axis->setTickLength(0, 5);
            axis->setSubTickLength(0, 3);
        }
    }
    void TearDown() override { view.setContent(nullptr); }

    void setAxes(const Axes& axes) {
        content.editAxis(ChartAxisId::Bottom, [&](ChartAxis& a) {
            a.logarithmic = axes.keyLog;
            a.inverted = axes.inverted;
        });
        content.editAxis(ChartAxisId::Left, [&](ChartAxis& a) {
            a.logarithmic = axes.valueLog;
            a.inverted = axes.inverted;
        });
        content.setAxisRange(ChartAxisId::Bottom, axes.left, axes.right);
        content.setAxisRange(ChartAxisId::Left, axes.bottom, axes.top);
    }

    // Pixels of the plot area (less its outermost ring, where the axes' lines go) that differ between
    // the chart as drawn and every point of series 0 drawn in turn; the first few are described.
    // With `pending` false the chart is replotted as QCustomPlot replots on its own (a resize, a
    // drag), before the view has taken in the content's latest changes.
    int mismatches(std::string* where, bool pending = true) {
        if (pending)
            view.redrawNow();
        else
            view.plot()->replot(QCustomPlot::rpImmediateRefresh);
        const QImage shown = view.plot()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect area = view.plotArea();
        const ChartSeries& s = content.series(0);
        QVector<QPointF> points;
        points.reserve(s.count());
        for (qsizetype i = 0; i < s.count(); ++i) {
            const bool finite = std::isfinite(s.x(i)) && std::isfinite(s.y(i));
            points.append(finite ? view.seriesValueToPixel(0, QPointF(s.x(i), s.y(i)))
                                 : QPointF(std::nan(""), std::nan("")));
        }
        QImage every(area.size(), QImage::Format_ARGB32_Premultiplied);
        every.fill(Qt::transparent);
        rasterisePolyline(every, points, area.topLeft(), s.color().rgba());
        const QRgb ink = s.color().rgb();
        int count = 0, inked = 0;
        for (int y = 1; y + 1 < area.height(); ++y)
            for (int x = 1; x + 1 < area.width(); ++x) {
                const bool full = qAlpha(every.pixel(x, y)) != 0;
                const bool drawn = shown.pixel(area.left() + x, area.top() + y) == ink;
                inked += full;
                if (full == drawn) continue;
                if (++count <= 5)
                    *where +=
                        " (" + std::to_string(x) + "," + std::to_string(y) + (full ? " missing)" : " extra)");
            }
        EXPECT_GT(inked, 500) << "the curve hardly shows: the case tests nothing";
        return count;
    }

    ChartContent content;
    ChartView view;
};

TEST_F(LongCurvePicture, KeepsEveryPixelOfTheFullCurve) {
    constexpr int kPoints = 200000;
    // Back and forth in x between -1 and 1, `cycles` times over the curve.
    const auto sweep = [](int i, double cycles) {
        const double phase = std::fmod(i * cycles / kPoints, 1.0);
        return phase < 0.5 ? -1 + 4 * phase : 3 - 4 * phase;
    };
    const struct Case {
        const char* name;
        Axes axes;
        double (*x)(int, double (*)(int, double));
        double (*y)(int);
    } cases[] = {
        {"spikes one point wide, some beyond the area",
         {},
         [](int i, auto s) { return s(i, 2); },
         [](int i) { return i % 7919 == 0 ? (i % 3 ? 1.3 : -9.0) : 0.1 * std::sin(i * 1e-4); }},
        {"fifty cycles revisiting every column",
         {},
         [](int i, auto s) { return s(i, 50); },
         [](int i) { return std::sin(i * 0.013) + 0.3 * std::sin(i * 1.7); }},
        {"gaps of NaN, lone points between them",
         {},
         [](int i, auto s) {
             if (i % 1000 == 500 || (i > 100000 && i < 100050)) return std::nan("");
             return s(i, 3);
         },
         [](int i) {
             const int r = i % 4001;
             if (r == 7 || r == 9 || r == 11 || (r >= 32 && r < 48)) return std::nan("");  // lone points
             return 0.5 * std::sin(i * 0.001);
         }},
        {"a long hold at one potential",
         {},
         [](int i, auto s) { return i > 40000 && i < 160000 ? 0.25 : s(i, 4); },
         [](int i) { return std::exp(-i * 1e-5) * std::sin(i * 0.3); }},
        {"a staircase whose steps of thousands of points alternate in length",
         {},
         [](int i, auto) {
             const int step = 2 * (i / 10200) + (i % 10200 >= 6000 ? 1 : 0);
             return -1.0 + 0.05 * step;
         },
         [](int i) { return 0.8 * std::sin(i * 0.37) * std::sin(i * 3e-5); }},
        {"zoomed in, most points beyond the area",
         {false, false, false, -0.21, 0.13, -0.4, 0.35},
         [](int i, auto s) { return s(i, 10); },
         [](int i) { return std::sin(i * 0.002) + 0.05 * std::sin(i * 2.1); }},
        {"inverted axes",
         {false, false, true},
         [](int i, auto s) { return s(i, 7); },
         [](int i) { return std::sin(i * 0.0007) * std::cos(i * 0.9); }},
        {"logarithmic key axis",
         {true, false, false, 0.08, 12.0},
         [](int i, auto s) { return std::pow(10.0, s(i, 5)); },
         [](int i) { return std::sin(i * 0.013) + 0.3 * std::sin(i * 1.7); }},
        {"logarithmic value axis",
         {false, true, false, -1.1, 1.1, 1e-9, 1e-3},
         [](int i, auto s) { return s(i, 6); },
         [](int i) { return std::pow(10.0, -6 + 2.5 * std::sin(i * 0.0011) + 0.2 * std::sin(i * 1.3)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        content.removeAllSeries();
        std::vector<double> xs(kPoints), ys(kPoints);
        for (int i = 0; i < kPoints; ++i) {
            xs[static_cast<std::size_t>(i)] = c.x(i, +sweep);
            ys[static_cast<std::size_t>(i)] = c.y(i);
        }
        content.addSeries(QStringLiteral("run")).setPoints(std::move(xs), std::move(ys));
        setAxes(c.axes);
        std::string where;
        EXPECT_EQ(mismatches(&where), 0) << where;
    }
}

// A live run appends a tick's points at a time: the picture stays the full curve's at every tick, from
// the summary grown with the curve (also across the point count where the summary starts to be used).
TEST_F(LongCurvePicture, StaysExactWhilePointsAreAppended) {
    setAxes({});
    ChartSeries& s = content.addSeries(QStringLiteral("live"));
    std::vector<double> xs, ys;
    int next = 0;
    for (const int until : {15000, 20001, 20017, 47113, 90000, 150001}) {
        xs.clear();
        ys.clear();
        for (; next < until; ++next) {
            const double phase = std::fmod(next / 30000.0, 1.0);
            xs.push_back(phase < 0.5 ? -1 + 4 * phase : 3 - 4 * phase);
            ys.push_back(next % 5003 == 0 ? 1.4 : std::sin(next * 0.01) * 0.8);
        }
        s.appendPoints(xs, ys);
        // Short curves are drawn by QCustomPlot's painter, which rounds lines by rules of its own.
        if (until <= 20000) {
            view.redrawNow();
            continue;
        }
        SCOPED_TRACE(until);
        std::string where;
        EXPECT_EQ(mismatches(&where), 0) << where;
    }
    EXPECT_EQ(view.statistics().curveRebuilds, 1) << "the appended points rebuilt the curve";
}

// A long curve is drawn from its series' own arrays: a replot that comes before the view has taken in
// a change of the points (fewer of them, one moved) draws the points as they are, never a summary of
// those that were there (or memory beyond the series' end).
TEST_F(LongCurvePicture, AReplotBeforeTheViewCatchesUpDrawsThePointsAsTheyAre) {
    setAxes({});
    ChartSeries& s = content.addSeries(QStringLiteral("run"));
    const auto fill = [&s](int count, double frequency) {
        std::vector<double> xs, ys;
        for (int i = 0; i < count; ++i) {
            const double phase = std::fmod(i / 25000.0, 1.0);
            xs.push_back(phase < 0.5 ? -1 + 4 * phase : 3 - 4 * phase);
            ys.push_back(std::sin(i * frequency) * 0.8);
        }
        s.setPoints(xs, ys);
    };
    fill(120000, 0.01);
    view.redrawNow();
    std::string where;
    fill(60000, 0.003);
    EXPECT_EQ(mismatches(&where, false), 0) << "fewer points:" << where;
    view.redrawNow();
    s.setXY(30000, 0.2, 1.5);
    where.clear();
    EXPECT_EQ(mismatches(&where, false), 0) << "a point moved:" << where;
    // The content copied over from another: its series are new objects, the old ones gone.
    view.redrawNow();
    ChartContent other;
    other.copyFrom(content);
    ChartSeries& copied = other.series(0);
    std::vector<double> xs(copied.xValues().begin(), copied.xValues().end());
    std::vector<double> ys(copied.yValues().begin(), copied.yValues().end());
    for (double& y : ys) y = -y;
    copied.setPoints(xs, ys);
    content.copyFrom(other);
    where.clear();
    EXPECT_EQ(mismatches(&where, false), 0) << "the content copied over:" << where;
}

}  // namespace
}  // namespace halvex

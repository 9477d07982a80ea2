/*
 * Exercises the chart model: series of points, axes, texts and legend held by one ChartContent,
 * which reports edits through signals. Many tests attach a Recorder to the content, make edits and
 * compare the lines it collected, so both the kind and the order of notifications are part of what
 * is checked. The others read state back, above all the ranges derived from the points: dataRange
 * covers what is drawn, and effectiveRange turns that into axis limits or falls back to the manual
 * ones.
 */
#include "platform/chart/chart_content.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace halvex {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The notifications a content sent, in order, as readable lines.
class Recorder {
public:
    // Events are recorded from this moment on, so tests add their starting points and series first
    // when those should not appear in the list. The connections use context_ as receiver and end
    // with it; being declared after events, it is destroyed before the list the lambdas write to.
    explicit Recorder(ChartContent& content) {
        QObject::connect(&content, &ChartContent::contentChanged, &context_, [this](ChartContent::Change kind) {
            events.push_back("changed " + std::to_string(static_cast<int>(kind)));
        });
        QObject::connect(&content, &ChartContent::pointsAppended, &context_, [this](int s, qsizetype first) {
            events.push_back("appended " + std::to_string(s) + " from " + std::to_string(first));
        });
        QObject::connect(&content, &ChartContent::pointsReset, &context_,
                         [this](int s) { events.push_back("reset " + std::to_string(s)); });
        QObject::connect(&content, &ChartContent::seriesAdded, &context_,
                         [this](int s) { events.push_back("added " + std::to_string(s)); });
        QObject::connect(&content, &ChartContent::seriesRemoved, &context_,
                         [this](int s) { events.push_back("removed " + std::to_string(s)); });
    }
    // Empties the list as it returns it, so the next check sees only what happened since this one.
    std::vector<std::string> take() { return std::exchange(events, {}); }
    std::vector<std::string> events;

private:
    QObject context_;
};

// Builds the text from the enumerator in the same way as the recorder, so expectations do not
// depend on the numeric values of Change.
std::string changed(ChartContent::Change kind) { return "changed " + std::to_string(static_cast<int>(kind)); }

TEST(ChartContent, PointEditsSendAppendOrReset) {
    ChartContent content;
    Recorder rec(content);
    ChartSeries& s = content.addSeries(QStringLiteral("I"));
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"added 0"}));

    EXPECT_EQ(s.addXY(0.1, 1.0), 0);
    EXPECT_EQ(s.addXY(0.2, 2.0), 1);
    const std::vector<double> xs{0.3, 0.4, 0.5}, ys{3.0, 4.0, 5.0};
    EXPECT_TRUE(s.appendPoints(xs, ys));
    // The number after "from" is the index of the first new point. The three points added by
    // appendPoints share one notification, starting at index 2.
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"appended 0 from 0", "appended 0 from 1", "appended 0 from 2"}));
    EXPECT_EQ(s.count(), 5);

    // Refused edits change nothing and tell nobody.
    const std::vector<double> two{1.0, 2.0};
    EXPECT_FALSE(s.appendPoints(xs, two));
    EXPECT_FALSE(s.setPoints({1.0}, {}));
    EXPECT_FALSE(s.setXY(5, 0, 0));
    EXPECT_FALSE(s.setXY(-1, 0, 0));
    EXPECT_FALSE(s.deletePoint(5));
    // Appending nothing is a success, unlike the refused edits above, but it is just as silent.
    EXPECT_TRUE(s.appendPoints({}, {}));
    EXPECT_TRUE(rec.take().empty());
    EXPECT_EQ(s.count(), 5);
    // Reading outside the points gives NaN rather than failing, on either side of the valid
    // indexes.
    EXPECT_TRUE(std::isnan(s.x(5)));
    EXPECT_TRUE(std::isnan(s.y(-1)));

    EXPECT_TRUE(s.setXY(1, 0.25, 2.5));
    EXPECT_TRUE(s.deletePoint(0));
    EXPECT_TRUE(s.setPoints({1.0, 2.0}, {3.0, 4.0}));
    s.clear();
    s.clear();  // already empty: nothing to tell
    // One reset each for setXY, deletePoint, setPoints and the first clear: an edit that is not a
    // pure append makes listeners reload the series.
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"reset 0", "reset 0", "reset 0", "reset 0"}));
    EXPECT_TRUE(s.isEmpty());
}

TEST(ChartContent, UpdateBlockGathersNotificationsUntilTheOuterBlockEnds) {
    ChartContent content;
    ChartSeries& a = content.addSeries();
    ChartSeries& b = content.addSeries();
    ChartSeries& c = content.addSeries();
    // This point exists before the recorder, which is why the appends inside the block are
    // reported from index 1 and not 0.
    a.addXY(0, 0);
    Recorder rec(content);
    {
        ChartContent::UpdateBlock outer(content);
        {
            ChartContent::UpdateBlock inner(content);
            for (int i = 0; i < 1000; ++i) a.addXY(i, i);
            b.addXY(1, 1);
            b.setXY(0, 2, 2);  // an edit after an append: the series must be rebuilt
            b.addXY(3, 3);
            a.setColor(Qt::red);
            a.setTitle(QStringLiteral("x"));
            content.setTextLines(ChartTextId::Title, {QStringLiteral("CV")});
        }
        // Closing the inner block releases nothing while the outer one is still open.
        EXPECT_TRUE(rec.events.empty());
        c.setPenWidth(3);
    }
    // The 1000 appends merge into one notification with the lowest new index, and the reset of
    // series 1 swallows the appends around it. Points come before the format changes, and these
    // have an order of their own: Texts precedes SeriesFormat although the colour was set before
    // the title lines.
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"appended 0 from 1", "reset 1",
                                                    changed(ChartContent::Change::Texts),
                                                    changed(ChartContent::Change::SeriesFormat)}));

    // A block that replaces everything sends one All and nothing else.
    ChartContent other;
    other.addSeries().addXY(1, 2);
    {
        ChartContent::UpdateBlock block(content);
        a.addXY(5, 5);
        content.setLegendVisible(false);
        content.copyFrom(other);
    }
    // The append and the legend change made earlier in the block are dropped, because All already
    // tells listeners to reload everything.
    EXPECT_EQ(rec.take(), (std::vector<std::string>{changed(ChartContent::Change::All)}));
}

TEST(ChartContent, DataRangeCoversVisibleSeriesOfTheAxis) {
    ChartContent content;
    EXPECT_FALSE(content.dataRange(ChartAxisId::Left).has_value());

    ChartSeries& a = content.addSeries();
    a.setPoints({-1.0, 0.5, 2.0, kNaN}, {-3.0, 10.0, 0.001, 100.0});
    ChartSeries& hidden = content.addSeries();
    hidden.setPoints({-50.0}, {1000.0});
    hidden.setVisible(false);
    ChartSeries& right = content.addSeries();
    right.setPoints({5.0, 6.0}, {7.0, 8.0});
    ASSERT_TRUE(right.setAxes(ChartAxisId::Bottom, ChartAxisId::Right));
    // The first argument must be a horizontal axis and the second a vertical one, so Left is
    // refused for x and Bottom for y.
    EXPECT_FALSE(right.setAxes(ChartAxisId::Left, ChartAxisId::Right));
    EXPECT_FALSE(right.setAxes(ChartAxisId::Top, ChartAxisId::Bottom));

    // The point with a NaN is not drawn, so its finite value must not stretch the axis either.
    EXPECT_EQ(content.dataRange(ChartAxisId::Left), (ChartRange{-3.0, 10.0}));
    // Series a and right share the bottom axis, so their x values combine: -1 from a, 6 from
    // right. The -50 of the hidden series is left out.
    EXPECT_EQ(content.dataRange(ChartAxisId::Bottom), (ChartRange{-1.0, 6.0}));
    EXPECT_EQ(content.dataRange(ChartAxisId::Right), (ChartRange{7.0, 8.0}));
    EXPECT_FALSE(content.dataRange(ChartAxisId::Top).has_value());

    content.editAxis(ChartAxisId::Left, [](ChartAxis& axis) { axis.logarithmic = true; });
    // A logarithmic axis can show only values above 0, so -3 drops out and 0.001 becomes the
    // minimum.
    EXPECT_EQ(content.dataRange(ChartAxisId::Left), (ChartRange{0.001, 10.0}));

    // The cached extent follows edits that shrink it.
    ASSERT_TRUE(a.deletePoint(1));
    // Deleting index 1 removed the y value 10. Of what is left, -3 is not positive and 100 belongs
    // to the NaN point, so 0.001 is both ends.
    EXPECT_EQ(content.dataRange(ChartAxisId::Left), (ChartRange{0.001, 0.001}));
    const ChartRange decades = content.effectiveRange(ChartAxisId::Left);
    // A single value on a logarithmic axis is widened by one decade each way: 0.001 gives 0.0001
    // to 0.01.
    EXPECT_DOUBLE_EQ(decades.minimum, 0.0001);
    EXPECT_DOUBLE_EQ(decades.maximum, 0.01);
    a.clear();
    EXPECT_FALSE(content.dataRange(ChartAxisId::Left).has_value());
}

// On a linear axis a lone value is widened by a tenth of its size on both sides, so 5 gives 4.5 to
// 5.5 and -2 gives -2.2 to -1.8. Zero has no size to take a tenth of and gets -1 to 1. A manual
// range that is not finite becomes 0 to 1.
TEST(ChartContent, EffectiveRangeWidensASingleValueAndFallsBackToTheManualRange) {
    const struct {
        std::vector<double> ys;
        bool automatic;
        bool logarithmic;
        ChartRange manual;
        ChartRange expected;
    } cases[] = {
        {{1.0, 4.0}, true, false, {0, 1}, {1.0, 4.0}},
        {{5.0}, true, false, {0, 1}, {4.5, 5.5}},
        {{-2.0, -2.0}, true, false, {0, 1}, {-2.2, -1.8}},
        {{0.0}, true, false, {0, 1}, {-1.0, 1.0}},
        {{10.0}, true, true, {0, 1}, {1.0, 100.0}},
        {{-1.0, 0.0}, true, true, {0.1, 1000.0}, {0.1, 1000.0}},  // nothing above 0 on a log axis
        {{}, true, false, {3.0, -3.0}, {-3.0, 3.0}},               // no data: manual, put in order
        {{1.0, 4.0}, false, false, {-5.0, 5.0}, {-5.0, 5.0}},
        {{}, false, false, {kNaN, 1.0}, {0.0, 1.0}},
    };
    for (const auto& c : cases) {
        ChartContent content;
        // The x values are all 1.0 because only the left axis is examined; they just have to match
        // the y values in number.
        content.addSeries().setPoints(std::vector<double>(c.ys.size(), 1.0), c.ys);
        content.editAxis(ChartAxisId::Left, [&](ChartAxis& axis) {
            axis.automatic = c.automatic;
            axis.logarithmic = c.logarithmic;
            axis.minimum = c.manual.minimum;
            axis.maximum = c.manual.maximum;
        });
        const ChartRange r = content.effectiveRange(ChartAxisId::Left);
        EXPECT_DOUBLE_EQ(r.minimum, c.expected.minimum) << c.ys.size() << " values, log " << c.logarithmic;
        EXPECT_DOUBLE_EQ(r.maximum, c.expected.maximum) << c.ys.size() << " values, log " << c.logarithmic;
    }

    ChartContent content;
    content.addSeries().addXY(1, 2);
    content.setAxisRange(ChartAxisId::Left, 9.0, 7.0);
    // Setting a range also switches the axis to manual. The limits may come in reverse, as 9 and 7
    // do here, and are put in order when read.
    EXPECT_FALSE(content.leftAxis().automatic);
    EXPECT_EQ(content.effectiveRange(ChartAxisId::Left), (ChartRange{7.0, 9.0}));
    content.setAxisAutomatic(ChartAxisId::Left, true);
    EXPECT_DOUBLE_EQ(content.effectiveRange(ChartAxisId::Left).minimum, 1.8);
    EXPECT_DOUBLE_EQ(content.effectiveRange(ChartAxisId::Left).maximum, 2.2);
}

TEST(ChartContent, CopyFromMakesAnEqualIndependentContent) {
    ChartContent source;
    source.setTextLines(ChartTextId::Title, {QStringLiteral("Cyclic voltammetry"), QStringLiteral("scan 2")});
    source.setAxisRange(ChartAxisId::Bottom, -0.5, 0.8);
    source.editAxis(ChartAxisId::Left, [](ChartAxis& axis) { axis.labelFormat = QStringLiteral("0.00E-0"); });
    ChartLegend legend = source.legend();
    legend.checkBoxes = true;
    source.setLegend(legend);
    ChartSeries& s = source.addSeries(QStringLiteral("forward"));
    s.setPoints({0.1, 0.2, kNaN}, {1e-6, 2e-6, 3e-6});
    s.setPenWidth(2);
    source.addSeries(QStringLiteral("reverse")).addXY(0.3, -1e-6);

    ChartContent copy;
    copy.addSeries(QStringLiteral("old"));
    Recorder rec(copy);
    copy.copyFrom(source);
    // The old series is replaced without any removed or added signal; the single All stands for
    // the whole exchange.
    EXPECT_EQ(rec.take(), (std::vector<std::string>{changed(ChartContent::Change::All)}));
    EXPECT_TRUE(copy.equals(source));  // NaN points compare equal
    EXPECT_TRUE(source.equals(copy));
    ASSERT_EQ(copy.seriesCount(), 2);
    // The copied series must belong to the copy. If they still pointed to the source, their edits
    // would be reported by the wrong content.
    EXPECT_EQ(copy.series(1).content(), &copy);
    EXPECT_EQ(copy.series(1).index(), 1);
    EXPECT_EQ(copy.indexOf(&copy.series(1)), 1);
    EXPECT_EQ(copy.indexOf(&source.series(1)), -1);
    // The y value 3e-6 is absent because its x is NaN; the lower end comes from the second series.
    EXPECT_EQ(copy.dataRange(ChartAxisId::Left), (ChartRange{-1e-6, 2e-6}));

    copy.copyFrom(copy);
    // Copying a content onto itself must neither lose its series nor send anything.
    EXPECT_TRUE(rec.take().empty());

    // Every kind of difference is seen, and the source never follows the copy.
    copy.series(0).setXY(0, 0.1, 1.5e-6);
    // Each round changes one thing and then copies the source again, so every inequality comes
    // from that single difference.
    EXPECT_FALSE(copy.equals(source));
    EXPECT_EQ(source.series(0).y(0), 1e-6);
    copy.copyFrom(source);
    copy.series(1).setTitle(QStringLiteral("other"));
    EXPECT_FALSE(copy.equals(source));
    copy.copyFrom(source);
    copy.setTextVisible(ChartTextId::Foot, false);
    EXPECT_FALSE(copy.equals(source));
    copy.copyFrom(source);
    copy.removeSeries(1);
    EXPECT_FALSE(copy.equals(source));
}

TEST(ChartContent, RemovingSeriesRenumbersTheRest) {
    ChartContent content;
    for (const char* title : {"a", "b", "c", "d"}) content.addSeries(QString::fromLatin1(title));
    Recorder rec(content);
    EXPECT_FALSE(content.removeSeries(4));
    EXPECT_FALSE(content.removeSeries(-1));
    EXPECT_TRUE(rec.events.empty());

    ASSERT_TRUE(content.removeSeries(1));
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"removed 1"}));
    ASSERT_EQ(content.seriesCount(), 3);
    EXPECT_EQ(content.series(1).title(), QStringLiteral("c"));
    EXPECT_EQ(content.series(1).index(), 1);
    EXPECT_EQ(content.series(2).index(), 2);
    EXPECT_EQ(content.seriesAt(3), nullptr);

    // Signals carry the new index of a renumbered series.
    content.series(2).addXY(1, 1);
    // This is series "d", which had index 3 until "b" was removed.
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"appended 2 from 0"}));

    content.removeAllSeries();
    // Series go from the last to the first, so no remaining series is renumbered on the way and
    // each index is the one the series had.
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"removed 2", "removed 1", "removed 0"}));
    EXPECT_EQ(content.seriesCount(), 0);
}

TEST(ChartContent, SeriesTakeThePaletteColourOfTheirIndex) {
    ChartContent content;
    for (int i = 0; i < kSeriesPaletteSize + 2; ++i) content.addSeries();
    EXPECT_EQ(content.series(0).colorRgb(), 0x1F77B4u);
    EXPECT_EQ(content.series(1).colorRgb(), 0xD62728u);
    // The palette starts over after its last colour, and index -3 below yields the first colour
    // instead of reading outside it.
    EXPECT_EQ(content.series(kSeriesPaletteSize).color(), content.series(0).color());
    EXPECT_EQ(content.series(kSeriesPaletteSize + 1).color(), content.series(1).color());
    EXPECT_EQ(seriesColor(-3), seriesColor(0));
}

TEST(ChartContent, WebThemeTellsEachKindOnceWithoutTouchingPoints) {
    ChartContent content;
    ChartSeries& s = content.addSeries();
    s.addXY(1, 1);
    // Black gives the theme a colour to replace; afterwards the series must be back at the palette
    // colour of its index.
    s.setColor(Qt::black);
    Recorder rec(content);
    content.applyWebTheme();
    // The exact list also shows that no appended or reset line is sent, so listeners need not
    // reload the points.
    EXPECT_EQ(rec.take(), (std::vector<std::string>{changed(ChartContent::Change::Texts),
                                                    changed(ChartContent::Change::Axes),
                                                    changed(ChartContent::Change::Legend),
                                                    changed(ChartContent::Change::Background),
                                                    changed(ChartContent::Change::SeriesFormat)}));
    EXPECT_EQ(s.color(), seriesColor(0));
    EXPECT_EQ(content.background().panelColor, QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(content.background().wallColor, QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(content.leftAxis().gridColor, QColor(0xE0, 0xE0, 0xE0));
    EXPECT_EQ(content.leftAxis().lineColor, QColor(0x80, 0x80, 0x80));
}

TEST(ChartContent, PenSettingsAreClamped) {
    ChartContent content;
    ChartSeries& s = content.addSeries();
    const struct {
        int width;
        int expected;
    } widths[] = {{-4, 0}, {0, 0}, {7, 7}, {21, 20}};
    for (const auto& w : widths) {
        s.setPenWidth(w.width);
        EXPECT_EQ(s.penWidth(), w.expected) << w.width;
    }
    s.setPenStyle(Qt::CustomDashLine);
    // A custom dash style is replaced by a solid line.
    EXPECT_EQ(s.penStyle(), Qt::SolidLine);
    s.setColorRgb(0xFF123456u);
    // Only the lower 24 bits count: the leading FF is dropped.
    EXPECT_EQ(s.colorRgb(), 0x123456u);
}

}  // namespace
}  // namespace halvex

// The main chart's interaction: the rules without a widget (tables), then the window driven offscreen:
// clicks with modifiers on a curve, key moves and their limits, legend paging, double click, zoom,
// Fit / Undo Fit, Select All / De-Select, Color Each line, the title dialog and the chart settings.

#include "app/chart_interaction.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <cmath>

#include "app/enter_text_dialog.h"
#include "app/graphic_setup_dialog.h"
#include "app/main_window.h"
#include "app_fixture.h"
#include "engine/expbase_logic.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"

namespace halvex {
namespace {

// --- Rules without a widget ---------------------------------------------------------------------------

TEST(ChartRules, KeyMovesStopAtBothEndsOfTheCurve) {
    // index is the point the mark stands on, count the number of points on the curve. Up and Down
    // move by ten and are clamped: 45 + 10 is 55, which becomes 49 on a 50-point curve, and 7 - 10
    // becomes 0. PageUp goes to the last point and PageDown to the first. An empty curve gives 0,
    // not -1.
    struct Case {
        std::int32_t index;
        int key;
        std::int64_t count;
        std::int32_t expected;
    } cases[] = {
        {0, Qt::Key_PageUp, 50, 49}, {49, Qt::Key_PageDown, 50, 0}, {5, Qt::Key_Right, 50, 6},
        {5, Qt::Key_Left, 50, 4},    {0, Qt::Key_Left, 50, 0},      {49, Qt::Key_Right, 50, 49},
        {45, Qt::Key_Up, 50, 49},    {12, Qt::Key_Down, 50, 2},     {7, Qt::Key_Down, 50, 0},
        {80, Qt::Key_Right, 50, 49},  // kept from a longer curve
        {3, Qt::Key_Right, 0, 0},     // an empty curve
        {3, Qt::Key_Home, 50, 3},     // not a move key
    };
    for (const Case& c : cases)
        EXPECT_EQ(movedIndex(c.index, keyStep(c.key), c.count), c.expected) << c.index << " key " << c.key;
}

TEST(ChartRules, ModifiersPickTheMark) {
    // With both modifiers held Control wins, so a key move always has a mark to act on. clickMark
    // below differs: it wants exactly one modifier or none.
    EXPECT_EQ(keyMark(Qt::NoModifier), PointMark::Cursor);
    EXPECT_EQ(keyMark(Qt::ShiftModifier), PointMark::MarkerB);
    EXPECT_EQ(keyMark(Qt::ControlModifier), PointMark::MarkerA);
    EXPECT_EQ(keyMark(Qt::ShiftModifier | Qt::ControlModifier), PointMark::MarkerA);

    EXPECT_EQ(clickMark(Qt::LeftButton, Qt::NoModifier), PointMark::Cursor);
    EXPECT_EQ(clickMark(Qt::LeftButton, Qt::ShiftModifier), PointMark::MarkerB);
    EXPECT_EQ(clickMark(Qt::LeftButton, Qt::ControlModifier), PointMark::MarkerA);
    // A click with both modifiers, with Alt or with another button places no mark. None does not
    // mean the click is ignored: in the window such a click still selects the curve.
    EXPECT_EQ(clickMark(Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier), PointMark::None);
    EXPECT_EQ(clickMark(Qt::LeftButton, Qt::AltModifier), PointMark::None);
    EXPECT_EQ(clickMark(Qt::RightButton, Qt::NoModifier), PointMark::None);
    // The keypad flag is not a modifier the user chose, so it must not turn a plain click into
    // None.
    EXPECT_EQ(clickMark(Qt::LeftButton, Qt::KeypadModifier), PointMark::Cursor);
}

TEST(ChartRules, LegendPagingKeys) {
    // first is the index of the top legend entry, count the number of curves. The result stays
    // within 0 to count - 1: PageDown from 14 lands exactly on 24, from 15 it would be 25 and is
    // held at 24. An empty legend gives 0 for End. An empty optional means that the key does not
    // page, which differs from paging to the same place.
    struct Case {
        int key, first, count;
        std::optional<int> expected;
    } cases[] = {
        {Qt::Key_Home, 7, 25, 0},
        {Qt::Key_End, 0, 25, 24},
        {Qt::Key_Up, 5, 25, 4},
        {Qt::Key_Up, 0, 25, 0},
        {Qt::Key_Down, 5, 25, 6},
        {Qt::Key_Down, 24, 25, 24},
        {Qt::Key_PageUp, 15, 25, 5},
        {Qt::Key_PageUp, 4, 25, 0},
        {Qt::Key_PageDown, 0, 25, 10},
        {Qt::Key_PageDown, 14, 25, 24},
        {Qt::Key_PageDown, 15, 25, 24},
        {Qt::Key_End, 0, 0, 0},
        {Qt::Key_Left, 3, 25, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(legendFirstAfterKey(c.key, c.first, c.count), c.expected) << c.key << " from " << c.first;
}

TEST(ChartRules, LeftAxisHidesNoiseAroundZero) {
    // A text that no number would format to, so a result equal to it proves that the label was
    // passed through unchanged.
    const QString label = QStringLiteral("as formatted");
    EXPECT_EQ(leftAxisLabel(3e-18, label), QStringLiteral("0"));
    EXPECT_EQ(leftAxisLabel(-9.9e-17, label), QStringLiteral("0"));
    // An exact zero keeps its formatted label, and the limit itself is outside the noise band:
    // only nonzero values with a magnitude below 1e-16 turn into a bare 0.
    EXPECT_EQ(leftAxisLabel(0.0, label), label);
    EXPECT_EQ(leftAxisLabel(1e-16, label), label);
    EXPECT_EQ(leftAxisLabel(-2e-6, label), label);
}

TEST(ChartRules, ZoomIncrementIsTheDecadeBelowTheRange) {
    // The exponent is log10 of the range minus 1, rounded to the nearest integer. For 0.5 that is
    // -0.30 - 1 = -1.30, so -1 and a step of 0.1. For the range 4 in the next line it is 0.60 - 1
    // = -0.40, so 0 and a step of 1.
    EXPECT_DOUBLE_EQ(zoomIncrement(0.0, 0.5), 0.1);
    EXPECT_DOUBLE_EQ(zoomIncrement(-2.0, 2.0), 1.0);
    EXPECT_DOUBLE_EQ(zoomIncrement(-1e-6, 1e-6), 1e-7);  // log10 = -5.7, minus 1, nearest: -7
}

TEST(ChartRules, ReadoutTexts) {
    EXPECT_EQ(readoutX(0.5), QStringLiteral("X=0.5000"));
    EXPECT_EQ(readoutX(-12.34567), QStringLiteral("X=-12.3457"));
    EXPECT_EQ(readoutY(-1.5e-6), QStringLiteral("Y= -1.5000E-06"));
    // The negative text above also has 14 characters, so the width of the readout does not depend
    // on the sign.
    EXPECT_EQ(readoutY(2e-3).size(), 14);
}

// --- The window ---------------------------------------------------------------------------------------

// Answers each modal dialog with a function of the test, which may fill in the dialog first.
class ScriptedPrompts final : public PromptService {
public:
    // Returning true stands for OK and false for Cancel. While no function is set, each modal
    // counts as cancelled.
    std::function<bool(const std::string& caption)> answer;
    // Captions in the order in which the dialogs were asked for, cancelled ones included.
    std::vector<std::string> modals;
    std::optional<std::string> input(const InputRequest&) override { return std::nullopt; }
    std::optional<std::string> file(const FileRequest&) override { return std::nullopt; }
    // The second argument, which would run the real dialog, is not called, so nothing blocks
    // waiting for a user. The answer function works on the dialog's widgets directly instead.
    bool modal(const std::string& caption, const std::function<bool()>&) override {
        modals.push_back(caption);
        return answer ? answer(caption) : false;
    }
};

// Each test calls start() itself, then fills the chart and drives it through real mouse and key
// events or through the window's actions. Results are read from the chart content and the window's
// public fields.
class ChartInteraction : public ::testing::Test {
protected:
    // The calibration files must be in place before start(), because the window is given this
    // folder when it is constructed.
    void SetUp() override { folder.copyShippedCalibration(); }
    // Runs before the members are destroyed, so the window is torn down with the recording prompts
    // in place. An answer function left in scripted may refer to locals of a test body that has
    // already ended.
    void TearDown() override { setPromptService(&services.prompts); }

    // Has to return void because of the ASSERT at its end.
    void start() {
        MainformOptions options;
        options.settings.InstrumentModel = 5;
        options.programFolder = folder.path();
        options.userFolder = folder.user();
        options.transport = transport;
        options.aboutTimeoutMs = 50;
        // Waits return at once, so the tests do not spend the instrument's delays.
        options.wait = [](int) {};
        // Takes the place of the colour dialog: it counts the requests and hands back what the
        // test put in colorAnswer, where an empty optional means cancelled.
        options.chooseLineColor = [this](const QColor&) {
            ++colorAsks;
            return colorAnswer;
        };
        w = std::make_unique<TMainform>(std::move(options));
        // A running timer could fire whenever a test lets events through and change the window
        // between two checks.
        w->uqor()->Timer2->stop();
        w->createLongLivedDialogs();
        w->resize(1000, 700);
        w->show();
        // Pixel positions are needed for the clicks, so the window must be up and laid out before
        // a test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }

    // `curves` flat curves of `points` points each, curve k at y = k * 0.25 - 0.5 from x 0.05 on.
    void makeCurves(int curves, int points) {
        ChartContent& chart = *w->mainChart();
        // Lives until the function returns, so it spans the removal, the new curves and both axis
        // ranges.
        ChartContent::UpdateBlock block(chart);
        chart.removeAllSeries();
        for (int k = 0; k < curves; ++k) {
            ChartSeries& s = chart.addSeries(QString::number(k + 1));
            // Points are 0.009 apart in x, so 50 of them run from 0.05 to 0.491. The first three
            // curves lie at -0.5, -0.25 and 0, far enough apart for a click to hit just one. From
            // the eighth curve on y exceeds 1.0 and falls outside the left axis, so tests with 25
            // curves check visibility only and click on none.
            for (int i = 0; i < points; ++i) s.addXY(0.05 + i * 0.009, k * 0.25 - 0.5);
        }
        chart.setAxisRange(ChartAxisId::Bottom, 0.0, 1.0);
        chart.setAxisRange(ChartAxisId::Left, -1.0, 1.0);
    }

    QPoint pixelOf(int series, int point) {
        // The conversion depends on the current layout and axis ranges, so a pending change has to
        // be drawn before a pixel is computed.
        w->chartView()->redrawNow();
        const ChartSeries& s = w->mainChart()->series(series);
        return w->chartView()->seriesValueToPixel(series, QPointF(s.x(point), s.y(point))).toPoint();
    }

    void click(int series, int point, Qt::KeyboardModifiers modifiers = {},
               Qt::MouseButton button = Qt::LeftButton) {
        // Mouse events go to the inner plot widget, whose coordinates pixelOf() yields, while keys
        // go to the surrounding view.
        QTest::mouseClick(w->chartView()->plot(), button, modifiers, pixelOf(series, point));
    }

    void key(int k, Qt::KeyboardModifiers modifiers = {}) {
        // Without the cast the int would convert to char and select the overload of keyClick that
        // takes a character.
        QTest::keyClick(w->chartView(), static_cast<Qt::Key>(k), modifiers);
    }

    std::vector<int> visibleSeries() const {
        std::vector<int> shown;
        for (int i = 0; i < w->mainChart()->seriesCount(); ++i)
            if (w->mainChart()->series(i).visible()) shown.push_back(i);
        return shown;
    }

    // Members are destroyed in reverse order, so the window goes first and the transport, the
    // prompts and the folder outlive it. Keep w below them.
    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    ScriptedPrompts scripted;
    std::shared_ptr<usb::FakeTransport> transport = std::make_shared<usb::FakeTransport>();
    std::unique_ptr<TMainform> w;
    int colorAsks = 0;
    std::optional<QColor> colorAnswer;
};

TEST_F(ChartInteraction, ClickOnACurveSelectsItAndPlacesTheMarkOfTheModifiers) {
    start();
    makeCurves(3, 50);
    // The rows build on each other: cursor, a and b are the values expected after this click,
    // including marks left by earlier rows. The Control click to 30, for instance, must leave the
    // cursor at 20 from the first row.
    struct Case {
        Qt::KeyboardModifiers modifiers;
        Qt::MouseButton button;
        int point;
        std::int32_t cursor, a, b;
    } cases[] = {
        {Qt::NoModifier, Qt::LeftButton, 20, 20, 0, 0},
        {Qt::ControlModifier, Qt::LeftButton, 30, 20, 30, 0},
        {Qt::ShiftModifier, Qt::LeftButton, 40, 20, 30, 40},
        {Qt::ShiftModifier | Qt::ControlModifier, Qt::LeftButton, 10, 20, 30, 40},  // only selects
        {Qt::NoModifier, Qt::RightButton, 5, 20, 30, 40},                           // only selects
    };
    for (const Case& c : cases) {
        // Clearing the selection makes each click prove that it selects, which matters most for
        // the last two rows, where no mark changes.
        w->SelectedSeries = -1;
        click(1, c.point, c.modifiers, c.button);
        EXPECT_EQ(w->SelectedSeries, 1);
        EXPECT_EQ(w->SelectedSeriesIndex, 1);
        EXPECT_EQ(w->CursorPoint, c.cursor) << c.point;
        EXPECT_EQ(w->MarkerA, c.a) << c.point;
        EXPECT_EQ(w->MarkerB, c.b) << c.point;
    }
    const ChartContent& chart = *w->mainChart();
    // A pen width of 3 shows the selected curve, 2 the others.
    EXPECT_EQ(chart.series(0).penWidth(), 2);
    EXPECT_EQ(chart.series(1).penWidth(), 3);
    EXPECT_EQ(chart.series(2).penWidth(), 2);
    EXPECT_EQ(w->chartView()->plot()->cursor().shape(), Qt::UpArrowCursor);

    // Another curve: the indexes stay.
    click(2, 7, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(w->SelectedSeries, 2);
    EXPECT_EQ(w->CursorPoint, 20);
    // Selecting another curve must also take the highlight off the previous one.
    EXPECT_EQ(chart.series(1).penWidth(), 2);
    EXPECT_EQ(chart.series(2).penWidth(), 3);
}

TEST_F(ChartInteraction, MouseOverTheSelectedCurveShowsThePoint) {
    start();
    makeCurves(3, 50);
    click(0, 3);
    QTest::mouseMove(w->chartView()->plot(), pixelOf(0, 10));
    // The expected text comes from the data of point 10, x = 0.05 + 0.09 = 0.14, so the readout
    // has to give the point's own values and not those of the rounded mouse pixel.
    EXPECT_EQ(w->statusPanel(0)->text(), readoutX(0.05 + 10 * 0.009));
    EXPECT_EQ(w->statusPanel(1)->text(), readoutY(-0.5));
    // Off the curve the panels keep what they show.
    QTest::mouseMove(w->chartView()->plot(), pixelOf(2, 40));
    EXPECT_EQ(w->statusPanel(0)->text(), readoutX(0.05 + 10 * 0.009));
}

TEST_F(ChartInteraction, KeysMoveCursorAndMarkersWithinTheCurve) {
    start();
    makeCurves(3, 50);
    click(1, 0);
    ASSERT_EQ(w->CursorPoint, 0);
    // The cursor starts on the first point, so a single PageUp has to cover the whole curve, to
    // index 49 at x = 0.491.
    key(Qt::Key_PageUp);
    EXPECT_EQ(w->CursorPoint, 49);
    EXPECT_EQ(w->statusPanel(0)->text(), readoutX(0.05 + 49 * 0.009));
    EXPECT_EQ(w->statusPanel(1)->text(), readoutY(-0.25));
    key(Qt::Key_PageDown);
    EXPECT_EQ(w->CursorPoint, 0);
    key(Qt::Key_Up);
    key(Qt::Key_Right);
    // 0 + 10 from Up and + 1 from Right.
    EXPECT_EQ(w->CursorPoint, 11);

    // Both modifiers move marker A, unlike a click with both. It goes from 0 to 1 here and to 11
    // with the next key.
    key(Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(w->MarkerA, 11);
    key(Qt::Key_Up, Qt::ShiftModifier);
    key(Qt::Key_Left, Qt::ShiftModifier);
    // 0 + 10 - 1, with the cursor and marker A left where they were.
    EXPECT_EQ(w->MarkerB, 9);
    EXPECT_EQ(w->CursorPoint, 11);
    // The panels always read the cursor.
    EXPECT_EQ(w->statusPanel(0)->text(), readoutX(0.05 + 11 * 0.009));
}

TEST_F(ChartInteraction, WithoutASelectionKeysPageThroughTheCurvesByTheLegend) {
    start();
    makeCurves(25, 5);
    w->resize(1000, 420);  // a legend that cannot list all 25
    w->chartView()->redrawNow();
    // The legend still starts at entry 0, so the index of the last entry shown plus one is the
    // number that fits.
    const int listed = w->chartView()->legendLastShown() + 1;
    // The limits keep the expectations below valid. At least two entries must fit for 23 and 24 to
    // show together, and fewer than 15 so that a page starting at 10 is full: with 14 it ends at
    // 23.
    ASSERT_GT(listed, 1);
    ASSERT_LT(listed, 15);

    // No curve has been clicked, so the key pages the legend, and the curves shown follow the
    // entries listed.
    key(Qt::Key_PageDown);
    EXPECT_EQ(w->mainChart()->legend().firstItem, 10);
    std::vector<int> expected;
    for (int i = 10; i < 10 + listed; ++i) expected.push_back(i);
    EXPECT_EQ(visibleSeries(), expected);
    EXPECT_EQ(w->chartView()->legendLastShown(), 10 + listed - 1);

    key(Qt::Key_End);
    // Paging to the end puts the last curve at the top, and no others follow to fill the page.
    EXPECT_EQ(visibleSeries(), std::vector<int>{24});
    key(Qt::Key_Up);
    EXPECT_EQ(visibleSeries(), (std::vector<int>{23, 24}));
    key(Qt::Key_Home);
    EXPECT_EQ(visibleSeries().size(), static_cast<std::size_t>(listed));
    EXPECT_EQ(visibleSeries().front(), 0);
}

TEST_F(ChartInteraction, DoubleClickClearsTheSelection) {
    start();
    makeCurves(3, 50);
    // The two clicks put the markers at 20 and 30, so the zeros checked after the double click can
    // only come from a reset.
    click(1, 20, Qt::ControlModifier);
    click(1, 30, Qt::ShiftModifier);
    ASSERT_EQ(w->SelectedSeries, 1);
    QTest::mouseDClick(w->chartView()->plot(), Qt::LeftButton, {}, pixelOf(1, 25));
    EXPECT_EQ(w->SelectedSeries, -1);
    EXPECT_EQ(w->MarkerA, 0);
    EXPECT_EQ(w->MarkerB, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w->mainChart()->series(i).penWidth(), 2) << i;
    // With nothing selected the arrows page the legend instead of moving a cursor.
    const std::int32_t cursor = w->CursorPoint;
    key(Qt::Key_Right);
    EXPECT_EQ(w->CursorPoint, cursor);
}

TEST_F(ChartInteraction, ZoomSetsTheIncrementsAndDraggingBackUndoesIt) {
    start();
    makeCurves(3, 50);
    w->chartView()->redrawNow();
    // A copy, not a reference: it has to keep the range from before the zoom.
    const ChartAxis bottomBefore = w->mainChart()->bottomAxis();
    // From the upper left to the lower right corner of the new range. This direction zooms in; the
    // reverse undoes it.
    const QPointF from = w->chartView()->valueToPixel(QPointF(0.1, 0.5));
    const QPointF to = w->chartView()->valueToPixel(QPointF(0.6, -0.5));
    QWidget* plot = w->chartView()->plot();
    QTest::mousePress(plot, Qt::LeftButton, {}, from.toPoint());
    // Built by hand so that the move reports the left button as held down, which makes it a drag.
    QMouseEvent move(QEvent::MouseMove, to, plot->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(plot, &move);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, to.toPoint());

    const ChartAxis& left = w->mainChart()->leftAxis();
    const ChartAxis& bottom = w->mainChart()->bottomAxis();
    EXPECT_FALSE(left.automatic);
    // The corners were rounded to whole pixels, so the new limits can only be near the values
    // asked for.
    EXPECT_NEAR(left.minimum, -0.5, 0.01);
    EXPECT_NEAR(left.maximum, 0.5, 0.01);
    // The range is about 1, log10 is about 0, and 0 - 1 gives 10^-1.
    EXPECT_DOUBLE_EQ(left.increment, 0.1);
    EXPECT_NEAR(bottom.minimum, 0.1, 0.01);
    EXPECT_NEAR(bottom.maximum, 0.6, 0.01);
    EXPECT_DOUBLE_EQ(bottom.increment, 0.1);
    EXPECT_EQ(w->SelectedSeries, -1);  // a drag is no click

    // Dragging up and to the left takes the zoom back.
    w->chartView()->redrawNow();
    QTest::mousePress(plot, Qt::LeftButton, {}, to.toPoint());
    QMouseEvent back(QEvent::MouseMove, from, plot->mapToGlobal(from), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(plot, &back);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, from.toPoint());
    // Compared exactly, because the earlier limits come back as they were and are not recomputed
    // from pixels.
    EXPECT_EQ(w->mainChart()->bottomAxis().minimum, bottomBefore.minimum);
    EXPECT_EQ(w->mainChart()->bottomAxis().maximum, bottomBefore.maximum);
    EXPECT_DOUBLE_EQ(w->mainChart()->bottomAxis().increment, 0.1);
    EXPECT_DOUBLE_EQ(w->mainChart()->leftAxis().increment, 0.1);  // range 2: 10^(0.3 - 1) -> 10^-1
}

TEST_F(ChartInteraction, FitScreenAndUndoFitRestoreBothAxesExactly) {
    start();
    makeCurves(3, 50);
    ChartContent& chart = *w->mainChart();
    // Limits with many digits, compared with EXPECT_EQ below, would show up any rounding on the
    // way through store and restore.
    chart.setAxisRange(ChartAxisId::Left, -0.0123456789, 0.0987654321);
    chart.setAxisRange(ChartAxisId::Bottom, 0.1234567891, 987.654321);
    w->UndoFitClick();  // before any Fit Screen: all 0
    EXPECT_EQ(chart.leftAxis().minimum, 0.0);
    EXPECT_EQ(chart.bottomAxis().maximum, 0.0);

    // The undo above has overwritten the limits with zeros, so they are set again for Fit Screen
    // to remember.
    chart.setAxisRange(ChartAxisId::Left, -0.0123456789, 0.0987654321);
    chart.setAxisRange(ChartAxisId::Bottom, 0.1234567891, 987.654321);
    w->action(QStringLiteral("FitScreen1"))->trigger();
    EXPECT_TRUE(chart.leftAxis().automatic);
    EXPECT_TRUE(chart.bottomAxis().automatic);
    // While an axis is automatic its range follows the curves, and the highest of the three lies
    // at 2 * 0.25 - 0.5 = 0.
    EXPECT_DOUBLE_EQ(chart.effectiveRange(ChartAxisId::Left).maximum, 0.0);  // the data: -0.5 .. 0
    w->action(QStringLiteral("UndoFit1"))->trigger();
    EXPECT_FALSE(chart.leftAxis().automatic);
    EXPECT_EQ(chart.leftAxis().minimum, -0.0123456789);
    EXPECT_EQ(chart.leftAxis().maximum, 0.0987654321);
    EXPECT_EQ(chart.bottomAxis().minimum, 0.1234567891);
    EXPECT_EQ(chart.bottomAxis().maximum, 987.654321);
}

TEST_F(ChartInteraction, SelectAllShowsTheListedCurvesAndDeSelectHidesAll) {
    start();
    makeCurves(25, 5);
    w->resize(1000, 420);
    // Hiding all curves first ensures that those found visible later were shown by Select All.
    w->action(QStringLiteral("DeSelect1"))->trigger();
    EXPECT_TRUE(visibleSeries().empty());
    w->mainChart()->setLegendFirstItem(3);
    w->action(QStringLiteral("SelectAll1"))->trigger();
    const int last = w->chartView()->legendLastShown();
    // The list must stop short of the last curve, otherwise showing the listed curves could not be
    // told from showing all 25. Curves 0 to 2, above the first entry, have to stay hidden as well.
    ASSERT_GE(last, 3);
    ASSERT_LT(last, 24);
    std::vector<int> expected;
    for (int i = 3; i <= last; ++i) expected.push_back(i);
    EXPECT_EQ(visibleSeries(), expected);
}

TEST_F(ChartInteraction, LeftAxisLabelsShowNoiseAroundZeroAsZero) {
    start();
    makeCurves(1, 5);
    // The whole range lies below the 1e-16 limit of leftAxisLabel(), so any tick inside it is
    // noise or an exact zero.
    w->mainChart()->setAxisRange(ChartAxisId::Left, -5e-17, 5e-17);
    w->chartView()->redrawNow();
    const QVector<QString> labels = w->chartView()->axisOf(ChartAxisId::Left)->tickVectorLabels();
    ASSERT_FALSE(labels.isEmpty());
    for (const QString& label : labels)
        EXPECT_FALSE(label.contains(QStringLiteral("E-17"))) << label.toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("0")));
}

TEST_F(ChartInteraction, UntickingColorEachLineAsksForTheSingleColour) {
    start();
    QAction* each = w->action(QStringLiteral("ColorEachLine1"));
    EXPECT_EQ(w->SingleLineColor, QColor(0, 0, 0));
    colorAnswer = std::nullopt;  // cancelled: the colour stays
    // The action starts ticked, so the first trigger unticks it and asks for a colour. A cancelled
    // request still leaves it unticked.
    each->trigger();
    EXPECT_FALSE(each->isChecked());
    EXPECT_EQ(w->SingleLineColor, QColor(0, 0, 0));
    each->trigger();  // ticking only ticks
    // The count is still 1 from the first untick, so ticking has not asked.
    EXPECT_EQ(colorAsks, 1);
    colorAnswer = QColor(0x12, 0x34, 0x56);
    each->trigger();
    EXPECT_EQ(colorAsks, 2);
    EXPECT_EQ(w->SingleLineColor, QColor(0x12, 0x34, 0x56));
    EXPECT_FALSE(w->colorEachLine());
}

TEST_F(ChartInteraction, TitleDialogEditsTheMainTitleAndOnlyRestylesOthers) {
    start();
    ChartContent& chart = *w->mainChart();
    chart.setTextLines(ChartTextId::SubTitle,
                       {QStringLiteral("Scan rate 0.1 V/s"), QStringLiteral("Init E 0 V")});
    TEnterTextDlg* dialog = w->enterTextDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(w->longLivedDialog(QStringLiteral("Enter new text:")), dialog);
    EXPECT_EQ(dialog->size(), QSize(313, 214));
    const TextStyle chosen{ChartFont{QStringLiteral("Serif"), 16.0, true, true}, QColor(0x80, 0, 0)};
    // Replaces the font dialog, so clicking the font button inside the answer returns at once with
    // this style.
    dialog->setStyleChooser([&](const TextStyle&) { return chosen; });
    setPromptService(&scripted);

    bool readOnly = false;
    scripted.answer = [&](const std::string& caption) {
        EXPECT_EQ(caption, "Enter new text:");
        // Noted while the dialog is being answered, since the same text box serves the main title
        // and the other texts and is set up anew for each.
        readOnly = dialog->textBox()->isReadOnly();
        dialog->textBox()->setPlainText(QStringLiteral("Ferrocene in MeCN\nGlassy carbon"));
        dialog->fontButton()->click();
        return true;
    };
    // Set to true so that the edit itself has to mark the data as unsaved.
    w->DataSaved = true;
    w->editTitle(ChartTextId::Title);
    EXPECT_FALSE(readOnly);
    EXPECT_EQ(chart.title().lines,
              (QStringList{QStringLiteral("Ferrocene in MeCN"), QStringLiteral("Glassy carbon")}));
    EXPECT_EQ(chart.title().font, chosen.font);
    EXPECT_EQ(chart.title().color, chosen.color);
    EXPECT_FALSE(w->DataSaved);

    // The same answer runs again and puts the Ferrocene text into the read-only box, which
    // setPlainText() permits. Both texts have two lines, so the first line is what proves that the
    // subtitle kept its own text and took only the style.
    w->editTitle(ChartTextId::SubTitle);
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(chart.subTitle().lines.size(), 2);
    EXPECT_EQ(chart.subTitle().lines.front(), QStringLiteral("Scan rate 0.1 V/s"));
    EXPECT_EQ(chart.subTitle().font, chosen.font);

    // Cancel changes nothing.
    scripted.answer = [&](const std::string&) {
        dialog->textBox()->setPlainText(QStringLiteral("never"));
        return false;
    };
    w->editTitle(ChartTextId::Title);
    EXPECT_EQ(chart.title().lines.front(), QStringLiteral("Ferrocene in MeCN"));
}

TEST_F(ChartInteraction, ClickingTheTitleOpensTheDialog) {
    start();
    setPromptService(&scripted);
    w->chartView()->redrawNow();
    QCPTextElement* title = w->chartView()->textRowOf(ChartTextId::Title);
    ASSERT_TRUE(title->visible());
    // With no answer function set the dialog counts as cancelled, but its caption is recorded and
    // its text box keeps the title it was filled with.
    QTest::mouseClick(w->chartView()->plot(), Qt::LeftButton, {}, title->outerRect().center());
    EXPECT_EQ(scripted.modals, std::vector<std::string>{"Enter new text:"});
    EXPECT_EQ(w->enterTextDialog()->textBox()->toPlainText(), QString::fromUtf8(kMainChartTitle));
}

TEST_F(ChartInteraction, GraphicSetupEditsTheChartContent) {
    start();
    makeCurves(2, 5);
    TGraphicSetupDlg* dialog = w->graphicSetupDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("QOR Graphic Setup"));
    const TextStyle chosen{ChartFont{QStringLiteral("Sans"), 12.0, false, true}, QColor(0, 0x60, 0)};
    dialog->setStyleChooser([&](const TextStyle&) { return chosen; });
    // One fixed colour for each colour button, so the series colour and the wall colour checked
    // below are the same.
    dialog->setColorChooser([](const QColor&) { return QColor(0xAA, 0xBB, 0xCC); });
    setPromptService(&scripted);
    scripted.answer = [&](const std::string& caption) {
        EXPECT_EQ(caption, "QOR Graphic Setup");
        EXPECT_EQ(dialog->currentPage(), TGraphicSetupDlg::ChartPage);
        dialog->textFields(ChartTextId::Foot).lines->setPlainText(QStringLiteral("Cell 3"));
        dialog->textFields(ChartTextId::Foot).style->click();
        const auto& left = dialog->axisFields(ChartAxisId::Left);
        left.automatic->setChecked(false);
        left.minimum->setText(QStringLiteral("-2e-6"));
        left.maximum->setText(QStringLiteral("not a number"));
        left.logarithmic->setChecked(true);
        left.increment->setText(QStringLiteral("1e-7"));
        left.labelFormat->setText(QStringLiteral("0.000E+00"));
        left.title->setText(QStringLiteral("i / A"));
        // One row for each curve. Title and visibility are table items, while colour and width are
        // widgets placed in the cells and have to be fetched with a cast.
        QTableWidget* table = dialog->seriesTable();
        EXPECT_EQ(table->rowCount(), 2);
        table->item(1, TGraphicSetupDlg::TitleColumn)->setText(QStringLiteral("reverse"));
        qobject_cast<QPushButton*>(table->cellWidget(1, TGraphicSetupDlg::ColorColumn))->click();
        qobject_cast<QSpinBox*>(table->cellWidget(1, TGraphicSetupDlg::WidthColumn))->setValue(4);
        table->item(0, TGraphicSetupDlg::VisibleColumn)->setCheckState(Qt::Unchecked);
        dialog->backgroundFields().wall->click();
        return true;
    };
    // Read before the dialog runs, to compare with after the unparsable maximum has been refused.
    const double leftMaximum = w->mainChart()->leftAxis().maximum;
    w->DataSaved = true;
    w->action(QStringLiteral("GraphicOptions1"))->trigger();
    const ChartContent& chart = *w->mainChart();
    EXPECT_EQ(chart.foot().lines, QStringList{QStringLiteral("Cell 3")});
    EXPECT_EQ(chart.foot().font, chosen.font);
    EXPECT_EQ(chart.foot().color, chosen.color);
    EXPECT_DOUBLE_EQ(chart.leftAxis().minimum, -2e-6);
    EXPECT_EQ(chart.leftAxis().maximum, leftMaximum);  // not a number: kept
    EXPECT_TRUE(chart.leftAxis().logarithmic);
    EXPECT_DOUBLE_EQ(chart.leftAxis().increment, 1e-7);
    EXPECT_EQ(chart.leftAxis().labelFormat, QStringLiteral("0.000E+00"));
    EXPECT_EQ(chart.leftAxis().title, QStringLiteral("i / A"));
    EXPECT_EQ(chart.series(1).title(), QStringLiteral("reverse"));
    EXPECT_EQ(chart.series(1).color(), QColor(0xAA, 0xBB, 0xCC));
    EXPECT_EQ(chart.series(1).penWidth(), 4);
    EXPECT_FALSE(chart.series(0).visible());
    EXPECT_TRUE(chart.series(1).visible());
    EXPECT_EQ(chart.background().wallColor, QColor(0xAA, 0xBB, 0xCC));
    EXPECT_FALSE(w->DataSaved);

    // Cancel leaves the chart as it is.
    scripted.answer = [&](const std::string&) {
        dialog->axisFields(ChartAxisId::Bottom).title->setText(QStringLiteral("never"));
        return false;
    };
    w->GraphicOptionsClick();
    EXPECT_EQ(chart.bottomAxis().title, QStringLiteral("Potential (V)"));
}

TEST_F(ChartInteraction, SetchartAttachesAReplacedContent) {
    start();
    ChartContent& chart = *w->mainChart();
    EXPECT_EQ(chart.leftAxis().titleFont.pointSize, 14.0);
    EXPECT_EQ(chart.bottomAxis().titleFont.pointSize, 14.0);
    // Stands for a chart read from a file, with the title and legend hidden and axis fonts of its
    // own. After copyFrom() has replaced the window's content, setchart() has to bring back the
    // window's visibility and the 14 point axis titles.
    ChartContent loaded;
    loaded.addSeries(QStringLiteral("from file")).addXY(0.1, 0.2);
    loaded.setTextVisible(ChartTextId::Title, false);
    loaded.setLegendVisible(false);
    chart.copyFrom(loaded);
    w->setchart();
    EXPECT_TRUE(chart.title().visible);
    EXPECT_TRUE(chart.subTitle().visible);
    EXPECT_TRUE(chart.legend().visible);
    EXPECT_EQ(chart.leftAxis().titleFont.pointSize, 14.0);
    // Key events reach the chart only while it has the focus.
    EXPECT_TRUE(w->chartView()->hasFocus());
}

// The run's parameter summary stands inside the plot area at its bottom left, where it covers neither
// axis's tick labels, with the legend in the top right corner, on the window's chart as on any size.
TEST_F(ChartInteraction, TheParameterSummaryStandsInsideThePlotAreaClearOfTheAxisLabels) {
    start();
    makeCurves(2, 50);
    ChartContent& chart = *w->mainChart();
    chart.setTextLines(ChartTextId::SubTitle,
                       {QStringLiteral("Time:1/2/24 10:11:12"), QStringLiteral("Experiment Type:CV"),
                        QStringLiteral("Init E(V)=-0.2"), QStringLiteral("Scan Rate:100mV/s")});
    w->setchart();
    ChartView& view = *w->chartView();
    for (QSize size : {QSize(1000, 700), QSize(640, 420)}) {
        SCOPED_TRACE(size.width());
        w->resize(size);
        // Lets the resize reach the view's layout before the rectangles are read.
        QCoreApplication::processEvents();
        view.redrawNow();
        const QRect area = view.plotArea();
        const QRect summary = view.textRect(ChartTextId::SubTitle);
        ASSERT_FALSE(summary.isEmpty());
        EXPECT_EQ(summary.left(), area.left() + 5);
        // No peaks yet: the sub-foot counts one pixel.
        EXPECT_EQ(summary.top(), area.bottom() - 5 - summary.height() - 1);
        EXPECT_TRUE(area.contains(summary));
        // Clear of every tick label of the left axis (right-aligned against the axis line, centred on
        // its tick) and of the bottom axis (centred under its tick).
        for (ChartAxisId id : {ChartAxisId::Left, ChartAxisId::Bottom}) {
            QCPAxis* axis = view.axisOf(id);
            const QFontMetrics metrics(axis->tickLabelFont());
            // Distance from the axis line to its labels: the axis offset, the longer of the
            // outward tick and subtick, and the label padding. The label rectangles are rebuilt
            // from it because the axis offers ticks and texts but not their drawn positions here.
            const int gap = axis->offset() + std::max(axis->tickLengthOut(), axis->subTickLengthOut()) +
                            axis->tickLabelPadding();
            const QVector<double> ticks = axis->tickVector();
            const QVector<QString> labels = axis->tickVectorLabels();
            ASSERT_FALSE(labels.isEmpty());
            // Ticks and labels run in parallel, so one index serves both.
            for (int i = 0; i < ticks.size(); ++i) {
                const QSize text = metrics.boundingRect(QRect(), Qt::TextDontClip, labels[i]).size();
                const int at = qRound(axis->coordToPixel(ticks[i]));
                // The bottom case uses top() + height() because QRect::bottom() is one pixel less:
                // for a top of 10 and a height of 100 it returns 109, not 110.
                const QRect label = id == ChartAxisId::Left
                                        ? QRect(area.left() - gap - text.width(), at - text.height() / 2,
                                                text.width(), text.height())
                                        : QRect(at - text.width() / 2, area.top() + area.height() + gap,
                                                text.width(), text.height());
                EXPECT_FALSE(summary.intersects(label)) << labels[i].toStdString();
            }
        }
        const QRect legend = view.plot()->legend->outerRect();
        // The legend is anchored by its right edge, so its left edge moves with its width while
        // the margins of 10 and 5 pixels stay the same at both sizes.
        EXPECT_EQ(legend.topLeft(), QPoint(area.right() - 10 - legend.width(), area.top() + 5));
    }
}

}  // namespace
}  // namespace halvex

// The sweep windows against a recording instrument: what each window is, how the vertices and the first
// direction follow the potentials, the staircase timing, the parameter summaries, the order of the
// commands of a run start, the end of the programme and the preview sketches.
#include "techniques/sweep_windows.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "engine/experiment_host.h"
#include "engine/option_model.h"
#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "instrument/usb_thread.h"
#include "platform/chart/chart_content.h"
#include "platform/services/messages.h"
#include "platform/usb/fake_transport.h"
#include "techniques/technique_factory.h"
#include "techniques/technique_registry.h"
#include "tests/engine/engine_fixture.h"

namespace halvex {
namespace {

using testing::RecordedInstrument;
using testing::RecordingHost;
using testing::Sent;

// The tests build a sweep window by its technique index on a recorded instrument, change its
// controls, fire a handler such as VUpperEChange, StartbtnClick or OnEndEXP, and read back what
// moved: the controls, the option model, the USB transfers, the waits, and the captions and run
// ends the host noted. The fixture's make ties these together and has to run first, since the
// instrument and the window exist only after it. The option model lives in the host and outlasts a
// window, so what one window wrote is still there for the next. Tests that look at the traffic
// clear the recording just before the click, which keeps the commands of creation out of the
// result.
bool labelHidden(const TDoexpbase& window, const char* text) {
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == QString::fromLatin1(text)) return label->isHidden();
    ADD_FAILURE() << "no label " << text;
    return false;
}

class SweepWindowsTest : public ::testing::Test {
protected:
    // Every curve in its own colour, as the main window starts.
    void SetUp() override { host.eachLine = true; }
    // Replaces the current window and instrument by fresh ones. The host gets the model before the
    // window is created, because the window is built against that host. Waits and run ends are
    // emptied after creation, so a test sees those of its own actions. The returned pointer is
    // owned by the fixture and dangles after the next call.
    TDoexpbase* make(int index, std::uint16_t model = 4) {
        window.reset();  // before its instrument goes
        host.model = model;
        instrument = std::make_unique<RecordedInstrument>(model);
        window.reset(createTechniqueWindow(index, *instrument->uqor, &host, nullptr));
        EXPECT_NE(window, nullptr) << index;
        waits.clear();
        // The window's pauses are noted down instead of slept, which keeps the tests quick and
        // lets a run start be checked for how often and how long it waits.
        window->setWait([this](int ms) { waits.push_back(ms); });
        host.ends.clear();
        host.watch(*window);
        return window.get();
    }
    // Views the current window as a more derived type. A window of another type fails the test
    // here and gives null.
    template <typename Window>
    Window* as() {
        auto* w = dynamic_cast<Window*>(window.get());
        EXPECT_NE(w, nullptr);
        return w;
    }
    Tuqor& uqor() { return *instrument->uqor; }

    ScopedRecordingServices services;
    RecordingHost host;
    std::unique_ptr<RecordedInstrument> instrument;
    // Declared after the instrument and the host, so it is destroyed before them: closing a window
    // still reaches into the instrument to unbind its end-of-run handler.
    std::unique_ptr<TDoexpbase> window;
    std::vector<int> waits;
};

// --- What each window is ---------------------------------------------------------------------------

struct Identity {
    int index;
    const char* caption;
    // Not unique: the linear sweep (index 1) and the differential one (index 23) both carry 102,
    // so the index is what tells two windows apart.
    std::int32_t code;
    bool linear;  // one sweep: no vertices, segments or direction of the user's
    bool stairs;  // step potential and step time
};

TEST_F(SweepWindowsTest, FactoryMakesEachSweepWindowWithItsCaptionCodeAndPanel) {
    const Identity identities[] = {
        {0, "Cyclic Voltammetry", 101, false, false},  {1, "Linear Sweep Voltammetry", 102, true, false},
        {2, "Staircase Voltammetry", 108, true, true}, {3, "Staircase Cyclic Voltammetry", 118, false, true},
        {11, "Tafel Plot", 111, true, false},          {23, "DoexpDCV", 102, true, false},
    };
    for (const Identity& id : identities) {
        TDoexpbase* w = make(id.index);
        EXPECT_EQ(w->windowTitle(), QString::fromLatin1(id.caption)) << id.index;
        EXPECT_EQ(w->techniqueCode, id.code) << id.index;
        EXPECT_EQ(w->techniqueIndex, id.index);
        // The cast succeeds for all six rows, so each of these windows is a TDoexpCV or derives
        // from it, the linear and staircase ones included. The linear windows differ by hiding
        // controls they inherit.
        EXPECT_FALSE(as<TDoexpCV>()->Pretreat->isHidden()) << id.index;
        EXPECT_EQ(w->VUpperE->isHidden(), id.linear) << id.index;
        EXPECT_EQ(labelHidden(*w, "Upper E (mV)"), id.linear) << id.index;
        EXPECT_EQ(labelHidden(*w, "Lower E (mV)"), id.linear) << id.index;
        EXPECT_EQ(labelHidden(*w, "Segments  Passing"), id.linear) << id.index;
        EXPECT_EQ(w->Passedseg->isHidden(), id.linear) << id.index;
        EXPECT_EQ(w->Bdir->isHidden(), id.linear) << id.index;
        EXPECT_FALSE(w->IV->isHidden());
        if (id.linear) {
            EXPECT_EQ(w->VSegment->value(), 1) << id.index;
            EXPECT_EQ(w->VEndE->value(), 1000) << id.index;
        } else {
            EXPECT_EQ(w->VSegment->value(), 3) << id.index;
        }
        // A staircase's rate follows from its step potential and step time, so typing one in would
        // contradict them.
        EXPECT_EQ(w->Escanrate->isReadOnly(), id.stairs) << id.index;
        // The staircase sweep shows no rate of its own; its steps say it.
        EXPECT_EQ(w->Escanrate->isHidden(), id.index == 2) << id.index;
        auto* staircase = dynamic_cast<TDoexpscv*>(w);
        EXPECT_EQ(staircase != nullptr, id.stairs) << id.index;
        if (staircase) {
            EXPECT_FALSE(staircase->Vstepe->isHidden());
            EXPECT_FALSE(labelHidden(*w, "Step  t (ms)"));
        }
        // The handler is bound when the window is created, not when a run starts.
        EXPECT_TRUE(uqor().OnEndEXP) << id.index;
    }
    EXPECT_EQ(make(1)->VSegment->minimum(), 0);
    EXPECT_EQ(make(2)->VSegment->minimum(), 1);
    EXPECT_TRUE(dynamic_cast<TDoexplsv*>(make(11)));
    EXPECT_TRUE(dynamic_cast<TDoexplsv*>(make(23)));

    // The window goes but the instrument of the last make stays, so uqor() is still valid for the
    // factory calls below. For these indices the factory makes no window and returns null.
    window.reset();
    // The current-controlled windows (8, 12, 22, 24) are made by their own family's tests.
    for (int other : {-1, 13, 16, 25})
        EXPECT_EQ(createTechniqueWindow(other, uqor(), &host, nullptr), nullptr) << other;
}

// --- Vertices and direction ------------------------------------------------------------------------

// A data file holds no line for the first direction: opened into a cyclic window (or taken as a script's
// template) its first curve gives it, as the headless runner takes it; the vertex rule still decides a
// start at a vertex, and the linear windows follow their potentials.
TEST_F(SweepWindowsTest, AnOpenedFileGivesTheFirstDirectionItsCurveWent) {
    const struct {
        int index;
        int initial;    // mV
        double second;  // V: the curve's second potential (its first is the initial one)
        bool up;        // "Sweep Up" afterwards
    } cases[] = {
        {technique::CV, 100, 0.099, false},
        {technique::CV, 100, 0.101, true},
        {technique::SCV, 100, 0.095, false},
        {technique::DPCV, 100, 0.09, false},
        {technique::SWCV, 100, 0.11, true},
        // A start at the upper vertex goes down whatever the curve says.
        {technique::CV, 1000, 1.001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " from " + std::to_string(c.initial));
        TDoexpbase* w = make(c.index, 6);
        ChartContent chart;
        // The curve is lent to the window from this loop's scope. The window lives on until the
        // next make, so the pointer is set back to null before the chart is destroyed.
        w->Chart1 = &chart;
        // The box starts on the opposite of the expected answer, so a load that leaves it alone
        // fails.
        w->Bdir->setChecked(!c.up);
        ChartSeries& curve = chart.addSeries(QStringLiteral("1"));
        curve.addXY(c.initial / 1000.0, 0);
        curve.addXY(c.initial / 1000.0, 0);  // a step held for two samples
        // The direction comes from the first potential that differs from the start, past the
        // repeated sample. From 0.100 V, a 0.099 V point means down and a 0.101 V point means up.
        // In the last row 1.001 V would mean up, but the start of 1000 mV is the upper vertex and
        // that rule wins.
        curve.addXY(c.second, 0);
        ASSERT_TRUE(w->LoadParams(
            {QStringLiteral("Time:t"), QStringLiteral("Initial Potential:%1mV").arg(c.initial)}));
        EXPECT_EQ(w->Bdir->isChecked(), c.up);
        w->Chart1 = nullptr;
    }
}

struct VertexCase {
    int initial, lower, upper;
    bool upBefore;
    // What the direction box must look like once the rule has run: whether the user may still
    // change it, and whether it is checked.
    bool enabled, up;
};

TEST_F(SweepWindowsTest, CyclicDirectionIsForcedWhenTheStartIsAtOrBeyondAVertex) {
    const VertexCase cases[] = {
        {-1500, -1000, 1000, false, false, true},  // below Lower E: only upwards
        {-1000, -1000, 1000, false, false, true},
        {1000, -1000, 1000, true, false, false},  // at Upper E: only downwards
        {0, -1000, 1000, false, true, false},     // between: the user's choice stands
        {0, -500, 800, true, true, true},
    };
    for (const VertexCase& c : cases) {
        TDoexpbase* w = make(0);
        w->VStartE->setValue(c.initial);
        w->VLowerE->setValue(c.lower);
        w->VUpperE->setValue(c.upper);
        w->Bdir->setChecked(c.upBefore);
        // The box was set after the potentials, so the rule is run again on the final values. With
        // a start of -1500 mV and a lower vertex of -1000 mV the sweep can only go up: the box
        // turns checked and is disabled. With 0 mV between -500 and 800 it keeps what was chosen.
        as<TDoexpCV>()->VUpperEChange();
        EXPECT_EQ(w->Bdir->isEnabled(), c.enabled) << c.initial << " " << c.lower;
        EXPECT_EQ(w->Bdir->isChecked(), c.up) << c.initial << " " << c.lower;
        // The same pass also refreshes the vertices in volts and the span of the potential axis,
        // so -500 mV and 800 mV become -0.5 and 0.8 in both places.
        EXPECT_DOUBLE_EQ(w->lowerV, c.lower / 1000.0);
        EXPECT_DOUBLE_EQ(w->upperV, c.upper / 1000.0);
        EXPECT_DOUBLE_EQ(w->tmpContent().bottomAxis().minimum, c.lower / 1000.0);
        EXPECT_DOUBLE_EQ(w->tmpContent().bottomAxis().maximum, c.upper / 1000.0);
        EXPECT_EQ(w->tmpContent().bottomAxis().title, QStringLiteral("Potential(V)"));
    }
}

TEST_F(SweepWindowsTest, LinearWindowsTakeTheirVerticesAndDirectionFromInitialAndFinal) {
    for (int index : {1, 2, 11, 23}) {
        TDoexpbase* w = make(index);
        // Created with 0 -> 1000 mV.
        EXPECT_EQ(w->VLowerE->value(), 0) << index;
        EXPECT_EQ(w->VUpperE->value(), 1000) << index;
        EXPECT_TRUE(w->Bdir->isChecked()) << index;

        w->VStartE->setValue(1000);  // equal to Final E: nothing moves
        EXPECT_EQ(w->VLowerE->value(), 0) << index;
        EXPECT_TRUE(w->Bdir->isChecked()) << index;
        // The smaller potential becomes the lower vertex, the larger the upper one, and the
        // direction runs from initial to final. Going from 1000 to 0 therefore leaves the vertices
        // at 0 and 1000 but turns the sweep down. The equal pair just before has no direction, so
        // the earlier one is kept until the second potential moves.
        w->VEndE->setValue(0);
        EXPECT_EQ(w->VLowerE->value(), 0) << index;
        EXPECT_EQ(w->VUpperE->value(), 1000) << index;
        EXPECT_FALSE(w->Bdir->isChecked()) << index;

        w->VEndE->setValue(-300);
        EXPECT_EQ(w->VLowerE->value(), -300) << index;
        EXPECT_EQ(w->VUpperE->value(), 1000) << index;

        // One segment: only the first segment of the programme goes out.
        w->VStartTime->setValue(1);
        instrument->clear();
        w->StartbtnClick();
        // The middle repeats are the segments less the first and the last: one segment gives -1
        // here, and the four segments of the run start test give 2.
        EXPECT_EQ(uqor().middleRepeats, -1) << index;
        EXPECT_EQ(instrument->fake->transfersOf(protocol::kWaveformBlock).size(), 1u) << index;
    }
}

// --- Staircase timing ------------------------------------------------------------------------------

struct StairCase {
    int stepE, stepT;
    std::int64_t adInterval, times, daInterval;
    const char* scanRate;
};

// The sampling interval goes up tenfold with each decade of the step time, from 1000 us below 100
// ms to 1000000 us at 10000 ms. The ratio is twice the whole number of intervals that fit in one
// step, since one output interval spans two steps. For 1234 ms the interval is 100000 us, 12 of
// them fit, the ratio is 24 and the output interval 2400000 us, a little under the 2468 ms of two
// exact steps.
TEST_F(SweepWindowsTest, StaircaseStepsSetTheSamplingAndTheRate) {
    const StairCase cases[] = {
        {5000, 50, 1000, 100, 100000, "100.0"},      {5000, 1234, 100000, 24, 2400000, "4.1"},
        {1000, 99, 1000, 198, 198000, "10.1"},       {1000, 100, 10000, 20, 200000, "10.0"},
        {1000, 999, 10000, 198, 1980000, "1.0"},  // 999 div 5 is odd: the ratio stays even
        {2000, 10000, 1000000, 20, 20000000, "0.2"}, {-2000, 1000, 100000, 20, 2000000, "-2.0"},
    };
    // The model belongs to the host, so this reference stays good while the loop swaps windows.
    const TOptionModel& o = host.optionModel;
    for (int index : {3, 2}) {
        make(index);
        auto* w = as<TDoexpscv>();
        EXPECT_FALSE(o.sb1Down());
        for (const StairCase& c : cases) {
            w->VStepT->setValue(c.stepT);
            w->Vstepe->setValue(c.stepE);
            // Called once both values are in place, so the checks see the timing of the finished
            // pair and not of a new step time with the old step potential.
            w->VstepeChange();
            EXPECT_EQ(o.value(OptionControl::ADinterval), c.adInterval) << c.stepT;
            EXPECT_EQ(o.value(OptionControl::Times), c.times) << c.stepT;
            EXPECT_EQ(o.value(OptionControl::DAinterval), c.daInterval) << c.stepT;
            EXPECT_EQ(o.value(OptionControl::Step1), c.stepE);
            EXPECT_EQ(o.value(OptionControl::Step2), c.stepE);
            EXPECT_EQ(o.value(OptionControl::Step), 2 * c.stepE);
            EXPECT_EQ(o.pacingMode(), 1);
            EXPECT_EQ(w->Escanrate->text(), QString::fromLatin1(c.scanRate)) << c.stepT;
            EXPECT_EQ(o.scanrateText(), c.scanRate);
            // Microvolts over milliseconds are millivolts per second. The number keeps its full
            // precision and the requested step time, while the text is rounded to one decimal:
            // 5000 over 1234 is 4.0519 here and "4.1" in the box.
            EXPECT_DOUBLE_EQ(w->scanRate, static_cast<double>(c.stepE) / c.stepT);
        }
    }
}

TEST_F(SweepWindowsTest, StaircaseStartReappliesItsTimingToTheSharedOptions) {
    make(3);
    // Stands for another window having left its own sampling in the shared options. The start has
    // to put back this window's values, those of a 50 ms step.
    host.optionModel.set(OptionControl::Times, 8);
    host.optionModel.set(OptionControl::ADinterval, 20000);
    window->StartbtnClick();
    EXPECT_EQ(host.optionModel.value(OptionControl::Times), 100);
    EXPECT_EQ(host.optionModel.value(OptionControl::ADinterval), 1000);
    // A whole-number division of 1200 by the sampling interval: 1200 / 1000 gives 1. Worked out
    // from the stale 20000 it would be 0, so this also shows that the timing is restored before
    // the origin is computed.
    EXPECT_EQ(window->phaseOrigin, 1);
    // The steps from the scan rate land on the step potential again.
    EXPECT_EQ(host.optionModel.value(OptionControl::Step1), 5000);
    EXPECT_EQ(host.optionModel.value(OptionControl::Step2), 5000);
}

// --- Parameter summaries ---------------------------------------------------------------------------

struct SummaryCase {
    int index;
    // Takes the base window so that one table can hold all six. The staircase setter casts down to
    // reach the step controls, and a wrong window type there throws.
    std::function<void(TDoexpbase&)> set;
    QStringList lines;  // after the time line
};

TEST_F(SweepWindowsTest, EachWindowWritesItsOwnSummary) {
    const auto linear = [](TDoexpbase& w) {
        w.VStartE->setValue(-100);
        w.VEndE->setValue(300);
        w.Escanrate->setText(QStringLiteral("20"));
    };
    const QStringList linearLines = {QStringLiteral("Initial Potential:-100mV"),
                                     QStringLiteral("Final Potential:300mV"),
                                     QStringLiteral("Current Range:1mA"), QStringLiteral("Scan Rate:20mV/s"),
                                     QStringLiteral("Filter Depth:7")};
    const auto staircase = [](TDoexpbase& w) {
        auto& s = dynamic_cast<TDoexpscv&>(w);
        s.VStartE->setValue(-100);
        s.VEndE->setValue(300);
        // The vertices are set for the staircase sweep (index 2) as well, although its expected
        // summary has no Upper or Lower line: a summary that printed them would show here.
        s.VUpperE->setValue(900);
        s.VLowerE->setValue(-800);
        s.Vstepe->setValue(2000);
        s.VStepT->setValue(20);
    };
    const SummaryCase cases[] = {
        {0,
         [](TDoexpbase& w) {
             w.VStartE->setValue(100);
             w.VEndE->setValue(-200);
             w.VUpperE->setValue(900);
             w.VLowerE->setValue(-800);
             w.Escanrate->setText(QStringLiteral("50"));
             w.VSegment->setValue(5);
         },
         {QStringLiteral("Experiment Type:CV"), QStringLiteral("Initial Potential:100mV"),
          QStringLiteral("Final Potential:-200mV"), QStringLiteral("Upper Potential:900mV"),
          QStringLiteral("Lower Potential:-800mV"), QStringLiteral("Current Range:1mA"),
          QStringLiteral("Scan Rate:50mV/s"), QStringLiteral("Segments:5"),
          QStringLiteral("Filter Depth:7")}},
        {1, linear, QStringList{QStringLiteral("Experiment Type:LSV")} + linearLines},
        {23, linear, QStringList{QStringLiteral("Experiment Type:LSV")} + linearLines},
        {11, linear, QStringList{QStringLiteral("Experiment Type:Tafel")} + linearLines},
        {3,
         staircase,
         {QStringLiteral("Experiment Type:SCV"), QStringLiteral("Initial Potential:-100mV"),
          QStringLiteral("Final Potential:300mV"), QStringLiteral("Upper Potential:900mV"),
          QStringLiteral("Lower Potential:-800mV"), QStringLiteral("Step Potential:2000uV"),
          QStringLiteral("Step Time:20ms"), QStringLiteral("Current Range:1mA"),
          QStringLiteral("Filter Depth:7")}},
        {2,
         staircase,
         {QStringLiteral("Experiment Type:SV"), QStringLiteral("Initial Potential:-100mV"),
          QStringLiteral("Final Potential:300mV"), QStringLiteral("Step Potential:2000uV"),
          QStringLiteral("Step Time:20ms"), QStringLiteral("Current Range:1mA"),
          QStringLiteral("Filter Depth:7")}},
    };
    for (const SummaryCase& c : cases) {
        TDoexpbase* w = make(c.index);
        c.set(*w);
        ASSERT_TRUE(w->setIVs(QStringLiteral("1mA")));
        // The filter depth is read from the shared options and not from a control of the window,
        // so it is set there, after the window exists.
        host.optionModel.set(OptionControl::filter1, 7);
        w->initGraph();
        QStringList lines = w->tmpContent().subTitle().lines;
        ASSERT_FALSE(lines.isEmpty()) << c.index;
        // The time line depends on the clock, so just its beginning is checked, and it is taken
        // off before the rest is compared line for line.
        EXPECT_TRUE(lines.takeFirst().startsWith(QStringLiteral("Time:"))) << c.index;
        EXPECT_EQ(lines, c.lines) << c.index;
    }
}

TEST_F(SweepWindowsTest, TafelPlotsTheCurrentOnALogarithmicAxisTwoDecadesDeep) {
    TDoexpbase* w = make(11);
    ASSERT_TRUE(w->setIVs(QStringLiteral("1mA")));
    w->initGraph();
    const ChartAxis& left = w->tmpContent().leftAxis();
    EXPECT_TRUE(left.logarithmic);
    // The 1 mA range puts the top of the axis at 1000, and two decades below that is 1000 / 100 =
    // 10. A logarithmic axis cannot start at zero, so the lower end has to follow the range.
    EXPECT_DOUBLE_EQ(left.maximum, 1000);
    EXPECT_DOUBLE_EQ(left.minimum, 10);
    EXPECT_EQ(w->techniqueCode, 111);
    // The linear sweep beside it keeps a linear axis.
    make(1)->initGraph();
    // Read through the fixture, because making the linear window destroyed the Tafel one and with
    // it the axis the reference above pointed to.
    EXPECT_FALSE(window->tmpContent().leftAxis().logarithmic);
}

// --- Run start -------------------------------------------------------------------------------------

TEST_F(SweepWindowsTest, RefusedParametersSendNothing) {
    for (int index : {0, 3}) {
        TDoexpbase* w = make(index);
        // Equal vertices leave nothing to sweep between: the lower one has to be strictly below
        // the upper one.
        w->VLowerE->setValue(w->VUpperE->value());
        instrument->clear();
        services.messages.shown.clear();
        host.runCaption.clear();
        w->StartbtnClick();
        EXPECT_TRUE(instrument->fake->transfers().empty()) << index;
        ASSERT_EQ(services.messages.shown.size(), 1u);
        // A backward search from position 0 can match only at the very start, so this tests how
        // the text begins. The value after the label is left open.
        EXPECT_EQ(services.messages.shown[0].text.rfind("Parameters error!\nLower Potential: ", 0), 0u)
            << services.messages.shown[0].text;
        EXPECT_TRUE(w->Startbtn->isEnabled());
        // The run ends refused, before anything was sent: the Run button stays idle.
        EXPECT_EQ(host.ends, std::vector<RunEnd>{RunEnd::Refused});
        EXPECT_EQ(host.runCaption, QStringLiteral("Run!"));
        EXPECT_TRUE(waits.empty());
    }
}

TEST_F(SweepWindowsTest, AProgrammeTooLongForTheInstrumentSendsNothing) {
    TDoexpbase* w = make(0);
    w->Escanrate->setText(QStringLiteral("0.2"));  // 10 points a second: 100,000 between the vertices
    instrument->clear();
    services.messages.shown.clear();
    w->StartbtnClick();
    EXPECT_TRUE(instrument->fake->transfers().empty());
    ASSERT_EQ(services.messages.shown.size(), 1u);
    // The crossing from 1000 to -1000 mV takes 2000 / 0.2 = 10000 s, or 100000 points, more than
    // the 65535 a 16-bit count can hold. The first segment covers 1000 mV and comes to 50000
    // points, which fits, so the message has to name the middle one.
    EXPECT_NE(services.messages.shown[0].text.find("middle segment"), std::string::npos);
    EXPECT_NE(services.messages.shown[0].text.find("65535"), std::string::npos);
    EXPECT_TRUE(w->Startbtn->isEnabled());
    EXPECT_EQ(host.ends, std::vector<RunEnd>{RunEnd::Refused});
    EXPECT_EQ(host.runCaption, QStringLiteral("Run!"));
}

struct StartCase {
    const char* what;
    int index;
    std::uint16_t model;
    bool dummy;
    bool highVoltageAuto;
    bool stillRunning;
    int quietTime;
    // Plays the expected calls on an instrument object of the same model. The test compares the
    // commands these calls produce with those of the window, so both the order and the arguments
    // count.
    std::function<void(Tuqor&)> expected;
    std::vector<int> waits;
};

TEST_F(SweepWindowsTest, RunStartSendsItsCommandsInOrder) {
    // Comes to 2.358, the value the start has to hand to setDAC12A when the supply is switched
    // automatically.
    const double separation = 600 * 3.93 / 1000;
    const StartCase cases[] = {
        {"dummy cell",
         0,
         4,
         true,
         true,
         false,
         1,
         [](Tuqor& u) {
             // The range and the initial potential, 250 mV as 0.25 V, go out before the dummy or
             // the cell is switched in, so the switch finds both in place. The automatic supply is
             // on in this row too, yet sends nothing, because no real cell is connected.
             u.setcurrentrange(0);
             u.setDAC(0.25);
             u.settodummy();
         },
         {20}},
        {"cell with the separation supply",
         0,
         4,
         false,
         true,
         false,
         1,
         [&](Tuqor& u) {
             // The supply follows the switch to the cell: set to zero, then command 195, then the
             // separation value. This part brings the second 20 ms wait.
             u.setcurrentrange(0);
             u.setDAC(0.25);
             u.settocell();
             u.setDAC12A(0);
             u.setDAC12A(0);
             u.USBCMD(195);
             u.setDAC12A(separation);
             u.setDAC12A(separation);
         },
         {20, 20}},
        {"cell, supply by hand",
         0,
         4,
         false,
         false,
         false,
         1,
         [](Tuqor& u) {
             u.setcurrentrange(0);
             u.setDAC(0.25);
             u.settocell();
         },
         {20}},
        {"a run still going, no quiet time",
         0,
         4,
         true,
         false,
         true,
         0,
         [](Tuqor& u) {
             // The old run is stopped before the potential changes. Without a quiet time the new
             // run starts within the click, so StartEXP ends the list; the rows with a quiet time
             // have no such command yet.
             u.setcurrentrange(0);
             u.StopEXP();
             u.setDAC(0.25);
             u.settodummy();
             u.StartEXP();
         },
         {20}},
        {"power booster",
         0,
         9,
         false,
         false,
         false,
         1,
         [](Tuqor& u) {
             // The booster is set up before the instrument's own range, and its cell is switched
             // on last, after the instrument's.
             u.PWREXOn(0);
             u.PWRPOTmode(0);
             u.PWRsetto1A(0);
             u.setcurrentrange(1);
             u.setDAC(0.25);
             u.settocell();
             u.PWRCellOn(0);
         },
         {20}},
        {"eight channels",
         0,
         8,
         true,
         false,
         false,
         1,
         [](Tuqor& u) {
             u.setcurrentrange(0);
             for (std::uint8_t ch = 0; ch < 8; ++ch) u.setchannelrange(ch, 0);
             u.setDAC(0.25);
             // The potential and the inactive command go out in pairs, one channel after the
             // other. Sending the three potentials first would be a different sequence and fail
             // the comparison.
             for (std::uint8_t ch : {0, 2, 7}) {
                 u.setchannelDAC(ch, 0.25);
                 u.SetChannelInActive(ch);
             }
             u.settodummy();
         },
         {20}},
        {"staircase",
         3,
         4,
         true,
         false,
         false,
         1,
         [](Tuqor& u) {
             u.setcurrentrange(0);
             u.setDAC(0.25);
             u.settodummy();
         },
         {20}},
    };
    for (const StartCase& c : cases) {
        // Set before the window is made, like the model, so that the window finds it from its
        // creation on.
        host.highVoltageAuto = c.highVoltageAuto;
        host.runCaption.clear();
        TDoexpbase* w = make(c.index, c.model);
        w->VStartE->setValue(250);
        w->VSegment->setValue(4);
        w->BDummy->setChecked(c.dummy);
        w->VStartTime->setValue(c.quietTime);
        // Left over from an earlier run, so the reset to 0 at the start can be seen.
        w->Passedseg->setText(QStringLiteral("2"));
        uqor().running = c.stillRunning;
        instrument->clear();
        w->StartbtnClick();

        EXPECT_EQ(instrument->commands(), testing::commandsBy(c.model, c.expected)) << c.what;
        EXPECT_EQ(waits, c.waits) << c.what;
        EXPECT_EQ(host.runCaption, QStringLiteral("Stop!")) << c.what;
        EXPECT_EQ(host.runImage, 19);
        EXPECT_FALSE(w->Startbtn->isEnabled()) << c.what;
        EXPECT_FALSE(w->SaveBtn->isEnabled()) << c.what;
        EXPECT_EQ(w->Passedseg->text(), QStringLiteral("0"));
        EXPECT_EQ(uqor().middleRepeats, 2) << c.what;
        EXPECT_EQ(w->phaseOrigin, 1200 / host.optionModel.value(OptionControl::ADinterval)) << c.what;
        EXPECT_EQ(w->rangeSwitchState, 1) << c.what;  // the range just sent is settling
        EXPECT_TRUE(w->Timer1.isActive()) << c.what;
        // With a quiet time the run stays in phase 0 and polls every 20 ms until the time is up.
        // With none it is already in phase 1 when the click returns, with the timer at 100 ms.
        if (c.quietTime) {
            EXPECT_EQ(w->runPhase, 0) << c.what;
            EXPECT_EQ(w->Timer1.interval(), 20) << c.what;  // the quiet time's poll of the run's clock
        } else {
            EXPECT_EQ(w->runPhase, 1) << c.what;
            EXPECT_EQ(w->Timer1.interval(), 100) << c.what;
        }
    }
}

// --- End of the programme --------------------------------------------------------------------------

TEST_F(SweepWindowsTest, EndOfProgrammeHoldsUnlessTheHoldTimeReadsExactlyZero) {
    struct HoldCase {
        const char* text;
        bool holds;
    };
    for (const HoldCase& c : {HoldCase{"0", false}, HoldCase{"00", true}, HoldCase{"5", true}}) {
        TDoexpbase* w = make(1);
        w->VStartTime->setValue(0);
        w->StartbtnClick();
        ASSERT_EQ(w->runPhase, 1);
        // The text goes in through the box's inner editor, since setting the value 0 would give
        // "0" and could not produce "00". The check below makes sure the box did not tidy it. "00"
        // is zero as a number but not as text, and so it holds.
        w->VEndTime->findChild<QLineEdit*>()->setText(QString::fromLatin1(c.text));
        ASSERT_EQ(w->VEndTime->text(), QString::fromLatin1(c.text));
        ASSERT_TRUE(uqor().OnEndEXP);
        // Called directly in place of the instrument reporting the end of its programme. It leads
        // to phase 2, the hold, with the timer running and the button still on "Stop!", or
        // straight back to phase 0 with the run finished.
        uqor().OnEndEXP();
        if (c.holds) {
            EXPECT_EQ(w->runPhase, 2) << c.text;
            EXPECT_EQ(w->Timer1.interval(), 20) << c.text;
            EXPECT_TRUE(w->Timer1.isActive()) << c.text;
            EXPECT_EQ(host.runCaption, QStringLiteral("Stop!")) << c.text;
        } else {
            EXPECT_EQ(w->runPhase, 0) << c.text;
            EXPECT_FALSE(w->Timer1.isActive()) << c.text;
            EXPECT_TRUE(w->Startbtn->isEnabled()) << c.text;
            EXPECT_EQ(host.runCaption, QStringLiteral("Run!")) << c.text;
        }
    }
}

TEST_F(SweepWindowsTest, ClosingAWindowUnbindsOnlyItsOwnEndOfRunHandler) {
    make(0);
    // Both windows share one instrument, which has a single end-of-run handler, and the later
    // window takes it over. Closing the earlier one must leave that handler bound, or the
    // successor's run would not be told of its end. Closing the successor then clears it, so no
    // call can reach a destroyed window.
    std::unique_ptr<TDoexpCV> successor(TDoexpbase::create<TDoexpCV>(uqor(), &host, nullptr));
    window.reset();
    ASSERT_TRUE(uqor().OnEndEXP);
    successor->VStartTime->setValue(0);
    successor->StartbtnClick();
    uqor().OnEndEXP();
    EXPECT_EQ(successor->runPhase, 0);
    EXPECT_TRUE(successor->Startbtn->isEnabled());
    successor.reset();
    EXPECT_FALSE(uqor().OnEndEXP);
}

// --- Preview ---------------------------------------------------------------------------------------

TEST_F(SweepWindowsTest, EachPreviewDrawsItsProgrammeInRed) {
    for (int index : {0, 1, 2, 3, 11, 23}) {
        for (bool up : {true, false}) {
            TDoexpbase* w = make(index);
            w->Bdir->setChecked(up);
            // Grabbing renders the box into a pixmap without the window being shown, which runs
            // its paint handler.
            const QImage image = w->PaintBox2->grab().toImage();
            ASSERT_FALSE(image.isNull());
            int red = 0, green = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // The limits leave room for blended edge pixels and still keep black, white
                    // and grey out, whose three channels are alike.
                    if (pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80) ++red;
                    if (pixel.green() > 100 && pixel.red() < 60 && pixel.blue() < 60) ++green;
                }
            // The counts are floors, not exact figures: enough to tell a drawn line from a few
            // stray pixels without tying the test to the size of the box.
            EXPECT_GT(red, 100) << index << (up ? " up" : " down");
            EXPECT_GT(green, 20) << index << (up ? " up" : " down");
        }
    }
}

}  // namespace
}  // namespace halvex

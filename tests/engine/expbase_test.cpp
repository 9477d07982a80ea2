// The experiment window base against a recording instrument: creation per model, the current-range
// switching and its settling, the parameter check, the stop sequence of each model, the run phases, the
// live chart's series and the legend that follows the segment in progress.
#include "engine/expbase.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <functional>
#include <memory>
#include <vector>

#include "engine/experiment_host.h"
#include "engine/option_model.h"
#include "engine_fixture.h"
#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "instrument/usb_thread.h"
#include "platform/chart/chart_content.h"
#include "platform/services/messages.h"
#include "platform/usb/fake_transport.h"

namespace halvex {
namespace {

using testing::RecordedInstrument;
using testing::RecordingHost;
using testing::Sent;
using testing::sentBy;

// The bare experiment window.
class BaseWindow : public TDoexpbase {
public:
    using TDoexpbase::TDoexpbase;
};

// One test may call make several times. Each call replaces the window and the instrument, while
// the host with its options, the recorded messages and nowMs carry over, so whatever a case needs
// fresh in those it must reset itself.
class ExpbaseTest : public ::testing::Test {
protected:
    // The model and the script flag go into the host before the window is created, because
    // creation already acts on them: a run with script set leaves out the switch to the dummy
    // cell.
    void make(std::uint16_t model, bool script = false) {
        host.model = model;
        host.script = script;
        window.reset();  // the window holds the instrument it was made for
        instrument = std::make_unique<RecordedInstrument>(model);
        window.reset(TDoexpbase::create<BaseWindow>(*instrument->uqor, &host));
        // The lambda reads nowMs through the fixture, so a test moves time by adding to the
        // member. No real waiting is involved.
        window->run().setClock([this] { return nowMs; });
        host.watch(*window);
    }
    // Runs IVChange itself after moving the index, so the handler runs even when the index stays
    // the same. A missing label makes ASSERT_GE leave only this helper: the range stays as it was
    // and the calling test goes on.
    void select(const char* label) {
        const int index = window->IV->findText(QString::fromLatin1(label));
        ASSERT_GE(index, 0) << label;
        window->IV->setCurrentIndex(index);
        window->IVChange();
    }

    ScopedRecordingServices services;
    RecordingHost host;
    std::unique_ptr<RecordedInstrument> instrument;
    // Declared after the host and the instrument, and so destroyed before them. The window is
    // built on references to both, so keep this order.
    std::unique_ptr<BaseWindow> window;
    std::int64_t nowMs = 0;  // the run's clock
};

TEST_F(ExpbaseTest, CreationSwitchesToTheDummyCellUnlessAScriptRuns) {
    make(4);
    // Expected traffic is written as calls on a Tuqor of the same model and compared as recorded
    // transfers, so a test states which calls are made and in what order, not their bytes.
    EXPECT_EQ(instrument->sent(), sentBy(4, [](Tuqor& u) {
                  u.settodummy();
                  u.setPOTMode();
              }));
    make(4, true);
    EXPECT_EQ(instrument->sent(), sentBy(4, [](Tuqor& u) { u.setPOTMode(); }));
    EXPECT_TRUE(window->hosted);
    EXPECT_EQ(window->Chart1, &window->tmpContent());
    // The full scale before any range has been selected. The test for model 0 relies on the same
    // 100 to show that its selection changed nothing.
    EXPECT_EQ(window->rangeFullScale, 100);
    EXPECT_EQ(window->tmpContent().title().text(),
              QStringLiteral("Click here to enter experiment information"));
}

// The options belong to the host and outlive a window. SB2 and a Times of 8 are set first, so the
// test fails if creation merely keeps what it finds.
TEST_F(ExpbaseTest, CreationResetsTheSharedOptions) {
    host.optionModel.press(OptionControl::SB2);
    host.optionModel.set(OptionControl::Times, 8);
    make(4);
    const TOptionModel& o = host.optionModel;
    EXPECT_TRUE(o.sb1Down());
    EXPECT_EQ(o.value(OptionControl::DAinterval), 1000);
    EXPECT_EQ(o.value(OptionControl::Times), 2);
    EXPECT_EQ(o.pacingMode(), 3);
    EXPECT_FALSE(window->timerRunsMAI());

    // This second window starts from the options the first one left, so the change of Times from 2
    // to 4 and the release of SB1 come from creating it for model 14.
    make(14);
    EXPECT_FALSE(o.sb1Down());
    EXPECT_EQ(o.value(OptionControl::Times), 4);
    EXPECT_TRUE(window->timerRunsMAI());
    EXPECT_TRUE(window->run().multiChannel());
}

// One model with the symmetric potential limit of its spin boxes and the number of entries in its
// range list. A limit of 9600 means every box runs from -9600 to 9600.
struct LimitCase {
    std::uint16_t model;
    int limit;  // 0: the form's own
    int firstCount;
};

TEST_F(ExpbaseTest, PotentialLimitsAndRangeListFollowTheModel) {
    const LimitCase cases[] = {{0, 0, 21},    {1, 9600, 32},  {4, 4800, 21}, {8, 4800, 12},
                               {9, 9600, 37}, {11, 4800, 30}, {18, 9600, 21}};
    for (const LimitCase& c : cases) {
        make(c.model);
        EXPECT_EQ(window->IV->count(), c.firstCount) << c.model;
        EXPECT_EQ(window->IV->currentIndex(), 0) << c.model;
        // Model 0 has no common limit to compare with: its upper potential stops at 9999 while its
        // start potential goes beyond a million, so the two are checked separately.
        if (c.limit) {
            for (QSpinBox* spin : {window->VStartE, window->VEndE, window->VUpperE, window->VLowerE}) {
                EXPECT_EQ(spin->minimum(), -c.limit) << c.model;
                EXPECT_EQ(spin->maximum(), c.limit) << c.model;
            }
        } else {
            EXPECT_EQ(window->VUpperE->maximum(), 9999);
            EXPECT_GT(window->VStartE->maximum(), 1000000);
        }
    }
}

// Follows one window through three selections. 5mA is the first and is sent, 2mA shares its
// hardware range and changes only the scale, and 200uA lies on another hardware range and is sent
// again.
TEST_F(ExpbaseTest, FirstSelectionIsSentAndSettlesThenSameRangeLabelsSendNothing) {
    make(4);
    instrument->clear();
    select("5mA");
    EXPECT_EQ(instrument->sent(), sentBy(4, [](Tuqor& u) { u.setcurrentrange(0); }));
    // The window's own range code is not the number passed to the instrument: for 5mA on model 4
    // the code is 3 while setcurrentrange gets 0. Don't use one in place of the other.
    EXPECT_EQ(window->hwRangeCode, 3);
    // Full scales are in microamperes, so the 5mA label gives 5000 and the axis runs from -5000 to
    // 5000.
    EXPECT_EQ(window->rangeFullScale, 5000);
    EXPECT_EQ(window->rangeNegFullScale, -5000);
    EXPECT_EQ(window->rangeSwitchState, 1);
    EXPECT_TRUE(window->Rangetimer.isActive());
    EXPECT_EQ(window->tmpContent().leftAxis().maximum, 5000);
    EXPECT_EQ(host.chart.leftAxis().minimum, -5000);
    EXPECT_EQ(host.zooms, 1);

    // 150 ms of the run's clock with the held current, then 20 ms more until idle.
    nowMs += 149;
    // The tick is called by hand and goes by the clock, not by how often it runs: at 149 ms the
    // state stays 1, at 150 ms it becomes 2, and at 170 ms it is idle and the timer stops.
    window->RangetimerTimer();
    EXPECT_EQ(window->rangeSwitchState, 1);
    nowMs += 1;
    window->RangetimerTimer();
    EXPECT_EQ(window->rangeSwitchState, 2);
    window->rangeSwitchState = 3;  // the acquisition loop re-primed the filter
    nowMs += 19;
    window->RangetimerTimer();
    EXPECT_EQ(window->rangeSwitchState, 3);
    nowMs += 1;
    window->RangetimerTimer();
    EXPECT_EQ(window->rangeSwitchState, 0);
    EXPECT_FALSE(window->Rangetimer.isActive());

    instrument->clear();
    // Nothing is sent, so there is nothing to settle: the state stays 0 while the axis still moves
    // to 2000.
    select("2mA");
    EXPECT_TRUE(instrument->sent().empty());
    EXPECT_EQ(window->rangeFullScale, 2000);
    EXPECT_EQ(window->rangeSwitchState, 0);
    EXPECT_EQ(window->tmpContent().leftAxis().maximum, 2000);

    select("200uA");
    EXPECT_EQ(instrument->sent(), sentBy(4, [](Tuqor& u) { u.setcurrentrange(1); }));
}

// A range label on one model, with the instrument calls that selecting it must produce, in order.
struct SwitchCase {
    std::uint16_t model;
    const char* label;
    std::function<void(Tuqor&)> expected;
};

// Every case gets a new window, so its selection is the first one and must be sent. On a window
// that had already selected a range, an equal hardware range could send nothing and hide a wrong
// sequence.
TEST_F(ExpbaseTest, EachModelGroupSendsItsRangeSwitch) {
    const SwitchCase cases[] = {
        {1, "1mA", [](Tuqor& u) { u.setcurrentrange(1); }},
        {11, "5nA", [](Tuqor& u) { u.setcurrentrange(3); }},
        {8, "20uA",
         [](Tuqor& u) {
             u.setcurrentrange(2);
             // The eight-channel model sets the common range first and then repeats it for each
             // channel, nine calls in all.
             for (std::uint8_t ch = 0; ch < 8; ++ch) u.setchannelrange(ch, 2);
         }},
        {9, "1A",
         [](Tuqor& u) {
             u.PWREXOn(0);
             u.PWRPOTmode(0);
             u.PWRsetto1A(0);
             u.setcurrentrange(1);
         }},
        {10, "10mA",
         [](Tuqor& u) {
             u.PWREXOn(0);
             u.PWRPOTmode(0);
             u.PWRsetto10mA(0);
             u.setcurrentrange(1);
         }},
        {9, "1mA",
         [](Tuqor& u) {
             // 1mA needs no booster, so model 9 expects PWREXOff here and hardware range 0, where
             // 1A expects PWREXOn and range 1.
             u.PWREXOff(0);
             u.PWRPOTmode(0);
             u.PWRsetto10mA(0);
             u.setcurrentrange(0);
         }},
        {16, "20mA",
         [](Tuqor& u) {
             u.PWRPOTmode(0);
             u.EXTIVRange(0, 1);
             u.setcurrentrange(1);
             // The range is expected twice on this first selection. When model 17 selects a label
             // on an unchanged range, a later test expects it once.
             u.setcurrentrange(1);
         }},
    };
    for (const SwitchCase& c : cases) {
        make(c.model);
        instrument->clear();
        select(c.label);
        EXPECT_EQ(instrument->sent(), sentBy(c.model, c.expected)) << c.model << " " << c.label;
        EXPECT_EQ(window->rangeSwitchState, 1) << c.model << " " << c.label;
    }
}

TEST_F(ExpbaseTest, BoosterRangesTakeTheirGainFromTheShunt) {
    make(9);
    Tuqor& u = *instrument->uqor;
    // The booster's shunt feeds hardware range 1, whose resistor is R2 (1 kOhm here, against R3 10 kOhm:
    // taking R3 would read every booster current ten times too small).
    select("1A");
    EXPECT_DOUBLE_EQ(u.rangeGain, -2 * u.extShunt1A / u.rExIn * 1e3);
    // 20mA stays on hardware range 1, so only the shunt in the formula changes from the line for
    // 1A.
    select("20mA");
    EXPECT_DOUBLE_EQ(u.rangeGain, -2 * u.extShunt10mA / u.rExIn * 1e3);
    // Below the booster the range's own gain, doubled.
    RecordedInstrument reference(9);
    // A second instrument set straight to hardware range 0 supplies the undoubled gain. The
    // window's gain must be twice that with the same sign, whereas the booster gains above carry a
    // minus.
    reference.uqor->setcurrentrange(0);
    select("5mA");
    EXPECT_DOUBLE_EQ(u.rangeGain, 2 * reference.uqor->rangeGain);
}

// On model 4 a label with the same hardware range sends nothing. Here the whole sequence must go
// out again, so the shortcut for unchanged ranges must not cover this model.
TEST_F(ExpbaseTest, ExternalUnitResendsTheRangeEvenWhenUnchanged) {
    make(17);
    select("20mA");
    instrument->clear();
    select("10mA");  // same hardware range and the same external range
    EXPECT_EQ(instrument->sent(), sentBy(17, [](Tuqor& u) {
                  u.PWRPOTmode(0);
                  u.EXTIVRange(0, 1);
                  u.setcurrentrange(1);
              }));
}

// The list still has entries for model 0, but choosing one must leave the instrument, the axis and
// the full scale alone.
TEST_F(ExpbaseTest, ModelZeroSelectsNothing) {
    make(0);
    instrument->clear();
    const double before = window->tmpContent().leftAxis().maximum;
    window->IV->setCurrentIndex(3);
    window->IVChange();
    EXPECT_TRUE(instrument->sent().empty());
    EXPECT_EQ(window->tmpContent().leftAxis().maximum, before);
    EXPECT_EQ(window->rangeFullScale, 100);
}

// A match also applies the range, as the full scale of 50 shows. A label that differs only in case
// is refused, and a refusal keeps the earlier selection.
TEST_F(ExpbaseTest, SelectionByLabelTextIsExact) {
    make(4);
    EXPECT_TRUE(window->setIVs(QStringLiteral("50uA")));
    EXPECT_EQ(window->IV->currentText(), QStringLiteral("50uA"));
    EXPECT_EQ(window->rangeFullScale, 50);
    EXPECT_FALSE(window->setIVs(QStringLiteral("50UA")));
    EXPECT_FALSE(window->setIVs(QStringLiteral("1pA")));
    EXPECT_EQ(window->IV->currentText(), QStringLiteral("50uA"));
}

TEST_F(ExpbaseTest, ParameterCheckRefusesCrossedVerticesAndEmptyFields) {
    make(4);
    EXPECT_TRUE(window->checkparam());
    EXPECT_TRUE(services.messages.shown.empty());
    // Pairs a change that makes a valid window invalid with the exact reason the user must read,
    // including the values found in the fields.
    struct Refusal {
        const char* why;  // the line under "Parameters error!"
        std::function<void(TDoexpbase&)> spoil;
    };
    // Equal vertices are refused as well as crossed ones, and a scan rate that is empty, zero or
    // not a number gets its own wording.
    const Refusal refusals[] = {
        {"Lower Potential: 300 mV; it must be below the Upper Potential (300 mV).",
         [](TDoexpbase& w) {
             w.VUpperE->setValue(300);
             w.VLowerE->setValue(300);
         }},
        {"Lower Potential: 500 mV; it must be below the Upper Potential (-500 mV).",
         [](TDoexpbase& w) {
             w.VLowerE->setValue(500);
             w.VUpperE->setValue(-500);
         }},
        {"Scan Rate: empty; it must be a number above 0.", [](TDoexpbase& w) { w.Escanrate->clear(); }},
        {"Scan Rate: 0 mV/s; it must be a number above 0.",
         [](TDoexpbase& w) { w.Escanrate->setText(QStringLiteral("0")); }},
        {"Scan Rate: \"fast\"; it must be a number above 0.",
         [](TDoexpbase& w) { w.Escanrate->setText(QStringLiteral("fast")); }},
    };
    for (const Refusal& r : refusals) {
        // A new window brings back valid parameters, so each refusal has a single cause. The
        // recorded messages belong to the fixture and are cleared separately, or the count of one
        // would fail from the second case on.
        make(4);
        services.messages.shown.clear();
        r.spoil(*window);
        EXPECT_FALSE(window->checkparam()) << r.why;
        ASSERT_EQ(services.messages.shown.size(), 1u) << r.why;
        EXPECT_EQ(services.messages.shown[0].text, std::string("Parameters error!\n") + r.why);
        EXPECT_EQ(services.messages.shown[0].kind, MessageKind::Warning);
        EXPECT_EQ(services.messages.shown[0].buttons, MessageButtons::Ok);
    }
    make(4);
    // The segment box clamps what code sets: 1 becomes 2 and 300 becomes 255.
    window->VSegment->setValue(1);
    EXPECT_EQ(window->VSegment->value(), 2);
    window->VSegment->setValue(300);
    EXPECT_EQ(window->VSegment->value(), 255);
    // A typed digit that would leave the range is refused; the tooltip says what the range is, as it
    // is at that moment.
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), QPoint(2, 2));
    QCoreApplication::sendEvent(window->VSegment, &hover);
    EXPECT_EQ(window->VSegment->toolTip(), QStringLiteral("From 2 to 255"));
    window->VSegment->setMaximum(99);
    QCoreApplication::sendEvent(window->VSegment, &hover);
    EXPECT_EQ(window->VSegment->toolTip(), QStringLiteral("From 2 to 99"));
}

// A model with the two settings that shape its stop, and the calls expected from it. Without
// cellOff the stop sends StopEXP alone and the cell stays connected.
struct StopCase {
    std::uint16_t model;
    bool cellOff;
    bool highVoltageAuto;
    std::function<void(Tuqor&)> expected;
};

TEST_F(ExpbaseTest, StopSequenceOfEachModel) {
    const StopCase cases[] = {
        {4, true, false,
         [](Tuqor& u) {
             u.StopEXP();
             u.settodummy();
         }},
        {4, false, false, [](Tuqor& u) { u.StopEXP(); }},
        {8, true, false,
         [](Tuqor& u) {
             u.StopEXP();
             u.settodummy();
             // All eight channels are switched off before the first output is set to zero, so the
             // two loops must not be merged into one.
             for (std::uint8_t ch = 0; ch < 8; ++ch) u.SetChannelOff(ch);
             for (std::uint8_t ch = 0; ch < 8; ++ch) u.setchannelDAC(ch, 0.0);
         }},
        {9, true, false,
         [](Tuqor& u) {
             u.StopEXP();
             u.settodummy();
             u.PWRCellOff(0);
         }},
        {16, true, true,
         [](Tuqor& u) {
             u.StopEXP();
             u.settodummy();
             u.PWRCellOff(0);
             // Only this case sets highVoltageAuto, and only this one expects setDAC12A, twice in
             // a row.
             u.setDAC12A(0);
             u.setDAC12A(0);
         }},
    };
    for (const StopCase& c : cases) {
        host.highVoltageAuto = c.highVoltageAuto;
        make(c.model);
        // The dummy box is cleared before the cell-off box is set, because checking the dummy cell
        // forces cell-off on and locks it, as a later test shows.
        window->BDummy->setChecked(false);
        window->BCelloff->setChecked(c.cellOff);
        window->Startbtn->setEnabled(false);
        // The running state is faked through the timer, the phase and the disabled button. No run
        // is started, so after the clear below the recording holds only what the stop sends.
        window->Timer1.start(100);
        window->runPhase = 1;
        instrument->clear();
        window->StopClick();
        EXPECT_EQ(instrument->sent(), sentBy(c.model, c.expected)) << "model " << c.model;
        EXPECT_EQ(window->runPhase, 0);
        EXPECT_FALSE(window->Timer1.isActive());
        EXPECT_TRUE(window->Startbtn->isEnabled());
        EXPECT_EQ(host.runCaption, QStringLiteral("Run!"));
        EXPECT_EQ(host.runImage, 18);
    }
}

TEST_F(ExpbaseTest, FilterIsOnFromDepthFive) {
    make(4);
    // The depths alternate around the threshold, so each step has to flip the filter: 4 is off, 5
    // on, 0 off, 20 on. The depth is stored even while the filter is off.
    for (auto [depth, on] :
         {std::pair{4, false}, std::pair{5, true}, std::pair{0, false}, std::pair{20, true}}) {
        host.optionModel.set(OptionControl::filter1, depth);
        window->setfilter();
        EXPECT_EQ(window->Filter1.depth(), static_cast<unsigned>(depth));
        EXPECT_EQ(window->Filter1.Enabled(), on) << depth;
    }
}

TEST_F(ExpbaseTest, LiveSeriesPerSegmentInTheHostsLineColour) {
    make(4);
    window->VSegment->setValue(3);
    window->initGraph();
    ChartContent& chart = window->tmpContent();
    ASSERT_EQ(chart.seriesCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(chart.series(i).title(), QString::number(i + 1));
        EXPECT_EQ(chart.series(i).penWidth(), 2);
        EXPECT_EQ(chart.series(i).color(), host.lineColor);
    }
    EXPECT_EQ(chart.leftAxis().title, QStringLiteral("Current(uA)"));
    // With a colour for each line, the second segment must no longer share the host's line colour.
    host.eachLine = true;
    window->initGraph();
    EXPECT_NE(window->tmpContent().series(1).color(), host.lineColor);
}

// Series run through the channels within each segment, so an index is the segment times the
// channels in use plus the channel's place: channel 7 in the second segment is 1 * 3 + 2 = 5,
// titled CH07-2.
TEST_F(ExpbaseTest, EightChannelSeriesAreNamedByChannelAndSegment) {
    make(8);
    window->VSegment->setValue(2);
    window->initGraph();
    ChartContent& chart = window->tmpContent();
    QStringList titles;
    for (int i = 0; i < chart.seriesCount(); ++i) titles << chart.series(i).title();
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("CH00-1"), QStringLiteral("CH02-1"), QStringLiteral("CH07-1"),
                           QStringLiteral("CH00-2"), QStringLiteral("CH02-2"), QStringLiteral("CH07-2")}));
    // The colour goes by channel number, not by place: series 1 belongs to channel 2.
    EXPECT_EQ(chart.series(1).color(), host.channelColor(2));
    window->start1();
    EXPECT_EQ(window->seriesPerSegment, 3);
    EXPECT_EQ(window->channelSeries[7], 2);
}

TEST_F(ExpbaseTest, DummyCellDecidesWhetherTheCellMaySwitchOff) {
    make(4);
    window->BDummy->setChecked(false);
    EXPECT_TRUE(window->BCelloff->isEnabled());
    // Cleared on purpose, so that the checked state seen below can only come from checking the
    // dummy cell.
    window->BCelloff->setChecked(false);
    window->BDummy->setChecked(true);
    EXPECT_FALSE(window->BCelloff->isEnabled());
    EXPECT_TRUE(window->BCelloff->isChecked());
    EXPECT_EQ(host.cellButton, (std::vector<bool>{true, false}));
}

TEST_F(ExpbaseTest, LegendFollowsTheSegmentInProgress) {
    make(4);
    ChartContent& chart = host.chart;
    for (int i = 0; i < 10; ++i) chart.addSeries(QString::number(i + 1));
    chart.setLegendVisible(true);
    window->Chart1 = &chart;
    host.lastShown = 4;  // the legend has room for five entries
    chart.series(6).setVisible(false);
    // Setting the text is what drives the legend. Segment 7 is index 6, and with five entries the
    // first one shown is 6 - 4 = 2, so series 1 is hidden, series 2 stays, and the hidden series 6
    // is brought back.
    window->Passedseg->setText(QStringLiteral("7"));
    EXPECT_TRUE(chart.series(6).visible());
    EXPECT_EQ(chart.legend().firstItem, 2);
    EXPECT_FALSE(chart.series(1).visible());
    EXPECT_TRUE(chart.series(2).visible());

    const int deselects = host.deselects;
    // Segment 0 takes the legend back to its first entry and drops the selection exactly once.
    window->Passedseg->setText(QStringLiteral("0"));
    EXPECT_EQ(chart.legend().firstItem, 0);
    EXPECT_EQ(host.deselects, deselects + 1);
}

TEST_F(ExpbaseTest, LcdLineGoesOutOnceAndTheServiceButtonSendsIt) {
    make(4);
    // The current comes first in the call but second on the line: 12.5 and 0.5 give 0.5000V
    // followed by 12.50uA, 16 characters with the leading space.
    window->LCDdisp(12.5, 0.5);
    EXPECT_EQ(window->Edit3->text(), QStringLiteral(" 0.5000V 12.50uA"));
    EXPECT_TRUE(window->LCDTimer.isActive());
    window->LCDdisp(99.0, 1.0);  // the timer runs: the line stays
    EXPECT_EQ(window->Edit3->text(), QStringLiteral(" 0.5000V 12.50uA"));

    std::vector<int> waits;
    // Replaces the pause between transfers with a recorder, so the test does not sleep and can
    // count the pauses.
    window->wait = [&](int ms) { waits.push_back(ms); };
    instrument->clear();
    window->Button9Click();
    const std::vector<Sent> sent = instrument->sent();
    ASSERT_EQ(sent.size(), 16u);
    // One transfer goes out per character. The second character of the line is 0, carried in the
    // high byte of the value.
    EXPECT_EQ(sent[1], (Sent{208, static_cast<std::uint16_t>(68 | '0' << 8)}));
    // Pauses fall between transfers, one fewer than the 16 sent.
    EXPECT_EQ(waits.size(), 15u);
    instrument->clear();
    window->LCDTimerTimer();
    EXPECT_EQ(instrument->sent(), (std::vector<Sent>{{208, static_cast<std::uint16_t>(6 | 85 << 8)}}));
}

}  // namespace
}  // namespace halvex

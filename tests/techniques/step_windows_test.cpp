// The potential-step windows against a recording instrument: what each window is, the stage times as
// sample counts, the summary each writes and reads back, every command and programme byte a start sends
// in its order, the refusals that send nothing, and the end of the programme.
#include "techniques/step_windows.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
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

// Looks a caption up by its exact text, because these labels are reached here without a member
// pointer. isHidden() reports the widget's own hidden state, so it is meaningful on a window that
// is never shown. If no label matches, the recorded failure matters more than the returned false:
// a caller that expects a visible label would otherwise pass on a caption that does not exist.
bool labelHidden(const TDoexpbase& window, const char* text) {
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == QString::fromLatin1(text)) return label->isHidden();
    ADD_FAILURE() << "no label " << text;
    return false;
}

// Holds one window at a time together with the instrument and host it works on. The member order
// carries a rule: members are destroyed in reverse, so the window goes before the instrument and
// host it was given. Keep window declared after both.
class StepWindowsTest : public ::testing::Test {
protected:
    // Replaces the current window and instrument with new ones and returns a borrowed pointer that
    // is valid only until the next make(). The host is kept, so whatever a test left in it is
    // carried over, apart from the model and the list of run ends. The checks are EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    TDoexpCA* make(int index, std::uint16_t model = 4) {
        window.reset();  // before its instrument goes
        // Host and instrument are given the same model number before the factory runs, so the
        // window never sees the two disagree.
        host.model = model;
        instrument = std::make_unique<RecordedInstrument>(model);
        window.reset(createTechniqueWindow(index, *instrument->uqor, &host, nullptr));
        EXPECT_NE(window, nullptr) << index;
        waits.clear();
        // The window's pauses are recorded in milliseconds instead of being slept through. A start
        // can then be checked for the length and order of its waits, such as 20 and then 500.
        window->setWait([this](int ms) { waits.push_back(ms); });
        // Emptied for each window, because the tests compare the whole list with a single expected
        // end.
        host.ends.clear();
        host.watch(*window);
        // The factory's result is held as the base type. The other step windows also pass this
        // cast, since they derive from TDoexpCA, and tests cast further down where they need a
        // control of a particular window.
        auto* step = dynamic_cast<TDoexpCA*>(window.get());
        EXPECT_NE(step, nullptr) << index;
        return step;
    }
    // The reference belongs to the current instrument, so it needs a make() first and must not be
    // kept across the next one.
    Tuqor& uqor() { return *instrument->uqor; }

    ScopedRecordingServices services;
    RecordingHost host;
    std::unique_ptr<RecordedInstrument> instrument;
    std::unique_ptr<TDoexpbase> window;
    std::vector<int> waits;
};

// --- What each window is ---------------------------------------------------------------------------

TEST_F(StepWindowsTest, FactoryMakesEachStepWindowWithItsCaptionCodeAndControls) {
    // What differs between the four windows. Times are in milliseconds and sample intervals in
    // microseconds, so the usual 1000 and 10000 make a stage of 100 samples.
    struct Identity {
        int index;
        const char* caption;
        std::int32_t code;
        int initialE, initialTime, sampleInterval;
        bool cycles;  // the Cycles box is shown
    };
    const Identity identities[] = {
        {technique::CA, "Chronoamperometry", 152, 0, 1000, 10000, true},
        {technique::CC, "Chronocoulometry", 151, 0, 1000, 10000, true},
        {technique::It, "I~t curve", 153, 500, 5000, 100000, false},
        {technique::TCA, "Tripotential Chronoamperometry", 119, 0, 1000, 10000, false},
    };
    for (const Identity& id : identities) {
        SCOPED_TRACE(id.caption);
        TDoexpCA* w = make(id.index);
        EXPECT_EQ(w->windowTitle(), QString::fromLatin1(id.caption));
        EXPECT_EQ(w->techniqueCode, id.code);
        EXPECT_EQ(w->techniqueIndex, id.index);
        EXPECT_EQ(w->VStartE->value(), id.initialE);
        EXPECT_EQ(w->VStartTime->value(), id.initialTime);
        EXPECT_EQ(w->samplerate->value(), id.sampleInterval);
        EXPECT_EQ(w->samplerate->minimum(), 1);
        EXPECT_EQ(w->samplerate->maximum(), 100000000);
        EXPECT_EQ(w->Cycles->isHidden(), !id.cycles);
        EXPECT_EQ(w->Cycles->value(), 1);
        // The sweep's controls have no place in a step window.
        for (QWidget* sweep :
             std::initializer_list<QWidget*>{w->VUpperE, w->VLowerE, w->VSegment, w->Bdir, w->Passedtime,
                                             w->Passedtimef, w->Passedseg, w->Escanrate})
            EXPECT_TRUE(sweep->isHidden()) << sweep->objectName().toStdString();
        // These captions are checked as well as their controls, since hiding an entry box does not
        // hide the separate label beside it.
        for (const char* label : {"Upper E (mV)", "Lower E (mV)", "Scanrate (mV/s)", "Segments  Passing"})
            EXPECT_TRUE(labelHidden(*w, label)) << label;
        EXPECT_TRUE(w->HVset->isHidden());  // no high-voltage entry on the main window
        EXPECT_EQ(w->findChild<QGroupBox*>(QStringLiteral("GroupBox1"))->title(), QStringLiteral("Time (s)"));
        // The options as the steps need them.
        const TOptionModel& o = host.optionModel;
        EXPECT_TRUE(o.checked(OptionControl::CPmode));
        EXPECT_TRUE(o.checked(OptionControl::Cdata2));
        // The option model must already hold the window's own sample interval on creation, without
        // the user touching a control.
        EXPECT_EQ(o.value(OptionControl::ADinterval), id.sampleInterval);
        EXPECT_EQ(o.value(OptionControl::filter1), 4);
        EXPECT_EQ(w->Filter1.depth(), 4u);
        EXPECT_FALSE(w->Filter1.Enabled());
        EXPECT_TRUE(uqor().OnEndEXP);
    }
    // The loop ended with the window of its last row, so each technique's own details need a new
    // window from here on.
    TDoexpCA* ca = make(technique::CA);
    EXPECT_EQ(ca->RadioGroup2->title(), QStringLiteral("First Stage"));
    EXPECT_EQ(ca->RadioGroup3->title(), QStringLiteral("Last Stage"));
    EXPECT_EQ(ca->VEndE->value(), 800);
    EXPECT_EQ(ca->VEndTime->value(), 1000);
    // 1000 ms at 10000 us a sample is 100 samples for each stage.
    EXPECT_EQ(host.optionModel.value(OptionControl::Times1), 100);
    EXPECT_EQ(host.optionModel.value(OptionControl::Times2), 100);
    // The limit is 65535 intervals of 10000 us, which is 655350 ms.
    EXPECT_EQ(ca->VStartTime->maximum(), 655350);
    EXPECT_EQ(ca->VEndTime->maximum(), 655350);
    // This make() destroys the window that ca points to, so ca must not be used below.
    EXPECT_DOUBLE_EQ(dynamic_cast<TDoexpCC*>(make(technique::CC))->Filter1.Cint(), 1.0L);

    auto* it = dynamic_cast<TDoexpIT*>(make(technique::It));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->RadioGroup2->title(), QStringLiteral("Setup"));
    EXPECT_EQ(it->RadioGroup3->title(), QStringLiteral("After Experiment"));
    // The 65535-interval limit does not set this maximum: at the default 100000 us it would be
    // 6553500 ms.
    EXPECT_EQ(it->VStartTime->maximum(), 99999999);
    EXPECT_TRUE(it->VEndE->isHidden());
    EXPECT_TRUE(it->VEndTime->isHidden());
    EXPECT_EQ(it->VEndTime->value(), 0);
    // The second stage counts one sample although its hidden time is 0, and that 1 reappears in
    // the programme an I~t start sends.
    EXPECT_EQ(host.optionModel.value(OptionControl::Times2), 1);
    EXPECT_EQ(it->afterItems[0]->text(), QStringLiteral("Set to E(mV)"));
    EXPECT_EQ(it->afterItems[1]->text(), QString());
    EXPECT_EQ(it->afterItems[2]->text(), QStringLiteral("Cell off"));
    // The second choice has an empty caption but still takes an index, so "Cell off", the default,
    // is 2 and not 1.
    EXPECT_EQ(it->afterExperiment(), 2);
    EXPECT_EQ(it->FinalE->value(), 1000);
    EXPECT_EQ(it->FinalE->minimum(), -5000);
    EXPECT_EQ(it->FinalE->maximum(), 5000);
    EXPECT_EQ(it->NoStop->text(), QStringLiteral("No Stop"));
    EXPECT_FALSE(it->NoStop->isChecked());
    // "After Experiment": the cell goes off for any choice but the potential.
    it->afterItems[0]->click();
    EXPECT_FALSE(it->BCelloff->isChecked());
    it->afterItems[2]->click();
    EXPECT_TRUE(it->BCelloff->isChecked());
    it->FinalE->setValue(-700);
    // FinalE feeds the hidden VEndE, so code that reads the last potential through the shared
    // control sees the value entered here.
    EXPECT_EQ(it->VEndE->value(), -700);

    auto* tca = dynamic_cast<TDoexpTCA*>(make(technique::TCA));
    ASSERT_NE(tca, nullptr);
    EXPECT_EQ(tca->VMidE->value(), -300);
    EXPECT_EQ(tca->VMidE->minimum(), -5000);
    EXPECT_EQ(tca->VMidTime->value(), 1000);
    // At the default 10000 us this maximum would be 200000 intervals, far beyond 65535. The entry
    // box therefore does not bound the middle stage as it bounds the others, and the start has to
    // check it.
    EXPECT_EQ(tca->VMidTime->maximum(), 2000000);
    EXPECT_FALSE(labelHidden(*tca, "Middle Stage"));
    EXPECT_FALSE(labelHidden(*tca, "Mid E(mV)"));
}

TEST_F(StepWindowsTest, TheSampleIntervalLimitsEachStageTo65535Intervals) {
    TDoexpCA* w = make(technique::CA);
    w->samplerate->setValue(1);
    // 65535 intervals of 1 us are 65.535 ms, cut down to whole milliseconds.
    EXPECT_EQ(w->VStartTime->maximum(), 65);
    EXPECT_EQ(w->VEndTime->maximum(), 65);
    EXPECT_EQ(w->VStartTime->value(), 65);  // 1000 ms held to the new limit
    // The options take 20 us at the least: a 65 ms stage is 3250 of them.
    EXPECT_EQ(host.optionModel.value(OptionControl::ADinterval), 20);
    EXPECT_EQ(host.optionModel.value(OptionControl::Times1), 3250);
    EXPECT_EQ(host.optionModel.value(OptionControl::Times2), 3250);
    w->samplerate->setValue(100000);
    // The interval has to be raised first: under the earlier limit of 65 ms the box would not hold
    // 2500. At 100000 us a sample, 2500 ms then gives 25 samples.
    w->VEndTime->setValue(2500);
    EXPECT_EQ(w->VEndTime->maximum(), 6553500);
    EXPECT_EQ(host.optionModel.value(OptionControl::Times2), 25);
}

// --- Summaries -------------------------------------------------------------------------------------

TEST_F(StepWindowsTest, EachWindowWritesItsSummaryAndLoadParamsRestoresIt) {
    for (int index : {technique::CA, technique::CC, technique::It, technique::TCA}) {
        SCOPED_TRACE(index);
        TDoexpCA* w = make(index);
        // The values differ from the defaults, so a line that LoadParams skipped would show up as
        // a difference when the new window writes its own summary.
        w->VStartE->setValue(-150);
        w->VStartTime->setValue(1200);
        w->VEndE->setValue(640);
        w->VEndTime->setValue(1700);
        w->Cycles->setValue(3);
        if (auto* tca = dynamic_cast<TDoexpTCA*>(w)) {
            tca->VMidE->setValue(220);
            tca->VMidTime->setValue(450);
        }
        ASSERT_TRUE(w->setIVs(QStringLiteral("1mA")));
        // The filter depth is set in the options and not through a window control, so the "Filter
        // Depth:9" line below shows that the summary takes it from there. It must be set before
        // initGraph(), after which the lines are read.
        host.optionModel.set(OptionControl::filter1, 9);
        w->initGraph();
        // A copy of the list, not a reference, because the lines must outlive this window: the
        // make() below destroys it.
        const QStringList lines = w->tmpContent().subTitle().lines;
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Time:")));
        const TechniqueEntry* entry = techniqueEntry(index);
        // The short name is passed with its length, so this does not depend on a terminating zero.
        EXPECT_EQ(lines[1], QStringLiteral("Experiment Type:") +
                                QString::fromLatin1(entry->shortName.data(), entry->shortName.size()));
        EXPECT_TRUE(lines.contains(QStringLiteral("Current Range:1mA")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Filter Depth:9")));
        // Only CA writes its cycles. CC shows the same box but leaves the line out, and the count
        // of 3 was set in all four windows to prove it.
        EXPECT_EQ(lines.contains(QStringLiteral("Cycles:3")), index == technique::CA);

        // A fresh window of the same technique takes the summary back and writes the same lines.
        TDoexpCA* fresh = make(index);
        ASSERT_TRUE(fresh->LoadParams(lines));
        fresh->initGraph();
        QStringList again = fresh->tmpContent().subTitle().lines;
        QStringList before = lines;
        // The first line is the "Time:" stamp, which may differ between the two windows, so it is
        // dropped from both lists before they are compared.
        again.removeFirst();
        before.removeFirst();
        EXPECT_EQ(again, before);
        EXPECT_EQ(fresh->IV->currentText(), QStringLiteral("1mA"));
    }
}

// The axis ends at the sum of the stage times: two stages of 1000 ms give 2 s for CA and CC, and
// the third stage of TCA makes it 3 s.
TEST_F(StepWindowsTest, TheChartRunsOverTheStagesOnARoundedTimeAxis) {
    struct Case {
        int index;
        double maximum, increment;
        const char* left;
    };
    const Case cases[] = {
        {technique::CA, 2, 0.1, nullptr},
        {technique::CC, 2, 0.1, "Charge(uC)"},
        {technique::TCA, 3, 0.1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        make(c.index)->initGraph();
        const ChartContent& chart = window->tmpContent();
        const ChartAxis& bottom = chart.axis(ChartAxisId::Bottom);
        EXPECT_DOUBLE_EQ(bottom.minimum, 0);
        EXPECT_DOUBLE_EQ(bottom.maximum, c.maximum);
        EXPECT_DOUBLE_EQ(bottom.increment, c.increment);
        EXPECT_EQ(bottom.title, QStringLiteral("Time(s)"));
        // A null caption means that the left axis title is not checked for that technique.
        if (c.left) {
            EXPECT_EQ(chart.axis(ChartAxisId::Left).title, QString::fromLatin1(c.left));
        }
        ASSERT_EQ(chart.seriesCount(), 1);
        EXPECT_EQ(chart.series(0).color(), QColor(0, 0, 0xFF));
        EXPECT_EQ(chart.series(0).penWidth(), 2);
    }
    // The eight channels: a series for each channel in use, named by its number.
    make(technique::CA, 8)->initGraph();
    // Model 8 draws only the channels in use, so the series index is not the channel number:
    // series 1 is channel 2 and series 2 is channel 7.
    const ChartContent& chart = window->tmpContent();
    ASSERT_EQ(chart.seriesCount(), 3);
    EXPECT_EQ(chart.series(0).title(), QStringLiteral("CH00"));
    EXPECT_EQ(chart.series(1).title(), QStringLiteral("CH02"));
    EXPECT_EQ(chart.series(2).title(), QStringLiteral("CH07"));
}

// --- Run start -------------------------------------------------------------------------------------

struct StartCase {
    const char* what;
    int index;
    std::uint16_t model;
    bool dummy;
    bool highVoltageAuto;
    std::function<void(TDoexpCA&)> set;
    // Written as calls on a Tuqor and not as bytes. sentBy() turns them into the traffic for the
    // same model, which is compared with what the window sent, so the order of the calls matters
    // as much as their arguments.
    std::function<void(Tuqor&)> expected;  // every request, the programme's blocks included
    std::vector<int> waits;
    int tickMs;
};

TEST_F(StepWindowsTest, EachStartSendsItsCommandsAndProgrammeInOrder) {
    const double separation = 600 * 3.93 / 1000;
    // Factor from millivolts to the integers Pulse takes: 250 mV becomes 209500 and a step of 550
    // mV becomes 460900.
    constexpr std::int32_t k = 838;
    // timerWord() takes microseconds, so 10000 is the word for a sample every 10 ms.
    const std::uint32_t ms10 = timerWord(10000), ms1 = timerWord(1000), ms100 = timerWord(100000);
    // Only the first potential is changed. The last one stays at its default of 800 mV, which
    // makes the step 550 mV.
    const auto ca = [](TDoexpCA& w) { w.VStartE->setValue(250); };
    const StartCase cases[] = {
        {"CA on the dummy",
         technique::CA,
         4,
         true,
         false,
         ca,
         [&](Tuqor& u) {
             u.setcurrentrange(0);
             u.StopEXP();
             u.setDAC(0.25);
             // The levels are the first potential, the step from it and the step back: 250, then
             // 800 - 250 = 550, then -550. Each stage is 100 samples, and the 1 after the timer
             // word is the number of cycles.
             u.Pulse(1, 250 * k, 550 * k, -550 * k, 100, 100, ms10, 1, 1);
             u.settodummy();
             u.StartEXP();
         },
         {20, 500},
         50},
        {"CA on the cell with the separation supply",
         technique::CA,
         4,
         false,
         true,
         ca,
         [&](Tuqor& u) {
             u.setcurrentrange(0);
             u.StopEXP();
             u.setDAC(0.25);
             u.Pulse(1, 250 * k, 550 * k, -550 * k, 100, 100, ms10, 1, 1);
             u.settocell();
             // The supply's requests come after the cell is connected and before the start: zero
             // first, the separation value last. This case also waits 20 ms once more than the
             // dummy run.
             u.setDAC12A(0);
             u.setDAC12A(0);
             u.USBCMD(195);
             u.setDAC12A(separation);
             u.setDAC12A(separation);
             u.StartEXP();
         },
         {20, 20, 500},
         50},
        {"CA on the power booster, three cycles",
         technique::CA,
         9,
         false,
         false,
         [](TDoexpCA& w) {
             w.VStartE->setValue(250);
             w.Cycles->setValue(3);
         },
         [&](Tuqor& u) {
             // The booster's three resets come before the current range, and its range number is 1
             // where the other models here use 0.
             u.PWREXOn(0);
             u.PWRPOTmode(0);
             u.PWRsetto1A(0);
             u.setcurrentrange(1);
             u.StopEXP();
             u.setDAC(0.25);
             u.Pulse(1, 250 * k, 550 * k, -550 * k, 100, 100, ms10, 3, 1);
             u.settocell();
             // For CA the booster's cell goes on before the start. The I~t case below expects it
             // after, so the two orders must not be merged.
             u.PWRCellOn(0);
             u.StartEXP();
         },
         {20, 500},
         50},
        {"CA on eight channels",
         technique::CA,
         8,
         true,
         false,
         ca,
         [&](Tuqor& u) {
             u.setcurrentrange(0);
             for (std::uint8_t ch = 0; ch < 8; ++ch) u.setchannelrange(ch, 0);
             u.StopEXP();
             u.setDAC(0.25);
             // The range was set for all eight channels, but only the three in use get a potential
             // and the call that follows it, channel by channel and not in two passes.
             for (std::uint8_t ch : {0, 2, 7}) {
                 u.setchannelDAC(ch, 0.25);
                 u.SetChannelInActive(ch);
             }
             u.Pulse(1, 250 * k, 550 * k, -550 * k, 100, 100, ms10, 1, 1);
             u.settodummy();
             u.StartEXP();
         },
         {20, 500},
         50},
        {"CC as CA",
         technique::CC,
         4,
         true,
         false,
         [](TDoexpCA& w) {
             w.VEndE->setValue(-400);
             w.VEndTime->setValue(3000);
         },
         [&](Tuqor& u) {
             u.setcurrentrange(0);
             u.StopEXP();
             u.setDAC(0.0);
             // From 0 to -400 mV the step is negative and the step back positive. The last stage
             // of 3000 ms at 10 ms a sample gives 300.
             u.Pulse(1, 0, -400 * k, 400 * k, 100, 300, ms10, 1, 1);
             u.settodummy();
             u.StartEXP();
         },
         {20, 500},
         50},
        {"I~t on the booster: no initial potential, the booster's cell after the start",
         technique::It,
         9,
         true,
         true,
         [](TDoexpCA&) {},
         [&](Tuqor& u) {
             u.PWREXOn(0);
             u.PWRPOTmode(0);
             u.PWRsetto1A(0);
             u.setcurrentrange(1);
             u.StopEXP();
             // No setDAC comes before this programme. The level is held at 500 mV with both steps
             // zero, for 5000 ms / 100 ms = 50 samples, and the second stage keeps its single
             // sample.
             u.Pulse(1, 500 * k, 0, 0, 50, 1, ms100, 1, 1);
             u.settodummy();
             u.StartEXP();
             u.PWRCellOn(0);
         },
         {20, 50},
         50},
        {"I~t with No Stop on the cell and the supply",
         technique::It,
         4,
         false,
         true,
         [](TDoexpCA& w) { dynamic_cast<TDoexpIT&>(w).NoStop->setChecked(true); },
         [&](Tuqor& u) {
             u.setcurrentrange(0);
             u.StopEXP();
             // No Stop replaces the 50 samples and the single cycle with 65535 each, the largest a
             // 16-bit count holds.
             u.Pulse(1, 500 * k, 0, 0, 65535, 1, ms100, 65535, 1);
             u.settocell();
             u.setDAC12A(0);
             u.setDAC12A(0);
             u.USBCMD(195);
             u.setDAC12A(separation);
             u.setDAC12A(separation);
             u.StartEXP();
         },
         {20, 20, 50},
         50},
        {"TCA: two programmes, the range in force (the one its list shows), no supply",
         technique::TCA,
         4,
         false,
         true,
         [](TDoexpCA& w) {
             w.samplerate->setValue(1000);
             w.VStartE->setValue(-100);
         },
         [&](Tuqor& u) {
             // The range in force is the range the list shows, selected before the start as a run
             // without the window selects it.
             u.setcurrentrange(0);
             u.StopEXP();
             u.setDAC(-0.1);
             // The first programme steps from -100 to -300 mV, a difference of -200. Its second
             // stage is 999 samples and not 1000, because the second programme holds the middle
             // level for one more.
             u.Pulse(1, -100 * k, -200 * k, 200 * k, 1000, 999, ms1, 1, 1);
             // Starts at the middle level for the one remaining sample, so the middle stage is 999
             // + 1 = 1000 samples, then steps by 800 - (-300) = 1100 mV to the last level.
             u.Pulse(1, -300 * k, 1100 * k, -1100 * k, 1, 1000, ms1, 1, 1);
             u.settocell();
             u.StartEXP();
         },
         {20, 500},
         20},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The host outlives each window, so what an earlier case left in it is reset here, before
        // the new window is made.
        host.highVoltageAuto = c.highVoltageAuto;
        host.runCaption.clear();
        host.channelInits = 0;
        TDoexpCA* w = make(c.index, c.model);
        c.set(*w);
        w->BDummy->setChecked(c.dummy);
        // Cleared after the settings are made, so that nothing recorded while preparing the window
        // is counted as part of the start.
        instrument->clear();
        w->StartbtnClick();

        EXPECT_EQ(instrument->sent(), testing::sentBy(c.model, c.expected));
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(host.runCaption, QStringLiteral("Stop!"));
        EXPECT_FALSE(w->Startbtn->isEnabled());
        EXPECT_FALSE(w->SaveBtn->isEnabled());
        EXPECT_EQ(w->runPhase, 1);  // no quiet time: running at once
        EXPECT_TRUE(w->Timer1.isActive());
        EXPECT_EQ(w->Timer1.interval(), c.tickMs);
        EXPECT_EQ(w->lastSampleIndex, 0);
        // Only the eight-channel model has its channels initialised by the host, and only once in
        // a start.
        EXPECT_EQ(host.channelInits, c.model == 8 ? 1 : 0);
        EXPECT_EQ(host.optionModel.pacingMode(), 1);
    }
}

TEST_F(StepWindowsTest, CyclesMakeTheTimeAxisAutomatic) {
    for (int cycles : {1, 2}) {
        TDoexpCA* w = make(technique::CA);
        // The start sets up the axis of the chart that Chart1 points to. Pointing it at the
        // window's own content lets the test read the result back.
        w->Chart1 = &w->tmpContent();
        w->Cycles->setValue(cycles);
        w->StartbtnClick();
        // One cycle keeps the fixed axis worked out from the stage times; two or more need an axis
        // that grows with the run.
        EXPECT_EQ(w->tmpContent().axis(ChartAxisId::Bottom).automatic, cycles >= 2) << cycles;
    }
}

// A refused start must leave the instrument untouched and the window ready for another try: one
// message, one Refused end, the Run! caption back and the run phase still 0.
TEST_F(StepWindowsTest, WhatTheInstrumentCannotHoldIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        int index;
        std::function<void(TDoexpCA&)> set;
        const char* message;  // the start of the message shown
    };
    const Case cases[] = {
        {"CA cycles beyond 16 bits", technique::CA, [](TDoexpCA& w) { w.Cycles->setValue(70000); },
         "Cycles: 70000"},
        {"CA no cycle", technique::CA, [](TDoexpCA& w) { w.Cycles->setValue(0); }, "Cycles: 0"},
        {"TCA middle stage beyond a count", technique::TCA,
         [](TDoexpCA& w) {
             // At 1000 us a sample the 100000 ms below are 100000 samples, more than the 65535 a
             // count can hold.
             w.samplerate->setValue(1000);
             dynamic_cast<TDoexpTCA&>(w).VMidTime->setValue(100000);
         },
         "Middle Time: 100000 ms"},
        {"CA without a range", technique::CA, [](TDoexpCA& w) { w.IV->setCurrentIndex(-1); },
         "Parameters error!\nCurrent Range: empty; it must be one of the ranges listed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDoexpCA* w = make(c.index);
        c.set(*w);
        instrument->clear();
        services.messages.shown.clear();
        host.runCaption.clear();
        w->StartbtnClick();
        // Checked on the transport itself, so even the range selection and the stop that open a
        // normal start must be absent.
        EXPECT_TRUE(instrument->fake->transfers().empty());
        ASSERT_EQ(services.messages.shown.size(), 1u);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        EXPECT_EQ(services.messages.shown[0].text.rfind(c.message, 0), 0u) << services.messages.shown[0].text;
        EXPECT_TRUE(w->Startbtn->isEnabled());
        EXPECT_EQ(host.ends, std::vector<RunEnd>{RunEnd::Refused});
        EXPECT_EQ(host.runCaption, QStringLiteral("Run!"));
        EXPECT_EQ(w->runPhase, 0);
    }
}

// --- End of the programme --------------------------------------------------------------------------

TEST_F(StepWindowsTest, TheEndOfTheProgrammeStopsTheRunWithoutAHold) {
    for (int index : {technique::CA, technique::CC, technique::It, technique::TCA}) {
        SCOPED_TRACE(index);
        TDoexpCA* w = make(index);
        w->VEndTime->setValue(5000);  // no final hold for the steps, whatever the last stage's time
        w->StartbtnClick();
        ASSERT_EQ(w->runPhase, 1);
        ASSERT_TRUE(uqor().OnEndEXP);
        // The recording instrument does not run the programme, so the test calls the end callback
        // itself. The assertion before it matters because calling an empty std::function throws.
        uqor().OnEndEXP();
        EXPECT_EQ(w->runPhase, 0);
        EXPECT_FALSE(w->Timer1.isActive());
        EXPECT_TRUE(w->Startbtn->isEnabled());
        EXPECT_EQ(host.ends, std::vector<RunEnd>{RunEnd::Finished});
        EXPECT_EQ(host.runCaption, QStringLiteral("Run!"));
    }
}

// Differs from a normal end only in the reported reason, BufferFull in place of Finished; the
// window stops its timer and returns to phase 0 in the same way.
TEST_F(StepWindowsTest, TheBufferFullReplyEndsTheRunWithItsSamples) {
    TDoexpCA* w = make(technique::CA);
    w->StartbtnClick();
    ASSERT_EQ(w->runPhase, 1);
    ASSERT_TRUE(uqor().OnOverFlow);
    uqor().OnOverFlow();
    EXPECT_EQ(w->runPhase, 0);
    EXPECT_FALSE(w->Timer1.isActive());
    EXPECT_EQ(host.ends, std::vector<RunEnd>{RunEnd::BufferFull});
    EXPECT_EQ(host.runCaption, QStringLiteral("Run!"));
}

// --- Preview and service ---------------------------------------------------------------------------

TEST_F(StepWindowsTest, EachPreviewDrawsItsLevelsInRedWithGreenTicks) {
    for (int index : {technique::CA, technique::TCA}) {
        make(index);
        // grab() renders the widget into a pixmap, so the preview can be examined without showing
        // the window.
        const QImage image = window->PaintBox2->grab().toImage();
        ASSERT_FALSE(image.isNull());
        int red = 0, green = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // The colours are matched by ranges and not exact values, so slightly blended line
                // pixels still count. Green starts at just above 100, which lets a dark green of
                // 128 through.
                if (pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80) ++red;
                if (pixel.green() > 100 && pixel.red() < 60 && pixel.blue() < 60) ++green;
            }
        EXPECT_GT(red, 150) << index;
        EXPECT_GE(green, 4 * 4) << index;
    }
}

TEST_F(StepWindowsTest, StartFifoShowsTheBulkReadOnTheMainChartWithoutAProgramme) {
    auto* it = dynamic_cast<TDoexpIT*>(make(technique::It));
    ASSERT_NE(it, nullptr);
    // A curve with one point is put on the main chart first, so that an empty series afterwards
    // proves the old data was removed.
    host.chart.removeAllSeries();
    host.chart.addSeries(QStringLiteral("old")).addXY(1, 2);
    instrument->clear();
    it->serviceButtons[9]->click();  // "StartFIFO"
    // The resets of an I~t start and a stopped instrument; no programme and no start.
    EXPECT_EQ(instrument->sent(), testing::sentBy(4, [](Tuqor& u) {
                  u.setcurrentrange(0);
                  u.StopEXP();
              }));
    // The instrument has no bulk endpoint: the read brings nothing, and the old curve is gone.
    ASSERT_GE(host.chart.seriesCount(), 1);
    EXPECT_TRUE(host.chart.series(0).isEmpty());
    // A bulk read is not a run: the phase stays at 0 and the sampling timer is never left running.
    EXPECT_EQ(it->runPhase, 0);
    EXPECT_FALSE(it->Timer1.isActive());
}

// The reading is 12 bits wide, so half its span is 2048. Word 0x0010 has only bit 4 set, which
// reverses to bit 11, giving 2048 - 2048 = 0; 0x0020 reverses to bit 10, giving 1024 - 2048 =
// -1024. 0xFFF0 fills all twelve bits: 4095 - 2048 = 2047.
TEST(StepFifo, ABulkWordIsItsBitReversedReadingLessHalfTheSpan) {
    struct Case {
        std::uint16_t word;
        int value;
    };
    // Bit 15 of the word is bit 0 of the reading; the low four bits are not part of it.
    const Case cases[] = {{0x0000, -2048}, {0x000F, -2048}, {0x8000, -2047},
                          {0x0010, 0},     {0x0020, -1024}, {0xFFF0, 2047}};
    for (const Case& c : cases) EXPECT_EQ(fifoSampleValue(c.word), c.value) << c.word;
}

}  // namespace
}  // namespace halvex

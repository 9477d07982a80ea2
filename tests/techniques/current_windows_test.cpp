// The current-controlled windows against a recording instrument: what each window is, the requested
// currents as setpoints on every model family with the booster's range message, every command and
// programme byte a start sends in its order, the refusals that send nothing, and the summary read back.
#include "techniques/current_windows.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "engine/emulated_galvanostat.h"
#include "engine/experiment_host.h"
#include "engine/option_model.h"
#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "platform/services/messages.h"
#include "platform/usb/fake_transport.h"
#include "techniques/technique_factory.h"
#include "techniques/technique_registry.h"
#include "tests/engine/engine_fixture.h"

namespace halvex {
namespace {

using testing::RecordedInstrument;
using testing::RecordingHost;

class CurrentWindowsTest : public ::testing::Test {
protected:
    TDoexpCP* make(int index, std::uint16_t model) {
        window.reset();
        host.model = model;
        instrument = std::make_unique<RecordedInstrument>(model);
        window.reset(createTechniqueWindow(index, *instrument->uqor, &host, nullptr));
        EXPECT_NE(window, nullptr) << index;
        waits.clear();
        window->setWait([this](int ms) { waits.push_back(ms); });
        host.watch(*window);
        auto* cp = dynamic_cast<TDoexpCP*>(window.get());
        EXPECT_NE(cp, nullptr);
        return cp;
    }
    ScopedRecordingServices services;
    RecordingHost host;
    std::unique_ptr<RecordedInstrument> instrument;
    std::unique_ptr<TDoexpbase> window;
    std::vector<int> waits;
};

TEST_F(CurrentWindowsTest, FactoryMakesEachWindowWithItsCaptionCodeAndFields) {
    const struct {
        int index;
        std::uint16_t model;
        const char* caption;
        std::int32_t code;
    } cases[] = {{technique::CP, 6, "Chronopotentiometry", 201},
                 {technique::Et, 6, "E~t Curve", 201},
                 {technique::CDC, 10, "Charge-Dischage Curve", 204},
                 {technique::ECP, 5, "Emulated Chronopotentiometry", 201}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        TDoexpCP* w = make(c.index, c.model);
        EXPECT_EQ(w->windowTitle(), QString::fromLatin1(c.caption));
        EXPECT_EQ(w->techniqueCode, c.code);
        EXPECT_EQ(w->VStartE->minimum(), INT_MIN);  // the setpoints have no limits
        w->show();
        // The range list is the emulated galvanostat's alone.
        EXPECT_EQ(w->IV->isVisible(), c.index == technique::ECP);
        w->hide();
    }
    TDoexpCP* et = make(technique::Et, 6);
    EXPECT_EQ(et->BDummy->text(), QStringLiteral("Open Circuit"));
    EXPECT_EQ(et->EendI->text(), QStringLiteral("0"));
    EXPECT_EQ(et->VEndTime->value(), 0);
    TDoexpCP* cdc = make(technique::CDC, 10);
    EXPECT_EQ(cdc->VStartTime->value(), 4200);
    EXPECT_EQ(cdc->VEndTime->value(), 1000);
}

TEST_F(CurrentWindowsTest, TheCurrentsBecomeSetpointsOnEachModelFamily) {
    // The recording instrument: R1 = 100 ohm, R2 = 1 kOhm, ...; shunts 1 and 99.2 ohm.
    const struct {
        std::uint16_t model;
        const char* milliamps;
        int setpoint;  // uV
        std::function<void(Tuqor&)> sent;
        bool message;
    } cases[] = {
        {6, "1", 100000,
         [](Tuqor& u) {
             u.setcurrentrange(0);
             u.setGALMode();
         },
         false},
        {6, "0.01", 10000,
         [](Tuqor& u) {
             u.setcurrentrange(2);
             u.setGALMode();
         },
         false},
        {6, "0.05", 50000,
         [](Tuqor& u) {
             u.setcurrentrange(2);
             u.setGALMode();
         },
         false},
        {10, "25", 25000 - 3760,
         [](Tuqor& u) {
             u.PWREXOn(0);
             u.PWRGALmode(0);
             u.PWRsetto1A(0);
             u.setcurrentrange(1);
         },
         false},
        {10, "0.05", 4960 - 3760,
         [](Tuqor& u) {
             u.PWREXOn(0);
             u.PWRGALmode(0);
             u.PWRsetto10mA(0);
             u.setcurrentrange(1);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "model " << c.model << " " << c.milliamps << " mA");
        TDoexpCP* w = make(technique::CP, c.model);
        for (QLineEdit* e : {w->EendI, w->EstartI}) {
            e->blockSignals(true);
            e->setText(e == w->EendI ? QString::fromLatin1(c.milliamps) : QString());
            e->blockSignals(false);
        }
        services.messages.shown.clear();
        instrument->clear();
        w->EstartI->setText(QString::fromLatin1(c.milliamps));
        EXPECT_EQ(w->VStartE->value(), c.setpoint);
        EXPECT_EQ(instrument->sent(), testing::sentBy(c.model, c.sent));
        Q_EMIT w->EstartI->editingFinished();
        EXPECT_EQ(!services.messages.shown.empty(), c.message);
        if (c.message) {
            EXPECT_EQ(services.messages.shown.back().text, "Current range: 0.1mA~1A");
        }
        // Half typed: nothing converts, nothing is sent.
        instrument->clear();
        w->EstartI->setText(QStringLiteral("1e"));
        EXPECT_TRUE(instrument->sent().empty());
        EXPECT_EQ(w->VStartE->value(), c.setpoint);
    }
}

TEST_F(CurrentWindowsTest, EachStartSendsItsCommandsAndProgrammeInOrder) {
    constexpr std::int64_t k = 838;
    const std::uint32_t ms10 = timerWord(10000), ad200 = timerWord(200);

    // Chronopotentiometry on model 6, 1 mA then 0.5 mA across R1 = 100 ohm: the setpoints' range (sent
    // again with the start, as a run without the window sends it), the preset at the programme's first
    // level, the programme, the start, then the cell.
    TDoexpCP* cp = make(technique::CP, 6);
    cp->EendI->setText(QStringLiteral("0.5"));
    cp->BDummy->setChecked(false);
    instrument->clear();
    cp->StartbtnClick();
    EXPECT_EQ(instrument->sent(), testing::sentBy(6, [&](Tuqor& u) {
                  u.StopEXP();
                  u.setcurrentrange(0);
                  u.setDAC(0.1);
                  u.Pulse(1, static_cast<std::int32_t>(100000 * k / 1000),
                          static_cast<std::int32_t>(-50000 * k / 1000),
                          static_cast<std::int32_t>(50000 * k / 1000), 100, 100, ms10, 1, 1);
                  u.StartEXP();
                  u.PWRGALmode(0);
                  u.settocell();
              }));
    EXPECT_EQ(waits, (std::vector<int>{20, 500}));
    EXPECT_EQ(cp->Timer1.interval(), 50);

    // The charge-discharge curve on model 10: its own setpoints, the shunt and the booster, the open
    // programme, the booster's cell, the preset, then galvanostatic operation and the start.
    TDoexpCP* cdc = make(technique::CDC, 10);
    cdc->BDummy->setChecked(false);
    instrument->clear();
    cdc->StartbtnClick();
    const std::int32_t charge = static_cast<std::int32_t>((99200 - 3760) * k / 1000);
    EXPECT_EQ(instrument->sent(), testing::sentBy(10, [&](Tuqor& u) {
                  // (The live chart's layout no longer sends the potential range: the start does.)
                  u.StopEXP();
                  u.PWREXOn(0);
                  u.PWRGALmode(0);
                  u.PWRsetto10mA(0);
                  u.setcurrentrange(1);
                  u.PWRsetto10mA(0);
                  u.PWREXOn(0);
                  u.Pulse(1, charge, 0, 0, 65535, 100, ms10, 65535, 1);
                  u.settocell();
                  u.PWRCellOn(0);
                  u.setDAC(0.09544);
                  u.PWRGALmode(0);
                  u.StartEXP();
              }));
    // Its stop takes the booster out.
    instrument->clear();
    cdc->StopClick();
    const auto stop = instrument->sent();
    EXPECT_EQ(std::vector(
                  stop.end() - static_cast<long>(testing::sentBy(10, [](Tuqor& u) { u.PWREXOff(0); }).size()),
                  stop.end()),
              testing::sentBy(10, [](Tuqor& u) { u.PWREXOff(0); }));

    // The emulated galvanostat on model 5: 1 uA, range 3, 200 us sampling, then its first step.
    auto* ecp = dynamic_cast<TDoexpECP*>(make(technique::ECP, 5));
    ASSERT_NE(ecp, nullptr);
    EXPECT_EQ(ecp->VStartE->value(), 1000);
    EXPECT_EQ(ecp->rangeExponent, 3);
    ecp->BDummy->setChecked(false);
    instrument->clear();
    ecp->StartbtnClick();
    EXPECT_EQ(instrument->sent(), testing::sentBy(5, [&](Tuqor& u) {
                  u.setcurrentrange(3);
                  u.StopEXP();
                  u.Pulse(1, static_cast<std::int32_t>(1000 * k / 1000), 0, 0, 5000, 5000, ad200, 1, 1);
                  u.settocell();
                  u.StartEXP();
                  u.PWRGALmode(0);
                  u.setDAC(0.01);
                  u.getADC0();
              }));
    EXPECT_TRUE(ecp->galvanostat().looping());
    EXPECT_EQ(ecp->galvanostat().ECPTimer.interval(), 5);
    EXPECT_EQ(ecp->galvanostat().recordTimer.interval(), 100);
    // A user stop ends the control loop too, the output left where it was.
    instrument->clear();
    ecp->StopClick();
    EXPECT_FALSE(ecp->galvanostat().looping());
    for (const auto& s : instrument->sent()) EXPECT_NE(s.request, protocol::kSetDAC);
}

TEST_F(CurrentWindowsTest, CurrentsThatAreNoNumbersAreRefusedAtRunBeforeAnythingIsSent) {
    for (const char* text : {"abc", "nan", "1e999"}) {
        SCOPED_TRACE(text);
        TDoexpCP* cp = make(technique::CP, 6);
        cp->EstartI->setText(QString::fromLatin1(text));
        instrument->clear();
        services.messages.shown.clear();
        cp->StartbtnClick();
        EXPECT_TRUE(instrument->sent().empty());
        ASSERT_FALSE(services.messages.shown.empty());
        EXPECT_EQ(services.messages.shown.back().text.rfind("Parameters error!", 0), 0u)
            << services.messages.shown.back().text;
        EXPECT_TRUE(cp->Startbtn->isEnabled());
    }
    // Both currents 0: nothing divides by zero and the start is refused.
    TDoexpCP* ecp = make(technique::ECP, 5);
    ecp->EstartI->setText(QStringLiteral("0"));
    ecp->EendI->setText(QStringLiteral("0"));
    instrument->clear();
    ecp->StartbtnClick();
    EXPECT_TRUE(instrument->sent().empty());
}

TEST_F(CurrentWindowsTest, TheSummaryReadsBackIntoTheControls) {
    TDoexpCP* et = make(technique::Et, 6);
    et->EstartI->setText(QStringLiteral("0.3"));
    et->Stopcondition[2]->setChecked(true);
    et->StopE->setText(QStringLiteral("-200"));
    et->samplerate->setValue(5000);
    const QStringList lines = et->currentSummaryLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Stop Condition: E<-200mV")));
    TDoexpCP* again = make(technique::Et, 6);
    EXPECT_TRUE(again->LoadParams(lines));
    EXPECT_EQ(again->EstartI->text(), QStringLiteral("0.3"));
    EXPECT_TRUE(again->Stopcondition[2]->isChecked());
    EXPECT_EQ(again->StopE->text(), QStringLiteral("-200"));
    EXPECT_EQ(again->samplerate->value(), 5000);
    EXPECT_EQ(again->currentSummaryLines().mid(1), lines.mid(1));
}

}  // namespace
}  // namespace halvex

// The accessory and channel dialogs: their controls as the user first sees them, the Start/Stop button
// and Passed fields following the sequence, the placement beside a technique window, the frames.

#include "accessories/accessory_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>

#include "platform/services/messages.h"
#include "tests/engine/engine_fixture.h"

namespace halvex {
namespace {

struct Dialogs : ::testing::Test {
    testing::RecordedInstrument instrument{7};
    ScopedRecordingServices services;
    int starts = 0, stops = 0;
    AccessoryLinks links() {
        AccessoryLinks l;
        l.uqor = instrument.uqor.get();
        l.model = 7;
        l.wait = [](int) {};
        l.startRun = [this] { ++starts; };
        l.stopRun = [this] { ++stops; };
        return l;
    }
};

TEST_F(Dialogs, HighVoltageDialogHasItsCaptionsAndDefaults) {
    THVsetup d(links());
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Hi Voltage Setup"));
    EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
    const std::pair<QLineEdit*, const char*> fields[] = {
        {d.HV1, "600"},  {d.HV2, "600"},  {d.Time1, "10"},      {d.Time2, "200"},
        {d.HV1B, "500"}, {d.HV2B, "500"}, {d.Passedtime1, "0"}, {d.Passedtime2, "0"}};
    for (const auto& [edit, text] : fields) EXPECT_EQ(edit->text(), QString::fromLatin1(text)) << text;
    EXPECT_TRUE(d.Passedtime1->isReadOnly());
    EXPECT_TRUE(d.auto1->isChecked());
    EXPECT_EQ(d.auto1->toolTip(), QStringLiteral("when checked, output hi-voltage when cell on"));
    EXPECT_TRUE(d.Auto2->isChecked());
    EXPECT_EQ(d.CheckBox1->text(), QStringLiteral("CheckBox1"));
    EXPECT_EQ(d.OKBtn->text(), QStringLiteral("Start"));
    EXPECT_EQ(d.CancelBtn->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(d.Timer1.isActive());
    EXPECT_EQ(d.Timer1.interval(), 1000);
}

TEST_F(Dialogs, HighVoltageStartRunsTheTimerUntilTheSeparationTimeIsOver) {
    THVsetup d(links());
    d.Time1->setText(QStringLiteral("1"));
    d.Time2->setText(QStringLiteral("2"));
    d.OKBtn->click();
    EXPECT_EQ(d.OKBtn->text(), QStringLiteral("Stop"));
    EXPECT_TRUE(d.Timer1.isActive());
    d.Timer1Timer();
    d.Timer1Timer();
    EXPECT_EQ(d.Passedtime1->text(), QStringLiteral("1"));
    EXPECT_EQ(d.Passedtime2->text(), QStringLiteral("1"));
    d.Timer1Timer();
    EXPECT_EQ(d.OKBtn->text(), QStringLiteral("Start"));
    EXPECT_FALSE(d.Timer1.isActive());
    // Stop by hand.
    d.OKBtn->click();
    d.OKBtn->click();
    EXPECT_EQ(d.OKBtn->text(), QStringLiteral("Start"));
    EXPECT_FALSE(d.Timer1.isActive());
    d.CancelBtn->click();
    EXPECT_TRUE(d.isHidden());
}

TEST_F(Dialogs, MicrofluidicDialogStartsAndStopsTheRun) {
    TSamplingdlg d(links());
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Microfluidic"));
    EXPECT_EQ(d.Time1->text(), QStringLiteral("5"));
    EXPECT_EQ(d.Time2->text(), QStringLiteral("200"));
    EXPECT_EQ(d.Repeattimes->text(), QStringLiteral("3"));
    EXPECT_EQ(d.Passing->text(), QStringLiteral("0"));
    d.OKBtn->click();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(d.Passing->text(), QStringLiteral("1"));
    d.OKBtn->click();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(d.Passing->text(), QStringLiteral("0"));
    EXPECT_FALSE(d.Timer1.isActive());
}

TEST_F(Dialogs, RdeDialogFollowsItsSpeedAndShowsTheSecondElectrodeDisabled) {
    TRDEsetup d(links());
    EXPECT_EQ(d.windowTitle(), QStringLiteral("RDE Setup"));
    EXPECT_DOUBLE_EQ(d.rdeLevel(), 2.8);
    d.RDE1->setText(QStringLiteral("3500"));
    EXPECT_DOUBLE_EQ(d.rdeLevel(), 4.3);
    for (QWidget* w : std::initializer_list<QWidget*>{d.RDE2, d.Time2, d.Passedtime2, d.auto2})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_EQ(d.RDE2->text(), QStringLiteral("2000"));
    EXPECT_EQ(d.Time2->text(), QStringLiteral("600"));
    EXPECT_EQ(d.auto1->toolTip(), QStringLiteral("when checked, output hi-voltage when cell on"));
}

TEST_F(Dialogs, PretreatmentDialogHasItsDefaultsAndSaysWhenTheUserClosesIt) {
    TPredlg d(links(), PretreatmentSequence::Context{});
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Pretreatment"));
    EXPECT_EQ(d.VDepositE->value(), -1300);
    EXPECT_EQ(d.VDepositE->minimum(), -9999);
    EXPECT_EQ(d.VDepositE->maximum(), 9999);
    EXPECT_EQ(d.VStartTime->value(), 120);
    EXPECT_EQ(d.VDepositE2->value(), -1200);
    EXPECT_EQ(d.VStartTime2->value(), 0);
    EXPECT_EQ(d.Vresttime->value(), 0);
    EXPECT_TRUE(d.Passedtime->isReadOnly());
    EXPECT_EQ(d.Start->text(), QStringLiteral("Start"));
    d.VStartTime->setValue(2);
    d.Start->click();
    EXPECT_EQ(d.Start->text(), QStringLiteral("Stop"));
    d.Timer1Timer();
    d.Timer1Timer();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(d.Passedtime->text(), QStringLiteral("2"));
    EXPECT_EQ(d.Start->text(), QStringLiteral("Start"));
    EXPECT_FALSE(d.Timer1.isActive());

    QSignalSpy closed(&d, &TPredlg::closedByUser);
    d.show();
    d.hide();  // hidden by the program: not a close
    EXPECT_EQ(closed.count(), 0);
    d.show();
    d.close();
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(Dialogs, ACompanionLiesAgainstTheWindowsLeftEdgeAtItsTop) {
    TPredlg d(links(), PretreatmentSequence::Context{});
    d.show();
    const QRect window(600, 150, 500, 400);
    d.placeBeside(window);
    EXPECT_EQ(d.frameGeometry().right() + 1, 600);
    EXPECT_EQ(d.frameGeometry().top(), 150);
}

TEST_F(Dialogs, ChannelFramesLieSideBySideWithChannelZeroOn) {
    TSetupChannels d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Setup Channels"));
    EXPECT_EQ(d.OKBtn->text(), QStringLiteral("Apply"));
    EXPECT_EQ(d.CancelBtn->text(), QStringLiteral("Close"));
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        TFrame2* f = d.frame(k);
        EXPECT_EQ(f->objectName(), QStringLiteral("ch0%1").arg(k));
        EXPECT_EQ(f->geometry().left(), k * 58);
        EXPECT_EQ(f->geometry().top(), 10);
        EXPECT_EQ(f->geometry().width(), 58);
        EXPECT_EQ(f->CHR->title(), QStringLiteral("CH%1").arg(k));
        EXPECT_EQ(f->items[0]->text(), QStringLiteral("Off"));
        EXPECT_EQ(f->items[2]->text(), QStringLiteral("DC:"));
        EXPECT_EQ(f->mode(), k == 0 ? ChannelMode::On : ChannelMode::Off);
        EXPECT_EQ(f->CHE->text(), QStringLiteral("0"));
        EXPECT_EQ(f->CHC->text(), QStringLiteral("Color"));
        EXPECT_EQ(f->color(), colorFromBgr(static_cast<std::uint32_t>(k) * 135789u));
        EXPECT_EQ(f->IV->count(), 21);
        EXPECT_EQ(f->IV->currentText(), QStringLiteral("5mA"));
        EXPECT_EQ(f->IV->itemText(20), QStringLiteral("1nA"));
        EXPECT_FALSE(f->Hide->isChecked());
    }
}

TEST_F(Dialogs, ChannelColourComesFromTheColourDialogAndTheSetupReadsTheFrames) {
    TSetupChannels d;
    d.frame(4)->chooseColor = [](const QColor&) { return QColor(10, 20, 30); };
    d.frame(4)->CHC->click();
    d.frame(5)->chooseColor = [](const QColor&) { return QColor(); };  // cancelled
    d.frame(5)->CHC->click();
    d.frame(4)->items[2]->setChecked(true);
    d.frame(4)->CHE->setText(QStringLiteral("-0.25"));
    const ChannelSetup s = d.setup();
    EXPECT_EQ(s.channels[4].color, QColor(10, 20, 30));
    EXPECT_EQ(s.channels[5].color, colorFromBgr(5 * 135789u));
    EXPECT_EQ(s.channels[4].mode, ChannelMode::DC);
    EXPECT_EQ(s.channels[4].dcVolts, QStringLiteral("-0.25"));

    QSignalSpy applied(&d, &TSetupChannels::applied);
    QSignalSpy closed(&d, &TSetupChannels::closed);
    d.show();
    d.OKBtn->click();
    EXPECT_EQ(applied.count(), 1);
    d.CancelBtn->click();
    EXPECT_TRUE(d.isHidden());
    EXPECT_EQ(closed.count(), 1);
}

}  // namespace
}  // namespace halvex

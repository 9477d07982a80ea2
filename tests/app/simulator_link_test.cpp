// The main window on the simulated instrument, and the Tools dialog that sets that instrument up.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QStackedWidget>

#include "app/about_box.h"
#include "app/main_window.h"
#include "app/shell_logic.h"
#include "app/simulator_dialog.h"
#include "app_fixture.h"
#include "instrument/tuqor.h"
#include "simulator/sim_clock.h"
#include "simulator/simulated_transport.h"

namespace halvex {
namespace {

// Runs the real main window against a transport chosen by the test, with its settings file,
// calibration and user folder all inside a temporary folder. Each test copies the shipped
// calibration before calling start(), then drives the window through its actions or through
// CheckState. The window belongs to the test body, so it is destroyed before the recording
// services and the folder it uses.
class OnSimulator : public ::testing::Test {
protected:
    std::unique_ptr<TMainform> start(Settings settings, std::shared_ptr<usb::Transport> transport) {
        MainformOptions options;
        options.settings = settings;
        options.settingsPath = folder.path() + "halvex.ini";
        options.programFolder = folder.path();
        options.userFolder = folder.user();
        options.transport = std::move(transport);
        options.aboutTimeoutMs = 50;
        options.wait = [](int) {};
        auto window = std::make_unique<TMainform>(std::move(options));
        // The timer is stopped as soon as the window exists, so the connection state changes only
        // when a test calls CheckState itself.
        window->uqor()->Timer2->stop();
        return window;
    }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
};

TEST_F(OnSimulator, TheSimulatedInstrumentIsFoundAndReportsItsNumber) {
    Settings settings;
    settings.InstrumentModel = 5;
    settings.InstrumentSerial = 4711;
    settings.link = InstrumentLink::Simulator;
    folder.copyShippedCalibration(4711);
    auto clock = std::make_shared<sim::ManualClock>();
    // The simulated instrument is built from the same settings as the window, which gives both the
    // model 5 and the number 4711. The calibration file is copied under that number too.
    auto simulator = sim::makeSimulatedInstrument(simulatorConfigFrom(settings), clock);
    auto w = start(settings, simulator);

    EXPECT_EQ(w->aboutBox()->connectionText(), QStringLiteral("Not conneted"));
    // The window starts out as not connected even though the instrument is present; it takes a
    // CheckState to find it and put its number in the About box.
    w->uqor()->CheckState();
    EXPECT_EQ(w->aboutBox()->connectionText(), QStringLiteral("4711 Attached"));
    EXPECT_EQ(w->uqor()->ProductId(), 4103u);

    // Taking the instrument away changes no text by itself: the next CheckState notices it.
    // Bringing it back has to restore the same number, and the whole round must pass without a
    // message.
    simulator->setPresent(false);
    w->uqor()->CheckState();
    EXPECT_EQ(w->aboutBox()->connectionText(), QStringLiteral("Not conneted"));
    simulator->setPresent(true);
    w->uqor()->CheckState();
    EXPECT_EQ(w->aboutBox()->connectionText(), QStringLiteral("4711 Attached"));
    EXPECT_TRUE(services.messages.shown.empty());
}

// The transport is the same kind of fake in all three cases, so the link setting alone decides
// whether the menu item shows. Auto counts as a case for the simulator because it can fall back to
// it.
TEST_F(OnSimulator, ToolsItemOnlyWhereTheSimulatorMayBeTheInstrument) {
    folder.copyShippedCalibration();
    const struct {
        InstrumentLink link;
        bool visible;
    } cases[] = {
        {InstrumentLink::Auto, true}, {InstrumentLink::Simulator, true}, {InstrumentLink::Usb, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(linkName(c.link));
        Settings settings;
        settings.link = c.link;
        auto w = start(settings, std::make_shared<usb::FakeTransport>());
        EXPECT_EQ(w->action(QStringLiteral("SimulatedInstrument1"))->isVisible(), c.visible);
    }
}

TEST_F(OnSimulator, ConfirmedDialogKeepsItsValuesInTheSettingsFile) {
    folder.copyShippedCalibration();
    Settings settings;
    settings.link = InstrumentLink::Simulator;
    settings.simulator.cell = "randles";
    settings.simulator.speed = 50;
    auto w = start(settings, std::make_shared<usb::FakeTransport>());
    // The answer has to be queued before the action is triggered, because trigger() runs the
    // dialog and returns only after it has been answered.
    services.prompts.modalAnswers.push_back(true);
    w->action(QStringLiteral("SimulatedInstrument1"))->trigger();
    // Loaded afresh from disk, so the comparison covers the whole way from settings to dialog
    // fields and back into the file, not just what the window holds in memory.
    const Settings saved = Settings::load(folder.path() + "halvex.ini");
    EXPECT_EQ(saved.simulator, settings.simulator);
    EXPECT_EQ(saved.link, InstrumentLink::Simulator);

    services.prompts.modalAnswers.push_back(false);  // Cancel keeps nothing new
    // The confirmed run above left this file behind. Removing it first makes its absence at the
    // end proof that Cancel wrote nothing.
    QFile::remove(QString::fromStdString(folder.path() + "halvex.ini"));
    w->action(QStringLiteral("SimulatedInstrument1"))->trigger();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(folder.path() + "halvex.ini")));
}

TEST(SimulatorDialog, ShowsAndReturnsEachCellsValues) {
    TSimulatorDlg dialog;
    // The order is part of the check: position i must be both the entry in CellBox and the page in
    // CellPages. A cell added in the middle of one of them shifts every later index.
    const char* cells[] = {"resistor", "rc", "randles", "source", "redox", "rde", "corrosion", "battery"};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(cells[i]);
        SimulatorSettings v;
        v.cell = cells[i];
        v.resistance = 2200;
        v.capacitance = 4.7e-6;
        v.solutionResistance = 47;
        v.chargeTransferResistance = 3300;
        v.doubleLayerCapacitance = 33e-6;
        v.openCircuitPotential = -0.25;
        v.speed = 200;
        v.noise = 0;
        v.calibrationError = 0.005;
        v.rdeViscosity = 0.0089;
        v.rdeRpm = 2500;
        v.corrosionPotential = -0.62;
        v.corrosionCurrent = 3.5;
        v.corrosionAnodicTafel = 45;
        v.corrosionCathodicTafel = 150;
        v.corrosionCathodicLimit = 80;
        v.corrosionUncompensatedResistance = 12;
        v.batteryCapacity = 850;
        v.batteryInitialCharge = 0.35;
        v.batteryFullVoltage = 4.1;
        v.batterySlowCapacitance = 4475;
        dialog.setValues(v);
        EXPECT_EQ(dialog.CellBox->currentIndex(), i);
        EXPECT_EQ(dialog.CellPages->currentIndex(), i);
        const SimulatorSettings back = dialog.values();
        EXPECT_EQ(back.cell, v.cell);
        EXPECT_DOUBLE_EQ(back.resistance, v.resistance);
        // Compared within 1e-12, not bit for bit, since the value passes through an edit field on
        // its way. Against 4.7e-6 this still demands agreement to about two parts in ten million.
        EXPECT_NEAR(back.capacitance, v.capacitance, 1e-12);
        EXPECT_NEAR(back.doubleLayerCapacitance, v.doubleLayerCapacitance, 1e-12);
        EXPECT_DOUBLE_EQ(back.openCircuitPotential, v.openCircuitPotential);
        EXPECT_DOUBLE_EQ(back.speed, v.speed);
        EXPECT_DOUBLE_EQ(back.noise, v.noise);
        EXPECT_NEAR(back.calibrationError, v.calibrationError, 1e-12);
        // Every page's values come back, whichever page is shown.
        EXPECT_DOUBLE_EQ(back.rdeViscosity, v.rdeViscosity);
        EXPECT_DOUBLE_EQ(back.rdeRpm, v.rdeRpm);
        EXPECT_DOUBLE_EQ(back.corrosionPotential, v.corrosionPotential);
        EXPECT_DOUBLE_EQ(back.corrosionCurrent, v.corrosionCurrent);
        EXPECT_DOUBLE_EQ(back.corrosionAnodicTafel, v.corrosionAnodicTafel);
        EXPECT_DOUBLE_EQ(back.corrosionCathodicTafel, v.corrosionCathodicTafel);
        EXPECT_DOUBLE_EQ(back.corrosionCathodicLimit, v.corrosionCathodicLimit);
        EXPECT_DOUBLE_EQ(back.corrosionUncompensatedResistance, v.corrosionUncompensatedResistance);
        EXPECT_DOUBLE_EQ(back.batteryCapacity, v.batteryCapacity);
        EXPECT_NEAR(back.batteryInitialCharge, v.batteryInitialCharge, 1e-12);
        EXPECT_DOUBLE_EQ(back.batteryFullVoltage, v.batteryFullVoltage);
        EXPECT_DOUBLE_EQ(back.batterySlowCapacitance, v.batterySlowCapacitance);
    }
    // The rotating disk's page carries the redox solution too; the redox page gets it back.
    dialog.CellBox->setCurrentIndex(5);
    // One and the same edit field serves both pages. A Qt widget has a single parent, so it can
    // sit on only one page at a time and has to be moved whenever the cell changes between rde (5)
    // and redox (4).
    EXPECT_TRUE(dialog.CellPages->currentWidget()->isAncestorOf(dialog.RedoxK0Edit));
    dialog.CellBox->setCurrentIndex(4);
    EXPECT_TRUE(dialog.CellPages->currentWidget()->isAncestorOf(dialog.RedoxK0Edit));
    // The fixed rate at its minimum follows the rotator.
    dialog.RdeRpmEdit->setValue(-1);
    // The -1 is passed on unchanged as the mark for following the rotator, so code that reads
    // rdeRpm must not take it for a speed.
    EXPECT_EQ(dialog.values().rdeRpm, -1.0);
    // Choosing another cell shows its parameters; the resistance typed on the RC page is the one kept.
    dialog.CellBox->setCurrentIndex(1);
    EXPECT_EQ(dialog.CellPages->currentIndex(), 1);
    // The loop left 2200 as the resistance. Since 150 is typed only into the RC page's field,
    // values() has to read the resistance from the page of the chosen cell.
    dialog.RcResistanceEdit->setValue(150);
    EXPECT_EQ(dialog.values().cell, "rc");
    EXPECT_DOUBLE_EQ(dialog.values().resistance, 150);
}

// Shows `values`, makes one value impossible and presses OK: the dialog stays open and names the
// value; shown again as they were, the values are taken without a message.
void expectRefusedByName(TSimulatorDlg& dialog, ScopedRecordingServices& services,
                         const SimulatorSettings& values, QDoubleSpinBox* TSimulatorDlg::*edit, double value,
                         const char* message) {
    SCOPED_TRACE(message);
    dialog.setValues(values);
    // The recorder is shared by all calls of this helper, so it is emptied before each press of
    // OK; otherwise the exact comparison of texts would include earlier messages.
    services.messages.shown.clear();
    (dialog.*edit)->setValue(value);
    // The previous call of this helper ended with Accepted, and a refused accept() leaves the
    // result as it was. Without this reset the check for Rejected would see the old answer.
    dialog.setResult(QDialog::Rejected);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);  // stays open
    EXPECT_EQ(services.messages.texts(), std::vector<std::string>{message});
    // Puts every field back, including the one just spoiled. The acceptance that follows shows
    // that this single value was the reason for the refusal.
    dialog.setValues(values);
    services.messages.shown.clear();
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(services.messages.shown.empty());
}

TEST(SimulatorDialog, RedoxSolutionsFillTheValuesAndImpossibleOnesAreRefused) {
    ScopedRecordingServices services;
    TSimulatorDlg dialog;
    SimulatorSettings v;
    v.cell = "redox";
    dialog.setValues(v);
    EXPECT_EQ(dialog.CellPages->currentIndex(), 4);

    // A named solution fills the couple; the values come back as shown.
    const int trace = dialog.RedoxPresetBox->findText(QStringLiteral("trace"));
    // findText returns -1 when there is no such entry, and selecting -1 would only clear the box.
    ASSERT_GE(trace, 0);
    dialog.RedoxPresetBox->setCurrentIndex(trace);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex from
    // code, so the signal is sent by hand to set off the filling of the fields.
    Q_EMIT dialog.RedoxPresetBox->activated(trace);
    const SimulatorSettings chosen = dialog.values();
    EXPECT_EQ(chosen.redoxPreset, "trace");
    EXPECT_LT(chosen.redoxOxidisedConcentration, v.redoxOxidisedConcentration);

    // Each row names its field by a pointer to member, so one helper can spoil a different field
    // each time. QDoubleSpinBox clamps setValue to its range: the ranges must let these values in,
    // or accept() would never meet them. Narrowing a range in the dialog therefore breaks its row
    // here.
    const struct {
        QDoubleSpinBox* TSimulatorDlg::*edit;
        double value;
        const char* message;
    } cases[] = {
        {&TSimulatorDlg::RedoxAlphaEdit, 1.5, "Simulated cell: the value of alpha is not possible."},
        {&TSimulatorDlg::RedoxCOEdit, -1, "Simulated cell: the value of C(O) is not possible."},
        {&TSimulatorDlg::RedoxDOEdit, 0, "Simulated cell: the value of D(O) is not possible."},
        {&TSimulatorDlg::RedoxAreaEdit, 0, "Simulated cell: the value of Area is not possible."},
    };
    for (const auto& c : cases) expectRefusedByName(dialog, services, v, c.edit, c.value, c.message);
}

// The same refusal for the remaining pages. The rde rows include D(O), a redox field, because the
// disk's page carries the solution as well. The Tafel slope bc is entered as a positive magnitude,
// so -120 is refused where 150 is taken in the test above.
TEST(SimulatorDialog, ImpossibleDiskMetalAndBatteryValuesAreRefusedByName) {
    ScopedRecordingServices services;
    TSimulatorDlg dialog;
    const struct {
        const char* cell;
        QDoubleSpinBox* TSimulatorDlg::*edit;
        double value;
        const char* message;
    } cases[] = {
        {"rde", &TSimulatorDlg::RdeViscosityEdit, 0,
         "Simulated cell: the value of Viscosity is not possible."},
        {"rde", &TSimulatorDlg::RedoxDOEdit, -1e-5, "Simulated cell: the value of D(O) is not possible."},
        {"corrosion", &TSimulatorDlg::CorrosionIcorrEdit, 0,
         "Simulated cell: the value of icorr is not possible."},
        {"corrosion", &TSimulatorDlg::CorrosionBcEdit, -120,
         "Simulated cell: the value of bc is not possible."},
        // A cathodic limit below icorr could not carry the corrosion current.
        {"corrosion", &TSimulatorDlg::CorrosionLimitEdit, 5,
         "Simulated cell: the value of Cathodic limit is not possible."},
        {"corrosion", &TSimulatorDlg::CorrosionAreaEdit, 0,
         "Simulated cell: the value of Area is not possible."},
        {"battery", &TSimulatorDlg::BatteryCapacityEdit, 0,
         "Simulated cell: the value of Capacity is not possible."},
        {"battery", &TSimulatorDlg::BatterySocEdit, 120,
         "Simulated cell: the value of Initial charge is not possible."},
        {"battery", &TSimulatorDlg::BatteryFullEdit, 2.5,
         "Simulated cell: the value of Full voltage is not possible."},
        {"battery", &TSimulatorDlg::BatteryR0Edit, 0, "Simulated cell: the value of R0 is not possible."},
    };
    for (const auto& c : cases) {
        // The defaults of each cell, which are possible.
        SimulatorSettings v;
        // A fresh set for each row, differing from the defaults only in the cell, so no value from
        // an earlier row can cause or hide a refusal.
        v.cell = c.cell;
        expectRefusedByName(dialog, services, v, c.edit, c.value, c.message);
    }
}

}  // namespace
}  // namespace halvex

// The accessories from the main window: the companion dialogs the technique windows' boxes show, the
// high-voltage steps of a run on model 7, and anodic stripping voltammetry end to end on the simulated
// workstation (model 15, with its stirrer): a pretreatment deposits the metals of the stripping cell
// while stirring, rests, and starts a linear sweep that strips them; the peaks grow in proportion to
// the concentration and the deposition time.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>

#include "app/main_window.h"
#include "app/simulator_dialog.h"
#include "app_fixture.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/usb/fake_transport.h"
#include "simulator/simulated_transport.h"
#include "simulator/stripping_cell.h"
#include "techniques/pulse_windows.h"
#include "techniques/step_windows.h"
#include "techniques/sweep_windows.h"

namespace halvex {
namespace {

// Pearson's r of two equally long lists.
double correlation(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n;
    const double my = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxy / std::sqrt(sxx * syy);
}

// Runs the event loop until `done` holds (false after `timeoutMs`). Unlike QTest::qWaitFor it never
// sleeps between rounds, so the accessory dialogs' short seconds fire on time.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs) loop.quit();
    });
    poll.start(1);
    if (!done()) loop.exec();
    return done();
}

class Accessories : public ::testing::Test {
protected:
    void SetUp() override { folder.copyShippedCalibration(); }

    void launch(std::uint16_t model, std::shared_ptr<usb::Transport> transport,
                std::shared_ptr<sim::SimulatedTransport> simulated = {}) {
        MainformOptions options;
        options.settings.InstrumentModel = model;
        options.programFolder = folder.path();
        options.userFolder = folder.user();
        options.transport = std::move(transport);
        options.simulator = std::move(simulated);
        options.aboutTimeoutMs = 50;
        options.wait = [](int) {};
        w = std::make_unique<TMainform>(std::move(options));
        w->createLongLivedDialogs();
        w->uqor()->CheckState();  // attached
        ASSERT_TRUE(w->uqor()->attached);
    }
    // The stripping cell at `ppb` of both metals behind a model 15 running `speed` times real time.
    void launchStripping(double ppb, double speed = 100) {
        w.reset();
        sim::SimulatorConfig config;
        config.model = 15;
        config.noise = 0;
        config.speed = speed;
        config.cell.kind = sim::CellParameters::Kind::Stripping;
        config.cell.stripping = *sim::strippingPreset("cadmiumlead");
        for (auto& metal : config.cell.stripping.metals) metal.concentration = ppb;
        simulator = sim::makeSimulatedInstrument(config);
        launch(15, simulator, simulator);
        // The dialogs' seconds are the instrument's.
        w->setAccessorySecondMs(static_cast<int>(1000 / speed));
        w->cellButton()->setChecked(true);
    }
    // An anodic scan from -1300 to -200 mV set up in its window (1 the linear sweep, 14 differential
    // pulse, 9 square wave), with the pretreatment box ticked.
    TDoexpCV* linearSweep(int index = 1) {
        EXPECT_TRUE(w->createexp(index));
        auto* window = dynamic_cast<TDoexpCV*>(w->CurrentTechnique());
        window->Chart1 = w->mainChart();
        services.prompts.modalAnswers.push_back(true);
        w->SetupClick();
        window->VStartE->setValue(-1300);
        window->VEndE->setValue(-200);
        window->Escanrate->setText(QStringLiteral("100"));
        // A second of quiet time on the instrument's clock, in which the range settles.
        window->VStartTime->setValue(1);
        auto clock = simulator;
        window->run().setClock([clock] { return clock->instrumentTimeNs() / 1000000; });
        window->VEndTime->setValue(0);
        window->options().set(OptionControl::filter1, 0);
        window->BDummy->setChecked(false);
        if (auto* pulse = qobject_cast<TDoexpdpcv*>(window)) {
            pulse->VpulseE->setValue(index == 9 ? 25000 : 50000);
            pulse->VstepE->setValue(4000);
            if (index == 14) {
                pulse->Vstept->setValue(100000);  // a step every 100 ms with a 50 ms pulse
                pulse->VpulseT->setValue(50000);
            }
        }
        if (auto* square = qobject_cast<TDoexpSWV*>(window)) {
            square->EFreq->setText(QStringLiteral("25"));
            square->Escanrate->setText(QStringLiteral("100"));  // 4 mV a period
        }
        window->Pretreat->setChecked(true);
        return window;
    }
    // Deposition for `seconds`, a rest of 10 s, the sweep; the largest current (uA) within 120 mV
    // of each metal's E0 on the curve the main chart shows.
    std::vector<double> strip(TDoexpCV& window, int seconds, const QString& range) {
        EXPECT_TRUE(window.setIVs(range)) << range.toStdString();
        TPredlg& pre = *w->pretreatmentDialog();
        pre.VStartTime->setValue(seconds);
        pre.Vresttime->setValue(10);
        services.messages.answers.push_back(MessageAnswer::No);  // the data of the last run: not kept
        pre.Start->click();
        EXPECT_TRUE(waitUntil([&] { return w->runGoing(); }, 60000)) << "the run did not start";
        EXPECT_TRUE(waitUntil([&] { return !w->runGoing(); }, 60000)) << "the run did not end";
        const ChartContent& chart = *w->mainChart();
        EXPECT_GE(chart.seriesCount(), 1);
        std::vector<double> peaks;
        for (const double e0 : {-0.60, -0.40}) {
            double peak = -1e300;
            const ChartSeries& curve = chart.series(0);
            for (qsizetype j = 0; j < curve.count(); ++j)
                if (std::fabs(curve.x(j) - e0) < 0.12) peak = std::max(peak, curve.y(j));
            peaks.push_back(peak);
        }
        std::printf("stripped after %d s on %s: peaks %.4f uA (Cd), %.4f uA (Pb)\n", seconds,
                    range.toStdString().c_str(), peaks[0], peaks[1]);
        return peaks;
    }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    std::shared_ptr<sim::SimulatedTransport> simulator;
    std::unique_ptr<TMainform> w;
};

TEST_F(Accessories, ThePretreatBoxShowsItsDialogBesideTheWindowAndClosingItUnticksTheBox) {
    auto fake = std::make_shared<usb::FakeTransport>();
    fake->setPresent(true);
    launch(5, fake);
    ASSERT_TRUE(w->createexp(0));
    auto* window = dynamic_cast<TDoexpCV*>(w->CurrentTechnique());
    window->setGeometry(700, 200, 500, 400);
    window->Pretreat->setChecked(true);
    TPredlg* pre = w->pretreatmentDialog();
    EXPECT_TRUE(pre->isVisible());
    EXPECT_FALSE(w->samplingDialog()->isVisible());
    EXPECT_EQ(pre->frameGeometry().right() + 1, window->frameGeometry().left());
    EXPECT_EQ(pre->frameGeometry().top(), window->frameGeometry().top());
    // Setup hides it while the parameters are set.
    services.prompts.modalAnswers.push_back(false);
    w->SetupClick();
    EXPECT_FALSE(pre->isVisible());
    window->Pretreat->setChecked(false);
    window->Pretreat->setChecked(true);
    EXPECT_TRUE(pre->isVisible());
    pre->close();
    EXPECT_FALSE(window->Pretreat->isChecked());
}

TEST_F(Accessories, OnTheHighVoltageModelTheBoxesShowTheMicrofluidicDialogAndARunRaisesTheSeparationVoltage) {
    auto fake = std::make_shared<usb::FakeTransport>();
    fake->setPresent(true);
    launch(7, fake);
    EXPECT_TRUE(w->action(QStringLiteral("HVSetup1"))->isEnabled());
    // HV Setup shows its dialog only with a technique window.
    w->action(QStringLiteral("HVSetup1"))->trigger();
    EXPECT_FALSE(w->hvSetupDialog()->isVisible());
    ASSERT_TRUE(w->createexp(0));
    w->action(QStringLiteral("HVSetup1"))->trigger();
    EXPECT_TRUE(w->hvSetupDialog()->isVisible());

    auto* sweep = dynamic_cast<TDoexpCV*>(w->CurrentTechnique());
    sweep->Pretreat->setChecked(true);
    EXPECT_TRUE(w->samplingDialog()->isVisible());
    EXPECT_FALSE(w->pretreatmentDialog()->isVisible());
    sweep->Pretreat->setChecked(false);
    EXPECT_FALSE(w->samplingDialog()->isVisible());

    // A run on the cell: the supply to zero, the separation path, HV2 x 3.93 / 1000 twice.
    w->hvSetupDialog()->HV2->setText(QStringLiteral("800"));
    sweep->VStartTime->setValue(5);
    w->cellButton()->setChecked(true);
    fake->clearTransfers();
    w->runButton()->trigger();
    std::vector<std::uint8_t> accessory;
    for (const auto& t : fake->transfers())
        if (t.setup.request == protocol::kSetDAC12A || t.setup.request == 194 || t.setup.request == 195)
            accessory.push_back(t.setup.request);
    EXPECT_EQ(accessory, (std::vector<std::uint8_t>{196, 196, 195, 196, 196}));
    const auto levels = fake->transfersOf(protocol::kSetDAC12A);
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels[2].setup.value() & 0x0FFF,
              *protocol::dac12ACode(800 * 3.93 / 1000, w->uqor()->vref) & 0x0FFF);
    w->runButton()->trigger();  // stop

    // The step window's high-voltage box shows the same dialog.
    ASSERT_TRUE(w->createexp(4));
    auto* step = dynamic_cast<TDoexpCA*>(w->CurrentTechnique());
    ASSERT_NE(step, nullptr);
    step->show();
    EXPECT_TRUE(step->HVset->isVisible());
    step->HVset->setChecked(true);
    EXPECT_TRUE(w->samplingDialog()->isVisible());
    step->hide();
}

TEST_F(Accessories, ASeparationVoltageThatIsNoIntegerIsNamedAndNoneIsApplied) {
    auto fake = std::make_shared<usb::FakeTransport>();
    fake->setPresent(true);
    launch(7, fake);
    ASSERT_TRUE(w->createexp(0));
    w->hvSetupDialog()->HV2->setText(QStringLiteral("8OO"));
    w->CurrentTechnique()->VStartTime->setValue(5);
    w->cellButton()->setChecked(true);
    fake->clearTransfers();
    w->runButton()->trigger();
    EXPECT_EQ(services.messages.texts(),
              std::vector<std::string>{
                  "'8OO' is not a valid integer value\nHV2(V)-Separate must be a whole number."});
    const auto levels = fake->transfersOf(protocol::kSetDAC12A);
    ASSERT_EQ(levels.size(), 4u);
    for (const auto& t : levels) EXPECT_EQ(t.setup.value() & 0x0FFF, 0);
    w->runButton()->trigger();  // stop

    // With "Auto" unticked a run leaves the supply alone.
    w->hvSetupDialog()->auto1->setChecked(false);
    fake->clearTransfers();
    w->runButton()->trigger();
    EXPECT_TRUE(fake->transfersOf(protocol::kSetDAC12A).empty());
    EXPECT_TRUE(fake->transfersOf(195).empty());
    w->runButton()->trigger();
}

TEST_F(Accessories, RdeSetupShowsItsDialogWithATechniqueWindowAndCancelHidesIt) {
    auto fake = std::make_shared<usb::FakeTransport>();
    fake->setPresent(true);
    launch(6, fake);
    QAction* item = w->action(QStringLiteral("RDESetup1"));
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    EXPECT_FALSE(w->rdeSetupDialog()->isVisible());
    ASSERT_TRUE(w->createexp(0));
    item->trigger();
    EXPECT_TRUE(w->rdeSetupDialog()->isVisible());
    w->rdeSetupDialog()->CancelBtn->click();
    EXPECT_FALSE(w->rdeSetupDialog()->isVisible());
    // The pretreatment spins the disk up on the cell when RDE's "Auto" is ticked.
    w->rdeSetupDialog()->RDE1->setText(QStringLiteral("1500"));
    w->CurrentTechnique()->BDummy->setChecked(false);
    fake->clearTransfers();
    w->pretreatmentDialog()->Start->click();
    const auto levels = fake->transfersOf(protocol::kSetDAC12A);
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels[3].setup.value() & 0x0FFF, *protocol::dac12ACode(2.3, w->uqor()->vref) & 0x0FFF);
    w->pretreatmentDialog()->Start->click();  // stop
}

TEST_F(Accessories, ApplyClearsTheSelectedSeriesAndCloseRemovesTheTick) {
    auto fake = std::make_shared<usb::FakeTransport>();
    fake->setPresent(true);
    launch(8, fake);
    QAction* item = w->action(QStringLiteral("SetupChannels1"));
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(w->channelsDialog()->isVisible());
    w->SelectedSeries = 3;
    w->channelsDialog()->OKBtn->click();
    EXPECT_EQ(w->SelectedSeries, -1);
    w->channelsDialog()->CancelBtn->click();
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(w->channelsDialog()->isVisible());
    // The frames' colours are the colours of the channels' curves.
    w->channelsDialog()->frame(2)->setColor(QColor(1, 2, 3));
    EXPECT_EQ(w->channelColor(2), QColor(1, 2, 3));
}

TEST_F(Accessories, StrippingPeaksFromAPretreatmentAreProportionalToConcentrationAndDepositionTime) {
    // Two decades of concentration, each on a range that holds its peaks.
    struct Level {
        double ppb;
        const char* range;
    };
    const Level levels[] = {{0.2, "1uA"}, {2.0, "10uA"}, {20.0, "100uA"}};
    std::vector<double> ppb, cadmium, lead;
    for (const Level& level : levels) {
        SCOPED_TRACE(level.ppb);
        launchStripping(level.ppb);
        TDoexpCV* window = linearSweep();
        TPredlg& pre = *w->pretreatmentDialog();
        EXPECT_TRUE(pre.isVisible());
        simulator->withFirmware([](sim::SimulatedFirmware& f) { EXPECT_FALSE(f.stirring()); });
        const std::vector<double> peaks = strip(*window, 60, QString::fromLatin1(level.range));
        // The stirrer turned for the deposition only, and the run plotted one curve.
        simulator->withFirmware([](sim::SimulatedFirmware& f) { EXPECT_FALSE(f.stirring()); });
        EXPECT_EQ(w->StirrerOn, 0);
        EXPECT_EQ(pre.Passedtime->text(), QStringLiteral("60"));
        EXPECT_EQ(pre.Passedresttime->text(), QStringLiteral("10"));
        ppb.push_back(level.ppb);
        cadmium.push_back(peaks[0]);
        lead.push_back(peaks[1]);
    }
    EXPECT_GT(cadmium.back(), 0.5);  // uA: 20 ppb after a minute's deposition
    EXPECT_GT(correlation(ppb, cadmium), 0.999);
    EXPECT_GT(correlation(ppb, lead), 0.999);
    // Proportional: the lowest level's peak is a hundredth of the highest's, within a few percent.
    EXPECT_NEAR(cadmium.front() / cadmium.back(), 0.01, 0.0005);

    std::vector<double> seconds, timed;
    launchStripping(5.0);
    TDoexpCV* window = linearSweep();
    for (const int t : {30, 60, 120}) {
        seconds.push_back(t);
        timed.push_back(strip(*window, t, QStringLiteral("10uA"))[0]);
    }
    EXPECT_GT(correlation(seconds, timed), 0.999);
    EXPECT_GT(timed[2], 3 * timed[0]);
}

TEST_F(Accessories, DifferentialPulseAndSquareWaveStrippingPeaksAreLinearInConcentrationAndTime) {
    struct Level {
        double ppb;
        const char* range;
    };
    const Level levels[] = {{0.2, "1uA"}, {2.0, "10uA"}, {20.0, "100uA"}};
    for (const int index : {14, 9}) {
        SCOPED_TRACE(index == 14 ? "DPV" : "SWV");
        std::vector<double> ppb, cadmium, lead;
        for (const Level& level : levels) {
            launchStripping(level.ppb, 250);
            TDoexpCV* window = linearSweep(index);
            const std::vector<double> peaks = strip(*window, 60, QString::fromLatin1(level.range));
            ppb.push_back(level.ppb);
            cadmium.push_back(peaks[0]);
            lead.push_back(peaks[1]);
        }
        EXPECT_GT(cadmium.back(), 0.1);
        EXPECT_GT(correlation(ppb, cadmium), 0.999);
        EXPECT_GT(correlation(ppb, lead), 0.999);

        std::vector<double> seconds, timed;
        launchStripping(5.0, 250);
        TDoexpCV* window = linearSweep(index);
        for (const int t : {30, 60, 120}) {
            seconds.push_back(t);
            timed.push_back(strip(*window, t, QStringLiteral("10uA"))[0]);
        }
        EXPECT_GT(correlation(seconds, timed), 0.999);
    }
}

TEST_F(Accessories, TheSimulatorDialogShowsTheAccessoriesAsTheInstrumentHasThem) {
    launchStripping(20.0);
    w->uqor()->USBCMD(194);  // model 15: the stirrer
    w->uqor()->setDAC12A(2.0);
    w->uqor()->setDAC12A(2.0);
    services.prompts.modalAnswers.push_back(false);
    w->action(QStringLiteral("SimulatedInstrument1"))->trigger();
    auto* dialog = w->findChild<TSimulatorDlg*>();
    ASSERT_NE(dialog, nullptr);
    dialog->showAccessories();
    const QString text = dialog->AccessoryState->text();
    EXPECT_TRUE(text.contains(QStringLiteral("Stirrer: turning"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Auxiliary output: 2.000 V"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Rotator: 1200 rpm"))) << text.toStdString();
}

}  // namespace
}  // namespace halvex

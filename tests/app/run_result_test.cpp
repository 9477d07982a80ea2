// Where a run's curves end, on the real main window against the simulated workstation: a run started
// from the technique window's own Start, with the window really shown, lands in the main chart and in
// the data file Save As writes, for each family of techniques; a second run asks about the first;
// nothing written about other curves stays on a new experiment; the status bar tells the cell from
// the dummy; and the manual's "Getting started" steps, followed as written, give a saved curve.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <functional>
#include <map>

#include "app/analysis_commands.h"
#include "app/data_file_commands.h"
#include "app/experiment_dialog.h"
#include "app/main_window.h"
#include "app/manual_window.h"
#include "app/run_result_path.h"
#include "app/script_commands.h"
#include "app/shell_logic.h"
#include "app_fixture.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "files/data_file.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "scripting/batch.h"
#include "simulated_main_window.h"
#include "simulator/simulated_transport.h"
#include "simulator/simulator_config.h"
#include "techniques/current_windows.h"
#include "techniques/pulse_windows.h"
#include "techniques/step_windows.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

// Prompts that really show the dialogs named in `live` (the technique window, the catalogue) and hand
// them to a script of the test once their own event loop runs; every other prompt is answered by the
// recording service.
class LivePrompts final : public PromptService {
public:
    explicit LivePrompts(RecordingPromptService& recorded) : recorded_(recorded) {
        previous_ = &prompts();
        setPromptService(this);
    }
    ~LivePrompts() override { setPromptService(previous_); }
    std::optional<std::string> input(const InputRequest& r) override { return recorded_.input(r); }
    std::optional<std::string> file(const FileRequest& r) override { return recorded_.file(r); }
    int lastFilterIndex() const override { return recorded_.lastFilterIndex(); }
    bool modal(const std::string& caption, const std::function<bool()>& show) override {
        const auto it = live.find(caption);
        if (it == live.end()) return recorded_.modal(caption, show);
        shown.push_back(caption);
        QTimer::singleShot(0, it->second);
        return show();
    }
    std::map<std::string, std::function<void()>> live;
    std::vector<std::string> shown;

private:
    RecordingPromptService& recorded_;
    PromptService* previous_ = nullptr;
};

qsizetype pointsOf(const ChartContent& chart) {
    qsizetype points = 0;
    for (int i = 0; i < chart.seriesCount(); ++i) points += chart.series(i).count();
    return points;
}

bool anyText(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

class RunResult : public ::testing::Test {
protected:
    void SetUp() override {
        folder.copyShippedCalibration();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder.path() + "data")));
    }
    void launch(std::uint16_t model = 6, double speed = 200, double ohms = 1000) {
        w.reset();
        sim::SimulatorConfig config;
        config.model = model;
        config.noise = 0;
        config.speed = speed;
        config.cell.kind = sim::CellParameters::Kind::Resistor;
        config.cell.resistance = ohms;
        simulator = sim::makeSimulatedInstrument(config);
        w = std::make_unique<TMainform>(testing::simulatedMainformOptions(folder, model, simulator));
        w->createLongLivedDialogs();
        w->uqor()->CheckState();
        ASSERT_TRUE(w->uqor()->attached);
    }
    std::string dataPath(const std::string& name) const { return folder.path() + "data/" + name; }

    // The technique window's Start pressed while it is shown; the run waited for; then `leave`.
    void startInWindowThen(TDoexpbase& window, QPushButton* leave) {
        live.live[window.windowTitle().toStdString()] = [this, &window, leave] {
            ASSERT_TRUE(window.isVisible());
            window.Startbtn->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing() && !window.Timer1.isActive(); }, 60000))
                << "the run did not end";
            curvesInWindow = pointsOf(window.tmpContent());
            if (leave) leave->click();
        };
    }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    LivePrompts live{services.prompts};
    std::shared_ptr<sim::SimulatedTransport> simulator;
    std::unique_ptr<TMainform> w;
    qsizetype curvesInWindow = -1;
};

struct FamilyCase {
    const char* name;
    int index;
    double speed;  // the simulated instrument's; the current-controlled stages keep to a slow one
    std::function<void(TDoexpbase&)> set;
    bool save;  // left with the window's Save (else its Close)
};

TEST_F(RunResult, ARunFromTheWindowsStartEndsInTheMainChartAndItsFileForEachFamily) {
    const FamilyCase cases[] = {
        {"CV (sweep)", technique::CV, 200,
         [](TDoexpbase& c) {
             c.VUpperE->setValue(300);
             c.VLowerE->setValue(-300);
             c.VStartTime->setValue(1);
         },
         false},
        {"CA (step)", technique::CA, 100,
         [](TDoexpbase& c) {
             auto& ca = dynamic_cast<TDoexpCA&>(c);
             ca.samplerate->setValue(1000);
             ca.VStartE->setValue(200);
             ca.VStartTime->setValue(100);
             ca.VEndE->setValue(-300);
             ca.VEndTime->setValue(150);
         },
         false},
        {"DPV (pulse)", technique::DPV, 200,
         [](TDoexpbase& c) {
             auto& dpv = dynamic_cast<TDoexpdpv&>(c);
             dpv.VStartE->setValue(-100);
             dpv.VEndE->setValue(100);
             dpv.VpulseE->setValue(50000);
             dpv.VstepE->setValue(4000);
             dpv.VStartTime->setValue(0);
         },
         true},
        {"CP (current-controlled)", technique::CP, 5,
         [](TDoexpbase& c) {
             auto& cp = dynamic_cast<TDoexpCP&>(c);
             cp.EstartI->setText(QStringLiteral("0.1"));
             cp.EendI->setText(QStringLiteral("-0.05"));
             cp.VStartTime->setValue(200);
             cp.VEndTime->setValue(300);
         },
         false},
    };
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.name);
        launch(6, c.speed);
        services.messages.shown.clear();
        ASSERT_TRUE(w->createexp(c.index));
        TDoexpbase* window = w->CurrentTechnique();
        window->Chart1 = w->mainChart();
        c.set(*window);
        window->BDummy->setChecked(false);
        window->options().set(OptionControl::filter1, 0);
        curvesInWindow = -1;
        startInWindowThen(*window, c.save ? window->SaveBtn : window->CloseBtn);
        w->SetupClick();

        // The window's chart was the live view; the main chart holds the same curves now, as unsaved
        // data, and the window plots into it again.
        ASSERT_GT(curvesInWindow, 0);
        EXPECT_EQ(pointsOf(*w->mainChart()), curvesInWindow);
        EXPECT_FALSE(w->DataSaved);
        EXPECT_EQ(window->Chart1, w->mainChart());
        EXPECT_TRUE(window->tmpContent().subTitle().lines == w->mainChart()->subTitle().lines);
        EXPECT_FALSE(anyText(services.messages.texts(), "produced no point"));
        EXPECT_TRUE(services.messages.texts().empty());

        // Save As writes every point.
        const std::string path = dataPath(std::string("run") + std::to_string(c.index) + ".asv");
        services.prompts.fileAnswers.push_back(path);
        w->action(QStringLiteral("SaveAs1"))->trigger();
        EXPECT_TRUE(w->DataSaved);
        ChartContent saved;
        QString error;
        ASSERT_TRUE(datafile::loadChart(QString::fromStdString(path), saved, &error)) << error.toStdString();
        EXPECT_EQ(pointsOf(saved), curvesInWindow);
    }
}

TEST_F(RunResult, ASecondRunInTheWindowAsksAboutTheFirstAndClosingAsksAboutAKeptBackOne) {
    launch(6, 200);
    ASSERT_TRUE(w->createexp(technique::CV));
    TDoexpbase* window = w->CurrentTechnique();
    window->VUpperE->setValue(200);
    window->VLowerE->setValue(-200);
    window->VStartTime->setValue(0);
    window->BDummy->setChecked(false);
    std::vector<std::string> asked;
    live.live[window->windowTitle().toStdString()] = [&] {
        window->Startbtn->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 60000));
        // The first is in the main chart; the second run's end asks about it: Cancel keeps the first
        // there and the second in the window only.
        services.messages.answers = {MessageAnswer::Cancel};
        window->VUpperE->setValue(400);
        window->Startbtn->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 60000));
        asked = services.messages.texts();
        // Closing now asks what becomes of the second: Cancel goes back to the window, then Yes keeps
        // it, after the first is given up (No to saving it).
        services.messages.shown.clear();
        services.messages.answers = {MessageAnswer::Cancel, MessageAnswer::Yes, MessageAnswer::No};
        // The second Close once the window is shown again after the Cancel.
        QTimer::singleShot(200, window->CloseBtn, &QPushButton::click);
        window->CloseBtn->click();
    };
    w->SetupClick();
    EXPECT_EQ(asked, std::vector<std::string>{"Experiment data changed, save now?"});
    const std::vector<std::string> texts = services.messages.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("only in this window"), std::string::npos);
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(texts[2], "Experiment data changed, save now?");
    // The main chart holds the second run: its upper vertex at 0.4 V.
    double top = -1;
    for (int s = 0; s < w->mainChart()->seriesCount(); ++s)
        for (double x : w->mainChart()->series(s).xValues()) top = std::max(top, x);
    EXPECT_NEAR(top, 0.4, 1e-3);
    EXPECT_FALSE(w->DataSaved);
}

TEST_F(RunResult, ClosingTheWindowDuringItsRunMovesTheRunIntoTheMainChartOrBringsTheWindowBack) {
    launch(6, 4);  // 1 V at 200 mV/s: about 1.5 s of the wall
    ASSERT_TRUE(w->createexp(technique::CV));
    TDoexpbase* window = w->CurrentTechnique();
    window->VUpperE->setValue(300);
    window->VLowerE->setValue(-300);
    window->VStartTime->setValue(0);
    qsizetype atClose = 0;
    live.live[window->windowTitle().toStdString()] = [&] {
        window->Startbtn->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pointsOf(window->tmpContent()) > 3; }, 60000));
        atClose = pointsOf(window->tmpContent());
        window->CloseBtn->click();
    };
    w->SetupClick();
    ASSERT_TRUE(w->runGoing());
    EXPECT_EQ(window->Chart1, w->mainChart());
    EXPECT_GE(pointsOf(*w->mainChart()), atClose);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 60000));
    EXPECT_GT(pointsOf(*w->mainChart()), atClose);
    EXPECT_FALSE(w->DataSaved);
    EXPECT_TRUE(services.messages.texts().empty());

    // With that run's curves unsaved, a second one closed mid-run asks first; Cancel stops it and
    // brings the window back with what it measured, and No then gives those up.
    const auto first = w->mainChart()->series(0).xValues();
    services.messages.answers = {MessageAnswer::No};  // Setup's question about the first run
    qsizetype back = -1;
    QTimer whenBack;
    live.live[window->windowTitle().toStdString()] = [&] {
        w->DataSaved = false;  // unsaved again, as if changed since
        services.messages.answers = {MessageAnswer::Cancel};
        window->Startbtn->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pointsOf(window->tmpContent()) > 3; }, 60000));
        whenBack.setInterval(50);
        QObject::connect(&whenBack, &QTimer::timeout, window, [&] {
            if (!window->isVisible() || w->runGoing()) return;
            whenBack.stop();
            back = pointsOf(window->tmpContent());
            services.messages.answers = {MessageAnswer::No};
            window->CloseBtn->click();
        });
        whenBack.start();
        window->CloseBtn->click();
    };
    services.messages.shown.clear();
    w->SetupClick();
    EXPECT_GT(back, 3);
    const std::vector<std::string> texts = services.messages.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "Experiment data changed, save now?");
    EXPECT_NE(texts[2].find("only in this window"), std::string::npos);
    EXPECT_TRUE(w->mainChart()->series(0).xValues() == first);
}

TEST_F(RunResult, DiscardingAKeptBackRunLeavesTheMainChartAsItWas) {
    launch(6, 200);
    ASSERT_TRUE(w->createexp(technique::CV));
    TDoexpbase* window = w->CurrentTechnique();
    window->VUpperE->setValue(200);
    window->VLowerE->setValue(-200);
    window->VStartTime->setValue(0);
    // Curves of an earlier experiment, not saved.
    w->mainChart()->removeAllSeries();
    const std::vector<double> x{1, 2, 3}, y{4, 5, 6};
    w->mainChart()->addSeries(QStringLiteral("old")).appendPoints(x, y);
    w->DataSaved = false;
    services.messages.answers = {MessageAnswer::No};  // Setup's question about them
    live.live[window->windowTitle().toStdString()] = [&] {
        // Unsaved again, as a run made earlier in this window would have left them.
        w->DataSaved = false;
        services.messages.answers = {MessageAnswer::Cancel, MessageAnswer::No};
        window->Startbtn->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 60000));
        window->CloseBtn->click();
    };
    w->SetupClick();
    // Asked at the end of the run (Cancel), and on closing (No: discarded).
    const std::vector<std::string> texts = services.messages.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[2].find("only in this window"), std::string::npos);
    ASSERT_EQ(w->mainChart()->seriesCount(), 1);
    EXPECT_EQ(w->mainChart()->series(0).count(), 3);
}

TEST_F(RunResult, ARunOnTheMainChartLeavesNoTextOfTheCurvesItReplaces) {
    launch(6, 200);
    ASSERT_TRUE(w->createexp(technique::CV));
    TDoexpbase* window = w->CurrentTechnique();
    window->VUpperE->setValue(200);
    window->VLowerE->setValue(-200);
    window->VStartTime->setValue(0);
    services.prompts.modalAnswers.push_back(true);
    w->SetupClick();
    const auto stale = [this] {
        ChartContent& chart = *w->mainChart();
        chart.setTextLines(ChartTextId::Title, {QStringLiteral("DPV of lead, sample 3")});
        chart.setTextLines(ChartTextId::SubFoot, {QStringLiteral("P1 Ep=-0.45 Ip=1.2 C=1.5000mM")});
        w->peakDisplayMode = 3;
    };
    // A title given to the empty chart before the run is the run's own.
    w->mainChart()->setTextLines(ChartTextId::Title, {QStringLiteral("Ferrocyanide, 1 mM")});
    services.messages.answers = {MessageAnswer::No};
    w->runButton()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 60000));
    EXPECT_EQ(w->mainChart()->text(ChartTextId::Title).lines,
              QStringList{QStringLiteral("Ferrocyanide, 1 mM")});
    ASSERT_GT(pointsOf(*w->mainChart()), 0);

    struct Way {
        const char* what;
        std::function<void()> start;
    };
    const Way ways[] = {
        {"Run!", [&] { w->runButton()->trigger(); }},
        {"F9 (menu Run)", [&] { w->action(QStringLiteral("Run1"))->trigger(); }},
        {"the window's Start",
         [&] {
             live.live[window->windowTitle().toStdString()] = [&] {
                 window->Startbtn->click();
                 ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 60000));
                 window->CloseBtn->click();
             };
             w->SetupClick();
             live.live.clear();
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        stale();
        w->DataSaved = true;
        way.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 60000));
        ASSERT_GT(pointsOf(*w->mainChart()), 0);
        EXPECT_EQ(w->mainChart()->text(ChartTextId::Title).lines,
                  QStringList{QString::fromUtf8(kMainChartTitle)});
        EXPECT_TRUE(w->mainChart()->subFoot().lines.isEmpty());
        EXPECT_EQ(w->peakDisplayMode, 0);
    }

    // Setup's OK and a new project (a technique chosen) start from fresh texts too.
    stale();
    w->DataSaved = true;
    services.prompts.modalAnswers.push_back(true);
    w->SetupClick();
    EXPECT_TRUE(w->mainChart()->subFoot().lines.isEmpty());
    EXPECT_EQ(w->peakDisplayMode, 0);
    stale();
    w->DataSaved = true;
    w->experimentDialog()->setSelectedIndex(technique::CA);
    services.prompts.modalAnswers.push_back(true);
    services.prompts.fileAnswers.push_back(dataPath("p.prj"));
    w->NewProjectClick();
    EXPECT_EQ(w->CurrentTechnique()->techniqueIndex, technique::CA);
    EXPECT_TRUE(w->mainChart()->subFoot().lines.isEmpty());
    EXPECT_EQ(w->mainChart()->text(ChartTextId::Title).lines,
              QStringList{QString::fromUtf8(kMainChartTitle)});
    EXPECT_EQ(w->peakDisplayMode, 0);
}

TEST_F(RunResult, AScriptsTemplateCarriesOnlyItsOwnTexts) {
    launch(6, 200);
    w->ProjectFolder = folder.path() + "data/";
    w->mainChart()->setTextLines(ChartTextId::SubFoot, {QStringLiteral("P1 Ep=0.2 C=1.5000mM")});
    services.prompts.modalAnswers.push_back(true);
    w->scripts().editor()->addExperiment(technique::CV);
    const QStringList templates =
        QDir(QString::fromStdString(w->ProjectFolder)).entryList({QStringLiteral("*.asv")}, QDir::Files);
    ASSERT_EQ(templates.size(), 1) << templates.join(QLatin1Char(' ')).toStdString();
    ChartContent saved;
    ASSERT_TRUE(datafile::loadChart(QString::fromStdString(w->ProjectFolder) + templates.front(), saved));
    EXPECT_TRUE(saved.subFoot().lines.isEmpty())
        << saved.subFoot().lines.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(saved.subTitle().lines.isEmpty());  // its own parameter summary
}

TEST_F(RunResult, TheStatusBarShowsCellOrDummyAndTheAttachStateAndARunOnTheDummySaysSo) {
    launch(6, 200);
    const QLabel* cell = w->resultPath().cellPanel();
    const QLabel* attach = w->resultPath().attachPanel();
    ASSERT_NE(cell, nullptr);
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(cell->text(), QStringLiteral("Dummy"));
    EXPECT_TRUE(attach->text().endsWith(QStringLiteral(" Attached"))) << attach->text().toStdString();
    w->cellButton()->setChecked(true);
    EXPECT_EQ(cell->text(), QStringLiteral("Cell"));
    ASSERT_TRUE(w->createexp(technique::CV));
    TDoexpbase* window = w->CurrentTechnique();
    // The technique chosen keeps the cell; the window's box shows it.
    EXPECT_FALSE(window->BDummy->isChecked());
    window->BDummy->setChecked(true);
    EXPECT_EQ(cell->text(), QStringLiteral("Dummy"));
    EXPECT_FALSE(w->cellButton()->isChecked());

    window->VUpperE->setValue(200);
    window->VLowerE->setValue(-200);
    window->VStartTime->setValue(0);
    window->Chart1 = w->mainChart();
    w->runButton()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 60000));
    EXPECT_EQ(w->statusPanel(2)->text(), QStringLiteral("Measured on the Dummy cell"));
    // On the cell the word goes with the next run.
    w->cellButton()->setChecked(true);
    services.messages.answers = {MessageAnswer::No};
    w->runButton()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 60000));
    EXPECT_TRUE(w->statusPanel(2)->text().isEmpty());
    EXPECT_EQ(cell->text(), QStringLiteral("Cell"));

    // A new project releases the Cell button, and the panel says so.
    w->DataSaved = true;
    w->experimentDialog()->setSelectedIndex(technique::CV);
    services.prompts.modalAnswers.push_back(true);
    services.prompts.fileAnswers.push_back(dataPath("q.prj"));
    w->NewProjectClick();
    EXPECT_EQ(cell->text(), QStringLiteral("Dummy"));
    EXPECT_TRUE(w->CurrentTechnique()->BDummy->isChecked());
    w->uqorDetach();
    EXPECT_EQ(attach->text(), QStringLiteral("Not conneted"));
}

TEST_F(RunResult, WhileTheWindowIsShownF9AndF10ActOnItsRunAndTheStatusBarSaysWhere) {
    launch(6, 20);
    ASSERT_TRUE(w->createexp(technique::CV));
    TDoexpbase* window = w->CurrentTechnique();
    window->VStartTime->setValue(0);
    QString hint;
    bool started = false;
    live.live[window->windowTitle().toStdString()] = [&] {
        hint = w->statusPanel(2)->text();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_F9);
        started = w->runGoing();
        QTest::keyClick(window, Qt::Key_F10);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 60000));
        window->CloseBtn->click();
    };
    w->SetupClick();
    EXPECT_TRUE(hint.contains(QStringLiteral("F9"))) << hint.toStdString();
    EXPECT_TRUE(started);
    // Stopped early, its curves so far are the main chart's; the hint went with the window.
    EXPECT_FALSE(w->DataSaved);
    EXPECT_FALSE(w->statusPanel(2)->text().contains(QStringLiteral("F9")));
}

TEST_F(RunResult, TheCataloguesOkTakesTheTechniqueItsFieldShows) {
    launch(6, 200);
    TExperimentDlg* dialog = w->experimentDialog();
    dialog->setSelectedIndex(-1);
    // The field's first text, nothing clicked.
    dialog->okButton()->click();
    EXPECT_EQ(dialog->selectedIndex(), technique::CV);
    // A selection with the keys shows in the field, and OK takes it.
    dialog->techniqueList()->setCurrentRow(technique::DPV, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(dialog->techniqueEdit()->text(), dialog->techniqueList()->item(technique::DPV)->text());
    dialog->okButton()->click();
    EXPECT_EQ(dialog->selectedIndex(), technique::DPV);
    // A field that names no technique takes nothing.
    dialog->setSelectedIndex(-1);
    dialog->techniqueEdit()->setText(QStringLiteral("Polarography"));
    dialog->okButton()->click();
    EXPECT_EQ(dialog->selectedIndex(), -1);
}

// docs/manual/01-getting-started.md, step by step: New, the catalogue's OK, the project's name, Setup,
// the window's fields and Dummy, its Start, its Save, Save As.
TEST_F(RunResult, TheManualsGettingStartedStepsGiveASavedCurve) {
    launch(5, 400, 10000);
    // 3. New; the catalogue's "Cyclic Voltammetry" and OK; the project saved under a name.
    live.live["Experiment"] = [this] {
        TExperimentDlg* dialog = w->experimentDialog();
        QListWidget* list = dialog->techniqueList();
        QListWidgetItem* cv = list->item(technique::CV);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(cv).center());
        dialog->okButton()->click();
    };
    services.prompts.fileAnswers.push_back(dataPath("first.prj"));
    w->action(QStringLiteral("NewProjectButton"))->trigger();
    ASSERT_NE(w->CurrentTechnique(), nullptr);
    EXPECT_EQ(w->CurrentTechnique()->techniqueIndex, technique::CV);
    EXPECT_EQ(w->resultPath().cellPanel()->text(), QStringLiteral("Dummy"));
    // 4. Setup: the window; Upper E, Lower E, the scan rate; Dummy unticked. 5. Start. 6. Save.
    TDoexpbase* window = w->CurrentTechnique();
    live.live[window->windowTitle().toStdString()] = [&] {
        window->VUpperE->setValue(600);
        window->VLowerE->setValue(-200);
        window->Escanrate->setText(QStringLiteral("100"));
        window->BDummy->click();
        EXPECT_EQ(w->resultPath().cellPanel()->text(), QStringLiteral("Cell"));
        window->Startbtn->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 60000));
        curvesInWindow = pointsOf(window->tmpContent());
        window->SaveBtn->click();
    };
    w->action(QStringLiteral("SetupButton"))->trigger();
    ASSERT_EQ(live.shown.size(), 2u);
    ASSERT_GT(curvesInWindow, 0);
    EXPECT_EQ(pointsOf(*w->mainChart()), curvesInWindow);
    // 7. File -> Save As: the curve in a data file, and a tab of the project.
    const std::string path = dataPath("cv1.asv");
    services.prompts.fileAnswers.push_back(path);
    w->action(QStringLiteral("SaveAs1"))->trigger();
    ChartContent saved;
    ASSERT_TRUE(datafile::loadChart(QString::fromStdString(path), saved));
    EXPECT_EQ(pointsOf(saved), curvesInWindow);
    // Ohm's law of the 10 kOhm resistor at the upper vertex: 60 uA.
    double top = 0;
    for (int s = 0; s < saved.seriesCount(); ++s)
        for (double y : saved.series(s).yValues()) top = std::max(top, y);
    EXPECT_NEAR(top, 60, 1);
    EXPECT_FALSE(anyText(services.messages.texts(), "produced no point"));
}

TEST_F(RunResult, HelpManualShowsTheChaptersInsideTheProgramWithThePdfBeside) {
    launch(5, 400);
    const QString manual = QString::fromStdString(folder.path()) + QString::fromUtf8(kManualFolder);
    ASSERT_TRUE(QDir().mkpath(manual));
    for (const char* name : {"01-getting-started.md", "02-techniques.md"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(HALVEX_SOURCE_DIR "/docs/manual/") + QString::fromUtf8(name),
                                manual + QString::fromUtf8(name)));
    QFile pdf(QString::fromStdString(folder.path()) + QStringLiteral("manual-en.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.close();
    w->action(QStringLiteral("Manual1"))->trigger();
    TManualWindow* window = w->manualWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->browser()->toPlainText().contains(QStringLiteral("Getting started")));
    EXPECT_TRUE(window->pdfButton()->isEnabled());
    EXPECT_TRUE(services.messages.shown.empty());
}

}  // namespace
}  // namespace halvex

// Projects and data tabs on the real main window: New Project with its questions and its run guard, the
// three ways the shell used to lose an experiment, Save Project (As), Open of projects, scripts and
// data files with the files it refuses, the tabs (selecting, Delete, Add Lines), the Cell button and
// the "Dummy" box, the folder of the file dialogs, and a whole day at the bench on the simulated
// workstation.

#include "app/project_commands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/data_file_commands.h"
#include "app/experiment_dialog.h"
#include "app/main_window.h"
#include "app/script_commands.h"
#include "app_fixture.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "files/data_file.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "scripting/batch.h"
#include "simulator/simulated_transport.h"
#include "simulator/simulator_config.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

constexpr int kCV = technique::CV;

class Projects : public ::testing::Test {
protected:
    void SetUp() override { folder.copyShippedCalibration(); }

    void start(std::shared_ptr<usb::Transport> link = nullptr, std::uint16_t model = 10) {
        MainformOptions options;
        options.programFolder = folder.path();
        options.userFolder = folder.user();
        options.transport = link ? link : std::make_shared<usb::FakeTransport>();
        options.aboutTimeoutMs = 50;
        options.wait = [](int) {};
        options.settingsPath = folder.path() + "halvex.ini";
        // What an earlier start kept, as the program loads it.
        options.settings = Settings::load(options.settingsPath);
        options.settings.InstrumentModel = model;
        w = std::make_unique<TMainform>(std::move(options));
        // The fake link has no end of programme to poll for.
        if (!link) w->uqor()->Timer2->stop();
        w->createLongLivedDialogs();
        w->uqor()->CheckState();
        services.messages.shown.clear();
    }

    QString path(const QString& name) const { return QString::fromStdString(folder.path()) + name; }
    QString path(const char* name) const { return path(QString::fromLatin1(name)); }
    std::string spath(const char* name) const { return path(name).toStdString(); }

    void trigger(const char* name) { w->action(QString::fromLatin1(name))->trigger(); }

    // New Project of a technique; `projectName` answers its Save Project As (nothing: cancelled).
    void newProject(int index, std::optional<std::string> projectName = std::nullopt) {
        w->experimentDialog()->setSelectedIndex(index);
        services.prompts.modalAnswers.push_back(true);
        services.prompts.fileAnswers.push_back(projectName);
        trigger("NewProject1");
    }

    // A data file of `curves` curves, written as the program writes them, with a CV summary.
    void writeData(const char* name, int curves, int upperE = 1000) {
        ChartContent chart;
        for (int i = 0; i < curves; ++i)
            chart.addSeries(QStringLiteral("c%1").arg(i)).setPoints({0.1, 0.2, 0.3}, {i * 1e-6, 2e-6, -3e-6});
        chart.setTextLines(ChartTextId::SubTitle,
                           {QStringLiteral("Time:1/2/24 10:11:12"), QStringLiteral("Experiment Type:CV"),
                            QStringLiteral("Upper Potential:%1mV").arg(upperE)});
        ASSERT_TRUE(datafile::saveChart(chart, path(name)));
    }
    void writeText(const char* name, const QByteArray& bytes) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray bytes(const char* name) const {
        QFile file(path(name));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll();
    }
    void open(const char* name) {
        services.prompts.fileAnswers.push_back(spath(name));
        trigger("Open1");
    }
    QStringList tabs() const { return w->projects().tabCaptions(); }
    std::vector<std::string> messages() const { return services.messages.texts(); }
    bool shows(const char* name) const {
        ChartContent file;
        if (!datafile::loadChart(path(name), file)) return false;
        const ChartContent& chart = *w->mainChart();
        if (chart.seriesCount() != file.seriesCount()) return false;
        for (int i = 0; i < chart.seriesCount(); ++i)
            if (chart.series(i).yValues() != file.series(i).yValues()) return false;
        return true;
    }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    std::unique_ptr<TMainform> w;
};

// --- The ways an experiment was lost -----------------------------------------------------------------

TEST_F(Projects, ASaveAfterNewProjectNeverOverwritesTheLastExperiment) {
    start();
    newProject(kCV);
    services.prompts.fileAnswers.push_back(spath("run1"));
    ASSERT_TRUE(w->dataFiles().SaveAsClick());
    const QByteArray run1 = bytes("run1.asv");
    ASSERT_FALSE(run1.isEmpty());

    services.messages.answers.push_back(MessageAnswer::No);  // "Project changed, save now?"
    newProject(kCV);
    EXPECT_EQ(w->DataFileName, "");
    EXPECT_EQ(w->tabStrip()->count(), 0);
    EXPECT_TRUE(w->tabStrip()->isHidden());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Halvex 2010 CV"));

    // Save of the new chart asks for a name; cancelled, nothing is written anywhere.
    services.messages.shown.clear();
    const std::size_t dialogs = services.prompts.files.size();
    services.prompts.fileAnswers.push_back(std::nullopt);  // Save As
    services.prompts.fileAnswers.push_back(std::nullopt);  // the project's Save As after it
    trigger("Save1");
    EXPECT_EQ(services.prompts.files.at(dialogs).title, "Save As");
    for (const std::string& m : messages()) EXPECT_NE(m, "Overwrite current file?");
    EXPECT_EQ(bytes("run1.asv"), run1);
}

TEST_F(Projects, NoNewProjectOrOpenWhileAnExperimentRuns) {
    start();
    newProject(kCV);
    TDoexpbase* window = w->CurrentTechnique();
    Q_EMIT window->run().runStarted();
    ASSERT_TRUE(w->runGoing());
    const std::size_t modals = services.prompts.modals.size(), files = services.prompts.files.size();
    trigger("NewProject1");
    trigger("Open1");
    EXPECT_EQ(messages(), (std::vector<std::string>{"Stop experiment first!", "Stop experiment first!"}));
    EXPECT_EQ(services.prompts.modals.size(), modals);  // no catalogue
    EXPECT_EQ(services.prompts.files.size(), files);    // no file dialog
    EXPECT_EQ(w->CurrentTechnique(), window);
    Q_EMIT window->run().runEnded(RunEnd::Stopped);
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
}

TEST_F(Projects, TheQuestionsBeforeANewProjectSaveWhatTheyAskAbout) {
    start();
    newProject(kCV);
    w->DataSaved = false;

    // Cancel to the data question: nothing happens.
    services.messages.answers.push_back(MessageAnswer::Cancel);
    const std::size_t modals = services.prompts.modals.size();
    trigger("NewProject1");
    EXPECT_EQ(services.prompts.modals.size(), modals);
    EXPECT_FALSE(w->DataSaved);

    // Yes to both: the data through Save As, then the project (which has a tab now) through Save
    // Project As; then the catalogue.
    services.messages.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
    services.prompts.fileAnswers.push_back(spath("kept"));
    services.prompts.fileAnswers.push_back(spath("first"));
    w->experimentDialog()->setSelectedIndex(kCV);
    services.prompts.modalAnswers.push_back(true);
    services.prompts.fileAnswers.push_back(std::nullopt);  // the new project stays unnamed
    trigger("NewProject1");
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Experiment data changed, save now?",
                                        "Experiment data changed, save now?", "Project changed, save now?"}));
    EXPECT_FALSE(bytes("kept.asv").isEmpty());
    EXPECT_EQ(bytes("first.prj"), QByteArray("EXPTYPE:\r\n0\r\nkept.asv\r\n"));
    EXPECT_EQ(services.prompts.modals.size(), modals + 1);
    EXPECT_TRUE(w->ProjectSaved);
    EXPECT_EQ(w->ProjectFileName, "");
}

TEST_F(Projects, YesToTheProjectQuestionOnExitSavesTheProject) {
    start();
    newProject(kCV, spath("p"));
    ASSERT_EQ(w->ProjectFileName, spath("p.prj"));
    services.prompts.fileAnswers.push_back(spath("a"));
    ASSERT_TRUE(w->dataFiles().SaveAsClick());
    ASSERT_FALSE(w->ProjectSaved);
    services.messages.answers.push_back(MessageAnswer::Yes);
    EXPECT_TRUE(w->close());
    EXPECT_EQ(bytes("p.prj"), QByteArray("EXPTYPE:\r\n0\r\na.asv\r\n"));
}

// --- The Cell button and the "Dummy" box -------------------------------------------------------------

TEST_F(Projects, TheCellButtonAndTheDummyBoxFollowEachOther) {
    start();
    newProject(kCV);
    TDoexpbase* window = w->CurrentTechnique();
    w->cellButton()->setChecked(true);
    EXPECT_FALSE(window->BDummy->isChecked());
    window->BDummy->setChecked(true);
    EXPECT_FALSE(w->cellButton()->isChecked());
    window->BDummy->setChecked(false);
    EXPECT_TRUE(w->cellButton()->isChecked());

    // A new project releases the button; its window is on the dummy cell.
    newProject(technique::LSV);
    EXPECT_FALSE(w->cellButton()->isChecked());
    EXPECT_TRUE(w->CurrentTechnique()->BDummy->isChecked());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Halvex 2010 LSV"));
}

// --- Save Project (As) and Delete ---------------------------------------------------------------------

TEST_F(Projects, SaveProjectAsWritesTheChosenType) {
    start();
    newProject(kCV);
    w->projects().appendTab(QStringLiteral("a.asv"));
    w->projects().appendTab(QStringLiteral("b.asv"));

    // The script type: the script file with its tabs and the list file with the editor's script.
    services.prompts.fileAnswers.push_back(spath("exp"));
    services.prompts.filterAnswers.push_back(1);
    ASSERT_TRUE(w->projects().SaveProjectAsClick());
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(bytes("exp.qor"), QByteArray("EXPTYPE:\r\nScript 0\r\na.asv\r\nb.asv\r\n"));
    EXPECT_EQ(bytes("exp.qors"), QByteArray("EXPcount 0\r\n"));
    EXPECT_EQ(w->ProjectFileName, spath("exp.qor"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Halvex 2010  - ") + path("exp.qor"));
    EXPECT_EQ(w->projects().ModeIndex, 2);

    services.prompts.fileAnswers.push_back(spath("exp"));
    services.prompts.filterAnswers.push_back(0);
    ASSERT_TRUE(w->projects().SaveProjectAsClick());
    EXPECT_EQ(services.prompts.files.back().filter, "ASV project file (*.prj);;QOR script file (*.qor)");
    EXPECT_EQ(bytes("exp.prj"), QByteArray("EXPTYPE:\r\n0\r\na.asv\r\nb.asv\r\n"));
    EXPECT_EQ(w->ProjectFileName, spath("exp.prj"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Halvex 2010 CV - ") + path("exp.prj"));
    EXPECT_EQ(w->projects().ModeIndex, 1);

    // Delete takes the selected tab and saves the project; the last one hides the strip.
    w->tabStrip()->setCurrentIndex(0);
    trigger("Delete1");
    EXPECT_EQ(bytes("exp.prj"), QByteArray("EXPTYPE:\r\n0\r\nb.asv\r\n"));
    trigger("Delete1");
    EXPECT_EQ(bytes("exp.prj"), QByteArray("EXPTYPE:\r\n0\r\n"));
    EXPECT_TRUE(w->tabStrip()->isHidden());
    EXPECT_TRUE(w->ProjectSaved);
}

// --- Open -------------------------------------------------------------------------------------------------

TEST_F(Projects, OpeningAProjectShowsItsTabsAndSelectingOneOpensItsFile) {
    start();
    writeData("a.asv", 2, 800);
    writeData("b.asv", 3, 600);
    writeText("p.prj", "EXPTYPE:\r\n0\r\na.asv\r\nb.asv\r\n");
    open("p.prj");
    EXPECT_TRUE(messages().empty()) << messages().at(0);
    EXPECT_EQ(tabs(), (QStringList{QStringLiteral("a.asv"), QStringLiteral("b.asv")}));
    EXPECT_TRUE(w->tabStrip()->isVisible() || !w->tabStrip()->isHidden());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Halvex 2010 CV") + path("p.prj"));
    EXPECT_EQ(w->projects().ModeIndex, 1);
    ASSERT_NE(w->CurrentTechnique(), nullptr);
    EXPECT_TRUE(shows("a.asv"));
    EXPECT_EQ(w->CurrentTechnique()->VUpperE->value(), 800);
    EXPECT_EQ(w->DataFileName, spath("a.asv"));

    w->tabStrip()->setCurrentIndex(1);
    EXPECT_TRUE(shows("b.asv"));
    EXPECT_EQ(w->CurrentTechnique()->VUpperE->value(), 600);
    EXPECT_EQ(w->DataFileName, spath("b.asv"));

    // Unsaved curves and Cancel: the tab stays, the curves stay.
    w->DataSaved = false;
    services.messages.answers.push_back(MessageAnswer::Cancel);
    w->tabStrip()->setCurrentIndex(0);
    EXPECT_EQ(w->tabStrip()->currentIndex(), 1);
    EXPECT_TRUE(shows("b.asv"));
    EXPECT_FALSE(w->DataSaved);
}

TEST_F(Projects, RefusedProjectFilesChangeNothing) {
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* message;  // a part of the one message
    };
    const Case cases[] = {
        {"line 2 no integer", "EXPTYPE:\r\nCV\r\na.asv\r\n", "'CV' is not a valid integer value"},
        {"a tab outside the folder", "EXPTYPE:\r\n0\r\n../a.asv\r\n", "bad.prj"},
        {"an absolute tab", "EXPTYPE:\r\n0\r\n/etc/passwd\r\n", "bad.prj"},
    };
    start();
    writeData("a.asv", 1);
    writeText("good.prj", "EXPTYPE:\r\n0\r\na.asv\r\n");
    open("good.prj");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText("bad.prj", c.bytes);
        services.messages.shown.clear();
        open("bad.prj");
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_NE(messages()[0].find(c.message), std::string::npos) << messages()[0];
        EXPECT_EQ(w->ProjectFileName, spath("good.prj"));
        EXPECT_EQ(tabs(), QStringList{QStringLiteral("a.asv")});
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Halvex 2010 CV") + path("good.prj"));
        EXPECT_TRUE(shows("a.asv"));
    }
}

TEST_F(Projects, AMissingTabFileOrAnUnknownTechniqueIsSaidAndTheTabsStillOpen) {
    start();
    writeData("a.asv", 2);
    writeText("p.prj", "EXPTYPE:\r\n0\r\na.asv\r\ngone.asv\r\n");
    open("p.prj");
    w->tabStrip()->setCurrentIndex(1);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find(spath("gone.asv")), std::string::npos);
    EXPECT_TRUE(shows("a.asv"));
    EXPECT_EQ(w->DataFileName, spath("a.asv"));  // a Save goes where the curves came from

    services.messages.shown.clear();
    writeText("odd.prj", "EXPTYPE:\r\n99\r\na.asv\r\n");
    open("odd.prj");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find("technique 99"), std::string::npos);
    EXPECT_EQ(tabs(), QStringList{QStringLiteral("a.asv")});
    EXPECT_TRUE(shows("a.asv"));
    EXPECT_FALSE(w->TechniqueReady);
}

TEST_F(Projects, AScriptOpensWithItsRunCountItsListAndTheTechniqueOfItsFile) {
    start();
    writeData("exp1.asv", 1, 700);
    writeText("s.qor", "EXPTYPE:\r\nScript 123\r\nexp1\r\n");
    writeText("s.qors", "EXPcount 04\r\nCV\r\nRun\r\n");
    open("s.qor");
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(w->projects().ModeIndex, 2);
    EXPECT_TRUE(w->ScriptMode);
    EXPECT_EQ(w->ScriptRunCount, 123);  // every digit: run 100 and on never wrap
    EXPECT_EQ(w->scripts().editor()->experimentCounter, 4);
    EXPECT_EQ(w->scripts().editor()->lines(), (QStringList{QStringLiteral("CV"), QStringLiteral("Run")}));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Halvex 2010 ") + path("s.qor"));
    EXPECT_TRUE(shows("exp1.asv"));
    ASSERT_NE(w->CurrentTechnique(), nullptr);
    EXPECT_EQ(w->CurrentTechnique()->techniqueIndex, kCV);
    EXPECT_EQ(w->CurrentTechnique()->VUpperE->value(), 700);

    // Its list file missing: said, and the script open stays as it was.
    writeText("t.qor", "EXPTYPE:\r\nScript 1\r\nexp1\r\n");
    services.messages.shown.clear();
    open("t.qor");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find(spath("t.qors")), std::string::npos);
    EXPECT_EQ(w->ProjectFileName, spath("s.qor"));
}

TEST_F(Projects, OpeningADataFileLeavesTheProjectAndForgetsItsFileName) {
    start();
    writeData("a.asv", 1);
    writeData("o.asv", 2);
    writeText("p.prj", "EXPTYPE:\r\n0\r\na.asv\r\n");
    open("p.prj");
    ASSERT_EQ(w->DataFileName, spath("a.asv"));
    open("o.asv");
    EXPECT_TRUE(shows("o.asv"));
    EXPECT_EQ(w->DataFileName, "");
    EXPECT_EQ(w->ProjectFileName, "");
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Halvex-") + path("o.asv"));
    EXPECT_TRUE(w->tabStrip()->isHidden());

    // Unsaved curves and Cancel to the question: no file dialog at all.
    w->DataSaved = false;
    services.messages.answers.push_back(MessageAnswer::Cancel);
    const std::size_t dialogs = services.prompts.files.size();
    trigger("Open1");
    EXPECT_EQ(services.prompts.files.size(), dialogs);
    EXPECT_FALSE(w->DataSaved);
}

// --- Add Lines ----------------------------------------------------------------------------------------

TEST_F(Projects, AddLinesPastesExactlyTheVisibleCurvesIntoTheNextTab) {
    start();
    writeData("a.asv", 3);
    writeData("b.asv", 1);
    writeText("p.prj", "EXPTYPE:\r\n0\r\na.asv\r\nb.asv\r\n");
    open("p.prj");
    // The Process menu's item, the toolbar button and the tab pop-up's Copy to each tick Add Lines and
    // untick it again.
    for (const char* name : {"AddLines1", "AddLinesButton", "Copyto1"}) {
        SCOPED_TRACE(name);
        trigger(name);
        EXPECT_TRUE(w->action(QStringLiteral("AddLines1"))->isChecked());
        EXPECT_TRUE(w->action(QStringLiteral("AddLinesButton"))->isChecked());
        trigger(name);
        EXPECT_FALSE(w->action(QStringLiteral("AddLines1"))->isChecked());
        EXPECT_FALSE(w->action(QStringLiteral("AddLinesButton"))->isChecked());
    }
    w->mainChart()->series(1).setVisible(false);
    trigger("AddLines1");
    EXPECT_TRUE(w->action(QStringLiteral("AddLines1"))->isChecked());
    EXPECT_TRUE(w->action(QStringLiteral("AddLinesButton"))->isChecked());
    EXPECT_EQ(w->projects().ttChart().seriesCount(), 2);

    w->tabStrip()->setCurrentIndex(1);
    const ChartContent& chart = *w->mainChart();
    ASSERT_EQ(chart.seriesCount(), 3);
    EXPECT_EQ(chart.series(1).title(), QStringLiteral("c0"));
    EXPECT_EQ(chart.series(2).title(), QStringLiteral("c2"));
    EXPECT_EQ(chart.series(2).yValues(), (std::vector<double>{2e-6, 2e-6, -3e-6}));
    EXPECT_FALSE(w->action(QStringLiteral("AddLines1"))->isChecked());
    EXPECT_FALSE(w->action(QStringLiteral("AddLinesButton"))->isChecked());
    EXPECT_EQ(w->projects().ttChart().seriesCount(), 0);
    EXPECT_FALSE(w->DataSaved);
}

// --- Nothing the user saved is lost ------------------------------------------------------------------

TEST_F(Projects, ACancelledNewProjectAsksAgainAndKeepsTheProjectFile) {
    start();
    writeData("a.asv", 1);
    writeData("b.asv", 2);
    writeText("ferro.prj", "EXPTYPE:\r\n0\r\na.asv\r\nb.asv\r\n");
    open("ferro.prj");
    const QByteArray before = bytes("ferro.prj");
    w->DataSaved = false;
    w->ProjectSaved = false;
    // No to the data, Cancel to the project: the command is abandoned, and gave up nothing.
    services.messages.answers = {MessageAnswer::No, MessageAnswer::Cancel};
    trigger("NewProject1");
    EXPECT_FALSE(w->DataSaved);
    EXPECT_FALSE(w->ProjectSaved);
    // The next New asks both questions again.
    services.messages.shown.clear();
    services.messages.answers = {MessageAnswer::No, MessageAnswer::Cancel};
    trigger("NewProject1");
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Experiment data changed, save now?", "Project changed, save now?"}));
    // No and No, then the catalogue cancelled: still nothing given up.
    services.messages.answers = {MessageAnswer::No, MessageAnswer::No};
    services.prompts.modalAnswers.push_back(false);
    trigger("NewProject1");
    EXPECT_FALSE(w->DataSaved);
    EXPECT_FALSE(w->ProjectSaved);
    EXPECT_EQ(tabs(), (QStringList{QStringLiteral("a.asv"), QStringLiteral("b.asv")}));
    EXPECT_EQ(bytes("ferro.prj"), before);
    w->ProjectSaved = true;
    w->DataSaved = true;
    open("ferro.prj");
    EXPECT_EQ(tabs(), (QStringList{QStringLiteral("a.asv"), QStringLiteral("b.asv")}));
}

TEST_F(Projects, ACancelledNewScriptChangesNothing) {
    start();
    writeData("a.asv", 1);
    writeText("exp.prj", "EXPTYPE:\r\n0\r\na.asv\r\n");
    open("exp.prj");
    const QByteArray before = bytes("exp.prj");
    services.prompts.fileAnswers.push_back(std::nullopt);
    trigger("NewScript1");
    EXPECT_EQ(tabs(), QStringList{QStringLiteral("a.asv")});
    EXPECT_EQ(w->projects().ModeIndex, 1);
    EXPECT_FALSE(w->ScriptMode);
    trigger("SaveProject1");
    EXPECT_EQ(bytes("exp.prj"), before);
    // A name typed bare becomes a script, whatever type the dialog was left on.
    EXPECT_EQ(services.prompts.files.back().selectedFilter, 1);
    EXPECT_EQ(services.prompts.files.back().defaultSuffix, "qor");
    services.prompts.fileAnswers.push_back(spath("cal"));
    services.prompts.filterAnswers.push_back(0);
    services.prompts.modalAnswers.push_back(false);  // the Script Editor
    trigger("NewScript1");
    EXPECT_EQ(bytes("cal.qor"), QByteArray("EXPTYPE:\r\nScript 0\r\n"));
    EXPECT_EQ(bytes("cal.qors"), QByteArray("EXPcount 0\r\n"));
    EXPECT_FALSE(QFile::exists(path("cal.prj")));
    EXPECT_EQ(w->projects().ModeIndex, 2);
}

TEST_F(Projects, AScriptWithoutItsListLeavesTheCurrentProjectAsItWas) {
    start();
    writeData("a.asv", 1);
    writeText("p.prj", "EXPTYPE:\r\n0\r\na.asv\r\n");
    open("p.prj");
    writeText("x.qor", "EXPTYPE:\r\nScript 3\r\nEXP1-CV3\r\n");
    const QByteArray script = bytes("x.qor");
    services.messages.shown.clear();
    open("x.qor");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find(spath("x.qors")), std::string::npos) << messages()[0];
    EXPECT_EQ(w->ProjectFileName, spath("p.prj"));
    EXPECT_EQ(w->projects().ModeIndex, 1);
    EXPECT_EQ(tabs(), QStringList{QStringLiteral("a.asv")});
    trigger("SaveProject1");
    EXPECT_EQ(bytes("x.qor"), script);
    EXPECT_EQ(bytes("p.prj"), QByteArray("EXPTYPE:\r\n0\r\na.asv\r\n"));
}

TEST_F(Projects, SaveProjectAsAsksAboutTheNameItWrites) {
    start();
    newProject(kCV, spath("p"));
    writeText("data.txt.prj", "keep");
    // "data.txt" is written as "data.txt.prj": that is the file asked about, and No keeps it.
    services.prompts.fileAnswers.push_back(spath("data.txt"));
    services.messages.shown.clear();
    services.messages.answers.push_back(MessageAnswer::No);
    EXPECT_FALSE(w->projects().SaveProjectAsClick());
    EXPECT_FALSE(services.prompts.files.back().confirmOverwrite);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find(spath("data.txt.prj") + " already exists"), std::string::npos)
        << messages()[0];
    EXPECT_EQ(bytes("data.txt.prj"), QByteArray("keep"));
    EXPECT_EQ(w->ProjectFileName, spath("p.prj"));
    // Yes replaces it.
    services.prompts.fileAnswers.push_back(spath("data.txt"));
    services.messages.answers.push_back(MessageAnswer::Yes);
    EXPECT_TRUE(w->projects().SaveProjectAsClick());
    EXPECT_EQ(bytes("data.txt.prj"), QByteArray("EXPTYPE:\r\n0\r\n"));
    // Save As of data: the same for its ".asv".
    writeText("r.txt.asv", "keep");
    services.prompts.fileAnswers.push_back(spath("r.txt"));
    services.messages.answers.push_back(MessageAnswer::No);
    EXPECT_FALSE(w->dataFiles().SaveAsClick());
    EXPECT_EQ(bytes("r.txt.asv"), QByteArray("keep"));
    EXPECT_TRUE(tabs().isEmpty());
}

TEST_F(Projects, OneTabPerFileAndNoTabForAFileOfAnotherFolder) {
    start();
    newProject(kCV, spath("p1"));
    ASSERT_TRUE(QDir(path("")).mkpath(QStringLiteral("p2")));
    writeData("run1.asv", 1, 700);
    const QByteArray own = bytes("run1.asv");
    services.prompts.fileAnswers.push_back(spath("p2/run1"));
    ASSERT_TRUE(w->dataFiles().SaveAsClick());
    EXPECT_TRUE(tabs().isEmpty());
    EXPECT_EQ(w->DataFileName, spath("p2/run1.asv"));
    // F2 -> Yes writes the file saved, never the project folder's namesake.
    services.messages.answers.push_back(MessageAnswer::Yes);
    trigger("Save1");
    EXPECT_EQ(bytes("run1.asv"), own);
    // Save As twice onto one file of the project: one tab.
    for (int i = 0; i < 2; ++i) {
        services.messages.answers.push_back(MessageAnswer::Yes);  // replace the existing one
        services.prompts.fileAnswers.push_back(spath("run2"));
        ASSERT_TRUE(w->dataFiles().SaveAsClick());
    }
    EXPECT_EQ(tabs(), QStringList{QStringLiteral("run2.asv")});
}

TEST_F(Projects, AfterDeleteTheChartShowsTheSelectedTab) {
    start();
    writeData("a.asv", 1, 800);
    writeData("b.asv", 3, 600);
    writeText("p.prj", "EXPTYPE:\r\n0\r\na.asv\r\nb.asv\r\n");
    open("p.prj");
    w->tabStrip()->setCurrentIndex(1);
    ASSERT_TRUE(shows("b.asv"));
    trigger("Delete1");
    EXPECT_EQ(tabs(), QStringList{QStringLiteral("a.asv")});
    EXPECT_TRUE(shows("a.asv"));
    EXPECT_EQ(w->DataFileName, spath("a.asv"));
    EXPECT_EQ(w->CurrentTechnique()->VUpperE->value(), 800);
    EXPECT_EQ(bytes("p.prj"), QByteArray("EXPTYPE:\r\n0\r\na.asv\r\n"));
}

TEST_F(Projects, BadInputOpensOrIsRefusedWithoutHarm) {
    start();
    writeData("a.asv", 1, 800);
    QTemporaryDir outside;
    writeData("b.asv", 2);
    ASSERT_TRUE(QFile::copy(path("b.asv"), outside.path() + QStringLiteral("/t.asv")));
    ASSERT_TRUE(QFile::link(outside.path() + QStringLiteral("/t.asv"), path("link.asv")));
    // Blank lines after the last tab: the project opens.
    writeText("p.prj", "EXPTYPE:\r\n0\r\na.asv\r\nlink.asv\r\n\r\n\r\n");
    open("p.prj");
    EXPECT_EQ(tabs(), (QStringList{QStringLiteral("a.asv"), QStringLiteral("link.asv")}));
    EXPECT_TRUE(shows("a.asv"));
    // A tab whose file is a link out of the folder is not opened, and never written through.
    services.messages.shown.clear();
    w->tabStrip()->setCurrentIndex(1);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find("leads outside"), std::string::npos) << messages()[0];
    EXPECT_TRUE(shows("a.asv"));
    EXPECT_EQ(w->DataFileName, spath("a.asv"));
}

TEST_F(Projects, AHundredThousandTabsOpenInLinearTime) {
    // Opening used to lay the strip out after every tab: 20,000 tabs took minutes. Twice the tabs
    // must take about twice the time (a generous factor, against the quadratic freeze).
    start();
    w->show();  // a strip on the screen is laid out; a hidden one is not
    writeData("t0.asv", 1);
    const auto openWith = [&](int count) {
        QByteArray text = "EXPTYPE:\r\n0\r\n";
        for (int i = 0; i < count; ++i) text += "t" + QByteArray::number(i) + ".asv\r\n";
        writeText("big.prj", text);
        QElapsedTimer clock;
        clock.start();
        open("big.prj");
        const qint64 ms = clock.elapsed();
        EXPECT_EQ(w->projects().tabCount(), count);
        return std::max<qint64>(ms, 1);
    };
    const qint64 small = openWith(25000);
    const qint64 large = openWith(100000);
    // Linear: four times the tabs in about four times the time (quadratic would be sixteen).
    EXPECT_LT(large, small * 8 + 2000) << small << " ms for 25,000 tabs, " << large << " ms for 100,000";
    EXPECT_LT(large, 60000);
    EXPECT_TRUE(shows("t0.asv"));

    // The strip shows a window of them; at its end it moves on, and every tab stays within reach.
    QTabBar& strip = *w->tabStrip();
    ASSERT_EQ(strip.count(), TProjectCommands::kShownTabs);
    services.messages.shown.clear();
    strip.setCurrentIndex(strip.count() - 1);
    EXPECT_EQ(w->projects().currentTab(), TProjectCommands::kShownTabs - 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(strip.tabText(strip.currentIndex()),
              QStringLiteral("t%1.asv").arg(TProjectCommands::kShownTabs - 1));
    ASSERT_LT(strip.currentIndex(), strip.count() - 1);
    strip.setCurrentIndex(strip.currentIndex() + 1);
    EXPECT_EQ(w->projects().currentTab(), TProjectCommands::kShownTabs);
    // Only t0.asv exists: each missing file is said, and the chart stays that of t0.asv.
    EXPECT_EQ(w->DataFileName, spath("t0.asv"));
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_NE(messages()[1].find("t200.asv"), std::string::npos) << messages()[1];
}

// --- The file dialogs -----------------------------------------------------------------------------------

TEST_F(Projects, FileDialogsOpenInTheFolderUsedLastAcrossStarts) {
    start();
    ASSERT_TRUE(QDir(path("")).mkpath(QStringLiteral("work")));
    writeData("work/a.asv", 1);
    open("work/a.asv");
    services.prompts.fileAnswers.push_back(std::nullopt);
    trigger("Open1");
    EXPECT_EQ(services.prompts.files.back().folder, spath("work/"));

    // The next start remembers it.
    w.reset();
    start();
    services.prompts.fileAnswers.push_back(std::nullopt);
    trigger("Open1");
    EXPECT_EQ(services.prompts.files.back().folder, spath("work/"));
}

// --- A day at the bench ----------------------------------------------------------------------------------

TEST_F(Projects, TwoRunsSavedIntoAProjectReopenWithTheirCurvesAndParameters) {
    sim::SimulatorConfig config;
    config.model = 5;
    config.noise = 0;
    config.speed = 1000;
    config.cell.kind = sim::CellParameters::Kind::Resistor;
    config.cell.resistance = 10e3;
    std::shared_ptr<sim::SimulatedTransport> simulator = sim::makeSimulatedInstrument(config);
    start(simulator, 5);
    ASSERT_TRUE(w->uqor()->attached);
    newProject(kCV, spath("bench"));

    const auto runWith = [&](int upperE, const char* saveAs) {
        TDoexpbase& window = *w->CurrentTechnique();
        window.VStartTime->setValue(0);
        window.VUpperE->setValue(upperE);
        window.VLowerE->setValue(-upperE / 2);
        window.Escanrate->setText(QStringLiteral("500"));
        trigger("RunButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->runGoing(); }, 60000)) << "the run did not end";
        EXPECT_FALSE(w->DataSaved);
        services.prompts.fileAnswers.push_back(spath(saveAs));
        ASSERT_TRUE(w->dataFiles().SaveAsClick());
    };
    runWith(400, "a");
    runWith(200, "b");
    trigger("SaveProject1");
    EXPECT_EQ(bytes("bench.prj"), QByteArray("EXPTYPE:\r\n0\r\na.asv\r\nb.asv\r\n"));
    EXPECT_TRUE(messages().empty()) << messages().at(0);
    ASSERT_TRUE(w->close());
    w.reset();

    start(sim::makeSimulatedInstrument(config), 5);
    open("bench.prj");
    EXPECT_EQ(tabs(), (QStringList{QStringLiteral("a.asv"), QStringLiteral("b.asv")}));
    EXPECT_TRUE(shows("a.asv"));
    EXPECT_GT(w->mainChart()->series(0).count(), 10);
    EXPECT_EQ(w->CurrentTechnique()->VUpperE->value(), 400);
    EXPECT_EQ(w->CurrentTechnique()->VLowerE->value(), -200);
    w->tabStrip()->setCurrentIndex(1);
    EXPECT_TRUE(shows("b.asv"));
    EXPECT_EQ(w->CurrentTechnique()->VUpperE->value(), 200);
    EXPECT_EQ(w->CurrentTechnique()->VLowerE->value(), -100);
    w->tabStrip()->setCurrentIndex(0);
    EXPECT_TRUE(shows("a.asv"));
    EXPECT_EQ(w->CurrentTechnique()->VUpperE->value(), 400);
    EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace halvex

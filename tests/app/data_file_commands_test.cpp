// The data-file commands of the main window: Save As and Save with the series names of the file, the
// data-tab strip and the saved flags, openchart with refused files, Open, and the parameter summary
// read back into the technique windows of every family.

#include "app/data_file_commands.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabBar>
#include <set>
#include <variant>

#include "app/main_window.h"
#include "app_fixture.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "files/data_file.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "techniques/sweep_windows.h"
#include "techniques/technique_factory.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

// Fixture for the data-file commands. Each test gets a main window on a fake transport and drives
// TDataFileCommands against it. Message boxes and file dialogs are not shown: a test pushes the
// answers beforehand, in the order the command will ask, and afterwards reads what was asked from
// the recorded lists. The windows are locals of the tests, so they are destroyed before the
// folder, services and transport they were built on.
class DataFileCommands : public ::testing::Test {
protected:
    void SetUp() override { folder.copyShippedCalibration(); }

    // Model 10 runs the sweep, chronoamperometric, pulse and charge-discharge techniques.
    std::unique_ptr<TMainform> start() {
        MainformOptions options;
        options.settings.InstrumentModel = 10;
        options.programFolder = folder.path();
        options.userFolder = folder.user();
        options.transport = transport;
        options.aboutTimeoutMs = 50;
        // A wait that returns at once, so the start of the window costs the test no real time.
        options.wait = [](int) {};
        auto window = std::make_unique<TMainform>(std::move(options));
        // Stopped before the explicit CheckState below, so that the timer cannot fire while a test
        // is working with the window.
        window->uqor()->Timer2->stop();
        window->createLongLivedDialogs();
        window->uqor()->CheckState();
        window->ProjectFolder = folder.path();
        // Cleared last: tests expect an empty list or an exact number of messages, and anything
        // reported during the start must not count. The list belongs to the fixture, so a second
        // start() in the same test also drops the messages from before it.
        services.messages.shown.clear();
        return window;
    }

    // The name is appended without a separator, so this relies on folder.path() ending in one, as
    // the other concatenations in these tests do.
    QString path(const char* name) const {
        return QString::fromStdString(folder.path()) + QString::fromLatin1(name);
    }

    // Every series gets the same two points, so the series of one chart differ in their titles
    // alone. The subtitle has the key:value lines from which openchart and LoadParams take the
    // technique and its parameters.
    static void fillChart(ChartContent& chart, const QStringList& titles) {
        chart.removeAllSeries();
        for (const QString& t : titles) chart.addSeries(t).setPoints({0.1, 0.2}, {1e-6, -2e-6});
        chart.setTextLines(ChartTextId::SubTitle,
                           {QStringLiteral("Time:1/2/24 10:11:12"), QStringLiteral("Experiment Type:CV")});
    }

    static QStringList titles(const ChartContent& chart) {
        QStringList t;
        for (int i = 0; i < chart.seriesCount(); ++i) t << chart.series(i).title();
        return t;
    }

    static QStringList tabs(const TMainform& w) {
        QStringList t;
        for (int i = 0; i < w.tabStrip()->count(); ++i) t << w.tabStrip()->tabText(i);
        return t;
    }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    // Shared by all windows started in one test; the last test has two alive at once.
    std::shared_ptr<usb::FakeTransport> transport = std::make_shared<usb::FakeTransport>();
};

// --- Save As and Save -------------------------------------------------------------------------------

TEST_F(DataFileCommands, SaveAsNamesTheFileAndItsSeriesAndAddsTheTab) {
    // answer is the name given to the file dialog, file the name expected on disk, and before and
    // after are the series titles around the save.
    struct Case {
        const char* answer;
        const char* file;
        QStringList before, after;
    };
    // A name without an extension gets .asv, and one that has an extension keeps it. The series
    // take the file name without its last extension plus their position from 1, so run1.asv.bak
    // gives run1.asv-1. A title containing CH keeps its text from CH onwards and loses what stood
    // before: old-CH01-1 saved as run2.asv becomes run2-CH01-1, and CH2 raw as third series of
    // a.asv becomes a-CH2 raw, without a 3.
    const Case cases[] = {
        {"run1", "run1.asv", {QStringLiteral("x")}, {QStringLiteral("run1-1")}},
        {"run1.asv.bak", "run1.asv.bak", {QStringLiteral("x")}, {QStringLiteral("run1.asv-1")}},
        {"a.asv",
         "a.asv",
         {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("CH2 raw")},
         {QStringLiteral("a-1"), QStringLiteral("a-2"), QStringLiteral("a-CH2 raw")}},
        {"run2.asv",
         "run2.asv",
         {QStringLiteral("CH00-1"), QStringLiteral("old-CH01-1")},
         {QStringLiteral("run2-CH00-1"), QStringLiteral("run2-CH01-1")}},
    };
    auto w = start();
    TDataFileCommands commands(*w);
    ChartContent& chart = *w->mainChart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        fillChart(chart, c.before);
        // Both flags start at the opposite of what is expected after the save: the data become
        // saved, while the project, which gains a tab, becomes unsaved.
        w->DataSaved = false;
        w->ProjectSaved = true;
        services.prompts.fileAnswers.push_back(folder.path() + c.answer);

        ASSERT_TRUE(commands.SaveAsClick());
        EXPECT_EQ(services.prompts.files.back().mode, FileRequest::Mode::Save);
        EXPECT_EQ(services.prompts.files.back().filter, "ASV data file (*.asv)");
        EXPECT_EQ(services.prompts.files.back().folder, folder.path());
        EXPECT_EQ(w->DataFileName, path(c.file).toStdString());
        EXPECT_EQ(titles(chart), c.after);
        // Reading the file back into a fresh chart shows that the series were renamed before the
        // file was written: the file holds the new titles too.
        ChartContent saved;
        ASSERT_TRUE(datafile::loadChart(path(c.file), saved));
        EXPECT_TRUE(saved.equals(chart));
        EXPECT_TRUE(w->DataSaved);
        EXPECT_FALSE(w->ProjectSaved);
        // The window is kept across the cases, so the strip grows by one tab per save, and the new
        // tab is the last and the current one.
        EXPECT_EQ(w->tabStrip()->tabText(w->tabStrip()->count() - 1), QString::fromLatin1(c.file));
        EXPECT_EQ(w->tabStrip()->currentIndex(), w->tabStrip()->count() - 1);
        EXPECT_FALSE(w->tabStrip()->isHidden());
    }
    EXPECT_EQ(tabs(*w), (QStringList{QStringLiteral("run1.asv"), QStringLiteral("run1.asv.bak"),
                                     QStringLiteral("a.asv"), QStringLiteral("run2.asv")}));
    // This covers the tabs as well: a tab whose file is missing reports it, so the file has to be
    // on disk when its tab becomes current.
    EXPECT_TRUE(services.messages.shown.empty());
}

TEST_F(DataFileCommands, SaveAsCancelledOrFailingChangesNoState) {
    auto w = start();
    TDataFileCommands commands(*w);
    fillChart(*w->mainChart(), {QStringLiteral("x")});
    w->DataSaved = false;

    // No value stands for a cancelled dialog. The command then returns before it touches the file
    // name or the titles.
    services.prompts.fileAnswers.push_back(std::nullopt);
    EXPECT_FALSE(commands.SaveAsClick());
    EXPECT_EQ(w->DataFileName, "");
    EXPECT_EQ(titles(*w->mainChart()), QStringList{QStringLiteral("x")});

    // A folder that does not exist: the error names the file; the series are renamed already, but the
    // data stay unsaved and no tab is added.
    services.prompts.fileAnswers.push_back(folder.path() + "no/such/folder/b");
    EXPECT_FALSE(commands.SaveAsClick());
    ASSERT_EQ(services.messages.shown.size(), 1u);
    EXPECT_NE(services.messages.shown[0].text.find("no/such/folder/b.asv"), std::string::npos);
    EXPECT_EQ(titles(*w->mainChart()), QStringList{QStringLiteral("b-1")});
    EXPECT_FALSE(w->DataSaved);
    // The test never sets ProjectSaved, so this is the value the window started with; the failed
    // save did not get as far as clearing it.
    EXPECT_TRUE(w->ProjectSaved);
    EXPECT_EQ(w->tabStrip()->count(), 0);
    EXPECT_TRUE(w->tabStrip()->isHidden());
}

TEST_F(DataFileCommands, SaveAsksBeforeOverwritingAndAlwaysSavesTheProject) {
    auto w = start();
    TDataFileCommands commands(*w);
    int projectSaves = 0;
    // Counts the project saves in place of doing them. SaveClick makes one call per click whatever
    // was answered, Cancel included.
    commands.saveProject = [&] { ++projectSaves; };
    ChartContent& chart = *w->mainChart();

    // No file yet: Save is Save As.
    fillChart(chart, {QStringLiteral("x")});
    // With DataFileName still empty there is nothing to overwrite, so the name is asked for at
    // once and no question appears.
    services.prompts.fileAnswers.push_back(folder.path() + "first");
    commands.SaveClick();
    EXPECT_EQ(w->DataFileName, path("first.asv").toStdString());
    EXPECT_TRUE(services.messages.shown.empty());
    EXPECT_EQ(projectSaves, 1);

    struct Step {
        MessageAnswer answer;
        bool fileDialog;
        const char* savedTo;  // nullptr: nothing written
    };
    // The order matters, because each step starts from the file name the previous one left. Yes
    // rewrites first.asv, No goes through Save As and moves on to second.asv, and Cancel must then
    // leave second.asv as the current name.
    const Step steps[] = {
        {MessageAnswer::Yes, false, "first.asv"},
        {MessageAnswer::No, true, "second.asv"},
        {MessageAnswer::Cancel, false, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.answer));
        const std::string before = w->DataFileName;
        // Fresh titles in each step make the renaming visible: after a save they carry the file's
        // name, after Cancel they are still new and CH3.
        fillChart(chart, {QStringLiteral("new"), QStringLiteral("CH3")});
        w->DataSaved = false;
        services.messages.shown.clear();
        services.messages.answers.push_back(s.answer);
        // The list of dialogs grows over the whole test, so the step is judged by the difference.
        const std::size_t dialogs = services.prompts.files.size();
        // Queued just for the step that opens a dialog; an answer nobody takes would stay in the
        // queue for a later dialog.
        if (s.fileDialog) services.prompts.fileAnswers.push_back(folder.path() + "second.asv");
        const int projectSavesBefore = projectSaves;

        commands.SaveClick();
        ASSERT_EQ(services.messages.shown.size(), 1u);
        EXPECT_EQ(services.messages.shown[0].text, "Overwrite current file?");
        EXPECT_EQ(services.messages.shown[0].kind, MessageKind::Warning);
        EXPECT_EQ(services.messages.shown[0].buttons, MessageButtons::YesNoCancel);
        EXPECT_EQ(services.prompts.files.size(), dialogs + (s.fileDialog ? 1 : 0));
        EXPECT_EQ(projectSaves, projectSavesBefore + 1);
        EXPECT_EQ(w->DataSaved, s.savedTo != nullptr);
        if (s.savedTo) {
            EXPECT_EQ(w->DataFileName, path(s.savedTo).toStdString());
            ChartContent saved;
            ASSERT_TRUE(datafile::loadChart(path(s.savedTo), saved));
            // Cuts the four characters of .asv, so first.asv gives the titles first-1 and
            // first-CH3.
            const QString base = QString::fromLatin1(s.savedTo).chopped(4);
            EXPECT_EQ(titles(saved),
                      (QStringList{base + QStringLiteral("-1"), base + QStringLiteral("-CH3")}));
        } else {
            EXPECT_EQ(w->DataFileName, before);
            EXPECT_EQ(titles(chart), (QStringList{QStringLiteral("new"), QStringLiteral("CH3")}));
        }
    }
    // Save As adds a tab, overwriting does not.
    EXPECT_EQ(tabs(*w), (QStringList{QStringLiteral("first.asv"), QStringLiteral("second.asv")}));
}

TEST_F(DataFileCommands, TheUnsavedDataQuestionSavesThroughSaveAs) {
    auto w = start();
    // Held by pointer so that the test can destroy the commands while the window lives on.
    auto commands = std::make_unique<TDataFileCommands>(*w);
    fillChart(*w->mainChart(), {QStringLiteral("x")});
    w->DataSaved = false;
    // Two answers for one call: Yes to the question whether to save, then the name for the Save As
    // dialog that follows from it.
    services.messages.answers.push_back(MessageAnswer::Yes);
    services.prompts.fileAnswers.push_back(folder.path() + "kept");
    EXPECT_TRUE(w->checkdatasave());
    EXPECT_TRUE(QFile::exists(path("kept.asv")));
    EXPECT_TRUE(w->DataSaved);

    // A refused save keeps the question's answer negative.
    w->DataSaved = false;
    services.messages.answers.push_back(MessageAnswer::Yes);
    services.prompts.fileAnswers.push_back(std::nullopt);
    EXPECT_FALSE(w->checkdatasave());

    commands.reset();
    // The window outlives the command object, so its hook must be empty by now; otherwise the next
    // question about unsaved data would call into a destroyed object.
    EXPECT_FALSE(w->saveDataAs);
}

// --- openchart and Open -----------------------------------------------------------------------------

// The file as the main window shows it: setchart re-attaches a loaded chart with its title, subtitle and
// legend shown and the axis titles at 14 points.
std::unique_ptr<ChartContent> asAttached(const ChartContent& file) {
    // Works on a copy, so the caller's chart stays as it is in the file. The result is compared as
    // a whole with equals, so a further display property set while attaching has to be repeated
    // here, or the tests that open files fail.
    auto shown = std::make_unique<ChartContent>();
    shown->copyFrom(file);
    for (ChartTextId id : {ChartTextId::Title, ChartTextId::SubTitle}) shown->setTextVisible(id, true);
    shown->setLegendVisible(true);
    for (ChartAxisId id : {ChartAxisId::Left, ChartAxisId::Bottom})
        shown->editAxis(id, [](ChartAxis& a) { a.titleFont.pointSize = 14; });
    return shown;
}

TEST_F(DataFileCommands, OpenchartRestoresTheChartAndTheTechniqueOfTheFile) {
    auto w = start();
    TDataFileCommands commands(*w);
    // A technique window has to exist for the check below that openchart hands it the main chart
    // again.
    ASSERT_TRUE(w->createexp(0));
    int peakClears = 0;
    commands.clearPeaks = [&] { ++peakClears; };

    struct Case {
        const char* type;
        int technique;
    };
    // The type has to match as a whole: DPCV ends in CV yet gives 15, not 0. An unknown or empty
    // type gives -1, and the file opens all the same without a message.
    const Case cases[] = {{"Experiment Type:CV", 0},
                          {"Experiment Type:DPV", 14},
                          {"Experiment Type:DPCV", 15},
                          {"Experiment Type:XYZ", -1},
                          {"Experiment Type:", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ChartContent file;
        fillChart(file, {QStringLiteral("f-1"), QStringLiteral("f-2")});
        file.setTextLines(ChartTextId::SubTitle, {QStringLiteral("Time:x"), QString::fromLatin1(c.type)});
        ASSERT_TRUE(datafile::saveChart(file, path("f.asv")));
        // Values that differ from the expected ones, so the checks after the call show that
        // openchart reset the selection and the peak display and set the chart pointer.
        w->SelectedSeries = 1;
        w->peakDisplayMode = 3;
        w->CurrentTechnique()->Chart1 = nullptr;

        ASSERT_TRUE(commands.openchart(path("f.asv").toStdString()));
        EXPECT_TRUE(w->mainChart()->equals(*asAttached(file)));
        EXPECT_EQ(commands.FileTechnique, c.technique);
        EXPECT_EQ(w->SelectedSeries, -1);
        EXPECT_EQ(w->peakDisplayMode, 0);
        EXPECT_EQ(w->CurrentTechnique()->Chart1, w->mainChart());
    }
    EXPECT_EQ(peakClears, 5);
    EXPECT_TRUE(services.messages.shown.empty());
}

TEST_F(DataFileCommands, OpenchartOfAMissingOrDamagedFileKeepsTheChart) {
    auto w = start();
    TDataFileCommands commands(*w);
    fillChart(*w->mainChart(), {QStringLiteral("shown")});
    ChartContent before;
    before.copyFrom(*w->mainChart());
    // Zero here and in FileTechnique differs from the -1 that a successful open can leave, so a
    // refused file that had already reset part of the state would be noticed.
    w->SelectedSeries = 0;
    commands.FileTechnique = 0;

    EXPECT_FALSE(commands.openchart(path("missing.asv").toStdString()));
    // openchart reports a missing file by its return value alone; openDataFile, in the next test,
    // adds the message.
    EXPECT_TRUE(services.messages.shown.empty());

    QFile damaged(path("damaged.asv"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The header's version 7 is refused as newer than the reader knows. The message must give that
    // reason together with the full path.
    damaged.write("HALVEX-ASV 7\nwhatever");
    damaged.close();
    EXPECT_FALSE(commands.openchart(path("damaged.asv").toStdString()));
    ASSERT_EQ(services.messages.shown.size(), 1u);
    const std::string& text = services.messages.shown[0].text;
    EXPECT_NE(text.find(path("damaged.asv").toStdString()), std::string::npos) << text;
    EXPECT_NE(text.find("newer version"), std::string::npos) << text;

    EXPECT_TRUE(w->mainChart()->equals(before));
    EXPECT_EQ(w->SelectedSeries, 0);
    EXPECT_EQ(commands.FileTechnique, 0);
}

TEST_F(DataFileCommands, OpenShowsTheDataFileOutsideTheProject) {
    auto w = start();
    TDataFileCommands commands(*w);
    ChartContent file;
    fillChart(file, {QStringLiteral("o-1")});
    ASSERT_TRUE(datafile::saveChart(file, path("o.asv")));
    // Sets up the state of an open project, with its name, a visible tab and a ready technique, so
    // that the checks below can show Open leaving it.
    w->ProjectFileName = folder.path() + "p.prj";
    // Qt makes the first tab added to an empty bar the current one and signals the change. The
    // window then tries to open a.asv, which this test never writes, and that is where the message
    // cleared further down comes from.
    w->tabStrip()->addTab(QStringLiteral("a.asv"));
    w->tabStrip()->show();
    w->TechniqueReady = true;

    ASSERT_TRUE(commands.openDataFile(path("o.asv").toStdString()));
    EXPECT_TRUE(w->mainChart()->equals(*asAttached(file)));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Halvex-") + path("o.asv"));
    EXPECT_EQ(w->ProjectFileName, "");
    EXPECT_EQ(w->DataFileName, "");  // a later Save asks for a name
    EXPECT_TRUE(w->tabStrip()->isHidden());
    // The strip is hidden but not emptied: the tab of the project is still in it.
    EXPECT_EQ(w->tabStrip()->count(), 1);
    EXPECT_FALSE(w->TechniqueReady);

    // A file that is not there is said, and nothing changes.
    services.messages.shown.clear();  // the tab added above said its own file is missing
    EXPECT_FALSE(commands.openDataFile(path("none.asv").toStdString()));
    ASSERT_EQ(services.messages.shown.size(), 1u);
    EXPECT_NE(services.messages.shown[0].text.find("none.asv"), std::string::npos);
    EXPECT_TRUE(w->mainChart()->equals(*asAttached(file)));
}

// --- LoadParams ------------------------------------------------------------------------------------

using Expected = std::variant<int, const char*>;  // a spin box's value or an edit's text

TEST_F(DataFileCommands, LoadParamsPutsEveryKeyIntoItsControl) {
    // control picks the widget out of the technique window once that window exists; the type held
    // by value tells which kind of widget it has to be.
    struct Case {
        const char* technique;
        const char* line;
        QWidget* (*control)(TDoexpbase&);
        Expected value;
    };
    // These lambdas capture nothing, so they convert to the plain function pointer in Case. The
    // return type is spelled out because the members are of different widget classes.
    const auto startE = [](TDoexpbase& w) -> QWidget* { return w.VStartE; };
    const auto endE = [](TDoexpbase& w) -> QWidget* { return w.VEndE; };
    const auto upperE = [](TDoexpbase& w) -> QWidget* { return w.VUpperE; };
    const auto lowerE = [](TDoexpbase& w) -> QWidget* { return w.VLowerE; };
    const auto rate = [](TDoexpbase& w) -> QWidget* { return w.Escanrate; };
    const auto segments = [](TDoexpbase& w) -> QWidget* { return w.VSegment; };
    const auto quiet = [](TDoexpbase& w) -> QWidget* { return w.VStartTime; };
    const auto hold = [](TDoexpbase& w) -> QWidget* { return w.VEndTime; };
    // The cast is unchecked, so this and stepT may be used just in rows whose technique opens a
    // TDoexpscv, here SCV and SV.
    const auto stepE = [](TDoexpbase& w) -> QWidget* { return static_cast<TDoexpscv&>(w).Vstepe; };
    const auto stepT = [](TDoexpbase& w) -> QWidget* { return static_cast<TDoexpscv&>(w).VStepT; };
    // The unit is cut off before the number is converted, and its length depends on the key:
    // 50.5mV/s leaves 50.5, 2500uV leaves 2500, 5s leaves 5, and Segments has none. A leading plus
    // sign is accepted, and Potential goes to the same control as Initial Potential.
    const Case cases[] = {
        {"CV", "Initial Potential:-200mV", startE, -200},
        {"CV", "Final Potential:+300mV", endE, 300},
        {"CV", "Upper Potential:800mV", upperE, 800},
        {"CV", "Lower Potential:-750mV", lowerE, -750},
        {"CV", "Potential:125mV", startE, 125},
        {"CV", "Scan Rate:50.5mV/s", rate, "50.5"},
        {"CV", "Segments:7", segments, 7},
        {"SCV", "Step Potential:2500uV", stepE, 2500},
        {"SV", "Step Time:40ms", stepT, 40},
        // The times of other techniques land in the controls every window has; outside the step and
        // current families a time carries the one unit character "s".
        {"CV", "Initial Time:5s", quiet, 5},
        {"LSV", "Final Time:7s", hold, 7},
        {"CV", "EXP Time:90ms", quiet, 90},
        {"CV", "Charge Limit:30ms", quiet, 30},
        {"CV", "Discharge Limit:45ms", hold, 45},
    };
    auto w = start();
    TDataFileCommands commands(*w);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(w->createexp(techniqueIndexOfName(c.technique))) << c.technique;
        TDoexpbase& window = *w->CurrentTechnique();
        // LoadParams takes its lines from the subtitle of the main chart, so the line under test
        // is planted there. The free function loadParams, used further down, is given the lines
        // and the window directly.
        w->mainChart()->setTextLines(ChartTextId::SubTitle,
                                     {QStringLiteral("Time:1/2/24 10:11:12"),
                                      QStringLiteral("Experiment Type:") + QString::fromLatin1(c.technique),
                                      QString::fromLatin1(c.line)});
        EXPECT_TRUE(commands.LoadParams());
        EXPECT_TRUE(services.messages.shown.empty());
        QWidget* target = c.control(window);
        ASSERT_NE(target, nullptr);
        // Whole numbers are in spin boxes; the scan rate can have a fraction and is compared as
        // the text of its edit. A control of the wrong class makes the cast null and ends the
        // test.
        if (std::holds_alternative<int>(c.value)) {
            auto* spin = qobject_cast<QSpinBox*>(target);
            ASSERT_NE(spin, nullptr);
            EXPECT_EQ(spin->value(), std::get<int>(c.value));
        } else {
            auto* edit = qobject_cast<QLineEdit*>(target);
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->text(), QString::fromLatin1(std::get<const char*>(c.value)));
        }
    }
    // A key of another family whose control a sweep window lacks is ignored.
    ASSERT_TRUE(w->createexp(0));
    EXPECT_TRUE(loadParams({QStringLiteral("Step Potential:2500uV"), QStringLiteral("Frequency:25Hz")},
                           *w->CurrentTechnique()));
    EXPECT_TRUE(services.messages.shown.empty());
}

TEST_F(DataFileCommands, LoadParamsFilterDepthAndCurrentRange) {
    auto w = start();
    TDataFileCommands commands(*w);
    ASSERT_TRUE(w->createexp(0));
    TDoexpbase& window = *w->CurrentTechnique();

    ASSERT_TRUE(loadParams({QStringLiteral("Filter Depth:37")}, window));
    // The filter depth goes into the options of the main window, not into a control of the
    // technique window.
    EXPECT_EQ(w->options().value(OptionControl::filter1), 37);
    // Unlike a bad potential or segment count, a depth that is not a number is skipped: the call
    // still succeeds and 37 stays.
    ASSERT_TRUE(loadParams({QStringLiteral("Filter Depth:deep")}, window));
    EXPECT_EQ(w->options().value(OptionControl::filter1), 37);

    // A caption listed twice selects the later entry.
    ASSERT_GE(window.IV->count(), 3);
    const QString caption = window.IV->itemText(1);
    // The copy goes to the end of the list, so the caption is now at index 1 and at count - 1, and
    // the selection starts at 0, which is neither.
    window.IV->addItem(caption);
    window.IV->setCurrentIndex(0);
    ASSERT_TRUE(loadParams({QStringLiteral("Current Range:") + caption}, window));
    EXPECT_EQ(window.IV->currentIndex(), window.IV->count() - 1);
    ASSERT_TRUE(loadParams({QStringLiteral("Current Range:") + window.IV->itemText(2)}, window));
    EXPECT_EQ(window.IV->currentIndex(), 2);
    // A caption that is not in the list counts as success too and leaves the selection at 2, where
    // the line before put it.
    ASSERT_TRUE(loadParams({QStringLiteral("Current Range:7 parsecs")}, window));
    EXPECT_EQ(window.IV->currentIndex(), 2);
}

TEST_F(DataFileCommands, LoadParamsStopsAtANumberThatDoesNotConvert) {
    auto w = start();
    TDataFileCommands commands(*w);
    ASSERT_TRUE(w->createexp(0));
    TDoexpbase& window = *w->CurrentTechnique();
    window.VStartE->setValue(1);
    // Set once and not again in the loop: three of the bad lines are for this control, and none of
    // them may change it.
    window.VEndE->setValue(2);
    window.VUpperE->setValue(3);

    struct Case {
        const char* bad;
        const char* shown;
    };
    // The message quotes what is left once key and unit are gone. Spaces are not trimmed, so ' 3'
    // is refused; hexadecimal is not accepted; mV alone leaves an empty text; and 99999999999 is
    // beyond the 2147483647 that a 32-bit int can hold.
    const Case cases[] = {{"Segments:x3", "'x3' is not a valid integer value"},
                          {"Segments: 3", "' 3' is not a valid integer value"},
                          {"Final Potential:0x10mV", "'0x10' is not a valid integer value"},
                          {"Final Potential:mV", "'' is not a valid integer value"},
                          {"Final Potential:99999999999mV", "'99999999999' is not a valid integer value"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        services.messages.shown.clear();
        // Each pass applies -100 to this control, so it is put back first; otherwise later passes
        // would find the expected value already there.
        window.VStartE->setValue(1);
        window.VUpperE->setValue(3);
        // Had the lower-case key matched, -999 would have replaced -100. The Pulse Potential line
        // has no number either, but with no control to receive it the text is never converted, so
        // reading goes on to the bad line under test.
        const QStringList lines = {QStringLiteral("Time:1/2/24"),
                                   QStringLiteral("Experiment Type:CV"),
                                   QStringLiteral("Initial Potential:-100mV"),
                                   QStringLiteral("initial potential:-999mV"),  // keys compare exactly
                                   QStringLiteral("Pulse Potential:oops"),      // no such control in CV
                                   QStringLiteral("Colour:blue"),               // no such key
                                   QString::fromLatin1(c.bad),
                                   QStringLiteral("Upper Potential:700mV")};
        EXPECT_FALSE(loadParams(lines, window));
        EXPECT_EQ(services.messages.texts(), std::vector<std::string>{c.shown});
        EXPECT_EQ(window.VStartE->value(), -100);  // the lines before it are applied
        EXPECT_EQ(window.VUpperE->value(), 3);     // the lines after it are not
        EXPECT_EQ(window.VEndE->value(), 2);
    }

    // Without a technique window there is nothing to receive the parameters.
    auto bare = start();
    TDataFileCommands bareCommands(*bare);
    // With a technique window this line would stop the reading with a message, as x3 did above.
    // Here it is not converted at all and the call succeeds.
    bare->mainChart()->setTextLines(ChartTextId::SubTitle, {QStringLiteral("Segments:x")});
    EXPECT_TRUE(bareCommands.LoadParams());
    EXPECT_TRUE(services.messages.shown.empty());
}

}  // namespace
}  // namespace halvex

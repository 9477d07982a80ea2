// The main window's experiment launch: the catalogue dialog, createexp, Setup, Run / Stop and the
// multi-channel start.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <set>

#include "app/experiment_dialog.h"
#include "app/main_window.h"
#include "app_fixture.h"
#include "engine/expbase.h"
#include "files/data_file.h"
#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

// Tests compare the whole list of shown messages with this exact text, so a change of wording in
// the refusal has to be made here too.
const std::string kNotSupported = "Not supported by your device!";

// A technique window that only counts its run starts; its stop is the base one.
class CountingTechnique : public TDoexpbase {
public:
    // The flag pointer may be null, and the destructor then records nothing. Otherwise the flag
    // and the main window must both outlive this window, because the destructor reads one and
    // writes the other.
    CountingTechnique(Tuqor& uqor, ExperimentHost* host, QWidget* parent, TMainform* mainform,
                      bool* uqorAliveAtEnd)
        : TDoexpbase(uqor, host, parent), mainform_(mainform), uqorAliveAtEnd_(uqorAliveAtEnd) {}
    // Samples, at the moment of destruction, whether the main window still holds its instrument.
    // Every counting window writes the same flag, so after several have gone it tells about the
    // last one destroyed.
    ~CountingTechnique() override {
        if (uqorAliveAtEnd_) *uqorAliveAtEnd_ = mainform_->uqor() != nullptr;
    }
    // Replaces the base start without calling it, so the parameters go unchecked here and the
    // count alone tells that the main window reached the technique. Disabling Startbtn gives the
    // base stop something visible to undo: RunStartsAndStopsTheTechnique checks that it is enabled
    // again.
    void StartbtnClick() override {
        ++starts;
        // As a real start does: the run announces its start; the base stop ends it.
        Startbtn->setEnabled(false);
        Q_EMIT run().runStarted();
    }
    int starts = 0;

private:
    TMainform* mainform_;
    bool* uqorAliveAtEnd_;
};

// Builds a main window over a fake transport, recorded message and dialog services and a temporary
// program folder. A test queues the answers first, then triggers an action, then reads what was
// shown and sent. googletest makes a new fixture for each test, but several start() calls inside
// one test share the transport, the queued answers, `asked` and `uqorAliveAtEnd`.
class Launch : public ::testing::Test {
protected:
    // Runs before the test body, so the files are in place by the time start() hands the folder's
    // path to the main window.
    void SetUp() override { folder.copyShippedCalibration(); }

    // `windowsFor`: the indexes the test factory makes a counting window for; empty = the program's
    // own technique factory.
    std::unique_ptr<TMainform> start(std::uint16_t model, std::set<int> windowsFor = {}) {
        MainformOptions options;
        options.settings.InstrumentModel = model;
        options.programFolder = folder.path();
        options.userFolder = folder.user();
        options.transport = transport;
        options.aboutTimeoutMs = 50;
        // Waits requested through this option return at once, so they add no time to the tests.
        options.wait = [](int) {};
        if (!windowsFor.empty())
            options.techniqueWindow = [this, windowsFor](int index, Tuqor& uqor, ExperimentHost* host,
                                                         QWidget* parent) -> TDoexpbase* {
                // Recorded before the check, so a request that is answered with null is counted
                // too. With windowsFor = {0}, a request for 22 returns null but still leaves 22 in
                // `asked`; an empty `asked` therefore proves that the factory was never reached.
                asked.push_back(index);
                if (!windowsFor.count(index)) return nullptr;
                // The cast is unchecked and holds only while the main window passes itself as the
                // parent. The acceptance branch of the first createexp test checks that the new
                // window's parent is that main window.
                return TDoexpbase::create<CountingTechnique>(
                    uqor, host, parent, static_cast<TMainform*>(parent), &uqorAliveAtEnd);
            };
        auto window = std::make_unique<TMainform>(std::move(options));
        // Stopped so that the timer's ticks cannot act in the middle of a test that runs the event
        // loop.
        window->uqor()->Timer2->stop();
        window->createLongLivedDialogs();
        window->uqor()->CheckState();  // attached: commands reach the transport
        // Whatever start-up showed is dropped, which lets tests compare complete lists instead of
        // searching them. The transport's log is not cleared here; tests that look at the
        // transfers call clearTransfers() themselves, after createexp.
        services.messages.shown.clear();
        services.prompts.modals.clear();
        return window;
    }

    // Gives null when there is no technique window, and also when the window came from the
    // program's own factory, so it is useful only after start() was given a set of indexes.
    static CountingTechnique* counting(TMainform& w) {
        return dynamic_cast<CountingTechnique*>(w.CurrentTechnique());
    }

    std::vector<std::uint8_t> requests() const {
        std::vector<std::uint8_t> codes;
        for (const auto& t : transport->transfers()) codes.push_back(t.setup.request);
        return codes;
    }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    // Shared with the main window through the options, so a test can read the transfers while the
    // window uses the transport. Later start() calls in the same test get the same object.
    std::shared_ptr<usb::FakeTransport> transport = std::make_shared<usb::FakeTransport>();
    // Indexes requested from the test factory, in order. start() does not clear it, so a test that
    // loops over models either clears it or checks all its rounds together.
    std::vector<int> asked;
    bool uqorAliveAtEnd = false;
};

// --- createexp ----------------------------------------------------------------------------------------

TEST_F(Launch, CreateexpRefusesWhatTheModelDoesNotRunAndKeepsTheWindow) {
    struct Case {
        std::uint16_t model;
        int index;
        bool hasWindow;  // the factory makes a window for it
        bool accepted;
    };
    // A refusal can have two causes, and index 22 on model 10 shows both outcomes for one allowed
    // technique: the factory is asked and returns null, so it is refused, then it returns a
    // window, and it is accepted. The other refused rows do have a window, so there the model
    // alone decides.
    const Case cases[] = {
        {4, 2, true, false},                           // SV on the economy model
        {10, 22, false, false},                        // CDC allowed, but no window yet
        {10, 22, true, true},   {5, 22, true, false},  // CDC only on 10 and 17
        {17, 12, true, true},                          // E~t
        {5, 24, true, true},                           // ECP
        {19, 0, true, false},                          // unknown model
        {0, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "model " << c.model << " index " << c.index);
        // Index 0 is always available, so that a CV window can be open before the tested call and
        // the test can see whether it is kept or replaced.
        std::set<int> windows{0};
        if (c.hasWindow) windows.insert(c.index);
        auto w = start(c.model, windows);
        // A model that does not run CV starts the tested call with no window at all, and the
        // expectations after a refusal depend on this.
        const bool cvRuns = techniqueAllowed(c.model, 0);
        if (cvRuns) {
            ASSERT_TRUE(w->createexp(0));
        }
        // QPointer turns null when its object is deleted, which is how the test tells a freed
        // window from one that is still alive. `asked` is cleared next, so that the request for CV
        // does not count.
        QPointer<TDoexpbase> before = w->CurrentTechnique();
        asked.clear();

        EXPECT_EQ(w->createexp(c.index), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(services.messages.shown.empty());
            ASSERT_NE(w->CurrentTechnique(), nullptr);
            EXPECT_NE(w->CurrentTechnique(), before.data());
            EXPECT_TRUE(before.isNull());  // the old window is freed
            EXPECT_EQ(w->TechniqueName, std::string(techniqueEntry(c.index)->shortName));
            EXPECT_EQ(w->CurrentTechnique()->parent(), w.get());
        } else {
            EXPECT_EQ(services.messages.texts(), std::vector<std::string>{kNotSupported});
            EXPECT_EQ(w->CurrentTechnique(), before.data());
            // After a refusal the pointer is null only if there was no CV window to begin with.
            // Where there was one, the window, its name and the ready flag must all stay as
            // createexp(0) left them.
            EXPECT_EQ(before.isNull(), !cvRuns);
            EXPECT_EQ(w->TechniqueName, cvRuns ? "CV" : "");
            EXPECT_EQ(w->TechniqueReady, cvRuns);
            // A refused technique never gets as far as making a window.
            if (!techniqueAllowed(c.model, c.index)) {
                EXPECT_TRUE(asked.empty());
            }
        }
    }
}

TEST_F(Launch, TechniquesWithoutAnyModelAreRefusedEverywhere) {
    const char* names[] = {"NPV", "DNP", "DDNP", "ACCV", "ACLSV", "CCV", "CLSV", "DCV"};
    std::set<int> all;
    // The factory would make a window for every index, so a refusal here cannot come from a
    // missing window.
    for (int i = 0; i < kTechniqueCount; ++i) all.insert(i);
    for (std::uint16_t model : {1, 5, 7, 8, 10, 17, 18}) {
        auto w = start(model, all);
        for (const char* name : names) {
            // Cleared for each name, so that the comparison below demands exactly one message per
            // refusal.
            services.messages.shown.clear();
            EXPECT_FALSE(w->createexp(techniqueIndexOfName(name))) << name << " on " << model;
            EXPECT_EQ(services.messages.texts(), std::vector<std::string>{kNotSupported});
        }
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(w->CurrentTechnique(), nullptr);
        EXPECT_FALSE(w->TechniqueReady);
    }
}

// Checks both ways the technique window can go: with the main window's destruction, when the inner
// scope ends, and on close(), while the main window object still exists.
TEST_F(Launch, TheTechniqueWindowGoesBeforeTheInstrument) {
    {
        auto w = start(5, {0});
        ASSERT_TRUE(w->createexp(0));
    }
    EXPECT_TRUE(uqorAliveAtEnd);
    // Reset, or the result of the first part would satisfy the check after close().
    uqorAliveAtEnd = false;
    auto w = start(5, {0});
    ASSERT_TRUE(w->createexp(0));
    w->show();
    ASSERT_TRUE(w->close());
    EXPECT_TRUE(uqorAliveAtEnd);
    // The main window must also drop its pointer on close, since it lives on until the end of the
    // test and would otherwise return a deleted window.
    EXPECT_EQ(w->CurrentTechnique(), nullptr);
}

// --- The catalogue dialog and New Project ---------------------------------------------------------------

TEST_F(Launch, CatalogueDialogShowsTheTechniquesAndTheElectrodes) {
    auto w = start(5);
    TExperimentDlg* dialog = w->experimentDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(w->longLivedDialogs().front(), dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Experiment"));
    EXPECT_EQ(dialog->size(), QSize(547, 455));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    ASSERT_EQ(dialog->techniqueList()->count(), kTechniqueCount);
    // Rows follow the technique indexes one to one, which is what allows a selected row to be used
    // directly as the index for createexp.
    for (int i = 0; i < kTechniqueCount; ++i)
        EXPECT_EQ(dialog->techniqueList()->item(i)->text().toStdString(), techniqueEntry(i)->listText);
    // The edit shows the CV text although nothing is selected (-1). The text is therefore no proof
    // of a choice; selectedIndex() is.
    EXPECT_EQ(dialog->techniqueEdit()->text(),
              QStringLiteral("Cyclic Voltammetry  - - - - - - - - - - - - - - CV"));
    EXPECT_EQ(dialog->selectedIndex(), -1);
    EXPECT_EQ(dialog->workElectrode()->count(), 9);
    EXPECT_EQ(dialog->workElectrode()->currentText(), QStringLiteral("Pt"));
    EXPECT_EQ(dialog->workElectrode()->itemText(8), QStringLiteral("Hg"));
    EXPECT_EQ(dialog->referenceElectrode()->count(), 6);
    EXPECT_EQ(dialog->referenceElectrode()->currentText(),
              QStringLiteral("SCE  Hg/Hg2Cl2, sat KCl,  +0.241"));
    EXPECT_EQ(dialog->referenceElectrode()->itemText(5), QStringLiteral("Ag/AgCl,  sat KCl,  +0.197"));
    EXPECT_TRUE(dialog->okButton()->isDefault());
    EXPECT_EQ(dialog->okButton()->text(), QStringLiteral("&OK"));
    EXPECT_EQ(dialog->cancelButton()->text(), QStringLiteral("&Cancel"));

    dialog->setSelectedIndex(14);
    EXPECT_EQ(dialog->selectedIndex(), 14);
    dialog->setSelectedIndex(-1);
    EXPECT_EQ(dialog->selectedIndex(), -1);
}

TEST_F(Launch, ClickingCopiesTheTextAndDoubleClickingAccepts) {
    auto w = start(5);
    TExperimentDlg* dialog = w->experimentDialog();
    dialog->show();
    QListWidget* list = dialog->techniqueList();
    // The rectangle is in viewport coordinates, so the clicks go to list->viewport() and not to
    // the list itself. The dialog is shown first so that the items are laid out.
    const QRect item = list->visualItemRect(list->item(4));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_EQ(dialog->techniqueEdit()->text(), list->item(4)->text());
    EXPECT_EQ(dialog->selectedIndex(), 4);
    EXPECT_TRUE(dialog->isVisible());

    // The spy is created before the clicks, because it records only signals emitted during its
    // lifetime.
    QSignalSpy accepted(dialog, &QDialog::accepted);
    const QRect other = list->visualItemRect(list->item(1));
    // A double click as the window system delivers it: a click, then the second press as a double
    // click on the same item.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, other.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, other.center());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, other.center());
    // The signal may already have come during the clicks. QSignalSpy::wait() waits for a further
    // emission, so calling it then would run into the 2000 ms limit and fail.
    if (accepted.isEmpty()) {
        ASSERT_TRUE(accepted.wait(2000));
    }
    EXPECT_EQ(dialog->selectedIndex(), 1);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(Launch, NewProjectMakesTheCyclicVoltammetryWindowOnTheMainChart) {
    auto w = start(5);
    w->experimentDialog()->setSelectedIndex(0);
    // The answer is queued before the action is triggered, because the dialog is answered during
    // trigger() and the test gets no turn in between.
    services.prompts.modalAnswers.push_back(true);
    w->action(QStringLiteral("NewProject1"))->trigger();
    EXPECT_EQ(services.prompts.modals, std::vector<std::string>{"Experiment"});
    TDoexpbase* window = w->CurrentTechnique();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Cyclic Voltammetry"));
    EXPECT_EQ(window->techniqueIndex, 0);
    EXPECT_EQ(w->TechniqueName, "CV");
    EXPECT_TRUE(w->TechniqueReady);
    EXPECT_EQ(window->Chart1, w->mainChart());
    // The menus follow: the Experiment menu and the run buttons appear.
    EXPECT_TRUE(w->experimentMenu()->menuAction()->isVisible());
    EXPECT_TRUE(w->runButton()->isVisible());
    EXPECT_TRUE(w->action(QStringLiteral("SetupButton"))->isVisible());
    // initGraph prepared the main chart's curves for a run.
    EXPECT_EQ(w->mainChart()->seriesCount(), window->VSegment->value());
}

TEST_F(Launch, AChosenTechniqueShowsItsRangeAndSetupTheParametersJustConfirmed) {
    auto w = start(5);
    w->experimentDialog()->setSelectedIndex(0);
    services.prompts.modalAnswers.push_back(true);
    w->action(QStringLiteral("NewProject1"))->trigger();
    TDoexpbase* window = w->CurrentTechnique();
    ASSERT_NE(window, nullptr);
    // Model 5 lists 5mA first: the current axis spans it before any run.
    ASSERT_EQ(window->IV->currentText(), QStringLiteral("5mA"));
    // The axis is in microamperes: 5 mA is 5000 uA, and the range spans it in both directions.
    EXPECT_EQ(w->mainChart()->leftAxis().maximum, 5000);
    EXPECT_EQ(w->mainChart()->leftAxis().minimum, -5000);

    // The user changes the scan rate in the set-up and confirms it: the summary says what was confirmed.
    for (const char* rate : {"50", "75"}) {
        // The second round is the telling one: a summary left over from the first would still say
        // 50mV/s. A confirmed set-up leaves the data marked as unsaved, so DataSaved has to be set
        // again in each round or the save question would come first.
        window->Escanrate->setText(QString::fromLatin1(rate));
        w->DataSaved = true;  // nothing to ask about before the set-up
        services.prompts.modalAnswers.push_back(true);
        w->action(QStringLiteral("Setup1"))->trigger();
        EXPECT_TRUE(w->mainChart()->subTitle().lines.contains(
            QStringLiteral("Scan Rate:%1mV/s").arg(QString::fromLatin1(rate))))
            << w->mainChart()->subTitle().lines.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(Launch, NewProjectWithoutAChoiceMakesNoWindow) {
    struct Case {
        bool ok;
        int selected;
        std::vector<std::string> messages;
    };
    // The first case has a selection but is cancelled, the second is confirmed with nothing
    // selected. Neither a selection nor OK is enough alone, and only the second gives a message.
    const Case cases[] = {{false, 0, {}}, {true, -1, {"Select a technique first."}}};
    for (const Case& c : cases) {
        auto w = start(5, {0});
        w->experimentDialog()->setSelectedIndex(c.selected);
        services.prompts.modalAnswers.push_back(c.ok);
        w->action(QStringLiteral("NewProjectButton"))->trigger();
        EXPECT_EQ(services.prompts.modals, std::vector<std::string>{"Experiment"});
        EXPECT_EQ(services.messages.texts(), c.messages);
        EXPECT_EQ(w->CurrentTechnique(), nullptr);
        EXPECT_FALSE(w->TechniqueReady);
        // `asked` is not cleared between the cases, so this covers both rounds by the end.
        EXPECT_TRUE(asked.empty());
        EXPECT_FALSE(w->experimentMenu()->menuAction()->isVisible());
    }
}

// --- Setup --------------------------------------------------------------------------------------------

// Fills the window's preview as a technique's setup leaves it.
void fillPreview(TDoexpbase& window) {
    // The two series differ in more than their points: the first has its own colour and pen width,
    // the second is drawn against the right axis. Old series are removed first, so the preview
    // holds exactly two however often it is filled.
    ChartContent& preview = window.tmpContent();
    preview.removeAllSeries();
    ChartSeries& first = preview.addSeries(QStringLiteral("1"));
    first.appendPoints(std::vector<double>{0.1, 0.2, 0.3}, std::vector<double>{1, 4, 9});
    first.setColor(QColor(0x12, 0x34, 0x56));
    first.setPenWidth(2);
    ChartSeries& second = preview.addSeries(QStringLiteral("2"));
    second.addXY(-0.5, 2);
    second.setAxes(ChartAxisId::Bottom, ChartAxisId::Right);
    preview.setAxisRange(ChartAxisId::Bottom, -0.8, 0.6);
    preview.editAxis(ChartAxisId::Left, [](ChartAxis& a) { a.title = QStringLiteral("Current(uA)"); });
    preview.setTextLines(ChartTextId::Title, {QStringLiteral("Preview title")});
    preview.setTextLines(ChartTextId::SubTitle,
                         {QStringLiteral("Time: now"), QStringLiteral("Experiment Type:CV")});
    // While its window shows, the preview hides its texts; the main chart must not take that over.
    preview.setTextVisible(ChartTextId::Title, false);
    preview.setTextVisible(ChartTextId::SubTitle, false);
}

TEST_F(Launch, SetupOkBringsThePreviewToTheMainChart) {
    auto w = start(5, {0});
    ASSERT_TRUE(w->createexp(0));
    TDoexpbase& window = *w->CurrentTechnique();
    window.setWindowTitle(QStringLiteral("Cyclic Voltammetry"));
    fillPreview(window);
    // Points the window at its preview, so that the last check can show it being turned back to
    // the main chart.
    window.Chart1 = &window.tmpContent();
    // A copy taken before the set-up. The subtitle's lines must come from the preview while its
    // position stays the main chart's, and this is what the position is compared with.
    const ChartText mainSubtitle = w->mainChart()->subTitle();
    // Values other than the resting ones (-1 and 0), so that the reset done by a confirmed set-up
    // can be seen.
    w->SelectedSeries = 2;
    w->peakDisplayMode = 3;
    services.prompts.modalAnswers.push_back(true);
    w->action(QStringLiteral("Setup1"))->trigger();

    EXPECT_EQ(services.prompts.modals, std::vector<std::string>{"Cyclic Voltammetry"});
    const ChartContent& main = *w->mainChart();
    const ChartContent& preview = window.tmpContent();
    ASSERT_EQ(main.seriesCount(), 2);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(main.series(i).equals(preview.series(i))) << i;
    // The preview's axes, with the main chart's 14-point axis titles (setchart).
    for (ChartAxisId id : {ChartAxisId::Left, ChartAxisId::Bottom}) {
        ChartAxis expected = preview.axis(id);
        // Only the title's font size is changed in the expected axis, and then the whole axes are
        // compared, so any other difference from the preview fails.
        expected.titleFont.pointSize = 14;
        EXPECT_EQ(main.axis(id), expected);
    }
    EXPECT_EQ(main.title().lines, QStringList{QStringLiteral("Preview title")});
    EXPECT_EQ(main.subTitle().lines, preview.subTitle().lines);
    EXPECT_TRUE(main.title().visible);
    EXPECT_TRUE(main.subTitle().visible);
    EXPECT_EQ(main.subTitle().customPosition, mainSubtitle.customPosition);
    EXPECT_EQ(main.subTitle().left, mainSubtitle.left);
    EXPECT_EQ(w->SelectedSeries, -1);
    EXPECT_EQ(w->peakDisplayMode, 0);
    // A confirmed set-up counts as a change to the data, so the next set-up or run asks about
    // saving.
    EXPECT_FALSE(w->DataSaved);
    EXPECT_EQ(window.Chart1, w->mainChart());
}

// The preview is kept beside the project as a chart file; without a project folder nothing is
// written (not into whatever folder the program was started from).
TEST_F(Launch, SetupKeepsThePreviewAsAChartFileInTheProjectFolder) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto w = start(5, {0});
    ASSERT_TRUE(w->createexp(0));
    TDoexpbase& window = *w->CurrentTechnique();
    fillPreview(window);
    // ProjectFolder is a prefix put straight before the file name, not a plain folder:
    // "<folder>/p-" followed by "tt.tee" gives the "p-tt.tee" loaded below.
    w->ProjectFolder = QDir(folder.path()).filePath(QStringLiteral("p-")).toStdString();
    services.prompts.modalAnswers.push_back(true);
    w->SetupClick();
    ChartContent kept;
    QString error;
    ASSERT_TRUE(datafile::loadChart(QDir(folder.path()).filePath(QStringLiteral("p-tt.tee")), kept, &error))
        << error.toStdString();
    ASSERT_EQ(kept.seriesCount(), 2);
    EXPECT_TRUE(kept.series(0).equals(window.tmpContent().series(0)));

    QTemporaryDir elsewhere;
    const QString started = QDir::currentPath();
    // With an empty prefix, a file name used as it stands would be relative and land in the
    // current folder. Moving to an empty temporary folder makes such a file show up.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    w->ProjectFolder.clear();
    services.prompts.modalAnswers.push_back(true);
    w->SetupClick();
    EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::Files).isEmpty());
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow. No ASSERT stands between the change and this line, as a failing one would return
    // early and skip it.
    QDir::setCurrent(started);
    EXPECT_FALSE(w->DataSaved);
}

TEST_F(Launch, SetupCancelOnlyPointsTheWindowAtTheMainChart) {
    auto w = start(5, {0});
    ASSERT_TRUE(w->createexp(0));
    TDoexpbase& window = *w->CurrentTechnique();
    fillPreview(window);
    window.Chart1 = &window.tmpContent();
    ChartContent before;
    // Copies the whole chart, so the comparison after Cancel catches a change anywhere in it and
    // not just in the series.
    before.copyFrom(*w->mainChart());
    services.prompts.modalAnswers.push_back(false);
    w->action(QStringLiteral("SetupButton"))->trigger();
    EXPECT_EQ(services.prompts.modals.size(), 1u);
    EXPECT_TRUE(w->mainChart()->equals(before));
    EXPECT_TRUE(w->DataSaved);
    EXPECT_EQ(window.Chart1, w->mainChart());
}

TEST_F(Launch, SetupNeedsAWindowAndSavedData) {
    auto w = start(5, {0});
    w->SetupClick();  // no technique window yet
    EXPECT_TRUE(services.prompts.modals.empty());

    ASSERT_TRUE(w->createexp(0));
    w->DataSaved = false;
    // Cancel at the save question must end the set-up: the technique's window is not shown at all,
    // hence the empty list of dialogs.
    services.messages.answers.push_back(MessageAnswer::Cancel);
    w->SetupClick();
    EXPECT_EQ(services.messages.texts(), std::vector<std::string>{"Experiment data changed, save now?"});
    EXPECT_TRUE(services.prompts.modals.empty());
}

// --- Run and Stop -------------------------------------------------------------------------------------

TEST_F(Launch, RunStartsAndStopsTheTechnique) {
    auto w = start(5, {0});
    ASSERT_TRUE(w->createexp(0));
    CountingTechnique* window = counting(*w);
    ASSERT_NE(window, nullptr);
    w->SelectedSeries = 1;
    w->peakDisplayMode = 2;
    // Drops the transfers made while attaching and opening the window, so that the checks for
    // kStopRun see only what Run and Stop send.
    transport->clearTransfers();

    w->runButton()->trigger();
    EXPECT_EQ(window->starts, 1);
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Stop!"));
    EXPECT_FALSE(w->DataSaved);
    EXPECT_EQ(w->SelectedSeries, -1);
    EXPECT_EQ(w->peakDisplayMode, 0);
    EXPECT_TRUE(window->BDummy->isChecked());  // Cell button up: the dummy cell
    EXPECT_TRUE(transport->transfersOf(protocol::kStopRun).empty());

    // The same button toggles: its second press stops the run, so the number of starts stays at 1.
    w->runButton()->trigger();
    EXPECT_EQ(window->starts, 1);
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    EXPECT_TRUE(window->Startbtn->isEnabled());  // the window's own stop ran
    EXPECT_FALSE(transport->transfersOf(protocol::kStopRun).empty());

    w->cellButton()->setChecked(true);
    // The first run left DataSaved false, so this press asks before starting. No discards the data
    // and the start goes ahead, unlike Cancel.
    services.messages.answers.push_back(MessageAnswer::No);  // the last run's data are not kept
    w->runButton()->trigger();
    EXPECT_EQ(services.messages.texts(), std::vector<std::string>{"Experiment data changed, save now?"});
    EXPECT_EQ(window->starts, 2);
    EXPECT_FALSE(window->BDummy->isChecked());  // Cell button down: the real cell
}

TEST_F(Launch, ARefusedStartLeavesTheRunButtonIdle) {
    // Uses the program's own CV window, because the counting one accepts a start without looking
    // at the parameters.
    auto w = start(5);
    ASSERT_TRUE(w->createexp(0));
    TDoexpbase* window = w->CurrentTechnique();
    // Equal potentials are the boundary case: the lower one must be strictly below the upper one,
    // so 200 and 200 are refused.
    window->VUpperE->setValue(200);
    window->VLowerE->setValue(200);
    w->runButton()->trigger();
    EXPECT_EQ(
        services.messages.texts(),
        std::vector<std::string>{
            "Parameters error!\nLower Potential: 200 mV; it must be below the Upper Potential (200 mV)."});
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    // The data flag must survive a refused start; otherwise the user would be asked to save data
    // that no run had made.
    EXPECT_TRUE(w->DataSaved);
}

TEST_F(Launch, RunAsksForUnsavedDataFirst) {
    auto w = start(5, {0});
    ASSERT_TRUE(w->createexp(0));
    w->DataSaved = false;
    services.messages.answers.push_back(MessageAnswer::Cancel);
    w->runButton()->trigger();
    // Cancel leaves DataSaved false, so the second press asks again and takes the next queued
    // answer.
    EXPECT_EQ(counting(*w)->starts, 0);
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));

    services.messages.answers.push_back(MessageAnswer::No);
    w->runButton()->trigger();
    EXPECT_EQ(counting(*w)->starts, 1);
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Stop!"));
}

// Unlike the run button, the two menu actions do not toggle. Each is tried in the state where it
// must do nothing as well as in the one where it acts.
TEST_F(Launch, MenuRunAndStopActOnlyInTheirState) {
    auto w = start(5, {0});
    w->action(QStringLiteral("Run1"))->trigger();  // no window: nothing
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    ASSERT_TRUE(w->createexp(0));
    CountingTechnique* window = counting(*w);
    transport->clearTransfers();

    w->action(QStringLiteral("Stop1"))->trigger();  // idle: nothing
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    EXPECT_TRUE(transport->transfersOf(protocol::kStopRun).empty());

    w->action(QStringLiteral("Run1"))->trigger();
    EXPECT_EQ(window->starts, 1);
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Stop!"));
    w->action(QStringLiteral("Run1"))->trigger();  // running: nothing
    EXPECT_EQ(window->starts, 1);
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Stop!"));
    EXPECT_TRUE(transport->transfersOf(protocol::kStopRun).empty());

    w->action(QStringLiteral("Stop1"))->trigger();
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    EXPECT_FALSE(transport->transfersOf(protocol::kStopRun).empty());
    EXPECT_EQ(window->starts, 1);
}

// --- Multi-channel start ------------------------------------------------------------------------------

TEST_F(Launch, ChannelSetupStartsWithChannelZeroOnInItsColours) {
    auto w = start(8);
    // Other tests build on this default: with channel 0 the only one on, switching it off leaves
    // every channel off.
    const std::array<ChannelMode, 8> modes = w->channelModes();
    EXPECT_EQ(modes[0], ChannelMode::On);
    for (int k = 1; k < 8; ++k) EXPECT_EQ(modes[static_cast<std::size_t>(k)], ChannelMode::Off) << k;
    EXPECT_EQ(w->channelColor(0), QColor(0, 0, 0));
    EXPECT_EQ(w->channelColor(1), QColor(0x6D, 0x12, 0x02));  // 135789 = 0x02126D, red in the low byte
    EXPECT_EQ(w->channelColor(7), QColor(0xFB, 0x80, 0x0E));  // 950523 = 0x0E80FB
    EXPECT_EQ(w->channelSetup().channels[3].dcVolts, QStringLiteral("0"));
}

TEST_F(Launch, InitchannelSwitchesInTheChosenChannels) {
    using protocol::kChannelActive;
    using protocol::kChannelDAC;
    using protocol::kChannelInactive;
    using protocol::kChannelOff;
    using protocol::kChannelOn;
    for (std::uint16_t model : {5, 8}) {  // on every model, not only the eight-channel ones
        SCOPED_TRACE(model);
        auto w = start(model, {0});
        ASSERT_TRUE(w->createexp(0));
        TDoexpbase& window = *w->CurrentTechnique();
        // Set on the frames of "Setup Channels", as the user sets them.
        TSetupChannels& frames = *w->channelsDialog();
        frames.frame(0)->setMode(ChannelMode::On);
        frames.frame(3)->setMode(ChannelMode::DC);
        // The leading blank is deliberate: the potential must be accepted with it, and the test
        // ends by checking that no message was shown.
        frames.frame(3)->CHE->setText(QStringLiteral(" 0.5"));
        frames.frame(5)->setMode(ChannelMode::On);
        EXPECT_EQ(w->channelModes()[3], ChannelMode::DC);
        transport->clearTransfers();
        w->initchannel(window);

        // The expected order is eight kChannelOff, eight kChannelActive, then the chosen channels
        // in ascending order, 21 requests in all. The DC channel 3 is switched on, given its
        // potential and then made inactive. kChannelDAC carries its channel in the high byte of
        // the index and not in the value, hence the -1.
        std::vector<std::pair<std::uint8_t, int>> expected;  // request, channel (-1: not compared)
        for (int ch = 0; ch < 8; ++ch) expected.emplace_back(kChannelOff, ch);
        for (int ch = 0; ch < 8; ++ch) expected.emplace_back(kChannelActive, ch);
        expected.insert(
            expected.end(),
            {{kChannelOn, 0}, {kChannelOn, 3}, {kChannelDAC, -1}, {kChannelInactive, 3}, {kChannelOn, 5}});
        const auto sent = transport->transfers();
        // Has to be an ASSERT: the loop indexes `expected` by the position in `sent`, and the
        // check of sent[18] needs that element to exist.
        ASSERT_EQ(sent.size(), expected.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].setup.request, expected[i].first) << i;
            if (expected[i].second >= 0) {
                EXPECT_EQ(sent[i].setup.value(), expected[i].second) << i;
            }
        }
        // Position 18 is the kChannelDAC request: 8 off and 8 active fill 0 to 15, then come
        // channel 0 on (16) and channel 3 on (17).
        EXPECT_EQ(sent[18].setup.indexHigh, 3);  // the DC potential goes to channel 3
        // Each switched-in channel gets a curve, the DC one included. channelSeries maps a channel
        // to its place among them, so channels 0, 3 and 5 become curves 0, 1 and 2.
        EXPECT_EQ(window.seriesPerSegment, 3);
        EXPECT_EQ(window.channelSeries[0], 0);
        EXPECT_EQ(window.channelSeries[3], 1);
        EXPECT_EQ(window.channelSeries[5], 2);
        EXPECT_TRUE(services.messages.shown.empty());
    }
}

TEST_F(Launch, InitchannelWithEveryChannelOffWarnsAndGoesOn) {
    auto w = start(8, {0});
    ASSERT_TRUE(w->createexp(0));
    w->channelsDialog()->frame(0)->setMode(ChannelMode::Off);
    transport->clearTransfers();
    w->initchannel(*w->CurrentTechnique());
    EXPECT_EQ(services.messages.texts(),
              std::vector<std::string>{"Can not Start, at least 1 channel must be turned on."});
    // The warning does not end the sequence: the 8 off and 8 active requests are still sent, 16 in
    // all, and no channel is switched on after them.
    EXPECT_EQ(transport->transfers().size(), 16u);
    EXPECT_EQ(w->CurrentTechnique()->seriesPerSegment, 0);
}

}  // namespace
}  // namespace halvex

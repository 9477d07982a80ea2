// The Script Editor and its dialogs on the real main window against a recording instrument: the
// experiment entries with their counter and templates, the commands and their prompts, editing an
// entry from its template, the script and list files, the pause countdown, the Send Message dialog and
// its picking, and the runner's control lines as the instrument sees them.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>

#include "app/main_window.h"
#include "app/project_commands.h"
#include "app/script_commands.h"
#include "app_fixture.h"
#include "engine/expbase.h"
#include "files/data_file.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "script_fixture.h"
#include "scripting/batch.h"
#include "scripting/catch_object.h"
#include "scripting/control_wait.h"
#include "techniques/technique_factory.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

class ScriptEditor : public ::testing::Test {
protected:
    void SetUp() override { folder.copyShippedCalibration(); }

    // Builds the main window on the fake transport, which lives in the fixture and is the same for
    // each window a test starts, so transfers can be read from outside. The waits are replaced by
    // an empty function and cost no time. A test that starts a second window resets `w` first.
    void start(std::uint16_t model = 5) {
        MainformOptions options;
        options.settings.InstrumentModel = model;
        options.programFolder = folder.path();
        options.userFolder = folder.user();
        options.transport = transport;
        options.aboutTimeoutMs = 50;
        options.wait = [](int) {};
        // A technique without a window of its own yet is set up in the linear sweep window: the
        // entry's name comes from the catalogue, not from the window.
        options.techniqueWindow = [](int index, Tuqor& uqor, ExperimentHost* host, QWidget* parent) {
            TDoexpbase* window = createTechniqueWindow(index, uqor, host, parent);
            return window ? window : createTechniqueWindow(technique::LSV, uqor, host, parent);
        };
        w = std::make_unique<TMainform>(std::move(options));
        // Timer2 is stopped, so no tick of it can fall between the steps of a test; the
        // instrument's state is taken once by the direct CheckState call, after the dialogs exist.
        w->uqor()->Timer2->stop();
        w->createLongLivedDialogs();
        w->uqor()->CheckState();
        // Plays the person at the technique window: onTechnique edits the fields, then techniqueOk
        // is returned as OK (true) or Cancel (false). Both members are read through `this` when
        // the prompt comes, so a test may change them between two calls without starting again.
        prompts.otherwise = [this](const std::string&) {
            if (onTechnique) onTechnique(*w->CurrentTechnique());
            return techniqueOk;
        };
    }
    // File -> New Script, named `name` in the folder.
    void newScript(const char* name = "s1.qor") {
        // The answer has to be queued before the action is triggered, because the file prompt is
        // met inside trigger(). The same holds for the Yes that replaces an existing script.
        prompts.recorded.fileAnswers.push_back(path(name));
        // A script of that name from an earlier case: replaced.
        if (exists(name)) services.messages.answers.push_back(MessageAnswer::Yes);
        w->action(q("NewScript1"))->trigger();
        // A failed ASSERT returns from this helper only, not from the test that called it, so the
        // lines after newScript() still run.
        ASSERT_EQ(w->ProjectFileName, path(name));
        ASSERT_TRUE(w->ScriptMode);
    }
    std::string path(const char* name) const { return folder.path() + name; }
    // Opened without text translation, so the comparisons see the \r\n line ends as written. A
    // file that can't be opened gives an empty array, just like an empty file; exists() tells the
    // two apart.
    QByteArray bytes(const char* name) const {
        QFile file(QString::fromStdString(path(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool exists(const char* name) const { return QFile::exists(QString::fromStdString(path(name))); }
    TBatchDlg& editor() { return *w->scripts().editor(); }
    // The row in the experiment list is the technique index itself. The click handler is called
    // directly, and the technique window it asks for is answered by `prompts.otherwise`.
    void addExperiment(int index) {
        editor().experimentList()->setCurrentRow(index);
        editor().AddExperimentClick();
    }
    // The item is looked up by its exact text, so "LOOP" does not also find "ENDLOOP". Answers to
    // the prompts of a command must be queued before this call.
    void addControl(const char* item) {
        const auto found = editor().controlList()->findItems(q(item), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << item;
        editor().controlList()->setCurrentItem(found.front());
        editor().AddControlClick();
    }
    std::vector<std::string> messages() const { return services.messages.texts(); }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    testing::ScriptPrompts prompts;
    std::shared_ptr<usb::FakeTransport> transport = std::make_shared<usb::FakeTransport>();
    // Declared after the folder, the services and the prompts: members are destroyed in reverse
    // order, so the window goes while those are still there.
    std::unique_ptr<TMainform> w;
    // Left empty, the technique window keeps the values it has when it is asked for.
    std::function<void(TDoexpbase&)> onTechnique;
    bool techniqueOk = true;
};

TEST_F(ScriptEditor, NewScriptWritesAnEmptyScriptAndShowsTheEditor) {
    start();
    newScript();
    EXPECT_EQ(prompts.recorded.files.back().selectedFilter, 1);  // the script type preselected
    EXPECT_EQ(prompts.modals.back(), "Script Editor");
    // A script is two files: the .qor holds the run number and the names of the tabs, the .qors
    // beside it the experiment counter and the script's lines.
    EXPECT_EQ(bytes("s1.qor"), QByteArray("EXPTYPE:\r\nScript 0\r\n"));
    EXPECT_EQ(bytes("s1.qors"), QByteArray("EXPcount 0\r\n"));
    EXPECT_TRUE(w->action(q("RunScript1"))->isVisible());
    EXPECT_TRUE(w->action(q("EditScript1"))->isVisible());
    EXPECT_EQ(w->scripts().editor()->windowTitle(), q("Script Editor"));
    EXPECT_EQ(editor().experimentList()->count(), kTechniqueCount);
    EXPECT_EQ(editor().controlList()->count(), 10);
}

TEST_F(ScriptEditor, ExperimentEntriesCountOnAndKeepTheirTemplates) {
    start();
    newScript();
    // Only the CV window is changed, so the 800 looked for below can come into EXP1-CV.asv by this
    // edit, while the DPV entry is confirmed as it stands.
    onTechnique = [](TDoexpbase& window) {
        if (window.techniqueIndex == technique::CV) window.VUpperE->setValue(800);
    };
    addExperiment(technique::CV);
    addExperiment(technique::DPV);
    EXPECT_EQ(editor().lines(), (QStringList{q("EXP1-CV"), q("EXP2-DPV")}));
    ASSERT_TRUE(exists("EXP1-CV.asv"));
    ASSERT_TRUE(exists("EXP2-DPV.asv"));
    // The count line is the last number given out. It is stored apart from the entries because it
    // can't be worked out from them once one is deleted.
    EXPECT_EQ(bytes("s1.qors"), QByteArray("EXPcount 2\r\nEXP1-CV\r\nEXP2-DPV\r\n"));
    // The template holds the confirmed parameters in its summary.
    ChartContent chart;
    QString error;
    ASSERT_TRUE(datafile::loadChart(QString::fromStdString(path("EXP1-CV.asv")), chart, &error))
        << error.toStdString();
    EXPECT_EQ(chart.subTitle().lines.at(1), q("Experiment Type:CV"));
    // Passes on the exact summary line, or on 800 anywhere in the joined summary, so the wording
    // around the value may change.
    EXPECT_TRUE(chart.subTitle().lines.contains(q("High E:800mV")) ||
                chart.subTitle().lines.join(QLatin1Char('|')).contains(q("800")))
        << chart.subTitle().lines.join(QLatin1Char('|')).toStdString();
    // Writing the templates must not leave the main window with data it takes for unsaved.
    EXPECT_TRUE(w->DataSaved);

    // Deleting the first entry keeps its template; the counter goes on.
    editor().scriptList()->setCurrentRow(0);
    // One entry is left after this, but the counter stays at 2, so the next is EXP3. Numbering by
    // the length of the list would give EXP2 again, a number whose template is still in use.
    editor().DeleteClick();
    addExperiment(technique::CV);
    EXPECT_EQ(editor().lines(), (QStringList{q("EXP2-DPV"), q("EXP3-CV")}));
    EXPECT_TRUE(exists("EXP1-CV.asv"));
    EXPECT_TRUE(exists("EXP3-CV.asv"));

    // A technique window cancelled adds nothing.
    techniqueOk = false;
    addExperiment(technique::LSV);
    EXPECT_EQ(editor().lines().size(), 2);
    // The number is taken only once the window is confirmed: a Cancel leaves the counter at 3, and
    // the next entry would be EXP4.
    EXPECT_EQ(editor().experimentCounter, 3);
    EXPECT_FALSE(exists("EXP4-LSV.asv"));
}

TEST_F(ScriptEditor, ATechniqueTheModelDoesNotRunAddsNothing) {
    start(1);  // a model that runs only some techniques
    newScript();
    // Looks up the first technique that model 1 refuses instead of naming one, so the test follows
    // the table behind techniqueAllowed. If the table refuses nothing, there is nothing to test
    // and the case is skipped.
    int refused = -1;
    for (int i = 0; i < kTechniqueCount && refused < 0; ++i)
        if (!techniqueAllowed(1, i)) refused = i;
    if (refused < 0) GTEST_SKIP() << "model 1 runs every technique";
    addExperiment(refused);
    EXPECT_TRUE(editor().lines().isEmpty());
    EXPECT_EQ(editor().experimentCounter, 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"Not supported by your device!"});
}

TEST_F(ScriptEditor, CommandsAskTheirPromptsAndAppendTheirLines) {
    start();
    newScript();
    // Answers are used up in the order queued, and std::nullopt stands for Cancel. A PAUSE takes
    // two, the time and then the title; a Cancel at either LOOP's only prompt or PAUSE's second
    // one drops the whole line.
    auto& inputs = prompts.recorded.inputAnswers;
    inputs.push_back("3");
    addControl("LOOP");
    inputs.push_back("30");
    inputs.push_back("Add sample");
    addControl("PAUSE");
    inputs.push_back("10");
    inputs.push_back(std::nullopt);  // the title cancelled: no line
    addControl("PAUSE");
    inputs.push_back("2");
    addControl("SetWE");
    inputs.push_back(std::nullopt);
    addControl("LOOP");
    for (const char* plain : {"ENDLOOP", "CellON", "CellOFF", "StirON", "StirOFF", "END"}) addControl(plain);
    EXPECT_EQ(editor().lines(),
              (QStringList{q("LOOP 3"), q("PAUSE 30 Add sample"), q("SetWE 2"), q("ENDLOOP"), q("CellON"),
                           q("CellOFF"), q("StirON"), q("StirOFF"), q("END")}));
    const auto& asked = prompts.recorded.inputs;
    ASSERT_GE(asked.size(), 4u);
    EXPECT_EQ(asked[0].title, "Input Box");
    EXPECT_EQ(asked[0].prompt, "LOOP Times");
    EXPECT_EQ(asked[1].prompt, "Pause Time(s)");
    EXPECT_EQ(asked[2].prompt, "Title of Pause Dialogue");
    // Cancelled prompts are recorded as well: 0 is the first LOOP, 1 and 2 the first PAUSE, 3 and
    // 4 the PAUSE given up at its title, which puts SetWE's question at 5.
    EXPECT_EQ(asked[5].prompt, "Input Work Electrode number(1 or 2)");

    // The Send Message dialog with only "Class:" ticked.
    TCatchObjDlg& send = *w->scripts().sendMessageDialog();
    // CheckExe is not in this list because it starts unticked; CheckClass is left ticked and is
    // the one window field that goes into the line.
    for (QCheckBox* box : {send.CheckTitle, send.CheckChildClass, send.CheckChildTitle, send.CheckChildID})
        box->setChecked(false);
    send.EditClass->setText(q("X"));
    send.EditMessage->setText(q("16"));
    send.EditWParam->setText(q("0"));
    send.EditLParam->setText(q("0"));
    // Answers the dialog with OK without showing it, so the fields set above are what the line is
    // built from.
    prompts.hooks["Send Message"] = [](const std::function<bool()>&) { return true; };
    addControl("SendMessage");
    EXPECT_EQ(editor().lines().back(), q("SendMessage  Class=\"X\" Message=16 WParam=0 LParam=0"));

    // OK writes the script; Cancel keeps the list in memory only.
    editor().OKClick();
    // The counter is still 0 after ten lines, since commands take no number.
    EXPECT_TRUE(bytes("s1.qors").startsWith("EXPcount 0\r\nLOOP 3\r\nPAUSE 30 Add sample\r\n"));
    addControl("END");
    editor().reject();
    EXPECT_EQ(editor().lines().size(), 11);
    // In memory there are 11 lines: nine commands, SendMessage and the END just added. The file
    // also has 11 line ends, but these are the count line and the ten lines written by OK; had
    // Cancel saved the END, there would be 12.
    EXPECT_EQ(bytes("s1.qors").count("\r\n"), 11);
}

TEST_F(ScriptEditor, AScriptWithThreeTabsIsFiveLinesAndItsList) {
    start();
    newScript();
    addControl("END");
    // The tabs and the run number are set by hand, in place of three real runs of the script.
    for (const char* tab : {"EXP1-CV1", "EXP1-CV2", "EXP1-CV3"}) w->projects().appendTab(q(tab));
    w->ScriptRunCount = 3;
    ASSERT_TRUE(w->projects().SaveProjectClick());
    // The script's own END is absent here: the .qor gets the header, the run number and three tab
    // names, and the list goes to the .qors alone.
    EXPECT_EQ(bytes("s1.qor"), QByteArray("EXPTYPE:\r\nScript 3\r\nEXP1-CV1\r\nEXP1-CV2\r\nEXP1-CV3\r\n"));
    EXPECT_EQ(bytes("s1.qors"), QByteArray("EXPcount 0\r\nEND\r\n"));
    EXPECT_TRUE(w->ProjectSaved);

    // Reopened: the list, the counter and the run number come back.
    services.messages.answers.push_back(MessageAnswer::No);
    ASSERT_TRUE(w->projects().openScript(QString::fromStdString(path("s1.qor"))));
    EXPECT_EQ(editor().lines(), QStringList{q("END")});
    EXPECT_EQ(w->ScriptRunCount, 3);
}

TEST_F(ScriptEditor, AWriteThatFailsIsReported) {
    start();
    newScript();
    QFile::remove(QString::fromStdString(path("s1.qors")));
    // Opening a folder for writing fails whatever rights the user has, which a read-only file
    // would not guarantee. The .qor can still be written, so the failure reported is that of the
    // list.
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(path("s1.qors"))));  // a folder in the file's place
    EXPECT_FALSE(w->scripts().savescript(QString::fromStdString(path("s1.qor"))));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find("s1.qors"), std::string::npos) << messages()[0];
}

TEST_F(ScriptEditor, EditingAnEntryStartsFromItsTemplateAndRewritesIt) {
    start();
    newScript();
    onTechnique = [](TDoexpbase& window) { window.VUpperE->setValue(700); };
    addExperiment(technique::CV);
    // Something else in the window and the chart since.
    addExperiment(technique::LSV);
    int seen = 0;
    // The value is read before it is overwritten: `seen` gets what Edit loaded into the window
    // (700), then 650 is set and has to turn up in the rewritten template.
    onTechnique = [&](TDoexpbase& window) {
        seen = window.VUpperE->value();
        window.VUpperE->setValue(650);
    };
    // The LSV entry was added last, so Edit must also bring the CV window back as the current
    // technique.
    editor().scriptList()->setCurrentRow(0);
    editor().EditClick();
    EXPECT_EQ(seen, 700);
    ASSERT_EQ(w->CurrentTechnique()->techniqueIndex, technique::CV);
    ChartContent chart;
    QString error;
    ASSERT_TRUE(datafile::loadChart(QString::fromStdString(path("EXP1-CV.asv")), chart, &error));
    EXPECT_TRUE(chart.subTitle().lines.join(QLatin1Char('|')).contains(q("650")))
        << chart.subTitle().lines.join(QLatin1Char('|')).toStdString();

    // Only experiment lines are edited.
    addControl("END");
    // Counted after the END is added, so a prompt of addControl can't be mistaken for one of Edit.
    // Row 2 is that END, behind EXP1-CV and EXP2-LSV.
    const std::size_t before = prompts.modals.size();
    editor().scriptList()->setCurrentRow(2);
    editor().EditClick();
    EXPECT_EQ(prompts.modals.size(), before);
}

TEST_F(ScriptEditor, OpenRefusesAScriptWhoseEntryLeavesItsFolder) {
    start();
    QFile script(QString::fromStdString(path("bad.qor")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("EXPTYPE:\r\nScript 1\r\n");
    script.close();
    QFile list(QString::fromStdString(path("bad.qors")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("EXPcount 1\r\nCellON\r\nEXP1-CV/../../elsewhere\r\nEND\r\n");
    list.close();
    EXPECT_FALSE(w->projects().openScript(QString::fromStdString(path("bad.qor"))));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find("Line 2 of the script"), std::string::npos) << messages()[0];
    EXPECT_FALSE(w->ScriptMode);
    // Refused as a whole: the valid lines around the bad one are not taken into the editor either.
    EXPECT_TRUE(editor().lines().isEmpty());
}

// --- The dialogs ------------------------------------------------------------------------------------

TEST_F(ScriptEditor, ThePauseCountsDownAndClosesByItself) {
    start();
    TControlWaitDlg& pause = *w->scripts().pauseDialog();
    EXPECT_EQ(pause.windowTitle(), q("Pause"));
    EXPECT_EQ(pause.size(), QSize(313, 163));
    EXPECT_EQ(pause.messageLabel()->width(), 150);
    EXPECT_TRUE(pause.okButton()->isDefault());
    pause.prepare(5, q("rinse the cell "));
    EXPECT_TRUE(pause.countdown().isActive());
    EXPECT_EQ(pause.countdown().interval(), 1000);
    EXPECT_EQ(pause.messageLabel()->text(), q("rinse the cell "));
    // open() returns at once, where exec() would block the test.
    pause.open();
    // No event loop runs here, so the timer does not fire by itself and its handler is called by
    // hand. From 5, four ticks leave 1 in the box with the dialog still shown; the fifth closes it
    // as accepted and stops the countdown.
    for (int i = 0; i < 4; ++i) pause.Timer1Timer();
    EXPECT_EQ(pause.timeBox()->text(), q("1"));
    EXPECT_TRUE(pause.isVisible());
    pause.Timer1Timer();
    EXPECT_FALSE(pause.isVisible());
    EXPECT_EQ(pause.result(), QDialog::Accepted);
    EXPECT_FALSE(pause.countdown().isActive());
}

TEST_F(ScriptEditor, SendMessagePicksTheWindowUnderTheMouse) {
    start();
    TCatchObjDlg& send = *w->scripts().sendMessageDialog();
    EXPECT_EQ(send.windowTitle(), q("Send Message"));
    EXPECT_FALSE(send.CheckExe->isChecked());
    for (QCheckBox* box :
         {send.CheckClass, send.CheckTitle, send.CheckChildClass, send.CheckChildTitle, send.CheckChildID})
        EXPECT_TRUE(box->isChecked());
    // Offscreen there is no window list: the icon says so, and the fields are typed.
    send.setPicker(desktopWindowPicker());
    EXPECT_FALSE(send.canPick());
    EXPECT_TRUE(send.pickLabel()->text().contains(q("type the fields by hand")));

    PickedWindow under;
    under.className = q("Gedit");
    // Longer than the field can hold: of the 150 characters 99 stay, the hundredth place being the
    // terminator's.
    under.title = QString(150, QLatin1Char('t'));
    under.executable = q("/usr/bin/gedit");
    // The picker captures `under` by reference, so the changes made to it further down are what
    // the next pickTick() finds.
    send.setPicker([&] { return std::optional<PickedWindow>(under); });
    EXPECT_EQ(send.pickLabel()->text(), q("Drag this to the target"));
    send.EditChildID->setText(q("old"));
    send.startPicking();
    EXPECT_TRUE(send.EditChildID->text().isEmpty());  // the boxes are cleared when picking starts
    send.pickTick();
    EXPECT_EQ(send.EditClass->text(), q("Gedit"));
    EXPECT_EQ(send.EditTitle->text().size(), 99);  // a 100-character buffer
    EXPECT_EQ(send.EditExe->text(), q("/usr/bin/gedit"));
    // The child fields can be written only while the mouse is over a child window: read-only after
    // this tick, open again once `under.child` is set.
    EXPECT_TRUE(send.EditChildClass->isReadOnly());
    under.child = true;
    under.childClass = q("GtkTextView");
    under.childId = q("4711");
    send.pickTick();
    EXPECT_EQ(send.EditChildClass->text(), q("GtkTextView"));
    EXPECT_EQ(send.EditChildID->text(), q("4711"));
    EXPECT_FALSE(send.EditChildClass->isReadOnly());
    send.stopPicking();
    EXPECT_FALSE(send.picking());
}

// --- The runner's control lines on the instrument ----------------------------------------------------

class ScriptLines : public ScriptEditor {
protected:
    void run(const QStringList& lines) {
        // setLines puts the entries straight into the list, with no prompts and no templates
        // written. Clearing the transfers afterwards leaves switches() and transfersOf() with this
        // run only.
        editor().setLines(lines);
        transport->clearTransfers();
        w->action(q("RunScript1"))->trigger();
        // The runner's timer is replaced by direct ticks, so a run takes no real time. The limit
        // of 50 ends the loop for a script that waits on a line; the runner is then still running
        // when this returns.
        w->scripts().runner().timer().stop();
        for (int i = 0; i < 50 && w->scripts().runner().running(); ++i) w->scripts().runner().tick();
    }
    // The stirrer and the electrode lines share these two requests: in the cases below StirON and
    // SetWE 2 send 194, StirOFF and SetWE 1 send 195. The order sent is kept, because a pulse is
    // told from a single switch by it.
    std::vector<int> switches() const {
        std::vector<int> sent;
        for (const auto& t : transport->transfers())
            if (t.setup.request == 194 || t.setup.request == 195) sent.push_back(t.setup.request);
        return sent;
    }
};

TEST_F(ScriptLines, TheStirrerAndTheElectrodePerModel) {
    struct Case {
        std::uint16_t model;
        QStringList lines;
        std::vector<int> sent;
    };
    // A switch already in the wanted position sends nothing, so a second StirON or StirOFF adds no
    // request. The same goes for SetWE 3, which names no electrode, and for model 5, where neither
    // kind of line sends anything.
    const Case cases[] = {
        {15, {q("StirON"), q("StirON")}, {194}},
        {15, {q("StirON"), q("StirOFF"), q("StirOFF")}, {194, 195}},
        {13, {q("StirON")}, {194, 195}},  // the remote stirrer takes a pulse
        {5, {q("StirON")}, {}},
        {12, {q("SetWE 2"), q("SetWE 1"), q("SetWE 3")}, {194, 195}},
        {5, {q("SetWE 2")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.join(QLatin1Char('/')).toStdString() + " on model " + std::to_string(c.model));
        // The old window has to be gone before start() makes the next, or both would be alive on
        // the same transport while the new one is built.
        w.reset();
        start(c.model);
        newScript();
        run(c.lines);
        EXPECT_EQ(switches(), c.sent);
        // Lines that send nothing are passed over; they don't stop the script.
        EXPECT_TRUE(w->scripts().runner().reachedEnd());
        EXPECT_EQ(w->ScriptRunCount, 1);
    }
}

TEST_F(ScriptLines, CellLinesMoveTheCellButtonAndCellOffSwitchesToTheDummy) {
    start();
    newScript();
    run({q("CellON")});
    EXPECT_TRUE(w->cellButton()->isChecked());
    run({q("CellOFF")});
    EXPECT_FALSE(w->cellButton()->isChecked());
    // run() cleared the transfers before the second script, so this request belongs to CellOFF and
    // not to CellON.
    EXPECT_FALSE(transport->transfersOf(183).empty());
}

TEST_F(ScriptLines, ASendMessageLineWaitsAndTheStatusBarSaysWhy) {
    start();
    newScript();
    run({q("CellON"), q("SendMessage  Class=\"X\" Message=16 WParam=0 LParam=0"), q("CellOFF")});
    // Still on the SendMessage line after all the ticks run() allows.
    EXPECT_TRUE(w->scripts().runner().running());
    EXPECT_TRUE(w->statusPanel(3)->text().startsWith(q("Script waits on line 2 (SendMessage")))
        << w->statusPanel(3)->text().toStdString();
    EXPECT_EQ(editor().selectedLine(), 0);  // the editor shows the last line done
    w->action(q("StopScript1"))->trigger();
    EXPECT_FALSE(w->scripts().runner().running());
    EXPECT_TRUE(w->statusPanel(3)->text().isEmpty());
    // CellOFF was not reached, and stopping the script leaves the cell as its last finished line
    // set it.
    EXPECT_TRUE(w->cellButton()->isChecked());
}

TEST_F(ScriptLines, AnUnsavedCurveIsAskedForBeforeTheFirstTemplateReplacesIt) {
    start();
    newScript();
    editor().setLines({q("CellON")});
    w->DataSaved = false;
    // Triggered directly, without run(), as the script must not get as far as its first tick.
    w->action(q("RunScript1"))->trigger();  // the question answered Cancel
    EXPECT_FALSE(w->scripts().runner().running());
    // A run given up at the question is not counted.
    EXPECT_EQ(w->ScriptRunCount, 0);
    ASSERT_EQ(services.messages.shown.size(), 1u);
    EXPECT_EQ(services.messages.shown[0].buttons, MessageButtons::YesNoCancel);
}

TEST_F(ScriptLines, AMissingTemplateStopsTheScriptOnceWithoutATab) {
    start();
    newScript();
    run({q("CellON"), q("EXP1-CV"), q("END")});
    EXPECT_FALSE(w->scripts().runner().running());
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find("Line 2 of the script, \"EXP1-CV\""), std::string::npos) << messages()[0];
    EXPECT_NE(messages()[0].find("EXP1-CV.asv"), std::string::npos) << messages()[0];
    EXPECT_EQ(w->tabStrip()->count(), 0);
}

}  // namespace
}  // namespace halvex

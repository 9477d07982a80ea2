/*
 * Runs the real main window against a temporary program folder, a fake USB transport and services
 * that record dialogs and messages instead of showing them. A test queues its answers first, then
 * triggers a menu action or calls the window, and finally checks the widgets, the transfers sent,
 * the messages or the addresses opened. The services and the transport belong to the fixture and
 * outlive a single window, so what start-up left in them is cleared or counted as a baseline
 * before exact numbers are compared. Instrument state moves on when a test calls CheckState(),
 * which is where attaching and detaching are noticed.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QToolBar>

#include "app/about_box.h"
#include "app_fixture.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "instrument/cal_dialog.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"

namespace halvex {
namespace {

class Mainform : public ::testing::Test {
protected:
    // Gives each test a folder with a calibration; the test of a missing one deletes cal0.bin
    // again before it starts the window.
    void SetUp() override { folder.copyShippedCalibration(); }

    // The model argument overrides the one in settings. The window comes back created but not
    // shown, so a test that asks a widget for isVisible() has to call show() first.
    std::unique_ptr<TMainform> start(std::uint16_t model = 5, Settings settings = {}) {
        settings.InstrumentModel = model;
        MainformOptions options;
        options.settings = settings;
        options.programFolder = folder.path();
        options.userFolder = folder.user();
        options.transport = transport;
        options.aboutTimeoutMs = 50;
        options.wait = [](int) {};
        // Records the address instead of opening a browser, and returns true as a successful
        // opening would. It captures the fixture, so the window must not outlive the test.
        options.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        auto window = std::make_unique<TMainform>(std::move(options));
        // From here the state is checked only when a test asks for it, which the exact counts of
        // transfers and attaches depend on.
        window->uqor()->Timer2->stop();
        window->createLongLivedDialogs();
        return window;
    }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    // Shared with the window through its options, so the test can script replies, unplug the
    // device and read the transfers while the window uses it.
    std::shared_ptr<usb::FakeTransport> transport = std::make_shared<usb::FakeTransport>();
    std::vector<QUrl> opened;
};

TEST_F(Mainform, StartsWithItsCaptionPanesAndStatusBar) {
    auto w = start();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Halvex 2010 "));
    EXPECT_EQ(services.prompts.modals, std::vector<std::string>{"About"});  // shown once at start
    ASSERT_NE(w->uqor(), nullptr);
    // Before show() isVisible() would be false for every child, so isHidden() is asked: it is true
    // only for widgets that are themselves hidden.
    EXPECT_TRUE(w->tabStrip()->isHidden());
    EXPECT_TRUE(w->logPane()->isHidden());
    EXPECT_EQ(w->logPane()->toPlainText(), QStringLiteral("Memo2"));
    EXPECT_TRUE(w->bottomPane()->isHidden());
    EXPECT_EQ(w->bottomPane()->height(), 59);
    const int widths[] = {80, 120, 140, 50};
    const char* texts[] = {"E=", "I=", "", ""};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(w->statusPanel(i)->width(), widths[i]) << i;
        EXPECT_EQ(w->statusPanel(i)->text(), QString::fromUtf8(texts[i])) << i;
    }
    EXPECT_TRUE(w->statusPanel(2)->alignment() & Qt::AlignRight);
    // A read-out is never cut: the panel grows to its text, and keeps that width for the next one.
    w->show();
    // Chosen to be wider than the panel's 120 pixels, so the panel has to grow to hold it.
    const QString wide = QStringLiteral("I(uA)=-2.67621234e+003");
    w->setStatusText(1, wide);
    // A layout change is carried out by a posted event; without processing it the width read below
    // would still be the old one.
    QApplication::processEvents();
    const int needed = w->statusPanel(1)->fontMetrics().horizontalAdvance(wide);
    EXPECT_GE(w->statusPanel(1)->contentsRect().width(), needed);
    w->setStatusText(1, QStringLiteral("I="));
    QApplication::processEvents();
    EXPECT_GE(w->statusPanel(1)->contentsRect().width(), needed);
    // The growth of panel 1 must not be taken from its neighbour.
    EXPECT_EQ(w->statusPanel(0)->width(), 80);
    EXPECT_FALSE(w->TechniqueReady);
    EXPECT_TRUE(w->DataSaved);
    EXPECT_TRUE(w->ProjectSaved);
    EXPECT_EQ(w->aboutBox()->versionText(), QStringLiteral("Version " HALVEX_VERSION));
}

TEST_F(Mainform, MenuItemsCarryTheirShortcuts) {
    auto w = start();
    // An empty sequence states that the item has no shortcut, so one added to it by mistake fails
    // as well.
    const std::pair<const char*, QKeySequence> items[] = {
        {"Open1", Qt::Key_F3},
        {"Save1", Qt::Key_F2},
        {"FitScreen1", Qt::Key_F7},
        {"UndoFit1", Qt::Key_F8},
        {"GraphicOptions1", Qt::Key_F6},
        {"SelectAll1", QKeySequence(Qt::CTRL | Qt::Key_A)},
        {"DeSelect1", QKeySequence(Qt::CTRL | Qt::Key_E)},
        {"Run1", Qt::Key_F9},
        {"Stop1", Qt::Key_F10},
        {"Setup1", Qt::Key_F5},
        {"Log1", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_D)},
        {"Manual1", Qt::Key_F1},
        {"NewProject1", {}},
        {"Exit1", {}},
    };
    for (const auto& [name, shortcut] : items) {
        QAction* a = w->action(QString::fromUtf8(name));
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(a->shortcut(), shortcut) << name;
    }
    for (const char* checked : {"ToolBars1", "StatusBar1", "ColorEachLine1"})
        EXPECT_TRUE(w->action(QString::fromUtf8(checked))->isChecked()) << checked;
    EXPECT_FALSE(w->action(QStringLiteral("LogWindow1"))->isChecked());
    EXPECT_EQ(w->action(QStringLiteral("HomePage1"))->text(), QStringLiteral("Zelt Home Page"));
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    EXPECT_EQ(w->runButton()->toolTip(), QStringLiteral("Start Experiment"));
    EXPECT_TRUE(w->cellButton()->isCheckable());
    EXPECT_FALSE(w->cellButton()->isChecked());  // a run uses the dummy cell until the button is pressed
}

TEST_F(Mainform, ExperimentItemsFollowTheModelAndTheState) {
    struct Case {
        std::uint16_t model;
        const char* enabled;  // the one model item enabled, or ""
    };
    // Models 8 and 14 share the channel setup, while 6, 7 and 12 each have an item of their own.
    // Models 0, 5 and 19 leave all four items disabled.
    const Case cases[] = {
        {0, ""}, {5, ""}, {6, "RDESetup1"}, {7, "HVSetup1"}, {8, "SetupChannels1"}, {12, "SelectWE1"}, {14, "SetupChannels1"},
        {19, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // The model goes in through the options when the window is made, so each case needs a
        // window of its own.
        auto w = start(c.model);
        // Compares the item's name with the case, so one check covers both directions: for model
        // 12, SelectWE1 must be enabled and the other three must be disabled.
        for (const char* item : {"RDESetup1", "HVSetup1", "SetupChannels1", "SelectWE1"})
            EXPECT_EQ(w->action(QString::fromUtf8(item))->isEnabled(), std::string(item) == c.enabled)
                << item;
        // A QMenu counts as visible only while it is popped up; whether its title stands in the
        // menu bar is a property of its menuAction().
        EXPECT_FALSE(w->experimentMenu()->menuAction()->isVisible());
        EXPECT_FALSE(w->runButton()->isVisible());
        EXPECT_FALSE(w->action(QStringLiteral("RunScript1"))->isVisible());

        // The flags are set before UpdateMenu(), the call that brings the menus and buttons in
        // line with them.
        w->TechniqueReady = true;
        w->ScriptMode = true;
        w->UpdateMenu();
        EXPECT_TRUE(w->experimentMenu()->menuAction()->isVisible());
        EXPECT_TRUE(w->runButton()->isVisible());
        EXPECT_TRUE(w->cellButton()->isVisible());
        for (const char* item : {"RunScript1", "StopScript1", "EditScript1"})
            EXPECT_TRUE(w->action(QString::fromUtf8(item))->isVisible()) << item;
    }
}

TEST_F(Mainform, ItemsWithoutACommandAreDisabled) {
    // Model 12, because SelectWE1 is in the list below and is disabled for the other models tested
    // above.
    auto w = start(12);
    for (const char* item :
         {"NewProject1",      "NewProjectButton", "Open1",          "OpenButton",     "Save1",
          "SaveProject1",     "SaveProjectAs1",   "AddLines1",      "AddLinesButton", "Copyto1",
          "Delete1",          "SelectWE1",        "Export1",        "Print1",         "PrintButton",
          "PrinterSetup1",    "Report1",          "Exit1",          "Smooth1",        "Differential1",
          "Integral1",        "FindPeak1",        "AutoFindPeak1",  "AutoPeakButton", "RemovePeak1",
          "RemovePeakButton", "TafelFit1",        "StandardCurve1", "NewScript1"})
        EXPECT_TRUE(w->action(QString::fromLatin1(item))->isEnabled()) << item;
    for (const char* item : {"SelfTest1", "SpareButton"})
        EXPECT_FALSE(w->action(QString::fromLatin1(item))->isEnabled()) << item;
    // The script commands are shown (and so enabled) in script mode only.
    w->ScriptMode = true;
    w->UpdateMenu();
    for (const char* item : {"RunScript1", "StopScript1", "EditScript1"})
        EXPECT_TRUE(w->action(QString::fromLatin1(item))->isEnabled()) << item;
}

TEST_F(Mainform, LongLivedDialogsAreCreatedOnceInTheirOrder) {
    auto w = start();
    // start() has already made these dialogs. The second call must add nothing, so the list still
    // holds the twelve captions once each, in order of creation.
    w->createLongLivedDialogs();
    std::vector<std::string> captions;
    for (QDialog* d : w->longLivedDialogs()) captions.push_back(d->windowTitle().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"Experiment", "Advanced Options ", "Standard Curve Setup",
                                                  "Send Message", "Pause", "Script Editor", "Setup Channels",
                                                  "Microfluidic", "Hi Voltage Setup", "Pretreatment",
                                                  "RDE Setup", "Enter new text:"}));
    // The calibration dialog is reached on its own and is not part of the list above.
    EXPECT_EQ(w->calibrationDialog()->windowTitle(), QStringLiteral("Instrument calibration"));
}

TEST_F(Mainform, AttachShowsTheInstrumentNumberAndSendsTheOverCurrentLevel) {
    // Request 198 returns the serial number with its low byte first: 0x39 + 0x30 * 256 = 57 +
    // 12288 = 12345, the number the About box must show.
    transport->setResponder(198, [](const usb::SetupBytes&, std::span<const std::uint8_t>) {
        return usb::FakeTransport::Reply{{0x39, 0x30, 0x00, 0x00}};  // 12345
    });
    auto w = start(5);
    EXPECT_EQ(w->aboutBox()->connectionText(), QStringLiteral("Not conneted"));
    // Forgets the transfers made at start, so that the single request 197 counted below belongs to
    // the attach.
    transport->clearTransfers();
    w->uqor()->CheckState();
    EXPECT_EQ(w->aboutBox()->connectionText(), QStringLiteral("12345 Attached"));
    EXPECT_EQ(transport->transfersOf(197).size(), 1u);  // setOCR at every attach of model 5

    // Unplugging alone changes nothing on the window; the next CheckState() finds the device gone
    // and resets the text.
    transport->setPresent(false);
    w->uqor()->CheckState();
    EXPECT_EQ(w->aboutBox()->connectionText(), QStringLiteral("Not conneted"));
    w->uqor()->CheckState();  // no second detach
    EXPECT_EQ(w->aboutBox()->connectionText(), QStringLiteral("Not conneted"));
}

TEST_F(Mainform, ModelWithoutOverCurrentLevelSendsNoneOnAttach) {
    auto w = start(6);
    // The attach is the same as for model 5 in the test above, and the cleared list shows that
    // request 197 is left out for model 6.
    transport->clearTransfers();
    w->uqor()->CheckState();
    EXPECT_TRUE(transport->transfersOf(197).empty());
}

TEST_F(Mainform, SelectWorkElectrode) {
    struct Case {
        const char* typed;
        int command;  // request sent, or 0
        bool message;
    };
    // The request numbers run against the electrode numbers: 1 sends 195 and 2 sends 194. A number
    // outside that range, such as 3, is dropped silently, while text that is not a number gives a
    // message.
    const Case cases[] = {{"2", 194, false}, {"1", 195, false}, {"3", 0, false}, {"two", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        auto w = start(12);
        // Attaching sends requests too, so it is done first and then cleared; what remains in the
        // list comes from the menu command alone.
        w->uqor()->CheckState();
        transport->clearTransfers();
        services.messages.shown.clear();
        services.prompts.inputAnswers.push_back(std::string(c.typed));
        w->action(QStringLiteral("SelectWE1"))->trigger();
        ASSERT_FALSE(services.prompts.inputs.empty());
        EXPECT_EQ(services.prompts.inputs.back().title, "Input Box");
        EXPECT_EQ(services.prompts.inputs.back().prompt, "Input Work Electrode number(1 or 2)");
        const auto sent = transport->transfers();
        if (c.command) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].setup.request, c.command);
        } else {
            EXPECT_TRUE(sent.empty());
        }
        EXPECT_EQ(services.messages.shown.size(), c.message ? 1u : 0u);
    }
}

TEST_F(Mainform, LogCommandShowsEachTransferInTheLogPane) {
    auto w = start(5);
    // The item is a toggle: the first trigger shows the pane and enables the sink, the second one
    // below undoes both.
    w->action(QStringLiteral("Log1"))->trigger();
    EXPECT_FALSE(w->logPane()->isHidden());
    EXPECT_TRUE(w->logSink().enabled());
    w->uqor()->CheckState();  // attach: getserial and setOCR
    // Lets any text that reaches the pane through the event queue arrive before the pane is read.
    QCoreApplication::processEvents();
    const QString text = w->logPane()->toPlainText();
    // Logging appends to the pane, so the text it held at start stays in front.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Memo2")));
    EXPECT_TRUE(text.contains(QStringLiteral("Transferred"))) << text.toStdString();

    w->action(QStringLiteral("Log1"))->trigger();
    EXPECT_TRUE(w->logPane()->isHidden());
    EXPECT_FALSE(w->logSink().enabled());
    // After switching off, the instrument holds no sink at all, rather than a disabled one.
    EXPECT_EQ(w->uqor()->logSink(), nullptr);
}

TEST_F(Mainform, ViewItemsShowAndHideBarsAndTheBottomPane) {
    auto w = start();
    // Needed because isVisible() is false for every child of a window that is not shown.
    w->show();
    QAction* logWindow = w->action(QStringLiteral("LogWindow1"));
    logWindow->trigger();
    EXPECT_TRUE(w->bottomPane()->isVisible());
    EXPECT_TRUE(w->statusBar()->isVisible());
    // The status bar and the bottom pane are switched independently: hiding the one must leave the
    // other in view.
    w->action(QStringLiteral("StatusBar1"))->trigger();
    EXPECT_FALSE(w->statusBar()->isVisible());
    EXPECT_TRUE(w->bottomPane()->isVisible());
    w->action(QStringLiteral("ToolBars1"))->trigger();
    EXPECT_FALSE(w->toolBar()->isVisible());
}

TEST_F(Mainform, CloseIsRefusedWhileARunIsGoing) {
    auto w = start();
    w->show();
    // Makes the technique window whose run the main window listens to; without it
    // CurrentTechnique() would have no run to signal from.
    ASSERT_TRUE(w->createexp(0));
    // A run of the technique window began (its start went through).
    Q_EMIT w->CurrentTechnique()->run().runStarted();
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Stop!"));
    // close() returns false when the window refuses its close event.
    EXPECT_FALSE(w->close());
    EXPECT_EQ(services.messages.texts(), std::vector<std::string>{"Stop experiment first!"});
    EXPECT_NE(w->uqor(), nullptr);  // nothing was freed
    EXPECT_TRUE(w->isVisible());
}

TEST_F(Mainform, CloseAsksForUnsavedDataThenProject) {
    struct Case {
        std::vector<MessageAnswer> answers;
        bool saves;  // the save commands succeed
        bool closes;
        std::vector<std::string> questions;
    };
    const std::string data = "Experiment data changed, save now?";
    const std::string project = "Project changed, save now?";
    // The last column shows how far closing got. Data is asked about before the project, Cancel
    // ends the sequence at once, and only an answer of No or a successful save leads on to the
    // next question. The window closes when both questions are passed.
    const Case cases[] = {
        {{MessageAnswer::Cancel}, true, false, {data}},
        {{MessageAnswer::No, MessageAnswer::Cancel}, true, false, {data, project}},
        {{MessageAnswer::No, MessageAnswer::No}, true, true, {data, project}},
        {{MessageAnswer::Yes, MessageAnswer::Yes}, true, true, {data, project}},
        {{MessageAnswer::Yes}, false, false, {data}},  // Save As cancelled: the window stays
    };
    // A completed close frees the instrument, so no window can serve two cases.
    for (const Case& c : cases) {
        auto w = start();
        w->show();
        w->DataSaved = false;
        w->ProjectSaved = false;
        int saved = 0;
        // Replaces the save command: it reports success and marks the data as saved, or, when
        // saves is false, behaves like a cancelled dialog. The window holds this function itself,
        // so the raw pointer to it stays valid as long as the function can be called.
        w->saveDataAs = [&, raw = w.get()] {
            if (c.saves) raw->DataSaved = true;
            ++saved;
            return c.saves;
        };
        w->saveProjectAs = [&, raw = w.get()] {
            if (c.saves) raw->ProjectSaved = true;
            return c.saves;
        };
        services.messages.shown.clear();
        services.messages.answers.assign(c.answers.begin(), c.answers.end());
        EXPECT_EQ(w->close(), c.closes);
        EXPECT_EQ(services.messages.texts(), c.questions);
        // Closing frees the instrument, so a null uqor() must go with an accepted close and with
        // no other.
        EXPECT_EQ(w->uqor() == nullptr, c.closes);
        for (const MessageRequest& r : services.messages.shown)
            EXPECT_EQ(r.buttons, MessageButtons::YesNoCancel);
    }
}

TEST_F(Mainform, ManualOpensEveryManualOfTheProgramFolder) {
    auto w = start();
    w->action(QStringLiteral("Manual1"))->trigger();
    EXPECT_TRUE(opened.empty());
    // Without a manual the command says so instead of doing nothing.
    ASSERT_EQ(services.messages.shown.size(), 1u);
    EXPECT_EQ(services.messages.shown[0].text,
              "No manual was found in the program folder " + folder.path() +
                  "\nThe manual is manual-en.pdf (or manual.pdf, manual.doc) "
                  "beside the program.");
    services.messages.shown.clear();
    // Empty files are enough, since the manuals are only handed to openUrl. They are created as
    // .pdf, then .doc, but expected as .doc, then .pdf, so the opening order does not follow the
    // order of creation.
    for (const char* name : {"manual.pdf", "manual.doc"}) {
        QFile file(QString::fromStdString(folder.path() + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    w->action(QStringLiteral("Manual1"))->trigger();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].toLocalFile().endsWith(QStringLiteral("manual.doc")));
    EXPECT_TRUE(opened[1].toLocalFile().endsWith(QStringLiteral("manual.pdf")));
    EXPECT_TRUE(services.messages.shown.empty());
}

TEST_F(Mainform, WebItemsAreDisabledWithoutAnAddressAndUpgradeCloses) {
    {
        // The default settings hold no addresses, which is what disables both items. The block
        // ends this window before the second one is started.
        auto w = start();
        EXPECT_FALSE(w->action(QStringLiteral("HomePage1"))->isEnabled());
        EXPECT_FALSE(w->action(QStringLiteral("OnlineUpgrade1"))->isEnabled());
    }
    Settings settings;
    settings.homePageUrl = "https://example.org/";
    settings.upgradeUrl = "https://example.org/setup";
    auto w = start(5, settings);
    w->show();
    w->action(QStringLiteral("HomePage1"))->trigger();
    // Opens its address like the home page item, and then closes the window.
    w->action(QStringLiteral("OnlineUpgrade1"))->trigger();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("https://example.org/setup")));
    // The close passes without a question because DataSaved and ProjectSaved are still true from
    // the start.
    EXPECT_FALSE(w->isVisible());
}

TEST_F(Mainform, MissingCalibrationRunsWithoutAnInstrumentUntilTheDialogIsConfirmed) {
    // Takes away the file that SetUp() copied. The window must still start, with one message
    // naming the file and without opening the transport.
    QFile::remove(QString::fromStdString(folder.path() + "cal0.bin"));
    auto w = start();
    ASSERT_EQ(services.messages.shown.size(), 1u);
    EXPECT_NE(services.messages.shown[0].text.find("cal0.bin"), std::string::npos);
    EXPECT_EQ(transport->opens(), 0);

    // Fills the dialog as typing would; the queued true then confirms it when the menu item shows
    // it.
    w->calibrationDialog()->setLines({"PID=4103", "Vref=5", "R1=100"});
    services.prompts.modalAnswers.push_back(true);
    w->action(QStringLiteral("Calibration1"))->trigger();
    // Confirming opens the instrument that start-up left closed, within the same session.
    EXPECT_EQ(transport->opens(), 1);
    QFile saved(QString::fromStdString(folder.path() + "cal0.bin"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Read without text translation, so the line ends count byte for byte: CR LF after each entry,
    // the last one included.
    EXPECT_EQ(saved.readAll(), QByteArray("PID=4103\r\nVref=5\r\nR1=100\r\n"));
}

TEST_F(Mainform, ConfirmingTheCalibrationUnchangedRewritesAndReopens) {
    auto w = start();
    w->uqor()->CheckState();
    // Start-up has opened the transport already, so the reopening is measured against this count
    // and not against zero.
    const int opens = transport->opens();
    services.prompts.modalAnswers.push_back(true);
    w->action(QStringLiteral("Calibration1"))->trigger();
    EXPECT_EQ(transport->opens(), opens + 1);
    int attaches = 0;
    // Set only after the reopening. The instrument had attached before, yet the next check must
    // attach once more, because reopening makes it start again as unattached.
    w->uqor()->OnAttach = [&] { ++attaches; };
    w->uqor()->CheckState();
    EXPECT_EQ(attaches, 1);

    const int opensBeforeCancel = transport->opens();
    services.prompts.modalAnswers.push_back(false);  // Cancel: nothing
    w->action(QStringLiteral("Calibration1"))->trigger();
    EXPECT_EQ(transport->opens(), opensBeforeCancel);
}

TEST_F(Mainform, AboutBoxClosesByItself) {
    auto w = start();
    TAboutBox* about = w->aboutBox();
    // Shown for real this time: the box's own timer must end the modal loop.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, about, &QDialog::reject);  // a hung box fails, not hangs
    // The guard is far slower than the box, 5000 ms against 20 ms. If the box's own timer failed,
    // the guard would reject the dialog and exec() would not return Accepted.
    guard.start(5000);
    about->setTimeoutMs(20);
    EXPECT_EQ(about->exec(), QDialog::Accepted);
    // A guard still running means that the box was not closed by it.
    EXPECT_TRUE(guard.isActive());
}

TEST_F(Mainform, HostsATechniqueWindowThatSharesItsOptionsAndChart) {
    auto w = start(4);
    // Declared after w and so destroyed before it; the technique window must not outlast the main
    // window whose options and chart it uses.
    std::unique_ptr<TDoexpbase> technique(TDoexpbase::create<TDoexpbase>(*w->uqor(), w.get()));
    EXPECT_TRUE(technique->hosted);
    // Compares addresses: both windows must work on one option model, not on two with equal
    // values.
    EXPECT_EQ(&technique->options(), &w->optionModel());
    EXPECT_EQ(w->optionModel().value(OptionControl::DAinterval), 1000);

    technique->Chart1 = w->mainChart();
    // With a colour for each line switched off, initGraph() has to give the series the single
    // colour set next.
    w->action(QStringLiteral("ColorEachLine1"))->setChecked(false);
    w->SingleLineColor = QColor(0x80, 0, 0);
    technique->initGraph();
    ASSERT_EQ(w->mainChart()->seriesCount(), 3);
    EXPECT_EQ(w->mainChart()->series(0).color(), QColor(0x80, 0, 0));

    // The range is read in its own unit, so "200uA" sets the left axis to -200 and 200, not to
    // 0.0002.
    ASSERT_TRUE(technique->setIVs(QStringLiteral("200uA")));
    EXPECT_EQ(w->mainChart()->leftAxis().maximum, 200);
    EXPECT_EQ(w->mainChart()->leftAxis().minimum, -200);

    // The dummy box and the cell button are opposites: clearing the first must press the second.
    technique->BDummy->setChecked(false);
    EXPECT_TRUE(w->cellButton()->isChecked());

    // The Run button follows the run of the window the main window made: its start and its end.
    ASSERT_TRUE(w->createexp(0));
    // This is the window made by createexp(), not the one built by hand above; only this one's run
    // is followed by the Run button.
    TDoexpbase& current = *w->CurrentTechnique();
    Q_EMIT current.run().runStarted();
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Stop!"));
    EXPECT_TRUE(w->runGoing());
    // No experiment is really running, since only the start signal was sent; stopping must still
    // bring the button and runGoing() back.
    current.StopClick();
    EXPECT_EQ(w->runButton()->text(), QStringLiteral("Run!"));
    EXPECT_FALSE(w->runGoing());
}

}  // namespace
}  // namespace halvex

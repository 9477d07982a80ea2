/*
 * Builds the main window and joins the chart, the instrument, the current technique window and the
 * command objects. FormCreate() makes the named actions first, lets the command objects connect to
 * them by name, disables those left without a command, and then brings the instrument up.
 * createexp() puts a technique window in place, whose run reports to the Run button and the chart
 * through resultPath_. Mouse and key events on the chart change the selected curve and its point
 * indexes, from which drawOverlays() paints. DataSaved and ProjectSaved guard commands that would
 * replace work, and shutdown() takes the parts down in a fixed order, once.
 */
#include "app/main_window.h"

#include <QAction>
#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRubberBand>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QThread>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "app/about_box.h"
#include "app/analysis_commands.h"
#include "app/chart_export.h"
#include "app/chart_interaction.h"
#include "app/data_file_commands.h"
#include "app/enter_text_dialog.h"
#include "app/experiment_dialog.h"
#include "app/export_commands.h"
#include "app/graphic_setup_dialog.h"
#include "app/manual_window.h"
#include "app/notebook_commands.h"
#include "app/project_commands.h"
#include "app/report.h"
#include "app/results_panel.h"
#include "app/run_result_path.h"
#include "app/script_commands.h"
#include "app/simulator_dialog.h"
#include "app/standard_curve_dialog.h"
#include "app/toolbar_icons.h"
#include "engine/expbase.h"
#include "engine/expbase_logic.h"
#include "engine/option_dialog.h"
#include "engine/option_model.h"
#include "engine/run_journal.h"
#include "files/data_file.h"
#include "instrument/cal_dialog.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"
#include "scripting/batch.h"
#include "scripting/catch_object.h"
#include "scripting/control_wait.h"
#include "simulator/simulated_transport.h"
#include "techniques/run_recovery.h"
#include "techniques/technique_factory.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

Q_LOGGING_CATEGORY(halvexJournal, "halvex.journal")

QString qs(const std::string& text) { return QString::fromStdString(text); }

constexpr const char* kNotSupported = "Not supported by your device!";
const QString kRunCaption = QStringLiteral("Run!");

// Adds an item to a menu or toolbar and hands it back for its connections.
// A menu item or button that can tell whether any command answers it: one that none does is shown
// disabled rather than silently doing nothing.
class CommandAction final : public QAction {
public:
    using QAction::QAction;
    // Tells a wired action from an idle one by counting listeners. An action in one menu and
    // nothing else has 1 listener and 1 holder, which gives false; one connect() to a handler
    // makes 2 against 1 and gives true. receivers() is protected in QObject, which is why this
    // needs a subclass.
    bool hasCommand() const {
        // Each menu and tool bar holding the action listens to it itself; a command is a listener more.
        int holders = 0;
        for (const QObject* holder : associatedObjects())
            if (qobject_cast<const QMenu*>(holder) || qobject_cast<const QToolBar*>(holder)) ++holders;
        return receivers(SIGNAL(triggered(bool))) + receivers(SIGNAL(toggled(bool))) > holders;
    }
};

// The menu does not become the owner: the action stays a child of the main window, where
// makeAction() put it and where action() finds it.
QAction* addItem(QWidget* menu, QAction* item) {
    menu->addAction(item);
    return item;
}

// The main chart's look until the first setup or opened file replaces it: a current-potential frame
// with three empty curves waiting for a run (the second on the right axis, for a second current).
void setInitialMainChart(ChartContent& chart) {
    ChartContent::UpdateBlock block(chart);
    chart.applyWebTheme();
    chart.setTextLines(ChartTextId::Title, {QString::fromUtf8(kMainChartTitle)});
    chart.editText(ChartTextId::SubTitle, [](ChartText& text) {
        text.alignment = Qt::AlignLeft;
        text.customPosition = true;
        text.left = 80;
        text.top = 55;
        text.font.pointSize = 13;
    });
    chart.editText(ChartTextId::Foot, [](ChartText& text) {
        text.alignment = Qt::AlignRight;
        text.color = QColor(Qt::blue);
    });
    ChartLegend legend = chart.legend();
    legend.checkBoxes = true;
    legend.transparency = 30;
    chart.setLegend(legend);
    ChartBackground background = chart.background();
    background.wallGradient = true;
    chart.setBackground(background);
    chart.editAxis(ChartAxisId::Bottom, [](ChartAxis& axis) {
        axis.automatic = false;
        axis.minimum = 0;
        axis.maximum = 1000;
        axis.increment = 0.1;
        axis.title = QStringLiteral("Potential (V)");
        axis.titleFont.bold = true;
    });
    chart.editAxis(ChartAxisId::Left, [](ChartAxis& axis) {
        axis.automatic = false;
        axis.minimum = -0.01;
        axis.maximum = 0.01;
        axis.labelFormat = QStringLiteral("0.00E-0");
        axis.title = QStringLiteral("Current (A)");
        axis.titleFont.bold = true;
    });
    chart.editAxis(ChartAxisId::Right, [](ChartAxis& axis) { axis.visible = false; });
    chart.editAxis(ChartAxisId::Top, [](ChartAxis& axis) { axis.visible = false; });
    for (int i = 0; i < 3; ++i) {
        ChartSeries& series = chart.addSeries();
        // The placeholders are hidden until something shows them.
        series.setVisible(false);
        if (i == 1) series.setAxes(ChartAxisId::Bottom, ChartAxisId::Right);
    }
}

// The long-lived dialogs of start-up, in the order they are created. Each feature fills in its own
// dialog; until then the dialog is an empty window with its caption.
const char* const kLongLivedCaptions[] = {
    "Experiment",    "Advanced Options ", "Standard Curve Setup", "Send Message",     "Pause",
    "Script Editor", "Setup Channels",    "Microfluidic",         "Hi Voltage Setup", "Pretreatment",
    "RDE Setup",     "Enter new text:",
};

// Paints the main window's overlays (cursor, markers) on the chart's marker layer. It never takes a click:
// a layerable without a hit test leaves clicks to the curves below it.
class ChartOverlay final : public QCPLayerable {
public:
    // Becomes a child of the plot through the base class, so the plot deletes it. The paint
    // function calls back into the main window.
    ChartOverlay(ChartView& view, std::function<void(QPainter&)> paint)
        : QCPLayerable(view.plot(), view.markerLayer()->name()), view_(view), paint_(std::move(paint)) {}

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override { painter->setAntialiasing(true); }
    void draw(QCPPainter* painter) override { paint_(*painter); }
    // Limits the painting to the plot area, so that a cursor or marker on a point outside a zoomed
    // range is not drawn over the axis labels.
    QRect clipRect() const override { return view_.plotArea(); }

private:
    ChartView& view_;
    std::function<void(QPainter&)> paint_;
};

}  // namespace

// InstrumentModel and InstrumentSerial read the parameter before it is moved into options_.
// Members are initialised in the order the class declares them, not in the order of this list, so
// those two must stay declared ahead of options_.
TMainform::TMainform(MainformOptions options, QWidget* parent)
    : QMainWindow(parent),
      InstrumentModel(options.settings.InstrumentModel),
      InstrumentSerial(options.settings.InstrumentSerial),
      options_(std::move(options)),
      optionModel_(std::make_unique<TOptionModel>()) {
    setObjectName(QStringLiteral("Mainform"));
    if (options_.transport) {
        // A transport handed in is used as it is, with the simulator that belongs to it; the link
        // setting is not consulted and the accessories keep their preset length of a second.
        transport_ = options_.transport;
        simulator_ = options_.simulator;
    } else {
        // Stays empty for a USB link, so that no simulated instrument can be made there. When it
        // is called it also fills simulator_, and a null simulator_ is how the rest of the window
        // knows that no simulated instrument is in use.
        std::function<std::shared_ptr<usb::Transport>()> simulated;
        if (options_.settings.link != InstrumentLink::Usb)
            simulated = [this] {
                simulator_ = sim::makeSimulatedInstrument(simulatorConfigFrom(options_.settings));
                return std::static_pointer_cast<usb::Transport>(simulator_);
            };
        // simulator_ is tested right after this call, so the accessories' second follows the
        // simulator only if the factory has run by then. A speed of 10 makes that second 100 ms; a
        // speed of 5000 would round to 0 and is raised to 1.
        transport_ = makeTransport(options_.settings.link, simulated);
        // The accessories' seconds are the simulated instrument's, which runs faster than the wall.
        if (simulator_ && options_.settings.simulator.speed > 0)
            accessorySecondMs_ =
                std::max(1, static_cast<int>(std::lround(1000.0 / options_.settings.simulator.speed)));
    }
    // The empty options are filled in here once, so that openUrl and techniqueWindow can be called
    // later without a test. The options wait and chooseLineColor may stay empty and are tested
    // where they are used.
    if (options_.userFolder.empty()) options_.userFolder = Settings::userDataFolder();
    if (!options_.openUrl) options_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!options_.techniqueWindow) options_.techniqueWindow = createTechniqueWindow;
    // Lines of the sampler thread reach the pane through the event queue, in the order written.
    sink_.setReadyCallback([this] {
        QMetaObject::invokeMethod(
            this, [this] { drainLog(); }, Qt::QueuedConnection);
    });
    // Has to come last: it uses the transport, the filled-in options and the log callback, and it
    // does not return until the About box has closed.
    FormCreate();
}

TMainform::~TMainform() {
    // After a normal close this does nothing, because closeEvent() has already run it. When the
    // event loop was ended by interrupt() the window was not closed, and the parts are taken down
    // here.
    shutdown();
    // The options window refers to the model, which goes with the members before Qt deletes children.
    delete optionDlg_;
}

void TMainform::FormCreate() {
    // 1. Program folder and the initial state.
    ProgramFolder = options_.programFolder.empty()
                        ? (QCoreApplication::applicationDirPath() + QLatin1Char('/')).toStdString()
                        : options_.programFolder;
    // Paths are made by plain concatenation, so the folder must end in a slash whichever way it
    // was given.
    if (!ProgramFolder.empty() && ProgramFolder.back() != '/') ProgramFolder += '/';
    // Keeps the Experiment menu and the Setup, Run and Cell buttons hidden in the UpdateMenu()
    // call below, until createexp() has put a technique window in place.
    TechniqueReady = false;
    ProjectSaved = true;
    DataSaved = true;
    // Curves saved or given up: the journal of the run that made them has done its work.
    DataSaved.onSaved = [this] {
        // A run still going writes on in its journal, so marking the data as saved during a run
        // must not remove it.
        if (technique_ && !runGoing()) technique_->run().journal().remove();
    };
    // Made before the builders because they use it: buildStatusBar() lets it add its own panels,
    // and the cell button's handler calls it.
    resultPath_ = new TRunResultPath(*this);
    buildCentralArea();
    buildMenus();
    buildToolBar();
    buildStatusBar();
    UpdateMenu();

    // 2. Title and the main chart's first look.
    TitleBase = kTitleBase;
    // Done before setchart(), so that the view is attached to a chart that already has its axes,
    // titles and curves.
    setInitialMainChart(*chart_);
    bindChart();
    setchart();
    dataFiles_ = std::make_unique<TDataFileCommands>(*this);
    // The menu item and the toolbar button are two separate actions, so the command is connected
    // to each by name. A misspelt name is not caught at compile time: action() returns null,
    // connect() merely warns at run time, and the real item ends up disabled by the loop further
    // down.
    for (const char* name : {"Save1", "SaveButton"})
        connect(action(QString::fromLatin1(name)), &QAction::triggered, this,
                [this] { dataFiles_->SaveClick(); });
    connect(action(QStringLiteral("SaveAs1")), &QAction::triggered, this,
            [this] { dataFiles_->SaveAsClick(); });
    // Takes a reference to dataFiles_, and scripts_ further down takes references to both, so the
    // three must be made in this order.
    projects_ = std::make_unique<TProjectCommands>(*this, *dataFiles_);
    for (const char* name : {"Open1", "OpenButton"})
        connect(action(QString::fromLatin1(name)), &QAction::triggered, projects_.get(),
                &TProjectCommands::OpenClick);
    connect(action(QStringLiteral("SaveProject1")), &QAction::triggered, projects_.get(),
            &TProjectCommands::SaveProjectClick);
    connect(action(QStringLiteral("SaveProjectAs1")), &QAction::triggered, projects_.get(),
            [this] { projects_->SaveProjectAsClick(); });
    connect(action(QStringLiteral("Delete1")), &QAction::triggered, projects_.get(),
            &TProjectCommands::DeleteTabClick);
    for (const char* name : {"AddLines1", "AddLinesButton"})
        connect(action(QString::fromLatin1(name)), &QAction::triggered, projects_.get(),
                &TProjectCommands::AddLinesSet);
    connect(action(QStringLiteral("Copyto1")), &QAction::triggered, projects_.get(),
            &TProjectCommands::AddLinesClick);
    exports_ = std::make_unique<TExportCommands>(*this);
    connect(action(QStringLiteral("Export1")), &QAction::triggered, this,
            [this] { exports_->ExportClick(); });
    connect(action(QStringLiteral("Report1")), &QAction::triggered, this,
            [this] { exports_->ReportClick(); });
    for (const char* name : {"Print1", "PrintButton"})
        connect(action(QString::fromLatin1(name)), &QAction::triggered, this,
                [this] { exports_->PrintClick(); });
    connect(action(QStringLiteral("PrinterSetup1")), &QAction::triggered, this,
            [this] { exports_->PrinterSetupClick(); });
    analysis_ = std::make_unique<TAnalysisCommands>(*this);
    // The report lists the peaks found on the main chart, with their standard curves' concentrations.
    exports_->peaks = [this] { return reportPeaks(analysis_->peakTable()); };
    exports_->couples = [this] { return reportCouples(analysis_->peakTable()); };
    // The baselines as the chart shows them: only while the peaks are drawn (Auto Find Peak's mode).
    exports_->overlay = [this](QPainter& painter, const ChartView& view) {
        if (peakDisplayMode == 3) drawPeakBaselines(painter, view, analysis_->peakTable());
    };
    // The Results panel follows the peak table; Auto Find Peak shows it when it found anything.
    results_ = new TResultsPanel(this);
    results_->hide();
    addDockWidget(Qt::RightDockWidgetArea, results_);
    QAction* resultsItem = results_->toggleViewAction();
    resultsItem->setObjectName(QStringLiteral("Results1"));
    resultsItem->setText(QStringLiteral("&Results"));
    // No pointer to the View menu is kept, so it is found by its text; the text must stay the same
    // as in buildMenus(). The item and a separator go above Fit Screen. It is the dock widget's
    // own action, not a CommandAction, so the loop that disables idle items passes over it.
    for (QAction* menu : menuBar()->actions())
        if (menu->menu() && menu->text() == QStringLiteral("&View")) {
            menu->menu()->insertAction(action(QStringLiteral("FitScreen1")), resultsItem);
            menu->menu()->insertSeparator(action(QStringLiteral("FitScreen1")));
        }
    connect(analysis_.get(), &TAnalysisCommands::peaksChanged, this, [this] {
        std::vector<analysis::PeakRow> rows = analysis::peakRows(analysis_->peakTable());
        std::vector<analysis::CouplePair> pairs = analysis::couplePairs(rows);
        const QString unit = unitOfAxisTitle(mainChart()->leftAxis().title);
        // Taken before the rows are moved into the panel, after which the vector can no longer be
        // asked. An empty table updates the panel but neither shows nor hides it.
        const bool any = !rows.empty();
        results_->showResults(std::move(rows), std::move(pairs), unit.isEmpty() ? QStringLiteral("A") : unit);
        if (any) results_->show();
    });
    scripts_ = std::make_unique<TScriptCommands>(*this, *dataFiles_, *projects_);
    connect(action(QStringLiteral("NewScript1")), &QAction::triggered, scripts_.get(),
            &TScriptCommands::NewScriptClick);
    connect(action(QStringLiteral("EditScript1")), &QAction::triggered, scripts_.get(),
            &TScriptCommands::EditScriptClick);
    connect(action(QStringLiteral("RunScript1")), &QAction::triggered, scripts_.get(),
            &TScriptCommands::RunScriptClick);
    connect(action(QStringLiteral("StopScript1")), &QAction::triggered, scripts_.get(),
            &TScriptCommands::StopScriptClick);
    // Whatever connects to an action has to be made by this point: the loop below looks at the
    // connections once, and an action wired later would stay disabled until something enables it.
    notebook_ = std::make_unique<TNotebookCommands>(*this);
    // Every command is wired by now: what none answers is disabled, not silently inert.
    for (QAction* a : findChildren<QAction*>())
        if (auto* item = dynamic_cast<CommandAction*>(a); item && !item->hasCommand())
            item->setEnabled(false);

    // 3. Caption and placement.
    setWindowTitle(qs(TitleBase));
    // Without a primary screen the window is placed as if on a screen of 1024 by 768.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize(1024, 768);
    const WindowGeometry g = mainWindowGeometry(screenSize.width(), screenSize.height());
    move(g.left, g.top);
    resize(g.width, g.height);

    // 4. Calibration dialog and About box, owned by the window.
    chartView_->redrawNow();
    // The calibration dialog and the About box must exist before showAboutBox(): creating the
    // instrument puts the calibration lines into the first and the connection text into the
    // second.
    caldlg_ = new TCALDLG(this);
    caldlg_->setModel(InstrumentModel);
    about_ = new TAboutBox(this, qs(TitleBase), QStringLiteral(HALVEX_VERSION));
    about_->setTimeoutMs(options_.aboutTimeoutMs);

    // 5. The About box brings the instrument up.
    showAboutBox();
}

// Safe to call again: a filled list ends it at once, so the handlers call it whenever the dialog
// they need is not there yet. Accessory dialogs exist only with an instrument; without one their
// captions fall through to the plain window at the end of the loop.
void TMainform::createLongLivedDialogs() {
    if (!dialogs_.empty()) return;
    createAccessoryDialogs();
    for (const char* caption : kLongLivedCaptions) {
        if (std::string_view(caption) == "Experiment") {
            experimentDlg_ = new TExperimentDlg(this);
            if (notebook_) notebook_->bindExperimentDialog(*experimentDlg_);
            dialogs_.push_back(experimentDlg_);
            continue;
        }
        // The trailing space belongs to the caption. It has to match the entry in
        // kLongLivedCaptions exactly, or the options window would be replaced by a plain one.
        if (std::string_view(caption) == "Advanced Options ") {
            optionDlg_ = new TOptionDlg(*optionModel_, this);
            optionDlg_->setObjectName(QStringLiteral("AdvancedOptions"));
            dialogs_.push_back(optionDlg_);
            continue;
        }
        if (QDialog* accessory = [&]() -> QDialog* {
                const std::string_view c(caption);
                if (c == "Setup Channels") return channelsDlg_;
                if (c == "Microfluidic") return samplingDlg_;
                if (c == "Hi Voltage Setup") return hvDlg_;
                if (c == "Pretreatment") return preDlg_;
                if (c == "RDE Setup") return rdeDlg_;
                return nullptr;
            }()) {
            dialogs_.push_back(accessory);
            continue;
        }
        if (std::string_view(caption) == "Standard Curve Setup") {
            // The base is passed as a function, so it can be asked for at the time of use; without
            // the analysis commands it is an empty string.
            dialogs_.push_back(new TSCdlg(
                [this] { return analysis_ ? analysis_->standardCurveBase() : std::string(); }, this));
            continue;
        }
        if (std::string_view(caption) == "Send Message") {
            dialogs_.push_back(scripts_->sendMessageDialog());
            continue;
        }
        if (std::string_view(caption) == "Pause") {
            dialogs_.push_back(scripts_->pauseDialog());
            continue;
        }
        if (std::string_view(caption) == "Script Editor") {
            dialogs_.push_back(scripts_->editor());
            continue;
        }
        if (std::string_view(caption) == "Enter new text:") {
            enterTextDlg_ = new TEnterTextDlg(this);
            dialogs_.push_back(enterTextDlg_);
            continue;
        }
        // Reached only by captions that found no dialog above. The object name is the caption
        // without spaces and colons, so "Hi Voltage Setup" becomes "HiVoltageSetup".
        auto* dialog = new QDialog(this);
        dialog->setWindowTitle(QString::fromUtf8(caption));
        dialog->setObjectName(
            QString::fromUtf8(caption).trimmed().remove(QLatin1Char(' ')).remove(QLatin1Char(':')));
        dialogs_.push_back(dialog);
    }
}

// Compares the window's present title, so a dialog that changes its title is no longer found under
// its caption. Gives null when nothing matches or when the dialogs have not been created.
QDialog* TMainform::longLivedDialog(const QString& caption) const {
    for (QDialog* dialog : dialogs_)
        if (dialog->windowTitle() == caption) return dialog;
    return nullptr;
}

// Object names are the keys that tie the menus, the toolbar and the command objects together. The
// search covers all children of the window and gives null for an unknown name.
QAction* TMainform::action(const QString& name) const { return findChild<QAction*>(name); }

// The menu items and tool buttons built here all come through this method, which makes them
// CommandActions and children of the window; the check for idle items in FormCreate() rests on
// both.
QAction* TMainform::makeAction(const QString& name, const QString& caption, const QKeySequence& shortcut) {
    auto* a = new CommandAction(caption, this);
    a->setObjectName(name);
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    return a;
}

void TMainform::buildCentralArea() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    separator_ = new QFrame(central);
    separator_->setFrameShape(QFrame::Panel);
    separator_->setFrameShadow(QFrame::Sunken);
    separator_->setFixedHeight(2);
    column->addWidget(separator_);

    tabs_ = new QTabBar(central);
    tabs_->setObjectName(QStringLiteral("TabSet1"));
    tabs_->setExpanding(false);
    tabs_->setDocumentMode(true);
    tabs_->hide();  // shown once it has a tab
    tabs_->setContextMenuPolicy(Qt::CustomContextMenu);
    tabMenu_ = new QMenu(tabs_);
    // These two are found and connected by name in FormCreate(), like the items of the menu bar.
    tabMenu_->addAction(makeAction(QStringLiteral("Delete1"), QStringLiteral("Delete")));
    tabMenu_->addAction(makeAction(QStringLiteral("Copyto1"), QStringLiteral("Copy to")));
    connect(tabs_, &QTabBar::customContextMenuRequested, this,
            [this](const QPoint& at) { tabMenu_->popup(tabs_->mapToGlobal(at)); });
    column->addWidget(tabs_);

    // The chart fills the window; the instrument log pane lies over it in the same cell.
    auto* chartArea = new QWidget(central);
    auto* stack = new QGridLayout(chartArea);
    stack->setContentsMargins(0, 0, 0, 0);
    chart_ = std::make_unique<ChartContent>();
    chartView_ = new ChartView(chartArea);
    chartView_->setObjectName(QStringLiteral("Chart1"));
    // The window keeps ownership of the content and the view gets a bare pointer. Whoever replaces
    // chart_ therefore has to call setchart(), so that the view is attached to the new content.
    chartView_->setContent(chart_.get());
    stack->addWidget(chartView_, 0, 0);
    memo2_ = new QPlainTextEdit(chartArea);
    memo2_->setObjectName(QStringLiteral("Memo2"));
    memo2_->setReadOnly(true);
    memo2_->setPlainText(QStringLiteral("Memo2"));
    // A day-long run with the pane open must not grow the pane without bound.
    memo2_->setMaximumBlockCount(50000);
    memo2_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    memo2_->hide();
    // Same grid cell as the chart, so showing the pane covers the chart without changing its size.
    stack->addWidget(memo2_, 0, 0);
    column->addWidget(chartArea, 1);

    logWindow_ = new QPlainTextEdit(central);
    logWindow_->setObjectName(QStringLiteral("LogWindow"));
    logWindow_->setFixedHeight(59);
    logWindow_->hide();
    column->addWidget(logWindow_);

    setCentralWidget(central);
}

// Items without a connect() here, such as Open1 or Save1, get their command by object name in
// FormCreate(). An item that gets none there is shown disabled.
void TMainform::buildMenus() {
    QMenuBar* bar = menuBar();

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    QAction* newProject =
        addItem(file, makeAction(QStringLiteral("NewProject1"), QStringLiteral("&New Project")));
    connect(newProject, &QAction::triggered, this, &TMainform::NewProjectClick);
    file->addAction(makeAction(QStringLiteral("NewScript1"), QStringLiteral("New Script")));
    file->addAction(makeAction(QStringLiteral("Open1"), QStringLiteral("&Open"), Qt::Key_F3));
    file->addAction(makeAction(QStringLiteral("Save1"), QStringLiteral("&Save"), Qt::Key_F2));
    file->addAction(makeAction(QStringLiteral("SaveAs1"), QStringLiteral("Save &As")));
    file->addAction(makeAction(QStringLiteral("SaveProject1"), QStringLiteral("Sa&ve Project")));
    file->addAction(makeAction(QStringLiteral("SaveProjectAs1"), QStringLiteral("Sav&e Project As")));
    file->addSeparator();
    file->addAction(makeAction(QStringLiteral("Export1"), QStringLiteral("Export")));
    file->addAction(makeAction(QStringLiteral("Report1"), QStringLiteral("Report...")));
    file->addAction(makeAction(QStringLiteral("Print1"), QStringLiteral("Print")));
    file->addAction(makeAction(QStringLiteral("PrinterSetup1"), QStringLiteral("Printer setup")));
    file->addSeparator();
    QAction* exit = addItem(file, makeAction(QStringLiteral("Exit1"), QStringLiteral("E&xit")));
    connect(exit, &QAction::triggered, this, &TMainform::ExitClick);

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    QAction* toolBars = addItem(view, makeAction(QStringLiteral("ToolBars1"), QStringLiteral("ToolBars")));
    QAction* statusBarItem =
        addItem(view, makeAction(QStringLiteral("StatusBar1"), QStringLiteral("StatusBar")));
    QAction* logWindow =
        addItem(view, makeAction(QStringLiteral("LogWindow1"), QStringLiteral("&LogWindow")));
    for (QAction* a : {toolBars, statusBarItem, logWindow}) a->setCheckable(true);
    toolBars->setChecked(true);
    statusBarItem->setChecked(true);
    // triggered is used rather than toggled because it fires when the user picks the item, not on
    // setChecked(); code can set the tick without running the handler.
    connect(toolBars, &QAction::triggered, this, &TMainform::ToolBarsClick);
    connect(statusBarItem, &QAction::triggered, this, &TMainform::StatusBarClick);
    connect(logWindow, &QAction::triggered, this, &TMainform::StatusBarClick);
    view->addSeparator();
    QAction* fit =
        addItem(view, makeAction(QStringLiteral("FitScreen1"), QStringLiteral("Fit Screen"), Qt::Key_F7));
    connect(fit, &QAction::triggered, this, &TMainform::FitScreenClick);
    QAction* undoFit =
        addItem(view, makeAction(QStringLiteral("UndoFit1"), QStringLiteral("Undo Fit"), Qt::Key_F8));
    connect(undoFit, &QAction::triggered, this, &TMainform::UndoFitClick);
    QAction* graphic = addItem(
        view, makeAction(QStringLiteral("GraphicOptions1"), QStringLiteral("Graphic Options"), Qt::Key_F6));
    connect(graphic, &QAction::triggered, this, &TMainform::GraphicOptionsClick);
    QAction* colorEach =
        addItem(view, makeAction(QStringLiteral("ColorEachLine1"), QStringLiteral("Color Each line")));
    colorEach->setCheckable(true);
    colorEach->setChecked(true);
    connect(colorEach, &QAction::triggered, this, &TMainform::ColorEachLineClick);
    QAction* selectAll = addItem(view, makeAction(QStringLiteral("SelectAll1"), QStringLiteral("Select &All"),
                                                  QKeySequence(Qt::CTRL | Qt::Key_A)));
    connect(selectAll, &QAction::triggered, this, &TMainform::SelectAllClick);
    QAction* deselect = addItem(view, makeAction(QStringLiteral("DeSelect1"), QStringLiteral("D&e-Select"),
                                                 QKeySequence(Qt::CTRL | Qt::Key_E)));
    connect(deselect, &QAction::triggered, this, &TMainform::DeSelectClick);

    experimentMenu_ = bar->addMenu(QStringLiteral("E&xperiment"));
    experimentMenu_->setObjectName(QStringLiteral("Experiment1"));
    QAction* run =
        addItem(experimentMenu_, makeAction(QStringLiteral("Run1"), QStringLiteral("Run"), Qt::Key_F9));
    connect(run, &QAction::triggered, this, &TMainform::Do1Click);
    QAction* stop =
        addItem(experimentMenu_, makeAction(QStringLiteral("Stop1"), QStringLiteral("Stop"), Qt::Key_F10));
    connect(stop, &QAction::triggered, this, &TMainform::Stop1Click);
    experimentMenu_->addAction(makeAction(QStringLiteral("RunScript1"), QStringLiteral("Run Script")));
    experimentMenu_->addAction(makeAction(QStringLiteral("StopScript1"), QStringLiteral("Stop Script")));
    experimentMenu_->addSeparator();
    QAction* setup =
        addItem(experimentMenu_, makeAction(QStringLiteral("Setup1"), QStringLiteral("&Setup"), Qt::Key_F5));
    connect(setup, &QAction::triggered, this, &TMainform::SetupClick);
    experimentMenu_->addAction(makeAction(QStringLiteral("EditScript1"), QStringLiteral("Edit Script")));
    QAction* options = addItem(
        experimentMenu_, makeAction(QStringLiteral("AdvancedOptions1"), QStringLiteral("Advanced &Options")));
    connect(options, &QAction::triggered, this, &TMainform::AdvancedOptionsClick);
    experimentMenu_->addSeparator();
    QAction* channels = addItem(
        experimentMenu_, makeAction(QStringLiteral("SetupChannels1"), QStringLiteral("Setup &Channels")));
    channels->setCheckable(true);
    connect(channels, &QAction::triggered, this, &TMainform::SetupChannelsClick);
    QAction* hv =
        addItem(experimentMenu_, makeAction(QStringLiteral("HVSetup1"), QStringLiteral("HV Setup")));
    connect(hv, &QAction::triggered, this, &TMainform::HVSetupClick);
    QAction* rde =
        addItem(experimentMenu_, makeAction(QStringLiteral("RDESetup1"), QStringLiteral("RDE Setup")));
    connect(rde, &QAction::triggered, this, &TMainform::RDESetupClick);
    QAction* selectWE =
        addItem(experimentMenu_, makeAction(QStringLiteral("SelectWE1"), QStringLiteral("Select WE")));
    connect(selectWE, &QAction::triggered, this, &TMainform::SelectWEClick);
    // The four model items start disabled; UpdateMenu enables those of the configured model.
    for (QAction* a :
         {channels, action(QStringLiteral("HVSetup1")), action(QStringLiteral("RDESetup1")), selectWE})
        a->setEnabled(false);

    QMenu* process = bar->addMenu(QStringLiteral("&Process"));
    process->addAction(makeAction(QStringLiteral("Smooth1"), QStringLiteral("Smooth")));
    process->addAction(makeAction(QStringLiteral("Differential1"), QStringLiteral("Differential")));
    process->addAction(makeAction(QStringLiteral("Integral1"), QStringLiteral("Integral")));
    process->addSeparator();
    process->addAction(makeAction(QStringLiteral("FindPeak1"), QStringLiteral("Find &Peak")));
    process->addAction(makeAction(QStringLiteral("AutoFindPeak1"), QStringLiteral("Auto Find Peak")));
    process->addAction(makeAction(QStringLiteral("RemovePeak1"), QStringLiteral("Remove Peak")));
    process->addAction(makeAction(QStringLiteral("TafelFit1"), QStringLiteral("Tafel Fit")));
    process->addSeparator();
    addItem(process, makeAction(QStringLiteral("AddLines1"), QStringLiteral("&Add Lines")))
        ->setCheckable(true);

    QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
    QAction* calibration =
        addItem(tools, makeAction(QStringLiteral("Calibration1"), QStringLiteral("&Calibration")));
    connect(calibration, &QAction::triggered, this, &TMainform::CalibrationClick);
    tools->addAction(makeAction(QStringLiteral("StandardCurve1"), QStringLiteral("Standard Curve")));
    tools->addAction(makeAction(QStringLiteral("SelfTest1"), QStringLiteral("Self Test")));
    // Only where the simulated instrument may be the one attached.
    QAction* simulated = addItem(
        tools, makeAction(QStringLiteral("SimulatedInstrument1"), QStringLiteral("Simulated Instrument...")));
    simulated->setVisible(options_.settings.link != InstrumentLink::Usb);
    connect(simulated, &QAction::triggered, this, &TMainform::SimulatedInstrumentClick);
    // The hidden Log item: on the window itself, so that its shortcut works without a visible entry.
    QAction* log = makeAction(QStringLiteral("Log1"), QStringLiteral("Log"),
                              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_D));
    log->setShortcutContext(Qt::WindowShortcut);
    // Held by no menu or tool bar, so its single handler is enough for hasCommand() to give true
    // (1 listener against 0 holders) and the shortcut stays enabled.
    addAction(log);
    connect(log, &QAction::triggered, this, &TMainform::LogClick);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    QAction* manual =
        addItem(help, makeAction(QStringLiteral("Manual1"), QStringLiteral("Manual"), Qt::Key_F1));
    connect(manual, &QAction::triggered, this, &TMainform::ManualClick);
    QAction* home = addItem(help, makeAction(QStringLiteral("HomePage1"), QStringLiteral("Zelt Home Page")));
    connect(home, &QAction::triggered, this, &TMainform::HomePageClick);
    // An item disabled here for want of an address stays so: the check in FormCreate() only
    // disables, and UpdateMenu() enables nothing but the four model items.
    home->setEnabled(!options_.settings.homePageUrl.empty());
    QAction* upgrade =
        addItem(help, makeAction(QStringLiteral("OnlineUpgrade1"), QStringLiteral("Online Upgrade")));
    connect(upgrade, &QAction::triggered, this, &TMainform::OnlineUpgradeClick);
    upgrade->setEnabled(!options_.settings.upgradeUrl.empty());
    help->addSeparator();
    QAction* about = addItem(help, makeAction(QStringLiteral("About1"), QStringLiteral("&About")));
    connect(about, &QAction::triggered, this, &TMainform::showAboutBox);
}

void TMainform::buildToolBar() {
    toolbar_ = addToolBar(QStringLiteral("ToolBar1"));
    toolbar_->setObjectName(QStringLiteral("ToolBar1"));
    toolbar_->setMovable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const QStyle* s = style();
    const QColor ink = palette().color(QPalette::ButtonText);
    auto button = [&](const QString& name, const QString& caption, const QString& hint, const QIcon& icon) {
        QAction* a = makeAction(name, caption);
        a->setToolTip(hint);
        a->setStatusTip(hint);
        a->setIcon(icon);
        toolbar_->addAction(a);
        return a;
    };
    auto standard = [&](QStyle::StandardPixmap pixmap) { return s->standardIcon(pixmap); };
    auto drawn = [&](ToolbarPicture picture) { return toolbarIcon(picture, ink); };
    QAction* newProject = button(QStringLiteral("NewProjectButton"), QStringLiteral("New"),
                                 QStringLiteral("New Project"), standard(QStyle::SP_FileIcon));
    connect(newProject, &QAction::triggered, this, &TMainform::NewProjectClick);
    button(QStringLiteral("OpenButton"), QStringLiteral("Open"), QStringLiteral("Open"),
           standard(QStyle::SP_DialogOpenButton));
    button(QStringLiteral("SaveButton"), QStringLiteral("Save"), QStringLiteral("Save"),
           standard(QStyle::SP_DialogSaveButton));
    toolbar_->addSeparator();
    button(QStringLiteral("PrintButton"), QStringLiteral("Print"), QStringLiteral("Print"),
           drawn(ToolbarPicture::Print));
    toolbar_->addSeparator();
    setupButton_ =
        button(QStringLiteral("SetupButton"), QStringLiteral("Setup"),
               QStringLiteral("Setup Experiment Parameters"), standard(QStyle::SP_FileDialogDetailedView));
    connect(setupButton_, &QAction::triggered, this, &TMainform::SetupClick);
    runButton_ = button(QStringLiteral("RunButton"), kRunCaption, QStringLiteral("Start Experiment"),
                        standard(QStyle::SP_MediaPlay));
    connect(runButton_, &QAction::triggered, this, &TMainform::RunClick);
    cellButton_ = button(QStringLiteral("CellButton"), QStringLiteral("Cell"), QStringLiteral("Cell On/Off"),
                         drawn(ToolbarPicture::Cell));
    cellButton_->setCheckable(true);  // down = real cell, up = internal dummy cell
    // Connected to toggled, so it also runs when setCellButtonDown() moves the button, not just on
    // a click.
    connect(cellButton_, &QAction::toggled, this, &TMainform::cellButtonChanged);
    // The button and the technique window's "Dummy" box show the same choice at all times.
    connect(cellButton_, &QAction::toggled, this, [this](bool realCell) {
        resultPath_->showCell(realCell);
        // The two choices are opposites: button down means real cell, box ticked means dummy.
        // Equal states are therefore the mismatch: with the button down (true) and the box still
        // ticked (true), the box is cleared. Once they differ nothing more is set, which ends the
        // exchange of signals between them.
        if (technique_ && technique_->BDummy->isChecked() == realCell)
            technique_->BDummy->setChecked(!realCell);
    });
    toolbar_->addSeparator();
    button(QStringLiteral("AutoPeakButton"), QStringLiteral("Peaks"), QStringLiteral("Auto Fine peak"),
           drawn(ToolbarPicture::AutoPeak));
    QAction* addLines =
        button(QStringLiteral("AddLinesButton"), QStringLiteral("Add"),
               QStringLiteral("Add lines in current  chart to another"), drawn(ToolbarPicture::AddLines));
    addLines->setCheckable(true);
    button(QStringLiteral("RemovePeakButton"), QStringLiteral("Remove"), QStringLiteral("Remove last peak"),
           drawn(ToolbarPicture::RemovePeak));
    toolbar_->addSeparator();
    QAction* manual = button(QStringLiteral("ManualButton"), QStringLiteral("Help"), QStringLiteral("Manual"),
                             standard(QStyle::SP_DialogHelpButton));
    connect(manual, &QAction::triggered, this, &TMainform::ManualClick);
    // The last button has no command.
    button(QStringLiteral("SpareButton"), QString(), QString(), QIcon())->setEnabled(false);
}

void TMainform::buildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(true);
    // The least widths; a panel grows to its text so a read-out is never cut (see setStatusText).
    const int widths[4] = {80, 120, 140, 50};
    const char* texts[4] = {"E=", "I=", "", ""};
    for (int i = 0; i < 4; ++i) {
        auto* panel = new QLabel(QString::fromUtf8(texts[i]), bar);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        panel->setMinimumWidth(widths[i]);
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setAlignment((i == 2 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        panels_[static_cast<std::size_t>(i)] = panel;
        bar->addWidget(panel);
    }
    // Beside the read-outs, never over them: a temporary status message would hide the panels.
    journalPanel_ = new QLabel(bar);
    journalPanel_->setObjectName(QStringLiteral("JournalPanel"));
    journalPanel_->hide();
    bar->addPermanentWidget(journalPanel_);
    overloadPanel_ = new QLabel(bar);
    overloadPanel_->setObjectName(QStringLiteral("OverloadPanel"));
    overloadPanel_->hide();
    bar->addPermanentWidget(overloadPanel_);
    resultPath_->buildPanels();
}

// Has to be called after TechniqueReady or ScriptMode changes, since nothing here watches them;
// createexp() sets the first without calling it. Visibility follows those two flags both ways,
// while the model's items are only ever switched on.
void TMainform::UpdateMenu() {
    experimentMenu_->menuAction()->setVisible(TechniqueReady);
    for (QAction* a : {setupButton_, runButton_, cellButton_})
        if (a) a->setVisible(TechniqueReady);
    for (const char* name : {"RunScript1", "StopScript1", "EditScript1"})
        action(QString::fromUtf8(name))->setVisible(ScriptMode);
    const ModelMenus m = menusForModel(InstrumentModel);
    const auto enable = [this](const char* name) {
        auto* a = dynamic_cast<CommandAction*>(action(QString::fromLatin1(name)));
        // A model item without a handler stays disabled even if the model has the feature. At the
        // first call from FormCreate() these items are already connected, because buildMenus()
        // does that itself.
        if (a && a->hasCommand()) a->setEnabled(true);
    };
    if (m.selectWE) enable("SelectWE1");
    if (m.setupChannels) enable("SetupChannels1");
    if (m.rdeSetup) enable("RDESetup1");
    if (m.hvSetup) enable("HVSetup1");
}

// --- Instrument -----------------------------------------------------------------------------------------

void TMainform::createInstrument() {
    uqor_ = new Tuqor(transport_, this);
    // Both hooks are set before initdevice(), so that an attach reported while the device is being
    // opened reaches the About box and the status bar.
    uqor_->OnAttach = [this] { uqorAttach(); };
    uqor_->OnDetach = [this] { uqorDetach(); };
    initdevice();
}

void TMainform::showAboutBox() {
    about_->closeTimer()->stop();
    // The first call, at start-up, creates the instrument before the box is run, so the connection
    // text is already set when the box appears. Later calls from the Help menu find uqor_ in place
    // and just show the box.
    if (!uqor_) createInstrument();
    prompts().modal("About", [this] { return about_->exec() == QDialog::Accepted; });
}

// Runs at start-up, after a saved calibration and at each switch of the log pane. The pane's state
// decides whether the device gets a log sink at all: with the pane hidden the sink is disabled and
// the device is given a null pointer.
void TMainform::initdevice() {
    if (!uqor_) return;
    // isHidden() reads the pane's own state. isVisible() would also be false while the main window
    // itself is not on screen, as during start-up.
    const bool paneShown = !memo2_->isHidden();
    sink_.setEnabled(paneShown);
    DeviceConfig config;
    config.model = InstrumentModel;
    config.serial = InstrumentSerial;
    config.programFolder = ProgramFolder;
    config.userFolder = options_.userFolder;
    config.logSinkIfShown = paneShown ? &sink_ : nullptr;
    config.wait = options_.wait;
    const InitDeviceResult result = halvex::initdevice(*uqor_, config);
    // Kept for CalibrationClick(), which saves the edited lines to this path.
    calibrationWritePath_ = result.calibrationWritePath;
    // When no lines were read the dialog keeps the ones it has, rather than being emptied.
    if (result.linesRead) caldlg_->setLines(result.lines);
}

void TMainform::uqorAttach() {
    // Set again before the serial number is asked for, at each attach.
    uqor_->model = InstrumentModel;
    const std::uint32_t serial = uqor_->getserial();
    about_->setConnectionText(QString::number(serial) + QStringLiteral(" Attached"));
    resultPath_->showAttached(serial);
    // For models with such a level, the value held in uqor_ is sent again at each attach, so the
    // device gets it after being unplugged and plugged in as well.
    if (modelHasOverCurrentLevel(InstrumentModel)) uqor_->setOCR(uqor_->ocrLevel);
}

void TMainform::uqorDetach() {
    about_->setConnectionText(QStringLiteral("Not conneted"));
    resultPath_->showDetached();
}

void TMainform::drainLog() {
    // Takes all waiting lines at once. Several queued calls may stand behind one another, so a
    // later one can find nothing left and returns without adding an empty paragraph.
    std::vector<std::string> lines = sink_.take();
    if (lines.empty()) return;
    QString text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += QLatin1Char('\n');
        text += qs(lines[i]);
    }
    memo2_->appendPlainText(text);
}

// The device is told first and StirrerOn is flipped afterwards, so the commands are chosen from
// the old state. The flip happens for other models and without an instrument too. The pretreatment
// dialog is given a pointer to this same byte, so both see one state.
void TMainform::toggleStirrer() {
    if (uqor_) {
        if (InstrumentModel == 13) {
            // The remote stirrer takes a pulse: it changes state on each one.
            uqor_->USBCMD(194);
            // A wait function from the options takes the place of the sleep; otherwise the user
            // interface stands still for the 100 ms between the two commands.
            if (options_.wait)
                options_.wait(100);
            else
                QThread::msleep(100);
            uqor_->USBCMD(195);
        } else if (InstrumentModel == 15) {
            // This model is given the state itself: with StirrerOn at 0 it gets 194 and the flag
            // becomes 1, and the next call sends 195 and returns the flag to 0.
            uqor_->USBCMD(StirrerOn == 1 ? 195 : 194);
        }
    }
    StirrerOn = static_cast<std::uint8_t>(1 - StirrerOn);
}

void TMainform::selectWorkElectrode(int electrode) {
    // A number without a command, or a missing instrument, sends nothing and gives no message.
    if (const auto command = workElectrodeCommand(electrode); command && uqor_) uqor_->USBCMD(*command);
}

// --- Menu handlers ----------------------------------------------------------------------------------------

void TMainform::ExitClick() { close(); }

void TMainform::ToolBarsClick() { toolbar_->setVisible(action(QStringLiteral("ToolBars1"))->isChecked()); }

// Serves both the status bar item and the log window item. It hides both parts and then shows
// those whose item is ticked, so it does not need to know which one was picked.
void TMainform::StatusBarClick() {
    logWindow_->hide();
    statusBar()->hide();
    if (action(QStringLiteral("StatusBar1"))->isChecked()) statusBar()->show();
    if (action(QStringLiteral("LogWindow1"))->isChecked()) logWindow_->show();
}

void TMainform::SelectWEClick() {
    const auto answer = prompts().input({"Input Box", "Input Work Electrode number(1 or 2)", ""});
    // Cancelling ends silently. An answer that is not a whole number, such as "1.5" or an empty
    // one, is reported with the text as typed.
    if (!answer) return;
    bool ok = false;
    const int electrode = qs(*answer).trimmed().toInt(&ok);
    if (!ok) {
        showMessage("'" + *answer + "' is not a valid integer value");
        return;
    }
    selectWorkElectrode(electrode);
}

void TMainform::SetupChannelsClick() {
    QAction* item = action(QStringLiteral("SetupChannels1"));
    if (!channelsDlg_) createLongLivedDialogs();
    // The item is checkable and has already changed its tick when this runs, so the window simply
    // follows the tick. Closing the window clears the tick through the signal connected in
    // createAccessoryDialogs().
    channelsDlg_->setVisible(item->isChecked());
}

void TMainform::HVSetupClick() {
    // Without a technique window there is nothing to set up for, and the command does nothing.
    if (!technique_) return;
    if (!hvDlg_) createLongLivedDialogs();
    hvDlg_->show();
    hvDlg_->raise();
}

void TMainform::RDESetupClick() {
    if (!technique_) return;
    if (!rdeDlg_) createLongLivedDialogs();
    rdeDlg_->show();
    rdeDlg_->raise();
}

AccessoryLinks TMainform::accessoryLinks() {
    AccessoryLinks links;
    // The pointer is copied into the dialog's links when the dialog is made, so the instrument has
    // to exist by then; createAccessoryDialogs() checks for that.
    links.uqor = uqor_;
    links.model = InstrumentModel;
    links.wait = options_.wait;
    // The technique window of the moment: it is replaced with every technique chosen.
    links.startRun = [this] {
        if (!technique_) return;
        // The same order as in RunClick(): the result path is told before the start, so that it
        // can prepare for a run that goes straight to the main chart.
        resultPath_->aboutToStart();
        technique_->StartbtnClick();
    };
    links.stopRun = [this] {
        if (technique_) technique_->StopClick();
    };
    return links;
}

void TMainform::createAccessoryDialogs() {
    // Made once, and not before there is an instrument. Callers must therefore expect the dialog
    // pointers to be null still after createLongLivedDialogs().
    if (hvDlg_ || !uqor_) return;
    channelsDlg_ = new TSetupChannels(this);
    connect(channelsDlg_, &TSetupChannels::applied, this, [this] { clearSelectedSeries(); });
    connect(channelsDlg_, &TSetupChannels::closed, this,
            [this] { action(QStringLiteral("SetupChannels1"))->setChecked(false); });
    samplingDlg_ = new TSamplingdlg(accessoryLinks(), this);
    hvDlg_ = new THVsetup(accessoryLinks(), this);
    PretreatmentSequence::Context context;
    // These functions look at the window's state when the sequence asks, not now; that is why they
    // capture the window and test technique_ and rdeDlg_ each time. The technique window may have
    // been replaced in between.
    context.dummy = [this] { return technique_ && technique_->BDummy->isChecked(); };
    context.initchannel = [this] {
        if (technique_) initchannel(*technique_);
    };
    context.channelModes = [this] { return channelModes(); };
    context.rdeAuto = [this] {
        // The tick alone is not enough: on a model whose RDE item is disabled the automatic
        // setting counts as off.
        return rdeDlg_ && rdeDlg_->auto1->isChecked() && action(QStringLiteral("RDESetup1"))->isEnabled();
    };
    context.rdeLevel = [this] { return rdeDlg_ ? rdeDlg_->rdeLevel() : 0.0; };
    context.stirrerOn = &StirrerOn;
    preDlg_ = new TPredlg(accessoryLinks(), std::move(context), this);
    // Closing the pretreatment window unticks the box that showed it.
    connect(preDlg_, &TPredlg::closedByUser, this, [this] {
        if (auto* pretreat =
                technique_ ? technique_->findChild<QCheckBox*>(QStringLiteral("Pretreat")) : nullptr)
            pretreat->setChecked(false);
    });
    rdeDlg_ = new TRDEsetup(accessoryLinks(), this);
    // The dialogs have just been made with their own idea of a second; this hands them the length
    // worked out in the constructor or set since.
    setAccessorySecondMs(accessorySecondMs_);
}

void TMainform::setAccessorySecondMs(int milliseconds) {
    // Stored even while the dialogs do not exist, because createAccessoryDialogs() passes the
    // stored value on when it makes them.
    accessorySecondMs_ = milliseconds;
    for (TAccessoryDlg* dialog :
         std::initializer_list<TAccessoryDlg*>{hvDlg_, samplingDlg_, rdeDlg_, preDlg_})
        if (dialog) dialog->setSecondMs(milliseconds);
}

bool TMainform::highVoltageMenuEnabled() const {
    const QAction* item = action(QStringLiteral("HVSetup1"));
    return item && item->isEnabled();
}

// Needs three things: the dialog exists, its automatic setting is on, and the model has the HV
// item enabled. A tick left in the dialog has no effect on other models.
bool TMainform::highVoltageAutoOn() const { return hvDlg_ && hvDlg_->autoOn() && highVoltageMenuEnabled(); }

double TMainform::highVoltageSeparateVolts() const {
    // Until the dialog has been made its default of 600 applies.
    if (!hvDlg_) return 600;
    // A separation voltage that is no integer is reported and none is applied.
    return hvDlg_->separateVolts().value_or(0);
}

void TMainform::pretreatBoxChanged(const QRect& windowFrame, bool ticked) {
    if (!preDlg_) createLongLivedDialogs();
    if (!preDlg_) return;
    // With the high voltage item enabled the box belongs to the sampling window, otherwise to the
    // pretreatment window. The choice is the same for ticking and clearing, so the window that was
    // shown is the one that gets hidden.
    TAccessoryDlg* dialog = highVoltageMenuEnabled() ? static_cast<TAccessoryDlg*>(samplingDlg_)
                                                     : static_cast<TAccessoryDlg*>(preDlg_);
    if (!ticked) {
        dialog->hide();
        return;
    }
    // Placed once shown: only a shown window knows the width of its frame.
    dialog->show();
    dialog->placeBeside(windowFrame);
    dialog->raise();
}

void TMainform::highVoltageBoxChanged(const QRect& windowFrame, bool ticked) {
    // The second test below is needed because the call creates no accessory dialogs while there is
    // no instrument.
    if (!samplingDlg_) createLongLivedDialogs();
    if (!samplingDlg_) return;
    if (!ticked) {
        samplingDlg_->hide();
        return;
    }
    samplingDlg_->show();
    samplingDlg_->placeBeside(windowFrame);
    samplingDlg_->raise();
}

void TMainform::AdvancedOptionsClick() { showOptions(); }

bool TMainform::showOptions() {
    if (!optionDlg_) createLongLivedDialogs();
    return prompts().modal("Advanced Options ", [this] { return optionDlg_->exec() == QDialog::Accepted; });
}

void TMainform::mainChartZoom() { chartView_->requestRedraw(); }

int TMainform::mainLegendLastShown() const { return chartView_->legendLastShown(); }

void TMainform::deselectAll() {
    // Goes through the action instead of calling DeSelectClick(), so that other listeners of the
    // same action run as well.
    if (QAction* deselect = action(QStringLiteral("DeSelect1"))) deselect->trigger();
}

void TMainform::setRunButton(const QString& caption, int imageIndex) {
    runButton_->setText(caption);
    // Image 18 is the start picture; the running state shows the stop picture.
    runButton_->setIcon(
        style()->standardIcon(imageIndex == 18 ? QStyle::SP_MediaPlay : QStyle::SP_MediaStop));
}

void TMainform::setStatusText(int panel, const QString& text) {
    // A panel number outside the status bar's read-outs is ignored.
    if (panel < 0 || panel >= static_cast<int>(panels_.size())) return;
    QLabel* label = panels_[static_cast<std::size_t>(panel)];
    label->setText(text);
    // Grow to the text, never shrink back: a live read-out whose digits come and go would otherwise
    // make its neighbours jump at every tick.
    const int needed = label->sizeHint().width();
    if (needed > label->minimumWidth()) label->setMinimumWidth(needed);
}

// The change goes out through toggled, so the cell display and the technique window's dummy box
// follow without further calls.
void TMainform::setCellButtonDown(bool down) { cellButton_->setChecked(down); }

bool TMainform::colorEachLine() const {
    const QAction* each = action(QStringLiteral("ColorEachLine1"));
    // A missing item counts as ticked, the same state the item starts in.
    return !each || each->isChecked();
}

ChannelSetup TMainform::channelSetup() const {
    // Defaults are used until the channel dialog exists, so a run can start without the dialog
    // ever having been opened.
    return channelsDlg_ ? channelsDlg_->setup() : ChannelSetup::defaults();
}

void TMainform::initchannel(TDoexpbase& window) { halvex::initchannel(channelSetup(), window); }

std::array<ChannelMode, 8> TMainform::channelModes() const { return channelSetup().modes(); }

QColor TMainform::channelColor(int channel) const {
    // Channels 0 to 7 have a colour in the channel setup; any other number, 9 for example, takes
    // the general series colour for that number.
    if (channel < 0 || channel >= 8) return seriesColor(channel);
    if (!channelsDlg_) return ChannelSetup::defaults().channels[static_cast<std::size_t>(channel)].color;
    return channelsDlg_->frame(channel)->color();
}

// --- Main chart -------------------------------------------------------------------------------------------

void TMainform::bindChart() {
    // The view stays for the window's life; only its content is replaced (an opened file, Setup). So the
    // view's events are bound once here, and setchart re-attaches each new content.
    QCustomPlot* plot = chartView_->plot();
    plot->setCursor(Qt::CrossCursor);
    plot->setMouseTracking(true);
    // Two objects are watched for two kinds of event: eventFilter() takes the mouse from the plot
    // and the keys from the view around it.
    plot->installEventFilter(this);
    chartView_->installEventFilter(this);
    connect(plot, &QCustomPlot::plottableClick, this, &TMainform::plottableClicked);
    connect(plot, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent*) { chartDoubleClick(); });
    connect(chartView_, &ChartView::textClicked, this,
            [this](ChartTextId id, QMouseEvent*) { editTitle(id); });
    // The plot owns the overlay; overlay_ is a bare pointer. Its function is called when the
    // marker layer is painted, which is also what redrawOverlays() brings about.
    overlay_ = new ChartOverlay(*chartView_, [this](QPainter& painter) { drawOverlays(painter); });
    rubberBand_ = new QRubberBand(QRubberBand::Rectangle, plot);
}

// To be called whenever chart_ holds a new content. It attaches the view and gives the chart the
// keyboard focus, without which the keys handled in chartKey() would go elsewhere.
void TMainform::setchart() {
    chartexport::showAsMainChart(*chartView_, *chart_);
    chartView_->setFocusPolicy(Qt::StrongFocus);
    // The saved axes belong to the former content; kept, they would be written into the new chart
    // by the next undoZoom().
    preZoomAxes_.reset();
    chartView_->requestRedraw();
    chartView_->setFocus();
}

void TMainform::FitScreenClick() {
    // Read before the axes are made automatic, since after that the old limits are gone. The order
    // is left maximum, left minimum, bottom maximum, bottom minimum: axes of -0.01 to 0.01 and 0
    // to 1000 are kept as 0.01, -0.01, 1000, 0. One set is held, so a second fit replaces the
    // first.
    const ChartRange left = chart_->effectiveRange(ChartAxisId::Left);
    const ChartRange bottom = chart_->effectiveRange(ChartAxisId::Bottom);
    SavedRanges = {left.maximum, left.minimum, bottom.maximum, bottom.minimum};
    ChartContent::UpdateBlock block(*chart_);
    chart_->setAxisAutomatic(ChartAxisId::Left, true);
    chart_->setAxisAutomatic(ChartAxisId::Bottom, true);
}

void TMainform::UndoFitClick() {
    ChartContent::UpdateBlock block(*chart_);
    // The stored pairs have the maximum first and setAxisRange() takes the minimum first, hence
    // index 1 before 0 and 3 before 2. The axes come back with a set range even if they were
    // automatic before the fit.
    chart_->setAxisRange(ChartAxisId::Left, static_cast<double>(SavedRanges[1]),
                         static_cast<double>(SavedRanges[0]));
    chart_->setAxisRange(ChartAxisId::Bottom, static_cast<double>(SavedRanges[3]),
                         static_cast<double>(SavedRanges[2]));
}

TGraphicSetupDlg* TMainform::graphicSetupDialog() {
    // Made at first use and then kept; the fields are filled again by load() at each opening.
    if (!graphicDlg_) graphicDlg_ = new TGraphicSetupDlg(this);
    return graphicDlg_;
}

void TMainform::GraphicOptionsClick() {
    TGraphicSetupDlg* dialog = graphicSetupDialog();
    // Loading at each opening throws away edits that were cancelled last time and picks up changes
    // made to the chart elsewhere.
    dialog->load(*chart_);
    if (!prompts().modal("QOR Graphic Setup", [dialog] { return dialog->exec() == QDialog::Accepted; }))
        return;
    dialog->apply(*chart_);
    // The look is part of the chart, and so of its data file.
    DataSaved = false;
    chartView_->requestRedraw();
}

void TMainform::ColorEachLineClick(bool checked) {
    // Clearing the item means one colour for all lines, so that is when the colour is asked for.
    // Cancelling the question keeps the former colour, and the item stays clear.
    if (checked) return;
    const std::optional<QColor> chosen = options_.chooseLineColor ? options_.chooseLineColor(SingleLineColor)
                                                                  : chooseColor(SingleLineColor, this);
    if (chosen) SingleLineColor = *chosen;
}

void TMainform::showLegendedSeries() {
    const int count = chart_->seriesCount();
    // Without this return the clamp below would get an upper bound of -1 under its lower bound of
    // 0, which std::clamp does not allow.
    if (count == 0) return;
    const int first = std::clamp(chart_->legend().firstItem, 0, count - 1);
    // The legend's last entry can lie past the curves if some were removed since it was laid out.
    // With 30 curves, a first item of 10 and a last shown of 19, the curves 10 to 19 are made
    // visible and the others are left as they are.
    const int last = std::min(chartView_->legendLastShown(), count - 1);
    ChartContent::UpdateBlock block(*chart_);
    for (int i = first; i <= last; ++i) chart_->series(i).setVisible(true);
}

void TMainform::SelectAllClick() {
    // The legend's last entry is known only once it is laid out for the present curves.
    chartView_->redrawNow();
    showLegendedSeries();
}

void TMainform::DeSelectClick() {
    ChartContent::UpdateBlock block(*chart_);
    for (int i = 0; i < chart_->seriesCount(); ++i) chart_->series(i).setVisible(false);
}

void TMainform::pageLegend(int first) {
    // Hidden first, so that the curves shown afterwards are exactly the ones the legend lists.
    DeSelectClick();
    chart_->setLegendFirstItem(first);
    // The legend has to be laid out from its new first item before showLegendedSeries() asks for
    // the last one shown; without this redraw it would work with the former page.
    chartView_->redrawNow();
    showLegendedSeries();
}

void TMainform::seriesClicked(int series, qsizetype point, Qt::MouseButton button,
                              Qt::KeyboardModifiers modifiers) {
    // Ignores a number that no longer fits the chart, so that SelectedSeries is not set to a curve
    // that does not exist.
    if (series < 0 || series >= chart_->seriesCount()) return;
    peakDisplayMode = 0;
    SelectedSeries = series;
    SelectedSeriesIndex = series;
    {
        ChartContent::UpdateBlock block(*chart_);
        // The selected curve is marked by a pen of 3 against 2 for the others; chartDoubleClick()
        // puts all of them back to 2.
        for (int i = 0; i < chart_->seriesCount(); ++i) chart_->series(i).setPenWidth(i == series ? 3 : 2);
    }
    // A negative point, meaning none was found, becomes the first point.
    const auto index = static_cast<std::int32_t>(std::max<qsizetype>(0, point));
    // The mouse button and modifier keys decide which one of the three indexes moves; the curve
    // has been selected in any case, even when no index changes.
    switch (clickMark(button, modifiers)) {
        case PointMark::Cursor:
            CursorPoint = index;
            break;
        case PointMark::MarkerA:
            MarkerA = index;
            break;
        case PointMark::MarkerB:
            MarkerB = index;
            break;
        case PointMark::None:
            break;
    }
    chartView_->plot()->setCursor(Qt::UpArrowCursor);
    chartView_->requestRedraw();
}

void TMainform::plottableClicked(QCPAbstractPlottable* plottable, int dataIndex, QMouseEvent* event) {
    // The release that ends a double-click arrives here as a click too. Without this it would at
    // once select again the curve that chartDoubleClick() has just let go.
    if (suppressClick_) {
        suppressClick_ = false;
        return;
    }
    for (int i = 0; i < chart_->seriesCount(); ++i) {
        if (chartView_->curveOf(i) != plottable) continue;
        // The point nearest to the click: on a dense curve several segments pass within the click
        // tolerance, and the first of them need not hold the point under the mouse.
        const ChartSeries& series = chart_->series(i);
        const QPointF at = event->position();
        qsizetype point = -1;
        double best = std::numeric_limits<double>::infinity();
        // Compares squared distances in pixels, which gives the same order as the distances
        // themselves: offsets of 3 and 4 count as 25. A point that cannot be placed on the axes
        // and yields NaN fails the comparison and is passed over. If no point qualifies, the index
        // reported by the plot is used.
        for (qsizetype j = 0; j < series.count(); ++j) {
            const QPointF d = chartView_->seriesValueToPixel(i, QPointF(series.x(j), series.y(j))) - at;
            const double distance = QPointF::dotProduct(d, d);
            if (distance < best) {
                best = distance;
                point = j;
            }
        }
        seriesClicked(i, point >= 0 ? point : dataIndex, event->button(), event->modifiers());
        return;
    }
}

void TMainform::chartMouseMove(QMouseEvent* event) {
    if (SelectedSeries < 0 || SelectedSeries >= chart_->seriesCount()) return;
    const qsizetype point = chartView_->pointNear(SelectedSeries, event->position());
    // The pointer changes shape for each move, but the read-outs are written only near a point, so
    // the last values stay in the status bar when the mouse leaves the curve.
    chartView_->plot()->setCursor(point >= 0 ? Qt::UpArrowCursor : Qt::CrossCursor);
    if (point < 0) return;
    const ChartSeries& series = chart_->series(SelectedSeries);
    setStatusText(0, readoutX(series.x(point)));
    setStatusText(1, readoutY(series.y(point)));
}

// Undoes what clicks have set up: the selection, both markers, the peaks and the widened pen. With
// SelectedSeries at -1 drawOverlays() skips the cursor and the markers, so CursorPoint can keep
// its value unseen.
void TMainform::chartDoubleClick() {
    suppressClick_ = true;
    SelectedSeries = -1;
    MarkerA = 0;
    MarkerB = 0;
    if (analysis_) analysis_->clearPeaks();
    {
        ChartContent::UpdateBlock block(*chart_);
        for (int i = 0; i < chart_->seriesCount(); ++i) chart_->series(i).setPenWidth(2);
    }
    chartView_->plot()->setCursor(Qt::CrossCursor);
    chartView_->requestRedraw();
}

// The keys have two meanings. With a curve selected they move the cursor or a marker along it;
// with none they page the legend. Returning false lets the key go on to its usual handling.
bool TMainform::chartKey(int key, Qt::KeyboardModifiers modifiers) {
    if (SelectedSeries >= 0 && SelectedSeries < chart_->seriesCount()) {
        const int step = keyStep(key);
        if (step == 0) return false;
        const ChartSeries& series = chart_->series(SelectedSeries);
        std::int32_t* index = &CursorPoint;
        if (keyMark(modifiers) == PointMark::MarkerA)
            index = &MarkerA;
        else if (keyMark(modifiers) == PointMark::MarkerB)
            index = &MarkerB;
        *index = movedIndex(*index, step, series.count());
        // The read-outs follow the reading cursor even when the key moved a marker. The test
        // covers an empty curve and a cursor left over from a longer one.
        if (CursorPoint >= 0 && CursorPoint < series.count()) {
            setStatusText(0, readoutX(series.x(CursorPoint)));
            setStatusText(1, readoutY(series.y(CursorPoint)));
        }
        redrawOverlays();
        return true;
    }
    const std::optional<int> first =
        legendFirstAfterKey(key, chart_->legend().firstItem, chart_->seriesCount());
    if (!first) return false;
    pageLegend(*first);
    return true;
}

void TMainform::applyZoomIncrements() {
    ChartContent::UpdateBlock block(*chart_);
    for (ChartAxisId id : {ChartAxisId::Left, ChartAxisId::Bottom}) {
        // Reads the range in effect before the axis is changed, since an automatic axis has its
        // limits from the curves. The axis is then fixed to exactly those limits, and the label
        // increment is worked out from them. This applies after undoZoom() as well.
        const ChartRange shown = chart_->effectiveRange(id);
        chart_->editAxis(id, [&shown](ChartAxis& axis) {
            axis.automatic = false;
            axis.minimum = shown.minimum;
            axis.maximum = shown.maximum;
            axis.increment = zoomIncrement(shown.minimum, shown.maximum);
        });
    }
}

void TMainform::zoomTo(const QRect& pixels) {
    const QRect r = pixels.normalized();
    // Saved at the first zoom only. Zooming in three times and undoing once therefore returns to
    // the axes from before the first zoom, not to the second.
    if (!preZoomAxes_) {
        std::array<ChartAxis, kChartAxisCount> saved;
        for (int i = 0; i < kChartAxisCount; ++i)
            saved[static_cast<std::size_t>(i)] = chart_->axis(static_cast<ChartAxisId>(i));
        preZoomAxes_ = saved;
    }
    ChartContent::UpdateBlock block(*chart_);
    // Every axis, so that a curve on the right axis zooms with the others.
    for (int i = 0; i < kChartAxisCount; ++i) {
        const auto id = static_cast<ChartAxisId>(i);
        const QCPAxis* axis = chartView_->axisOf(id);
        // Pixel rows count downwards, so a vertical axis takes its first value at the bottom edge.
        // A drag from (100, 50) to (300, 250) gives the bottom axis the values at x 100 and 300,
        // and the left axis those at y 250 and 50.
        const double a = axis->pixelToCoord(isHorizontal(id) ? r.left() : r.bottom());
        const double b = axis->pixelToCoord(isHorizontal(id) ? r.right() : r.top());
        // An axis on which the two edges give no usable span is left as it is, rather than being
        // set to a range of zero or infinite width. The min and max on the next line also cover an
        // axis that runs backwards.
        if (!std::isfinite(a) || !std::isfinite(b) || a == b) continue;
        chart_->setAxisRange(id, std::min(a, b), std::max(a, b));
    }
    applyZoomIncrements();
}

void TMainform::undoZoom() {
    ChartContent::UpdateBlock block(*chart_);
    // Without a zoom to take back, the drag still fixes the left and bottom axes to what is shown,
    // through the call at the end.
    if (preZoomAxes_) {
        for (int i = 0; i < kChartAxisCount; ++i)
            chart_->setAxis(static_cast<ChartAxisId>(i), (*preZoomAxes_)[static_cast<std::size_t>(i)]);
        // Emptied so that the next zoom saves the axes as they are then.
        preZoomAxes_.reset();
    }
    applyZoomIncrements();
}

void TMainform::drawOverlays(QPainter& painter) {
    // Drawn even when no curve is selected, and first, so that the cursor and markers lie on top
    // of the peaks.
    if (analysis_) analysis_->drawOverlays(painter);
    if (SelectedSeries < 0 || SelectedSeries >= chart_->seriesCount()) return;
    const ChartSeries& series = chart_->series(SelectedSeries);
    const QRect area = chartView_->plotArea();
    // Gives no position for an index outside the curve, as after a shorter curve took its place,
    // or for a point the axes cannot show, such as a value of zero on a logarithmic one; the
    // caller then leaves that mark out.
    const auto pixelOf = [&](std::int32_t index) -> std::optional<QPointF> {
        if (index < 0 || index >= series.count()) return std::nullopt;
        const QPointF p =
            chartView_->seriesValueToPixel(SelectedSeries, QPointF(series.x(index), series.y(index)));
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return std::nullopt;
        return p;
    };
    // The reading cursor: a dashed vertical line through the point and a ring on it.
    if (const auto p = pixelOf(CursorPoint)) {
        painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1, Qt::DashLine));
        painter.drawLine(QPointF(p->x(), area.top()), QPointF(p->x(), area.bottom()));
        painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(*p, 5.0, 5.0);
    }
    // The analysis markers: a filled square with its letter, A and B in colours of their own.
    const struct {
        std::int32_t index;
        QColor color;
        const char* letter;
    } markers[] = {{MarkerA, QColor(0xC0, 0x10, 0x10), "A"}, {MarkerB, QColor(0x10, 0x40, 0xC0), "B"}};
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    for (const auto& marker : markers) {
        const auto p = pixelOf(marker.index);
        if (!p) continue;
        painter.setPen(QPen(marker.color, 1));
        painter.setBrush(marker.color);
        painter.drawRect(QRectF(p->x() - 3.5, p->y() - 3.5, 7.0, 7.0));
        painter.drawText(QPointF(p->x() + 6.0, p->y() - 6.0), QString::fromLatin1(marker.letter));
    }
}

void TMainform::redrawOverlays() {
    // The marker layer has its own buffer: a cursor move repaints it without drawing the curves again.
    chartView_->markerLayer()->replot();
}

void TMainform::editTitle(ChartTextId id) {
    if (!enterTextDlg_) createLongLivedDialogs();
    const ChartText& text = chart_->text(id);
    // Only the main title's words are the user's; the other titles are written by the program (the
    // run's parameter summary) and keep their words, but may be restyled.
    const bool editable = id == ChartTextId::Title;
    enterTextDlg_->setTitle(text.lines, TextStyle{text.font, text.color}, editable);
    if (!prompts().modal("Enter new text:", [this] { return enterTextDlg_->exec() == QDialog::Accepted; }))
        return;
    const QStringList lines = enterTextDlg_->lines();
    const TextStyle style = enterTextDlg_->style();
    chart_->editText(id, [&](ChartText& t) {
        // An emptied editor gives one empty line, which is stored as no lines at all.
        if (editable) t.lines = lines.size() == 1 && lines.front().isEmpty() ? QStringList() : lines;
        t.font = style.font;
        t.color = style.color;
    });
    DataSaved = false;
    chartView_->requestRedraw();
}

void TMainform::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The view may not exist yet when a resize arrives while the window is being built.
    if (chartView_) chartView_->requestRedraw();
}

// Only keys that chartKey() has used are swallowed. Mouse events are watched and passed on, so the
// plot still sees them and sends its own click signals, which plottableClicked() handles.
bool TMainform::eventFilter(QObject* watched, QEvent* event) {
    if (chartView_ && watched == chartView_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (chartKey(key->key(), key->modifiers())) return true;
    }
    if (chartView_ && watched == chartView_->plot()) {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                // A new press ends any suppression left from a double-click, so that the next real
                // click counts.
                suppressClick_ = false;
                // A drag counts only if it starts with the left button inside the plot area;
                // pressing on an axis or the legend and moving from there draws no rectangle.
                dragCandidate_ = mouse->button() == Qt::LeftButton &&
                                 chartView_->plotArea().contains(mouse->position().toPoint());
                dragging_ = false;
                dragStart_ = mouse->position().toPoint();
                break;
            }
            case QEvent::MouseMove: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                // In a move event the held buttons are in buttons(); button() is empty there.
                // Moves that belong to no drag go to the read-outs instead.
                if (dragCandidate_ && (mouse->buttons() & Qt::LeftButton)) {
                    // QCustomPlot's own click threshold: beyond it the press is a drag, not a click.
                    if (!dragging_ && (mouse->position().toPoint() - dragStart_).manhattanLength() > 3)
                        dragging_ = true;
                    // From (100, 100) a move to (102, 101) adds up to 3 and is still a click;
                    // (103, 101) makes 4 and starts the drag. Once started, it stays a drag even
                    // if the mouse returns to its start.
                    if (dragging_) {
                        rubberBand_->setGeometry(QRect(dragStart_, mouse->position().toPoint()).normalized());
                        rubberBand_->show();
                    }
                } else {
                    chartMouseMove(mouse);
                }
                break;
            }
            case QEvent::MouseButtonRelease: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                // A release without a drag is left to the plot's click handling. An end point
                // level with the start, or straight below it, counts as "any other direction" and
                // takes the zoom back.
                if (dragging_ && mouse->button() == Qt::LeftButton) {
                    rubberBand_->hide();
                    const QPoint end = mouse->position().toPoint();
                    // Down and to the right zooms in; any other direction takes the zoom back.
                    if (end.x() > dragStart_.x() && end.y() > dragStart_.y())
                        zoomTo(QRect(dragStart_, end));
                    else
                        undoZoom();
                }
                dragCandidate_ = dragging_ = false;
                break;
            }
            default:
                break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- Experiment launch ------------------------------------------------------------------------------------

bool TMainform::createexp(int index) {
    // The conditions are tested before a window is made: a known model, a technique that this
    // model allows, and an instrument to run it on. Each failure gives the same message and leaves
    // the current technique window alone.
    if (InstrumentModel > kHighestModel || !techniqueAllowed(InstrumentModel, index) || !uqor_) {
        showMessage(kNotSupported);
        return false;
    }
    // The new window is made before the old one goes, so that a technique without a window of its
    // own leaves the current one in place.
    TDoexpbase* window = options_.techniqueWindow(index, *uqor_, this, this);
    if (!window) {
        showMessage(kNotSupported);
        return false;
    }
    // The old window goes, and its run with it, before technique_ is set. Code that works on the
    // current technique has to read technique_ each time instead of keeping the pointer.
    delete technique_;
    technique_ = window;
    // The cell button keeps its state from one technique to the next, and the new window's dummy
    // box is set to match it.
    window->BDummy->setChecked(!cellButton_->isChecked());
    // The Run button is the run's state: "Stop!" from its start to its end, whatever started it (the
    // Run command, the window's own Start button, a script).
    ExperimentRun& run = window->run();
    // The emulated galvanostat times its stages itself: on the instrument's clock, which a fast
    // simulated instrument runs ahead of the wall.
    if (techniqueEntry(index)->family == TechniqueFamily::Emulated)
        run.setClock(instrumentClock(transport_, simulator_));
    run.journalSetup.folder = qs(options_.journalFolder);
    run.journalSetup.technique = index;
    // The chart the run draws into (the window's own while it is shown): its summary is the run's.
    run.journalSetup.chart = [this, window] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Writes the chart into memory in the data file's form; a window without a Chart1 of its
        // own falls back to the main chart.
        datafile::writeChart(window->Chart1 ? *window->Chart1 : *chart_, buffer);
        return bytes;
    };
    // A run the journal cannot follow is said at once, on standard error and in the status bar, and
    // goes on: the line stays until the next run starts with a journal that works.
    connect(&run, &ExperimentRun::preparing, this, [this] {
        journalPanel_->clear();
        journalPanel_->hide();
        overloadPanel_->clear();
        overloadPanel_->hide();
    });
    // A clipped current stays said until the next run starts.
    connect(&run, &ExperimentRun::overloaded, this, [this](const QString& message) {
        overloadPanel_->setText(message);
        overloadPanel_->show();
    });
    connect(&run, &ExperimentRun::journalFailed, this, [this](const QString& message) {
        const QString line = message + QStringLiteral("; the run goes on without its journal");
        qCWarning(halvexJournal, "%s", qPrintable(line));
        journalPanel_->setText(line);
        journalPanel_->show();
    });
    // Its start and end, the Run button and where its curves go: one path for every way of starting.
    resultPath_->bind(*window);
    TechniqueName = std::string(techniqueEntry(index)->shortName);
    TechniqueReady = true;
    return true;
}

void TMainform::NewProjectClick() { projects_->NewProjectClick(); }

void TMainform::SetupClick() {
    TDoexpbase* window = technique_;
    // Unsaved curves are asked about before the window opens, because confirming it replaces them
    // by the preview. Cancelling that question cancels the setup.
    if (!window || !checkdatasave()) return;
    // The companions go while the parameters are set; the window's own boxes show them again.
    for (QDialog* companion : std::initializer_list<QDialog*>{preDlg_, samplingDlg_})
        if (companion) companion->hide();
    // Set by showWindow() when a run was made while the window was open; the preview must not then
    // take the place of the measured curves.
    bool heldRun = false;
    const bool ok = prompts().modal(window->windowTitle().toStdString(),
                                    [&] { return resultPath_->showWindow(*window, &heldRun); });
    // A run made in the window is in the main chart already, with the summary it ran with.
    if (ok && !heldRun) {
        takePreview(*window);
        const ChartContent& preview = window->tmpContent();
        // The preview is kept beside the project as the chart file "tt.tee" (nothing reads it
        // back). Without a project folder there is nowhere of the user's to put it, and a failure is
        // only logged: the experiment set-up itself succeeded.
        if (!ProjectFolder.empty()) {
            const QString path = qs(ProjectFolder) + QStringLiteral("tt.tee");
            QString error;
            if (!datafile::saveChart(preview, path, &error)) sink_.write("Setup: " + error.toStdString());
        }
        DataSaved = false;
        chartView_->requestRedraw();
    }
    // Done whether the window was confirmed or cancelled: from here on the technique draws into
    // the main chart again. The pointer is taken now because the content may have been replaced
    // meanwhile.
    window->Chart1 = chart_.get();
}

void TMainform::takePreview(TDoexpbase& window) {
    // The summary of the parameters just confirmed, not of those the window was shown with.
    window.writeSummary(window.tmpContent());
    resultPath_->placeInMainChart(window.tmpContent(), true);
}

// One button for both directions: a run that is going is stopped, otherwise one is started. The
// order of the tests matters, as stopping must work without a question about unsaved data, and
// with the setup window open too.
void TMainform::RunClick() {
    TDoexpbase* window = technique_;
    if (!window) return;
    clearSelectedSeries();
    // Brings the box in line with the button once more, so that the run uses the cell the toolbar
    // shows.
    window->BDummy->setChecked(!cellButton_->isChecked());
    if (runGoing()) {
        window->StopClick();
        return;
    }
    if (window->isVisible()) {
        // Its setup dialog is up: the run is the window's own, and its curves come to the main chart
        // as it ends (asked about there when the main chart holds others not saved).
        window->StartbtnClick();
        return;
    }
    // Asked before the start, because the new run's curves replace those in the chart; Cancel
    // starts nothing.
    if (!checkdatasave()) return;
    peakDisplayMode = 0;
    resultPath_->aboutToStart();
    // The run's signals set the Run button: "Stop!" when it started, "Run!" again when it ended or was
    // refused.
    window->StartbtnClick();
}

void TMainform::Do1Click() {
    // RunClick() would stop a run that is going, so the Run command is kept from reaching it then;
    // Stop1Click() has the opposite guard.
    if (!runGoing()) RunClick();
}

void TMainform::Stop1Click() {
    if (runGoing()) RunClick();
}

void TMainform::SimulatedInstrumentClick() {
    if (!simulatorDlg_) {
        simulatorDlg_ = new TSimulatorDlg(this);
        // Asked by the dialog when it needs the values, not once when it is made. Without a
        // simulated instrument it gets an empty answer; otherwise the values are read inside
        // withFirmware().
        simulatorDlg_->accessories = [this]() -> std::optional<TSimulatorDlg::Accessories> {
            if (!simulator_) return std::nullopt;
            return simulator_->withFirmware([this](const sim::SimulatedFirmware& firmware) {
                return TSimulatorDlg::Accessories{InstrumentModel, firmware.auxiliaryVolts(),
                                                  firmware.auxSwitchOn(), firmware.stirring()};
            });
        };
    }
    simulatorDlg_->setValues(options_.settings.simulator);
    if (!prompts().modal("Simulated Instrument",
                         [this] { return simulatorDlg_->exec() == QDialog::Accepted; }))
        return;
    // The new values hold for this session even if the file cannot be written; that failure is
    // reported and the simulator is still set up.
    options_.settings.simulator = simulatorDlg_->values();
    if (!options_.settingsPath.empty() && !options_.settings.save(options_.settingsPath))
        showMessage("The settings could not be saved to " + options_.settingsPath);
    // Takes effect with the next run; the one going is not changed.
    if (simulator_) simulator_->configureNextRun(simulatorConfigFrom(options_.settings));
}

void TMainform::CalibrationClick() {
    if (!prompts().modal("Instrument calibration", [this] { return caldlg_->exec() == QDialog::Accepted; }))
        return;
    std::string error;
    // The device is set up again only after the lines are on disk, because initdevice() reads the
    // calibration anew. If saving fails, the instrument keeps the calibration it has.
    if (!saveCalibrationLines(calibrationWritePath_, caldlg_->lines(), &error)) {
        showMessage(error);
        return;
    }
    initdevice();
}

void TMainform::LogClick() {
    memo2_->setVisible(memo2_->isHidden());
    if (!memo2_->isHidden()) memo2_->raise();
    // Called for its look at the pane: showing the pane connects the log sink to the device and
    // hiding it takes the sink away again.
    initdevice();
}

void TMainform::ManualClick() {
    const std::vector<std::string> manuals = existingManuals(ProgramFolder);
    // The manual's chapters beside the program are read inside it; the PDF is offered beside them.
    if (!manualWindow_)
        manualWindow_ = TManualWindow::fromProgramFolder(qs(ProgramFolder), options_.openUrl, this);
    if (manualWindow_) {
        manualWindow_->showInFront();
        return;
    }
    if (manuals.empty()) {
        showMessage("No manual was found in the program folder " + ProgramFolder +
                    "\nThe manual is manual-en.pdf (or manual.pdf, manual.doc) beside the program.");
        return;
    }
    for (const std::string& path : manuals) options_.openUrl(QUrl::fromLocalFile(qs(path)));
}

void TMainform::openWebAddress(const std::string& address) {
    // An address from the settings that is not a web address is shown to the user and not passed
    // to the desktop.
    if (!isWebAddress(address)) {
        showMessage("Not a web address: " + address);
        return;
    }
    options_.openUrl(QUrl(qs(address)));
}

void TMainform::HomePageClick() { openWebAddress(options_.settings.homePageUrl); }

void TMainform::OnlineUpgradeClick() {
    // Checked here, before anything else, so that a wrong address does not close the program. The
    // close() at the end is a normal one: closeEvent() can still refuse it because of a run or
    // unsaved work.
    if (!isWebAddress(options_.settings.upgradeUrl)) {
        showMessage("Not a web address: " + options_.settings.upgradeUrl);
        return;
    }
    options_.openUrl(QUrl(qs(options_.settings.upgradeUrl)));
    close();
}

// --- Closing ----------------------------------------------------------------------------------------------

std::string TMainform::fileDialogFolder() const {
    // The last folder may have been removed since, so it counts only while it is still a folder.
    // After it come the project's folder and then the user's home.
    if (!options_.settings.lastFolder.empty() && QFileInfo(qs(options_.settings.lastFolder)).isDir())
        return options_.settings.lastFolder;
    if (!ProjectFolder.empty()) return ProjectFolder;
    return QDir::homePath().toStdString();
}

void TMainform::changeSettings(const std::function<void(Settings&)>& edit) {
    // The change holds in memory whatever happens to the file. A failed save goes to the log
    // without interrupting the user, and with no settings path nothing is written.
    edit(options_.settings);
    if (!options_.settingsPath.empty() && !options_.settings.save(options_.settingsPath))
        sink_.write("The settings could not be saved to " + options_.settingsPath);
}

void TMainform::rememberFolder(const std::string& filePath) {
    // Stored with a trailing slash, like the other folders: a file "/home/data/run1.dat" is
    // remembered as "/home/data/". The same folder again returns early, which spares writing the
    // settings file.
    const std::string folder = (QFileInfo(qs(filePath)).absolutePath() + QLatin1Char('/')).toStdString();
    if (folder == options_.settings.lastFolder) return;
    options_.settings.lastFolder = folder;
    if (!options_.settingsPath.empty() && !options_.settings.save(options_.settingsPath))
        sink_.write("The settings could not be saved to " + options_.settingsPath);
}

// True means that the caller may go ahead and replace the curves; false means that the user
// cancelled or that saving did not succeed.
bool TMainform::checkdatasave() {
    if (DataSaved) return true;
    switch (askYesNoCancel("Experiment data changed, save now?")) {
        case MessageAnswer::Yes:
            // Two conditions, because the save command can return true only as its own verdict
            // while DataSaved tells whether the data are really marked as saved. Without a save
            // command the answer is false, so nothing is lost.
            return saveDataAs ? saveDataAs() && DataSaved : false;
        case MessageAnswer::No:
            // Giving the curves up marks them as saved, so the question does not come again for
            // the same data.
            DataSaved = true;
            return true;
        default:
            return false;
    }
}

// Unlike checkdatasave(), this settles two questions as one. Answering No for the data and then
// Cancel for the project returns false with the data still marked as unsaved, so the next attempt
// to close asks again.
bool TMainform::checkdataandprjsave() {
    if (DataSaved) return checkprjsave();
    switch (askYesNoCancel("Experiment data changed, save now?")) {
        case MessageAnswer::Yes:
            // Saved data stay saved whatever the project question gets.
            if (!saveDataAs || !saveDataAs() || !DataSaved) return false;
            return checkprjsave();
        case MessageAnswer::No:
            // The curves are given up only once the command goes ahead.
            if (!checkprjsave()) return false;
            DataSaved = true;
            return true;
        default:
            return false;
    }
}

bool TMainform::checkprjsave() {
    if (ProjectSaved) return true;
    switch (askYesNoCancel("Project changed, save now?")) {
        case MessageAnswer::Yes:
            // Follows the same rule as for the data: the command must succeed and the flag must
            // show it.
            return saveProjectAs ? saveProjectAs() && ProjectSaved : false;
        case MessageAnswer::No:
            ProjectSaved = true;
            return true;
        default:
            return false;
    }
}

int TMainform::offerRecovery() {
    if (options_.journalFolder.empty()) return 0;
    int recovered = 0;
    for (const QString& path : pendingJournals(qs(options_.journalFolder))) {
        // Held while it is offered and recovered: a halvex-run recover meanwhile leaves it alone.
        const JournalClaim claim(path);
        // Another holder of the journal, or a claim that failed, is noted in the log and the next
        // journal is offered; one bad file does not end the loop.
        if (claim.state() != JournalClaim::State::Taken) {
            sink_.write(claim.message().toStdString());
            continue;
        }
        QString error;
        const std::optional<JournalContents> journal = readJournal(path, &error);
        if (!journal) {
            sink_.write(error.toStdString());
            continue;
        }
        // Null for a technique number that is not in the registry; the question then speaks of "an
        // experiment" instead of a name.
        const TechniqueEntry* entry = techniqueEntry(journal->header.technique);
        const auto time = [](std::int64_t ms) {
            return QDateTime::fromMSecsSinceEpoch(ms)
                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                .toStdString();
        };
        const std::string text =
            "An experiment was cut off before its curves were saved: " +
            (entry ? std::string(entry->shortName) : std::string("an experiment")) + ", started " +
            time(journal->header.startedMs) + ", stopped " + time(journal->lastWriteMs) +
            ".\nRecover it into the chart? (No deletes its journal; Cancel asks again at the next start.)";
        const MessageAnswer answer = askYesNoCancel(text);
        // Only an outright No deletes the journal. Cancel falls through to the next test and
        // leaves the file for another start.
        if (answer == MessageAnswer::No) QFile::remove(path);
        if (answer != MessageAnswer::Yes) continue;
        const QString folder = qs(options_.userFolder) + QStringLiteral("recovered");
        QDir().mkpath(folder);
        // The recovered curves are first written to a file in the "recovered" folder and then
        // opened from it like any data file, so they exist on disk before they reach the chart.
        const Recovery r = recoverJournal(path, recoveredFileName(folder, *journal));
        if (!r.ok) {
            showMessage(r.message.toStdString());
            continue;
        }
        // A second recovered run would replace the first in the chart: asked as any unsaved curves are
        // (the first stays in its file in the user's data folder either way).
        if (!checkdatasave() || !dataFiles_->openDataFile(r.file.toStdString())) continue;
        // Kept in the user's data folder until the user saves it where it belongs.
        DataSaved = false;
        ++recovered;
    }
    return recovered;
}

// Ends the program without closeEvent(), so neither the running experiment nor unsaved work raises
// a question. The run is stopped first; the window's destructor then does the rest through
// shutdown().
void TMainform::interrupt(int status) {
    if (runGoing() && technique_) technique_->run().stop(RunEnd::Stopped);
    QCoreApplication::exit(status);
}

bool TMainform::runGoing() const { return resultPath_->runGoing(); }

void TMainform::closeEvent(QCloseEvent* event) {
    // Closing during a run is refused outright, before the save questions, since the data are
    // still growing.
    if (runGoing()) {
        showMessage("Stop experiment first!");
        event->ignore();
        return;
    }
    if (!checkdataandprjsave()) {
        event->ignore();
        return;
    }
    // Runs after both questions are settled, because nothing can be continued once the instrument
    // is gone.
    shutdown();
    event->accept();
}

void TMainform::shutdown() {
    // Both closeEvent() and the destructor come here, and the second call must not touch what the
    // first has deleted.
    if (shutDown_) return;
    shutDown_ = true;
    // A script between its lines goes first, so that no tick starts a run on what is being closed.
    if (scripts_) scripts_->runner().stop();
    // In this order: the technique window's acquisition stops and goes, a running instrument program is
    // stopped, the instrument component (its samplers first) closes the device, then the About box.
    delete technique_;
    // Set to null because the functions handed to the accessory dialogs outlive the technique
    // window and test this pointer before use.
    technique_ = nullptr;
    if (uqor_) {
        if (uqor_->running) uqor_->StopEXP();
        uqor_->uninit();
        // The sampler writes into sink_ until its thread is joined: stopped before the log is unhooked,
        // so that its last poll's line never lands in a sink that is going.
        uqor_->stopSamplers();
        uqor_->setLogSink(nullptr);
        delete uqor_;
        // Cleared so that later calls, such as initdevice() or toggleStirrer(), find no instrument
        // and leave the device alone.
        uqor_ = nullptr;
    }
    sink_.setEnabled(false);
    // With the samplers joined no thread can be inside the callback any more, so it can be taken
    // away here; it captured the window, which may be about to go.
    sink_.setReadyCallback({});
    delete about_;
    about_ = nullptr;
}

}  // namespace halvex

#include "app/script_commands.h"

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QTabBar>
#include <QThread>

#include "app/data_file_commands.h"
#include "app/experiment_dialog.h"
#include "app/main_window.h"
#include "app/project_commands.h"
#include "engine/expbase.h"
#include "files/data_file.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/services/messages.h"
#include "scripting/batch.h"
#include "scripting/catch_object.h"
#include "scripting/control_wait.h"
#include "scripting/script_language.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TScriptCommands::TScriptCommands(TMainform& mainform, TDataFileCommands& dataFiles,
                                 TProjectCommands& projects)
    : main_(mainform), data_(dataFiles), projects_(projects), runner_(*this) {
    // The runner waits for the run core's one end signal, whatever started the run.
    connect(&main_, &TMainform::runEnded, &runner_, &ScriptRunner::runEnded);
}

TScriptCommands::~TScriptCommands() = default;

void TScriptCommands::makeDialogs() {
    if (editor_) return;
    catchObj_ = new TCatchObjDlg(&main_);
    // Hide host window: the editor and the main window step aside while the user points.
    catchObj_->moveHostWindows = [this](int dx) {
        for (QWidget* w : {static_cast<QWidget*>(editor_), static_cast<QWidget*>(&main_)})
            if (w) w->move(w->x() + dx, w->y());
    };
    pause_ = new TControlWaitDlg(&main_);
    editor_ = new TBatchDlg(*catchObj_, &main_);
    editor_->addExperiment = [this](int index) { addExperiment(index); };
    editor_->editExperiment = [this](const QString& line) { editExperiment(line); };
    editor_->saveScript = [this] { return savescript(qs(main_.ProjectFileName)); };
    // The editor's list shows the line the script has reached.
    connect(&runner_, &ScriptRunner::positionChanged, editor_, &TBatchDlg::selectLine);
}

TCatchObjDlg* TScriptCommands::sendMessageDialog() {
    makeDialogs();
    return catchObj_;
}

TControlWaitDlg* TScriptCommands::pauseDialog() {
    makeDialogs();
    return pause_;
}

TBatchDlg* TScriptCommands::editor() {
    makeDialogs();
    return editor_;
}

QString TScriptCommands::scriptFile(const QString& name) const {
    return qs(main_.ProjectFolder) + name + QLatin1String(datafile::kExtension);
}

// --- Files ----------------------------------------------------------------------------------------------

bool TScriptCommands::savescript(const QString& path) {
    QString error;
    const bool written =
        project::writeLines(path, script::scriptFileLines(main_.ScriptRunCount, projects_.tabCaptions()),
                            &error) &&
        project::writeLines(project::listFileOf(path),
                            script::listFileLines(editor()->experimentCounter, editor()->lines()), &error);
    if (!written) {
        showMessage(error.toStdString());
        return false;
    }
    main_.ProjectSaved = true;
    return true;
}

void TScriptCommands::loadList(const project::ScriptList& list) {
    editor()->setLines(list.lines);
    editor()->experimentCounter = static_cast<std::uint16_t>(list.experimentCount);
}

// --- Commands ---------------------------------------------------------------------------------------------

void TScriptCommands::NewScriptClick() {
    if (runner_.running() || main_.runGoing()) {
        showMessage("Stop experiment first!");
        return;
    }
    if (!main_.checkdatasave() || !main_.checkprjsave()) return;
    projects_.clearTabs();
    projects_.ModeIndex = 2;
    if (!projects_.SaveProjectAsClick(project::FileKind::Script)) return;
    main_.tabStrip()->setVisible(main_.tabStrip()->count() > 0);
    main_.DataFileName.clear();
    main_.ProjectSaved = true;
    main_.ScriptMode = true;
    main_.TechniqueReady = true;
    main_.UpdateMenu();
    main_.ScriptRunCount = 0;
    editor()->setLines({});
    editor()->experimentCounter = 0;
    // The empty script is on disk from the start, so that an entry's template has a script to go with.
    savescript(qs(main_.ProjectFileName));
    EditScriptClick();
}

void TScriptCommands::EditScriptClick() {
    TBatchDlg* dialog = editor();
    prompts().modal("Script Editor", [dialog] { return dialog->exec() == QDialog::Accepted; });
}

void TScriptCommands::RunScriptClick() {
    if (runner_.running()) {
        runner_.start(main_.ScriptRunCount);  // toggles: stops the script and its experiment
        return;
    }
    if (const QString problem = script::foreignFileProblem(editor()->lines()); !problem.isEmpty()) {
        showMessage(problem.toStdString());
        return;
    }
    // A curve not yet saved would be replaced by the first template without a word.
    if (main_.tabStrip()->count() == 0 && !main_.checkdatasave()) return;
    main_.ScriptRunCount += 1;
    runner_.setLines(editor()->lines());
    runner_.start(main_.ScriptRunCount);
    main_.tabStrip()->show();
}

void TScriptCommands::StopScriptClick() { runner_.stop(); }

// --- The editor's experiment entries -------------------------------------------------------------------

bool TScriptCommands::showTechnique(TDoexpbase& window) {
    TDoexpbase* w = &window;
    return prompts().modal(window.windowTitle().toStdString(),
                           [w] { return w->exec() == QDialog::Accepted; });
}

void TScriptCommands::addExperiment(int index) {
    if (!main_.experimentDialog()) main_.createLongLivedDialogs();
    main_.experimentDialog()->setSelectedIndex(index);
    if (!main_.createexp(index)) return;  // refused for the model: nothing is added
    main_.UpdateMenu();
    TDoexpbase* window = main_.CurrentTechnique();
    if (!showTechnique(*window)) {
        window->Chart1 = main_.mainChart();
        return;
    }
    main_.takePreview(*window);
    editor()->experimentCounter = script::nextExperimentCounter(editor()->experimentCounter);
    const QString line = script::experimentLine(
        editor()->experimentCounter,
        QString::fromUtf8(techniqueEntry(index)->shortName.data(),
                          static_cast<qsizetype>(techniqueEntry(index)->shortName.size())));
    editor()->appendLine(line);
    // The entry's template: the technique's preview curves and its parameter summary.
    QString error;
    if (!datafile::saveChart(*main_.mainChart(), scriptFile(line), &error)) showMessage(error.toStdString());
    savescript(qs(main_.ProjectFileName));
    main_.DataSaved = true;
    window->Chart1 = main_.mainChart();
}

void TScriptCommands::editExperiment(const QString& line) {
    const QString file = scriptFile(script::words(line).front());
    // A missing template leaves the chart as it is: its parameters go into the window.
    data_.openchart(file.toStdString());
    const int index = techniqueOfSummary(main_.mainChart()->subTitle().lines);
    if (index < 0 || !main_.createexp(index)) return;
    main_.UpdateMenu();
    TDoexpbase* window = main_.CurrentTechnique();
    window->Chart1 = main_.mainChart();
    data_.LoadParams();
    if (showTechnique(*window)) {
        main_.takePreview(*window);
        QString error;
        if (!datafile::saveChart(*main_.mainChart(), file, &error)) showMessage(error.toStdString());
    }
    window->Chart1 = main_.mainChart();
}

// --- The runner's host ----------------------------------------------------------------------------------

bool TScriptCommands::runGoing() const { return main_.runGoing(); }

void TScriptCommands::stopRun() { main_.Stop1Click(); }

int TScriptCommands::tabCount() const { return main_.tabStrip()->count(); }

QString TScriptCommands::saveShownResult() {
    const QTabBar* tabs = main_.tabStrip();
    const QString path = scriptFile(tabs->tabText(tabs->currentIndex()));
    QString error;
    if (!datafile::saveChart(*main_.mainChart(), path, &error)) return error;
    main_.DataSaved = true;
    return {};
}

QString TScriptCommands::copyTemplate(const QString& templateName, const QString& resultName) {
    const QString file = scriptFile(templateName);
    if (!QFileInfo::exists(file)) return QStringLiteral("its template %1 is missing").arg(file);
    ChartContent chart;
    QString error;
    // Read whole before the main chart is touched: a damaged template leaves it as it was.
    if (!datafile::loadChart(file, chart, &error)) return error;
    if (!data_.openchart(file.toStdString()))
        return QStringLiteral("its template %1 could not be read").arg(file);
    if (!datafile::saveChart(*main_.mainChart(), scriptFile(resultName), &error)) return error;
    return {};
}

QString TScriptCommands::openResultTab(const QString& resultName) {
    projects_.appendTab(resultName);
    main_.ProjectSaved = false;
    projects_.PRJChange();
    const TDoexpbase* window = main_.CurrentTechnique();
    if (!window || data_.FileTechnique < 0 || window->techniqueIndex != data_.FileTechnique)
        return QStringLiteral("no technique window takes its experiment on this instrument");
    return {};
}

bool TScriptCommands::startRun() {
    TDoexpbase* window = main_.CurrentTechnique();
    if (!window) return false;
    // The cell stays on between the script's runs.
    window->BCelloff->setChecked(false);
    main_.Do1Click();
    return main_.runGoing();
}

void TScriptCommands::selectWorkElectrode(int electrode) {
    if (main_.InstrumentModel == 12) main_.selectWorkElectrode(electrode);
}

void TScriptCommands::cellOn() { main_.cellButton()->setChecked(true); }

void TScriptCommands::cellOff() {
    if (Tuqor* uqor = main_.uqor()) uqor->settodummy();
    main_.cellButton()->setChecked(false);
}

std::uint8_t TScriptCommands::stirrerOn() const { return main_.StirrerOn; }

void TScriptCommands::toggleStirrer() { main_.toggleStirrer(); }

void TScriptCommands::beginPause(long long seconds, const QString& message) {
    TControlWaitDlg* dialog = pauseDialog();
    dialog->prepare(seconds, message);
    const bool ok = prompts().modal("Pause", [dialog] { return dialog->exec() == QDialog::Accepted; });
    dialog->countdown().stop();
    runner_.endPause(ok);
}

void TScriptCommands::reportFault(const QString& text) { showMessage(text.toStdString()); }

void TScriptCommands::showScriptStatus(const QString& text) { main_.setStatusText(3, text); }

}  // namespace halvex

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
#include "app/run_result_path.h"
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

QString TScriptCommands::foreignFile(const QString& name) const {
    return project::foreignFileProblem(qs(main_.ProjectFolder), name + QLatin1String(datafile::kExtension));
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
    const bool dataSaved = main_.DataSaved, projectSaved = main_.ProjectSaved;
    if (!main_.checkdataandprjsave()) return;
    // The name first: a cancelled dialog leaves the project, its tabs, its mode and the questions
    // still to ask as they were.
    const std::optional<TProjectCommands::ProjectName> name =
        projects_.askProjectName(project::FileKind::Script, true);
    if (!name) {
        main_.DataSaved = dataSaved;
        main_.ProjectSaved = projectSaved;
        return;
    }
    const QStringList tabs = projects_.tabCaptions(), lines = editor()->lines();
    const int mode = projects_.ModeIndex, runCount = main_.ScriptRunCount;
    const std::uint16_t counter = editor()->experimentCounter;
    projects_.clearTabs();
    main_.ScriptRunCount = 0;
    editor()->setLines({});
    editor()->experimentCounter = 0;
    // The empty script is on disk from the start, so that an entry's template has a script to go with.
    if (!projects_.saveProjectTo(*name)) {
        projects_.restoreTabs(tabs);
        projects_.ModeIndex = mode;
        main_.ScriptRunCount = runCount;
        editor()->setLines(lines);
        editor()->experimentCounter = counter;
        return;
    }
    main_.DataFileName.clear();
    main_.ProjectSaved = true;
    main_.ScriptMode = true;
    main_.TechniqueReady = true;
    main_.UpdateMenu();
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
    // Curves not yet saved, or processed since (smoothed, differentiated), are asked about before the
    // first template replaces them; the script itself never saves what the chart shows now.
    if (!main_.checkdatasave()) return;
    // The run takes the first number none of whose results is on disk or a tab yet, and the script
    // file holds it from the start, so a script stopped and never saved does not give its number again.
    QStringList names = script::dataFileNames(qs(main_.ProjectFolder));
    names += projects_.tabCaptions();
    const int previous = main_.ScriptRunCount;
    main_.ScriptRunCount =
        script::freeRunCount(editor()->lines(), main_.ScriptRunCount + 1, script::TakenNames(names));
    if (!main_.ProjectFileName.empty() && !savescript(qs(main_.ProjectFileName))) {
        main_.ScriptRunCount = previous;
        return;
    }
    runner_.setLines(editor()->lines());
    runner_.start(main_.ScriptRunCount);
    main_.tabStrip()->show();
}

void TScriptCommands::StopScriptClick() { runner_.stop(); }

// --- The editor's experiment entries -------------------------------------------------------------------

bool TScriptCommands::showTechnique(TDoexpbase& window) {
    TDoexpbase* w = &window;
    return prompts().modal(window.windowTitle().toStdString(),
                           [this, w] { return main_.resultPath().showWindow(*w); });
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
    const QString shortName =
        QString::fromUtf8(techniqueEntry(index)->shortName.data(),
                          static_cast<qsizetype>(techniqueEntry(index)->shortName.size()));
    // A counter that a line of the script or a template on disk already has is skipped: a new entry
    // never shares a line or replaces a template.
    const QStringList lines = editor()->lines();
    const std::optional<std::uint16_t> counter =
        script::nextFreeExperimentCounter(editor()->experimentCounter, [&](std::uint16_t n) {
            const QString prefix = QStringLiteral("EXP%1-").arg(n);
            for (const QString& existing : lines)
                if (existing.startsWith(prefix)) return true;
            const QFileInfo file(scriptFile(script::experimentLine(n, shortName)));
            return file.exists() || file.isSymLink();
        });
    if (!counter) {
        window->Chart1 = main_.mainChart();
        showMessage("The script has used every experiment number up to 65535; no entry was added.");
        return;
    }
    main_.takePreview(*window);
    editor()->experimentCounter = *counter;
    const QString line = script::experimentLine(editor()->experimentCounter, shortName);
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
    if (const QString problem = foreignFile(script::words(line).front()); !problem.isEmpty()) {
        showMessage(problem.toStdString());
        return;
    }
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

int TScriptCommands::tabCount() const { return projects_.tabCount(); }

QString TScriptCommands::saveShownResult(const QString& resultName) {
    const QString path = scriptFile(resultName);
    // The chart holds the run's curves only while their tab is the one shown; a tab the user picked
    // since (having been asked about the curves) is no part of this result.
    const int shown = projects_.currentTab();
    if (shown < 0 || projects_.tabCaptions().at(shown) != resultName || qs(main_.DataFileName) != path)
        return {};
    if (const QString problem = foreignFile(resultName); !problem.isEmpty()) return problem;
    QString error;
    if (!datafile::saveChart(*main_.mainChart(), path, &error)) return error;
    main_.DataSaved = true;
    return {};
}

bool TScriptCommands::resultTaken(const QString& resultName) const {
    const QFileInfo file(scriptFile(resultName));
    return file.exists() || file.isSymLink() || projects_.tabCaptions().contains(resultName);
}

QString TScriptCommands::copyTemplate(const QString& templateName, const QString& resultName) {
    const QString file = scriptFile(templateName);
    if (!QFileInfo::exists(file)) return QStringLiteral("its template %1 is missing").arg(file);
    if (const QString problem = foreignFile(templateName); !problem.isEmpty()) return problem;
    if (const QString problem = foreignFile(resultName); !problem.isEmpty()) return problem;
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

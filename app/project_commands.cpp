#include "app/project_commands.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QTabBar>
#include <algorithm>
#include <vector>

#include "app/analysis_commands.h"
#include "app/data_file_commands.h"
#include "app/experiment_dialog.h"
#include "app/main_window.h"
#include "app/run_result_path.h"
#include "app/script_commands.h"
#include "engine/expbase.h"
#include "files/data_file.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"
#include "scripting/script_language.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

// The filters of the two dialogs, in the order their index (ModeIndex for a save) counts.
const char* const kSaveFilter = "ASV project file (*.prj);;QOR script file (*.qor)";
const char* const kOpenFilter = "QOR project file (*.prj);;QOR script file (*.qor);;QOR data file (*.asv)";

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The folder of a file with a trailing separator, as the program keeps folders.
std::string folderOf(const QString& path) {
    return (QFileInfo(path).absolutePath() + QLatin1Char('/')).toStdString();
}

// The file type of a dialog's answer: the name's own extension when it has one of ours, else the
// filter the user had chosen.
project::FileKind kindOfAnswer(const QString& path, int filterIndex, bool open) {
    if (const std::optional<project::FileKind> kind = project::kindOfName(path)) {
        if (open || *kind != project::FileKind::Data) return *kind;
    }
    switch (filterIndex) {
        case 1:
            return project::FileKind::Script;
        case 2:
            return open ? project::FileKind::Data : project::FileKind::Project;
        default:
            return project::FileKind::Project;
    }
}

}  // namespace

bool mayReplace(const QStringList& paths) {
    for (const QString& path : paths) {
        const QFileInfo file(path);
        if (!file.exists() && !file.isSymLink()) continue;
        return messages().show({MessageKind::Warning,
                                MessageButtons::YesNo,
                                {},
                                QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                    .arg(QDir::toNativeSeparators(path))
                                    .toStdString()}) == MessageAnswer::Yes;
    }
    return true;
}

TProjectCommands::TProjectCommands(TMainform& mainform, TDataFileCommands& dataFiles)
    : main_(mainform), data_(dataFiles), ttChart_(std::make_unique<ChartContent>()) {
    // "Project changed, save now?" answered Yes: the project is saved where it is, or named first.
    main_.saveProjectAs = [this] { return SaveProjectClick(); };
    data_.saveProject = [this] { SaveProjectClick(); };
    connect(main_.tabStrip(), &QTabBar::currentChanged, this, &TProjectCommands::tabChanging);
}

TProjectCommands::~TProjectCommands() {
    main_.saveProjectAs = nullptr;
    data_.saveProject = nullptr;
}

bool TProjectCommands::runStopped() const {
    if (!main_.runGoing()) return true;
    showMessage("Stop experiment first!");
    return false;
}

bool TProjectCommands::windowHoldsTechnique() const {
    const TDoexpbase* window = main_.CurrentTechnique();
    return window && window->techniqueIndex == technique_ && main_.TechniqueReady;
}

void TProjectCommands::showTabs() {
    QTabBar* bar = main_.tabStrip();
    const QSignalBlocker quiet(bar);
    const int count = tabCount();
    first_ = count <= kShownTabs ? 0 : std::clamp(current_ - kShownTabs / 2, 0, count - kShownTabs);
    const int shown = std::min(count, kShownTabs);
    // A strip lays all its tabs out again after each one added or removed, so it holds a window of
    // the project's tabs around the selected one: opening a project of any size takes time in its
    // number of tabs, not in their square. Hidden while it is filled, it is laid out once when shown.
    bar->hide();
    while (bar->count() > 0) bar->removeTab(bar->count() - 1);
    for (int i = 0; i < shown; ++i) bar->addTab(captions_.at(first_ + i));
    if (current_ >= 0) bar->setCurrentIndex(current_ - first_);
    bar->setVisible(count > 0);
}

void TProjectCommands::selectTab(int tab) {
    current_ = shownTab_ = tab;
    QTabBar* bar = main_.tabStrip();
    if (tab >= first_ && tab < first_ + bar->count()) {
        const QSignalBlocker quiet(bar);
        bar->setCurrentIndex(tab - first_);
        bar->show();
    } else {
        showTabs();
    }
}

void TProjectCommands::setTabs(const QStringList& captions) {
    captions_ = captions;
    current_ = shownTab_ = captions.isEmpty() ? -1 : 0;
    showTabs();
}

void TProjectCommands::appendTab(const QString& caption) {
    captions_ << caption;
    QTabBar* bar = main_.tabStrip();
    if (tabCount() <= kShownTabs) {
        const QSignalBlocker quiet(bar);
        bar->addTab(caption);
    }
    selectTab(tabCount() - 1);
}

bool TProjectCommands::selectShownTab(const QString& caption) {
    const int tab = static_cast<int>(captions_.indexOf(caption));
    if (tab < 0) return false;
    selectTab(tab);
    return true;
}

void TProjectCommands::setProjectFile(const QString& path) {
    main_.ProjectFileName = path.toStdString();
    main_.ProjectFolder = folderOf(path);
}

// --- New Project ------------------------------------------------------------------------------------

void TProjectCommands::NewProjectClick() {
    if (!runStopped()) return;
    const bool dataSaved = main_.DataSaved, projectSaved = main_.ProjectSaved;
    if (!main_.checkdataandprjsave()) return;
    // Up to the new project, the command can still be cancelled: the curves and the project given up
    // in the questions are then asked about again next time.
    const auto keep = [&] {
        main_.DataSaved = dataSaved;
        main_.ProjectSaved = projectSaved;
    };
    if (!main_.experimentDialog()) main_.createLongLivedDialogs();
    TExperimentDlg* catalogue = main_.experimentDialog();
    const int previousIndex = catalogue->selectedIndex();
    if (!prompts().modal("Experiment", [catalogue] { return catalogue->exec() == QDialog::Accepted; }))
        return keep();
    const int index = catalogue->selectedIndex();
    if (index < 0) {
        showMessage("Select a technique first.");
        return keep();
    }
    if (!main_.createexp(index)) {
        catalogue->setSelectedIndex(previousIndex);
        return keep();
    }
    technique_ = index;
    setTabs({});
    main_.ProjectFileName.clear();
    // The new chart belongs to no file: a Save must ask for a name, never overwrite the last file.
    main_.DataFileName.clear();
    main_.ScriptMode = false;
    main_.UpdateMenu();
    main_.clearSelectedSeries();
    main_.setWindowTitle(qs(main_.TitleBase + main_.TechniqueName));
    TDoexpbase* window = main_.CurrentTechnique();
    window->Chart1 = main_.mainChart();
    // A new experiment: nothing written about the curves of the last one stays (peaks, their lines,
    // its title).
    main_.resultPath().freshTexts(true);
    window->initGraph();
    // The current axis carries the range the window selects, before any run.
    window->showSelectedRange();
    main_.setchart();
    if (ChartView* view = main_.chartView()) view->requestRedraw();
    main_.DataSaved = true;
    main_.ProjectSaved = true;
    main_.setCellButtonDown(false);
    ModeIndex = 0;
    SaveProjectAsClick();
}

// --- Open ---------------------------------------------------------------------------------------------

void TProjectCommands::OpenClick() {
    if (!runStopped()) return;
    const bool dataSaved = main_.DataSaved, projectSaved = main_.ProjectSaved;
    if (!main_.checkdataandprjsave()) return;
    const auto answer =
        prompts().file({FileRequest::Mode::Open, "Open", main_.fileDialogFolder(), kOpenFilter, "prj"});
    if (!answer) {
        // Cancelled: what was given up in the questions is asked about again next time.
        main_.DataSaved = dataSaved;
        main_.ProjectSaved = projectSaved;
        return;
    }
    const QString path = qs(*answer);
    main_.rememberFolder(*answer);
    bool opened = false;
    switch (kindOfAnswer(path, prompts().lastFilterIndex(), true)) {
        case project::FileKind::Project:
            opened = openProject(path);
            break;
        case project::FileKind::Script:
            opened = openScript(path);
            break;
        case project::FileKind::Data:
            opened = data_.openDataFile(*answer);
            break;
    }
    // A file that could not be opened whole replaced nothing: the curves and the project shown are
    // still the unsaved ones they were.
    if (!opened) {
        main_.DataSaved = dataSaved;
        main_.ProjectSaved = projectSaved;
    }
}

bool TProjectCommands::createWindowFor(int technique, const QString& file) {
    if (technique == -1) return false;  // saved before any technique was chosen: nothing to make
    if (!techniqueEntry(technique)) {
        showMessage("The project file " + file.toStdString() + " names technique " +
                    std::to_string(technique) + ", which is not in the catalogue (0 to " +
                    std::to_string(kTechniqueCount - 1) + ").");
        return false;
    }
    return main_.createexp(technique);
}

bool TProjectCommands::openProject(const QString& path) {
    QString error;
    const std::optional<project::ProjectContent> content =
        project::readProject(path, project::FileKind::Project, &error);
    if (!content) {
        showMessage(error.toStdString());
        return false;
    }
    setProjectFile(path);
    ModeIndex = 1;
    main_.ScriptMode = false;
    if (!main_.experimentDialog()) main_.createLongLivedDialogs();
    main_.experimentDialog()->setSelectedIndex(content->technique);
    technique_ = content->technique;
    if (createWindowFor(content->technique, path)) {
        main_.CurrentTechnique()->Chart1 = main_.mainChart();
    } else {
        // No window takes this project's parameters; the tabs and their curves still open.
        main_.TechniqueReady = false;
        main_.TechniqueName.clear();
    }
    main_.setWindowTitle(qs(main_.TitleBase + main_.TechniqueName + main_.ProjectFileName));
    setTabs(content->tabs);
    main_.DataSaved = true;
    main_.ProjectSaved = true;
    main_.DataFileName.clear();
    if (!content->tabs.isEmpty()) PRJChange();
    main_.UpdateMenu();
    return true;
}

bool TProjectCommands::openScript(const QString& path) {
    QString error;
    const std::optional<project::ProjectContent> content =
        project::readProject(path, project::FileKind::Script, &error);
    if (!content) {
        showMessage(error.toStdString());
        return false;
    }
    // The script file and its list are read whole before anything changes: without its list the
    // script cannot be opened, and the current project stays as it was (its tabs under its own name).
    const std::optional<project::ScriptList> list =
        project::readScriptList(project::listFileOf(path), &error);
    if (!list) {
        showMessage(QStringLiteral("%1; nothing was opened.").arg(error).toStdString());
        return false;
    }
    // A script whose lines would read or write a file outside its folder is refused whole.
    if (const QString problem = script::foreignFileProblem(list->lines); !problem.isEmpty()) {
        showMessage(QStringLiteral("%1: %2 Nothing was opened.").arg(path, problem).toStdString());
        return false;
    }
    setProjectFile(path);
    ModeIndex = 2;
    main_.TechniqueReady = true;
    main_.ScriptMode = true;
    main_.setWindowTitle(qs(main_.TitleBase + main_.ProjectFileName));
    main_.ScriptRunCount = content->scriptRunCount;
    main_.DataSaved = true;
    main_.ProjectSaved = true;
    main_.DataFileName.clear();
    main_.scripts().loadList(*list);
    setTabs(content->tabs);
    if (!content->tabs.isEmpty()) PRJChange();
    main_.UpdateMenu();
    return true;
}

// --- Save Project -------------------------------------------------------------------------------------

bool TProjectCommands::saveprj(const QString& path) {
    const TExperimentDlg* catalogue = main_.experimentDialog();
    const int technique = catalogue ? catalogue->selectedIndex() : -1;
    QString error;
    if (!project::writeLines(path, project::projectLines(technique, tabCaptions()), &error)) {
        showMessage(error.toStdString());
        return false;
    }
    main_.ProjectSaved = true;
    return true;
}

bool TProjectCommands::SaveProjectClick() {
    if (main_.ProjectFileName.empty()) return SaveProjectAsClick();
    if (ModeIndex == 2) return main_.scripts().savescript(qs(main_.ProjectFileName));
    return saveprj(qs(main_.ProjectFileName));
}

bool TProjectCommands::SaveProjectAsClick() { return SaveProjectAsClick(project::FileKind::Project); }

std::optional<TProjectCommands::ProjectName> TProjectCommands::askProjectName(project::FileKind preselected,
                                                                              bool scriptOnly) {
    FileRequest request{FileRequest::Mode::Save, "Save Project As", main_.fileDialogFolder(), kSaveFilter,
                        preselected == project::FileKind::Script ? "qor" : "prj"};
    request.selectedFilter = preselected == project::FileKind::Script ? 1 : 0;
    // The name is asked about once it has the extension it is saved with.
    request.confirmOverwrite = false;
    const auto answer = prompts().file(request);
    if (!answer) return std::nullopt;
    const project::FileKind kind = scriptOnly ? project::FileKind::Script
                                              : kindOfAnswer(qs(*answer), prompts().lastFilterIndex(), false);
    const QString path = project::withExtension(qs(*answer), kind);
    const bool script = kind == project::FileKind::Script;
    if (!mayReplace(script ? QStringList{path, project::listFileOf(path)} : QStringList{path}))
        return std::nullopt;
    return ProjectName{path, kind};
}

bool TProjectCommands::SaveProjectAsClick(project::FileKind preselected) {
    // A script is saved as a script, whatever type the dialog is left on: written as a project it
    // would reopen with tabs that name no file, and the runner would stop on every line.
    const bool script = main_.ScriptMode && ModeIndex == 2;
    const std::optional<ProjectName> name =
        askProjectName(script ? project::FileKind::Script : preselected, script);
    if (!name) return false;
    return saveProjectTo(*name);
}

bool TProjectCommands::saveProjectTo(const ProjectName& name) {
    const QString& path = name.path;
    main_.rememberFolder(path.toStdString());
    const std::string previousFile = main_.ProjectFileName, previousFolder = main_.ProjectFolder;
    setProjectFile(path);
    const bool script = name.kind == project::FileKind::Script;
    if (!(script ? main_.scripts().savescript(path) : saveprj(path))) {
        main_.ProjectFileName = previousFile;
        main_.ProjectFolder = previousFolder;
        return false;
    }
    ModeIndex = script ? 2 : 1;
    main_.setWindowTitle(
        qs(main_.TitleBase + (script ? std::string() : main_.TechniqueName) + " - " + main_.ProjectFileName));
    return true;
}

// --- Tabs -----------------------------------------------------------------------------------------------

void TProjectCommands::tabChanging(int index) {
    if (index < 0) return;
    QTabBar* strip = main_.tabStrip();
    if (first_ + strip->count() != tabCount() && tabCount() <= kShownTabs) {
        // Tabs put on the strip itself (not through this list): the strip is what the user sees.
        captions_.clear();
        for (int i = 0; i < strip->count(); ++i) captions_ << strip->tabText(i);
        first_ = 0;
    }
    const int tab = first_ + index;
    if (tab == shownTab_) return;
    QTabBar* bar = strip;
    // The chart may hold a run not yet saved: asked before another tab's file replaces it.
    if (!main_.checkdatasave()) {
        const QSignalBlocker quiet(bar);
        bar->setCurrentIndex(shownTab_ - first_);
        return;
    }
    current_ = shownTab_ = tab;
    PRJChange();
    // At an end of the window the strip moves on, so that the neighbours stay within reach.
    const bool atEdge =
        (index == 0 && first_ > 0) || (index == bar->count() - 1 && first_ + bar->count() < tabCount());
    if (atEdge)
        QMetaObject::invokeMethod(
            this, [this] { showTabs(); }, Qt::QueuedConnection);
}

void TProjectCommands::PRJChange() {
    main_.MarkerA = 0;
    main_.MarkerB = 0;
    const int index = current_;
    if (index < 0 || index >= tabCount()) return;
    shownTab_ = index;
    main_.DataSaved = true;
    const QString caption = captions_.at(index);
    const bool script = ModeIndex == 2;
    const QString file =
        qs(main_.ProjectFolder) + (script ? caption + QLatin1String(datafile::kExtension) : caption);
    const QString problem = project::foreignFileProblem(qs(main_.ProjectFolder), QFileInfo(file).fileName());
    if (!problem.isEmpty()) {
        // A link out of the project's folder is not followed: what it leads to is no file of this
        // project, and a later save must not write through it.
        showMessage(problem.toStdString() + " The chart still shows the previous curves.");
    } else if (!QFileInfo::exists(file)) {
        // The chart keeps the previous curves; the user must know they are not this tab's.
        showMessage("The data file " + file.toStdString() +
                    " of this tab is missing; the chart still shows the previous curves.");
    } else if (data_.openchart(file.toStdString())) {
        main_.DataFileName = file.toStdString();
        // A technique window made for the file resets its passed-segment read-out, which hides every
        // curve of the main chart: the curves are shown as the file keeps them.
        std::vector<bool> shown;
        const ChartContent& chart = *main_.mainChart();
        for (int i = 0; i < chart.seriesCount(); ++i) shown.push_back(chart.series(i).visible());
        if (script && data_.FileTechnique != -1 && main_.createexp(data_.FileTechnique)) {
            technique_ = data_.FileTechnique;
            main_.UpdateMenu();
        }
        if (windowHoldsTechnique()) {
            main_.CurrentTechnique()->Chart1 = main_.mainChart();
            data_.LoadParams();
        }
        if (script) {
            ChartContent& after = *main_.mainChart();
            ChartContent::UpdateBlock block(after);
            for (int i = 0; i < after.seriesCount() && i < static_cast<int>(shown.size()); ++i)
                after.series(i).setVisible(shown[static_cast<std::size_t>(i)]);
        }
    }
    if (addLinesTicked()) pasteHeldCurves();
}

void TProjectCommands::DeleteTabClick() {
    const int index = current_;
    if (index < 0) return;
    // Another tab's file is about to replace the chart: its unsaved curves are asked about first.
    if (tabCount() > 1 && !main_.checkdatasave()) return;
    // The file of the tab stays on disk; the tab to its right (or, for the last, to its left) is
    // selected.
    captions_.removeAt(index);
    current_ = shownTab_ = captions_.isEmpty() ? -1 : std::min(index, tabCount() - 1);
    showTabs();
    if (captions_.isEmpty()) {
        // No tab is left to show: the chart keeps the curves, which no longer belong to a tab, so a
        // Save asks for a name.
        main_.DataFileName.clear();
    } else {
        // The chart shows the tab now selected, not the one deleted.
        PRJChange();
    }
    main_.ProjectSaved = false;
    SaveProjectClick();
}

// --- Add Lines ------------------------------------------------------------------------------------------

bool TProjectCommands::addLinesTicked() const {
    return main_.action(QStringLiteral("AddLines1"))->isChecked();
}

void TProjectCommands::setAddLines(bool ticked) {
    for (const char* name : {"AddLines1", "AddLinesButton"}) {
        QAction* a = main_.action(QString::fromLatin1(name));
        const QSignalBlocker quiet(a);
        a->setChecked(ticked);
    }
}

void TProjectCommands::AddLinesClick() { AddLinesSet(!addLinesTicked()); }

void TProjectCommands::AddLinesSet(bool ticked) {
    setAddLines(ticked);
    ChartContent& held = *ttChart_;
    held.removeAllSeries();
    const ChartContent& chart = *main_.mainChart();
    for (int i = 0; i < chart.seriesCount(); ++i)
        if (chart.series(i).visible()) held.addSeriesCopy(chart.series(i));
}

void TProjectCommands::pasteHeldCurves() {
    ChartContent& chart = *main_.mainChart();
    main_.analysis().recordStep(QStringLiteral("Add Lines"));
    {
        ChartContent::UpdateBlock block(chart);
        const bool eachLine = main_.colorEachLine();
        for (int i = 0; i < ttChart_->seriesCount(); ++i) {
            const ChartSeries& source = ttChart_->series(i);
            ChartSeries& line = chart.addSeries(source.title());
            const QColor automatic = line.color();
            line.assign(source);
            line.setColor(eachLine ? automatic : main_.SingleLineColor);
        }
    }
    main_.DataSaved = false;
    setAddLines(false);
    ttChart_->removeAllSeries();
    if (ChartView* view = main_.chartView()) view->requestRedraw();
}

}  // namespace halvex

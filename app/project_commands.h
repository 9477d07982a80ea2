#pragma once
// The project commands of the main window: New Project, Open (project, script or data file), Save
// Project, Save Project As, the data-tab strip (selecting a tab opens its file and loads its
// parameters into the technique window; Delete; Copy to) and Add Lines with the hidden clipboard chart.
//
// The file formats are in files/project_file.h. ModeIndex says what the current project is: 1 a
// project, 2 a script, 0 a new project not yet saved (it then behaves as a project).
//
// Nothing here reads or writes a file outside the project's folder on behalf of a tab: the captions of
// a project file are checked when it is read.
//
// Thread: user-interface thread. Ownership: made by (and living no longer than) the main window; it
// installs the window's saveProjectAs (the "Project changed, save now?" answer) on construction.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "files/project_file.h"

namespace halvex {

class ChartContent;
class TDataFileCommands;
class TMainform;

// Asks before a command writes over files that exist (the first that does is named): true when none
// exists or the user answered Yes.
bool mayReplace(const QStringList& paths);

class TProjectCommands : public QObject {
    Q_OBJECT
public:
    TProjectCommands(TMainform& mainform, TDataFileCommands& dataFiles);
    ~TProjectCommands() override;

    // 1 project, 2 script, 0 right after New Project until it is saved.
    int ModeIndex = 0;
    // The curves copied by Add Lines, pasted into the chart of the next tab selected. Never shown.
    ChartContent& ttChart() { return *ttChart_; }

    // File -> New Project: a running experiment must be stopped first; the unsaved-data and project
    // questions; the catalogue; a fresh project of the chosen technique, saved at once through Save
    // Project As.
    void NewProjectClick();
    // File -> Open (F3): a project, a script or a data file, by the chosen type.
    void OpenClick();
    // Opens a project or script file (ModeIndex 1 or 2). False, with a message and nothing changed, for
    // a file that is refused.
    bool openProject(const QString& path);
    bool openScript(const QString& path);
    // Sa&ve Project: the current file in the format of ModeIndex, or Save Project As without one. True
    // when the project was written.
    bool SaveProjectClick();
    // Sav&e Project As: the name, then the file of the chosen type (the dialog opens on `preselected`).
    // True when it was written.
    bool SaveProjectAsClick();
    bool SaveProjectAsClick(project::FileKind preselected);
    // The name Save Project As asks for, with the extension of its type already added and the
    // question about replacing an existing file (and a script's list file) answered; nothing when
    // cancelled. `scriptOnly` (New Script) saves a script whatever type is picked.
    struct ProjectName {
        QString path;
        project::FileKind kind = project::FileKind::Project;
    };
    std::optional<ProjectName> askProjectName(project::FileKind preselected, bool scriptOnly);
    // Writes the current project or script under that name and makes it the current file.
    bool saveProjectTo(const ProjectName& name);
    // Empties the tab strip (New Script) and hides it.
    void clearTabs() { setTabs({}); }
    // Puts back the tabs a failed command had cleared, the first selected, without opening a file.
    void restoreTabs(const QStringList& captions) { setTabs(captions); }
    // Writes the project file: "EXPTYPE:", the technique index, the tabs. False (reported) when the
    // file cannot be written.
    bool saveprj(const QString& path);

    // The tab captions in order, their number and the selected one (-1 none). The strip shows a
    // window of at most kShownTabs of them around the selected tab.
    static constexpr int kShownTabs = 200;
    const QStringList& tabCaptions() const { return captions_; }
    int tabCount() const { return static_cast<int>(captions_.size()); }
    int currentTab() const { return current_; }
    // Appends a tab and selects it without opening it (its chart is the one shown); the strip shows.
    void appendTab(const QString& caption);
    // Selects the tab of this caption without opening it (its chart is the one shown); false when no
    // tab has it.
    bool selectShownTab(const QString& caption);
    // Opens the selected tab: its data file into the main chart, its parameters into the technique
    // window, then the curves held by Add Lines.
    void PRJChange();
    // The tab pop-up's Delete: the selected tab goes (its file stays on disk) and the project is saved.
    void DeleteTabClick();
    // Add Lines (toolbar, Process menu, the tab pop-up's Copy to): toggles the tick and copies every
    // visible curve of the main chart into the clipboard chart. The menu item and the toolbar button
    // tick themselves as they are triggered: they give the state they went to (AddLinesSet).
    void AddLinesClick();
    void AddLinesSet(bool ticked);
    bool addLinesTicked() const;

private:
    void tabChanging(int index);
    void setTabs(const QStringList& captions);
    // Fills the strip with the window of tabs around the selected one.
    void showTabs();
    // Selects a tab without opening it, moving the strip's window to it when needed.
    void selectTab(int tab);
    void setAddLines(bool ticked);
    void pasteHeldCurves();
    bool runStopped() const;
    // The technique window holds the project's technique: only then does it take the parameters.
    bool windowHoldsTechnique() const;
    bool createWindowFor(int technique, const QString& file);
    void setProjectFile(const QString& path);

    TMainform& main_;
    TDataFileCommands& data_;
    std::unique_ptr<ChartContent> ttChart_;
    // The tab whose file the chart shows (the strip's selection before a change); -1 none.
    int shownTab_ = -1;
    // The project's tabs, the selected one, and the first the strip shows.
    QStringList captions_;
    int current_ = -1;
    int first_ = 0;
    // The project's technique, as its file or the catalogue gave it.
    int technique_ = -1;
};

}  // namespace halvex

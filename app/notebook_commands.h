#pragma once
// What turns a curve into a lab-notebook result: the experiment information kept with every data file
// (the catalogue dialog's electrodes, area and comment, remembered in the settings), Edit -> Undo and
// Redo of the curve processing, File -> "Add Curves from File..." to lay other files' curves beside
// the ones shown, View -> "Fit to Data" and the current-density axis.
//
// Thread: user-interface thread. Ownership: made by the main window after the analysis commands and
// living no longer than it.

#include <QObject>
#include <string>
#include <vector>

#include "platform/chart/chart_content.h"

class QAction;

namespace halvex {

class TExperimentDlg;
class TExperimentInfoDlg;
class TMainform;

class TNotebookCommands : public QObject {
    Q_OBJECT
public:
    explicit TNotebookCommands(TMainform& mainform);

    // The catalogue dialog shows the last choice; its OK makes its information the current one and
    // keeps it in the settings. Called once the dialog exists.
    void bindExperimentDialog(TExperimentDlg& dialog);
    // The information the chart of the next run keeps (the dialog's last OK, or the settings').
    const ExperimentInfo& currentInformation() const { return current_; }

    // Edit -> "Experiment Information...": the information kept with the curves shown, edited (it is
    // saved with them). An area that is not valid is refused with a message and nothing changes.
    bool ExperimentInformationClick();
    TExperimentInfoDlg* informationDialog();

    // Edit -> Undo (Ctrl+Z) and Redo (Ctrl+Y): the analysis commands' history.
    void UndoClick();
    void RedoClick();
    // File -> "Add Curves from File...": the curves of the chosen data files join the main chart,
    // each titled with its file ("run2-1 (from run2.asv)"). Every file is read first: one that cannot
    // be read is reported and nothing is added. One step of Undo.
    bool AddCurvesClick();
    bool addCurvesFromFiles(const std::vector<std::string>& paths);
    // View -> "Fit to Data" (F4): both axes to the curves shown, on round numbers (fitToData).
    void FitToDataClick();
    // View -> "Current Density Axis": the right axis shows the current axis divided by the chart's
    // electrode area. Refused without an area, or while a curve of the chart is drawn on that axis.
    void DensityAxisClick(bool on);

private:
    void updateUndoItems();
    void updateDensityAxis();
    void chartInformationChanged();
    QAction* addAction(const QString& menuText, const QString& name, const QString& caption,
                       const QKeySequence& keys, const QString& before = {});

    TMainform& main_;
    ExperimentInfo current_;
    QAction* undo_ = nullptr;
    QAction* redo_ = nullptr;
    QAction* density_ = nullptr;
    TExperimentInfoDlg* informationDialog_ = nullptr;
    bool updatingAxis_ = false;
};

}  // namespace halvex

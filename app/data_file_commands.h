#pragma once
// The data-file commands of the main window: Save, Save As, a data file opened outside any project,
// openchart and LoadParams, the parameter summary of a data file read back into the technique window.
//
// The file format is in files/data_file.h. Here: the dialogs, the series renaming at every save, the
// data-tab strip and the DataSaved / ProjectSaved state. The summary's keys are read back by the
// technique window's own family table (techniques/sweep_settings.h).
//
// Thread: user-interface thread. Ownership: made by (and living no longer than) the main window; it
// installs its Save As as the window's saveDataAs on construction.

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace halvex {

class ChartContent;
class TDoexpbase;
class TMainform;
class TOptionModel;

// The name Save As stores: ".asv" appended unless the name contains it anywhere.
QString withDataFileExtension(const QString& name);

// Renames every series for the data file `fileName`: base + "-" + the part of its title from the first
// "CH" on, or base + "-" + its position counted from 1; base is the file name without folder and
// extension.
void renameSeriesForFile(ChartContent& chart, const QString& fileName);

// The technique index of a parameter summary: catalogue lookup of the text after the first colon of
// line 1 ("Experiment Type:CV"); -1 when there is no such line or no entry matches.
int techniqueOfSummary(const QStringList& summary);

// Puts the parameter summary `lines` into the technique window (and the filter depth into the advanced
// options), through the table of the window's technique family. A number that does not convert is
// reported (`showMessage`) and the remaining lines are not applied; returns false then.
bool loadParams(const QStringList& lines, TDoexpbase& window);

class TDataFileCommands {
public:
    explicit TDataFileCommands(TMainform& mainform);
    ~TDataFileCommands();
    TDataFileCommands(const TDataFileCommands&) = delete;
    TDataFileCommands& operator=(const TDataFileCommands&) = delete;

    // A data file opened outside any project: openchart; the caption names the file, the tab strip
    // hides (its tabs stay), and DataFileName is empty so that a later Save asks for a name.
    bool openDataFile(const std::string& path);
    // File -> Save (F2, toolbar Save): overwrite DataFileName after asking, or Save As; then Save
    // Project in every case.
    void SaveClick();
    // File -> Save As: true when the chart was saved.
    bool SaveAsClick();
    // Loads a data file into the main chart. A missing file does nothing (false, no message); a file that
    // cannot be read is reported and the chart stays as it was (false).
    bool openchart(const std::string& path);
    // The main chart's parameter summary into the current technique window (nothing without one).
    bool LoadParams();

    // Technique index of the last opened data file; -1 when its summary names no catalogued technique.
    int FileTechnique = -1;

    // Save Project of the project commands, run at the end of every Save. Unset: Save Project As of the
    // main window when the project has no file yet.
    std::function<void()> saveProject;
    // Forgets the peaks found on the previous chart; run by openchart once the peak finder exists.
    std::function<void()> clearPeaks;

private:
    bool saveTo(const QString& path);

    TMainform& main_;
};

}  // namespace halvex

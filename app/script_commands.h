#pragma once
// The script commands of the main window: New Script, Edit Script, Run Script, Stop Script,
// savescript, the Script Editor's experiment entries (each set up in its technique window and kept as
// a template data file beside the script), and the runner's host: each experiment line becomes a
// result tab whose file is saved, its technique window made from the file and its run started through
// the main window's own Run command.
//
// The language and the runner are in scripting/ (no widgets); the editor, pause and Send Message
// dialogs there too. This class joins them to the main window, its tab strip, its chart and its
// instrument.
//
// Thread: user-interface thread. Ownership: made by (and living no longer than) the main window; the
// three dialogs are children of the main window, made once.

#include <QObject>
#include <QString>
#include <memory>

#include "engine/experiment_run.h"
#include "files/project_file.h"
#include "scripting/script_runner.h"

namespace halvex {

class TBatchDlg;
class TCatchObjDlg;
class TControlWaitDlg;
class TDataFileCommands;
class TDoexpbase;
class TMainform;
class TProjectCommands;

class TScriptCommands : public QObject, public ScriptHost {
    Q_OBJECT
public:
    TScriptCommands(TMainform& mainform, TDataFileCommands& dataFiles, TProjectCommands& projects);
    ~TScriptCommands() override;

    // The three long-lived dialogs, made on the first call (in their start-up order).
    TCatchObjDlg* sendMessageDialog();
    TControlWaitDlg* pauseDialog();
    TBatchDlg* editor();

    // Writes the script file (its tabs) and the list file (the editor's counter and lines). False, with
    // the file-creation error reported, when one cannot be written.
    bool savescript(const QString& path);
    // The list file of a script just opened: the editor's lines and counter.
    void loadList(const project::ScriptList& list);

    // File -> New Script; Experiment -> Edit Script, Run Script, Stop Script.
    void NewScriptClick();
    void EditScriptClick();
    void RunScriptClick();
    void StopScriptClick();

    // The editor's entries (its hooks): an experiment of a catalogue index added, an experiment line
    // edited from its template.
    void addExperiment(int index);
    void editExperiment(const QString& line);

    ScriptRunner& runner() { return runner_; }

    // --- ScriptHost --------------------------------------------------------------------------------
    bool runGoing() const override;
    void stopRun() override;
    int tabCount() const override;
    QString saveShownResult(const QString& resultName) override;
    bool resultTaken(const QString& resultName) const override;
    QString copyTemplate(const QString& templateName, const QString& resultName) override;
    QString openResultTab(const QString& resultName) override;
    bool startRun() override;
    void selectWorkElectrode(int electrode) override;
    void cellOn() override;
    void cellOff() override;
    std::uint8_t stirrerOn() const override;
    void toggleStirrer() override;
    void beginPause(long long seconds, const QString& message) override;
    void reportFault(const QString& text) override;
    void showScriptStatus(const QString& text) override;

private:
    void makeDialogs();
    QString scriptFile(const QString& name) const;  // a file beside the script: folder + name + ".asv"
    // Why the data file `name` + ".asv" beside the script must not be read or written, or empty.
    QString foreignFile(const QString& name) const;
    bool showTechnique(TDoexpbase& window);

    TMainform& main_;
    TDataFileCommands& data_;
    TProjectCommands& projects_;
    ScriptRunner runner_;
    TCatchObjDlg* catchObj_ = nullptr;
    TControlWaitDlg* pause_ = nullptr;
    TBatchDlg* editor_ = nullptr;
};

}  // namespace halvex

#pragma once
// The script runner: a polling interpreter that takes one script line per 100 ms tick, starts each
// experiment through its host, and waits for the run to end before it takes the next line. It never
// blocks: waiting is returning from the tick while a run is going, and a pause hands the dialog (or the
// countdown) to the host and waits for endPause.
//
// The host is the main window or halvex-run; the runner knows nothing of windows, tabs or the
// instrument beyond the ScriptHost calls. A run's end comes from the run core's one end signal
// (runEnded here); the host's runGoing ("Stop!" on the Run button) is checked too, so that a run
// started by any other means is waited for as well.
//
// A result is written only from the run that produced it: the chart is saved into a result's file
// when that result's run (started by this script run) has ended, never what the chart shows otherwise.
// A result name already taken (an earlier run's file, the same experiment line twice in one run) is
// given the next free run number instead, so no result is written over.
//
// A line that cannot be carried out (a missing template, a LOOP count, PAUSE time or SetWE number that
// is no whole number, a LOOP count outside 0..255, an ENDLOOP with no LOOP line above it, a refused
// run) stops the script with one fault naming the line's number and the reason; the position stays on
// that line, and it is never tried again by the next tick. An ENDLOOP whose loop has already ended
// (after an inner LOOP) ends the script as END does, with a note naming the line: loops always end.
//
// Thread: user-interface thread (the tick timer and the host's calls).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <string>

#include "engine/experiment_run.h"

namespace halvex {

class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    // A run is going: the Run button reads "Stop!".
    virtual bool runGoing() const = 0;
    // Menu Stop: stops a running experiment (nothing when none runs).
    virtual void stopRun() = 0;
    // The number of result tabs.
    virtual int tabCount() const = 0;
    // Saves the main chart as the result `resultName` (+ ".asv") of the run that just ended; DataSaved
    // := true. Called only for a result whose run this script started; the host writes nothing when
    // its chart no longer shows that result. The reason when it could not be written.
    virtual QString saveShownResult(const QString& resultName) = 0;
    // A result of this name is already on disk or a tab: it is never written over.
    virtual bool resultTaken(const QString& resultName) const = 0;
    // Loads the template (name + ".asv" in the script's folder) into the main chart and saves it at once
    // as the result's file. The reason when the template is missing or unreadable, or the result
    // cannot be written; the main chart is then unchanged.
    virtual QString copyTemplate(const QString& templateName, const QString& resultName) = 0;
    // Appends a tab with the result's name (ProjectSaved := false), selects it, which opens the file,
    // makes the technique window of its "Experiment Type:" and loads its parameters. The reason when
    // no window takes the experiment.
    virtual QString openResultTab(const QString& resultName) = 0;
    // Unticks "Cell Off" and starts the run (menu Run). False when the run was refused at its start
    // (the window has said why).
    virtual bool startRun() = 0;
    virtual void selectWorkElectrode(int electrode) = 0;
    // CellON: the Cell button down. CellOFF: the instrument to its dummy cell, the button up.
    virtual void cellOn() = 0;
    virtual void cellOff() = 0;
    virtual std::uint8_t stirrerOn() const = 0;
    // The model's stirrer toggle (StirrerOn flips).
    virtual void toggleStirrer() = 0;
    // Shows the pause with its message and seconds; the host calls ScriptRunner::endPause when it is
    // closed (true: OK or the countdown ran out). It may do so before returning (a modal dialog).
    virtual void beginPause(long long seconds, const QString& message) = 0;
    // A line that stopped the script: one message for the user.
    virtual void reportFault(const QString& text) = 0;
    // What the script is doing, for the status bar ("" clears it).
    virtual void showScriptStatus(const QString& text) = 0;
    // How a script that ended without a fault ended, when it was not at its END (a stray ENDLOOP).
    virtual void reportNote(const QString& text) { showScriptStatus(text); }
};

class ScriptRunner : public QObject {
    Q_OBJECT
public:
    explicit ScriptRunner(ScriptHost& host, QObject* parent = nullptr);

    static constexpr int kTickMs = 100;

    // The lines to run (the script list), read at each tick.
    void setLines(const QStringList& lines) { lines_ = lines; }
    const QStringList& lines() const { return lines_; }

    // Run Script: starts with the given run number (ScriptRunCount after its increment), or stops a
    // running script (and a running experiment).
    void start(int runCount);
    void stop();  // Stop Script

    // One tick: the next line, unless a run is going or the script waits on a pause.
    void tick();
    // The run core's end signal.
    void runEnded(halvex::RunEnd end);
    // The pause was closed: OK goes on with the next line, Cancel ends the script on the PAUSE line.
    void endPause(bool ok);

    bool running() const { return running_; }
    bool paused() const { return paused_; }
    bool waitingForRun() const { return waitingForRun_; }
    // The index of the last line taken; -1 before the first.
    int position() const { return position_; }
    int runCount() const { return runCount_; }
    bool loopActive() const { return loopActive_ != 0; }
    std::uint8_t loopCount() const { return loopCount_; }
    std::uint8_t loopIndex() const { return loopIndex_; }
    // The script ran to its END (or past its last line) since the last start.
    bool reachedEnd() const { return reachedEnd_; }
    // The result whose run has started and whose curves are not yet saved into its file; empty none.
    const QString& pendingResult() const { return pendingResult_; }
    // Why the script stopped on a line, or empty.
    const QString& fault() const { return fault_; }
    QTimer& timer() { return timer_; }

Q_SIGNALS:
    // The line taken moved (the editor selects it).
    void positionChanged(int position);
    // The script stopped: by END, a fault, Stop Script or a cancelled pause.
    void finished();

private:
    void setPosition(int position);
    void advance() { setPosition(position_ + 1); }
    void fail(int line, const QString& text, const QString& reason);
    void halt();
    void runExperiment(int line, const QString& text);
    void endScript();

    ScriptHost& host_;
    QTimer timer_;
    QStringList lines_;
    bool running_ = false;
    bool paused_ = false;
    bool waitingForRun_ = false;
    bool reachedEnd_ = false;
    int position_ = -1;
    int runCount_ = 0;
    // The line of the experiment the runner waits for (for a refused run's message).
    int runLine_ = -1;
    // The line the status bar names while the script waits on it; -1 none.
    int waitingLine_ = -1;
    std::uint8_t loopActive_ = 0, loopCount_ = 0, loopIndex_ = 0;
    QString fault_;
    QString pendingResult_;
};

}  // namespace halvex

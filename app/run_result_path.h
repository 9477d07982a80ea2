#pragma once
// TRunResultPath: where the curves of a run go, however the run was started.
//
// A run ends in one place: the main chart, with the data-changed state set, so that the questions
// before a command that would lose them ("Experiment data changed, save now?") and Save As see them.
// A run started from the main window (Run, F9, a script line) plots straight into the main chart; a
// run started from the technique window's own Start while its setup dialog is shown plots into the
// window's chart, which stays its live view, and its curves are copied into the main chart as the
// run ends. Should the main chart then hold other curves not yet saved, their question comes first;
// a Cancel to it leaves the new curves in the window, and closing the window asks what becomes of
// them (Keep, Discard or back to the window): no path drops a curve without a word.
//
// It also keeps what the user sees of the run state: the Run button from each run's start to its end,
// the "Cell" or "Dummy" panel and the instrument's attach state in the status bar, a word there when a
// finished run measured the internal dummy cell, and fresh texts for a fresh experiment (peak lines,
// baselines and concentrations, and a title that belongs to other curves, go when a new run starts).
//
// Thread: user-interface thread. Owned by the main window; it refers to the window and its chart,
// which outlive it, and to the technique window of the moment, which it is told about (bind).

#include <QObject>
#include <QPointer>

#include "engine/experiment_run.h"

class QLabel;

namespace halvex {

class ChartContent;
class TDoexpbase;
class TMainform;

class TRunResultPath : public QObject {
    Q_OBJECT
public:
    explicit TRunResultPath(TMainform& main);

    // The status bar's panels of this unit: the cell ("Cell" or "Dummy") and the attach state.
    void buildPanels();
    QLabel* cellPanel() const { return cellPanel_; }
    QLabel* attachPanel() const { return attachPanel_; }
    // The Cell button moved (true: the cell, false: the internal dummy cell).
    void showCell(bool realCell);
    // The instrument was attached (its number) or detached.
    void showAttached(std::uint32_t serial);
    void showDetached();

    // A new technique window (createexp): its run's start and end are followed from now on.
    void bind(TDoexpbase& window);
    // The main window is about to start a run that plots into the main chart (Run, F9, a script line,
    // an accessory): whether the curves there now are another experiment's is decided before the
    // window's initGraph clears them, and acted on once the run has started (a refused one changes
    // nothing).
    void aboutToStart();
    // A run of the technique window is going (between its runStarted and its runEnded).
    bool runGoing() const { return runGoing_; }

    // Shows the technique window modally (Setup, a script's entry) and returns true for its Save.
    // Closing it is asked about while the curves of its run are in no chart but its own, and a run
    // still going when it closes goes on in the main chart.
    // `heldRun`, when given, tells whether a run was made in it while it was shown: its Save then keeps
    // that run's curves in the main chart as they are, instead of taking its preview.
    bool showWindow(TDoexpbase& window, bool* heldRun = nullptr);

    // Copies a chart into the main chart: its curves, axes, title and subtitle (the parameter summary),
    // the main chart's own placing of the titles kept; the lines of the peaks go (they belonged to the
    // curves that were there).
    // `withTitle`: the title too (a preview); a run's curves keep the main chart's title.
    void placeInMainChart(const ChartContent& source, bool withTitle);
    // A new experiment begins on the main chart (a technique chosen, a run started): the peaks found,
    // their baselines and the lines they wrote, and a title given to curves that are no longer there.
    // `titleToo`: the title goes whatever the chart holds.
    void freshTexts(bool titleToo);

Q_SIGNALS:
    // The curves of the run just ended are in the main chart.
    void resultPlaced();

private:
    void onRunStarted(TDoexpbase& window);
    void onRunEnded(TDoexpbase& window, RunEnd end);
    // Moves the window's curves into the main chart, after the question about unsaved other curves;
    // false when that question was cancelled (the curves then stay in the window only).
    bool takeHome(TDoexpbase& window);
    // The question about the main chart's unsaved curves of another run; false for its Cancel.
    bool askAboutOthers();
    bool ownChartOf(const TDoexpbase& window) const;

    TMainform& main_;
    QLabel* cellPanel_ = nullptr;
    QLabel* attachPanel_ = nullptr;
    QPointer<TDoexpbase> window_;
    bool runGoing_ = false;
    // The main chart held curves not saved, of another run, when this run started.
    bool otherUnsaved_ = false;
    // A run of the window shown ended (or goes on) in its own chart.
    bool heldRun_ = false;
    // Those curves are not in the main chart yet.
    bool pending_ = false;
    bool onDummy_ = false;
    bool armed_ = false;
    // A run stopped because its window's close was cancelled: its curves stay in the window.
    bool holdBack_ = false;
    bool titleOfOthers_ = false;
};

}  // namespace halvex

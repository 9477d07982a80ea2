#pragma once
// Undo and Redo of what the Process menu does to the main chart's curves: Smooth, Differential,
// Integral, Remove Peak, Add Lines and the curves added from files. Each step keeps the curves as they
// were before it (every series with its points, bit for bit), the peak list under the chart and the
// table of found peaks, so that Undo puts back exactly what was there. The axes, titles and the
// summary are not part of a step: a zoom after a Smooth stays when the Smooth is undone.
//
// The history belongs to one chart: opening a file and the end of a run start a new one.
//
// Also here: the notes a processed curve carries in its title, "run2-1 (smoothed, level 3)", which the
// series renaming of a save keeps.
//
// Threads: user-interface thread (the chart's thread).

#include <QString>
#include <QStringList>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "analysis/peaks.h"

namespace halvex {

class ChartContent;

// The note a command adds to the title of a curve it made or changed: "smoothed, level 3",
// "differential", "integral", "from run2.asv".
QString smoothedNote(int level);
QString differentialNote();
QString integralNote();
QString fromFileNote(const QString& fileName);
// `title` with the note appended in parentheses: "run2-1" -> "run2-1 (smoothed, level 3)".
QString withNote(const QString& title, const QString& note);
// The notes at the end of a title, from the first " (" that opens one of them on: " (smoothed, level
// 3) (from a.asv)"; empty when it has none.
QString notesOf(const QString& title);

// The "(from ...)" notes of a title, in their order, the others left out: "1 (from a.asv) (smoothed,
// level 3)" -> "(from a.asv)". The curves of one file added to a chart share them.
QString fromFileNotes(const QString& title);

class CurveHistory {
public:
    // At least 20 steps are asked for. A curve a step leaves as it was is shared with the step before
    // (Differential, Integral, Remove Peak and Add Lines keep no copy of the curves they leave alone);
    // the points the steps hold of their own are bounded too (about kMaxKeptPoints, 512 MiB of
    // values): the oldest steps go first, the last one always stays.
    static constexpr int kDepth = 32;
    static constexpr std::size_t kMaxKeptPoints = std::size_t{1} << 25;

    explicit CurveHistory(std::size_t maxKeptPoints = kMaxKeptPoints) : maxKeptPoints_(maxKeptPoints) {}

    // Keeps the chart as it is now, before the command `what` changes it; the redo steps go.
    void record(const ChartContent& chart, const analysis::PeakTable& peaks, int peakDisplayMode,
                const QString& what);
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    // What Undo or Redo would take back or do again ("Smooth, level 3"); empty when nothing.
    QString undoName() const;
    QString redoName() const;
    // Puts the chart back as it was before the last command (the state now becomes the redo step), or
    // does the last undone command again. False when there is nothing to undo or redo.
    bool undo(ChartContent& chart, analysis::PeakTable& peaks, int& peakDisplayMode);
    bool redo(ChartContent& chart, analysis::PeakTable& peaks, int& peakDisplayMode);
    void clear();
    int undoCount() const { return static_cast<int>(undo_.size()); }
    // Points held by the steps that no other step shares (for the memory bound).
    std::size_t keptPoints() const;

private:
    // One curve as a step keeps it: a content holding that one series.
    using Curve = std::shared_ptr<const ChartContent>;
    struct State {
        std::vector<Curve> curves;
        QStringList peakList;
        analysis::PeakTable peaks;
        int peakDisplayMode = 0;
        std::size_t ownPoints = 0;  // of curves not shared with the step it was compared with
    };
    struct Step {
        State state;
        QString what;
    };
    State capture(const ChartContent& chart, const analysis::PeakTable& peaks, int mode,
                  const State* beside = nullptr) const;
    static void restore(const State& state, ChartContent& chart, analysis::PeakTable& peaks, int& mode);
    void bound();

    std::size_t maxKeptPoints_;
    std::deque<Step> undo_;
    std::deque<Step> redo_;
};

}  // namespace halvex

#pragma once
// The analysis commands of the main window: Process -> Smooth, Differential, Integral, Find Peak, Auto
// Find Peak, Remove Peak, Tafel Fit, Tools -> Standard Curve, and their toolbar buttons; the table of
// found peaks and what is drawn of it over the main chart (baselines and height lines); the chart's
// after-draw placing of the parameter summary, the peak list and the legend.
//
// The numerics are analysis/ (no Qt): this class copies the main chart's points in, and puts the
// results (new curves, smoothed points, lines of the peak list) back into the chart.
//
// Thread: user-interface thread. Ownership: made by the main window and living no longer than it.

#include <QObject>
#include <QRect>
#include <QSize>
#include <optional>
#include <string>

#include "analysis/peaks.h"
#include "analysis/standard_curve.h"
#include "analysis/tafel.h"
#include "app/curve_history.h"

class QPainter;

namespace halvex {

class ChartContent;
class TMainform;
class TSCdlg;

class TAnalysisCommands : public QObject {
    Q_OBJECT
public:
    explicit TAnalysisCommands(TMainform& mainform);
    ~TAnalysisCommands() override;

    // Process -> Smooth: the level from "Input Box" / "Smooth level:", then the selected curve, or every
    // curve, smoothed in place. A level that is no integer, is negative, or is too large for a curve is
    // refused with a message and nothing changes.
    void Smooth1Click();
    // Process -> Differential: the differences of the selected curve as a new curve ("No serie
    // selected!" without one).
    void Differential1Clicka();
    // Process -> Integral: the running sum of the selected curve as a new curve (nothing without one).
    void Integral1Click();
    // Process -> Auto Find Peak (toolbar "Auto Fine peak"): the selected curve, or every curve in turn.
    void AutoFindPeak1Click();
    void findpeak(int series);
    // Process -> Find Peak: the peak between the two markers of the selected curve.
    void FindPeak1Click();
    void manualfindpeak();
    // Process -> Remove Peak (toolbar "Remove last peak"): the last line of the peak list, or, with the
    // Add Lines button down and more than one curve, the last curve.
    void DeleteClick();
    // Tools -> Standard Curve.
    void StandardCurve1Click();
    // Process -> Tafel Fit: Ecorr, icorr and both slopes of the selected curve (or the only one).
    void TafelFitClick();

    // Forgets every found peak (the records' in-use flags); the peak list's lines stay.
    void clearPeaks();
    // Edit -> Undo and Redo of Smooth, Differential, Integral, Remove Peak, Add Lines and the curves
    // added from files: the curves, the peak list and the found peaks as they were (CurveHistory).
    // Refused (false) while a run is going and when there is nothing to take back.
    bool undo();
    bool redo();
    // Keeps the chart as it is before a command named `what` changes it (the commands above call it;
    // so do Add Lines and Add Curves from File).
    void recordStep(const QString& what);
    // A new chart (an opened file, a finished run): nothing of the old one can be undone on it.
    void forgetHistory();
    const CurveHistory& history() const { return history_; }

signals:
    // The peak table changed: peaks were found, or forgotten.
    void peaksChanged();
    // What Undo and Redo would do changed.
    void historyChanged();

public:
    // The after-draw overlay: baselines and height lines of the peaks (mode 3), the manual peak's
    // (mode 2), the Tafel lines (mode 4).
    void drawOverlays(QPainter& painter);

    // The path every standard-curve file name starts with: the project file, or without a project the
    // per-user data folder.
    std::string standardCurveBase() const;
    // Curve n (1..5) as its file holds it, the defaults without a file.
    analysis::StandardCurve standardCurve(int number) const;
    TSCdlg* standardCurveDialog();

    analysis::PeakTable& peakTable() { return table_; }
    const analysis::PeakTable& peakTable() const { return table_; }
    std::int32_t manualPeakIndex = 0;
    const std::optional<analysis::TafelFit>& tafelFit() const { return tafel_; }

    // 4: Tafel lines drawn.
    static constexpr int kTafelDisplayMode = 4;

private:
    void addSubFootLine(const std::string& line);
    int scandirection() const;

    TMainform& main_;
    analysis::PeakTable table_;
    CurveHistory history_;
    TSCdlg* dialog_ = nullptr;
    std::optional<analysis::TafelFit> tafel_;
    int tafelSeries_ = -1;
};

}  // namespace halvex

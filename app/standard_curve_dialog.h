#pragma once
// TSCdlg, "Standard Curve Setup" (Tools -> Standard Curve): the five standard curves, one a tab, each
// edited as name=value lines in the grid, its calibration points plotted with their least-squares line,
// the correlation coefficient, and the limits of detection and quantification.
//
// Each curve is the file curveBase() + "Standardcurve" + n (analysis/standard_curve.h). A tab change by
// the user saves the grid to the tab it leaves, whether or not it was edited; a change from code
// (selectCurve) saves nothing. Save writes the grid and shows it again.
//
// Thread: user-interface thread. Created once with the main window's other dialogs and kept.

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "analysis/standard_curve.h"

class QCustomPlot;
class QCPGraph;
class QCPItemLine;
class QCPTextElement;
class QLabel;
class QPushButton;
class QTabBar;
class QTableWidget;

namespace halvex {

class TSCdlg : public QDialog {
    Q_OBJECT
public:
    // `curveBase` gives the path every curve file name starts with (the project file, or the per-user
    // folder without a project).
    TSCdlg(std::function<std::string()> curveBase, QWidget* parent = nullptr);

    // The file of curve `number` (1..5).
    std::string curveFile(int number) const;
    // The current tab's number, 1..5.
    int currentCurve() const;
    // Switches the tab from code: nothing is saved, the new curve is loaded.
    void selectCurve(int number);

    // The grid as a curve, and back.
    analysis::StandardCurve gridCurve() const;
    void setGridCurve(const analysis::StandardCurve& curve);

    // Handlers.
    void FormActivate();
    void scidxChanging();  // saves the grid to the current tab's file
    void scidxChange();    // loads and fits the current tab's curve
    void Button2Click();   // Save
    void Button1Click();   // Close

    // What scidxChange found for the current curve.
    std::optional<analysis::LineFit> fit() const { return fit_; }
    std::optional<double> correlationCoefficient() const { return correlation_; }
    std::optional<analysis::DetectionLimits> limits() const { return limits_; }

    QTabBar* scidx = nullptr;
    QTableWidget* sctable = nullptr;
    QCustomPlot* Chart1 = nullptr;
    QLabel* limitsLabel = nullptr;  // LOD and LOQ
    QLabel* pairsNote = nullptr;    // pairs left out
    QPushButton* saveButton = nullptr;
    QPushButton* closeButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void drawFit();
    void saveTo(int number);

    std::function<std::string()> curveBase_;
    QCPGraph* points_ = nullptr;
    QCPGraph* line_ = nullptr;
    QCPTextElement* title_ = nullptr;
    std::optional<analysis::LineFit> fit_;
    std::optional<double> correlation_;
    std::optional<analysis::DetectionLimits> limits_;
    bool named_ = false;
    bool fromCode_ = false;
    int shownTab_ = 0;
};

}  // namespace halvex

#pragma once
// The Results panel of the main window: the peaks Auto Find Peak measured on the main chart, as a
// table a chemist reads first: each peak's label (as the chart's peak list names it), curve, potential,
// height and the two ends of its baseline, and each couple of a cyclic voltammogram with its peak
// separation, half-wave potential and ratio of peak currents. "Copy" (and Ctrl+C in a table) puts the
// whole table on the clipboard, cells apart by tabs, for a spreadsheet.
//
// It shows what it is given and decides nothing: the rows come from analysis::peakRows and
// analysis::couplePairs.
//
// Thread: user-interface thread.

#include <QDockWidget>
#include <QString>
#include <optional>
#include <vector>

#include "analysis/peaks.h"

class QLabel;
class QTableWidget;

namespace halvex {

class TResultsPanel : public QDockWidget {
    Q_OBJECT
public:
    explicit TResultsPanel(QWidget* parent = nullptr);

    // The rows shown; `unit` is the current's ("uA").
    void showResults(std::vector<analysis::PeakRow> rows, std::vector<analysis::CouplePair> pairs,
                     const QString& unit);
    // The working electrode's area (cm^2) of the chart the rows belong to: with one, every peak also
    // shows its height as a current density. Applies to the rows shown and to those to come.
    void setElectrodeArea(std::optional<double> area);
    // The table as the clipboard gets it.
    QString text() const;
    void copy() const;

    QTableWidget* peakTable() const { return peaks_; }
    QTableWidget* coupleTable() const { return couples_; }

private:
    std::vector<analysis::PeakRow> rows_;
    std::vector<analysis::CouplePair> pairs_;
    QString unit_;
    std::optional<double> area_;
    QTableWidget* peaks_ = nullptr;
    QTableWidget* couples_ = nullptr;
    QLabel* couplesTitle_ = nullptr;
};

}  // namespace halvex

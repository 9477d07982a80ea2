#pragma once
// The File menu's export and printing commands: Export (the chart as a picture or a table), Print (a
// print preview of the main chart, printed from there), Printer setup (the system's printer dialog)
// and Report... (one or more PDF pages with the chart, its parameters, peaks and instrument).
//
// The file formats are in chart_export.h and report.h; here are the dialogs and their answers. Nothing
// here changes the chart, the data files or the saved flags.
//
// Thread: user-interface thread. Ownership: made by (and living no longer than) the main window.

#include <QPageSize>
#include <functional>
#include <memory>
#include <vector>

#include "app/report.h"

class QPrintDialog;
class QPrinter;

namespace halvex {

class TMainform;

class TExportCommands {
public:
    explicit TExportCommands(TMainform& mainform);
    ~TExportCommands();
    TExportCommands(const TExportCommands&) = delete;
    TExportCommands& operator=(const TExportCommands&) = delete;

    // File -> Export: one save dialog with every type, the text table preselected; Cancel does
    // nothing. A file that cannot be written is reported with its name. True when a file was written.
    bool ExportClick();
    // File -> Print and the toolbar's Print: the print preview of the main chart; the chart is drawn
    // again on screen when the preview closes.
    void PrintClick();
    // File -> Printer setup: the system's printer dialog, as a setup (asSetup); its choices are kept
    // for Print.
    void PrinterSetupClick();
    // The printer dialog as the place where the printer and its settings are chosen: it prints nothing
    // itself, so its button is "OK", not "Print".
    static void asSetup(QPrintDialog& dialog);
    // File -> Report...: asks for the PDF file and the paper (A4 or Letter). True when written.
    bool ReportClick();

    // What the report says about the instrument and the chart, as it is now.
    ReportInfo reportInfo(QPageSize::PageSizeId pageSize) const;
    // The peaks found on the main chart (the main window installs the peak table's). Unset: none.
    std::function<std::vector<ReportPeak>()> peaks;
    // Their couples, and what is drawn over the report's chart (the peaks' baselines).
    std::function<std::vector<ReportCouple>()> couples;
    std::function<void(QPainter&, const ChartView&)> overlay;

    // At the screen's resolution, so that the chart's texts keep their size against its lines (the
    // printer still prints vectors at its own).
    QPrinter& printer() { return *printer_; }

private:
    TMainform& main_;
    std::unique_ptr<QPrinter> printer_;
};

}  // namespace halvex

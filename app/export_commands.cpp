/*
 * Runs the export, print, printer setup and report commands, from asking the user to reporting a
 * failure. Export and Report take the same path: ask for a file, derive the type or paper from the
 * chosen filter, fix the extension, write, and remember the folder once the writing has succeeded.
 * Printing and printer setup share one QPrinter, which is how the settings chosen in one reach the
 * other. The dialogs go through prompts(), and a cancelled one ends its command without a message.
 */
#include "app/export_commands.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>

#include "app/chart_export.h"
#include "app/main_window.h"
#include "files/experiment_info.h"
#include "instrument/calibration.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"

namespace halvex {
namespace {

// ReportClick() tells the paper by the position in this list, so the order of the two entries must
// stay: 0 is A4, 1 is Letter.
const char kReportFilter[] = "PDF report, A4 (*.pdf);;PDF report, Letter (*.pdf)";

}  // namespace

TExportCommands::TExportCommands(TMainform& mainform)
    : main_(mainform), printer_(std::make_unique<QPrinter>(QPrinter::ScreenResolution)) {}

// Defined here, where QPrinter is a complete type; the header only declares it, and unique_ptr
// could not delete it there.
TExportCommands::~TExportCommands() = default;

bool TExportCommands::ExportClick() {
    ChartView* view = main_.chartView();
    if (!view) return false;
    FileRequest request{FileRequest::Mode::Save, "Export", main_.fileDialogFolder(),
                        chartexport::exportFilter(), ""};
    request.selectedFilter = chartexport::kTextTypeIndex;
    const auto answer = prompts().file(request);
    if (!answer) return false;
    // The type follows from the filter chosen in the dialog, not from the extension typed;
    // withExtension() then fits the name to it.
    const std::optional<chartexport::ExportType> type = chartexport::typeAt(prompts().lastFilterIndex());
    if (!type) return false;
    const QString path = chartexport::withExtension(QString::fromStdString(*answer), *type);
    QString error;
    if (!chartexport::exportChart(*view, *type, path, &error)) {
        showMessage(error.toStdString());
        return false;
    }
    main_.rememberFolder(path.toStdString());
    return true;
}

void TExportCommands::PrintClick() {
    ChartView* view = main_.chartView();
    if (!view) return;
    prompts().modal("Print", [this, view] {
        QPrintPreviewDialog preview(printer_.get(), &main_);
        // The preview emits this whenever it needs its pages, for instance after a change of
        // paper, so the drawing may run several times while the dialog is open.
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                         [view](QPrinter* printer) { chartexport::drawOnPage(*view, *printer); });
        return preview.exec() == QDialog::Accepted;
    });
    // The preview drew the chart at the page's size: the screen's picture comes back.
    view->plot()->replot(QCustomPlot::rpQueuedReplot);
    view->requestRedraw();
}

void TExportCommands::asSetup(QPrintDialog& dialog) {
    dialog.setWindowTitle(QStringLiteral("Printer setup"));
    // The button is looked up among the dialog's child widgets; where there is no such box, the
    // loop does nothing and the dialog keeps its own label.
    for (QDialogButtonBox* box : dialog.findChildren<QDialogButtonBox*>())
        if (QPushButton* ok = box->button(QDialogButtonBox::Ok)) ok->setText(QStringLiteral("OK"));
}

void TExportCommands::PrinterSetupClick() {
    prompts().modal("Printer setup", [this] {
        QPrintDialog dialog(printer_.get(), &main_);
        asSetup(dialog);
        return dialog.exec() == QDialog::Accepted;
    });
}

ReportInfo TExportCommands::reportInfo(QPageSize::PageSizeId pageSize) const {
    ReportInfo info;
    const ChartContent* chart = main_.mainChart();
    info.summary = chart->subTitle().lines;
    info.experiment = experimentinfo::lines(chart->experimentInfo());
    info.currentUnit = unitOfAxisTitle(chart->leftAxis().title);
    // Calling an empty std::function throws, so these two are tested first; without them the lists
    // stay as ReportInfo has them.
    if (peaks) info.peaks = peaks();
    if (couples) info.couples = couples();
    info.overlay = overlay;
    info.instrumentModel = main_.InstrumentModel;
    // A connected instrument gives its own number; otherwise the one held by the main window is
    // used.
    const std::uint32_t serial = main_.uqor() ? main_.uqor()->Serialnumber() : main_.InstrumentSerial;
    info.serialNumber = QString::number(serial);
    info.calibrationFile = QString::fromStdString(calibrationFileName(main_.InstrumentSerial));
    info.version = QStringLiteral(HALVEX_VERSION);
    info.date = QDateTime::currentDateTime();
    info.pageSize = pageSize;
    return info;
}

bool TExportCommands::ReportClick() {
    ChartView* view = main_.chartView();
    if (!view) return false;
    const auto answer =
        prompts().file({FileRequest::Mode::Save, "Report", main_.fileDialogFolder(), kReportFilter, "pdf"});
    if (!answer) return false;
    const QPageSize::PageSizeId page = prompts().lastFilterIndex() == 1 ? QPageSize::Letter : QPageSize::A4;
    const QString path =
        chartexport::withExtension(QString::fromStdString(*answer), chartexport::ExportType::Pdf);
    QString error;
    // The report's data are gathered after the file dialog has closed, so its date is the time of
    // writing.
    if (!writeReport(*view, reportInfo(page), path, &error)) {
        showMessage(error.toStdString());
        return false;
    }
    main_.rememberFolder(path.toStdString());
    return true;
}

}  // namespace halvex

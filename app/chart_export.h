#pragma once
// The chart as a file for other programs: the Export command's types, each written from a chart view
// at the chart's size on screen, and the chart on a printer's page.
//
// Pictures: EMF and WMF (vector metafiles through platform/metafile), BMP and PNG (pixels; PNG also at
// 300 dpi for print), SVG (Qt Svg) and PDF (QPdfWriter, vector). Tables: the text table and the CSV
// table of files/text_export.h. Every file is written whole or not at all: a file that cannot be
// created is reported with its name and nothing else changes.
//
// Threads: the user-interface thread (a chart view is a widget). No main window needed: halvex-run's
// picture helper draws a data file's chart through the same functions.

#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <span>
#include <string>

class QPagedPaintDevice;

namespace halvex {

class ChartView;
class ChartContent;

namespace chartexport {

enum class ExportType { Emf, Wmf, Bmp, Text, Png, Png300, Svg, Pdf, Csv };

struct ExportTypeInfo {
    ExportType type;
    const char* filter;     // the type as the file dialog lists it
    const char* extension;  // with its dot
    const char* option;     // halvex-run export's option
};

// The Export dialog's types in their order: enhanced metafile, Windows metafile, bitmap and text
// first, then the others.
std::span<const ExportTypeInfo> exportTypes();
const ExportTypeInfo& typeInfo(ExportType type);
// The file dialog's filter: every type, ";;" between them.
std::string exportFilter();
// The type preselected in the dialog: the text table.
inline constexpr int kTextTypeIndex = 3;
// The type of a dialog filter index; nothing outside the list.
std::optional<ExportType> typeAt(int filterIndex);

// The name a picture is saved under: the type's extension added when the name does not end in it
// (in any case), so that an enhanced metafile is never saved as ".wmf".
QString withExtension(const QString& path, ExportType type);

// While it lives the view draws as a figure (ChartView::setFigureMode): the main chart's placeholder
// title is left out and the legend lists the visible curves without check boxes. Every picture, page
// and report is drawn inside one; the screen comes back as it was afterwards.
class FigureScope {
public:
    explicit FigureScope(ChartView& view);
    ~FigureScope();
    FigureScope(const FigureScope&) = delete;
    FigureScope& operator=(const FigureScope&) = delete;

private:
    ChartView& view_;
    bool was_;
};
// The titles that invite the user to type one (the main chart's and a preview's first title).
QStringList placeholderTitles();
// The chart's title as a figure names it: empty for a placeholder.
QString figureTitle(const ChartView& view);

// Resolution of the print-quality PNG.
inline constexpr int kPrintDotsPerInch = 300;

// Writes the chart of `view` as `type` at `size` (the chart's size on screen when empty). False with
// the reason, naming the file, when it could not be written.
bool exportChart(ChartView& view, ExportType type, const QString& path, QString* error = nullptr,
                 QSize size = {});

// Shows `chart` in `view` as the main window shows its main chart: title, summary and legend visible,
// the axis titles at 14 points, noise around zero on the current axis labelled 0, and the summary,
// peak list and legend placed after drawing. halvex-run draws a data file's chart through this.
void showAsMainChart(ChartView& view, ChartContent& chart);

// Draws the chart on one page of a printer (or any paged device), as large as the page allows at the
// chart's proportions, centred. The device must have the screen's resolution (QPrinter::
// ScreenResolution, QPdfWriter::setResolution(96)): the chart's fonts are given in points and would
// otherwise grow against its lines by the ratio of the resolutions.
void drawOnPage(ChartView& view, QPagedPaintDevice& device);

}  // namespace chartexport
}  // namespace halvex

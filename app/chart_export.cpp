/*
 * Turns a chart view into bytes of a chosen format and puts them in a file, or draws it straight
 * onto a paged device. exportChart settles the size once and picks a helper; the table types go
 * directly to textexport, while the picture types draw inside a FigureScope, collect the result in
 * memory and hand it to saveBytes. The target path is therefore not touched until a picture is
 * complete. The table kTypes is the one source for filter text, extensions and dialog indices, so
 * its order matters to several functions at once.
 */
#include "app/chart_export.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <array>
#include <cmath>

#include "app/chart_interaction.h"
#include "app/shell_logic.h"
#include "files/checked_write.h"
#include "files/text_export.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/metafile/metafile_device.h"

namespace halvex::chartexport {
namespace {

// The first four keep the dialog's original order and its labels; the enhanced metafile is labelled
// and named .emf (its first design called it "*.WMF", which would put an EMF under a WMF name that
// every reader trusting the extension reads wrongly).
constexpr std::array<ExportTypeInfo, 9> kTypes{{
    {ExportType::Emf, "Enhanced meta file(*.EMF) (*.emf)", ".emf", "--emf"},
    {ExportType::Wmf, "Windows meta file(*.WMF) (*.wmf)", ".wmf", "--wmf"},
    {ExportType::Bmp, "Bitmapfile(*.BMP) (*.bmp)", ".bmp", "--bmp"},
    {ExportType::Text, "Textfile(*.TXT) (*.txt)", ".txt", "--txt"},
    {ExportType::Png, "PNG picture, screen size (*.png)", ".png", "--png"},
    {ExportType::Png300, "PNG picture, 300 dpi (*.png)", ".png", "--png300"},
    {ExportType::Svg, "SVG drawing (*.svg)", ".svg", "--svg"},
    {ExportType::Pdf, "PDF document (*.pdf)", ".pdf", "--pdf"},
    {ExportType::Csv, "CSV table (*.csv)", ".csv", "--csv"},
}};

// The screen's resolution as Qt gives it to a chart drawn at 1:1.
constexpr int kScreenDotsPerInch = 96;

// As the text table says it: the full path, so that the user finds the folder that refused.
QString cannotWrite(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot write %1: %2")
        .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), reason);
}

// Puts a finished picture on disk through QSaveFile, which writes to a temporary file and replaces
// the target only on commit, so a failure halfway leaves an existing file as it was.
bool saveBytes(const QByteArray& data, const QString& path, QString* error) {
    QSaveFile file(path);
    QString reason;
    bool saved = files::openForSave(file, &reason);
    // Each step runs only if the one before succeeded, so reason keeps the message of the first
    // failure. A short write counts as a failure too.
    if (saved && file.write(data) != data.size()) {
        reason = file.errorString();
        saved = false;
    }
    saved = saved && files::commitToDisk(file, &reason);
    if (!saved) {
        // The file is not open if opening failed or the commit has already closed it; only a
        // failed write leaves something to cancel.
        if (file.isOpen()) file.cancelWriting();
        if (error) *error = cannotWrite(path, reason);
    }
    return saved;
}

// An empty size means the view's own size, raised to at least 1 by 1 so that later divisions by
// width and height cannot be by zero.
QSize chartSize(ChartView& view, QSize size) {
    return size.isEmpty() ? view.size().expandedTo(QSize(1, 1)) : size;
}

QString chartTitle(const ChartView& view) { return figureTitle(view); }

bool saveMetafile(ChartView& view, MetafileFormat format, QSize size, const QString& path, QString* error) {
    MetafileDevice device(format, size, kScreenDotsPerInch);
    const FigureScope figure(view);
    QCPPainter painter(&device);
    view.drawTo(painter, size, true);
    // The painter has to finish before the bytes are fetched, since the device's picture is
    // complete only once painting has ended.
    painter.end();
    const QByteArray data = device.bytes();
    if (data.isEmpty()) {
        if (error) *error = cannotWrite(path, QStringLiteral("nothing was drawn"));
        return false;
    }
    return saveBytes(data, path, error);
}

bool saveRaster(ChartView& view, QSize size, int dotsPerInch, const char* format, const QString& path,
                QString* error) {
    // The layout stays that of the 96 dpi screen and only the pixel density grows: 1.0 for BMP and
    // plain PNG, 300 / 96 = 3.125 for the print PNG.
    const double scale = static_cast<double>(dotsPerInch) / kScreenDotsPerInch;
    QImage image;
    {
        const FigureScope figure(view);
        image = view.toImage(size, scale);
    }
    // Images store their resolution in dots per metre, and an inch is 0.0254 m: 300 dpi becomes
    // 11811 and 96 dpi becomes 3780 after rounding. It lets other programs show the picture at its
    // intended physical size.
    const int dotsPerMetre = static_cast<int>(std::lround(dotsPerInch / 0.0254));
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) {
        if (error) *error = cannotWrite(path, writer.errorString());
        return false;
    }
    return saveBytes(data, path, error);
}

bool saveSvg(ChartView& view, QSize size, const QString& path, QString* error) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    // The view box equals the size in pixels, so one drawing unit is one chart pixel and the
    // coordinates drawTo uses need no conversion.
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setResolution(kScreenDotsPerInch);
    svg.setTitle(chartTitle(view));
    svg.setDescription(QStringLiteral("Chart exported by Halvex"));
    const FigureScope figure(view);
    QCPPainter painter(&svg);
    view.drawTo(painter, size, true);
    // Ending the painter makes the generator write out the document; data is incomplete before
    // this.
    painter.end();
    return saveBytes(data, path, error);
}

bool savePdf(ChartView& view, QSize size, const QString& path, QString* error) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer lives in this inner block so that it is gone, and has written everything to
        // the buffer, before data is saved below.
        QPdfWriter pdf(&buffer);
        pdf.setCreator(QStringLiteral("Halvex"));
        pdf.setTitle(chartTitle(view));
        // One page the chart's size, one device unit a screen pixel.
        pdf.setResolution(kScreenDotsPerInch);
        // Page sizes are in points, 72 to the inch, so a chart 960 pixels wide gives 960 * 72 / 96
        // = 720 points. ExactMatch keeps Qt from replacing the size with a similar standard paper
        // size, and the empty margins leave the whole page to the chart.
        pdf.setPageLayout(QPageLayout(QPageSize(QSizeF(size.width() * 72.0 / kScreenDotsPerInch,
                                                       size.height() * 72.0 / kScreenDotsPerInch),
                                                QPageSize::Point, QString(), QPageSize::ExactMatch),
                                      QPageLayout::Portrait, QMarginsF()));
        const FigureScope figure(view);
        QCPPainter painter(&pdf);
        view.drawTo(painter, size, true);
        painter.end();
    }
    return saveBytes(data, path, error);
}

}  // namespace

// Remembers whether the view was already in figure mode before switching it on, which lets scopes
// be nested.
FigureScope::FigureScope(ChartView& view) : view_(view), was_(view.figureMode()) {
    view_.setFigureMode(true, placeholderTitles());
}

FigureScope::~FigureScope() {
    // An inner scope found the mode on and leaves it on; only the scope that turned it on turns it
    // off.
    if (!was_) view_.setFigureMode(false);
}

QStringList placeholderTitles() {
    return {QString::fromUtf8(kMainChartTitle), QString::fromUtf8(kPreviewChartTitle)};
}

QString figureTitle(const ChartView& view) {
    if (!view.content()) return {};
    const QString title = view.content()->title().text();
    // Spaces around a placeholder are ignored in the comparison, but a real title is returned
    // untrimmed.
    return placeholderTitles().contains(title.trimmed()) ? QString() : title;
}

std::span<const ExportTypeInfo> exportTypes() { return kTypes; }

const ExportTypeInfo& typeInfo(ExportType type) {
    for (const ExportTypeInfo& info : kTypes)
        if (info.type == type) return info;
    // A type without an entry in the table is treated as the text table, so the returned reference
    // is always valid.
    return kTypes[kTextTypeIndex];
}

std::string exportFilter() {
    std::string filter;
    for (const ExportTypeInfo& info : kTypes) {
        if (!filter.empty()) filter += ";;";
        filter += info.filter;
    }
    return filter;
}

// The index counts entries in the order exportFilter lists them, which is the order of kTypes.
std::optional<ExportType> typeAt(int filterIndex) {
    if (filterIndex < 0 || filterIndex >= static_cast<int>(kTypes.size())) return std::nullopt;
    return kTypes[static_cast<std::size_t>(filterIndex)].type;
}

QString withExtension(const QString& path, ExportType type) {
    const QString extension = QString::fromLatin1(typeInfo(type).extension);
    // A different extension is kept and the right one appended: "run.wmf" saved as Emf becomes
    // "run.wmf.emf", while "run.EMF" stays as it is.
    return path.endsWith(extension, Qt::CaseInsensitive) ? path : path + extension;
}

bool exportChart(ChartView& view, ExportType type, const QString& path, QString* error, QSize size) {
    const ChartContent* content = view.content();
    if (!content) {
        if (error) *error = cannotWrite(path, QStringLiteral("there is no chart"));
        return false;
    }
    // The helpers below rely on a size that is not empty, so it is resolved here and not in each
    // of them.
    const QSize pixels = chartSize(view, size);
    switch (type) {
        case ExportType::Text:
            return textexport::saveTable(*content, path, error);
        case ExportType::Csv:
            return textexport::saveCsv(*content, path, error);
        case ExportType::Emf:
            return saveMetafile(view, MetafileFormat::Emf, pixels, path, error);
        case ExportType::Wmf:
            return saveMetafile(view, MetafileFormat::Wmf, pixels, path, error);
        case ExportType::Bmp:
            return saveRaster(view, pixels, kScreenDotsPerInch, "bmp", path, error);
        case ExportType::Png:
            return saveRaster(view, pixels, kScreenDotsPerInch, "png", path, error);
        case ExportType::Png300:
            return saveRaster(view, pixels, kPrintDotsPerInch, "png", path, error);
        case ExportType::Svg:
            return saveSvg(view, pixels, path, error);
        case ExportType::Pdf:
            return savePdf(view, pixels, path, error);
    }
    return false;
}

void showAsMainChart(ChartView& view, ChartContent& chart) {
    view.setContent(&chart);
    chart.setTextVisible(ChartTextId::Title, true);
    chart.setTextVisible(ChartTextId::SubTitle, true);
    chart.setLegendVisible(true);
    view.setTickLabelHook(ChartAxisId::Left,
                          [](double value, const QString& label) { return leftAxisLabel(value, label); });
    // After each draw the parameter summary goes inside the plot area at its bottom left, the peak
    // list at its bottom right and the legend in its top right corner, whatever size the chart has.
    view.setAfterDrawPlacement(true);
    for (ChartAxisId id : {ChartAxisId::Left, ChartAxisId::Bottom})
        chart.editAxis(id, [](ChartAxis& axis) { axis.titleFont.pointSize = 14; });
}

void drawOnPage(ChartView& view, QPagedPaintDevice& device) {
    const QSize size = chartSize(view, {});
    const FigureScope figure(view);
    QCPPainter painter(&device);
    const QRectF page(0, 0, device.width(), device.height());
    // The smaller ratio makes both sides fit. A 1000 by 500 chart on an 800 by 1100 page gets
    // min(0.8, 2.2) = 0.8 and is drawn 800 by 400.
    const double scale = std::min(page.width() / size.width(), page.height() / size.height());
    // The shift comes before the scaling because it is in page units; in the example above it is 0
    // across and (1100 - 400) / 2 = 350 down.
    painter.translate((page.width() - size.width() * scale) / 2.0,
                      (page.height() - size.height() * scale) / 2.0);
    painter.scale(scale, scale);
    view.drawTo(painter, size, true);
    painter.end();
}

}  // namespace halvex::chartexport

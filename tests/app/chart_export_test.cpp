// The chart's pictures, read back by programs that are not ours and compared with the chart drawn on
// screen: EMF by emf2svg-conv, WMF by libwmf (wmf2gd), SVG by Qt's renderer and by rsvg-convert, PDF
// by pdftoppm, PNG and BMP by Qt's image reader. Each reader's picture must carry ink where the chart
// has ink, and the extremes of the curves must lie where the screen has them, within 2 pixels. A test
// whose reader is not installed is skipped and says which one (scripts/setup-deps.sh installs them).

#include "app/chart_export.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <cmath>
#include <optional>

#include "app/shell_logic.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/metafile/metafile_device.h"

namespace halvex {
namespace {

constexpr int kWidth = 640, kHeight = 480;

// A reversible couple's cyclic voltammogram, three segments: forward, reverse, forward again, in three
// colours that no text or axis of the chart uses.
void fillVoltammogram(ChartContent& chart, int pointsPerSegment = 400) {
    ChartContent::UpdateBlock block(chart);
    chart.applyWebTheme();
    chart.setTextLines(ChartTextId::Title, {QStringLiteral("Cyclic voltammogram")});
    chart.editAxis(ChartAxisId::Bottom, [](ChartAxis& a) { a.title = QStringLiteral("Potential(V)"); });
    chart.editAxis(ChartAxisId::Left, [](ChartAxis& a) { a.title = QStringLiteral("Current(uA)"); });
    const QColor colors[] = {QColor(230, 0, 0), QColor(0, 0, 230), QColor(0, 170, 0)};
    for (int s = 0; s < 3; ++s) {
        ChartSeries& series = chart.addSeries(QStringLiteral("CV-%1").arg(s + 1));
        series.setColor(colors[s]);
        series.setPenWidth(2);
        std::vector<double> xs, ys;
        for (int i = 0; i < pointsPerSegment; ++i) {
            const double t = static_cast<double>(i) / (pointsPerSegment - 1);
            const double e = s % 2 == 0 ? -0.2 + 0.8 * t : 0.6 - 0.8 * t;
            // A peak near 0.25 V forward and 0.19 V back, on a sloping charging current.
            const double peak =
                s % 2 == 0 ? 8.0 / std::cosh((e - 0.25) / 0.05) : -7.0 / std::cosh((e - 0.19) / 0.05);
            xs.push_back(e);
            // The second cycle lies 3 uA above the first, so that no curve hides another.
            ys.push_back(peak + (s % 2 == 0 ? 1.0 : -1.0) + 2.0 * e + (s == 2 ? 3.0 : 0.0));
        }
        series.setPoints(xs, ys);
    }
}

bool isInk(QRgb c) { return qRed(c) < 200 || qGreen(c) < 200 || qBlue(c) < 200; }

// Near a curve's colour: the reader may blend its edges into the white around it.
bool near(QRgb c, QColor target) {
    const int d = std::abs(qRed(c) - target.red()) + std::abs(qGreen(c) - target.green()) +
                  std::abs(qBlue(c) - target.blue());
    return d < 120;
}

struct Extent {
    int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
    bool any() const { return right >= 0; }
};

// Where a curve's colour lies, outside the legend (whose line samples share it).
Extent extentOf(const QImage& image, QColor color, const QRect& legend) {
    Extent e;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!legend.contains(x, y) && near(image.pixel(x, y), color)) {
                e.left = std::min(e.left, x);
                e.right = std::max(e.right, x);
                e.top = std::min(e.top, y);
                e.bottom = std::max(e.bottom, y);
            }
    return e;
}

// Share of the pixels with ink in `image` that have ink in `reference` within `reach` pixels.
double inkCovered(const QImage& image, const QImage& reference, int reach) {
    long ink = 0, covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (!isInk(image.pixel(x, y))) continue;
            ++ink;
            bool found = false;
            for (int dy = -reach; dy <= reach && !found; ++dy)
                for (int dx = -reach; dx <= reach && !found; ++dx) {
                    const int u = x + dx, v = y + dy;
                    found = u >= 0 && v >= 0 && u < reference.width() && v < reference.height() &&
                            isInk(reference.pixel(u, v));
                }
            if (found) ++covered;
        }
    return ink == 0 ? 0.0 : static_cast<double>(covered) / static_cast<double>(ink);
}

// The picture a reader made must be the chart on screen: ink where the screen has ink and the other
// way round (fonts differ between renderers, so not every pixel), and each curve's extremes in place.
void expectSameChart(const QImage& readBack, const QImage& screen, const ChartContent& chart,
                     const QRect& legend) {
    ASSERT_FALSE(readBack.isNull());
    const QImage picture =
        readBack.size() == screen.size()
            ? readBack.convertToFormat(QImage::Format_RGB32)
            : readBack.scaled(screen.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(inkCovered(picture, screen, 3), 0.85) << "ink where the chart has none";
    EXPECT_GT(inkCovered(screen, picture, 3), 0.85) << "the chart's ink missing";
    for (int s = 0; s < chart.seriesCount(); ++s) {
        SCOPED_TRACE(s);
        const Extent want = extentOf(screen, chart.series(s).color(), legend);
        const Extent got = extentOf(picture, chart.series(s).color(), legend);
        ASSERT_TRUE(want.any());
        ASSERT_TRUE(got.any()) << "a curve is missing";
        EXPECT_NEAR(got.left, want.left, 2);
        EXPECT_NEAR(got.right, want.right, 2);
        EXPECT_NEAR(got.top, want.top, 2);
        EXPECT_NEAR(got.bottom, want.bottom, 2);
    }
}

struct Fixture {
    ChartContent chart;
    ChartView view;
    Fixture() {
        fillVoltammogram(chart);
        view.resize(kWidth, kHeight);
        view.setContent(&chart);
        view.redrawNow();
    }
    QImage screen() { return view.toImage(QSize(kWidth, kHeight)).convertToFormat(QImage::Format_RGB32); }
    // The read-back picture against the chart on screen.
    void expectSame(const QImage& readBack) {
        const QImage reference = screen();
        expectSameChart(readBack, reference, chart, view.plot()->legend->outerRect().adjusted(-3, -3, 3, 3));
    }
};

// Runs a reader; false (with the reason) when it fails.
bool run(const QString& program, const QStringList& arguments, QString* failure) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *failure = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                   QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// An SVG to pixels by rsvg-convert at the chart's size.
QImage rsvg(const QString& svg, const QString& png) {
    QString failure;
    if (!run(tool("rsvg-convert"),
             {QStringLiteral("-w"), QString::number(kWidth), QStringLiteral("-h"), QString::number(kHeight),
              QStringLiteral("-b"), QStringLiteral("white"), QStringLiteral("-o"), png, svg},
             &failure)) {
        ADD_FAILURE() << failure.toStdString();
        return {};
    }
    return QImage(png);
}

class ChartExport : public ::testing::Test {
protected:
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Keeps the readers' pictures for a person to look at when HALVEX_EXPORT_KEEP names a folder.
    void keep(const QString& path) const {
        const QString folder = qEnvironmentVariable("HALVEX_EXPORT_KEEP");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        const QString target = QDir(folder).filePath(QFileInfo(path).fileName());
        QFile::remove(target);
        QFile::copy(path, target);
    }
    void exportAs(chartexport::ExportType type, const QString& path) {
        QString error;
        ASSERT_TRUE(chartexport::exportChart(f.view, type, path, &error)) << error.toStdString();
        keep(path);
    }

    QTemporaryDir dir;
    Fixture f;
};

TEST_F(ChartExport, EnhancedMetafileReadByEmf2svg) {
    if (tool("emf2svg-conv").isEmpty() || tool("rsvg-convert").isEmpty())
        GTEST_SKIP() << "emf2svg-conv (Debian emf2svg) or rsvg-convert (librsvg2-bin) is not installed";
    exportAs(chartexport::ExportType::Emf, file("chart.emf"));
    QString failure;
    ASSERT_TRUE(run(tool("emf2svg-conv"),
                    {QStringLiteral("-i"), file("chart.emf"), QStringLiteral("-o"), file("emf.svg")},
                    &failure))
        << failure.toStdString();
    const QImage picture = rsvg(file("emf.svg"), file("emf.png"));
    keep(file("emf.png"));
    f.expectSame(picture);
}

// libwmf draws the file itself (wmf2gd, its GD renderer): its wmf2svg writes polylines without
// "fill:none", which every SVG renderer then fills black, so it cannot stand for what libwmf reads.
TEST_F(ChartExport, WindowsMetafileReadByLibwmf) {
    if (tool("wmf2gd").isEmpty()) GTEST_SKIP() << "wmf2gd (Debian libwmf-bin) is not installed";
    exportAs(chartexport::ExportType::Wmf, file("chart.wmf"));
    QString failure;
    ASSERT_TRUE(run(tool("wmf2gd"),
                    {QStringLiteral("-t"), QStringLiteral("png"), QStringLiteral("--maxwidth=%1").arg(kWidth),
                     QStringLiteral("--maxheight=%1").arg(kHeight), QStringLiteral("--maxsize"),
                     QStringLiteral("-o"), file("wmf.png"), file("chart.wmf")},
                    &failure))
        << failure.toStdString();
    keep(file("wmf.png"));
    QImage picture(file("wmf.png"));
    // Transparent where nothing was drawn: on white, as on paper.
    QImage paper(picture.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter painter(&paper);
    painter.drawImage(0, 0, picture);
    painter.end();
    f.expectSame(paper);
}

TEST_F(ChartExport, SvgReadByQtAndByRsvg) {
    exportAs(chartexport::ExportType::Svg, file("chart.svg"));
    QSvgRenderer renderer(file("chart.svg"));
    ASSERT_TRUE(renderer.isValid());
    QImage qt(kWidth, kHeight, QImage::Format_RGB32);
    qt.fill(Qt::white);
    QPainter painter(&qt);
    renderer.render(&painter);
    painter.end();
    {
        SCOPED_TRACE("Qt Svg");
        f.expectSame(qt);
    }
    if (tool("rsvg-convert").isEmpty()) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
    SCOPED_TRACE("rsvg-convert");
    const QImage picture = rsvg(file("chart.svg"), file("svg.png"));
    keep(file("svg.png"));
    f.expectSame(picture);
}

TEST_F(ChartExport, PdfReadByPoppler) {
    if (tool("pdftoppm").isEmpty()) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    exportAs(chartexport::ExportType::Pdf, file("chart.pdf"));
    QString failure;
    ASSERT_TRUE(run(tool("pdftoppm"),
                    {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("96"),
                     QStringLiteral("-singlefile"), file("chart.pdf"), file("pdf")},
                    &failure))
        << failure.toStdString();
    keep(file("pdf.png"));
    f.expectSame(QImage(file("pdf.png")));
}

TEST_F(ChartExport, BitmapsReadByQt) {
    struct Case {
        chartexport::ExportType type;
        const char* name;
        int width;
    };
    for (const Case& c : {Case{chartexport::ExportType::Bmp, "chart.bmp", kWidth},
                          Case{chartexport::ExportType::Png, "chart.png", kWidth},
                          Case{chartexport::ExportType::Png300, "chart300.png", kWidth * 300 / 96}}) {
        SCOPED_TRACE(c.name);
        exportAs(c.type, file(c.name));
        const QImage image(file(c.name));
        ASSERT_FALSE(image.isNull());
        EXPECT_NEAR(image.width(), c.width, 1);
        const double dotsPerInch = c.type == chartexport::ExportType::Png300 ? 300 : 96;
        EXPECT_NEAR(image.dotsPerMeterX(), dotsPerInch / 0.0254, 1);
        f.expectSame(image);
    }
}

// The metafiles are drawings: polylines and text records, not a picture of pixels.
TEST_F(ChartExport, MetafilesHoldTheLabelsAsText) {
    for (auto type : {chartexport::ExportType::Emf, chartexport::ExportType::Wmf}) {
        const QString path = file(type == chartexport::ExportType::Emf ? "t.emf" : "t.wmf");
        exportAs(type, path);
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        const QString title = QStringLiteral("Cyclic voltammogram");
        const QByteArray encoded =
            type == chartexport::ExportType::Emf
                ? QByteArray(reinterpret_cast<const char*>(title.utf16()), title.size() * 2)
                : title.toLatin1();
        EXPECT_TRUE(bytes.contains(encoded)) << path.toStdString();
        // EMF starts with its header record (type 1) and " EMF" at byte 40; a placeable WMF with its key.
        if (type == chartexport::ExportType::Emf) {
            EXPECT_EQ(bytes.mid(40, 4), QByteArray(" EMF"));
        } else {
            EXPECT_EQ(bytes.left(4), QByteArray("\xD7\xCD\xC6\x9A", 4));
        }
    }
}

// Long curves are written as the decimated line the screen draws: the same chart, read back by Qt Svg
// and by pdftoppm, in a file far smaller than one of every point.
TEST(ChartExportLong, ALongCurveIsTheLineTheScreenShows) {
    constexpr int kPointsPerSegment = 70000;  // beyond what the chart draws point by point
    ChartContent chart;
    fillVoltammogram(chart, kPointsPerSegment);
    ChartView view;
    view.resize(kWidth, kHeight);
    view.setContent(&chart);
    view.redrawNow();
    const QImage screen = view.toImage(QSize(kWidth, kHeight)).convertToFormat(QImage::Format_RGB32);
    const QRect legend = view.plot()->legend->outerRect().adjusted(-3, -3, 3, 3);
    QTemporaryDir dir;
    const QString svg = dir.filePath(QStringLiteral("long.svg"));
    QString error;
    ASSERT_TRUE(chartexport::exportChart(view, chartexport::ExportType::Svg, svg, &error))
        << error.toStdString();
    // Every point would take some 30 bytes a point.
    EXPECT_LT(QFileInfo(svg).size(), 3 * kPointsPerSegment * 30 / 4);
    QSvgRenderer renderer(svg);
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    renderer.render(&painter);
    painter.end();
    expectSameChart(picture, screen, chart, legend);

    if (tool("pdftoppm").isEmpty()) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    const QString pdf = dir.filePath(QStringLiteral("long.pdf"));
    ASSERT_TRUE(chartexport::exportChart(view, chartexport::ExportType::Pdf, pdf, &error))
        << error.toStdString();
    QString failure;
    ASSERT_TRUE(run(tool("pdftoppm"),
                    {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("96"),
                     QStringLiteral("-singlefile"), pdf, dir.filePath(QStringLiteral("long"))},
                    &failure))
        << failure.toStdString();
    expectSameChart(QImage(dir.filePath(QStringLiteral("long.png"))), screen, chart, legend);
}

// A view that was never shown (halvex-run's) draws its pictures at the size asked for, its legend
// listing the curves that fit that size, not those of the widget's first, tiny layout.
TEST(ChartExportHidden, APictureOfAViewNeverShownListsEveryCurve) {
    ChartContent chart;
    fillVoltammogram(chart);
    ChartView view;
    view.resize(kWidth, kHeight);
    view.setContent(&chart);
    view.redrawNow();
    QTemporaryDir dir;
    for (auto type : {chartexport::ExportType::Svg, chartexport::ExportType::Emf}) {
        const QString path = dir.filePath(type == chartexport::ExportType::Svg ? QStringLiteral("h.svg")
                                                                               : QStringLiteral("h.emf"));
        QString error;
        ASSERT_TRUE(chartexport::exportChart(view, type, path, &error)) << error.toStdString();
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        for (int s = 0; s < chart.seriesCount(); ++s) {
            const QString title = chart.series(s).title();
            const QByteArray encoded =
                type == chartexport::ExportType::Svg
                    ? title.toUtf8()
                    : QByteArray(reinterpret_cast<const char*>(title.utf16()), title.size() * 2);
            EXPECT_TRUE(bytes.contains(encoded)) << path.toStdString() << ": " << title.toStdString();
        }
    }
}

TEST(ChartExportTypes, TheDialogListsTheFourTypesFirstWithTheEmfNamedForWhatItIs) {
    const std::string filter = chartexport::exportFilter();
    EXPECT_EQ(filter.rfind("Enhanced meta file(*.EMF) (*.emf);;Windows meta file(*.WMF) (*.wmf);;"
                           "Bitmapfile(*.BMP) (*.bmp);;Textfile(*.TXT) (*.txt);;",
                           0),
              0u)
        << filter;
    EXPECT_EQ(chartexport::typeAt(chartexport::kTextTypeIndex), chartexport::ExportType::Text);
    EXPECT_EQ(chartexport::typeAt(99), std::nullopt);
    struct Case {
        const char* name;
        chartexport::ExportType type;
        const char* saved;
    };
    for (const Case& c : {Case{"a", chartexport::ExportType::Emf, "a.emf"},
                          Case{"a.EMF", chartexport::ExportType::Emf, "a.EMF"},
                          Case{"a.wmf", chartexport::ExportType::Emf, "a.wmf.emf"},
                          Case{"run.1", chartexport::ExportType::Csv, "run.1.csv"},
                          Case{"b.txt", chartexport::ExportType::Text, "b.txt"}})
        EXPECT_EQ(chartexport::withExtension(QString::fromLatin1(c.name), c.type),
                  QString::fromLatin1(c.saved));
}

TEST_F(ChartExport, AFileThatCannotBeCreatedIsNamedAndNothingIsWritten) {
    for (const chartexport::ExportTypeInfo& c : chartexport::exportTypes()) {
        SCOPED_TRACE(c.extension);
        const QString path = file("no/such/folder/picture") + QString::fromLatin1(c.extension);
        QString error;
        EXPECT_FALSE(chartexport::exportChart(f.view, c.type, path, &error));
        EXPECT_TRUE(error.contains(QFileInfo(path).fileName())) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// --- Clean figures -------------------------------------------------------------------------------------

// Pixels of a region where one picture has ink and the other has none.
long inkDifference(const QImage& a, const QImage& b, const QRect& region) {
    long differ = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (a.valid(x, y) && b.valid(x, y) && isInk(a.pixel(x, y)) != isInk(b.pixel(x, y))) ++differ;
    return differ;
}

QImage atScreenSize(const QImage& image) {
    return (image.size() == QSize(kWidth, kHeight)
                ? image
                : image.scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
        .convertToFormat(QImage::Format_RGB32);
}

// The chart as the main window shows it before anyone typed a title: the invitation to click the
// title, the legend's check boxes and a curve unticked. Every picture and page leaves the invitation
// and the boxes out and lists only the curves drawn; the readers that are not ours see it so (their
// picture is nearer the clean figure than the screen where the title and the legend are), and the
// texts of SVG, PDF and EMF hold neither the invitation nor the hidden curve's name.
class CleanFigures : public ChartExport {
protected:
    void SetUp() override {
        for (ChartContent* chart : {&f.chart, &clean.chart}) {
            chart->setTextLines(ChartTextId::Title, {QString::fromUtf8(kMainChartTitle)});
            ChartLegend legend = chart->legend();
            legend.checkBoxes = true;
            chart->setLegend(legend);
            chart->series(1).setVisible(false);
        }
        // What a figure must look like: no title, and a legend without boxes (which lists the shown
        // curves only).
        clean.chart.setTextVisible(ChartTextId::Title, false);
        ChartLegend legend = clean.chart.legend();
        legend.checkBoxes = false;
        clean.chart.setLegend(legend);
        f.view.redrawNow();
        clean.view.redrawNow();
        screen = f.screen();
        figure = clean.screen();
        // Where the two differ: the title's row and the legend, as the screen lays them out.
        region = f.view.textRect(ChartTextId::Title)
                     .united(f.view.plot()->legend->outerRect())
                     .adjusted(-3, -3, 3, 3);
        ASSERT_GT(inkDifference(screen, figure, region), 50) << "the screen and the figure must differ";
    }
    // The reader's picture is the figure's, not the screen's.
    void expectFigure(const QImage& readBack) {
        ASSERT_FALSE(readBack.isNull());
        const QImage picture = atScreenSize(readBack);
        const long toFigure = inkDifference(picture, figure, region);
        const long toScreen = inkDifference(picture, screen, region);
        EXPECT_LT(toFigure * 3, toScreen)
            << "near the figure: " << toFigure << ", near the screen: " << toScreen;
    }
    static void expectCleanText(const QByteArray& text) {
        EXPECT_FALSE(text.contains("Click here")) << "the placeholder title";
        EXPECT_TRUE(text.contains("CV-1"));
        EXPECT_TRUE(text.contains("CV-3"));
        EXPECT_FALSE(text.contains("CV-2")) << "the hidden curve in the legend";
    }
    Fixture clean;
    QImage screen, figure;
    QRect region;
};

TEST_F(CleanFigures, BitmapsAreTheCleanFigure) {
    for (auto type : {chartexport::ExportType::Png, chartexport::ExportType::Bmp}) {
        const QString path = file(type == chartexport::ExportType::Png ? "clean.png" : "clean.bmp");
        exportAs(type, path);
        const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(image, figure) << "not the clean figure pixel for pixel";
        expectFigure(image);
    }
    // The screen is as it was: the title and the boxes are back.
    EXPECT_EQ(f.screen(), screen);
}

TEST_F(CleanFigures, SvgReadByRsvg) {
    exportAs(chartexport::ExportType::Svg, file("clean.svg"));
    QFile svg(file("clean.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    expectCleanText(svg.readAll());
    if (tool("rsvg-convert").isEmpty()) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
    expectFigure(rsvg(file("clean.svg"), file("clean-svg.png")));
    keep(file("clean-svg.png"));
}

TEST_F(CleanFigures, PdfReadByPoppler) {
    if (tool("pdftoppm").isEmpty() || tool("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftoppm or pdftotext (poppler-utils) is not installed";
    exportAs(chartexport::ExportType::Pdf, file("clean.pdf"));
    QProcess text;
    text.start(tool("pdftotext"), {file("clean.pdf"), QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    expectCleanText(text.readAllStandardOutput());
    QString failure;
    ASSERT_TRUE(run(tool("pdftoppm"),
                    {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("96"),
                     QStringLiteral("-singlefile"), file("clean.pdf"), file("clean-pdf")},
                    &failure))
        << failure.toStdString();
    keep(file("clean-pdf.png"));
    expectFigure(QImage(file("clean-pdf.png")));
}

TEST_F(CleanFigures, EnhancedMetafileReadByEmf2svg) {
    if (tool("emf2svg-conv").isEmpty() || tool("rsvg-convert").isEmpty())
        GTEST_SKIP() << "emf2svg-conv (Debian emf2svg) or rsvg-convert (librsvg2-bin) is not installed";
    exportAs(chartexport::ExportType::Emf, file("clean.emf"));
    QString failure;
    ASSERT_TRUE(run(tool("emf2svg-conv"),
                    {QStringLiteral("-i"), file("clean.emf"), QStringLiteral("-o"), file("clean-emf.svg")},
                    &failure))
        << failure.toStdString();
    QFile svg(file("clean-emf.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    expectCleanText(svg.readAll());
    expectFigure(rsvg(file("clean-emf.svg"), file("clean-emf.png")));
    keep(file("clean-emf.png"));
}

TEST_F(CleanFigures, APrintedPageIsTheCleanFigure) {
    // A page of the chart's own size, as the print preview and the report draw it.
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter pdf(&buffer);
        pdf.setResolution(96);
        pdf.setPageLayout(QPageLayout(QPageSize(QSizeF(kWidth * 72.0 / 96, kHeight * 72.0 / 96),
                                                QPageSize::Point, QString(), QPageSize::ExactMatch),
                                      QPageLayout::Portrait, QMarginsF()));
        chartexport::drawOnPage(f.view, pdf);
    }
    QFile page(file("page.pdf"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(data);
    page.close();
    if (tool("pdftoppm").isEmpty() || tool("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftoppm or pdftotext (poppler-utils) is not installed";
    QProcess text;
    text.start(tool("pdftotext"), {file("page.pdf"), QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    expectCleanText(text.readAllStandardOutput());
    QString failure;
    ASSERT_TRUE(run(tool("pdftoppm"),
                    {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("96"),
                     QStringLiteral("-singlefile"), file("page.pdf"), file("page")},
                    &failure))
        << failure.toStdString();
    expectFigure(QImage(file("page.png")));
}

}  // namespace
}  // namespace halvex

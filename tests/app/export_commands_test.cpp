// The File menu's Export, Print, Printer setup and Report... on the real main window, answered by the
// recording services: the dialog's types and preselection, each type chosen, Cancel, a file that cannot
// be created, and the report's text and paper read back with poppler's pdftotext and pdfinfo.

#include "app/export_commands.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>

#include "app/analysis_commands.h"
#include "app/chart_export.h"
#include "app/main_window.h"
#include "app_fixture.h"
#include "files/text_export.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"

namespace halvex {
namespace {

// Each test queues its answers in services, drives a real TMainform made by start(), then reads
// the recorded requests and the files in folder. The window is a local of the test, so it is gone
// before the folder, services and transport it works with are destroyed.
class ExportCommands : public ::testing::Test {
protected:
    // Must come before start(): a main window that finds no cal0.bin in its program folder reports
    // that in a message and leaves the instrument unopened.
    void SetUp() override { folder.copyShippedCalibration(); }

    std::unique_ptr<TMainform> start() {
        MainformOptions options;
        options.settings.InstrumentModel = 10;
        options.programFolder = folder.path();
        options.userFolder = folder.user();
        options.transport = transport;
        options.aboutTimeoutMs = 50;
        options.wait = [](int) {};
        auto window = std::make_unique<TMainform>(std::move(options));
        // With Timer2 stopped, nothing it triggers can come between the steps of a test; the state
        // check is made once by hand instead.
        window->uqor()->Timer2->stop();
        window->uqor()->CheckState();
        ChartContent& chart = *window->mainChart();
        // Clearing first makes "a" series 0 and "b" series 1, the curve numbers that the report
        // test uses for its peaks and couples.
        chart.removeAllSeries();
        chart.setAxisAutomatic(ChartAxisId::Bottom, true);
        chart.setAxisAutomatic(ChartAxisId::Left, true);
        // Potentials in volts with currents in amperes: "a" runs upwards from -0.2 to 0.3 and "b"
        // back down, like the two halves of a cycle.
        chart.addSeries(QStringLiteral("a")).setPoints({-0.2, 0.05, 0.3}, {1e-6, 2e-6, -1.5e-6});
        chart.addSeries(QStringLiteral("b")).setPoints({0.3, 0.05, -0.2}, {-1e-6, -2e-6, 1e-6});
        chart.setTextLines(ChartTextId::SubTitle,
                           {QStringLiteral("Time:1/2/24 10:11:12"), QStringLiteral("Experiment Type:CV"),
                            QStringLiteral("Scan Rate:100mV/s")});
        // The window is never shown here, so the view gets its size and its drawing explicitly
        // before anything is exported from it.
        window->chartView()->resize(500, 360);
        window->chartView()->redrawNow();
        // Drops what start-up reported, so that the tests can expect an empty list or exactly one
        // message.
        services.messages.shown.clear();
        return window;
    }

    // Adds no separator, so folder.path() has to end with one.
    std::string path(const char* name) const { return folder.path() + name; }
    // Gives an empty array for a file that is missing or cannot be opened, which then fails the
    // content checks of the callers.
    static QByteArray read(const std::string& file) {
        QFile f(QString::fromStdString(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Keeps a file for a person to look at when HALVEX_EXPORT_KEEP names a folder.
    static void keep(const QString& file) {
        const QString keepIn = qEnvironmentVariable("HALVEX_EXPORT_KEEP");
        if (keepIn.isEmpty()) return;
        QDir().mkpath(keepIn);
        const QString target = QDir(keepIn).filePath(QFileInfo(file).fileName());
        // QFile::copy refuses to overwrite, so without this the copy kept from an earlier run
        // would stay.
        QFile::remove(target);
        QFile::copy(file, target);
    }
    // Empty when the program is not on the search path; the tests that need it skip themselves on
    // that.
    static QString tool(const char* name) {
        return QStandardPaths::findExecutable(QString::fromLatin1(name));
    }
    // Returns only the standard output. A program that does not start gives an empty string, so
    // the caller's contains() checks fail rather than this function.
    static QString output(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    std::shared_ptr<usb::FakeTransport> transport = std::make_shared<usb::FakeTransport>();
};

TEST_F(ExportCommands, TheDialogOffersEveryTypeWithTheTextTablePreselected) {
    auto w = start();
    // No file name stands for Cancel. The answer has to be queued before the trigger, because the
    // dialog is answered during it.
    services.prompts.fileAnswers.push_back(std::nullopt);
    w->action(QStringLiteral("Export1"))->trigger();
    ASSERT_EQ(services.prompts.files.size(), 1u);
    const FileRequest& request = services.prompts.files[0];
    EXPECT_EQ(request.mode, FileRequest::Mode::Save);
    EXPECT_EQ(request.filter, chartexport::exportFilter());
    EXPECT_EQ(request.selectedFilter, 3);
    // Cancel: nothing written, nothing said, nothing changed.
    EXPECT_TRUE(services.messages.shown.empty());
    EXPECT_TRUE(QDir(QString::fromStdString(folder.path())).entryList({QStringLiteral("out*")}).isEmpty());
    EXPECT_TRUE(w->DataSaved);
}

TEST_F(ExportCommands, EachTypeChosenWritesItsFileUnderItsExtension) {
    auto w = start();
    struct Case {
        int filter;
        const char* answer;
        const char* written;
        QByteArray start;  // the file's first bytes
    };
    // An answer without an extension gets the one of its filter, so filter 0 turns "pic" into
    // pic.emf, while "pic.bmp" with filter 2 gains no second .bmp. The explicit length 4 keeps the
    // zero bytes, at which a plain C string would end.
    const Case cases[] = {
        {0, "pic", "pic.emf", QByteArray("\x01\x00\x00\x00", 4)},
        {1, "pic", "pic.wmf", QByteArray("\xD7\xCD\xC6\x9A", 4)},
        {2, "pic.bmp", "pic.bmp", QByteArray("BM")},
        {3, "table", "table.txt", QByteArray("Seg  Xvalue  Yvalue\r\n")},
        {4, "pic", "pic.png", QByteArray("\x89PNG")},
        {6, "pic", "pic.svg", QByteArray("<?xml")},
        {7, "pic", "pic.pdf", QByteArray("%PDF")},
        {8, "table", "table.csv", QByteArray("segment,potential_V,current_A\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        services.prompts.fileAnswers.push_back(path(c.answer));
        services.prompts.filterAnswers.push_back(c.filter);
        ASSERT_TRUE(w->exports().ExportClick());
        // No expected start is empty, so a file written under another name, which read() returns
        // as empty, fails here too.
        EXPECT_TRUE(read(path(c.written)).startsWith(c.start));
    }
    // The loop compared only the heading row; this compares the whole table with the exporter's
    // own text for the same chart.
    EXPECT_EQ(read(path("table.txt")), QByteArray::fromStdString(textexport::tableText(*w->mainChart())));
    EXPECT_TRUE(services.messages.shown.empty());
}

TEST_F(ExportCommands, AFileThatCannotBeCreatedIsReportedWithItsNameAndNothingChanges) {
    auto w = start();
    ChartContent before;
    before.copyFrom(*w->mainChart());
    // Set against its start value of true, so that a failed export which marked the data as saved
    // would be noticed.
    w->DataSaved = false;
    for (int filter : {0, 3, 7}) {
        services.messages.shown.clear();
        // The folder does not exist, so creating the file fails. The expected message ends in
        // "pic." because the extension is already added when the write is tried.
        services.prompts.fileAnswers.push_back(path("no/such/folder/pic"));
        services.prompts.filterAnswers.push_back(filter);
        EXPECT_FALSE(w->exports().ExportClick());
        ASSERT_EQ(services.messages.shown.size(), 1u);
        // The full path, as every failed write names it.
        EXPECT_NE(services.messages.shown[0].text.find("Cannot write " + path("no/such/folder/pic.")),
                  std::string::npos)
            << services.messages.shown[0].text;
    }
    EXPECT_TRUE(w->mainChart()->equals(before));
    EXPECT_FALSE(w->DataSaved);
}

TEST_F(ExportCommands, PrintAndPrinterSetupShowTheirDialogsAndThePageHoldsTheChart) {
    auto w = start();
    services.prompts.modalAnswers = {true, true};
    w->action(QStringLiteral("Print1"))->trigger();
    w->action(QStringLiteral("PrintButton"))->trigger();
    w->action(QStringLiteral("PrinterSetup1"))->trigger();
    // Only the last three entries count, since showing the About box at start is recorded in the
    // same list.
    const std::vector<std::string> shown(services.prompts.modals.end() - 3, services.prompts.modals.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"Print", "Print", "Printer setup"}));
    // The setup's printer dialog prints nothing, and no button of it says it would.
    {
        QPrinter printer;
        QPrintDialog dialog(&printer);
        TExportCommands::asSetup(dialog);
        std::vector<QString> captions;
        // The dialog is never shown, so isVisible() is false for its buttons; isVisibleTo() tells
        // which ones would appear if it were.
        for (const QAbstractButton* b : dialog.findChildren<QAbstractButton*>())
            if (b->isVisible() || b->isVisibleTo(&dialog)) captions.push_back(b->text());
        EXPECT_NE(std::find(captions.begin(), captions.end(), QStringLiteral("OK")), captions.end());
        // Iterates by copy because remove() edits the string. Stripping the mnemonic mark makes
        // "&Print" compare equal to "Print".
        for (QString caption : captions) EXPECT_NE(caption.remove(QLatin1Char('&')), QStringLiteral("Print"));
    }

    // What the preview prints: the chart on an A4 page, read back by poppler.
    if (tool("pdftotext").isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const QString pdf = QString::fromStdString(path("page.pdf"));
    {
        // The block destroys the writer, and so finishes the file, before pdftotext reads it.
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Sets how many drawing units make an inch: at 96, an A4 sheet is about 794 by 1123 units,
        // margins included.
        writer.setResolution(96);
        chartexport::drawOnPage(*w->chartView(), writer);
    }
    keep(pdf);
    const QString text = output(tool("pdftotext"), {pdf, QStringLiteral("-")}).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("Potential (V)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Current (A)"))) << text.toStdString();
}

TEST_F(ExportCommands, TheReportHoldsTheSummaryTheInstrumentAndTheProgramOnTheChosenPaper) {
    if (tool("pdftotext").isEmpty() || tool("pdfinfo").isEmpty())
        GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils) are not installed";
    auto w = start();
    // The main chart's peak table as Auto Find Peak leaves it: a peak matched by a standard curve, one
    // without a match, and one matched by a curve of a single calibration pair (no concentration).
    analysis::PeakTable& table = w->analysis().peakTable();
    // Every peak gets the concentration 0.0125, yet the report may print it only for "Ox" with its
    // two pairs; with 0 or 1 pairs a dash is expected.
    const auto put = [&table](int row, int slot, double x, double height, const char* name, int pairs) {
        analysis::peak& p = table.at(row, slot);
        p.seriesIndex = row;
        p.peakX = x;
        p.height = height;
        p.peakName = name;
        p.concUnit = "mM";
        p.concentration = 0.0125;
        p.standardPoints = pairs;
        p.valid = 1;
    };
    // The first two peaks form the expected couple: 0.215 - (-0.1) V gives 315.0 mV, their
    // midpoint is 0.0575 V, and the heights 2.5e-6 and 1e-6 give the ratio 2.500.
    put(0, 0, 0.215, 2.5e-6, "Ox", 2);
    put(1, 0, -0.1, -1e-6, "", 0);
    put(1, 1, 0.3, 1e-6, "Red", 1);
    struct Case {
        int filter;
        const char* answer;
        const char* size;
    };
    // Filter 0 is A4 and 1 is letter, whose 8.5 by 11 inches are 612 by 792 points. A4 is not a
    // whole number of points, so only its name is matched.
    for (const Case& c : {Case{0, "report", "pts (A4)"}, Case{1, "letter.pdf", "612 x 792 pts (letter)"}}) {
        SCOPED_TRACE(c.answer);
        services.prompts.fileAnswers.push_back(path(c.answer));
        services.prompts.filterAnswers.push_back(c.filter);
        ASSERT_TRUE(w->exports().ReportClick());
        // Follows the same rule as the command: .pdf is appended to "report", and "letter.pdf"
        // stays as it is.
        const QString file = QString::fromStdString(path(c.answer)).endsWith(QLatin1String(".pdf"))
                                 ? QString::fromStdString(path(c.answer))
                                 : QString::fromStdString(path(c.answer)) + QStringLiteral(".pdf");
        keep(file);
        const QString info = output(tool("pdfinfo"), {file});
        EXPECT_TRUE(info.contains(QString::fromLatin1(c.size))) << info.toStdString();
        // Compared word for word: the layout's spacing and the font's ligatures ("fi") are the
        // renderer's business.
        const QString text = output(tool("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")})
                                 .normalized(QString::NormalizationForm_KC)
                                 .simplified();
        // Expected strings are simplified like the text, so the double spaces between their
        // columns shrink to one. A row matches only if its columns follow each other without
        // anything between them.
        for (const char* expected :
             {"Halvex report", "Experiment Type:CV", "Scan Rate:100mV/s", "Instrument model: 10",
              "Serial number: 0", "Calibration file: cal0.bin", "Program: Halvex " HALVEX_VERSION,
              "PeakA[0,0]  0  0.2150  2.5000E-06  Ox  1.2500E-02 mM",
              "PeakC[1,0]  1  -0.1000  -1.0000E-06  -  -", "PeakA[1,1]  1  0.3000  1.0000E-06  Red  -",
              "Potential (V)",
              // The anodic peak of curve 0 with the cathodic one of curve 1 beside it.
              "Couples", "PeakA[0,0]  PeakC[1,0]  315.0  0.0575  2.500"})
            EXPECT_TRUE(text.contains(QString::fromUtf8(expected).simplified())) << expected << "\n"
                                                                                 << text.toStdString();
    }
    EXPECT_TRUE(services.messages.shown.empty());
}

}  // namespace
}  // namespace halvex

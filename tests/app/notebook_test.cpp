// A result fit for a lab notebook: the experiment information from the catalogue dialog through a run,
// the data file, a program started again, `halvex-run info` and the report; Undo and Redo of the
// curve processing back to the exact points; curves of other files laid over the chart, searched for
// peaks and exported; Fit to Data and the current-density axis.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <cmath>
#include <numbers>

#include "app/analysis_commands.h"
#include "app/chart_peaks.h"
#include "app/curve_history.h"
#include "app/data_file_commands.h"
#include "app/experiment_dialog.h"
#include "app/experiment_info_dialog.h"
#include "app/export_commands.h"
#include "app/figure_rules.h"
#include "app/main_window.h"
#include "app/notebook_commands.h"
#include "app/project_commands.h"
#include "app/results_panel.h"
#include "app_fixture.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "files/data_file.h"
#include "files/experiment_info.h"
#include "files/text_export.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "simulator/simulated_transport.h"
#include "simulator/simulator_config.h"

namespace halvex {
namespace {

// --- Rules without a window ----------------------------------------------------------------------------

TEST(ExperimentInformation, TheLinesShowWhatWasGivenInTheirOrder) {
    ExperimentInfo info;
    EXPECT_TRUE(experimentinfo::lines(info).isEmpty());
    info.workElectrode = QStringLiteral("Pt");
    info.referenceElectrode = QStringLiteral("SCE  Hg/Hg2Cl2, sat KCl");
    info.referencePotential = 0.241;
    info.area = 0.0707;
    info.comment = QStringLiteral("Ferrocene 1 mM\nPt disc polished");
    EXPECT_EQ(experimentinfo::lines(info),
              (QStringList{QStringLiteral("Working Electrode: Pt"),
                           QStringLiteral("Reference Electrode: SCE  Hg/Hg2Cl2, sat KCl (+0.241 V)"),
                           QStringLiteral("Electrode Area: 0.0707 cm2"),
                           QStringLiteral("Comment: Ferrocene 1 mM"), QStringLiteral("  Pt disc polished")}));
    // A reference typed without a potential, and one of a negative potential.
    EXPECT_EQ(experimentinfo::lines(experimentinfo::fromChoices(QString(), QStringLiteral("Pseudo Ag wire"),
                                                                std::nullopt, QString())),
              QStringList{QStringLiteral("Reference Electrode: Pseudo Ag wire")});
    EXPECT_EQ(experimentinfo::lines(experimentinfo::fromChoices(QString(), QStringLiteral("Fc/Fc+, -0.4"),
                                                                std::nullopt, QString())),
              QStringList{QStringLiteral("Reference Electrode: Fc/Fc+ (-0.400 V)")});
}

TEST(ExperimentInformation, TheDropDownReferencesSplitIntoNameAndPotential) {
    struct Case {
        const char* text;
        const char* name;
        std::optional<double> potential;
    };
    const Case cases[] = {
        {"SCE  Hg/Hg2Cl2, sat KCl,  +0.241", "SCE  Hg/Hg2Cl2, sat KCl", 0.241},
        {"CE    Hg/Hg2Cl2, 1 mol/dm3  KCl,  +0.280", "CE    Hg/Hg2Cl2, 1 mol/dm3  KCl", 0.280},
        {"Hg/Hg2SO4, sat  K2SO4, +0.640", "Hg/Hg2SO4, sat  K2SO4", 0.640},
        {"Hg/HgO, 1 mol/dm3  NaOH,  +0.098", "Hg/HgO, 1 mol/dm3  NaOH", 0.098},
        {"Ag/AgCl,  sat KCl,  +0.197", "Ag/AgCl,  sat KCl", 0.197},
        {"Ag/AgCl, 3 M KCl, 0.210 V", "Ag/AgCl, 3 M KCl", 0.210},
        {"quasi-reference, silver wire", "quasi-reference, silver wire", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const experimentinfo::Reference r = experimentinfo::splitReference(QString::fromUtf8(c.text));
        EXPECT_EQ(r.name, QString::fromUtf8(c.name));
        EXPECT_EQ(r.potential, c.potential);
    }
}

TEST(ExperimentInformation, AnAreaIsBlankOrANumberAboveZero) {
    struct Case {
        const char* text;
        std::optional<double> area;
        bool refused;
    };
    const Case cases[] = {{"", std::nullopt, false},    {"  ", std::nullopt, false},
                          {"0.0707", 0.0707, false},    {" 1e-3 ", 1e-3, false},
                          {"0", std::nullopt, true},    {"-0.5", std::nullopt, true},
                          {"0,07", std::nullopt, true}, {"abc", std::nullopt, true},
                          {"inf", std::nullopt, true},  {"nan", std::nullopt, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        EXPECT_EQ(experimentinfo::parseArea(QString::fromUtf8(c.text), &error), c.area);
        EXPECT_EQ(!error.isEmpty(), c.refused) << error.toStdString();
        if (c.refused)
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.text).trimmed())) << error.toStdString();
    }
    EXPECT_EQ(experimentinfo::areaText(0.0707), QStringLiteral("0.0707"));
    EXPECT_EQ(experimentinfo::areaText(1.0 / 3.0).toDouble(), 1.0 / 3.0);
    EXPECT_EQ(experimentinfo::areaText(std::nullopt), QString());
}

// Two curves of distinct points, the second on the right axis hidden, and a peak list.
void fillTwoCurves(ChartContent& chart) {
    chart.removeAllSeries();
    std::vector<double> xs, ys, zs;
    for (int i = 0; i < 301; ++i) {
        const double e = -0.5 + i * 0.005;
        xs.push_back(e);
        ys.push_back(20.0 / std::cosh((e - 0.2) / 0.05) + std::sin(i * 1.7) * 0.3 + e);
        zs.push_back(-15.0 / std::cosh((e - 0.1) / 0.05) + std::cos(i * 2.3) * 0.3 - e);
    }
    chart.addSeries(QStringLiteral("cv-1")).setPoints(xs, ys);
    chart.addSeries(QStringLiteral("cv-2")).setPoints(xs, zs);
    chart.setTextLines(ChartTextId::SubFoot,
                       {QStringLiteral("PeakA[0,0] E=0.200"), QStringLiteral("PeakC[1,0] E=0.100")});
}

std::shared_ptr<const ChartContent> snapshot(const ChartContent& chart) {
    auto copy = std::make_shared<ChartContent>();
    copy->copyFrom(chart);
    return copy;
}

TEST(CurveHistory, UndoAndRedoPutBackTheExactPointsThePeakListAndThePeaks) {
    ChartContent chart;
    fillTwoCurves(chart);
    analysis::PeakTable peaks;
    peaks.at(0, 0).valid = 1;
    peaks.at(0, 0).peakX = 0.2;
    int mode = 3;
    CurveHistory history;
    std::vector<std::shared_ptr<const ChartContent>> states{snapshot(chart)};
    // Five commands of different kinds, each changing points, curves, the list or the peaks.
    const auto step = [&](const QString& what, const std::function<void()>& change) {
        history.record(chart, peaks, mode, what);
        change();
        states.push_back(snapshot(chart));
    };
    step(QStringLiteral("Smooth, level 3"), [&] {
        ChartSeries& s = chart.series(0);
        std::vector<double> y(s.yValues().begin(), s.yValues().end());
        for (double& v : y) v = std::nextafter(v, 1e9);  // one bit: an inexact restore would show
        s.setPoints(std::vector<double>(s.xValues().begin(), s.xValues().end()), y);
    });
    step(QStringLiteral("Differential"), [&] {
        chart.addSeries(QStringLiteral("d")).setPoints({1, 2}, {3, 4});
    });
    step(QStringLiteral("Remove Peak"), [&] {
        chart.editText(ChartTextId::SubFoot, [](ChartText& t) { t.lines.removeLast(); });
        peaks.clear();
        mode = 0;
    });
    step(QStringLiteral("Remove Curve"), [&] { chart.removeSeries(0); });
    step(QStringLiteral("Add Lines"), [&] { chart.addSeriesCopy(chart.series(0)); });
    EXPECT_EQ(history.undoName(), QStringLiteral("Add Lines"));

    for (int i = static_cast<int>(states.size()) - 2; i >= 0; --i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(history.undo(chart, peaks, mode));
        EXPECT_TRUE(chart.equals(*states[static_cast<std::size_t>(i)]));
    }
    EXPECT_FALSE(history.undo(chart, peaks, mode));
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(peaks.validPeaks().size(), 1u);
    for (std::size_t i = 1; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(history.redo(chart, peaks, mode));
        EXPECT_TRUE(chart.equals(*states[i]));
    }
    EXPECT_FALSE(history.redo(chart, peaks, mode));
    EXPECT_EQ(mode, 0);
    EXPECT_TRUE(peaks.validPeaks().empty());

    // Undo twice, then a new command: the undone ones can no longer be done again.
    history.undo(chart, peaks, mode);
    history.undo(chart, peaks, mode);
    history.record(chart, peaks, mode, QStringLiteral("Integral"));
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(history.undoName(), QStringLiteral("Integral"));
}

TEST(CurveHistory, KeepsAtLeastTwentyStepsAndDropsTheOldestBeyondItsDepth) {
    ChartContent chart;
    chart.addSeries().setPoints({0.0}, {0.0});
    analysis::PeakTable peaks;
    int mode = 0;
    CurveHistory history;
    const int steps = CurveHistory::kDepth + 5;
    static_assert(CurveHistory::kDepth >= 20);
    for (int i = 1; i <= steps; ++i) {
        history.record(chart, peaks, mode, QStringLiteral("step %1").arg(i));
        chart.series(0).setPoints({static_cast<double>(i)}, {static_cast<double>(i)});
    }
    int undone = 0;
    while (history.undo(chart, peaks, mode)) ++undone;
    EXPECT_EQ(undone, CurveHistory::kDepth);
    // Back to the state before the oldest step kept.
    EXPECT_EQ(chart.series(0).x(0), static_cast<double>(steps - CurveHistory::kDepth));
}

// Curves a step leaves alone are shared with the step before, not copied; what the steps hold of
// their own is bounded, the oldest steps going first.
TEST(CurveHistory, UnchangedCurvesAreSharedAndTheKeptPointsAreBounded) {
    ChartContent chart;
    std::vector<double> xs(10000), ys(10000);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        xs[i] = static_cast<double>(i);
        ys[i] = std::sin(static_cast<double>(i));
    }
    chart.addSeries().setPoints(xs, ys);
    chart.setTextLines(ChartTextId::SubFoot, QStringList(30, QStringLiteral("PeakA")));
    analysis::PeakTable peaks;
    int mode = 0;
    CurveHistory history(35000);
    // Peak lines removed one by one: the curve is kept once.
    for (int i = 0; i < 25; ++i) {
        history.record(chart, peaks, mode, QStringLiteral("Remove Peak"));
        chart.editText(ChartTextId::SubFoot, [](ChartText& t) { t.lines.removeLast(); });
    }
    EXPECT_EQ(history.undoCount(), 25);
    EXPECT_EQ(history.keptPoints(), 10000u);
    // A new curve beside it: only the new curve's points are added.
    history.record(chart, peaks, mode, QStringLiteral("Differential"));
    chart.addSeries().setPoints(xs, ys);
    history.record(chart, peaks, mode, QStringLiteral("Integral"));
    EXPECT_EQ(history.keptPoints(), 20000u);
    // Changed curves are copied: beyond the bound the oldest steps go, the state before the last stays.
    for (int k = 1; k <= 3; ++k) {
        history.record(chart, peaks, mode, QStringLiteral("Smooth"));
        for (int s = 0; s < 2; ++s) chart.series(s).setXY(0, -k, -k);
    }
    EXPECT_LE(history.keptPoints(), 35000u);
    EXPECT_GE(history.undoCount(), 1);
    ASSERT_TRUE(history.undo(chart, peaks, mode));
    EXPECT_EQ(chart.series(0).x(0), -2.0);
    EXPECT_EQ(chart.series(1).y(0), -2.0);
}

TEST(CurveHistory, TheNotesOfAProcessedCurveAreFoundInItsTitle) {
    EXPECT_EQ(withNote(QStringLiteral("run2-1"), smoothedNote(3)),
              QStringLiteral("run2-1 (smoothed, level 3)"));
    EXPECT_EQ(notesOf(QStringLiteral("run2-1 (smoothed, level 3) (from a.asv)")),
              QStringLiteral(" (smoothed, level 3) (from a.asv)"));
    EXPECT_EQ(notesOf(QStringLiteral("a-3 (differential)")), QStringLiteral(" (differential)"));
    EXPECT_EQ(notesOf(QStringLiteral("CH2 raw (integral)")), QStringLiteral(" (integral)"));
    EXPECT_EQ(notesOf(QStringLiteral("sample (1 mM)")), QString());
    EXPECT_EQ(notesOf(QString()), QString());
}

// Laid over each other, two files' voltammograms make couples each of its own: an anodic peak is not
// paired with a nearer cathodic peak of another file's curve.
TEST(OverlaidPeaks, CouplesAreMadeWithinOneExperimentOnly) {
    std::vector<analysis::PeakRow> rows(3);
    rows[0].curve = 0, rows[0].anodic = true, rows[0].potential = 0.231, rows[0].height = 21;
    rows[1].curve = 1, rows[1].anodic = false, rows[1].potential = 0.168, rows[1].height = -21;
    rows[2].curve = 4, rows[2].anodic = false, rows[2].potential = 0.269, rows[2].height = -64;
    rows[2].experiment = 1;
    const std::vector<analysis::CouplePair> pairs = analysis::couplePairs(rows);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].cathodic, 1u);
    EXPECT_NEAR(pairs[0].separationMv, 63, 1e-9);
}

TEST(FitToData, TheRangeIsRoundAndHoldsTheData) {
    struct Case {
        double lo, hi;
        double minimum, maximum, step;
    };
    const Case cases[] = {
        // A CV on the 50 uA range: -12.3 .. 18.9 uA fills the axis.
        {-12.3, 18.9, -15, 20, 5},
        {-0.2, 0.6, -0.2, 0.6, 0.1},
        {2e-9, 7.5e-9, 2e-9, 8e-9, 1e-9},
        {0.0, 1000.0, 0, 1000, 200},
        // A flat curve and a single point still get a span.
        {5.0, 5.0, 4.4, 5.6, 0.2},
        {0.0, 0.0, -1, 1, 0.2},
        // Given backwards.
        {18.9, -12.3, -15, 20, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lo);
        SCOPED_TRACE(c.hi);
        const NiceRange r = niceRange(c.lo, c.hi);
        EXPECT_NEAR(r.minimum, c.minimum, std::fabs(c.step) * 1e-9);
        EXPECT_NEAR(r.maximum, c.maximum, std::fabs(c.step) * 1e-9);
        EXPECT_NEAR(r.step, c.step, std::fabs(c.step) * 1e-9);
        EXPECT_LE(r.minimum, std::min(c.lo, c.hi));
        EXPECT_GE(r.maximum, std::max(c.lo, c.hi));
        const double ticks = (r.maximum - r.minimum) / r.step;
        EXPECT_GE(ticks, 5 - 1e-9);
        EXPECT_LE(ticks, 12.5 + 1e-9);
    }
}

TEST(FitToData, BothAxesFollowTheCurvesShownOnly) {
    ChartContent chart;
    chart.setAxisRange(ChartAxisId::Left, -50, 50);  // the 50 uA range's full scale
    chart.setAxisRange(ChartAxisId::Bottom, 0, 1000);
    chart.editAxis(ChartAxisId::Left, [](ChartAxis& a) { a.increment = 10; });
    chart.addSeries().setPoints({-0.2, 0.6}, {-12.3, 18.9});
    ChartSeries& hidden = chart.addSeries();
    hidden.setPoints({-5.0, 5.0}, {-400.0, 400.0});
    hidden.setVisible(false);
    ASSERT_TRUE(fitToData(chart));
    EXPECT_FALSE(chart.leftAxis().automatic);
    EXPECT_DOUBLE_EQ(chart.leftAxis().minimum, -15);
    EXPECT_DOUBLE_EQ(chart.leftAxis().maximum, 20);
    EXPECT_EQ(chart.leftAxis().increment, 0.0);
    EXPECT_NEAR(chart.bottomAxis().minimum, -0.2, 1e-12);
    EXPECT_NEAR(chart.bottomAxis().maximum, 0.6, 1e-12);
    // Nothing shown: nothing to fit, the axes stay.
    chart.series(0).setVisible(false);
    const ChartAxis before = chart.leftAxis();
    EXPECT_FALSE(fitToData(chart));
    EXPECT_EQ(chart.leftAxis(), before);
}

// --- On the main window ----------------------------------------------------------------------------------

QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

QString output(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (exitCode) *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// pdftotext's text of a PDF, blanks run together (its layout puts its own between words).
QString pdfText(const QString& pdf) {
    return output(tool("pdftotext"), {pdf, QStringLiteral("-")}).simplified();
}

class Notebook : public ::testing::Test {
protected:
    void SetUp() override { folder.copyShippedCalibration(); }

    void launch(bool simulated = false) {
        w.reset();
        MainformOptions options;
        options.settings = Settings::load(settingsPath());
        options.settings.InstrumentModel = 5;
        options.settingsPath = settingsPath();
        options.programFolder = folder.path();
        options.userFolder = folder.user();
        if (simulated) {
            sim::SimulatorConfig config;
            config.model = 5;
            config.noise = 0;
            config.speed = 400;
            config.cell.kind = sim::CellParameters::Kind::Resistor;
            config.cell.resistance = 10e3;
            simulator = sim::makeSimulatedInstrument(config);
            options.transport = simulator;
        } else {
            options.transport = std::make_shared<usb::FakeTransport>();
        }
        options.aboutTimeoutMs = 50;
        options.wait = [](int) {};
        w = std::make_unique<TMainform>(std::move(options));
        w->createLongLivedDialogs();
        // The housekeeping tick raises the end of a run; without an instrument it has nothing to do.
        if (!simulated) w->uqor()->Timer2->stop();
        w->uqor()->CheckState();
        w->chartView()->resize(640, 480);
        services.messages.shown.clear();
    }

    std::string settingsPath() const { return folder.path() + "halvex.ini"; }
    QString path(const char* name) const { return QString::fromStdString(folder.path() + name); }
    bool said(const char* text) const {
        for (const auto& m : services.messages.shown)
            if (m.text.find(text) != std::string::npos) return true;
        return false;
    }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    std::shared_ptr<sim::SimulatedTransport> simulator;
    std::unique_ptr<TMainform> w;
};

// The information chosen in the catalogue dialog goes with the run into its data file, is shown by
// halvex-run info and both reports, and is offered again when the program starts anew.
TEST_F(Notebook, TheInformationGoesFromTheDialogIntoTheFileTheReportsAndTheNextStart) {
    launch(true);
    ASSERT_TRUE(w->uqor()->attached);
    w->cellButton()->setChecked(true);
    TExperimentDlg& dialog = *w->experimentDialog();
    // The first start offers the defaults of the drop-downs.
    EXPECT_EQ(dialog.workElectrode()->currentText(), QStringLiteral("Pt"));
    EXPECT_EQ(dialog.referenceElectrode()->currentText(), QStringLiteral("SCE  Hg/Hg2Cl2, sat KCl,  +0.241"));

    dialog.workElectrode()->setCurrentText(QStringLiteral("GC"));
    dialog.referenceElectrode()->setCurrentIndex(5);
    dialog.userComment()->setPlainText(QStringLiteral("Ferrocene 1 mM in MeCN\nGC disc polished"));
    // An area that is no area: OK is refused, saying which value and what it must be.
    dialog.electrodeArea()->setText(QStringLiteral("-0.07"));
    dialog.setResult(QDialog::Rejected);
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(said("The electrode area \"-0.07\" is not valid: it must be a number of cm2 above 0"));
    dialog.electrodeArea()->setText(QStringLiteral("0.0707"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const Settings kept = Settings::load(settingsPath());
    EXPECT_EQ(kept.workElectrode, "GC");
    EXPECT_EQ(kept.referenceElectrode, "Ag/AgCl,  sat KCl,  +0.197");
    EXPECT_EQ(kept.electrodeArea, 0.0707);
    EXPECT_EQ(kept.experimentComment, "Ferrocene 1 mM in MeCN\nGC disc polished");

    // A linear sweep on the 10 kOhm resistor, then Save As.
    ASSERT_TRUE(w->createexp(1));
    TDoexpbase* window = w->CurrentTechnique();
    services.prompts.modalAnswers.push_back(true);
    w->SetupClick();
    window->VStartTime->setValue(1);
    ASSERT_TRUE(window->setIVs(QStringLiteral("200uA")));
    window->options().set(OptionControl::filter1, 0);
    services.messages.answers.push_back(MessageAnswer::No);
    // A step to undo from before the run: not while it goes, and gone with its end.
    w->analysis().recordStep(QStringLiteral("Smooth, level 1"));
    w->runButton()->trigger();
    EXPECT_FALSE(w->action(QStringLiteral("Undo1"))->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->runPhase == 0 && !window->Timer1.isActive(); }, 60000));
    ASSERT_GT(w->mainChart()->seriesCount(), 0);
    EXPECT_FALSE(w->analysis().history().canUndo());
    EXPECT_FALSE(w->action(QStringLiteral("Undo1"))->isEnabled());
    ExperimentInfo expected;
    expected.workElectrode = QStringLiteral("GC");
    expected.referenceElectrode = QStringLiteral("Ag/AgCl,  sat KCl");
    expected.referencePotential = 0.197;
    expected.area = 0.0707;
    expected.comment = QStringLiteral("Ferrocene 1 mM in MeCN\nGC disc polished");
    EXPECT_EQ(w->mainChart()->experimentInfo(), expected);
    services.prompts.fileAnswers.push_back(path("lsv").toStdString());
    ASSERT_TRUE(w->dataFiles().SaveAsClick());
    ChartContent saved;
    ASSERT_TRUE(datafile::loadChart(path("lsv.asv"), saved));
    EXPECT_EQ(saved.experimentInfo(), expected);
    const qsizetype points = saved.series(0).count();

    // The program's own report.
    if (!tool("pdftotext").isEmpty()) {
        services.prompts.fileAnswers.push_back(path("mine.pdf").toStdString());
        ASSERT_TRUE(w->exports().ReportClick());
        const QString text = pdfText(path("mine.pdf"));
        EXPECT_TRUE(text.contains(QStringLiteral("Experiment Working Electrode: GC"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Reference Electrode: Ag/AgCl, sat KCl (+0.197 V)")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Electrode Area: 0.0707 cm2")));
        EXPECT_TRUE(text.contains(QStringLiteral("Comment: Ferrocene 1 mM in MeCN GC disc polished")));
        EXPECT_FALSE(text.contains(QStringLiteral("Click here"))) << text.toStdString();
    }

    // halvex-run info and report read the same file.
    int status = -1;
    const QString info =
        output(QStringLiteral(HALVEX_RUN), {QStringLiteral("info"), path("lsv.asv")}, &status);
    EXPECT_EQ(status, 0);
    for (const QString& line : experimentinfo::lines(expected))
        EXPECT_TRUE(info.contains(line + QLatin1Char('\n'))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral(": %1 points").arg(points))) << info.toStdString();
    if (!tool("pdftotext").isEmpty()) {
        output(QStringLiteral(HALVEX_RUN),
               {QStringLiteral("report"), path("lsv.asv"), QStringLiteral("--pdf"), path("cli.pdf")},
               &status);
        EXPECT_EQ(status, 0);
        const QString text = pdfText(path("cli.pdf"));
        EXPECT_TRUE(text.contains(QStringLiteral("Working Electrode: GC"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Reference Electrode: Ag/AgCl, sat KCl (+0.197 V)")));
    }

    // The program started again offers the last choice, and the file brings its own information back.
    launch(false);
    TExperimentDlg& again = *w->experimentDialog();
    EXPECT_EQ(again.workElectrode()->currentText(), QStringLiteral("GC"));
    EXPECT_EQ(again.referenceElectrode()->currentText(), QStringLiteral("Ag/AgCl,  sat KCl,  +0.197"));
    EXPECT_EQ(again.electrodeArea()->text(), QStringLiteral("0.0707"));
    EXPECT_EQ(again.userComment()->toPlainText(), expected.comment);
    EXPECT_EQ(w->notebook().currentInformation(), expected);
    ASSERT_TRUE(w->dataFiles().openDataFile(path("lsv.asv").toStdString()));
    EXPECT_EQ(w->mainChart()->experimentInfo(), expected);
    EXPECT_EQ(w->mainChart()->series(0).count(), points);
}

// Smooth, Differential, Integral, Remove Peak and Add Lines, undone and done again through the Edit
// menu: every state comes back bit for bit, and the legend says what was done.
TEST_F(Notebook, UndoAndRedoWalkBackAndForthThroughTheProcessing) {
    launch();
    ChartContent& chart = *w->mainChart();
    fillTwoCurves(chart);
    // The curves are a tab of the project, for Add Lines below.
    services.prompts.fileAnswers.push_back(path("other").toStdString());
    ASSERT_TRUE(w->dataFiles().SaveAsClick());
    ASSERT_EQ(w->projects().tabCount(), 1);
    QAction* undo = w->action(QStringLiteral("Undo1"));
    QAction* redo = w->action(QStringLiteral("Redo1"));
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(redo, nullptr);
    EXPECT_EQ(undo->shortcut(), QKeySequence(QKeySequence::Undo));
    EXPECT_FALSE(undo->isEnabled());
    std::vector<std::shared_ptr<const ChartContent>> states{snapshot(chart)};

    services.prompts.inputAnswers.push_back(std::string("3"));
    w->action(QStringLiteral("Smooth1"))->trigger();
    states.push_back(snapshot(chart));
    EXPECT_EQ(chart.series(0).title(), QStringLiteral("other-1 (smoothed, level 3)"));
    EXPECT_EQ(chart.series(1).title(), QStringLiteral("other-2 (smoothed, level 3)"));
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("&Undo Smooth, level 3"));

    // Picking a curve widens its pen: no command of its own, so the state to come back to is this one.
    w->seriesClicked(0, 0, Qt::RightButton, Qt::NoModifier);
    states.back() = snapshot(chart);
    w->action(QStringLiteral("Differential1"))->trigger();
    states.push_back(snapshot(chart));
    ASSERT_EQ(chart.seriesCount(), 3);
    EXPECT_EQ(chart.series(2).title(), QStringLiteral("other-1 (smoothed, level 3) (differential)"));
    w->action(QStringLiteral("Integral1"))->trigger();
    states.push_back(snapshot(chart));
    EXPECT_EQ(chart.series(3).title(), QStringLiteral("other-1 (smoothed, level 3) (integral)"));
    w->action(QStringLiteral("RemovePeak1"))->trigger();
    states.push_back(snapshot(chart));
    EXPECT_EQ(chart.subFoot().lines.size(), 1);
    const auto walk = [&] {
        for (int i = static_cast<int>(states.size()) - 2; i >= 0; --i) {
            SCOPED_TRACE(i);
            undo->trigger();
            EXPECT_TRUE(chart.equals(*states[static_cast<std::size_t>(i)]));
        }
        EXPECT_FALSE(undo->isEnabled());
        for (std::size_t i = 1; i < states.size(); ++i) {
            SCOPED_TRACE(i);
            redo->trigger();
            EXPECT_TRUE(chart.equals(*states[i]));
        }
        EXPECT_FALSE(redo->isEnabled());
    };
    walk();
    EXPECT_FALSE(w->DataSaved);

    // Add Lines: the curves held from this chart pasted into the chart of the tab opened next, whose
    // history starts with its opening; then Remove Peak with Add Lines down takes the last curve.
    w->action(QStringLiteral("AddLines1"))->trigger();
    w->projects().PRJChange();
    EXPECT_EQ(chart.seriesCount(), 2 + 4);
    EXPECT_EQ(undo->text(), QStringLiteral("&Undo Add Lines"));
    states = {snapshot(chart)};
    undo->trigger();
    EXPECT_EQ(chart.seriesCount(), 2);
    states.insert(states.begin(), snapshot(chart));
    redo->trigger();
    w->action(QStringLiteral("AddLines1"))->trigger();
    w->action(QStringLiteral("RemovePeak1"))->trigger();
    w->action(QStringLiteral("AddLines1"))->trigger();
    states.push_back(snapshot(chart));
    EXPECT_EQ(chart.seriesCount(), 5);
    walk();

    // The notes stay in the titles a save gives the curves; opening a file starts a new history.
    services.prompts.fileAnswers.push_back(path("processed").toStdString());
    ASSERT_TRUE(w->dataFiles().SaveAsClick());
    EXPECT_EQ(chart.series(0).title(), QStringLiteral("processed-1"));
    EXPECT_EQ(chart.series(2).title(), QStringLiteral("processed-3 (smoothed, level 3)"));
    EXPECT_EQ(chart.series(4).title(), QStringLiteral("processed-5 (smoothed, level 3) (differential)"));
    ASSERT_TRUE(w->dataFiles().openDataFile(path("processed.asv").toStdString()));
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
}

// A cyclic voltammogram of one couple at E0 (V) in three segments, forward, reverse and forward again,
// as a CV of three segments is saved: a chart of such files puts a file's forward sweeps at odd places.
void writeVoltammogram(const QString& file, double e0, double height) {
    ChartContent chart;
    chart.setTextLines(ChartTextId::SubTitle,
                       {QStringLiteral("Time:1/2/24 10:11:12"), QStringLiteral("Experiment Type:CV"),
                        QStringLiteral("Initial Potential:-200mV"), QStringLiteral("Upper Potential:800mV")});
    chart.editAxis(ChartAxisId::Left, [](ChartAxis& a) { a.title = QStringLiteral("Current (uA)"); });
    const QString base = QFileInfo(file).completeBaseName();
    for (int segment = 0; segment < 3; ++segment) {
        std::vector<double> xs, ys;
        const bool forward = segment % 2 == 0;
        for (int i = 0; i <= 1000; ++i) {
            const double e = forward ? -0.2 + i * 0.001 : 0.8 - i * 0.001;
            xs.push_back(e);
            ys.push_back(forward ? height / std::cosh((e - e0 - 0.03) / 0.04) + 2.0 * e
                                 : -height / std::cosh((e - e0 + 0.03) / 0.04) - 2.0);
        }
        chart.addSeries(base + QStringLiteral("-%1").arg(segment + 1)).setPoints(xs, ys);
    }
    ASSERT_TRUE(datafile::saveChart(chart, file));
}

// Three files laid over the chart shown: each curve named by its file, the peaks of every curve found
// by Auto Find Peak, and everything exported.
TEST_F(Notebook, CurvesOfThreeFilesAreLaidOverTheChartSearchedAndExported) {
    launch();
    writeVoltammogram(path("a.asv"), 0.10, 10);
    writeVoltammogram(path("b.asv"), 0.25, 20);
    writeVoltammogram(path("c.asv"), 0.40, 30);
    writeVoltammogram(path("shown.asv"), 0.30, 5);
    ASSERT_TRUE(w->dataFiles().openDataFile(path("shown.asv").toStdString()));
    ChartContent& chart = *w->mainChart();
    ASSERT_EQ(chart.seriesCount(), 3);
    w->DataSaved = true;

    // A file that cannot be read is named, and nothing of the others is added.
    {
        QFile bad(path("bad.asv"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("not a data file");
    }
    EXPECT_FALSE(w->notebook().addCurvesFromFiles(
        {path("a.asv").toStdString(), path("bad.asv").toStdString(), path("c.asv").toStdString()}));
    EXPECT_TRUE(said("bad.asv"));
    EXPECT_EQ(chart.seriesCount(), 3);
    EXPECT_TRUE(w->DataSaved);

    ASSERT_TRUE(w->notebook().addCurvesFromFiles(
        {path("a.asv").toStdString(), path("b.asv").toStdString(), path("c.asv").toStdString()}));
    ASSERT_EQ(chart.seriesCount(), 12);
    EXPECT_FALSE(w->DataSaved);
    QStringList titles = {QStringLiteral("shown-1"), QStringLiteral("shown-2"), QStringLiteral("shown-3")};
    for (const char* name : {"a", "b", "c"})
        for (int i = 1; i <= 3; ++i)
            titles << QStringLiteral("%1-%2 (from %1.asv)").arg(QLatin1String(name)).arg(i);
    for (int i = 0; i < chart.seriesCount(); ++i) EXPECT_EQ(chart.series(i).title(), titles.at(i));
    ChartContent c;
    ASSERT_TRUE(datafile::loadChart(path("c.asv"), c));
    EXPECT_TRUE(std::equal(c.series(1).yValues().begin(), c.series(1).yValues().end(),
                           chart.series(10).yValues().begin(), chart.series(10).yValues().end()));
    // Each in its own colour.
    for (int i = 1; i < chart.seriesCount(); ++i)
        EXPECT_NE(chart.series(i).color(), chart.series(i - 1).color());

    w->action(QStringLiteral("AutoFindPeak1"))->trigger();
    const std::vector<analysis::PeakRow> rows = analysis::peakRows(w->analysis().peakTable());
    // Each curve's experiment: the shown file's 0, then a, b and c.
    for (const analysis::PeakRow& r : rows) EXPECT_EQ(r.experiment, r.curve / 3) << r.label;
    const int shownRows = w->resultsPanel()->peakTable()->rowCount();
    EXPECT_EQ(shownRows, static_cast<int>(rows.size()));
    // Each overlaid curve is searched as it is in its own file: the same peaks, at the same places.
    {
        for (const auto& [name, offset] :
             {std::pair{"a.asv", 3}, std::pair{"b.asv", 6}, std::pair{"c.asv", 9}}) {
            SCOPED_TRACE(name);
            ChartContent alone;
            ASSERT_TRUE(datafile::loadChart(path(name), alone));
            analysis::PeakTable table;
            std::vector<analysis::PeakRow> own;
            for (int i = 0; i < alone.seriesCount(); ++i)
                findChartPeaks(alone, i, chartScanDirection(alone), table, {});
            own = analysis::peakRows(table);
            ASSERT_FALSE(own.empty());
            for (const analysis::PeakRow& r : own) {
                const int curve = r.curve + offset;
                const bool found = std::any_of(rows.begin(), rows.end(), [&](const analysis::PeakRow& o) {
                    return o.curve == curve && o.potential == r.potential && o.height == r.height;
                });
                EXPECT_TRUE(found) << r.label << " of " << name << " as curve " << curve;
            }
        }
    }

    // Exported: the table numbers the overlaid curves after the shown ones, the picture is written.
    services.prompts.fileAnswers.push_back(path("overlay.txt").toStdString());
    services.prompts.filterAnswers.push_back(3);
    ASSERT_TRUE(w->exports().ExportClick());
    QFile table(path("overlay.txt"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QByteArray text = table.readAll();
    EXPECT_EQ(text, QByteArray::fromStdString(textexport::tableText(chart)));
    EXPECT_TRUE(text.contains("\r\n 12 "));
    services.prompts.fileAnswers.push_back(path("overlay.png").toStdString());
    services.prompts.filterAnswers.push_back(4);
    ASSERT_TRUE(w->exports().ExportClick());
    EXPECT_FALSE(QImage(path("overlay.png")).isNull());

    // One Undo takes the three files' curves away again (Auto Find Peak is not a step of its own).
    w->action(QStringLiteral("Undo1"))->trigger();
    EXPECT_EQ(chart.seriesCount(), 3);
    EXPECT_FALSE(w->action(QStringLiteral("Undo1"))->isEnabled());
}

// With an electrode area the Results panel gives each peak's current density, and the right axis can
// show the current axis as densities.
TEST_F(Notebook, WithAnAreaTheResultsAndAnAxisShowCurrentDensity) {
    launch();
    writeVoltammogram(path("d.asv"), 0.25, 20);
    ASSERT_TRUE(w->dataFiles().openDataFile(path("d.asv").toStdString()));
    ChartContent& chart = *w->mainChart();
    // Without an area the density axis is refused with the reason.
    QAction* density = w->action(QStringLiteral("DensityAxis1"));
    ASSERT_NE(density, nullptr);
    density->trigger();
    EXPECT_FALSE(density->isChecked());
    EXPECT_TRUE(said("needs the electrode area"));
    w->action(QStringLiteral("AutoFindPeak1"))->trigger();
    QTableWidget* peaks = w->resultsPanel()->peakTable();
    ASSERT_GT(peaks->rowCount(), 0);
    EXPECT_EQ(peaks->columnCount(), 8);

    // The area given afterwards, to the curves shown, in Edit -> Experiment Information; a wrong one
    // is refused and changes nothing.
    TExperimentInfoDlg& dialog = *w->notebook().informationDialog();
    dialog.workElectrode()->setCurrentText(QStringLiteral("Au"));
    dialog.referenceElectrode()->setCurrentIndex(0);
    dialog.electrodeArea()->setText(QStringLiteral("half"));
    w->DataSaved = true;
    services.prompts.modalAnswers.push_back(true);
    w->action(QStringLiteral("ExperimentInformation1"))->trigger();
    EXPECT_TRUE(said("The electrode area \"half\" is not valid"));
    EXPECT_TRUE(chart.experimentInfo().isEmpty());
    EXPECT_TRUE(w->DataSaved);
    dialog.electrodeArea()->setText(QStringLiteral("0.5"));
    services.prompts.modalAnswers.push_back(true);
    w->action(QStringLiteral("ExperimentInformation1"))->trigger();
    EXPECT_EQ(chart.experimentInfo().workElectrode, QStringLiteral("Au"));
    EXPECT_EQ(chart.experimentInfo().referencePotential, 0.241);
    EXPECT_EQ(chart.experimentInfo().area, 0.5);
    EXPECT_FALSE(w->DataSaved);
    ASSERT_EQ(peaks->columnCount(), 9);
    EXPECT_EQ(peaks->horizontalHeaderItem(8)->text(), QStringLiteral("Height (uA/cm2)"));
    const double height = peaks->item(0, 3)->text().toDouble();
    EXPECT_NEAR(peaks->item(0, 8)->text().toDouble(), height / 0.5, 1e-3);
    EXPECT_TRUE(w->resultsPanel()->text().contains(QStringLiteral("Height density (uA/cm2)")));

    density->trigger();
    EXPECT_TRUE(density->isChecked());
    const ChartRange left = chart.effectiveRange(ChartAxisId::Left);
    EXPECT_TRUE(chart.rightAxis().visible);
    EXPECT_EQ(chart.rightAxis().title, QStringLiteral("Current Density (uA/cm2)"));
    EXPECT_DOUBLE_EQ(chart.rightAxis().minimum, left.minimum / 0.5);
    EXPECT_DOUBLE_EQ(chart.rightAxis().maximum, left.maximum / 0.5);
    // It follows the current axis (a zoom, Fit to Data).
    w->action(QStringLiteral("FitToData1"))->trigger();
    EXPECT_DOUBLE_EQ(chart.rightAxis().minimum, chart.leftAxis().minimum / 0.5);
    EXPECT_DOUBLE_EQ(chart.rightAxis().maximum, chart.leftAxis().maximum / 0.5);
    density->trigger();
    EXPECT_FALSE(chart.rightAxis().visible);
}

// Fit to Data on a current axis fixed to the range's full scale, and tick labels at every size once the
// axis is automatic with the full scale's increment still set.
TEST_F(Notebook, FitToDataAndAutomaticAxesGiveReadableTicksAtEverySize) {
    launch();
    ChartContent& chart = *w->mainChart();
    chart.removeAllSeries();
    std::vector<double> xs, ys;
    for (int i = 0; i <= 400; ++i) {
        xs.push_back(-0.2 + i * 0.002);
        ys.push_back(12.0 * std::sin(i * 0.02));
    }
    chart.addSeries(QStringLiteral("cv")).setPoints(xs, ys);
    chart.setAxisRange(ChartAxisId::Left, -50, 50);
    chart.editAxis(ChartAxisId::Left, [](ChartAxis& a) { a.increment = 50; });
    QAction* fit = w->action(QStringLiteral("FitToData1"));
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(fit->shortcut(), QKeySequence(Qt::Key_F4));
    fit->trigger();
    EXPECT_DOUBLE_EQ(chart.leftAxis().minimum, -12);
    EXPECT_DOUBLE_EQ(chart.leftAxis().maximum, 12);
    const auto labels = [&](QSize size) {
        w->chartView()->resize(size);
        w->chartView()->redrawNow();
        int shown = 0;
        for (const QString& label : w->chartView()->plot()->yAxis->tickVectorLabels())
            if (!label.isEmpty()) ++shown;
        return shown;
    };
    for (const QSize size : {QSize(320, 240), QSize(640, 480), QSize(1600, 1200)}) {
        SCOPED_TRACE(size.width());
        EXPECT_GE(labels(size), 3);
    }
    // Automatic with the full scale's increment of 50 on a curve of +-12: labels all the same.
    chart.setAxisAutomatic(ChartAxisId::Left, true);
    chart.editAxis(ChartAxisId::Left, [](ChartAxis& a) { a.increment = 50; });
    for (const QSize size : {QSize(320, 240), QSize(640, 480), QSize(1600, 1200)}) {
        SCOPED_TRACE(size.width());
        EXPECT_GE(labels(size), 3);
    }
}

}  // namespace
}  // namespace halvex

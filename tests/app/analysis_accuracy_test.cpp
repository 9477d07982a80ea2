// The analysis commands on curves that the simulated workstation measured, through the main window:
// the peaks of a reversible cyclic voltammogram against the curve's own extremes, the concentration of
// an unknown from two standard solutions, and the Tafel fit of a corroding metal against the cell's own
// parameters.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>

#include "analysis/peaks.h"
#include "analysis/standard_curve.h"
#include "app/analysis_commands.h"
#include "app/main_window.h"
#include "app/results_panel.h"
#include "app/standard_curve_dialog.h"
#include "app_fixture.h"
#include "engine/expbase.h"
#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "simulated_main_window.h"
#include "simulator/simulated_transport.h"
#include "simulator/simulator_config.h"

namespace halvex {
namespace {

class AnalysisAccuracy : public ::testing::Test {
protected:
    void SetUp() override { folder.copyShippedCalibration(); }

    void launch(const sim::CellParameters& cell, double noise = 0) {
        w.reset();
        sim::SimulatorConfig config;
        config.model = 5;
        config.noise = noise;  // 0: exact and repeatable; seeded otherwise
        config.speed = 400;
        config.cell = cell;
        MainformOptions options =
            testing::simulatedMainformOptions(folder, 5, sim::makeSimulatedInstrument(config));
        w = std::make_unique<TMainform>(std::move(options));
        w->createLongLivedDialogs();
        w->uqor()->CheckState();
        ASSERT_TRUE(w->uqor()->attached);
        w->cellButton()->setChecked(true);
        w->ProjectFileName = folder.path() + "analysis.prj";
    }

    // Chooses the technique, sets its parameters, accepts Setup and runs it to its end with the filter
    // off on a fixed range.
    void measure(int index, const std::function<void(TDoexpbase&)>& parameters, const QString& range) {
        ASSERT_TRUE(w->createexp(index));
        TDoexpbase& window = *w->CurrentTechnique();
        window.Chart1 = w->mainChart();
        if (parameters) parameters(window);
        services.prompts.modalAnswers.push_back(true);
        w->SetupClick();
        window.VStartTime->setValue(1);
        ASSERT_TRUE(window.setIVs(range));
        window.options().set(OptionControl::filter1, 0);
        services.messages.answers.push_back(MessageAnswer::No);  // the preview is not kept
        w->runButton()->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.runPhase == 0 && !window.Timer1.isActive(); }, 60000))
            << "the run did not end";
    }

    // A cyclic voltammogram of a reversible couple at E0' 0.5 V with `reduced` mM of R, 0 -> 1 -> -1 ->
    // 0 V at 200 mV/s, and its peaks found.
    void cyclicVoltammogram(double reduced, double noise = 0) {
        sim::CellParameters cell;
        cell.kind = sim::CellParameters::Kind::Redox;
        cell.redox.first = sim::RedoxCouple{0.5, 1e4, 0.5, 1, 1e-5, 1e-5, 0.0, reduced};
        cell.redox.area = 0.070686;
        launch(cell, noise);
        measure(0, {}, QStringLiteral("200uA"));
        w->SelectedSeries = -1;
        w->action(QStringLiteral("AutoFindPeak1"))->trigger();
    }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    std::unique_ptr<TMainform> w;
};

// The potential of a curve's extreme: the middle of the points at its extreme current (the top of a
// voltammetric peak is flat to a converter code over a few millivolts).
double extremePotential(const ChartSeries& curve, double sign) {
    const auto& y = curve.yValues();
    const double top = sign * *std::max_element(y.begin(), y.end(),
                                                [sign](double a, double b) { return sign * a < sign * b; });
    double sum = 0;
    int count = 0;
    for (std::size_t j = 0; j < y.size(); ++j)
        if (sign * y[j] == top) {
            sum += curve.x(static_cast<qsizetype>(j));
            ++count;
        }
    return sum / count;
}

TEST_F(AnalysisAccuracy, TheCyclicVoltammogramsPeaksSitOnTheCurvesExtremes) {
    cyclicVoltammogram(1.0);
    const ChartContent& chart = *w->mainChart();
    ASSERT_EQ(chart.seriesCount(), 3);  // 0 -> 1 V, 1 -> -1 V, -1 -> 0 V
    ASSERT_EQ(chart.subFoot().lines.size(), 2);
    EXPECT_TRUE(chart.subFoot().lines[0].startsWith(QStringLiteral("PeakA[0,0]:X=0.53")));
    EXPECT_TRUE(chart.subFoot().lines[1].startsWith(QStringLiteral("PeakC[1,0]:X=0.46")));
    const analysis::PeakTable& table = w->analysis().peakTable();
    const analysis::peak& anodic = table.at(0, 0);
    const analysis::peak& cathodic = table.at(1, 0);
    ASSERT_EQ(anodic.valid, 1);
    ASSERT_EQ(cathodic.valid, 1);
    const ChartSeries& forward = chart.series(0);
    EXPECT_NEAR(anodic.peakX, extremePotential(forward, 1.0), 1e-3);
    EXPECT_NEAR(cathodic.peakX, extremePotential(chart.series(1), -1.0), 1e-3);
    // The flat start: the current before the couple reacts (0.1 to 0.2 V, 0.3 V below E0').
    double start = 0;
    int count = 0;
    for (qsizetype j = 0; j < forward.count(); ++j)
        if (forward.x(j) >= 0.1 && forward.x(j) <= 0.2) {
            start += forward.y(j);
            ++count;
        }
    ASSERT_GT(count, 0);
    start /= count;
    const double own = forward.maxY() - start;
    EXPECT_GT(own, 20.0);
    // Read on the 10 mV moving average, which takes about a percent off a voltammetric peak's top.
    EXPECT_NEAR(anodic.height, 0.99 * own, 0.01 * own);
}

// The Results panel after Auto Find Peak: one row a peak with the peak list's label, potential and
// height, and the voltammogram's couple with its separation, half-wave potential and current ratio;
// Copy puts the same table on the clipboard.
TEST_F(AnalysisAccuracy, TheResultsPanelListsThePeakListAndTheCouple) {
    cyclicVoltammogram(1.0);
    const TResultsPanel* panel = w->resultsPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isHidden());
    const QStringList& lines = w->mainChart()->subFoot().lines;
    const QTableWidget* peaks = panel->peakTable();
    ASSERT_EQ(peaks->rowCount(), lines.size());
    for (int r = 0; r < peaks->rowCount(); ++r) {
        // "PeakA[0,0]:X=0.5330; Y=23.4567": the label, then the numbers as the panel shows them.
        const QString& line = lines.at(r);
        EXPECT_EQ(peaks->item(r, 0)->text(), line.section(QLatin1Char(':'), 0, 0));
        EXPECT_EQ(peaks->item(r, 2)->text(),
                  line.section(QStringLiteral("X="), 1).section(QLatin1Char(';'), 0, 0).trimmed());
        EXPECT_EQ(peaks->item(r, 3)->text(),
                  line.section(QStringLiteral("Y="), 1).section(QLatin1Char(' '), 0, 0).trimmed());
    }
    const QTableWidget* couples = panel->coupleTable();
    ASSERT_EQ(couples->rowCount(), 1);
    EXPECT_EQ(couples->item(0, 0)->text(), QStringLiteral("PeakA[0,0]"));
    EXPECT_EQ(couples->item(0, 1)->text(), QStringLiteral("PeakC[1,0]"));
    // A reversible one-electron couple: about 59 mV apart, around E0' = 0.5 V, as high on the reverse
    // sweep (measured from the forward current's decay) as on the forward one; the ratio is the two
    // heights' as the peak table has them.
    EXPECT_NEAR(couples->item(0, 2)->text().toDouble(), 60, 8);
    EXPECT_NEAR(couples->item(0, 3)->text().toDouble(), 0.5, 0.005);
    const analysis::PeakTable& table = w->analysis().peakTable();
    EXPECT_EQ(couples->item(0, 4)->text(),
              QString::number(std::fabs(table.at(0, 0).height / table.at(1, 0).height), 'f', 3));
    EXPECT_NEAR(couples->item(0, 4)->text().toDouble(), 1.0, 0.05);

    panel->copy();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied, panel->text());
    EXPECT_TRUE(copied.startsWith(QStringLiteral("Peak\tCurve\tPotential (V)\tHeight (uA)")))
        << copied.toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("PeakA[0,0]\tPeakC[1,0]\t"))) << copied.toStdString();

    // A double click on the chart forgets the peaks: the panel empties with them.
    w->analysis().clearPeaks();
    EXPECT_EQ(peaks->rowCount(), 0);
}

// The same voltammogram with the bench's noise and mains pick-up, unfiltered: the ripples
// of the flat start and of the flanks are no peaks, and the two peaks are numbered 0 where the noise-free
// curve puts them.
TEST_F(AnalysisAccuracy, ANoisyVoltammogramListsItsTwoPeaksAndNothingOfTheNoise) {
    cyclicVoltammogram(1.0, 1.0);
    const QStringList& lines = w->mainChart()->subFoot().lines;
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("PeakA[0,0]:X=0.53"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("PeakC[1,0]:X=0.46"))) << lines[1].toStdString();
}

TEST_F(AnalysisAccuracy, TwoStandardSolutionsGiveTheConcentrationOfAnUnknown) {
    cyclicVoltammogram(1.0);
    const analysis::peak low = w->analysis().peakTable().at(0, 0);
    cyclicVoltammogram(2.0);
    const analysis::peak high = w->analysis().peakTable().at(0, 0);
    ASSERT_EQ(low.valid, 1);
    ASSERT_EQ(high.valid, 1);

    // The calibration as a user enters it: curve 1 of the project, two pairs of mM and uA.
    TSCdlg* dialog = w->analysis().standardCurveDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->selectCurve(1);
    analysis::StandardCurve curve = dialog->gridCurve();
    curve.setValue("PeakName", "R");
    curve.setValue("PeakE(V)", QString::number(low.peakX, 'f', 3).toStdString());
    curve.setValue("CUnit", "mM");
    curve.setValue("C1", "1");
    curve.setValue("I1", QString::number(low.height, 'f', 4).toStdString());
    curve.setValue("C2", "2");
    curve.setValue("I2", QString::number(high.height, 'f', 4).toStdString());
    dialog->setGridCurve(curve);
    dialog->Button2Click();
    ASSERT_TRUE(dialog->fit());

    cyclicVoltammogram(1.5);
    const analysis::peak& unknown = w->analysis().peakTable().at(0, 0);
    ASSERT_EQ(unknown.valid, 1);
    EXPECT_EQ(unknown.peakName, "R");
    EXPECT_NEAR(unknown.concentration, 1.5, 0.02 * 1.5);
    EXPECT_TRUE(w->mainChart()->subFoot().lines[0].contains(
        QStringLiteral(" R C=") + QString::fromStdString(analysis::fixed4(unknown.concentration)) +
        QStringLiteral("mM")))
        << w->mainChart()->subFoot().lines[0].toStdString();
}

TEST_F(AnalysisAccuracy, TheTafelFitOfACorrodingMetalGivesBackItsParameters) {
    sim::CellParameters cell;
    cell.kind = sim::CellParameters::Kind::Corrosion;
    const sim::CorrosionParameters& metal = cell.corrosion;  // Ecorr -0.5 V, 10 uA, 60 and 120 mV/decade
    launch(cell);
    // From 150 mV below Ecorr to 120 mV above it at 10 mV/s.
    measure(
        11,
        [](TDoexpbase& window) {
            window.VStartE->setValue(-650);
            window.VEndE->setValue(-380);
            window.Escanrate->setText(QStringLiteral("10"));
        },
        QStringLiteral("1mA"));
    ASSERT_EQ(w->mainChart()->seriesCount(), 1);
    w->SelectedSeries = -1;
    services.messages.shown.clear();
    w->action(QStringLiteral("TafelFit1"))->trigger();
    EXPECT_TRUE(services.messages.shown.empty()) << services.messages.texts().front();
    const auto& fit = w->analysis().tafelFit();
    ASSERT_TRUE(fit);
    const double icorr = metal.corrosionCurrent * metal.area;  // uA
    EXPECT_NEAR(fit->corrosionPotential, metal.corrosionPotential, 2e-3);
    EXPECT_NEAR(fit->corrosionCurrent, icorr, 0.05 * icorr);
    EXPECT_NEAR(fit->anodicSlope * 1e3, metal.anodicTafel, 0.03 * metal.anodicTafel);
    EXPECT_NEAR(fit->cathodicSlope * 1e3, metal.cathodicTafel, 0.03 * metal.cathodicTafel);
    EXPECT_TRUE(w->mainChart()->subFoot().lines.back().startsWith(QStringLiteral("Tafel: Ecorr=")));
    EXPECT_EQ(w->peakDisplayMode, TAnalysisCommands::kTafelDisplayMode);
}

}  // namespace
}  // namespace halvex

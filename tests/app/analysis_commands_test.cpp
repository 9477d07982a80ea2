// The analysis commands of the main window on curves made here: Smooth with its level prompt and its
// refusals, Differential and Integral, Auto Find Peak on one and on two curves with the texts of the
// peak list, the standard-curve match from the project's curve files, the manual peak between two
// marks, Remove Peak in both states of the Add Lines button, the table cleared by a double click and
// by an opened file, and the dashed baselines drawn over the chart.

#include "app/analysis_commands.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QAction>
#include <QImage>
#include <cmath>

#include "analysis/curve_processing.h"
#include "analysis/standard_curve.h"
#include "app/data_file_commands.h"
#include "app/main_window.h"
#include "app_fixture.h"
#include "files/data_file.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"

namespace halvex {
namespace {

double bell(double e, double centre) { return std::exp(-std::pow((e - centre) / 0.03, 2)); }

// A pulse voltammogram from -0.5 to 0.5 V, 1 mV a point: a peak of 5 at 0.1 V on the parabola
// 1 + 2 E^2, whose valley at 0 V is the peak's base.
void pulseForward(ChartSeries& s) {
    std::vector<double> x, y;
    for (int i = 0; i <= 1000; ++i) {
        const double e = -0.5 + 0.001 * i;
        x.push_back(e);
        y.push_back(1 + 2 * e * e + 5 * bell(e, 0.1));
    }
    s.setPoints(std::move(x), std::move(y));
}

// Its way back from 0.5 to -0.5 V: a dip of 5 at 0.05 V on 1.5 + E - 2 E^2, which meets the forward
// curve at 0.5 V (1.5) and not at -0.5 V (0.5), so the first sweep ran towards positive potentials.
void pulseBackward(ChartSeries& s) {
    std::vector<double> x, y;
    for (int i = 0; i <= 1000; ++i) {
        const double e = 0.5 - 0.001 * i;
        x.push_back(e);
        y.push_back(1.5 + e - 2 * e * e - 5 * bell(e, 0.05));
    }
    s.setPoints(std::move(x), std::move(y));
}

class AnalysisCommands : public ::testing::Test {
protected:
    void SetUp() override {
        folder.copyShippedCalibration();
        MainformOptions options;
        options.settings.InstrumentModel = 10;
        options.programFolder = folder.path();
        options.userFolder = folder.user();
        options.transport = std::make_shared<usb::FakeTransport>();
        options.aboutTimeoutMs = 50;
        options.wait = [](int) {};
        w = std::make_unique<TMainform>(std::move(options));
        w->uqor()->Timer2->stop();
        w->createLongLivedDialogs();
        w->ProjectFolder = folder.path();
        services.messages.shown.clear();
    }

    ChartContent& chart() { return *w->mainChart(); }
    QStringList subFoot() { return chart().subFoot().lines; }

    // The chart of a differential pulse run with the given curves.
    void pulseChart(int curves) {
        chart().removeAllSeries();
        pulseForward(chart().addSeries(QStringLiteral("forward")));
        if (curves > 1) pulseBackward(chart().addSeries(QStringLiteral("backward")));
        chart().setTextLines(
            ChartTextId::SubTitle,
            {QStringLiteral("Time:1/2/24 10:11:12"), QStringLiteral("Experiment Type:DPV"),
             QStringLiteral("Initial Potential:-500mV"), QStringLiteral("Final Potential:500mV")});
        chart().setTextLines(ChartTextId::SubFoot, {});
    }

    void curves(const std::vector<std::vector<double>>& ys) {
        chart().removeAllSeries();
        for (const auto& y : ys) {
            std::vector<double> x(y.size());
            for (std::size_t i = 0; i < y.size(); ++i) x[i] = 0.1 * static_cast<double>(i);
            chart().addSeries().setPoints(std::move(x), y);
        }
    }

    std::vector<double> ys(int series) {
        const auto& y = chart().series(series).yValues();
        return std::vector<double>(y.begin(), y.end());
    }

    void trigger(const char* name) { w->action(QString::fromLatin1(name))->trigger(); }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    std::unique_ptr<TMainform> w;
};

TEST_F(AnalysisCommands, SmoothAsksForALevelAndSmoothsTheSelectedCurveOrEveryCurve) {
    const std::vector<double> spike{0, 0, 0, 9, 0, 0, 0}, ramp{1, 2, 3, 4, 5, 6, 7};
    const std::vector<double> spikeL1{0, 0, 1.8, 3, 3, 0, 0}, rampL1{1, 2, 3, 4, 5, 6, 7};
    const struct {
        const char* name;
        int selected;
        std::optional<std::string> answer;
        std::vector<double> first, second;
        std::string message;
    } cases[] = {
        {"the selected curve", 1, "1", spike, rampL1, ""},
        {"every curve", -1, " 1 ", spikeL1, rampL1, ""},
        {"level 0 moves point 1 only", 0, "0", {0, 0, 0, 9, 0, 0, 0}, ramp, ""},
        {"cancelled", -1, std::nullopt, spike, ramp, ""},
        {"not an integer", -1, "1.5", spike, ramp, "'1.5' is not a valid integer value"},
        {"negative", -1, "-1", spike, ramp, analysis::smoothRefusal(-1, 7)},
        {"too few points for the level", -1, "3", spike, ramp, analysis::smoothRefusal(3, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        curves({spike, ramp});
        w->SelectedSeries = c.selected;
        services.prompts.inputAnswers.push_back(c.answer);
        services.messages.shown.clear();
        trigger("Smooth1");
        ASSERT_FALSE(services.prompts.inputs.empty());
        EXPECT_EQ(services.prompts.inputs.back().title, "Input Box");
        EXPECT_EQ(services.prompts.inputs.back().prompt, "Smooth level:");
        EXPECT_EQ(services.prompts.inputs.back().initial, "");
        EXPECT_EQ(ys(0), c.first);
        EXPECT_EQ(ys(1), c.second);
        if (c.message.empty())
            EXPECT_TRUE(services.messages.shown.empty());
        else
            EXPECT_EQ(services.messages.texts(), std::vector<std::string>{c.message});
    }
    // The refusal names the level and the points.
    EXPECT_NE(analysis::smoothRefusal(3, 7).find('3'), std::string::npos);
    EXPECT_NE(analysis::smoothRefusal(3, 7).find('7'), std::string::npos);
}

TEST_F(AnalysisCommands, DifferentialAndIntegralAddACurveOfTheSelectedOne) {
    curves({{1, 2, 3}, {5}});
    w->DataSaved = true;
    trigger("Differential1");
    EXPECT_EQ(services.messages.texts(), std::vector<std::string>{"No serie selected!"});
    trigger("Integral1");
    EXPECT_EQ(services.messages.shown.size(), 1u);  // silently nothing
    EXPECT_EQ(chart().seriesCount(), 2);
    EXPECT_TRUE(w->DataSaved);

    w->SelectedSeries = 0;
    trigger("Differential1");
    trigger("Integral1");
    ASSERT_EQ(chart().seriesCount(), 4);
    EXPECT_EQ(ys(2), (std::vector<double>{1, 1}));
    EXPECT_EQ(chart().series(2).xValues(), (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(ys(3), (std::vector<double>{1, 3, 6}));
    EXPECT_FALSE(w->DataSaved);

    w->SelectedSeries = 1;  // one point: no differences
    trigger("Differential1");
    ASSERT_EQ(chart().seriesCount(), 5);
    EXPECT_TRUE(chart().series(4).isEmpty());
}

TEST_F(AnalysisCommands, AutoFindPeakListsTheMaximaAndMinimaOfEachCurve) {
    pulseChart(2);
    w->SelectedSeries = -1;
    trigger("AutoPeakButton");
    ASSERT_EQ(subFoot().size(), 2);
    EXPECT_TRUE(subFoot()[0].startsWith(QStringLiteral("PeakA[0,0]:X=0.1"))) << subFoot()[0].toStdString();
    EXPECT_TRUE(subFoot()[1].startsWith(QStringLiteral("PeakC[1,0]:X=0.05"))) << subFoot()[1].toStdString();
    EXPECT_EQ(w->peakDisplayMode, 3);
    const analysis::peak& forward = w->analysis().peakTable().at(0, 0);
    const analysis::peak& backward = w->analysis().peakTable().at(1, 0);
    EXPECT_EQ(forward.valid, 1);
    EXPECT_EQ(backward.valid, 1);
    EXPECT_GT(forward.height, 4.5);
    EXPECT_LT(backward.height, -4.5);

    // With a curve selected only that one is searched; a further search adds its lines.
    w->SelectedSeries = 1;
    trigger("AutoFindPeak1");
    ASSERT_EQ(subFoot().size(), 3);
    EXPECT_TRUE(subFoot()[2].startsWith(QStringLiteral("PeakC[1,0]")));

    // One curve: the summary's potentials give the direction. Final below initial: minima only.
    pulseChart(1);
    chart().setTextLines(
        ChartTextId::SubTitle,
        {QStringLiteral("Time:1/2/24 10:11:12"), QStringLiteral("Experiment Type:DPV"),
         QStringLiteral("Initial Potential:500mV"), QStringLiteral("Final Potential:-500mV")});
    w->SelectedSeries = -1;
    trigger("AutoFindPeak1");
    for (const QString& line : subFoot())
        EXPECT_TRUE(line.startsWith(QStringLiteral("PeakC[0,"))) << line.toStdString();
}

TEST_F(AnalysisCommands, ACurveWithoutPotentialSpanIsReportedAndTheOthersAreStillSearched) {
    pulseChart(1);
    chart().addSeries().setPoints(std::vector<double>(40, 0.2), std::vector<double>(40, 1.0));
    w->SelectedSeries = -1;
    trigger("AutoFindPeak1");
    ASSERT_EQ(services.messages.shown.size(), 1u);
    EXPECT_EQ(services.messages.texts()[0].substr(0, 31), "Floating point division by zero");
    EXPECT_EQ(subFoot().size(), 1);
}

TEST_F(AnalysisCommands, APeakNearACurvesPotentialTakesItsNameAndConcentration) {
    w->ProjectFileName = folder.path() + "cell.prj";
    analysis::StandardCurve cd = analysis::StandardCurve::defaults();
    cd.setValue("PeakName", "Cd");
    cd.setValue("PeakE(V)", "0.15");  // 0.05 V from the forward peak
    cd.setValue("C1", "1");
    cd.setValue("I1", "1");
    cd.setValue("C2", "2");
    cd.setValue("I2", "2");
    analysis::StandardCurve pb = cd;
    pb.setValue("PeakName", "Pb");
    pb.setValue("PeakE(V)", "0.12");  // 0.02 V from it: the nearer
    pb.setValue("C2", "3");           // C = 2 I - 1
    ASSERT_TRUE(analysis::writeStandardCurve(w->ProjectFileName + "Standardcurve1", cd));
    ASSERT_TRUE(analysis::writeStandardCurve(w->ProjectFileName + "Standardcurve3", pb));
    pulseChart(1);
    w->SelectedSeries = 0;
    trigger("AutoFindPeak1");
    ASSERT_EQ(subFoot().size(), 1);
    const analysis::peak& p = w->analysis().peakTable().at(0, 0);
    EXPECT_EQ(p.peakName, "Pb");
    EXPECT_EQ(p.concUnit, "ppb");
    EXPECT_NEAR(p.concentration, 2 * p.height - 1, 1e-9);
    EXPECT_TRUE(subFoot()[0].endsWith(QStringLiteral(" Pb C=") +
                                      QString::fromStdString(analysis::fixed4(p.concentration)) +
                                      QStringLiteral("ppb")))
        << subFoot()[0].toStdString();
}

TEST_F(AnalysisCommands, WithoutAProjectTheCurveFilesAreInTheUserFolder) {
    w->ProjectFileName.clear();
    EXPECT_EQ(w->analysis().standardCurveBase(), folder.user());
    w->ProjectFileName = folder.path() + "cell.prj";
    EXPECT_EQ(w->analysis().standardCurveBase(), folder.path() + "cell.prj");
}

TEST_F(AnalysisCommands, TheManualPeakIsTheFarthestPointFromTheLineBetweenTheMarks) {
    curves({{0, 1, 5, 3, 4}});
    w->SelectedSeries = 0;
    w->MarkerA = 2;
    w->MarkerB = 2;
    trigger("FindPeak1");
    EXPECT_EQ(services.messages.texts(), std::vector<std::string>{std::string(analysis::kSelectTwoPoints)});
    EXPECT_TRUE(subFoot().isEmpty());

    w->MarkerA = 4;  // marked the other way round
    w->MarkerB = 0;
    trigger("FindPeak1");
    EXPECT_EQ(w->MarkerA, 0);
    EXPECT_EQ(w->MarkerB, 4);
    EXPECT_EQ(w->analysis().manualPeakIndex, 2);
    EXPECT_EQ(w->peakDisplayMode, 2);
    ASSERT_EQ(subFoot().size(), 1);
    EXPECT_EQ(subFoot()[0], QStringLiteral("Peak: X=0.2000; Y=  3.0000E+00"));

    w->SelectedSeries = -1;  // nothing selected: nothing measured
    trigger("FindPeak1");
    EXPECT_EQ(subFoot().size(), 1);
}

TEST_F(AnalysisCommands, RemovePeakTakesTheLastLineOrWithAddLinesDownTheLastCurve) {
    curves({{1, 2}, {3, 4}, {5, 6}});
    chart().setTextLines(ChartTextId::SubFoot, {QStringLiteral("PeakA[0,0]"), QStringLiteral("PeakA[1,0]")});
    trigger("RemovePeakButton");
    EXPECT_EQ(subFoot(), QStringList{QStringLiteral("PeakA[0,0]")});
    EXPECT_EQ(chart().seriesCount(), 3);

    w->action(QStringLiteral("AddLinesButton"))->trigger();  // down
    ASSERT_TRUE(w->action(QStringLiteral("AddLinesButton"))->isChecked());
    trigger("RemovePeak1");
    trigger("RemovePeak1");
    trigger("RemovePeak1");  // the last curve stays
    EXPECT_EQ(chart().seriesCount(), 1);
    EXPECT_EQ(subFoot(), QStringList{QStringLiteral("PeakA[0,0]")});

    w->action(QStringLiteral("AddLinesButton"))->trigger();  // up again
    trigger("RemovePeak1");
    trigger("RemovePeak1");  // nothing left to remove
    EXPECT_TRUE(subFoot().isEmpty());
}

TEST_F(AnalysisCommands, ADoubleClickOrAnOpenedFileForgetsThePeaksButNotTheirLines) {
    pulseChart(2);
    trigger("AutoFindPeak1");
    ASSERT_EQ(w->analysis().peakTable().validPeaks().size(), 2u);
    w->chartDoubleClick();
    EXPECT_TRUE(w->analysis().peakTable().validPeaks().empty());
    EXPECT_EQ(subFoot().size(), 2);

    trigger("AutoFindPeak1");
    ASSERT_EQ(w->analysis().peakTable().validPeaks().size(), 2u);
    const std::string path = folder.path() + "saved.asv";
    ASSERT_TRUE(datafile::saveChart(chart(), QString::fromStdString(path)));
    ASSERT_TRUE(w->dataFiles().openchart(path));
    EXPECT_TRUE(w->analysis().peakTable().validPeaks().empty());
}

// Dark pixels of the chart's picture within a box around a point.
int darkPixels(const QImage& image, QPointF at, int half) {
    int dark = 0;
    for (int x = static_cast<int>(at.x()) - half; x <= static_cast<int>(at.x()) + half; ++x)
        for (int y = static_cast<int>(at.y()) - half; y <= static_cast<int>(at.y()) + half; ++y)
            if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 128) ++dark;
    return dark;
}

TEST_F(AnalysisCommands, ThePeaksBaselinesAndHeightLinesAreDrawnInModeThree) {
    pulseChart(1);
    // A light curve, so that only the dashed black lines are dark.
    chart().series(0).setColor(QColor(0xC0, 0xC0, 0xFF));
    w->SelectedSeries = 0;
    trigger("AutoFindPeak1");
    ASSERT_EQ(w->peakDisplayMode, 3);
    const analysis::peak p = w->analysis().peakTable().at(0, 0);
    ASSERT_EQ(p.valid, 1);
    w->SelectedSeries = -1;  // no cursor or markers in the picture
    ChartView& view = *w->chartView();
    w->resize(1000, 700);
    w->show();
    QCoreApplication::processEvents();
    w->FitScreenClick();
    view.redrawNow();
    // The middle of the height line, between the peak and the baseline under it.
    const QPointF middle = view.seriesValueToPixel(0, QPointF(p.peakX, p.peakY - 0.5 * p.height));
    const QImage drawn = view.plot()->toPixmap().toImage();
    EXPECT_GT(darkPixels(drawn, middle, 3), 2);

    w->peakDisplayMode = 0;
    view.redrawNow();
    EXPECT_EQ(darkPixels(view.plot()->toPixmap().toImage(), middle, 3), 0);
}

TEST(AfterDrawPlacement, TheTextsSitInTheCornersOfThePlotArea) {
    const QRect area(50, 20, 400, 300);  // right 449, bottom 319
    const AfterDrawPlaces p = afterDrawPlaces(area, QSize(120, 40), QSize(90, 30), QSize(60, 20));
    EXPECT_EQ(p.subFoot, QPoint(449 - 5 - 90, 319 - 5 - 30));
    EXPECT_EQ(p.subTitle, QPoint(55, 319 - 5 - 40 - 30));
    EXPECT_EQ(p.legend, QPoint(449 - 10 - 60, 20 + 5));
    const AfterDrawPlaces empty = afterDrawPlaces(area, QSize(120, 40), QSize(), QSize(60, 20));
    EXPECT_EQ(empty.subFoot, QPoint(449 - 5 - 1, 319 - 5 - 1));
    EXPECT_EQ(empty.subTitle, QPoint(55, 319 - 5 - 40 - 1));
}

}  // namespace
}  // namespace halvex

// The "Standard Curve Setup" dialog on curve files in a temporary folder: the defaults of a missing
// file, Save and the fit of two pairs, the save when the user leaves a tab (and none when code switches
// it), a named curve without currents, a skipped pair and the limits of detection.

#include "app/standard_curve_dialog.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QFile>
#include <QLabel>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>

#include "analysis/standard_curve.h"
#include "platform/services/messages.h"

namespace halvex {
namespace {

class StandardCurveDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        dialog = std::make_unique<TSCdlg>([this] { return project(); });
        dialog->FormActivate();
    }
    std::string project() const { return dir.path().toStdString() + "/cell.prj"; }
    bool exists(int n) const { return QFile::exists(QString::fromStdString(dialog->curveFile(n))); }
    QString title() const {
        return static_cast<QCPTextElement*>(dialog->Chart1->plotLayout()->element(0, 0))->text();
    }
    int points() const { return dialog->Chart1->graph(0)->dataCount(); }
    int linePoints() const { return dialog->Chart1->graph(1)->dataCount(); }

    // Types the values into the grid by key.
    void enter(const std::vector<std::pair<std::string, std::string>>& values) {
        for (const auto& [key, value] : values)
            for (int r = 0; r < dialog->sctable->rowCount(); ++r)
                if (dialog->sctable->item(r, 0)->text().toStdString() == key)
                    dialog->sctable->item(r, 1)->setText(QString::fromStdString(value));
    }

    QTemporaryDir dir;
    ScopedRecordingServices services;
    std::unique_ptr<TSCdlg> dialog;
};

TEST_F(StandardCurveDialog, AMissingFileShowsTheDefaultsAndWritesNothing) {
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Standard Curve Setup"));
    ASSERT_EQ(dialog->scidx->count(), 5);
    EXPECT_EQ(dialog->scidx->tabText(4), QStringLiteral("Curve5"));
    EXPECT_EQ(dialog->currentCurve(), 1);
    EXPECT_EQ(dialog->curveFile(3), project() + "Standardcurve3");
    EXPECT_EQ(dialog->gridCurve(), analysis::StandardCurve::defaults());
    EXPECT_TRUE(title().isEmpty());
    EXPECT_EQ(points(), 0);
    for (int n = 1; n <= 5; ++n) EXPECT_FALSE(exists(n));
}

TEST_F(StandardCurveDialog, SaveWritesTheGridAndTwoPairsGiveSlopeTwoThroughZero) {
    enter({{"PeakName", "Cd"}, {"PeakE(V)", "-0.6"}, {"C1", "1"}, {"I1", "2"}, {"C2", "2"}, {"I2", "4"}});
    dialog->saveButton->click();
    ASSERT_TRUE(exists(1));
    const auto saved = analysis::readStandardCurve(dialog->curveFile(1));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value("PeakName"), "Cd");
    EXPECT_EQ(saved->value("I2"), "4");
    ASSERT_TRUE(dialog->fit());
    EXPECT_DOUBLE_EQ(dialog->fit()->slope, 2);
    EXPECT_NEAR(dialog->fit()->intercept, 0, 1e-12);
    EXPECT_EQ(title(), QStringLiteral("Correlation coefficient=1.0000"));
    EXPECT_EQ(points(), 2);
    EXPECT_EQ(linePoints(), 2);  // the fitted line across the bottom axis
    EXPECT_EQ(dialog->Chart1->graph(1)->pen().style(), Qt::DashLine);
    // Two pairs leave no residual to judge the detection limit by.
    EXPECT_FALSE(dialog->limits());
}

TEST_F(StandardCurveDialog, LeavingATabSavesItsGridButASwitchFromCodeSavesNothing) {
    dialog->scidx->setCurrentIndex(1);  // the user: tab 1 is saved although nothing was edited
    ASSERT_TRUE(exists(1));
    EXPECT_EQ(analysis::readStandardCurve(dialog->curveFile(1)), analysis::StandardCurve::defaults());
    EXPECT_EQ(dialog->currentCurve(), 2);
    enter({{"PeakName", "Pb"}});
    dialog->selectCurve(1);  // from code
    EXPECT_FALSE(exists(2));
    EXPECT_EQ(dialog->currentCurve(), 1);
    EXPECT_EQ(dialog->gridCurve(), analysis::StandardCurve::defaults());
}

TEST_F(StandardCurveDialog, ANamedCurveWithoutCurrentsShowsNoPointsNoTitleAndNoLine) {
    enter({{"PeakName", "Zn"}, {"C1", "1"}});
    dialog->Button2Click();
    EXPECT_EQ(points(), 0);
    EXPECT_TRUE(title().isEmpty());
    EXPECT_EQ(linePoints(), 0);
    EXPECT_FALSE(dialog->fit());
}

TEST_F(StandardCurveDialog, APairWithAnEmptyEntryIsLeftOutAndTheDialogSaysSo) {
    enter({{"PeakName", "Cu"}, {"C1", "1"}, {"I1", "2.1"}, {"I2", "3"}, {"C3", "3"}, {"I3", "6.2"}});
    dialog->Button2Click();
    EXPECT_EQ(points(), 2);
    EXPECT_TRUE(dialog->pairsNote->text().contains(QStringLiteral("Pair 2")))
        << dialog->pairsNote->text().toStdString();
    EXPECT_FALSE(dialog->limits());

    enter({{"C2", "2"}});  // now three pairs: the limits follow from the scatter about the line
    dialog->Button2Click();
    EXPECT_TRUE(dialog->pairsNote->text().isEmpty());
    ASSERT_TRUE(dialog->limits());
    const auto limits = analysis::detectionLimits(analysis::calibrationPairs(dialog->gridCurve()));
    ASSERT_TRUE(limits);
    EXPECT_DOUBLE_EQ(dialog->limits()->detection, limits->detection);
    EXPECT_TRUE(dialog->limitsLabel->text().contains(QStringLiteral("LOD=")));
    EXPECT_TRUE(dialog->limitsLabel->text().contains(QStringLiteral("ppb")));
}

}  // namespace
}  // namespace halvex

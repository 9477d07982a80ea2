// The text table of the Export command: its line layout, which curves are reversed, and hidden curves.
#include "files/text_export.h"

#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>

#include "platform/chart/chart_content.h"

namespace halvex {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) lines.push_back(text.substr(from, at - from));
    EXPECT_EQ(from, text.size()) << "every line ends in CR LF";
    return lines;
}

// Three segments of a cyclic sweep, each of two points.
void addSegments(ChartContent& chart, std::vector<std::array<double, 4>> segments) {
    for (const auto& s : segments) {
        ChartSeries& series = chart.addSeries(QStringLiteral("s"));
        series.addXY(s[0], s[1]);
        series.addXY(s[2], s[3]);
    }
}

TEST(TextExportTest, LinesNumberTheCurvesAndFormatTheValues) {
    ChartContent chart;
    addSegments(chart, {{-0.2, 1.5e-6, 0.05, -2.25e-7}});
    const std::vector<std::string> lines = linesOf(textexport::tableText(chart));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Seg  Xvalue  Yvalue");
    EXPECT_EQ(lines[1], "  1 -0.2000   1.5000E-06");
    EXPECT_EQ(lines[2], "  1 0.0500  -2.2500E-07");
}

TEST(TextExportTest, AlternateSegmentsReadInTheSameDirection) {
    // |dLast| (1 - 5 = -4) >= |dFirst| (0 - 2): the odd curves are written last point first.
    ChartContent chart;
    addSegments(chart, {{0.0, 0.0, 1.0, 1.0}, {1.0, 2.0, 0.0, 5.0}, {0.0, 7.0, 1.0, 8.0}});
    std::vector<std::string> lines = linesOf(textexport::tableText(chart));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], "  1 1.0000   1.0000E+00");
    EXPECT_EQ(lines[2], "  1 0.0000   0.0000E+00");
    EXPECT_EQ(lines[3], "  2 1.0000   2.0000E+00");
    EXPECT_EQ(lines[5], "  3 1.0000   8.0000E+00");

    // The other way round: the even curves are reversed.
    ChartContent other;
    addSegments(other, {{0.0, 0.0, 1.0, 1.0}, {1.0, 9.0, 0.0, 2.0}});
    lines = linesOf(textexport::tableText(other));
    EXPECT_EQ(lines[1], "  1 0.0000   0.0000E+00");
    EXPECT_EQ(lines[3], "  2 0.0000   2.0000E+00");
}

TEST(TextExportTest, HiddenCurvesKeepTheirNumbersOutOfTheTable) {
    ChartContent chart;
    addSegments(chart, {{0.0, 0.0, 1.0, 1.0}, {1.0, 2.0, 0.0, 5.0}, {0.0, 7.0, 1.0, 8.0}});
    chart.series(1).setVisible(false);
    const std::vector<std::string> lines = linesOf(textexport::tableText(chart));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3].substr(0, 4), "  3 ");
}

TEST(TextExportTest, AnEmptyFirstCurveWritesEveryCurveInOrder) {
    ChartContent chart;
    chart.addSeries(QStringLiteral("empty"));
    addSegments(chart, {{0.0, 0.0, 1.0, 1.0}});
    const std::vector<std::string> lines = linesOf(textexport::tableText(chart));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "  2 0.0000   0.0000E+00");
}

TEST(TextExportTest, AFileThatCannotBeWrittenIsNamed) {
    ChartContent chart;
    QString error;
    EXPECT_FALSE(textexport::saveTable(chart, QStringLiteral("/nonexistent-folder/out.txt"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("out.txt")));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.txt"));
    ASSERT_TRUE(textexport::saveTable(chart, path, &error));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("Seg  Xvalue  Yvalue\r\n"));
}

}  // namespace
}  // namespace halvex

// The text table of the Export command: its line layout, which curves are reversed, and hidden curves.
#include "files/text_export.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <clocale>
#include <cstdlib>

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

// The CSV table: a header that names the columns and units, the text table's rows and order, and
// numbers that Python's csv module reads back to the very doubles of the chart, "." decimals even
// under a desktop locale that writes ",".
TEST(CsvExportTest, PythonReadsBackTheChartsNumbersUnderAnyLocale) {
    ChartContent chart;
    chart.editAxis(ChartAxisId::Bottom, [](ChartAxis& a) { a.title = QStringLiteral("Potential(V)"); });
    chart.editAxis(ChartAxisId::Left, [](ChartAxis& a) { a.title = QStringLiteral("Current (\u00b5A)"); });
    // |dLast| >= |dFirst|: curves 1 and 3 are written last point first, as in the text table.
    addSegments(chart,
                {{-0.2, 1.0 / 3.0, 0.05, -2.25e-7}, {0.05, 1e-300, -0.2, 12345.678}, {-0.2, 0.1, 0.3, -0.7}});
    chart.series(1).setVisible(false);
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    const std::string before = saved ? saved : "C";
    // Where the machine has it, a locale whose decimal point is ",".
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::string csv = textexport::csvText(chart);
    std::setlocale(LC_NUMERIC, before.c_str());
    const std::vector<std::string> lines = linesOf(csv);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "segment,potential_V,current_uA");
    EXPECT_EQ(lines[1], "1,0.05,-2.25e-07");
    EXPECT_EQ(lines[3], "3,0.3,-0.7");
    EXPECT_EQ(textexport::csvHeader(ChartContent()), "segment,potential_V,current_A");

    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.csv"));
    ASSERT_TRUE(textexport::saveCsv(chart, path));
    QProcess process;
    // Every field as Python's float reads it, printed back in the shortest form that round-trips.
    process.start(python, {QStringLiteral("-c"),
                           QStringLiteral(
                               "import csv,sys\n"
                               "rows=list(csv.reader(open(sys.argv[1],newline='')))\n"
                               "print(','.join(rows[0]))\n"
                               "for r in rows[1:]: print(int(r[0]), repr(float(r[1])), repr(float(r[2])))\n"),
                           path});
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QStringList read =
        QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(read.size(), 5);
    EXPECT_EQ(read[0], QStringLiteral("segment,potential_V,current_uA"));
    const struct {
        int segment;
        double x, y;
    } want[] = {{1, 0.05, -2.25e-7}, {1, -0.2, 1.0 / 3.0}, {3, 0.3, -0.7}, {3, -0.2, 0.1}};
    for (int i = 0; i < 4; ++i) {
        const QStringList fields = read[i + 1].split(QLatin1Char(' '));
        ASSERT_EQ(fields.size(), 3);
        EXPECT_EQ(fields[0].toInt(), want[i].segment);
        EXPECT_EQ(std::strtod(fields[1].toLatin1().constData(), nullptr), want[i].x) << i;
        EXPECT_EQ(std::strtod(fields[2].toLatin1().constData(), nullptr), want[i].y) << i;
    }
}

}  // namespace
}  // namespace halvex

// halvex-run itself, as a chemist's shell runs it: experiments on the simulated workstation's resistor
// cell, a template run, and its refusals with their exit status and message.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

class RunnerTest : public ::testing::Test {
protected:
    // The runner with its own settings and user folders, on the simulated instrument (model 5, serial 0).
    Result run(const QStringList& args) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        // No display and no display platform: the runner needs neither.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(HALVEX_RUN), args);
        EXPECT_TRUE(process.waitForFinished(120000)) << "halvex-run did not finish";
        Result r;
        r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput().toStdString();
        r.err = process.readAllStandardError().toStdString();
        return r;
    }
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    static QStringList simulated(QStringList args, const QString& model = QStringLiteral("5")) {
        return args << QStringLiteral("--link") << QStringLiteral("simulator") << QStringLiteral("--model")
                    << model << QStringLiteral("--sim-cell") << QStringLiteral("resistor")
                    << QStringLiteral("--sim-noise") << QStringLiteral("0") << QStringLiteral("--sim-speed")
                    << QStringLiteral("400") << QStringLiteral("--quiet");
    }

    QTemporaryDir dir;
};

// The text table's rows: segment, E (V), I (uA).
std::vector<std::array<double, 3>> rows(const QString& path) {
    std::ifstream in(path.toStdString());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "Seg  Xvalue  Yvalue\r");
    std::vector<std::array<double, 3>> out;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::array<double, 3> row{};
        fields >> row[0] >> row[1] >> row[2];
        out.push_back(row);
    }
    return out;
}

TEST_F(RunnerTest, SweepsOnTheResistorFollowOhmsLaw) {
    // 200uA range: R2 = 10 kOhm behind a 5 V converter, 0.0153 uA a code.
    const double step = 1e6 * 5.0 / 32768.0 / 1e4;
    const struct {
        const char* technique;
        std::size_t rows;
        double slack;  // uA: a staircase's plotted potential runs one stair ahead of the cell's
    } cases[] = {{"CV", 10000, 0}, {"LSV", 2500, 0}, {"SCV", 40000, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.technique);
        const Result r = run(
            simulated({QStringLiteral("run"), QStringLiteral("--technique"), QString::fromLatin1(c.technique),
                       QStringLiteral("--set"), QStringLiteral("Current Range:200uA"),
                       QStringLiteral("--set"), QStringLiteral("Filter Depth:0"), QStringLiteral("--cell-on"),
                       QStringLiteral("--out"), file("run.asv"), QStringLiteral("--txt"), file("run.txt")}));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto table = rows(file("run.txt"));
        EXPECT_EQ(table.size(), c.rows);
        double worst = 0;
        for (const auto& row : table) worst = std::max(worst, std::fabs(row[2] - row[1] / 1e4 * 1e6));
        // The table's 4 decimals of E are 0.01 uA of current on 10 kOhm.
        EXPECT_LE(worst, step + 0.005 + c.slack + 1e-9);
    }
}

TEST_F(RunnerTest, ATemplateRepeatsTheParametersOfASavedRun) {
    Result r = run(simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                              QStringLiteral("--set"), QStringLiteral("Scan Rate:500mV/s"),
                              QStringLiteral("--set"), QStringLiteral("Segments:2"), QStringLiteral("--set"),
                              QStringLiteral("Upper Potential:500mV"), QStringLiteral("--usb-log"),
                              file("usb.log"), QStringLiteral("--out"), file("first.asv")}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The instrument log of the run, as the log pane would show it.
    std::ifstream log(file("usb.log").toStdString());
    std::stringstream logText;
    logText << log.rdbuf();
    EXPECT_NE(logText.str().find("Transferred"), std::string::npos);
    r = run(simulated({QStringLiteral("run"), QStringLiteral("--template"), file("first.asv"),
                       QStringLiteral("--out"), file("again.asv")}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Result first = run({QStringLiteral("info"), file("first.asv")});
    const Result again = run({QStringLiteral("info"), file("again.asv")});
    ASSERT_EQ(first.status, 0);
    // Everything but the time of the run.
    const auto summary = [](const std::string& info) { return info.substr(info.find('\n') + 1); };
    EXPECT_EQ(summary(again.out), summary(first.out));
    EXPECT_NE(first.out.find("Scan Rate:500mV/s"), std::string::npos);
    EXPECT_NE(first.out.find("Segments:2"), std::string::npos);
}

TEST_F(RunnerTest, RefusalsSayWhyAndExitNonZero) {
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("SV"),
                    QStringLiteral("--out"), file("x.asv")},
                   QStringLiteral("4")),
         "Not supported by your device!"},
        {simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                    QStringLiteral("--set"), QStringLiteral("Frequency:25Hz"), QStringLiteral("--out"),
                    file("x.asv")}),
         "The CV technique has no parameter \"Frequency\""},
        {simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                    QStringLiteral("--set"), QStringLiteral("Scan Rate:0mV/s"), QStringLiteral("--out"),
                    file("x.asv")}),
         "Parameters error!"},
        {simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("XYZ"),
                    QStringLiteral("--out"), file("x.asv")}),
         "Unknown technique: XYZ"},
        {{QStringLiteral("run"), QStringLiteral("--bogus")}, "Unknown option: --bogus"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    {
        std::ofstream(file("broken.asv").toStdString()) << "HALVEX-ASV 1\nnot really";
        const Result r = run({QStringLiteral("info"), file("broken.asv")});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("broken.asv"), std::string::npos) << r.err;
    }
}

TEST_F(RunnerTest, AFastLongRunPlaysToItsEndAndAForcedOverflowEndsWithItsData) {
    // 255 segments as fast as the simulated instrument goes: half a million samples, far more than its
    // FIFO holds, so it yields to the sampler; with the yield off the buffer-full reply ends the run.
    const struct {
        const char* yield;
        int status;
        const char* message;
    } cases[] = {{"true", 0, "Saved"}, {"false", 2, "buffer overflowed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yield);
        QStringList args =
            simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                       QStringLiteral("--set"), QStringLiteral("Segments:255"), QStringLiteral("--set"),
                       QStringLiteral("Scan Rate:1000mV/s"), QStringLiteral("--sim-param"),
                       QStringLiteral("SimulatorFifoYield=") + QString::fromLatin1(c.yield),
                       QStringLiteral("--out"), file("long.asv")});
        args.replace(args.indexOf(QStringLiteral("400")), QStringLiteral("max"));
        args.removeAll(QStringLiteral("--quiet"));
        const Result r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        const Result info = run({QStringLiteral("info"), file("long.asv")});
        ASSERT_EQ(info.status, 0);
        if (c.status == 0) {
            EXPECT_NE(info.out.find("\n255: "), std::string::npos) << info.out.substr(0, 2000);
        }
    }
}

TEST_F(RunnerTest, ATimeoutStopsTheRunAndKeepsItsData) {
    QStringList args =
        simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                   QStringLiteral("--set"), QStringLiteral("Scan Rate:10mV/s"), QStringLiteral("--timeout"),
                   QStringLiteral("2"), QStringLiteral("--out"), file("part.asv")});
    args.replace(args.indexOf(QStringLiteral("400")), QStringLiteral("1"));  // real time: 600 s of sweep
    const Result r = run(args);
    EXPECT_EQ(r.status, 3) << r.err;
    const Result info = run({QStringLiteral("info"), file("part.asv")});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("Experiment Type:CV"), std::string::npos);
}

}  // namespace

namespace {

class RunnerAnalysisTest : public RunnerTest {};

// A voltammogram of the reversible couple, then its peaks and its smoothing from the shell.
TEST_F(RunnerAnalysisTest, PeaksAndSmoothWorkOnASavedVoltammogram) {
    Result r = run({QStringLiteral("run"),
                    QStringLiteral("--technique"),
                    QStringLiteral("CV"),
                    QStringLiteral("--set"),
                    QStringLiteral("Current Range:200uA"),
                    QStringLiteral("--set"),
                    QStringLiteral("Filter Depth:0"),
                    QStringLiteral("--cell-on"),
                    QStringLiteral("--link"),
                    QStringLiteral("simulator"),
                    QStringLiteral("--model"),
                    QStringLiteral("5"),
                    QStringLiteral("--sim-cell"),
                    QStringLiteral("reversible"),
                    QStringLiteral("--sim-noise"),
                    QStringLiteral("0"),
                    QStringLiteral("--sim-speed"),
                    QStringLiteral("400"),
                    QStringLiteral("--quiet"),
                    QStringLiteral("--out"),
                    file("cv.asv")});
    ASSERT_EQ(r.status, 0) << r.err;

    r = run({QStringLiteral("peaks"), file("cv.asv")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string anodic, cathodic, extra;
    std::getline(lines, anodic);
    std::getline(lines, cathodic);
    EXPECT_FALSE(std::getline(lines, extra)) << extra;
    EXPECT_EQ(anodic.substr(0, 13), "PeakA[0,0]:X=");
    EXPECT_EQ(cathodic.substr(0, 13), "PeakC[1,0]:X=");
    const double anodicE = std::stod(anodic.substr(13));

    r = run({QStringLiteral("peaks"), file("cv.asv"), QStringLiteral("--series"), QStringLiteral("1")});
    EXPECT_EQ(r.out, cathodic + "\n");

    r = run(
        {QStringLiteral("peaks"), file("cv.asv"), QStringLiteral("--manual"), QStringLiteral("2000:100")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 8), "Peak: X=");
    r = run({QStringLiteral("peaks"), file("cv.asv"), QStringLiteral("--manual"), QStringLiteral("7:7")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Please select start and end point!(Press shift/ctrl key and click left mouse button)\n");

    // A standard curve in a folder of its own names the anodic peak.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("std")));
    {
        std::ofstream curve(file("std/Standardcurve1").toStdString(), std::ios::binary);
        curve << "PeakName=Ox\r\nPeakE(V)=" << anodicE + 0.03
              << "\r\nCUnit=mM\r\nIUnit=uA\r\nC1=1\r\nI1=1\r\nC2=2\r\nI2=2\r\n";
    }
    r = run({QStringLiteral("peaks"), file("cv.asv"), QStringLiteral("--curves"), file("std")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string named = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(named.substr(0, anodic.size()), anodic);
    EXPECT_NE(named.find(" Ox C="), std::string::npos) << r.out;
    EXPECT_EQ(named.substr(named.size() - 2), "mM");

    r = run({QStringLiteral("smooth"), file("cv.asv"), QStringLiteral("--level"), QStringLiteral("5"),
             QStringLiteral("--out"), file("smooth.asv")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Result before = run({QStringLiteral("info"), file("cv.asv")});
    const Result after = run({QStringLiteral("info"), file("smooth.asv")});
    ASSERT_EQ(after.status, 0) << after.err;
    // The same curves with the same points, the extremes a little flatter.
    EXPECT_NE(after.out, before.out);
    EXPECT_EQ(std::count(after.out.begin(), after.out.end(), '\n'),
              std::count(before.out.begin(), before.out.end(), '\n'));

    r = run({QStringLiteral("smooth"), file("cv.asv"), QStringLiteral("--level"), QStringLiteral("99999"),
             QStringLiteral("--out"), file("refused.asv")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Curve 0: Smooth level 99999 needs a curve of at least 200001 points; this one has 2500.\n");
    EXPECT_FALSE(QFile::exists(file("refused.asv")));
}

}  // namespace

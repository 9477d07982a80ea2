// halvex-run itself, as a chemist's shell runs it: experiments on the simulated workstation's resistor
// cell, a template run, and its refusals with their exit status and message.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "files/data_file.h"
#include "platform/chart/chart_content.h"
#include "tests/cli/runner_support.h"

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

class RunnerTest : public ::testing::Test {
protected:
    // The runner with its own settings and user folders, on the simulated instrument (model 5, serial 0).
    Result run(const QStringList& args, const QString& dataHome = {}) {
        QProcess process;
        // No display and no display platform: the runner needs neither.
        // No desktop session either (no XDG_RUNTIME_DIR): the runner prints only its own lines.
        start(process, args, dataHome);
        EXPECT_TRUE(process.waitForFinished(120000)) << "halvex-run did not finish";
        Result r;
        r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput().toStdString();
        r.err = process.readAllStandardError().toStdString();
        return r;
    }
    // The runner started with the same environment, not waited for.
    // `dataHome`: the user data folder (the run journals' home); default one of the test's own.
    void start(QProcess& process, const QStringList& args, const QString& dataHome = {}) {
        process.setProcessEnvironment(halvex::testing::runnerEnvironment(
            dir.filePath(QStringLiteral("config")),
            dataHome.isEmpty() ? dir.filePath(QStringLiteral("data")) : dataHome));
        process.start(QStringLiteral(HALVEX_RUN), args);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Why no scratch file system can be made here, or empty. halvex-run is then started in a mount
    // namespace of its own (unshare: as root, or as an ordinary user where user namespaces are
    // allowed), where a small tmpfs plays a full or a read-only disk without touching the machine's.
    static QString scratchUnavailable() {
        static const QString why = [] {
            QProcess probe;
            probe.start(QStringLiteral("unshare"),
                        {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("mount -t tmpfs -o size=16k halvex-scratch \"$1\""),
                         QStringLiteral("probe"), QDir::tempPath()});
            if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
                probe.exitCode() != 0)
                return QStringLiteral(
                           "no scratch file system here (unshare -rm with a tmpfs mount failed: %1)")
                    .arg(QString::fromLocal8Bit(probe.readAllStandardError()).trimmed());
            return QString();
        }();
        return why;
    }
    // The runner with `args` on a fresh tmpfs of `kilobytes` kB mounted at `mountPoint` (visible to it
    // alone), after the shell commands `prepare` ran with the mount point in $m.
    Result runOnScratch(const QString& mountPoint, int kilobytes, const QString& prepare,
                        const QStringList& args, const QString& dataHome = {}) {
        QProcess process;
        process.setProcessEnvironment(halvex::testing::runnerEnvironment(
            dir.filePath(QStringLiteral("config")),
            dataHome.isEmpty() ? dir.filePath(QStringLiteral("data")) : dataHome));
        const QString script =
            QStringLiteral(
                "set -e; m=\"$1\"; shift; mount -t tmpfs -o size=%1k halvex-scratch \"$m\"; "
                "%2; exec \"$@\"")
                .arg(kilobytes)
                .arg(prepare.isEmpty() ? QStringLiteral("true") : prepare);
        process.start(QStringLiteral("unshare"),
                      QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                  QStringLiteral("halvex-scratch"), mountPoint, QStringLiteral(HALVEX_RUN)} +
                          args);
        EXPECT_TRUE(process.waitForFinished(120000)) << "halvex-run did not finish";
        Result r;
        r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput().toStdString();
        r.err = process.readAllStandardError().toStdString();
        return r;
    }
    static QStringList simulated(QStringList args, const QString& model = QStringLiteral("5")) {
        return args << QStringLiteral("--link") << QStringLiteral("simulator") << QStringLiteral("--model")
                    << model << QStringLiteral("--sim-cell") << QStringLiteral("resistor")
                    << QStringLiteral("--sim-noise") << QStringLiteral("0") << QStringLiteral("--sim-speed")
                    << QStringLiteral("400") << QStringLiteral("--quiet");
    }

    QTemporaryDir dir;
};

// The text table's rows: segment, E (V), I (uA).
std::vector<std::array<double, 3>> rows(const QString& path) { return halvex::testing::textTableRows(path); }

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
        EXPECT_EQ(r.err, "");  // nothing from the libraries underneath
        const auto table = rows(file("run.txt"));
        EXPECT_EQ(table.size(), c.rows);
        double worst = 0;
        for (const auto& row : table) worst = std::max(worst, std::fabs(row[2] - row[1] / 1e4 * 1e6));
        // The table's 4 decimals of E are 0.01 uA of current on 10 kOhm.
        EXPECT_LE(worst, step + 0.005 + c.slack + 1e-9);
    }
}

// 0.5 mA through the 10 kOhm resistor is beyond what the 20uA range's converter reads: the run ends as
// usual, and standard error says the current was clipped, naming the range.
TEST_F(RunnerTest, ACurrentBeyondTheRangeIsSaidOnStandardError) {
    const Result r =
        run(simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("LSV"),
                       QStringLiteral("--set"), QStringLiteral("Current Range:20uA"),
                       QStringLiteral("--cell-on"), QStringLiteral("--out"), file("clipped.asv")}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "Overload: the current reached the converter's full scale on the 20uA range; the curve is "
              "clipped there (a larger range measures it)\n");
}

TEST_F(RunnerTest, ASimulatedCellTakesItsParametersByShortName) {
    // 20 kOhm instead of the resistor's 10 kOhm: half the current, by short name or by settings key.
    for (const char* param : {"R=20000", "r=2e4", "SimulatorResistance=20000"}) {
        SCOPED_TRACE(param);
        const Result r = run(
            simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("LSV"),
                       QStringLiteral("--set"), QStringLiteral("Current Range:200uA"),
                       QStringLiteral("--set"), QStringLiteral("Filter Depth:0"), QStringLiteral("--cell-on"),
                       QStringLiteral("--sim-param"), QString::fromLatin1(param), QStringLiteral("--out"),
                       file("r.asv"), QStringLiteral("--txt"), file("r.txt")}));
        ASSERT_EQ(r.status, 0) << r.err;
        double worst = 0;
        for (const auto& row : rows(file("r.txt")))
            worst = std::max(worst, std::fabs(row[2] - row[1] / 2e4 * 1e6));
        EXPECT_LE(worst, 0.05);  // uA: a code and the table's decimals
    }
}

TEST_F(RunnerTest, ALinearSweepsAxisSpansItsInitialAndFinalPotentials) {
    const struct {
        const char *initial, *final;
        double minimum, maximum;
    } cases[] = {{"-200mV", "600mV", -0.2, 0.6}, {"300mV", "-100mV", -0.1, 0.3}};
    for (const auto& c : cases) {
        const Result r = run(simulated(
            {QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("LSV"),
             QStringLiteral("--set"), QStringLiteral("Initial Potential:") + QString::fromLatin1(c.initial),
             QStringLiteral("--set"), QStringLiteral("Final Potential:") + QString::fromLatin1(c.final),
             QStringLiteral("--out"), file("l.asv")}));
        ASSERT_EQ(r.status, 0) << r.err;
        halvex::ChartContent chart;
        ASSERT_TRUE(halvex::datafile::loadChart(file("l.asv"), chart));
        EXPECT_DOUBLE_EQ(chart.axis(halvex::ChartAxisId::Bottom).minimum, c.minimum) << c.initial;
        EXPECT_DOUBLE_EQ(chart.axis(halvex::ChartAxisId::Bottom).maximum, c.maximum) << c.initial;
    }
}

TEST_F(RunnerTest, StepsOnTheResistorHoldEachStagesPotential) {
    const double step = 1e6 * 5.0 / 32768.0 / 1e4;  // uA of a code on the 200uA range
    const struct {
        const char* technique;
        QStringList sets;
        std::vector<std::pair<std::size_t, double>> stages;  // samples, V
    } cases[] = {
        // 10 ms samples: 100 of the initial, 150 of the final stage, twice.
        {"CA",
         {QStringLiteral("Initial Potential:200mV"), QStringLiteral("Final Potential:-300mV"),
          QStringLiteral("Final Time:1500ms"), QStringLiteral("Cycles:2")},
         {{100, 0.2}, {150, -0.3}, {100, 0.2}, {150, -0.3}}},
        {"TCA",
         {QStringLiteral("Middle Potential:600mV"), QStringLiteral("Middle Time:500ms"),
          QStringLiteral("Final Potential:-100mV")},
         {{100, 0.0}, {50, 0.6}, {100, -0.1}}},
        // 100 ms samples: the experiment time and the one interval that closes it.
        {"I~t", {QStringLiteral("Potential:-400mV"), QStringLiteral("EXP Time:3000ms")}, {{31, -0.4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.technique);
        QStringList args{QStringLiteral("run"), QStringLiteral("--technique"),
                         QString::fromLatin1(c.technique)};
        for (const QString& set :
             c.sets + QStringList{QStringLiteral("Current Range:200uA"), QStringLiteral("Filter Depth:0")})
            args << QStringLiteral("--set") << set;
        args << QStringLiteral("--cell-on") << QStringLiteral("--out") << file("step.asv")
             << QStringLiteral("--txt") << file("step.txt");
        const Result r = run(simulated(args));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto table = rows(file("step.txt"));
        std::size_t total = 0;
        for (const auto& stage : c.stages) total += stage.first;
        ASSERT_EQ(table.size(), total);
        std::size_t j = 0;
        for (const auto& [samples, volts] : c.stages)
            for (std::size_t k = 0; k < samples; ++k, ++j)
                ASSERT_NEAR(table[j][2], volts / 1e4 * 1e6, step + 0.005) << "row " << j;
        const Result info = run({QStringLiteral("info"), file("step.asv")});
        EXPECT_NE(info.out.find(std::string("Experiment Type:") + c.technique), std::string::npos)
            << info.out;
    }
}

TEST_F(RunnerTest, CurrentControlledTechniquesRunFromTheirSummaryLines) {
    const auto sim = [](QStringList args, const char* model, const char* speed) {
        return args << QStringLiteral("--cell-on") << QStringLiteral("--link") << QStringLiteral("simulator")
                    << QStringLiteral("--model") << QString::fromLatin1(model) << QStringLiteral("--sim-cell")
                    << QStringLiteral("resistor") << QStringLiteral("--sim-noise") << QStringLiteral("0")
                    << QStringLiteral("--sim-speed") << QString::fromLatin1(speed)
                    << QStringLiteral("--quiet");
    };
    // Chronopotentiometry on the 10 kOhm resistor: 0.1 mA, then -0.05 mA, sampled every 10 ms.
    Result r = run(
        sim({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CP"),
             QStringLiteral("--set"), QStringLiteral("Initial Current:0.1mA"), QStringLiteral("--set"),
             QStringLiteral("Final Current:-0.05mA"), QStringLiteral("--set"),
             QStringLiteral("Initial Time:200ms"), QStringLiteral("--set"),
             QStringLiteral("Final Time:300ms"), QStringLiteral("--set"), QStringLiteral("Filter Depth:0"),
             QStringLiteral("--out"), file("cp.asv"), QStringLiteral("--txt"), file("cp.txt")},
            "6", "20"));
    ASSERT_EQ(r.status, 0) << r.err;
    auto table = rows(file("cp.txt"));
    ASSERT_EQ(table.size(), 50u);
    for (std::size_t j = 0; j < table.size(); ++j)
        ASSERT_NEAR(table[j][2], j < 20 ? 1.0 : -0.5, 5.0 / 32768) << "row " << j;
    const Result info = run({QStringLiteral("info"), file("cp.asv")});
    EXPECT_NE(info.out.find("Initial Current:0.1mA"), std::string::npos) << info.out;

    // A current that is no number is refused before anything is sent.
    r = run(sim(
        {QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CP"), QStringLiteral("--set"),
         QStringLiteral("Initial Current:abcmA"), QStringLiteral("--out"), file("no.asv")},
        "6", "20"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Initial Current: \"abcmA\" is no number; it takes a number of mA"),
              std::string::npos)
        << r.err;
    // Nor is one beyond the model's largest range: no full-scale setpoint goes out for it.
    r = run(sim(
        {QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CP"), QStringLiteral("--set"),
         QStringLiteral("Initial Current:5000000mA"), QStringLiteral("--out"), file("no.asv")},
        "6", "20"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Initial Current: 5000000 mA; it must be at most"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the largest current range of model 6"), std::string::npos) << r.err;
    EXPECT_FALSE(QFileInfo::exists(file("no.asv")));

    // The emulated galvanostat drives 100 uA through the resistor: its output settles at 1 V.
    r = run(sim(
        {QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("ECP"), QStringLiteral("--set"),
         QStringLiteral("Initial Current:100uA"), QStringLiteral("--set"),
         QStringLiteral("Final Current:100uA"), QStringLiteral("--set"), QStringLiteral("Initial Time:300ms"),
         QStringLiteral("--set"), QStringLiteral("Final Time:300ms"), QStringLiteral("--set"),
         QStringLiteral("Sample Interval:20000ms"), QStringLiteral("--out"), file("ecp.asv"),
         QStringLiteral("--txt"), file("ecp.txt")},
        "5", "1"));
    ASSERT_EQ(r.status, 0) << r.err;
    table = rows(file("ecp.txt"));
    ASSERT_GT(table.size(), 10u);
    EXPECT_NEAR(table.back()[2], 1.0, 0.02);
}

// The pulse techniques on the reversible couple (E0' 0.2 V, the reduced form in solution): one differential
// point per step, peaking where theory puts the peak (E1/2 - dE/2, shown one step on at the level the step
// ends on), the summary with the times in microseconds; a frequency the model does not take is refused with
// its message.
TEST_F(RunnerTest, PulseTechniquesPeakAtTheHalfWavePotentialLessHalfThePulse) {
    const struct {
        const char* technique;
        std::vector<const char*> sets;
        std::size_t points;
        double peak;  // V, where the largest point lies
        const char* summaryLine;
    } cases[] = {
        {"DPV", {"Step Potential:5000uV"}, 120, 0.2 - 0.025 + 0.005, "Pulse Time:40000ms"},
        {"SWV",
         {"Frequency:25Hz", "Scan Rate:125mV/s", "Pulse Potential:25000uV"},
         120,
         0.2 - 0.0125 + 0.005,
         "Frequency:25Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.technique);
        QStringList args{QStringLiteral("run"),
                         QStringLiteral("--technique"),
                         QString::fromLatin1(c.technique),
                         QStringLiteral("--set"),
                         QStringLiteral("Initial Potential:-100mV"),
                         QStringLiteral("--set"),
                         QStringLiteral("Final Potential:500mV"),
                         QStringLiteral("--set"),
                         QStringLiteral("Current Range:200uA"),
                         QStringLiteral("--cell-on"),
                         QStringLiteral("--out"),
                         file("p.asv"),
                         QStringLiteral("--txt"),
                         file("p.txt")};
        for (const char* set : c.sets) args << QStringLiteral("--set") << QString::fromLatin1(set);
        args = simulated(args);
        // The reduced form only: nothing reacts at the initial potential, so no transient from rest.
        args[args.indexOf(QStringLiteral("resistor"))] = QStringLiteral("reversible");
        args << QStringLiteral("--sim-param") << QStringLiteral("CO=0") << QStringLiteral("--sim-param")
             << QStringLiteral("CR=1");
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto table = rows(file("p.txt"));
        ASSERT_EQ(table.size(), c.points);
        const auto top = std::max_element(table.begin(), table.end(),
                                          [](const auto& a, const auto& b) { return a[2] < b[2]; });
        EXPECT_GT((*top)[2], 1.0);
        EXPECT_NEAR((*top)[1], c.peak, 0.0051);
        const Result info = run({QStringLiteral("info"), file("p.asv")});
        EXPECT_NE(info.out.find(c.summaryLine), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(std::string("Experiment Type:") + c.technique), std::string::npos);
    }
    const Result refused = run(simulated(
        {QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("SWCV"),
         QStringLiteral("--set"), QStringLiteral("Frequency:50Hz"), QStringLiteral("--out"), file("q.asv")},
        QStringLiteral("8")));
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("Frequnce out of Range(0.01Hz-40Hz)"), std::string::npos) << refused.err;
    const Result long_pulse = run(simulated(
        {QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("DPV"), QStringLiteral("--set"),
         QStringLiteral("Pulse Time:100000ms"), QStringLiteral("--out"), file("q.asv")}));
    EXPECT_EQ(long_pulse.status, 2);
    EXPECT_NE(long_pulse.err.find("Parameters error!\nPulse Time: 100000 us"), std::string::npos)
        << long_pulse.err;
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
    // The cell noted with the saved run is the repeated run's too.
    {
        halvex::ChartContent saved;
        ASSERT_TRUE(halvex::datafile::loadChart(file("first.asv"), saved));
        halvex::ExperimentInfo info;
        info.workElectrode = QStringLiteral("GC");
        info.area = 0.0707;
        saved.setExperimentInfo(info);
        ASSERT_TRUE(halvex::datafile::saveChart(saved, file("first.asv")));
    }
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
    EXPECT_NE(again.out.find("Working Electrode: GC\nElectrode Area: 0.0707 cm2\n"), std::string::npos)
        << again.out;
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
         "Parameters error!\nScan Rate: 0 mV/s; it must be a number above 0."},
        {simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("XYZ"),
                    QStringLiteral("--out"), file("x.asv")}),
         "Unknown technique: XYZ"},
        {{QStringLiteral("run"), QStringLiteral("--bogus")}, "Unknown option: --bogus"},
        {simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                    QStringLiteral("--sim-param"), QStringLiteral("k0=1"), QStringLiteral("--out"),
                    file("x.asv")}),
         "Unknown simulator parameter: k0\nOn the resistor cell it is one of R, or a settings key"},
        {{QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
          QStringLiteral("--link"), QStringLiteral("simulator"), QStringLiteral("--sim-cell"),
          QStringLiteral("rde2"), QStringLiteral("--out"), file("x.asv")},
         "--sim-cell takes one of: resistor, rc, randles, source, redox, rde, corrosion, battery, "
         "stripping, reversible"},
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

// A USB log that cannot be written (a full disk) ends the run: a log with a hole in it is no record of
// what was sent. The data so far are saved. (The log goes on a full scratch file system of its own;
// /dev/full, a device, is refused as an output before the run.)
TEST_F(RunnerTest, AUsbLogThatCannotBeWrittenEndsTheRun) {
    if (const QString why = scratchUnavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const QString full = file("full");
    ASSERT_TRUE(QDir().mkpath(full));
    const Result r =
        runOnScratch(full, 64, QStringLiteral("dd if=/dev/zero of=\"$m/fill\" bs=4k 2>/dev/null || true"),
                     simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                                QStringLiteral("--usb-log"), full + QStringLiteral("/usb.log"),
                                QStringLiteral("--out"), file("x.asv")}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Cannot write the USB log " + full.toStdString() +
                         "/usb.log: " + std::string(std::strerror(ENOSPC))),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(QFileInfo::exists(file("x.asv")));
}

// Values a window's spin box would clamp before the user's eyes are refused without a window, as
// are files that cannot be written: before anything reaches the instrument (the USB log stays unmade).
TEST_F(RunnerTest, RefusesBeforeRunningWhatAWindowWouldNotTake) {
    const auto cv = [this](const QString& set, const QString& out,
                           const QString& technique = QStringLiteral("CV")) {
        QStringList args = {QStringLiteral("run"),
                            QStringLiteral("--technique"),
                            technique,
                            QStringLiteral("--out"),
                            out,
                            QStringLiteral("--usb-log"),
                            file("usb.log")};
        if (!set.isEmpty()) args << QStringLiteral("--set") << set;
        return simulated(args);
    };
    const QString ok = file("x.asv");
    const struct {
        QStringList args;
        std::string message;
    } cases[] = {
        {cv({}, file("missing/x.asv")), "The folder " + file("missing").toStdString() + " of " +
                                            file("missing/x.asv").toStdString() + " does not exist"},
        {cv({}, dir.path()), dir.path().toStdString() + " is a folder, not a file"},
        {cv(QStringLiteral("Segments:99999999"), ok),
         "Parameters error!\nSegments: 99999999; it must be a whole number from 2 to 255."},
        {cv(QStringLiteral("Segments:-1"), ok),
         "Parameters error!\nSegments: -1; it must be a whole number from 2 to 255."},
        {cv(QStringLiteral("Upper Potential:99999999mV"), ok),
         "Parameters error!\nUpper Potential: 99999999 mV; it must be a whole number from -"},
        {cv(QStringLiteral("Filter Depth:99999999"), ok),
         "Parameters error!\nFilter Depth: 99999999; it must be a whole number from 0 to 10000."},
        {cv(QStringLiteral("Filter Depth:-5"), ok),
         "Parameters error!\nFilter Depth: -5; it must be a whole number from 0 to 10000."},
        // A typed value that is no count is refused with its key and text before the range is looked at.
        {cv(QStringLiteral("Upper Potential:500"), ok),
         "--set \"Upper Potential:500\": Upper Potential: \"500\" has no unit; it takes a whole number of "
         "mV"},
        {cv(QStringLiteral("Scan Rate:100V/s"), ok),
         "Scan Rate: \"100V/s\" has the unit V/s; it takes a number of mV/s"},
        {cv(QStringLiteral("Initial Time:10s"), ok, QStringLiteral("CA")),
         "Initial Time: \"10s\" has the unit s; it takes a whole number of ms"},
        {cv(QStringLiteral("Filter Depth:deep"), ok),
         "Filter Depth: \"deep\" is no whole number; it takes a whole number with no unit (a count)"},
        {cv(QStringLiteral("Current Range:7mA"), ok),
         "Parameters error!\nCurrent Range: 7mA; it must be one of the ranges of model 5: "},
        // The step windows' fields.
        {cv(QStringLiteral("Filter Depth:99999999"), ok, QStringLiteral("CA")),
         "Parameters error!\nFilter Depth: 99999999; it must be a whole number from 0 to 10000."},
        {cv(QStringLiteral("Initial Time:-5ms"), ok, QStringLiteral("CC")),
         "Parameters error!\nInitial Time: -5 ms; it must be a whole number from 0 to 2147483647 ms."},
        {cv(QStringLiteral("Middle Time:3000000ms"), ok, QStringLiteral("TCA")),
         "Parameters error!\nMiddle Time: 3000000 ms; it must be a whole number from 0 to 2000000 ms."},
        {cv(QStringLiteral("EXP Time:100000000ms"), ok, QStringLiteral("I~t")),
         "Parameters error!\nEXP Time: 100000000 ms; it must be a whole number from 0 to 99999999 ms."},
        {cv(QStringLiteral("Final Potential:99999mV"), ok, QStringLiteral("CA")),
         "Parameters error!\nFinal Potential: 99999 mV; it must be a whole number from -"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(QFileInfo::exists(file("usb.log"))) << c.message;
        EXPECT_FALSE(QFileInfo::exists(ok)) << c.message;
    }
    const QString txt = file("missing/x.txt");
    const Result r =
        run(simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                       QStringLiteral("--out"), ok, QStringLiteral("--txt"), txt}));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
    EXPECT_FALSE(QFileInfo::exists(ok));
}

TEST_F(RunnerTest, ARunThatCouldMeasureNothingIsNoSuccess) {
    // A calibration without the 50uA range's resistor (R2=0): every current would be zero or not a
    // number, so the run is refused before its programme goes out.
    QFile shipped(QStringLiteral(HALVEX_RUN).section(QLatin1Char('/'), 0, -2) + QStringLiteral("/cal0.bin"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    QByteArray calibration = shipped.readAll();
    calibration.replace("\nR2=10000", "\nR2=0");
    ASSERT_TRUE(QDir().mkpath(file("data/Halvex")));
    QFile user(file("data/Halvex/cal0.bin"));
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.write(calibration);
    user.close();
    const QStringList cv = {QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                            QStringLiteral("--out"), file("none.asv")};
    Result r =
        run(simulated(QStringList(cv) << QStringLiteral("--set") << QStringLiteral("Current Range:50uA")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(
        r.err.find("The calibration gives the current range 50uA no gain (a zero or missing range resistor)"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(QFileInfo::exists(file("none.asv")));
    // The same calibration on a range with its resistor runs.
    r = run(simulated(QStringList(cv) << QStringLiteral("--set") << QStringLiteral("Current Range:500uA")));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(QFile::remove(file("none.asv")));

    // Stopped before the instrument sent a sample: no point, nothing saved, exit 2.
    QStringList early = simulated(QStringList(cv) << QStringLiteral("--timeout") << QStringLiteral("0.05"));
    early.replace(early.indexOf(QStringLiteral("400")), QStringLiteral("1"));  // 2 s of quiet time first
    r = run(early);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("The run produced no point"), std::string::npos) << r.err;
    EXPECT_FALSE(QFileInfo::exists(file("none.asv")));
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
        // The instrument's clock runs on while its FIFO holds the run back: the progress reports the
        // time the run has been through, never more than the run has.
        const QRegularExpression line(QStringLiteral("instrument (\\d+) s of about (\\d+) s"));
        for (auto m = line.globalMatch(QString::fromStdString(r.err)); m.hasNext();) {
            const QRegularExpressionMatch at = m.next();
            EXPECT_LE(at.captured(1).toLongLong(), at.captured(2).toLongLong())
                << at.captured(0).toStdString();
        }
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

TEST_F(RunnerTest, ASignalStopsTheRunLikeStopAndSavesItsData) {
    // A 600 s sweep in real time, interrupted once it runs: the programme is stopped and the cell put
    // on the dummy (the last two commands of the log), the points so far saved, and the exit status is
    // the signal's.
    const struct {
        int signal;
        int status;
        const char* name;
    } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args =
            simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                       QStringLiteral("--set"), QStringLiteral("Scan Rate:10mV/s"), QStringLiteral("--out"),
                       file("signal.asv"), QStringLiteral("--usb-log"), file("signal.log")});
        args.replace(args.indexOf(QStringLiteral("400")), QStringLiteral("1"));
        args.removeAll(QStringLiteral("--quiet"));
        QProcess process;
        process.setReadChannel(QProcess::StandardError);
        start(process, args);
        QByteArray progress;
        while (!progress.contains("running, segment 1") && process.state() == QProcess::Running &&
               process.waitForReadyRead(10000))
            progress += process.readAllStandardError();
        ASSERT_TRUE(progress.contains("running, segment 1")) << progress.toStdString();
        ASSERT_GT(process.processId(), 0);
        ::kill(static_cast<pid_t>(process.processId()), c.signal);
        ASSERT_TRUE(process.waitForFinished(30000));
        const std::string err = (progress + process.readAllStandardError()).toStdString();
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.status) << err;
        EXPECT_NE(err.find(std::string("Interrupted by ") + c.name), std::string::npos) << err;

        std::vector<std::string> commands;
        std::ifstream log(file("signal.log").toStdString());
        for (std::string line; std::getline(log, line);)
            if (line.rfind("B9 00", 0) == 0 || line.rfind("B7 00", 0) == 0)
                commands.push_back(line.substr(0, 5));
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands[commands.size() - 2], "B9 00");  // the programme stopped
        EXPECT_EQ(commands.back(), "B7 00");                // the cell on the dummy

        const Result info = run({QStringLiteral("info"), file("signal.asv")});
        ASSERT_EQ(info.status, 0);
        EXPECT_NE(info.out.find("1: "), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("1: 0 points"), std::string::npos) << info.out;
    }
}

// A saved run's chart as every picture and table the Export command writes, and its report, from the
// shell without a display: each file under the name given, the pictures at the size asked for.
TEST_F(RunnerTest, ExportWritesEveryPictureAndTableAndReportThePdf) {
    Result r = run(simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                              QStringLiteral("--set"), QStringLiteral("Current Range:200uA"),
                              QStringLiteral("--set"), QStringLiteral("Scan Rate:500mV/s"),
                              QStringLiteral("--cell-on"), QStringLiteral("--out"), file("cv.asv")}));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(
        {QStringLiteral("export"),   file("cv.asv"),   QStringLiteral("--size"), QStringLiteral("1000x700"),
         QStringLiteral("--emf"),    file("c.emf"),    QStringLiteral("--wmf"),  file("c.wmf"),
         QStringLiteral("--bmp"),    file("c.bmp"),    QStringLiteral("--png"),  file("c.png"),
         QStringLiteral("--png300"), file("c300.png"), QStringLiteral("--svg"),  file("c.svg"),
         QStringLiteral("--pdf"),    file("c.pdf"),    QStringLiteral("--csv"),  file("c.csv"),
         QStringLiteral("--txt"),    file("c.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // nothing from the libraries underneath, the display platform's included
    const auto bytes = [this](const char* name) {
        std::ifstream in(file(name).toStdString(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const struct {
        const char* name;
        std::string start;
    } files[] = {{"c.emf", std::string("\x01\x00\x00\x00", 4)},
                 {"c.wmf", std::string("\xD7\xCD\xC6\x9A", 4)},
                 {"c.bmp", "BM"},
                 {"c.png", "\x89PNG"},
                 {"c300.png", "\x89PNG"},
                 {"c.svg", "<?xml"},
                 {"c.pdf", "%PDF"},
                 {"c.csv", "segment,potential_V,current_uA\r\n"},
                 {"c.txt", "Seg  Xvalue  Yvalue\r\n"}};
    for (const auto& f : files) EXPECT_EQ(bytes(f.name).rfind(f.start, 0), 0u) << f.name;
    // PNG width and height, big-endian at bytes 16 and 20.
    const auto pngSize = [&](const char* name) {
        const std::string png = bytes(name);
        const auto word = [&](std::size_t at) {
            return (static_cast<unsigned char>(png[at]) << 24) |
                   (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
        };
        return png.size() > 24 ? std::pair<int, int>(word(16), word(20)) : std::pair<int, int>();
    };
    EXPECT_EQ(pngSize("c.png"), std::make_pair(1000, 700));
    EXPECT_NEAR(pngSize("c300.png").first, 1000 * 300 / 96, 1);
    // The CSV holds the text table's points: as many rows, one header each.
    const auto lines = [&](const char* name) {
        const std::string text = bytes(name);
        return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_EQ(lines("c.csv"), lines("c.txt"));
    EXPECT_GT(lines("c.csv"), 1000);

    // A picture that cannot be written: refused, named, the others before it kept.
    r = run({QStringLiteral("export"), file("cv.asv"), QStringLiteral("--svg"), file("no/such/c.svg")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no/such"), std::string::npos) << r.err;

    r = run({QStringLiteral("report"), file("cv.asv"), QStringLiteral("--pdf"), file("report.pdf"),
             QStringLiteral("--letter"), QStringLiteral("--model"), QStringLiteral("10")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes("report.pdf").rfind("%PDF", 0), 0u);
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    if (pdftotext.isEmpty() || pdfinfo.isEmpty()) GTEST_SKIP() << "poppler-utils is not installed";
    const auto output = [](const QString& program, const QStringList& args) {
        QProcess process;
        process.start(program, args);
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    EXPECT_TRUE(output(pdfinfo, {file("report.pdf")}).contains(QStringLiteral("612 x 792 pts (letter)")));
    // The font's ligatures ("fi") are the renderer's business: compared in compatibility form.
    const QString text = output(pdftotext, {file("report.pdf"), QStringLiteral("-")})
                             .normalized(QString::NormalizationForm_KC);
    for (const char* expected :
         {"Halvex report", "Experiment Type:CV", "Scan Rate:500mV/s", "Instrument model: 10",
          "Serial number: 0", "Calibration file: cal0.bin", "Potential"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(expected))) << expected << "\n" << text.toStdString();
}

// The journals left in a user data folder.
QStringList pendingJournalsIn(const QString& dataHome) {
    return QDir(dataHome + QStringLiteral("/Halvex/journal"))
        .entryList({QStringLiteral("*.hjournal")}, QDir::Files);
}

// Every point of a data file's curves, in order.
std::vector<std::pair<double, double>> points(const QString& path) {
    halvex::ChartContent chart;
    EXPECT_TRUE(halvex::datafile::loadChart(path, chart)) << path.toStdString();
    std::vector<std::pair<double, double>> out;
    for (int s = 0; s < chart.seriesCount(); ++s)
        for (int i = 0; i < chart.series(s).count(); ++i)
            out.emplace_back(chart.series(s).x(i), chart.series(s).y(i));
    return out;
}

TEST_F(RunnerTest, AKilledRunIsRecoveredToWithinASecondOfItsSamples) {
    // The same cyclic voltammogram run whole, and killed (SIGKILL: no handler runs) at 20 moments.
    // Each killed run's journal is recovered by `halvex-run recover` and compared with the whole run:
    // its points are the whole run's first points, and it holds at least the samples the run had
    // reported a progress line before (lines come every second).
    const QStringList sweep = {QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                               QStringLiteral("--set"), QStringLiteral("Scan Rate:200mV/s")};
    const Result whole = run(simulated(QStringList(sweep) << QStringLiteral("--out") << file("whole.asv")));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::vector<std::pair<double, double>> reference = points(file("whole.asv"));
    ASSERT_EQ(reference.size(), 10000u);

    struct Killed {
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        QString data;
        qint64 atMs = 0;
        QByteArray err;
        bool killed = false;
    };
    std::mt19937 random(20261231);
    std::uniform_int_distribution<qint64> moment(200, 1600);  // the 20 s sweep takes 2 s at speed 10
    for (int batch = 0; batch < 8; ++batch) {
        std::vector<Killed> runs(5);
        for (std::size_t k = 0; k < runs.size(); ++k) {
            Killed& r = runs[k];
            r.data = dir.filePath(QStringLiteral("kill%1-%2").arg(batch).arg(k));
            ASSERT_TRUE(QDir().mkpath(r.data));
            r.atMs = moment(random);
            QStringList args = simulated(QStringList(sweep)
                                         << QStringLiteral("--out") << r.data + QStringLiteral("/run.asv"));
            args.replace(args.indexOf(QStringLiteral("400")), QStringLiteral("10"));
            args.removeAll(QStringLiteral("--quiet"));
            r.process->setReadChannel(QProcess::StandardError);
            start(*r.process, args, r.data);
        }
        QElapsedTimer clock;
        clock.start();
        for (bool waiting = true; waiting;) {
            waiting = false;
            for (Killed& r : runs) {
                if (r.killed) continue;
                r.process->waitForReadyRead(5);
                r.err += r.process->readAllStandardError();
                if (clock.elapsed() >= r.atMs || r.process->state() != QProcess::Running) {
                    // A pid of 0 would be this test's own process group.
                    if (const qint64 pid = r.process->processId(); pid > 0)
                        ::kill(static_cast<pid_t>(pid), SIGKILL);
                    r.killed = true;
                } else {
                    waiting = true;
                }
            }
        }
        for (Killed& r : runs) {
            SCOPED_TRACE("killed at " + std::to_string(r.atMs) + " ms");
            if (r.process->state() != QProcess::NotRunning) {
                ASSERT_TRUE(r.process->waitForFinished(10000));
            }
            r.err += r.process->readAllStandardError();
            ASSERT_EQ(r.process->exitStatus(), QProcess::CrashExit) << "the run ended before its kill";
            // The samples of the last progress line: "..., N samples".
            std::int64_t reported = 0;
            const qsizetype tail = r.err.lastIndexOf(" samples\n");
            if (tail > 0) reported = r.err.left(tail).mid(r.err.left(tail).lastIndexOf(' ') + 1).toLongLong();

            const QString out = r.data + QStringLiteral("/recovered");
            ASSERT_TRUE(QDir().mkpath(out));
            const Result recovered = run({QStringLiteral("recover"), out}, r.data);
            ASSERT_EQ(recovered.status, 0) << recovered.err;
            const QStringList files = QDir(out).entryList({QStringLiteral("*.asv")}, QDir::Files);
            if (files.isEmpty()) {
                // Killed before its first samples: nothing to recover, nothing lost.
                EXPECT_EQ(reported, 0) << r.err.toStdString();
                EXPECT_NE(recovered.err.find("No interrupted run to recover"), std::string::npos);
                continue;
            }
            ASSERT_EQ(files.size(), 1);
            EXPECT_NE(recovered.err.find("Recovered "), std::string::npos) << recovered.err;
            const std::vector<std::pair<double, double>> got = points(out + QLatin1Char('/') + files[0]);
            EXPECT_GE(static_cast<std::int64_t>(got.size()), reported) << r.err.toStdString();
            ASSERT_LE(got.size(), reference.size());
            // The last points of a curve are drawn with the filter fed its last current again (depth 10).
            for (std::size_t i = 0; i + 10 < got.size(); ++i) {
                ASSERT_DOUBLE_EQ(got[i].first, reference[i].first) << i;
                ASSERT_DOUBLE_EQ(got[i].second, reference[i].second) << i;
            }
            EXPECT_TRUE(pendingJournalsIn(r.data).isEmpty()) << "the journal is removed once recovered";
        }
    }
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
    // The same curves with the same points, their currents averaged. The extremes in the summary need
    // not move: a clean top or start may be a run of equal converter codes longer than the window, so
    // the points themselves are compared.
    EXPECT_EQ(std::count(after.out.begin(), after.out.end(), '\n'),
              std::count(before.out.begin(), before.out.end(), '\n'));
    ASSERT_EQ(run({QStringLiteral("export"), file("cv.asv"), QStringLiteral("--csv"), file("cv.csv")}).status,
              0);
    ASSERT_EQ(run({QStringLiteral("export"), file("smooth.asv"), QStringLiteral("--csv"), file("smooth.csv")})
                  .status,
              0);
    const auto table = [this](const char* name) {
        std::ifstream in(file(name).toStdString(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string raw = table("cv.csv"), averaged = table("smooth.csv");
    EXPECT_EQ(std::count(averaged.begin(), averaged.end(), '\n'), std::count(raw.begin(), raw.end(), '\n'));
    EXPECT_GT(std::count(raw.begin(), raw.end(), '\n'), 1000);
    EXPECT_TRUE(averaged != raw);

    r = run({QStringLiteral("smooth"), file("cv.asv"), QStringLiteral("--level"), QStringLiteral("99999"),
             QStringLiteral("--out"), file("refused.asv")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Curve 0: Smooth level 99999 needs a curve of at least 200001 points; this one has 2500.\n");
    EXPECT_FALSE(QFile::exists(file("refused.asv")));
}

// The report of a reversible couple's voltammogram lists the peaks Auto Find Peak finds on its curves,
// each on its curve at its potential, the first named by a standard curve with its concentration.
TEST_F(RunnerAnalysisTest, TheReportListsThePeaksWithTheirConcentrations) {
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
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
    // The peaks as halvex-run peaks lists them ("PeakA[0,0]:X=0.2192; Y=..."): the report's rows are
    // the same peaks in the same order, the first named by a standard curve at its potential.
    r = run({QStringLiteral("peaks"), file("cv.asv")});
    ASSERT_EQ(r.status, 0) << r.err;
    const QStringList listed = QString::fromStdString(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(listed.isEmpty());
    const double firstE =
        listed[0].section(QStringLiteral(":X="), 1).section(QLatin1Char(';'), 0, 0).toDouble();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("std")));
    {
        std::ofstream curve(file("std/Standardcurve1").toStdString(), std::ios::binary);
        curve << "PeakName=Ox\r\nPeakE(V)=" << firstE
              << "\r\nCUnit=mM\r\nIUnit=uA\r\nC1=1\r\nI1=1\r\nC2=2\r\nI2=2\r\n";
    }
    r = run({QStringLiteral("report"), file("cv.asv"), QStringLiteral("--pdf"), file("report.pdf"),
             QStringLiteral("--curves"), file("std")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    QProcess process;
    process.start(pdftotext, {QStringLiteral("-layout"), file("report.pdf"), QStringLiteral("-")});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QStringList text = QString::fromUtf8(process.readAllStandardOutput())
                                 .normalized(QString::NormalizationForm_KC)
                                 .split(QLatin1Char('\n'));
    // The table's rows, their cells as pdftotext lays them out (columns apart by blanks).
    QStringList rows;
    for (const QString& line : text)
        if (QRegularExpression(QStringLiteral("^\\s*Peak[AC]\\[[0-9]+,[0-9]+\\]\\s+[0-9]+\\s+-?[0-9]"))
                .match(line)
                .hasMatch())
            rows << line.simplified();
    ASSERT_EQ(rows.size(), listed.size()) << text.join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // "PeakA[row,slot]:X=x; Y=height": the report names the peak and numbers its curve as the list
        // does, from 0.
        const QString label = listed[i].section(QLatin1Char(':'), 0, 0);
        const int curve = listed[i].section(QLatin1Char('['), 1).section(QLatin1Char(','), 0, 0).toInt();
        const double x =
            listed[i].section(QStringLiteral(":X="), 1).section(QLatin1Char(';'), 0, 0).toDouble();
        EXPECT_TRUE(rows[i].startsWith(QStringLiteral("%1 %2 %3 ").arg(label).arg(curve).arg(x, 0, 'f', 4)))
            << rows[i].toStdString() << " for " << listed[i].toStdString();
    }
    EXPECT_TRUE(rows[0].contains(QStringLiteral(" Ox "))) << rows[0].toStdString();
    EXPECT_TRUE(rows[0].endsWith(QStringLiteral(" mM"))) << rows[0].toStdString();
    // The report's chart shows the peak list its table describes, in its foot as on screen.
    const QString all = text.join(QLatin1Char(' ')).simplified();
    for (const QString& line : listed)
        EXPECT_TRUE(all.contains(line.section(QLatin1Char(' '), 0, 1).simplified())) << line.toStdString();
}

// --- halvex-run script ------------------------------------------------------------------------------

class ScriptCommand : public RunnerTest {
protected:
    void SetUp() override {
        // The templates, as the editor would have saved them: a 1 V linear sweep and a two-stage
        // chronoamperogram, both unfiltered on the 200 uA range.
        ASSERT_EQ(runOne({"run", "--technique", "LSV", "--set", "Current Range:200uA", "--set",
                          "Filter Depth:0", "--out", "EXP1-LSV.asv"}),
                  0);
        ASSERT_EQ(
            runOne({"run", "--technique", "CA", "--set", "Initial Potential:200mV", "--set",
                    "Initial Time:100ms", "--set", "Final Potential:-300mV", "--set", "Final Time:150ms",
                    "--set", "Current Range:200uA", "--set", "Filter Depth:0", "--out", "EXP2-CA.asv"}),
            0);
    }
    int runOne(std::initializer_list<const char*> args) {
        QStringList list;
        for (const char* a : args) list << QString::fromUtf8(a);
        const int out = list.indexOf(QStringLiteral("--out"));
        if (out >= 0) list[out + 1] = file(list[out + 1].toUtf8().constData());
        const Result r = run(simulated(list));
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status;
    }
    void writeScript(const char* name, const std::string& list,
                     const std::string& script = "EXPTYPE:\r\nScript 0\r\n") {
        for (const auto& [suffix, text] : {std::pair{"", script}, std::pair{"s", list}}) {
            QFile f(file(name) + QString::fromLatin1(suffix));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text.data(), static_cast<qint64>(text.size()));
        }
    }
    QByteArray bytes(const char* name) const {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    Result script(const char* name, QStringList more = {}) {
        // What the test adds comes last, so that it wins over the simulated instrument's defaults.
        QStringList args = simulated(QStringList{QStringLiteral("script"), file(name)}) + more;
        args.removeAll(QStringLiteral("--quiet"));  // the pause's countdown is part of what is checked
        return run(args);
    }
};

TEST_F(ScriptCommand, RunsTheLoopWithItsPauseAndAppendsEachResultAsATab) {
    writeScript("s.qor",
                "EXPcount 2\r\nCellON\r\nLOOP 2\r\nEXP1-LSV\r\nPAUSE 1 rinse the cell\r\nEXP2-CA\r\n"
                "ENDLOOP\r\nEND\r\n");
    const Result r = script("s.qor");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        bytes("s.qor"),
        QByteArray("EXPTYPE:\r\nScript 1\r\nEXP1-LSV1L1\r\nEXP2-CA1L1\r\nEXP1-LSV1L2\r\nEXP2-CA1L2\r\n"));
    EXPECT_NE(r.err.find("Pause: rinse the cell (1 s)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Time left 0 s"), std::string::npos) << r.err;
    for (const char* name : {"EXP1-LSV1L1.asv", "EXP1-LSV1L2.asv", "EXP2-CA1L1.asv", "EXP2-CA1L2.asv"}) {
        SCOPED_TRACE(name);
        const Result info = run({QStringLiteral("info"), file(name)});
        ASSERT_EQ(info.status, 0) << info.err;
        if (std::string(name).find("LSV") != std::string::npos) {
            // 1 V on 10 kOhm: 100 uA at the end of the sweep.
            EXPECT_NE(info.out.find("Experiment Type:LSV"), std::string::npos);
            EXPECT_NE(info.out.find("2500 points"), std::string::npos) << info.out;
            EXPECT_NE(info.out.find(".. 100.0"), std::string::npos) << info.out;
        } else {
            EXPECT_NE(info.out.find("Experiment Type:CA"), std::string::npos);
            EXPECT_NE(info.out.find("25 points"), std::string::npos) << info.out;  // every 10 ms for 250 ms
        }
    }
    // A second run counts on and keeps the first run's tabs.
    writeScript("t.qor", "EXPcount 2\r\nEXP2-CA\r\n", "EXPTYPE:\r\nScript 4\r\nold\r\n");
    ASSERT_EQ(script("t.qor").status, 0);
    EXPECT_EQ(bytes("t.qor"), QByteArray("EXPTYPE:\r\nScript 5\r\nold\r\nEXP2-CA5\r\n"));
}

TEST_F(ScriptCommand, NoResultOfAnEarlierRunIsWrittenOver) {
    // The same line twice in one run: the second result takes the next free run number.
    writeScript("s.qor", "EXPcount 2\r\nEXP2-CA\r\nEXP2-CA\r\nEND\r\n");
    Result r = script("s.qor");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("s.qor"), QByteArray("EXPTYPE:\r\nScript 1\r\nEXP2-CA1\r\nEXP2-CA2\r\n"));
    const QByteArray first = bytes("EXP2-CA1.asv"), second = bytes("EXP2-CA2.asv");
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    // A script file that never stored its number (as a window left it): the run after them is 3.
    writeScript("s.qor", "EXPcount 2\r\nEXP2-CA\r\nEND\r\n");
    r = script("s.qor");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("s.qor"), QByteArray("EXPTYPE:\r\nScript 3\r\nEXP2-CA3\r\n"));
    // Run 100 counts on to 101, never back to 1.
    writeScript("h.qor", "EXPcount 2\r\nEXP2-CA\r\nEND\r\n", "EXPTYPE:\r\nScript 100\r\n");
    r = script("h.qor");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("h.qor"), QByteArray("EXPTYPE:\r\nScript 101\r\nEXP2-CA101\r\n"));
    EXPECT_EQ(bytes("EXP2-CA1.asv"), first);
    EXPECT_EQ(bytes("EXP2-CA2.asv"), second);
}

TEST_F(ScriptCommand, LinksOutOfTheFolderAreNeitherReadNorWrittenThrough) {
    QTemporaryDir outside;
    const QString target = outside.path() + QStringLiteral("/elsewhere.asv");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not ours");
    }
    // The first result's name is a link out of the folder: the result takes the next name.
    ASSERT_TRUE(QFile::link(target, file("EXP2-CA1.asv")));
    writeScript("s.qor", "EXPcount 2\r\nEXP2-CA\r\nEND\r\n");
    Result r = script("s.qor");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("s.qor"), QByteArray("EXPTYPE:\r\nScript 2\r\nEXP2-CA2\r\n"));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("not ours"));
    // A template that is such a link is refused.
    ASSERT_TRUE(QFile::link(target, file("EXP7-CA.asv")));
    writeScript("t.qor", "EXPcount 7\r\nEXP7-CA\r\nEND\r\n");
    r = script("t.qor");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("leads outside"), std::string::npos) << r.err;
}

TEST_F(ScriptCommand, LoopsAlwaysEnd) {
    // An ENDLOOP whose loop has ended: after LOOP 255 it used to wrap the 8-bit pass count and start
    // the loop again, for ever (the runner's own tests take the 255 passes). It ends the script.
    writeScript("l.qor", "EXPcount 2\r\nLOOP 2\r\nCellON\r\nENDLOOP\r\nENDLOOP\r\nEXP2-CA\r\nEND\r\n");
    Result r = script("l.qor", {QStringLiteral("--timeout"), QStringLiteral("60")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Line 4 of the script, \"ENDLOOP\""), std::string::npos) << r.err;
    EXPECT_EQ(bytes("l.qor"), QByteArray("EXPTYPE:\r\nScript 1\r\n"));
    // LOOP 0 runs its body once, as LOOP 1 does.
    writeScript("z.qor", "EXPcount 2\r\nLOOP 0\r\nEXP2-CA\r\nENDLOOP\r\nEND\r\n");
    r = script("z.qor");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("z.qor"), QByteArray("EXPTYPE:\r\nScript 1\r\nEXP2-CA1L1\r\n"));
}

TEST_F(ScriptCommand, RefusedLinesStopTheScriptWithTheirNumber) {
    struct Case {
        const char* list;
        const char* says;
    };
    const Case cases[] = {
        {"EXPcount 1\r\nCellON\r\nEXP9-CV\r\nEND\r\n", "Line 2 of the script, \"EXP9-CV\": its template"},
        {"EXPcount 1\r\nEXP2-CA\r\nSendMessage  Class=\"X\" Message=16 WParam=0 LParam=0\r\nEND\r\n",
         "Line 2 of the script, \"SendMessage"},
        {"EXPcount 1\r\nLOOP 256\r\nEND\r\n", "Line 1 of the script, \"LOOP 256\": the LOOP count"},
        {"EXPcount 1\r\nEXP1/../x\r\n", "Line 1 of the script, \"EXP1/../x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        writeScript("bad.qor", c.list);
        const Result r = script("bad.qor");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The experiment before the SendMessage line was run and kept.
    EXPECT_TRUE(QFileInfo::exists(file("EXP2-CA1.asv")));
    const Result parse =
        run({QStringLiteral("script"), file("bad.qor"), QStringLiteral("--out"), file("x.asv")});
    EXPECT_EQ(parse.status, 2);
    EXPECT_NE(parse.err.find("script takes no --out"), std::string::npos) << parse.err;
}

// The current-controlled techniques run from a script as from the command line: a chronopotentiogram on
// model 6 and the emulated galvanostat on model 5, each through the 10 kOhm resistor, E = I R.
TEST_F(ScriptCommand, RunsTheCurrentControlledTechniques) {
    struct Case {
        const char* model;
        const char* name;
        std::vector<const char*> sets;
        double volts;
    };
    const Case cases[] = {
        {"6",
         "CP",
         {"Initial Current:0.1mA", "Final Current:0.1mA", "Initial Time:200ms", "Final Time:200ms",
          "Filter Depth:0"},
         1.0},
        {"5",
         "ECP",
         {"Initial Current:50uA", "Final Current:50uA", "Initial Time:300ms", "Final Time:300ms",
          "Sample Interval:20000ms"},
         0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString model = QString::fromLatin1(c.model);
        const QString templateName = QStringLiteral("EXP3-%1").arg(QString::fromLatin1(c.name));
        QStringList args{QStringLiteral("run"), QStringLiteral("--technique"), QString::fromLatin1(c.name)};
        for (const char* set : c.sets) args << QStringLiteral("--set") << QString::fromLatin1(set);
        args << QStringLiteral("--out") << file((templateName + QStringLiteral(".asv")).toUtf8().constData());
        // The galvanostat's loop keeps the wall clock: the instrument in real time.
        const Result made =
            run(simulated(args, model) << QStringLiteral("--sim-speed") << QStringLiteral("1"));
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string list = "EXPcount 3\r\nCellON\r\n" + templateName.toStdString() + "\r\nEND\r\n";
        writeScript("i.qor", list);
        const Result r = script(
            "i.qor", {QStringLiteral("--model"), model, QStringLiteral("--sim-speed"), QStringLiteral("1")});
        ASSERT_EQ(r.status, 0) << r.err;
        const QString result = file((templateName + QStringLiteral("1.asv")).toUtf8().constData());
        halvex::ChartContent chart;
        ASSERT_TRUE(halvex::datafile::loadChart(result, chart)) << result.toStdString();
        ASSERT_GE(chart.seriesCount(), 1);
        const halvex::ChartSeries& series = chart.series(0);
        ASSERT_GT(series.count(), 10);
        EXPECT_NEAR(series.y(series.count() - 1), c.volts, 0.02);
        EXPECT_NE(chart.subTitle()
                      .lines.join(QLatin1Char('\n'))
                      .indexOf(QStringLiteral("Experiment Type:%1").arg(QString::fromLatin1(c.name))),
                  -1);
    }
}

TEST_F(ScriptCommand, ATimeoutAndCtrlCStopTheRunAndTheScript) {
    // A sweep at 1 mV/s in real time is still running when the script is stopped.
    ASSERT_EQ(
        runOne({"run", "--technique", "LSV", "--set", "Scan Rate:1mV/s", "--set", "Final Potential:100mV",
                "--set", "Current Range:200uA", "--timeout", "60", "--out", "EXP3-LSV.asv"}),
        0);
    writeScript("long.qor", "EXPcount 3\r\nEXP3-LSV\r\nEND\r\n");
    QStringList slow{QStringLiteral("--sim-speed"), QStringLiteral("1"), QStringLiteral("--timeout"),
                     QStringLiteral("1")};
    Result r = script("long.qor", slow);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(QFileInfo::exists(file("EXP3-LSV1.asv")));

    // The same script again (run 2), stopped by Ctrl+C.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    process.setProcessEnvironment(env);
    QStringList args = simulated({QStringLiteral("script"), file("long.qor")});
    args << QStringLiteral("--sim-speed") << QStringLiteral("1");  // real time: the sweep takes 100 s
    args.removeAll(QStringLiteral("--quiet"));
    process.setReadChannel(QProcess::StandardError);
    process.start(QStringLiteral(HALVEX_RUN), args);
    ASSERT_TRUE(process.waitForStarted());
    QByteArray err;
    while (!err.contains("Running EXP3-LSV2") && process.waitForReadyRead(10000))
        err += process.readAllStandardError();
    ASSERT_TRUE(err.contains("Running EXP3-LSV2")) << err.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(20000));
    err += process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130) << err.toStdString();
    EXPECT_TRUE(err.contains("Interrupted by SIGINT")) << err.toStdString();
    EXPECT_EQ(bytes("long.qor"), QByteArray("EXPTYPE:\r\nScript 2\r\nEXP3-LSV1\r\nEXP3-LSV2\r\n"));
}

}  // namespace

namespace {

// --- Exits, outputs and journals that cannot lose anything ----------------------------------------------

// Runs stopped by each signal at random moments with the USB log on: 128 of them, 16 at a time (the
// two cores' contention included). The sampler polls (and logs "No Data") until its thread is joined,
// also while the runner shuts down right after "Interrupted ... saved" when the instrument's end reply
// has not come yet: a log sink that went before it showed up as a heap-use-after-free under
// AddressSanitizer (in four of five runs of this test with that fault) and as "free(): corrupted
// unsorted chunks" without. Every run must end as an interrupted run does
// (the signal's status, its data saved), or, for a signal that came before the run could take it or
// after its end, as a run that produced no point, a finished run, or killed by that very signal;
// never by an abort, a sanitizer's report or a crash of its own.
TEST_F(RunnerTest, SignalsAtRandomMomentsWithAUsbLogEndEveryRunCleanly) {
    const struct {
        int signal;
        int status;
        const char* name;
    } kinds[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
    std::mt19937 random(3620);
    std::uniform_int_distribution<qint64> moment(50, 1000);  // the sweep takes 1 s at speed 20
    int interrupted = 0, runs = 0;
    // On a RAM file system where there is one: a save there takes microseconds, so the runner reaches
    // its shutdown while the sampler is still polling after the stop, the moment the fault needs.
    const QTemporaryDir ram(QDir(QStringLiteral("/dev/shm")).exists()
                                ? QStringLiteral("/dev/shm/halvex-signals-XXXXXX")
                                : QDir::temp().filePath(QStringLiteral("halvex-signals-XXXXXX")));
    ASSERT_TRUE(ram.isValid());
    for (int batch = 0; batch < 8; ++batch) {
        struct Stopped {
            std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
            QString folder;
            qint64 atMs = 0;
            int signal = 0, status = 0;
            const char* name = "";
            bool sent = false;
        };
        std::vector<Stopped> batchRuns(16);
        for (std::size_t k = 0; k < batchRuns.size(); ++k) {
            Stopped& s = batchRuns[k];
            const auto& which = kinds[(static_cast<std::size_t>(batch) * batchRuns.size() + k) % 3];
            s.signal = which.signal;
            s.status = which.status;
            s.name = which.name;
            s.atMs = moment(random);
            s.folder = ram.filePath(QStringLiteral("signal%1-%2").arg(batch).arg(k));
            ASSERT_TRUE(QDir().mkpath(s.folder));
            QStringList args =
                simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                           QStringLiteral("--set"), QStringLiteral("Scan Rate:200mV/s"),
                           QStringLiteral("--out"), s.folder + QStringLiteral("/run.asv"),
                           QStringLiteral("--usb-log"), s.folder + QStringLiteral("/usb.log")});
            args.replace(args.indexOf(QStringLiteral("400")), QStringLiteral("20"));
            start(*s.process, args, s.folder);
        }
        QElapsedTimer clock;
        clock.start();
        for (bool waiting = true; waiting;) {
            waiting = false;
            for (Stopped& s : batchRuns) {
                if (s.sent) continue;
                s.process->waitForFinished(2);
                if (clock.elapsed() >= s.atMs || s.process->state() != QProcess::Running) {
                    // A pid of 0 would be this test's own process group.
                    if (const qint64 pid = s.process->processId();
                        pid > 0 && s.process->state() == QProcess::Running)
                        ::kill(static_cast<pid_t>(pid), s.signal);
                    s.sent = true;
                } else {
                    waiting = true;
                }
            }
        }
        for (Stopped& s : batchRuns) {
            SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(s.atMs) + " ms");
            ASSERT_TRUE(s.process->waitForFinished(60000));
            ++runs;
            const std::string err = s.process->readAllStandardError().toStdString();
            for (const char* fault : {"corrupted", "double free", "AddressSanitizer", "ThreadSanitizer",
                                      "LeakSanitizer", "runtime error", "Segmentation"})
                EXPECT_EQ(err.find(fault), std::string::npos) << err;
            if (s.process->exitStatus() == QProcess::CrashExit) {
                // Killed by the signal itself, before the runner took the signals or after it let go.
                EXPECT_EQ(s.process->exitCode(), s.signal) << "killed by another signal\n" << err;
                continue;
            }
            const int status = s.process->exitCode();
            if (status == s.status) {
                ++interrupted;
                EXPECT_NE(err.find(std::string("Interrupted by ") + s.name), std::string::npos) << err;
                halvex::ChartContent chart;
                EXPECT_TRUE(halvex::datafile::loadChart(s.folder + QStringLiteral("/run.asv"), chart)) << err;
            } else if (status == 2) {
                EXPECT_NE(err.find("The run produced no point"), std::string::npos) << err;
            } else {
                EXPECT_EQ(status, 0) << err;
            }
        }
    }
    // Most signals must have met a run that was going, or this test proves little.
    EXPECT_GE(interrupted, runs / 3) << interrupted << " of " << runs << " runs were interrupted";
}

// The kind of file at `path`, as stat(2) sees it (0: none).
mode_t kindAt(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Every output that could destroy something is refused before the run (or before an export reads its
// input): a device, a FIFO, a socket or a folder as a target, two outputs that are one file, an output
// that is the command's input by name or by inode. Each is refused with exit 2 and a message naming
// the file, nothing reaches the instrument (the USB log stays unmade), and every file stays as it was.
TEST_F(RunnerTest, OutputsThatCouldDestroySomethingAreRefusedBeforeAnythingRuns) {
    const Result saved = run(simulated({QStringLiteral("run"), QStringLiteral("--technique"),
                                        QStringLiteral("LSV"), QStringLiteral("--out"), file("in.asv")}));
    ASSERT_EQ(saved.status, 0) << saved.err;
    const QByteArray input = [&] {
        QFile f(file("in.asv"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(input.isEmpty());
    ASSERT_EQ(::link(QFile::encodeName(file("in.asv")).constData(),
                     QFile::encodeName(file("hard.asv")).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(file("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(file("folder")));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(file("socket"));
    ASSERT_LT(static_cast<std::size_t>(socketPath.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A device node of its own (the null device's numbers), so that a fault here cannot harm /dev.
    const bool device = ::geteuid() == 0 && ::mknod(QFile::encodeName(file("null")).constData(),
                                                    S_IFCHR | 0600, makedev(1, 3)) == 0;
    if (!device) std::cout << "[ NOTE     ] not root (or no mknod here): the device node case is left out\n";

    const auto runTo = [&](QStringList outputs) {
        return simulated(QStringList{QStringLiteral("run"), QStringLiteral("--technique"),
                                     QStringLiteral("CV"), QStringLiteral("--usb-log"), file("usb.log")} +
                         outputs);
    };
    const QString out = QStringLiteral("--out");
    const QString txt = QStringLiteral("--txt");
    struct Case {
        QStringList args;
        std::string message;
    };
    std::vector<Case> cases = {
        {runTo({out, file("fifo")}), file("fifo").toStdString() + ": it is a FIFO, not a regular file"},
        {runTo({out, file("x.asv"), txt, file("socket")}),
         file("socket").toStdString() + ": it is a socket, not a regular file"},
        {runTo({out, file("x.asv"), txt, file("folder")}),
         file("folder").toStdString() + " is a folder, not a file"},
        {runTo({out, file("same.asv"), txt, file("same.asv")}),
         "--out " + file("same.asv").toStdString() + " and --txt " + file("same.asv").toStdString() +
             " are one file: each output needs a file of its own"},
        {runTo({out, file("x.asv"), txt, dir.path() + QStringLiteral("/folder/../x.asv")}), "are one file"},
        {simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                    QStringLiteral("--usb-log"), file("x.asv"), out, file("x.asv")}),
         "are one file"},
        {runTo({QStringLiteral("--template"), file("in.asv"), out, file("hard.asv")}),
         "--out " + file("hard.asv").toStdString() + " is the template " + file("in.asv").toStdString() +
             ", which the command reads: an output may not replace its own input"},
        {{QStringLiteral("export"), file("in.asv"), txt, file("in.asv")}, "is the data file"},
        {{QStringLiteral("export"), file("in.asv"), QStringLiteral("--csv"), file("x.csv"),
          QStringLiteral("--png"), file("hard.asv")},
         "--png " + file("hard.asv").toStdString() + " is the data file"},
        {{QStringLiteral("export"), file("in.asv"), txt, file("x.txt"), QStringLiteral("--csv"),
          file("x.txt")},
         "are one file"},
        {{QStringLiteral("export"), file("in.asv"), txt, file("fifo")}, "it is a FIFO, not a regular file"},
        {{QStringLiteral("report"), file("in.asv"), QStringLiteral("--pdf"), file("in.asv")},
         "is the data file"},
        {{QStringLiteral("smooth"), file("in.asv"), QStringLiteral("--level"), QStringLiteral("2"), out,
          file("hard.asv")},
         "is the data file"},
    };
    // The USB log is an output too (a device written into, nothing lost if this refusal failed).
    if (QFileInfo::exists(QStringLiteral("/dev/full")))
        cases.push_back(
            {simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                        QStringLiteral("--usb-log"), QStringLiteral("/dev/full"), out, file("x.asv")}),
             "/dev/full: it is a device, not a regular file; an output may replace only a regular file"});
    if (device) {
        cases.push_back({runTo({out, file("null")}),
                         file("null").toStdString() + ": it is a device, not a regular file"});
        cases.push_back({{QStringLiteral("export"), file("in.asv"), QStringLiteral("--svg"), file("null")},
                         "it is a device, not a regular file"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(QFileInfo::exists(file("usb.log")));
        for (const char* made : {"x.asv", "same.asv", "x.csv", "x.txt"})
            EXPECT_FALSE(QFileInfo::exists(file(made))) << made;
        QFile in(file("in.asv"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(in.readAll(), input);
        EXPECT_EQ(kindAt(file("hard.asv")), static_cast<mode_t>(S_IFREG));
        EXPECT_EQ(kindAt(file("fifo")), static_cast<mode_t>(S_IFIFO));
        EXPECT_EQ(kindAt(file("socket")), static_cast<mode_t>(S_IFSOCK));
        EXPECT_EQ(kindAt(file("folder")), static_cast<mode_t>(S_IFDIR));
        if (device) {
            EXPECT_EQ(kindAt(file("null")), static_cast<mode_t>(S_IFCHR));
        }
    }
    ::close(sock);
}

// Readers take what they need from a file whatever it claims: info reads a data file's points a piece
// at a time and keeps none, a template only its header and summary (a 2 GiB data file of a few kB on
// the disk must not take 2 GiB of memory), and a FIFO is refused at once instead of waiting for a
// writer that never comes.
TEST_F(RunnerTest, ReadersTakeTheSummaryWithinBoundedMemoryAndRefuseAFifo) {
    ASSERT_EQ(run(simulated({QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("LSV"),
                             QStringLiteral("--out"), file("lsv.asv")}))
                  .status,
              0);
    // The LSV's chart with one series announcing 2^27 points (2 GiB of values), holes of a sparse file.
    halvex::ChartContent chart;
    ASSERT_TRUE(halvex::datafile::loadChart(file("lsv.asv"), chart));
    halvex::ChartContent empty;
    empty.setTextLines(halvex::ChartTextId::SubTitle, chart.subTitle().lines);
    empty.addSeries(QStringLiteral("1"));
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(halvex::datafile::writeChart(empty, buffer));
    }
    constexpr qint64 kPoints = qint64{1} << 27;
    const QByteArray none = "\"points\": 0";
    const QByteArray claimed = "\"points\": " + QByteArray::number(kPoints);
    const qsizetype at = bytes.indexOf(none);
    ASSERT_GT(at, 0);
    bytes.replace(at, none.size(), claimed);
    // The header's byte length (8 bytes, little-endian, after the first line) grows with it.
    const qsizetype lengthAt = bytes.indexOf('\n') + 1;
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[lengthAt + i]);
    length += static_cast<std::uint64_t>(claimed.size() - none.size());
    for (int i = 0; i < 8; ++i) bytes[lengthAt + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    {
        QFile sparse(file("sparse.asv"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_EQ(sparse.write(bytes), bytes.size());
        ASSERT_TRUE(sparse.resize(bytes.size() + kPoints * 16));
    }

    const Result info = run({QStringLiteral("info"), file("sparse.asv")});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Experiment Type:LSV"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("1: 134217728 points, X 0 .. 0, Y 0 .. 0"), std::string::npos) << info.out;
    const Result repeated = run(simulated({QStringLiteral("run"), QStringLiteral("--template"),
                                           file("sparse.asv"), QStringLiteral("--out"), file("again.asv")}));
    ASSERT_EQ(repeated.status, 0) << repeated.err;
    halvex::ChartContent again;
    ASSERT_TRUE(halvex::datafile::loadChart(file("again.asv"), again));
    EXPECT_EQ(again.series(0).count(), chart.series(0).count());
    // The largest of this test's runner processes stayed far below what the file claims.
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 768L * 1024L) << "kB at the peak of a runner process";

    ASSERT_EQ(::mkfifo(QFile::encodeName(file("fifo.asv")).constData(), 0600), 0);
    QElapsedTimer clock;
    clock.start();
    for (const QStringList& args :
         {QStringList{QStringLiteral("info"), file("fifo.asv")},
          simulated({QStringLiteral("run"), QStringLiteral("--template"), file("fifo.asv"),
                     QStringLiteral("--out"), file("f.asv")}),
          QStringList{QStringLiteral("export"), file("fifo.asv"), QStringLiteral("--txt"), file("f.txt")}}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("it is a FIFO, not a regular file"), std::string::npos) << r.err;
    }
    EXPECT_LT(clock.elapsed(), 60000) << "a FIFO was waited on";
}

// A run whose journal cannot be written says so at once and is refused before anything is sent, unless
// --no-journal asks to run without one: a folder that cannot be made (the data folder is a file), a
// read-only and a full file system (scratch tmpfs mounts).
TEST_F(RunnerTest, ARunThatCannotJournalIsRefusedUnlessAskedToRunWithout) {
    ASSERT_TRUE(QFile(file("not-a-folder")).open(QIODevice::WriteOnly));
    const QString scratch = file("scratch");
    ASSERT_TRUE(QDir().mkpath(scratch));
    const struct {
        const char* name;
        const char* prepare;  // nullptr: no scratch file system, the data folder below
        QString dataHome;
        std::string says;
    } cases[] = {
        {"no folder", nullptr, file("not-a-folder"),
         "Cannot make the folder " + file("not-a-folder").toStdString()},
        // The journal folder is the mount point of an empty read-only tmpfs (a remount is not
        // allowed to an ordinary user's namespace).
        {"read-only",
         "mkdir -p \"$m/Halvex/journal\"; mount -t tmpfs -o ro,size=16k halvex-scratch \"$m/Halvex/journal\"",
         scratch,
         "Cannot write a run journal in " + scratch.toStdString() +
             "/Halvex/journal: " + std::strerror(EROFS)},
        {"full", "mkdir -p \"$m/Halvex/journal\"; dd if=/dev/zero of=\"$m/fill\" bs=4k 2>/dev/null || true",
         scratch,
         "Cannot write a run journal in " + scratch.toStdString() +
             "/Halvex/journal: " + std::strerror(ENOSPC)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare && !scratchUnavailable().isEmpty()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << scratchUnavailable().toStdString() << '\n';
            continue;
        }
        for (const bool without : {false, true}) {
            QStringList args = simulated({QStringLiteral("run"), QStringLiteral("--technique"),
                                          QStringLiteral("LSV"), QStringLiteral("--usb-log"), file("usb.log"),
                                          QStringLiteral("--out"), file("j.asv")});
            if (without) args << QStringLiteral("--no-journal");
            const Result r = c.prepare
                                 ? runOnScratch(scratch, 64, QString::fromLatin1(c.prepare), args, c.dataHome)
                                 : run(args, c.dataHome);
            if (without) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(QFile::remove(file("j.asv")));
                EXPECT_TRUE(QFile::remove(file("usb.log")));
            } else {
                EXPECT_EQ(r.status, 2) << r.err;
                EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("nothing was run (--no-journal runs without a journal"),
                          std::string::npos)
                    << r.err;
                EXPECT_FALSE(QFileInfo::exists(file("j.asv")));
                EXPECT_FALSE(QFileInfo::exists(file("usb.log")));
            }
        }
    }
}

// A journal that stops mid-run (its disk fills, its folder is removed) says so once, on standard error
// when it happens, and the run goes on to its end and is saved whole.
TEST_F(RunnerTest, AJournalThatFailsMidRunSaysSoOnceAndTheRunGoesOn) {
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const QStringList sweep = {QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"),
                               QStringLiteral("--set"), QStringLiteral("Scan Rate:200mV/s")};
    if (const QString why = scratchUnavailable(); !why.isEmpty()) {
        std::cout << "[ SKIPPED  ] the full disk: " << why.toStdString() << '\n';
    } else {
        // 64 kB: the trial of the folder and the header fit, the 10000 samples (160 kB) do not.
        const QString scratch = file("small");
        ASSERT_TRUE(QDir().mkpath(scratch));
        const Result r = runOnScratch(
            scratch, 64, QStringLiteral("mkdir -p \"$m/Halvex/journal\""),
            simulated(QStringList(sweep) << QStringLiteral("--out") << file("full.asv")), scratch);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count(r.err, "Cannot write the run journal"), 1u) << r.err;
        EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << r.err;
        EXPECT_EQ(count(r.err, "the run goes on without its journal"), 1u) << r.err;
        EXPECT_EQ(points(file("full.asv")).size(), 10000u);
    }

    // The journal's folder cleared away while the run goes (2 s of sweep at speed 10).
    QStringList args = simulated(QStringList(sweep) << QStringLiteral("--out") << file("gone.asv"));
    args.replace(args.indexOf(QStringLiteral("400")), QStringLiteral("5"));
    args.removeAll(QStringLiteral("--quiet"));
    QProcess process;
    process.setReadChannel(QProcess::StandardError);
    start(process, args);
    QByteArray err;
    while (!err.contains("running, segment") && process.waitForReadyRead(10000))
        err += process.readAllStandardError();
    ASSERT_TRUE(err.contains("running, segment")) << err.toStdString();
    ASSERT_TRUE(QDir(file("data/Halvex/journal")).removeRecursively());
    ASSERT_TRUE(process.waitForFinished(60000));
    err += process.readAllStandardError();
    const std::string text = err.toStdString();
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << text;
    EXPECT_EQ(count(text, "was removed during the run"), 1u) << text;
    EXPECT_EQ(count(text, "the run goes on without its journal"), 1u) << text;
    EXPECT_EQ(points(file("gone.asv")).size(), 10000u);
}

}  // namespace

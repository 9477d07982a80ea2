// The simulated instrument keeps time with the run: each technique family's data file holds the same
// values at every speed, and a signal in the quiet time ends the run with the signal's status.

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "files/data_file.h"
#include "platform/chart/chart_content.h"
#include "runner_support.h"

namespace {

// Runs the halvex-run binary as a child process and judges it by the files it saves, its exit code
// and its standard error. The fixture owns a temporary directory for the configuration, data and
// output, and start() launches each process in it. The speed test goes through runAt(), which
// waits for the run and loads its chart, then compares each faster chart with that of the slowest
// run. The signal test keeps the process in its own hands, since it must act while the run is
// still going.
class InstrumentTime : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no run starts without a
    // directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const QString& name) const { return dir.filePath(name); }

    // A failed assertion returns from this helper only; the caller carries on with a process that
    // never started.
    void start(QProcess& process, const QStringList& args) {
        process.setProcessEnvironment(
            halvex::testing::runnerEnvironment(file(QStringLiteral("config")), file(QStringLiteral("data"))));
        process.start(QStringLiteral(HALVEX_RUN), args);
        ASSERT_TRUE(process.waitForStarted());
    }

    // One run at `speed` on the simulated reversible couple; the chart it saved.
    std::unique_ptr<halvex::ChartContent> runAt(const QStringList& technique, const char* speed,
                                                const char* noise, const char* model) {
        // A fresh name for each run, run1.asv first, keeps a run that saved nothing from passing
        // on an earlier run's chart.
        const QString out = file(QStringLiteral("run%1.asv").arg(++runs));
        QProcess process;
        start(process, QStringList{QStringLiteral("run")} + technique +
                           QStringList{QStringLiteral("--cell-on"), QStringLiteral("--link"),
                                       QStringLiteral("simulator"), QStringLiteral("--model"),
                                       QString::fromLatin1(model), QStringLiteral("--sim-cell"),
                                       QStringLiteral("reversible"), QStringLiteral("--sim-noise"),
                                       QString::fromLatin1(noise), QStringLiteral("--sim-speed"),
                                       QString::fromLatin1(speed), QStringLiteral("--quiet"),
                                       QStringLiteral("--no-journal"), QStringLiteral("--out"), out});
        // ASSERT macros need a void function, so failures here are recorded and a chart, perhaps
        // empty, is still returned.
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        auto chart = std::make_unique<halvex::ChartContent>();
        EXPECT_TRUE(halvex::datafile::loadChart(out, *chart));
        return chart;
    }

    QTemporaryDir dir;
    // GoogleTest builds a new fixture for each test, so the count restarts together with a new
    // directory.
    int runs = 0;
};

// Every series, value for value.
void expectSameCurves(const halvex::ChartContent& a, const halvex::ChartContent& b) {
    // The counts must match before the loops, which index both charts by the bounds of the first.
    ASSERT_EQ(a.seriesCount(), b.seriesCount());
    for (int i = 0; i < a.seriesCount(); ++i) {
        const halvex::ChartSeries& s = a.series(i);
        const halvex::ChartSeries& t = b.series(i);
        ASSERT_EQ(s.count(), t.count()) << "series " << i;
        for (qsizetype k = 0; k < s.count(); ++k) {
            // Exact equality without a tolerance: even a difference in the last digit between two
            // speeds fails.
            ASSERT_EQ(s.x(k), t.x(k)) << "series " << i << " point " << k;
            ASSERT_EQ(s.y(k), t.y(k)) << "series " << i << " point " << k;
        }
    }
}

TEST_F(InstrumentTime, EveryFamilyGivesTheSameValuesAtEverySpeed) {
    // Short programmes of each family: a sweep, a potential step, a pulse voltammogram, the instrument's
    // galvanostat (model 1) and the emulated one (its 5 ms loop and 100 ms record on the run's time).
    const struct {
        const char* name;
        QStringList technique;
        const char* model;
        // With "1" the simulated noise must also repeat value for value at each speed.
        const char* noise;
    } cases[] = {
        {"CV",
         {QStringLiteral("--technique"), QStringLiteral("CV"), QStringLiteral("--set"),
          QStringLiteral("Scan Rate:1000mV/s")},
         "5",
         "0"},
        {"CV, noise",
         {QStringLiteral("--technique"), QStringLiteral("CV"), QStringLiteral("--set"),
          QStringLiteral("Scan Rate:1000mV/s")},
         "5",
         "1"},
        {"CA", {QStringLiteral("--technique"), QStringLiteral("CA")}, "5", "0"},
        {"DPV", {QStringLiteral("--technique"), QStringLiteral("DPV")}, "5", "0"},
        {"CP",
         {QStringLiteral("--technique"), QStringLiteral("CP"), QStringLiteral("--set"),
          QStringLiteral("Initial Current:0.01mA"), QStringLiteral("--set"),
          QStringLiteral("Final Current:-0.01mA")},
         "1",
         "0"},
        {"ECP", {QStringLiteral("--technique"), QStringLiteral("ECP")}, "5", "0"},
    };
    // Six cases at three speeds each make 18 runs, one after another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reference = runAt(c.technique, "20", c.noise, c.model);
        // Two empty charts would compare as equal, so the reference must hold data.
        ASSERT_GT(reference->seriesCount(), 0);
        ASSERT_GT(reference->series(0).count(), 0);
        for (const char* speed : {"400", "max"}) {
            SCOPED_TRACE(speed);
            expectSameCurves(*reference, *runAt(c.technique, speed, c.noise, c.model));
        }
    }
}

TEST_F(InstrumentTime, ASignalInTheQuietTimeEndsTheRunWithItsStatus) {
    // In real time the pulse voltammogram's 5 s quiet time comes first: the signal arrives before any
    // sample, which is an interruption, not a run that produced nothing.
    const struct {
        // The expected status is 128 plus the signal's number: SIGINT is 2, giving 130.
        int signal;
        int status;
        const char* name;
    } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        // waitForReadyRead() watches only the current read channel, which is standard output by
        // default, while the progress text comes on standard error.
        process.setReadChannel(QProcess::StandardError);
        // Unlike runAt(), this passes no --quiet, because the test waits for the progress text.
        start(process, {QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("DPV"),
                        QStringLiteral("--set"), QStringLiteral("Initial Time:5s"), QStringLiteral("--link"),
                        QStringLiteral("simulator"), QStringLiteral("--model"), QStringLiteral("5"),
                        QStringLiteral("--sim-cell"), QStringLiteral("resistor"),
                        QStringLiteral("--sim-speed"), QStringLiteral("1"), QStringLiteral("--no-journal"),
                        QStringLiteral("--out"), file(QStringLiteral("quiet.asv"))});
        QByteArray progress;
        // The text accumulates, so a phrase split between two reads is still found. The loop also
        // ends when the process exits or stays silent for 10 s.
        while (!progress.contains("quiet time") && process.state() == QProcess::Running &&
               process.waitForReadyRead(10000))
            progress += process.readAllStandardError();
        ASSERT_TRUE(progress.contains("quiet time")) << progress.toStdString();
        ::kill(static_cast<pid_t>(process.processId()), c.signal);
        ASSERT_TRUE(process.waitForFinished(30000));
        // Text read in the loop has left the process's buffer, so it is joined to the rest.
        const std::string err = (progress + process.readAllStandardError()).toStdString();
        // The run must handle the signal and exit by itself; a process killed by it would report
        // CrashExit, and its exit code would mean nothing.
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.status) << err;
        EXPECT_NE(err.find(std::string("Interrupted by ") + c.name), std::string::npos) << err;
        EXPECT_EQ(err.find("produced no point"), std::string::npos) << err;
    }
}

}  // namespace

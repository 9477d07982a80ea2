// The run journal and the recovery of a run from it: the stores written tick by tick come back exactly,
// a file cut at any byte (a kill in the middle of a write) gives back whole records up to the cut and
// nothing else, a damaged record ends the reading there, write and sync failures are reported, and a
// recovered data file holds the curves the run's own rebuild would have drawn, with its foot line.
#include "techniques/run_recovery.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cmath>
#include <csignal>

#include "engine/galvanostat.h"
#include "engine/run_journal.h"
#include "engine/sweep.h"
#include "files/data_file.h"
#include "platform/chart/chart_content.h"
#include "techniques/technique_registry.h"

namespace halvex {
namespace {

constexpr std::int64_t kStart = 1'798'700'000'000;  // 2026-12-31, ms since the epoch

// A cyclic sweep of three segments of 100 points each, filter depth 10.
JournalHeader sweepHeader() {
    JournalHeader h;
    h.technique = technique::CV;
    h.model = 5;
    h.startedMs = kStart;
    h.geometry.segPoints = {100, 100, 100};
    h.geometry.segments = 3;
    h.sampling.times = 2;
    h.filterDepth = 10;
    ChartContent chart;
    // Laid out as at the start of a run: the segments' series hidden until the run reaches them.
    for (int s = 1; s <= 3; ++s) chart.addSeries(QString::number(s)).setVisible(false);
    chart.setTextLines(ChartTextId::SubTitle,
                       {QStringLiteral("Experiment Type:CV"), QStringLiteral("Segments:3")});
    QBuffer buffer(&h.chart);
    buffer.open(QIODevice::WriteOnly);
    datafile::writeChart(chart, buffer);
    return h;
}

// Sample j of the run: time, a potential and a current that tell the points apart.
void fill(Acquisition& a, std::size_t from, std::size_t to) {
    for (std::size_t j = from; j < to; ++j) {
        a.currents().time.push_back(static_cast<double>(j) * 1e-3);
        a.currents().value.push_back(std::sin(static_cast<double>(j)) * 50);
        a.potentials().time.push_back(static_cast<double>(j) * 1e-3);
        a.potentials().value.push_back(static_cast<double>(j) * 1e-3);
    }
}

class RunJournalTest : public ::testing::Test {
protected:
    // A journal of `ticks` ticks of 30 samples each, closed with an end record when `end`.
    QString write(int ticks, bool end) {
        RunJournal journal;
        journal.sync = [](int) { return 0; };
        EXPECT_TRUE(journal.open(dir.path(), sweepHeader()));
        SweepAcquisition a;
        for (int t = 0; t < ticks; ++t) {
            fill(a, a.currents().size(), a.currents().size() + 30);
            EXPECT_TRUE(journal.append(a, kStart + 100 * (t + 1)));
        }
        if (end) {
            EXPECT_TRUE(journal.finish("Finished", kStart + 100 * ticks + 5));
        }
        return journal.path();
    }
    QTemporaryDir dir;
};

TEST_F(RunJournalTest, TheStoresComeBackExactlyWithTheHeader) {
    const QString path = write(10, true);
    QString error;
    const std::optional<JournalContents> j = readJournal(path, &error);
    ASSERT_TRUE(j) << error.toStdString();
    EXPECT_FALSE(j->torn);
    ASSERT_TRUE(j->end);
    EXPECT_EQ(*j->end, "Finished");
    EXPECT_EQ(j->lastWriteMs, kStart + 1005);
    EXPECT_EQ(j->header.technique, technique::CV);
    EXPECT_EQ(j->header.geometry.segPoints[1], 100);
    EXPECT_EQ(j->header.filterDepth, 10);
    SweepAcquisition expected;
    fill(expected, 0, 300);
    EXPECT_EQ(j->currents[0].value, expected.currents().value);  // bit for bit
    EXPECT_EQ(j->potentials[0].time, expected.potentials().time);
    EXPECT_TRUE(j->currents[1].empty());
}

TEST_F(RunJournalTest, AFileCutAtAnyByteGivesBackTheWholeRecordsBeforeTheCut) {
    const QString path = write(6, false);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    const QString cut = dir.filePath(QStringLiteral("cut.hjournal"));
    std::size_t previous = 0;
    bool sawHeaderOnly = false;
    for (qsizetype size = 0; size <= whole.size();
         size = size == whole.size() ? size + 1 : std::min(size + 7, whole.size())) {
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(whole.left(size));
        out.close();
        const std::optional<JournalContents> j = readJournal(cut);
        if (!j) {
            EXPECT_EQ(previous, 0u) << "a journal that read once cannot stop reading at a longer cut";
            continue;
        }
        // Whole ticks of 30 samples only, never fewer than a shorter cut gave.
        const std::size_t n = j->currents[0].size();
        EXPECT_EQ(n % 30, 0u) << size;
        EXPECT_EQ(j->potentials[0].size(), n);
        EXPECT_GE(n, previous);
        previous = n;
        sawHeaderOnly = sawHeaderOnly || n == 0;
        if (size == whole.size()) {
            EXPECT_FALSE(j->torn);
        }
    }
    EXPECT_TRUE(sawHeaderOnly);
    EXPECT_EQ(previous, 180u);
}

TEST_F(RunJournalTest, ADamagedRecordEndsTheReadingThere) {
    const QString path = write(6, true);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // A byte flipped in the fourth tick's record (each about 1 kB, after them the end record): that
    // record fails its CRC, and the ones after it are not used.
    const qsizetype at = bytes.size() - 2500;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    file.seek(0);
    file.write(bytes);
    file.close();
    const std::optional<JournalContents> j = readJournal(path);
    ASSERT_TRUE(j);
    EXPECT_TRUE(j->torn);
    EXPECT_FALSE(j->end);
    EXPECT_EQ(j->currents[0].size(), 90u);
}

TEST_F(RunJournalTest, WhatIsNoJournalIsRefused) {
    const QString path = dir.filePath(QStringLiteral("other.hjournal"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Seg  Xvalue  Yvalue\r\n");
    file.close();
    QString error;
    EXPECT_FALSE(readJournal(path, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("is not a run journal"))) << error.toStdString();
    EXPECT_FALSE(readJournal(dir.filePath(QStringLiteral("missing.hjournal")), &error));
}

TEST_F(RunJournalTest, SyncsAtMostOnceASecondAndReportsAFailedSync) {
    RunJournal journal;
    int syncs = 0;
    bool fail = false;
    journal.sync = [&](int) {
        ++syncs;
        if (!fail) return 0;
        errno = EIO;
        return -1;
    };
    ASSERT_TRUE(journal.open(dir.path(), sweepHeader()));
    SweepAcquisition a;
    for (int t = 1; t <= 25; ++t) {  // 2.5 s of 100 ms ticks
        fill(a, a.currents().size(), a.currents().size() + 5);
        ASSERT_TRUE(journal.append(a, kStart + 100 * t));
    }
    EXPECT_EQ(syncs, 2);
    fail = true;
    fill(a, a.currents().size(), a.currents().size() + 5);
    EXPECT_FALSE(journal.append(a, kStart + 3600));
    EXPECT_TRUE(journal.error().contains(QStringLiteral("Cannot sync the run journal")))
        << journal.error().toStdString();
}

TEST_F(RunJournalTest, AWriteThatFailsIsReportedAndTheFileReadsToItsLastWholeRecord) {
    // The disk fills up in the middle of a record: a file size limit just past the first tick.
    RunJournal journal;
    journal.sync = [](int) { return 0; };
    ASSERT_TRUE(journal.open(dir.path(), sweepHeader()));
    SweepAcquisition a;
    fill(a, 0, 30);
    ASSERT_TRUE(journal.append(a, kStart + 100));
    const auto size = static_cast<rlim_t>(QFileInfo(journal.path()).size());
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = previous;
    limit.rlim_cur = size + 200;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    fill(a, 30, 60);
    const bool appended = journal.append(a, kStart + 200);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(appended);
    EXPECT_TRUE(journal.error().contains(QStringLiteral("Cannot write the run journal")))
        << journal.error().toStdString();
    const std::optional<JournalContents> j = readJournal(journal.path());
    ASSERT_TRUE(j);
    EXPECT_TRUE(j->torn);
    EXPECT_EQ(j->currents[0].size(), 30u);
}

// A folder is tried before a run: one that takes a journal is left as it was (the trial file goes),
// one that cannot be made says why.
TEST_F(RunJournalTest, TheFolderIsTriedBeforeARun) {
    EXPECT_EQ(journalFolderProblem(dir.filePath(QStringLiteral("journal"))), QString());
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("journal")))
                    .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    ASSERT_TRUE(QFile(dir.filePath(QStringLiteral("file"))).open(QIODevice::WriteOnly));
    EXPECT_EQ(journalFolderProblem(dir.filePath(QStringLiteral("file/journal"))),
              QStringLiteral("Cannot make the folder %1 for the run journal")
                  .arg(dir.filePath(QStringLiteral("file/journal"))));
}

// Writes into a journal whose file was removed (its folder cleared away) would go through and reach
// nothing a recovery finds: the next sync says so, and the journal takes no more.
TEST_F(RunJournalTest, AJournalRemovedFromUnderItSaysSoAtItsNextSync) {
    RunJournal journal;
    ASSERT_TRUE(journal.open(dir.filePath(QStringLiteral("j")), sweepHeader()));
    SweepAcquisition a;
    fill(a, 0, 30);
    ASSERT_TRUE(journal.append(a, kStart + 100));
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("j"))).removeRecursively());
    fill(a, 30, 60);
    EXPECT_TRUE(journal.append(a, kStart + 200));  // no sync yet
    fill(a, 60, 90);
    EXPECT_FALSE(journal.append(a, kStart + 1200));
    EXPECT_EQ(journal.error(),
              QStringLiteral("The run journal %1 was removed during the run").arg(journal.path()));
    fill(a, 90, 120);
    EXPECT_FALSE(journal.append(a, kStart + 1300));
}

// Two recoveries of one journal take it one at a time: while one holds it the other finds it Busy and
// leaves it, and once the first has recovered (removed) it the other finds it Gone, each with a
// message that says so; neither reads it meanwhile.
TEST_F(RunJournalTest, RecoveriesTakeAJournalOneAtATime) {
    const QString path = write(5, false);
    QString out = dir.filePath(QStringLiteral("recovered.asv"));
    {
        JournalClaim first(path);
        ASSERT_EQ(first.state(), JournalClaim::State::Taken);
        EXPECT_TRUE(first.message().isEmpty());
        EXPECT_TRUE(pendingJournals(dir.path()).empty()) << "a journal being recovered is offered to none";
        const JournalClaim second(path);
        EXPECT_EQ(second.state(), JournalClaim::State::Busy);
        EXPECT_EQ(second.message(), QStringLiteral("The run journal %1 is being recovered by another process "
                                                   "(or its run is still going); it is left to it")
                                        .arg(path));
        const Recovery r = recoverJournal(path, out);
        ASSERT_TRUE(r.ok) << r.message.toStdString();
    }
    const JournalClaim late(path);
    EXPECT_EQ(late.state(), JournalClaim::State::Gone);
    EXPECT_EQ(late.message(),
              QStringLiteral("The run journal %1 was recovered by another process meanwhile").arg(path));
    EXPECT_TRUE(QFileInfo::exists(out));
    // Released with its claim: a journal left (a recovery that failed) can be taken again.
    const QString kept = write(2, false);
    { const JournalClaim once(kept); }
    EXPECT_EQ(JournalClaim(kept).state(), JournalClaim::State::Taken);
}

TEST_F(RunJournalTest, ARunningJournalIsNotOfferedForRecovery) {
    RunJournal running;
    ASSERT_TRUE(running.open(dir.path(), sweepHeader()));
    const QString finished = write(2, false);
    const std::vector<QString> pending = pendingJournals(dir.path());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0], finished);
    running.forget();
    EXPECT_EQ(pendingJournals(dir.path()).size(), 2u);
}

TEST_F(RunJournalTest, ARecoveredFileHoldsTheCurvesTheRebuildDrawsAndSaysSo) {
    const QString path = write(7, false);  // 210 samples: two segments, the second one cut off
    const QString out = dir.filePath(QStringLiteral("recovered.asv"));

    // What the run's own rebuild would have drawn from the same stores.
    SweepAcquisition original;
    fill(original, 0, 210);
    original.filter.setDepth(10);
    original.filter.setEnabled(true);
    const std::vector<Curve> expected = original.rebuild(sweepHeader().geometry, sweepHeader().sampling, 3);

    const Recovery r = recoverJournal(path, out);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_FALSE(QFile::exists(path)) << "the journal is removed once the data file is saved";
    EXPECT_EQ(r.points, 210);
    ChartContent chart;
    ASSERT_TRUE(datafile::loadChart(out, chart));
    ASSERT_EQ(chart.seriesCount(), 2);  // the third segment had no point
    for (int s = 0; s < 2; ++s) {
        EXPECT_TRUE(chart.series(s).visible()) << s;
        ASSERT_EQ(chart.series(s).count(), static_cast<int>(expected[static_cast<std::size_t>(s)].x.size()));
        for (int i = 0; i < chart.series(s).count(); ++i) {
            EXPECT_DOUBLE_EQ(chart.series(s).x(i),
                             expected[static_cast<std::size_t>(s)].x[static_cast<std::size_t>(i)]);
            EXPECT_DOUBLE_EQ(chart.series(s).y(i),
                             expected[static_cast<std::size_t>(s)].y[static_cast<std::size_t>(i)]);
        }
    }
    EXPECT_EQ(chart.subTitle().lines.value(0), QStringLiteral("Experiment Type:CV"));
    ASSERT_FALSE(chart.foot().lines.isEmpty());
    EXPECT_TRUE(chart.foot().lines.back().startsWith(
        QStringLiteral("Recovered from the run journal of an interrupted run; it stopped at 2026-12-31")))
        << chart.foot().lines.back().toStdString();

    // A second recovery into the same file is refused and keeps its journal.
    const QString again = write(1, true);
    const Recovery refused = recoverJournal(again, out);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.contains(QStringLiteral("exists already"))) << refused.message.toStdString();
    EXPECT_TRUE(QFile::exists(again));
    const std::optional<JournalContents> j = readJournal(again);
    ASSERT_TRUE(j);
    EXPECT_NE(recoveredFileName(dir.path(), *j), out);
}

// A chronopotentiogram comes back as its potentials (CH2), not as the converter codes stored beside
// them; the emulated galvanostat's, which stores potentials only, comes back too.
TEST_F(RunJournalTest, ACurrentControlledRunRecoversItsPotentials) {
    for (const int index : {technique::CP, technique::ECP}) {
        SCOPED_TRACE(index);
        JournalHeader h;
        h.technique = index;
        h.model = index == technique::CP ? 6 : 5;
        h.startedMs = kStart;
        h.filterDepth = 4;
        ChartContent layout;
        layout.addSeries(QStringLiteral("1"));
        QBuffer buffer(&h.chart);
        buffer.open(QIODevice::WriteOnly);
        datafile::writeChart(layout, buffer);
        RunJournal journal;
        journal.sync = [](int) { return 0; };
        ASSERT_TRUE(journal.open(dir.path(), h));
        PotentialAcquisition a;
        for (std::size_t j = 0; j < 40; ++j) {
            if (index == technique::CP) {
                a.currents().time.push_back(j * 0.01);
                a.currents().value.push_back(6553.0 + j);  // codes
            }
            a.potentials().time.push_back(j * 0.01);
            a.potentials().value.push_back(1.0 + j * 1e-3);  // V
        }
        ASSERT_TRUE(journal.append(a, kStart + 100));
        const QString out = dir.filePath(QStringLiteral("current%1.asv").arg(index));
        const Recovery r = recoverJournal(journal.path(), out);
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        ChartContent chart;
        ASSERT_TRUE(datafile::loadChart(out, chart));
        ASSERT_EQ(chart.seriesCount(), 1);
        ASSERT_EQ(chart.series(0).count(), 40);
        EXPECT_DOUBLE_EQ(chart.series(0).y(39), 1.039);
    }
}

}  // namespace
}  // namespace halvex

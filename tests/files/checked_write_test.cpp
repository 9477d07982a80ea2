// Every file the program writes says when its data did not reach the disk: a failed sync or a full
// disk keeps the previous file and names the path and the system's reason.
#include "files/checked_write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

#include "files/data_file.h"
#include "files/project_file.h"
#include "files/text_export.h"
#include "platform/chart/chart_content.h"

namespace halvex {
namespace {

int failingSync(int) {
    errno = EIO;
    return -1;
}

int unsupportedSync(int) {
    errno = EINVAL;
    return -1;
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Writer {
    const char* what;
    std::function<bool(const QString& path, QString* error)> write;
};

std::vector<Writer> writers(const ChartContent& chart) {
    return {
        {"data file", [&chart](const QString& p, QString* e) { return datafile::saveChart(chart, p, e); }},
        {"text table", [&chart](const QString& p, QString* e) { return textexport::saveTable(chart, p, e); }},
        {"project file",
         [](const QString& p, QString* e) { return project::writeLines(p, {QStringLiteral("a.asv")}, e); }},
    };
}

class CheckedWrite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        chart.addSeries(QStringLiteral("1"))
            .setPoints(std::vector<double>(50000, 0.5), std::vector<double>(50000, 2));
    }
    void TearDown() override { files::setSyncFunction(nullptr); }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void writeOld(const QString& file) {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the previous file");
    }

    QTemporaryDir dir;
    ChartContent chart;
};

TEST_F(CheckedWrite, AFailedSyncIsAFailedSaveAndKeepsThePreviousFile) {
    files::setSyncFunction(&failingSync);
    for (const Writer& w : writers(chart)) {
        SCOPED_TRACE(w.what);
        const QString file = path("out");
        writeOld(file);
        QString error;
        EXPECT_FALSE(w.write(file, &error));
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(file))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EIO)))) << error.toStdString();
        EXPECT_EQ(bytesOf(file), QByteArray("the previous file"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
                  QStringList{QStringLiteral("out")});  // no leftovers
    }
}

TEST_F(CheckedWrite, AFileSystemThatCannotSyncStillSaves) {
    files::setSyncFunction(&unsupportedSync);
    for (const Writer& w : writers(chart)) {
        SCOPED_TRACE(w.what);
        QString error;
        EXPECT_TRUE(w.write(path("out"), &error)) << error.toStdString();
        EXPECT_NE(bytesOf(path("out")), QByteArray("the previous file"));
    }
}

TEST_F(CheckedWrite, AFullDiskGivesTheSystemsReasonWithThePath) {
    // A disk that fills up in the middle: the process may write no file beyond 64 kB.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const Writer& w : writers(chart)) {
        if (std::string(w.what) == "project file") continue;  // far below the limit
        SCOPED_TRACE(w.what);
        const QString file = path("out");
        writeOld(file);
        rlimit limited = old;
        limited.rlim_cur = 64 << 10;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        QString error;
        const bool saved = w.write(file, &error);
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_FALSE(saved);
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(file))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("Unknown error"))) << error.toStdString();
        EXPECT_EQ(bytesOf(file), QByteArray("the previous file"));
    }
    std::signal(SIGXFSZ, previousHandler);
}

}  // namespace
}  // namespace halvex

// Every file the program writes says when its data did not reach the disk: a failed sync or a full
// disk keeps the previous file and names the path and the system's reason.
#include "files/checked_write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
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

mode_t kindAt(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A save writes a temporary file and renames it over its target: over a device, a FIFO, a socket or a
// folder that would put a regular file in place of the node. Every writer refuses such a target with
// its kind in the message, writes nothing beside it, and leaves it as it was; a regular file, a link
// to one and a new name are written.
TEST_F(CheckedWrite, EveryWriterRefusesATargetThatIsNoRegularFileAndLeavesIt) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(path("folder")));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(path("socket"));
    ASSERT_LT(static_cast<std::size_t>(socketPath.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(path("fifo")).constData(),
                        QFile::encodeName(path("to-fifo")).constData()),
              0);
    struct Node {
        const char* name;
        mode_t kind;
        const char* says;
    };
    std::vector<Node> nodes = {{"fifo", S_IFIFO, "it is a FIFO, not a regular file"},
                               {"to-fifo", S_IFIFO, "it is a FIFO, not a regular file"},
                               {"socket", S_IFSOCK, "it is a socket, not a regular file"},
                               {"folder", S_IFDIR, "it is a folder, not a regular file"}};
    // A device node of its own (the null device's numbers): a fault here cannot harm /dev.
    if (::geteuid() == 0 &&
        ::mknod(QFile::encodeName(path("null")).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        nodes.push_back({"null", S_IFCHR, "it is a device, not a regular file"});
    else
        std::cout << "[ NOTE     ] not root: the device node case is left out\n";
    for (const Writer& w : writers(chart)) {
        for (const Node& n : nodes) {
            SCOPED_TRACE(std::string(w.what) + " into " + n.name);
            QString error;
            EXPECT_FALSE(w.write(path(n.name), &error));
            EXPECT_TRUE(error.contains(QString::fromLatin1(n.says))) << error.toStdString();
            EXPECT_EQ(kindAt(path(n.name)), n.kind);
        }
        // Nothing left beside them: no temporary file of a refused save.
        QStringList names =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        QStringList expected;
        for (const Node& n : nodes) expected << QString::fromLatin1(n.name);
        expected.sort();
        EXPECT_EQ(names, expected);
    }
    // A regular file through a link to it is written, and stays a link.
    writeOld(path("old"));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(path("old")).constData(), QFile::encodeName(path("to-old")).constData()),
        0);
    for (const Writer& w : writers(chart)) {
        SCOPED_TRACE(w.what);
        QString error;
        EXPECT_TRUE(w.write(path("new"), &error)) << error.toStdString();
        EXPECT_TRUE(w.write(path("to-old"), &error)) << error.toStdString();
        EXPECT_NE(bytesOf(path("old")), QByteArray("the previous file"));
        EXPECT_EQ(kindAt(path("old")), static_cast<mode_t>(S_IFREG));
        EXPECT_TRUE(QFileInfo(path("to-old")).isSymLink());
        writeOld(path("old"));
    }
    ::close(sock);
}

// What was a new name when the save began may be a node by the time it renames: the commit asks again.
TEST_F(CheckedWrite, TheCommitRefusesATargetThatBecameANode) {
    QSaveFile file(path("late"));
    QString reason;
    ASSERT_TRUE(files::openForSave(file, &reason)) << reason.toStdString();
    ASSERT_EQ(file.write("data"), 4);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("late")).constData(), 0600), 0);
    EXPECT_FALSE(files::commitToDisk(file, &reason));
    EXPECT_EQ(reason, QStringLiteral("it is a FIFO, not a regular file"));
    EXPECT_EQ(kindAt(path("late")), static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("late")});
}

// Readers open only regular files, and a FIFO without a writer is refused at once, not waited for.
TEST_F(CheckedWrite, ReadersRefuseAFifoAndAFolderAtOnce) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(path("folder")));
    writeOld(path("file"));
    const struct {
        const char* name;
        const char* says;
    } cases[] = {{"fifo", "it is a FIFO, not a regular file"},
                 {"folder", "it is a folder, not a regular file"},
                 {"missing", "No such file or directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file;
        QString reason;
        EXPECT_FALSE(files::openForReading(file, path(c.name), &reason));
        EXPECT_EQ(reason, QString::fromLatin1(c.says));
        ChartContent target;
        QString error;
        EXPECT_FALSE(datafile::loadChart(path(c.name), target, &error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.says))) << error.toStdString();
        EXPECT_FALSE(project::readProject(path(c.name), project::FileKind::Project, &error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.says))) << error.toStdString();
    }
    QFile file;
    QString reason;
    ASSERT_TRUE(files::openForReading(file, path("file"), &reason)) << reason.toStdString();
    EXPECT_EQ(file.readAll(), QByteArray("the previous file"));
}

// One file under two names: by inode for files that exist (a hard link, a link), by folder and name for
// names that do not exist yet.
TEST_F(CheckedWrite, SameFileKnowsOneFileByInodeOrByItsPlace) {
    writeOld(path("a"));
    writeOld(path("b"));
    ASSERT_TRUE(QDir().mkpath(path("sub")));
    ASSERT_EQ(::link(QFile::encodeName(path("a")).constData(), QFile::encodeName(path("hard")).constData()),
              0);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(path("a")).constData(), QFile::encodeName(path("soft")).constData()), 0);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(path("sub")).constData(), QFile::encodeName(path("to-sub")).constData()),
        0);
    const struct {
        QString a, b;
        bool same;
    } cases[] = {
        {path("a"), path("a"), true},
        {path("a"), path("hard"), true},
        {path("a"), path("soft"), true},
        {path("a"), dir.path() + QStringLiteral("/sub/../a"), true},
        {path("a"), path("b"), false},
        {path("new"), dir.path() + QStringLiteral("/./new"), true},
        {path("sub/new"), path("to-sub/new"), true},
        {path("new"), path("other"), false},
        {path("a"), path("new"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.a + QStringLiteral(" ~ ") + c.b).toStdString());
        EXPECT_EQ(files::sameFile(c.a, c.b), c.same);
        EXPECT_EQ(files::sameFile(c.b, c.a), c.same);
    }
}

}  // namespace
}  // namespace halvex

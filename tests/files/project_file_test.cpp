// The project and script files as bytes: the lines written, the integer line refused, the tabs that
// would reach outside the project's folder refused, the script's run count and list file, and a file
// from a single-byte code page.
#include "files/project_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace halvex::project {
namespace {

// Each test runs against real files in a temporary folder of its own, because GoogleTest builds a
// new fixture object per test. The helpers go around the code under test: write plants exact bytes
// for the readers to parse, and bytes shows exactly what writeLines left on disk. The readers
// return an optional and put the reason for a refusal in the error string, so tests check both.
// Names such as bad.prj are reused within a test, each write replacing the last.
class ProjectFile : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
    // Returns void because ASSERT_TRUE needs that. A failed open leaves only this helper, and the
    // calling test goes on. WriteOnly truncates, so no bytes of an earlier, longer file remain,
    // and the QFile destructor closes the file before a reader opens it.
    void write(const char* name, const QByteArray& bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Uses EXPECT_TRUE because ASSERT_TRUE cannot return from a function that has a result. The
    // file is opened without the Text flag, so carriage returns stay visible to the comparison.
    QByteArray bytes(const char* name) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    // Deletes the folder and its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(ProjectFile, AProjectIsItsTechniqueAndItsTabsInCrLfLines) {
    QString error;
    ASSERT_TRUE(writeLines(path("p.prj"), projectLines(0, {QStringLiteral("a.asv"), QStringLiteral("b.asv")}),
                           &error))
        << error.toStdString();
    // The last tab also ends in CR LF, so a writer that only put separators between lines would
    // fail here.
    EXPECT_EQ(bytes("p.prj"), QByteArray("EXPTYPE:\r\n0\r\na.asv\r\nb.asv\r\n"));
    const std::optional<ProjectContent> read = readProject(path("p.prj"), FileKind::Project, &error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->technique, 0);
    EXPECT_EQ(read->tabs, (QStringList{QStringLiteral("a.asv"), QStringLiteral("b.asv")}));

    // No tabs: exactly two lines.
    ASSERT_TRUE(writeLines(path("e.prj"), projectLines(4, {}), &error));
    EXPECT_EQ(bytes("e.prj"), QByteArray("EXPTYPE:\r\n4\r\n"));
    // Written by hand with bare line feeds, it reads the same.
    write("lf.prj", "EXPTYPE:\n11\nt.asv\n");
    const std::optional<ProjectContent> lf = readProject(path("lf.prj"), FileKind::Project, &error);
    ASSERT_TRUE(lf);
    EXPECT_EQ(lf->technique, 11);
    EXPECT_EQ(lf->tabs, QStringList{QStringLiteral("t.asv")});
}

TEST_F(ProjectFile, BlankLinesAfterTheLastTabAreNoTabs) {
    // An editor's extra line ends used to make an empty tab, and the whole project was refused.
    for (const QByteArray& end : {QByteArray("\r\n"), QByteArray("\r\n\r\n"), QByteArray("\n\n  \n")}) {
        // The third ending has a line of two spaces, so a line of white space counts as blank too,
        // and it mixes bare line feeds with the CR LF lines before it.
        write("p.prj", "EXPTYPE:\r\n0\r\na.asv" + end);
        QString error;
        const std::optional<ProjectContent> read = readProject(path("p.prj"), FileKind::Project, &error);
        ASSERT_TRUE(read) << error.toStdString();
        EXPECT_EQ(read->tabs, QStringList{QStringLiteral("a.asv")});
    }
}

TEST_F(ProjectFile, OnlyRegularFilesInTheFolderAreItsFiles) {
    QTemporaryDir outside;
    QFile target(outside.path() + QStringLiteral("/t.asv"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
    write("in.asv", "x");
    // The link itself sits in the folder and only its target is elsewhere, so a check of the name
    // alone would let it pass.
    ASSERT_TRUE(QFile::link(outside.path() + QStringLiteral("/t.asv"), path("out.asv")));
    ASSERT_TRUE(QFile::link(path("in.asv"), path("same.asv")));
    ASSERT_TRUE(QFile::link(path("gone.asv"), path("dangling.asv")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub.asv")));
    struct Case {
        const char* name;
        const char* problem;  // part of the reason, or "" when the file is fine
    };
    // new.asv does not exist and is still accepted, so a missing file is no problem in itself.
    // dangling.asv is refused although the target it names would lie in the folder: a link must
    // lead to something that exists there.
    for (const Case& c :
         {Case{"in.asv", ""}, Case{"new.asv", ""}, Case{"same.asv", ""}, Case{"out.asv", "leads outside"},
          Case{"dangling.asv", "leads outside"}, Case{"sub.asv", "not a regular file"}}) {
        const QString problem = foreignFileProblem(dir.path(), QLatin1String(c.name));
        if (*c.problem == 0) {
            EXPECT_TRUE(problem.isEmpty()) << c.name << ": " << problem.toStdString();
        } else {
            EXPECT_TRUE(problem.contains(QLatin1String(c.problem)))
                << c.name << ": " << problem.toStdString();
            EXPECT_TRUE(problem.contains(path(c.name))) << c.name;
        }
    }
}

TEST_F(ProjectFile, RefusedFilesSayWhy) {
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* message;  // a part of the error
    };
    // Separators of both kinds and a drive prefix are refused whatever the platform running the
    // test. In the last row the blank line stands before b.asv, so it counts as a tab with an
    // empty name; blank lines after the last tab are dropped instead.
    const Case cases[] = {
        {"line 2 no integer", "EXPTYPE:\r\nCV\r\na.asv\r\n", "'CV' is not a valid integer value"},
        {"one line only", "EXPTYPE:\r\n", "no technique line"},
        {"a parent folder", "EXPTYPE:\r\n0\r\n../secret.asv\r\n", "../secret.asv"},
        {"an absolute path", "EXPTYPE:\r\n0\r\n/etc/passwd\r\n", "/etc/passwd"},
        {"a folder part", "EXPTYPE:\r\n0\r\nsub/a.asv\r\n", "sub/a.asv"},
        {"a backslash folder", "EXPTYPE:\r\n0\r\nsub\\a.asv\r\n", "sub\\a.asv"},
        {"a drive", "EXPTYPE:\r\n0\r\nC:a.asv\r\n", "C:a.asv"},
        {"the parent itself", "EXPTYPE:\r\n0\r\n..\r\n", "\"..\""},
        {"an empty tab", "EXPTYPE:\r\n0\r\n\r\nb.asv\r\n", "\"\""},
    };
    for (const Case& c : cases) {
        write("bad.prj", c.bytes);
        QString error;
        EXPECT_FALSE(readProject(path("bad.prj"), FileKind::Project, &error)) << c.what;
        EXPECT_TRUE(error.contains(QLatin1String(c.message))) << c.what << ": " << error.toStdString();
        // The first two rows, the bad integer and the missing line, are exempt from naming the
        // file. The other seven refuse a tab, and their message must hold the project's path as
        // well as the tab's name.
        if (QByteArray(c.message) != "no technique line" && !QByteArray(c.message).startsWith('\''))
            EXPECT_TRUE(error.contains(path("bad.prj"))) << c.what << ": the message names the project";
    }
    QString error;
    EXPECT_FALSE(readProject(path("none.prj"), FileKind::Project, &error));
    EXPECT_TRUE(error.contains(path("none.prj")));
    // A file of a few bytes on the disk that says it is 8 GiB (a sparse file) is refused unread.
    write("huge.qor", "EXPTYPE:\r\nScript 1\r\n");
    {
        // ReadWrite keeps the lines already written, where WriteOnly would truncate them. The
        // inner block closes the file before the readers open it.
        QFile huge(path("huge.qor"));
        ASSERT_TRUE(huge.open(QIODevice::ReadWrite));
        // 8 shifted left by 30 is 8589934592, the size in the message below. The qint64 is needed
        // because the result does not fit in a 32-bit int.
        ASSERT_TRUE(huge.resize(qint64{8} << 30));
    }
    EXPECT_FALSE(readProject(path("huge.qor"), FileKind::Script, &error));
    EXPECT_EQ(error,
              QStringLiteral("Cannot open file %1: it is 8589934592 bytes, more than a project or script "
                             "file holds (at most 16777216)")
                  .arg(path("huge.qor")));
    EXPECT_FALSE(readScriptList(path("huge.qor"), &error));
}

TEST_F(ProjectFile, AScriptKeepsEveryDigitOfItsRunNumberAndItsList) {
    // Run 100 and on read back as written: read by their last two characters they wrapped to 0 and
    // the next run replaced run 1's results.
    write("s.qor", "EXPTYPE:\r\nScript 123\r\nexp1\r\nexp2\r\n");
    QString error;
    const std::optional<ProjectContent> script = readProject(path("s.qor"), FileKind::Script, &error);
    ASSERT_TRUE(script) << error.toStdString();
    EXPECT_EQ(script->scriptRunCount, 123);
    for (const auto& [line, count] : {std::pair{"Script 99", 99}, std::pair{"Script 100", 100}}) {
        write("n.qor", QByteArray("EXPTYPE:\r\n") + line + "\r\n");
        EXPECT_EQ(readProject(path("n.qor"), FileKind::Script, &error)->scriptRunCount, count) << line;
    }
    write("n.qor", "EXPTYPE:\r\nScript x\r\n");
    EXPECT_FALSE(readProject(path("n.qor"), FileKind::Script, &error));
    // The quoted text starts with a space: what follows the word Script is converted whole,
    // separator included.
    EXPECT_EQ(error, QStringLiteral("' x' is not a valid integer value"));
    // script still holds what was read from s.qor, as the later reads went into other values.
    EXPECT_EQ(script->tabs, (QStringList{QStringLiteral("exp1"), QStringLiteral("exp2")}));
    write("one.qor", "EXPTYPE:\r\nScript 5\r\n");
    EXPECT_EQ(readProject(path("one.qor"), FileKind::Script, &error)->scriptRunCount, 5);  // " 5"

    EXPECT_EQ(listFileOf(path("s.qor")), path("s.qors"));
    write("s.qors", "EXPcount 07\r\nCV\r\nRun\r\n");
    const std::optional<ScriptList> list = readScriptList(path("s.qors"), &error);
    ASSERT_TRUE(list);
    // The leading zero is dropped and the number read as decimal: 07 gives 7. The count line is
    // not among the list's lines, which start at CV.
    EXPECT_EQ(list->experimentCount, 7);
    write("c.qors", "EXPcount 123\r\nEXP123-CV\r\n");
    EXPECT_EQ(readScriptList(path("c.qors"), &error)->experimentCount, 123);
    EXPECT_EQ(list->lines, (QStringList{QStringLiteral("CV"), QStringLiteral("Run")}));
    EXPECT_FALSE(readScriptList(path("missing.qors"), &error));
    EXPECT_TRUE(error.contains(path("missing.qors")));
}

TEST_F(ProjectFile, NamesAreKeptWhateverTheirCodePage) {
    QString error;
    const QString name = QStringLiteral("essai-\u00e9t\u00e9-\u6d4b\u8bd5.asv");
    ASSERT_TRUE(writeLines(path("u.prj"), projectLines(0, {name}), &error));
    EXPECT_EQ(readProject(path("u.prj"), FileKind::Project, &error)->tabs, QStringList{name});
    // A file from a single-byte code page (not valid UTF-8) is read as Latin-1.
    write("l.prj", "EXPTYPE:\r\n0\r\n\xe9t\xe9.asv\r\n");
    // In UTF-8 the byte E9 opens a three-byte sequence, so the t after it makes the file invalid
    // and brings in the fallback, where E9 is U+00E9.
    EXPECT_EQ(readProject(path("l.prj"), FileKind::Project, &error)->tabs,
              QStringList{QStringLiteral("\u00e9t\u00e9.asv")});
}

// These functions work on the name alone, so no fixture or folder is needed.
TEST(ProjectNames, TheExtensionIsAddedOnlyWhenTheNameLacksIt) {
    EXPECT_EQ(withExtension(QStringLiteral("exp"), FileKind::Project), QStringLiteral("exp.prj"));
    EXPECT_EQ(withExtension(QStringLiteral("exp.prj"), FileKind::Project), QStringLiteral("exp.prj"));
    EXPECT_EQ(withExtension(QStringLiteral("exp"), FileKind::Script), QStringLiteral("exp.qor"));
    // The extension is matched without regard to case, and a folder part before the name does not
    // matter.
    EXPECT_EQ(kindOfName(QStringLiteral("/x/a.PRJ")), FileKind::Project);
    EXPECT_EQ(kindOfName(QStringLiteral("a.qor")), FileKind::Script);
    EXPECT_EQ(kindOfName(QStringLiteral("a.asv")), FileKind::Data);
    EXPECT_EQ(kindOfName(QStringLiteral("a.txt")), std::nullopt);
}

}  // namespace
}  // namespace halvex::project

#include "files/project_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include "files/checked_write.h"

namespace halvex::project {
namespace {

QString conversionError(const QString& text) {
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

// A decimal integer, blanks around it allowed (as the user may have edited the file by hand).
std::optional<int> decimal(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<QStringList> readLines(const QString& path, QString* error) {
    QFile file;
    QString reason;
    if (!files::openForReading(file, path, &reason)) {
        if (error) *error = QStringLiteral("Cannot open file %1: %2").arg(path, reason);
        return std::nullopt;
    }
    // A file beyond any list of tabs or script lines is refused before it is read: whatever its size
    // claims, reading it takes bounded memory.
    if (file.size() > kMaxLinesFileBytes) {
        if (error)
            *error = QStringLiteral(
                         "Cannot open file %1: it is %2 bytes, more than a project or script file "
                         "holds (at most %3)")
                         .arg(path)
                         .arg(file.size())
                         .arg(kMaxLinesFileBytes);
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxLinesFileBytes);
    // This system's code page is UTF-8; a file that is not valid UTF-8 came from a single-byte code
    // page and is read as Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) text = QString::fromLatin1(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // The last line's line end makes no line of its own, and blank lines after the last entry (left
    // by an editor) name no tab.
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.removeLast();
    return lines;
}

// The number at the end of a "Script 12" or "EXPcount 7" line: all its trailing digits, so that a run
// or an experiment counter of 100 and more reads back as written. A line with no digit at its end is
// refused by its last two characters, as they were always read.
std::optional<int> trailingNumber(const QString& line, QString* error) {
    qsizetype start = line.size();
    while (start > 0 && line.at(start - 1).isDigit() && line.at(start - 1).unicode() < 128) --start;
    const QString digits = line.mid(start);
    const std::optional<int> value = digits.isEmpty() || digits.size() > 9 ? std::nullopt : decimal(digits);
    if (!value && error) *error = conversionError(line.right(2));
    return value;
}

}  // namespace

std::optional<FileKind> kindOfName(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("prj")) return FileKind::Project;
    if (suffix == QLatin1String("qor")) return FileKind::Script;
    if (suffix == QLatin1String("asv")) return FileKind::Data;
    return std::nullopt;
}

QString withExtension(const QString& name, FileKind kind) {
    const QLatin1String extension(kind == FileKind::Script ? kScriptExtension
                                  : kind == FileKind::Data ? ".asv"
                                                           : kProjectExtension);
    return name.contains(extension) ? name : name + extension;
}

bool isPlainFileName(const QString& caption) {
    if (caption.isEmpty() || caption == QLatin1String(".") || caption == QLatin1String("..")) return false;
    if (caption.contains(QLatin1Char('/')) || caption.contains(QLatin1Char('\\'))) return false;
    // "C:name" is a path on the drive of the instrument's original home.
    if (caption.size() >= 2 && caption.at(1) == QLatin1Char(':')) return false;
    return !QDir::isAbsolutePath(caption);
}

QString foreignFileProblem(const QString& folder, const QString& name) {
    const QFileInfo file(QDir(folder).filePath(name));
    if (!file.exists() && !file.isSymLink()) return {};
    const QString shown = QDir::toNativeSeparators(file.filePath());
    if (file.isSymLink()) {
        // A link is followed only to a regular file in the same folder; a dangling one, or one that
        // leads anywhere else, would read or replace a file the project does not own.
        const QString target = file.canonicalFilePath();
        const QString home = QDir(folder).canonicalPath();
        if (target.isEmpty() || home.isEmpty() || QFileInfo(target).absolutePath() != home)
            return QStringLiteral(
                       "%1 is a link that leads outside the folder %2; it is neither read nor written.")
                .arg(shown, QDir::toNativeSeparators(folder));
    }
    if (!QFileInfo(file.canonicalFilePath()).isFile())
        return QStringLiteral("%1 is not a regular file; it is neither read nor written.").arg(shown);
    return {};
}

QStringList projectLines(int technique, const QStringList& tabs) {
    QStringList lines{QString::fromLatin1(kFirstLine), QString::number(technique)};
    lines += tabs;
    return lines;
}

std::optional<ProjectContent> readProject(const QString& path, FileKind kind, QString* error) {
    std::optional<QStringList> lines = readLines(path, error);
    if (!lines) return std::nullopt;
    if (lines->size() < 2) {
        if (error) *error = QStringLiteral("%1 is not a project file: it has no technique line.").arg(path);
        return std::nullopt;
    }
    ProjectContent content;
    const QString& second = lines->at(1);
    if (kind == FileKind::Script) {
        const std::optional<int> value = trailingNumber(second, error);
        if (!value) return std::nullopt;
        content.scriptRunCount = *value;
    } else {
        const std::optional<int> value = decimal(second);
        if (!value) {
            if (error) *error = conversionError(second);
            return std::nullopt;
        }
        content.technique = *value;
    }
    content.tabs = lines->mid(2);
    for (const QString& tab : content.tabs)
        if (!isPlainFileName(tab)) {
            if (error)
                *error = QStringLiteral(
                             "The project file %1 names \"%2\", which is not a file in the project's "
                             "folder; nothing was opened.")
                             .arg(path, tab);
            return std::nullopt;
        }
    content.lines = std::move(*lines);
    return content;
}

QString listFileOf(const QString& scriptPath) { return scriptPath + QLatin1Char('s'); }

std::optional<ScriptList> readScriptList(const QString& path, QString* error) {
    std::optional<QStringList> lines = readLines(path, error);
    if (!lines) return std::nullopt;
    ScriptList list;
    if (!lines->isEmpty()) {
        const std::optional<int> value = trailingNumber(lines->front(), error);
        if (!value) return std::nullopt;
        list.experimentCount = *value;
        list.lines = lines->mid(1);
    }
    return list;
}

bool writeLines(const QString& path, const QStringList& lines, QString* error) {
    QSaveFile file(path);
    QString reason;
    if (!files::openForSave(file, &reason)) {
        if (error) *error = QStringLiteral("Cannot create file %1: %2").arg(path, reason);
        return false;
    }
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    if (file.write(bytes) != bytes.size()) {
        reason = file.errorString();
        file.cancelWriting();
    } else if (files::commitToDisk(file, &reason)) {
        return true;
    }
    if (error) *error = QStringLiteral("Cannot write file %1: %2").arg(path, reason);
    return false;
}

}  // namespace halvex::project

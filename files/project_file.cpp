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
    // The last line's line end makes no line of its own.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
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
        const QString count = second.right(2);
        const std::optional<int> value = decimal(count);
        if (!value) {
            if (error) *error = conversionError(count);
            return std::nullopt;
        }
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
        const QString count = lines->front().right(2);
        const std::optional<int> value = decimal(count);
        if (!value) {
            if (error) *error = conversionError(count);
            return std::nullopt;
        }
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

#include "scripting/script_language.h"

#include "files/project_file.h"

namespace halvex::script {

QStringList words(const QString& line) {
    QStringList result = line.split(QLatin1Char(' '));
    // The runner keeps twenty word slots; what lies beyond them is no part of the line's meaning.
    if (result.size() > kMaxWords) result.erase(result.begin() + kMaxWords, result.end());
    return result;
}

bool isExperimentLine(const QString& line) { return words(line).front().startsWith(QLatin1String("EXP")); }

std::optional<long long> wholeNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        const bool sign = i == 0 && (c == QLatin1Char('+') || c == QLatin1Char('-'));
        if (!sign && (c < QLatin1Char('0') || c > QLatin1Char('9'))) return std::nullopt;
    }
    bool ok = false;
    const long long value = trimmed.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

QString experimentLine(int counter, const QString& shortName) {
    return QStringLiteral("EXP%1-%2").arg(counter).arg(shortName);
}

QString loopLine(const QString& count) { return QStringLiteral("LOOP ") + count; }

QString pauseLine(const QString& seconds, const QString& text) {
    return QStringLiteral("PAUSE ") + seconds + QLatin1Char(' ') + text;
}

QString setWELine(const QString& electrode) { return QStringLiteral("SetWE ") + electrode; }

QString sendMessageLine(const SendMessageFields& f) {
    // "SendMessage", a blank, then the fields, each of which begins with its own blank.
    QString line = QStringLiteral("SendMessage ");
    const auto quoted = [&](bool on, const char* key, const QString& value) {
        if (on)
            line += QLatin1Char(' ') + QLatin1String(key) + QStringLiteral("=\"") + value + QLatin1Char('"');
    };
    const auto plain = [&](bool on, const char* key, const QString& value) {
        if (on) line += QLatin1Char(' ') + QLatin1String(key) + QLatin1Char('=') + value;
    };
    quoted(f.useClass, "Class", f.className);
    quoted(f.useTitle, "Title", f.title);
    quoted(f.useChildClass, "ChildClass", f.childClass);
    quoted(f.useChildTitle, "ChildTitle", f.childTitle);
    plain(f.useChildId, "ChildID", f.childId);
    plain(true, "Message", f.message);
    plain(true, "WParam", f.wParam);
    plain(true, "LParam", f.lParam);
    return line;
}

QString resultName(const QString& line, int runCount, bool inLoop, int loopIndex) {
    QString name = line + QString::number(runCount);
    if (inLoop) name += QLatin1Char('L') + QString::number(loopIndex + 1);
    return name;
}

std::uint16_t nextExperimentCounter(std::uint16_t counter) { return static_cast<std::uint16_t>(counter + 1); }

QStringList scriptFileLines(int runCount, const QStringList& tabs) {
    QStringList lines{QString::fromLatin1(project::kFirstLine), QStringLiteral("Script %1").arg(runCount)};
    lines += tabs;
    return lines;
}

QStringList listFileLines(int experimentCounter, const QStringList& lines) {
    QStringList result{QStringLiteral("EXPcount %1").arg(experimentCounter)};
    result += lines;
    return result;
}

QString foreignFileProblem(const QStringList& lines) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (!isExperimentLine(line)) continue;
        if (!project::isPlainFileName(line))
            return QStringLiteral(
                       "Line %1 of the script, \"%2\", names a template outside the script's folder; an "
                       "experiment line must be a plain file name (no folder, no \"..\", no absolute "
                       "path).")
                .arg(i + 1)
                .arg(line);
    }
    return {};
}

}  // namespace halvex::script

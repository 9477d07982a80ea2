#include "scripting/script_language.h"

#include <QDir>
#include <algorithm>
#include <limits>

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

std::optional<std::uint16_t> nextFreeExperimentCounter(std::uint16_t counter,
                                                       const std::function<bool(std::uint16_t)>& used) {
    for (std::uint32_t next = counter + 1u; next <= 0xFFFFu; ++next)
        if (!used(static_cast<std::uint16_t>(next))) return static_cast<std::uint16_t>(next);
    return std::nullopt;
}

TakenNames::TakenNames(const QStringList& names) {
    names_.reserve(names.size());
    for (const QString& name : names) {
        names_.insert(name);
        // "...L" + the pass: its stem is taken too.
        qsizetype end = name.size();
        while (end > 0 && name.at(end - 1).isDigit()) --end;
        if (end < name.size() && end > 0 && name.at(end - 1) == QLatin1Char('L'))
            loopStems_.insert(name.left(end - 1));
    }
}

QStringList dataFileNames(const QString& folder) {
    QStringList names;
    if (folder.isEmpty()) return names;
    const QDir dir(folder);
    const QStringList files =
        dir.entryList({QStringLiteral("*.asv")}, QDir::Files | QDir::System | QDir::Hidden);
    names.reserve(files.size());
    for (const QString& file : files) names << file.left(file.size() - 4);
    return names;
}

int freeRunCount(const QStringList& lines, int from, const TakenNames& taken) {
    QStringList experiments;
    for (const QString& line : lines)
        if (isExperimentLine(line)) experiments << line;
    for (int run = std::max(from, 0);; ++run) {
        bool free = true;
        for (const QString& line : experiments)
            if (taken.taken(resultName(line, run, false, 0))) {
                free = false;
                break;
            }
        if (free || run == std::numeric_limits<int>::max()) return run;
    }
}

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

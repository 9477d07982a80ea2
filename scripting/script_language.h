#pragma once
// The script language: how a script line splits into words, the lines the editor writes, the names of
// a run's results, and the script file (".qor") with its list file (".qors").
//
// A script line is words separated by single blanks; the first word is the command. The runner and the
// editor's entry parser split at every blank into at most kMaxWords words (two blanks in a row give an
// empty word); words past the twentieth are dropped, never kept in a further slot.
//
// Plain Qt Core, no widgets. Thread: any; nothing here keeps state.

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace halvex::script {

inline constexpr int kMaxWords = 20;

// The words of a line, at most kMaxWords. An empty line gives one empty word.
QStringList words(const QString& line);

// True for a line whose first word begins with "EXP": an experiment entry, whose template is the data
// file line + ".asv" beside the script.
bool isExperimentLine(const QString& line);

// A whole number as a script writes it: optional sign and decimal digits, blanks around allowed
// (the conversion the LOOP, PAUSE and SetWE lines are read with). Nothing for anything else.
std::optional<long long> wholeNumber(const QString& text);

// The lines the editor appends.
QString experimentLine(int counter, const QString& shortName);   // "EXP3-DPV"
QString loopLine(const QString& count);                          // "LOOP 3"
QString pauseLine(const QString& seconds, const QString& text);  // "PAUSE 30 Add sample"
QString setWELine(const QString& electrode);                     // "SetWE 2"

// The target and message of a SendMessage line, as the Send Message dialog holds them. The executable
// and the message kind (send or post) are not part of the line.
struct SendMessageFields {
    bool useClass = false, useTitle = false, useChildClass = false, useChildTitle = false, useChildId = false;
    QString className, title, childClass, childTitle, childId;
    QString message, wParam, lParam;
};
// "SendMessage", a blank, and one " key=value" per ticked field (so two blanks after the command), then
// Message, WParam and LParam; the values of the class and title fields in double quotes.
QString sendMessageLine(const SendMessageFields& fields);

// The name of an experiment line's result: the line + the script's run number, and inside a loop "L"
// + the pass (1 for the first). "EXP2-CA" in run 3 gives "EXP2-CA3", in a loop's second pass
// "EXP2-CA3L2".
QString resultName(const QString& line, int runCount, bool inLoop, int loopIndex);

// The next experiment counter: 16 bits, counting on from the last one made.
std::uint16_t nextExperimentCounter(std::uint16_t counter);
// The next counter after `counter` that `used` does not claim (a template on disk or a line of the
// script already has it), so that a new entry never replaces an existing template; nothing when the
// 16 bits are used up (the counter never wraps to a number given before).
std::optional<std::uint16_t> nextFreeExperimentCounter(std::uint16_t counter,
                                                       const std::function<bool(std::uint16_t)>& used);

// The result names a script's folder already holds (the data files' names without ".asv", and the
// tabs), and whether a result name is among them, as itself or as the stem of a loop's results
// ("EXP1-CV3" is taken when "EXP1-CV3L2" exists).
class TakenNames {
public:
    explicit TakenNames(const QStringList& names);
    bool taken(const QString& result) const { return names_.contains(result) || loopStems_.contains(result); }

private:
    QSet<QString> names_, loopStems_;
};
// The names of the data files in `folder`, without their extension.
QStringList dataFileNames(const QString& folder);
// The first run number from `from` on whose results (every experiment line's name in that run, with
// or without a loop pass) are all still free: a new run never writes over an earlier run's result.
int freeRunCount(const QStringList& lines, int from, const TakenNames& taken);

// The lines of a script file: "EXPTYPE:", "Script " + run number, then the tabs (result names).
QStringList scriptFileLines(int runCount, const QStringList& tabs);
// The lines of its list file: "EXPcount " + counter, then the script's lines.
QStringList listFileLines(int experimentCounter, const QStringList& lines);

// Why a script's lines cannot be used, or empty: an experiment line whose template (line + ".asv")
// would lie outside the script's folder (a folder part, "..", an absolute path). The reason names the
// line's number (from 1) and the line.
QString foreignFileProblem(const QStringList& lines);

}  // namespace halvex::script

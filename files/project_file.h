#pragma once
// The project file (".prj") and the script file (".qor") with its list file: plain text lines ended by
// CR LF, in this system's code page (UTF-8; a file that is not valid UTF-8 is read as Latin-1).
//
// A project file: "EXPTYPE:", the technique index as a decimal integer, then one data file name per
// tab (name and extension, no folder; the files lie beside the project file). A script file: the same
// first line, "Script " and the run number, then its tabs without extension; its list file (the script
// file's name + "s") holds "EXPcount " and the experiment counter, then the script's lines.
//
// A tab names a file in the project's own folder and nothing else: a name with a folder part, "..",
// or an absolute path is refused when a project is read, so a project file handed over by someone else
// cannot make the program read or overwrite a file outside its folder.
//
// Writing goes through a temporary file that replaces the old one only once it is complete.
//
// Thread: any; no state is kept.

#include <QString>
#include <QStringList>
#include <optional>

namespace halvex::project {

inline constexpr char kProjectExtension[] = ".prj";
inline constexpr char kScriptExtension[] = ".qor";
inline constexpr char kFirstLine[] = "EXPTYPE:";
// The largest project, script or list file read: a million tabs or lines of 16 characters.
inline constexpr qint64 kMaxLinesFileBytes = qint64{16} << 20;

enum class FileKind { Project, Script, Data };

// The kind of a file by its name's extension (case-insensitive); nothing for any other name.
std::optional<FileKind> kindOfName(const QString& path);

// The name Save Project As stores: the extension appended unless the name contains it anywhere.
QString withExtension(const QString& name, FileKind kind);

// True when a tab caption names a file in the project's folder: not empty, no "/" or "\", not "." or
// "..", no drive or absolute path.
bool isPlainFileName(const QString& caption);

// Why the file `name` in `folder` must not be read or written for a project or a script, or empty:
// it exists and is no regular file, or it is a symbolic link that leads out of the folder (or nowhere).
// A name that does not exist yet is fine. The reason names the file.
QString foreignFileProblem(const QString& folder, const QString& name);

// The lines of a project file.
QStringList projectLines(int technique, const QStringList& tabs);

// A project or script file as read. Blank lines after the last tab are no tabs.
struct ProjectContent {
    QStringList lines;       // every line, without line ends
    int technique = -1;      // line 2 of a project file
    int scriptRunCount = 0;  // the number that ends line 2 of a script file, all its digits
    QStringList tabs;        // the lines after the first two
};

// Reads a project (or a script) file. Refused, with the reason in `error`: a file that cannot be read
// (or is no regular file, or is larger than kMaxLinesFileBytes),
// fewer than two lines, a line 2 that is no decimal integer (project: "'x' is not a valid integer
// value"; script: a line that does not end in digits, named by its last two characters), a tab that is no
// plain file name (the message names the project file and the tab).
std::optional<ProjectContent> readProject(const QString& path, FileKind kind, QString* error);

// The list file of a script: its experiment counter and its lines.
struct ScriptList {
    int experimentCount = 0;  // the number that ends the first line, all its digits
    QStringList lines;
};
// The list file's name of a script file.
QString listFileOf(const QString& scriptPath);
std::optional<ScriptList> readScriptList(const QString& path, QString* error);

// Writes lines ended by CR LF in UTF-8, replacing the file only once all is written. The error names
// the file.
bool writeLines(const QString& path, const QStringList& lines, QString* error);

}  // namespace halvex::project

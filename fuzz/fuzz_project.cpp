// The project and script readers on any bytes, as Open Project and Run Script read a file someone else
// handed over: refused with a reason, or read into tabs that each name a plain file in the project's
// folder; what was read writes back and reads back the same. The same bytes as a script's list file:
// its lines split into words, its experiment lines named and checked as Run Script checks them.
#include "files/project_file.h"
#include "fuzz/fuzz_support.h"
#include "scripting/script_language.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvex;
    const QString path = QString::fromStdString(fuzz::asFile(data, size, ".prj"));
    for (const project::FileKind kind : {project::FileKind::Project, project::FileKind::Script}) {
        QString error;
        const std::optional<project::ProjectContent> content = project::readProject(path, kind, &error);
        if (!content) {
            if (error.isEmpty()) __builtin_trap();  // a refusal says why
            continue;
        }
        for (const QString& tab : content->tabs)
            if (!project::isPlainFileName(tab)) __builtin_trap();
        const QStringList lines = kind == project::FileKind::Project
                                      ? project::projectLines(content->technique, content->tabs)
                                      : script::scriptFileLines(content->scriptRunCount, content->tabs);
        const QString saved = QString::fromStdString(fuzz::asFile(nullptr, 0, "-saved.prj"));
        if (!project::writeLines(saved, lines, &error)) continue;
        const std::optional<project::ProjectContent> again = project::readProject(saved, kind, &error);
        if (!again || again->tabs != content->tabs || again->technique != content->technique ||
            again->scriptRunCount != content->scriptRunCount)
            __builtin_trap();
    }
    QString error;
    const std::optional<project::ScriptList> list = project::readScriptList(path, &error);
    if (!list) {
        if (error.isEmpty()) __builtin_trap();
        return 0;
    }
    (void)script::foreignFileProblem(list->lines);
    for (const QString& line : list->lines) {
        const QStringList words = script::words(line);
        if (script::isExperimentLine(line)) (void)script::resultName(line, list->experimentCount, true, 2);
        if (words.size() > 1) (void)script::wholeNumber(words.at(1));
    }
    return 0;
}

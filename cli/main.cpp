// halvex-run: experiments and data files from the command line, without a window or a display.

#include <QApplication>

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/runner.h"

int main(int argc, char* argv[]) {
    // The technique windows are widgets even when nobody sees them: without a display they live on the
    // offscreen platform.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<std::string> args(argv + 1, argv + argc);
    const halvex::cli::ParseResult parsed = halvex::cli::parseCommandLine(args);
    if (!parsed.command) {
        std::cerr << parsed.error << '\n';
        return halvex::cli::kExitRefused;
    }
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Halvex"));
    QApplication::setApplicationVersion(QStringLiteral(HALVEX_VERSION));
    return halvex::cli::runCommand(*parsed.command, std::cout, std::cerr);
}

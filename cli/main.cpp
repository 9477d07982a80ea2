// halvex-run: experiments and data files from the command line, without a window or a display. It runs
// on a core application: no widget library, no display platform.

#include <QCoreApplication>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/runner.h"

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const halvex::cli::ParseResult parsed = halvex::cli::parseCommandLine(args);
    if (!parsed.command) {
        std::cerr << parsed.error << '\n';
        return halvex::cli::kExitRefused;
    }
    QCoreApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setApplicationName(QStringLiteral("Halvex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HALVEX_VERSION));
    return halvex::cli::runCommand(*parsed.command, std::cout, std::cerr);
}

// halvex-run: experiments and data files from the command line, without a window or a display. It runs
// on a core application; only a command that draws a chart (a picture, the report) makes a widget
// application, on Qt's offscreen platform, so that it too needs no display.

#include <QApplication>
#include <QCoreApplication>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/runner.h"

namespace {

QtMessageHandler qtDefaultHandler = nullptr;

// A widget application asks where the session's runtime folder is, and Qt warns when a shell over
// SSH or a cron job has none. The runner writes only the files it is told to: that warning says
// nothing to its user and would mix into the lines a script reads from standard error.
void quietRuntimeFolderWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    qtDefaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const halvex::cli::ParseResult parsed = halvex::cli::parseCommandLine(args);
    if (!parsed.command) {
        std::cerr << parsed.error << '\n';
        return halvex::cli::kExitRefused;
    }
    std::unique_ptr<QCoreApplication> application;
    if (halvex::cli::drawsChart(*parsed.command)) {
        // The chart is drawn into files only: whatever display there is, none is used.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qtDefaultHandler = qInstallMessageHandler(quietRuntimeFolderWarning);
        application = std::make_unique<QApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setApplicationName(QStringLiteral("Halvex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HALVEX_VERSION));
    return halvex::cli::runCommand(*parsed.command, std::cout, std::cerr);
}

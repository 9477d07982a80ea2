// The halvex program: settings, services, the main window on the configured instrument link, the
// long-lived dialogs, the event loop, and the shutdown in its order.

#include <QApplication>
#include <QLoggingCategory>

#include <clocale>

#include "app/main_window.h"
#include "app/qt_services.h"
#include "platform/settings/settings.h"

Q_LOGGING_CATEGORY(halvexSettings, "halvex.settings")

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Qt takes the desktop's locale for the C library too; numbers the program formats with printf
    // (the instrument display line, read-outs) keep "." as the decimal point.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Halvex"));
    QApplication::setApplicationVersion(QStringLiteral(HALVEX_VERSION));

    halvex::QtMessageService messages;
    halvex::QtPromptService prompts;
    halvex::setMessageService(&messages);
    halvex::setPromptService(&prompts);

    std::vector<std::string> problems;
    halvex::MainformOptions options;
    options.settingsPath = halvex::Settings::defaultPath();
    options.settings = halvex::Settings::load(options.settingsPath, &problems);
    for (const std::string& problem : problems) qCWarning(halvexSettings, "%s", problem.c_str());

    int status = 0;
    {
        // 1. The main window (its creation shows the About box and brings the instrument up).
        halvex::TMainform mainform(options);
        // 2. The long-lived dialogs.
        mainform.createLongLivedDialogs();
        mainform.show();
        // 3. The event loop until the main window closes.
        status = QApplication::exec();
        // Leaving the block stops the instrument component (samplers, then the device) before the
        // window and its dialogs go.
    }
    halvex::setPromptService(nullptr);
    halvex::setMessageService(nullptr);
    return status;
}

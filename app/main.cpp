// The halvex program: settings, services, the main window on the configured instrument link, the
// long-lived dialogs, the event loop, and the shutdown in its order.

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <clocale>

#include "app/main_window.h"
#include "app/qt_services.h"
#include "engine/interruption.h"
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
        options.journalFolder = halvex::Settings::userDataFolder() + "journal";
        halvex::TMainform mainform(options);
        // 2. The long-lived dialogs.
        mainform.createLongLivedDialogs();
        mainform.show();
        // A run cut off last time (a crash, a kill, a power cut) is offered back first.
        QTimer::singleShot(0, &mainform, [&mainform] { mainform.offerRecovery(); });
        // Interrupted from outside, or the desktop session ends: the run stops as Stop does and its
        // journal keeps the curves for the next start.
        halvex::Interruption interruption;
        QObject::connect(&interruption, &halvex::Interruption::interrupted, &mainform,
                         [&mainform, &interruption] { mainform.interrupt(interruption.exitStatus()); });
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &mainform,
                         [&mainform] { mainform.interrupt(0); });
        // 3. The event loop until the main window closes.
        status = QApplication::exec();
        // Leaving the block stops the instrument component (samplers, then the device) before the
        // window and its dialogs go.
    }
    halvex::setPromptService(nullptr);
    halvex::setMessageService(nullptr);
    return status;
}

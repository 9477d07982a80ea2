#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Settings and per-user files of the tests live in a folder of their own.
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    const QByteArray base = home.path().toUtf8();
    setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Qt takes the desktop's locale for the C library too; numbers the program formats with printf
    // (the instrument display line, read-outs) keep "." as the decimal point.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setOrganizationName(QStringLiteral("Halvex"));
    QApplication::setApplicationName(QStringLiteral("Halvex"));
    return RUN_ALL_TESTS();
}

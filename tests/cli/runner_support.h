#pragma once
// What the tests of halvex-run share: the environment the runner is started in (settings and user data
// folders of the test's own, no display, no desktop session, so that it prints only its own lines) and
// the rows of the text table it writes with --txt.

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QString>
#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace halvex::testing {

inline QProcessEnvironment runnerEnvironment(const QString& configHome, const QString& dataHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// The text table's rows: segment, x (potential V or time s), y.
inline std::vector<std::array<double, 3>> textTableRows(const QString& path) {
    std::ifstream in(path.toStdString());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "Seg  Xvalue  Yvalue\r");
    std::vector<std::array<double, 3>> out;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::array<double, 3> row{};
        fields >> row[0] >> row[1] >> row[2];
        out.push_back(row);
    }
    return out;
}

}  // namespace halvex::testing

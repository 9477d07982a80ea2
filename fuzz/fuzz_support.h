#pragma once
// What the fuzz targets share: the input as a file (the readers under test open paths, as the program
// does), the input as lines, and a core application for the readers that need Qt's event machinery.

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvex::fuzz {

// A core application for the whole run (timers of the instrument component, QObject parents).
inline void coreApplication() {
    static int argc = 1;
    static char name[] = "halvex-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

// The input written to this process's own scratch file, which the reader then opens.
inline std::string asFile(const std::uint8_t* data, std::size_t size, const char* suffix) {
    const std::string path = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
                             "/halvex-fuzz-" + std::to_string(::getpid()) + suffix;
    QFile file(QString::fromStdString(path));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
        file.close();
    }
    return path;
}

// The input as text lines (LF or CR LF).
inline std::vector<std::string> asLines(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace halvex::fuzz

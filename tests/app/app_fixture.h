#pragma once
// A program folder in a temporary directory with the shipped calibration file, a fake instrument, and
// recording services, so the main window starts without a display, a device or a person.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/services/messages.h"
#include "platform/usb/fake_transport.h"

namespace halvex::testing {

inline std::string shippedCalibration() { return std::string(HALVEX_SOURCE_DIR) + "/packaging/cal0.bin"; }

struct ProgramFolder {
    QTemporaryDir dir;
    std::string path() const { return dir.path().toStdString() + "/"; }
    std::string user() const { return dir.path().toStdString() + "/user/"; }
    void writeCalibration(std::uint32_t serial, const std::string& text) const {
        QFile file(QString::fromStdString(path() + "cal" + std::to_string(serial) + ".bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
    void copyShippedCalibration(std::uint32_t serial = 0) const {
        ASSERT_TRUE(QFile::copy(QString::fromStdString(shippedCalibration()),
                                QString::fromStdString(path() + "cal" + std::to_string(serial) + ".bin")));
    }
};

}  // namespace halvex::testing

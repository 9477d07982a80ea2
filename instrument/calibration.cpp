#include "instrument/calibration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "instrument/tuqor.h"

namespace halvex {
namespace {

// A calibration file is a few hundred bytes; anything far larger is not one, and loading it into the
// dialog's grid would only hang the program.
constexpr qint64 kMaxCalibrationBytes = 1 << 20;

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// A value of the file: "" reads as 0; otherwise a decimal number with a "." point whatever the locale,
// optionally signed and with an exponent. Infinities and NaN are not calibration constants.
std::optional<double> numberOf(const std::string& value) {
    std::string text = trimmed(value);
    if (text.empty()) return 0.0;
    if (text[0] == '+') text.erase(0, 1);
    double number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number, std::chars_format::general);
    if (error != std::errc{} || stop != end || !std::isfinite(number)) return std::nullopt;
    return number;
}

QString qPath(const std::string& path) { return QString::fromStdString(path); }

// The constants that follow "Adofs" in the key table, in table order, with the field each one sets.
struct KeyTarget {
    const char* key;
    double& (*field)(Tuqor&);
};
#define HALVEX_FIELD(expression) [](Tuqor& u) -> double& { return u.expression; }
constexpr KeyTarget kRemainingKeys[] = {
    {"R2", HALVEX_FIELD(rangeRes[1])},       {"R3", HALVEX_FIELD(rangeRes[2])},
    {"R4", HALVEX_FIELD(rangeRes[3])},       {"R5", HALVEX_FIELD(rangeRes[4])},
    {"R6", HALVEX_FIELD(rangeRes[5])},       {"R7", HALVEX_FIELD(rangeRes[6])},
    {"R8", HALVEX_FIELD(rangeRes[7])},       {"R9", HALVEX_FIELD(rangeRes[8])},
    {"R10", HALVEX_FIELD(rangeRes[9])},      {"RX1", HALVEX_FIELD(extRes[0])},
    {"RX2", HALVEX_FIELD(extRes[1])},        {"RX3", HALVEX_FIELD(extRes[2])},
    {"RX4", HALVEX_FIELD(extRes[3])},        {"RX5", HALVEX_FIELD(extRes[4])},
    {"RX6", HALVEX_FIELD(extRes[5])},        {"RExIn", HALVEX_FIELD(rExIn)},
    {"Iofs1", HALVEX_FIELD(rangeOffset[0])}, {"Iofs2", HALVEX_FIELD(rangeOffset[1])},
    {"Iofs3", HALVEX_FIELD(rangeOffset[2])}, {"Iofs4", HALVEX_FIELD(rangeOffset[3])},
    {"Iofs5", HALVEX_FIELD(rangeOffset[4])}, {"Iofs6", HALVEX_FIELD(rangeOffset[5])},
    {"VofsIn", HALVEX_FIELD(vofsIn)},        {"VofsRE", HALVEX_FIELD(vofsRE)},
    {"VofsSE", HALVEX_FIELD(vofsSE)},        {"VofsWE", HALVEX_FIELD(vofsWE)},
    {"VofsSub", HALVEX_FIELD(vofsSub)},
};
#undef HALVEX_FIELD

}  // namespace

std::string calibrationFileName(std::uint32_t serial) { return "cal" + std::to_string(serial) + ".bin"; }

CalibrationLocation locateCalibration(const std::string& programFolder, const std::string& userFolder,
                                      std::uint32_t serial) {
    const std::string name = calibrationFileName(serial);
    const std::string shipped = joinPath(programFolder, name);
    const std::string personal = joinPath(userFolder, name);
    CalibrationLocation location;
    if (QFileInfo::exists(qPath(personal))) {
        // The per-user copy is the one that is read, so it is also the one a confirmed dialog must
        // update: a write into the program folder would stay hidden behind it at the next load.
        location.readPath = location.writePath = personal;
        return location;
    }
    location.readPath = shipped;
    const QFileInfo folder(qPath(programFolder.empty() ? std::string(".") : programFolder));
    const QFileInfo file(qPath(shipped));
    const bool programWritable = folder.isDir() && folder.isWritable() && (!file.exists() || file.isWritable());
    if (programWritable) {
        location.writePath = shipped;
    } else {
        // An installed program folder belongs to the system; the user's copy goes to the user's folder.
        QDir().mkpath(qPath(userFolder));
        location.writePath = personal;
    }
    return location;
}

std::optional<NameValueLines> loadCalibrationLines(const std::string& path, std::string* error) {
    const auto fail = [&](const QString& why) -> std::optional<NameValueLines> {
        if (error) *error = "Cannot open file \"" + path + "\". " + why.toStdString();
        return std::nullopt;
    };
    const QFileInfo info(qPath(path));
    if (info.isDir()) return fail(QStringLiteral("It is a folder"));
    // A FIFO, a socket or a device: opening one to read would wait for a writer, or read without end.
    if (info.exists() && !info.isFile()) return fail(QStringLiteral("It is not a regular file"));
    QFile file(qPath(path));
    if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
    if (file.size() > kMaxCalibrationBytes) return fail(QStringLiteral("It is too large for a calibration file"));
    const QByteArray bytes = file.read(kMaxCalibrationBytes + 1);
    if (file.error() != QFileDevice::NoError) return fail(file.errorString());

    std::string text = bytes.toStdString();
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    NameValueLines lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool saveCalibrationLines(const std::string& path, const NameValueLines& lines, std::string* error) {
    const auto fail = [&](const std::string& what, const QString& why) {
        if (error) *error = what + " \"" + path + "\". " + why.toStdString();
        return false;
    };
    QByteArray bytes;
    for (std::string line : lines) {
        // One entry per line: a line break typed into a value must not split it into two entries.
        std::replace_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        bytes += QByteArray::fromStdString(line);
        bytes += "\r\n";
    }
    // QSaveFile writes a temporary file beside the target and renames it over the target on commit, so
    // a failure at any point leaves the previous calibration as it was; never over a FIFO, a device or a
    // folder, which the rename would put a regular file in place of.
    if (const QFileInfo target(qPath(path)); target.exists() && !target.isFile())
        return fail("Cannot create file", QStringLiteral("It is not a regular file"));
    QSaveFile file(qPath(path));
    if (!file.open(QIODevice::WriteOnly)) return fail("Cannot create file", file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail("Cannot write file", why);
    }
    if (!file.commit()) return fail("Cannot write file", file.errorString());
    return true;
}

std::string calibrationValue(const NameValueLines& lines, const std::string& key) {
    // Names compare as the original string list compared them, without regard to case; blanks around
    // the name and the value of a hand-edited file are not part of them. The first entry wins.
    for (const std::string& line : lines) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        if (sameName(trimmed(line.substr(0, equals)), key)) return trimmed(line.substr(equals + 1));
    }
    return {};
}

CaldataStatus applyCaldata(Tuqor& uqor, const NameValueLines& lines, const std::string& fileName) {
    CaldataStatus status;
    const auto number = [&](const char* key) {
        const std::optional<double> value = numberOf(calibrationValue(lines, key));
        if (value) return *value;
        status.notNumbers.emplace_back(key);
        return 0.0;
    };

    // "PID": a product id has 32 bits; a value outside them cannot be one and reads as 0 like text.
    const double pid = std::nearbyint(number("PID"));
    if (pid >= 0 && pid <= std::numeric_limits<std::uint32_t>::max()) {
        uqor.setProductId(static_cast<std::uint32_t>(pid));
    } else {
        status.notNumbers.emplace_back("PID");
        uqor.setProductId(0);
    }

    // "Vref": every potential code is a multiple of 2^31 / (vref x 1000), so a reference that is not a
    // positive number stops the load before the division; the constants keep their previous values.
    const std::optional<double> vref = numberOf(calibrationValue(lines, "Vref"));
    if (!vref || *vref <= 0) {
        status.error = "Calibration file " + fileName + ": Vref must be a positive number";
        return status;
    }
    // Ties to even, like every rounding of the command set (nearbyint under the default rounding mode).
    const double codes = std::nearbyint(2147483648.0 / (*vref * 1000.0));
    if (codes > std::numeric_limits<std::int32_t>::max()) {
        status.error = "Calibration file " + fileName + ": Vref is too small for a 32-bit potential code";
        return status;
    }
    uqor.vref = *vref;
    uqor.codesPerMV = static_cast<std::int32_t>(codes);

    uqor.daOffset = number("DAofs");
    uqor.rangeRes[0] = number("R1");

    // "Adofs" is the offset current of range index 0 in milliamperes: across R1 (ohm) it is Adofs x R1
    // millivolts at the converter, whose span is vref x 1000 mV, so the 16-bit code is
    // Adofs x R1 / (vref x 1000) x 32768 (Adofs 0.001, R1 1000, Vref 2.5 give 13.1072, code 13).
    // An offset beyond the converter's span is held at its end.
    const double adcCode = std::nearbyint(number("Adofs") * uqor.rangeRes[0] / (uqor.vref * 1000.0) * 32768.0);
    const double held = std::isnan(adcCode) ? 0.0 : std::clamp(adcCode, -32768.0, 32767.0);
    if (uqor.USBRead) uqor.USBRead->adcOffset.store(static_cast<std::int16_t>(held), std::memory_order_release);

    for (const KeyTarget& target : kRemainingKeys) target.field(uqor) = number(target.key);
    status.ok = true;
    return status;
}

CaldataStatus SetCaldata(Tuqor& uqor) {
    CaldataStatus status;
    const std::optional<NameValueLines> lines = loadCalibrationLines(uqor.calFile, &status.error);
    if (!lines) return status;
    return applyCaldata(uqor, *lines, QFileInfo(qPath(uqor.calFile)).fileName().toStdString());
}

double currentOffsetOfRange(const Tuqor& uqor, int rangeIndex) {
    if (rangeIndex >= 0 && rangeIndex < static_cast<int>(uqor.rangeOffset.size()))
        return uqor.rangeOffset[static_cast<std::size_t>(rangeIndex)];
    // The file carries offsets for range indexes 0..5 only. The current conversion has always taken the
    // offset of the 4099 product's ranges 6, 7 and 8 from the constants stored after "Iofs6", and the
    // calibration files of those instruments were made with that reading, so it is kept.
    switch (rangeIndex) {
        case 6:
            return uqor.vofsIn;
        case 7:
            return uqor.vofsRE;
        case 8:
            return uqor.vofsSE;
        default:
            return 0.0;
    }
}

std::string instrumentModelName(std::uint16_t model) {
    switch (model) {
        case 0:
            return "No instrument";
        case 1:
        case 2:
        case 3:
            return "First-generation workstation";
        case 4:
            return "Workstation (basic)";
        case 5:
            return "Workstation";
        case 6:
            return "Stripping analyser with RDE";
        case 7:
            return "Microfluidic analyser with HV";
        case 8:
        case 14:
            return "Eight-channel workstation";
        case 9:
            return "Power expansion (basic)";
        case 10:
            return "Power expansion";
        case 11:
            return "Low-current workstation";
        case 12:
            return "Two working electrodes";
        case 13:
            return "Remote stirrer";
        case 15:
            return "Stirrer";
        case 16:
            return "Power expansion 1 A / 12 V (basic)";
        case 17:
            return "Power expansion 1 A / 12 V";
        case 18:
            return "Workstation (second product)";
        default:
            return "Unknown model " + std::to_string(model);
    }
}

}  // namespace halvex

// halvex-run on the USB link, through libusb and the kernel's usbdevfs interface as umockdev emulates
// it, against the same firmware, cells and converters as the simulated link. The emulated instrument
// keeps real time, so every run here is short.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tests/cli/runner_support.h"

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

#ifdef HALVEX_USB_EMULATOR
constexpr const char* kEmulator = HALVEX_USB_EMULATOR;
#else
constexpr const char* kEmulator = "";
#endif

// Why the emulated bus cannot run here, or "".
std::string emulatorUnavailable() {
    if (!*kEmulator)
        return "halvex-usb-emulator was not built (umockdev's development files, libumockdev-dev, missing)";
    static const std::string why = [] {
        QProcess probe;
        probe.start(QString::fromLatin1(kEmulator), {QStringLiteral("--"), QStringLiteral("true")});
        if (!probe.waitForFinished(20000)) return std::string("halvex-usb-emulator did not start a command");
        if (probe.exitCode() != 0)
            return "umockdev cannot run here: " +
                   QString::fromLocal8Bit(probe.readAllStandardError()).trimmed().toStdString();
        return std::string();
    }();
    return why;
}

class UsbEmulated : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = emulatorUnavailable(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(dir.isValid());
        // Open to every user: with --deny-access as root the command runs as nobody.
        QFile::setPermissions(dir.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                  QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther |
                                  QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup);
    }
    // halvex-run with `args`, on the emulated USB bus when `emulatorOptions` is given (or empty).
    Result run(const QStringList& args, const std::optional<QStringList>& emulatorOptions) {
        QProcess process;
        process.setProcessEnvironment(halvex::testing::runnerEnvironment(file("config"), file("data")));
        if (emulatorOptions)
            process.start(
                QString::fromLatin1(kEmulator),
                *emulatorOptions + QStringList{QStringLiteral("--"), QStringLiteral(HALVEX_RUN)} + args);
        else
            process.start(QStringLiteral(HALVEX_RUN), args);
        EXPECT_TRUE(process.waitForFinished(60000)) << "the run did not finish";
        Result r;
        r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput().toStdString();
        r.err = process.readAllStandardError().toStdString();
        return r;
    }
    // The transport probe's `scenario` on the emulated bus with `emulatorOptions`.
    Result probe(const char* scenario, const QStringList& emulatorOptions) {
        QProcess process;
        process.setProcessEnvironment(halvex::testing::runnerEnvironment(file("config"), file("data")));
        process.start(QString::fromLatin1(kEmulator),
                      emulatorOptions + QStringList{QStringLiteral("--"), QStringLiteral(USB_TRANSPORT_PROBE),
                                                    QString::fromLatin1(scenario)});
        EXPECT_TRUE(process.waitForFinished(30000)) << "the probe did not finish";
        Result r;
        r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput().toStdString();
        r.err = process.readAllStandardError().toStdString();
        return r;
    }
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // One run on each link with the same command line: the table of the USB run, of the simulated one.
    // `simSpeed`: the simulated link's clock. A cell with a memory (a solution) must run at real time
    // there too, as what it went through before the run (the program's start, the quiet time) is
    // instrument time as well.
    std::pair<std::vector<std::array<double, 3>>, std::vector<std::array<double, 3>>> onBothLinks(
        const QStringList& common, double simSpeed = 100) {
        const auto with = [&](const char* link, const char* name) {
            QStringList args = common;
            args << QStringLiteral("--link") << QString::fromLatin1(link) << QStringLiteral("--out")
                 << file(name) + QStringLiteral(".asv") << QStringLiteral("--txt")
                 << file(name) + QStringLiteral(".txt") << QStringLiteral("--quiet");
            if (std::string(link) == "simulator")
                args << QStringLiteral("--sim-speed") << QString::number(simSpeed);
            const Result r = run(
                args, std::string(link) == "usb" ? std::optional<QStringList>(QStringList{}) : std::nullopt);
            EXPECT_EQ(r.status, 0) << link << ": " << r.err;
            return halvex::testing::textTableRows(file(name) + QStringLiteral(".txt"));
        };
        return {with("usb", "usb"), with("simulator", "sim")};
    }

    QTemporaryDir dir;
};

// uA of one converter code on the 200 uA range (10 kOhm, 5 V over 32768 codes).
constexpr double kStep = 1e6 * 5.0 / 32768.0 / 1e4;

QStringList shortCv() {
    return {QStringLiteral("run"),
            QStringLiteral("--technique"),
            QStringLiteral("CV"),
            QStringLiteral("--set"),
            QStringLiteral("Initial Potential:0mV"),
            QStringLiteral("--set"),
            QStringLiteral("Upper Potential:500mV"),
            QStringLiteral("--set"),
            QStringLiteral("Lower Potential:-500mV"),
            QStringLiteral("--set"),
            QStringLiteral("Scan Rate:1000mV/s"),
            QStringLiteral("--set"),
            QStringLiteral("Segments:2"),
            QStringLiteral("--set"),
            QStringLiteral("Current Range:200uA")};
}

QStringList shortCa() {
    return {QStringLiteral("run"),
            QStringLiteral("--technique"),
            QStringLiteral("CA"),
            QStringLiteral("--set"),
            QStringLiteral("Initial Potential:500mV"),
            QStringLiteral("--set"),
            QStringLiteral("Final Potential:0mV"),
            QStringLiteral("--set"),
            QStringLiteral("Final Time:500ms"),
            QStringLiteral("--set"),
            QStringLiteral("Current Range:200uA")};
}

// The sweep on the external resistor, through the real transport: Ohm's law to a converter step (and
// the table's four decimals of E), and point for point what the simulated link measures.
TEST_F(UsbEmulated, ACyclicVoltammogramOnTheResistorFollowsOhmsLawAsOnTheSimulatedLink) {
    // 100 mV/s, the fastest sweep that takes no filter (a filter lags the current behind the potential),
    // over 0.2 V: two seconds.
    const QStringList args{QStringLiteral("run"),
                           QStringLiteral("--technique"),
                           QStringLiteral("CV"),
                           QStringLiteral("--set"),
                           QStringLiteral("Upper Potential:100mV"),
                           QStringLiteral("--set"),
                           QStringLiteral("Lower Potential:-100mV"),
                           QStringLiteral("--set"),
                           QStringLiteral("Scan Rate:100mV/s"),
                           QStringLiteral("--set"),
                           QStringLiteral("Segments:2"),
                           QStringLiteral("--set"),
                           QStringLiteral("Current Range:200uA"),
                           QStringLiteral("--set"),
                           QStringLiteral("Filter Depth:0"),
                           QStringLiteral("--cell-on"),
                           QStringLiteral("--sim-cell"),
                           QStringLiteral("resistor"),
                           QStringLiteral("--sim-noise"),
                           QStringLiteral("0")};
    const auto [usb, sim] = onBothLinks(args);
    ASSERT_EQ(usb.size(), sim.size());
    ASSERT_EQ(usb.size(), 200u);
    for (std::size_t i = 0; i < usb.size(); ++i) {
        ASSERT_NEAR(usb[i][2], usb[i][1] / 1e4 * 1e6, kStep + 0.005) << "row " << i;
        ASSERT_EQ(usb[i][1], sim[i][1]) << "row " << i;
        ASSERT_NEAR(usb[i][2], sim[i][2], kStep) << "row " << i;
    }
}

struct MatchCase {
    const char* what;
    QStringList args;
    double noise;  // uA
};

// Each point of the USB run lies within the noise of the simulated link's, and the curve is one.
void expectMatch(const MatchCase& c, const std::vector<std::array<double, 3>>& usb,
                 const std::vector<std::array<double, 3>>& sim) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(usb.size(), sim.size());
    ASSERT_GT(usb.size(), 50u);
    double largest = 0;
    for (std::size_t i = 0; i < usb.size(); ++i) {
        ASSERT_EQ(usb[i][1], sim[i][1]) << "row " << i;
        ASSERT_NEAR(usb[i][2], sim[i][2], c.noise + 0.01 * std::abs(sim[i][2])) << "row " << i;
        largest = std::max(largest, std::abs(sim[i][2]));
    }
    EXPECT_GT(largest, 5.0);  // a curve, not a flat line that would match anything
}

// A sweep and a step on the internal dummy (10 kOhm), with the converters' noise and mains pick-up.
TEST_F(UsbEmulated, ASweepAndAStepOnTheDummyMatchTheSimulatedLinkWithinTheNoise) {
    for (const MatchCase& c :
         {MatchCase{"CV on the dummy", shortCv(), 0.3}, MatchCase{"CA on the dummy", shortCa(), 0.3}}) {
        const auto [usb, sim] = onBothLinks(c.args);
        expectMatch(c, usb, sim);
    }
}

// The same on a redox cell: peaks and a Cottrell decay, both links at real time.
TEST_F(UsbEmulated, ASweepOnARedoxCellMatchesTheSimulatedLinkWithinTheNoise) {
    const MatchCase c{
        "CV on the redox cell",
        shortCv() << QStringLiteral("--cell-on") << QStringLiteral("--sim-cell") << QStringLiteral("redox"),
        0.3};
    const auto [usb, sim] = onBothLinks(c.args, 1);
    expectMatch(c, usb, sim);
}

TEST_F(UsbEmulated, AStepOnARedoxCellMatchesTheSimulatedLinkWithinTheNoise) {
    const MatchCase c{
        "CA on the redox cell",
        shortCa() << QStringLiteral("--cell-on") << QStringLiteral("--sim-cell") << QStringLiteral("redox"),
        0.3};
    const auto [usb, sim] = onBothLinks(c.args, 1);
    expectMatch(c, usb, sim);
}

// The cable pulled two seconds into a ten-second run: the run ends as the instrument lost, with the
// two seconds measured before saved, and the journal followed it to the end (halvex-run removes it
// only once the data file is written).
TEST_F(UsbEmulated, UnpluggedMidRunTheRunEndsAsLostWithItsFirstSecondsSaved) {
    const Result r = run({QStringLiteral("run"),
                          QStringLiteral("--technique"),
                          QStringLiteral("I~t"),
                          QStringLiteral("--set"),
                          QStringLiteral("Potential:-400mV"),
                          QStringLiteral("--set"),
                          QStringLiteral("EXP Time:10000ms"),
                          QStringLiteral("--set"),
                          QStringLiteral("Current Range:200uA"),
                          QStringLiteral("--cell-on"),
                          QStringLiteral("--sim-cell"),
                          QStringLiteral("resistor"),
                          QStringLiteral("--sim-noise"),
                          QStringLiteral("0"),
                          QStringLiteral("--link"),
                          QStringLiteral("usb"),
                          QStringLiteral("--out"),
                          file("lost.asv"),
                          QStringLiteral("--txt"),
                          file("lost.txt")},
                         QStringList{QStringLiteral("--unplug-after"), QStringLiteral("2")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("The instrument was disconnected during the run; the data so far are saved"),
              std::string::npos)
        << r.err;
    const auto table = halvex::testing::textTableRows(file("lost.txt"));
    // 100 ms samples: about twenty of them, the last not later than the unplug.
    ASSERT_GE(table.size(), 18u);
    ASSERT_LE(table.size(), 22u);
    EXPECT_LE(table.back()[1], 2.15);
    for (const auto& row : table) EXPECT_NEAR(row[2], -40.0, 2 * kStep);
    EXPECT_TRUE(QDir(file("data") + QStringLiteral("/Halvex/journal"))
                    .entryList({QStringLiteral("*.hjournal")}, QDir::Files)
                    .isEmpty());
}

// Why a command run as nobody (what the emulator does for root with --deny-access) cannot start
// halvex-run, or "": each folder on its way must be open to others.
std::string nobodyCannotRun() {
    if (geteuid() != 0) return {};
    std::string path = HALVEX_RUN;
    while (!path.empty() && path != "/") {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return "run as root, the denied command runs as nobody, who may not enter " + path;
        path = path.substr(0, path.find_last_of('/'));
    }
    return {};
}

// A node the user may not open (no udev rule): the transport says so in the program's words.
TEST_F(UsbEmulated, WithoutPermissionTheOpenSaysSo) {
    if (const std::string why = nobodyCannotRun(); !why.empty()) GTEST_SKIP() << why;
    const Result r = run(
        {QStringLiteral("run"), QStringLiteral("--technique"), QStringLiteral("CV"), QStringLiteral("--link"),
         QStringLiteral("usb"), QStringLiteral("--out"), file("denied.asv"), QStringLiteral("--quiet")},
        QStringList{QStringLiteral("--deny-access")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("The instrument at usb:1-1 cannot be opened: no permission. Install the udev rule "
                         "60-halvex.rules (see README) and plug the instrument in again."),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(QFileInfo::exists(file("denied.asv")));
}

// Found as usb:1-1 and opened; every command of the command set answered byte for byte as the
// simulated link answers it (the probe prints each difference).
TEST_F(UsbEmulated, EveryCommandIsAnsweredOverUsbAsOnTheSimulatedLink) {
    const Result r =
        probe("commands", {QStringLiteral("--model"), QStringLiteral("5"), QStringLiteral("--serial"),
                           QStringLiteral("1234"), QStringLiteral("--sim-noise"), QStringLiteral("0")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
}

// A run whose samples nobody fetches: the FIFO's words come, then the buffer-full reply.
TEST_F(UsbEmulated, AnUnreadFifoEndsWithTheBufferFullReply) {
    const Result r = probe("buffer-full", {QStringLiteral("--fifo-words"), QStringLiteral("16")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A request the device never answers fails after the transport's time-out, and the device answers the
// next one.
TEST_F(UsbEmulated, ARequestTheDeviceNeverAnswersTimesOutAndTheNextOneWorks) {
    const Result r = probe("timeout", {QStringLiteral("--silent-request"), QStringLiteral("198")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Pulled out during a run and plugged in again: gone from the lookup, its handle failing, then found at
// the same place and answering on a new handle (the detach and attach events of the housekeeping tick).
TEST_F(UsbEmulated, UnpluggedAndPluggedInAgainTheInstrumentGoesAndComesBack) {
    const Result r = probe("replug", {QStringLiteral("--unplug-after"), QStringLiteral("0.3"),
                                      QStringLiteral("--replug-after"), QStringLiteral("0.5")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace

// The run core without any widget: runs on the simulated workstation from the start to the one end
// signal (finished, stopped by the user, refused, instrument unplugged, buffer full), and the phases on a
// clock the test moves by hand.
#include "engine/experiment_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "app/shell_logic.h"
#include "engine/option_model.h"
#include "engine/sweep.h"
#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "platform/services/messages.h"
#include "platform/usb/fake_transport.h"
#include "simulator/simulated_transport.h"
#include "tests/app/app_fixture.h"

namespace halvex {
namespace {

constexpr double kOhms = 1e4;

// The simulated workstation (model 5) with a resistor as its cell, brought up as the program does.
class RunOnSimulator : public ::testing::Test {
protected:
    void SetUp() override { folder.copyShippedCalibration(); }

    void bringUp(double speed, bool fifoYields = true, std::uint32_t fifoWords = 65536) {
        Settings settings;
        settings.InstrumentModel = 5;
        settings.link = InstrumentLink::Simulator;
        settings.simulator.cell = "resistor";
        settings.simulator.noise = 0;
        settings.simulator.speed = speed;
        settings.simulator.fifoYields = fifoYields;
        sim::SimulatorConfig config = simulatorConfigFrom(settings);
        config.speed = speed;  // beyond the settings' own range for the overflow case
        config.cell.resistance = kOhms;
        config.fifoWords = fifoWords;
        simulator = sim::makeSimulatedInstrument(config);
        uqor = std::make_unique<Tuqor>(linkOf ? linkOf(simulator) : simulator);
        DeviceConfig device;
        device.model = 5;
        device.programFolder = folder.path();
        device.userFolder = folder.user();
        device.wait = [](int) {};
        ASSERT_TRUE(initdevice(*uqor, device).calibrationLoaded);
        uqor->CheckState();
        ASSERT_TRUE(uqor->attached);
        run = std::make_unique<ExperimentRun>(*uqor, 5, options);
        run->setClock(instrumentClock(simulator, simulator));
        run->wait = [](int) {};
        ends = std::make_unique<QSignalSpy>(run.get(), &ExperimentRun::runEnded);
    }

    // A cyclic sweep 0 -> upper -> lower -> 0 mV on the 200uA range, on the real cell.
    RunRequest cyclic(double scanRate, int upper, int quiet = 0) {
        applyScanRate(options, scanRate, false);
        options.set(OptionControl::filter1, 0);
        run->setFilterDepth(0);
        SweepParameters sweep;
        sweep.upper = upper;
        sweep.lower = -upper;
        sweep.scanRate = scanRate;
        sweep.middleRepeats = 1;
        uqor->middleRepeats = 1;
        RunRequest r;
        r.programme = programSweep(*uqor, options, sweep, 3);
        r.rangeIndex = 4;  // 200uA on model 5
        r.dummy = false;
        r.quietSeconds = quiet;
        return r;
    }
    std::int64_t samplesOf(const RunRequest& r) const { return r.programme.points * 2; }  // pacing mode 3
    RunEnd end(int i = 0) const { return qvariant_cast<RunEnd>(ends->at(i).at(0)); }

    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    TOptionModel options;
    std::shared_ptr<sim::SimulatedTransport> simulator;
    // The link the instrument component uses, made from the simulator (default: the simulator itself).
    std::function<std::shared_ptr<usb::Transport>(std::shared_ptr<sim::SimulatedTransport>)> linkOf;
    std::unique_ptr<Tuqor> uqor;
    std::unique_ptr<ExperimentRun> run;
    std::unique_ptr<QSignalSpy> ends;
};

TEST_F(RunOnSimulator, ARunPlaysToItsEndAndEndsOnceWithEverySample) {
    // A quiet time of 30 s on an instrument a thousand times faster than real time: a wall-clock quiet
    // time would outlast the wait below.
    bringUp(1000);
    const RunRequest request = cyclic(1000, 500, 30);
    QSignalSpy started(run.get(), &ExperimentRun::runStarted);
    QSignalSpy quiet(run.get(), &ExperimentRun::quietTimePassed);
    ASSERT_TRUE(run->start(request));
    EXPECT_EQ(started.count(), 1);
    ASSERT_TRUE(ends->wait(20000));
    QTest::qWait(300);  // nothing more follows the end
    ASSERT_EQ(ends->count(), 1);
    EXPECT_EQ(end(), RunEnd::Finished);
    EXPECT_EQ(quiet.last().at(0).toInt(), 30);
    EXPECT_EQ(run->runPhase, 0);
    EXPECT_FALSE(run->timer.isActive());

    // Every sample, the last ones included, on Ohm's law; the curves reach the programme's last potential.
    const Acquisition& a = run->acquisition();
    ASSERT_EQ(static_cast<std::int64_t>(a.potentials().size()), samplesOf(request));
    const std::vector<Curve> curves = run->rebuild(3);
    std::size_t points = 0;
    for (const Curve& c : curves) points += c.x.size();
    EXPECT_EQ(points, a.potentials().size());
    EXPECT_NEAR(curves[2].x.back(), 0.0, 1e-3);
    const double code = 1e6 * uqor->vref / 32768.0 / std::fabs(uqor->rangeGain);
    for (const Curve& c : curves)
        for (std::size_t j = 0; j < c.x.size(); j += 97)
            ASSERT_NEAR(c.y[j], c.x[j] / kOhms * 1e6, 2 * code) << j;
    EXPECT_TRUE(services.messages.shown.empty());
}

// A run that cannot journal (a folder that cannot be made) or whose journal fails mid-run (the disk
// fills: its writes fail from the third on) says so once, and plays to its end with every sample.
TEST_F(RunOnSimulator, AJournalThatFailsIsSaidOnceAndTheRunGoesOnToItsEnd) {
    QTemporaryDir scratch;
    ASSERT_TRUE(QFile(scratch.filePath(QStringLiteral("file"))).open(QIODevice::WriteOnly));
    const struct {
        const char* name;
        QString folder;
        int writesBeforeFull;  // -1: writes never fail
        std::string says;
        bool journalLeft;
    } cases[] = {
        {"no folder", scratch.filePath(QStringLiteral("file/journal")), -1,
         "Cannot make the folder " + scratch.filePath(QStringLiteral("file/journal")).toStdString(), false},
        {"full mid-run", scratch.filePath(QStringLiteral("journal")), 2,
         "Cannot write the run journal " + scratch.filePath(QStringLiteral("journal")).toStdString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bringUp(5);  // the 2 s sweep in 0.4 s: a few ticks, a journal record each
        run->journalSetup.folder = c.folder;
        run->journalSetup.technique = 0;
        int writes = 0;
        run->journal().write = [&, limit = c.writesBeforeFull](int fd, const char* data,
                                                               std::size_t size) -> long {
            if (limit >= 0 && ++writes > limit) {
                errno = ENOSPC;
                return -1;
            }
            return ::write(fd, data, size);
        };
        QSignalSpy failed(run.get(), &ExperimentRun::journalFailed);
        const RunRequest request = cyclic(1000, 500);
        ASSERT_TRUE(run->start(request));
        ASSERT_TRUE(ends->wait(20000));
        EXPECT_EQ(end(), RunEnd::Finished);
        EXPECT_EQ(static_cast<std::int64_t>(run->acquisition().potentials().size()), samplesOf(request));
        ASSERT_EQ(failed.count(), 1);
        const std::string message = failed.at(0).at(0).toString().toStdString();
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        if (c.writesBeforeFull >= 0) {
            EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
        }
        // What was written before the failure is a readable journal of the first samples.
        const QString path = run->journal().path();
        EXPECT_EQ(!path.isEmpty() && QFileInfo::exists(path), c.journalLeft);
        if (c.journalLeft) {
            const std::optional<JournalContents> j = readJournal(path);
            ASSERT_TRUE(j);
            EXPECT_LT(static_cast<std::int64_t>(j->potentials[0].size()), samplesOf(request));
            run->journal().remove();
        }
        run.reset();
        uqor.reset();
    }
}

// A current beyond what the range's converter can read (50 uA through the resistor on the 20uA range)
// clips the raw samples at full scale: the run says so once, naming the range, and the journal keeps
// the line. Within the range (200uA) nothing is said.
TEST_F(RunOnSimulator, SamplesAtTheConvertersLimitsAreSaidOnceAndJournalled) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const struct {
        int rangeIndex;
        const char* label;
        bool overload;
    } cases[] = {{4, "200uA", false}, {7, "20uA", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bringUp(50);
        run->journalSetup.folder = scratch.filePath(QStringLiteral("journal"));
        run->journalSetup.technique = 0;
        QSignalSpy overloaded(run.get(), &ExperimentRun::overloaded);
        RunRequest request = cyclic(1000, 500);
        request.rangeIndex = c.rangeIndex;
        ASSERT_TRUE(run->start(request));
        ASSERT_TRUE(ends->wait(20000));
        EXPECT_EQ(end(), RunEnd::Finished);
        EXPECT_EQ(run->acquisition().overloads > 0, c.overload) << run->acquisition().overloads;
        ASSERT_EQ(overloaded.count(), c.overload ? 1 : 0);
        const std::optional<JournalContents> j = readJournal(run->journal().path());
        ASSERT_TRUE(j);
        if (c.overload) {
            const std::string message = overloaded.at(0).at(0).toString().toStdString();
            EXPECT_NE(message.find("Overload"), std::string::npos) << message;
            EXPECT_NE(message.find(std::string("the ") + c.label + " range"), std::string::npos) << message;
            EXPECT_EQ(j->notes, std::vector<std::string>{message});
        } else {
            EXPECT_TRUE(j->notes.empty());
        }
        // The note does not stand in the way of the samples or the end.
        EXPECT_EQ(static_cast<std::int64_t>(j->potentials[0].size()), samplesOf(request));
        EXPECT_TRUE(j->end.has_value());
        run->journal().remove();
        run.reset();
        uqor.reset();
    }
}

TEST_F(RunOnSimulator, AUserStopEndsTheRunAndTheLateEndReplyStartsNoHold) {
    bringUp(1);
    RunRequest request = cyclic(200, 1000);
    request.holdSeconds = 5;
    request.finalHold = true;  // a hold that only the programme's own end may start
    ASSERT_TRUE(run->start(request));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->progress().samples > 100; }, 10000));
    run->stop();
    ASSERT_EQ(ends->count(), 1);
    EXPECT_EQ(end(), RunEnd::Stopped);
    const std::size_t kept = run->acquisition().potentials().size();
    EXPECT_GT(kept, 100u);
    // The instrument's end reply to the stop arrives with the next housekeeping ticks.
    QTest::qWait(400);
    EXPECT_EQ(ends->count(), 1);
    EXPECT_EQ(run->runPhase, 0);
    EXPECT_FALSE(run->timer.isActive());
    EXPECT_LT(static_cast<std::int64_t>(run->acquisition().potentials().size()), samplesOf(request));
}

TEST_F(RunOnSimulator, AProgrammeTheInstrumentCannotHoldIsRefusedBeforeAnythingIsSent) {
    bringUp(1);
    const RunRequest request = cyclic(0.2, 1000);  // 100,000 points between the vertices
    ASSERT_FALSE(request.programme.refusal.empty());
    EXPECT_FALSE(run->start(request));
    ASSERT_EQ(ends->count(), 1);
    EXPECT_EQ(end(), RunEnd::Refused);
    EXPECT_EQ(simulator->withFirmware([](sim::SimulatedFirmware& f) { return f.blockCount(); }), 0u);
    EXPECT_FALSE(uqor->running);
    ASSERT_EQ(services.messages.shown.size(), 1u);
    EXPECT_NE(services.messages.shown[0].text.find("middle segment"), std::string::npos);

    // A caller that found the parameters wrong refuses through the run too.
    run->refuse();
    ASSERT_EQ(ends->count(), 2);
    EXPECT_EQ(end(1), RunEnd::Refused);
}

TEST_F(RunOnSimulator, AnInstrumentUnpluggedMidRunEndsItWithTheDataSoFar) {
    bringUp(1);
    const RunRequest request = cyclic(200, 1000);
    ASSERT_TRUE(run->start(request));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->progress().samples > 100; }, 10000));
    simulator->setPresent(false);
    ASSERT_TRUE(ends->wait(5000));
    EXPECT_EQ(end(), RunEnd::InstrumentLost);
    EXPECT_GT(run->acquisition().potentials().size(), 100u);
    EXPECT_FALSE(run->timer.isActive());
    QTest::qWait(300);
    EXPECT_EQ(ends->count(), 1);
}

// The simulated workstation under a name the test changes: another instrument found in place of the
// open one, as the auto link finds the built-in simulated one when the USB instrument is pulled out.
class RenamedTransport final : public usb::Transport {
public:
    explicit RenamedTransport(std::shared_ptr<usb::Transport> inner) : inner_(std::move(inner)) {}
    std::string name = "usb:1-1";
    std::string devicePath(int index) override {
        return inner_->devicePath(index) == usb::kNoDevice ? std::string(usb::kNoDevice) : name;
    }
    usb::DeviceHandle open(const std::string& path) override {
        return path == name ? inner_->open(inner_->devicePath(0)) : usb::kInvalidHandle;
    }
    void close(usb::DeviceHandle handle) override { inner_->close(handle); }
    usb::TransferResult transfer(usb::DeviceHandle handle, const usb::SetupBytes& setup,
                                 std::span<std::uint8_t> data, int timeoutSeconds) override {
        return inner_->transfer(handle, setup, data, timeoutSeconds);
    }

private:
    std::shared_ptr<usb::Transport> inner_;
};

TEST_F(RunOnSimulator, AnotherInstrumentInPlaceOfTheOneMeasuringEndsTheRunAsLost) {
    std::shared_ptr<RenamedTransport> link;
    linkOf = [&](std::shared_ptr<sim::SimulatedTransport> s) {
        return link = std::make_shared<RenamedTransport>(s);
    };
    bringUp(1);
    ASSERT_TRUE(run->start(cyclic(200, 1000)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->progress().samples > 100; }, 10000));
    link->name = "sim:sim:0";
    uqor->CheckState();  // the housekeeping tick takes the other instrument
    ASSERT_TRUE(uqor->attached);
    ASSERT_TRUE(ends->wait(5000));
    EXPECT_EQ(end(), RunEnd::InstrumentLost);
    EXPECT_GT(run->acquisition().potentials().size(), 100u);
}

TEST_F(RunOnSimulator, ABufferFullReplyEndsTheRunInsteadOfLeavingItWaiting) {
    // An instrument forced to overflow: far faster than the sampler drains it, and without the yield.
    // 4,000 samples into a FIFO of 512 words.
    bringUp(100000, false, 512);
    const RunRequest request = cyclic(1000, 1000);
    ASSERT_TRUE(run->start(request));
    ASSERT_TRUE(ends->wait(20000));
    EXPECT_EQ(end(), RunEnd::BufferFull);
    EXPECT_EQ(run->runPhase, 0);
    EXPECT_FALSE(run->timer.isActive());
    EXPECT_LT(static_cast<std::int64_t>(run->acquisition().potentials().size()), samplesOf(request));
}

// --- The phases on a clock moved by hand ------------------------------------------------------------

// The instrument component on a recording link whose sampler never polls.
struct Recorded {
    std::shared_ptr<usb::FakeTransport> fake = std::make_shared<usb::FakeTransport>();
    std::unique_ptr<Tuqor> uqor;
    Recorded() {
        fake->setPresent(true);
        uqor = std::make_unique<Tuqor>(fake);
        uqor->Timer2->stop();
        uqor->USBRead = std::make_unique<TBulk>(*uqor);
        EXPECT_TRUE(uqor->init());
        uqor->model = 4;
        uqor->vref = 2.5;
        uqor->codesPerMV = 838;
        uqor->rangeRes = {1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};  // a calibration's resistors
        uqor->attached = true;  // as the housekeeping tick would have found it
    }
    std::vector<std::uint8_t> requests() const {
        std::vector<std::uint8_t> out;
        for (const auto& t : fake->transfers()) out.push_back(t.setup.request);
        return out;
    }
};

class RunPhases : public ::testing::Test {
protected:
    void SetUp() override {
        run = std::make_unique<ExperimentRun>(*instrument.uqor, model, options);
        run->setClock([this] { return nowMs; });
        run->wait = [](int) {};
        ends = std::make_unique<QSignalSpy>(run.get(), &ExperimentRun::runEnded);
    }
    RunRequest request(int quiet, int hold) {
        RunRequest r;
        r.quietSeconds = quiet;
        r.holdSeconds = hold;
        r.finalHold = hold != 0;
        return r;
    }
    void advance(std::int64_t ms) {
        nowMs += ms;
        run->tick();
    }

    ScopedRecordingServices services;
    std::uint16_t model = 4;
    Recorded instrument;
    TOptionModel options;
    std::unique_ptr<ExperimentRun> run;
    std::unique_ptr<QSignalSpy> ends;
    std::int64_t nowMs = 1000;
};

TEST_F(RunPhases, QuietTimeCountsTheClocksSecondsThenAcquisitionStartsAndTheHoldEndsTheRun) {
    QSignalSpy quiet(run.get(), &ExperimentRun::quietTimePassed);
    ASSERT_TRUE(run->start(request(2, 2)));
    EXPECT_EQ(run->runPhase, 0);
    EXPECT_TRUE(run->timer.isActive());
    instrument.fake->clearTransfers();
    advance(999);
    EXPECT_EQ(run->quietPassed, 0);
    advance(1);
    EXPECT_EQ(run->quietPassed, 1);
    EXPECT_EQ(run->runPhase, 0);
    EXPECT_TRUE(instrument.requests().empty());
    // Two seconds at once (a slow tick): both are counted, and acquisition starts at the second.
    advance(3000);
    EXPECT_EQ(run->quietPassed, 2);
    EXPECT_EQ(run->runPhase, 1);
    EXPECT_EQ(run->timer.interval(), 100);
    EXPECT_EQ(instrument.requests(),
              std::vector<std::uint8_t>{static_cast<std::uint8_t>(protocol::kStartRun)});
    EXPECT_EQ(quiet.last().at(0).toInt(), 2);

    run->endprocess();  // the programme's end: the final hold of 2 s
    EXPECT_EQ(run->runPhase, 2);
    EXPECT_TRUE(ends->isEmpty());
    advance(1000);
    EXPECT_EQ(run->holdPassed, 1);
    EXPECT_EQ(run->runPhase, 2);
    advance(1000);
    EXPECT_EQ(run->runPhase, 0);
    EXPECT_FALSE(run->timer.isActive());
    ASSERT_EQ(ends->count(), 1);
    EXPECT_EQ(qvariant_cast<RunEnd>(ends->at(0).at(0)), RunEnd::Finished);
}

TEST_F(RunPhases, NoQuietTimeStartsAtOnceAndNoFinalHoldEndsAtOnce) {
    ASSERT_TRUE(run->start(request(0, 0)));
    EXPECT_EQ(run->runPhase, 1);
    EXPECT_EQ(run->timer.interval(), 100);
    run->endprocess();
    EXPECT_EQ(run->runPhase, 0);
    ASSERT_EQ(ends->count(), 1);
    EXPECT_EQ(qvariant_cast<RunEnd>(ends->at(0).at(0)), RunEnd::Finished);
}

TEST_F(RunPhases, TheEndReplyAfterAStopEndsNothing) {
    ASSERT_TRUE(run->start(request(0, 5)));
    run->stop();
    ASSERT_EQ(ends->count(), 1);
    instrument.fake->clearTransfers();
    run->endprocess();  // the instrument's end reply to the stop
    run->overflow();
    EXPECT_TRUE(instrument.requests().empty());
    EXPECT_EQ(run->runPhase, 0);
    EXPECT_EQ(ends->count(), 1);
}

TEST_F(RunPhases, TheInstrumentsEventsReachTheRunThatBoundThemLast) {
    ASSERT_TRUE(instrument.uqor->OnEndEXP);
    auto successor = std::make_unique<ExperimentRun>(*instrument.uqor, model, options);
    run.reset();  // the earlier run goes: the successor keeps its binding
    ASSERT_TRUE(instrument.uqor->OnEndEXP);
    QSignalSpy successorEnds(successor.get(), &ExperimentRun::runEnded);
    successor->setClock([this] { return nowMs; });
    successor->wait = [](int) {};
    ASSERT_TRUE(successor->start(request(0, 0)));
    instrument.uqor->OnEndEXP();
    EXPECT_EQ(successorEnds.count(), 1);
    successor.reset();
    EXPECT_FALSE(instrument.uqor->OnEndEXP);
    EXPECT_FALSE(instrument.uqor->OnOverFlow);
}

}  // namespace
}  // namespace halvex

// The simulated firmware request by request, driven with the program's own request builders
// (instrument/protocol.h): identity, acknowledgements and stalls, converter and relay state, the
// expansion boards' relay sequences, the poll's reply forms, run control and the eight-channel words.

#include "simulator/firmware.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "instrument/protocol.h"
#include "timer_word.h"

namespace halvex::sim {
namespace {

using protocol::ControlRequest;

struct ChainCall {
    int channel;  // -1: the main channel
    std::int32_t level;
    std::uint8_t range;
    double seconds;
    bool operator==(const ChainCall&) const = default;
};

// Time the chain was held for between sampling instants, and under what.
struct ChainHold {
    std::int32_t level;
    bool cellConnected;
    bool channels;  // the channels' levels came along
    double seconds;
};

struct ChainLog {
    std::vector<ChainCall> calls;
    std::vector<ChainHold> holds;
    int resets = 0;
    int renewals = 0;
    double heldSeconds() const {
        double sum = 0.0;
        for (const ChainHold& h : holds) sum += h.seconds;
        return sum;
    }
};

// Readings that show what the chain was asked: the main channel reads the top half of the level, a
// channel reads 1000 x its number plus the top 12 bits of its level.
class FakeChain final : public AnalogChain {
public:
    explicit FakeChain(std::shared_ptr<ChainLog> log) : log_(std::move(log)) {}
    void reset() override { ++log_->resets; }
    std::int16_t sample(const FrontEndState& state, std::int32_t level, double seconds) override {
        log_->calls.push_back({-1, level, state.currentRange, seconds});
        return static_cast<std::int16_t>(level >> 16);
    }
    std::int16_t channelSample(const FrontEndState&, int channel, std::int32_t level, std::uint8_t range,
                               double seconds) override {
        log_->calls.push_back({channel, level, range, seconds});
        return static_cast<std::int16_t>(channel * 1000 + (level >> 20));
    }
    std::uint16_t idleReading(const FrontEndState&, std::int32_t level) override {
        return static_cast<std::uint16_t>(static_cast<std::uint32_t>(level) >> 16);
    }
    void hold(const FrontEndState& state, std::int32_t level, const std::array<std::int32_t, 8>* channels,
              double seconds) override {
        log_->holds.push_back({level, state.cellConnected, channels != nullptr, seconds});
    }
    void renewSolution() override { ++log_->renewals; }

private:
    std::shared_ptr<ChainLog> log_;
};

using testing::timerWordFor;

constexpr std::uint32_t kPeriodUs = 20;
constexpr std::int64_t kPeriodNs = kPeriodUs * 1000;

protocol::WaveformBlock holdBlock(std::int32_t level, std::uint16_t samples) {
    return {1, level, 0, 0, samples, 0, timerWordFor(kPeriodUs), 1, 1};
}

// A block whose every sample reads one more than the last (pacing mode 3, one reading per period).
protocol::WaveformBlock countingBlock(std::int16_t first, std::uint16_t pairs) {
    const std::int32_t step = 1 << 16;
    return {
        3, static_cast<std::int32_t>((first - 1) * step), step, step, 1, 1, timerWordFor(kPeriodUs), pairs,
        1};
}

SimulatorConfig configOf(std::uint16_t model, std::uint32_t fifoWords, bool fifoYields = true) {
    SimulatorConfig config;
    config.model = model;
    config.fifoWords = fifoWords;
    config.fifoYields = fifoYields;
    return config;
}

struct Rig {
    explicit Rig(std::uint16_t model = 5, std::uint32_t fifoWords = 65536, std::uint32_t serial = 0) {
        SimulatorConfig config = configOf(model, fifoWords);
        config.serial = serial;
        firmware = std::make_unique<SimulatedFirmware>(config, std::make_unique<FakeChain>(log), clock);
    }
    explicit Rig(const SimulatorConfig& config) {
        firmware = std::make_unique<SimulatedFirmware>(config, std::make_unique<FakeChain>(log), clock);
    }

    // The reply bytes (or, for a host-to-device request, the bytes taken), nothing for a stall.
    std::optional<std::vector<std::uint8_t>> send(const usb::SetupBytes& setup,
                                                  std::vector<std::uint8_t> data) {
        const std::optional<std::uint32_t> moved = firmware->transfer(setup, data);
        if (!moved) return std::nullopt;
        data.resize(*moved);
        return data;
    }
    std::optional<std::vector<std::uint8_t>> send(const ControlRequest& r) {
        const usb::SetupBytes setup{r.setup[0], r.setup[1], r.setup[2], r.setup[3], r.setup[4], r.setup[5]};
        return send(setup, std::vector<std::uint8_t>(r.length, 0));
    }
    bool block(const protocol::WaveformBlock& b) {
        const ControlRequest r = protocol::waveformBlockRequest();
        const auto bytes = protocol::encodeWaveformBlock(b);
        const usb::SetupBytes setup{r.setup[0], r.setup[1], r.setup[2], r.setup[3], r.setup[4], r.setup[5]};
        return send(setup, std::vector<std::uint8_t>(bytes.begin(), bytes.end())).has_value();
    }
    void command(protocol::Code code) { ASSERT_TRUE(send(protocol::statusCommand(code))); }
    std::vector<std::uint8_t> poll(std::uint32_t length = 2048) {
        return send(protocol::samplePollRequest(length)).value();
    }
    // Polls until the reply is not data; the words that came, and the reply that ended them.
    std::vector<std::int16_t> drain(protocol::PollReply* last = nullptr) {
        std::vector<std::int16_t> words;
        for (;;) {
            const std::vector<std::uint8_t> reply = poll();
            const protocol::PollReply kind = protocol::classifyPollReply(reply);
            if (kind != protocol::PollReply::Data) {
                if (last) *last = kind;
                return words;
            }
            const std::vector<std::int16_t> more = protocol::pollWords(reply);
            words.insert(words.end(), more.begin(), more.end());
        }
    }
    void runPlan(const protocol::ExpansionSequence& steps) {
        for (const protocol::ExpansionStep& step : steps) {
            if (step.kind == protocol::ExpansionStep::Kind::Write) {
                ASSERT_TRUE(send(protocol::expansionWriteRequest(step.select, step.data)));
            }
        }
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ChainLog> log = std::make_shared<ChainLog>();
    std::unique_ptr<SimulatedFirmware> firmware;
};

const std::vector<std::uint8_t> kEnd(kEndOfRunReply.begin(), kEndOfRunReply.end());
const std::vector<std::uint8_t> kNoData(kNoDataReply.begin(), kNoDataReply.end());
const std::vector<std::uint8_t> kFull(kBufferFullReply.begin(), kBufferFullReply.end());

// --- Identity and request frame --------------------------------------------------------------------

TEST(FirmwareIdentity, AnswersAsTheConfiguredModelWithItsSerial) {
    struct Case {
        std::uint16_t model;
        std::uint32_t serial;
        std::uint32_t productId;
    };
    for (const Case c :
         {Case{5, 0x12345678u, 4103}, Case{8, 7, 4352}, Case{1, 0, 4099}, Case{18, 0xFFFFFFFFu, 4104}}) {
        Rig rig(c.model, 65536, c.serial);
        EXPECT_EQ(rig.firmware->productId(), c.productId) << c.model;
        EXPECT_EQ(rig.firmware->frontEnd().productId, c.productId);
        const auto reply = rig.send(protocol::getSerialRequest());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->size(), 4u);
        EXPECT_EQ(protocol::decodeSerial(*reply), c.serial);
    }
}

TEST(FirmwareRequests, CommandsAcknowledgeWithTheirCode) {
    Rig rig(8);
    const ControlRequest requests[] = {
        protocol::statusCommand(protocol::kToCell),
        protocol::statusCommand(protocol::kToDummy),
        protocol::statusCommand(protocol::kStartRun),
        protocol::statusCommand(protocol::kPauseRun),
        protocol::statusCommand(protocol::kStopRun),
        protocol::statusCommand(protocol::kPotentiostatic),
        protocol::statusCommand(protocol::kGalvanostatic),
        protocol::statusCommand(protocol::kSwitchOn),
        protocol::statusCommand(protocol::kSwitchOff),
        protocol::setDACRequest(-3273),
        protocol::setCurrentRangeRequest(3),
        protocol::setDAC12ARequest(0x123),
        protocol::setOCRRequest(0x40000),
        protocol::setChannelDACRequest(7, 5),
        protocol::channelCommand(protocol::kChannelOn, 0),
        protocol::channelCommand(protocol::kChannelInactive, 7),
        protocol::setChannelRangeRequest(2, 5),
        protocol::expansionWriteRequest(0x40, 255),
    };
    for (const ControlRequest& r : requests) {
        const auto reply = rig.send(r);
        ASSERT_TRUE(reply) << int(r.request());
        EXPECT_EQ(*reply, (std::vector<std::uint8_t>{r.request(), kStatusDone})) << int(r.request());
    }
}

TEST(FirmwareRequests, MalformedRequestsStallAndLeaveTheInstrumentWorking) {
    Rig rig(8, 65536, 42);
    struct Case {
        const char* what;
        usb::SetupBytes setup;
        std::size_t length;
    };
    const Case cases[] = {
        {"unknown request", {0xC0, 190, 0, 0, 0, 0}, 2048},
        {"reserved code between block and poll", {0xC0, 188, 0, 0, 0, 0}, 2048},
        {"getADC0 with a status-sized buffer", {0xC0, 179, 0, 0, 0, 0}, 2048},
        {"setDAC of 4 bytes", {0xC0, 180, 1, 2, 3, 0}, 4},
        {"current range of 2048 bytes", {0xC0, 181, 1, 0, 0, 0}, 2048},
        {"offset converter of 5 bytes", {0xC0, 197, 0, 0, 0, 0}, 5},
        {"getserial of 8 bytes", {0xC0, 198, 0, 0, 0, 0}, 8},
        {"poll into 5 bytes", {0xC0, 189, 0, 0, 0, 0}, 5},
        {"poll without a buffer", {0xC0, 189, 0, 0, 0, 0}, 0},
        {"status command into one byte", {0xC0, 182, 0, 0, 0, 0}, 1},
        {"channel 8 on", {0xC0, 200, 8, 0, 0, 0}, 2048},
        {"channel converter 9", {0xC0, 199, 0, 0, 0, 9}, 7},
        {"channel range of channel 8", {0xC0, 204, 1, 8, 0, 0}, 8},
        {"start as a host-to-device request", {0x40, 184, 0, 0, 0, 0}, 0},
        {"block with the poll's code", {0x42, 189, 0, 0x1F, 0, 0}, 24},
        {"short block variant", {0x42, 187, 0, 0x1F, 0, 0}, 16},
        {"standard request other than the block read", {0x80, 6, 0, 1, 0, 0}, 18},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(rig.send(c.setup, std::vector<std::uint8_t>(c.length, 0))) << c.what;

    // Blocks whose pacing mode no timer has.
    for (const std::uint8_t mode : {0, 4, 255}) {
        protocol::WaveformBlock b = holdBlock(0, 10);
        b.mode = mode;
        EXPECT_FALSE(rig.block(b)) << int(mode);
    }
    EXPECT_EQ(rig.firmware->blockCount(), 0u);
    EXPECT_EQ(protocol::decodeSerial(rig.send(protocol::getSerialRequest()).value()), 42u);
}

TEST(FirmwareRequests, ReadsTheBlockLayoutThatTheProgramSends) {
    // The program's own example block, byte for byte.
    const std::vector<std::uint8_t> bytes{0x01, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00,
                                          0x04, 0xFF, 0xF4, 0x00, 0x05, 0x11, 0x70, 0x01};
    const auto block = parseProgramBlock(bytes);
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, (ProgramBlock{1, 16909060, -1, 2, 3, 4, 393204, 70000 & 0xFFFF, 1}));
    EXPECT_FALSE(parseProgramBlock(std::span(bytes).first(23)));
}

// --- Converters and relays ----------------------------------------------------------------------------

TEST(FirmwareConverters, HoldTheCodesTheRequestsCarry) {
    Rig rig(8);
    for (const std::int32_t code : {0x123456, -1, 0, 0x7FFFFF, -0x800000, -3273}) {
        ASSERT_TRUE(rig.send(protocol::setDACRequest(code)));
        EXPECT_EQ(rig.firmware->level(), code * 256) << code;

        ASSERT_TRUE(rig.send(protocol::setOCRRequest(code)));
        EXPECT_EQ(rig.firmware->frontEnd().offsetCode, code);
        const auto readBack = rig.send(protocol::getPtRequest());
        ASSERT_TRUE(readBack);
        EXPECT_EQ(readBack->size(), 3u);
        EXPECT_EQ(protocol::decodeGetPt(*readBack), static_cast<std::uint32_t>(code) & 0xFFFFFFu);

        ASSERT_TRUE(rig.send(protocol::setChannelDACRequest(5, code)));
        EXPECT_EQ(rig.firmware->channel(5).level, code * 256);
    }
    EXPECT_EQ(rig.firmware->channel(4).level, 0);

    ASSERT_TRUE(rig.send(protocol::setDAC12ARequest(0x0ABC)));
    EXPECT_EQ(rig.firmware->auxLevel(), 0x0ABC);
    ASSERT_TRUE(rig.send(protocol::setDAC12ARequest(0x1FFF)));
    EXPECT_EQ(rig.firmware->auxLevel(), 0x0FFF);

    // The idle reading is the chain's at the present level (the fake reads the level's top half).
    ASSERT_TRUE(rig.send(protocol::setDACRequest(0x012345)));
    const auto adc = rig.send(protocol::getADC0Request());
    ASSERT_TRUE(adc);
    EXPECT_EQ(adc->size(), 4u);
    EXPECT_EQ(protocol::decodeADC0(*adc), 0x0123);
}

TEST(FirmwareConverters, RelaysAndRangesFollowTheirCommands) {
    Rig rig(8);
    const FrontEndState& fe = rig.firmware->frontEnd();
    EXPECT_FALSE(fe.cellConnected);
    rig.command(protocol::kToCell);
    EXPECT_TRUE(fe.cellConnected);
    rig.command(protocol::kToDummy);
    EXPECT_FALSE(fe.cellConnected);
    rig.command(protocol::kGalvanostatic);
    EXPECT_TRUE(fe.galvanostatic);
    rig.command(protocol::kPotentiostatic);
    EXPECT_FALSE(fe.galvanostatic);
    rig.command(protocol::kSwitchOn);
    EXPECT_TRUE(rig.firmware->auxSwitchOn());
    rig.command(protocol::kSwitchOff);
    EXPECT_FALSE(rig.firmware->auxSwitchOn());
    ASSERT_TRUE(rig.send(protocol::setCurrentRangeRequest(4)));
    EXPECT_EQ(fe.currentRange, 4);

    ASSERT_TRUE(rig.send(protocol::channelCommand(protocol::kChannelOn, 6)));
    ASSERT_TRUE(rig.send(protocol::channelCommand(protocol::kChannelInactive, 6)));
    ASSERT_TRUE(rig.send(protocol::setChannelRangeRequest(6, 3)));
    EXPECT_TRUE(rig.firmware->channel(6).on);
    EXPECT_FALSE(rig.firmware->channel(6).active);
    EXPECT_EQ(rig.firmware->channel(6).range, 3);
    ASSERT_TRUE(rig.send(protocol::channelCommand(protocol::kChannelOff, 6)));
    ASSERT_TRUE(rig.send(protocol::channelCommand(protocol::kChannelActive, 6)));
    EXPECT_FALSE(rig.firmware->channel(6).on);
    EXPECT_TRUE(rig.firmware->channel(6).active);
    EXPECT_FALSE(rig.firmware->channel(5).on);
}

// --- Expansion boards ---------------------------------------------------------------------------------

TEST(FirmwareExpansion, PowerCommandsSwitchTheBoosterOfBothBoardKinds) {
    using protocol::PowerCommand;
    struct Expect {
        PowerCommand command;
        bool boosterOn, shunt1A, galvanostatic, cellConnected, openCircuit;
    };
    // The same session on the relay board of models 9/10 and on the range unit of models 16/17.
    const Expect session[] = {
        {PowerCommand::EXOn, true, false, false, false, false},
        {PowerCommand::SetTo1A, true, true, false, false, false},
        {PowerCommand::GALmode, true, true, true, false, false},
        {PowerCommand::CellOn, true, true, true, true, false},
        {PowerCommand::SetTo10mA, true, false, true, true, false},
        {PowerCommand::POTmode, true, false, false, true, false},
        {PowerCommand::CellOff, true, false, false, false, false},
        {PowerCommand::EXOff, false, false, false, false, false},
    };
    for (const std::uint16_t model : {9, 16}) {
        Rig rig(model);
        std::uint8_t pwrState = 0;
        for (const Expect& e : session) {
            const protocol::PowerPlan plan = protocol::powerPlan(e.command, model, 0, pwrState);
            if (plan.pwrState) pwrState = *plan.pwrState;
            rig.runPlan(plan.steps);
            const FrontEndState& fe = rig.firmware->frontEnd();
            const int step = static_cast<int>(&e - session);
            EXPECT_EQ(fe.boosterOn, e.boosterOn) << model << " step " << step;
            EXPECT_EQ(fe.shunt1A, e.shunt1A) << model << " step " << step;
            EXPECT_EQ(fe.boosterGalvanostatic, e.galvanostatic) << model << " step " << step;
            EXPECT_EQ(rig.firmware->boosterCellConnected(), e.cellConnected) << model << " step " << step;
            EXPECT_EQ(fe.openCircuit, e.openCircuit) << model << " step " << step;
        }
    }
}

TEST(FirmwareExpansion, RangeUnitOpensTheCircuitUntilTheCellIsSwitchedAgain) {
    using protocol::PowerCommand;
    Rig rig(17);
    const auto run = [&](PowerCommand command) { rig.runPlan(protocol::powerPlan(command, 17, 0, 0).steps); };
    run(PowerCommand::CellOn);
    EXPECT_FALSE(rig.firmware->frontEnd().openCircuit);
    // As the E~t technique does: the cell switched on by the current-controlled start, then opened.
    run(PowerCommand::OpenCircuit);
    EXPECT_TRUE(rig.firmware->frontEnd().openCircuit);
    run(PowerCommand::CellOn);
    EXPECT_FALSE(rig.firmware->frontEnd().openCircuit);
    EXPECT_TRUE(rig.firmware->boosterCellConnected());
}

TEST(FirmwareExpansion, ExternalRangeFollowsTheRelaySequencesInAnyOrder) {
    Rig rig(16);
    std::uint8_t pwrState = 0;
    for (const std::uint8_t index : {3, 0, 5, 2, 1, 4, 2, 5, 3}) {
        const protocol::ExtRangePlan plan = protocol::extRangePlan(0, index, pwrState);
        ASSERT_TRUE(plan.valid);
        if (plan.pwrState) pwrState = *plan.pwrState;
        rig.runPlan(plan.steps);
        EXPECT_EQ(rig.firmware->frontEnd().extRange, index);
    }
    // Switching the booster's mode keeps the decade of the middle range.
    const protocol::PowerPlan gal = protocol::powerPlan(protocol::PowerCommand::GALmode, 16, 0, pwrState);
    rig.runPlan(gal.steps);
    EXPECT_EQ(rig.firmware->frontEnd().extRange, 3);
    EXPECT_TRUE(rig.firmware->frontEnd().boosterGalvanostatic);
}

TEST(FirmwareExpansion, BoardsAModelDoesNotHaveIgnoreTheirWrites) {
    Rig plain(5);
    plain.runPlan(protocol::powerPlan(protocol::PowerCommand::EXOn, 5, 0, 0).steps);
    plain.runPlan(protocol::powerPlan(protocol::PowerCommand::SetTo1A, 5, 0, 0).steps);
    EXPECT_FALSE(plain.firmware->frontEnd().boosterOn);
    EXPECT_FALSE(plain.firmware->frontEnd().shunt1A);

    Rig relayBoardOnly(9);
    relayBoardOnly.runPlan(protocol::extRangePlan(0, 5, 0).steps);
    EXPECT_EQ(relayBoardOnly.firmware->frontEnd().extRange, 0);
}

TEST(FirmwareExpansion, DisplayKeepsTheLastSixteenCharacters) {
    Rig rig(9);
    for (const char ch : std::string("  0.1234s  12.3uA!"))
        ASSERT_TRUE(rig.send(protocol::expansionWriteRequest(68, static_cast<std::uint8_t>(ch))));
    EXPECT_EQ(rig.firmware->displayText(), "0.1234s  12.3uA!");
}

// --- Polls --------------------------------------------------------------------------------------------

TEST(FirmwarePoll, NoDataWhileRunningThenTheWordsThenOneEndOfRun) {
    Rig rig;
    ASSERT_TRUE(rig.block(countingBlock(1, 1500)));  // 3000 readings 1, 2, 3, ...
    EXPECT_EQ(rig.poll(), kNoData) << "idle before any run";
    rig.command(protocol::kStartRun);
    EXPECT_EQ(rig.poll(), kNoData);
    rig.clock->advanceNs(3000 * kPeriodNs);

    std::vector<std::int16_t> words;
    // Each poll moves min(1024, length / 2) words.
    for (const std::uint32_t length : {2048u, 100u, 7u, 6u, 4096u}) {
        const std::vector<std::uint8_t> reply = rig.poll(length);
        EXPECT_EQ(reply.size(), std::min<std::size_t>(1024, length / 2) * 2) << length;
        const auto more = protocol::pollWords(reply);
        words.insert(words.end(), more.begin(), more.end());
    }
    protocol::PollReply last{};
    const auto rest = rig.drain(&last);
    words.insert(words.end(), rest.begin(), rest.end());
    EXPECT_EQ(last, protocol::PollReply::EndOfRun);
    ASSERT_EQ(words.size(), 3000u);
    for (std::size_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], static_cast<std::int16_t>(i + 1)) << i;
    EXPECT_EQ(rig.poll(), kNoData) << "the end of a run is told once";
    EXPECT_FALSE(rig.firmware->running());
}

TEST(FirmwarePoll, ADataReplyNeverReadsAsAMarker) {
    Rig rig;
    // Three readings of 0x55BD: as one 6-byte reply they would be the no-data marker.
    ASSERT_TRUE(rig.block(holdBlock(0x55BD << 16, 3)));
    rig.command(protocol::kStartRun);
    rig.clock->advanceNs(3 * kPeriodNs);
    const auto first = rig.poll();
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(protocol::classifyPollReply(first), protocol::PollReply::Data);
    EXPECT_EQ(rig.poll().size(), 2u);
    EXPECT_EQ(rig.poll(), kEnd);
}

TEST(FirmwarePoll, FullFifoStopsTheRunAndIsToldAfterItsWords) {
    Rig rig(configOf(5, 100, false));
    ASSERT_TRUE(rig.block(holdBlock(7 << 16, 1000)));
    rig.command(protocol::kStartRun);
    rig.clock->advanceNs(150 * kPeriodNs);
    protocol::PollReply last{};
    const auto words = rig.drain(&last);
    EXPECT_EQ(words.size(), 100u);
    EXPECT_EQ(last, protocol::PollReply::BufferFull);
    EXPECT_FALSE(rig.firmware->running());
    rig.clock->advanceNs(1000 * kPeriodNs);
    EXPECT_EQ(rig.poll(), kNoData) << "an overflowed run stays stopped and is told once";

    // A host that keeps up gets the whole run through the same FIFO.
    rig.command(protocol::kStartRun);
    std::size_t received = 0;
    for (int i = 0; i < 20; ++i) {
        rig.clock->advanceNs(50 * kPeriodNs);
        received += rig.drain(&last).size();
    }
    EXPECT_EQ(received, 1000u);
    EXPECT_EQ(last, protocol::PollReply::EndOfRun);
}

TEST(FirmwarePoll, StopEndsAnOpenEndedRunAfterItsLastWords) {
    Rig rig;
    ASSERT_TRUE(rig.block({1, 5 << 16, 0, 0, 65535, 1, timerWordFor(kPeriodUs), 65535, 1}));
    rig.command(protocol::kStartRun);
    rig.clock->advanceNs(100 * kPeriodNs);
    rig.command(protocol::kStopRun);
    rig.clock->advanceNs(100 * kPeriodNs);
    protocol::PollReply last{};
    EXPECT_EQ(rig.drain(&last).size(), 100u);
    EXPECT_EQ(last, protocol::PollReply::EndOfRun);
    // A stop with nothing running (every technique start sends one) tells no second end.
    rig.command(protocol::kStopRun);
    EXPECT_EQ(rig.poll(), kNoData);
}

// A block from level 0 on the 20 us timer.
protocol::WaveformBlock steps(std::uint8_t mode, std::int32_t stepA, std::int32_t stepB, std::uint16_t countA,
                              std::uint16_t countB, std::uint16_t cycles) {
    return {mode, 0, stepA, stepB, countA, countB, timerWordFor(kPeriodUs), cycles, 1};
}

// A clock that runs far ahead of the polls (a huge speed, or polls that stopped) fills the FIFO to half
// and holds the run there; each poll, with the clock far ahead again, lets the run go on where it stood.
// Words and cell calls (every period's level and interval, sampled or not) must be those of a run whose
// host kept up, and no poll may see the buffer-full reply.
struct YieldCase {
    const char* name;
    std::uint16_t model;
    std::uint32_t fifoWords;
    protocol::WaveformBlock block;
    std::size_t instantWords;  // the words of one sampling instant
    std::size_t runWords;
    std::uint32_t pollBytes = 2048;
};

class FirmwareYield : public ::testing::TestWithParam<YieldCase> {};

TEST_P(FirmwareYield, ClockFarAheadHoldsTheRunAtHalfTheFifoAndLosesNoPeriod) {
    const YieldCase& c = GetParam();
    const auto prepare = [&c](Rig& rig) {
        for (std::uint8_t channel = 0; c.model == 14 && channel < 8; ++channel) {
            ASSERT_TRUE(rig.send(protocol::channelCommand(protocol::kChannelOn, channel)));
        }
        ASSERT_TRUE(rig.block(c.block));
        rig.command(protocol::kStartRun);
    };

    // The reference: a FIFO that never yields, drained every 10 periods.
    Rig slow(configOf(c.model, 65536, false));
    prepare(slow);
    std::vector<std::int16_t> expected;
    protocol::PollReply last = protocol::PollReply::NoData;
    for (int i = 0; i < 100000 && last != protocol::PollReply::EndOfRun; ++i) {
        slow.clock->advanceNs(10 * kPeriodNs);
        const auto more = slow.drain(&last);
        expected.insert(expected.end(), more.begin(), more.end());
    }
    ASSERT_EQ(last, protocol::PollReply::EndOfRun);
    ASSERT_EQ(expected.size(), c.runWords);
    ASSERT_GT(c.runWords, 3u * c.fifoWords) << "the run must be held back several times";

    Rig rig(configOf(c.model, c.fifoWords));
    prepare(rig);
    const std::size_t half = c.fifoWords / 2;
    std::vector<std::int16_t> words;
    last = protocol::PollReply::Data;
    for (int round = 0;
         round < 1000 && (last == protocol::PollReply::Data || last == protocol::PollReply::NoData);
         ++round) {
        rig.clock->advanceSeconds(1e6);
        rig.firmware->catchUp();
        if (rig.firmware->running()) {
            // Held where no further instant may start, and at most one instant past half.
            const std::size_t fill = rig.firmware->fifoFill();
            EXPECT_TRUE(fill >= half || c.fifoWords - fill < c.instantWords) << round << ": " << fill;
            EXPECT_LT(fill, half + c.instantWords) << round;
        }
        const std::vector<std::uint8_t> reply = rig.poll(c.pollBytes);
        last = protocol::classifyPollReply(reply);
        const auto more = protocol::pollWords(reply);
        if (last == protocol::PollReply::Data) words.insert(words.end(), more.begin(), more.end());
    }
    EXPECT_EQ(last, protocol::PollReply::EndOfRun);
    EXPECT_EQ(words, expected);
    EXPECT_TRUE(rig.log->calls == slow.log->calls) << "the cell saw other periods";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FirmwareYield,
    ::testing::Values(
        // Pacing mode 1, a staircase: one word per period, the level one step up at every phase end.
        YieldCase{"SampleEveryPeriod", 5, 1000, steps(1, 1 << 16, 1 << 16, 1, 1, 2000), 1, 4000},
        // Pacing mode 3 with periods between the samples: those are held back with the rest.
        YieldCase{"SampleEachPhase", 5, 1000, steps(3, 1 << 16, -(1 << 15), 3, 2, 2000), 1, 4000},
        // All eight channels: 16 words an instant, stored whole.
        YieldCase{"EightChannels", 14, 1000, steps(3, 1 << 20, 1 << 20, 1, 1, 200), 16, 6400},
        // A FIFO of one instant and a bit, drained by short polls: below half but without room for a
        // whole instant, the instrument still waits.
        YieldCase{"EightChannelsInATinyFifo", 14, 20, steps(3, 1 << 20, 1 << 20, 1, 1, 5), 16, 160, 16}),
    [](const ::testing::TestParamInfo<YieldCase>& info) { return std::string(info.param.name); });

TEST(FirmwareYieldTime, HeldRunGoesOnWithoutMakingUpTheTimeItWaited) {
    Rig rig(5, 100);
    ASSERT_TRUE(rig.block(holdBlock(7 << 16, 1000)));
    rig.command(protocol::kStartRun);
    rig.clock->advanceNs(900 * kPeriodNs);
    protocol::PollReply last{};
    EXPECT_EQ(rig.drain(&last).size(), 50u);
    EXPECT_EQ(last, protocol::PollReply::NoData);
    // The 850 periods the FIFO held back are not owed: the next 10 periods bring 10 samples, not a burst.
    rig.clock->advanceNs(10 * kPeriodNs);
    EXPECT_EQ(rig.drain(&last).size(), 10u);
    EXPECT_EQ(rig.firmware->instantsThisRun(), 60u);
    EXPECT_TRUE(rig.firmware->running());
}

// --- Run control --------------------------------------------------------------------------------------

TEST(FirmwareRun, ProgramMemoryTakesThreeBlocksAndIsLockedWhileRunning) {
    Rig rig;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(rig.block(holdBlock(i << 16, 10)));
    EXPECT_FALSE(rig.block(holdBlock(0, 10))) << "a fourth block";
    rig.command(protocol::kStartRun);
    EXPECT_FALSE(rig.block(holdBlock(0, 10))) << "a block while running";
    rig.command(protocol::kPauseRun);
    EXPECT_FALSE(rig.block(holdBlock(0, 10))) << "a block while paused";
    rig.command(protocol::kStopRun);
    EXPECT_EQ(rig.firmware->blockCount(), 3u);

    // The first block after a run begins a new program.
    EXPECT_TRUE(rig.block(holdBlock(9 << 16, 2)));
    EXPECT_EQ(rig.firmware->blockCount(), 1u);
    rig.drain();
    rig.command(protocol::kStartRun);
    rig.clock->advanceNs(2 * kPeriodNs);
    EXPECT_EQ(rig.drain(), (std::vector<std::int16_t>{9, 9}));

    // Without new blocks a start plays the same program again.
    rig.command(protocol::kStartRun);
    rig.clock->advanceNs(2 * kPeriodNs);
    EXPECT_EQ(rig.drain(), (std::vector<std::int16_t>{9, 9}));
}

TEST(FirmwareRun, StartDiscardsTheLastRunsWordsAndKeepsTheCell) {
    Rig rig;
    ASSERT_TRUE(rig.block(holdBlock(3 << 16, 50)));
    rig.command(protocol::kStartRun);
    rig.clock->advanceNs(20 * kPeriodNs);
    rig.command(protocol::kStartRun);
    EXPECT_EQ(rig.poll(), kNoData);
    // The cell goes on from where the time before the start left it, as a real one does.
    EXPECT_EQ(rig.log->resets, 1) << "at power-up only";
    rig.clock->advanceNs(50 * kPeriodNs);
    EXPECT_EQ(rig.drain().size(), 50u);
}

TEST(FirmwareRun, PauseHoldsTheProgramClockAndSwitchOffDoesNot) {
    Rig rig;
    ASSERT_TRUE(rig.block(holdBlock(1 << 16, 1000)));
    rig.command(protocol::kStartRun);
    rig.clock->advanceNs(10 * kPeriodNs);
    rig.command(protocol::kPauseRun);
    EXPECT_TRUE(rig.firmware->paused());
    rig.clock->advanceNs(500 * kPeriodNs);
    EXPECT_EQ(rig.drain().size(), 10u);
    rig.command(protocol::kPauseRun);  // and on again
    rig.clock->advanceNs(5 * kPeriodNs);
    EXPECT_EQ(rig.drain().size(), 5u);
    // 195 is the auxiliary output (the high-voltage path switches it during runs).
    rig.command(protocol::kSwitchOff);
    rig.clock->advanceNs(5 * kPeriodNs);
    EXPECT_EQ(rig.drain().size(), 5u);
    EXPECT_TRUE(rig.firmware->running());
}

// Between sampling instants the cell lives on under what the instrument applies: before a start (the
// quiet time at the initial potential), in a pause and after the end, all of the clock's time.
TEST(FirmwareHold, TheCellIsHeldUnderTheConverterWheneverNoPeriodPlays) {
    Rig rig;
    const std::int32_t initial = 5 << 16, stepLevel = 3 << 16;
    ASSERT_TRUE(rig.send(protocol::setDACRequest(initial >> 8)));
    rig.command(protocol::kToCell);
    rig.clock->advanceNs(1'000'000'000);  // a quiet time of 1 s
    ASSERT_TRUE(rig.block(holdBlock(stepLevel, 50)));
    ASSERT_FALSE(rig.log->holds.empty());
    EXPECT_EQ(rig.log->holds.back().level, initial);
    EXPECT_TRUE(rig.log->holds.back().cellConnected);
    EXPECT_FALSE(rig.log->holds.back().channels) << "a single-channel instrument";
    EXPECT_NEAR(rig.log->heldSeconds(), 1.0, 1e-12);

    rig.log->holds.clear();
    rig.command(protocol::kStartRun);
    rig.clock->advanceNs(10 * kPeriodNs);
    rig.command(protocol::kPauseRun);
    rig.clock->advanceNs(7 * kPeriodNs);
    rig.command(protocol::kPauseRun);
    EXPECT_NEAR(rig.log->heldSeconds(), 7 * kPeriodNs * 1e-9, 1e-15) << "the pause";
    // The run ends 40 periods on; the 25 after it are a hold at the level it ended at.
    rig.clock->advanceNs(65 * kPeriodNs);
    EXPECT_EQ(rig.drain().size(), 50u);
    EXPECT_FALSE(rig.firmware->running());
    EXPECT_NEAR(rig.log->heldSeconds(), 32 * kPeriodNs * 1e-9, 1e-15);
    EXPECT_EQ(rig.log->holds.back().level, stepLevel);
    EXPECT_EQ(rig.log->calls.size(), 50u) << "no reading is taken in a hold";

    // Off the relay the hold says so (the cell rests, the dummy carries the current).
    rig.command(protocol::kToDummy);
    rig.clock->advanceNs(kPeriodNs);
    rig.poll();
    EXPECT_FALSE(rig.log->holds.back().cellConnected);
}

TEST(FirmwareHold, EightChannelsAreHeldUnderTheirOwnLevels) {
    Rig rig(8);
    rig.clock->advanceNs(kPeriodNs);
    rig.poll();
    ASSERT_FALSE(rig.log->holds.empty());
    EXPECT_TRUE(rig.log->holds.back().channels);
}

// A fresh solution is something done to the cell: the stirrer (on the auxiliary switch) brings the
// bulk back, and a configuration for tests renews it whenever the cell goes onto the relay.
TEST(FirmwareHold, TheStirrerOrAFreshConnectionRenewsTheSolution) {
    Rig plain;
    plain.command(protocol::kToCell);
    plain.command(protocol::kToDummy);
    EXPECT_EQ(plain.log->renewals, 0) << "the relay alone keeps the solution";
    plain.command(protocol::kSwitchOn);
    EXPECT_EQ(plain.log->renewals, 1);
    plain.clock->advanceNs(kPeriodNs);
    plain.poll();
    EXPECT_EQ(plain.log->renewals, 2) << "and keeps it stirred while it runs";
    plain.command(protocol::kSwitchOff);
    plain.clock->advanceNs(kPeriodNs);
    plain.poll();
    EXPECT_EQ(plain.log->renewals, 2);

    SimulatorConfig config = configOf(5, 65536);
    config.freshSolutionOnConnect = true;
    Rig fresh(config);
    fresh.command(protocol::kToDummy);
    EXPECT_EQ(fresh.log->renewals, 0);
    fresh.command(protocol::kToCell);
    EXPECT_EQ(fresh.log->renewals, 1);
}

// A cell set up between runs goes in with the first block of the next programme, so that it lives
// through that run's quiet time; a run in progress keeps its own.
TEST(FirmwareHold, ANewCellGoesInWithTheNextProgramme) {
    Rig rig;
    ASSERT_TRUE(rig.block(holdBlock(1 << 16, 10)));
    rig.command(protocol::kStartRun);
    auto next = std::make_shared<ChainLog>();
    rig.firmware->configureNextRun(std::make_unique<FakeChain>(next), 1.0, true);
    rig.clock->advanceNs(20 * kPeriodNs);
    EXPECT_EQ(rig.drain().size(), 10u);
    EXPECT_EQ(rig.log->calls.size(), 10u) << "the run kept its cell";
    rig.clock->advanceNs(kPeriodNs);
    rig.poll();
    EXPECT_TRUE(next->holds.empty()) << "not before the next programme";
    ASSERT_TRUE(rig.block(holdBlock(2 << 16, 10)));
    rig.clock->advanceNs(kPeriodNs);
    rig.poll();
    EXPECT_EQ(next->holds.size(), 1u);
    EXPECT_EQ(next->resets, 0) << "it comes in as it was made";
}

TEST(FirmwareRun, SamplesAreOwedByWholePeriodsWithoutLosingTime) {
    Rig rig;
    ASSERT_TRUE(rig.block(holdBlock(1 << 16, 1000)));
    rig.command(protocol::kStartRun);
    std::size_t total = 0;
    // 2.5 periods bring two samples; the half period left counts towards the third.
    for (const std::int64_t step : {kPeriodNs * 5 / 2, kPeriodNs / 2, kPeriodNs - 1, std::int64_t{1}}) {
        rig.clock->advanceNs(step);
        total += rig.drain().size();
        EXPECT_EQ(rig.firmware->instantsThisRun(), total);
    }
    EXPECT_EQ(total, 4u);
}

TEST(FirmwareRun, ProgramWithoutTimeEndsAtOnce) {
    Rig rig;
    ASSERT_TRUE(rig.block(holdBlock(1 << 16, 0)));  // no points
    ASSERT_TRUE(
        rig.block({1, 2 << 16, 1 << 16, 1 << 16, 0, 0, timerWordFor(20), 3, 1}));  // points of no time
    rig.command(protocol::kStartRun);
    EXPECT_FALSE(rig.firmware->running());
    EXPECT_EQ(rig.poll(), kEnd);
    EXPECT_EQ(rig.firmware->level(), (2 + 6) << 16) << "the level still steps through the points";
    EXPECT_TRUE(rig.log->calls.empty());
}

// --- Eight channels -----------------------------------------------------------------------------------

TEST(FirmwareChannels, EachInstantTagsTheWordOfEveryChannelThatIsOn) {
    Rig rig(8);
    for (const std::uint8_t c : {6, 1, 3})
        ASSERT_TRUE(rig.send(protocol::channelCommand(protocol::kChannelOn, c)));
    // Channel 3 is held at its own converter's level; the others follow the waveform.
    ASSERT_TRUE(rig.send(protocol::setChannelDACRequest(3, 0x200000)));
    ASSERT_TRUE(rig.send(protocol::channelCommand(protocol::kChannelInactive, 3)));
    ASSERT_TRUE(rig.send(protocol::setChannelRangeRequest(6, 4)));
    const std::int32_t level = 0x100000 * 256;
    ASSERT_TRUE(rig.block(holdBlock(level, 2)));
    rig.command(protocol::kStartRun);
    rig.clock->advanceNs(2 * kPeriodNs);
    protocol::PollReply last{};
    const auto words = rig.drain(&last);
    EXPECT_EQ(last, protocol::PollReply::EndOfRun);

    const std::int16_t follow = static_cast<std::int16_t>(level >> 20);
    const std::int16_t held = static_cast<std::int16_t>((0x200000 * 256) >> 20);
    const std::vector<std::int16_t> instant{0x0100, static_cast<std::int16_t>(1000 + follow),
                                            0x0300, static_cast<std::int16_t>(3000 + held),
                                            0x0600, static_cast<std::int16_t>(6000 + follow)};
    std::vector<std::int16_t> expected = instant;
    expected.insert(expected.end(), instant.begin(), instant.end());
    EXPECT_EQ(words, expected);
    // The program's reading of the pairs: an odd sample is a tag whose high byte names the channel.
    for (std::size_t n = 1; n <= words.size(); n += 2) EXPECT_EQ(words[n - 1] / 256, words[n] / 1000);
    ASSERT_EQ(rig.log->calls.size(), 6u);
    EXPECT_EQ(rig.log->calls[2].range, 4);
    for (const ChainCall& call : rig.log->calls)
        EXPECT_NE(call.channel, -1) << "the main channel is not sampled";
}

TEST(FirmwareChannels, FullFifoCountsWholeInstants) {
    Rig rig(configOf(14, 20, false));
    for (std::uint8_t c = 0; c < 8; ++c)
        ASSERT_TRUE(rig.send(protocol::channelCommand(protocol::kChannelOn, c)));
    ASSERT_TRUE(rig.block(holdBlock(0, 10)));
    rig.command(protocol::kStartRun);
    rig.clock->advanceNs(2 * kPeriodNs);
    protocol::PollReply last{};
    EXPECT_EQ(rig.drain(&last).size(), 16u) << "one instant of 16 words fits, the second does not";
    EXPECT_EQ(last, protocol::PollReply::BufferFull);
}

}  // namespace
}  // namespace halvex::sim

namespace halvex::sim {
namespace {

TEST(FirmwareAccessories, TheStirrerFollowsTheSwitchOnModel15AndTogglesOnEachPulseOnModel13) {
    struct Case {
        std::uint16_t model;
        std::vector<protocol::Code> commands;
        std::vector<bool> stirring;  // after each command
    };
    using protocol::kSwitchOff;
    using protocol::kSwitchOn;
    const Case cases[] = {
        {15, {kSwitchOn, kSwitchOn, kSwitchOff, kSwitchOff}, {true, true, false, false}},
        {13, {kSwitchOn, kSwitchOff, kSwitchOn, kSwitchOff}, {true, true, false, false}},
        {13, {kSwitchOn, kSwitchOn, kSwitchOff}, {true, true, true}},  // no second pulse without an off
        {5, {kSwitchOn, kSwitchOff}, {false, false}},                  // no stirrer on this model
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Rig rig(c.model);
        for (std::size_t i = 0; i < c.commands.size(); ++i) {
            rig.command(c.commands[i]);
            EXPECT_EQ(rig.firmware->stirring(), c.stirring[i]) << i;
            EXPECT_EQ(rig.firmware->frontEnd().stirring, c.stirring[i]) << i;
        }
    }
}

TEST(FirmwareAccessories, TheStirrerModelsHoldTheirStirredLayerInsteadOfRenewingTheSolution) {
    Rig rig(15);
    rig.command(protocol::kSwitchOn);
    rig.clock->advanceNs(kPeriodNs);
    rig.poll();
    EXPECT_EQ(rig.log->renewals, 0);
    EXPECT_TRUE(rig.firmware->frontEnd().stirring);
}

TEST(FirmwareAccessories, TheAuxiliaryConverterReadsBackInVolts) {
    Rig rig(7);
    ASSERT_TRUE(rig.send(protocol::setDAC12ARequest(*protocol::dac12ACode(2.358, 5.0))));
    EXPECT_NEAR(rig.firmware->auxiliaryVolts(), 2.358, 5.0 / 8192);
}

}  // namespace
}  // namespace halvex::sim

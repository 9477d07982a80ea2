// The command set of Tuqor against the recording transport: the bytes that actually leave the program,
// the component fields the commands update, their results on failed transfers, and their log lines.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "instrument/usb_thread.h"
#include "platform/services/log_sink.h"
#include "platform/services/messages.h"
#include "platform/usb/fake_transport.h"

namespace halvex {
namespace {

using protocol::ExpansionSequence;
using protocol::ExpansionStep;
using Bytes = std::vector<std::uint8_t>;

// Turns a table row into the transport's setup type, so whole requests can be compared at once.
// Byte 1 is the request code, bytes 2 and 3 the low and high value, and byte 4 the low index.
usb::SetupBytes setupOf(std::array<std::uint8_t, 6> s) { return {s[0], s[1], s[2], s[3], s[4], s[5]}; }

// Each test gets an opened component on a transport that records what is sent and plays back
// scripted replies. The transport is shared, so a test can script it and read its record while the
// component uses it.
class CommandsTest : public ::testing::Test {
protected:
    // The order matters: the instrument must be present before init can open it, and the recording
    // hooks, log sink and idle sampler are in place before init as well. The relay pauses are
    // noted down instead of waited out, so the tests do not sleep. The responder for expansion
    // writes succeeds with an empty reply, which is why such writes are logged as 0 bytes.
    void SetUp() override {
        fake->setPresent(true);
        uqor = std::make_unique<Tuqor>(fake);
        uqor->Timer2->stop();
        uqor->setLogSink(&log);
        log.setEnabled(true);
        // The relay pauses and the expansion writes land in one list, in the order they happened.
        uqor->relayWait = [this](int ms) { relaySteps.push_back(ExpansionStep::wait(ms)); };
        fake->setResponder(protocol::kExpansionWrite, [this](const usb::SetupBytes& s, std::span<const std::uint8_t>) {
            relaySteps.push_back(ExpansionStep::write(s.valueLow, s.valueHigh));
            return usb::FakeTransport::Reply{};
        });
        // The commands alone: the sampler StartEXP resumes is one that never polls (the bulk sampler's
        // idle body), so no poll of another thread joins the transfers and log lines looked at here.
        uqor->USBRead = std::make_unique<TBulk>(*uqor);
        ASSERT_TRUE(uqor->init()) << "the fake instrument could not be opened";
        // Chosen for easy arithmetic and set after init, so that each test starts from them. The
        // element of rangeRes at index i is 10^(i + 2), so a gain in a test tells by its power of
        // ten which resistor was used.
        uqor->vref = 2.5;
        uqor->codesPerMV = 838;
        uqor->ocrReference = 0.075;
        uqor->rangeRes = {1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};
    }

    // The one request a command sent.
    usb::RecordedTransfer onlyTransfer() {
        // When nothing was sent the expectation fails and an empty record is returned, so the test
        // can go on to its other checks without reading from an empty list. When more than one was
        // sent, the first is returned.
        const auto sent = fake->transfers();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? usb::RecordedTransfer{} : sent.front();
    }

    // For tests in which the order of the requests matters and not their contents.
    std::vector<std::uint8_t> requestCodes() const {
        std::vector<std::uint8_t> codes;
        for (const auto& t : fake->transfers()) codes.push_back(t.setup.request);
        return codes;
    }

    // Records the messages that the component would show to the user, so a test can also check
    // that none appeared.
    ScopedRecordingServices services;
    // Declared before uqor and so destroyed after it: the component holds a plain pointer to this
    // sink.
    LogSink log;
    std::shared_ptr<usb::FakeTransport> fake = std::make_shared<usb::FakeTransport>();
    std::unique_ptr<Tuqor> uqor;
    // Writes and pauses of the relay sequences together. Nothing empties it between the cases of
    // one test, so a test that runs several sequences clears it itself.
    ExpansionSequence relaySteps;
};

// run gives 0 when the command behaved as expected. Commands whose success value is another number
// are mapped to 0 inside their lambda. length is the size of the transfer that was asked for, not
// of the reply.
struct CommandCase {
    const char* name;
    std::function<int(Tuqor&)> run;
    std::array<std::uint8_t, 6> setup;
    std::uint16_t length;
};

// No reply is scripted for most of these requests, so the fake answers with no bytes and success.
// The reading commands then decode 0, which also fits the common expectation.
TEST_F(CommandsTest, EachCommandSendsItsRequest) {
    // vref 2.5 V, 838 codes per mV, offset reference 0.075 V.
    const double code123456 = 0x123456 * 2.5 / 8388608.0;  // volts that give the level code 0x123456
    // A 24-bit level travels as middle, high and low byte. setDAC(1.0) is 1000 mV x 838 = 838000,
    // divided by 256 is 3273.4, cut to 3273 = 0x000CC9, sent as 0C 00 C9. setOCR sends the
    // reference minus the level, so asking for 0.075 - code123456 puts 0x123456 on the wire.
    // setDAC12A sends the low byte first and then the top four bits with 0xC0 added: 0x666 gives
    // 66 C6. setchannelrange(3, 5) puts the range before the channel.
    const CommandCase cases[] = {
        {"USBCMD", [](Tuqor& u) { return u.USBCMD(0xB6); }, {0xC0, 0xB6, 0, 0, 0, 0}, 2048},
        {"USBCMD2", [](Tuqor& u) { return u.USBCMD2(200, 7); }, {0xC0, 200, 7, 0, 0, 0}, 2048},
        {"USBCMD3", [](Tuqor& u) { return u.USBCMD3(208, 0x40, 0xFD); }, {0xC0, 208, 0x40, 0xFD, 0, 0}, 2048},
        {"getADC0", [](Tuqor& u) { return u.getADC0() < 0; }, {0xC0, 179, 0, 0, 0, 0}, 4},
        {"setDAC 1 V", [](Tuqor& u) { return u.setDAC(1.0); }, {0xC0, 180, 0x0C, 0x00, 0xC9, 0}, 7},
        // -3273 as 24-bit two's complement 0xFFF337.
        {"setDAC -1 V", [](Tuqor& u) { return u.setDAC(-1.0); }, {0xC0, 180, 0xF3, 0xFF, 0x37, 0}, 7},
        {"setcurrentrange", [](Tuqor& u) { return u.setcurrentrange(3); }, {0xC0, 181, 3, 0, 0, 0}, 4},
        {"settocell", [](Tuqor& u) { return u.settocell(); }, {0xC0, 182, 0, 0, 0, 0}, 2048},
        {"settodummy", [](Tuqor& u) { return u.settodummy(); }, {0xC0, 183, 0, 0, 0, 0}, 2048},
        {"StartEXP", [](Tuqor& u) { return u.StartEXP(); }, {0xC0, 184, 0, 0, 0, 0}, 2048},
        {"StopEXP", [](Tuqor& u) { return u.StopEXP(); }, {0xC0, 185, 0, 0, 0, 0}, 2048},
        {"PauseEXP", [](Tuqor& u) { return u.PauseEXP(); }, {0xC0, 186, 0, 0, 0, 0}, 2048},
        {"ADC", [](Tuqor& u) { Bytes b(2048); return u.ADC(b.data(), 2048) == 1 ? 0 : 1; }, {0xC0, 189, 0, 0, 0, 0}, 2048},
        {"Suspend", [](Tuqor& u) { return u.Suspend(); }, {0xC0, 195, 0, 0, 0, 0}, 2048},
        // 0.5 x 4 / 2.5 x 2048 = 1638.4 -> 0x666.
        {"setDAC12A", [](Tuqor& u) { return u.setDAC12A(0.5); }, {0xC0, 196, 0x66, 0xC6, 0, 0}, 7},
        {"setOCR", [=](Tuqor& u) { return u.setOCR(0.075 - code123456); }, {0xC0, 197, 0x34, 0x12, 0x56, 0}, 7},
        {"GetPt", [](Tuqor& u) { return static_cast<int>(u.GetPt()); }, {0xC0, 197, 0, 0, 0, 0}, 4},
        {"getserial", [](Tuqor& u) { return static_cast<int>(u.getserial()); }, {0xC0, 198, 0, 0, 0, 0}, 4},
        {"setchannelDAC", [=](Tuqor& u) { return u.setchannelDAC(3, code123456); }, {0xC0, 199, 0x34, 0x12, 0x56, 3}, 7},
        {"SetChannelOn", [](Tuqor& u) { return u.SetChannelOn(5); }, {0xC0, 200, 5, 0, 0, 0}, 2048},
        {"SetChannelOff", [](Tuqor& u) { return u.SetChannelOff(6); }, {0xC0, 201, 6, 0, 0, 0}, 2048},
        {"SetChannelActive", [](Tuqor& u) { return u.SetChannelActive(1); }, {0xC0, 202, 1, 0, 0, 0}, 2048},
        {"SetChannelInActive", [](Tuqor& u) { return u.SetChannelInActive(7); }, {0xC0, 203, 7, 0, 0, 0}, 2048},
        {"setchannelrange", [](Tuqor& u) { return u.setchannelrange(3, 5); }, {0xC0, 204, 5, 3, 0, 0}, 8},
        {"expansionWrite", [](Tuqor& u) { return u.expansionWrite(0x40, 0xFD); }, {0xC0, 208, 0x40, 0xFD, 0, 0}, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // onlyTransfer counts everything recorded, so the requests of the previous case must go
        // first.
        fake->clearTransfers();
        EXPECT_EQ(c.run(*uqor), 0);
        const usb::RecordedTransfer sent = onlyTransfer();
        EXPECT_EQ(sent.setup, setupOf(c.setup));
        EXPECT_EQ(sent.length, c.length);
        EXPECT_TRUE(sent.ok);
    }
    EXPECT_TRUE(services.messages.shown.empty());
}

// On another product the two mode commands return 0 without sending anything, so a caller cannot
// tell a skipped command from one that was sent.
TEST_F(CommandsTest, ModeCommandsOnlyForProduct4099) {
    uqor->setProductId(4098);
    EXPECT_EQ(uqor->setPOTMode(), 0);
    EXPECT_EQ(uqor->setGALMode(), 0);
    EXPECT_TRUE(fake->transfers().empty());

    uqor->setProductId(4099);
    EXPECT_EQ(uqor->setPOTMode(), 0);
    EXPECT_EQ(uqor->setGALMode(), 0);
    const auto sent = fake->transfers();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].setup, setupOf({0xC0, 192, 0, 0, 0, 0}));
    EXPECT_EQ(sent[1].setup, setupOf({0xC0, 193, 0, 0, 0, 0}));
    EXPECT_EQ(sent[0].length, 2048);
}

// On models 9 and 10 a request for the auxiliary output goes out before the one for the cell, in
// both directions: 194 then 182 to switch to the cell, 195 then 183 to leave it. The lists are
// compared in order, so swapping the two would fail.
TEST_F(CommandsTest, PowerExpansionModelsSwitchTheAuxiliaryOutputWithTheCell) {
    const struct {
        std::uint16_t model;
        std::vector<std::uint8_t> toCell, toDummy;
    } cases[] = {
        {9, {194, 182}, {195, 183}},
        {10, {194, 182}, {195, 183}},
        {1, {182}, {183}},
        {16, {182}, {183}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        uqor->model = c.model;
        fake->clearTransfers();
        EXPECT_EQ(uqor->settocell(), 0);
        EXPECT_EQ(requestCodes(), c.toCell);
        fake->clearTransfers();
        EXPECT_EQ(uqor->settodummy(), 0);
        EXPECT_EQ(requestCodes(), c.toDummy);
    }
}

// Replies are little-endian: 34 12 is 0x1234, and 78 56 34 12 is 0x12345678 = 305419896. The
// converter reading is signed, so FF FF is -1 and gives -2.5 / 32768 V, about -76 microvolts.
// GetPt uses three bytes and ignores the fourth.
TEST_F(CommandsTest, ReadingCommandsDecodeTheirReplies) {
    fake->queueReply(protocol::kGetADC, {{0x34, 0x12}});
    EXPECT_EQ(uqor->getADC0(), 0x1234);
    fake->queueReply(protocol::kGetADC, {{0xFF, 0xFF}});
    EXPECT_DOUBLE_EQ(uqor->getADC(), -1 * 2.5 / 32768);
    fake->queueReply(protocol::kGetSerial, {{0x78, 0x56, 0x34, 0x12}});
    EXPECT_EQ(uqor->getserial(), 305419896u);
    fake->queueReply(protocol::kOffsetDAC, {{0x01, 0x02, 0x03, 0x04}});
    EXPECT_EQ(uqor->GetPt(), 0x030201u);
    // A short reply: the bytes that did not come read as zero.
    fake->queueReply(protocol::kGetSerial, {{0x78}});
    EXPECT_EQ(uqor->getserial(), 0x78u);
}

// The true in a reply marks the transfer as failed. Bytes that came with it are thrown away, so
// the serial is 0 and not 0x12345678, and no log line is written.
TEST_F(CommandsTest, ReadingCommandsGiveTheirFailureValue) {
    fake->queueReply(protocol::kGetADC, {{}, true});
    EXPECT_EQ(uqor->getADC0(), -1);
    fake->queueReply(protocol::kGetSerial, {{0x78, 0x56, 0x34, 0x12}, true});
    EXPECT_EQ(uqor->getserial(), 0u);
    fake->queueReply(protocol::kOffsetDAC, {{0x01, 0x02, 0x03}, true});
    EXPECT_EQ(uqor->GetPt(), 0u);
    EXPECT_TRUE(log.take().empty());
}

TEST_F(CommandsTest, AdcPollResultAndBuffer) {
    // Result 2 needs both a length of exactly six and 0xBD as the first byte. Six bytes that begin
    // with 0x10 are data, and so are seven that begin with 0xBD. The second byte makes no
    // difference: 0x55 and 0xAA both give 2.
    const struct {
        const char* name;
        Bytes reply;
        int result;
    } cases[] = {
        {"no data", {0xBD, 0x55, 1, 2, 3, 4}, 2},
        {"buffer full", {0xBD, 0xAA, 0, 0, 0, 0}, 2},
        {"six data bytes", {0x10, 0x55, 1, 2, 3, 4}, 1},
        {"end of run", {1, 2, 3, 4, 5}, 1},
        {"seven bytes", {0xBD, 0x55, 1, 2, 3, 4, 5}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->queueReply(protocol::kSamplePoll, {c.reply});
        // The filler 0xEE shows how far the poll wrote: the reply at the front and nothing behind
        // it.
        Bytes buffer(16, 0xEE);
        EXPECT_EQ(uqor->ADC(buffer.data(), 16), c.result);
        EXPECT_TRUE(std::equal(c.reply.begin(), c.reply.end(), buffer.begin()));
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<long>(c.reply.size()), buffer.end(),
                                [](std::uint8_t b) { return b == 0xEE; }));
    }
    fake->queueReply(protocol::kSamplePoll, {{0xBD, 0x55}, true});
    Bytes buffer(16, 0xEE);
    EXPECT_EQ(uqor->ADC(buffer.data(), 16), -1);
    // A failed poll returns -1 and leaves the caller's buffer as it was.
    EXPECT_EQ(buffer, Bytes(16, 0xEE));
}

// The product decides what a range index means. Index 8 on product 4099 gives 100 times
// rangeRes[3], while index 2 on product 4098 gives minus rangeRes[2], that is -10^4.
TEST_F(CommandsTest, CurrentRangeSetsGainBeforeAndRangeAfterTheTransfer) {
    uqor->setProductId(4099);
    EXPECT_EQ(uqor->setcurrentrange(8), 0);
    EXPECT_DOUBLE_EQ(uqor->rangeGain, 100 * 1e5);
    EXPECT_EQ(uqor->currentRange, 8);

    // Product 4098 has no range 8: the gain stays, the request still goes out.
    uqor->setProductId(4098);
    // A marker that no resistor gives, so the check below shows that the gain was left alone and
    // not computed again to the same value.
    uqor->rangeGain = 123.0;
    fake->clearTransfers();
    EXPECT_EQ(uqor->setcurrentrange(8), 0);
    EXPECT_DOUBLE_EQ(uqor->rangeGain, 123.0);
    EXPECT_EQ(onlyTransfer().setup.valueLow, 8);
    EXPECT_EQ(uqor->currentRange, 8);

    // A failed request: the gain already follows the index, the range does not.
    uqor->currentRange = 1;
    fake->queueReply(protocol::kSetCurrentRange, {{}, true});
    EXPECT_NE(uqor->setcurrentrange(2), 0);
    EXPECT_DOUBLE_EQ(uqor->rangeGain, -1e4);
    EXPECT_EQ(uqor->currentRange, 1);
}

// setchannelrange(2, 1) gives channel 2 the gain -rangeRes[1] = -10^3 and leaves its neighbours at
// the marker 7. currentRange follows too, although it is one field for the whole component and not
// one for each channel.
TEST_F(CommandsTest, ChannelRangeSetsThatChannelsGain) {
    uqor->setProductId(4352);
    uqor->channelGain.fill(7.0);
    EXPECT_EQ(uqor->setchannelrange(2, 1), 0);
    EXPECT_DOUBLE_EQ(uqor->channelGain[2], -1e3);
    EXPECT_DOUBLE_EQ(uqor->channelGain[1], 7.0);
    EXPECT_DOUBLE_EQ(uqor->channelGain[3], 7.0);
    EXPECT_EQ(uqor->currentRange, 1);

    // The same rule as for setcurrentrange: the gain of channel 7 is already that of range 4,
    // -10^6, while currentRange keeps the 1 of the last request that succeeded.
    fake->queueReply(protocol::kChannelRange, {{}, true});
    EXPECT_NE(uqor->setchannelrange(7, 4), 0);
    EXPECT_DOUBLE_EQ(uqor->channelGain[7], -1e6);
    EXPECT_EQ(uqor->currentRange, 1);

    // A channel the instrument does not have changes no gain.
    const auto before = uqor->channelGain;
    // The command still returns 0 for this channel, so the result does not tell that no gain was
    // stored.
    EXPECT_EQ(uqor->setchannelrange(9, 0), 0);
    EXPECT_EQ(uqor->channelGain, before);

    // Outside the multi-channel products the gains stay.
    uqor->setProductId(4098);
    // Range 0 would give -10^2. The -10^3 set earlier in this test is still there, so the gain was
    // not touched.
    EXPECT_EQ(uqor->setchannelrange(2, 0), 0);
    EXPECT_DOUBLE_EQ(uqor->channelGain[2], -1e3);
}

TEST_F(CommandsTest, RunningFromStartUntilStop) {
    EXPECT_FALSE(uqor->running);
    EXPECT_EQ(uqor->StartEXP(), 0);
    EXPECT_TRUE(uqor->running);
    // Starting a run hands the open device to the sampler, which needs the handle for its own
    // transfers.
    EXPECT_EQ(uqor->USBRead->deviceHandle.load(), uqor->deviceHandle);
    EXPECT_EQ(uqor->StopEXP(), 0);
    EXPECT_FALSE(uqor->running);

    // A failed stop still leaves the component idle: nothing more is asked of that run.
    uqor->StartEXP();
    // The queued reply answers the next stop request and no later one, so this failure touches
    // nothing else.
    fake->queueReply(protocol::kStopRun, {{}, true});
    EXPECT_NE(uqor->StopEXP(), 0);
    EXPECT_FALSE(uqor->running);
}

TEST_F(CommandsTest, FailedTransfersAreNonzeroAndLeaveNoLogLines) {
    const std::function<int(Tuqor&)> commands[] = {
        [](Tuqor& u) { return u.USBCMD(0xB6); },           [](Tuqor& u) { return u.setDAC(0.1); },
        [](Tuqor& u) { return u.settocell(); },            [](Tuqor& u) { return u.PauseEXP(); },
        [](Tuqor& u) { return u.setDAC12A(1); },           [](Tuqor& u) { return u.setOCR(0.01); },
        [](Tuqor& u) { return u.setchannelDAC(1, 0.2); }, [](Tuqor& u) { return u.SetChannelOn(1); },
        [](Tuqor& u) { return u.expansionWrite(1, 2); },
    };
    // The instrument refuses every request.
    for (int code = 0; code < 256; ++code)
        fake->setResponder(static_cast<std::uint8_t>(code), [](const usb::SetupBytes&, std::span<const std::uint8_t>) {
            // An empty reply marked as failed. The loop covers all 256 request codes, so it also
            // replaces the fixture's responder for expansion writes, and none of the commands
            // below can find a code that still works.
            return usb::FakeTransport::Reply{{}, true};
        });
    // The fake records failed transfers as well. A nonempty record shows that the result came from
    // the transport and not from a refusal before sending, which is the subject of the next test.
    for (const auto& run : commands) {
        fake->clearTransfers();
        EXPECT_NE(run(*uqor), 0);
        EXPECT_FALSE(fake->transfers().empty());
    }
    EXPECT_TRUE(log.take().empty());
    EXPECT_TRUE(services.messages.shown.empty());
}

// A level that is not finite has no converter code. kRefused is returned before any transfer, so
// the instrument keeps the level it had.
TEST_F(CommandsTest, LevelsWithoutACodeAreRefusedAndNothingIsSent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(uqor->setDAC(nan), Tuqor::kRefused);
    EXPECT_EQ(uqor->setOCR(inf), Tuqor::kRefused);
    EXPECT_EQ(uqor->setchannelDAC(0, nan), Tuqor::kRefused);
    EXPECT_EQ(uqor->setDAC12A(-inf), Tuqor::kRefused);
    // These two commands divide by vref, so a vref of 0 gives an infinite quotient and no code.
    // setDAC is not repeated here because it scales with codesPerMV instead.
    uqor->vref = 0;  // no calibration loaded
    EXPECT_EQ(uqor->setchannelDAC(0, 0.1), Tuqor::kRefused);
    EXPECT_EQ(uqor->setDAC12A(0.1), Tuqor::kRefused);
    EXPECT_TRUE(fake->transfers().empty());
    EXPECT_TRUE(services.messages.shown.empty());
}

TEST_F(CommandsTest, NegativePotentialsKeepTheirSign) {
    // -0.25 mV at 1024 codes per mV is converter code -1; it must not arrive as +255.
    uqor->codesPerMV = 1 << 10;
    // One converter step is 256 of these codes, which is 0.25 mV at 1024 codes per mV.
    ASSERT_EQ(uqor->setDAC(-0.00025), 0);  // -0.25 mV x 1024 = -256 codes -> -1
    // 63.75 mV x 1024 = 65280, and 65280 / 256 = 255.
    ASSERT_EQ(uqor->setDAC(0.25 * 255 / 1000.0), 0);  // +255
    const auto sent = fake->transfers();
    ASSERT_EQ(sent.size(), 2u);
    // -1 is FF FF FF and 255 is 00 00 FF. Their low bytes are equal, so the two requests differ in
    // the upper bytes alone, and those carry the sign.
    EXPECT_NE(sent[0].setup, sent[1].setup);
    EXPECT_EQ(protocol::decodeLevelCode24({sent[0].setup.valueLow, sent[0].setup.valueHigh, sent[0].setup.indexLow}), -1);
    EXPECT_EQ(protocol::decodeLevelCode24({sent[1].setup.valueLow, sent[1].setup.valueHigh, sent[1].setup.indexLow}), 255);
}

TEST_F(CommandsTest, LogLinesPerCommand) {
    // Three forms of the first line occur: with the request number, with "IV." for the two range
    // commands, and with the count alone. The second line has the received bytes in hex, each
    // followed by a blank. A reply without bytes still gives this second line, as an empty one,
    // while getADC0, GetPt and getserial write no second line at all. The count is that of the
    // bytes received, so ADC logs 6 and not the 2048 asked for.
    const struct {
        const char* name;
        std::uint8_t request;
        Bytes reply;
        std::function<void(Tuqor&)> run;
        std::vector<std::string> lines;
    } cases[] = {
        {"USBCMD3", 208, {0xAB, 0x01}, [](Tuqor& u) { u.USBCMD3(208, 1, 2); },
         {"USB Command: 208 Transferred 2 bytes", "AB 01 "}},
        {"USBCMD", 184, {}, [](Tuqor& u) { u.USBCMD(184); }, {"USB Command: 184 Transferred 0 bytes", ""}},
        {"StartEXP", 184, {0x00}, [](Tuqor& u) { u.StartEXP(); }, {"USB Command: 184 Transferred 1 bytes", "00 "}},
        {"settocell", 182, {0x0F, 0xA0, 0x05}, [](Tuqor& u) { u.settocell(); }, {"Transferred 3 bytes", "0F A0 05 "}},
        {"StopEXP", 185, {}, [](Tuqor& u) { u.StopEXP(); }, {"Transferred 0 bytes", ""}},
        {"setcurrentrange", 181, {0x01, 0x02, 0x03, 0x04}, [](Tuqor& u) { u.setcurrentrange(1); },
         {"USB Command: IV.  Transferred 4 bytes", "01 02 03 04 "}},
        {"setchannelrange", 204, {0x09}, [](Tuqor& u) { u.setchannelrange(0, 1); },
         {"USB Command: IV.  Transferred 1 bytes", "09 "}},
        {"setDAC", 180, {0xBD, 0x00}, [](Tuqor& u) { u.setDAC(0.5); }, {"Transferred 2 bytes", "BD 00 "}},
        {"getADC0 has no hex line", 179, {0x34, 0x12}, [](Tuqor& u) { u.getADC0(); }, {"Transferred 2 bytes"}},
        {"GetPt has no hex line", 197, {1, 2, 3}, [](Tuqor& u) { u.GetPt(); }, {"Transferred 3 bytes"}},
        {"getserial has no hex line", 198, {1, 2, 3, 4}, [](Tuqor& u) { u.getserial(); }, {"Transferred 4 bytes"}},
        {"ADC", 189, {0xBD, 0x55, 0, 0, 0, 0}, [](Tuqor& u) { Bytes b(2048); u.ADC(b.data(), 2048); },
         {"Transferred 6 bytes", "BD 55 00 00 00 00 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // take() empties the sink, so lines from opening the device or from the case before do not
        // count here.
        log.take();
        fake->queueReply(c.request, {c.reply});
        c.run(*uqor);
        EXPECT_EQ(log.take(), c.lines);
    }
}

// Switching the log off, or having no sink at all, must not change what is sent: the three
// requests still go out.
TEST_F(CommandsTest, NoLogLinesWhileThePaneIsHidden) {
    log.setEnabled(false);
    uqor->USBCMD(184);
    uqor->setcurrentrange(1);
    uqor->setLogSink(nullptr);
    uqor->USBCMD(184);
    // Enabled again before the look, so that lines merely held back while the sink was off would
    // show up.
    log.setEnabled(true);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(fake->transfers().size(), 3u);
}

TEST_F(CommandsTest, WithoutAnInstrumentCommandsShowTheDeviceErrorAndSendNothing) {
    fake->setPresent(false);
    ASSERT_FALSE(uqor->init());
    // Opening may already have used the transport. The check at the end is about the commands
    // alone.
    fake->clearTransfers();
    const std::function<int(Tuqor&)> commands[] = {
        [](Tuqor& u) { return u.USBCMD(184); },        [](Tuqor& u) { return u.setDAC(0.1); },
        [](Tuqor& u) { return u.setcurrentrange(0); }, [](Tuqor& u) { return u.StartEXP(); },
        [](Tuqor& u) { return u.getADC0(); },          [](Tuqor& u) { return u.SetChannelOff(0); },
    };
    for (const auto& run : commands) {
        // The expectation is exactly one message per command, so those of the previous command are
        // dropped first.
        services.messages.shown.clear();
        EXPECT_NE(run(*uqor), 0);
        EXPECT_EQ(services.messages.texts(), std::vector<std::string>{Tuqor::kDeviceError});
    }
    services.messages.shown.clear();
    // Kept out of the loop because its failure value is 0, which the check for a nonzero result
    // would reject.
    EXPECT_EQ(uqor->getserial(), 0u);
    EXPECT_EQ(services.messages.texts(), std::vector<std::string>{Tuqor::kDeviceError});
    EXPECT_TRUE(fake->transfers().empty());
    // StartEXP still marks the run started, as the start command was given.
    EXPECT_TRUE(uqor->running);
}

// A sequence is several requests, four writes for the cell on model 16 and two different requests
// for the galvanostatic switch, yet the user must see a single message for it. The messages are
// not cleared after init here, so the one message counted covers the failed init as well.
TEST_F(CommandsTest, RelaySequenceWithoutAnInstrumentShowsOneDeviceError) {
    uqor->model = 16;
    fake->setPresent(false);
    ASSERT_FALSE(uqor->init());
    uqor->PWRCellOn(0);
    EXPECT_EQ(services.messages.texts(), std::vector<std::string>{Tuqor::kDeviceError});
    services.messages.shown.clear();
    uqor->PWRGALmode(0);
    EXPECT_EQ(services.messages.texts(), std::vector<std::string>{Tuqor::kDeviceError});
    EXPECT_TRUE(fake->transfers().empty());
}

// Builds one expected write to address 0x20. The address travels in the low value byte and the
// data in the high one, matching how the fixture's responder rebuilds each step.
const auto w20 = [](std::uint8_t d) { return ExpansionStep::write(0x20, d); };
const auto w40 = [](std::uint8_t d) { return ExpansionStep::write(0x40, d); };
// The length of the pause is part of the comparison, so a changed pause fails as much as a changed
// write.
const ExpansionStep kSettle = ExpansionStep::wait(10);

// A sequence pulls single bits low, waits, and then writes the pattern with the bits high again.
// At address 0x40, 253 clears bit 1 and 255 restores it after the pause. At address 0x20 bit 4 of
// the data splits the writes into two groups: 13 is restored by 15 and 23 by 31, so the cell on
// model 16 needs two writes on either side of the pause. Models without a sequence for the command
// send nothing and show no message.
TEST_F(CommandsTest, PowerExpansionSequencesWithTheirPauses) {
    const struct {
        const char* name;
        std::uint16_t model;
        std::function<void(Tuqor&)> run;
        ExpansionSequence steps;
    } cases[] = {
        {"cell on, model 16", 16, [](Tuqor& u) { u.PWRCellOn(0); }, {w20(13), w20(23), kSettle, w20(15), w20(31)}},
        {"cell off, model 17", 17, [](Tuqor& u) { u.PWRCellOff(0); }, {w20(14), w20(27), kSettle, w20(15), w20(31)}},
        {"open circuit, model 16", 16, [](Tuqor& u) { u.PWROpenCircuit(0); }, {w20(23), kSettle, w20(31)}},
        {"cell on, model 9", 9, [](Tuqor& u) { u.PWRCellOn(0); }, {w40(253), kSettle, w40(255)}},
        {"galvanostatic, model 10", 10, [](Tuqor& u) { u.PWRGALmode(0); }, {w40(223), kSettle, w40(255)}},
        {"potentiostatic, model 9", 9, [](Tuqor& u) { u.PWRPOTmode(0); }, {w40(239), kSettle, w40(255)}},
        {"external on, model 2", 2, [](Tuqor& u) { u.PWREXOn(0); }, {w40(247), kSettle, w40(255)}},
        {"external off, model 2", 2, [](Tuqor& u) { u.PWREXOff(0); }, {w40(251), kSettle, w40(255)}},
        {"1 A, model 16", 16, [](Tuqor& u) { u.PWRsetto1A(0); }, {w40(127), kSettle, w40(255)}},
        {"10 mA, model 16", 16, [](Tuqor& u) { u.PWRsetto10mA(0); }, {w40(191), kSettle, w40(255)}},
        {"cell on, model 1", 1, [](Tuqor& u) { u.PWRCellOn(0); }, {}},
        {"cell off, model 8", 8, [](Tuqor& u) { u.PWRCellOff(0); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relaySteps.clear();
        fake->clearTransfers();
        uqor->model = c.model;
        c.run(*uqor);
        // Compared as one ordered list, so a pause that moved in front of a write or behind the
        // restoring one would be noticed.
        EXPECT_EQ(relaySteps, c.steps);
        for (const auto& t : fake->transfers()) EXPECT_EQ(t.setup.request, protocol::kExpansionWrite);
    }
    EXPECT_TRUE(services.messages.shown.empty());
}

// Both switches write the new state to address 0x20 in a single write without a pause. The low two
// bits of the starting state 0x53 are still set in 0x2F and in 0x23, while the upper ones are
// replaced.
TEST_F(CommandsTest, BoosterModeSwitchSetsStateAndOffset) {
    uqor->model = 16;
    uqor->daOffset = 0.01;
    uqor->vofsIn = 0.002;
    uqor->vofsWE = 0.003;
    uqor->vofsSub = -0.004;
    uqor->pwrState = 0x53;

    uqor->PWRGALmode(0);
    EXPECT_EQ(uqor->pwrState, 0x2F);
    // The galvanostatic level adds vofsWE: 0.02 + 0.002 + 0.003 = 0.025 V. The potentiostatic one
    // further down takes vofsSub in its place: 0.02 + 0.002 - 0.004 = 0.018 V.
    EXPECT_DOUBLE_EQ(uqor->ocrLevel, 2 * 0.01 + 0.002 + 0.003);
    EXPECT_EQ(relaySteps, (ExpansionSequence{w20(0x2F)}));
    // The relay write comes first and the offset request follows it. The other order would apply
    // the offset of the new mode while the old one is still switched in.
    EXPECT_EQ(requestCodes(), (std::vector<std::uint8_t>{208, 197}));
    const auto ocr = fake->transfersOf(protocol::kOffsetDAC);
    ASSERT_EQ(ocr.size(), 1u);
    // The expected request is built from the level the component stored, 0.075 - 0.025 = 0.05 V
    // here, so the field and the bytes sent cannot drift apart unnoticed.
    const auto expected = protocol::setOCRRequest(*protocol::levelCode24(0.075 - uqor->ocrLevel, 2.5));
    EXPECT_EQ(ocr[0].setup, setupOf(expected.setup));

    relaySteps.clear();
    fake->clearTransfers();
    uqor->PWRPOTmode(0);
    EXPECT_EQ(uqor->pwrState, 0x23);
    EXPECT_DOUBLE_EQ(uqor->ocrLevel, 2 * 0.01 + 0.002 - 0.004);
    EXPECT_EQ(relaySteps, (ExpansionSequence{w20(0x23)}));
    EXPECT_EQ(requestCodes(), (std::vector<std::uint8_t>{208, 197}));
}

// The user is told that the command does not exist on these models, and nothing is sent. Cell on
// for model 1 behaves differently: it does nothing and says nothing.
TEST_F(CommandsTest, OpenCircuitNotSupportedOnModels9And10) {
    for (const std::uint16_t model : {9, 10}) {
        services.messages.shown.clear();
        uqor->model = model;
        uqor->PWROpenCircuit(0);
        EXPECT_EQ(services.messages.texts(), std::vector<std::string>{"Not supported by your device!"});
    }
    EXPECT_TRUE(fake->transfers().empty());
}

// Selecting a range uses the same pulse form as the cell relays. Range 3 clears bit 2 (11) and bit
// 1 (29), waits, and restores 15 and 31. The state then changes from 0x2F to 0x2E and is written
// last, after the relays have been released.
TEST_F(CommandsTest, ExternalCurrentRange) {
    uqor->pwrState = 0x2F;
    uqor->EXTIVRange(0, 3);
    EXPECT_EQ(relaySteps, (ExpansionSequence{w20(11), w20(29), kSettle, w20(15), w20(31), w20(0x2E)}));
    EXPECT_EQ(uqor->pwrState, 0x2E);
    EXPECT_EQ(uqor->extRange, 3);

    relaySteps.clear();
    uqor->EXTIVRange(0, 1);
    // The state is already 0x2E and stays so, and this time no write of it follows the relay
    // pulse.
    EXPECT_EQ(relaySteps, (ExpansionSequence{w20(7), w20(30), kSettle, w20(15), w20(31)}));
    EXPECT_EQ(uqor->pwrState, 0x2E);
    EXPECT_EQ(uqor->extRange, 1);

    // No such range: nothing sent, nothing changed.
    relaySteps.clear();
    fake->clearTransfers();
    uqor->EXTIVRange(0, 6);
    EXPECT_TRUE(relaySteps.empty());
    EXPECT_TRUE(fake->transfers().empty());
    EXPECT_EQ(uqor->extRange, 1);
    EXPECT_EQ(uqor->pwrState, 0x2E);
}

TEST_F(CommandsTest, ExpansionWritesAreLogged) {
    log.take();
    uqor->PWREXOn(0);
    // Two writes with two lines each. The pause between them leaves no line, and the hex lines are
    // empty because the responder sends no bytes back.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"Transferred 0 bytes", "", "Transferred 0 bytes", ""}));
}

// These commands may be called with the instrument open and must still leave it alone. If one of
// them is given a request of its own, it has to leave this list.
TEST_F(CommandsTest, HarmlessCommandsSendNothing) {
    uqor->SetADCChannel();
    uqor->setADCrange();
    uqor->setdummyrange();
    uqor->directDAC();
    uqor->SetPAon();
    uqor->setPAOff();
    uqor->EXTCellOn();
    uqor->EXTCellOff();
    uqor->EXTGALmode();
    uqor->EXTPOTmode();
    uqor->GetData();
    uqor->Firmwareupdate();
    EXPECT_TRUE(fake->transfers().empty());
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// Numbers in the block are big-endian, so the start 16909060 is written as 01 02 03 04 behind the
// leading 1. The timer word is an exception in the order of its halves: 0x5FFF4 goes out as FF F4
// and then 00 05, low half first. Of the 70000 cycles, 70000 - 65536 = 4464 = 0x1170 remain.
TEST_F(CommandsTest, PulseSendsTheWaveformBlockBytes) {
    // Start 0x01020304, stepA -1, stepB 2, counts 3 and 4, timer word 0x5FFF4, 70000 cycles (only the
    // low 16 bits, 0x1170, fit the block), repeat 1.
    const Bytes expected{0x01, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00,
                         0x02, 0x00, 0x03, 0x00, 0x04, 0xFF, 0xF4, 0x00, 0x05, 0x11, 0x70, 0x01};
    EXPECT_EQ(uqor->Pulse(1, 16909060, -1, 2, 3, 4, 393204, 70000, 1), 0);
    const usb::RecordedTransfer sent = onlyTransfer();
    // The block travels to the instrument, so the first setup byte is 0x42 and not the 0xC0 of the
    // commands that read a reply.
    EXPECT_EQ(sent.setup, setupOf({0x42, 0xBB, 0x00, 0x1F, 0x00, 0x00}));
    EXPECT_EQ(sent.length, 24);
    EXPECT_EQ(sent.sent, expected);
    // The hex line shows the bytes sent, since nothing comes back, where the other commands log
    // what they received.
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "Transferred 24 bytes",
                              "01 01 02 03 04 FF FF FF FF 00 00 00 02 00 03 00 04 FF F4 00 05 11 70 01 "}));

    // The block decodes back to what was asked (the cycle count as sent).
    std::array<std::uint8_t, 24> bytes{};
    // The decoder takes an array of fixed size. The expected block must therefore stay at 24
    // bytes, or this copy would not fit it.
    std::copy(expected.begin(), expected.end(), bytes.begin());
    const protocol::WaveformBlock block = protocol::decodeWaveformBlock(bytes);
    EXPECT_EQ(block, (protocol::WaveformBlock{1, 16909060, -1, 2, 3, 4, 393204, 0x1170, 1}));
}

// A block of 16 bytes uses the same setup bytes as one of 24, and just the transfer length tells
// them apart. Each byte holds its own index, so a shifted or swapped byte would show.
TEST_F(CommandsTest, ShortBlockAndFailedBlock) {
    std::array<std::uint8_t, 16> block{};
    for (std::uint8_t i = 0; i < 16; ++i) block[i] = i;
    EXPECT_EQ(uqor->EXP(block), 0);
    const usb::RecordedTransfer sent = onlyTransfer();
    EXPECT_EQ(sent.setup, setupOf({0x42, 0xBB, 0x00, 0x1F, 0x00, 0x00}));
    EXPECT_EQ(sent.sent, Bytes(block.begin(), block.end()));
    // Drops the lines of the block that succeeded, which would otherwise spoil the check for an
    // empty log below.
    log.take();

    fake->queueReply(protocol::kWaveformBlock, usb::FakeTransport::Reply{{}, true});
    EXPECT_NE(uqor->Pulse(2, 0, 1, 0, 1, 0, 100, 10, 1), 0);
    EXPECT_TRUE(log.take().empty());  // a failed block is returned, not logged
}

}  // namespace
}  // namespace halvex

// The vendor protocol byte for byte: every command's setup bytes and length, the level-code encodings,
// the reply decoders, the range gains and the relay sequences of the expansion boards.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "instrument/protocol.h"

namespace halvex::protocol {
namespace {

using SetupBytes = std::array<std::uint8_t, 6>;

struct RequestCase {
    const char* name;
    ControlRequest request;
    SetupBytes setup;
    std::uint32_t length;
};

TEST(ProtocolRequest, EveryCommandHasItsSetupBytesAndLength) {
    const RequestCase cases[] = {
        {"USBCMD3 general form", generalCommand(0xB6, 0x34, 0x12), {0xC0, 0xB6, 0x34, 0x12, 0, 0}, 2048},
        {"USBCMD", generalCommand(200), {0xC0, 200, 0, 0, 0, 0}, 2048},
        {"USBCMD2", generalCommand(208, 0x40), {0xC0, 208, 0x40, 0, 0, 0}, 2048},
        {"getADC0", getADC0Request(), {0xC0, 179, 0, 0, 0, 0}, 4},
        {"setDAC 0x123456", setDACRequest(0x123456), {0xC0, 180, 0x34, 0x12, 0x56, 0}, 7},
        {"setDAC -1", setDACRequest(-1), {0xC0, 180, 0xFF, 0xFF, 0xFF, 0}, 7},
        {"setDAC 255", setDACRequest(255), {0xC0, 180, 0x00, 0x00, 0xFF, 0}, 7},
        {"setDAC -3273", setDACRequest(-3273), {0xC0, 180, 0xF3, 0xFF, 0x37, 0}, 7},
        {"setcurrentrange 8", setCurrentRangeRequest(8), {0xC0, 181, 8, 0, 0, 0}, 4},
        {"settocell", statusCommand(kToCell), {0xC0, 182, 0, 0, 0, 0}, 2048},
        {"settodummy", statusCommand(kToDummy), {0xC0, 183, 0, 0, 0, 0}, 2048},
        {"StartEXP", statusCommand(kStartRun), {0xC0, 184, 0, 0, 0, 0}, 2048},
        {"StopEXP", statusCommand(kStopRun), {0xC0, 185, 0, 0, 0, 0}, 2048},
        {"PauseEXP", statusCommand(kPauseRun), {0xC0, 186, 0, 0, 0, 0}, 2048},
        {"sample poll", samplePollRequest(), {0xC0, 189, 0, 0, 0, 0}, 2048},
        {"ADC with the caller's length", samplePollRequest(6), {0xC0, 189, 0, 0, 0, 0}, 6},
        {"setPOTMode", statusCommand(kPotentiostatic), {0xC0, 192, 0, 0, 0, 0}, 2048},
        {"setGALMode", statusCommand(kGalvanostatic), {0xC0, 193, 0, 0, 0, 0}, 2048},
        {"switch on", statusCommand(kSwitchOn), {0xC0, 194, 0, 0, 0, 0}, 2048},
        {"Suspend", statusCommand(kSwitchOff), {0xC0, 195, 0, 0, 0, 0}, 2048},
        {"setDAC12A 0x0ABC", setDAC12ARequest(0x0ABC), {0xC0, 196, 0xBC, 0xCA, 0, 0}, 7},
        {"setDAC12A drops bits above 11", setDAC12ARequest(0x7ABC), {0xC0, 196, 0xBC, 0xCA, 0, 0}, 7},
        {"setDAC12A 0", setDAC12ARequest(0), {0xC0, 196, 0x00, 0xC0, 0, 0}, 7},
        {"setOCR 0x123456", setOCRRequest(0x123456), {0xC0, 197, 0x34, 0x12, 0x56, 0}, 7},
        {"setOCR negative", setOCRRequest(-2), {0xC0, 197, 0xFF, 0xFF, 0xFE, 0}, 7},
        {"GetPt", getPtRequest(), {0xC0, 197, 0, 0, 0, 0}, 4},
        {"getserial", getSerialRequest(), {0xC0, 198, 0, 0, 0, 0}, 4},
        {"setchannelDAC 3, 0x123456", setChannelDACRequest(3, 0x123456), {0xC0, 199, 0x34, 0x12, 0x56, 0x03}, 7},
        {"setchannelDAC 7, -1", setChannelDACRequest(7, -1), {0xC0, 199, 0xFF, 0xFF, 0xFF, 0x07}, 7},
        {"SetChannelOn", channelCommand(kChannelOn, 5), {0xC0, 200, 5, 0, 0, 0}, 2048},
        {"SetChannelOff", channelCommand(kChannelOff, 0), {0xC0, 201, 0, 0, 0, 0}, 2048},
        {"SetChannelActive", channelCommand(kChannelActive, 7), {0xC0, 202, 7, 0, 0, 0}, 2048},
        {"SetChannelInActive", channelCommand(kChannelInactive, 2), {0xC0, 203, 2, 0, 0, 0}, 2048},
        {"setchannelrange 3, 5", setChannelRangeRequest(3, 5), {0xC0, 204, 5, 3, 0, 0}, 8},
        {"expansion write", expansionWriteRequest(0x40, 253), {0xC0, 208, 0x40, 0xFD, 0, 0}, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request.setup, c.setup);
        EXPECT_EQ(c.request.length, c.length);
    }
}

TEST(ProtocolRequest, ValueAndIndexReadBackLittleEndian) {
    const ControlRequest r = setChannelDACRequest(3, 0x123456);
    EXPECT_EQ(r.requestType(), 0xC0);
    EXPECT_EQ(r.request(), 199);
    EXPECT_EQ(r.value(), 0x1234);
    EXPECT_EQ(r.index(), 0x0356);
    EXPECT_EQ(setDAC12ARequest(0x0ABC).value(), 0xCABC);
    EXPECT_EQ(vendorRequest(0xB5, 0xBEEF, 0x1234, 4).setup, (SetupBytes{0xC0, 0xB5, 0xEF, 0xBE, 0x34, 0x12}));
}

TEST(ProtocolLevelCode, RoundsToNearestWithTiesToEven) {
    const struct {
        double value;
        std::int64_t code;
    } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {2.4999, 2}, {-0.5, 0}, {1e15, 1000000000000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(roundToCode(c.value).has_value());
        EXPECT_EQ(*roundToCode(c.value), c.code);
    }
    EXPECT_FALSE(roundToCode(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(roundToCode(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(roundToCode(-1e300));
}

TEST(ProtocolLevelCode, EncodesTwosComplementAndDecodesBack) {
    const struct {
        std::int32_t code;
        LevelCode24Bytes bytes;
    } cases[] = {
        {0, {0, 0, 0}},
        {0x123456, {0x34, 0x12, 0x56}},
        {-1, {0xFF, 0xFF, 0xFF}},
        {255, {0x00, 0x00, 0xFF}},
        {256, {0x01, 0x00, 0x00}},
        {8388607, {0xFF, 0x7F, 0xFF}},
        {-8388608, {0x00, 0x80, 0x00}},
        {-0x123456, {0xCB, 0xED, 0xAA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(encodeLevelCode24(c.code), c.bytes);
        EXPECT_EQ(decodeLevelCode24(c.bytes), c.code);
    }
    // Bits above the converter's 24 are not sent.
    EXPECT_EQ(encodeLevelCode24(0x01123456), encodeLevelCode24(0x123456));
}

TEST(ProtocolLevelCode, MainConverterTellsSmallNegativeFromPositiveCodes) {
    // The potential -1 code and +255 codes must reach the converter as different words.
    EXPECT_NE(setDACRequest(-1).setup, setDACRequest(255).setup);
    for (const std::int32_t code : {-1, -255, -256, -65536, -3273, -8388608}) {
        SCOPED_TRACE(code);
        const SetupBytes s = setDACRequest(code).setup;
        EXPECT_EQ(decodeLevelCode24({s[2], s[3], s[4]}), code);
    }
}

TEST(ProtocolLevelCode, MainConverterCodeIsPotentialCodeOver256TowardZero) {
    const struct {
        double volts;
        std::int32_t codesPerMV;
        std::int32_t code;
    } cases[] = {
        {1.0, 256, 1000},       // 256,000 / 256
        {1.0, 838, 3273},       // 838,000 / 256 = 3273.44
        {-1.0, 838, -3273},     // toward zero, not -3274
        {0.001, -300, -1},      // -300 / 256 = -1.17
        {0.001, 300, 1},
        {0.001, 255, 0},        // less than one converter step
        {0.0, -209715, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volts);
        ASSERT_TRUE(dacCode24(c.volts, c.codesPerMV).has_value());
        EXPECT_EQ(*dacCode24(c.volts, c.codesPerMV), c.code);
    }
    EXPECT_FALSE(dacCode24(std::numeric_limits<double>::quiet_NaN(), 256));
}

TEST(ProtocolLevelCode, OffsetAndChannelConverterCodes) {
    const double vref = 2.5;
    EXPECT_EQ(levelCode24(vref / 2, vref), 0x400000);
    EXPECT_EQ(levelCode24(-vref / 2, vref), -0x400000);
    EXPECT_EQ(levelCode24(0x123456 * vref / 8388608.0, vref), 0x123456);
    // A power-of-two reference makes the ties exact: 2.5 and 3.5 codes.
    EXPECT_EQ(levelCode24(2.5, 8388608.0), 2);
    EXPECT_EQ(levelCode24(3.5, 8388608.0), 4);
    EXPECT_FALSE(levelCode24(1.0, 0.0));  // no calibration loaded yet
    EXPECT_FALSE(levelCode24(std::numeric_limits<double>::infinity(), vref));
}

TEST(ProtocolLevelCode, AuxiliaryConverterCode) {
    EXPECT_EQ(dac12ACode(2748.0, 8192.0), 0x0ABC);  // 2748 x 4 / 8192 x 2048
    EXPECT_EQ(dac12ACode(0.5, 2.5), 1638);          // 1638.4
    EXPECT_FALSE(dac12ACode(1.0, 0.0));
}

TEST(ProtocolReply, DecodesReadings) {
    const std::vector<std::uint8_t> adc{0x34, 0x12, 0x99, 0x99};
    EXPECT_EQ(decodeADC0(adc), 0x1234);
    EXPECT_EQ(decodeADC0(std::vector<std::uint8_t>{0xFF, 0xFF, 0, 0}), 65535);
    EXPECT_DOUBLE_EQ(adcVolts(65535, 2.5), -1 * 2.5 / 32768);
    EXPECT_DOUBLE_EQ(adcVolts(0x7FFF, 2.5), 32767 * 2.5 / 32768);
    EXPECT_DOUBLE_EQ(adcVolts(0x8000, 2.5), -2.5);

    EXPECT_EQ(decodeSerial(std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}), 0x12345678u);
    EXPECT_EQ(decodeSerial(std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}), 305419896u);
    EXPECT_EQ(decodeSerial(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFu);
    EXPECT_EQ(decodeGetPt(std::vector<std::uint8_t>{0x01, 0x02, 0x03, 0xFF}), 0x030201u);  // byte 3 not part of it
    // A short buffer reads as zeros where bytes are missing.
    EXPECT_EQ(decodeADC0(std::vector<std::uint8_t>{0x34}), 0x34);
    EXPECT_EQ(decodeSerial({}), 0u);
}

TEST(ProtocolReply, TellsPollRepliesApart) {
    using B = std::vector<std::uint8_t>;
    const struct {
        const char* name;
        B bytes;
        PollReply kind;
        int adcResult;
    } cases[] = {
        {"five bytes: end of run", {'E', 'N', 'D', '!', '!'}, PollReply::EndOfRun, 1},
        {"no data marker", {0xBD, 0x55, 1, 2, 3, 4}, PollReply::NoData, 2},
        {"buffer full marker", {0xBD, 0xAA, 0, 0, 0, 0}, PollReply::BufferFull, 2},
        {"six bytes of another form after 0xBD", {0xBD, 0x56, 1, 2, 3, 4}, PollReply::Data, 2},
        {"six data bytes", {0x55, 0xBD, 1, 2, 3, 4}, PollReply::Data, 1},
        {"seven bytes", {0xBD, 0x55, 1, 2, 3, 4, 5}, PollReply::Data, 1},
        {"nothing", {}, PollReply::Data, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyPollReply(c.bytes), c.kind);
        EXPECT_EQ(adcPollResult(c.bytes), c.adcResult);
    }
}

TEST(ProtocolReply, PollWordsAreLittleEndianSignedAndDropAnOddByte) {
    const std::vector<std::uint8_t> reply{0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0x77};
    EXPECT_EQ(pollWords(reply), (std::vector<std::int16_t>{0x1234, -1, -32768}));
    EXPECT_TRUE(pollWords(std::vector<std::uint8_t>{0x01}).empty());
}

const std::array<double, 10> kRes{1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};

TEST(ProtocolRangeGain, FollowsTheProduct) {
    const struct {
        std::uint32_t product;
        std::uint8_t index;
        std::optional<double> gain;
    } cases[] = {
        {4099, 0, 1e2},  {4099, 1, 1e3},  {4099, 2, 1e3},  {4099, 3, 1e4},       {4099, 4, 1e4},
        {4099, 5, 1e5},  {4099, 6, 1e5},  {4099, 7, 1e6},  {4099, 8, 1e7},       {4099, 9, std::nullopt},
        {4098, 0, -1e2}, {4098, 5, -1e7}, {4098, 6, std::nullopt}, {4098, 8, std::nullopt},
        {4102, 1, -1e3}, {4103, 2, -1e4}, {4104, 3, -1e5}, {4352, 4, -1e6},      {4607, 5, -1e7},
        {4351, 0, std::nullopt}, {4608, 0, std::nullopt}, {4100, 0, std::nullopt}, {4101, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.product) + " index " + std::to_string(c.index));
        EXPECT_EQ(rangeGainFor(c.product, c.index, kRes), c.gain);
    }
}

TEST(ProtocolRangeGain, ChannelGainOnlyOnMultiChannelProducts) {
    EXPECT_EQ(channelGainFor(4352, 0, kRes), -1e2);
    EXPECT_EQ(channelGainFor(4607, 5, kRes), -1e7);
    EXPECT_EQ(channelGainFor(4352, 6, kRes), std::nullopt);
    EXPECT_EQ(channelGainFor(4098, 0, kRes), std::nullopt);
    EXPECT_EQ(channelGainFor(4099, 0, kRes), std::nullopt);
}

TEST(ProtocolRangeGain, ModeCommandsOnlyForProduct4099) {
    EXPECT_TRUE(sendsModeCommands(4099));
    EXPECT_FALSE(sendsModeCommands(4098));
    EXPECT_FALSE(sendsModeCommands(4352));
}

using Step = ExpansionStep;
const Step kSettle = Step::wait(10);

TEST(ProtocolPower, RelaySequencesPerModel) {
    const auto w40 = [](std::uint8_t d) { return Step::write(0x40, d); };
    const auto w20 = [](std::uint8_t d) { return Step::write(0x20, d); };
    const struct {
        const char* name;
        PowerCommand command;
        std::uint16_t model;
        std::uint8_t pwrState;
        ExpansionSequence steps;
        std::optional<std::uint8_t> newState;
        PowerPlan::Offset offset;
        bool unsupported;
    } cases[] = {
        {"cell on, model 9", PowerCommand::CellOn, 9, 0, {w40(253), kSettle, w40(255)}, {}, PowerPlan::Offset::None, false},
        {"cell off, model 10", PowerCommand::CellOff, 10, 0, {w40(254), kSettle, w40(255)}, {}, PowerPlan::Offset::None, false},
        {"open circuit, model 9", PowerCommand::OpenCircuit, 9, 0, {}, {}, PowerPlan::Offset::None, true},
        {"galvanostatic, model 9", PowerCommand::GALmode, 9, 0x55, {w40(223), kSettle, w40(255)}, {}, PowerPlan::Offset::None, false},
        {"potentiostatic, model 10", PowerCommand::POTmode, 10, 0, {w40(239), kSettle, w40(255)}, {}, PowerPlan::Offset::None, false},
        {"cell on, model 16", PowerCommand::CellOn, 16, 0, {w20(13), w20(23), kSettle, w20(15), w20(31)}, {}, PowerPlan::Offset::None, false},
        {"cell off, model 17", PowerCommand::CellOff, 17, 0, {w20(14), w20(27), kSettle, w20(15), w20(31)}, {}, PowerPlan::Offset::None, false},
        {"open circuit, model 16", PowerCommand::OpenCircuit, 16, 0, {w20(23), kSettle, w20(31)}, {}, PowerPlan::Offset::None, false},
        {"galvanostatic, model 16", PowerCommand::GALmode, 16, 0x53, {w20(0x2F)}, 0x2F, PowerPlan::Offset::Galvanostatic, false},
        {"galvanostatic from 0, model 17", PowerCommand::GALmode, 17, 0x00, {w20(0x2C)}, 0x2C, PowerPlan::Offset::Galvanostatic, false},
        {"potentiostatic, model 17", PowerCommand::POTmode, 17, 0xFF, {w20(0x23)}, 0x23, PowerPlan::Offset::Potentiostatic, false},
        {"potentiostatic from 0x2E, model 16", PowerCommand::POTmode, 16, 0x2E, {w20(0x22)}, 0x22, PowerPlan::Offset::Potentiostatic, false},
        {"external on, any model", PowerCommand::EXOn, 1, 0, {w40(247), kSettle, w40(255)}, {}, PowerPlan::Offset::None, false},
        {"external off, model 16", PowerCommand::EXOff, 16, 0, {w40(251), kSettle, w40(255)}, {}, PowerPlan::Offset::None, false},
        {"1 A, model 0", PowerCommand::SetTo1A, 0, 0, {w40(127), kSettle, w40(255)}, {}, PowerPlan::Offset::None, false},
        {"10 mA, model 9", PowerCommand::SetTo10mA, 9, 0, {w40(191), kSettle, w40(255)}, {}, PowerPlan::Offset::None, false},
        {"cell on, model 1: no expansion", PowerCommand::CellOn, 1, 0, {}, {}, PowerPlan::Offset::None, false},
        {"galvanostatic, model 8", PowerCommand::GALmode, 8, 0x10, {}, {}, PowerPlan::Offset::None, false},
        {"open circuit, model 18", PowerCommand::OpenCircuit, 18, 0, {}, {}, PowerPlan::Offset::None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PowerPlan plan = powerPlan(c.command, c.model, 0, c.pwrState);
        EXPECT_EQ(plan.steps, c.steps);
        EXPECT_EQ(plan.pwrState, c.newState);
        EXPECT_EQ(plan.offset, c.offset);
        EXPECT_EQ(plan.unsupported, c.unsupported);
    }
}

TEST(ProtocolPower, BoardIsAddedToTheSelect) {
    EXPECT_EQ(powerPlan(PowerCommand::CellOn, 9, 1, 0).steps.front(), Step::write(0x41, 253));
    EXPECT_EQ(powerPlan(PowerCommand::CellOn, 16, 2, 0).steps.front(), Step::write(0x22, 13));
    EXPECT_EQ(extRangePlan(3, 0, 0).steps.front(), Step::write(0x23, 7));
}

TEST(ProtocolPower, ExternalCurrentRanges) {
    const auto w = [](std::uint8_t d) { return Step::write(0x20, d); };
    const struct {
        std::uint8_t index;
        std::uint8_t pwrState;
        ExpansionSequence steps;
        std::optional<std::uint8_t> newState;
    } cases[] = {
        {0, 0x2F, {w(7), w(29), kSettle, w(15), w(31)}, {}},
        {1, 0x2F, {w(7), w(30), kSettle, w(15), w(31)}, {}},
        {2, 0x2F, {w(11), w(29), kSettle, w(15), w(31), w(0x2D)}, 0x2D},
        {3, 0x2F, {w(11), w(29), kSettle, w(15), w(31), w(0x2E)}, 0x2E},
        {4, 0x2F, {w(11), w(29), kSettle, w(15), w(31), w(0x2C)}, 0x2C},
        {2, 0x03, {w(11), w(29), kSettle, w(15), w(31), w(0x21)}, 0x21},
        {5, 0x2F, {w(11), w(30), kSettle, w(15), w(31)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.index));
        const ExtRangePlan plan = extRangePlan(0, c.index, c.pwrState);
        EXPECT_TRUE(plan.valid);
        EXPECT_EQ(plan.steps, c.steps);
        EXPECT_EQ(plan.pwrState, c.newState);
    }
    for (const std::uint8_t index : {6, 7, 255}) {
        const ExtRangePlan plan = extRangePlan(0, index, 0x2F);
        EXPECT_FALSE(plan.valid);
        EXPECT_TRUE(plan.steps.empty());
        EXPECT_FALSE(plan.pwrState);
    }
}

TEST(ProtocolLog, LinesAsTheLogPaneShowsThem) {
    EXPECT_EQ(usbCommandLogLine(184, 2048), "USB Command: 184 Transferred 2048 bytes");
    EXPECT_EQ(usbCommandLogLine(0, 0), "USB Command: 0 Transferred 0 bytes");
    EXPECT_EQ(rangeLogLine(4), "USB Command: IV.  Transferred 4 bytes");
    EXPECT_EQ(transferredLogLine(7), "Transferred 7 bytes");
    EXPECT_EQ(hexDumpLine(std::vector<std::uint8_t>{0x0A, 0xFF, 0x00, 0xBD}), "0A FF 00 BD ");
    EXPECT_EQ(hexDumpLine({}), "");
}

}  // namespace
}  // namespace halvex::protocol

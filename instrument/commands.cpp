// The command set of Tuqor: each command builds its request with the protocol functions, sends it
// through controlTransfer, updates the component's command fields and writes its log lines.
// User-interface thread only.

#include <algorithm>

#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "platform/services/messages.h"

namespace halvex {

using protocol::ControlRequest;

// The buffer is filled with zeros to the full requested length, so after a short transfer the
// bytes that did not arrive read as 0. Callers look at result first; 0 means the transfer
// succeeded.
Tuqor::CommandReply Tuqor::command(const ControlRequest& request) {
    CommandReply reply;
    reply.bytes.assign(request.length, 0);
    reply.result =
        controlTransfer(deviceHandle, kTimeout, request.setup, reply.transferred, request.length, reply.bytes.data());
    return reply;
}

void Tuqor::logReply(const CommandReply& reply) {
    logLazy([&] {
        // The count is held to the buffer's size, so the dump never runs past it, and a short
        // reply shows only what arrived.
        const std::size_t count = std::min<std::size_t>(reply.transferred, reply.bytes.size());
        return protocol::hexDumpLine(std::span<const std::uint8_t>(reply.bytes.data(), count));
    });
}

// The shared path of commands whose reply is only logged. A transfer that fails writes no log line
// here, and its result goes back unchanged for the caller to judge.
int Tuqor::statusCommand(const ControlRequest& request) {
    const CommandReply reply = command(request);
    if (reply.result == 0) {
        logLazy([&] { return protocol::transferredLogLine(reply.transferred); });
        logReply(reply);
    }
    return reply.result;
}

int Tuqor::USBCMD(std::uint8_t cmd) { return USBCMD3(cmd, 0, 0); }

int Tuqor::USBCMD2(std::uint8_t cmd, std::uint8_t lo) { return USBCMD3(cmd, lo, 0); }

// USBCMD and USBCMD2 end here with the missing argument bytes set to 0. This is the general
// command form; statusCommand requests are built by a different protocol function.
int Tuqor::USBCMD3(std::uint8_t cmd, std::uint8_t lo, std::uint8_t hi) {
    const CommandReply reply = command(protocol::generalCommand(cmd, lo, hi));
    if (reply.result == 0) {
        logLazy([&] { return protocol::usbCommandLogLine(cmd, reply.transferred); });
        logReply(reply);
    }
    return reply.result;
}

int Tuqor::getADC0() {
    const CommandReply reply = command(protocol::getADC0Request());
    // A failed transfer gives -1 before anything is decoded, so the reply buffer's zeros are not
    // taken for a reading.
    if (reply.result != 0) return -1;
    logLazy([&] { return protocol::transferredLogLine(reply.transferred); });
    return protocol::decodeADC0(reply.bytes);
}

double Tuqor::getADC() { return protocol::adcVolts(getADC0(), vref); }

int Tuqor::setDAC(double volts) {
    // Scaled by codesPerMV, which the calibration derives from Vref: 2.5 gives 2147483648 / 2500,
    // rounded to 858993. A calibration therefore has to be applied before this is called.
    const auto code = protocol::dacCode24(volts, codesPerMV);
    // No code means the voltage cannot be expressed; kRefused is returned and nothing is sent.
    if (!code) return kRefused;
    return statusCommand(protocol::setDACRequest(*code));
}

int Tuqor::setcurrentrange(std::uint8_t index) {
    // The gain follows the request even when it fails: the conversion then assumes the range asked for.
    if (const auto gain = protocol::rangeGainFor(ProductId(), index, rangeRes)) rangeGain = *gain;
    const CommandReply reply = command(protocol::setCurrentRangeRequest(index));
    if (reply.result != 0) return reply.result;
    logLazy([&] { return protocol::rangeLogLine(reply.transferred); });
    logReply(reply);
    // Changed only after the command succeeded, so after a failure it still names the last range
    // that was set.
    currentRange = index;
    return 0;
}

int Tuqor::settocell() {
    // Models 9 and 10 switch their auxiliary output together with the cell relay.
    if (model == 9 || model == 10) USBCMD(protocol::kSwitchOn);
    // Only the relay's result is returned; that of the auxiliary switch, sent before it, is not
    // passed on.
    return statusCommand(protocol::statusCommand(protocol::kToCell));
}

int Tuqor::settodummy() {
    // The mirror of settocell: the auxiliary output is switched off first, then the cell relay
    // moves to the dummy.
    if (model == 9 || model == 10) USBCMD(protocol::kSwitchOff);
    return statusCommand(protocol::statusCommand(protocol::kToDummy));
}

int Tuqor::Pulse(std::uint8_t mode, std::int32_t start, std::int32_t stepA, std::int32_t stepB, std::uint16_t countA,
                 std::uint16_t countB, std::uint32_t timerWord, std::uint32_t cycles, std::uint8_t repeat) {
    // The block carries cycles in 16 bits, so counts from 0 to 65535 arrive unchanged.
    const protocol::WaveformBlock block{mode,   start,     stepA, stepB, countA, countB, timerWord,
                                        static_cast<std::uint16_t>(cycles), repeat};
    std::array<std::uint8_t, protocol::kWaveformBlockLength> bytes = protocol::encodeWaveformBlock(block);
    const ControlRequest request = protocol::waveformBlockRequest();
    std::uint32_t transferred = 0;
    const int result = controlTransfer(deviceHandle, kTimeout, request.setup, transferred, request.length, bytes.data());
    if (result == 0) {
        logLazy([&] { return protocol::transferredLogLine(transferred); });
        // The dump is encoded again from block instead of taken from bytes, so it shows the
        // programme as built even if the transfer wrote into its buffer.
        logLazy([&] { return protocol::hexDumpLine(protocol::encodeWaveformBlock(block)); });
    }
    return result;
}

int Tuqor::EXP(const std::array<std::uint8_t, protocol::kShortBlockLength>& block) {
    // The caller's block is const while controlTransfer takes a writable buffer, hence the copy.
    // The request is the one Pulse uses, with the shorter length.
    std::array<std::uint8_t, protocol::kShortBlockLength> bytes = block;
    const ControlRequest request = protocol::waveformBlockRequest(protocol::kShortBlockLength);
    std::uint32_t transferred = 0;
    const int result = controlTransfer(deviceHandle, kTimeout, request.setup, transferred, request.length, bytes.data());
    if (result == 0) {
        logLazy([&] { return protocol::transferredLogLine(transferred); });
        logLazy([&] { return protocol::hexDumpLine(block); });
    }
    return result;
}

int Tuqor::StartEXP() {
    // The sampler is created on the first run and reused afterwards, so its handle is stored again
    // each time, in case the instrument was reopened in between.
    if (!USBRead) USBRead = std::make_unique<TUSBThread>(*this);
    USBRead->deviceHandle.store(deviceHandle, std::memory_order_release);
    // Parked at the top of its loop, the sampler stores nothing while the ring is cleared; a poll still
    // in progress is stored first. Flags of a previous run that no tick has seen yet go with it.
    USBRead->Suspend();
    // Ring and flags are cleared before the start command goes out and the sampler resumes only
    // after it, so nothing left from the previous run can pass for data or an end of the new one.
    USBRead->clearRing();
    USBRead->endFlag.store(false, std::memory_order_release);
    USBRead->overflowFlag.store(false, std::memory_order_release);
    const int result = USBCMD(protocol::kStartRun);
    USBRead->Resume();
    running = true;
    return result;
}

int Tuqor::StopEXP() {
    // The sampler is left polling: it stops by itself on the instrument's end-of-run reply.
    const int result = statusCommand(protocol::statusCommand(protocol::kStopRun));
    running = false;
    return result;
}

void Tuqor::StartEXP1() {
    if (!USBRead1) USBRead1 = std::make_unique<TBulk>(*this);
    // Same order as in StartEXP, with the other reader: hand over the handle, park, clear the
    // ring, start the run, resume.
    USBRead1->deviceHandle.store(deviceHandle, std::memory_order_release);
    USBRead1->Suspend();
    USBRead1->clearRing();
    USBCMD(protocol::kStartRun);
    USBRead1->Resume();
    running = true;
}

void Tuqor::StopEXP1() {
    statusCommand(protocol::statusCommand(protocol::kStopRun));
    running = false;
    // Unlike StopEXP, this parks its reader itself, and only once the stop command has been sent.
    // The wait that follows is in milliseconds, the unit runExpansion also passes to relayWait.
    if (USBRead1) USBRead1->Suspend();
    relayWait(20);
}

int Tuqor::USBRd() {
    const ControlRequest request = protocol::blockReadRequest();
    std::vector<std::uint8_t> bytes(request.length, 0);
    std::uint32_t transferred = 0;
    const int result = controlTransfer(deviceHandle, kTimeout, request.setup, transferred, request.length, bytes.data());
    // A block read on request goes into the sampler's own store, cut to the bytes that arrived.
    // Before StartEXP has created a sampler there is nowhere to put the words, and only the result
    // is returned.
    if (result == 0 && USBRead)
        USBRead->storeWords(std::span<const std::uint8_t>(bytes.data(), std::min<std::size_t>(transferred, bytes.size())),
                            false, nullptr);
    return result;
}

void Tuqor::USBRdbulk() {
    // The instrument defines no bulk endpoint: the read moves nothing and says so.
    const std::uint32_t count = 0;
    logLine(std::to_string(count));
}

int Tuqor::PauseEXP() { return statusCommand(protocol::statusCommand(protocol::kPauseRun)); }

// The caller owns buffer, which must hold length bytes. The return value carries two things: a
// non-zero transfer result as it is, or else what adcPollResult makes of the received bytes.
int Tuqor::ADC(std::uint8_t* buffer, std::uint32_t length) {
    const ControlRequest request = protocol::samplePollRequest(length);
    std::uint32_t transferred = 0;
    const int result = controlTransfer(deviceHandle, kTimeout, request.setup, transferred, length, buffer);
    if (result != 0) return result;
    // The span covers the smaller of the two counts: 64 reported for a length of 32 gives 32
    // bytes. A null buffer gives an empty span, so the dump and the poll result touch no memory.
    const std::span<const std::uint8_t> received =
        buffer ? std::span<const std::uint8_t>(buffer, std::min(transferred, length)) : std::span<const std::uint8_t>();
    logLazy([&] { return protocol::transferredLogLine(transferred); });
    logLazy([&] { return protocol::hexDumpLine(received); });
    return protocol::adcPollResult(received);
}

int Tuqor::setPOTMode() {
    // Products that take no mode commands get 0, the same value as a successful command, so
    // callers need not tell the two apart. setGALMode does likewise.
    if (!protocol::sendsModeCommands(ProductId())) return 0;
    return statusCommand(protocol::statusCommand(protocol::kPotentiostatic));
}

int Tuqor::setGALMode() {
    if (!protocol::sendsModeCommands(ProductId())) return 0;
    return statusCommand(protocol::statusCommand(protocol::kGalvanostatic));
}

// A command to the instrument, sent for every model. It has nothing to do with the Suspend of the
// reader objects, which StartEXP uses to park them.
int Tuqor::Suspend() { return statusCommand(protocol::statusCommand(protocol::kSwitchOff)); }

int Tuqor::setDAC12A(double x) {
    // The code is derived from vref directly, not from codesPerMV as in setDAC.
    const auto code = protocol::dac12ACode(x, vref);
    if (!code) return kRefused;
    return statusCommand(protocol::setDAC12ARequest(*code));
}

int Tuqor::setOCR(double level) {
    // The offset converter works against its reference: it is given the distance of the level from it.
    const auto code = protocol::levelCode24(ocrReference - level, vref);
    if (!code) return kRefused;
    return statusCommand(protocol::setOCRRequest(*code));
}

std::uint32_t Tuqor::GetPt() {
    const CommandReply reply = command(protocol::getPtRequest());
    // A failed transfer gives 0 instead of an error code, because the return type is unsigned.
    if (reply.result != 0) return 0;
    logLazy([&] { return protocol::transferredLogLine(reply.transferred); });
    return protocol::decodeGetPt(reply.bytes);
}

std::uint32_t Tuqor::getserial() {
    const CommandReply reply = command(protocol::getSerialRequest());
    // As in GetPt, 0 stands for a failed transfer; calibrationFileName would turn that into
    // "cal0.bin".
    if (reply.result != 0) return 0;
    logLazy([&] { return protocol::transferredLogLine(reply.transferred); });
    return protocol::decodeSerial(reply.bytes);
}

int Tuqor::setchannelDAC(std::uint8_t channel, double volts) {
    // Uses the same conversion as setOCR, but on the voltage itself, not on its distance from a
    // reference.
    const auto code = protocol::levelCode24(volts, vref);
    if (!code) return kRefused;
    return statusCommand(protocol::setChannelDACRequest(channel, *code));
}

int Tuqor::SetChannelOn(std::uint8_t ch) { return statusCommand(protocol::channelCommand(protocol::kChannelOn, ch)); }

int Tuqor::SetChannelOff(std::uint8_t ch) { return statusCommand(protocol::channelCommand(protocol::kChannelOff, ch)); }

int Tuqor::SetChannelActive(std::uint8_t ch) {
    return statusCommand(protocol::channelCommand(protocol::kChannelActive, ch));
}

int Tuqor::SetChannelInActive(std::uint8_t ch) {
    return statusCommand(protocol::channelCommand(protocol::kChannelInactive, ch));
}

int Tuqor::setchannelrange(std::uint8_t channel, std::uint8_t index) {
    // The bounds check protects channelGain only; the command is still sent for a channel beyond
    // it. As in setcurrentrange, the gain is stored before the command, and an index without a
    // gain leaves the old one.
    if (channel < channelGain.size())
        if (const auto gain = protocol::channelGainFor(ProductId(), index, rangeRes)) channelGain[channel] = *gain;
    const CommandReply reply = command(protocol::setChannelRangeRequest(channel, index));
    if (reply.result != 0) return reply.result;
    logLazy([&] { return protocol::rangeLogLine(reply.transferred); });
    logReply(reply);
    // One field serves all channels and the single-channel command, so it holds the index set
    // last, whichever channel that was for.
    currentRange = index;
    return 0;
}

int Tuqor::expansionWrite(std::uint8_t select, std::uint8_t data) {
    return statusCommand(protocol::expansionWriteRequest(select, data));
}

void Tuqor::expansionPulse(std::uint8_t select, std::uint8_t data, std::uint8_t idle) {
    // The sequence is built by the protocol function and only played here, so the waits and the
    // closed-instrument rule of runExpansion apply to it as well.
    runExpansion(protocol::pulseSequence(select, data, idle));
}

void Tuqor::runExpansion(const protocol::ExpansionSequence& steps) {
    for (const protocol::ExpansionStep& step : steps) {
        if (step.kind == protocol::ExpansionStep::Kind::Wait) {
            // Without a relayWait function the pauses are skipped and the writes follow one
            // another directly.
            if (relayWait) relayWait(step.waitMs);
            continue;
        }
        // Without an open instrument every further write would fail and bring the device-error message
        // back once per write; one message says it. A write that fails on an open instrument does not end
        // the sequence, so the relays still get their idle data.
        if (expansionWrite(step.select, step.data) != 0 && deviceHandle == usb::kInvalidHandle) return;
    }
}

void Tuqor::runPowerPlan(const protocol::PowerPlan& plan) {
    // An unsupported command ends here with a message, before pwrState, the relays or the offset
    // level are touched.
    if (plan.unsupported) {
        showMessage(protocol::kNotSupported);
        return;
    }
    // Stored before the steps run, so a failed write does not take it back. Plans that leave it
    // empty keep the present state, from which the next plan is worked out.
    if (plan.pwrState) pwrState = *plan.pwrState;
    runExpansion(plan.steps);
    if (plan.offset == protocol::PowerPlan::Offset::None) return;
    // The offset level carries the calibrated offset of the mode just switched in.
    const double feedbackOffset = plan.offset == protocol::PowerPlan::Offset::Galvanostatic ? vofsWE : vofsSub;
    // The DA offset counts twice: with daOffset 1, vofsIn 2 and a feedback offset of 3 the level
    // is 2 + 2 + 3 = 7.
    ocrLevel = 2 * daOffset + vofsIn + feedbackOffset;
    // The level is kept even while no instrument is open; only the command is left out.
    if (deviceHandle != usb::kInvalidHandle) setOCR(ocrLevel);
}

// Like the PWR commands below, this hands the current pwrState to the plan, and runPowerPlan
// stores the state the plan returns. The outcome thus depends on the commands before it, so their
// order matters.
void Tuqor::PWRCellOn(std::uint8_t board) {
    runPowerPlan(protocol::powerPlan(protocol::PowerCommand::CellOn, model, board, pwrState));
}
void Tuqor::PWRCellOff(std::uint8_t board) {
    runPowerPlan(protocol::powerPlan(protocol::PowerCommand::CellOff, model, board, pwrState));
}
void Tuqor::PWROpenCircuit(std::uint8_t board) {
    runPowerPlan(protocol::powerPlan(protocol::PowerCommand::OpenCircuit, model, board, pwrState));
}
void Tuqor::PWRGALmode(std::uint8_t board) {
    runPowerPlan(protocol::powerPlan(protocol::PowerCommand::GALmode, model, board, pwrState));
}
void Tuqor::PWRPOTmode(std::uint8_t board) {
    runPowerPlan(protocol::powerPlan(protocol::PowerCommand::POTmode, model, board, pwrState));
}
void Tuqor::PWREXOn(std::uint8_t board) {
    runPowerPlan(protocol::powerPlan(protocol::PowerCommand::EXOn, model, board, pwrState));
}
void Tuqor::PWREXOff(std::uint8_t board) {
    runPowerPlan(protocol::powerPlan(protocol::PowerCommand::EXOff, model, board, pwrState));
}
void Tuqor::PWRsetto1A(std::uint8_t board) {
    runPowerPlan(protocol::powerPlan(protocol::PowerCommand::SetTo1A, model, board, pwrState));
}
void Tuqor::PWRsetto10mA(std::uint8_t board) {
    runPowerPlan(protocol::powerPlan(protocol::PowerCommand::SetTo10mA, model, board, pwrState));
}

void Tuqor::EXTIVRange(std::uint8_t board, std::uint8_t index) {
    const protocol::ExtRangePlan plan = protocol::extRangePlan(board, index, pwrState);
    // An invalid board or index returns silently, with pwrState, extRange and the relays as they
    // were. A valid plan stores its state before its steps run, as in runPowerPlan, but sets no
    // offset level.
    if (!plan.valid) return;
    if (plan.pwrState) pwrState = *plan.pwrState;
    runExpansion(plan.steps);
    extRange = index;
}

}  // namespace halvex

// The real USB transport driven by hand, for the emulated bus's tests: run under halvex-usb-emulator,
// it finds and opens the instrument with LibusbTransport and carries out one scenario, printing one line
// per fault it finds. Exit status 0 when it found none.
//
//   commands     every command of the command set, over USB and to a simulated instrument made as the
//                emulator's (model 5, number 1234, no noise): the same bytes back
//   buffer-full  a run the sampler does not poll: the FIFO's words, then the buffer-full reply
//   timeout      a request the device never answers fails after the time-out, and the next one works
//   replug       the instrument lost from the lookup and its handle while unplugged, found and opened
//                again when plugged in

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "instrument/protocol.h"
#include "platform/usb/libusb_transport.h"
#include "simulator/simulated_transport.h"

namespace {

using namespace halvex;

int faults = 0;

void fault(const std::string& line) {
    std::printf("%s\n", line.c_str());
    ++faults;
}

usb::SetupBytes setupOf(const protocol::ControlRequest& r) {
    return {r.setup[0], r.setup[1], r.setup[2], r.setup[3], r.setup[4], r.setup[5]};
}

std::string hex(const std::vector<std::uint8_t>& bytes, std::size_t n) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < n && i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%02X ", bytes[i]);
        out += b;
    }
    return out;
}

struct Named {
    const char* name;
    protocol::ControlRequest request;
    std::vector<std::uint8_t> data;  // host-to-device data (empty: device to host)
};

std::vector<Named> everyCommand() {
    using namespace protocol;
    std::vector<Named> all{
        {"getADC0", getADC0Request(), {}},
        {"setDAC", setDACRequest(123456), {}},
        {"setcurrentrange", setCurrentRangeRequest(2), {}},
        {"settocell", statusCommand(kToCell), {}},
        {"settodummy", statusCommand(kToDummy), {}},
        {"StopEXP", statusCommand(kStopRun), {}},
        {"PauseEXP", statusCommand(kPauseRun), {}},
        {"setPOTMode", statusCommand(kPotentiostatic), {}},
        {"setGALMode", statusCommand(kGalvanostatic), {}},
        {"switch on", statusCommand(kSwitchOn), {}},
        {"Suspend", statusCommand(kSwitchOff), {}},
        {"setDAC12A", setDAC12ARequest(1000), {}},
        {"setOCR", setOCRRequest(-2000), {}},
        {"GetPt", getPtRequest(), {}},
        {"getserial", getSerialRequest(), {}},
        {"setchannelDAC", setChannelDACRequest(3, 4567), {}},
        {"SetChannelOn", channelCommand(kChannelOn, 3), {}},
        {"SetChannelOff", channelCommand(kChannelOff, 3), {}},
        {"SetChannelActive", channelCommand(kChannelActive, 3), {}},
        {"SetChannelInactive", channelCommand(kChannelInactive, 3), {}},
        {"setchannelrange", setChannelRangeRequest(3, 1), {}},
        {"USBCMD3 display", expansionWriteRequest(68, 'H'), {}},
        {"USBCMD3 board", generalCommand(kExpansionWrite, 1, 255), {}},
        {"sample poll", samplePollRequest(), {}},
        {"block read", blockReadRequest(), {}},
        {"unknown request", vendorRequest(250, 0, 0, 2048), {}},
    };
    WaveformBlock block;
    block.countA = 5;
    block.countB = 5;
    block.timerWord = 65536 - 12000;
    block.cycles = 10;
    const auto bytes = encodeWaveformBlock(block);
    all.push_back({"waveform block", waveformBlockRequest(), {bytes.begin(), bytes.end()}});
    all.push_back({"short waveform block", waveformBlockRequest(kShortBlockLength),
                   std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + kShortBlockLength)});
    return all;
}

int commands(usb::LibusbTransport& port, usb::DeviceHandle handle) {
    sim::SimulatorConfig config;
    config.model = 5;
    config.serial = 1234;
    config.noise = 0;
    auto simulated = sim::makeSimulatedInstrument(config);
    const usb::DeviceHandle simHandle = simulated->open(simulated->devicePath(0));
    for (const Named& c : everyCommand()) {
        std::vector<std::uint8_t> overUsb(c.request.length, 0xEE), local(c.request.length, 0xEE);
        if (!c.data.empty()) overUsb = local = c.data;
        const auto a = port.transfer(handle, setupOf(c.request), overUsb, 30);
        const auto b = simulated->transfer(simHandle, setupOf(c.request), local, 30);
        if (a.ok != b.ok) {
            fault(std::string(c.name) + ": over USB " + (a.ok ? "answered" : "failed") + ", simulated " +
                  (b.ok ? "answered" : "failed"));
            continue;
        }
        if (!a.ok) continue;
        if (a.transferred != b.transferred || overUsb != local)
            fault(std::string(c.name) + ": over USB " + std::to_string(a.transferred) + " bytes " +
                  hex(overUsb, a.transferred) + "; simulated " + std::to_string(b.transferred) + " bytes " +
                  hex(local, b.transferred));
    }
    return faults ? 1 : 0;
}

int bufferFull(usb::LibusbTransport& port, usb::DeviceHandle handle) {
    using namespace protocol;
    WaveformBlock block;
    block.countA = 1;
    block.countB = 1;
    block.timerWord = 65536 - 12000;  // 1 ms periods: a sample every 2 ms
    block.cycles = 5000;
    auto bytes = encodeWaveformBlock(block);
    if (!port.transfer(handle, setupOf(waveformBlockRequest()), bytes, 30).ok) fault("the block was refused");
    std::vector<std::uint8_t> status(kStatusReplyLength);
    if (!port.transfer(handle, setupOf(statusCommand(kStartRun)), status, 30).ok)
        fault("the start was refused");
    // The sampler away for half a second: far more samples than the FIFO holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int poll = 0; poll < 10; ++poll) {
        std::vector<std::uint8_t> reply(kStatusReplyLength);
        const auto r = port.transfer(handle, setupOf(samplePollRequest()), reply, 30);
        if (!r.ok) {
            fault("poll " + std::to_string(poll) + " failed");
            break;
        }
        const auto kind = classifyPollReply(std::span(reply.data(), r.transferred));
        if (kind == PollReply::BufferFull) {
            std::printf("buffer full after %d polls\n", poll);
            return faults ? 1 : 0;
        }
        if (kind != PollReply::Data) {
            fault("poll " + std::to_string(poll) + ": " + hex(reply, r.transferred) + "instead of data");
            break;
        }
    }
    fault("no buffer-full reply");
    return 1;
}

int timeout(usb::LibusbTransport& port, usb::DeviceHandle handle) {
    using namespace protocol;
    std::vector<std::uint8_t> serial(4);
    const auto began = std::chrono::steady_clock::now();
    if (port.transfer(handle, setupOf(getSerialRequest()), serial, 1).ok)
        fault("the unanswered request succeeded");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (waited < 0.9 || waited > 3) fault("gave up after " + std::to_string(waited) + " s instead of 1 s");
    std::vector<std::uint8_t> adc(4);
    const auto after = port.transfer(handle, setupOf(getADC0Request()), adc, 30);
    if (!after.ok || after.transferred != 4) fault("the next request after the time-out failed");
    return faults ? 1 : 0;
}

// The cable pulled during a run and plugged in again (the emulator's --unplug-after and --replug-after):
// the lookup finds nothing, the open handle fails, then the lookup finds the instrument at the same place
// and a new handle works: what the housekeeping tick turns into the detach and attach events.
int replug(usb::LibusbTransport& port, usb::DeviceHandle handle) {
    using namespace protocol;
    auto bytes = encodeWaveformBlock(WaveformBlock{1, 0, 0, 0, 1, 1, 65536 - 12000, 5000, 1});
    std::vector<std::uint8_t> status(kStatusReplyLength);
    port.transfer(handle, setupOf(waveformBlockRequest()), bytes, 30);
    if (!port.transfer(handle, setupOf(statusCommand(kStartRun)), status, 30).ok)
        fault("the start was refused");
    const auto waitFor = [&](const std::string& wanted) {
        for (int i = 0; i < 100; ++i) {  // the housekeeping tick's 100 ms, for ten seconds at most
            if (port.devicePath(0) == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        fault("the lookup never found \"" + wanted + "\"");
        return false;
    };
    if (!waitFor(usb::kNoDevice)) return 1;
    std::vector<std::uint8_t> serial(4);
    if (port.transfer(handle, setupOf(getSerialRequest()), serial, 30).ok)
        fault("the unplugged handle still works");
    port.close(handle);
    if (!waitFor("usb:1-1")) return 1;
    const usb::DeviceHandle again = port.open("usb:1-1");
    if (again == usb::kInvalidHandle) {
        fault("cannot open the instrument plugged in again: " + port.openProblem());
        return 1;
    }
    const auto r = port.transfer(again, setupOf(getSerialRequest()), serial, 30);
    if (!r.ok || r.transferred != 4) fault("the instrument plugged in again does not answer");
    port.close(again);
    return faults ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "";
    usb::LibusbTransport port;
    const std::string path = port.devicePath(0);
    if (path != "usb:1-1") {
        fault("the instrument is not found at usb:1-1 but at \"" + path + "\"");
        return 1;
    }
    const usb::DeviceHandle handle = port.open(path);
    if (handle == usb::kInvalidHandle) {
        fault("cannot open " + path + ": " + port.openProblem());
        return 1;
    }
    int status = 2;
    if (scenario == "commands") status = commands(port, handle);
    if (scenario == "buffer-full") status = bufferFull(port, handle);
    if (scenario == "timeout") status = timeout(port, handle);
    if (scenario == "replug") return replug(port, handle);
    port.close(handle);
    return status;
}

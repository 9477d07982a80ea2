#include "instrument/tuqor.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/services/messages.h"

namespace halvex {

Tuqor::Tuqor(std::shared_ptr<usb::Transport> transport, QObject* owner)
    : QObject(owner), transport_(std::move(transport)), uiThread_(std::this_thread::get_id()) {
    Timer2 = new QTimer(this);
    Timer2->setInterval(100);
    connect(Timer2, &QTimer::timeout, this, &Tuqor::CheckState);
    Timer2->start();
    relayWait = [](int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); };
    // Both samplers start suspended; the first StartEXP (StartEXP1) sets the sampler (bulk sampler) going.
    USBRead = std::make_unique<TUSBThread>(*this);
    USBRead->deviceHandle.store(deviceHandle, std::memory_order_release);
    USBRead1 = std::make_unique<TBulk>(*this);
}

Tuqor::~Tuqor() {
    Timer2->stop();
    // The samplers end (their threads joined after the poll in progress) before the device is closed,
    // so no poll runs on a closed handle.
    stopSamplers();
    USBRead1.reset();
    USBRead.reset();
    if (deviceHandle != usb::kInvalidHandle) transport_->close(deviceHandle);
}

void Tuqor::stopSamplers() {
    if (USBRead1) USBRead1->Terminate();
    if (USBRead) USBRead->Terminate();
}

void Tuqor::setVendorId(std::uint32_t id) {
    if (id != vendorId_) vendorId_ = id;
}
void Tuqor::setProductId(std::uint32_t id) {
    if (id != productId_) productId_ = id;
}
void Tuqor::setSerialnumber(std::uint32_t serial) {
    if (serial != serialnumber_) serialnumber_ = serial;
}

std::string Tuqor::getDevicePath(int memberIndex) { return transport_->devicePath(memberIndex); }

int Tuqor::controlTransfer(usb::DeviceHandle handle, int timeout, const std::array<std::uint8_t, 6>& setup,
                           std::uint32_t& transferred, std::uint32_t length, std::uint8_t* data) {
    transferred = 0;
    if (handle == usb::kInvalidHandle) {
        // A poll of the sampler on a lost device fails silently; a command from the window says so.
        if (std::this_thread::get_id() == uiThread_) showMessage(kDeviceError);
        return -1;
    }
    // The transfer works on a buffer of its own, so a short reply leaves the caller's bytes beyond it
    // untouched, and a failed one leaves all of them untouched.
    std::vector<std::uint8_t> buffer(length, 0);
    if (data) std::copy_n(data, length, buffer.begin());
    const usb::SetupBytes bytes{setup[0], setup[1], setup[2], setup[3], setup[4], setup[5]};
    const usb::TransferResult result = transport_->transfer(handle, bytes, buffer, timeout);
    transferred = result.transferred;
    if (!result.ok) return -1;
    if (data) std::copy_n(buffer.begin(), std::min(length, transferred), data);
    return 0;
}

void Tuqor::logLine(std::string line) {
    if (LogSink* sink = log_.load(std::memory_order_acquire)) sink->write(std::move(line));
}

std::uint16_t Tuqor::reverseBits16(std::uint16_t word) {
    std::uint16_t result = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (word & (1u << bit)) result = static_cast<std::uint16_t>(result | (0x8000u >> bit));
    return result;
}

bool Tuqor::init() {
    const std::string path = getDevicePath(0);
    // The component keeps only the newest handle; the one a re-open replaces is closed first.
    if (deviceHandle != usb::kInvalidHandle) transport_->close(deviceHandle);
    deviceHandle = usb::kInvalidHandle;
    if (path != usb::kNoUsbLayer && path != usb::kNoDevice) deviceHandle = transport_->open(path);
    openedPath_ = deviceHandle != usb::kInvalidHandle ? path : std::string();
    if (USBRead) USBRead->deviceHandle.store(deviceHandle, std::memory_order_release);
    attached = false;
    return deviceHandle != usb::kInvalidHandle;
}

void Tuqor::CheckState() {
    if (!USBRead || inCheckState_) return;
    inCheckState_ = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{inCheckState_};

    if (USBRead->endFlag.exchange(false, std::memory_order_acq_rel) && OnEndEXP) OnEndEXP();
    if (USBRead->overflowFlag.exchange(false, std::memory_order_acq_rel) && OnOverFlow) OnOverFlow();

    const std::string path = getDevicePath(0);
    if (path == usb::kNoUsbLayer && !usbLayerMessageShown_) {
        // Shown once per run of the program: the lookup repeats every tick and would otherwise bring
        // the box back ten times a second.
        usbLayerMessageShown_ = true;
        showMessage("USB is not available: libusb-1.0 could not start. The program runs without an instrument.");
    }
    // Only a path counts as present: a USB layer that cannot start has no instrument either.
    const bool present = path != usb::kNoDevice && path != usb::kNoUsbLayer;
    if (!present) openProblemShownFor_.clear();
    // Another instrument in place of the open one (a USB instrument plugged in while the auto link had
    // fallen back to the simulated one) is taken like a new attach.
    if (attached == present && (!present || path == openedPath_)) return;

    if (!init()) {
        attached = false;
        if (present) {
            const std::string problem = transport_->openProblem();
            if (!problem.empty() && openProblemShownFor_ != path) {
                openProblemShownFor_ = path;  // once per plug-in, not every tick
                showMessage(problem);
            }
        }
        // A device that is present but cannot be opened never was attached: nothing to report.
        if (reportedAttached_ && OnDetach) OnDetach();
        reportedAttached_ = false;
    } else {
        attached = true;
        reportedAttached_ = true;
        if (OnAttach) OnAttach();
    }
}

}  // namespace halvex

#pragma once
// The emulated instrument behind a umockdev test bed: its sysfs entries and /dev/bus/usb node, and the
// usbdevfs ioctls of the program's USB library on that node, answered from EmulatedInstrument.
//
// What libusb asks of a usbdevfs node and how each request is answered here:
// - USBDEVFS_GET_CAPABILITIES: reap after disconnect and no packet size limit, as a current kernel.
// - USBDEVFS_SUBMITURB, control URBs on endpoint 0: the setup packet and data stage are read out of the
//   client, the instrument answers at once, and the URB is queued as complete (status 0, or -EPIPE for
//   a stalled request). A URB of another type or endpoint is refused with EINVAL (the instrument
//   has no other endpoint the program may use).
// - USBDEVFS_REAPURB / REAPURBNDELAY: the oldest completed URB, or EAGAIN when none is.
// - USBDEVFS_DISCARDURB: an unanswered URB (one the device times out on) completes with -ENOENT.
// - USBDEVFS_CLAIMINTERFACE / RELEASEINTERFACE (interface 0 only), SETCONFIGURATION (1), SETINTERFACE,
//   CLEAR_HALT, RESETEP, RESET, DISCONNECT_CLAIM: done. USBDEVFS_IOCTL (kernel driver detach) and
//   GETDRIVER: ENODATA, no kernel driver is bound to the instrument. GET_SPEED: high speed.
// - After the unplug every request fails with ENODEV, as the kernel's does for a removed device.
//
// Threads: everything runs in the GLib main context the device was made in.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/usb_emulator/emulated_instrument.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace halvex::usbemu {

struct DeviceOptions {
    bool denyAccess = false;  // the node is not open to the user (no udev rule)
    // A request code the device never answers: its URB waits until the host gives up on it.
    std::optional<std::uint8_t> silentRequest;
    // Every usbdevfs request named on standard error as it comes (and each control transfer's setup).
    bool trace = false;
};

class UsbdevfsDevice {
public:
    UsbdevfsDevice(UMockdevTestbed* testbed, std::unique_ptr<EmulatedInstrument> instrument,
                   const DeviceOptions& options);
    ~UsbdevfsDevice();
    UsbdevfsDevice(const UsbdevfsDevice&) = delete;
    UsbdevfsDevice& operator=(const UsbdevfsDevice&) = delete;

    // The instrument goes from the bus (sysfs entry, node and a remove event) and comes back (an add
    // event): what the cable does.
    void unplug();
    void plugIn();
    bool present() const { return present_; }
    const EmulatedInstrument& instrument() const { return *instrument_; }
    static constexpr const char* kNode = "/dev/bus/usb/001/002";

private:
    struct Queues {
        std::deque<UMockdevIoctlData*> done;     // complete, waiting to be reaped
        std::deque<UMockdevIoctlData*> waiting;  // never answered (the silent request)
    };
    static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void onVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool handle(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client, Queues& queues);
    void addToTestbed();

    UMockdevTestbed* testbed_;
    UMockdevIoctlBase* handler_ = nullptr;
    std::unique_ptr<EmulatedInstrument> instrument_;
    DeviceOptions options_;
    bool present_ = false;
    std::map<UMockdevIoctlClient*, Queues> clients_;
};

}  // namespace halvex::usbemu

/*
 * Puts a USB instrument and its root hub into a umockdev test bed as text records, then answers
 * the usbdevfs ioctls made on the instrument's node. Requests arrive through onIoctl and are
 * settled in handle, which passes URBs on to submit. There the instrument does the transfer at
 * once, and the URB waits in its client's queue until a reap collects it. A presence flag, changed
 * by unplug and plugIn, decides whether requests are served or refused. The queues hold references
 * to URB data, which are given up at the reap, when the client vanishes or on destruction.
 */
#include "tools/usb_emulator/usbdevfs_device.h"

#include <errno.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <cstddef>
#include <cstdio>
#include <iomanip>
#include <sstream>

namespace halvex::usbemu {

namespace {

// Must stay the sysfs form of the "P:" line in instrumentRecord, because unplug and plugIn find
// the device by this path.
constexpr const char* kInstrumentPath = "/sys/devices/usb1/1-1";
// Has to agree with the speed=480 attribute in the records, since a program can learn the speed
// from either place.
constexpr unsigned kHighSpeed = 3;  // USB_SPEED_HIGH

// Two digits a byte without separators, so {9, 4} gives "0904". The width holds for one insertion
// only and is set again for each byte. The conversion to unsigned matters because a uint8_t would
// be printed as a character.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::ostringstream out;
    for (std::uint8_t b : bytes) out << std::hex << std::setw(2) << std::setfill('0') << unsigned{b};
    return out.str();
}

// Pads to at least four digits: 0x403 gives "0403".
std::string hex4(unsigned value) {
    std::ostringstream out;
    out << std::hex << std::setw(4) << std::setfill('0') << value;
    return out.str();
}

// The root hub the instrument hangs off, so that its place on the bus reads as port 1 of bus 1.
std::string hubRecord() {
    const std::vector<std::uint8_t> device{18,   1,    0x00, 0x02, 9,    0, 1, 64, 0x6b,
                                           0x1d, 0x02, 0x00, 0x06, 0x06, 3, 2, 1,  1};
    const std::vector<std::uint8_t> config{9, 2, 25, 0, 1, 1, 0, 0xE0, 0, 9, 4, 0, 0,
                                           1, 9, 0,  0, 0, 7, 5, 0x81, 3, 4, 0, 12};
    std::vector<std::uint8_t> all = device;
    all.insert(all.end(), config.begin(), config.end());
    // In umockdev's format the escaped \\n becomes the newline that ends a sysfs attribute's
    // value, H: carries a binary attribute as hex, and the empty line closes the record. The ids
    // stand here as text and above as bytes, so they must be changed together.
    return "P: /devices/usb1\n"
           "N: bus/usb/001/001\n"
           "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=001\n"
           "E: DEVNAME=/dev/bus/usb/001/001\nE: PRODUCT=1d6b/2/606\n"
           "A: busnum=1\\n\nA: devnum=1\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n"
           "A: idVendor=1d6b\\n\nA: idProduct=0002\\n\nA: maxchild=1\\n\n"
           "H: descriptors=" +
           hex(all) + "\n\n";
}

// Descriptors and text attributes are both derived from the one Identity, so they cannot disagree.
// The N: and DEVNAME lines must name the same node as kNode, where the handler is attached.
std::string instrumentRecord(const Identity& id) {
    std::vector<std::uint8_t> all = deviceDescriptor(id);
    const std::vector<std::uint8_t> config = configurationDescriptor();
    all.insert(all.end(), config.begin(), config.end());
    const std::string vendor = hex4(id.vendorId), product = hex4(id.productId);
    // PRODUCT takes the ids without leading zeros, as the kernel writes them, while the other
    // fields keep all four digits: 0x0403 appears as "403" here and as "0403" in idVendor.
    return "P: /devices/usb1/1-1\n"
           "N: bus/usb/001/002\n"
           "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=002\n"
           "E: DEVNAME=/dev/bus/usb/001/002\n"
           "E: PRODUCT=" +
           vendor.substr(vendor.find_first_not_of('0')) + "/" +
           product.substr(product.find_first_not_of('0')) +
           "/100\n"
           "E: ID_VENDOR_ID=" +
           vendor + "\nE: ID_MODEL_ID=" + product + "\nE: ID_SERIAL_SHORT=" + id.serialText +
           "\n"
           "A: busnum=1\\n\nA: devnum=2\\n\nA: devpath=1\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n"
           "A: bNumConfigurations=1\\n\nA: bDeviceClass=ff\\n\nA: bcdDevice=0100\\n\nA: maxchild=0\\n\n"
           "A: idVendor=" +
           vendor + "\\n\nA: idProduct=" + product + "\\n\nA: manufacturer=" + id.manufacturer +
           "\\n\nA: product=" + id.product + "\\n\nA: serial=" + id.serialText +
           "\\n\n"
           "H: descriptors=" +
           hex(all) + "\n\n";
}

// A failure is printed and not passed on, so the caller carries on after it.
void addRecord(UMockdevTestbed* testbed, const std::string& record) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
        std::fprintf(stderr, "halvex-usb-emulator: cannot make the test bed: %s\n",
                     error ? error->message : "");
        if (error) g_error_free(error);
    }
}

}  // namespace

UsbdevfsDevice::UsbdevfsDevice(UMockdevTestbed* testbed, std::unique_ptr<EmulatedInstrument> instrument,
                               const DeviceOptions& options)
    : testbed_(testbed), instrument_(std::move(instrument)), options_(options) {
    handler_ = umockdev_ioctl_base_new();
    // The object itself is the signals' user data, which is how the static callbacks get back to
    // it. Its address must therefore stay the same while the handler can emit.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbdevfsDevice::onIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&UsbdevfsDevice::onVanished), this);
    // The handler first, so that the node answers from the moment it exists. A node closed to the user
    // has none: its open fails on the file's mode before any request could reach it.
    GError* error = nullptr;
    if (!options_.denyAccess && !umockdev_testbed_attach_ioctl(testbed_, kNode, handler_, &error)) {
        std::fprintf(stderr, "halvex-usb-emulator: cannot attach to %s: %s\n", kNode,
                     error ? error->message : "");
        if (error) g_error_free(error);
    }
    // The hub is added once, here, because unplug removes just the instrument. The instrument's
    // own record goes through addToTestbed, which plugIn runs again.
    addRecord(testbed_, hubRecord());
    addToTestbed();
}

// URBs that were never reaped still hold a reference each, in either queue, and these are released
// before the handler's.
UsbdevfsDevice::~UsbdevfsDevice() {
    for (auto& [client, queues] : clients_) {
        for (UMockdevIoctlData* d : queues.done) umockdev_ioctl_data_unref(d);
        for (UMockdevIoctlData* d : queues.waiting) umockdev_ioctl_data_unref(d);
    }
    g_object_unref(handler_);
}

void UsbdevfsDevice::addToTestbed() {
    addRecord(testbed_, instrumentRecord(instrument_->identity()));
    if (options_.denyAccess) {
        // As the node of a device no udev rule opened to the user: root's alone, read and write by nobody.
        // The rest of the test bed is open to every user as a machine's /sys and /dev are (its event
        // sockets are made in its top folder by each listener, so that folder is open as /tmp is).
        gchar* root = umockdev_testbed_get_root_dir(testbed_);
        // The test bed's /dev is an ordinary folder below its root, so the mode has to be changed
        // on that prefixed path and not on kNode itself.
        const std::string node = std::string(root) + kNode;
        chmod(root, 01777);
        // umockdev's catch-all request socket: the preload library connects to it at every open of a
        // node without a handler of its own, and gives up the whole program when it may not.
        chmod((std::string(root) + "/ioctl/_default").c_str(), 0777);
        g_free(root);
        // Done at every call, since a plugIn makes the node afresh and would otherwise bring it
        // back open.
        chmod(node.c_str(), 0);
    }
    present_ = true;
}

// A second call in a row does nothing. The remove event is sent while the sysfs entry still
// exists, and the entry is taken away after it.
void UsbdevfsDevice::unplug() {
    if (!present_) return;
    present_ = false;
    umockdev_testbed_uevent(testbed_, kInstrumentPath, "remove");
    umockdev_testbed_remove_device(testbed_, kInstrumentPath);
    // What was in flight is given back as the kernel gives it back: failed, the device gone.
    for (auto& [client, queues] : clients_) {
        // Moves the waiting URBs behind those already complete, keeping their order: done [A] and
        // waiting [B, C] become done [A, B, C]. B and C lose the -ENOENT set in submit and report
        // -ENODEV. The client still collects all three, as handle lets a reap through while done
        // is not empty.
        while (!queues.waiting.empty()) {
            auto* urb = reinterpret_cast<usbdevfs_urb*>(queues.waiting.front()->data);
            urb->status = -ENODEV;
            queues.done.push_back(queues.waiting.front());
            queues.waiting.pop_front();
        }
    }
}

// The reverse order of unplug: the entry exists before the event, so a listener that reacts to
// "add" finds the device. Queues are left alone, and URBs that failed at the unplug can still be
// reaped.
void UsbdevfsDevice::plugIn() {
    if (present_) return;
    addToTestbed();
    umockdev_testbed_uevent(testbed_, kInstrumentPath, "add");
}

// TRUE tells umockdev that the request has been dealt with. Each path through handle completes the
// client and returns true.
int UsbdevfsDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    return static_cast<UsbdevfsDevice*>(self)->handle(client) ? TRUE : FALSE;
}

// The map is keyed by the client's pointer, so the entry has to go with the client: a later one at
// the same address would inherit its URBs. A client that made no request has no entry, since
// handle creates it on the first.
void UsbdevfsDevice::onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto& clients = static_cast<UsbdevfsDevice*>(self)->clients_;
    const auto it = clients.find(client);
    if (it == clients.end()) return;
    for (UMockdevIoctlData* d : it->second.done) umockdev_ioctl_data_unref(d);
    for (UMockdevIoctlData* d : it->second.waiting) umockdev_ioctl_data_unref(d);
    clients.erase(it);
}

// On success the reference to the URB data passes to one of the queues; on each failure it is
// released here. The ioctl is completed exactly once on every path.
void UsbdevfsDevice::submit(UMockdevIoctlClient* client, Queues& queues) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
    if (!urbData) {
        if (error) g_error_free(error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    // The mask drops the direction bit, so 0x80 and 0x00 both count as endpoint 0. The first eight
    // bytes of the buffer are the setup packet, hence the minimum. The check has to come before
    // the buffer is resolved, as it also keeps a negative length from being cast to a huge
    // unsigned one.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || (urb->endpoint & 0x7F) != 0 || urb->buffer_length < 8) {
        umockdev_ioctl_data_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                            static_cast<gsize>(urb->buffer_length), &error);
    if (!buffer) {
        if (error) g_error_free(error);
        umockdev_ioctl_data_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    std::uint8_t* bytes = buffer->data;
    // The data stage is the smaller of wLength, low byte first in bytes 6 and 7, and the room left
    // after the setup packet. With wLength 64 and a buffer of 40 bytes it is 32, so the instrument
    // is never given a span past the buffer's end.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(bytes[6] | bytes[7] << 8),
                                                     static_cast<std::size_t>(urb->buffer_length) - 8);
    // Only vendor requests can be silent: the mask picks out the type bits, and 0x40 means vendor.
    // A standard request with the same code is still answered.
    if (options_.silentRequest && bytes[1] == *options_.silentRequest && (bytes[0] & 0x60) == 0x40) {
        // Never answered: the host's time-out discards it, and the reap then gives it back cancelled.
        urb->status = -ENOENT;
        urb->actual_length = 0;
        queues.waiting.push_back(urbData);
    } else {
        const std::span<const std::uint8_t, 8> setup(bytes, 8);
        if (options_.trace)
            std::fprintf(stderr, "  control %02X %02X %02X%02X %02X%02X, %zu bytes\n", bytes[0], bytes[1],
                         bytes[3], bytes[2], bytes[5], bytes[4], length);
        // The instrument reads or fills the client's data in place, just after the setup packet.
        // An empty result means a stall, which is reported in the URB's status with a length of 0,
        // while the ioctl itself still succeeds.
        const auto moved = instrument_->control(setup, std::span<std::uint8_t>(bytes + 8, length));
        urb->status = moved ? 0 : -EPIPE;
        urb->actual_length = static_cast<int>(moved.value_or(0));
        queues.done.push_back(urbData);
    }
    umockdev_ioctl_data_unref(buffer);
    umockdev_ioctl_client_complete(client, 0, 0);
}

namespace {

// Used for the trace alone. The cases are the same as those in handle, so a request added there
// needs its name here or it is traced as "other".
const char* requestName(unsigned long request) {
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES:
            return "GET_CAPABILITIES";
        case USBDEVFS_GET_SPEED:
            return "GET_SPEED";
        case USBDEVFS_SUBMITURB:
            return "SUBMITURB";
        case USBDEVFS_REAPURB:
            return "REAPURB";
        case USBDEVFS_REAPURBNDELAY:
            return "REAPURBNDELAY";
        case USBDEVFS_DISCARDURB:
            return "DISCARDURB";
        case USBDEVFS_CLAIMINTERFACE:
            return "CLAIMINTERFACE";
        case USBDEVFS_RELEASEINTERFACE:
            return "RELEASEINTERFACE";
        case USBDEVFS_SETCONFIGURATION:
            return "SETCONFIGURATION";
        case USBDEVFS_SETINTERFACE:
            return "SETINTERFACE";
        case USBDEVFS_CLEAR_HALT:
            return "CLEAR_HALT";
        case USBDEVFS_RESETEP:
            return "RESETEP";
        case USBDEVFS_RESET:
            return "RESET";
        case USBDEVFS_DISCONNECT_CLAIM:
            return "DISCONNECT_CLAIM";
        case USBDEVFS_IOCTL:
            return "IOCTL";
        case USBDEVFS_GETDRIVER:
            return "GETDRIVER";
        default:
            return "other";
    }
}

}  // namespace

bool UsbdevfsDevice::handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (options_.trace) std::fprintf(stderr, "usbdevfs %s (0x%lx)\n", requestName(request), request);
    // Makes the client's queues on its first request. The reference stays valid while other
    // clients are added, because map entries do not move.
    Queues& queues = clients_[client];
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const auto reapable = [&] { return !queues.done.empty(); };
    // With the device gone, a reap passes only while something is complete. After an unplug with
    // two URBs queued, two reaps succeed and the third gets ENODEV, which tells the client that
    // nothing is left.
    if (!present_ && !((request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) && reapable())) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    GError* error = nullptr;
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), &error);
            // Here and in the cases below, break means that the client's memory could not be read,
            // and leads to the shared EFAULT answer after the switch.
            if (!caps) break;
            *reinterpret_cast<std::uint32_t*>(caps->data) =
                USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            umockdev_ioctl_data_unref(caps);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_GET_SPEED:
            // This request has no output argument: the speed is the ioctl's return value.
            umockdev_ioctl_client_complete(client, kHighSpeed, 0);
            return true;
        case USBDEVFS_SUBMITURB:
            submit(client, queues);
            return true;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            if (!reapable()) {
                umockdev_ioctl_client_complete(client, -1, EAGAIN);
                return true;
            }
            UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
            if (!pointer) break;
            // Taken off the queue only once the client's pointer has been resolved, so a reap that
            // fails with EFAULT loses no URB.
            UMockdevIoctlData* urbData = queues.done.front();
            queues.done.pop_front();
            // Makes the client's pointer refer to the URB it submitted. The queue's reference is
            // dropped only after this.
            umockdev_ioctl_data_set_ptr(pointer, 0, urbData);
            umockdev_ioctl_data_unref(urbData);
            umockdev_ioctl_data_unref(pointer);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_DISCARDURB: {
            // The argument is the URB's own address in the client, not a pointer to a place
            // holding it. It is read without a resolve and compared with the address each waiting
            // URB came from.
            const gulong address = *reinterpret_cast<gulong*>(arg->data);
            for (auto it = queues.waiting.begin(); it != queues.waiting.end(); ++it) {
                if ((*it)->client_addr != address) continue;
                // The status is already -ENOENT from submit, so moving the URB is enough. The
                // erase invalidates the iterator, and the loop is left straight after it.
                queues.done.push_back(*it);
                queues.waiting.erase(it);
                umockdev_ioctl_client_complete(client, 0, 0);
                return true;
            }
            // Already complete: too late to take it back.
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), &error);
            if (!number) break;
            const unsigned interface = *reinterpret_cast<unsigned*>(number->data);
            umockdev_ioctl_data_unref(number);
            umockdev_ioctl_client_complete(client, interface == 0 ? 0 : -1, interface == 0 ? 0 : EINVAL);
            return true;
        }
        // Acknowledged without telling the instrument, and the queues stay as they are: even after
        // a RESET, a waiting URB still needs a discard or an unplug to complete.
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
        case USBDEVFS_DISCONNECT_CLAIM:
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        case USBDEVFS_IOCTL:
        case USBDEVFS_GETDRIVER:
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return true;
        default:
            // Printed even without trace, so that a USB library asking for something new is
            // noticed.
            std::fprintf(stderr, "halvex-usb-emulator: usbdevfs request 0x%lx is not emulated\n", request);
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
    }
    if (error) g_error_free(error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
}

}  // namespace halvex::usbemu

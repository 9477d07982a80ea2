#include "platform/usb/libusb_transport.h"

#include <gtest/gtest.h>

namespace halvex::usb {
namespace {

// Test machines have no instrument: the lookup must say so (or that USB is not usable at all, as in a
// container without /dev/bus/usb), and nothing may be opened by a made-up path.
TEST(LibusbTransport, WithoutAnInstrumentNothingIsFoundOrOpened) {
    LibusbTransport usbPort;
    const std::string path = usbPort.devicePath(0);
    if (path != kNoDevice && path != kNoUsbLayer) GTEST_SKIP() << "an instrument is plugged in at " << path;
    EXPECT_EQ(usbPort.open("usb:250-9.9"), kInvalidHandle);
    EXPECT_EQ(usbPort.openProblem(), "");  // no device at that path is not a permission problem
    std::array<std::uint8_t, 4> data{};
    EXPECT_FALSE(usbPort.transfer(kInvalidHandle, {0xC0, 198}, data, 30).ok);
    usbPort.close(kInvalidHandle);  // harmless
}

}  // namespace
}  // namespace halvex::usb

// The calibration reader on any bytes: loaded as the program loads cal<serial>.bin and applied to the
// instrument component, whose conversions must then stay finite or be refused.
#include <memory>

#include "fuzz/fuzz_support.h"
#include "instrument/calibration.h"
#include "instrument/tuqor.h"
#include "platform/usb/fake_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvex;
    static Tuqor* uqor = [] {
        fuzz::coreApplication();
        auto fake = std::make_shared<usb::FakeTransport>();
        auto* u = new Tuqor(fake);
        u->Timer2->stop();
        return u;
    }();
    std::string error;
    const std::optional<NameValueLines> lines =
        loadCalibrationLines(fuzz::asFile(data, size, ".bin"), &error);
    if (!lines) return 0;
    applyCaldata(*uqor, *lines, "cal0.bin");
    for (int range = 0; range < 10; ++range) (void)currentOffsetOfRange(*uqor, range);
    return 0;
}

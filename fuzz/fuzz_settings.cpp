// The settings reader on any bytes: every key that cannot be read falls back to its default with a
// problem line, and what was read saves again.
#include "fuzz/fuzz_support.h"
#include "platform/settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvex::fuzz::coreApplication();
    std::vector<std::string> problems;
    const halvex::Settings settings =
        halvex::Settings::load(halvex::fuzz::asFile(data, size, ".ini"), &problems);
    settings.save(halvex::fuzz::asFile(nullptr, 0, "-saved.ini"));
    return 0;
}

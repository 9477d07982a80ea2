// halvex-run's command line on any arguments (NUL-separated in the input): parsed or refused with one
// line, never a crash; the simulated-cell parameter names of a run looked up as the runner does.
#include <string>
#include <vector>

#include "cli/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvex::cli;
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    const ParseResult parsed = parseCommandLine(args);
    if (!parsed.command) {
        if (parsed.error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    const Command& c = *parsed.command;
    if (c.kind == CommandKind::Help) (void)helpText(c.helpFor);
    // A chart is drawn only for a picture or the report, each at a size the command line bounded.
    if (drawsChart(c) && (c.width < 100 || c.height < 100 || c.width > 10000 || c.height > 10000))
        __builtin_trap();
    if (c.kind == CommandKind::Run)
        for (const auto& [name, value] : c.run.simParams)
            (void)simulatorParameterKey(c.run.simCell.value_or("redox"), name);
    return 0;
}

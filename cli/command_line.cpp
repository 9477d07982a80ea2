/*
 * Turns the words typed after the program's name into a Command, or into a message that says why
 * they were refused, and holds the help and version texts. parseCommandLine picks a parser by the
 * first word; the parser walks the remaining words once, checks each value as it meets it and
 * returns at the first error. Rules that join several options are tested after the walk, so
 * options may come in any order. The lists of export options, simulator cells and parameters
 * further down serve both lookups and help text. The parsing opens no file and applies no setting:
 * it fills in a Command for the caller to carry out.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace halvex::cli {

namespace {

bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }

// Accepts a number only when strtod consumes the whole text: "1e3" gives 1000, while "10s" stops
// at the s and is refused. Empty text needs its own test, because strtod would leave end on the
// terminating zero and the result would pass as 0.
std::optional<double> parseReal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtod reports a range error through errno but does not clear it on success, so a value left
    // by an earlier call would refuse a good number.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan" without an error; isfinite keeps them out, so callers need
    // to test only their own range.
    if (errno != 0 || !end || *end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The whole-number twin of parseReal. Base 10 is fixed, so "010" is 10 and "0x10" is refused at
// the x. A number too large for long long sets errno and is refused too. A minus sign is accepted
// here, which leaves the lower limit to each caller.
std::optional<long long> parseInteger(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0') return std::nullopt;
    return v;
}

// A refusal has no Command and a message; a successful parse returns the Command with an empty
// message.
ParseResult fail(std::string message) { return {std::nullopt, std::move(message)}; }

// Reads the options of both run and script, starting at args[i], the word after the command. With
// script set, the same loop also takes a file name and refuses the options that belong to a single
// experiment. Most single-valued options simply overwrite, so a repeated one keeps its last value,
// while --set and --sim-param collect their values in order.
ParseResult parseRun(const std::vector<std::string>& args, std::size_t i, bool script = false) {
    Command c;
    c.kind = script ? CommandKind::Script : CommandKind::Run;
    RunOptions& r = c.run;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help ends the parse at once: a mistake before it has already been reported, and words
        // after it are not looked at. In the place of an option's value, as in "--out --help", the
        // word is taken as the value and does not get here.
        if (isHelp(a)) {
            c.kind = CommandKind::Help;
            c.helpFor = script ? "script" : "run";
            return {c, {}};
        }
        if (script) {
            // Each experiment line of a script names its own template, result and cell.
            for (const char* own : {"--technique", "--set", "--template", "--out", "--txt", "--cell-on",
                                    "--sweep", "--segments", "--no-stop"})
                if (a == own)
                    return fail("script takes no " + a +
                                ": each experiment line of the script names its template");
            // rfind with position 0 can match only at the start, so this tests for the "--" prefix
            // without searching the rest of the word. A script name with a single dash therefore
            // counts as a file; the same word given to run is refused below.
            if (a.rfind("--", 0) != 0) {
                if (!c.file.empty()) return fail("Unexpected argument: " + a);
                c.file = a;
                continue;
            }
        }
        // Flags without a value.
        if (a == "--cell-on") {
            r.cellOn = true;
            continue;
        }
        if (a == "--autorange") {
            r.autorange = true;
            continue;
        }
        if (a == "--quiet") {
            r.quiet = true;
            continue;
        }
        if (a == "--no-journal") {
            r.noJournal = true;
            continue;
        }
        if (a == "--no-stop") {
            r.noStop = true;
            continue;
        }
        if (a.rfind("--", 0) != 0) return fail("Unexpected argument: " + a);
        // This list and the chain of comparisons below must be kept in step. An option missing
        // here is refused as unknown before the chain is reached; one listed here without a branch
        // there would have its value swallowed without effect.
        static const char* const kValued[] = {"--technique", "--set",      "--template",  "--out",
                                              "--txt",       "--usb-log",  "--model",     "--serial",
                                              "--link",      "--sim-cell", "--sim-param", "--sim-speed",
                                              "--sim-noise", "--timeout",  "--sweep",     "--segments"};
        if (std::find(std::begin(kValued), std::end(kValued), a) == std::end(kValued))
            return fail("Unknown option: " + a);
        if (i + 1 >= args.size()) return fail("Option " + a + " needs a value");
        // The increment steps over the value, and the loop's own increment then reaches the next
        // option. The value is taken whatever it looks like, so "--out --quiet" names a file
        // "--quiet" and does not set quiet.
        const std::string& v = args[++i];
        // A value is one line: a summary line and a settings value end at a line break, so one inside
        // would start a parameter or a setting of its own.
        if ((a == "--set" || a == "--sim-param") && v.find_first_of("\r\n") != std::string::npos)
            return fail(a + " takes a value of one line; this one has a line break: " +
                        v.substr(0, v.find_first_of("\r\n")) + "...");
        if (a == "--technique")
            r.technique = v;
        else if (a == "--set") {
            // Only the presence of a colon is tested. The text is stored whole, and neither the
            // key nor the value is checked here.
            if (v.find(':') == std::string::npos)
                return fail("--set needs KEY:VALUE, as a summary line reads: " + v);
            r.sets.push_back(v);
        } else if (a == "--template")
            r.templateFile = v;
        else if (a == "--sweep") {
            if (v != "up" && v != "down") return fail("--sweep is up or down, not " + v);
            r.sweepUp = v == "up";
        } else if (a == "--segments") {
            const auto n = parseInteger(v);
            // An empty result must be tested first, since the two comparisons read the number
            // inside it. The range is checked on the long long, before the cast, so the int holds
            // exactly what was typed.
            if (!n || *n < 1 || *n > 65534)
                return fail("--segments needs a whole number from 1 to 65534, not " + v);
            r.segments = static_cast<int>(*n);
        } else if (a == "--out")
            r.out = v;
        else if (a == "--txt")
            r.txt = v;
        else if (a == "--usb-log")
            r.usbLog = v;
        else if (a == "--model") {
            const auto n = parseInteger(v);
            // The limits are those of a 16-bit unsigned number, so 65535 passes and 65536 is
            // refused.
            if (!n || *n < 0 || *n > 65535) return fail("--model needs a model code, not " + v);
            r.model = static_cast<int>(*n);
        } else if (a == "--serial") {
            const auto n = parseInteger(v);
            // The upper limit is 2^32 - 1, the largest 32-bit unsigned number. It is more than a
            // 32-bit int can hold, so the value is stored without the cast to int that --model
            // uses.
            if (!n || *n < 0 || *n > 4294967295LL)
                return fail("--serial needs an instrument number, not " + v);
            r.serial = *n;
        } else if (a == "--link") {
            if (v != "simulator" && v != "usb" && v != "auto")
                return fail("--link is simulator, usb or auto, not " + v);
            r.link = v;
        } else if (a == "--sim-cell")
            r.simCell = v;
        else if (a == "--sim-param") {
            // The first equals sign splits the text: "E0=0.2" has it at position 2 and gives the
            // name "E0" and the value "0.2". Later ones stay in the value, so "A=b=c" gives "b=c".
            // An empty name is refused, an empty value is kept, and the name is not looked up
            // here, because --sim-cell may still follow.
            const auto eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return fail("--sim-param needs NAME=VALUE: " + v);
            r.simParams.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--sim-speed") {
            // "max": as fast as the simulated instrument's clock goes; the run is then paced by how fast
            // the sampler drains it.
            if (v == "max") {
                r.simSpeed = kMaxSimSpeed;
                continue;
            }
            const auto x = parseReal(v);
            // Zero is refused here and for --timeout, whereas --sim-noise accepts it. Infinity
            // cannot stand in for "max", because parseReal turns it down.
            if (!x || *x <= 0) return fail("--sim-speed needs a positive number, not " + v);
            r.simSpeed = *x;
        } else if (a == "--sim-noise") {
            const auto x = parseReal(v);
            if (!x || *x < 0) return fail("--sim-noise needs a number of 0 or more, not " + v);
            r.simNoise = *x;
        } else if (a == "--timeout") {
            const auto x = parseReal(v);
            if (!x || *x <= 0) return fail("--timeout needs a positive number of seconds, not " + v);
            r.timeoutSeconds = *x;
        }
    }
    // A script needs nothing but its file: --technique, --template and --out were refused in the
    // loop, so the two tests after this block could not be met and must not be reached.
    if (script) {
        if (c.file.empty()) return fail("script needs a script file (FILE.qor)");
        return {c, {}};
    }
    // Either option is enough and both together are accepted; which one then prevails is not
    // decided here.
    if (r.technique.empty() && r.templateFile.empty()) return fail("run needs --technique or --template");
    if (r.out.empty()) return fail("run needs --out FILE.asv");
    return {c, {}};
}

// Parses peaks and smooth. The caller must pass one of these two as args[0], because anything
// other than "peaks" is treated as smooth.
ParseResult parseAnalysis(const std::vector<std::string>& args) {
    const std::string& verb = args[0];
    Command c;
    c.kind = verb == "peaks" ? CommandKind::Peaks : CommandKind::Smooth;
    AnalysisOptions& o = c.analysis;
    // Each command has its own list of options that take a value. An option of the other command
    // is therefore refused as unknown, and the chain below can compare names without asking which
    // command is running. For example, --level given to peaks stops at the lookup.
    const std::vector<std::string> valued = c.kind == CommandKind::Peaks
                                                ? std::vector<std::string>{"--manual", "--series", "--curves"}
                                                : std::vector<std::string>{"--level", "--out"};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (isHelp(a)) {
            c.kind = CommandKind::Help;
            c.helpFor = verb;
            return {c, {}};
        }
        if (a.rfind("--", 0) != 0) {
            if (!c.file.empty()) return fail("Unexpected argument: " + a);
            c.file = a;
            continue;
        }
        // --csv takes no value, so it has to be caught before the lookup. With smooth it falls
        // through and is refused as unknown.
        if (c.kind == CommandKind::Peaks && a == "--csv") {
            o.csv = true;
            continue;
        }
        if (std::find(valued.begin(), valued.end(), a) == valued.end()) return fail("Unknown option: " + a);
        if (i + 1 >= args.size()) return fail("Option " + a + " needs a value");
        const std::string& v = args[++i];
        if (a == "--manual") {
            // "3:12" splits into 3 and 12. With no colon, npos + 1 would wrap to 0 and "5" would
            // be read as the pair 5:5, hence the explicit empty second number. "3:12:5" fails
            // because parseInteger stops at the second colon. The order of the two is not checked,
            // so "12:3" passes.
            const std::size_t colon = v.find(':');
            const auto from = parseInteger(v.substr(0, colon));
            const auto to = colon == std::string::npos ? std::nullopt : parseInteger(v.substr(colon + 1));
            // Both indexes are narrowed to 32 bits below, so larger ones must be refused while
            // they are still long long.
            const auto fits = [](long long k) { return k >= 0 && k <= INT32_MAX; };
            if (!from || !to || !fits(*from) || !fits(*to))
                return fail("--manual needs two point indexes A:B (whole numbers from 0): " + v);
            o.manual = std::pair{static_cast<std::int32_t>(*from), static_cast<std::int32_t>(*to)};
        } else if (a == "--series") {
            const auto n = parseInteger(v);
            if (!n || *n < 0 || *n > INT32_MAX) return fail("--series needs a curve index (0, 1, ...): " + v);
            o.series = static_cast<int>(*n);
        } else if (a == "--curves") {
            o.curves = v;
        } else if (a == "--level") {
            const auto n = parseInteger(v);
            // Text that is no number and a number out of range get different messages, so the two
            // tests stay apart.
            if (!n) return fail("'" + v + "' is not a valid integer value");
            if (*n < 0 || *n > INT32_MAX) return fail("--level must be 0 or more: " + v);
            o.level = static_cast<int>(*n);
        } else {
            // The lookup above has let through only the listed options, so --out is all that is
            // left for this branch.
            o.out = v;
        }
    }
    if (c.file.empty()) return fail(verb + " needs a data file");
    // This and the tests after it depend on more than one word of the command line, so they wait
    // until every word has been read.
    if (o.csv && o.manual) return fail("--csv lists the automatic peaks; it does not go with --manual");
    if (c.kind == CommandKind::Smooth && !o.level) return fail("smooth needs --level L");
    if (c.kind == CommandKind::Smooth && o.out.empty()) return fail("smooth needs --out OUT.asv");
    return {c, {}};
}

}  // namespace

// Expects the arguments without the program's name, so args[0] is the command word. No arguments
// at all, or a help option in first place, give a default Command, the same base that the help
// command starts from.
ParseResult parseCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) return {Command{}, {}};
    const std::string& first = args[0];
    if (isHelp(first)) return {Command{}, {}};
    if (first == "--version") {
        Command c;
        c.kind = CommandKind::Version;
        return {c, {}};
    }
    if (first == "run") return parseRun(args, 1);
    if (first == "script") return parseRun(args, 1, true);
    // Three commands share one loop. The kind decides which options count, so an option of one
    // command is refused as unknown when given to another.
    if (first == "info" || first == "export" || first == "report") {
        Command c;
        c.kind = first == "info"     ? CommandKind::Info
                 : first == "export" ? CommandKind::Export
                                     : CommandKind::Report;
        const bool draws = c.kind != CommandKind::Info;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (isHelp(a)) {
                c.kind = CommandKind::Help;
                c.helpFor = first;
                return {c, {}};
            }
            // The file options of export come from exportOptions, so a format added to that list
            // is accepted here without further change. --txt is tested apart because it is not in
            // the list and has its own field.
            const bool exportOutput =
                c.kind == CommandKind::Export &&
                (a == "--txt" ||
                 std::find(exportOptions().begin(), exportOptions().end(), a) != exportOptions().end());
            const bool reportOption = c.kind == CommandKind::Report &&
                                      (a == "--pdf" || a == "--model" || a == "--serial" || a == "--curves");
            if (exportOutput || reportOption || (draws && a == "--size")) {
                if (i + 1 >= args.size()) return fail("Option " + a + " needs a value");
                const std::string& v = args[++i];
                if (a == "--txt") {
                    c.txt = v;
                } else if (a == "--size") {
                    const auto x = v.find('x');
                    // "900x600" has its x at position 3 and gives 900 and 600. Without a
                    // lower-case x both numbers stay empty and the size is refused, as is
                    // "900x600x2", whose second part does not end after the number.
                    const auto w = x == std::string::npos ? std::nullopt : parseInteger(v.substr(0, x));
                    const auto h = x == std::string::npos ? std::nullopt : parseInteger(v.substr(x + 1));
                    if (!w || !h || *w < 100 || *h < 100 || *w > 10000 || *h > 10000)
                        return fail("--size needs WIDTHxHEIGHT in pixels, each 100 to 10000, not " + v);
                    c.width = static_cast<int>(*w);
                    c.height = static_cast<int>(*h);
                } else if (a == "--pdf" && c.kind == CommandKind::Report) {
                    c.pdf = v;
                } else if (a == "--curves") {
                    c.analysis.curves = v;
                } else if (a == "--model") {
                    const auto n = parseInteger(v);
                    if (!n || *n < 0 || *n > 65535) return fail("--model needs a model code, not " + v);
                    c.model = static_cast<int>(*n);
                } else if (a == "--serial") {
                    const auto n = parseInteger(v);
                    if (!n || *n < 0 || *n > 4294967295LL)
                        return fail("--serial needs an instrument number, not " + v);
                    c.serial = *n;
                } else {
                    // Only names from exportOptions get this far, since every other accepted
                    // option has a branch above. The option is kept with its file, in the order
                    // typed, and a repeat adds a second output instead of replacing the first.
                    c.outputs.emplace_back(a, v);
                }
            } else if (c.kind == CommandKind::Report && a == "--letter") {
                c.letter = true;
            } else if (a.rfind("--", 0) == 0) {
                return fail("Unknown option: " + a);
            } else if (c.file.empty()) {
                c.file = a;
            } else {
                return fail("Unexpected argument: " + a);
            }
        }
        if (c.file.empty()) return fail(first + " needs a data file");
        // --size alone does not count as an output, since it only sets the width and height.
        if (c.kind == CommandKind::Export && c.txt.empty() && c.outputs.empty())
            return fail(
                "export needs an output: --txt OUT.txt, --csv OUT.csv or a picture (--emf, --wmf, --bmp, "
                "--png, --png300, --svg, --pdf)");
        if (c.kind == CommandKind::Report && c.pdf.empty()) return fail("report needs --pdf OUT.pdf");
        return {c, {}};
    }
    if (first == "peaks" || first == "smooth") return parseAnalysis(args);
    // The one word that recover takes is a folder, carried in the same field as the other
    // commands' file. It may be left out, so there is no closing test for an empty field.
    if (first == "recover") {
        Command c;
        c.kind = CommandKind::Recover;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (isHelp(a)) {
                c.kind = CommandKind::Help;
                c.helpFor = first;
                return {c, {}};
            }
            if (a.rfind("--", 0) == 0) return fail("Unknown option: " + a);
            if (!c.file.empty()) return fail("Unexpected argument: " + a);
            c.file = a;
        }
        return {c, {}};
    }
    // Only the next word is used and further ones are ignored. It is not checked here: helpText
    // answers a name it does not know with the general list of commands.
    if (first == "help") {
        Command c;
        c.helpFor = args.size() > 1 ? args[1] : "";
        return {c, {}};
    }
    return fail("Unknown command: " + first +
                " (commands: run, script, info, export, report, recover, peaks, smooth; --help)");
}

// The export options that take a file, except --txt. The parser accepts whatever is listed, and
// drawsChart counts every entry but --csv as a picture, so another table format added here would
// need an exception there. The list is built on the first call and lives until the program ends,
// so the reference stays valid.
const std::vector<std::string>& exportOptions() {
    static const std::vector<std::string> options = {"--emf",    "--wmf", "--bmp", "--png",
                                                     "--png300", "--svg", "--pdf", "--csv"};
    return options;
}

// Tells whether carrying out the command means drawing a chart. A report does; an export does if
// at least one output is not --csv. So --txt with --csv gives false, as --txt is not among the
// outputs, while --csv with --png gives true.
bool drawsChart(const Command& command) {
    if (command.kind == CommandKind::Report) return true;
    if (command.kind != CommandKind::Export) return false;
    return std::any_of(command.outputs.begin(), command.outputs.end(),
                       [](const auto& output) { return output.first != "--csv"; });
}

// Each row gives a cell, a short name, the settings key it stands for and a unit or note for the
// help text, which may be empty. The rows of a cell must stay together, because the help starts a
// new line whenever the cell changes. Two cells may share a key: R of resistor and of rc both set
// SimulatorResistance. Names within a cell must differ by more than case, since the lookup ignores
// case and takes the first match.
const std::vector<SimulatorParameter>& simulatorParameters() {
    static const std::vector<SimulatorParameter> table = {
        {"resistor", "R", "SimulatorResistance", "ohm"},
        {"rc", "R", "SimulatorResistance", "ohm"},
        {"rc", "C", "SimulatorCapacitance", "F"},
        {"randles", "Rs", "SimulatorSolutionResistance", "ohm"},
        {"randles", "Rct", "SimulatorChargeTransferResistance", "ohm"},
        {"randles", "Cdl", "SimulatorDoubleLayerCapacitance", "F"},
        {"source", "E0", "SimulatorOpenCircuitPotential", "V"},
        {"redox", "E0", "SimulatorRedoxE0", "V"},
        {"redox", "k0", "SimulatorRedoxK0", "cm/s"},
        {"redox", "alpha", "SimulatorRedoxAlpha", ""},
        {"redox", "n", "SimulatorRedoxElectrons", ""},
        {"redox", "DO", "SimulatorRedoxDO", "cm2/s"},
        {"redox", "DR", "SimulatorRedoxDR", "cm2/s"},
        {"redox", "CO", "SimulatorRedoxCO", "mM"},
        {"redox", "CR", "SimulatorRedoxCR", "mM"},
        {"redox", "area", "SimulatorRedoxArea", "cm2"},
        {"redox", "T", "SimulatorRedoxTemperature", "K"},
        {"redox", "Cdl", "SimulatorRedoxCdl", "uF/cm2"},
        {"redox", "Ru", "SimulatorRedoxRu", "ohm"},
        {"redox", "stirred", "SimulatorStirredLayer", "um, the diffusion layer while stirred"},
        {"rde", "nu", "SimulatorRdeViscosity", "cm2/s"},
        {"rde", "rpm", "SimulatorRdeRpm", "rpm, -1 = follow the auxiliary converter"},
        {"corrosion", "Ecorr", "SimulatorCorrosionEcorr", "V"},
        {"corrosion", "icorr", "SimulatorCorrosionIcorr", "uA/cm2"},
        {"corrosion", "ba", "SimulatorCorrosionBa", "mV/decade"},
        {"corrosion", "bc", "SimulatorCorrosionBc", "mV/decade"},
        {"corrosion", "limit", "SimulatorCorrosionLimit", "uA/cm2, 0 = none"},
        {"corrosion", "area", "SimulatorCorrosionArea", "cm2"},
        {"corrosion", "Cdl", "SimulatorCorrosionCdl", "uF/cm2"},
        {"corrosion", "Ru", "SimulatorCorrosionRu", "ohm"},
        {"battery", "capacity", "SimulatorBatteryCapacity", "mAh"},
        {"battery", "soc", "SimulatorBatterySoc", "0..1"},
        {"battery", "empty", "SimulatorBatteryEmpty", "V"},
        {"battery", "full", "SimulatorBatteryFull", "V"},
        {"battery", "R0", "SimulatorBatteryR0", "ohm"},
        {"battery", "R1", "SimulatorBatteryR1", "ohm"},
        {"battery", "C1", "SimulatorBatteryC1", "F"},
        {"battery", "R2", "SimulatorBatteryR2", "ohm"},
        {"battery", "C2", "SimulatorBatteryC2", "F"},
        {"stripping", "ppb1", "SimulatorStrippingPpb1", "ug/L of the first metal"},
        {"stripping", "ppb2", "SimulatorStrippingPpb2", "ug/L of the second metal"},
        {"stripping", "area", "SimulatorStrippingArea", "cm2"},
        {"stripping", "film", "SimulatorStrippingFilm", "nm, the mercury film"},
        {"stripping", "stirred", "SimulatorStirredLayer", "um, the diffusion layer while stirred"},
    };
    return table;
}

namespace {

// Compares without regard to case, so "e0" matches "E0". The lengths must be compared first,
// because std::equal reads as many characters from b as a has. The casts are needed because
// tolower is undefined for negative char values.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Finds the settings key for a parameter name on the given cell. "E0" gives SimulatorRedoxE0 on
// redox but SimulatorOpenCircuitPotential on source, and "k0" on rde gives SimulatorRedoxK0. The
// cell must be spelled as in the table, case included. A solution name such as "reversible" heads
// no row, so short names find nothing with it and the result is empty.
std::optional<std::string> simulatorParameterKey(const std::string& cell, const std::string& name) {
    if (name.rfind("Simulator", 0) == 0) return name;  // a settings key, checked where it is read
    // The rotating disk turns in the redox cell's solution: it takes that cell's names as well.
    for (const auto& p : simulatorParameters())
        if ((cell == p.cell || (cell == "rde" && std::string_view(p.cell) == "redox")) &&
            sameName(name, p.name))
            return std::string(p.key);
    return std::nullopt;
}

// The spellings must agree with the cell column of simulatorParameters, or the short names of that
// cell will not be found. The parser stores --sim-cell without checking it against this list.
const std::vector<std::string>& simulatorCellNames() {
    static const std::vector<std::string> names = {"resistor", "rc",        "randles", "source",   "redox",
                                                   "rde",      "corrosion", "battery", "stripping"};
    return names;
}

// The order matters to the reader of the help, which says that the redox cell's solutions come
// first and the metals of the stripping cell after them.
const std::vector<std::string>& simulatorPresetNames() {
    static const std::vector<std::string> names = {
        "reversible", "quasireversible", "irreversible", "twocouples", "trace", "cadmiumlead", "zinccopper"};
    return names;
}

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    // The separator goes in front of each name after the first, so two names give "a, b" with
    // nothing trailing, and an empty list gives empty text.
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The --sim-param names, a line per cell kind: "redox: E0 (V), k0 (cm/s), ...".
std::string simulatorParameterHelp() {
    std::string out;
    std::string cell;
    std::string line;
    const std::string indent(27, ' ');
    // Writes out the line gathered so far. The test for an empty line matters at the first row,
    // where the change of cell calls this before anything has been gathered.
    const auto flush = [&] {
        if (!line.empty()) out += indent + line + "\n";
    };
    for (const auto& p : simulatorParameters()) {
        // The cell starts out empty, so the first row always opens a heading.
        if (cell != p.cell) {
            flush();
            cell = p.cell;
            line = cell + ":";
        } else {
            // The comma is added before the decision to wrap, so it closes the old line and does
            // not begin the next one.
            line += ",";
        }
        std::string entry = std::string(" ") + p.name;
        if (*p.unit) entry += std::string(" (") + p.unit + ")";
        // Lines of at most 100 columns, continued under the cell's name.
        if (indent.size() + line.size() + entry.size() > 100) {
            flush();
            // A continued line starts with as many spaces as the cell's name and its colon take
            // up, 6 for "redox:". Each entry brings its own leading space, so the names line up
            // under the first one.
            line = std::string(cell.size() + 1, ' ');
        }
        line += entry;
    }
    // Lines are otherwise written when a new cell or a wrap follows, so the last one has to be
    // written here.
    flush();
    return out;
}

}  // namespace

// Returns the help of one command, or the general list for an empty or unknown name. The cell
// names, solution names and parameters are built from their lists and follow any change to them.
// The options themselves are written out by hand and must be updated along with the parsers.
std::string helpText(const std::string& command) {
    if (command == "run")
        return "halvex-run run --technique SHORT --out FILE.asv [options]\n"
               "  Runs one experiment to its end and saves it.\n"
               "  --technique SHORT      a catalogue short name: CV, LSV, SV, SCV, Tafel, CA, CC, I~t, TCA,\n"
               "                         DPV, DPCV, SWV, SWCV, CP, E~t, CDC, ECP\n"
               "  --set \"KEY:VALUE\"      a parameter-summary line as a data file holds it, e.g.\n"
               "                         \"Scan Rate:100mV/s\" (repeatable; applied in order)\n"
               "  --template FILE.asv    technique and parameters from a data file; --set overrides\n"
               "  --sweep up|down        the first direction of a cyclic sweep whose Initial E lies\n"
               "                         between its vertices, which the summary does not hold (default:\n"
               "                         the way the template's first curve goes, else up; a start at a\n"
               "                         vertex can only sweep away from it)\n"
               "  --segments N           the segments (\"Segs\") of a charge-discharge curve (CDC)\n"
               "  --no-stop              an I~t or E~t curve that runs until it is stopped (\"No Stop\")\n"
               "  --cell-on              run on the external cell (default: the internal dummy cell)\n"
               "  --autorange            tick Autorange\n"
               "  --out FILE.asv         the data file written at the end (required)\n"
               "  --txt FILE.txt         also the text table of the Export command\n"
               "  --model N, --serial N  the instrument (default: the settings file)\n"
               "  --link simulator|usb   the instrument link (default: the settings file)\n"
               "  --sim-cell NAME        the simulated cell:\n"
               "                         " +
               joined(simulatorCellNames()) +
               ",\n"
               "                         or a solution by name (the redox cell's, then the metals of\n"
               "                         the stripping cell):\n"
               "                         " +
               joined(simulatorPresetNames()) +
               "\n"
               "  --sim-param NAME=VALUE a simulated cell parameter (repeatable), by its settings key\n"
               "                         (SimulatorRedoxE0=0.2) or its short name on the chosen cell\n"
               "                         (E0=0.2; names are not case-sensitive; units as listed):\n" +
               simulatorParameterHelp() +
               "  --sim-speed X          simulated instrument time per wall time, or max\n"
               "  --sim-noise X          simulated noise, times a realistic bench\n"
               "  --usb-log FILE         every instrument log line of the run\n"
               "  --timeout SECONDS      stop after that long; the data so far are saved (exit 3)\n"
               "  --quiet                no progress on standard error\n"
               "  --no-journal           run without a run journal (without it a run whose journal\n"
               "                         cannot be written is refused)\n"
               "  Each output is a regular file or a new name, and a file of its own: a device, a FIFO,\n"
               "  a folder, two outputs that are one file or an output that is the template is refused\n"
               "  before the run.\n";
    if (command == "script")
        return "halvex-run script FILE.qor [options]\n"
               "  Runs a saved script unattended, as Run Script does in the program: each experiment line\n"
               "  runs its template (the line + \".asv\" beside the script), its result is saved as its "
               "data\n"
               "  file and appended as a tab to the script file; PAUSE lines count down here; a SendMessage\n"
               "  line is refused (nothing can act on it without a desktop). Ctrl+C stops the running\n"
               "  experiment and the script.\n"
               "  --timeout S            stop the script after S seconds (exit 3); the results so far are "
               "saved\n"
               "  --usb-log FILE         every instrument log line of the script\n"
               "  --quiet                no progress lines\n"
               "  --no-journal           run without run journals\n"
               "  --model, --serial, --link, --sim-cell, --sim-param, --sim-speed, --sim-noise, "
               "--autorange:\n"
               "                         as for run\n"
               "  Exit status: 0 the script reached END, 2 a line was refused, 3 --timeout,\n"
               "  130 Ctrl+C (143 SIGTERM, 129 SIGHUP).\n";
    if (command == "info")
        return "halvex-run info FILE.asv\n  The parameter summary, then one line per curve: title, points, X "
               "and Y ranges.\n";
    if (command == "export")
        return "halvex-run export FILE.asv [outputs] [--size WxH]\n"
               "  A saved data file's chart as the Export command writes it; one output or more:\n"
               "  --txt OUT.txt      the text table (Seg  Xvalue  Yvalue)\n"
               "  --csv OUT.csv      a table for spreadsheets: segment, potential, current, header row\n"
               "  --emf OUT.emf      enhanced metafile (vector)\n"
               "  --wmf OUT.wmf      Windows metafile (vector)\n"
               "  --bmp OUT.bmp      bitmap\n"
               "  --png OUT.png      PNG at the chart's size; --png300 OUT.png at 300 dpi\n"
               "  --svg OUT.svg      SVG drawing\n"
               "  --pdf OUT.pdf      PDF page the chart's size (vector)\n"
               "  --size WxH         the chart's size in pixels (default 900x600)\n";
    if (command == "report")
        return "halvex-run report FILE.asv --pdf OUT.pdf [--letter] [--curves FOLDER] [--model N] [--serial "
               "N]\n"
               "                  [--size WxH]\n"
               "  The report of File -> Report...: the chart, its parameters, the peaks Auto Find Peak\n"
               "  finds on its curves (with the concentrations of the standard curves of --curves, as\n"
               "  for peaks), the instrument (model and number from the settings file unless given) and\n"
               "  the program, on A4 (or Letter with --letter).\n";
    if (command == "peaks")
        return "halvex-run peaks FILE.asv [--series N] [--manual A:B] [--curves FOLDER] [--csv]\n"
               "  The automatic peak list of every curve, one line each as the chart's peak list shows it.\n"
               "  --csv           instead, the results table as CSV: each peak's curve, potential (V),\n"
               "                  height and its baseline's two points, then each anodic peak with\n"
               "                  the cathodic peak of its couple: dEp (mV), E1/2 (V) and |ipa/ipc|\n"
               "  --series N      only curve N (counted from 0)\n"
               "  --manual A:B    instead, the peak between points A and B of curve N (default 0)\n"
               "  --curves FOLDER the standard curves Standardcurve1 .. Standardcurve5 of that folder, or\n"
               "                  of a project when given its file (without: no concentrations)\n";
    if (command == "smooth")
        return "halvex-run smooth FILE.asv --level L --out OUT.asv\n"
               "  Every curve replaced by its moving average over 2L+1 points, saved as OUT.asv.\n";
    if (command == "recover")
        return "halvex-run recover [FOLDER]\n"
               "  Each run that was cut off (a crash, a kill, a power cut) left a journal in the user's "
               "data\n"
               "  folder; each becomes a data file recovered-DATE-TIME.asv in FOLDER (default: the current\n"
               "  folder), with its parameter summary and a foot line saying when the run stopped, and\n"
               "  its journal is removed. The journals of runs still going are left alone, and each\n"
               "  journal is recovered by one process at a time.\n";
    return "halvex-run COMMAND [options]\n"
           "  run      run one experiment and save it\n"
           "  script   run a saved script (.qor) unattended\n"
           "  info     describe a data file\n"
           "  export   a data file's chart as a table or a picture\n"
           "  report   a data file's report as a PDF\n"
           "  recover  the runs that were cut off, as data files\n"
           "  peaks    the peaks of a data file's curves\n"
           "  smooth   a data file's curves smoothed\n"
           "  --help after a command for its options; --version\n";
}

// The first piece is made a std::string so that + can join the rest; two string literals cannot be
// added.
std::string versionText() { return std::string("halvex-run ") + HALVEX_VERSION + "\n"; }

}  // namespace halvex::cli

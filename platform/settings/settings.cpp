/*
 * Reads the program's settings from INI text and writes them back, with defaults standing in for
 * whatever is missing or unusable. load turns the file into a map from key to text, then checks
 * each known key separately, so a bad value costs only its own field and adds a line to the
 * problem list. save rebuilds the whole file, so unknown keys and hand-written comments do not
 * survive it. One table of simulator numbers drives both directions. When no file exists, load
 * calls save to create one with the defaults.
 */
#include "platform/settings/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

namespace halvex {
namespace {

// The file is a plain INI file of our own reading rather than QSettings': QSettings splits unquoted
// values at commas and treats ';' as a comment, which would cut a hand-edited web address with a query
// string into pieces. Here a value is the whole rest of the line after the first '='.
//
// Accepted: key=value lines, blanks around key and value, '#' and ';' comment lines, CR LF or LF, a
// UTF-8 byte-order mark, section headers (keys count in no section or in [General], where QSettings
// would put them). Unknown keys are ignored, the last of duplicated keys wins.

constexpr const char* kModelKey = "InstrumentModel";
// These names are the file format. Renaming one makes existing files lose that value without a
// message, because the old key is ignored as unknown and the new one counts as missing.
constexpr const char* kSerialKey = "InstrumentSerial";
constexpr const char* kLinkKey = "Link";
constexpr const char* kHomePageKey = "HomePageUrl";
constexpr const char* kUpgradeKey = "UpgradeUrl";
constexpr const char* kLastFolderKey = "LastFolder";
constexpr const char* kSimCellKey = "SimulatorCell";
constexpr const char* kWorkElectrodeKey = "WorkElectrode";
constexpr const char* kReferenceElectrodeKey = "ReferenceElectrode";
constexpr const char* kElectrodeAreaKey = "ElectrodeArea";
constexpr const char* kCommentKey = "ExperimentComment";

// A comment of several lines kept on one line of the file: "\n" for a line break, "\\" for a
// backslash.
std::string escapedLines(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Escaping the backslash too keeps a typed backslash and n apart from a real line break. A
        // CR is dropped, so CR LF text comes back with LF alone.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// Undoes escapedLines in one pass from the left, consuming pairs: two backslashes and an n give
// one backslash and an n, not a line break. A backslash before any other character, or at the very
// end, is kept, so a hand-typed C:\data survives.
std::string unescapedLines(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            out += text[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The simulator's numeric keys with their field and the range a value must lie in.
struct RealKey {
    const char* key;
    // A pointer to member lets the loops in load and save reach the field in whichever settings
    // object they work on.
    double SimulatorSettings::*field;
    // Both ends are allowed values. Only load checks them; save writes whatever the field holds.
    double minimum, maximum;
};
// The order here is the order of the lines in the saved file. A lower bound above zero also
// refuses zero itself: SimulatorBatteryR1=0 is accepted, while SimulatorBatteryR0=0 is reported
// and the default stays.
constexpr RealKey kSimulatorReals[] = {
    {"SimulatorResistance", &SimulatorSettings::resistance, 1e-3, 1e12},
    {"SimulatorCapacitance", &SimulatorSettings::capacitance, 1e-15, 10.0},
    {"SimulatorSolutionResistance", &SimulatorSettings::solutionResistance, 1e-3, 1e12},
    {"SimulatorChargeTransferResistance", &SimulatorSettings::chargeTransferResistance, 1e-3, 1e12},
    {"SimulatorDoubleLayerCapacitance", &SimulatorSettings::doubleLayerCapacitance, 1e-15, 10.0},
    {"SimulatorOpenCircuitPotential", &SimulatorSettings::openCircuitPotential, -10.0, 10.0},
    {"SimulatorRedoxE0", &SimulatorSettings::redoxFormalPotential, -10.0, 10.0},
    {"SimulatorRedoxK0", &SimulatorSettings::redoxRateConstant, 1e-15, 1e6},
    {"SimulatorRedoxAlpha", &SimulatorSettings::redoxTransferCoefficient, 0.001, 0.999},
    {"SimulatorRedoxElectrons", &SimulatorSettings::redoxElectrons, 1.0, 10.0},
    {"SimulatorRedoxDO", &SimulatorSettings::redoxOxidisedDiffusion, 1e-15, 1.0},
    {"SimulatorRedoxDR", &SimulatorSettings::redoxReducedDiffusion, 1e-15, 1.0},
    {"SimulatorRedoxCO", &SimulatorSettings::redoxOxidisedConcentration, 0.0, 1e5},
    {"SimulatorRedoxCR", &SimulatorSettings::redoxReducedConcentration, 0.0, 1e5},
    {"SimulatorRedoxArea", &SimulatorSettings::redoxArea, 1e-9, 1e5},
    {"SimulatorRedoxTemperature", &SimulatorSettings::redoxTemperature, 1.0, 1000.0},
    {"SimulatorRedoxCdl", &SimulatorSettings::redoxDoubleLayer, 0.0, 1e6},
    {"SimulatorRedoxRu", &SimulatorSettings::redoxUncompensatedResistance, 0.0, 1e9},
    {"SimulatorRdeViscosity", &SimulatorSettings::rdeViscosity, 1e-6, 1e3},
    {"SimulatorRdeRpm", &SimulatorSettings::rdeRpm, -1.0, 1e5},
    {"SimulatorCorrosionEcorr", &SimulatorSettings::corrosionPotential, -10.0, 10.0},
    {"SimulatorCorrosionIcorr", &SimulatorSettings::corrosionCurrent, 1e-9, 1e6},
    {"SimulatorCorrosionBa", &SimulatorSettings::corrosionAnodicTafel, 1.0, 1e4},
    {"SimulatorCorrosionBc", &SimulatorSettings::corrosionCathodicTafel, 1.0, 1e4},
    {"SimulatorCorrosionLimit", &SimulatorSettings::corrosionCathodicLimit, 0.0, 1e9},
    {"SimulatorCorrosionArea", &SimulatorSettings::corrosionArea, 1e-9, 1e5},
    {"SimulatorCorrosionCdl", &SimulatorSettings::corrosionDoubleLayer, 0.0, 1e6},
    {"SimulatorCorrosionRu", &SimulatorSettings::corrosionUncompensatedResistance, 0.0, 1e9},
    {"SimulatorBatteryCapacity", &SimulatorSettings::batteryCapacity, 1e-6, 1e9},
    {"SimulatorBatterySoc", &SimulatorSettings::batteryInitialCharge, 0.0, 1.0},
    {"SimulatorBatteryEmpty", &SimulatorSettings::batteryEmptyVoltage, -10.0, 10.0},
    {"SimulatorBatteryFull", &SimulatorSettings::batteryFullVoltage, -10.0, 10.0},
    {"SimulatorBatteryR0", &SimulatorSettings::batterySeriesResistance, 1e-3, 1e6},
    {"SimulatorBatteryR1", &SimulatorSettings::batteryFastResistance, 0.0, 1e6},
    {"SimulatorBatteryC1", &SimulatorSettings::batteryFastCapacitance, 1e-6, 1e9},
    {"SimulatorBatteryR2", &SimulatorSettings::batterySlowResistance, 0.0, 1e6},
    {"SimulatorBatteryC2", &SimulatorSettings::batterySlowCapacitance, 1e-6, 1e9},
    {"SimulatorStirredLayer", &SimulatorSettings::stirredLayer, 0.1, 1e4},
    {"SimulatorStrippingPpb1", &SimulatorSettings::strippingPpb1, 0.0, 1e7},
    {"SimulatorStrippingPpb2", &SimulatorSettings::strippingPpb2, 0.0, 1e7},
    {"SimulatorStrippingArea", &SimulatorSettings::strippingArea, 1e-9, 1e5},
    {"SimulatorStrippingFilm", &SimulatorSettings::strippingFilm, 1.0, 1e7},
    {"SimulatorSpeed", &SimulatorSettings::speed, 0.1, 10000.0},
    {"SimulatorNoise", &SimulatorSettings::noise, 0.0, 100.0},
    {"SimulatorCalibrationError", &SimulatorSettings::calibrationError, -0.1, 0.1},
};
// Entries must be in lower case, because load lowers the file's text before comparing. A new cell
// also has to be added to the list text below, which the problem message and the saved file's
// comment both use.
constexpr const char* kSimulatorCells[] = {"resistor", "rc",        "randles", "source",   "redox",
                                           "rde",      "corrosion", "battery", "stripping"};
constexpr const char* kSimulatorCellList =
    "resistor, rc, randles, source, redox, rde, corrosion, battery or stripping";
constexpr const char* kStrippingPresetKey = "SimulatorStrippingPreset";
constexpr const char* kStrippingPresets[] = {"cadmiumlead", "zinccopper"};
constexpr const char* kRedoxPresetKey = "SimulatorRedoxPreset";
constexpr const char* kRedoxPresets[] = {"reversible", "quasireversible", "irreversible", "twocouples",
                                         "trace"};
constexpr const char* kFifoYieldKey = "SimulatorFifoYield";

const char* boolText(bool value) { return value ? "true" : "false"; }

// "." is the decimal point on every locale; the whole text must be the number.
std::optional<double> readReal(const std::string& text) {
    double value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over here.
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    // Requiring the end of the text refuses "12abc" and "1,5" instead of reading them as 12 and 1.
    // The words "inf" and "nan" do parse, so callers have to apply their own range or finiteness
    // check.
    if (error != std::errc{} || end != last || first == last) return std::nullopt;
    return value;
}

std::string realText(double value) {
    char text[32];
    // Without a precision argument to_chars gives the shortest text that reads back as the same
    // double, so repeated loading and saving does not drift. Such a text needs at most 24
    // characters, which fits the buffer; it is not null-terminated, hence the construction from
    // two pointers.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc{} ? std::string(text, end) : std::string("0");
}

std::string trimmed(const std::string& text) {
    // The CR belongs to this set because parseIni splits at LF alone; trimming is what removes the
    // CR left over from a CR LF file.
    const char* blanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    // For two blanks, "ab" and one blank, first is 2 and the last non-blank is 3, which gives a
    // length of 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string lowered(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for UTF-8 bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::map<std::string, std::string> parseIni(const QByteArray& bytes) {
    std::map<std::string, std::string> values;
    std::string text = bytes.toStdString();
    // Left in place, the mark would become part of the first line, and a key or section header
    // there would not be recognised.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::string section;
    std::size_t start = 0;
    // The last line needs no line break: for "a=1" end becomes 3 and start 4, which ends the loop.
    // Text ending in LF gives one more, empty line, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        // Needing both brackets means the line has at least two characters, so size() - 2 cannot
        // wrap. "[]" gives an empty section name, and the keys after it count again.
        if (line.front() == '[' && line.back() == ']') {
            section = lowered(trimmed(line.substr(1, line.size() - 2)));
            continue;
        }
        if (!section.empty() && section != "general") continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Keys keep their case, unlike section names, so link=usb does not set Link. Assigning
        // through the index operator lets a later duplicate replace an earlier one. A key with
        // nothing after the '=' is stored as empty text, which differs from a missing key.
        values[trimmed(line.substr(0, equals))] = trimmed(line.substr(equals + 1));
    }
    return values;
}

// An unsigned value of at most `maximum`; a problem text otherwise.
template <typename T>
std::optional<T> readUnsigned(const std::string& key, const std::string& text, T fallback,
                              std::vector<std::string>* problems) {
    // The fallback is only named in the message here; returning nullopt leaves it to the caller to
    // apply it with value_or.
    const auto complain = [&](const std::string& why) {
        if (problems)
            problems->push_back("Settings: " + key + " value \"" + text + "\" " + why + "; using " +
                                std::to_string(fallback));
        return std::nullopt;
    };
    std::string digits = text;
    // The sign is split off so that -5 is reported as out of range rather than as not a number,
    // and -0 still reads as 0.
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    // Text that was empty or only a sign ends here, as do "1.5" and "0x10", so from_chars below
    // sees nothing but digits.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return complain("is not a number");
    const std::string range = "is out of range 0.." + std::to_string(std::numeric_limits<T>::max());
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)end;
    // Two limits are checked: the error catches digits too long for unsigned long long, the
    // comparison those too big for T. For a 16-bit T, 70000 parses without error but exceeds
    // 65535.
    if (error != std::errc{} || value > std::numeric_limits<T>::max()) return complain(range);
    if (negative && value != 0) return complain(range);
    return static_cast<T>(value);
}

std::optional<InstrumentLink> linkFromName(const std::string& name) {
    const std::string key = lowered(name);
    // Comparing against linkName keeps one spelling for reading and writing. A new link has to
    // join this list as well as the switch in linkName, or its saved name would be refused on the
    // next load.
    for (InstrumentLink link : {InstrumentLink::Auto, InstrumentLink::Usb, InstrumentLink::Simulator})
        if (key == linkName(link)) return link;
    return std::nullopt;
}

QString qPath(const std::string& path) { return QString::fromStdString(path); }

}  // namespace

const char* linkName(InstrumentLink link) {
    switch (link) {
        case InstrumentLink::Usb:
            return "usb";
        case InstrumentLink::Simulator:
            return "simulator";
        // Leaves the switch for the return below it, which also covers a value outside the
        // enumeration.
        case InstrumentLink::Auto:
            break;
    }
    return "auto";
}

Settings Settings::load(const std::string& path, std::vector<std::string>* problems) {
    const auto report = [problems](std::string text) {
        if (problems) problems->push_back(std::move(text));
    };
    // Begins with every default in place; the steps below overwrite a field only when its key is
    // present and its text accepted, so returning early at any point still gives usable settings.
    Settings settings;
    const QFileInfo info(qPath(path));
    // A first run leaves a complete file behind for the user to edit. Failing to create it is
    // reported but does not stop the program.
    if (!info.exists()) {
        if (!settings.save(path))
            report("Settings: cannot create \"" + path + "\"; the defaults are used and not kept");
        return settings;
    }
    QFile file(qPath(path));
    // A FIFO or a device in its place is not opened: reading one would wait for a writer.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        // A folder is not a regular file either, so it is tested first to get the more exact
        // reason. The file's error text is used only in the last case, where open was really
        // tried.
        const std::string why = info.isDir()     ? "it is a folder"
                                : !info.isFile() ? "it is not a regular file"
                                                 : file.errorString().toStdString();
        report("Settings: cannot read \"" + path + "\" (" + why + "); using the defaults");
        return settings;
    }
    const std::map<std::string, std::string> values = parseIni(file.readAll());
    // Null means the key is absent, and its default then stays without a message. The pointers
    // remain valid because the map is const and outlives all the checks.
    const auto value = [&values](const char* key) -> const std::string* {
        const auto found = values.find(key);
        return found == values.end() ? nullptr : &found->second;
    };

    if (const std::string* text = value(kModelKey))
        // A model above 18 is kept: the program then runs with no model's menus and refuses every
        // technique, which is the honest answer for an instrument it does not know.
        settings.InstrumentModel =
            readUnsigned<std::uint16_t>(kModelKey, *text, settings.InstrumentModel, problems)
                .value_or(settings.InstrumentModel);
    if (const std::string* text = value(kSerialKey))
        settings.InstrumentSerial =
            readUnsigned<std::uint32_t>(kSerialKey, *text, settings.InstrumentSerial, problems)
                .value_or(settings.InstrumentSerial);
    if (const std::string* text = value(kLinkKey)) {
        if (const auto link = linkFromName(*text))
            settings.link = *link;
        else
            report(std::string("Settings: ") + kLinkKey + " value \"" + *text +
                   "\" is not auto, usb or simulator; using " + linkName(settings.link));
    }
    // Free text is taken without a check, so an empty value after the '=' replaces the default
    // with empty text.
    if (const std::string* text = value(kHomePageKey)) settings.homePageUrl = *text;
    if (const std::string* text = value(kUpgradeKey)) settings.upgradeUrl = *text;
    if (const std::string* text = value(kLastFolderKey)) settings.lastFolder = *text;
    if (const std::string* text = value(kWorkElectrodeKey)) settings.workElectrode = *text;
    if (const std::string* text = value(kReferenceElectrodeKey)) settings.referenceElectrode = *text;
    if (const std::string* text = value(kCommentKey)) settings.experimentComment = unescapedLines(*text);
    if (const std::string* text = value(kElectrodeAreaKey)) {
        // The finiteness test is needed because "inf" parses as a number and would pass the
        // comparison with 0. A refused value leaves the field as it was.
        const auto area = readReal(*text);
        if (area && std::isfinite(*area) && *area >= 0)
            settings.electrodeArea = *area;
        else
            report(std::string("Settings: ") + kElectrodeAreaKey + " value \"" + *text +
                   "\" is not an area in cm2 of 0 (none) or more; using none");
    }

    if (const std::string* text = value(kSimCellKey)) {
        std::string cell = lowered(*text);
        // Files written before the rechargeable cell came called the E0 source "battery"; they have
        // none of its keys.
        const bool batteryKeys = std::any_of(values.begin(), values.end(), [](const auto& entry) {
            // rfind with position 0 looks only at the start of the key, which makes this a prefix
            // test.
            return entry.first.rfind("SimulatorBattery", 0) == 0;
        });
        // SimulatorCell=battery on its own becomes source; with a line such as
        // SimulatorBatterySoc=0.5 beside it, it stays battery. save writes all the battery keys,
        // so a battery cell chosen now is still one after a reload.
        if (cell == "battery" && !batteryKeys) cell = "source";
        if (std::find(std::begin(kSimulatorCells), std::end(kSimulatorCells), cell) !=
            std::end(kSimulatorCells))
            settings.simulator.cell = cell;
        else
            report(std::string("Settings: ") + kSimCellKey + " value \"" + *text + "\" is not " +
                   kSimulatorCellList + "; using " + settings.simulator.cell);
    }
    if (const std::string* text = value(kRedoxPresetKey)) {
        const std::string preset = lowered(*text);
        if (std::find(std::begin(kRedoxPresets), std::end(kRedoxPresets), preset) != std::end(kRedoxPresets))
            settings.simulator.redoxPreset = preset;
        else
            report(std::string("Settings: ") + kRedoxPresetKey + " value \"" + *text +
                   "\" is not reversible, quasireversible, irreversible, twocouples or trace; using " +
                   settings.simulator.redoxPreset);
    }
    if (const std::string* text = value(kStrippingPresetKey)) {
        const std::string preset = lowered(*text);
        if (std::find(std::begin(kStrippingPresets), std::end(kStrippingPresets), preset) !=
            std::end(kStrippingPresets))
            settings.simulator.strippingPreset = preset;
        else
            report(std::string("Settings: ") + kStrippingPresetKey + " value \"" + *text +
                   "\" is not cadmiumlead or zinccopper; using " + settings.simulator.strippingPreset);
    }
    if (const std::string* text = value(kFifoYieldKey)) {
        const std::string word = lowered(*text);
        // Only these two words count, in any mix of capitals; "1" or "yes" is reported and the
        // current value stays.
        if (word == "true" || word == "false")
            settings.simulator.fifoYields = word == "true";
        else
            report(std::string("Settings: ") + kFifoYieldKey + " value \"" + *text +
                   "\" is not true or false; using " + boolText(settings.simulator.fifoYields));
    }
    for (const RealKey& real : kSimulatorReals) {
        const std::string* text = value(real.key);
        if (!text) continue;
        // A reference, so that the message below can name the value that stays in use when the
        // text is refused.
        double& field = settings.simulator.*real.field;
        const std::optional<double> number = readReal(*text);
        // A NaN fails both comparisons and is reported as out of range, like a number beyond the
        // limits. SimulatorRedoxAlpha=1 gives "is out of range 0.001..0.999" and keeps the
        // default.
        if (number && *number >= real.minimum && *number <= real.maximum)
            field = *number;
        else
            report(std::string("Settings: ") + real.key + " value \"" + *text + "\" " +
                   (number ? "is out of range " + realText(real.minimum) + ".." + realText(real.maximum)
                           : std::string("is not a number")) +
                   "; using " + realText(field));
    }
    return settings;
}

bool Settings::save(const std::string& path) const {
    const QFileInfo info(qPath(path));
    // The save renames a new file over the old one: never over a FIFO, a device or a folder.
    if (info.exists() && !info.isFile()) return false;
    // Creates the missing parent folders, as on a first run, and also succeeds when they already
    // exist.
    if (!QDir().mkpath(info.absolutePath())) return false;
    // The whole text is built in memory before the file is opened. The [General] header stays the
    // only section, so parseIni counts every key written after it.
    std::string text =
        "# Halvex settings. InstrumentModel: the instrument model code (0..18); InstrumentSerial: the\n"
        "# instrument number, which names the calibration file cal<number>.bin; Link: auto, usb or\n"
        "# simulator.\n"
        "[General]\n";
    text += std::string(kModelKey) + "=" + std::to_string(InstrumentModel) + "\n";
    text += std::string(kSerialKey) + "=" + std::to_string(InstrumentSerial) + "\n";
    text += std::string(kLinkKey) + "=" + linkName(link) + "\n";
    // A line break inside an address would start a new line of the file; it cannot be part of one.
    const auto oneLine = [](std::string value) {
        // Each CR and LF becomes one space, so a CR LF pair leaves two. The trim afterwards
        // matches what parseIni does to a value, so the text reads back as it was written.
        std::replace_if(
            value.begin(), value.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        return trimmed(value);
    };
    text += std::string(kHomePageKey) + "=" + oneLine(homePageUrl) + "\n";
    text += std::string(kUpgradeKey) + "=" + oneLine(upgradeUrl) + "\n";
    text += std::string(kLastFolderKey) + "=" + oneLine(lastFolder) + "\n";
    text += "# The experiment information chosen last; ElectrodeArea in cm2, 0 for none.\n";
    text += std::string(kWorkElectrodeKey) + "=" + oneLine(workElectrode) + "\n";
    text += std::string(kReferenceElectrodeKey) + "=" + oneLine(referenceElectrode) + "\n";
    text += std::string(kElectrodeAreaKey) + "=" + realText(electrodeArea) + "\n";
    // Escaped rather than passed through oneLine, because the line breaks of a comment have to
    // come back on load.
    text += std::string(kCommentKey) + "=" + escapedLines(experimentComment) + "\n";
    // Each line break inside this text must be followed by '#'; otherwise the rest would be parsed
    // as settings.
    text += std::string("# The simulated instrument: cell ") + kSimulatorCellList +
            "; resistances in ohm,\n"
            "# capacitances in farad, potential in volt; speed x real time; noise x a realistic bench.\n"
            "# Redox cell (and the rotating disk's solution): E0 V, K0 cm/s, D cm2/s, C mM, area cm2,\n"
            "# temperature K, Cdl uF/cm2, Ru ohm. Rotating disk: viscosity cm2/s, Rpm (-1: follow the\n"
            "# auxiliary converter). Corrosion: Ecorr V, Icorr and Limit uA/cm2 (Limit 0: none), Ba and Bc\n"
            "# mV/decade, area cm2, Cdl uF/cm2, Ru ohm. Battery: capacity mAh, Soc 0..1, Empty and Full V,\n"
            "# R0 R1 R2 ohm, C1 C2 farad. StirredLayer um. Stripping: the metals cadmiumlead or zinccopper,\n"
            "# Ppb1 and Ppb2 ug/L, area cm2, Film nm.\n";
    // The cell and the two presets are written as they stand, without oneLine; load stores only
    // names from its own lists in them.
    text += std::string(kSimCellKey) + "=" + simulator.cell + "\n";
    text += std::string(kRedoxPresetKey) + "=" + simulator.redoxPreset + "\n";
    text += std::string(kStrippingPresetKey) + "=" + simulator.strippingPreset + "\n";
    // Walks the table that load reads from, so an entry added there is saved and loaded without
    // further code.
    for (const RealKey& real : kSimulatorReals)
        text += std::string(real.key) + "=" + realText(simulator.*real.field) + "\n";
    text +=
        "# FifoYield: true holds the instrument's time while its FIFO is more than half full, false lets\n"
        "# the FIFO overflow when the program's polls fall behind.\n";
    text += std::string(kFifoYieldKey) + "=" + boolText(simulator.fifoYields) + "\n";

    // QSaveFile writes to a temporary file and replaces the real one only in commit, so a failure
    // on the way leaves the previous settings intact.
    QSaveFile file(qPath(path));
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = QByteArray::fromStdString(text);
    // A short write, as on a full disk, counts as a failure; cancelling keeps the incomplete text
    // from replacing the old file.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // The result matters: the final flush or the rename can still fail here, after every write has
    // succeeded.
    return file.commit();
}

std::string Settings::defaultPath() {
    // The generic location does not include an application name, so the program's folder is added
    // here. save creates that folder when it is missing.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
           "/Halvex/halvex.ini";
}

std::string Settings::userDataFolder() {
    // Ends with a slash so that a file name can be appended directly. Only the path is built;
    // nothing is created on disk.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() + "/Halvex/";
}

}  // namespace halvex

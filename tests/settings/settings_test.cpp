/*
 * Runs Settings::load and Settings::save against real files in a temporary folder. Load returns
 * usable settings even from a bad file: a value it cannot accept is replaced by its default, and a
 * text about it goes to the optional problem list. Keys that are absent keep their defaults
 * silently. Most checks compare the problem texts whole, so new wording in the loader has to be
 * matched here. Later tests cover paths that hold no regular file, line breaks inside values, and
 * the default locations.
 */
#include "platform/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <vector>

namespace halvex {
namespace {

// Gives each test a folder of its own, which QTemporaryDir removes together with the fixture. That
// is why many tests can use the same name halvex.ini without meeting a file left by another.
class SettingsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
    // invalid folder path.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()) << "no temporary folder"; }
    std::string path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
    // Replaces the whole file, since WriteOnly truncates; a loop can call this again and nothing
    // of the previous case remains. The QFile closes on return, so the bytes are written out
    // before the next load. A failed ASSERT leaves only this helper, and the calling test goes on.
    void write(const std::string& file, const QByteArray& bytes) {
        QFile out(QString::fromStdString(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << file;
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    QTemporaryDir dir_;
};

TEST_F(SettingsTest, FirstLoadCreatesTheFileWithTheDefaults) {
    // The folder does not exist yet either, as on a first start.
    const std::string file = path("config/Halvex/halvex.ini");
    std::vector<std::string> problems;
    const Settings settings = Settings::load(file, &problems);
    // A file that is not there yet is no problem as long as it can be created, so the list stays
    // empty.
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(settings.InstrumentModel, 5);
    EXPECT_EQ(settings.InstrumentSerial, 0u);
    EXPECT_EQ(settings.link, InstrumentLink::Auto);
    EXPECT_TRUE(settings.homePageUrl.empty());
    EXPECT_TRUE(settings.upgradeUrl.empty());
    ASSERT_TRUE(QFile::exists(QString::fromStdString(file)));

    QFile created(QString::fromStdString(file));
    ASSERT_TRUE(created.open(QIODevice::ReadOnly));
    const QByteArray text = created.readAll();
    // The line end belongs to the match: without it, a value such as 50 would also pass as 5.
    EXPECT_TRUE(text.contains("InstrumentModel=5\n"));
    EXPECT_TRUE(text.contains("InstrumentSerial=0\n"));
    EXPECT_TRUE(text.contains("Link=auto\n"));

    problems.clear();
    // This load reads the file the first one wrote, which shows that the written defaults are
    // themselves accepted.
    const Settings again = Settings::load(file, &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(again.InstrumentModel, 5);
}

TEST_F(SettingsTest, SaveThenLoadGivesTheSameValues) {
    Settings saved;
    saved.InstrumentModel = 18;
    // The largest serial that is accepted, 2^32 - 1. It would not survive a path through a signed
    // 32-bit integer.
    saved.InstrumentSerial = 4294967295u;
    saved.link = InstrumentLink::Simulator;
    // Commas, semicolons and '=' are ordinary characters of a web address.
    saved.homePageUrl = "https://example.org/a;b?x=1,2&y=3";
    saved.upgradeUrl = "https://example.org/setup.exe";
    // The values are chosen away from the defaults where those matter, for example speed 100
    // against 1 and noise 0 against 1. A field that save or load skipped would come back as its
    // default and fail the comparison below.
    saved.simulator.cell = "randles";
    saved.simulator.doubleLayerCapacitance = 2.5e-5;
    saved.simulator.speed = 100;
    saved.simulator.noise = 0;
    saved.simulator.calibrationError = -0.002;
    saved.simulator.openCircuitPotential = -0.1;  // shortest text that reads back exactly
    saved.simulator.redoxPreset = "trace";
    saved.simulator.redoxOxidisedConcentration = 0.01;
    saved.simulator.redoxRateConstant = 1.5e-5;
    saved.simulator.rdeRpm = 1600;
    saved.simulator.corrosionCathodicTafel = 95.5;
    saved.simulator.batteryInitialCharge = 0.85;
    saved.simulator.fifoYields = false;
    const std::string file = path("halvex.ini");
    ASSERT_TRUE(saved.save(file));

    std::vector<std::string> problems;
    const Settings loaded = Settings::load(file, &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(loaded.InstrumentModel, saved.InstrumentModel);
    EXPECT_EQ(loaded.InstrumentSerial, saved.InstrumentSerial);
    EXPECT_EQ(loaded.link, saved.link);
    EXPECT_EQ(loaded.homePageUrl, saved.homePageUrl);
    EXPECT_EQ(loaded.upgradeUrl, saved.upgradeUrl);
    EXPECT_EQ(loaded.simulator, saved.simulator);

    // Saving over an existing file must replace the earlier value; a leftover Link line from the
    // first save could bring back Simulator.
    saved.link = InstrumentLink::Usb;
    ASSERT_TRUE(saved.save(file));
    EXPECT_EQ(Settings::load(file).link, InstrumentLink::Usb);
}

// One file text and what load must make of it. An empty problem list means the text has to be
// accepted silently, not that the problems go unchecked.
struct ReadCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits or underscores.
    const char* name;
    const char* file;
    std::uint16_t model;
    std::uint32_t serial;
    InstrumentLink link;
    std::vector<std::string> problems;
};

// Joins the folder fixture with the parameter, so the TEST_P body can use path() and write() as
// well as GetParam().
class SettingsReadTest : public SettingsTest, public ::testing::WithParamInterface<ReadCase> {};

// The number cases sit on the edges of the ranges: model 65535 is kept and 65536 refused, and
// serial 4294967296 is one too many. A serial too long even for 64 bits is still reported as out
// of range, not as no number. The whole text has to be an integer, so "4.5" and "12x" are no
// numbers. Model 19 is kept without a problem text.
TEST_P(SettingsReadTest, UnreadableValuesFallBackWithAProblemText) {
    const ReadCase& c = GetParam();
    const std::string file = path("halvex.ini");
    write(file, c.file);
    std::vector<std::string> problems;
    const Settings settings = Settings::load(file, &problems);
    EXPECT_EQ(settings.InstrumentModel, c.model);
    EXPECT_EQ(settings.InstrumentSerial, c.serial);
    EXPECT_EQ(settings.link, c.link);
    // Compares count, wording and order. SeveralProblems expects the model first, then the serial,
    // then the link, and shows that one bad value does not stop the reading of the others.
    EXPECT_EQ(problems, c.problems);
}

// Besides bad values, the list fixes the layout load puts up with: a UTF-8 byte order mark, CR LF
// line ends, blanks around key and value, comments starting with '#' or ';', unknown keys and
// lines without '='. Keys under [General] count like those before any section, while those under
// [Chart] are skipped, so the model stays 7 and does not become 3.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsReadTest,
    ::testing::Values(
        ReadCase{"NotANumber",
                 "InstrumentModel=abc\n",
                 5,
                 0,
                 InstrumentLink::Auto,
                 {"Settings: InstrumentModel value \"abc\" is not a number; using 5"}},
        ReadCase{"Empty",
                 "InstrumentModel=\n",
                 5,
                 0,
                 InstrumentLink::Auto,
                 {"Settings: InstrumentModel value \"\" is not a number; using 5"}},
        ReadCase{"Fraction",
                 "InstrumentModel=4.5\n",
                 5,
                 0,
                 InstrumentLink::Auto,
                 {"Settings: InstrumentModel value \"4.5\" is not a number; using 5"}},
        ReadCase{"ModelTooLarge",
                 "InstrumentModel=65536\n",
                 5,
                 0,
                 InstrumentLink::Auto,
                 {"Settings: InstrumentModel value \"65536\" is out of range 0..65535; using 5"}},
        ReadCase{"ModelNegative",
                 "InstrumentModel=-1\n",
                 5,
                 0,
                 InstrumentLink::Auto,
                 {"Settings: InstrumentModel value \"-1\" is out of range 0..65535; using 5"}},
        ReadCase{"UnknownModelKept", "InstrumentModel=19\n", 19, 0, InstrumentLink::Auto, {}},
        ReadCase{"LargestModel", "InstrumentModel=65535\n", 65535, 0, InstrumentLink::Auto, {}},
        ReadCase{"SerialTooLarge",
                 "InstrumentSerial=4294967296\n",
                 5,
                 0,
                 InstrumentLink::Auto,
                 {"Settings: InstrumentSerial value \"4294967296\" is out of range 0..4294967295; using 0"}},
        ReadCase{"SerialFarTooLarge",
                 "InstrumentSerial=99999999999999999999999\n",
                 5,
                 0,
                 InstrumentLink::Auto,
                 {"Settings: InstrumentSerial value \"99999999999999999999999\" is out of range "
                  "0..4294967295; using 0"}},
        ReadCase{"SerialTrailingText",
                 "InstrumentSerial=12x\n",
                 5,
                 0,
                 InstrumentLink::Auto,
                 {"Settings: InstrumentSerial value \"12x\" is not a number; using 0"}},
        ReadCase{"UnknownLink",
                 "Link=serial\n",
                 5,
                 0,
                 InstrumentLink::Auto,
                 {"Settings: Link value \"serial\" is not auto, usb or simulator; using auto"}},
        ReadCase{"LinkAnyCase", "Link=USB\n", 5, 0, InstrumentLink::Usb, {}},
        ReadCase{"CrLfBlanksCommentsAndSection",
                 "\xEF\xBB\xBF# comment\r\n[General]\r\n InstrumentModel = 9 \r\n; "
                 "other\r\nInstrumentSerial=42\r\n"
                 "Link=simulator\r\n",
                 9,
                 42,
                 InstrumentLink::Simulator,
                 {}},
        ReadCase{"OtherSectionIgnored",
                 "InstrumentModel=7\n[Chart]\nInstrumentModel=3\n",
                 7,
                 0,
                 InstrumentLink::Auto,
                 {}},
        ReadCase{"MissingKeysKeepDefaults", "Unknown=1\nno separator\n", 5, 0, InstrumentLink::Auto, {}},
        ReadCase{"SeveralProblems",
                 "InstrumentModel=x\nInstrumentSerial=-3\nLink=\n",
                 5,
                 0,
                 InstrumentLink::Auto,
                 {"Settings: InstrumentModel value \"x\" is not a number; using 5",
                  "Settings: InstrumentSerial value \"-3\" is out of range 0..4294967295; using 0",
                  "Settings: Link value \"\" is not auto, usb or simulator; using auto"}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Each case is a file with a single bad line. "nan" does parse as a number and is caught by the
// range check, whereas "1k" and "0,5" fail as numbers because of the suffix and the decimal comma.
// For the rpm, -1 is both the lowest accepted value and the default, so -5 is refused and -1 used.
// The limits appear in short form, 1e+05 for 100000.
TEST_F(SettingsTest, SimulatorValuesOutsideTheirRangeFallBack) {
    const struct {
        const char* line;
        std::string problem;
    } cases[] = {
        {"SimulatorCell=capacitor",
         "Settings: SimulatorCell value \"capacitor\" is not resistor, rc, randles, source, redox, rde, "
         "corrosion, battery or stripping; using resistor"},
        {"SimulatorStrippingPreset=gold",
         "Settings: SimulatorStrippingPreset value \"gold\" is not cadmiumlead or zinccopper; using "
         "cadmiumlead"},
        {"SimulatorStirredLayer=0",
         "Settings: SimulatorStirredLayer value \"0\" is out of range 0.1..10000; using 15"},
        {"SimulatorRdeViscosity=0",
         "Settings: SimulatorRdeViscosity value \"0\" is out of range 1e-06..1000; using 0.01"},
        {"SimulatorRdeRpm=-5", "Settings: SimulatorRdeRpm value \"-5\" is out of range -1..1e+05; using -1"},
        {"SimulatorCorrosionIcorr=0",
         "Settings: SimulatorCorrosionIcorr value \"0\" is out of range 1e-09..1e+06; using 10"},
        {"SimulatorCorrosionBa=fast",
         "Settings: SimulatorCorrosionBa value \"fast\" is not a number; using 60"},
        {"SimulatorBatterySoc=50",
         "Settings: SimulatorBatterySoc value \"50\" is out of range 0..1; using 0.5"},
        {"SimulatorBatteryR0=0",
         "Settings: SimulatorBatteryR0 value \"0\" is out of range 0.001..1e+06; using 0.05"},
        {"SimulatorSpeed=0", "Settings: SimulatorSpeed value \"0\" is out of range 0.1..10000; using 1"},
        {"SimulatorNoise=-1", "Settings: SimulatorNoise value \"-1\" is out of range 0..100; using 1"},
        {"SimulatorResistance=1k", "Settings: SimulatorResistance value \"1k\" is not a number; using 10000"},
        {"SimulatorCapacitance=nan",
         "Settings: SimulatorCapacitance value \"nan\" is out of range 1e-15..10; using 1e-05"},
        {"SimulatorCalibrationError=0,5",
         "Settings: SimulatorCalibrationError value \"0,5\" is not a number; using 0"},
        {"SimulatorRedoxAlpha=1",
         "Settings: SimulatorRedoxAlpha value \"1\" is out of range 0.001..0.999; using 0.5"},
        {"SimulatorRedoxPreset=fast",
         "Settings: SimulatorRedoxPreset value \"fast\" is not reversible, quasireversible, irreversible, "
         "twocouples or trace; using reversible"},
        {"SimulatorFifoYield=1", "Settings: SimulatorFifoYield value \"1\" is not true or false; using true"},
    };
    const std::string file = path("halvex.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        write(file, QByteArray(c.line) + "\n");
        std::vector<std::string> problems;
        const Settings settings = Settings::load(file, &problems);
        // The whole struct is compared, so a bad value must fall back without disturbing any of
        // the other simulator settings.
        EXPECT_EQ(settings.simulator, SimulatorSettings{});
        EXPECT_EQ(problems, std::vector<std::string>{c.problem});
    }
    // Forms that must be accepted: names and truth values in other letter case, a leading plus
    // sign, and 0 as the lowest noise. RC comes back as "rc", so later code can compare with the
    // lower-case name. The three other values differ from their defaults 1, 1 and true, so a
    // silent fallback would show.
    write(file, "SimulatorCell=RC\nSimulatorSpeed=+250.5\nSimulatorNoise=0\nSimulatorFifoYield=False\n");
    const Settings settings = Settings::load(file);
    EXPECT_EQ(settings.simulator.cell, "rc");
    EXPECT_DOUBLE_EQ(settings.simulator.speed, 250.5);
    EXPECT_DOUBLE_EQ(settings.simulator.noise, 0.0);
    EXPECT_FALSE(settings.simulator.fifoYields);
}

// The last two cases both name "battery" and differ in their second line. With just an open
// circuit potential the cell is read as "source"; with a battery capacity it stays "battery".
TEST_F(SettingsTest, TheNewCellsAreReadByNameAndAnOldBatteryIsTheSource) {
    const std::string file = path("halvex.ini");
    const struct {
        const char* text;
        const char* cell;
    } cases[] = {
        {"SimulatorCell=rde\nSimulatorRdeRpm=900\n", "rde"},
        {"SimulatorCell=Corrosion\n", "corrosion"},
        {"SimulatorCell=source\n", "source"},
        // Written before the rechargeable cell: "battery" was the E0 source, and no battery keys.
        {"SimulatorCell=battery\nSimulatorOpenCircuitPotential=1.2\n", "source"},
        {"SimulatorCell=battery\nSimulatorBatteryCapacity=850\n", "battery"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(file, c.text);
        std::vector<std::string> problems;
        EXPECT_EQ(Settings::load(file, &problems).simulator.cell, c.cell);
        // Turning "battery" into "source" is silent too: it counts as reading an older file, not
        // as a bad value.
        EXPECT_TRUE(problems.empty());
    }
    // A file the program saves has the battery keys, so its battery stays one.
    Settings saved;
    saved.simulator.cell = "battery";
    ASSERT_TRUE(saved.save(file));
    EXPECT_EQ(Settings::load(file).simulator.cell, "battery");
}

TEST_F(SettingsTest, AFolderInPlaceOfTheFileGivesTheDefaultsAndAProblem) {
    const std::string file = path("halvex.ini");
    // mkpath creates the last part of the path as a folder as well, so halvex.ini itself is a
    // directory here.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(file)));
    std::vector<std::string> problems;
    const Settings settings = Settings::load(file, &problems);
    EXPECT_EQ(settings.InstrumentModel, 5);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "Settings: cannot read \"" + file + "\" (it is a folder); using the defaults");
}

TEST_F(SettingsTest, AFifoInPlaceOfTheFileIsNeitherReadNorReplaced) {
    const std::string file = path("halvex.ini");
    // The owner may read and write the pipe, so a refusal comes from the kind of file and not from
    // its permissions. A plain blocking open for reading would wait here until some writer came,
    // and the test would hang.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    std::vector<std::string> problems;
    const Settings settings = Settings::load(file, &problems);  // at once: no writer is waited for
    EXPECT_EQ(settings.InstrumentModel, 5);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0],
              "Settings: cannot read \"" + file + "\" (it is not a regular file); using the defaults");
    EXPECT_FALSE(settings.save(file));
    // Looks at the path again after the refused save. A save that wrote a new file and renamed it
    // over the old one would leave a regular file here.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(SettingsTest, FileThatCannotBeCreatedIsReportedAndDefaultsUsed) {
    // A plain file where the folder should be: nothing can be created below it, even by root.
    const std::string blocker = path("blocker");
    write(blocker, "x");
    const std::string file = blocker + "/halvex.ini";
    std::vector<std::string> problems;
    const Settings settings = Settings::load(file, &problems);
    EXPECT_EQ(settings.InstrumentModel, 5);
    // One text for the whole failure: the missing file and the failed attempt to create it are not
    // reported separately.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "Settings: cannot create \"" + file + "\"; the defaults are used and not kept");
    EXPECT_FALSE(Settings().save(file));
}

TEST_F(SettingsTest, AddressWithALineBreakIsSavedOnOneLine) {
    Settings saved;
    saved.homePageUrl = "https://example.org/\nInstrumentModel=1";
    const std::string file = path("halvex.ini");
    ASSERT_TRUE(saved.save(file));
    const Settings loaded = Settings::load(file);
    // Written as it stands, the second half of the address would be a line of its own and set the
    // model to 1. Save puts a blank in place of the line break, so this address does not come back
    // unchanged, unlike the experiment comment, which keeps its breaks.
    EXPECT_EQ(loaded.InstrumentModel, 5);
    EXPECT_EQ(loaded.homePageUrl, "https://example.org/ InstrumentModel=1");
}

TEST(SettingsPaths, FollowTheUsersConfigurationAndDataFolders) {
    // The test main points both locations into a temporary folder of its own.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* data = std::getenv("XDG_DATA_HOME");
    // Checked with ASSERT because building a std::string from a null pointer below would be
    // undefined behaviour.
    ASSERT_NE(config, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Settings::defaultPath(), std::string(config) + "/Halvex/halvex.ini");
    // The data folder ends with a slash, so a file name can be appended directly; defaultPath
    // already names the file.
    EXPECT_EQ(Settings::userDataFolder(), std::string(data) + "/Halvex/");
}

// The experiment information chosen last: a comment of several lines, backslashes and '=' on one line
// of the file and back; an area that is no area falls back to none and says so.
TEST_F(SettingsTest, TheLastExperimentInformationComesBack) {
    Settings saved;
    saved.workElectrode = "GC (3 mm)";
    saved.referenceElectrode = "Ag/AgCl, 3 M KCl, +0.210";
    saved.electrodeArea = 0.0707;
    // Holds both a real line break and, before "literal", a backslash followed by the letter n.
    // The two must stay different in the file, so the backslash itself needs escaping as well. The
    // doubled break checks that an empty line survives.
    saved.experimentComment = "1 mM Fc in MeCN\nC:\\data\\run=2 \\n literal\n\nlast line";
    const std::string file = path("halvex.ini");
    ASSERT_TRUE(saved.save(file));
    std::vector<std::string> problems;
    const Settings loaded = Settings::load(file, &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(loaded.workElectrode, saved.workElectrode);
    EXPECT_EQ(loaded.referenceElectrode, saved.referenceElectrode);
    // An exact comparison of doubles: the text written for 0.0707 has to read back as the very
    // same value, not just a close one.
    EXPECT_EQ(loaded.electrodeArea, saved.electrodeArea);
    EXPECT_EQ(loaded.experimentComment, saved.experimentComment);
    // The defaults: the drop-downs' first items, no area, no comment.
    const Settings fresh;
    EXPECT_EQ(fresh.workElectrode, "Pt");
    EXPECT_EQ(fresh.referenceElectrode, "SCE  Hg/Hg2Cl2, sat KCl,  +0.241");
    EXPECT_EQ(fresh.electrodeArea, 0.0);

    // "nan" and "inf" are texts a number parser may accept, so they need a check of their own
    // beside the negative value and the word. Each must give 0.0, which stands for no area.
    for (const char* area : {"-1", "abc", "nan", "inf"}) {
        SCOPED_TRACE(area);
        write(file, QByteArray("ElectrodeArea=") + area + "\n");
        // The list is shared by the passes of the loop; cleared here, it holds just the one text
        // of this pass.
        problems.clear();
        EXPECT_EQ(Settings::load(file, &problems).electrodeArea, 0.0);
        ASSERT_EQ(problems.size(), 1u);
        // Searches for the key and the quoted value only, so the reason given after them can
        // change without breaking this test.
        EXPECT_NE(problems[0].find(std::string("ElectrodeArea value \"") + area + "\""), std::string::npos)
            << problems[0];
    }
}

}  // namespace
}  // namespace halvex

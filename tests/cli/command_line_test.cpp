// The command line of halvex-run: commands, options and their refusals.
#include "cli/command_line.h"

#include <gtest/gtest.h>

namespace halvex::cli {
namespace {

// Takes the words after the program name, so the first string is the command and an empty list
// stands for a call with no arguments at all.
ParseResult parse(std::vector<std::string> args) { return parseCommandLine(args); }

// One long command line mixes options that take a value with bare flags such as --cell-on and
// --quiet. A flag that swallowed the next word, or an option that left its value behind, would
// upset the fields checked after it.
TEST(CommandLineTest, RunTakesEveryOption) {
    const ParseResult r = parse({"run",
                                 "--technique",
                                 "CV",
                                 "--set",
                                 "Scan Rate:100mV/s",
                                 "--set",
                                 "Segments:5",
                                 "--cell-on",
                                 "--autorange",
                                 "--out",
                                 "a.asv",
                                 "--txt",
                                 "a.txt",
                                 "--model",
                                 "5",
                                 "--serial",
                                 "4711",
                                 "--link",
                                 "simulator",
                                 "--sim-cell",
                                 "reversible",
                                 "--sim-param",
                                 "SimulatorRedoxCO=2",
                                 "--sim-speed",
                                 "100",
                                 "--sim-noise",
                                 "0",
                                 "--usb-log",
                                 "usb.log",
                                 "--timeout",
                                 "30",
                                 "--quiet",
                                 "--no-journal"});
    // The assertion ends the test before an absent command is dereferenced, and prints the refusal
    // text that explains why parsing stopped.
    ASSERT_TRUE(r.command) << r.error;
    const RunOptions& o = r.command->run;
    EXPECT_EQ(r.command->kind, CommandKind::Run);
    EXPECT_EQ(o.technique, "CV");
    // A repeated --set adds to the list in command-line order. Each entry stays one string, with
    // its colon, inner space and unit untouched.
    EXPECT_EQ(o.sets, (std::vector<std::string>{"Scan Rate:100mV/s", "Segments:5"}));
    EXPECT_TRUE(o.cellOn);
    EXPECT_TRUE(o.autorange);
    EXPECT_EQ(o.out, "a.asv");
    EXPECT_EQ(o.txt, "a.txt");
    EXPECT_EQ(o.model, 5);
    EXPECT_EQ(o.serial, 4711);
    EXPECT_EQ(o.link, "simulator");
    EXPECT_EQ(o.simCell, "reversible");
    // The size is asserted first because the next check indexes the list. Unlike --set,
    // --sim-param is split at the equals sign: SimulatorRedoxCO=2 becomes the pair
    // SimulatorRedoxCO and 2.
    ASSERT_EQ(o.simParams.size(), 1u);
    EXPECT_EQ(o.simParams[0], (std::pair<std::string, std::string>{"SimulatorRedoxCO", "2"}));
    EXPECT_EQ(o.simSpeed, 100);
    // Zero is a legal noise level, while --timeout 0 is refused further down, so the two options
    // cannot share one range check.
    EXPECT_EQ(o.simNoise, 0);
    EXPECT_EQ(o.usbLog, "usb.log");
    EXPECT_EQ(o.timeoutSeconds, 30);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.noJournal);
    // Journalling is on unless it is switched off. The script command keeps this flag in the same
    // run options as run does, so both commands are checked through command->run.
    EXPECT_FALSE(parse({"run", "--technique", "CV", "--out", "a.asv"}).command->run.noJournal);
    EXPECT_TRUE(parse({"script", "s.qor", "--no-journal"}).command->run.noJournal);
}

// What a parameter summary does not hold comes with a flag of its own, listed in the run's help.
TEST(CommandLineTest, RunTakesWhatASummaryCannotHold) {
    // The sweep direction has three states: down stores false, up stores true, and leaving the
    // option out stores nothing. The last must stay distinct from false, or a run without --sweep
    // would look like one that asked for down.
    const ParseResult r = parse({"run", "--technique", "CV", "--out", "a.asv", "--sweep", "down"});
    ASSERT_TRUE(r.command) << r.error;
    // Comparing the optional itself with false fails when it is empty, so this also proves that a
    // value was stored.
    EXPECT_EQ(r.command->run.sweepUp, false);
    EXPECT_EQ(parse({"run", "--technique", "CV", "--out", "a.asv", "--sweep", "up"}).command->run.sweepUp,
              true);
    EXPECT_FALSE(parse({"run", "--technique", "CV", "--out", "a.asv"}).command->run.sweepUp.has_value());
    EXPECT_EQ(parse({"run", "--technique", "CDC", "--out", "a.asv", "--segments", "5"}).command->run.segments,
              5);
    EXPECT_TRUE(parse({"run", "--technique", "I~t", "--out", "a.asv", "--no-stop"}).command->run.noStop);
    // The search includes the value placeholders, so rewording up|down or N in the help text fails
    // here even if the option still parses.
    const std::string help = helpText("run");
    for (const char* flag : {"--sweep up|down", "--segments N", "--no-stop"})
        EXPECT_NE(help.find(flag), std::string::npos) << flag;
}

TEST(CommandLineTest, PeaksAndSmoothTakeTheirOptions) {
    // The two point indexes keep the order they were typed in: 40:10 is stored as 40 then 10, not
    // sorted into a rising range.
    const ParseResult peaks =
        parse({"peaks", "a.asv", "--series", "1", "--manual", "40:10", "--curves", "std"});
    ASSERT_TRUE(peaks.command) << peaks.error;
    EXPECT_EQ(peaks.command->kind, CommandKind::Peaks);
    EXPECT_EQ(peaks.command->file, "a.asv");
    EXPECT_EQ(peaks.command->analysis.series, 1);
    EXPECT_EQ(peaks.command->analysis.manual, (std::pair<std::int32_t, std::int32_t>{40, 10}));
    EXPECT_EQ(peaks.command->analysis.curves, "std");
    // The output of smooth lands in analysis.out beside its level, whereas the --out of run goes
    // to run.out.
    const ParseResult smooth = parse({"smooth", "a.asv", "--level", "10", "--out", "b.asv"});
    ASSERT_TRUE(smooth.command) << smooth.error;
    EXPECT_EQ(smooth.command->kind, CommandKind::Smooth);
    EXPECT_EQ(smooth.command->analysis.level, 10);
    EXPECT_EQ(smooth.command->analysis.out, "b.asv");
}

TEST(CommandLineTest, RefusalsSayWhatIsWrong) {
    // Each row holds a full command line and the exact text of its refusal. Where a line could be
    // faulted in two ways the row also fixes which check speaks first: a trailing --out reports
    // its missing value, not that run lacks an output. A value with a line break is echoed only up
    // to the break, followed by three dots, so R=20000 and its second line give "R=20000...". A
    // lone carriage return at the end counts as a break too.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"run", "--out", "a.asv"}, "run needs --technique or --template"},
        {{"run", "--technique", "CV"}, "run needs --out FILE.asv"},
        {{"run", "--technique", "CV", "--out"}, "Option --out needs a value"},
        {{"run", "--technique", "CV", "--out", "a.asv", "--set", "Segments"},
         "--set needs KEY:VALUE, as a summary line reads: Segments"},
        {{"run", "--technique", "CV", "--out", "a.asv", "--model", "five"},
         "--model needs a model code, not five"},
        {{"run", "--technique", "CV", "--out", "a.asv", "--sweep", "left"},
         "--sweep is up or down, not left"},
        {{"run", "--technique", "CDC", "--out", "a.asv", "--segments", "0"},
         "--segments needs a whole number from 1 to 65534, not 0"},
        {{"script", "s.qor", "--sweep", "down"},
         "script takes no --sweep: each experiment line of the script names its template"},
        {{"run", "--technique", "CV", "--out", "a.asv", "--sim-speed", "-1"},
         "--sim-speed needs a positive number, not -1"},
        {{"run", "--technique", "CV", "--out", "a.asv", "--timeout", "0"},
         "--timeout needs a positive number of seconds, not 0"},
        {{"run", "--technique", "CV", "--out", "a.asv", "--link", "serial"},
         "--link is simulator, usb or auto, not serial"},
        {{"run", "--technique", "CV", "--out", "a.asv", "--colour", "red"}, "Unknown option: --colour"},
        // A line break would start a setting (or a summary line) of its own.
        {{"run", "--technique", "CV", "--out", "a.asv", "--sim-param", "R=20000\nSimulatorCell=source"},
         "--sim-param takes a value of one line; this one has a line break: R=20000..."},
        {{"run", "--technique", "CV", "--out", "a.asv", "--sim-param", "R=1\r"},
         "--sim-param takes a value of one line; this one has a line break: R=1..."},
        {{"run", "--technique", "CV", "--out", "a.asv", "--set", "Segments:3\nScan Rate:1mV/s"},
         "--set takes a value of one line; this one has a line break: Segments:3..."},
        {{"script", "s.qor", "--sim-param", "R=1\nSimulatorCell=source"},
         "--sim-param takes a value of one line; this one has a line break: R=1..."},
        {{"run", "CV"}, "Unexpected argument: CV"},
        {{"info"}, "info needs a data file"},
        {{"export", "a.asv"},
         "export needs an output: --txt OUT.txt, --csv OUT.csv or a picture (--emf, --wmf, --bmp, --png, "
         "--png300, --svg, --pdf)"},
        {{"export", "a.asv", "--jpg", "a.jpg"}, "Unknown option: --jpg"},
        {{"export", "a.asv", "--emf"}, "Option --emf needs a value"},
        {{"export", "a.asv", "--png", "a.png", "--size", "800"},
         "--size needs WIDTHxHEIGHT in pixels, each 100 to 10000, not 800"},
        {{"export", "a.asv", "--png", "a.png", "--size", "50x600"},
         "--size needs WIDTHxHEIGHT in pixels, each 100 to 10000, not 50x600"},
        {{"report", "a.asv"}, "report needs --pdf OUT.pdf"},
        {{"report", "--pdf", "r.pdf"}, "report needs a data file"},
        {{"report", "a.asv", "--pdf", "r.pdf", "--serial", "-1"},
         "--serial needs an instrument number, not -1"},
        {{"info", "a.asv", "--pdf", "r.pdf"}, "Unknown option: --pdf"},
        {{"recover", "a", "b"}, "Unexpected argument: b"},
        {{"recover", "--all"}, "Unknown option: --all"},
        {{"plot", "a.asv"},
         "Unknown command: plot (commands: run, script, info, export, report, recover, peaks, smooth; "
         "--help)"},
        {{"peaks"}, "peaks needs a data file"},
        {{"peaks", "a.asv", "--manual", "3"},
         "--manual needs two point indexes A:B (whole numbers from 0): 3"},
        {{"peaks", "a.asv", "--manual", "-1:4"},
         "--manual needs two point indexes A:B (whole numbers from 0): -1:4"},
        {{"peaks", "a.asv", "--series", "x"}, "--series needs a curve index (0, 1, ...): x"},
        {{"peaks", "a.asv", "--level", "2"}, "Unknown option: --level"},
        {{"smooth", "a.asv", "--out", "b.asv"}, "smooth needs --level L"},
        {{"smooth", "a.asv", "--level", "2"}, "smooth needs --out OUT.asv"},
        {{"smooth", "a.asv", "--level", "1.5", "--out", "b.asv"}, "'1.5' is not a valid integer value"},
        {{"smooth", "a.asv", "--level", "-1", "--out", "b.asv"}, "--level must be 0 or more: -1"},
    };
    for (const auto& c : cases) {
        const ParseResult r = parse(c.args);
        // These checks do not stop the loop, so one wrong row still lets the others run. The
        // expected message names the row that failed.
        EXPECT_FALSE(r.command) << c.message;
        EXPECT_EQ(r.error, c.message);
    }
}

TEST(CommandLineTest, ExportAndReportTakeTheirOutputsInOrder) {
    // The --txt option sits between two others on purpose: it has a field of its own and must not
    // appear in the ordered list of outputs.
    const ParseResult e = parse({"export", "a.asv", "--svg", "a.svg", "--txt", "a.txt", "--csv", "a.csv",
                                 "--png300", "p.png", "--size", "1200x800"});
    ASSERT_TRUE(e.command) << e.error;
    EXPECT_EQ(e.command->kind, CommandKind::Export);
    EXPECT_EQ(e.command->file, "a.asv");
    EXPECT_EQ(e.command->txt, "a.txt");
    // Each output is kept with the option that asked for it, in the order given. The option is
    // needed as well as the file name, since --png and --png300 may both name a .png file.
    const std::vector<std::pair<std::string, std::string>> outputs{
        {"--svg", "a.svg"}, {"--csv", "a.csv"}, {"--png300", "p.png"}};
    EXPECT_EQ(e.command->outputs, outputs);
    EXPECT_EQ(e.command->width, 1200);
    EXPECT_EQ(e.command->height, 800);
    // The SVG and PNG outputs make this true; the CSV output beside them would not be enough, as
    // the next case shows.
    EXPECT_TRUE(drawsChart(*e.command));
    // Tables only: no chart is drawn, so no widget application is needed.
    const ParseResult tables = parse({"export", "a.asv", "--csv", "a.csv", "--txt", "a.txt"});
    ASSERT_TRUE(tables.command);
    EXPECT_FALSE(drawsChart(*tables.command));
    EXPECT_EQ(tables.command->width, kDefaultChartWidth);

    // The bare --letter stands before --pdf, so it must not take that word as a value. For report
    // the model and serial number are stored on the command itself, not in its run options.
    const ParseResult r =
        parse({"report", "a.asv", "--letter", "--pdf", "r.pdf", "--model", "10", "--serial", "7"});
    ASSERT_TRUE(r.command) << r.error;
    EXPECT_EQ(r.command->kind, CommandKind::Report);
    EXPECT_EQ(r.command->pdf, "r.pdf");
    EXPECT_TRUE(r.command->letter);
    EXPECT_EQ(r.command->model, 10);
    EXPECT_EQ(r.command->serial, 7);
    EXPECT_TRUE(drawsChart(*r.command));
    EXPECT_FALSE(parse({"report", "a.asv", "--pdf", "r.pdf"}).command->letter);
    // The option names come from the parser's own list, so an export option added there without a
    // matching help entry followed by OUT fails here.
    for (const std::string& option : exportOptions())
        EXPECT_NE(helpText("export").find(option + " OUT"), std::string::npos) << option;
}

TEST(CommandLineTest, HelpAndVersion) {
    // An empty command line asks for help instead of being refused.
    EXPECT_EQ(parse({}).command->kind, CommandKind::Help);
    EXPECT_EQ(parse({"--version"}).command->kind, CommandKind::Version);
    // This line lacks the --out that run requires, yet it parses: a help request takes precedence
    // over the check for missing options. The command's name is kept in helpFor so that its own
    // help can be shown.
    const ParseResult runHelp = parse({"run", "--technique", "CV", "--help"});
    ASSERT_TRUE(runHelp.command);
    EXPECT_EQ(runHelp.command->kind, CommandKind::Help);
    EXPECT_EQ(runHelp.command->helpFor, "run");
    EXPECT_NE(helpText("run").find("--template"), std::string::npos);
    EXPECT_NE(versionText().find("halvex-run"), std::string::npos);
    const ParseResult info = parse({"info", "a.asv"});
    ASSERT_TRUE(info.command);
    EXPECT_EQ(info.command->file, "a.asv");
    // The folder of recover is optional and is stored in the file field, empty when not given. The
    // first entry spells out the pair type because the braced second entry cannot supply one for
    // deduction.
    for (const auto& [args, folder] :
         {std::pair<std::vector<std::string>, std::string>{{"recover"}, ""}, {{"recover", "out"}, "out"}}) {
        const ParseResult recover = parse(args);
        ASSERT_TRUE(recover.command);
        EXPECT_EQ(recover.command->kind, CommandKind::Recover);
        EXPECT_EQ(recover.command->file, folder);
    }
    EXPECT_EQ(parse({"recover", "--help"}).command->helpFor, "recover");
}

TEST(CommandLineTest, SimulatorParametersByShortNameOrSettingsKey) {
    // Short names ignore case and are looked up within the chosen cell, so Cdl gives a different
    // key for redox than for corrosion. A full settings key comes back unchanged. A name must
    // match as a whole: E does not find E0.
    const struct {
        const char* cell;
        const char* name;
        const char* key;  // "" = not a parameter of that cell
    } cases[] = {
        {"redox", "E0", "SimulatorRedoxE0"},
        {"redox", "K0", "SimulatorRedoxK0"},  // as a chemist may write it
        {"redox", "cdl", "SimulatorRedoxCdl"},
        {"corrosion", "Cdl", "SimulatorCorrosionCdl"},  // the same name on another cell
        {"rde", "k0", "SimulatorRedoxK0"},              // the disk turns in the redox solution
        {"rde", "rpm", "SimulatorRdeRpm"},
        {"source", "E0", "SimulatorOpenCircuitPotential"},
        {"resistor", "SimulatorRedoxRu", "SimulatorRedoxRu"},
        {"resistor", "k0", ""},
        {"redox", "E", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cell) + " " + c.name);
        // A name that is not found yields an empty optional, which value_or turns into the empty
        // string used in the table for a refusal.
        EXPECT_EQ(simulatorParameterKey(c.cell, c.name).value_or(""), c.key);
    }
}

TEST(CommandLineTest, RunHelpListsEveryCellAndItsParameters) {
    const std::string help = helpText("run");
    // The cells and presets are read from the program's own lists, so a new one that the help text
    // does not mention makes the test fail.
    for (const auto& cell : simulatorCellNames()) EXPECT_NE(help.find(cell), std::string::npos) << cell;
    for (const auto& preset : simulatorPresetNames())
        EXPECT_NE(help.find(preset), std::string::npos) << preset;
    EXPECT_NE(help.find("k0 (cm/s)"), std::string::npos) << help;
    // This ties the help layout down further: the cell's name, a colon, then Ecorr as its first
    // parameter with the unit in brackets.
    EXPECT_NE(help.find("corrosion: Ecorr (V)"), std::string::npos) << help;
}

}  // namespace
}  // namespace halvex::cli

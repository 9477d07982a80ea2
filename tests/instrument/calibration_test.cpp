/*
 * Checks the way of an instrument's calibration from a file on disk into the fields of Tuqor:
 * which copy of the file is read and which is written, how its bytes become NAME=VALUE lines and
 * go back, and how those lines become constants and converter scales. The tests that touch files
 * work in a temporary folder of their own. Those that apply constants add a component on a fake
 * transport and fill its fields with marker values first, so a field the load skipped can be told
 * from one it set to 0. Lines reach the component either straight through applyCaldata or through
 * SetCaldata, which reads the file named by calFile.
 */
#include "instrument/calibration.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "instrument/tuqor.h"
#include "platform/usb/fake_transport.h"

namespace halvex {
namespace {

// A file that cannot be opened gives the same empty array as an empty file, so callers compare
// with exact bytes or assert that the result is not empty.
QByteArray readBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// WriteOnly truncates, so a second call on one path replaces the content. No folder is created on
// the way: the parent must already exist. The QFile closes as it leaves scope, which flushes the
// bytes before the test reads the path again.
bool writeBytes(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// GoogleTest builds a new fixture object for each test, so dir_ is a fresh folder every time and
// names such as cal0.bin can be used again without meeting an older file. The folder is removed
// with its content when the fixture is destroyed, which is why a test that takes away write
// permission has to give it back.
class CalibrationFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()) << "no temporary folder"; }
    std::string path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
    QTemporaryDir dir_;
};

// The component with every calibration field set to a value no file gives, so a test sees which fields
// a load set and which it left.
class Caldata : public CalibrationFiles {
protected:
    // -777 is exact as a double and also fits the integer fields and the 16-bit offset, so one
    // marker serves them all and plain equality is enough to recognize it.
    static constexpr double kUntouched = -777.0;
    // Timer2 is stopped straight after construction so that it cannot fire between the marker
    // values and the checks. The starting product id 4098 is a marker too: the loads in these
    // tests give 0 or another id, so 4098 afterwards means that the id was left alone. The
    // transport is not made present and init is not called, because applying constants needs no
    // open device.
    void SetUp() override {
        CalibrationFiles::SetUp();
        uqor_ = std::make_unique<Tuqor>(std::make_shared<usb::FakeTransport>());
        uqor_->Timer2->stop();
        uqor_->setProductId(4098);
        uqor_->vref = kUntouched;
        uqor_->codesPerMV = -777;
        uqor_->daOffset = kUntouched;
        uqor_->rangeRes.fill(kUntouched);
        uqor_->extRes.fill(kUntouched);
        uqor_->rExIn = kUntouched;
        uqor_->rangeOffset.fill(kUntouched);
        uqor_->vofsIn = uqor_->vofsRE = uqor_->vofsSE = uqor_->vofsWE = uqor_->vofsSub = kUntouched;
        uqor_->USBRead->adcOffset = -777;
    }
    Tuqor& uqor() { return *uqor_; }
    std::unique_ptr<Tuqor> uqor_;
};

// The largest 32-bit serial guards against signed formatting, which would turn 4294967295 into -1.
// Serial 0 gets an ordinary name, without a special case.
TEST(CalibrationFileName, IsCalAndTheDecimalSerial) {
    EXPECT_EQ(calibrationFileName(0), "cal0.bin");
    EXPECT_EQ(calibrationFileName(4294967295u), "cal4294967295.bin");
}

// The program folder is passed without a final slash and the user's folder with one. The expected
// paths, program + "/cal7.bin" and user + "cal7.bin", show that a separator is added just where it
// is missing. The user's folder does not exist yet, so the first call really finds no copy there.
TEST_F(CalibrationFiles, ReadsTheUsersCopyFirstAndWritesWhereItWillBeRead) {
    const std::string program = path("program");
    const std::string user = path("user/Halvex/");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(program)));
    ASSERT_TRUE(writeBytes(program + "/cal7.bin", "Vref=5\r\n"));

    // A writable program folder and no user copy: the shipped file is read and updated in place.
    CalibrationLocation location = locateCalibration(program, user, 7);
    EXPECT_EQ(location.readPath, program + "/cal7.bin");
    EXPECT_EQ(location.writePath, program + "/cal7.bin");

    // A program folder that cannot take the file: the user's folder is created and written.
    location = locateCalibration(path("not-there"), user, 7);
    // The read path still names the program folder although nothing is there, so a load that
    // follows fails with a message about that path. Reading and writing are decided separately,
    // and here they differ.
    EXPECT_EQ(location.readPath, path("not-there") + "/cal7.bin");
    EXPECT_EQ(location.writePath, user + "cal7.bin");
    // The folder has to exist by now: writeBytes below creates no folder, so without this the
    // user's copy could not be placed.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(user)).isDir());

    // Once the user's copy exists it is read, and written, even though the program folder is writable:
    // a write beside the shipped file would stay hidden behind the copy.
    ASSERT_TRUE(writeBytes(user + "cal7.bin", "Vref=2.5\r\n"));
    location = locateCalibration(program, user, 7);
    EXPECT_EQ(location.readPath, user + "cal7.bin");
    EXPECT_EQ(location.writePath, user + "cal7.bin");
    // Another serial has no copy of its own.
    EXPECT_EQ(locateCalibration(program, user, 8).readPath, program + "/cal8.bin");
}

TEST_F(CalibrationFiles, ReadOnlyProgramFolderSendsTheWriteToTheUser) {
    // Root is not bound by permission bits, so the write path would stay in the program folder and
    // the expectation below could not hold.
    if (geteuid() == 0) GTEST_SKIP() << "running as root: a read-only folder stays writable";
    const std::string program = path("program");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(program)));
    // Read and execute without write lets the folder be listed and entered, but no entry can be
    // created in it.
    ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(program), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const CalibrationLocation location = locateCalibration(program, path("user"), 0);
    // Permissions come back before the checks, once the location is already computed, so that the
    // temporary folder can be removed even when an expectation fails.
    QFile::setPermissions(QString::fromStdString(program), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner);
    EXPECT_EQ(location.readPath, program + "/cal0.bin");
    // Here the user's folder is passed without a final slash, so the join has to supply one,
    // unlike the test above where the slash came with the path.
    EXPECT_EQ(location.writePath, path("user") + "/cal0.bin");
}

// One file content and the lines it must split into. The name becomes the end of the test's name,
// so it must be unique within the suite and made of letters, digits and underscores.
struct LoadCase {
    const char* name;
    QByteArray bytes;
    NameValueLines lines;
};

class CalibrationLoad : public CalibrationFiles, public ::testing::WithParamInterface<LoadCase> {};

// The result is asserted before it is dereferenced, since a failed load holds no lines. An empty
// file is not a failure: it gives a result that holds zero lines, as the Empty case shows.
TEST_P(CalibrationLoad, SplitsLinesWithEitherLineEnd) {
    const std::string file = path("cal0.bin");
    ASSERT_TRUE(writeBytes(file, GetParam().bytes));
    std::string error;
    const auto lines = loadCalibrationLines(file, &error);
    ASSERT_TRUE(lines) << error;
    EXPECT_EQ(*lines, GetParam().lines);
}

// A line end closes a line and opens no further one, so "PID=4103\r\nVref=5" and the same text
// with a final CR LF both give two entries. A blank line in the middle is kept as an empty entry:
// Mixed has four entries, the third one "". The three bytes of the UTF-8 byte order mark are
// dropped, as they would otherwise become part of the first name and "Vref" would not be found.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, CalibrationLoad,
    ::testing::Values(LoadCase{"CrLf", "PID=4103\r\nVref=5\r\n", {"PID=4103", "Vref=5"}},
                      LoadCase{"Lf", "PID=4103\nVref=5\n", {"PID=4103", "Vref=5"}},
                      LoadCase{"NoFinalLineEnd", "PID=4103\r\nVref=5", {"PID=4103", "Vref=5"}},
                      LoadCase{"Mixed", "A=1\nB=2\r\n\r\nC=3\n", {"A=1", "B=2", "", "C=3"}},
                      LoadCase{"ByteOrderMark", "\xEF\xBB\xBFVref=5\r\n", {"Vref=5"}},
                      LoadCase{"Empty", "", {}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Each message has the quoted full path followed by the reason, and the reason separates three
// cases: nothing at the path, a folder, and something that is neither folder nor regular file.
TEST_F(CalibrationFiles, MissingFileGivesAMessageNamingIt) {
    const std::string file = path("cal0.bin");
    std::string error;
    EXPECT_FALSE(loadCalibrationLines(file, &error));
    EXPECT_EQ(error, "Cannot open file \"" + file + "\". No such file or directory");

    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path("cal1.bin"))));
    EXPECT_FALSE(loadCalibrationLines(path("cal1.bin"), &error));
    EXPECT_EQ(error, "Cannot open file \"" + path("cal1.bin") + "\". It is a folder");

    // A FIFO is refused at once, not waited on for a writer.
    ASSERT_EQ(::mkfifo(path("cal2.bin").c_str(), 0600), 0);
    EXPECT_FALSE(loadCalibrationLines(path("cal2.bin"), &error));
    EXPECT_EQ(error, "Cannot open file \"" + path("cal2.bin") + "\". It is not a regular file");
    // Nor is one replaced by a save.
    EXPECT_FALSE(saveCalibrationLines(path("cal2.bin"), {"Vref=5"}, &error));
    EXPECT_EQ(error, "Cannot create file \"" + path("cal2.bin") + "\". It is not a regular file");
    // A save that wrote a new file and renamed it over the path would leave a regular file here.
    // That isFile stays false shows the FIFO was not replaced.
    EXPECT_FALSE(QFileInfo(QString::fromStdString(path("cal2.bin"))).isFile());
}

// The round trip keeps entries that carry no value: "R1=" stays an empty value and the line
// without "=" survives unchanged. Text in the file that is not a constant is therefore not lost by
// loading and saving.
TEST_F(CalibrationFiles, SavesWithCrLfAndReadsBackTheSameLines) {
    const std::string file = path("cal0.bin");
    const NameValueLines lines{"PID=4103", "Vref=5", "R1=", "comment without value"};
    std::string error;
    ASSERT_TRUE(saveCalibrationLines(file, lines, &error)) << error;
    EXPECT_EQ(readBytes(file), QByteArray("PID=4103\r\nVref=5\r\nR1=\r\ncomment without value\r\n"));
    EXPECT_EQ(loadCalibrationLines(file, &error), lines);

    // Overwriting replaces the whole file; a line break inside a line does not make a new entry.
    ASSERT_TRUE(saveCalibrationLines(file, {"Vref=2.5\nPID=1"}, &error)) << error;
    // The line feed inside the entry is written as one blank. Written as it stands, it would split
    // the entry, and the next load would find "PID=1" as a constant of its own.
    EXPECT_EQ(readBytes(file), QByteArray("Vref=2.5 PID=1\r\n"));
}

TEST_F(CalibrationFiles, FailedSaveKeepsTheOldFileAndSaysWhy) {
    // The folder is replaced by a plain file of the same name: nothing can be created in it, even by root.
    const std::string blocker = path("gone");
    ASSERT_TRUE(writeBytes(blocker, "x"));
    std::string error;
    EXPECT_FALSE(saveCalibrationLines(blocker + "/cal0.bin", {"Vref=5"}, &error));
    // The quoted path is looked for instead of the whole message, so the wording of the reason may
    // vary.
    EXPECT_NE(error.find("\"" + blocker + "/cal0.bin\""), std::string::npos) << error;
    EXPECT_EQ(readBytes(blocker), QByteArray("x"));

    // A folder in place of the file: refused, the folder untouched.
    const std::string folder = path("cal1.bin");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    // The check below asks merely for some text, which the message of the first failure would
    // already satisfy.
    error.clear();
    EXPECT_FALSE(saveCalibrationLines(folder, {"Vref=5"}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder)).isDir());
}

// The file itself stays writable and just its folder is locked, so opening the file in place and
// overwriting it would succeed. The expected failure shows that a save needs to create an entry in
// the folder, which is what lets the old content survive a failed write.
TEST_F(CalibrationFiles, FailedSaveInAReadOnlyFolderKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: a read-only folder stays writable";
    const std::string folder = path("ro");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string file = folder + "/cal0.bin";
    ASSERT_TRUE(writeBytes(file, "Vref=5\r\n"));
    ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(folder), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    std::string error;
    // The result is kept and checked after the permissions are restored, so a failing check cannot
    // leave a folder that cannot be removed.
    const bool saved = saveCalibrationLines(file, {"Vref=2.5"}, &error);
    QFile::setPermissions(QString::fromStdString(folder),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readBytes(file), QByteArray("Vref=5\r\n"));
    // One file listed means that the failed save left no second file beside the old one.
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files).size(), 1);
}

// The first entry wins, so "Vref=5" hides the later "vref=6" under either spelling. Blanks around
// name and value are cut, which turns " R1 = 1000 " into "1000". An empty value, an unknown name
// and a line without "=" all give "", so a caller cannot tell these three apart from the result.
TEST(CalibrationValue, FirstEntryByNameWithoutRegardToCaseOrBlanks) {
    const NameValueLines lines{"no separator", "Vref=5", "vref=6", " R1 = 1000 ", "Empty="};
    EXPECT_EQ(calibrationValue(lines, "Vref"), "5");
    EXPECT_EQ(calibrationValue(lines, "VREF"), "5");
    EXPECT_EQ(calibrationValue(lines, "R1"), "1000");
    EXPECT_EQ(calibrationValue(lines, "Empty"), "");
    EXPECT_EQ(calibrationValue(lines, "R2"), "");
    EXPECT_EQ(calibrationValue(lines, "no separator"), "");
}

// Lines to apply and the three results derived from them. An expected product id is never the
// fixture's 4098, so an id that was not written shows up.
struct ScaleCase {
    const char* name;
    NameValueLines lines;
    std::uint32_t productId;
    std::int32_t codesPerMV;
    std::int16_t adcOffset;
};

class CaldataScale : public Caldata, public ::testing::WithParamInterface<ScaleCase> {};

// codesPerMV is 2^31 / (Vref x 1000), rounded to the nearest whole number. adcOffset is read with
// load() because it belongs to the sampler object USBRead and not to the component's plain fields.
TEST_P(CaldataScale, ProductIdPotentialScaleAndAdcOffset) {
    const ScaleCase& c = GetParam();
    const CaldataStatus status = applyCaldata(uqor(), c.lines, "cal0.bin");
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_EQ(uqor().ProductId(), c.productId);
    EXPECT_EQ(uqor().codesPerMV, c.codesPerMV);
    EXPECT_EQ(uqor().USBRead->adcOffset.load(), c.adcOffset);
}

// The held offsets follow from the same formula as the small ones: 10 x 1000 / 2500 x 32768 =
// 131072, far above 32767, where a plain 16-bit conversion would wrap to 0. Rounding ties go to
// even for the product id as well, so 4102.5 gives 4102. An id below zero counts as none and gives
// 0, without failing the load. Cases that leave out Adofs and R1 get offset 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaldataScale,
    ::testing::Values(
        // 2,147,483,648 / 2500 = 858,993.4592. The model-9 doubling is the caller's, not the loader's.
        ScaleCase{"Vref2_5", {"Vref=2.5"}, 0, 858993, 0},
        // 2,147,483,648 / 5000 = 429,496.7296.
        ScaleCase{"Vref5", {"PID=4103", "Vref=5"}, 4103, 429497, 0},
        // 2^31 / (20951.059980487804 x 1000) is exactly 102.5 in doubles: ties go to the even 102.
        ScaleCase{"TieToEven", {"Vref=20951.059980487804"}, 0, 102, 0},
        // Adofs in mA across R1 in ohm, over the converter's span in mV: 0.001 x 1000 / 2500 x 32768 = 13.1072.
        ScaleCase{"AdcOffset", {"Adofs=0.001", "R1=1000", "Vref=2.5"}, 0, 858993, 13},
        ScaleCase{"NegativeAdcOffset", {"Adofs=-0.001", "R1=1000", "Vref=2.5"}, 0, 858993, -13},
        // An offset beyond the 16-bit converter's span is held at its end rather than wrapped.
        ScaleCase{"AdcOffsetHeld", {"Adofs=10", "R1=1000", "Vref=2.5"}, 0, 858993, 32767},
        ScaleCase{"AdcOffsetHeldLow", {"Adofs=-10", "R1=1000", "Vref=2.5"}, 0, 858993, -32768},
        // No "PID": 0, so on model 0 no range gain is ever set.
        ScaleCase{"NoPid", {"Vref=5"}, 0, 429497, 0},
        ScaleCase{"PidRounded", {"PID=4102.5", "Vref=5"}, 4102, 429497, 0},
        ScaleCase{"PidOutOfRange", {"PID=-5", "Vref=5"}, 0, 429497, 0},
        ScaleCase{"SignsExponentsBlanks", {"PID=+4.103e3", "Vref = 5E0 "}, 4103, 429497, 0}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

// The keys stand in the reverse of their field order and each has a different value, so a load
// that went by position, or that mixed up two names, would put a wrong number somewhere.
TEST_F(Caldata, EveryKeyReachesItsField) {
    const NameValueLines lines{
        "VofsSub=33", "VofsWE=32", "VofsSE=31", "VofsRE=30", "VofsIn=29", "Iofs6=28", "Iofs5=27", "Iofs4=26",
        "Iofs3=25",   "Iofs2=24",  "Iofs1=23",  "RExIn=22",  "RX6=21",    "RX5=20",   "RX4=19",   "RX3=18",
        "RX2=17",     "RX1=16",    "R10=15",    "R9=14",     "R8=13",     "R7=12",    "R6=11",    "R5=10",
        "R4=9",       "R3=8",      "R2=7",      "R1=6",      "DAofs=0.5", "Vref=4",   "PID=4099",
    };
    const CaldataStatus status = applyCaldata(uqor(), lines, "cal0.bin");
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_TRUE(status.notNumbers.empty());
    EXPECT_EQ(uqor().ProductId(), 4099u);
    EXPECT_EQ(uqor().vref, 4.0);
    EXPECT_EQ(uqor().daOffset, 0.5);
    // Keys count from 1 and array elements from 0: R1=6 must arrive in rangeRes[0] and R10=15 in
    // rangeRes[9].
    for (int i = 0; i < 10; ++i) EXPECT_EQ(uqor().rangeRes[i], 6 + i) << "R" << i + 1;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(uqor().extRes[i], 16 + i) << "RX" << i + 1;
    EXPECT_EQ(uqor().rExIn, 22);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(uqor().rangeOffset[i], 23 + i) << "Iofs" << i + 1;
    EXPECT_EQ(uqor().vofsIn, 29);
    EXPECT_EQ(uqor().vofsRE, 30);
    EXPECT_EQ(uqor().vofsSE, 31);
    EXPECT_EQ(uqor().vofsWE, 32);
    EXPECT_EQ(uqor().vofsSub, 33);
}

// A load writes every constant, not just those it finds: an absent or empty one becomes 0 and is
// not reported as a bad number. Loading a shorter file after a longer one therefore leaves nothing
// of the first behind.
TEST_F(Caldata, MissingKeysAndEmptyValuesClearThePreviousConstants) {
    const CaldataStatus status = applyCaldata(uqor(), {"Vref=5", "R3=", "Iofs2="}, "cal0.bin");
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_TRUE(status.notNumbers.empty());
    EXPECT_EQ(uqor().daOffset, 0);
    for (double r : uqor().rangeRes) EXPECT_EQ(r, 0);
    for (double r : uqor().extRes) EXPECT_EQ(r, 0);
    for (double o : uqor().rangeOffset) EXPECT_EQ(o, 0);
    EXPECT_EQ(uqor().vofsSub, 0);
    EXPECT_EQ(uqor().USBRead->adcOffset.load(), 0);
}

// A bad value does not stop the load, and good ones around it, such as R1, still arrive. Nothing
// is salvaged from the front of the text: "1,5" is not read as 1, nor "0x10" as 0 or 16, and "inf"
// and "nan" are refused although many number parsers take them. The names come in the order of the
// loader's table, so DAofs leads here although the file has VofsSub before it.
TEST_F(Caldata, ValuesThatAreNotNumbersReadAsZeroAndAreListedInTableOrder) {
    const NameValueLines lines{"Vref=5", "VofsSub=inf", "R3=1,5", "DAofs=abc", "R1=1000", "Adofs=0x10", "RX2=nan"};
    const CaldataStatus status = applyCaldata(uqor(), lines, "cal0.bin");
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_EQ(status.notNumbers, (std::vector<std::string>{"DAofs", "Adofs", "R3", "RX2", "VofsSub"}));
    EXPECT_EQ(uqor().daOffset, 0);
    EXPECT_EQ(uqor().rangeRes[0], 1000);
    EXPECT_EQ(uqor().rangeRes[2], 0);
    EXPECT_EQ(uqor().extRes[1], 0);
    EXPECT_EQ(uqor().vofsSub, 0);
    EXPECT_EQ(uqor().USBRead->adcOffset.load(), 0);
}

struct BadVrefCase {
    const char* name;
    NameValueLines lines;
    std::string error;
};

class CaldataBadVref : public Caldata, public ::testing::WithParamInterface<BadVrefCase> {};

// The parameter is shared and constant, so its lines are copied before more are added. PID is
// added behind Vref and is still applied, which shows that the loader follows its own table and
// not the order of the file. The good constants added with it must have no effect once Vref fails.
TEST_P(CaldataBadVref, StopsBeforeTheDivisionAndKeepsTheConstants) {
    const BadVrefCase& c = GetParam();
    NameValueLines lines = c.lines;
    lines.insert(lines.end(), {"PID=4103", "DAofs=0.1", "R1=1000", "Adofs=0.001", "R2=10000", "VofsSub=1"});
    const CaldataStatus status = applyCaldata(uqor(), lines, "cal12.bin");
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.error, c.error);
    // "PID" comes before "Vref" in the table and is applied; nothing from "Vref" on is.
    EXPECT_EQ(uqor().ProductId(), 4103u);
    EXPECT_EQ(uqor().vref, kUntouched);
    EXPECT_EQ(uqor().codesPerMV, -777);
    EXPECT_EQ(uqor().daOffset, kUntouched);
    EXPECT_EQ(uqor().rangeRes[0], kUntouched);
    EXPECT_EQ(uqor().rangeRes[1], kUntouched);
    EXPECT_EQ(uqor().vofsSub, kUntouched);
    EXPECT_EQ(uqor().USBRead->adcOffset.load(), -777);
}

// Declared above the suite so that it is initialized before any case copies it. A missing or
// unreadable Vref counts as 0, so those cases share the message of a zero or negative one. In
// TooSmall the divisor is exactly 1, and 2^31 is one more than the largest signed 32-bit value.
const std::string kNotPositive = "Calibration file cal12.bin: Vref must be a positive number";
INSTANTIATE_TEST_SUITE_P(
    Cases, CaldataBadVref,
    ::testing::Values(BadVrefCase{"Zero", {"Vref=0"}, kNotPositive}, BadVrefCase{"Negative", {"Vref=-1"}, kNotPositive},
                      BadVrefCase{"Text", {"Vref=abc"}, kNotPositive}, BadVrefCase{"Missing", {}, kNotPositive},
                      BadVrefCase{"Empty", {"Vref="}, kNotPositive}, BadVrefCase{"NaN", {"Vref=nan"}, kNotPositive},
                      BadVrefCase{"Infinite", {"Vref=inf"}, kNotPositive},
                      // 2^31 / (0.001 x 1000) does not fit a signed 32-bit code.
                      BadVrefCase{"TooSmall",
                                  {"Vref=0.001"},
                                  "Calibration file cal12.bin: Vref is too small for a 32-bit potential code"}),
    [](const ::testing::TestParamInfo<BadVrefCase>& info) { return std::string(info.param.name); });

// The message about Vref names just cal3.bin although calFile holds the full path. The second load
// fails at Vref, so codesPerMV keeps the 858993 of the first load.
TEST_F(Caldata, SetCaldataReadsTheComponentsFile) {
    const std::string file = path("cal3.bin");
    ASSERT_TRUE(writeBytes(file, "PID=4103\nVref=2.5\nR1=1000\nAdofs=0.001\n"));
    uqor().calFile = file;
    const CaldataStatus status = SetCaldata(uqor());
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_EQ(uqor().ProductId(), 4103u);
    EXPECT_EQ(uqor().codesPerMV, 858993);
    EXPECT_EQ(uqor().USBRead->adcOffset.load(), 13);

    ASSERT_TRUE(writeBytes(file, "Vref=0\r\n"));
    EXPECT_EQ(SetCaldata(uqor()).error, "Calibration file cal3.bin: Vref must be a positive number");
    EXPECT_EQ(uqor().codesPerMV, 858993);
}

// The message of the failed read is passed on unchanged, with the full path, and the load ends
// before even the product id is touched.
TEST_F(Caldata, SetCaldataWithoutAFileChangesNothing) {
    uqor().calFile = path("cal9.bin");
    const CaldataStatus status = SetCaldata(uqor());
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.error, "Cannot open file \"" + path("cal9.bin") + "\". No such file or directory");
    EXPECT_EQ(uqor().ProductId(), 4098u);
    EXPECT_EQ(uqor().vref, kUntouched);
}

TEST_F(Caldata, CurrentOffsetOfRangeFollowsTheFileOrder) {
    ASSERT_TRUE(applyCaldata(uqor(),
                             {"Vref=5", "Iofs1=1", "Iofs2=2", "Iofs3=3", "Iofs4=4", "Iofs5=5", "Iofs6=6", "VofsIn=7",
                              "VofsRE=8", "VofsSE=9", "VofsWE=10", "VofsSub=11"},
                             "cal0.bin")
                    .ok);
    // Indexes 0 to 5 select Iofs1 to Iofs6, and 6 to 8 go on with VofsIn, VofsRE and VofsSE.
    // VofsWE and VofsSub cannot be reached this way: index 9 already gives 0, as does any other
    // index tried outside the list, including a negative one.
    const struct {
        int index;
        double offset;
    } cases[] = {{0, 1}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 0}, {-1, 0}, {255, 0}};
    for (const auto& c : cases) EXPECT_EQ(currentOffsetOfRange(uqor(), c.index), c.offset) << "index " << c.index;
}

// The calibration file shipped for the simulated workstation (model 5, ProductId 4103).
TEST_F(Caldata, ShippedFileSuitsTheWorkstationsRanges) {
    const std::string file = std::string(HALVEX_SOURCE_DIR) + "/packaging/cal0.bin";
    const QByteArray bytes = readBytes(file);
    ASSERT_FALSE(bytes.isEmpty()) << file;
    EXPECT_EQ(bytes.count("\r\n"), bytes.count("\n")) << "every line ends with CR LF";

    std::string error;
    const auto lines = loadCalibrationLines(file, &error);
    ASSERT_TRUE(lines) << error;
    const CaldataStatus status = applyCaldata(uqor(), *lines, "cal0.bin");
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_TRUE(status.notNumbers.empty());
    // Presence is checked on the raw lines because applying them would not reveal a gap: a missing
    // key reads as 0 and is not listed in notNumbers. The "=" belongs to the prefix, otherwise
    // "R1" would be satisfied by a line for "R10".
    for (const char* key : {"PID", "Vref", "DAofs", "R1", "Adofs", "R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9",
                            "R10", "RX1", "RX2", "RX3", "RX4", "RX5", "RX6", "RExIn", "Iofs1", "Iofs2", "Iofs3",
                            "Iofs4", "Iofs5", "Iofs6", "VofsIn", "VofsRE", "VofsSE", "VofsWE", "VofsSub"}) {
        const bool present = std::any_of(lines->begin(), lines->end(), [&](const std::string& line) {
            return line.rfind(std::string(key) + "=", 0) == 0;
        });
        EXPECT_TRUE(present) << key;
    }
    EXPECT_EQ(uqor().ProductId(), 4103u);
    // The potential limits of model 5 are +-4800 mV: inside the converter's +-vref.
    EXPECT_GE(uqor().vref * 1000, 4800);
    // 2^31 / 5000 rounded, so this also ties the file to a Vref of 5 V.
    EXPECT_EQ(uqor().codesPerMV, 429497);

    // Range indexes 0..5 of model 5 serve these labels (hardware codes 3..8): the full scale of each,
    // 10^6 x vref / R uA, must hold its largest label, and its smallest label must still span at least
    // 1/100 of the full scale so that the 16-bit reading keeps a useful resolution.
    const struct {
        double largestUA, smallestUA;
    } ranges[] = {{5000, 500}, {200, 50}, {20, 5}, {2, 0.5}, {0.2, 0.05}, {0.02, 0.001}};
    // With vref 5 V, index 0 needs 5 x 10^6 / R1 between 5000 and 50000 uA, so R1 has to lie
    // between 100 and 1000 ohm. The factor 1 - 1e-12 accepts a resistor that meets the largest
    // label exactly, where rounding could land just below it. Each resistor is asserted to be
    // above 0 before it divides.
    for (int i = 0; i < 6; ++i) {
        ASSERT_GT(uqor().rangeRes[i], 0) << "R" << i + 1;
        const double fullScale = 1e6 * uqor().vref / uqor().rangeRes[i];
        EXPECT_GE(fullScale, ranges[i].largestUA * (1 - 1e-12)) << "range index " << i;
        EXPECT_LE(fullScale, ranges[i].smallestUA * 100) << "range index " << i;
    }
    for (double r : uqor().extRes) EXPECT_GT(r, 0) << "a power-expansion resistor of 0 divides by zero";
    EXPECT_GT(uqor().rExIn, 0);
}

}  // namespace
}  // namespace halvex

// The experiment data file: every stored item comes back exactly, the documented layout is what is
// written and read, damaged files are refused without touching the chart, and a failed save keeps the
// file it was replacing.

#include "files/data_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <bit>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chart/chart_content.h"

namespace halvex {
namespace {

// Infinity has no JSON number, so the tests use it both as an axis limit, which belongs to the
// header, and as a point value, which is stored as raw bytes. The two ways of storing a value are
// thus checked separately.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Comparing the bit patterns is stricter than comparing doubles: 0.0 and -0.0 are equal under ==
// but differ here in the sign bit, while a NaN, never equal to itself under ==, matches its exact
// copy here.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// A chart with every stored item away from its default, and points that only a byte-exact copy keeps.
void fillDistinctChart(ChartContent& c) {
    // The title is taken as a copy, changed field by field and handed back with setText, so the
    // chart sees one complete change. The sub-foot and the axes go through the edit functions
    // below instead.
    ChartText title = c.title();
    title.lines = {QStringLiteral("Ferrocene 1 mM in MeCN, Pt disc")};
    title.font = ChartFont{QStringLiteral("DejaVu Serif"), 13.5, true, true, true, true};
    // The fourth argument is the alpha value. 0x78 is neither 0 nor 255, so a file that kept only
    // red, green and blue would bring the colour back opaque and fail the alpha check in the round
    // trip.
    title.color = QColor(0x12, 0x34, 0x56, 0x78);
    title.alignment = Qt::AlignRight | Qt::AlignVCenter;
    title.customPosition = true;
    title.left = -7;
    title.top = 42;
    c.setText(ChartTextId::Title, title);
    // The list has an empty line in the middle, a line with quotes, a backslash and a tab, and
    // characters outside ASCII. An unescaped write, a dropped empty line or a wrong text encoding
    // would each change the lines that come back.
    c.setTextLines(ChartTextId::SubTitle,
                   {QStringLiteral("Time:1/2/24 10:11:12"), QStringLiteral("Experiment Type:CV"),
                    QStringLiteral("Initial Potential:-200mV"), QString(),
                    QStringLiteral("Note: \"quoted\" \\ tab\t µA Ω ✓")});
    c.setTextVisible(ChartTextId::SubTitle, false);
    c.setTextLines(ChartTextId::Foot, {QStringLiteral("foot")});
    c.editText(ChartTextId::SubFoot, [](ChartText& t) {
        t.lines = {QStringLiteral("sub"), QStringLiteral("foot")};
        t.alignment = Qt::AlignJustify | Qt::AlignBaseline | Qt::AlignAbsolute;
        t.color = QColor();  // no colour of its own
    });
    c.editAxis(ChartAxisId::Left, [](ChartAxis& a) {
        a.automatic = false;
        // The limits lie close to the ends of the double range, and the minimum is written with 17
        // significant digits, the number that is enough to bring any finite double back exactly. A
        // shorter text form could return a neighbouring value.
        a.minimum = -1.2345678901234567e-300;
        a.maximum = 9.87654321e+305;
        a.logarithmic = true;
        a.increment = 0.1;
        a.title = QStringLiteral("Current(µA)");
        a.titleFont = ChartFont{QStringLiteral("Sans"), 11.25, false, true};
        a.labelFormat = QStringLiteral("%.3e");
        a.labelsVisible = false;
        a.inverted = true;
        a.gridStyle = Qt::DashDotDotLine;
        a.gridColor = QColor(1, 2, 3);
        a.lineColor = QColor(250, 251, 252);
    });
    c.editAxis(ChartAxisId::Top, [](ChartAxis& a) {
        a.visible = true;
        a.gridVisible = true;
        a.gridStyle = Qt::NoPen;
        a.minimum = 5e-324;  // the smallest subnormal
    });
    ChartLegend legend = c.legend();
    legend.visible = false;
    legend.checkBoxes = true;
    legend.firstItem = 3;
    legend.transparency = 35;
    legend.frameColor = QColor(9, 8, 7);
    legend.font.pointSize = 7.75;
    c.setLegend(legend);
    c.setBackground(ChartBackground{QColor(1, 1, 1), QColor(2, 2, 2), true, QColor(3, 3, 3, 4)});

    ChartSeries& a = c.addSeries(QStringLiteral("CH00-1"));
    // All exponent bits are set, the top mantissa bit is clear and the low bits hold 0x123, which
    // makes a signalling NaN with a payload. Arithmetic on it may set the quiet bit and give
    // 0x7FF8000000000123, so only a plain copy of the bytes keeps this value.
    const double payloadNaN = std::bit_cast<double>(std::uint64_t{0x7FF0000000000123});
    // Eight points mix infinities, NaNs, both zeros, the smallest subnormal and the largest finite
    // double. The summary test uses them too, since an extent of finite points has to pass over
    // the infinite and NaN values. The payload NaN sits at x index 4, where the round trip looks
    // for it.
    a.setPoints({0.0, -0.0, kInf, -kInf, payloadNaN, 5e-324, std::numeric_limits<double>::max(), 0.1},
                {-std::numeric_limits<double>::quiet_NaN(), 1.0, -1.0, 2.5e-12, 0.0, -0.0, 1e300, -3.3});
    a.setPenWidth(7);
    a.setPenStyle(Qt::DashDotLine);
    a.setColorRgb(0xABCDEF);
    // A series without title or points stands between two that have points. A reader must take its
    // zero count, consume no bytes for it and still find the third series' values at the right
    // offset.
    ChartSeries& empty = c.addSeries(QString());
    empty.setVisible(false);
    ChartSeries& b = c.addSeries(QStringLiteral("reverse sweep"));
    // This is the one series here that is given axes of its own, the top one and the right one.
    // The bindings in the file are therefore checked with a pair other than bottom, which is what
    // a new series is written with.
    b.setAxes(ChartAxisId::Top, ChartAxisId::Right);
    b.setPenStyle(Qt::NoPen);
    b.setPenWidth(0);
    for (int i = 0; i < 1000; ++i) b.addXY(i * 1e-3, std::sin(i * 0.01));
}

// Each test gets its own fixture object and so its own temporary folder, which QTemporaryDir
// removes with its contents when the fixture is destroyed. Tests can therefore use the same file
// names, such as run.asv, without meeting each other's files.
class DataFile : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // A file that cannot be opened gives an empty array, just as an empty file does. A caller that
    // compares with earlier contents needs those contents to be non-empty for the comparison to
    // mean something.
    static QByteArray bytesOf(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The function returns void because the ASSERT macros need that; a failing one leaves only
    // this helper, and the calling test runs on. Opening with WriteOnly truncates, so a short case
    // leaves no tail of a longer one under the same name, and the destructor of f flushes the
    // bytes before the caller reads them.
    static void write(const QString& file, const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QTemporaryDir dir;
};

TEST_F(DataFile, EveryStoredItemComesBackExactly) {
    ChartContent original;
    fillDistinctChart(original);
    // Values that no JSON number holds: they must come back bit for bit as well.
    original.editAxis(ChartAxisId::Bottom, [](ChartAxis& a) {
        a.minimum = -0.0;
        a.maximum = kInf;
        a.increment = std::numeric_limits<double>::quiet_NaN();
    });
    original.editAxis(ChartAxisId::Right, [](ChartAxis& a) { a.minimum = -kInf; });

    QString error;
    ASSERT_TRUE(datafile::saveChart(original, path("run.asv"), &error)) << error.toStdString();
    ChartContent loaded;
    ASSERT_TRUE(datafile::loadChart(path("run.asv"), loaded, &error)) << error.toStdString();

    // ChartAxis compares NaN as unequal: the bottom axis is compared by bits, the rest as a whole.
    const ChartAxis& bottom = loaded.bottomAxis();
    // The bottom axis is checked before the axes are overwritten below. EXPECT_EQ on the doubles
    // themselves would accept 0.0 in place of -0.0, hence the bits.
    EXPECT_EQ(bits(bottom.minimum), bits(-0.0));
    EXPECT_EQ(bits(bottom.maximum), bits(kInf));
    EXPECT_TRUE(std::isnan(bottom.increment));
    EXPECT_EQ(bits(loaded.rightAxis().minimum), bits(-kInf));
    EXPECT_EQ(bits(loaded.topAxis().minimum), bits(5e-324));
    loaded.setAxis(ChartAxisId::Bottom, original.bottomAxis());
    // A NaN increment would make equals() false even for two identical charts. Both charts get the
    // same bottom axis with 0 in its place, so the comparison that follows says nothing about this
    // axis and covers everything else.
    ChartAxis bottomNoNaN = original.bottomAxis();
    bottomNoNaN.increment = 0;
    original.setAxis(ChartAxisId::Bottom, bottomNoNaN);
    loaded.setAxis(ChartAxisId::Bottom, bottomNoNaN);
    EXPECT_TRUE(loaded.equals(original));  // texts, axes, legend, background, series format and point bits

    ASSERT_EQ(loaded.seriesCount(), 3);
    // The general comparison is backed by one explicit value: the signalling NaN must return with
    // its quiet bit still clear and its payload intact.
    EXPECT_EQ(bits(loaded.series(0).x(4)), std::uint64_t{0x7FF0000000000123});
    EXPECT_EQ(loaded.subTitle().lines, original.subTitle().lines);
    // An invalid QColor means that the text has no colour of its own. It must not turn into a
    // valid black on the way through the file.
    EXPECT_FALSE(loaded.text(ChartTextId::SubFoot).color.isValid());
    EXPECT_EQ(loaded.title().color.alpha(), 0x78);
}

TEST_F(DataFile, WritesTheDocumentedLayout) {
    ChartContent chart;
    ChartSeries& s = chart.addSeries(QStringLiteral("a-1"));
    s.setPoints({1.0, 2.0}, {-0.5, 0.25});
    s.setPenStyle(Qt::DashLine);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(datafile::writeChart(chart, buffer));
    const QByteArray bytes = buffer.data();

    // The first line is 13 bytes long with its line feed. The eight length bytes are therefore at
    // offsets 13 to 20 and the header starts at 21, which is where the fixed offsets below come
    // from.
    ASSERT_TRUE(bytes.startsWith("HALVEX-ASV 1\n"));
    std::uint64_t length = 0;
    // The loop goes from the last byte to the first, so the byte at offset 13 ends up lowest:
    // little-endian on every host. The cast to unsigned char keeps a byte of 0x80 or more from
    // being sign-extended and filling the upper bits with ones.
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes.at(13 + i));
    const QJsonObject header =
        QJsonDocument::fromJson(bytes.mid(21, static_cast<qsizetype>(length))).object();
    const QJsonObject series = header.value(QStringLiteral("series")).toArray().at(0).toObject();
    EXPECT_EQ(series.value(QStringLiteral("points")).toInt(), 2);
    EXPECT_EQ(series.value(QStringLiteral("penStyle")).toString(), QStringLiteral("dash"));
    EXPECT_EQ(series.value(QStringLiteral("horizontalAxis")).toString(), QStringLiteral("bottom"));
    // The left axis was never touched in this chart, so finding its grid style here shows that
    // default values are written out and not left for the reader to fill in.
    EXPECT_EQ(header.value(QStringLiteral("axes"))
                  .toObject()
                  .value(QStringLiteral("left"))
                  .toObject()
                  .value(QStringLiteral("gridStyle"))
                  .toString(),
              QStringLiteral("dot"));
    // The points: x then y, little-endian doubles, and nothing after them.
    const QByteArray points = bytes.mid(21 + static_cast<qsizetype>(length));
    // Two points take 2 x 2 x 8 = 32 bytes. Since everything from the header's end to the end of
    // the file is counted, this also shows that a chart without experiment information gets
    // nothing after its points.
    ASSERT_EQ(points.size(), 32);
    // The order is all x values and then all y values, not pairs: a file storing x0, y0, x1, y1
    // would give 1.0, -0.5, 2.0, 0.25 and fail at index 1.
    const double expected[] = {1.0, 2.0, -0.5, 0.25};
    for (int i = 0; i < 4; ++i) {
        std::uint64_t v = 0;
        for (int b = 7; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(points.at(i * 8 + b));
        EXPECT_EQ(v, bits(expected[i])) << i;
    }
}

TEST_F(DataFile, ReadsAMinimalFileWrittenByAnotherProgram) {
    // What a user's own script may write: only the keys it cares about; the rest takes the defaults.
    const QByteArray json = R"({"texts":{"subtitle":{"lines":["Experiment Type:DPV"]}},
        "series":[{"title":"mine","color":"#ff0000","points":1}]})";
    QByteArray bytes = "HALVEX-ASV 1\n";
    // The length is the number of JSON bytes, low byte first. It has to count bytes and not
    // characters, because the points begin directly after that many bytes.
    for (int i = 0; i < 8; ++i) bytes.append(static_cast<char>((json.size() >> (8 * i)) & 0xFF));
    bytes += json;
    // One point is one x value followed by one y value, so with a count of 1 in the header the
    // file ends after these 16 bytes.
    for (double v : {0.5, -2.0}) {
        const std::uint64_t b = bits(v);
        for (int i = 0; i < 8; ++i) bytes.append(static_cast<char>((b >> (8 * i)) & 0xFF));
    }
    write(path("mine.asv"), bytes);

    ChartContent loaded;
    QString error;
    ASSERT_TRUE(datafile::loadChart(path("mine.asv"), loaded, &error)) << error.toStdString();
    // A freshly built chart is the reference for whatever the JSON leaves out. Comparing with it,
    // and not with literal values, keeps the test valid when a default changes.
    const ChartContent defaults;
    EXPECT_EQ(loaded.subTitle().lines, QStringList{QStringLiteral("Experiment Type:DPV")});
    EXPECT_EQ(loaded.subTitle().alignment, defaults.subTitle().alignment);
    EXPECT_EQ(loaded.leftAxis(), defaults.leftAxis());
    ASSERT_EQ(loaded.seriesCount(), 1);
    EXPECT_EQ(loaded.series(0).title(), QStringLiteral("mine"));
    EXPECT_EQ(loaded.series(0).colorRgb(), 0xFF0000u);
    EXPECT_EQ(loaded.series(0).x(0), 0.5);
    EXPECT_EQ(loaded.series(0).y(0), -2.0);
}

// A device that only streams (a pipe, a socket): no size, no seeking.
class StreamDevice : public QIODevice {
public:
    // The device opens itself, so a reader can be handed the object at once. Taking the bytes by
    // value lets it outlive the buffer they came from.
    explicit StreamDevice(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }

protected:
    // Hands out at most what is left and moves at_ forward. At the end it returns -1, which
    // QIODevice takes as the end of the data; 0 is returned only when nothing was asked for while
    // bytes remain.
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = std::min<qint64>(max, data_.size() - at_);
        if (n <= 0) return at_ >= data_.size() ? -1 : 0;
        std::memcpy(out, data_.constData() + at_, static_cast<std::size_t>(n));
        at_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 at_ = 0;
};

// Reading the same chart from a sequential device shows that the format can be read front to back:
// the counts in the header are enough to know where each series ends. This chart has no NaN in its
// axes, so equals() can judge it whole.
TEST_F(DataFile, ReadsFromAStream) {
    ChartContent original;
    fillDistinctChart(original);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(datafile::writeChart(original, buffer));
    StreamDevice stream(buffer.data());
    ChartContent loaded;
    QString error;
    ASSERT_TRUE(datafile::readChart(stream, loaded, &error)) << error.toStdString();
    EXPECT_TRUE(loaded.equals(original));
}

// --- Damaged files ----------------------------------------------------------------------------------

struct FileParts {
    QByteArray firstLine, length, header, points;
    QByteArray join() const { return firstLine + length + header + points; }
};

// Cuts a file at its own marks: up to the first line feed, eight length bytes, as many header
// bytes as they say, and the rest. It checks nothing, so it may only be given complete files such
// as writeChart produces. Whatever follows the points would land in points as well.
FileParts split(const QByteArray& bytes) {
    FileParts p;
    const qsizetype lineEnd = bytes.indexOf('\n') + 1;
    p.firstLine = bytes.left(lineEnd);
    p.length = bytes.mid(lineEnd, 8);
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(p.length.at(i));
    p.header = bytes.mid(lineEnd + 8, static_cast<qsizetype>(n));
    p.points = bytes.mid(lineEnd + 8 + static_cast<qsizetype>(n));
    return p;
}

// The inverse of the reading loop in split: 300, which is 0x012C, becomes the bytes 2C 01 followed
// by six zeros.
QByteArray lengthField(std::uint64_t n) {
    QByteArray b;
    for (int i = 0; i < 8; ++i) b.append(static_cast<char>((n >> (8 * i)) & 0xFF));
    return b;
}

// The same file with its header edited (the length field follows the new header).
QByteArray withHeader(const FileParts& p, const std::function<void(QJsonObject&)>& edit) {
    QJsonObject header = QJsonDocument::fromJson(p.header).object();
    edit(header);
    // The text is generated anew, so its size generally differs from the old header's and the
    // length must be taken from it. With the length right and the points copied unchanged, the
    // edited value is the one thing a reader can object to.
    const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    return p.firstLine + lengthField(static_cast<std::uint64_t>(json.size())) + json + p.points;
}

// The Qt JSON classes return copies, so the changed series has to be put back into the array and
// the array into the header, or the edit would be lost. An existing key is replaced. Passing
// QJsonValue() stores a JSON null under the key and does not remove it.
void editSeries(QJsonObject& header, int index, const char* key, const QJsonValue& value) {
    QJsonArray series = header.value(QStringLiteral("series")).toArray();
    QJsonObject s = series.at(index).toObject();
    s.insert(QString::fromLatin1(key), value);
    series.replace(index, s);
    header.insert(QStringLiteral("series"), series);
}

TEST_F(DataFile, DamagedFilesAreRefusedAndTheChartStaysAsItWas) {
    ChartContent good;
    fillDistinctChart(good);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(datafile::writeChart(good, buffer));
    const QByteArray bytes = buffer.data();
    const FileParts p = split(bytes);
    // This is the offset of the first x value of the first series. The cuts are measured from it:
    // 40 bytes less ends inside the JSON, and 20 bytes more leaves two x values and half of the
    // third.
    const qsizetype headerEnd = p.firstLine.size() + 8 + p.header.size();

    struct Case {
        const char* what;
        QByteArray bytes;
        const char* reason;  // part of the message
    };
    // Each case spoils one part of an otherwise good file and names a piece of the message that
    // must result. The counts cover different limits: -1, 999.5 and 1e30 cannot be point counts at
    // all, while 1e12 could be one but needs 16 TB of values, so it has to be refused by
    // comparison with the file and not by an attempt to allocate it.
    const Case cases[] = {
        {"empty", QByteArray(), "it is empty"},
        {"a text file", "Time,Current\n0.1,2.3\n", "not a Halvex data file"},
        {"wrong magic", "HALVEX-ASX 1\n" + bytes.mid(13), "not a Halvex data file"},
        {"a newer version", "HALVEX-ASV 2\n" + bytes.mid(13), "newer version of Halvex (data file version 2"},
        {"a version that is no number", "HALVEX-ASV 1a\n" + bytes.mid(13), "no valid version"},
        {"version 0", "HALVEX-ASV 0\n" + bytes.mid(13), "no valid version"},
        {"cut in the first line", bytes.left(6), "not a Halvex data file"},
        {"cut after the first line", bytes.left(13), "ends before its header"},
        {"cut in the length", bytes.left(17), "ends before its header"},
        {"cut in the header", bytes.left(headerEnd - 40), "ends inside its header"},
        {"cut after the header", bytes.left(headerEnd), "ends before all its points"},
        {"cut in the first x values", bytes.left(headerEnd + 20), "ends before all its points"},
        {"one byte short", bytes.chopped(1), "ends before all its points"},
        {"a byte too many", bytes + 'x', "follow the points of its last series"},
        {"absurd header length", p.firstLine + lengthField(std::uint64_t{1} << 40) + p.header + p.points,
         "header length is not plausible"},
        {"header not parseable", p.firstLine + p.length + QByteArray(p.header.size(), '~') + p.points,
         "header cannot be read"},
        {"header a list", p.firstLine + lengthField(5) + "[1,2]" + p.points, "header is not a JSON object"},
        {"negative count", withHeader(p, [](QJsonObject& h) { editSeries(h, 0, "points", -1); }),
         "point count of series[0] is not plausible"},
        {"fractional count", withHeader(p, [](QJsonObject& h) { editSeries(h, 2, "points", 999.5); }),
         "point count of series[2] is not plausible"},
        {"astronomic count", withHeader(p, [](QJsonObject& h) { editSeries(h, 0, "points", 1e30); }),
         "point count of series[0] is not plausible"},
        {"count beyond the file", withHeader(p, [](QJsonObject& h) { editSeries(h, 2, "points", 1e12); }),
         "ends before all its points"},
        {"count as text",
         withHeader(p, [](QJsonObject& h) { editSeries(h, 0, "points", QStringLiteral("8")); }),
         "point count of series[0] is not plausible"},
        {"missing count", withHeader(p, [](QJsonObject& h) { editSeries(h, 1, "points", QJsonValue()); }),
         "point count of series[1] is not plausible"},
        {"a flag of the wrong kind", withHeader(p, [](QJsonObject& h) { editSeries(h, 0, "visible", 1); }),
         "\"series[0].visible\" in its header is not true or false"},
        {"an unknown pen style",
         withHeader(p, [](QJsonObject& h) { editSeries(h, 0, "penStyle", QStringLiteral("wavy")); }),
         "\"series[0].penStyle\""},
        {"axes that do not fit",
         withHeader(p, [](QJsonObject& h) { editSeries(h, 0, "horizontalAxis", QStringLiteral("left")); }),
         "series[0] is bound to axes that do not fit"},
        {"a colour that is none",
         withHeader(p, [](QJsonObject& h) { editSeries(h, 0, "color", QStringLiteral("red")); }),
         "\"series[0].color\""},
    };

    ChartContent target;
    fillDistinctChart(target);
    // The damaged files stem from the same filled chart, so the target needs a title of its own.
    // Without it, a load that wrongly put the file's texts into the target before failing would go
    // unnoticed.
    target.setTextLines(ChartTextId::Title, {QStringLiteral("the chart before")});
    ChartContent before;
    // A separate copy is kept because target is passed to every load; comparing after each case
    // shows which one changed it.
    before.copyFrom(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(path("damaged.asv"), c.bytes);
        QString error;
        EXPECT_FALSE(datafile::loadChart(path("damaged.asv"), target, &error));
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path("damaged.asv")))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
        EXPECT_TRUE(target.equals(before));

        // Streamed, where neither the size nor the end is known in advance, the same file is refused too.
        StreamDevice stream(c.bytes);
        // Only the refusal and the untouched target are required here; the message is not
        // compared, because the reason is checked for the file on disk above.
        EXPECT_FALSE(datafile::readChart(stream, target, &error));
        EXPECT_TRUE(target.equals(before));
    }
}

// --- Saving -----------------------------------------------------------------------------------------

TEST_F(DataFile, AFailedSaveLeavesThePreviousFileIntact) {
    ChartContent small;
    small.addSeries(QStringLiteral("old")).setPoints({1, 2, 3}, {4, 5, 6});
    ASSERT_TRUE(datafile::saveChart(small, path("run.asv")));
    const QByteArray previous = bytesOf(path("run.asv"));

    ChartContent large;
    ChartSeries& s = large.addSeries(QStringLiteral("new"));
    // 200000 points take 200000 x 16 = 3200000 bytes, about three times the limit of 1048576 set
    // below, so the write is sure to fail after part of the points has gone out.
    s.setPoints(std::vector<double>(200000, 1.5), std::vector<double>(200000, -1.5));

    // A disk that fills up in the middle of the points: the process may write no file beyond 1 MB.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the file size limit raises SIGXFSZ, whose default action ends the process. With
    // the signal ignored, the write call fails with an error instead, which is what saving has to
    // handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit is lowered. The hard limit keeps its value, so the process may raise the
    // soft one again afterwards without privileges.
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString error;
    // The result is kept and checked later, so that the limit and the signal handler are restored
    // before any expectation can print. Both apply to the whole process and would otherwise reach
    // the test's own output and the tests after it.
    const bool saved = datafile::saveChart(large, path("run.asv"), &error);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved);
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path("run.asv")))) << error.toStdString();
    EXPECT_EQ(bytesOf(path("run.asv")), previous);
    // The folder must list the old file and nothing else, so a temporary file left by the failed
    // save would show up as a second name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("run.asv")});  // no leftovers

    // A folder that does not exist: refused with the name, nothing created.
    EXPECT_FALSE(datafile::saveChart(small, path("missing/run.asv"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing"))) << error.toStdString();

    // And with room on the disk the same save replaces the file.
    ASSERT_TRUE(datafile::saveChart(large, path("run.asv"), &error)) << error.toStdString();
    ChartContent loaded;
    ASSERT_TRUE(datafile::loadChart(path("run.asv"), loaded));
    EXPECT_TRUE(loaded.equals(large));
}

// The summary of a file: its texts, axes and series formats, each series' point count and the extent
// of its finite points, as the whole load and the chart's own extent give them, without the points.
TEST_F(DataFile, ASummaryIsTheHeaderAndTheExtentsWithoutThePoints) {
    ChartContent chart;
    fillDistinctChart(chart);
    ASSERT_TRUE(datafile::saveChart(chart, path("c.asv")));
    ChartContent header;
    std::vector<datafile::SeriesSummary> series;
    QString error;
    ASSERT_TRUE(datafile::loadSummary(path("c.asv"), header, &series, &error)) << error.toStdString();
    EXPECT_EQ(header.subTitle().lines, chart.subTitle().lines);
    EXPECT_EQ(header.title().lines, chart.title().lines);
    ASSERT_EQ(header.seriesCount(), chart.seriesCount());
    ASSERT_EQ(series.size(), static_cast<std::size_t>(chart.seriesCount()));
    // The three series cover three situations: the first has infinite and NaN values to pass over,
    // the second has no points, so the summary must give the same bounds as an empty ChartSeries,
    // and the third has 1000 ordinary points.
    for (int i = 0; i < chart.seriesCount(); ++i) {
        SCOPED_TRACE(i);
        const ChartSeries& s = chart.series(i);
        EXPECT_EQ(header.series(i).title(), s.title());
        EXPECT_EQ(header.series(i).penStyle(), s.penStyle());
        // The header chart carries the series with their formats but without values, so its own
        // count stays 0. The number of points in the file comes from the summary entry instead.
        EXPECT_EQ(header.series(i).count(), 0);
        EXPECT_EQ(series[static_cast<std::size_t>(i)].title, s.title());
        EXPECT_EQ(series[static_cast<std::size_t>(i)].points, static_cast<std::uint64_t>(s.count()));
        // Bit for bit: -0.0 and 0.0 are told apart.
        EXPECT_EQ(bits(series[static_cast<std::size_t>(i)].minX), bits(s.minX()));
        EXPECT_EQ(bits(series[static_cast<std::size_t>(i)].maxX), bits(s.maxX()));
        EXPECT_EQ(bits(series[static_cast<std::size_t>(i)].minY), bits(s.minY()));
        EXPECT_EQ(bits(series[static_cast<std::size_t>(i)].maxY), bits(s.maxY()));
    }
    // Without the extents not even a piece of the points is read; with a damaged count the file is
    // refused all the same and the target keeps what it held.
    ChartContent only;
    ASSERT_TRUE(datafile::loadSummary(path("c.asv"), only));
    EXPECT_EQ(only.subTitle().lines, chart.subTitle().lines);
    QByteArray bytes = bytesOf(path("c.asv"));
    // This chart has no experiment information, so the last 8 bytes are the last y value of the
    // third series. Everything before it, the header included, is still complete.
    write(path("short.asv"), bytes.left(bytes.size() - 8));
    EXPECT_FALSE(datafile::loadSummary(path("short.asv"), only, nullptr, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("it is incomplete"))) << error.toStdString();
    EXPECT_EQ(only.subTitle().lines, chart.subTitle().lines);
}

// A file that claims 2^25 points (512 MiB of values) it has as holes of a sparse file: its summary reads
// them in pieces and holds a few MB, never the gigabyte.
TEST_F(DataFile, ASummaryOfAHugeFileTakesBoundedMemory) {
    ChartContent chart;
    chart.setTextLines(ChartTextId::SubTitle,
                       {QStringLiteral("Time:"), QStringLiteral("Experiment Type:CA")});
    chart.addSeries(QStringLiteral("1"));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(datafile::writeChart(chart, buffer));
    const FileParts p = split(buffer.data());
    QJsonObject header = QJsonDocument::fromJson(p.header).object();
    // 2^25 points at 16 bytes each make 512 MiB. The count is put into the header of a file
    // written with an empty series, so the test never has to hold the values itself.
    constexpr qint64 kPoints = qint64{1} << 25;
    editSeries(header, 0, "points", static_cast<double>(kPoints));
    // Here the JSON is written indented, not compact as in withHeader. A reader goes by the length
    // field, so both forms are valid headers.
    const QByteArray json = QJsonDocument(header).toJson();
    write(path("huge.asv"), p.firstLine + lengthField(static_cast<std::uint64_t>(json.size())) + json);
    {
        QFile f(path("huge.asv"));
        // ReadWrite does not truncate, so the header just written stays. The resize then extends
        // the file, and the added range reads as zeros, which is why the summary must report a
        // largest y of 0.0.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(f.size() + kPoints * 16));
    }
    // On Linux ru_maxrss is the highest resident size the process has reached, in kB. The
    // difference is therefore how far the call pushed that peak up, and it must stay below 128
    // MiB, a quarter of what the values alone take.
    rusage before{}, after{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
    ChartContent target;
    std::vector<datafile::SeriesSummary> series;
    QString error;
    ASSERT_TRUE(datafile::loadSummary(path("huge.asv"), target, &series, &error)) << error.toStdString();
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].points, static_cast<std::uint64_t>(kPoints));
    EXPECT_TRUE(series[0].any);
    EXPECT_EQ(series[0].maxY, 0.0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 128L * 1024L) << "kB more at the peak";
}

}  // namespace
}  // namespace halvex

// --- The experiment information block ----------------------------------------------------------------

namespace halvex {
namespace {

// The texts hold what careless handling would alter: two spaces in a row, a line feed, quotes, a
// backslash and characters outside ASCII. Every call builds an equal object, so the tests can use
// it both as input and as the expected result.
ExperimentInfo benchInformation() {
    ExperimentInfo info;
    info.workElectrode = QStringLiteral("GC");
    info.referenceElectrode = QStringLiteral("Ag/AgCl,  sat KCl");
    info.referencePotential = 0.197;
    info.area = 0.0707;
    info.comment =
        QStringLiteral("1 mM ferrocene in MeCN, 0.1 M TBAPF6\nPt disc polished, µ ✓ \"quoted\" \\");
    return info;
}

TEST_F(DataFile, TheExperimentInformationComesBackFromAFileAStreamAndASummary) {
    ChartContent chart;
    fillDistinctChart(chart);
    chart.setExperimentInfo(benchInformation());
    ASSERT_TRUE(datafile::saveChart(chart, path("info.asv")));
    ChartContent loaded;
    QString error;
    ASSERT_TRUE(datafile::loadChart(path("info.asv"), loaded, &error)) << error.toStdString();
    EXPECT_TRUE(loaded.equals(chart));
    // equals() has already compared the charts; this line checks the information against the
    // source values directly, so the test does not depend on equals() taking the information into
    // account.
    EXPECT_EQ(loaded.experimentInfo(), benchInformation());

    StreamDevice stream(bytesOf(path("info.asv")));
    ChartContent streamed;
    ASSERT_TRUE(datafile::readChart(stream, streamed, &error)) << error.toStdString();
    EXPECT_EQ(streamed.experimentInfo(), benchInformation());

    ChartContent summary;
    std::vector<datafile::SeriesSummary> series;
    ASSERT_TRUE(datafile::loadSummary(path("info.asv"), summary, &series, &error)) << error.toStdString();
    EXPECT_EQ(summary.experimentInfo(), benchInformation());
    // The block stands after the points. The summary must therefore get past all the values and
    // still report the third series' 1000 points along with the information.
    EXPECT_EQ(series.back().points, static_cast<std::uint64_t>(chart.series(2).count()));

    // Only the fields given are kept; a chart without any writes no block at all.
    ExperimentInfo some;
    // The chart loaded below still holds the full information from the first load. Comparing it
    // with an object that has only this field set shows that loading replaces the information as a
    // whole and leaves no old potential, area or comment behind.
    some.workElectrode = QStringLiteral("Pt");
    chart.setExperimentInfo(some);
    ASSERT_TRUE(datafile::saveChart(chart, path("some.asv")));
    ASSERT_TRUE(datafile::loadChart(path("some.asv"), loaded));
    EXPECT_EQ(loaded.experimentInfo(), some);
    chart.setExperimentInfo({});
    ASSERT_TRUE(datafile::saveChart(chart, path("none.asv")));
    EXPECT_FALSE(bytesOf(path("none.asv")).contains(datafile::kInfoMagic));
    ASSERT_TRUE(datafile::loadChart(path("none.asv"), loaded));
    EXPECT_TRUE(loaded.experimentInfo().isEmpty());
}

// The reader docs/data_file.md gives other programs, run as it stands there, reads a file with the
// block to its last point (it never reaches the block), and the documented block reader gets the fields.
TEST_F(DataFile, TheDocumentedPythonReaderReadsAFileWithInformationToItsLastPoint) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
    // HALVEX_SOURCE_DIR must be defined as a string literal for the two pieces to join, and it
    // points the test at the page in the source tree, so a change to the documented reader is
    // tested as it stands.
    QFile doc(QStringLiteral(HALVEX_SOURCE_DIR "/docs/data_file.md"));
    ASSERT_TRUE(doc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(doc.readAll());
    const QString reader = QStringLiteral("```python\nimport json");
    const qsizetype start = text.indexOf(reader);
    ASSERT_GE(start, 0) << "no Python reader in docs/data_file.md";
    // The opening fence with its language name and line feed is 10 characters, so the code starts
    // at start + 10. The second search begins there too, or it would find the opening fence again
    // and give an empty program.
    QString code = text.mid(start + 10, text.indexOf(QStringLiteral("```"), start + 10) - start - 10);
    // Its own example call reads "run2.asv": ours reads the file given, and prints the last points.
    code = code.left(code.indexOf(QStringLiteral("header, curves = read_asv(")));
    code += QStringLiteral(
        "header, curves = read_asv(sys.argv[1])\n"
        "for title, x, y in curves:\n"
        "    print(title, len(x), repr(x[-1]) if x else '-', repr(y[-1]) if y else '-')\n");
    ChartContent chart;
    // Both references are used after the second addSeries, so the test relies on the first one
    // staying valid when a series is added. The titles contain no space because the output is
    // split at spaces further down.
    ChartSeries& a = chart.addSeries(QStringLiteral("cv-1"));
    ChartSeries& b = chart.addSeries(QStringLiteral("cv-2"));
    for (int i = 0; i < 2001; ++i) a.addXY(-0.2 + i * 1e-3, std::sin(i * 0.01) * 1e-6);
    for (int i = 0; i < 1500; ++i) b.addXY(1.8 - i * 1e-3, 0.125 * i);
    chart.setExperimentInfo(benchInformation());
    ASSERT_TRUE(datafile::saveChart(chart, path("run.asv")));
    QFile script(path("read.py"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(code.toUtf8());
    // Closing flushes the script to disk; the Python process opens it by name and could otherwise
    // find it incomplete.
    script.close();
    QProcess process;
    process.start(python, {path("read.py"), path("run.asv")});
    // waitForFinished is also false when the program did not start or is still running after 30
    // seconds, so the exit code is looked at only once the run has really ended.
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QStringList out =
        QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(out.size(), 2);
    // Python's repr is the shortest exact text: compared as numbers, not as texts.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QStringList cells = out.at(i).split(QLatin1Char(' '));
        ASSERT_EQ(cells.size(), 4) << out.at(i).toStdString();
        const ChartSeries& s = chart.series(i);
        EXPECT_EQ(cells.at(0), s.title());
        EXPECT_EQ(cells.at(1).toLongLong(), s.count());
        EXPECT_EQ(cells.at(2).toDouble(), s.x(s.count() - 1));
        EXPECT_EQ(cells.at(3).toDouble(), s.y(s.count() - 1));
    }

    // The block reader of the same page gets every field.
    const QString blockStart = QStringLiteral("        rest = f.read()");
    const qsizetype at = text.indexOf(blockStart);
    ASSERT_GE(at, 0) << "no block reader in docs/data_file.md";
    const QString block = text.mid(at, text.indexOf(QStringLiteral("```"), at) - at);
    // The reader is cut just before its return statement, the block code goes in at that point,
    // and a return with the information as a third value closes the function again.
    QString withBlock = code.left(code.indexOf(QStringLiteral("    return header, curves")));
    withBlock += block + QStringLiteral("    return header, curves, info\n\n");
    withBlock += QStringLiteral(
        "header, curves, info = read_asv(sys.argv[1])\n"
        "print(json.dumps(info, sort_keys=True))\n");
    QFile second(path("info.py"));
    ASSERT_TRUE(second.open(QIODevice::WriteOnly));
    second.write(withBlock.toUtf8());
    second.close();
    // The same QProcess can be started again because the first run has finished. The output read
    // below belongs to this second run alone.
    process.start(python, {path("info.py"), path("run.asv")});
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // json.dumps writes characters outside ASCII as escapes by default, so the µ and the tick in
    // the comment pass through the pipe whatever output encoding Python uses, and Qt decodes them
    // here.
    const QJsonObject info = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    EXPECT_EQ(info.value(QStringLiteral("workElectrode")).toString(), QStringLiteral("GC"));
    EXPECT_EQ(info.value(QStringLiteral("referencePotential")).toDouble(), 0.197);
    EXPECT_EQ(info.value(QStringLiteral("area")).toDouble(), 0.0707);
    EXPECT_EQ(info.value(QStringLiteral("comment")).toString(), benchInformation().comment);
}

TEST_F(DataFile, DamagedInformationBlocksAreRefusedAndTheChartStaysAsItWas) {
    ChartContent chart;
    fillDistinctChart(chart);
    QBuffer plain;
    plain.open(QIODevice::WriteOnly);
    ASSERT_TRUE(datafile::writeChart(chart, plain));
    // The chart has no experiment information, so these bytes end exactly with the last point.
    // Each trailer below is appended to a complete and valid file, and only the trailer can be the
    // cause of a refusal.
    const QByteArray points = plain.data();
    // Builds a version 1 block whose length field matches the JSON unless another value is given.
    // With "{}" and 1, the field announces one byte while two follow.
    const auto block = [](const QByteArray& json, std::optional<std::uint64_t> length = {}) {
        return QByteArray("HALVEX-INFO 1\n") +
               lengthField(length.value_or(static_cast<std::uint64_t>(json.size()))) + json;
    };
    struct Case {
        const char* name;
        QByteArray trailer;
        const char* reason;
    };
    // The cases go through the block in order: its first line, its length, its JSON and then the
    // individual fields. The one-byte tail of the cut case is the first of the eight length bytes.
    // The largest case exceeds kMaxInfoBytes by the 14 bytes of the first line and the 8 of the
    // length.
    const Case cases[] = {
        {"stray bytes", QByteArray("garbage"), "bytes follow the points of its last series"},
        {"no version", QByteArray("HALVEX-INFO x\n") + lengthField(2) + "{}", "gives no valid version"},
        {"cut short", QByteArray("HALVEX-INFO 1\n\x02"), "is cut short"},
        {"longer than it says", block("{}", 1), "is not as long as it says"},
        {"not JSON", block("{\"workElectrode\":"), "cannot be read"},
        {"electrode no text", block("{\"workElectrode\":3}"), "workElectrode is no text"},
        {"potential no number", block("{\"referencePotential\":\"0.2\"}"),
         "reference potential is no number"},
        {"area zero", block("{\"area\":0}"), "electrode area is no number above 0"},
        {"area negative", block("{\"area\":-1}"), "electrode area is no number above 0"},
        {"too large", block(QByteArray(static_cast<qsizetype>(datafile::kMaxInfoBytes), ' ')),
         "bytes follow the points"},
    };
    // The target differs from the damaged files in both checked respects: it has information,
    // which they must not replace, and one series where they have three. A partial load would
    // therefore show in at least one of the two checks.
    ChartContent target;
    target.setExperimentInfo(benchInformation());
    target.addSeries(QStringLiteral("kept")).addXY(1, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool asStream : {false, true}) {
            SCOPED_TRACE(asStream ? "stream" : "file");
            // The message starts empty for each pass, so the text left by an earlier case cannot
            // satisfy the check.
            QString error;
            bool read = false;
            if (asStream) {
                StreamDevice stream(points + c.trailer);
                read = datafile::readChart(stream, target, &error);
            } else {
                write(path("bad.asv"), points + c.trailer);
                read = datafile::loadChart(path("bad.asv"), target, &error);
            }
            EXPECT_FALSE(read);
            // A stream cannot tell how much follows the points of a block longer than the limit.
            if (!asStream || std::string_view(c.name) != "too large")
                EXPECT_TRUE(error.contains(QString::fromLatin1(c.reason))) << error.toStdString();
            EXPECT_EQ(target.experimentInfo(), benchInformation());
            ASSERT_EQ(target.seriesCount(), 1);
        }
    }
    // A newer block's unknown keys are ignored and its known ones read.
    write(path("newer.asv"), points + QByteArray("HALVEX-INFO 7\n") + lengthField(40) +
                                 "{\"workElectrode\":\"Au\",\"futureKey\":[1,2]}");
    // The JSON above is exactly 40 bytes long, so the block is well formed apart from its higher
    // version. The block's version 7 is accepted, whereas a first line with version 2 is refused
    // as a newer file.
    ChartContent newer;
    QString error;
    ASSERT_TRUE(datafile::loadChart(path("newer.asv"), newer, &error)) << error.toStdString();
    EXPECT_EQ(newer.experimentInfo().workElectrode, QStringLiteral("Au"));
}

}  // namespace
}  // namespace halvex

/*
 * Writes a chart to a data file and reads it back, whole or as a summary. The layout is a magic
 * line with a version, an 8-byte header length, a JSON header with the looks and point counts,
 * then for each series all x values and all y values, and at the end an optional information
 * block. Reading fills a StagedChart first and calls placeChart only once the checks have passed,
 * so a failed read leaves the target as it was. The readers' reasons are phrases starting with
 * "it", which loadWith puts behind the file's name.
 */
#include "files/data_file.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "files/checked_write.h"
#include "platform/chart/chart_content.h"

namespace halvex::datafile {
namespace {

// Values lie in the file as little-endian doubles, so on a little-endian host arrays go to and
// from the device as they are; elsewhere each value passes through byteSwapped.
constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

// Takes the lowest byte of `v` and pushes it in at the bottom of `r`, eight times, so the first
// byte taken ends on top: 0x0102030405060708 becomes 0x0807060504030201. Swapping twice gives the
// value back, so one function serves both directions. On a little-endian host its calls sit in
// discarded branches, hence maybe_unused.
[[maybe_unused]] std::uint64_t byteSwapped(std::uint64_t v) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i, v >>= 8) r = (r << 8) | (v & 0xFF);
    return r;
}
// The largest point count a series may announce: far beyond any run (the sample ring holds five
// million), yet small enough that the byte count of a series cannot overflow.
constexpr std::uint64_t kMaxPoints = std::uint64_t{1} << 40;
// Growth step when reading from a device of unknown length: an absurd count then fails on the missing
// data instead of on one huge allocation.
constexpr std::size_t kSequentialChunk = std::size_t{1} << 20;
// One read or write call moves at most this much, so a huge series never asks for a single giant
// system call.
constexpr qint64 kIoChunkBytes = qint64{1} << 28;

// Indexed by ChartTextId and used as keys of the header's "texts" object. A name changed here
// would not be found in files already written, and that text would take its defaults without any
// error.
constexpr std::array<const char*, kChartTextCount> kTextNames = {"title", "subtitle", "foot", "subfoot"};
// Indexed by ChartAxisId, with two uses in the file: as keys of the "axes" object and as the
// values that bind a series to its axes. The order must follow the enum, because axisId turns the
// index it finds straight back into an id.
constexpr std::array<const char*, kChartAxisCount> kAxisNames = {"left", "bottom", "right", "top"};
// By Qt::PenStyle value.
constexpr std::array<const char*, 7> kPenStyleNames = {"none",    "solid",      "dash",      "dot",
                                                       "dashDot", "dashDotDot", "customDash"};
// Pairs one alignment flag with its name in the file. The flags are bits to be combined, so they
// cannot index a table of names as the pen styles do.
struct AlignmentName {
    Qt::AlignmentFlag flag;
    const char* name;
};
// The order here is the order of the names in a written list: top with hcenter gives ["hcenter",
// "top"]. Reading accepts them in any order. A flag without an entry would be lost on writing.
constexpr std::array<AlignmentName, 9> kAlignmentNames = {{{Qt::AlignLeft, "left"},
                                                           {Qt::AlignRight, "right"},
                                                           {Qt::AlignHCenter, "hcenter"},
                                                           {Qt::AlignJustify, "justify"},
                                                           {Qt::AlignAbsolute, "absolute"},
                                                           {Qt::AlignTop, "top"},
                                                           {Qt::AlignBottom, "bottom"},
                                                           {Qt::AlignVCenter, "vcenter"},
                                                           {Qt::AlignBaseline, "baseline"}}};

QString latin(const char* text) { return QString::fromLatin1(text); }

// A null `error` means that the caller does not want the text; the false return still tells of the
// failure.
void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

// --- Writing ---------------------------------------------------------------------------------------

// JSON has no NaN, no infinity and, once parsed, no negative zero: those few values of the axis
// settings travel as strings so that the header restores them exactly too.
QJsonValue number(double v) {
    if (std::isnan(v)) return QStringLiteral("NaN");
    if (std::isinf(v)) return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Minus zero compares equal to 0.0, so only the sign bit tells the two apart.
    if (v == 0.0 && std::signbit(v)) return QStringLiteral("-0");
    return v;
}

// An invalid colour becomes null and is read back as invalid, whereas a missing key would give the
// default. Alpha comes last and only when the colour is not opaque: red at alpha 128 is
// "#ff000080", opaque red "#ff0000". QColor's own eight-digit form has alpha first, so this text
// is not one for its parser.
QJsonValue colorValue(const QColor& c) {
    if (!c.isValid()) return QJsonValue(QJsonValue::Null);
    QString text = QStringLiteral("#%1%2%3")
                       .arg(c.red(), 2, 16, QLatin1Char('0'))
                       .arg(c.green(), 2, 16, QLatin1Char('0'))
                       .arg(c.blue(), 2, 16, QLatin1Char('0'));
    if (c.alpha() != 255) text += QStringLiteral("%1").arg(c.alpha(), 2, 16, QLatin1Char('0'));
    return text;
}

// A style outside the table is written as "solid", so the header never holds a name that
// HeaderReader::penStyle would refuse.
QJsonValue penStyleValue(Qt::PenStyle style) {
    const int i = static_cast<int>(style);
    return latin(i >= 0 && i < static_cast<int>(kPenStyleNames.size())
                     ? kPenStyleNames[static_cast<std::size_t>(i)]
                     : "solid");
}

// The keys must stay the same as in HeaderReader::font. A key changed on one side only would count
// as missing when read, and the default would take its place without an error. The same holds for
// the other objects of the header and their readers.
QJsonObject fontObject(const ChartFont& f) {
    return QJsonObject{
        {QStringLiteral("family"), f.family},       {QStringLiteral("pointSize"), number(f.pointSize)},
        {QStringLiteral("bold"), f.bold},           {QStringLiteral("italic"), f.italic},
        {QStringLiteral("underline"), f.underline}, {QStringLiteral("strikeOut"), f.strikeOut}};
}

// The alignment is written as names, one for each flag set, so the file does not depend on Qt's
// bit values. No flag gives an empty list, which reads back as no flags and not as the default.
QJsonObject textObject(const ChartText& t) {
    QJsonArray alignment;
    for (const AlignmentName& a : kAlignmentNames)
        if (t.alignment.testFlag(a.flag)) alignment.append(latin(a.name));
    return QJsonObject{{QStringLiteral("lines"), QJsonArray::fromStringList(t.lines)},
                       {QStringLiteral("font"), fontObject(t.font)},
                       {QStringLiteral("color"), colorValue(t.color)},
                       {QStringLiteral("visible"), t.visible},
                       {QStringLiteral("alignment"), alignment},
                       {QStringLiteral("customPosition"), t.customPosition},
                       {QStringLiteral("left"), t.left},
                       {QStringLiteral("top"), t.top}};
}

// The limits and the increment go through `number`, because a plain JSON number could not carry
// every double; HeaderReader::real turns them back.
QJsonObject axisObject(const ChartAxis& a) {
    return QJsonObject{{QStringLiteral("visible"), a.visible},
                       {QStringLiteral("automatic"), a.automatic},
                       {QStringLiteral("minimum"), number(a.minimum)},
                       {QStringLiteral("maximum"), number(a.maximum)},
                       {QStringLiteral("logarithmic"), a.logarithmic},
                       {QStringLiteral("increment"), number(a.increment)},
                       {QStringLiteral("title"), a.title},
                       {QStringLiteral("titleFont"), fontObject(a.titleFont)},
                       {QStringLiteral("titleColor"), colorValue(a.titleColor)},
                       {QStringLiteral("labelFormat"), a.labelFormat},
                       {QStringLiteral("labelFont"), fontObject(a.labelFont)},
                       {QStringLiteral("labelColor"), colorValue(a.labelColor)},
                       {QStringLiteral("labelsVisible"), a.labelsVisible},
                       {QStringLiteral("inverted"), a.inverted},
                       {QStringLiteral("gridVisible"), a.gridVisible},
                       {QStringLiteral("gridColor"), colorValue(a.gridColor)},
                       {QStringLiteral("gridStyle"), penStyleValue(a.gridStyle)},
                       {QStringLiteral("lineColor"), colorValue(a.lineColor)}};
}

// Gathers everything but the values themselves and the experiment information. The series list has
// the order in which writeChart puts out the points, and the "points" counts are all a reader has
// to find where one series ends and the next begins.
QJsonObject headerObject(const ChartContent& content) {
    QJsonObject texts;
    for (int i = 0; i < kChartTextCount; ++i)
        texts.insert(latin(kTextNames[static_cast<std::size_t>(i)]),
                     textObject(content.text(static_cast<ChartTextId>(i))));
    QJsonObject axes;
    for (int i = 0; i < kChartAxisCount; ++i)
        axes.insert(latin(kAxisNames[static_cast<std::size_t>(i)]),
                    axisObject(content.axis(static_cast<ChartAxisId>(i))));
    const ChartLegend& l = content.legend();
    const QJsonObject legend{{QStringLiteral("visible"), l.visible},
                             {QStringLiteral("checkBoxes"), l.checkBoxes},
                             {QStringLiteral("firstItem"), l.firstItem},
                             {QStringLiteral("font"), fontObject(l.font)},
                             {QStringLiteral("textColor"), colorValue(l.textColor)},
                             {QStringLiteral("color"), colorValue(l.color)},
                             {QStringLiteral("frameColor"), colorValue(l.frameColor)},
                             {QStringLiteral("transparency"), l.transparency}};
    const ChartBackground& b = content.background();
    const QJsonObject background{{QStringLiteral("panelColor"), colorValue(b.panelColor)},
                                 {QStringLiteral("wallColor"), colorValue(b.wallColor)},
                                 {QStringLiteral("wallGradient"), b.wallGradient},
                                 {QStringLiteral("wallGradientEnd"), colorValue(b.wallGradientEnd)}};
    QJsonArray series;
    for (int i = 0; i < content.seriesCount(); ++i) {
        const ChartSeries& s = content.series(i);
        series.append(QJsonObject{
            {QStringLiteral("title"), s.title()},
            {QStringLiteral("color"), colorValue(s.color())},
            {QStringLiteral("penWidth"), s.penWidth()},
            {QStringLiteral("penStyle"), penStyleValue(s.penStyle())},
            {QStringLiteral("visible"), s.visible()},
            {QStringLiteral("horizontalAxis"),
             latin(kAxisNames[static_cast<std::size_t>(s.horizontalAxis())])},
            {QStringLiteral("verticalAxis"), latin(kAxisNames[static_cast<std::size_t>(s.verticalAxis())])},
            {QStringLiteral("points"), static_cast<qint64>(s.count())}});
    }
    return QJsonObject{{QStringLiteral("texts"), texts},
                       {QStringLiteral("axes"), axes},
                       {QStringLiteral("legend"), legend},
                       {QStringLiteral("background"), background},
                       {QStringLiteral("series"), series}};
}

// Goes on after a short write from the place it reached. A return of 0 counts as a failure too, as
// the loop might otherwise never end. Size 0 writes nothing and succeeds, which is the case of an
// empty series.
bool writeAll(QIODevice& device, const char* data, qint64 size, QString* error) {
    while (size > 0) {
        const qint64 written = device.write(data, std::min(size, kIoChunkBytes));
        if (written <= 0) {
            setError(error, device.errorString());
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// A little-endian host hands the array's memory straight to the device. Others swap into a copy of
// at most 2^20 values (8 MiB), since the chart's own values are const here and must stay usable.
bool writeDoubles(QIODevice& device, const BulkValues& values, QString* error) {
    if constexpr (kLittleEndianHost) {
        return writeAll(device, reinterpret_cast<const char*>(values.data()),
                        static_cast<qint64>(values.size() * sizeof(double)), error);
    } else {
        std::vector<std::uint64_t> chunk;
        for (std::size_t first = 0; first < values.size(); first += kSequentialChunk) {
            const std::size_t n = std::min(kSequentialChunk, values.size() - first);
            chunk.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                chunk[i] = byteSwapped(std::bit_cast<std::uint64_t>(values[first + i]));
            if (!writeAll(device, reinterpret_cast<const char*>(chunk.data()), static_cast<qint64>(n * 8),
                          error))
                return false;
        }
        return true;
    }
}

// --- Reading ---------------------------------------------------------------------------------------

// The header read into plain values first; the target content is filled only when all is well.
struct StagedSeries {
    QString title;
    QColor color;
    int penWidth = 1;
    Qt::PenStyle penStyle = Qt::SolidLine;
    bool visible = true;
    ChartAxisId horizontal = ChartAxisId::Bottom;
    ChartAxisId vertical = ChartAxisId::Left;
    // Set from the header; times 16 it gives the bytes the series takes in the file. The arrays
    // below stay empty until readChart fills them, and a summary never does.
    std::uint64_t points = 0;
    BulkValues xs, ys;
};

// Holds all that was read before it reaches a ChartContent. The texts and axes are indexed by
// ChartTextId and ChartAxisId. `info` comes not from the header but from the block behind the
// points, and keeps its initial state when there is none.
struct StagedChart {
    std::array<ChartText, kChartTextCount> texts;
    std::array<ChartAxis, kChartAxisCount> axes;
    ChartLegend legend;
    ChartBackground background;
    std::vector<StagedSeries> series;
    ExperimentInfo info;
};

// Reads values of the header. A missing key keeps the default of a new chart; a key of the wrong kind
// makes the header damaged, and the first such key is named in the message.
class HeaderReader {
public:
    // Empty means no failure so far. A caller may read many keys in a row and ask ok() once at the
    // end.
    QString error;

    bool ok() const { return error.isEmpty(); }

    void fail(const QString& where, const char* expected) {
        if (error.isEmpty())
            error =
                QStringLiteral("it is damaged: \"%1\" in its header is not %2").arg(where, latin(expected));
    }

    // Builds the dotted name for the messages. An empty `where` is the root of the header, so the
    // steps are "axes", then "axes.left", then "axes.left.minimum".
    static QString path(const QString& where, const char* key) {
        return where.isEmpty() ? latin(key) : where + QLatin1Char('.') + latin(key);
    }

    // A missing key and one of the wrong kind both return an empty object, in which later reads
    // find nothing and keep their defaults. So nested objects can be read without a check in
    // between; only the wrong kind is recorded as a failure.
    QJsonObject object(const QJsonObject& o, const char* key, const QString& where) {
        const QJsonValue v = o.value(latin(key));
        if (v.isUndefined()) return {};
        if (!v.isObject()) fail(path(where, key), "an object");
        return v.toObject();
    }

    void boolean(const QJsonObject& o, const char* key, const QString& where, bool& out) {
        const QJsonValue v = o.value(latin(key));
        if (v.isUndefined()) return;
        if (!v.isBool()) return fail(path(where, key), "true or false");
        out = v.toBool();
    }

    void integer(const QJsonObject& o, const char* key, const QString& where, int& out) {
        const QJsonValue v = o.value(latin(key));
        if (v.isUndefined()) return;
        const double d = v.toDouble();
        if (!v.isDouble() || d != std::floor(d) || d < std::numeric_limits<int>::min() ||
            d > std::numeric_limits<int>::max())
            return fail(path(where, key), "a whole number");
        out = static_cast<int>(d);
    }

    // The counterpart of `number`: besides JSON numbers it accepts just the four strings written
    // there, case included. A value of another kind turns into an empty string, matches none of
    // them and ends in the failure.
    void real(const QJsonObject& o, const char* key, const QString& where, double& out) {
        const QJsonValue v = o.value(latin(key));
        if (v.isUndefined()) return;
        if (v.isDouble()) {
            out = v.toDouble();
            return;
        }
        const QString s = v.toString();
        if (s == QLatin1String("NaN"))
            out = std::numeric_limits<double>::quiet_NaN();
        else if (s == QLatin1String("Infinity"))
            out = std::numeric_limits<double>::infinity();
        else if (s == QLatin1String("-Infinity"))
            out = -std::numeric_limits<double>::infinity();
        else if (s == QLatin1String("-0"))
            out = -0.0;
        else
            fail(path(where, key), "a number");
    }

    void string(const QJsonObject& o, const char* key, const QString& where, QString& out) {
        const QJsonValue v = o.value(latin(key));
        if (v.isUndefined()) return;
        if (!v.isString()) return fail(path(where, key), "a text");
        out = v.toString();
    }

    void strings(const QJsonObject& o, const char* key, const QString& where, QStringList& out) {
        const QJsonValue v = o.value(latin(key));
        if (v.isUndefined()) return;
        if (!v.isArray()) return fail(path(where, key), "a list of texts");
        // Collected aside, so that `out` is replaced as a whole or, at the first entry that is no
        // text, left as it was. An empty list is valid and clears the default lines.
        QStringList lines;
        for (const QJsonValue& line : v.toArray()) {
            if (!line.isString()) return fail(path(where, key), "a list of texts");
            lines.append(line.toString());
        }
        out = lines;
    }

    // Takes what colorValue writes. For "#ff000080" the six digits after the # give 0xFF0000, so
    // red is 255 and green and blue are 0, and the last two digits give alpha 128. The
    // seven-character form means alpha 255.
    void color(const QJsonObject& o, const char* key, const QString& where, QColor& out) {
        const QJsonValue v = o.value(latin(key));
        if (v.isUndefined()) return;
        if (v.isNull()) {
            out = QColor();
            return;
        }
        const QString s = v.toString();
        // Each conversion runs only if the steps before it succeeded, and can itself clear `ok`,
        // so one test at the end covers the length, the prefix and both conversions. Without that
        // chain a good alpha would hide bad colour digits.
        bool ok = (s.size() == 7 || s.size() == 9) && s.startsWith(QLatin1Char('#'));
        const uint rgb = ok ? s.mid(1, 6).toUInt(&ok, 16) : 0;
        const uint alpha = ok && s.size() == 9 ? s.mid(7, 2).toUInt(&ok, 16) : 255;
        if (!ok) return fail(path(where, key), "a colour \"#rrggbb\" or \"#rrggbbaa\"");
        out = QColor::fromRgb(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                              static_cast<int>(rgb & 0xFF), static_cast<int>(alpha));
    }

    // The index of the name found is the Qt::PenStyle value, so the table's order matters. A value
    // that is no string reads as an empty text, equals no name and fails.
    void penStyle(const QJsonObject& o, const char* key, const QString& where, Qt::PenStyle& out) {
        const QJsonValue v = o.value(latin(key));
        if (v.isUndefined()) return;
        for (std::size_t i = 0; i < kPenStyleNames.size(); ++i)
            if (v.toString() == latin(kPenStyleNames[i])) {
                out = static_cast<Qt::PenStyle>(i);
                return;
            }
        fail(path(where, key), "a pen style name");
    }

    // Accepts all four names for either key; whether an axis suits its direction is tested in
    // `series`, once both bindings are known.
    void axisId(const QJsonObject& o, const char* key, const QString& where, ChartAxisId& out) {
        const QJsonValue v = o.value(latin(key));
        if (v.isUndefined()) return;
        for (std::size_t i = 0; i < kAxisNames.size(); ++i)
            if (v.toString() == latin(kAxisNames[i])) {
                out = static_cast<ChartAxisId>(i);
                return;
            }
        fail(path(where, key), "an axis name");
    }

    // One unknown name refuses the whole list and leaves `out` alone, rather than dropping just
    // that flag. The list ["hcenter", "top"] gives AlignHCenter | AlignTop.
    void alignment(const QJsonObject& o, const char* key, const QString& where, Qt::Alignment& out) {
        const QJsonValue v = o.value(latin(key));
        if (v.isUndefined()) return;
        if (!v.isArray()) return fail(path(where, key), "a list of alignment names");
        Qt::Alignment flags;
        for (const QJsonValue& name : v.toArray()) {
            const auto it =
                std::find_if(kAlignmentNames.begin(), kAlignmentNames.end(),
                             [&](const AlignmentName& a) { return name.toString() == latin(a.name); });
            if (it == kAlignmentNames.end()) return fail(path(where, key), "a list of alignment names");
            flags |= it->flag;
        }
        out = flags;
    }

    // `where` is the path of the parent and `key` the font's own name, so a bad size is reported
    // as, say, "axes.left.titleFont.pointSize". In `text` and `axis` it is different: there
    // `where` already names `o` itself.
    void font(const QJsonObject& o, const char* key, const QString& where, ChartFont& out) {
        const QString at = path(where, key);
        const QJsonObject f = object(o, key, where);
        string(f, "family", at, out.family);
        real(f, "pointSize", at, out.pointSize);
        boolean(f, "bold", at, out.bold);
        boolean(f, "italic", at, out.italic);
        boolean(f, "underline", at, out.underline);
        boolean(f, "strikeOut", at, out.strikeOut);
    }

    // Changes only the fields whose keys are present, so `t` must hold the defaults on entry;
    // parseHeader copies them in just before the call.
    void text(const QJsonObject& o, const QString& where, ChartText& t) {
        strings(o, "lines", where, t.lines);
        font(o, "font", where, t.font);
        color(o, "color", where, t.color);
        boolean(o, "visible", where, t.visible);
        alignment(o, "alignment", where, t.alignment);
        boolean(o, "customPosition", where, t.customPosition);
        integer(o, "left", where, t.left);
        integer(o, "top", where, t.top);
    }

    // A new axis field needs a line here and one in axisObject. In files without its key the
    // default of `a` stands.
    void axis(const QJsonObject& o, const QString& where, ChartAxis& a) {
        boolean(o, "visible", where, a.visible);
        boolean(o, "automatic", where, a.automatic);
        real(o, "minimum", where, a.minimum);
        real(o, "maximum", where, a.maximum);
        boolean(o, "logarithmic", where, a.logarithmic);
        real(o, "increment", where, a.increment);
        string(o, "title", where, a.title);
        font(o, "titleFont", where, a.titleFont);
        color(o, "titleColor", where, a.titleColor);
        string(o, "labelFormat", where, a.labelFormat);
        font(o, "labelFont", where, a.labelFont);
        color(o, "labelColor", where, a.labelColor);
        boolean(o, "labelsVisible", where, a.labelsVisible);
        boolean(o, "inverted", where, a.inverted);
        boolean(o, "gridVisible", where, a.gridVisible);
        color(o, "gridColor", where, a.gridColor);
        penStyle(o, "gridStyle", where, a.gridStyle);
        color(o, "lineColor", where, a.lineColor);
    }

    // Reads one entry of the series list. Its place in the list decides which block of points
    // belongs to it, so an entry can never be skipped: the later blocks would shift.
    void series(const QJsonObject& o, const QString& where, StagedSeries& s) {
        string(o, "title", where, s.title);
        color(o, "color", where, s.color);
        integer(o, "penWidth", where, s.penWidth);
        penStyle(o, "penStyle", where, s.penStyle);
        boolean(o, "visible", where, s.visible);
        axisId(o, "horizontalAxis", where, s.horizontal);
        axisId(o, "verticalAxis", where, s.vertical);
        // The bindings are judged as a pair after both are read, because either key may be missing
        // and leave its default, bottom or left. The test for ok() keeps an earlier message from
        // being overwritten.
        if (ok() && (!isHorizontal(s.horizontal) || isHorizontal(s.vertical)))
            error = QStringLiteral("it is damaged: %1 is bound to axes that do not fit").arg(where);
        // The count decides where every later value lies: it must be there and plausible.
        const QJsonValue points = o.value(QStringLiteral("points"));
        // The -1 makes a missing count fail, unlike the other keys, which have a default.
        // Fractions and counts above 2^40 are refused before the cast; up to that limit a double
        // holds whole numbers exactly.
        const double n = points.toDouble(-1);
        if (!points.isDouble() || n < 0 || n != std::floor(n) || n > static_cast<double>(kMaxPoints)) {
            if (ok())
                error = QStringLiteral("it is damaged: the point count of %1 is not plausible").arg(where);
            return;
        }
        s.points = static_cast<std::uint64_t>(n);
    }
};

// One HeaderReader goes through all the parts, so the message names the first failure in the order
// read here: texts, axes, legend, background, series. After a failure `chart` is partly filled and
// must not be placed.
bool parseHeader(const QByteArray& json, StagedChart& chart, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A JSON array at the top parses without error but is no header, so it gets a message of its
    // own without a byte position.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        setError(error, parseError.error != QJsonParseError::NoError
                            ? QStringLiteral(
                                  "it is damaged: its header cannot be read (%1 at byte %2 of the header)")
                                  .arg(parseError.errorString())
                                  .arg(parseError.offset)
                            : QStringLiteral("it is damaged: its header is not a JSON object"));
        return false;
    }
    const QJsonObject root = document.object();
    HeaderReader r;
    // Defaults of a new chart for everything the header leaves out.
    const ChartContent defaults;
    const QJsonObject texts = r.object(root, "texts", QString());
    for (int i = 0; i < kChartTextCount; ++i) {
        const char* name = kTextNames[static_cast<std::size_t>(i)];
        chart.texts[static_cast<std::size_t>(i)] = defaults.text(static_cast<ChartTextId>(i));
        r.text(r.object(texts, name, QStringLiteral("texts")),
               HeaderReader::path(QStringLiteral("texts"), name), chart.texts[static_cast<std::size_t>(i)]);
    }
    const QJsonObject axes = r.object(root, "axes", QString());
    for (int i = 0; i < kChartAxisCount; ++i) {
        const char* name = kAxisNames[static_cast<std::size_t>(i)];
        chart.axes[static_cast<std::size_t>(i)] = defaults.axis(static_cast<ChartAxisId>(i));
        r.axis(r.object(axes, name, QStringLiteral("axes")), HeaderReader::path(QStringLiteral("axes"), name),
               chart.axes[static_cast<std::size_t>(i)]);
    }
    const QJsonObject legend = r.object(root, "legend", QString());
    const QString l = QStringLiteral("legend");
    r.boolean(legend, "visible", l, chart.legend.visible);
    r.boolean(legend, "checkBoxes", l, chart.legend.checkBoxes);
    r.integer(legend, "firstItem", l, chart.legend.firstItem);
    r.font(legend, "font", l, chart.legend.font);
    r.color(legend, "textColor", l, chart.legend.textColor);
    r.color(legend, "color", l, chart.legend.color);
    r.color(legend, "frameColor", l, chart.legend.frameColor);
    r.integer(legend, "transparency", l, chart.legend.transparency);
    const QJsonObject background = r.object(root, "background", QString());
    const QString b = QStringLiteral("background");
    r.color(background, "panelColor", b, chart.background.panelColor);
    r.color(background, "wallColor", b, chart.background.wallColor);
    r.boolean(background, "wallGradient", b, chart.background.wallGradient);
    r.color(background, "wallGradientEnd", b, chart.background.wallGradientEnd);

    // Without a "series" key the chart simply has no series. For a value of another kind toArray
    // gives an empty list, so the loop below does nothing and the failure recorded here is what
    // remains.
    const QJsonValue series = root.value(QStringLiteral("series"));
    if (!series.isUndefined() && !series.isArray()) r.fail(QStringLiteral("series"), "a list");
    const QJsonArray list = series.toArray();
    chart.series.resize(static_cast<std::size_t>(list.size()));
    // Ends at the first failure, as later entries could not change the message any more.
    for (qsizetype i = 0; i < list.size() && r.ok(); ++i) {
        const QString where = QStringLiteral("series[%1]").arg(i);
        if (!list.at(i).isObject()) {
            r.fail(where, "an object");
            break;
        }
        StagedSeries& s = chart.series[static_cast<std::size_t>(i)];
        // Set before the read, so that a series without a "color" key gets the colour of its place
        // in the list and not an invalid one.
        s.color = seriesColor(static_cast<int>(i));
        r.series(list.at(i).toObject(), where, s);
    }
    if (!r.ok()) setError(error, r.error);
    return r.ok();
}

// Reads exactly `size` bytes; fewer only at the end of the data.
qint64 readAll(QIODevice& device, char* data, qint64 size) {
    // A read may return fewer bytes than asked for, so the loop goes on from where it stopped
    // until `size` is reached or a call brings nothing. Callers compare the result with `size` to
    // notice the shortfall.
    qint64 done = 0;
    while (done < size) {
        const qint64 n = device.read(data + done, std::min(size - done, kIoChunkBytes));
        if (n <= 0) break;
        done += n;
    }
    return done;
}

// Reads one array of `count` values, the x or the y of a series. On a device that can seek, the
// counts must already have been compared with its size by readHeaderPart, because the whole array
// is allocated at once. After a false return `out` may hold values that were only partly read.
bool readDoubles(QIODevice& device, std::uint64_t count, BulkValues& out) {
    if (!device.isSequential()) {
        // The length was checked against the file, so the values go straight into their array, which
        // is not zeroed first (BulkAllocator): each page is written once, by the read.
        out.resize(static_cast<std::size_t>(count));
        const qint64 bytes = static_cast<qint64>(count * sizeof(double));
        if (readAll(device, reinterpret_cast<char*>(out.data()), bytes) != bytes) return false;
    } else {
        // The array grows only after the previous piece has arrived in full: 2,500,000 values come
        // as 1,048,576, 1,048,576 and 402,848. A count of 2^40 announced by a stream shorter than
        // 8 MiB fails at the first piece.
        std::size_t have = 0;
        while (have < count) {
            const std::size_t n =
                std::min<std::size_t>(kSequentialChunk, static_cast<std::size_t>(count) - have);
            out.resize(have + n);
            const qint64 bytes = static_cast<qint64>(n * sizeof(double));
            if (readAll(device, reinterpret_cast<char*>(out.data() + have), bytes) != bytes) return false;
            have += n;
        }
    }
    // The bytes were read just as they lie in the file, so on a big-endian host the values make no
    // sense before this pass.
    if constexpr (!kLittleEndianHost) {
        for (double& v : out) v = std::bit_cast<double>(byteSwapped(std::bit_cast<std::uint64_t>(v)));
    }
    return true;
}

QString incomplete() { return QStringLiteral("it is incomplete: the file ends before all its points"); }

// --- The experiment information block -------------------------------------------------------------
//
// Written after the last series' points, where a reader that takes the header and then each series'
// points (docs/data_file.md) never looks: "HALVEX-INFO 1\n", the byte length of a JSON object (8 bytes,
// little-endian), the object. Only a chart with information gets one.

QByteArray infoBlock(const ExperimentInfo& info) {
    // Fields that are empty or unset are left out, and parseInfoBlock takes a missing key as empty
    // or unset, so they come back alike. For the two numbers the test is for presence, not for the
    // value: a potential of 0 is written.
    QJsonObject o;
    if (!info.workElectrode.isEmpty()) o.insert(QStringLiteral("workElectrode"), info.workElectrode);
    if (!info.referenceElectrode.isEmpty())
        o.insert(QStringLiteral("referenceElectrode"), info.referenceElectrode);
    if (info.referencePotential) o.insert(QStringLiteral("referencePotential"), *info.referencePotential);
    if (info.area) o.insert(QStringLiteral("area"), *info.area);
    if (!info.comment.isEmpty()) o.insert(QStringLiteral("comment"), info.comment);
    const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Indented);
    QByteArray block = QByteArray(kInfoMagic) + ' ' + QByteArray::number(kInfoVersion) + '\n';
    // Shifting puts the lowest byte first whatever the host's own byte order: 300 (0x012C) becomes
    // 2C 01 and six zero bytes.
    const auto length = static_cast<std::uint64_t>(json.size());
    for (int i = 0; i < 8; ++i) block.append(static_cast<char>((length >> (8 * i)) & 0xFF));
    return block + json;
}

// The bytes after the last series: exactly one information block, or the file is damaged.
bool parseInfoBlock(const QByteArray& bytes, ExperimentInfo& info, QString* error) {
    const auto damaged = [&](const QString& why) {
        setError(error, QStringLiteral("it is damaged: %1").arg(why));
        return false;
    };
    const QByteArray magic = QByteArray(kInfoMagic) + ' ';
    const qsizetype lineEnd = bytes.indexOf('\n');
    // Bytes that do not start with the magic are no block at all, so the message counts them as
    // stray data. A block whose first line never ends is treated the same way.
    if (!bytes.startsWith(magic) || lineEnd < 0)
        return damaged(QStringLiteral("%1 bytes follow the points of its last series").arg(bytes.size()));
    const QByteArray versionText = bytes.mid(magic.size(), lineEnd - magic.size());
    // toInt alone would also take a sign, so the text must consist of digits. The empty text is
    // excluded separately, because all_of is true for it. toInt then clears `numeric` when the
    // digits do not fit an int.
    bool numeric = !versionText.isEmpty() && std::all_of(versionText.begin(), versionText.end(),
                                                         [](char c) { return c >= '0' && c <= '9'; });
    if (!numeric || versionText.toInt(&numeric) < 1 || !numeric)
        return damaged(QStringLiteral("its experiment information gives no valid version"));
    // A newer block keeps the keys this program knows; the points are unaffected either way.
    const qsizetype at = lineEnd + 1;
    // Tested before the loop below, which must not reach past the end of the bytes.
    if (bytes.size() - at < 8) return damaged(QStringLiteral("its experiment information is cut short"));
    std::uint64_t length = 0;
    // The highest byte is taken first, and each shift makes room for the next lower one. The cast
    // matters: a char of 0x80 or more may be negative and would fill the upper bits with ones.
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes.at(at + i));
    // The length must match exactly, so bytes after the object are as much a damage as missing
    // ones, and no second block can follow.
    if (length != static_cast<std::uint64_t>(bytes.size() - at - 8))
        return damaged(QStringLiteral("its experiment information is not as long as it says"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.mid(at + 8), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return damaged(QStringLiteral("its experiment information cannot be read"));
    const QJsonObject o = document.object();
    // Filled aside and moved into `info` at the end, so a block refused halfway changes nothing
    // there.
    ExperimentInfo read;
    // Each key is paired with a pointer to its member, so one body serves the three texts. Keys
    // not asked for are passed over, which is what lets a newer block through.
    for (const auto& [key, field] : {std::pair{"workElectrode", &ExperimentInfo::workElectrode},
                                     std::pair{"referenceElectrode", &ExperimentInfo::referenceElectrode},
                                     std::pair{"comment", &ExperimentInfo::comment}}) {
        const QJsonValue v = o.value(latin(key));
        if (v.isUndefined()) continue;
        if (!v.isString())
            return damaged(QStringLiteral("its experiment information's %1 is no text").arg(latin(key)));
        read.*field = v.toString();
    }
    const QJsonValue potential = o.value(QStringLiteral("referencePotential"));
    // Any finite number will do, 0 and negative ones included. JSON null is not the same as a
    // missing key: it is refused, while a missing key leaves the potential unset.
    if (!potential.isUndefined()) {
        if (!potential.isDouble() || !std::isfinite(potential.toDouble()))
            return damaged(QStringLiteral("its reference potential is no number"));
        read.referencePotential = potential.toDouble();
    }
    const QJsonValue area = o.value(QStringLiteral("area"));
    // Unlike the potential, the area must also be greater than 0.
    if (!area.isUndefined()) {
        if (!area.isDouble() || !(area.toDouble() > 0) || !std::isfinite(area.toDouble()))
            return damaged(QStringLiteral("its electrode area is no number above 0"));
        read.area = area.toDouble();
    }
    info = std::move(read);
    return true;
}

}  // namespace

// Writes the parts in file order and stops at the first failure, when the device holds only the
// beginning of a file. saveChart then drops its temporary file; another caller has to discard that
// beginning itself.
bool writeChart(const ChartContent& content, QIODevice& device, QString* error) {
    // Built in full before anything is written, because its byte length goes in front of it.
    const QByteArray json = QJsonDocument(headerObject(content)).toJson(QJsonDocument::Indented);
    QByteArray head = QByteArray(kMagic) + ' ' + QByteArray::number(kVersion) + '\n';
    const auto length = static_cast<std::uint64_t>(json.size());
    for (int i = 0; i < 8; ++i) head.append(static_cast<char>((length >> (8 * i)) & 0xFF));
    head.append(json);
    if (!writeAll(device, head.constData(), head.size(), error)) return false;
    for (int i = 0; i < content.seriesCount(); ++i) {
        const ChartSeries& s = content.series(i);
        // All x values, then all y values, not pairs: the offsets in readSummary and the two calls
        // in readChart count on this order.
        if (!writeDoubles(device, s.xValues(), error) || !writeDoubles(device, s.yValues(), error))
            return false;
    }
    // Without information the file ends at its last point, and the readers take that exact end as
    // having no block.
    if (content.experimentInfo().isEmpty()) return true;
    const QByteArray block = infoBlock(content.experimentInfo());
    return writeAll(device, block.constData(), block.size(), error);
}

namespace {

// The first line, the header and, on a device of known size, the check that the points it announces
// are exactly what follows: everything but the points, read into `chart`. `sized` tells whether the
// device's size was known.
bool readHeaderPart(QIODevice& device, StagedChart& chart, bool& sized, QString* error) {
    // The space belongs to the comparison, so a longer word that merely begins with the magic is
    // not accepted.
    const QByteArray magic = QByteArray(kMagic) + ' ';
    // At most 64 bytes are taken, so a foreign file without line breaks is not read whole. A
    // longer line that does start with the magic has no line break at its end here and is refused
    // below as damaged.
    const QByteArray line = device.readLine(64);
    if (line.isEmpty()) {
        setError(error, QStringLiteral("it is empty"));
        return false;
    }
    if (!line.startsWith(magic)) {
        setError(error, QStringLiteral("it is not a Halvex data file"));
        return false;
    }
    const QByteArray versionText = line.mid(magic.size()).chopped(line.endsWith('\n') ? 1 : 0);
    bool numeric =
        line.endsWith('\n') && !versionText.isEmpty() &&
        std::all_of(versionText.begin(), versionText.end(), [](char c) { return c >= '0' && c <= '9'; });
    // `numeric` enters as the result of the digit test and comes back false if the number is too
    // large for an int, as 99999999999 is.
    const int version = numeric ? versionText.toInt(&numeric) : 0;
    if (!numeric || version < 1) {
        setError(error, QStringLiteral("it is damaged: its first line gives no valid version"));
        return false;
    }
    // A newer file is refused as a whole, whereas a newer information block is still read for the
    // keys known here.
    if (version > kVersion) {
        setError(error,
                 QStringLiteral("it was written by a newer version of Halvex (data file version %1; this "
                                "program reads up to version %2)")
                     .arg(version)
                     .arg(kVersion));
        return false;
    }

    unsigned char lengthBytes[8];
    if (readAll(device, reinterpret_cast<char*>(lengthBytes), 8) != 8) {
        setError(error, QStringLiteral("it is incomplete: the file ends before its header"));
        return false;
    }
    std::uint64_t headerBytes = 0;
    for (int i = 7; i >= 0; --i) headerBytes = (headerBytes << 8) | lengthBytes[i];
    sized = !device.isSequential();
    // Counts from the current position to the end, so it serves twice: before the header is read
    // and again before the points. The lower bound of 0 keeps a negative difference from turning
    // into a huge unsigned number.
    const auto remaining = [&] {
        return static_cast<std::uint64_t>(std::max<qint64>(0, device.size() - device.pos()));
    };
    // Tested before the buffer is allocated. On a sequential device this is the only bound on the
    // memory a damaged length can ask for.
    if (headerBytes > kMaxHeaderBytes) {
        setError(error, QStringLiteral("it is damaged: its header length is not plausible"));
        return false;
    }
    if (sized && headerBytes > remaining()) {
        setError(error, QStringLiteral("it is incomplete: the file ends inside its header"));
        return false;
    }
    // Not zeroed first, as it is either filled completely or thrown away.
    QByteArray json(static_cast<qsizetype>(headerBytes), Qt::Uninitialized);
    if (readAll(device, json.data(), json.size()) != json.size()) {
        setError(error, QStringLiteral("it is incomplete: the file ends inside its header"));
        return false;
    }

    if (!parseHeader(json, chart, error)) return false;

    if (sized) {
        // Checked before anything is allocated: a damaged count must not ask for terabytes.
        const std::uint64_t left = remaining();
        // Two series of 100 and 50 points need 1600 + 800 = 2400 bytes. With 2400 left there is no
        // information block, with 2500 there are 100 bytes of it, and with 2399 the file is
        // incomplete. Leaving the loop as soon as the sum exceeds `left` keeps it from
        // overflowing, however many series are listed.
        std::uint64_t pointBytes = 0;
        for (const StagedSeries& s : chart.series) {
            pointBytes += s.points * 2 * sizeof(double);  // at most 2^44 each: no overflow before the test
            if (pointBytes > left) break;
        }
        if (pointBytes > left) {
            setError(error, incomplete());
            return false;
        }
        if (pointBytes < left) {
            // The experiment information after the points: read here, where the file's size is known,
            // and the device put back at the first point.
            const std::uint64_t trailer = left - pointBytes;
            // An overlong rest is refused by its size alone, before a buffer for it is allocated.
            if (trailer > kMaxInfoBytes) {
                setError(error, QStringLiteral("it is damaged: %1 bytes follow the points of its last series")
                                    .arg(trailer));
                return false;
            }
            // The callers read on from the current position and take it for the first point, so it
            // must be restored after the jump to the trailer. A failed jump back is therefore a
            // failure as well.
            const qint64 points = device.pos();
            QByteArray bytes(static_cast<qsizetype>(trailer), Qt::Uninitialized);
            if (!device.seek(points + static_cast<qint64>(pointBytes)) ||
                readAll(device, bytes.data(), bytes.size()) != bytes.size() || !device.seek(points)) {
                setError(error, incomplete());
                return false;
            }
            if (!parseInfoBlock(bytes, chart.info, error)) return false;
        }
    }
    return true;
}

// The staged chart into `target`, replacing everything it held.
void placeChart(StagedChart& chart, ChartContent& target) {
    // Lives until the function returns and so spans all the changes below. There is no way to
    // report a failure from here, so every check has to be over before the call.
    ChartContent::UpdateBlock block(target);
    target.removeAllSeries();
    for (int i = 0; i < kChartTextCount; ++i)
        target.setText(static_cast<ChartTextId>(i), chart.texts[static_cast<std::size_t>(i)]);
    for (int i = 0; i < kChartAxisCount; ++i)
        target.setAxis(static_cast<ChartAxisId>(i), chart.axes[static_cast<std::size_t>(i)]);
    target.setLegend(chart.legend);
    target.setBackground(chart.background);
    target.setExperimentInfo(chart.info);
    for (StagedSeries& staged : chart.series) {
        ChartSeries& s = target.addSeries(staged.title);
        s.setColor(staged.color);
        s.setPenWidth(staged.penWidth);
        s.setPenStyle(staged.penStyle);
        s.setVisible(staged.visible);
        s.setAxes(staged.horizontal, staged.vertical);
        // Moved rather than copied, as the arrays can be huge; `chart` is used up afterwards.
        s.takePoints(std::move(staged.xs), std::move(staged.ys));
    }
}

// Points taken per piece by a summary: 2 x 512 KiB of values in memory, whatever the file holds.
constexpr std::uint64_t kSummaryChunk = std::uint64_t{1} << 16;

}  // namespace

// Reads straight through, each series' x before its y. Since `target` is touched only by the last
// call, its old chart and the new one are in memory together until then.
bool readChart(QIODevice& device, ChartContent& target, QString* error) {
    StagedChart chart;
    bool sized = false;
    if (!readHeaderPart(device, chart, sized, error)) return false;
    for (StagedSeries& s : chart.series) {
        if (!readDoubles(device, s.points, s.xs) || !readDoubles(device, s.points, s.ys)) {
            setError(error, incomplete());
            return false;
        }
    }
    // On a sequential device the end of the data shows only now; with a known size readHeaderPart
    // has already read the block.
    if (!sized) {
        // One byte more than a block may have: if that many arrive, the rest is too long, and no
        // more need be read to know it. If nothing arrives, there is no information.
        QByteArray rest(static_cast<qsizetype>(kMaxInfoBytes) + 1, Qt::Uninitialized);
        rest.truncate(static_cast<qsizetype>(readAll(device, rest.data(), rest.size())));
        if (rest.size() > static_cast<qsizetype>(kMaxInfoBytes)) {
            setError(error, QStringLiteral("it is damaged: data follow the points of its last series"));
            return false;
        }
        if (!rest.isEmpty() && !parseInfoBlock(rest, chart.info, error)) return false;
    }
    placeChart(chart, target);
    return true;
}

// Gives `target` the chart without its points and `series`, if wanted, the count and extent of
// each series. It jumps back and forth between the x and the y values, which is why a sequential
// device is refused at once.
bool readSummary(QIODevice& device, ChartContent& target, std::vector<SeriesSummary>* series,
                 QString* error) {
    if (device.isSequential()) {
        setError(error, QStringLiteral("it is not a file of known size"));
        return false;
    }
    StagedChart chart;
    bool sized = false;
    if (!readHeaderPart(device, chart, sized, error)) return false;
    std::vector<SeriesSummary> summaries;
    if (series) {
        // Each series' x values, then its y values: taken a piece of each at a time, so that a point
        // counts for the extent only when both its values are finite, as on the chart's axes.
        qint64 at = device.pos();
        // Declared outside the loops so that the pieces of all series share the same memory.
        std::vector<double> xs, ys;
        for (const StagedSeries& s : chart.series) {
            SeriesSummary summary;
            // The x of the first finite point, against which firstMove is decided. It means
            // nothing until summary.any is set.
            double firstX = 0;
            summary.title = s.title;
            summary.points = s.points;
            // With 100 points whose x values start at byte 1000, the y values start at 1800 and
            // the next series at 2600.
            const qint64 yAt = at + static_cast<qint64>(s.points * sizeof(double));
            for (std::uint64_t first = 0; first < s.points; first += kSummaryChunk) {
                const std::uint64_t n = std::min(kSummaryChunk, s.points - first);
                xs.resize(static_cast<std::size_t>(n));
                ys.resize(static_cast<std::size_t>(n));
                const auto bytes = static_cast<qint64>(n * sizeof(double));
                const auto offset = static_cast<qint64>(first * sizeof(double));
                if (!device.seek(at + offset) ||
                    readAll(device, reinterpret_cast<char*>(xs.data()), bytes) != bytes ||
                    !device.seek(yAt + offset) ||
                    readAll(device, reinterpret_cast<char*>(ys.data()), bytes) != bytes) {
                    setError(error, incomplete());
                    return false;
                }
                for (std::size_t i = 0; i < xs.size(); ++i) {
                    double x = xs[i], y = ys[i];
                    if constexpr (!kLittleEndianHost) {
                        x = std::bit_cast<double>(byteSwapped(std::bit_cast<std::uint64_t>(x)));
                        y = std::bit_cast<double>(byteSwapped(std::bit_cast<std::uint64_t>(y)));
                    }
                    if (!std::isfinite(x) || !std::isfinite(y)) continue;
                    // Takes the direction of the first x that differs from firstX; equal values
                    // leave it 0 and the search goes on, and once set it stays. For x = 1, 1, 3, 0
                    // firstMove is 1, although minX is 0 and maxX 3.
                    if (summary.any && summary.firstMove == 0 && x != firstX)
                        summary.firstMove = x > firstX ? 1 : -1;
                    if (!summary.any) {
                        // The first finite point sets both ends of each range; starting from 0
                        // instead would draw 0 into an extent that does not contain it.
                        firstX = x;
                        summary.minX = summary.maxX = x;
                        summary.minY = summary.maxY = y;
                        summary.any = true;
                    } else {
                        summary.minX = std::min(summary.minX, x);
                        summary.maxX = std::max(summary.maxX, x);
                        summary.minY = std::min(summary.minY, y);
                        summary.maxY = std::max(summary.maxY, y);
                    }
                }
            }
            at = yAt + static_cast<qint64>(s.points * sizeof(double));
            summaries.push_back(summary);
        }
    }
    for (StagedSeries& s : chart.series) s.points = 0;
    // No values were put into the staged arrays, so the target's series have their titles, colours
    // and axes but no points.
    placeChart(chart, target);
    // Handed over last, so a failed read leaves the caller's list as it was.
    if (series) *series = std::move(summaries);
    return true;
}

// Until commitToDisk puts the new file in place, all writing goes to a temporary one. Each step
// leaves its cause in `reason`, and `error` receives it behind the path in the system's own
// separators.
bool saveChart(const ChartContent& content, const QString& path, QString* error) {
    const QString shown = QDir::toNativeSeparators(path);
    QSaveFile file(path);
    QString reason;
    // Unbuffered, since writeAll passes on large blocks, which a buffer would only copy once more.
    if (!files::openForSave(file, &reason, QIODevice::Unbuffered)) {
        setError(error, QStringLiteral("Cannot create the data file \"%1\": %2").arg(shown, reason));
        return false;
    }
    if (!writeChart(content, file, &reason)) {
        file.cancelWriting();
        setError(error, QStringLiteral("Cannot write the data file \"%1\": %2").arg(shown, reason));
        return false;
    }
    // No cancelWriting is needed in this branch: commitToDisk drops the new file itself when it
    // fails.
    if (!files::commitToDisk(file, &reason)) {
        setError(error, QStringLiteral("Cannot write the data file \"%1\": %2; the previous file is kept.")
                            .arg(shown, reason));
        return false;
    }
    return true;
}

namespace {

// Opens the data file at `path` and reads it with `read` (the whole chart, or its summary), saying in
// `error` which file could not be opened or read, and why.
template <typename Read>
bool loadWith(const QString& path, QString* error, const Read& read) {
    const QString shown = QDir::toNativeSeparators(path);
    // Closed when the function returns, so `read` has to take all it needs from the file before it
    // ends.
    QFile file;
    QString reason;
    if (!files::openForReading(file, path, &reason, QIODevice::Unbuffered)) {
        setError(error, QStringLiteral("Cannot open the data file \"%1\": %2").arg(shown, reason));
        return false;
    }
    // `read` gets `reason` and not `error`, so that its phrase can be set behind the path, as in:
    // Cannot open the data file "x": it is empty.
    if (!read(file, &reason)) {
        setError(error, QStringLiteral("Cannot open the data file \"%1\": %2.").arg(shown, reason));
        return false;
    }
    return true;
}

}  // namespace

bool loadChart(const QString& path, ChartContent& target, QString* error) {
    return loadWith(path, error,
                    [&](QFile& file, QString* reason) { return readChart(file, target, reason); });
}

// With a non-null `series` every value in the file is read, so this takes a full pass over the
// disk though little memory. With null the points are left unread, which is far quicker for a
// large file.
bool loadSummary(const QString& path, ChartContent& target, std::vector<SeriesSummary>* series,
                 QString* error) {
    return loadWith(path, error,
                    [&](QFile& file, QString* reason) { return readSummary(file, target, series, reason); });
}

}  // namespace halvex::datafile

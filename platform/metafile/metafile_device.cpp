/*
 * Records what a QPainter draws as EMF or WMF bytes held in memory. Beginning to paint creates a
 * writer for the chosen format; state updates are stored, and each draw call maps its geometry to
 * device pixels, clips it, rounds it to integers and passes it to the writer. The writer remembers
 * the current pen, brush, font, text colour and fill rule and emits a record only when one
 * changes. Ending the paint closes the file and fills in the header totals, so the bytes are
 * complete only after that. The device itself answers size and resolution queries and saves the
 * finished bytes.
 */
#include "platform/metafile/metafile_device.h"

#include <uemf.h>
#include <uwmf.h>

#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTextItem>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace halvex {

namespace {

// "No bounds" for a text record and "no fit" for every PANOSE class, as libUEMF's U_RCL_DEF,
// U_RCL16_DEF and U_PAN_ALL1 give them; spelt out here since those macros are C compound literals,
// which C++ does not have.
constexpr U_RECTL kNoBounds{0, 0, -1, -1};
constexpr U_RECT16 kNoBounds16{0, 0, -1, -1};
constexpr U_PANOSE kPanoseNoFit{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// A pen, brush or font as the records give it: what decides whether a new object must be made.
struct PenRecord {
    // The default value means "draw no outline"; fill() passes it as it is. Equality covers the
    // other fields too, so two invisible pens with different colours count as different and would
    // cause a new selection.
    bool none = true;
    QRgb color = 0;
    // In device pixels; penRecord() gives at least 1.
    int width = 1;
    std::uint32_t style = U_PS_SOLID;
    bool operator==(const PenRecord&) const = default;
};

struct BrushRecord {
    bool none = true;
    QRgb color = 0;
    bool operator==(const BrushRecord&) const = default;
};

struct FontRecord {
    QString family;
    int height = 12;     // em height in pixels
    int escapement = 0;  // tenths of a degree, counter-clockwise
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool operator==(const FontRecord&) const = default;
};

// Longest polyline in one record: WMF counts points in 16 bits and some readers cap a record's size, so
// a long line is written as pieces that share their end points.
constexpr std::size_t kMaxRecordPoints = 8000;

// Drops the alpha channel, which the records have no place for; callers mix translucent colours
// with white through onWhite() first.
U_COLORREF colorRef(QRgb rgb) {
    return colorref3_set(static_cast<uint8_t>(qRed(rgb)), static_cast<uint8_t>(qGreen(rgb)),
                         static_cast<uint8_t>(qBlue(rgb)));
}

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast to 16 bits would give
// -25536 and throw the point to the other side of the picture.
std::int16_t clamp16(int v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }

// The two record formats behind the few operations the engine needs.
class RecordWriter {
public:
    virtual ~RecordWriter() = default;
    // The set calls describe the state for the shapes that follow, so they must come before the
    // polyline or polygon they apply to. Repeating the current value writes nothing.
    virtual void setPen(const PenRecord& pen) = 0;
    virtual void setBrush(const BrushRecord& brush) = 0;
    virtual void polyline(const std::vector<QPoint>& points) = 0;
    // Filled with the current brush and outlined with the current pen, which is why fill() selects
    // the empty pen first. `winding` chooses the nonzero rule, otherwise the even-odd rule
    // applies.
    virtual void polygon(const std::vector<QPoint>& points, bool winding) = 0;
    // `advances` holds one step in pixels along the baseline for each UTF-16 unit of `text`. Font
    // and colour travel with the call, since text has no separate set call.
    virtual void text(QPoint baseline, const QString& text, const FontRecord& font, QRgb color,
                      const std::vector<int>& advances) = 0;
    // Ends the file; the bytes are complete afterwards.
    virtual void finish() = 0;
    // Returns a copy, so the result outlives the writer.
    virtual QByteArray bytes() const = 0;
    virtual int records() const = 0;
};

// EMF: 32-bit records with 16-bit point lists, Unicode text.
class EmfWriter final : public RecordWriter {
public:
    // Opens the file in memory: the header record has to come first, then the drawing modes that
    // the rest of the class takes as given.
    EmfWriter(QSize size, int dpi) {
        // The tracker is filled in here rather than by emf_start, which would open a file: the bytes
        // are kept in memory and saved as a whole, so a failed write never leaves half a picture.
        track_ = static_cast<EMFTRACK*>(std::calloc(1, sizeof(EMFTRACK)));
        // The buffer starts at 64 KiB and `chunk`, 256 KiB, is the step by which the library
        // enlarges it. `allocated` must match the size really obtained below, because appending
        // relies on it to decide when to grow.
        track_->allocated = 1 << 16;
        track_->chunk = 1 << 18;
        track_->buf = static_cast<char*>(std::malloc(track_->allocated));
        emf_htable_create(128, 128, &handles_);

        // At least one pixel each way, so that the inclusive bounds below never turn inside out.
        const int w = std::max(1, size.width()), h = std::max(1, size.height());
        // Bounds are inclusive, hence the minus one: a width of 960 covers pixels 0 to 959. The
        // frame is a physical size instead: 960 pixels at 96 dpi give 960 * 2540 / 96 = 25400
        // hundredths of a millimetre, or 254 mm.
        const U_RECTL bounds = rectl_set(pointl_set(0, 0), pointl_set(w - 1, h - 1));
        // The frame in hundredths of a millimetre: the chart's size on paper at the device's resolution.
        const U_RECTL frame =
            rectl_set(pointl_set(0, 0), pointl_set(static_cast<int32_t>(std::lround(w * 2540.0 / dpi)),
                                                   static_cast<int32_t>(std::lround(h * 2540.0 / dpi))));
        // A reference device one metre square at this resolution keeps the pixels-per-millimetre exact
        // enough (a device the chart's size in whole millimetres would not).
        const U_SIZEL device = sizel_set(static_cast<int32_t>(std::lround(dpi * 1000.0 / 25.4)),
                                         static_cast<int32_t>(std::lround(dpi * 1000.0 / 25.4)));
        // Goes with the pixel count above: at 96 dpi the device is 3780 pixels across 1000 mm, so
        // rounding to whole pixels changes the ratio by little more than one part in ten thousand.
        const U_SIZEL millimetres = sizel_set(1000, 1000);
        // Description: the application, then the picture, each ended by a null, and a final null.
        static const char16_t description[] = u"Halvex\0Chart\0";
        // The length counts UTF-16 units with every null: 6 + 1 for the first name, 5 + 1 for the
        // second, and 1 for the null the literal itself adds, 14 in all. The totals in this header
        // are provisional until finish() overwrites them.
        append(U_EMRHEADER_set(bounds, frame, nullptr, sizeof description / 2,
                               reinterpret_cast<uint16_t*>(const_cast<char16_t*>(description)), device,
                               millimetres, 0));
        // One logical unit is one pixel, so the device coordinates from the engine go into the
        // records unchanged.
        append(U_EMRSETMAPMODE_set(U_MM_TEXT));
        // Keeps the gaps of dashed lines and the boxes behind text from being painted in the
        // background colour.
        append(U_EMRSETBKMODE_set(U_TRANSPARENT));
        // Makes the reference point of a text record the left end of its baseline, which is the
        // point text() receives.
        append(U_EMRSETTEXTALIGN_set(U_TA_BASELINE | U_TA_LEFT));
        // Must agree with the initial value of winding_; otherwise setFillMode() would skip the
        // first change that is really needed.
        append(U_EMRSETPOLYFILLMODE_set(U_WINDING));
    }

    ~EmfWriter() override {
        emf_htable_free(&handles_);
        std::free(track_->buf);
        std::free(track_);
    }

    // The new object is created while the old one still exists, then select() swaps them. Between
    // the two steps a kind can therefore have two live objects, which the handle table's peak
    // reflects.
    void setPen(const PenRecord& pen) override {
        if (pen_ && *pen_ == pen) return;
        pen_ = pen;
        // An invisible pen stays with this stock object, so no create record is written for it.
        uint32_t fresh = U_NULL_PEN;
        if (!pen.none && pen.width <= 1) {
            append(createpen_set(&fresh, handles_,
                                 logpen_set(pen.style, point_set(pen.width, 0), colorRef(pen.color))));
        } else if (!pen.none) {
            // A line wider than a pixel is a geometric pen, the kind whose width players honour; flat
            // ends and mitred joins, as Qt draws the chart's curves.
            PU_EXTLOGPEN logpen = extlogpen_set(
                U_PS_GEOMETRIC | pen.style | U_PS_ENDCAP_FLAT | U_PS_JOIN_MITER,
                static_cast<uint32_t>(pen.width), U_BS_SOLID, colorRef(pen.color), U_HS_SOLIDCLR, 0, nullptr);
            append(extcreatepen_set(&fresh, handles_, nullptr, 0, nullptr, logpen));
            // The create record holds its own copy of the pen description, so this one is released
            // here; the record itself is released by append().
            std::free(logpen);
        }
        select(fresh, penHandle_);
    }

    void setBrush(const BrushRecord& brush) override {
        if (brush_ && *brush_ == brush) return;
        brush_ = brush;
        uint32_t fresh = U_NULL_BRUSH;
        if (!brush.none)
            append(createbrushindirect_set(&fresh, handles_,
                                           logbrush_set(U_BS_SOLID, colorRef(brush.color), U_HS_SOLIDCLR)));
        select(fresh, brushHandle_);
    }

    // Consecutive pieces overlap by one point, so the line has no gap at the joins. With 20000
    // points the pieces start at 0, 7999 and 15998 and hold 8000, 8000 and 4002 points. Exactly
    // 8000 points make one record, because the next start, 7999, has no following point. Fewer
    // than two points write nothing.
    void polyline(const std::vector<QPoint>& points) override {
        for (std::size_t start = 0; start + 1 < points.size(); start += kMaxRecordPoints - 1) {
            const std::size_t n = std::min(kMaxRecordPoints, points.size() - start);
            const std::vector<U_POINT16> p = convert(points, start, n);
            append(U_EMRPOLYLINE16_set(bounds(points, start, n), static_cast<uint32_t>(n), p.data()));
        }
    }

    // Unlike a line, a polygon goes out as one record whatever its length, since cutting it would
    // change the area it encloses. The closing edge is implied by the record.
    void polygon(const std::vector<QPoint>& points, bool winding) override {
        if (points.size() < 3) return;
        setFillMode(winding);
        const std::vector<U_POINT16> p = convert(points, 0, points.size());
        append(
            U_EMRPOLYGON16_set(bounds(points, 0, points.size()), static_cast<uint32_t>(p.size()), p.data()));
    }

    void text(QPoint baseline, const QString& text, const FontRecord& font, QRgb color,
              const std::vector<int>& advances) override {
        if (text.isEmpty()) return;
        setFont(font);
        // textColor_ starts empty, so the first text writes its colour even if that is black.
        if (textColor_ != color) {
            textColor_ = color;
            append(U_EMRSETTEXTCOLOR_set(colorRef(color)));
        }
        // The library wants unsigned 32-bit advances and 16-bit characters; both lists need the
        // same length, because the record has one advance for each character.
        std::vector<uint32_t> dx(advances.begin(), advances.end());
        std::vector<uint16_t> chars(text.utf16(), text.utf16() + text.size());
        // The 2 is the size of one character in bytes, which makes this the UTF-16 form that the
        // wide text record below expects.
        char* body = emrtext_set(pointl_set(baseline.x(), baseline.y()), static_cast<U_NUM_STR>(chars.size()),
                                 2, chars.data(), U_ETO_NONE, kNoBounds, dx.data());
        if (!body) return;
        append(
            U_EMREXTTEXTOUTW_set(kNoBounds, U_GM_COMPATIBLE, 1.0f, 1.0f, reinterpret_cast<PU_EMRTEXT>(body)));
        // The finished record is a separate block that append() has taken over, so only the
        // intermediate text structure remains to be freed.
        std::free(body);
    }

    // The order matters: stock objects are selected first so that none of the objects deleted next
    // is in use, and the end record must be the last one appended. A second call does nothing,
    // which keeps the file from getting two end records.
    void finish() override {
        if (finished_) return;
        finished_ = true;
        // Stock objects back in, then every object of ours deleted, as a player expects.
        for (uint32_t stock :
             {uint32_t(U_BLACK_PEN), uint32_t(U_WHITE_BRUSH), uint32_t(U_DEVICE_DEFAULT_FONT)})
            append(selectobject_set(stock, handles_));
        // A handle of 0 means that a stock object, or nothing yet, was selected for that kind, so
        // there is nothing to delete.
        for (uint32_t* handle : {&penHandle_, &brushHandle_, &fontHandle_})
            if (*handle) append(deleteobject_set(handle, handles_));
        append(U_EMREOF_set(0, nullptr, track_));
        // The header's totals, known only now.
        auto* header = reinterpret_cast<U_EMRHEADER*>(track_->buf);
        // The header pointer is taken after the last append because appending can reallocate the
        // buffer; a pointer obtained earlier could refer to freed memory.
        header->nBytes = static_cast<uint32_t>(track_->used);
        header->nRecords = track_->records;
        // One more than the highest number of handles in use, since entry 0 of an EMF handle table
        // is reserved.
        header->nHandles = static_cast<uint16_t>(handles_->peak + 1);
        header->nPalEntries = track_->PalEntries;
    }

    QByteArray bytes() const override {
        return QByteArray(track_->buf, static_cast<qsizetype>(track_->used));
    }
    int records() const override { return static_cast<int>(track_->records); }

private:
    // Takes ownership of `record`: U_REC_FREE makes the library free it once its bytes are in the
    // buffer, so callers must not touch it afterwards. A null, which a builder returns on failure,
    // is skipped and leaves that record out.
    void append(char* record) {
        if (record) emf_append(reinterpret_cast<U_ENHMETARECORD*>(record), track_, U_REC_FREE);
    }

    // Selects a new object in place of the current one of its kind and deletes the old one (a stock
    // object, with the high bit set, is never deleted).
    void select(uint32_t fresh, uint32_t& current) {
        // The new object goes in before the old one is deleted, because an object should not be
        // deleted while it is selected. `current` keeps only handles of our own: a stock object is
        // stored as 0, so neither this method nor finish() will try to delete it.
        append(selectobject_set(fresh, handles_));
        if (current) append(deleteobject_set(&current, handles_));
        current = (fresh & U_STOCK_OBJECT) ? 0 : fresh;
    }

    void setFont(const FontRecord& font) {
        if (font_ && *font_ == font) return;
        font_ = font;
        // The array has U_LF_FACESIZE zeroed units and at most one fewer is copied in, so the name
        // always ends in a null, even when it is cut.
        std::vector<uint16_t> face(U_LF_FACESIZE, 0);
        const QString family = font.family.left(U_LF_FACESIZE - 1);
        std::copy(family.utf16(), family.utf16() + family.size(), face.begin());
        // A negative height asks for the em height, which FontRecord holds; a positive one would
        // mean the whole line cell and give smaller letters. Escapement and orientation get the
        // same angle so that the letters turn with the baseline.
        const U_LOGFONT logfont =
            logfont_set(-font.height, 0, font.escapement, font.escapement, font.weight, font.italic,
                        font.underline, font.strikeOut, U_DEFAULT_CHARSET, U_OUT_DEFAULT_PRECIS,
                        U_CLIP_DEFAULT_PRECIS, U_DEFAULT_QUALITY, U_DEFAULT_PITCH | U_FF_SWISS, face.data());
        std::vector<uint16_t> none(U_LF_FULLFACESIZE, 0);
        U_LOGFONT_PANOSE full = logfont_panose_set(logfont, face.data(), none.data(), 0, kPanoseNoFit);
        uint32_t fresh = 0;
        append(extcreatefontindirectw_set(&fresh, handles_, nullptr, reinterpret_cast<char*>(&full)));
        select(fresh, fontHandle_);
    }

    // Compares with the mode last written, which starts as winding because the constructor wrote
    // that.
    void setFillMode(bool winding) {
        if (winding_ == winding) return;
        winding_ = winding;
        append(U_EMRSETPOLYFILLMODE_set(winding ? U_WINDING : U_ALTERNATE));
    }

    // Requires start + n to stay within `points`. The clamp is a last guard for the 16-bit fields.
    static std::vector<U_POINT16> convert(const std::vector<QPoint>& points, std::size_t start,
                                          std::size_t n) {
        std::vector<U_POINT16> out(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = point16_set(clamp16(points[start + i].x()), clamp16(points[start + i].y()));
        return out;
    }

    // The inclusive box around n points from `start`, as the record's bounds field needs it. It
    // reads the first point at once, so n must be at least 1; the callers pass two or more.
    static U_RECTL bounds(const std::vector<QPoint>& points, std::size_t start, std::size_t n) {
        int left = points[start].x(), right = left, top = points[start].y(), bottom = top;
        for (std::size_t i = start; i < start + n; ++i) {
            left = std::min(left, points[i].x());
            right = std::max(right, points[i].x());
            top = std::min(top, points[i].y());
            bottom = std::max(bottom, points[i].y());
        }
        return rectl_set(pointl_set(left, top), pointl_set(right, bottom));
    }

    EMFTRACK* track_ = nullptr;
    EMFHANDLES* handles_ = nullptr;
    // Empty until the first set call, so the first pen, brush and font are written even if they
    // equal the default records.
    std::optional<PenRecord> pen_;
    std::optional<BrushRecord> brush_;
    std::optional<FontRecord> font_;
    std::optional<QRgb> textColor_;
    bool winding_ = true;
    // Handles of the objects now selected, 0 where the selection is not an object of our own.
    uint32_t penHandle_ = 0, brushHandle_ = 0, fontHandle_ = 0;
    bool finished_ = false;
};

// WMF: 16-bit records behind a placeable header that gives the picture's size in inches; 8-bit text
// (Latin-1, which holds the "µ" of a current unit).
class WmfWriter final : public RecordWriter {
public:
    // The headers come first and the mapping records next, before anything is drawn. As in the EMF
    // writer, the tracker is set up by hand so that the bytes stay in memory.
    WmfWriter(QSize size, int dpi) {
        track_ = static_cast<WMFTRACK*>(std::calloc(1, sizeof(WMFTRACK)));
        track_->allocated = 1 << 16;
        track_->chunk = 1 << 18;
        track_->buf = static_cast<char*>(std::malloc(track_->allocated));
        wmf_htable_create(128, 128, &handles_);

        const int w = std::max(1, size.width()), h = std::max(1, size.height());
        // The physical size for the placeable header: 960 pixels at 96 dpi are 10 inches.
        U_PAIRF* inches = U_PAIRF_set(static_cast<float>(w) / static_cast<float>(dpi),
                                      static_cast<float>(h) / static_cast<float>(dpi));
        char* header = U_WMRHEADER_set(inches, static_cast<unsigned>(dpi));
        std::free(inches);
        // Goes round append() on purpose: largest_ should measure records only, not the file's
        // headers.
        if (header) wmf_header_append(reinterpret_cast<U_METARECORD*>(header), track_, U_REC_FREE);
        append(U_WMRSETWINDOWORG_set(point16_set(0, 0)));
        // With the anisotropic mapping set next, a player stretches this window of w by h units
        // over whatever area it is given, so one unit stands for one chart pixel at any display
        // size.
        append(U_WMRSETWINDOWEXT_set(point16_set(clamp16(w), clamp16(h))));
        append(U_WMRSETMAPMODE_set(U_MM_ANISOTROPIC));
        append(U_WMRSETBKMODE_set(U_TRANSPARENT));
        append(U_WMRSETTEXTALIGN_set(U_TA_BASELINE | U_TA_LEFT));
        // Has to match the initial winding_, which polygon() compares against.
        append(U_WMRSETPOLYFILLMODE_set(U_WINDING));
    }

    ~WmfWriter() override {
        wmf_htable_free(&handles_);
        std::free(track_->buf);
        std::free(track_);
    }

    void setPen(const PenRecord& pen) override {
        if (pen_ && *pen_ == pen) return;
        pen_ = pen;
        // WMF has no stock objects: an invisible pen is a pen of the null style.
        uint32_t fresh = 0;
        // An invisible pen is still a created object here, so it takes a handle and is deleted
        // like a visible one when it is replaced.
        append(wcreatepenindirect_set(&fresh, handles_,
                                      U_PEN_set(static_cast<uint16_t>(pen.none ? U_PS_NULL : pen.style),
                                                static_cast<uint16_t>(pen.width), colorRef(pen.color))));
        select(fresh, penHandle_);
    }

    void setBrush(const BrushRecord& brush) override {
        if (brush_ && *brush_ == brush) return;
        brush_ = brush;
        uint32_t fresh = 0;
        append(wcreatebrushindirect_set(
            &fresh, handles_,
            U_WLOGBRUSH_set(brush.none ? U_BS_NULL : U_BS_SOLID, colorRef(brush.color), U_HS_SOLIDCLR)));
        select(fresh, brushHandle_);
    }

    void polyline(const std::vector<QPoint>& points) override {
        for (std::size_t start = 0; start + 1 < points.size(); start += kMaxRecordPoints - 1) {
            const std::size_t n = std::min(kMaxRecordPoints, points.size() - start);
            const std::vector<U_POINT16> p = convert(points, start, n);
            // The cast cannot lose anything, since n is at most kMaxRecordPoints, 8000.
            append(U_WMRPOLYLINE_set(static_cast<uint16_t>(n), p.data()));
        }
    }

    void polygon(const std::vector<QPoint>& points, bool winding) override {
        // A longer polygon writes nothing, because it cannot be split into pieces that share end
        // points, as a line can, without changing the filled area.
        if (points.size() < 3 || points.size() > kMaxRecordPoints) return;
        if (winding_ != winding) {
            winding_ = winding;
            append(U_WMRSETPOLYFILLMODE_set(winding ? U_WINDING : U_ALTERNATE));
        }
        const std::vector<U_POINT16> p = convert(points, 0, points.size());
        append(U_WMRPOLYGON_set(static_cast<uint16_t>(p.size()), p.data()));
    }

    void text(QPoint baseline, const QString& text, const FontRecord& font, QRgb color,
              const std::vector<int>& advances) override {
        if (text.isEmpty()) return;
        if (!font_ || !(*font_ == font)) {
            font_ = font;
            // At most 31 bytes, which leaves room for the null in the 32-byte name field of a WMF
            // font.
            QByteArray face = font.family.toLatin1().left(31);
            U_FONT* record =
                U_FONT_set(clamp16(-font.height), 0, clamp16(font.escapement), clamp16(font.escapement),
                           clamp16(font.weight), font.italic, font.underline, font.strikeOut, U_ANSI_CHARSET,
                           U_OUT_DEFAULT_PRECIS, U_CLIP_DEFAULT_PRECIS, U_DEFAULT_QUALITY,
                           U_DEFAULT_PITCH | U_FF_SWISS, face.data());
            uint32_t fresh = 0;
            append(wcreatefontindirect_set(&fresh, handles_, record));
            // The create record has its own copy of the font description, so the description is
            // freed here.
            std::free(record);
            select(fresh, fontHandle_);
        }
        if (textColor_ != color) {
            textColor_ = color;
            append(U_WMRSETTEXTCOLOR_set(colorRef(color)));
        }
        // The record counts bytes, and Latin-1 uses one byte for a character, so the advances
        // computed for the string's characters line up with the bytes.
        QByteArray latin1 = text.toLatin1();
        std::vector<int16_t> dx(advances.size());
        std::transform(advances.begin(), advances.end(), dx.begin(), [](int a) { return clamp16(a); });
        append(U_WMREXTTEXTOUT_set(point16_set(clamp16(baseline.x()), clamp16(baseline.y())),
                                   static_cast<int16_t>(latin1.size()), U_ETO_NONE, latin1.constData(),
                                   dx.data(), kNoBounds16));
    }

    void finish() override {
        if (finished_) return;
        finished_ = true;
        // There are no stock objects to select back in, so the remaining objects are simply
        // deleted.
        for (uint32_t* handle : {&penHandle_, &brushHandle_, &fontHandle_})
            if (*handle) append(wdeleteobject_set(handle, handles_));
        append(U_WMREOF_set());
        // The header's totals, known only now: the file's and the largest record's size in 16-bit
        // words (not aligned, hence the copies) and the most objects alive at once.
        char* header = track_->buf + U_SIZE_WMRPLACEABLE;
        // Taken after the end record, so that record is counted too. The buffer begins with the
        // placeable header, which is why the standard header is found U_SIZE_WMRPLACEABLE bytes
        // in.
        const uint32_t words = static_cast<uint32_t>(track_->used / 2);
        std::memcpy(header + offsetof(U_WMRHEADER, Sizew), &words, 4);
        const uint32_t largest = largest_ / 2;
        std::memcpy(header + offsetof(U_WMRHEADER, maxSize), &largest, 4);
        const uint16_t objects = static_cast<uint16_t>(handles_->peak + 1);
        std::memcpy(header + offsetof(U_WMRHEADER, nObjects), &objects, 2);
    }

    QByteArray bytes() const override {
        return QByteArray(track_->buf, static_cast<qsizetype>(track_->used));
    }
    int records() const override { return static_cast<int>(track_->records); }

private:
    void append(char* record) {
        if (!record) return;
        // Measured before the append, which frees the record. The size is in bytes; finish()
        // halves it to get words.
        largest_ = std::max(largest_, U_wmr_size(reinterpret_cast<U_METARECORD*>(record)));
        wmf_append(reinterpret_cast<U_METARECORD*>(record), track_, U_REC_FREE);
    }

    // Same order as in the EMF writer: select the new object, then delete the old one. There is no
    // stock case here, so `fresh` is stored as it is.
    void select(uint32_t fresh, uint32_t& current) {
        append(wselectobject_set(fresh, handles_));
        if (current) append(wdeleteobject_set(&current, handles_));
        current = fresh;
    }

    static std::vector<U_POINT16> convert(const std::vector<QPoint>& points, std::size_t start,
                                          std::size_t n) {
        std::vector<U_POINT16> out(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = point16_set(clamp16(points[start + i].x()), clamp16(points[start + i].y()));
        return out;
    }

    WMFTRACK* track_ = nullptr;
    WMFHANDLES* handles_ = nullptr;
    std::optional<PenRecord> pen_;
    std::optional<BrushRecord> brush_;
    std::optional<FontRecord> font_;
    std::optional<QRgb> textColor_;
    bool winding_ = true;
    uint32_t penHandle_ = 0, brushHandle_ = 0, fontHandle_ = 0;
    uint32_t largest_ = 0;
    bool finished_ = false;
};

// A colour as the paper shows it: formats without transparency get a translucent colour mixed with
// white.
QRgb onWhite(const QColor& color) {
    // Each channel moves towards 255 as alpha falls, with 127 added to round to nearest. Red at
    // alpha 128 becomes (255, 127, 127): red stays 255, and a channel of 0 gives 255 - (128 * 255
    // + 127) / 255 = 255 - 128 = 127. At alpha 0 the result is white.
    const QRgb c = color.rgba();
    const int a = qAlpha(c);
    if (a == 255) return qRgb(qRed(c), qGreen(c), qBlue(c));
    const auto mix = [a](int v) { return 255 - (a * (255 - v) + 127) / 255; };
    return qRgb(mix(qRed(c)), mix(qGreen(c)), mix(qBlue(c)));
}

// The one colour a brush puts down: its own, or the mean of a gradient's stops.
std::optional<QColor> brushColor(const QBrush& brush) {
    switch (brush.style()) {
        case Qt::NoBrush:
        case Qt::TexturePattern:
            return std::nullopt;
        case Qt::LinearGradientPattern:
        case Qt::RadialGradientPattern:
        case Qt::ConicalGradientPattern: {
            // A plain mean that ignores the stops' positions: an opaque black and an opaque white
            // stop give a mid grey wherever they lie. Alpha is averaged too, so a gradient that
            // fades out gives a translucent colour, which onWhite() then lightens.
            const QGradientStops stops = brush.gradient()->stops();
            if (stops.isEmpty()) return std::nullopt;
            double r = 0, g = 0, b = 0, a = 0;
            for (const QGradientStop& s : stops) {
                r += s.second.redF();
                g += s.second.greenF();
                b += s.second.blueF();
                a += s.second.alphaF();
            }
            const double n = static_cast<double>(stops.size());
            return QColor::fromRgbF(static_cast<float>(r / n), static_cast<float>(g / n),
                                    static_cast<float>(b / n), static_cast<float>(a / n));
        }
        // Hatched and dense patterns end here as well and are filled evenly in their colour.
        default:
            return brush.color();
    }
}

// Liang-Barsky: the part of the segment a-b inside `clip`, or nothing.
std::optional<std::pair<QPointF, QPointF>> clipSegment(QPointF a, QPointF b, const QRectF& clip) {
    // The segment is a + t * (b - a), and [t0, t1] is the part still inside. Sides being entered
    // (p < 0) raise t0, sides being left (p > 0) lower t1. With a clip of 0 to 100 both ways,
    // (-50, 50) to (150, 50) gives t0 = 50 / 200 = 0.25 and t1 = 150 / 200 = 0.75, so the result
    // runs from (0, 50) to (100, 50).
    double t0 = 0.0, t1 = 1.0;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - clip.left(), clip.right() - a.x(), a.y() - clip.top(),
                         clip.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this side, so it is either wholly outside it or not limited
        // by it; dividing by zero is avoided too.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return std::nullopt;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0) {
            // Entering one side only after leaving another means the segment misses the rectangle.
            // Testing before the update keeps t0 <= t1 throughout.
            if (t > t1) return std::nullopt;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return std::nullopt;
            t1 = std::min(t1, t);
        }
    }
    return std::pair{QPointF(a.x() + t0 * dx, a.y() + t0 * dy), QPointF(a.x() + t1 * dx, a.y() + t1 * dy)};
}

// Sutherland-Hodgman: a polygon cut to a rectangle, edge by edge.
QPolygonF clipPolygon(const QPolygonF& polygon, const QRectF& clip) {
    // Each pass cuts against one side and hands its output to the next. Cutting the square (0,0)
    // (10,0) (10,10) (0,10) at a right side of 5 keeps the two left corners and adds (5,0) and
    // (5,10) where the edges cross. A polygon entirely outside becomes empty and ends the loop
    // early.
    QPolygonF out = polygon;
    for (int edge = 0; edge < 4 && !out.isEmpty(); ++edge) {
        const auto inside = [&](QPointF p) {
            switch (edge) {
                case 0:
                    return p.x() >= clip.left();
                case 1:
                    return p.x() <= clip.right();
                case 2:
                    return p.y() >= clip.top();
                default:
                    return p.y() <= clip.bottom();
            }
        };
        // Called only when one end is inside and the other is not, so the two coordinates differ
        // and the divisor is not zero.
        const auto cross = [&](QPointF a, QPointF b) {
            double t = 0.0;
            switch (edge) {
                case 0:
                    t = (clip.left() - a.x()) / (b.x() - a.x());
                    break;
                case 1:
                    t = (clip.right() - a.x()) / (b.x() - a.x());
                    break;
                case 2:
                    t = (clip.top() - a.y()) / (b.y() - a.y());
                    break;
                default:
                    t = (clip.bottom() - a.y()) / (b.y() - a.y());
                    break;
            }
            return a + t * (b - a);
        };
        const QPolygonF in = out;
        out.clear();
        for (qsizetype i = 0; i < in.size(); ++i) {
            // The point before the first is the last, so the closing edge is cut like the others,
            // whether or not the polygon repeats its first point.
            const QPointF cur = in[i], prev = in[(i + in.size() - 1) % in.size()];
            if (inside(cur)) {
                if (!inside(prev)) out << cross(prev, cur);
                out << cur;
            } else if (inside(prev)) {
                out << cross(prev, cur);
            }
        }
    }
    return out;
}

// The limit of 32000 lies within a signed 16-bit coordinate, so clamp16() in the writers has
// nothing left to cut from these points. It also keeps lround() in the range of int. Halves go
// away from zero: 2.5 gives 3 and -2.5 gives -3.
QPoint rounded(QPointF p) {
    const auto r = [](double v) { return static_cast<int>(std::lround(std::clamp(v, -32000.0, 32000.0))); };
    return QPoint(r(p.x()), r(p.y()));
}

}  // namespace

// The engine: turns the painter's state and primitives into device coordinates, clips them, and hands
// them to the writer of the device's format. It claims every feature so that the painter passes text
// as text and transforms unapplied, and applies the transform itself.
class MetafilePaintEngine final : public QPaintEngine {
public:
    // No writer exists until begin(), which is why bytes() and records() check for one.
    MetafilePaintEngine(MetafileFormat format, QSize size, int dpi)
        : QPaintEngine(QPaintEngine::AllFeatures), format_(format), size_(size), dpi_(dpi) {}

    // Each painting session starts a new file and discards the previous writer with its bytes. The
    // stored state is reset as well, so nothing carries over from an earlier painter.
    bool begin(QPaintDevice* device) override {
        device_ = device;
        if (format_ == MetafileFormat::Emf)
            writer_ = std::make_unique<EmfWriter>(size_, dpi_);
        else
            writer_ = std::make_unique<WmfWriter>(size_, dpi_);
        transform_ = QTransform();
        pen_ = QPen();
        brush_ = QBrush();
        clipDirty_ = true;
        return true;
    }

    // The writer is finished but kept, so that the bytes can be fetched after the painter is gone.
    bool end() override {
        if (writer_) writer_->finish();
        return true;
    }

    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState& state) override {
        const DirtyFlags flags = state.state();
        if (flags & DirtyPen) pen_ = state.pen();
        if (flags & DirtyBrush) brush_ = state.brush();
        // The clip rectangle is cached in device coordinates through the transform, so it goes
        // stale when the transform changes, even if the clip itself did not.
        if (flags & DirtyTransform) {
            transform_ = state.transform();
            clipDirty_ = true;
        }
        if (flags & (DirtyClipRegion | DirtyClipPath | DirtyClipEnabled)) clipDirty_ = true;
    }

    // Images and pixmaps leave no records in the metafile.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}

    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        QPolygonF polygon(count);
        for (int i = 0; i < count; ++i) polygon[i] = transform_.map(points[i]);
        if (mode == PolylineMode) {
            stroke(polygon, false);
            return;
        }
        // The fill goes first so that the outline lies on top. Convex polygons use the even-odd
        // rule here, which for them covers the same area as the winding rule.
        fill(polygon, mode == WindingMode);
        stroke(polygon, true);
    }

    void drawLines(const QLineF* lines, int count) override {
        for (int i = 0; i < count; ++i)
            stroke(QPolygonF{transform_.map(lines[i].p1()), transform_.map(lines[i].p2())}, false);
    }

    void drawRects(const QRectF* rects, int count) override {
        for (int i = 0; i < count; ++i) {
            // Mapped as a polygon rather than a rectangle, so a rotated or sheared rectangle keeps
            // its shape.
            const QPolygonF polygon = transform_.map(QPolygonF(rects[i]));
            fill(polygon, true);
            stroke(polygon, true);
        }
    }

    void drawPath(const QPainterPath& path) override {
        // Fill and outline use different flattenings: toFillPolygons() joins subpaths that
        // overlap, so that holes come out right, while toSubpathPolygons() keeps each subpath
        // apart for its own line. The checks spare the flattening when nothing would be painted.
        if (brushRecord() && !path.isEmpty())
            for (const QPolygonF& p : path.toFillPolygons(transform_))
                fill(p, path.fillRule() == Qt::WindingFill);
        if (penRecord())
            for (const QPolygonF& p : path.toSubpathPolygons(transform_))
                stroke(p, p.size() > 2 && p.isClosed());
    }

    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        const QString text = item.text();
        if (text.isEmpty() || pen_.style() == Qt::NoPen) return;
        const QFont font = item.font();
        // The square root of the area factor gives one scale for the font: doubling both axes has
        // determinant 4 and scale 2. Rotation leaves it unchanged, and fabs() covers mirrored
        // transforms.
        const double scale = std::sqrt(std::fabs(transform_.determinant()));
        // Qt's y axis points down, so its angles run clockwise, while the records count
        // counter-clockwise in tenths of a degree. A label turned by -90 degrees has angle -90 and
        // gets escapement 900, reading upwards.
        const double angle = std::atan2(transform_.m12(), transform_.m11()) * 180.0 / M_PI;
        FontRecord wanted;
        // The family actually found on this system rather than the one asked for, so that the name
        // agrees with the font being measured.
        wanted.family = QFontInfo(font).family();
        // pixelSize() is -1 for a font set in points, which then goes through the resolution: 9
        // points at 96 dpi are 12 pixels.
        const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * dpi_ / 72.0;
        wanted.height = std::max(1, static_cast<int>(std::lround(pixels * scale)));
        wanted.escapement = static_cast<int>(std::lround(-angle * 10.0));
        wanted.weight = font.weight();
        wanted.italic = font.italic();
        wanted.underline = font.underline();
        wanted.strikeOut = font.strikeOut();
        // Advances along the baseline as Qt lays the text out, rounded from their running sum so that
        // the rounding does not add up over a long label.
        const QFontMetricsF metrics(font, device_);
        std::vector<int> advances(static_cast<std::size_t>(text.size()));
        double sum = 0.0;
        long placed = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Characters 6.4 pixels wide have running sums 6.4, 12.8, 19.2 and 25.6, rounded to 6,
            // 13, 19 and 26, so the advances are 6, 7, 6 and 7. Rounding each alone would give
            // four times 6 and end two pixels short.
            sum += metrics.horizontalAdvance(text.at(i)) * scale;
            const long next = std::lround(sum);
            advances[static_cast<std::size_t>(i)] = static_cast<int>(next - placed);
            placed = next;
        }
        writer_->text(rounded(transform_.map(p)), text, wanted, onWhite(pen_.color()), advances);
    }

    MetafileFormat format() const { return format_; }
    QByteArray bytes() const { return writer_ ? writer_->bytes() : QByteArray(); }
    int records() const { return writer_ ? writer_->records() : 0; }

private:
    // Returns nothing when the pen would leave no mark, which makes stroke() return before it
    // writes a record.
    std::optional<PenRecord> penRecord() const {
        if (pen_.style() == Qt::NoPen || pen_.brush().style() == Qt::NoBrush || pen_.color().alpha() == 0)
            return std::nullopt;
        PenRecord wanted;
        wanted.none = false;
        wanted.color = onWhite(pen_.color());
        // A cosmetic pen keeps its width under any transform; others grow with the same scale as
        // text, so a pen of 1.5 under a scale of 2 gives 3. Thinner results, including width 0,
        // become one pixel.
        const double width = pen_.isCosmetic()
                                 ? pen_.widthF()
                                 : pen_.widthF() * std::sqrt(std::fabs(transform_.determinant()));
        wanted.width = std::max(1, static_cast<int>(std::lround(width)));
        switch (pen_.style()) {
            case Qt::DashLine:
            // The records offer only fixed dash styles, so a custom pattern comes out as the
            // ordinary dash.
            case Qt::CustomDashLine:
                wanted.style = U_PS_DASH;
                break;
            case Qt::DotLine:
                wanted.style = U_PS_DOT;
                break;
            case Qt::DashDotLine:
                wanted.style = U_PS_DASHDOT;
                break;
            case Qt::DashDotDotLine:
                wanted.style = U_PS_DASHDOTDOT;
                break;
            default:
                wanted.style = U_PS_SOLID;
                break;
        }
        return wanted;
    }

    std::optional<BrushRecord> brushRecord() const {
        const std::optional<QColor> color = brushColor(brush_);
        if (!color || color->alpha() == 0) return std::nullopt;
        return BrushRecord{false, onWhite(*color)};
    }

    // Worked out on first use after a change, since many state updates arrive without any drawing
    // between them. An empty result means that no clipping is on. The reference is to the cached
    // member and stays valid while stroke() or fill() runs.
    const std::optional<QRectF>& clip() {
        if (clipDirty_) {
            clipDirty_ = false;
            clip_.reset();
            // Clipping uses the bounding rectangle of the clip, taken to device coordinates, where
            // the polygons already are.
            if (painter() && painter()->hasClipping())
                clip_ = painter()->combinedTransform().mapRect(painter()->clipBoundingRect());
        }
        return clip_;
    }

    void stroke(const QPolygonF& polygon, bool closed) {
        const std::optional<PenRecord> pen = penRecord();
        if (!pen || polygon.size() < 2) return;
        QPolygonF line = polygon;
        // The outline needs its closing edge as a real segment; a polygon that already repeats its
        // first point must not get it twice.
        if (closed && line.first() != line.last()) line << line.first();
        writer_->setPen(*pen);
        // Points of the connected stretch now being built. Gaps in the data and cuts by the clip
        // end a run, so one polygon can become several polylines.
        std::vector<QPoint> run;
        const auto flush = [&] {
            // A run that shrank to a single pixel has no segment to write and is dropped.
            if (run.size() >= 2) writer_->polyline(run);
            run.clear();
        };
        const auto add = [&](QPointF p) {
            const QPoint q = rounded(p);
            // Neighbours that round to the same pixel are stored once, which shortens dense curves
            // considerably.
            if (run.empty() || run.back() != q) run.push_back(q);
        };
        const std::optional<QRectF>& area = clip();
        for (qsizetype i = 0; i + 1 < line.size(); ++i) {
            const QPointF a = line[i], b = line[i + 1];
            // A non-finite coordinate marks a gap. Both segments that touch it are skipped, and
            // the line resumes with the next finite pair. The test also keeps NaN away from
            // rounded(), where lround() would have no defined result.
            if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) ||
                !std::isfinite(b.y())) {
                flush();
                continue;
            }
            if (!area) {
                // Within a run, `a` was already added as the end of the previous segment.
                if (run.empty()) add(a);
                add(b);
                continue;
            }
            const auto piece = clipSegment(a, b, *area);
            if (!piece) {
                flush();
                continue;
            }
            // If the visible part does not start on the pixel where the run stopped, joining them
            // would draw a line that is not in the data.
            if (!run.empty() && run.back() != rounded(piece->first)) flush();
            add(piece->first);
            add(piece->second);
            // An end that was cut short means the line left the clip here. Ending the run keeps a
            // later re-entry from being joined straight to this point.
            if (piece->second != b) flush();
        }
        flush();
    }

    void fill(const QPolygonF& polygon, bool winding) {
        const std::optional<BrushRecord> brush = brushRecord();
        // Below three points there is no area to fill.
        if (!brush || polygon.size() < 3) return;
        const std::optional<QRectF>& area = clip();
        const QPolygonF cut = area ? clipPolygon(polygon, *area) : polygon;
        std::vector<QPoint> points;
        points.reserve(static_cast<std::size_t>(cut.size()));
        for (const QPointF& p : cut) {
            const QPoint q = rounded(p);
            // The same thinning as in stroke(); shapes that collapse to fewer than three distinct
            // steps are dropped below.
            if (points.empty() || points.back() != q) points.push_back(q);
        }
        if (points.size() < 3) return;
        // A polygon record also draws an outline with the selected pen, so the empty pen goes in
        // first; the caller strokes the visible outline separately.
        writer_->setPen(PenRecord{});
        writer_->setBrush(*brush);
        writer_->polygon(points, winding);
    }

    MetafileFormat format_;
    QSize size_;
    int dpi_;
    QPaintDevice* device_ = nullptr;
    std::unique_ptr<RecordWriter> writer_;
    QTransform transform_;
    QPen pen_;
    QBrush brush_;
    bool clipDirty_ = true;
    std::optional<QRectF> clip_;
};

// The size is raised to at least 1 by 1 and a resolution of zero or less becomes 96, so later
// divisions by it are sound. The engine is built from the corrected members, so they must be
// declared before engine_, because members are initialised in declaration order.
MetafileDevice::MetafileDevice(MetafileFormat format, QSize size, int dotsPerInch)
    : format_(format),
      size_(size.expandedTo(QSize(1, 1))),
      dotsPerInch_(dotsPerInch > 0 ? dotsPerInch : 96),
      engine_(std::make_unique<MetafilePaintEngine>(format, size_, dotsPerInch_)) {}

MetafileDevice::~MetafileDevice() = default;

QPaintEngine* MetafileDevice::paintEngine() const { return engine_.get(); }

// Empty before the first painting session. Header totals are filled in when the painter ends, so
// fetch the bytes after that.
QByteArray MetafileDevice::bytes() const { return engine_->bytes(); }

int MetafileDevice::recordCount() const { return engine_->records(); }

// QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure at
// any step leaves an existing file as it was. `error` may be null; on success it is left
// untouched.
bool MetafileDevice::save(const QString& path, QString* error) const {
    const QByteArray data = bytes();
    QSaveFile file(path);
    if (data.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size() ||
        !file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2")
                         .arg(QFileInfo(path).fileName(),
                              data.isEmpty() ? QStringLiteral("nothing was drawn") : file.errorString());
        return false;
    }
    return true;
}

int MetafileDevice::metric(PaintDeviceMetric metric) const {
    switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            // 800 pixels at 96 dpi are 800 * 25.4 / 96 = 211.67, reported as 212 mm.
            return static_cast<int>(std::lround(size_.width() * 25.4 / dotsPerInch_));
        case PdmHeightMM:
            return static_cast<int>(std::lround(size_.height() * 25.4 / dotsPerInch_));
        case PdmNumColors:
            return 1 << 24;
        case PdmDepth:
            return 24;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            // Logical and physical resolution are the same, so point sizes turn into pixels
            // exactly as drawTextItem() computes them.
            return dotsPerInch_;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt expects the ratio here as a fixed-point integer, so a ratio of 1 is the scale
            // factor itself.
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return 0;
    }
}

}  // namespace halvex

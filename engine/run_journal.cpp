/*
 * Keeps a run on disk as a chain of checksummed records, so that whatever was written before a
 * crash can be read back. open creates and locks a fresh file and writes the magic and the header;
 * append, note and finish then add records through writeRecord, whose first failure blocks further
 * records until the journal is opened anew or forgotten. readJournal walks the same layout and
 * keeps what precedes the first damage. The file lock held during a run is what pendingJournals
 * and JournalClaim test to tell an abandoned journal from a live one.
 */
#include "engine/run_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

namespace halvex {

namespace {

constexpr char kMagic[] = "HALVEXJ1";
// Leaves out the terminating zero of the nine-byte array, which is not part of the file.
constexpr std::size_t kMagicSize = 8;
// A record larger than this is no record of ours: a damaged length.
constexpr std::uint32_t kMaxRecord = 1u << 30;

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Callers name T explicitly because it fixes the width of the field on disk. Changing one there
// changes the format and needs the same change in readJournal.
template <typename T>
void put(QByteArray& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // little-endian machines only (x86-64, arm64)
    out.append(bytes, sizeof(T));
}

template <typename T>
bool get(const char*& p, const char* end, T& value) {
    // Compares the bytes left instead of moving p first, so a short input leaves both p and value
    // untouched.
    if (end - p < static_cast<std::ptrdiff_t>(sizeof(T))) return false;
    std::memcpy(&value, p, sizeof(T));
    p += sizeof(T);
    return true;
}

template <typename Array>
std::string joined(const Array& values) {
    std::ostringstream out;
    // The unary plus promotes byte-sized elements to int; without it they would be written as
    // characters, not digits.
    for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << +values[i];
    return out.str();
}

// Needs N numbers with single commas between them. On failure the elements before the bad one are
// already stored, so out must not be used.
template <typename T, std::size_t N>
bool split(const std::string& text, std::array<T, N>& out) {
    std::istringstream in(text);
    for (std::size_t i = 0; i < N; ++i) {
        long long v = 0;
        if (!(in >> v)) return false;
        out[i] = static_cast<T>(v);
        if (i + 1 < N && in.get() != ',') return false;
    }
    return true;
}

// The settings are key=value lines closed by an empty line, followed by the chart bytes unchanged.
// Each key must be spelled as in readHeader, which rejects the header if one it asks for is
// missing.
QByteArray headerPayload(const JournalHeader& h) {
    const SweepGeometry& g = h.geometry;
    const SamplingOptions& s = h.sampling;
    std::ostringstream text;
    text << "technique=" << h.technique << "\nmodel=" << h.model << "\nstarted=" << h.startedMs
         << "\nfilterDepth=" << h.filterDepth << "\nseriesPerSegment=" << +h.seriesPerSegment
         << "\nchannelSeries=" << joined(h.channelSeries) << "\nadInterval=" << s.adInterval
         << "\ntimes=" << s.times << "\ntimes1=" << s.times1 << "\ntimes2=" << s.times2
         << "\nvdata1=" << s.vdata1 << "\nvdata2=" << s.vdata2 << "\nrefine=" << (s.refine ? 1 : 0)
         << "\npacingMode=" << +s.pacingMode << "\nsegPoints=" << joined(g.segPoints)
         << "\nsegStart=" << joined(g.segStart) << "\nsegStepA=" << joined(g.segStepA)
         << "\nsegStepB=" << joined(g.segStepB) << "\nsegments=" << g.segments
         << "\ncodesPerMV=" << g.codesPerMV << "\ngeometryTimes=" << g.times << "\n\n";
    QByteArray out = QByteArray::fromStdString(text.str());
    out += h.chart;
    return out;
}

bool readHeader(const QByteArray& payload, JournalHeader& h) {
    // The first empty line ends the settings. The chart may contain empty lines itself, since only
    // the first one counts.
    const qsizetype blank = payload.indexOf("\n\n");
    if (blank < 0) return false;
    std::map<std::string, std::string> values;
    for (const QByteArray& line : payload.left(blank).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // A line without a key or an equals sign is dropped, and of two lines with the same key
        // the later one wins. Keys that readHeader does not ask for do no harm.
        if (eq > 0) values[line.left(eq).toStdString()] = line.mid(eq + 1).toStdString();
    }
    const auto integer = [&](const char* key, auto& out) {
        const auto it = values.find(key);
        if (it == values.end()) return false;
        // stoll throws on text that is no number or does not fit a long long, and the catch turns
        // that into a plain failure. The check of used refuses trailing characters, as in "12x".
        try {
            std::size_t used = 0;
            const long long v = std::stoll(it->second, &used);
            if (used != it->second.size()) return false;
            out = static_cast<std::remove_reference_t<decltype(out)>>(v);
        } catch (...) {
            return false;
        }
        return true;
    };
    const auto list = [&](const char* key, auto& out) {
        const auto it = values.find(key);
        return it != values.end() && split(it->second, out);
    };
    SweepGeometry& g = h.geometry;
    SamplingOptions& s = h.sampling;
    int refine = 0, pacing = 1, perSegment = 1;
    const bool ok =
        integer("technique", h.technique) && integer("model", h.model) && integer("started", h.startedMs) &&
        integer("filterDepth", h.filterDepth) && integer("seriesPerSegment", perSegment) &&
        list("channelSeries", h.channelSeries) && integer("adInterval", s.adInterval) &&
        integer("times", s.times) && integer("times1", s.times1) && integer("times2", s.times2) &&
        integer("vdata1", s.vdata1) && integer("vdata2", s.vdata2) && integer("refine", refine) &&
        integer("pacingMode", pacing) && list("segPoints", g.segPoints) && list("segStart", g.segStart) &&
        list("segStepA", g.segStepA) && list("segStepB", g.segStepB) && integer("segments", g.segments) &&
        integer("codesPerMV", g.codesPerMV) && integer("geometryTimes", g.times);
    // Tested while still an int: narrowed to uint8_t first, 256 would become 0 and pass.
    if (!ok || perSegment < 0 || perSegment > 8) return false;
    s.refine = refine != 0;
    s.pacingMode = static_cast<std::uint8_t>(pacing);
    h.seriesPerSegment = static_cast<std::uint8_t>(perSegment);
    h.chart = payload.mid(blank + 2);
    return true;
}

}  // namespace

// The common reflected CRC-32, a byte at a time from a table built on the first call. The
// inversion on entry undoes the one on return, so passing an earlier result as crc continues the
// sum over the next piece of data.
std::uint32_t crc32(const char* data, std::size_t size, std::uint32_t crc) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Closing also gives up the lock. The file stays, so a journal dropped without remove shows up in
// pendingJournals.
RunJournal::~RunJournal() {
    if (fd_ >= 0) ::close(fd_);
}

bool RunJournal::open(const QString& folder, const JournalHeader& header, QString* error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    error_.clear();
    // With the counts at zero, the first append stores each series from its first entry.
    written_.fill(0);
    if (!QDir().mkpath(folder)) {
        error_ = QStringLiteral("Cannot make the folder %1 for the run journal").arg(folder);
        if (error) *error = error_;
        return false;
    }
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(header.startedMs).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString base = QDir(folder).filePath(QStringLiteral("run-%1-%2").arg(stamp).arg(::getpid()));
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        path_ = base + (attempt ? QStringLiteral("-%1").arg(attempt) : QString()) +
                QString::fromLatin1(kJournalSuffix);
        // O_EXCL refuses a name that exists, so an older journal is never overwritten. Only that
        // refusal leads to another try, with -1, -2 and so on up to -99 before the suffix; any
        // other error ends the loop, and path_ keeps the name the message reports.
        fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    // Marks the journal as in use for as long as the descriptor is open. The kernel drops the lock
    // when the process dies, however it dies, and from then on the file counts as pending.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);
    if (fd_ < 0) {
        error_ = QStringLiteral("Cannot write the run journal %1: %2").arg(path_, reason(errno));
        if (error) *error = error_;
        return false;
    }
    QByteArray start(kMagic, kMagicSize);
    bool ok = true;
    for (qsizetype done = 0; ok && done < start.size();) {
        const ssize_t n =
            ::write(fd_, start.constData() + done, static_cast<std::size_t>(start.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    if (!ok) error_ = QStringLiteral("Cannot write the run journal %1: %2").arg(path_, reason(errno));
    ok = ok && writeRecord('H', headerPayload(header));
    // The sync interval counts from the start of the run, so the first sync comes with the first
    // append at least syncIntervalMs after it.
    lastSyncMs_ = header.startedMs;
    if (!ok) {
        // A journal without its header could never be read back: it goes rather than be offered.
        ::close(fd_);
        fd_ = -1;
        QFile::remove(path_);
        if (error) *error = error_;
    }
    return ok;
}

// A record is the payload length (4 bytes), the type (1), the payload and a checksum (4), hence
// the 9 extra bytes reserved. A note of 5 characters has a payload of 13 with its time and takes
// 22 bytes in the file.
bool RunJournal::writeRecord(char type, const QByteArray& payload) {
    // After a failed write the file may end in half a record. The reader stops there, so anything
    // added behind it would be lost; the first error therefore blocks all later records.
    if (fd_ < 0 || !error_.isEmpty()) return false;
    QByteArray record;
    record.reserve(payload.size() + 9);
    put<std::uint32_t>(record, static_cast<std::uint32_t>(payload.size()));
    record.append(type);
    record.append(payload);
    // Starts behind the length field and covers the type and the payload, which is why the size is
    // one more than the payload's. readJournal must sum the same bytes.
    put<std::uint32_t>(record, crc32(record.constData() + 4, static_cast<std::size_t>(payload.size()) + 1));
    // One write per record where the kernel takes it whole; a short write goes on where it stopped.
    for (qsizetype done = 0; done < record.size();) {
        const char* from = record.constData() + done;
        const auto size = static_cast<std::size_t>(record.size() - done);
        const ssize_t n = write ? static_cast<ssize_t>(write(fd_, from, size)) : ::write(fd_, from, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so it is reported as a full disk; going on would
        // loop forever.
        if (n <= 0) {
            error_ = QStringLiteral("Cannot write the run journal %1: %2")
                         .arg(path_, reason(n < 0 ? errno : ENOSPC));
            return false;
        }
        done += n;
    }
    return true;
}

bool RunJournal::append(const Acquisition& a, std::int64_t wallMs) {
    if (fd_ < 0) return false;
    // One record a tick, with every store's new entries: a kill leaves whole ticks or nothing of one.
    QByteArray payload;
    put<std::int64_t>(payload, wallMs);
    put<std::uint8_t>(payload, 0);  // the number of parts, set below
    std::uint8_t parts = 0;
    // The new sizes are kept apart from written_ and take its place only after the record was
    // written, so written_ never counts entries that failed to reach the file.
    std::array<std::size_t, 16> sizes{};
    for (std::size_t store = 0; store < written_.size(); ++store) {
        // Stores 0 to 7 are the currents and 8 to 15 the potentials. readJournal splits the
        // numbers at the same place.
        const RawSeries& s =
            store < 8 ? a.currents(static_cast<int>(store)) : a.potentials(static_cast<int>(store - 8));
        const std::size_t from = written_[store], to = s.size();
        sizes[store] = to;
        if (to <= from) continue;
        const std::size_t count = to - from;
        // 13 bytes of part header (store 1, first index 8, count 4) and 16 for each pair of
        // doubles. A store that grew from 100 to 102 entries adds a part with from 100 and count
        // 2, 45 bytes in all.
        payload.reserve(payload.size() + static_cast<qsizetype>(13 + count * 16));
        put<std::uint8_t>(payload, static_cast<std::uint8_t>(store));
        put<std::uint64_t>(payload, from);
        put<std::uint32_t>(payload, static_cast<std::uint32_t>(count));
        for (std::size_t j = from; j < to; ++j) {
            // A missing time is written as 0, because the reader expects a full pair for every
            // counted entry.
            put<double>(payload, j < s.time.size() ? s.time[j] : 0.0);
            put<double>(payload, s.value[j]);
        }
        ++parts;
    }
    if (parts) {
        // Byte 8 follows the 8-byte time and is the count put in as 0 above. A tick without new
        // entries writes no record, but can still trigger the sync below.
        payload[8] = static_cast<char>(parts);
        if (!writeRecord('S', payload)) return false;
        written_ = sizes;
    }
    if (wallMs - lastSyncMs_ >= syncIntervalMs) {
        lastSyncMs_ = wallMs;
        const int rc = sync ? sync(fd_) : ::fdatasync(fd_);
        // These three errors are what a file system that cannot sync a file reports. They do not
        // stop the run; any other one, such as an I/O error, does.
        if (rc != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) {
            error_ = QStringLiteral("Cannot sync the run journal %1: %2").arg(path_, reason(errno));
            return false;
        }
        // Writes into a file that was removed (its folder cleared away) go through and reach nothing
        // that a recovery would find: the name must still be this file.
        struct stat byName {};
        struct stat byHandle {};
        // Device and inode together identify a file, so a new file under the old name is noticed
        // as well as a missing one. Being tied to the sync, the check costs two calls per
        // interval, not per tick.
        if (::stat(QFile::encodeName(path_).constData(), &byName) != 0 || ::fstat(fd_, &byHandle) != 0 ||
            byName.st_dev != byHandle.st_dev || byName.st_ino != byHandle.st_ino) {
            error_ = QStringLiteral("The run journal %1 was removed during the run").arg(path_);
            return false;
        }
    }
    return true;
}

// The text runs to the end of the record and needs no length of its own. Nothing is synced here;
// the line is covered by the next sync in append or finish.
bool RunJournal::note(const std::string& line, std::int64_t wallMs) {
    if (fd_ < 0) return false;
    QByteArray payload;
    put<std::int64_t>(payload, wallMs);
    payload.append(line.data(), static_cast<qsizetype>(line.size()));
    return writeRecord('N', payload);
}

// Closes the file and gives up the lock even when the end record or its sync fails, so nothing can
// be added after this call. path_ is kept, which lets remove still delete the finished journal.
bool RunJournal::finish(const std::string& end, std::int64_t wallMs) {
    if (fd_ < 0) return false;
    QByteArray payload;
    put<std::int64_t>(payload, wallMs);
    payload.append(end.data(), static_cast<qsizetype>(end.size()));
    bool ok = writeRecord('E', payload);
    if (ok && (sync ? sync(fd_) : ::fdatasync(fd_)) != 0 && errno != EINVAL && errno != ENOTSUP &&
        errno != EROFS) {
        error_ = QStringLiteral("Cannot sync the run journal %1: %2").arg(path_, reason(errno));
        ok = false;
    }
    ::close(fd_);
    fd_ = -1;
    return ok;
}

void RunJournal::remove() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // An empty path_ means there is nothing to delete: remove was called already, or forget gave
    // the file up.
    if (!path_.isEmpty()) QFile::remove(path_);
    path_.clear();
}

// Unlike remove, this leaves the file on disk and only drops the object's hold on it. Afterwards
// remove can no longer delete it.
void RunJournal::forget() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    error_.clear();
    written_.fill(0);
}

// Returns an empty string when the folder can take a journal, otherwise the message to show.
QString journalFolderProblem(const QString& folder) {
    if (!QDir().mkpath(folder))
        return QStringLiteral("Cannot make the folder %1 for the run journal").arg(folder);
    // A trial file of about a journal's header and first second of samples, written and synced as the
    // journal would be. Its name is no journal's, so no recovery ever takes it.
    const QString trial = QDir(folder).filePath(
        QStringLiteral(".trial-%1-%2").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch()));
    const QByteArray name = QFile::encodeName(trial);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return QStringLiteral("Cannot write a run journal in %1: %2").arg(folder, reason(errno));
    // Creating a file can succeed on a full disk, where only its data fails, so real bytes are
    // written as well.
    const std::vector<char> block(16 * 1024, 0);
    int error = 0;
    for (std::size_t done = 0; done < block.size() && !error;) {
        const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : ENOSPC;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // Accepts the same three errors as append, so a folder that merely cannot sync is not refused.
    // The error is kept in a variable because the close and unlink that follow may change errno.
    if (!error && ::fdatasync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS)
        error = errno;
    ::close(fd);
    ::unlink(name.constData());
    return error ? QStringLiteral("Cannot write a run journal in %1: %2").arg(folder, reason(error))
                 : QString();
}

// Gives nothing only when the file cannot be opened, does not start with the magic or has no
// readable header. Damage further on sets torn and ends the reading, and the records before it are
// still returned.
std::optional<JournalContents> readJournal(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read the run journal %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() < static_cast<qsizetype>(kMagicSize) ||
        std::memcmp(bytes.constData(), kMagic, kMagicSize) != 0) {
        if (error) *error = QStringLiteral("%1 is not a run journal").arg(path);
        return std::nullopt;
    }
    JournalContents out;
    bool header = false;
    const char* p = bytes.constData() + kMagicSize;
    const char* const end = bytes.constData() + bytes.size();
    while (p < end) {
        // q looks ahead while p stays at the start of the record; p moves on only once the
        // checksum has matched.
        const char* q = p;
        std::uint32_t length = 0;
        // The 5 are the type byte and the checksum. A length that passes here lies within the
        // data, so the reads below stay inside it; a record cut off by a crash fails here.
        if (!get(q, end, length) || length > kMaxRecord ||
            end - q < static_cast<std::ptrdiff_t>(length) + 5) {
            out.torn = true;
            break;
        }
        std::uint32_t stored = 0;
        const char* crcAt = q + 1 + length;
        get(crcAt, end, stored);
        if (crc32(q, length + 1) != stored) {
            out.torn = true;
            break;
        }
        const char type = *q++;
        const char* body = q;
        const char* bodyEnd = q + length;
        // Set before the body is parsed, so a record of an unknown type is stepped over by its
        // length.
        p = bodyEnd + 4;
        if (type == 'H') {
            header = readHeader(QByteArray(body, length), out.header);
            if (!header) break;
        } else if (type == 'S' && header) {
            std::int64_t ms = 0;
            std::uint8_t parts = 0;
            bool ok = get(body, bodyEnd, ms) && get(body, bodyEnd, parts);
            for (std::uint8_t k = 0; ok && k < parts; ++k) {
                std::uint8_t store = 0;
                std::uint64_t from = 0;
                std::uint32_t count = 0;
                // The count is compared with the bytes left before any memory is reserved, so a
                // damaged count cannot ask for a huge allocation. It also means the reads of the
                // pairs below cannot run short.
                ok = get(body, bodyEnd, store) && get(body, bodyEnd, from) && get(body, bodyEnd, count) &&
                     store < 16 && bodyEnd - body >= static_cast<std::ptrdiff_t>(count) * 16;
                if (!ok) break;
                RawSeries& s = store < 8 ? out.currents[store] : out.potentials[store - 8];
                // Each part continues its store; one that does not is damage.
                if (from != s.size()) {
                    ok = false;
                    break;
                }
                s.reserve(s.size() + count);
                for (std::uint32_t j = 0; j < count; ++j) {
                    double t = 0, v = 0;
                    get(body, bodyEnd, t);
                    get(body, bodyEnd, v);
                    s.time.push_back(t);
                    s.value.push_back(v);
                }
            }
            // The parts must use up the body exactly; bytes left over mean the record was not
            // written in this layout.
            if (!ok || body != bodyEnd) {
                out.torn = true;
                break;
            }
            out.lastWriteMs = ms;
        } else if (type == 'N' && header) {
            std::int64_t ms = 0;
            if (get(body, bodyEnd, ms)) out.lastWriteMs = ms;
            // get has moved body past the time, so what is left is the text.
            out.notes.emplace_back(body, bodyEnd);
        } else if (type == 'E' && header) {
            std::int64_t ms = 0;
            if (get(body, bodyEnd, ms)) out.lastWriteMs = ms;
            out.end = std::string(body, bodyEnd);
        }
    }
    if (!header) {
        if (error) *error = QStringLiteral("The run journal %1 has no readable header").arg(path);
        return std::nullopt;
    }
    // Without any dated record, as when the run died right after open, the start time stands in.
    if (!out.lastWriteMs) out.lastWriteMs = out.header.startedMs;
    return out;
}

// Tries to take a journal for recovery. The lock is held for as long as the claim exists, which
// keeps other claims out and the journal off the lists of pendingJournals.
JournalClaim::JournalClaim(const QString& path) : path_(path) {
    const QByteArray name = QFile::encodeName(path);
    fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        // Any other reason than a missing file is the reader's to give.
        if (errno == ENOENT) state_ = State::Gone;
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        state_ = State::Busy;
    } else {
        // Locked, but a recovery that held it before may have removed it meanwhile: the name must
        // still be this file.
        struct stat byName {};
        struct stat byHandle {};
        if (::stat(name.constData(), &byName) != 0 || ::fstat(fd_, &byHandle) != 0 ||
            byName.st_dev != byHandle.st_dev || byName.st_ino != byHandle.st_ino)
            state_ = State::Gone;
    }
    // Only a claim in the Taken state keeps its descriptor, so a refused one never blocks another
    // process.
    if (state_ != State::Taken) {
        ::close(fd_);
        fd_ = -1;
    }
}

JournalClaim::~JournalClaim() {
    if (fd_ >= 0) ::close(fd_);
}

// Empty for Taken, so there is a text only when another process has or had the journal.
QString JournalClaim::message() const {
    switch (state_) {
        case State::Busy:
            return QStringLiteral(
                       "The run journal %1 is being recovered by another process (or its run "
                       "is still going); it is left to it")
                .arg(path_);
        case State::Gone:
            return QStringLiteral("The run journal %1 was recovered by another process meanwhile").arg(path_);
        case State::Taken:
            break;
    }
    return {};
}

// Lists the journals no one holds, in name order. The answer is true only for the moment of the
// test, because each lock is given up at once; a JournalClaim is needed before working on a file.
std::vector<QString> pendingJournals(const QString& folder) {
    std::vector<QString> out;
    const QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(
             {QStringLiteral("*") + QString::fromLatin1(kJournalSuffix)}, QDir::Files, QDir::Name)) {
        const int fd = ::open(QFile::encodeName(info.filePath()).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // A shared lock is enough to collide with the exclusive one of a run or a claim, including
        // one in this same process. Two processes listing at the same time do not make each
        // other's journals look busy.
        const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        ::close(fd);
        if (free) out.push_back(info.filePath());
    }
    return out;
}

}  // namespace halvex

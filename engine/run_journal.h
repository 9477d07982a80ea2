#pragma once
// The run journal: while a run goes, the samples its acquisition stores (and what its rebuild needs to
// turn them into curves) are appended to a file in the user's data folder at every tick, so that a run
// cut off by a crash, a kill or a power cut can be recovered as an ordinary data file. The file is
// written with plain write() calls, so a process killed at any moment leaves everything up to its last
// tick in the file (the kernel has it); it is synced to the disk at most once a second, so a power cut
// loses at most the last second. A normal end closes it; the caller removes it once the data file is
// safely saved.
//
// Format (docs/run_journal.md): the magic "HALVEXJ1", then records of
//   u32 payload length (LE) | u8 type | payload | u32 CRC-32 of type and payload (LE)
// 'H' header: "key=value" lines, an empty line, then the laid-out chart as a data file (no points);
// 'S' one tick's samples: i64 wall ms, u8 parts, then per part u8 store (0..7 currents, 8..15
//     potentials), u64 first index, u32 count, count x (f64 time, f64 value), all LE;
// 'N' a note on the run (an overload, say): i64 wall ms, one line of text;
// 'E' end: i64 wall ms, the run's end as text.
// A reader stops at the first record that is short or fails its CRC (a torn last write) and uses what
// came before.
//
// A write that fails (a full disk) or a journal whose file was removed from under it (checked at each
// sync) ends the journal: error() says why, and the run goes on without it.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/acquisition.h"
#include "engine/sweep.h"

namespace halvex {

// What a rebuild of the stores needs besides them, and the chart the curves go into.
struct JournalHeader {
    int technique = -1;
    std::uint16_t model = 0;
    std::int64_t startedMs = 0;  // wall clock, ms since the epoch
    SweepGeometry geometry;
    SamplingOptions sampling;
    std::int64_t filterDepth = 0;
    std::uint8_t seriesPerSegment = 1;
    std::array<std::uint8_t, 8> channelSeries{};
    QByteArray chart;  // the data file of the laid-out chart, without points
};

// Where a host wants its runs journalled: the folder (empty: no journal), the technique and the chart
// it has laid out, asked for when the first samples are written.
struct JournalSetup {
    QString folder;
    int technique = -1;
    std::function<QByteArray()> chart;
};

inline constexpr char kJournalSuffix[] = ".hjournal";

class RunJournal {
public:
    RunJournal() = default;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;
    ~RunJournal();

    // Creates a new journal file in `folder` (made when missing) with `header`. False with `error` set
    // when it cannot.
    bool open(const QString& folder, const JournalHeader& header, QString* error = nullptr);
    bool isOpen() const { return fd_ >= 0; }
    QString path() const { return path_; }
    // Appends what the stores hold beyond what was written before (the stores only grow during a run),
    // and syncs when the last sync is `syncIntervalMs` or more ago.
    bool append(const Acquisition& acquisition, std::int64_t wallMs);
    // A note on the run as one line (what the run said while it went, such as an overload).
    bool note(const std::string& line, std::int64_t wallMs);
    // The end record, a sync and the file closed; the file stays.
    bool finish(const std::string& end, std::int64_t wallMs);
    // Closes and deletes the file (the run's data file is saved).
    void remove();
    // Closes the file and forgets it: it stays on disk for a later recovery.
    void forget();
    // The first write error (empty: none).
    const QString& error() const { return error_; }

    std::int64_t syncIntervalMs = 1000;
    // The sync of the file; tests count or fail it.
    std::function<int(int fd)> sync;
    // The write(2) of the file's records; tests fail it (a disk that fills mid-run) to see the run
    // go on without its journal.
    std::function<long(int fd, const char* data, std::size_t size)> write;

private:
    bool writeRecord(char type, const QByteArray& payload);

    int fd_ = -1;
    QString path_;
    QString error_;
    std::array<std::size_t, 16> written_{};
    std::int64_t lastSyncMs_ = 0;
};

// A journal read back.
struct JournalContents {
    JournalHeader header;
    std::array<RawSeries, 8> currents, potentials;
    std::int64_t lastWriteMs = 0;    // the wall time of the last record read
    std::optional<std::string> end;  // the end record, when the run ended normally
    std::vector<std::string> notes;  // the notes, in order (none in a journal written before them)
    bool torn = false;               // the file ended in a short or damaged record
};

// Why no journal can be written into `folder`, or empty: the folder cannot be made, or a file in it
// cannot be created, written and synced (a read-only or full file system, no permission). A run asks
// before it starts, so that a run without a journal is known at once; the trial file is removed.
QString journalFolderProblem(const QString& folder);

// Reads a journal; nullopt with `error` when it is no journal or its header is unreadable.
std::optional<JournalContents> readJournal(const QString& path, QString* error = nullptr);

// The journals waiting in `folder`, oldest first: those no running process holds (a run keeps its
// journal locked while it writes it).
std::vector<QString> pendingJournals(const QString& folder);

// A journal taken for its recovery: held locked while it is read, turned into a data file and removed,
// so that two recoveries (two `halvex-run recover`, or one and the program's offer at its start) take
// a journal one at a time and never both. Taking never waits: a journal another process holds is Busy,
// one that another recovery removed in the meantime (after this one listed it) is Gone.
class JournalClaim {
public:
    enum class State { Taken, Busy, Gone };
    explicit JournalClaim(const QString& path);
    JournalClaim(const JournalClaim&) = delete;
    JournalClaim& operator=(const JournalClaim&) = delete;
    ~JournalClaim();
    State state() const { return state_; }
    // Why a journal that is not Taken was left, naming it; empty for a Taken one.
    QString message() const;

private:
    QString path_;
    int fd_ = -1;
    State state_ = State::Taken;
};

std::uint32_t crc32(const char* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace halvex

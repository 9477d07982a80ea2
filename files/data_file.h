#pragma once
// The experiment data file (".asv"): one chart content, texts, axes, legend, background and every series
// with its points, in the layout described in docs/data_file.md.
//
// Layout in short: the line "HALVEX-ASV <version>\n", the byte length of the header (8 bytes, unsigned,
// little-endian), the header as UTF-8 JSON (everything but the points, with the point count of every
// series), then per series its x values and then its y values as little-endian IEEE-754 doubles.
// The points are copied byte for byte, so a file reproduces every value exactly (NaN, infinities and
// -0.0 included) and loads at the speed of the disk. The chart's experiment information, when it has any,
// follows the last series as a block of its own, where a reader of the points never looks.
//
// Reading is strict: a file that is not a data file, of a newer version, damaged or incomplete is
// refused and the target content is not touched. Everything is read first and only then placed into the
// target, so a failed load never leaves a half-loaded chart behind.
//
// Threads: any thread may read or write a content it owns; the functions keep no state.

#include <QString>
#include <cstdint>
#include <vector>

class QIODevice;

namespace halvex {

class ChartContent;

namespace datafile {

inline constexpr char kMagic[] = "HALVEX-ASV";
// The version this program writes and the newest it reads.
inline constexpr int kVersion = 1;
// A header beyond this is not one of ours: its length field is damaged.
inline constexpr std::uint64_t kMaxHeaderBytes = 64u * 1024u * 1024u;
inline constexpr char kExtension[] = ".asv";
// The experiment information block after the last series (docs/data_file.md), and the most its bytes
// may be: a comment of a lab book page, not a file of its own.
inline constexpr char kInfoMagic[] = "HALVEX-INFO";
inline constexpr int kInfoVersion = 1;
inline constexpr std::uint64_t kMaxInfoBytes = 1024u * 1024u;

// Writes the content to an open device. On failure `error` (when given) receives the reason.
bool writeChart(const ChartContent& content, QIODevice& device, QString* error = nullptr);

// Reads a whole data file from an open device into `target`, replacing everything it held. On failure
// `target` is unchanged and `error` receives the reason, a phrase such as "it is not a Halvex data file".
bool readChart(QIODevice& device, ChartContent& target, QString* error = nullptr);

// One series of a data file as a summary tells it, without its points: its title, its point count and
// the extent of its points whose two values are both finite (as the chart's axes take them; all 0
// when there is none).
struct SeriesSummary {
    QString title;
    std::uint64_t points = 0;
    bool any = false;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    // Which way the x values first move from the first point's (+1 up, -1 down, 0 never): the first
    // direction of a sweep's first curve, which its parameter summary does not hold.
    int firstMove = 0;
};

// Reads a data file's texts, axes, legend and series formats into `target`, its series without points,
// from a device of known size (a file), checking that the points it announces are all there without
// reading them. With `series`, each series' summary too: its points are read in pieces of bounded size
// and none is kept. Memory stays bounded whatever the file claims (its header is at most
// kMaxHeaderBytes). On failure `target` is unchanged and `error` receives the reason.
bool readSummary(QIODevice& device, ChartContent& target, std::vector<SeriesSummary>* series = nullptr,
                 QString* error = nullptr);

// Saves to a file through a temporary file in the same folder that replaces the old file only once it
// is complete, so a failed save leaves the previous file as it was. The error names the file.
bool saveChart(const ChartContent& content, const QString& path, QString* error = nullptr);

// Loads a file into `target` (unchanged on failure). The error names the file. Only a regular file is
// read: a folder, a FIFO or a device is refused at once.
bool loadChart(const QString& path, ChartContent& target, QString* error = nullptr);

// readSummary of a file, refused as loadChart refuses; the error names the file.
bool loadSummary(const QString& path, ChartContent& target, std::vector<SeriesSummary>* series = nullptr,
                 QString* error = nullptr);

}  // namespace datafile
}  // namespace halvex

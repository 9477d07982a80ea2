#pragma once

// A level-of-detail summary of a long curve: a min/max pyramid over its points in point order, so that
// drawing it at any zoom reads a few summaries per pixel column instead of every point.
//
// The points are taken in base blocks of kBasePoints consecutive points; each level above groups
// kFanOut consecutive blocks of the level below. A block keeps the smallest and largest key of its
// points and its lowest and highest value with where they lie (the first such point), nothing sorted:
// a voltammogram goes back and forth in potential, and only points that are neighbours in time may be
// joined. A block that holds a point with a coordinate that is not finite is marked, since such a
// point is a gap in the line and no summary can stand for it.
//
// The summary grows with the curve: extend() summarises the blocks that appended points complete, each
// point once at the base and each block once at the level above, so a live run pays a constant amount a
// point (the levels shrink by kFanOut; all of them together hold about one block for every 6 points,
// 40 bytes each: about 6.7 bytes a point). Points after the last complete base block are not summarised.
//
// Plain data without Qt: the view draws from it, tests check it against the points themselves.
// Threads: one owner, no locking.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/chart/bulk_memory.h"

namespace halvex {

// The points as the summary reads them: key i at keys[i * stride], value i at values[i * stride]
// (stride 1 for two plain arrays, more for an array of records).
struct CurvePoints {
    const double* keys = nullptr;
    const double* values = nullptr;
    std::ptrdiff_t stride = 1;
    std::ptrdiff_t size = 0;
    double key(std::ptrdiff_t i) const { return keys[i * stride]; }
    double value(std::ptrdiff_t i) const { return values[i * stride]; }
};

class CurveSummary {
public:
    // 8 points a base block (two cache lines of a long curve's points): in a dense curve most pixel
    // columns' runs last a few dozen points, and the smaller the base, the more of a run the walk takes
    // from the summary (16 and 32 points drew a five-million-point voltammogram slower, 4 no faster).
    static constexpr int kBaseShift = 3;
    static constexpr int kFanOutShift = 2;  // 4 blocks of a level make one of the next
    static constexpr std::ptrdiff_t kBasePoints = std::ptrdiff_t{1} << kBaseShift;
    static constexpr std::ptrdiff_t kFanOut = std::ptrdiff_t{1} << kFanOutShift;
    // Blocks of the top level hold 2^29 points, so offsets inside a block fit 32 bits.
    static constexpr int kMaxLevels = 14;

    struct Block {
        double minKey, maxKey;       // minKey is NaN when a point of the block is not finite
        double lowValue, highValue;  // the lowest and highest value of the block's points
        std::uint32_t low, high;     // offsets from the block's first point of the first lowest / highest
        bool finite() const { return minKey == minKey; }
    };

    static constexpr int shift(int level) { return kBaseShift + level * kFanOutShift; }
    static constexpr std::ptrdiff_t blockPoints(int level) { return std::ptrdiff_t{1} << shift(level); }

    // Forgets everything: for points that were replaced, edited or deleted rather than appended.
    void clear() { levels_.clear(); }
    // Summarises the complete blocks of `points` not summarised yet. The points summarised before must
    // be the first points of `points`, unchanged; with fewer points than that the summary starts again.
    void extend(const CurvePoints& points);

    int levels() const { return static_cast<int>(levels_.size()); }
    std::ptrdiff_t blockCount(int level) const {
        return level >= 0 && level < levels()
                   ? static_cast<std::ptrdiff_t>(levels_[static_cast<std::size_t>(level)].size())
                   : 0;
    }
    // Block `index` of `level`: points index * blockPoints(level) onwards. Both must exist.
    const Block& block(int level, std::ptrdiff_t index) const {
        return levels_[static_cast<std::size_t>(level)][static_cast<std::size_t>(index)];
    }
    // Points covered: the complete base blocks.
    std::ptrdiff_t summarisedPoints() const { return blockCount(0) << kBaseShift; }
    // The highest level with a complete block that starts at point `first` (a multiple of kBasePoints
    // below summarisedPoints()).
    int topLevelAt(std::ptrdiff_t first) const {
        // A block of a level starts only where the point index is a multiple of its size.
        const int zeros = first == 0 ? 63 : std::countr_zero(static_cast<std::uint64_t>(first));
        int level = std::min((zeros - kBaseShift) / kFanOutShift, levels() - 1);
        while (level > 0 && (first >> shift(level)) >= blockCount(level)) --level;
        return level;
    }
    std::size_t bytes() const;

private:
    // A long curve's lower levels are hundreds of megabytes, read by jumps: in huge pages (see
    // BulkAllocator) a drawing's look-ups do not each cost a page-table walk.
    using Level = std::vector<Block, BulkAllocator<Block>>;
    std::vector<Level> levels_;
};

}  // namespace halvex

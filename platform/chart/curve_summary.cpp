/*
 * Builds the min/max pyramid level by level from a curve's points. Points are read once, for the
 * base blocks; higher levels are made from the blocks below them, so the points are not read
 * again. extend() can be called after every append: the block counts already stored tell it where
 * to resume, and a tail too short for a base block waits for a later call.
 */
#include "platform/chart/curve_summary.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace halvex {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

CurveSummary::Block baseBlock(const CurvePoints& points, std::ptrdiff_t first) {
    CurveSummary::Block block{
        points.key(first), points.key(first), points.value(first), points.value(first), 0, 0};
    // Kept apart from minKey because std::min(minKey, NaN) returns minKey: a NaN key after the
    // first point would leave no trace, and neither would a bad value.
    bool finite = true;
    for (std::ptrdiff_t i = 0; i < CurveSummary::kBasePoints; ++i) {
        const double k = points.key(first + i), v = points.value(first + i);
        finite = finite && std::isfinite(k) && std::isfinite(v);
        block.minKey = std::min(block.minKey, k);
        block.maxKey = std::max(block.maxKey, k);
        // Strictly lower or higher: the first of equal values stays, as a walk over the points keeps it.
        if (v < block.lowValue) {
            block.lowValue = v;
            block.low = static_cast<std::uint32_t>(i);
        }
        if (v > block.highValue) {
            block.highValue = v;
            block.high = static_cast<std::uint32_t>(i);
        }
    }
    if (!finite) block.minKey = kNaN;
    return block;
}

// The block of a level from kFanOut consecutive blocks of the level below, `childPoints` points each.
CurveSummary::Block parentBlock(const CurveSummary::Block* children, std::ptrdiff_t childPoints) {
    CurveSummary::Block block = children[0];
    bool finite = block.finite();
    for (std::ptrdiff_t c = 1; c < CurveSummary::kFanOut; ++c) {
        const CurveSummary::Block& child = children[c];
        // Turns a child's offset into one from the parent's first point: with 8-point children,
        // offset 3 in child 2 becomes 2 * 8 + 3 = 19.
        const auto offset = static_cast<std::uint32_t>(c * childPoints);
        finite = finite && child.finite();
        block.minKey = std::min(block.minKey, child.minKey);
        block.maxKey = std::max(block.maxKey, child.maxKey);
        if (child.lowValue < block.lowValue) {
            block.lowValue = child.lowValue;
            block.low = offset + child.low;
        }
        if (child.highValue > block.highValue) {
            block.highValue = child.highValue;
            block.high = offset + child.high;
        }
    }
    if (!finite) block.minKey = kNaN;
    return block;
}

}  // namespace

void CurveSummary::extend(const CurvePoints& points) {
    if (points.size < summarisedPoints()) clear();
    const std::ptrdiff_t complete = points.size >> kBaseShift;
    // No new complete block at the base means none above it either. This also leaves levels_ empty
    // while there are fewer than 8 points.
    if (complete == blockCount(0)) return;
    if (levels_.empty()) levels_.emplace_back();
    Level& base = levels_[0];
    // Grown by doubling as the curve grows: reserving exactly the new count at every call would copy
    // the level on every tick of a live run.
    if (static_cast<std::size_t>(complete) > base.capacity())
        base.reserve(std::max(static_cast<std::size_t>(complete), 2 * base.capacity()));
    for (std::ptrdiff_t b = blockCount(0); b < complete; ++b)
        base.push_back(baseBlock(points, b << kBaseShift));
    // For 100 points the base has 12 blocks, level 1 has 3, and level 2 would have 12 / 16 = 0,
    // which ends the loop.
    for (int level = 1; level < kMaxLevels; ++level) {
        const std::ptrdiff_t below = blockCount(level - 1);
        const std::ptrdiff_t wanted = below >> kFanOutShift;
        if (wanted == 0) break;
        // Adding a level may move the others' vector objects, so the reference and pointer below
        // are taken only afterwards; `base` must not be used from here on.
        if (level == levels()) levels_.emplace_back();
        Level& blocks = levels_[static_cast<std::size_t>(level)];
        const Block* children = levels_[static_cast<std::size_t>(level - 1)].data();
        for (std::ptrdiff_t b = static_cast<std::ptrdiff_t>(blocks.size()); b < wanted; ++b)
            blocks.push_back(parentBlock(children + (b << kFanOutShift), blockPoints(level - 1)));
    }
}

// Counts capacity rather than size, so room reserved for growth is included.
std::size_t CurveSummary::bytes() const {
    std::size_t total = 0;
    for (const auto& blocks : levels_) total += blocks.capacity() * sizeof(Block);
    return total;
}

}  // namespace halvex

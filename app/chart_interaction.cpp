/*
 * Translates mouse and key input into chart actions, and numbers into the text shown beside the
 * chart. The functions keep no state: the caller passes in the current position and count and
 * applies the result itself.
 */
#include "app/chart_interaction.h"

#include <algorithm>
#include <cmath>

namespace halvex {

// The modifiers must match exactly, so Ctrl+Shift with a click marks nothing, whereas keyMark lets
// Ctrl win.
PointMark clickMark(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    if (button != Qt::LeftButton) return PointMark::None;
    // Keypad and group-switch bits say nothing about the user's intent.
    const Qt::KeyboardModifiers held = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                                    Qt::MetaModifier);
    if (held == Qt::NoModifier) return PointMark::Cursor;
    if (held == Qt::ShiftModifier) return PointMark::MarkerB;
    if (held == Qt::ControlModifier) return PointMark::MarkerA;
    return PointMark::None;
}

PointMark keyMark(Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::ControlModifier) return PointMark::MarkerA;
    if (modifiers & Qt::ShiftModifier) return PointMark::MarkerB;
    return PointMark::Cursor;
}

// Zero means the key does not move a mark. Up goes forward here, but towards the start in the
// legend.
int keyStep(int key) {
    switch (key) {
        case Qt::Key_Right: return 1;
        case Qt::Key_Left: return -1;
        case Qt::Key_Up: return 10;
        case Qt::Key_Down: return -10;
        case Qt::Key_PageUp: return 100;
        case Qt::Key_PageDown: return -100;
        default: return 0;
    }
}

// Adds in 64 bits so the sum cannot overflow, then stops at the end it moves towards: with 1000
// points, 995 + 10 gives 999, and 5 - 10 gives 0.
std::int32_t movedIndex(std::int32_t index, int step, std::int64_t count) {
    const std::int64_t last = std::max<std::int64_t>(0, count - 1);
    const std::int64_t moved = static_cast<std::int64_t>(index) + step;
    if (step < 0) return static_cast<std::int32_t>(std::max<std::int64_t>(0, moved));
    if (step > 0) return static_cast<std::int32_t>(std::min(moved, last));
    return index;
}

// An empty result means the key is not a scrolling key; a key that cannot scroll further still
// returns a position.
std::optional<int> legendFirstAfterKey(int key, int first, int count) {
    switch (key) {
        case Qt::Key_Home: return 0;
        case Qt::Key_End: return std::max(0, count - 1);
        case Qt::Key_Up: return first > 0 ? first - 1 : first;
        case Qt::Key_Down: return first < count - 1 ? first + 1 : first;
        case Qt::Key_PageUp: return std::max(0, first - 10);
        // With 25 entries, 12 goes to 22, but 15 goes to the last one, 24.
        case Qt::Key_PageDown: return first < count - 10 ? first + 10 : std::max(0, count - 1);
        default: return std::nullopt;
    }
}

QString leftAxisLabel(double value, const QString& label) {
    // An exact zero keeps the label it came with.
    return value != 0.0 && std::fabs(value) < 1e-16 ? QStringLiteral("0") : label;
}

QString readoutX(double x) { return QStringLiteral("X=") + QString::asprintf("%6.4f", x); }

QString readoutY(double y) { return QStringLiteral("Y=") + QString::asprintf("%12.4E", y); }

}  // namespace halvex

#pragma once
// The rules of the main chart's mouse and keyboard handling that need no widget: which point index a
// click or key moves, how far a key moves it, how the legend pages through many curves, and the
// coordinate read-out texts.

#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

namespace halvex {

// The point indexes kept on the selected curve: the reading cursor and the two analysis markers.
enum class PointMark { None, Cursor, MarkerA, MarkerB };

// A click on a curve: the left button alone places the cursor, with Shift alone marker B, with Ctrl
// alone marker A. Any other button or combination only selects the curve (None).
PointMark clickMark(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

// A move key on the chart: Ctrl moves marker A (also with Shift), else Shift marker B, else the cursor.
PointMark keyMark(Qt::KeyboardModifiers modifiers);

// Points a key moves an index by: Right +1, Left -1, Up +10, Down -10, Page Up +100, Page Down -100;
// 0 for any other key.
int keyStep(int key);

// The index after a move of `step` on a curve of `count` points: a decrease stops at 0, an increase
// at the last point (an index kept from a longer curve comes back to this one's last point).
std::int32_t movedIndex(std::int32_t index, int step, std::int64_t count);

// The legend's first listed curve after a paging key with no curve selected (Home, End, Up, Down,
// Page Up, Page Down); nothing for any other key.
std::optional<int> legendFirstAfterKey(int key, int first, int count);

// Labels of the left (current) axis: floating-point noise around zero (|value| < 1e-16, not 0) reads
// "0"; every other value keeps the label the axis format gave it.
QString leftAxisLabel(double value, const QString& label);

// The status bar read-out of a point: "X=" fixed with 4 decimals in 6 characters, "Y=" in exponent
// notation in 12 characters.
QString readoutX(double x);
QString readoutY(double y);

}  // namespace halvex

#pragma once
// Toolbar pictures the desktop's icon theme has no standard entry for, drawn in code so that the
// program needs no image files and the pictures stay sharp at any scale.

#include <QIcon>

namespace halvex {

enum class ToolbarPicture { Print, Cell, AutoPeak, AddLines, RemovePeak };

// A 24 x 24 picture (with a 48 x 48 one for high-density screens) in the palette's text colour.
QIcon toolbarIcon(ToolbarPicture picture, const QColor& ink);

}  // namespace halvex

#pragma once

// Drawing a long, already decimated line straight into the pixels of an image.
//
// The painter draws a polyline segment by segment, at a fixed cost per segment that dominates once a
// curve has a few hundred thousand of them (a day-long cyclic run overlaps itself hundreds of times).
// A one-pixel line of a solid pen without antialiasing is a set of whole pixels, which an integer walk
// finds for a fraction of that cost. The result is the painter's own line: endpoints are rounded as
// the chart's painter rounds them when it draws without antialiasing, and each segment gets the
// pixels the painter's aliased stroke gives it (lines that leave the image may differ by a pixel
// where they cross its border).

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QVector>

namespace halvex {

// Draws the polyline `points` (a NaN point is a gap in the line) one pixel wide in colour `argb` into
// `image`, which must be of format ARGB32_Premultiplied. `origin` is the point of the drawing's
// coordinates at the image's top-left pixel. Pixels outside the image are not touched, and only the
// visible part of a segment costs anything. Each pixel of the line is set to the colour, not blended:
// a translucent line that crosses itself keeps one shade. Returns a rectangle of the image that holds
// every pixel drawn (empty when nothing was).
QRect rasterisePolyline(QImage& image, const QVector<QPointF>& points, QPointF origin, QRgb argb);

// Sets the pixels of `rect` (within a 32-bit image) to transparent black.
void clearPixels(QImage& image, const QRect& rect);

}  // namespace halvex

#pragma once

// Where a coordinate lands on a QCustomPlot axis, worked out without a call per point.
//
// A long curve maps a few points for every pixel column it crosses, hundreds of thousands a drawing,
// and the axis' own coordToPixel is a call into the library with its branches on orientation, scale
// and direction each time. A linear axis is mapped here by the very expression the axis uses: the
// same operations in the same order give the same bits (a test holds it to the axis on every kind of
// linear axis), so the cursor, the markers and a look-up of the point under the mouse, which ask the
// axis, place points where the drawing puts them. A logarithmic axis still asks the axis.

#include <qcustomplot.h>

namespace halvex {

struct AxisMapping {
    const QCPAxis* axis;
    bool linear, horizontal, reversed;
    double lower, upper, size, length, start;  // start: the plot area's left, or its bottom

    explicit AxisMapping(const QCPAxis& a)
        : axis(&a),
          linear(a.scaleType() == QCPAxis::stLinear),
          horizontal(a.orientation() == Qt::Horizontal),
          reversed(a.rangeReversed()),
          lower(a.range().lower),
          upper(a.range().upper),
          size(a.range().size()),
          length(horizontal ? a.axisRect()->width() : a.axisRect()->height()),
          start(horizontal ? a.axisRect()->left() : a.axisRect()->bottom()) {}

    // The pixel of coordinate `v`, bit for bit the axis' coordToPixel.
    double operator()(double v) const {
        if (!linear) return axis->coordToPixel(v);
        const double along = (reversed ? upper - v : v - lower) / size * length;
        return horizontal ? along + start : start - along;
    }
    // The coordinate at a place: the inverse.
    double keyAt(double place) const { return axis->pixelToCoord(place); }
};

}  // namespace halvex

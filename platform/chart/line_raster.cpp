#include "platform/chart/line_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace halvex {

namespace {

// A point's pixel: its coordinates rounded as the chart's painter rounds them when it draws without
// antialiasing (QLineF::toLine). Coordinates are first held within a million pixels, so that the
// integer walk of a line cannot overflow; the chart itself never hands on points that far out.
QPoint pixelOf(QPointF p) {
    constexpr double kReach = 1e6;
    return QPoint(qRound(std::clamp(p.x(), -kReach, kReach)), qRound(std::clamp(p.y(), -kReach, kReach)));
}

struct Canvas {
    std::uint32_t* bits;
    qsizetype stride;  // in pixels
    long width, height;
    std::uint32_t colour;

    void plot(long x, long y) const {
        if (x >= 0 && y >= 0 && x < width && y < height) bits[y * stride + x] = colour;
    }

    // The pixels of the line between two integer points, both included, as the painter's aliased
    // stroke picks them: one pixel per step along the major axis, the minor coordinate the line's own
    // at that step (rounded down when the line falls, taken half a pixel on and rounded up less one
    // when it rises). Exact in integers. Only the steps that can fall inside the image are walked, so
    // a line that reaches far outside costs what its visible part costs.
    [[gnu::always_inline]] void line(long x0, long y0, long x1, long y1) const {
        if ((x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) || (x0 >= width && x1 >= width) ||
            (y0 >= height && y1 >= height))
            return;  // every pixel of a line lies between its endpoints
        if (x0 == x1) {
            // A vertical run: the most common segment of a decimated line (one pixel column).
            const long from = std::max(std::min(y0, y1), 0L);
            const long to = std::min(std::max(y0, y1), height - 1);
            for (long y = from; y <= to; ++y) bits[y * stride + x0] = colour;
            return;
        }
        const bool xMajor = std::labs(x1 - x0) >= std::labs(y1 - y0);
        long a0 = xMajor ? x0 : y0, a1 = xMajor ? x1 : y1;  // along the major axis
        long b0 = xMajor ? y0 : x0, b1 = xMajor ? y1 : x1;  // along the minor one
        if (a0 > a1) {
            std::swap(a0, a1);
            std::swap(b0, b1);
        }
        const long da = a1 - a0;  // > 0
        const long db = b1 - b0;  // |db| <= da
        const long majorSize = xMajor ? width : height;
        const long minorSize = xMajor ? height : width;
        // The steps inside the image along the major axis, and (with a step to spare, as the minor
        // coordinate is rounded) those whose minor coordinate is inside.
        long from = std::max(a0, 0L), to = std::min(a1, majorSize - 1);
        const bool minorInside = std::min(b0, b1) >= 0 && std::max(b0, b1) < minorSize;
        if (db != 0 && !minorInside) {
            const double perMinor = static_cast<double>(da) / static_cast<double>(db);
            const double atLow = static_cast<double>(a0) + (-1.0 - static_cast<double>(b0)) * perMinor;
            const double atHigh = static_cast<double>(a0) +
                                  (static_cast<double>(minorSize) - static_cast<double>(b0)) * perMinor;
            from = std::max(from, static_cast<long>(std::floor(std::min(atLow, atHigh))) - 2);
            to = std::min(to, static_cast<long>(std::ceil(std::max(atLow, atHigh))) + 2);
        }
        if (from > to) return;
        // minor(k) = floor(numerator(k) / denominator), the numerator growing by `step` a step.
        long numerator, denominator, step;
        if (db > 0) {
            denominator = 2 * da;
            numerator = 2 * b0 * da + db - 1;
            step = 2 * db;
        } else {
            denominator = da;
            numerator = b0 * da;
            step = db;
        }
        numerator += (from - a0) * step;
        // Quotient and remainder in [0, denominator), kept as the walk goes.
        long quotient = numerator / denominator;
        long remainder = numerator % denominator;
        if (remainder < 0) {
            remainder += denominator;
            --quotient;
        }
        for (long k = from;; ++k) {
            if (xMajor)
                plot(k, quotient);
            else
                plot(quotient, k);
            if (k == to) return;
            remainder += step;
            if (remainder >= denominator) {
                remainder -= denominator;
                ++quotient;
            } else if (remainder < 0) {
                remainder += denominator;
                --quotient;
            }
        }
    }
};

}  // namespace

QRect rasterisePolyline(QImage& image, const QVector<QPointF>& points, QPointF origin, QRgb argb) {
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied) return {};
    const std::uint32_t colour = qPremultiply(argb);
    if (colour == 0) return {};  // fully transparent: nothing to see
    const Canvas canvas{reinterpret_cast<std::uint32_t*>(image.bits()), image.bytesPerLine() / 4,
                        image.width(), image.height(), colour};
    const auto finite = [](QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); };
    // Every pixel of a line lies between its endpoints, so the points' box holds all the ink.
    int left = std::numeric_limits<int>::max(), top = left, right = std::numeric_limits<int>::min(),
        bottom = right;
    // Vertical segments that follow each other in one pixel column (a decimated line is mostly such
    // runs) ink the rows from the lowest to the highest of their endpoints, since they join up: they are
    // gathered and each pixel set once, instead of once a segment.
    bool spanOpen = false;
    long spanX = 0, spanFrom = 0, spanTo = 0;
    const auto flush = [&] {
        if (spanOpen) canvas.line(spanX, spanFrom, spanX, spanTo);
        spanOpen = false;
    };
    QPoint before;
    bool joined = false;  // `before` is the previous point, and it is finite
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (!finite(points[i])) {
            joined = false;
            continue;
        }
        const QPoint here = pixelOf(points[i] - origin);
        left = std::min(left, here.x());
        right = std::max(right, here.x());
        top = std::min(top, here.y());
        bottom = std::max(bottom, here.y());
        if (joined) {
            if (here.x() == before.x()) {
                if (spanOpen && spanX == here.x()) {
                    spanFrom = std::min<long>(spanFrom, here.y());
                    spanTo = std::max<long>(spanTo, here.y());
                } else {
                    flush();
                    spanOpen = true;
                    spanX = here.x();
                    spanFrom = std::min(before.y(), here.y());
                    spanTo = std::max(before.y(), here.y());
                }
            } else if (std::abs(here.x() - before.x()) <= 1 && std::abs(here.y() - before.y()) <= 1) {
                // To a neighbouring pixel (a dense line's step from one column to the next): the
                // segment is its two ends.
                flush();
                canvas.plot(before.x(), before.y());
                canvas.plot(here.x(), here.y());
            } else {
                flush();
                canvas.line(before.x(), before.y(), here.x(), here.y());
            }
        } else if (i + 1 == points.size() || !finite(points[i + 1])) {
            // A piece of line of one point still shows, as a dot.
            canvas.plot(here.x(), here.y());
        }
        before = here;
        joined = true;
    }
    flush();
    if (left > right) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom)).intersected(image.rect());
}

void clearPixels(QImage& image, const QRect& rect) {
    const QRect r = rect.intersected(image.rect());
    if (r.isEmpty() || image.depth() != 32) return;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        std::fill(row + r.left(), row + r.right() + 1, 0u);
    }
}

}  // namespace halvex

#include "platform/chart/line_raster.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace halvex {
namespace {

constexpr QRgb kBlue = 0xff1f77b4;

QImage blank(int width = 64, int height = 48) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The chart's painter without antialiasing: each segment rounded to whole pixels and stroked alone.
QImage painted(const QVector<QPointF>& points, int width = 64, int height = 48) {
    QImage image = blank(width, height);
    QPainter painter(&image);
    painter.setPen(QPen(QColor::fromRgba(kBlue), 1));
    for (qsizetype i = 1; i < points.size(); ++i) painter.drawLine(QLineF(points[i - 1], points[i]).toLine());
    return image;
}

QImage rasterised(const QVector<QPointF>& points, int width = 64, int height = 48) {
    QImage image = blank(width, height);
    rasterisePolyline(image, points, QPointF(0, 0), kBlue);
    return image;
}

int differingPixels(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) count += (a.pixel(x, y) != 0) != (b.pixel(x, y) != 0);
    return count;
}

// Every direction and slope, endpoints on and between pixels: the same pixels as the painter's.
TEST(LineRaster, SegmentsInsideTheImageGetThePaintersPixels) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(0.0, 63.0), y(0.0, 47.0);
    int differing = 0, lines = 0;
    for (int trial = 0; trial < 500; ++trial) {
        QVector<QPointF> points;
        for (int i = 0; i < 4; ++i) points.append(QPointF(x(random), y(random)));
        differing += differingPixels(rasterised(points), painted(points));
        ++lines;
    }
    // The painter's fixed-point arithmetic breaks an exact tie its own way now and then.
    EXPECT_LT(differing, lines / 10) << differing << " pixels differ in " << lines << " polylines";
}

// A decimated curve is mostly vertical runs in one pixel column joined by steps to the next column:
// the runs gathered into one span each and the steps to a neighbouring pixel still ink exactly what
// the painter gives each segment.
TEST(LineRaster, DenseRunsAndNeighbourStepsGetThePaintersPixels) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> step(-3, 3), across(0, 3);
    for (int trial = 0; trial < 50; ++trial) {
        QVector<QPointF> points;
        int x = 0, y = 24;
        while (x < 64) {
            points.append(QPointF(x, y));
            // Within the column now and then (a run), otherwise on to the next one.
            x += across(random) == 0 ? 0 : 1;
            y = std::clamp(y + (across(random) == 0 ? step(random) : std::clamp(step(random), -1, 1)), 0, 47);
        }
        ASSERT_EQ(differingPixels(rasterised(points), painted(points)), 0) << "trial " << trial;
    }
}

TEST(LineRaster, AxisParallelRunsAndSinglePoints) {
    const struct {
        const char* name;
        QVector<QPointF> points;
    } cases[] = {
        {"vertical up and down", {{10, 5}, {10, 40}, {10, 20}}},
        {"horizontal both ways", {{3, 7}, {60, 7}, {20, 7}}},
        {"diagonals", {{0, 0}, {40, 40}, {63, 17}}},
        {"one pixel column zigzag", {{30, 10}, {30, 30}, {31, 12}, {31, 44}, {32, 3}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(differingPixels(rasterised(c.points), painted(c.points)), 0) << c.name;

    // A piece of line of one point shows as a dot; a gap (NaN) leaves its neighbours unjoined.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QImage image = rasterised({{5, 5}, {nan, nan}, {20, 5}, {20, 9}, {nan, nan}, {40, 30}});
    EXPECT_NE(image.pixel(5, 5), 0u);
    EXPECT_NE(image.pixel(40, 30), 0u);
    EXPECT_EQ(image.pixel(12, 5), 0u) << "joined across a gap";
    EXPECT_NE(image.pixel(20, 7), 0u);
    EXPECT_EQ(image.pixel(30, 18), 0u) << "joined across a gap";
}

// Points far outside the image (a zoomed-in chart pulls them in only to a few thousand pixels) draw
// their visible part, the pixels the whole line has there, and the walk skips the rest.
TEST(LineRaster, LinesReachingFarOutsideDrawTheirVisiblePart) {
    const QVector<QPointF> points{{-5000.0, -3000.0}, {5000.0, 3040.0}, {30.0, 1e9}, {-1e9, -1e9}};
    const QImage image = rasterised(points);
    // Only the first segment, y = 0.604 x + 20, crosses the image.
    int inked = 0;
    for (int px = 0; px < image.width(); ++px)
        for (int py = 0; py < image.height(); ++py)
            if (image.pixel(px, py) != 0) {
                ++inked;
                EXPECT_LE(std::abs(py - (0.604 * px + 20.0)), 1.0) << px << "," << py;
            }
    EXPECT_GT(inked, 40);
}

TEST(LineRaster, ColourIsSetPremultipliedAndATransparentPenDrawsNothing) {
    const auto stored = [](const QImage& image, int x, int y) {
        return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
    };
    QImage image = blank();
    rasterisePolyline(image, {{2, 2}, {20, 2}}, QPointF(0, 0), qRgba(255, 0, 0, 128));
    EXPECT_EQ(stored(image, 10, 2), qPremultiply(qRgba(255, 0, 0, 128)));
    // Crossing itself keeps one shade: pixels are set, not blended.
    rasterisePolyline(image, {{10, 0}, {10, 10}}, QPointF(0, 0), qRgba(255, 0, 0, 128));
    EXPECT_EQ(stored(image, 10, 2), qPremultiply(qRgba(255, 0, 0, 128)));

    QImage untouched = blank();
    rasterisePolyline(untouched, {{2, 2}, {20, 20}}, QPointF(0, 0), qRgba(255, 0, 0, 0));
    EXPECT_EQ(differingPixels(untouched, blank()), 0);
}

TEST(LineRaster, OriginShiftsTheDrawingAndTheInkedBoxCanBeWipedAgain) {
    QImage image = blank();
    EXPECT_EQ(rasterisePolyline(image, {{110, 205}, {110, 215}, {130, 209}}, QPointF(100, 200), kBlue),
              QRect(QPoint(10, 5), QPoint(30, 15)));
    EXPECT_NE(image.pixel(10, 5), 0u);
    EXPECT_NE(image.pixel(10, 15), 0u);
    EXPECT_EQ(image.pixel(10, 16), 0u);
    // Ink beyond the image is not in the box; nothing drawn gives an empty one.
    EXPECT_EQ(rasterisePolyline(image, {{50, 40}, {500, 40}}, QPointF(0, 0), kBlue),
              QRect(QPoint(50, 40), QPoint(63, 40)));
    EXPECT_TRUE(rasterisePolyline(image, {{-50, 10}, {-5, 30}}, QPointF(0, 0), kBlue).isEmpty());

    clearPixels(image, QRect(QPoint(10, 5), QPoint(30, 15)));
    clearPixels(image, QRect(QPoint(50, 40), QPoint(63, 40)));
    EXPECT_EQ(differingPixels(image, blank()), 0);
}

}  // namespace
}  // namespace halvex

/*
 * Draws the toolbar pictures as vector strokes on a 24-unit grid, so one set of coordinates serves
 * both pixmap sizes. For each size, toolbarIcon has render prepare a transparent, scaled surface,
 * and draw then paints the chosen picture on it in grid units. Nothing is cached, and a QPixmap
 * needs the application object to exist first.
 */
#include "app/toolbar_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace halvex {

namespace {

// A voltammetric peak over a flat baseline, in a 24-unit square.
QPainterPath peakPath() {
    QPainterPath path;
    path.moveTo(2, 19);
    for (int i = 0; i <= 40; ++i) {
        const double x = 2 + i * 0.5;
        // y grows downwards, so subtracting lifts the curve: i = 20 gives x = 12 and the apex y =
        // 6, while at x = 2 and 22 it is practically 19. AutoPeak's marker and baseline use these
        // same numbers.
        const double y = 19 - 13 * std::exp(-std::pow((x - 12) / 3.2, 2));
        path.lineTo(x, y);
    }
    return path;
}

void draw(QPainter& p, ToolbarPicture picture, const QColor& ink) {
    const QColor accent(0x1F, 0x77, 0xB4);
    const QColor warn(0xC0, 0x39, 0x2B);
    // Widths are in grid units too: 1.6 becomes 3.2 pixels in the 48-pixel picture.
    QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (picture) {
    case ToolbarPicture::Print:
        p.drawRect(QRectF(7, 3, 10, 6));
        p.drawRoundedRect(QRectF(3, 9, 18, 8), 1.5, 1.5);
        // The white sheet must come after the body, whose lower edge at y = 17 it covers.
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 14, 10, 7));
        p.drawLine(QPointF(9, 17), QPointF(15, 17));
        break;
    case ToolbarPicture::Cell:
        // A beaker with two electrodes dipping into the solution.
        p.setBrush(QColor(0xD6, 0xEA, 0xF8));
        // Without a pen the liquid gets no outline; the glass is stroked afterwards, over its
        // edges.
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(5, 12, 14, 9));
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(4, 5), QPointF(5, 5), QPointF(5, 21), QPointF(19, 21), QPointF(19, 5),
                                  QPointF(20, 5)}));
        p.setPen(QPen(accent, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 2), QPointF(10, 17));
        p.drawLine(QPointF(14, 2), QPointF(14, 17));
        break;
    case ToolbarPicture::AutoPeak:
        p.drawPath(peakPath());
        p.setPen(QPen(accent, 1.6, Qt::DashLine));
        p.drawLine(QPointF(12, 6), QPointF(12, 19));
        p.setPen(QPen(accent, 1.6));
        p.drawLine(QPointF(2, 19), QPointF(22, 19));
        break;
    case ToolbarPicture::AddLines:
        p.drawPolyline(QPolygonF({QPointF(2, 18), QPointF(7, 12), QPointF(11, 15), QPointF(16, 8)}));
        p.setPen(QPen(ink.lighter(160), 1.6));
        p.drawPolyline(QPolygonF({QPointF(2, 21), QPointF(7, 17), QPointF(11, 19), QPointF(16, 13)}));
        p.setPen(QPen(accent, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(19, 2), QPointF(19, 10));
        p.drawLine(QPointF(15, 6), QPointF(23, 6));
        break;
    case ToolbarPicture::RemovePeak:
        p.drawPath(peakPath());
        p.setPen(QPen(warn, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 2), QPointF(22, 8));
        p.drawLine(QPointF(22, 2), QPointF(16, 8));
        break;
    }
}

QPixmap render(ToolbarPicture picture, const QColor& ink, int side) {
    QPixmap pixmap(side, side);
    // A new pixmap's contents are undefined, so it is cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // At side 48 the factor is 2, so grid point (12, 6) lands on pixel (24, 12).
    p.scale(side / 24.0, side / 24.0);
    draw(p, picture, ink);
    return pixmap;
}

}  // namespace

QIcon toolbarIcon(ToolbarPicture picture, const QColor& ink) {
    QIcon icon;
    icon.addPixmap(render(picture, ink, 24));
    icon.addPixmap(render(picture, ink, 48));
    return icon;
}

}  // namespace halvex

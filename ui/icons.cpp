/*
 * Paints the program's icons with QPainter rather than loading images. collectionIcon accepts
 * indices 0 to 49 and draws each at 16 and 32 pixels through paintIcon, which works in a 16-unit
 * space scaled to the target size. Some indices have their own drawings; every other index becomes
 * a coloured tile showing index plus one. The application icon is drawn in a 32-unit space by
 * paintApplicationIcon, which applicationIcon calls once for each size in kApplicationIconSizes.
 */
#include "icons.h"

#include <QPainter>
#include <QPainterPath>

namespace pellumin::ui {

namespace {

// Filled transparent because a new QPixmap's contents are undefined; only the painted shapes
// should show.
QPixmap canvas(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

// A small framed picture: sky, hill and sun.
void drawPicture(QPainter &p, QRectF r) {
    p.setPen(QPen(QColor(70, 70, 90), 1));
    p.setBrush(QColor(150, 200, 245));
    p.drawRect(r);
    QPainterPath hill;
    hill.moveTo(r.left(), r.bottom());
    // The control point lies 30 % down, so the curve peaks halfway between it and the bottom, 65 %
    // of the height down.
    hill.quadTo(r.center().x(), r.top() + r.height() * 0.3, r.right(), r.bottom());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 160, 70));
    p.drawPath(hill);
    p.setBrush(QColor(250, 200, 40));
    // Both radii are 12 % of the width, so the sun stays round in a frame that is not square.
    p.drawEllipse(QPointF(r.left() + r.width() * 0.3, r.top() + r.height() * 0.32),
                  r.width() * 0.12, r.width() * 0.12);
}

QPixmap paintIcon(int index, int s) {
    QPixmap pm = canvas(s);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawings use 16 units; at size 32 the scale is 2, so a 1-unit pen becomes 2 pixels wide.
    p.scale(s / 16.0, s / 16.0);
    switch (index) {
    case 38: { // about: an "i" in a blue disc
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 110, 210));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(7, 3.5, 2, 2));
        p.drawRoundedRect(QRectF(7, 6.5, 2, 6), 0.8, 0.8);
        break;
    }
    case 39: { // help: a question mark in a green disc
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 150, 90));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        QPainterPath q;
        q.moveTo(5.5, 6);
        q.cubicTo(5.5, 2.8, 10.5, 2.8, 10.5, 6);
        q.cubicTo(10.5, 7.8, 8, 7.8, 8, 9.5);
        p.drawPath(q);
        p.drawPoint(QPointF(8, 12.3));
        break;
    }
    case 40: { // exit: a door with an arrow
        p.setPen(QPen(QColor(110, 70, 40), 1));
        p.setBrush(QColor(190, 130, 70));
        p.drawRect(QRectF(2.5, 1.5, 7, 13));
        p.setPen(QPen(QColor(200, 30, 30), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 8), QPointF(14, 8));
        p.drawLine(QPointF(11.5, 5.5), QPointF(14, 8));
        p.drawLine(QPointF(11.5, 10.5), QPointF(14, 8));
        break;
    }
    case 41: { // feedback: a speech bubble
        p.setPen(QPen(QColor(160, 110, 0), 1));
        p.setBrush(QColor(255, 215, 80));
        QPainterPath b;
        b.addRoundedRect(QRectF(1.5, 2, 13, 9), 3, 3);
        b.moveTo(4, 10.5);
        b.lineTo(3.5, 14.5);
        b.lineTo(8, 10.5);
        p.drawPath(b.simplified());
        p.setPen(QPen(QColor(120, 80, 0), 1.2));
        p.drawLine(QPointF(4.5, 5.2), QPointF(11.5, 5.2));
        p.drawLine(QPointF(4.5, 7.8), QPointF(9.5, 7.8));
        break;
    }
    case 48: { // folder_picture: folder with a picture
        p.setPen(QPen(QColor(170, 120, 20), 1));
        p.setBrush(QColor(245, 200, 90));
        p.drawRect(QRectF(0.5, 3.5, 15, 11));
        p.drawRect(QRectF(0.5, 2, 6, 2));
        drawPicture(p, QRectF(5.5, 7.5, 9, 7));
        break;
    }
    case 49: { // picture_save: picture with a disk
        drawPicture(p, QRectF(0.5, 0.5, 11, 9));
        p.setPen(QPen(QColor(30, 40, 90), 1));
        p.setBrush(QColor(60, 90, 180));
        p.drawRect(QRectF(7.5, 7.5, 8, 8));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(9.5, 7.5, 4, 3));
        break;
    }
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 47: {
        // Indexed by index - 42, so 42 takes the first colour and 47 the last.
        static const QColor colours[] = {QColor(120, 120, 130), QColor(20, 20, 20),
                                         QColor(220, 60, 60),   QColor(220, 0, 0),
                                         QColor(40, 170, 60),   QColor(60, 60, 200)};
        p.setPen(Qt::NoPen);
        p.setBrush(colours[index - 42]);
        if (index == 46) { // play
            QPolygonF tri({QPointF(4, 2), QPointF(14, 8), QPointF(4, 14)});
            p.drawPolygon(tri);
        } else if (index == 47) { // stop
            p.drawRect(QRectF(3, 3, 10, 10));
        } else {
            p.drawEllipse(QRectF(2, 2, 12, 12));
        }
        break;
    }
    default: { // Item1 .. Item38: numbered tiles
        // The hue steps 37 degrees per index, modulo 360: index 10 gives 370 % 360 = 10.
        const QColor c = QColor::fromHsv((index * 37) % 360, 150, 200);
        p.setPen(QPen(c.darker(150), 1));
        p.setBrush(c);
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
        QFont f = p.font();
        f.setPixelSize(8);
        p.setFont(f);
        p.setPen(Qt::white);
        // Shows index + 1, so index 0 reads "1".
        p.drawText(QRectF(1, 1, 14, 14), Qt::AlignCenter, QString::number(index + 1));
        break;
    }
    }
    return pm;
}

} // namespace

QIcon collectionIcon(int index) {
    // Any index outside 0 to 49 gets a null icon.
    if (index < 0 || index > 49)
        return {};
    QIcon icon;
    // Two sizes let QIcon pick the nearer pixmap for small and large uses.
    icon.addPixmap(paintIcon(index, 16));
    icon.addPixmap(paintIcon(index, 32));
    return icon;
}

void paintApplicationIcon(QPainter &p, int size) {
    // save and restore keep the antialiasing hint and the scale from leaking into the caller's
    // painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    // Two overlapping frames: a base picture and a see-through overlay.
    drawPicture(p, QRectF(2.5, 4.5, 20, 16));
    p.setPen(QPen(QColor(90, 30, 120), 1.5));
    // An alpha of 150 lets the base picture show through the overlay.
    p.setBrush(QColor(180, 90, 230, 150));
    p.drawRoundedRect(QRectF(11, 12, 19, 17), 2, 2);
    p.restore();
}

QIcon applicationIcon() {
    QIcon icon;
    for (int s : kApplicationIconSizes) {
        QPixmap pm = canvas(s);
        QPainter p(&pm);
        paintApplicationIcon(p, s);
        // Painting is ended before the pixmap is copied into the icon.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

} // namespace pellumin::ui

/*
 * Paints the drawing records of a GDI device context onto a caller-owned BGRA buffer through one
 * QPainter. The current state lives in dc_, and saveDc/restoreDc keep a stack of copies in step
 * with painter saves and restores. Each primitive builds a QPainterPath in logical units and
 * passes it to drawShape, which maps it through pageTransform, charges its estimated cost against
 * budget_ and paints it. While a path bracket is open, primitives append to path_ in picture
 * pixels instead, and finishPath maps that path back to logical units to paint it. Clip changes
 * are stored in dc_ and reach the painter only through applyClip, which charge runs before every
 * draw.
 */
#include "metafile_gdi.h"

#include <QGlyphRun>
#include <QRawFont>

#include "errors.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLineF>

#include <algorithm>
#include <cmath>

namespace pellumin::gfx::metafile {

namespace {

// Past this many saved states SAVEDC is ignored; a hostile file could
// otherwise pile up painter states without end.
constexpr std::size_t kMaxSavedStates = 4096;

// Dash patterns along a line this long in pixels would cost millions of
// dashes; such lines are drawn solid.
constexpr double kMaxDashedExtent = 1e6;
// Work units per rectangle of a clip region that is built or handed to the painter.
constexpr double kClipRectCost = 16;

// Maps both the origin and v so translation cancels out, giving how long the vector v becomes;
// with a uniform scale of 2, lengthOf(t, (1,0)) is 2.
double lengthOf(const QTransform &t, QPointF v) {
    return QLineF(t.map(QPointF(0, 0)), t.map(v)).length();
}

} // namespace

// Fills in known for the caller; a default PenSpec is solid black with width 0, so the black and
// DC pens need no changes, and style 5 is what qpen treats as no pen.
PenSpec stockPen(unsigned index, bool &known) {
    known = true;
    PenSpec p;
    switch (index) {
    case 6: // WHITE_PEN
        p.colour = Qt::white;
        break;
    case 7:  // BLACK_PEN
    case 19: // DC_PEN
        break;
    case 8: // NULL_PEN
        p.style = 5;
        break;
    default:
        known = false;
    }
    return p;
}

// Indexes 0 to 4 are greys from white to black, so index 2 gives (128,128,128); style 1 is what
// qbrush treats as no brush.
BrushSpec stockBrush(unsigned index, bool &known) {
    known = true;
    BrushSpec b;
    // The index check below keeps lookups inside these five entries.
    static const int greys[] = {255, 192, 128, 64, 0};
    if (index <= 4)
        b.colour = QColor(greys[index], greys[index], greys[index]);
    else if (index == 5) // NULL_BRUSH
        b.style = 1;
    else if (index == 18) // DC_BRUSH
        b.colour = Qt::white;
    else
        known = false;
    return b;
}

// The row stride is computed in qsizetype so that width*4 cannot overflow int. The budget is 64
// units per pixel plus 2^26, so a 1000x1000 picture allows about 131 million units.
GdiCanvas::GdiCanvas(std::uint8_t *bgra, int width, int height, const QTransform &deviceToPicture,
                     QSizeF pixelsPerMm, const TextFonts *fonts)
    : image_(bgra, width, height, qsizetype(width) * 4, QImage::Format_ARGB32),
      deviceToPicture_(deviceToPicture), pixelsPerMm_(pixelsPerMm), fonts_(fonts),
      budget_(64.0 * width * height + double(1 << 26)) {
    // Painting starts here and lasts for the canvas's lifetime; every draw goes through this one
    // painter.
    painter_.begin(&image_);
    // Crisp edges: every painted pixel is fully opaque, so the picture's
    // alpha is a plain mask of what the metafile drew.
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setRenderHint(QPainter::TextAntialiasing, false);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

// Each entry in saved_ matches one painter save, so popping them all leaves the painter balanced
// before end().
GdiCanvas::~GdiCanvas() {
    // A file may save more states than it restores.
    for (; !saved_.empty(); saved_.pop_back())
        painter_.restore();
    painter_.end();
}

void GdiCanvas::saveDc() {
    // Past the cap, both the dc_ copy and the painter save are skipped, so the two stacks stay the
    // same depth.
    if (saved_.size() >= kMaxSavedStates)
        return;
    saved_.push_back(dc_);
    painter_.save();
}

void GdiCanvas::restoreDc(int level) {
    // Negative levels count back from the top, and positive levels name an absolute depth. With 3
    // saved states, level 2 pops 2 and leaves 1, and level -1 pops 1. Level 0, an absolute level
    // beyond the stack, or a relative count larger than the stack restores nothing.
    std::size_t pops = 0;
    if (level < 0)
        pops = std::size_t(-std::int64_t(level));
    else if (level > 0 && std::size_t(level) <= saved_.size())
        pops = saved_.size() - std::size_t(level) + 1;
    if (pops == 0 || pops > saved_.size())
        return;
    for (; pops > 0; --pops) {
        dc_ = saved_.back();
        saved_.pop_back();
        painter_.restore();
    }
    // The restored dc_.clip may differ from what the painter last received, so it is handed over
    // again before the next draw.
    clipDirty_ = true;
}

QTransform GdiCanvas::logicalToDevice() const {
    // MmText and unknown modes keep a scale of 1, so one logical unit is one device pixel.
    double sx = 1, sy = 1;
    const auto metric = [&](double mmPerUnit) {
        sx = pixelsPerMm_.width() * mmPerUnit;
        // The metric modes have y growing upward, hence the negative scale; MmLoMetric at 4 px/mm
        // gives sx = 0.4 and sy = -0.4.
        sy = -pixelsPerMm_.height() * mmPerUnit;
    };
    switch (dc_.mapMode) {
    case MmLoMetric:
        metric(0.1);
        break;
    case MmHiMetric:
        metric(0.01);
        break;
    case MmLoEnglish:
        metric(0.254);
        break;
    case MmHiEnglish:
        metric(0.0254);
        break;
    case MmTwips:
        metric(25.4 / 1440);
        break;
    case MmIsotropic:
    case MmAnisotropic:
        sx = dc_.viewportExt.width() / dc_.windowExt.width();
        sy = dc_.viewportExt.height() / dc_.windowExt.height();
        if (dc_.mapMode == MmIsotropic) {
            // Isotropic mapping uses the smaller magnitude for both axes and keeps each sign, so
            // sx = 2 and sy = -3 become 2 and -2.
            const double m = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    default:
        break;
    }
    // QTransform composes left to right: the window origin is moved to zero, then scaled, then
    // moved to the viewport origin. With windowOrg x 100, scale 2 and viewportOrg x 10, x = 150
    // maps to 110. The world transform is applied before all of this.
    QTransform mapping = QTransform::fromTranslate(-dc_.windowOrg.x(), -dc_.windowOrg.y()) *
                         QTransform::fromScale(sx, sy) *
                         QTransform::fromTranslate(dc_.viewportOrg.x(), dc_.viewportOrg.y());
    return dc_.world * mapping;
}

QTransform GdiCanvas::pageTransform() const {
    // Logical units go to device pixels first and then through deviceToPicture_ onto the picture.
    return logicalToDevice() * deviceToPicture_;
}

QPen GdiCanvas::qpen() const {
    const PenSpec &p = dc_.pen;
    // Bits 0 to 3 carry the line style, bits 8 to 11 the end cap and bits 12 to 15 the join; any
    // unlisted style value draws solid.
    const unsigned style = p.style & 0xf;
    if (style == 5)
        return QPen(Qt::NoPen);
    QPen pen(p.colour);
    // Qt refuses widths from 2^15 on.
    pen.setWidthF(std::min(p.width, 32767.0));
    // A width of zero or less becomes a one-pixel cosmetic pen that does not scale with the
    // transform.
    pen.setCosmetic(p.width <= 0);
    switch (style) {
    case 1:
        pen.setStyle(Qt::DashLine);
        break;
    case 2:
        pen.setStyle(Qt::DotLine);
        break;
    case 3:
        pen.setStyle(Qt::DashDotLine);
        break;
    case 4:
        pen.setStyle(Qt::DashDotDotLine);
        break;
    default:
        break;
    }
    switch (p.style & 0xf00) {
    case 0x100:
        pen.setCapStyle(Qt::SquareCap);
        break;
    case 0x200:
        pen.setCapStyle(Qt::FlatCap);
        break;
    default:
        pen.setCapStyle(Qt::RoundCap);
    }
    switch (p.style & 0xf000) {
    case 0x1000:
        pen.setJoinStyle(Qt::BevelJoin);
        break;
    case 0x2000:
        pen.setJoinStyle(Qt::MiterJoin);
        break;
    default:
        pen.setJoinStyle(Qt::RoundJoin);
    }
    return pen;
}

QBrush GdiCanvas::qbrush() const {
    const BrushSpec &b = dc_.brush;
    // Style 1 draws nothing and style 2 is a hatch; hatch numbers past 5 fill solid, and every
    // other style is a plain solid colour.
    if (b.style == 1)
        return QBrush(Qt::NoBrush);
    if (b.style == 2) {
        static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                                 Qt::FDiagPattern, Qt::BDiagPattern,
                                                 Qt::CrossPattern, Qt::DiagCrossPattern};
        return QBrush(b.colour, b.hatch < 6 ? hatches[b.hatch] : Qt::SolidPattern);
    }
    return QBrush(b.colour);
}

void GdiCanvas::charge(const QRectF &pictureRect, std::size_t points) {
    // The clip is applied first, and its rectangles are charged again on every draw because the
    // painter clips against each of them.
    applyClip();
    if (dc_.clip)
        budget_ -= double(dc_.clip->rectCount());
    const QRectF touched = pictureRect.intersected(QRectF(0, 0, image_.width(), image_.height()));
    // Only the part of the rectangle inside the image counts, so a 100x50 box fully inside with 5
    // points and no clip costs 5006 units.
    budget_ -= (touched.isValid() ? touched.width() * touched.height() : 0.0) + double(points) + 1;
    if (budget_ < 0)
        fail("Metafile takes too much work to draw");
}

void GdiCanvas::drawShape(const QPainterPath &logical, bool fill, bool stroke) {
    // Inside a path bracket nothing is painted; the shape only extends path_.
    if (inPath_) {
        addToPath(logical);
        return;
    }
    const QTransform t = pageTransform();
    QPen pen = stroke ? qpen() : QPen(Qt::NoPen);
    const QBrush brush = fill ? qbrush() : QBrush(Qt::NoBrush);
    if (pen.style() == Qt::NoPen && brush.style() == Qt::NoBrush)
        return;
    // The margin covers the stroke in picture pixels. A width of 3 under a uniform scale of 2
    // gives 6 + 6 = 12 on each side, and a cosmetic pen gives 1.
    const double penExtent = pen.style() == Qt::NoPen ? 0
                             : pen.isCosmetic()       ? 1
                                                      : lengthOf(t, QPointF(pen.widthF(), 0)) +
                                                      lengthOf(t, QPointF(0, pen.widthF()));
    QRectF bounds = t.mapRect(logical.controlPointRect());
    // Infinite or NaN bounds, for example from a degenerate mapping, drop the whole shape before
    // anything is charged.
    if (!std::isfinite(bounds.width()) || !std::isfinite(bounds.height()) ||
        !std::isfinite(penExtent))
        return;
    bounds.adjust(-penExtent, -penExtent, penExtent, penExtent);
    charge(bounds, std::size_t(logical.elementCount()));
    // The cost check uses the padded bounds, and only patterned pens are switched to solid.
    if (pen.style() != Qt::SolidLine && pen.style() != Qt::NoPen &&
        std::max(bounds.width(), bounds.height()) > kMaxDashedExtent)
        pen.setStyle(Qt::SolidLine);

    // The transform is set after charge because applyClip inside it resets the painter to the
    // identity transform.
    painter_.setTransform(t);
    // With an opaque background, a hatched fill first paints the background colour under the hatch
    // lines.
    if (fill && dc_.brush.style == 2 && dc_.opaqueBackground)
        painter_.fillPath(logical, dc_.bkColour);
    painter_.setPen(pen);
    painter_.setBrush(brush);
    painter_.drawPath(logical);
}

void GdiCanvas::addToPath(const QPainterPath &logical) {
    // path_ is kept in picture pixels, so the shape is mapped with the transform in force now.
    path_.addPath(pageTransform().map(logical));
}

void GdiCanvas::moveTo(QPointF p) {
    // The current position stays in logical units even while a path is open.
    dc_.current = p;
    if (inPath_)
        path_.moveTo(pageTransform().map(p));
}

void GdiCanvas::lineTo(QPointF p) {
    // A LineTo is a one-point polyline that starts from the current position.
    polyline(QPolygonF({p}), true);
}

void GdiCanvas::polyline(const QPolygonF &points, bool fromCurrent) {
    if (points.isEmpty())
        return;
    QPolygonF all = points;
    // Drawing from the current position prepends it and moves it to the last point, so successive
    // calls chain together.
    if (fromCurrent) {
        all.prepend(dc_.current);
        dc_.current = points.back();
    }
    if (inPath_) {
        const QTransform t = pageTransform();
        const QPointF start = t.map(all.front());
        // A new subpath starts only when the line does not continue from the path's end, so
        // connected LineTo calls form one figure for closeFigure.
        if (!fromCurrent || path_.elementCount() == 0 || path_.currentPosition() != start)
            path_.moveTo(start);
        for (qsizetype i = 1; i < all.size(); ++i)
            path_.lineTo(t.map(all[i]));
        return;
    }
    // Outside a path, a single point has no segment to draw.
    if (all.size() < 2)
        return;
    QPainterPath p;
    p.addPolygon(all);
    drawShape(p, false, true);
}

void GdiCanvas::polyBezier(const QPolygonF &points, bool fromCurrent) {
    // Without fromCurrent, points[0] is the start and the curves follow in triples; with it, every
    // point belongs to a triple. Trailing points that do not make a full triple are ignored.
    QPointF start = fromCurrent ? dc_.current : (points.isEmpty() ? QPointF() : points[0]);
    const qsizetype first = fromCurrent ? 0 : 1;
    if (points.size() - first < 3)
        return;
    QPainterPath p;
    p.moveTo(start);
    qsizetype i = first;
    for (; i + 2 < points.size(); i += 3)
        p.cubicTo(points[i], points[i + 1], points[i + 2]);
    // With fromCurrent and 5 points, one curve uses points 0 to 2, i ends at 3 and the current
    // position becomes points[2].
    if (fromCurrent)
        dc_.current = points[i - 1];
    if (inPath_) {
        // The mapped path holds a move element followed by three elements per cubic, which the
        // loop below copies in triples.
        const QPainterPath mapped = pageTransform().map(p);
        if (!fromCurrent || path_.elementCount() == 0 ||
            path_.currentPosition() != mapped.elementAt(0))
            path_.moveTo(mapped.elementAt(0));
        for (int e = 1; e + 2 < mapped.elementCount(); e += 3)
            path_.cubicTo(mapped.elementAt(e), mapped.elementAt(e + 1), mapped.elementAt(e + 2));
        return;
    }
    drawShape(p, false, true);
}

void GdiCanvas::rectangle(const QRectF &r) {
    QPainterPath p;
    p.addRect(r.normalized());
    drawShape(p, true, true);
}

void GdiCanvas::roundRect(const QRectF &r, QSizeF corner) {
    QPainterPath p;
    // GDI gives the width and height of the corner ellipse, and Qt takes radii, so both are
    // halved.
    p.addRoundedRect(r.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2);
    drawShape(p, true, true);
}

void GdiCanvas::ellipse(const QRectF &r) {
    QPainterPath p;
    p.addEllipse(r.normalized());
    drawShape(p, true, true);
}

void GdiCanvas::arc(ArcKind kind, const QRectF &box, QPointF start, QPointF end) {
    // Empty or inverted-to-zero boxes draw nothing.
    const QRectF r = box.normalized();
    if (r.width() <= 0 || r.height() <= 0)
        return;
    const QPointF c = r.center();
    // Angles of the radials in Qt's convention (degrees, counter-clockwise with y down).
    const auto angleOf = [&](QPointF p) {
        // Dividing by the box size measures angles on the ellipse as if it were a unit circle,
        // which is how arcTo places its angles.
        return std::atan2(-(p.y() - c.y()) / r.height(), (p.x() - c.x()) / r.width()) * 180 / M_PI;
    };
    const double a0 = angleOf(start);
    // A start at angle 0 and an end at 90 sweep 90 degrees; the reverse sweeps -90 + 360 = 270.
    // Equal radials give a full 360.
    double sweep = angleOf(end) - a0;
    // GDI draws counter-clockwise from the start radial to the end radial.
    if (sweep <= 0)
        sweep += 360;
    QPainterPath p;
    if (kind == ArcKind::Pie) {
        p.moveTo(c);
        p.arcTo(r, a0, sweep);
        p.closeSubpath();
    } else {
        p.arcMoveTo(r, a0);
        p.arcTo(r, a0, sweep);
        if (kind == ArcKind::Chord)
            p.closeSubpath();
    }
    // Only a plain arc is stroke-only; chords and pies are filled as well.
    drawShape(p, kind != ArcKind::Arc, true);
}

void GdiCanvas::polygon(const QPolygonF &points) {
    // A polygon of fewer than 2 points is skipped; the fill rule follows the device context's
    // polygon fill mode.
    if (points.size() < 2)
        return;
    QPainterPath p;
    p.setFillRule(dc_.winding ? Qt::WindingFill : Qt::OddEvenFill);
    p.addPolygon(points);
    p.closeSubpath();
    drawShape(p, true, true);
}

void GdiCanvas::polyPolygon(const std::vector<QPolygonF> &polygons) {
    QPainterPath p;
    p.setFillRule(dc_.winding ? Qt::WindingFill : Qt::OddEvenFill);
    for (const QPolygonF &poly : polygons) {
        // Degenerate members are skipped, but the rest are still drawn as one path so the fill
        // rule applies across all of them.
        if (poly.size() < 2)
            continue;
        p.addPolygon(poly);
        p.closeSubpath();
    }
    if (!p.isEmpty())
        drawShape(p, true, true);
}

void GdiCanvas::fillWithBrush(const QRectF &r) {
    // Brush fills do not add to an open path.
    if (inPath_)
        return;
    QPainterPath p;
    p.addRect(r.normalized());
    drawShape(p, true, false);
}

void GdiCanvas::fillWithColour(const QRectF &r, const QColor &c) {
    if (inPath_)
        return;
    const QTransform t = pageTransform();
    // The cost counts the rectangle and 4 points, and the transform is set only after charge has
    // applied the clip.
    charge(t.mapRect(r), 4);
    painter_.setTransform(t);
    painter_.fillRect(r.normalized(), c);
}

void GdiCanvas::text(QPointF reference, const QString &s, const QRectF *opaqueRect,
                     const std::vector<double> &dx,
                     const std::vector<std::uint32_t> *glyphIndexes) {
    if (inPath_)
        return;
    if (opaqueRect)
        fillWithColour(*opaqueRect, dc_.bkColour);
    // Glyph indexes, when given, decide the count, and the string is not used for drawing.
    const qsizetype count = glyphIndexes ? qsizetype(glyphIndexes->size()) : s.size();
    if (count == 0 || !fonts_)
        return;
    // Every font object below, the painter's included, is gone before the
    // turn passes on.
    const std::lock_guard turn(fonts_->turn());
    // Bit 0 of textAlign means the text starts at the current position and moves it afterwards.
    const bool updateCp = dc_.textAlign & 1;
    if (updateCp)
        reference = dc_.current;
    const QTransform t = pageTransform();
    const double xScale = lengthOf(t, QPointF(1, 0));
    const double yScale = lengthOf(t, QPointF(0, 1));
    const FontSpec &fs = dc_.font;
    // Height 0 means 12 device pixels. Otherwise the logical height is scaled into picture pixels,
    // so -10 with a y scale of 2 gives 20 px. Sizes outside 1 to 8192 px draw nothing.
    double pixels = fs.height == 0 ? 12 * lengthOf(deviceToPicture_, QPointF(0, 1))
                                   : std::abs(double(fs.height)) * yScale;
    if (!std::isfinite(pixels) || pixels < 1 || pixels > 8192)
        return;

    QFont font(fs.face.isEmpty() ? QStringLiteral("Sans Serif") : fs.face);
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    // A weight of 0 means normal, 400, and every weight is clamped to 1..1000.
    font.setWeight(QFont::Weight(std::clamp(fs.weight == 0 ? 400 : fs.weight, 1, 1000)));
    font.setItalic(fs.italic);
    font.setUnderline(fs.underline);
    font.setStrikeOut(fs.strikeOut);
    if (fs.height > 0) {
        // A positive height is the whole cell, ascent plus descent.
        const double cell = QFontMetricsF(font).height();
        if (cell > 0)
            font.setPixelSize(std::max(1, int(std::lround(pixels * pixels / cell))));
    }
    const QFontMetricsF fm(font);

    QRawFont raw;
    QList<quint32> glyphs;
    QList<QPointF> glyphAdvances;
    if (glyphIndexes) {
        // Glyph numbers only make sense in a concrete font, so the raw font resolved from font
        // provides both the glyphs and their advances.
        raw = QRawFont::fromFont(font);
        if (!raw.isValid())
            return;
        glyphs = QList<quint32>(glyphIndexes->begin(), glyphIndexes->end());
        glyphAdvances = raw.advancesForGlyphIndexes(glyphs);
    }
    const auto ownAdvance = [&](qsizetype i) {
        // A glyph with no advance from the raw font advances by 0.
        return glyphIndexes ? (i < glyphAdvances.size() ? glyphAdvances[i].x() : 0.0)
                            : fm.horizontalAdvance(s[i]);
    };

    std::vector<double> advances; // picture pixels
    double width = 0;
    // dx entries are logical units scaled into picture pixels, and characters past the end of dx
    // use the font's own advance; with neither dx nor glyphs the string is measured as a whole.
    if (!dx.empty() || glyphIndexes) {
        for (qsizetype i = 0; i < count; ++i) {
            advances.push_back(i < qsizetype(dx.size()) ? dx[i] * xScale : ownAdvance(i));
            width += advances.back();
        }
    } else {
        width = fm.horizontalAdvance(s);
    }
    if (!std::isfinite(width))
        return;

    double x = 0, y = 0;
    // Bits 1 and 2 choose left, right or centre and bits 3 and 4 choose top, bottom or baseline; y
    // is the baseline's offset below the reference point.
    switch (dc_.textAlign & 6) {
    case 6: // TA_CENTER
        x = -width / 2;
        break;
    case 2: // TA_RIGHT
        x = -width;
        break;
    default:
        break;
    }
    switch (dc_.textAlign & 24) {
    case 24: // TA_BASELINE
        break;
    case 8: // TA_BOTTOM
        y = -fm.descent();
        break;
    default: // TA_TOP
        y = fm.ascent();
        break;
    }

    const QPointF origin = t.map(reference);
    // Text is laid out unscaled in picture pixels at the mapped reference point, so only the font
    // size reflects the mapping.
    QTransform placed;
    placed.translate(origin.x(), origin.y());
    // Escapement is counter-clockwise in tenths of a degree and Qt rotates clockwise with y down,
    // so 900 becomes a rotation of -90.
    placed.rotate(-fs.escapement / 10.0);
    // The cell runs from the top of the ascent across the whole width and is used both for
    // charging and for the background box.
    const QRectF cell(x, y - fm.ascent(), width, fm.height());
    charge(placed.mapRect(cell), std::size_t(count));

    painter_.setTransform(placed);
    // A background box is painted here only when no opaque rectangle has already filled the area.
    if (dc_.opaqueBackground && !opaqueRect)
        painter_.fillRect(cell, dc_.bkColour);
    painter_.setFont(font);
    painter_.setPen(dc_.textColour);
    if (glyphIndexes) {
        QList<QPointF> positions;
        double cx = x;
        for (qsizetype i = 0; i < count; ++i) {
            positions.append(QPointF(cx, y));
            cx += advances[std::size_t(i)];
        }
        QGlyphRun run;
        run.setRawFont(raw);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        painter_.drawGlyphRun(QPointF(0, 0), run);
    } else if (advances.empty()) {
        painter_.drawText(QPointF(x, y), s);
    } else {
        double cx = x;
        // With dx, each character is drawn on its own at its own position.
        for (qsizetype i = 0; i < s.size(); ++i) {
            painter_.drawText(QPointF(cx, y), QString(s[i]));
            cx += advances[std::size_t(i)];
        }
    }
    painter_.setFont(QFont());
    // The current position advances only for left-aligned text, by the width converted back to
    // logical units: 60 px at an x scale of 2 moves it 30.
    if (updateCp && xScale > 0)
        dc_.current.rx() += (dc_.textAlign & 6) == 0 ? width / xScale : 0;
}

void GdiCanvas::image(const QImage &img, const QRectF &dst, const QRectF &src) {
    if (inPath_ || img.isNull() || src.width() <= 0 || src.height() <= 0 || dst.width() == 0 ||
        dst.height() == 0)
        return;
    // Maps the source rectangle onto dst in logical units; a negative dst width or height mirrors
    // the image.
    const QTransform srcToLogical =
        QTransform::fromTranslate(-src.x(), -src.y()) *
        QTransform::fromScale(dst.width() / src.width(), dst.height() / src.height()) *
        QTransform::fromTranslate(dst.x(), dst.y());
    const QTransform t = srcToLogical * pageTransform();
    // Besides the covered area, every source pixel counts as one point.
    charge(t.mapRect(src), std::size_t(img.width()) * std::size_t(img.height()));
    painter_.setTransform(t);
    // The painter's transform already places src over dst, so src serves as both target and source
    // rectangle.
    painter_.drawImage(src, img, src);
}

QRegion GdiCanvas::clipRegion(const QRectF &r) const {
    const QTransform t = pageTransform();
    // A little past the picture on every side, so edges stay edges.
    const QRectF frame(-2, -2, image_.width() + 4.0, image_.height() + 4.0);
    const auto pixel = [](double v) { return int(std::lround(v)); };
    // Translations and scales keep rectangles axis-aligned, so a single rectangle covers the
    // region.
    if (t.type() <= QTransform::TxScale) {
        const QRectF m = t.mapRect(r.normalized()).intersected(frame);
        if (m.isEmpty() || !std::isfinite(m.width()) || !std::isfinite(m.height()))
            return {};
        // QRect corners are inclusive, hence the -1: a range from 10.4 to 20.4 rounds to columns
        // 10 to 19, which is 10 pixels.
        return QRegion(QRect(QPoint(pixel(m.left()), pixel(m.top())),
                             QPoint(pixel(m.right()) - 1, pixel(m.bottom()) - 1)));
    }
    // Other transforms map the rectangle to a polygon, cut to the frame first so its points fit in
    // int.
    const QPolygonF m = t.map(QPolygonF(r.normalized())).intersected(QPolygonF(frame));
    QPolygon points;
    for (const QPointF &p : m) {
        // Non-finite points give an empty region, so an intersect then hides everything and an
        // exclude changes nothing.
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return {};
        points.append(QPoint(pixel(p.x()), pixel(p.y())));
    }
    return QRegion(points);
}

void GdiCanvas::setClip(QRegion region) {
    // Building a region costs 16 units per rectangle plus 1, and passing the budget fails the
    // whole picture.
    budget_ -= kClipRectCost * double(region.rectCount()) + 1;
    if (budget_ < 0)
        fail("Metafile takes too much work to draw");
    dc_.clip = std::move(region);
    clipDirty_ = true;
}

void GdiCanvas::applyClip() {
    if (!clipDirty_)
        return;
    clipDirty_ = false;
    // The clip region is in picture pixels, so the painter must have no transform when it receives
    // it.
    painter_.setTransform(QTransform());
    if (!dc_.clip) {
        painter_.setClipping(false);
        return;
    }
    // Each rectangle handed to the painter is charged, plus one unit per image row.
    budget_ -= kClipRectCost * double(dc_.clip->rectCount()) + image_.height();
    painter_.setClipRegion(*dc_.clip);
}

void GdiCanvas::intersectClip(const QRectF &r) {
    const QRegion area = clipRegion(r);
    // Without a clip the new clip is just the area, since the whole picture is visible.
    setClip(dc_.clip ? dc_.clip->intersected(area) : area);
}

void GdiCanvas::excludeClip(const QRectF &r) {
    const QRegion whole(0, 0, image_.width(), image_.height());
    // Without a clip, the excluded area is cut out of the whole picture.
    setClip((dc_.clip ? *dc_.clip : whole).subtracted(clipRegion(r)));
}

void GdiCanvas::resetClip() {
    // Dropping the clip costs nothing; applyClip turns clipping off on the next draw.
    dc_.clip.reset();
    clipDirty_ = true;
}

void GdiCanvas::beginPath() {
    inPath_ = true;
    // Opening a bracket discards any path left from before.
    path_ = QPainterPath();
}

void GdiCanvas::closeFigure() {
    if (inPath_)
        path_.closeSubpath();
}

void GdiCanvas::abortPath() {
    inPath_ = false;
    path_ = QPainterPath();
}

void GdiCanvas::finishPath(bool fill, bool stroke) {
    inPath_ = false;
    // path_ is used whether or not endPath was called, and it is cleared either way.
    QPainterPath picture = path_;
    path_ = QPainterPath();
    bool invertible = false;
    // The path is mapped back with the inverse of the current page transform; a transform that
    // cannot be inverted, such as a zero scale, drops the path.
    const QTransform back = pageTransform().inverted(&invertible);
    if (!invertible || picture.isEmpty())
        return;
    // Drawn in logical units again so pen widths scale as they do elsewhere.
    QPainterPath logical = back.map(picture);
    // The fill rule is the one in force when the path is painted, not when it was built.
    logical.setFillRule(dc_.winding ? Qt::WindingFill : Qt::OddEvenFill);
    drawShape(logical, fill, stroke);
}

void GdiCanvas::fillPath() {
    finishPath(true, false);
}

void GdiCanvas::strokePath() {
    finishPath(false, true);
}

void GdiCanvas::strokeAndFillPath() {
    finishPath(true, true);
}

} // namespace pellumin::gfx::metafile

// Enhanced metafile records. Records too short for what their type needs, or
// whose counts point past their end, are skipped like unknown ones; only a
// record whose size field itself is wrong makes the file unreadable.
#include "byte_reader.h"
#include "metafile_players.h"

#include <cmath>
#include <cstring>
#include <string>

namespace pellumin::gfx::metafile {

namespace {

using detail::le16;
using detail::le32;

// Compared with the 32-bit value at byte 40 of the header record; scanEmf refuses the file when
// they differ.
constexpr std::uint32_t kSignature = 0x464D4520; // " EMF"

// Record type numbers as they appear in each record's first 32-bit field; any type not listed here
// is walked over by scanEmf and ignored by play.
enum : std::uint32_t {
    EmrHeader = 1,
    EmrPolyBezier = 2,
    EmrPolygon = 3,
    EmrPolyline = 4,
    EmrPolyBezierTo = 5,
    EmrPolylineTo = 6,
    EmrPolyPolyline = 7,
    EmrPolyPolygon = 8,
    EmrSetWindowExtEx = 9,
    EmrSetWindowOrgEx = 10,
    EmrSetViewportExtEx = 11,
    EmrSetViewportOrgEx = 12,
    EmrEof = 14,
    EmrSetPixelV = 15,
    EmrExtSelectClipRgn = 75,
    EmrSetMapMode = 17,
    EmrSetBkMode = 18,
    EmrSetPolyFillMode = 19,
    EmrSetTextAlign = 22,
    EmrSetTextColor = 24,
    EmrSetBkColor = 25,
    EmrMoveToEx = 27,
    EmrExcludeClipRect = 29,
    EmrIntersectClipRect = 30,
    EmrScaleViewportExtEx = 31,
    EmrScaleWindowExtEx = 32,
    EmrSaveDc = 33,
    EmrRestoreDc = 34,
    EmrSetWorldTransform = 35,
    EmrModifyWorldTransform = 36,
    EmrSelectObject = 37,
    EmrCreatePen = 38,
    EmrCreateBrushIndirect = 39,
    EmrDeleteObject = 40,
    EmrEllipse = 42,
    EmrRectangle = 43,
    EmrRoundRect = 44,
    EmrArc = 45,
    EmrChord = 46,
    EmrPie = 47,
    EmrLineTo = 54,
    EmrBeginPath = 59,
    EmrEndPath = 60,
    EmrCloseFigure = 61,
    EmrFillPath = 62,
    EmrStrokeAndFillPath = 63,
    EmrStrokePath = 64,
    EmrAbortPath = 68,
    EmrBitBlt = 76,
    EmrStretchBlt = 77,
    EmrStretchDiBits = 81,
    EmrExtCreateFontIndirectW = 82,
    EmrExtTextOutW = 84,
    EmrPolyBezier16 = 85,
    EmrPolygon16 = 86,
    EmrPolyline16 = 87,
    EmrPolyBezierTo16 = 88,
    EmrPolylineTo16 = 89,
    EmrPolyPolyline16 = 90,
    EmrPolyPolygon16 = 91,
    EmrExtCreatePen = 95,
};

// One record; reads past its end return false through has().
struct Record {
    // The whole record, type and size fields included, so every offset used below counts from the
    // record's first byte.
    Bytes d;
    // The accessors below do no bounds checks of their own; every caller tests has() for the
    // furthest byte it reads before calling them.
    bool has(std::size_t n) const { return d.size() >= n; }
    std::uint32_t u32(std::size_t at) const { return le32(&d[at]); }
    std::int32_t i32(std::size_t at) const { return std::int32_t(le32(&d[at])); }
    float f32(std::size_t at) const {
        const std::uint32_t bits = le32(&d[at]);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    QPointF point(std::size_t at) const { return QPointF(i32(at), i32(at + 4)); }
    // Inclusive-exclusive as GDI draws them.
    QRectF rect(std::size_t at) const {
        return QRectF(QPointF(i32(at), i32(at + 4)), QPointF(i32(at + 8), i32(at + 12)));
    }
};

// Reads four signed 32-bit values as two corner points; the caller must guarantee 16 readable
// bytes, which scanEmf does by first requiring at least 88 bytes.
QRect readRect(const std::uint8_t *p) {
    return QRect(QPoint(std::int32_t(le32(p)), std::int32_t(le32(p + 4))),
                 QPoint(std::int32_t(le32(p + 8)), std::int32_t(le32(p + 12))));
}

// Points of a poly record: count at countAt, points right after it or at
// pointsAt; nullopt when the count does not fit the record.
std::optional<QPolygonF> readPoints(const Record &r, std::size_t countAt, std::size_t pointsAt,
                                    bool small) {
    // Checking the count field before reading it, then the count against the bytes left: for a
    // 44-byte record with points at 28 and 8-byte points, (44 - 28) / 8 allows at most 2 points.
    if (!r.has(countAt + 4))
        return std::nullopt;
    const std::uint64_t count = r.u32(countAt);
    const std::size_t each = small ? 4 : 8;
    // Dividing the bytes left instead of multiplying the count keeps a huge count from wrapping
    // the product.
    if (pointsAt > r.d.size() || count > (r.d.size() - pointsAt) / each)
        return std::nullopt;
    QPolygonF pts;
    pts.reserve(qsizetype(count));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = pointsAt + i * each;
        if (small)
            pts.append(QPointF(std::int16_t(le16(&r.d[at])), std::int16_t(le16(&r.d[at + 2]))));
        else
            pts.append(r.point(at));
    }
    return pts;
}

// Layout: polygon count at 24, total point count at 28, one 32-bit point count per polygon from
// 32, then all points packed after those counts.
std::optional<std::vector<QPolygonF>> readPolyPoints(const Record &r, bool small) {
    if (!r.has(32))
        return std::nullopt;
    const std::uint64_t polys = r.u32(24), total = r.u32(28);
    const std::size_t each = small ? 4 : 8;
    // Both counts are bounded by the record size before anything is read: with 64 bytes, 2
    // polygons and 16-bit points, the counts take bytes 32 to 40 and at most (64 - 32 - 8) / 4 = 6
    // points can follow.
    if (polys > (r.d.size() - 32) / 4 || total > (r.d.size() - 32 - polys * 4) / each)
        return std::nullopt;
    std::vector<QPolygonF> out;
    std::size_t at = 32 + polys * 4;
    std::uint64_t used = 0;
    for (std::size_t i = 0; i < polys; ++i) {
        const std::uint64_t n = r.u32(32 + 4 * i);
        // The running total keeps the per-polygon counts from claiming more points than the
        // checked total, so at never moves past the record's end.
        if (n > total - used)
            return std::nullopt;
        used += n;
        QPolygonF poly;
        poly.reserve(qsizetype(n));
        for (std::uint64_t k = 0; k < n; ++k, at += each) {
            if (small)
                poly.append(
                    QPointF(std::int16_t(le16(&r.d[at])), std::int16_t(le16(&r.d[at + 2]))));
            else
                poly.append(r.point(at));
        }
        out.push_back(std::move(poly));
    }
    return out;
}

// Each 16-bit unit becomes one QChar, so surrogate pairs pass through as two units; with
// stopAtNull the first zero unit ends the string, otherwise exactly units units are read.
QString readUtf16(const std::uint8_t *p, std::size_t units, bool stopAtNull) {
    QString s;
    s.reserve(qsizetype(units));
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t c = char16_t(le16(p + 2 * i));
        if (stopAtNull && c == 0)
            break;
        s.append(QChar(c));
    }
    return s;
}

// Reads six little-endian floats, 24 bytes from at; callers check that length with has().
std::optional<QTransform> readXform(const Record &r, std::size_t at) {
    const double m[6] = {r.f32(at),      r.f32(at + 4),  r.f32(at + 8),
                         r.f32(at + 12), r.f32(at + 16), r.f32(at + 20)};
    // Non-finite or very large coefficients make the record ignored instead of corrupting the
    // current world transform.
    for (double v : m)
        if (!std::isfinite(v) || std::abs(v) > 1e9)
            return std::nullopt;
    const QTransform t(m[0], m[1], m[2], m[3], m[4], m[5]);
    // A near-zero determinant means the matrix cannot be inverted, so such a transform is refused
    // as well.
    if (std::abs(t.determinant()) < 1e-12)
        return std::nullopt;
    return t;
}

// Plays one EMF record at a time against a GdiCanvas, keeping the table of created pens, brushes
// and fonts that later records select by index.
class EmfPlayer {
  public:
    // The object table gets one slot per handle named in the header, never fewer than one and
    // never more than 65536.
    EmfPlayer(const EmfHeader &h, GdiCanvas &c)
        : canvas_(c), objects_(std::max(1u, std::min(h.handles, 65536u))) {}

    void play(const Record &r, std::uint32_t type);

  private:
    void select(std::uint32_t index);
    void store(std::uint32_t index, GdiObject object) {
        // Index 0 and indexes past the table are dropped, so slot 0 always stays empty.
        if (index != 0 && index < objects_.size())
            objects_[index] = std::move(object);
    }
    void bitmap(const Record &r, QRectF dst, QRectF src, std::size_t bmiAt, std::size_t bitsAt,
                bool srcIsDibOrigin);
    void textOut(const Record &r);

    GdiCanvas &canvas_;
    std::vector<std::optional<GdiObject>> objects_;
};

void EmfPlayer::select(std::uint32_t index) {
    DcState &dc = canvas_.dc();
    // With the top bit set the low bits name a stock object: a stock pen is tried first, then a
    // stock brush, and stock indexes 10 to 17 other than 15 reset the font to a default FontSpec.
    if (index & 0x80000000u) {
        const unsigned stock = index & 0x7fffffffu;
        bool known = false;
        if (const PenSpec p = stockPen(stock, known); known)
            dc.pen = p;
        else if (const BrushSpec b = stockBrush(stock, known); known)
            dc.brush = b;
        else if (stock >= 10 && stock <= 17 && stock != 15)
            dc.font = FontSpec();
        return;
    }
    // Selecting an empty or deleted slot, or one past the table, leaves the DC unchanged.
    if (index >= objects_.size() || !objects_[index])
        return;
    std::visit(
        [&](const auto &o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, PenSpec>)
                dc.pen = o;
            else if constexpr (std::is_same_v<T, BrushSpec>)
                dc.brush = o;
            else if constexpr (std::is_same_v<T, FontSpec>)
                dc.font = o;
        },
        *objects_[index]);
}

void EmfPlayer::bitmap(const Record &r, QRectF dst, QRectF src, std::size_t bmiAt,
                       std::size_t bitsAt, bool srcIsDibOrigin) {
    bool bottomUp = false;
    // The DIB header and bits are read from the record at the given offsets; nullopt means the
    // bitmap could not be read and nothing is drawn.
    const auto img = readRecordDib(r.d, bmiAt, bitsAt, canvas_, bottomUp);
    if (!img)
        return;
    // STRETCHDIBITS counts source rows from the bottom of a bottom-up DIB.
    if (srcIsDibOrigin && bottomUp)
        src.moveTop(img->height() - src.y() - src.height());
    canvas_.image(*img, dst, src);
}

void EmfPlayer::textOut(const Record &r) {
    if (!r.has(76))
        return;
    // Fixed layout read here: reference point at 36, character count at 44, string offset at 48,
    // options at 52, clip rectangle at 56 and spacing-array offset at 72.
    const std::uint64_t chars = r.u32(44), offString = r.u32(48), offDx = r.u32(72);
    const std::uint32_t options = r.u32(52);
    // The string must lie wholly inside the record; otherwise the whole record is skipped.
    if (offString > r.d.size() || chars > (r.d.size() - offString) / 2)
        return;
    const QRectF rect = r.rect(56);
    // Flag 0x2 asks for the rectangle to be filled behind the text, but only a non-empty rectangle
    // is passed on.
    const bool opaque = (options & 0x2) && !rect.isEmpty();
    // ETO_GLYPH_INDEX: the string holds glyph numbers of the font, not text.
    const bool glyphIndexes = options & 0x10;
    const QString s = glyphIndexes ? QString() : readUtf16(&r.d[offString], chars, false);
    std::vector<std::uint32_t> glyphs;
    if (glyphIndexes)
        for (std::size_t i = 0; i < chars; ++i)
            glyphs.push_back(le16(&r.d[offString + 2 * i]));
    std::vector<double> dx;
    const std::size_t dxStride = (options & 0x2000) ? 8 : 4; // ETO_PDY: x and y per glyph
    // Spacing is optional: a zero offset or an array that would run past the record leaves dx
    // empty; with per-glyph x and y only the x value of each pair is kept.
    if (offDx != 0 && offDx <= r.d.size() && chars <= (r.d.size() - offDx) / dxStride)
        for (std::size_t i = 0; i < chars; ++i)
            dx.push_back(r.i32(offDx + i * dxStride));
    canvas_.text(r.point(36), s, opaque ? &rect : nullptr, dx, glyphIndexes ? &glyphs : nullptr);
}

void EmfPlayer::play(const Record &r, std::uint32_t type) {
    DcState &dc = canvas_.dc();
    switch (type) {
    case EmrSetWindowExtEx:
    case EmrSetViewportExtEx:
        // A zero width or height is ignored, keeping the previous extent.
        if (r.has(16) && r.i32(8) != 0 && r.i32(12) != 0)
            (type == EmrSetWindowExtEx ? dc.windowExt : dc.viewportExt) =
                QSizeF(r.i32(8), r.i32(12));
        break;
    case EmrSetWindowOrgEx:
    case EmrSetViewportOrgEx:
        if (r.has(16))
            (type == EmrSetWindowOrgEx ? dc.windowOrg : dc.viewportOrg) = r.point(8);
        break;
    case EmrScaleViewportExtEx:
    case EmrScaleWindowExtEx:
        if (r.has(24) && r.i32(12) != 0 && r.i32(20) != 0 && r.i32(8) != 0 && r.i32(16) != 0) {
            QSizeF &ext = type == EmrScaleWindowExtEx ? dc.windowExt : dc.viewportExt;
            // Each extent is scaled by numerator over denominator in floating point: a width of
            // 100 with 3 / 2 becomes 150; any zero factor makes the record ignored.
            ext = QSizeF(ext.width() * r.i32(8) / r.i32(12), ext.height() * r.i32(16) / r.i32(20));
        }
        break;
    case EmrSetMapMode:
        // Map modes outside MmText to MmAnisotropic are ignored.
        if (r.has(12) && r.u32(8) >= MmText && r.u32(8) <= MmAnisotropic)
            dc.mapMode = int(r.u32(8));
        break;
    case EmrSetBkMode:
        // Only value 2 switches the background to opaque; every other value makes it transparent.
        if (r.has(12))
            dc.opaqueBackground = r.u32(8) == 2;
        break;
    case EmrSetPolyFillMode:
        if (r.has(12))
            dc.winding = r.u32(8) == 2;
        break;
    case EmrSetTextAlign:
        if (r.has(12))
            dc.textAlign = r.u32(8);
        break;
    case EmrSetTextColor:
    case EmrSetBkColor:
        if (r.has(12))
            (type == EmrSetTextColor ? dc.textColour : dc.bkColour) = colorRef(r.u32(8));
        break;
    case EmrMoveToEx:
        if (r.has(16))
            canvas_.moveTo(r.point(8));
        break;
    case EmrLineTo:
        if (r.has(16))
            canvas_.lineTo(r.point(8));
        break;
    case EmrExcludeClipRect:
    case EmrIntersectClipRect:
        if (r.has(24))
            type == EmrExcludeClipRect ? canvas_.excludeClip(r.rect(8))
                                       : canvas_.intersectClip(r.rect(8));
        break;
    case EmrExtSelectClipRgn:
        // No region data with RGN_COPY: back to no clip at all.
        if (r.has(16) && r.u32(8) == 0 && r.u32(12) == 5)
            canvas_.resetClip();
        break;
    case EmrSetPixelV:
        // A single pixel is drawn as a one-by-one filled rectangle at the point, in the colour at
        // 16.
        if (r.has(20))
            canvas_.fillWithColour(QRectF(r.point(8), QSizeF(1, 1)), colorRef(r.u32(16)));
        break;
    case EmrSaveDc:
        canvas_.saveDc();
        break;
    case EmrRestoreDc:
        if (r.has(12))
            canvas_.restoreDc(r.i32(8));
        break;
    case EmrSetWorldTransform:
        if (r.has(32))
            if (const auto t = readXform(r, 8))
                dc.world = *t;
        break;
    case EmrModifyWorldTransform:
        if (r.has(36)) {
            const std::uint32_t mode = r.u32(32);
            // Mode 1 resets to identity without reading a matrix; for the other modes an
            // unreadable matrix leaves the transform unchanged.
            if (mode == 1) {
                dc.world = QTransform();
            } else if (const auto t = readXform(r, 8)) {
                // With QTransform's row-vector order, t * world applies the new matrix before the
                // existing one and world * t applies it after; mode 4 replaces it outright.
                if (mode == 2)
                    dc.world = *t * dc.world;
                else if (mode == 3)
                    dc.world = dc.world * *t;
                else if (mode == 4)
                    dc.world = *t;
            }
        }
        break;
    case EmrSelectObject:
        if (r.has(12))
            select(r.u32(8));
        break;
    case EmrDeleteObject:
        // Deleting empties the slot, so a later select of that index does nothing until a new
        // object is stored there.
        if (r.has(12) && r.u32(8) < objects_.size())
            objects_[r.u32(8)].reset();
        break;
    case EmrCreatePen:
        if (r.has(28))
            store(r.u32(8),
                  PenSpec{r.u32(12), double(std::abs(double(r.i32(16)))), colorRef(r.u32(24))});
        break;
    case EmrExtCreatePen:
        if (r.has(48)) {
            const std::uint32_t style = r.u32(28);
            // The width counts only when bit 0x10000 of the style is set; otherwise it is 0, and
            // the low 16 bits give the pen style.
            PenSpec p{style & 0xffff, (style & 0x10000) ? double(r.u32(32)) : 0.0,
                      colorRef(r.u32(40))};
            if (r.u32(36) == 1) // BS_NULL
                p.style = 5;
            store(r.u32(8), p);
        }
        break;
    case EmrCreateBrushIndirect:
        if (r.has(24)) {
            const std::uint32_t style = r.u32(12);
            // Brush styles above 2 fall back to 0; the 32-bit value at 20 is kept as read.
            store(r.u32(8), BrushSpec{style <= 2 ? style : 0u, colorRef(r.u32(16)), r.u32(20)});
        }
        break;
    case EmrExtCreateFontIndirectW:
        if (r.has(104)) {
            FontSpec f;
            f.height = r.i32(12);
            f.escapement = r.i32(20);
            f.weight = r.i32(28);
            f.italic = r.d[32] != 0;
            f.underline = r.d[33] != 0;
            f.strikeOut = r.d[34] != 0;
            // The face name is a fixed 32-unit field and ends at its first zero unit.
            f.face = readUtf16(&r.d[40], 32, true);
            store(r.u32(8), f);
        }
        break;
    case EmrRectangle:
        if (r.has(24))
            canvas_.rectangle(r.rect(8));
        break;
    case EmrEllipse:
        if (r.has(24))
            canvas_.ellipse(r.rect(8));
        break;
    case EmrRoundRect:
        if (r.has(32))
            canvas_.roundRect(r.rect(8), QSizeF(r.i32(24), r.i32(28)));
        break;
    case EmrArc:
    case EmrChord:
    case EmrPie:
        if (r.has(40))
            canvas_.arc(type == EmrArc     ? ArcKind::Arc
                        : type == EmrChord ? ArcKind::Chord
                                           : ArcKind::Pie,
                        r.rect(8), r.point(24), r.point(32));
        break;
    case EmrPolygon:
    case EmrPolygon16:
    case EmrPolyline:
    case EmrPolyline16:
    case EmrPolylineTo:
    case EmrPolylineTo16:
    case EmrPolyBezier:
    case EmrPolyBezier16:
    case EmrPolyBezierTo:
    case EmrPolyBezierTo16: {
        // Only types 85 to 89 reach this case as 16-bit forms; subtracting EmrPolyBezier16 and
        // adding EmrPolyBezier maps them onto the 32-bit types, e.g. 87 - 85 + 2 = 4, EmrPolyline.
        const bool small = type >= EmrPolyBezier16;
        // After the bounds rectangle at 8 come the point count at 24 and the points from 28.
        const auto pts = readPoints(r, 24, 28, small);
        if (!pts)
            break;
        switch (small ? type - EmrPolyBezier16 + EmrPolyBezier : type) {
        case EmrPolygon:
            canvas_.polygon(*pts);
            break;
        case EmrPolyline:
        case EmrPolylineTo:
            // The To forms pass true, which lets the canvas join the figure to its current
            // position.
            canvas_.polyline(*pts, type == EmrPolylineTo || type == EmrPolylineTo16);
            break;
        default:
            canvas_.polyBezier(*pts, type == EmrPolyBezierTo || type == EmrPolyBezierTo16);
        }
        break;
    }
    case EmrPolyPolygon:
    case EmrPolyPolygon16:
    case EmrPolyPolyline:
    case EmrPolyPolyline16: {
        const auto polys = readPolyPoints(r, type == EmrPolyPolygon16 || type == EmrPolyPolyline16);
        if (!polys)
            break;
        // Polygons go to the canvas in one call, so the fill rule acts across all of them;
        // polylines are drawn one by one.
        if (type == EmrPolyPolygon || type == EmrPolyPolygon16)
            canvas_.polyPolygon(*polys);
        else
            for (const QPolygonF &p : *polys)
                canvas_.polyline(p);
        break;
    }
    case EmrBeginPath:
        canvas_.beginPath();
        break;
    case EmrEndPath:
        canvas_.endPath();
        break;
    case EmrCloseFigure:
        canvas_.closeFigure();
        break;
    case EmrFillPath:
        canvas_.fillPath();
        break;
    case EmrStrokePath:
        canvas_.strokePath();
        break;
    case EmrStrokeAndFillPath:
        canvas_.strokeAndFillPath();
        break;
    case EmrAbortPath:
        canvas_.abortPath();
        break;
    case EmrExtTextOutW:
        textOut(r);
        break;
    case EmrBitBlt:
    case EmrStretchBlt:
        // StretchBlt needs 8 more bytes than BitBlt for its source extents at 100 and 104; BitBlt
        // copies a source the size of its destination.
        if (r.has(type == EmrBitBlt ? 100 : 108)) {
            // Destination as x, y, width and height at 24, 28, 32 and 36.
            const QRectF dst(r.i32(24), r.i32(28), r.i32(32), r.i32(36));
            const std::uint32_t rop = r.u32(40);
            if (r.u32(88) == 0) { // no source bitmap
                blitWithoutSource(canvas_, dst, rop);
            } else if (rop == kSrcCopy) {
                const QSizeF srcSize =
                    type == EmrBitBlt ? dst.size() : QSizeF(r.i32(100), r.i32(104));
                // Source origin at 44 and 48, bitmap-info offset at 84 and bits offset at 92, all
                // relative to the record start.
                bitmap(r, dst, QRectF(QPointF(r.i32(44), r.i32(48)), srcSize), r.u32(84), r.u32(92),
                       false);
            }
        }
        break;
    case EmrStretchDiBits:
        // Requires a non-zero bitmap-info size at 52 and a straight-copy operation at 68;
        // destination extents come from 72 and 76, source origin and extents from 32 to 44.
        if (r.has(80) && r.u32(52) != 0 && r.u32(68) == kSrcCopy)
            bitmap(r, QRectF(r.i32(24), r.i32(28), r.i32(72), r.i32(76)),
                   QRectF(r.i32(32), r.i32(36), r.i32(40), r.i32(44)), r.u32(48), r.u32(56), true);
        break;
    default:
        break; // records we do not draw
    }
}

} // namespace

// Checks the header and walks every record size once without drawing, so playEmf can later step
// through the same bytes without checking sizes again.
EmfHeader scanEmf(Bytes data) {
    if (data.size() < 88)
        fail("EMF file is truncated");
    if (le32(&data[40]) != kSignature)
        fail("EMF file has an invalid signature");
    const std::uint32_t headerSize = le32(&data[4]);
    // The header record must be at least the 88 bytes read below and, like every record, a
    // multiple of 4 long.
    if (headerSize < 88 || headerSize % 4 != 0)
        fail("EMF record 1 has an invalid size");
    if (headerSize > data.size())
        fail("EMF file is truncated");
    EmfHeader h;
    h.bounds = readRect(&data[8]);
    h.frame = readRect(&data[24]);
    h.handles = le16(&data[56]);
    h.devicePixels = QSize(std::int32_t(le32(&data[72])), std::int32_t(le32(&data[76])));
    h.deviceMillimetres = QSize(std::int32_t(le32(&data[80])), std::int32_t(le32(&data[84])));
    const std::uint32_t declaredBytes = le32(&data[48]);

    std::size_t pos = 0;
    // n numbers the records from 1, so the header at offset 0 is record 1 and the limit counts it
    // too.
    for (std::uint64_t n = 1;; ++n) {
        if (n > kMaxRecords)
            fail("Metafile has too many records (more than " + std::to_string(kMaxRecords) + ")");
        if (data.size() - pos < 8) {
            // Some writers leave out the final EOF record; that is fine as long
            // as the file is as long as its header says.
            if (pos == data.size() && declaredBytes != 0 && data.size() >= declaredBytes)
                break;
            fail("EMF file is truncated");
        }
        const std::uint32_t type = le32(&data[pos]), size = le32(&data[pos + 4]);
        // Every size is at least 8 and a multiple of 4, so pos moves forward on each pass and the
        // walk always ends.
        if (size < 8 || size % 4 != 0)
            fail("EMF record " + std::to_string(n) + " has an invalid size");
        if (size > data.size() - pos)
            fail("EMF file is truncated");
        if (n > 1 && type == EmrHeader)
            fail("EMF record " + std::to_string(n) + " is a second header");
        pos += size;
        if (type == EmrEof)
            break;
    }
    return h;
}

// Must be given the same bytes that scanEmf accepted, since record sizes are trusted here; the
// header supplies the size of the object table.
void playEmf(Bytes data, const EmfHeader &header, GdiCanvas &canvas) {
    EmfPlayer player(header, canvas);
    std::size_t pos = 0;
    // scanEmf has checked every size on this walk.
    while (data.size() - pos >= 8) {
        const std::uint32_t type = le32(&data[pos]), size = le32(&data[pos + 4]);
        // Playback stops at the first EOF record, as the scan did, so bytes after it are never
        // played.
        if (type == EmrEof)
            break;
        // subspan is safe only because the scan proved each size fits the bytes that remain.
        player.play(Record{data.subspan(pos, size)}, type);
        pos += size;
    }
}

} // namespace pellumin::gfx::metafile

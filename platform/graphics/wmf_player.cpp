// Windows metafile records: 16-bit parameters, most of them stored last to
// first. Records too short for their parameters, or whose counts point past
// their end, are skipped; only a wrong size field stops the file.
#include "byte_reader.h"
#include "metafile_players.h"

#include <set>
#include <string>

namespace pellumin::gfx::metafile {

namespace {

using detail::le16;
using detail::le32;

// Compared with the first four bytes of the file; a match means a 22-byte placeable prefix comes
// before the standard header.
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;

// Values of a record's function word, matched in scanWmf, playWmf and WmfPlayer::play; any value
// not listed here falls to the default branch and is not drawn.
enum : std::uint16_t {
    MetaEof = 0x0000,
    MetaSaveDc = 0x001E,
    MetaCreatePalette = 0x00F7,
    MetaSetBkMode = 0x0102,
    MetaSetMapMode = 0x0103,
    MetaSetPolyFillMode = 0x0106,
    MetaRestoreDc = 0x0127,
    MetaSelectObject = 0x012D,
    MetaSetTextAlign = 0x012E,
    MetaDibCreatePatternBrush = 0x0142,
    MetaDeleteObject = 0x01F0,
    MetaCreatePatternBrush = 0x01F9,
    MetaSetBkColor = 0x0201,
    MetaSetTextColor = 0x0209,
    MetaSetWindowOrg = 0x020B,
    MetaSetWindowExt = 0x020C,
    MetaSetViewportOrg = 0x020D,
    MetaSetViewportExt = 0x020E,
    MetaOffsetWindowOrg = 0x020F,
    MetaOffsetViewportOrg = 0x0211,
    MetaLineTo = 0x0213,
    MetaMoveTo = 0x0214,
    MetaCreatePenIndirect = 0x02FA,
    MetaCreateFontIndirect = 0x02FB,
    MetaCreateBrushIndirect = 0x02FC,
    MetaPolygon = 0x0324,
    MetaPolyline = 0x0325,
    MetaScaleWindowExt = 0x0410,
    MetaScaleViewportExt = 0x0412,
    MetaExcludeClipRect = 0x0415,
    MetaIntersectClipRect = 0x0416,
    MetaEllipse = 0x0418,
    MetaRectangle = 0x041B,
    MetaSetPixel = 0x041F,
    MetaTextOut = 0x0521,
    MetaPolyPolygon = 0x0538,
    MetaPatBlt = 0x061D,
    MetaRoundRect = 0x061C,
    MetaCreateRegion = 0x06FF,
    MetaArc = 0x0817,
    MetaPie = 0x081A,
    MetaChord = 0x0830,
    MetaDibBitBlt = 0x0940,
    MetaExtTextOut = 0x0A32,
    MetaDibStretchBlt = 0x0B41,
    MetaStretchDib = 0x0F43,
};

// One record; parameters are the 16-bit words after the 6-byte record header.
struct Record {
    Bytes d;
    // Assumes at least the 6-byte header is present, which scanWmf enforces by refusing any record
    // shorter than 6 bytes.
    std::size_t words() const { return (d.size() - 6) / 2; }
    // Every parameter accessor below indexes d directly, so callers check has() first.
    bool has(std::size_t n) const { return words() >= n; }
    std::int16_t s(std::size_t i) const { return std::int16_t(le16(&d[6 + 2 * i])); }
    std::uint16_t u(std::size_t i) const { return le16(&d[6 + 2 * i]); }
    // Reads words i and i + 1 as one little-endian value, so a caller needs has(i + 2).
    std::uint32_t u32(std::size_t i) const { return le32(&d[6 + 2 * i]); }
    // bottom, right, top, left from parameter i on.
    QRectF rect(std::size_t i) const {
        // Builds the rectangle from (left, top) to (right, bottom), so the result runs from
        // parameter i + 3 and i + 2 to parameter i + 1 and i.
        return QRectF(QPointF(s(i + 3), s(i + 2)), QPointF(s(i + 1), s(i)));
    }
};

// Takes at most n bytes; with stopAtNull the text ends at the first zero byte, otherwise zeros are
// kept as characters.
QString readLatin1(const std::uint8_t *p, std::size_t n, bool stopAtNull) {
    std::size_t len = 0;
    while (len < n && !(stopAtNull && p[len] == 0))
        ++len;
    return QString::fromLatin1(reinterpret_cast<const char *>(p), qsizetype(len));
}

// Reads count points of two signed 16-bit coordinates, four bytes each, from byte offset byteAt;
// the bound is checked by division so count * 4 cannot overflow. Example: a 20-byte record with
// byteAt 8 leaves 12 bytes, so at most 3 points fit and a count of 4 gives nullopt.
std::optional<QPolygonF> readPoints(const Record &r, std::size_t byteAt, std::size_t count) {
    if (byteAt > r.d.size() || count > (r.d.size() - byteAt) / 4)
        return std::nullopt;
    QPolygonF pts;
    pts.reserve(qsizetype(count));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *p = &r.d[byteAt + 4 * i];
        pts.append(QPointF(std::int16_t(le16(p)), std::int16_t(le16(p + 2))));
    }
    return pts;
}

class WmfPlayer {
  public:
    // The object table has one empty slot per object the header declares, and free_ starts with
    // every index, inserted in ascending order at the end.
    WmfPlayer(const WmfHeader &h, GdiCanvas &c) : canvas_(c), objects_(h.objects) {
        for (unsigned i = 0; i < h.objects; ++i)
            free_.insert(free_.end(), i);
    }

    void play(const Record &r, std::uint16_t function);

  private:
    void create(GdiObject object) {
        // The lowest free slot, as the object indexes in the file expect.
        if (free_.empty())
            return;
        // When no slot is free the object is discarded and nothing is taken.
        objects_[*free_.begin()] = std::move(object);
        free_.erase(free_.begin());
    }
    void remove(std::size_t index) {
        // Out-of-range or already empty indexes are ignored, so deleting the same object twice
        // frees its slot only once.
        if (index < objects_.size() && objects_[index]) {
            objects_[index].reset();
            free_.insert(unsigned(index));
        }
    }
    void bitmap(const Record &r, std::size_t dibAt, QRectF dst, QRectF src);
    void extTextOut(const Record &r);

    GdiCanvas &canvas_;
    std::vector<std::optional<GdiObject>> objects_;
    std::set<unsigned> free_;
};

void WmfPlayer::bitmap(const Record &r, std::size_t dibAt, QRectF dst, QRectF src) {
    bool bottomUp = false;
    // readRecordDib reports through bottomUp whether the DIB stores its rows from the bottom.
    const auto img = readRecordDib(r.d, dibAt, 0, canvas_, bottomUp);
    if (!img)
        return;
    if (bottomUp) // source rows count from the bottom of a bottom-up DIB
        src.moveTop(img->height() - src.y() - src.height());
    canvas_.image(*img, dst, src);
}

void WmfPlayer::extTextOut(const Record &r) {
    if (!r.has(4))
        return;
    // Parameters are y, x, character count and options, then an optional rectangle, the string and
    // the spacing array.
    const QPointF at(r.s(1), r.s(0));
    const std::size_t count = r.u(2);
    const std::uint16_t options = r.u(3);
    // Byte offset just past the record header and those four words.
    std::size_t pos = 6 + 8;
    std::optional<QRectF> rect;
    if (options & 0x6) { // ETO_OPAQUE, ETO_CLIPPED
        if (!r.has(8))
            return;
        // Unlike Record::rect, this rectangle is stored left, top, right, bottom in the order it
        // is read.
        rect = QRectF(QPointF(r.s(4), r.s(5)), QPointF(r.s(6), r.s(7)));
        pos += 8;
    }
    // Both has() checks leave pos at or below the record size, so this subtraction cannot wrap.
    if (count > r.d.size() - pos)
        return;
    const QString s = readLatin1(&r.d[pos], count, false);
    // The string is padded to an even length so that the spacing array starts on a word boundary.
    pos += count + (count & 1);
    std::vector<double> dx;
    // The spacing array is read only when all count entries fit; otherwise dx stays empty.
    if (pos <= r.d.size() && count <= (r.d.size() - pos) / 2)
        for (std::size_t i = 0; i < count; ++i)
            dx.push_back(std::int16_t(le16(&r.d[pos + 2 * i])));
    // The rectangle is passed only for an opaque box; with just the clipping bit set it is read
    // and then not used.
    const bool opaque = (options & 0x2) && rect && !rect->isEmpty();
    canvas_.text(at, s, opaque ? &*rect : nullptr, dx);
}

void WmfPlayer::play(const Record &r, std::uint16_t function) {
    DcState &dc = canvas_.dc();
    // Coordinate pairs in these records are stored y first, so x comes from word 1 and y from word
    // 0.
    switch (function) {
    case MetaSetWindowOrg:
    case MetaSetViewportOrg:
        if (r.has(2))
            (function == MetaSetWindowOrg ? dc.windowOrg : dc.viewportOrg) =
                QPointF(r.s(1), r.s(0));
        break;
    case MetaSetWindowExt:
    case MetaSetViewportExt:
        // A record with a zero extent on either axis is ignored and the earlier extent stays.
        if (r.has(2) && r.s(0) != 0 && r.s(1) != 0)
            (function == MetaSetWindowExt ? dc.windowExt : dc.viewportExt) = QSizeF(r.s(1), r.s(0));
        break;
    case MetaOffsetWindowOrg:
    case MetaOffsetViewportOrg:
        if (r.has(2))
            (function == MetaOffsetWindowOrg ? dc.windowOrg : dc.viewportOrg) +=
                QPointF(r.s(1), r.s(0));
        break;
    case MetaScaleWindowExt:
    case MetaScaleViewportExt:
        // yDenom, yNum, xDenom, xNum
        if (r.has(4) && r.s(0) != 0 && r.s(1) != 0 && r.s(2) != 0 && r.s(3) != 0) {
            QSizeF &ext = function == MetaScaleWindowExt ? dc.windowExt : dc.viewportExt;
            // Example: an extent of 1000 x 500 scaled with xNum 1, xDenom 2, yNum 3, yDenom 1
            // becomes 500 x 1500; the division is done in floating point.
            ext = QSizeF(ext.width() * r.s(3) / r.s(2), ext.height() * r.s(1) / r.s(0));
        }
        break;
    case MetaSetMapMode:
        // A map mode outside MmText..MmAnisotropic is ignored.
        if (r.has(1) && r.u(0) >= MmText && r.u(0) <= MmAnisotropic)
            dc.mapMode = r.u(0);
        break;
    case MetaSaveDc:
        canvas_.saveDc();
        break;
    case MetaRestoreDc:
        if (r.has(1))
            canvas_.restoreDc(r.s(0));
        break;
    case MetaSetBkMode:
        if (r.has(1))
            dc.opaqueBackground = r.u(0) == 2;
        break;
    case MetaSetPolyFillMode:
        if (r.has(1))
            dc.winding = r.u(0) == 2;
        break;
    case MetaSetTextAlign:
        if (r.has(1))
            dc.textAlign = r.u(0);
        break;
    case MetaSetBkColor:
    case MetaSetTextColor:
        if (r.has(2))
            (function == MetaSetBkColor ? dc.bkColour : dc.textColour) = colorRef(r.u32(0));
        break;
    case MetaCreatePenIndirect:
        if (r.has(5))
            create(PenSpec{r.u(0), double(std::abs(int(r.s(1)))), colorRef(r.u32(3))});
        else
            create(OtherObject{});
        break;
    case MetaCreateBrushIndirect:
        if (r.has(4)) {
            const unsigned style = r.u(0);
            // Brush styles above 2 are stored as style 0.
            create(BrushSpec{style <= 2 ? style : 0u, colorRef(r.u32(1)), r.u(3)});
        } else {
            create(OtherObject{});
        }
        break;
    case MetaCreateFontIndirect:
        if (r.has(9)) {
            FontSpec f;
            f.height = r.s(0);
            f.escapement = r.s(2);
            f.weight = r.s(4);
            // The flag bytes are the low and high bytes of word 5 and the low byte of word 6.
            f.italic = r.d[16] != 0;
            f.underline = r.d[17] != 0;
            f.strikeOut = r.d[18] != 0;
            // has(9) means the record holds at least 24 bytes, so the face length cannot wrap; the
            // face is at most 32 bytes and ends at its first zero byte.
            f.face = readLatin1(&r.d[24], std::min<std::size_t>(32, r.d.size() - 24), true);
            create(f);
        } else {
            create(OtherObject{});
        }
        break;
    case MetaCreatePalette:
    case MetaCreatePatternBrush:
    case MetaDibCreatePatternBrush:
    case MetaCreateRegion:
        // These objects are not drawn with, but each one still takes a slot so that later indexes
        // match.
        create(OtherObject{});
        break;
    case MetaSelectObject:
        // Selecting an empty or out-of-range slot does nothing, and OtherObject entries change no
        // state.
        if (r.has(1) && r.u(0) < objects_.size() && objects_[r.u(0)])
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
                *objects_[r.u(0)]);
        break;
    case MetaDeleteObject:
        if (r.has(1))
            remove(r.u(0));
        break;
    case MetaMoveTo:
    case MetaLineTo:
        if (r.has(2)) {
            const QPointF p(r.s(1), r.s(0));
            function == MetaMoveTo ? canvas_.moveTo(p) : canvas_.lineTo(p);
        }
        break;
    case MetaExcludeClipRect:
    case MetaIntersectClipRect:
        if (r.has(4))
            function == MetaExcludeClipRect ? canvas_.excludeClip(r.rect(0))
                                            : canvas_.intersectClip(r.rect(0));
        break;
    case MetaRectangle:
        if (r.has(4))
            canvas_.rectangle(r.rect(0));
        break;
    case MetaEllipse:
        if (r.has(4))
            canvas_.ellipse(r.rect(0));
        break;
    case MetaRoundRect:
        if (r.has(6))
            canvas_.roundRect(r.rect(2), QSizeF(r.s(1), r.s(0)));
        break;
    case MetaArc:
    case MetaPie:
    case MetaChord:
        if (r.has(8))
            canvas_.arc(function == MetaArc   ? ArcKind::Arc
                        : function == MetaPie ? ArcKind::Pie
                                              : ArcKind::Chord,
                        r.rect(4), QPointF(r.s(3), r.s(2)), QPointF(r.s(1), r.s(0)));
        break;
    case MetaPolygon:
    case MetaPolyline:
        if (r.has(1))
            if (const auto pts = readPoints(r, 8, r.u(0)))
                function == MetaPolygon ? canvas_.polygon(*pts) : canvas_.polyline(*pts);
        break;
    case MetaPolyPolygon:
        if (r.has(1)) {
            const std::size_t polys = r.u(0);
            if (!r.has(1 + polys))
                break;
            std::vector<QPolygonF> all;
            // Word 0 holds the polygon count, then one point count per polygon; the points follow
            // those counts. Example: with 2 polygons the points start at byte 8 + 4 = 12.
            std::size_t at = 8 + 2 * polys;
            bool ok = true;
            for (std::size_t i = 0; i < polys && ok; ++i) {
                const auto pts = readPoints(r, at, r.u(1 + i));
                ok = bool(pts);
                if (ok) {
                    all.push_back(*pts);
                    at += 4 * std::size_t(r.u(1 + i));
                }
            }
            // If any polygon's points overrun the record, none of them is drawn.
            if (ok)
                canvas_.polyPolygon(all);
        }
        break;
    case MetaTextOut:
        if (r.has(1)) {
            const std::size_t count = r.u(0);
            const std::size_t padded = count + (count & 1);
            // Example: a count of 5 is padded to 6 bytes, which is 3 words after the count word,
            // so y is word 4, x is word 5 and at least 6 words are needed.
            if (!r.has(1 + padded / 2 + 2))
                break;
            const std::size_t after = 1 + padded / 2;
            canvas_.text(QPointF(r.s(after + 1), r.s(after)), readLatin1(&r.d[8], count, false),
                         nullptr, {});
        }
        break;
    case MetaExtTextOut:
        extTextOut(r);
        break;
    case MetaSetPixel:
        if (r.has(4))
            canvas_.fillWithColour(QRectF(r.s(3), r.s(2), 1, 1), colorRef(r.u32(0)));
        break;
    case MetaPatBlt:
        if (r.has(6))
            blitWithoutSource(canvas_, QRectF(r.s(5), r.s(4), r.s(3), r.s(2)), r.u32(0));
        break;
    case MetaStretchDib:
        // rop, usage, srcH, srcW, ySrc, xSrc, dstH, dstW, yDst, xDst, DIB
        if (r.has(11) && r.u32(0) == kSrcCopy)
            bitmap(r, 6 + 22, QRectF(r.s(10), r.s(9), r.s(8), r.s(7)),
                   QRectF(r.s(6), r.s(5), r.s(4), r.s(3)));
        break;
    case MetaDibStretchBlt:
        // rop, srcH, srcW, ySrc, xSrc, dstH, dstW, yDst, xDst, DIB; the variant
        // without a bitmap is one word shorter and has nothing to draw from.
        if (r.has(10) && r.d.size() > 6 + 2 * 10 + 4 && r.u32(0) == kSrcCopy)
            bitmap(r, 6 + 20, QRectF(r.s(9), r.s(8), r.s(7), r.s(6)),
                   QRectF(r.s(5), r.s(4), r.s(3), r.s(2)));
        break;
    case MetaDibBitBlt:
        // rop, ySrc, xSrc, height, width, yDst, xDst, DIB
        if (r.has(8) && r.d.size() > 6 + 2 * 8 + 4 && r.u32(0) == kSrcCopy)
            bitmap(r, 6 + 16, QRectF(r.s(7), r.s(6), r.s(5), r.s(4)),
                   QRectF(r.s(3), r.s(2), r.s(5), r.s(4)));
        break;
    default:
        break; // escapes and records we do not draw
    }
}

} // namespace

WmfHeader scanWmf(Bytes data) {
    WmfHeader h;
    std::size_t at = 0;
    // The placeable prefix holds the bounding box at bytes 6 to 13 and the units per inch at byte
    // 14; the standard header follows at byte 22.
    if (data.size() >= 4 && le32(&data[0]) == kPlaceableKey) {
        if (data.size() < 22)
            fail("WMF file is truncated");
        h.placeable = true;
        h.boxTopLeft = QPoint(std::int16_t(le16(&data[6])), std::int16_t(le16(&data[8])));
        h.boxBottomRight = QPoint(std::int16_t(le16(&data[10])), std::int16_t(le16(&data[12])));
        h.unitsPerInch = le16(&data[14]);
        at = 22;
    }
    // at is 0 or, after the check above, no more than the data size, so this subtraction cannot
    // wrap.
    if (data.size() - at < 18)
        fail("WMF file is truncated");
    const std::uint16_t type = le16(&data[at]), headerWords = le16(&data[at + 2]);
    if ((type != 1 && type != 2) || headerWords != 9)
        fail("WMF file has an invalid header");
    // The header states the file size in 16-bit words at offset 6 and the object count at offset
    // 10; the size is computed in 64 bits so that doubling cannot overflow.
    const std::uint64_t declaredBytes = std::uint64_t(le32(&data[at + 6])) * 2;
    h.objects = le16(&data[at + 10]);
    h.recordsAt = at + 18;

    std::size_t pos = h.recordsAt;
    // n numbers the records from 1 for the error messages and caps the walk at kMaxRecords.
    for (std::uint64_t n = 1;; ++n) {
        if (n > kMaxRecords)
            fail("Metafile has too many records (more than " + std::to_string(kMaxRecords) + ")");
        if (data.size() - pos < 6) {
            // Tolerate a missing EOF record in a file as long as its header says.
            if (pos == data.size() && declaredBytes != 0 && data.size() - at >= declaredBytes)
                break;
            fail("WMF file is truncated");
        }
        const std::uint64_t bytes = std::uint64_t(le32(&data[pos])) * 2;
        const std::uint16_t function = le16(&data[pos + 4]);
        if (bytes < 6)
            fail("WMF record " + std::to_string(n) + " has an invalid size");
        if (bytes > data.size() - pos)
            fail("WMF file is truncated");
        // Only the first window origin and the first non-zero window extent are kept in the
        // header; both need two parameter words, hence at least 10 bytes.
        if (bytes >= 10 && (function == MetaSetWindowOrg || function == MetaSetWindowExt)) {
            const QPoint v(std::int16_t(le16(&data[pos + 8])), std::int16_t(le16(&data[pos + 6])));
            if (function == MetaSetWindowOrg && !h.windowOrg)
                h.windowOrg = v;
            else if (function == MetaSetWindowExt && !h.windowExt && v.x() != 0 && v.y() != 0)
                h.windowExt = QSize(v.x(), v.y());
        }
        pos += std::size_t(bytes);
        if (function == MetaEof)
            break;
    }
    return h;
}

// The header must come from scanWmf on these same bytes, because the record sizes are not checked
// again here before each subspan.
void playWmf(Bytes data, const WmfHeader &header, GdiCanvas &canvas) {
    WmfPlayer player(header, canvas);
    std::size_t pos = header.recordsAt;
    // scanWmf has checked every size on this walk.
    while (data.size() - pos >= 6) {
        const std::size_t bytes = std::size_t(le32(&data[pos])) * 2;
        const std::uint16_t function = le16(&data[pos + 4]);
        if (function == MetaEof)
            break;
        // Each record is handed over with its own 6-byte header included, which the Record
        // accessors skip.
        player.play(Record{data.subspan(pos, bytes)}, function);
        pos += bytes;
    }
}

} // namespace pellumin::gfx::metafile

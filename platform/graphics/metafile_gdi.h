#pragma once
// What the WMF and EMF players share: the drawing state of a GDI device
// context and a canvas that paints GDI primitives with QPainter onto the
// picture's pixels. Coordinates reach the canvas in logical units; it maps them
// through world transform, window/viewport mapping and finally the reference
// device's pixels onto the picture.
#include "decoders.h"
#include "errors.h"
#include "textfonts.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pellumin::gfx::metafile {

// Files with more records than this are refused before anything is drawn.
inline constexpr std::uint64_t kMaxRecords = 1'000'000;

// COLORREF: red in the low byte. Drawn colours are always opaque.
inline QColor colorRef(std::uint32_t v) {
    return QColor(int(v & 0xff), int((v >> 8) & 0xff), int((v >> 16) & 0xff));
}

enum MapMode {
    MmText = 1,
    MmLoMetric,
    MmHiMetric,
    MmLoEnglish,
    MmHiEnglish,
    MmTwips,
    MmIsotropic,
    MmAnisotropic
};

struct PenSpec {
    unsigned style = 0; // PS_SOLID
    double width = 0;   // logical units; 0 is one device pixel
    QColor colour = Qt::black;
};

struct BrushSpec {
    unsigned style = 0; // BS_SOLID
    QColor colour = Qt::white;
    unsigned hatch = 0;
};

struct FontSpec {
    int height = 0; // logical; negative is the em height, positive the cell height
    int weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    int escapement = 0; // tenths of a degree, counter-clockwise
    QString face;
};

// Objects we cannot draw with (palettes, regions, pattern brushes) still take a
// slot so the indexes of the others stay right.
struct OtherObject {};
using GdiObject = std::variant<OtherObject, PenSpec, BrushSpec, FontSpec>;

PenSpec stockPen(unsigned index, bool &known);
BrushSpec stockBrush(unsigned index, bool &known);

struct DcState {
    PenSpec pen;
    BrushSpec brush;
    FontSpec font;
    QColor textColour = Qt::black, bkColour = Qt::white;
    bool opaqueBackground = true;
    unsigned textAlign = 0;
    bool winding = false;
    int mapMode = MmText;
    QPointF windowOrg, viewportOrg;
    QSizeF windowExt{1, 1}, viewportExt{1, 1};
    QTransform world;
    QPointF current;
    // In picture pixels; none: the whole picture. A region of rectangles keeps
    // each clip record's cost to the rectangles it has, not the records before.
    std::optional<QRegion> clip;
};

enum class ArcKind { Arc, Chord, Pie };

class GdiCanvas {
  public:
    // bgra must hold width*height*4 zero (transparent) bytes and outlive the canvas.
    // deviceToPicture maps the reference device's pixels onto the picture;
    // pixelsPerMm is that device's resolution (for the metric map modes).
    // Without fonts, text records draw only their opaque box.
    GdiCanvas(std::uint8_t *bgra, int width, int height, const QTransform &deviceToPicture,
              QSizeF pixelsPerMm, const TextFonts *fonts);
    ~GdiCanvas();
    GdiCanvas(const GdiCanvas &) = delete;
    GdiCanvas &operator=(const GdiCanvas &) = delete;

    DcState &dc() { return dc_; }
    void saveDc();
    // relative < 0: that many levels back; > 0: the absolute level.
    void restoreDc(int level);

    // Logical coordinates to picture pixels.
    QTransform pageTransform() const;
    // Logical units to the reference device (world transform and window/viewport).
    QTransform logicalToDevice() const;

    // Primitives in logical coordinates.
    void moveTo(QPointF p);
    void lineTo(QPointF p);
    void rectangle(const QRectF &r);
    void roundRect(const QRectF &r, QSizeF corner);
    void ellipse(const QRectF &r);
    void arc(ArcKind kind, const QRectF &box, QPointF start, QPointF end);
    void polygon(const QPolygonF &points);
    void polyline(const QPolygonF &points, bool fromCurrent = false);
    void polyPolygon(const std::vector<QPolygonF> &polygons);
    // points: start, then three per curve; fromCurrent: starts at the current position.
    void polyBezier(const QPolygonF &points, bool fromCurrent);
    // Fills r with the current brush, no outline (PATBLT and friends).
    void fillWithBrush(const QRectF &r);
    void fillWithColour(const QRectF &r, const QColor &c);
    // glyphIndexes, when given, replace s: the font's own glyphs by number.
    void text(QPointF reference, const QString &s, const QRectF *opaqueRect,
              const std::vector<double> &dx,
              const std::vector<std::uint32_t> *glyphIndexes = nullptr);
    void image(const QImage &img, const QRectF &dst, const QRectF &src);
    void intersectClip(const QRectF &r);
    void excludeClip(const QRectF &r);
    void resetClip();

    // Path bracket; while open, primitives add to the path instead of painting.
    void beginPath();
    void endPath() { inPath_ = false; }
    void closeFigure();
    void fillPath();
    void strokePath();
    void strokeAndFillPath();
    void abortPath();

    // Charges work that is not painting itself, such as decoding a bitmap.
    void chargeWork(double units) { charge(QRectF(), std::size_t(std::min(units, 1e18))); }

  private:
    QPen qpen() const;
    QBrush qbrush() const;
    void applyState();
    // Counts the pixels an operation may touch; throws past the budget.
    void charge(const QRectF &pictureRect, std::size_t points);
    // The logical rectangle r as a region of picture pixels.
    QRegion clipRegion(const QRectF &r) const;
    void setClip(QRegion region);
    // Hands a changed clip to the painter, just before something is drawn.
    void applyClip();
    void drawShape(const QPainterPath &logical, bool fill, bool stroke);
    void addToPath(const QPainterPath &logical);
    void finishPath(bool fill, bool stroke);

    QImage image_;
    QPainter painter_;
    QTransform deviceToPicture_;
    QSizeF pixelsPerMm_;
    const TextFonts *fonts_;
    DcState dc_;
    std::vector<DcState> saved_;
    bool inPath_ = false;
    QPainterPath path_; // in picture pixels
    double budget_;
    bool clipDirty_ = false;
};

} // namespace pellumin::gfx::metafile

// make_icons OUTDIR NAME: writes the desktop icon files from the icon the program paints
// itself: OUTDIR/<n>x<n>/apps/NAME.png for every icon size and OUTDIR/scalable/apps/NAME.svg.
//
// Qt's own SVG writer lives in an extra module; the icon is a handful of plain shapes,
// so a small paint engine that turns each filled or stroked path into an SVG <path>
// is enough and keeps the vector file exactly the shapes the program draws.
#include "icons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cstdio>

namespace {

// Six significant digits keep the path data short, and 'g' drops trailing zeros, so 1.0 prints as
// "1".
QString number(qreal v) {
    return QString::number(v, 'g', 6);
}

// Gives #rrggbb without alpha; alpha goes into separate opacity attributes.
QString colourText(const QColor &c) {
    return c.name(QColor::HexRgb);
}

// Records each path it is given as an SVG path element appended to body, styled by the pen, brush
// and transform last passed to updateState. It claims every feature, so QPainter does not fall
// back to emulating any of them; a pixmap sets failed instead of being written.
class SvgEngine : public QPaintEngine {
  public:
    SvgEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    // There is nothing to open or flush: output is only collected in body, which main reads after
    // end().
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    // Only pen, brush and transform are tracked; clipping, opacity and other state changes do not
    // reach the output.
    void updateState(const QPaintEngineState &state) override {
        if (state.state() & DirtyPen)
            pen_ = state.pen();
        if (state.state() & DirtyBrush)
            brush_ = state.brush();
        if (state.state() & DirtyTransform)
            transform_ = state.transform();
    }

    void drawPath(const QPainterPath &path) override {
        QString d;
        // Index of the current subpath's MoveTo, which closeIfBack compares against.
        int start = 0;
        auto closeIfBack = [&](int end) {
            // A subpath that returns to its start is closed, as Qt strokes it.
            if (end > start && QPointF(path.elementAt(end - 1)) == QPointF(path.elementAt(start)))
                d += QLatin1String("Z");
        };
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            switch (e.type) {
            case QPainterPath::MoveToElement:
                // Before a new subpath begins, the previous one is closed if it ended where it
                // started.
                closeIfBack(i);
                start = i;
                d += QStringLiteral("M%1 %2").arg(number(e.x), number(e.y));
                break;
            case QPainterPath::LineToElement:
                d += QStringLiteral("L%1 %2").arg(number(e.x), number(e.y));
                break;
            // A cubic is stored as a CurveToElement (first control point) followed by two
            // CurveToDataElements (second control point and end point); all three are read here,
            // and i += 2 skips the two data elements.
            case QPainterPath::CurveToElement: {
                const auto c2 = path.elementAt(i + 1);
                const auto to = path.elementAt(i + 2);
                d += QStringLiteral("C%1 %2 %3 %4 %5 %6")
                         .arg(number(e.x), number(e.y), number(c2.x), number(c2.y), number(to.x),
                              number(to.y));
                i += 2;
                break;
            }
            // Data elements are already consumed by the curve case, so nothing is written for them
            // here.
            case QPainterPath::CurveToDataElement:
                break;
            }
        }
        // The last subpath gets the same closing check.
        closeIfBack(path.elementCount());

        QString attrs;
        if (brush_.style() == Qt::NoBrush)
            attrs += QStringLiteral(" fill=\"none\"");
        else {
            attrs += QStringLiteral(" fill=\"%1\"").arg(colourText(brush_.color()));
            // Opacity is written only when the colour is not fully opaque; for example, alpha 128
            // gives fill-opacity "0.501961".
            if (brush_.color().alpha() != 255)
                attrs +=
                    QStringLiteral(" fill-opacity=\"%1\"").arg(number(brush_.color().alphaF()));
            // SVG's default fill rule is nonzero, the same as WindingFill, so only odd-even needs
            // the attribute.
            if (path.fillRule() == Qt::OddEvenFill)
                attrs += QStringLiteral(" fill-rule=\"evenodd\"");
        }
        if (pen_.style() == Qt::NoPen) {
            attrs += QStringLiteral(" stroke=\"none\"");
        } else {
            // Cap styles other than round and flat fall through to square, and join styles other
            // than round and miter fall through to bevel.
            const char *cap = pen_.capStyle() == Qt::RoundCap  ? "round"
                              : pen_.capStyle() == Qt::FlatCap ? "butt"
                                                               : "square";
            const char *join = pen_.joinStyle() == Qt::RoundJoin   ? "round"
                               : pen_.joinStyle() == Qt::MiterJoin ? "miter"
                                                                   : "bevel";
            attrs += QStringLiteral(" stroke=\"%1\" stroke-width=\"%2\" stroke-linecap=\"%3\" "
                                    "stroke-linejoin=\"%4\"")
                         .arg(colourText(pen_.color()), number(pen_.widthF()), QLatin1String(cap),
                              QLatin1String(join));
            if (pen_.color().alpha() != 255)
                attrs +=
                    QStringLiteral(" stroke-opacity=\"%1\"").arg(number(pen_.color().alphaF()));
        }
        const QTransform &t = transform_;
        // QTransform's m11 m12 m21 m22 dx dy order matches SVG's matrix(a b c d e f), so the
        // painter's transform is written per path unchanged.
        body += QStringLiteral("  <path transform=\"matrix(%1 %2 %3 %4 %5 %6)\" d=\"%7\"%8/>\n")
                    .arg(number(t.m11()), number(t.m12()), number(t.m21()), number(t.m22()),
                         number(t.dx()), number(t.dy()), d, attrs);
    }

    // Polygons become paths so that one writer handles every shape; a polyline is drawn with the
    // brush switched off for that one path, since SVG would otherwise fill the open shape.
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override {
        QPainterPath path;
        path.moveTo(points[0]);
        for (int i = 1; i < count; ++i)
            path.lineTo(points[i]);
        if (mode != PolylineMode)
            path.closeSubpath();
        path.setFillRule(mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
        if (mode == PolylineMode) {
            const QBrush brush = brush_;
            brush_ = Qt::NoBrush;
            drawPath(path);
            // Restored because updateState sends the brush again only when it changes, so the next
            // path must still see the painter's brush.
            brush_ = brush;
        } else {
            drawPath(path);
        }
    }

    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {
        failed = true; // the icon has no bitmaps; refuse rather than drop one silently
    }

    // main reads these after painting: body holds the path elements, and failed tells whether a
    // pixmap was refused.
    QString body;
    bool failed = false;

  private:
    QPen pen_;
    QBrush brush_;
    QTransform transform_;
};

// A square paint device whose engine is the SvgEngine above; QPaintDevice declares paintEngine()
// const, hence the mutable engine.
class SvgDevice : public QPaintDevice {
  public:
    explicit SvgDevice(int size) : size_(size) {}
    QPaintEngine *paintEngine() const override { return &engine; }
    mutable SvgEngine engine;

  protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
        case PdmHeight:
            return size_;
        case PdmWidthMM:
        case PdmHeightMM:
            // Millimetres at 96 dots per inch are size * 25.4 / 96, done in integers as size * 254
            // / 960; 32 gives 8.
            return size_ * 254 / 960;
        case PdmNumColors:
            return 0x7fffffff;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt expects the pixel ratio multiplied by devicePixelRatioFScale(); the ratio is 1,
            // so the scale itself is returned.
            return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

  private:
    int size_;
};

// Creates the parent folder first; the result is true only when the file opened and every byte was
// written and flushed.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() &&
           f.flush();
}

} // namespace

int main(int argc, char **argv) {
    // Status is 2 for a usage error, 1 for a write failure and 0 for success.
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icons OUTDIR NAME\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);

    // Each PNG is painted at its own size rather than scaled from another one.
    for (int size : pellumin::ui::kApplicationIconSizes) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // Starts transparent, so only what the icon paints is opaque.
        image.fill(Qt::transparent);
        QPainter p(&image);
        pellumin::ui::paintApplicationIcon(p, size);
        // The painter is ended before saving, so all drawing has reached the image.
        p.end();
        // For example, OUTDIR "out", size 48 and NAME "app" give out/48x48/apps/app.png; %2
        // appears twice and both take the size.
        const QString path = QStringLiteral("%1/%2x%2/apps/%3.png").arg(outDir).arg(size).arg(name);
        // QImage::save does not create folders, hence the mkpath.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }

    // Drawn at the 32-pixel design size; the viewBox lets it scale to any size.
    constexpr int kDesign = 32;
    SvgDevice device(kDesign);
    // Painting on SvgDevice sends every shape through SvgEngine into engine.body.
    QPainter p(&device);
    pellumin::ui::paintApplicationIcon(p, kDesign);
    p.end();
    // Checked before the SVG is written, so an icon holding a bitmap leaves no SVG file behind.
    if (device.engine.failed) {
        std::fprintf(stderr, "make_icons: the icon holds a bitmap the SVG cannot carry\n");
        return 1;
    }
    // Width, height and viewBox all carry the design size, so path coordinates map one to one and
    // viewers scale the whole drawing.
    const QString svg = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" "
                                       "height=\"%1\" viewBox=\"0 0 %1 %1\">\n%2</svg>\n")
                            .arg(kDesign)
                            .arg(device.engine.body);
    // arg(outDir, name) fills %1 and %2 in a single pass.
    const QString svgPath = QStringLiteral("%1/scalable/apps/%2.svg").arg(outDir, name);
    if (!writeFile(svgPath, svg.toUtf8())) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(svgPath));
        return 1;
    }
    return 0;
}

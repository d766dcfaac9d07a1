// Metafile pictures (.wmf and .emf alike; the content tells which). The file is
// scanned in full first, so damage is reported before any pixels are
// allocated, then its records are played onto a transparent picture. What the
// records paint is opaque and the rest stays transparent, which over white is
// the metafile played over white.
#include "bmp_decoder_internal.h"
#include "byte_reader.h"
#include "decoders.h"
#include "errors.h"
#include "metafile_players.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

namespace pellumin::gfx {

namespace metafile {

namespace {
constexpr double kBitmapPixelCost = 8;
} // namespace

std::optional<QImage> readRecordDib(Bytes record, std::size_t infoAt, std::size_t bitsAt,
                                    GdiCanvas &canvas, bool &bottomUp) {
    if (!detail::fits(record, infoAt, 12))
        return std::nullopt;
    // Charge the bitmap's size before decoding: a small compressed DIB may
    // claim a huge one.
    const std::uint32_t headerSize = detail::le32(&record[infoAt]);
    const std::int64_t w =
        headerSize == 12 ? detail::le16(&record[infoAt + 4]) : detail::le32s(&record[infoAt + 4]);
    const std::int64_t h =
        headerSize == 12 ? detail::le16(&record[infoAt + 6]) : detail::le32s(&record[infoAt + 8]);
    const double pixels = std::abs(double(w)) * std::abs(double(h));
    if (pixels > double(pixelLimit()))
        return std::nullopt;
    // Decoding writes every pixel of fresh memory, several times the cost of
    // painting one: a bitmap far larger than the picture runs out of budget
    // before it is decoded.
    canvas.chargeWork(kBitmapPixelCost * pixels);
    try {
        detail::DibInfo info;
        auto bgra = std::make_shared<PixelBytes>(
            detail::decodeDib(record, infoAt, bitsAt, bitsAt == 0, 1, info));
        bottomUp = !info.topDown;
        // The image keeps the decoded pixels alive instead of copying them.
        auto *keep = new std::shared_ptr<PixelBytes>(bgra);
        return QImage(
            bgra->data(), info.width, info.height, qsizetype(info.width) * 4, QImage::Format_ARGB32,
            [](void *p) { delete static_cast<std::shared_ptr<PixelBytes> *>(p); }, keep);
    } catch (const GraphicError &) {
        return std::nullopt; // a damaged bitmap is left out, the rest still draws
    }
}

} // namespace metafile

namespace {

using namespace metafile;

constexpr double kScreenPixelsPerMm = 96 / 25.4;

std::int64_t toPixels(double v) {
    // Anything this large is refused by checkDimensions anyway.
    return std::isfinite(v) ? std::llround(std::min(v, 1e15)) : std::int64_t(1) << 62;
}

Picture paint(std::size_t fileSize, int width, int height, const QTransform &deviceToPicture,
              QSizeF pixelsPerMm, const TextFonts *fonts,
              const std::function<void(GdiCanvas &)> &setUpAndPlay) {
    checkBackedByData("Metafile", width, height, fileSize);
    PixelBytes bgra = detail::makeBgra(width, height);
    {
        GdiCanvas canvas(bgra.data(), width, height, deviceToPicture, pixelsPerMm, fonts);
        setUpAndPlay(canvas);
    }
    return Picture(PictureKind::Metafile, AlphaRule::Mask, width, height, std::move(bgra));
}

Picture decodeEmf(Bytes data, const TextFonts *fonts) {
    const EmfHeader h = scanEmf(data);
    QSizeF ppmm(kScreenPixelsPerMm, kScreenPixelsPerMm);
    if (h.devicePixels.width() > 0 && h.devicePixels.height() > 0 &&
        h.deviceMillimetres.width() > 0 && h.deviceMillimetres.height() > 0)
        ppmm = QSizeF(double(h.devicePixels.width()) / h.deviceMillimetres.width(),
                      double(h.devicePixels.height()) / h.deviceMillimetres.height());

    // The frame (0.01 mm) in reference device pixels; the bounds when the frame is unusable.
    const double left = h.frame.left() * ppmm.width() / 100;
    const double top = h.frame.top() * ppmm.height() / 100;
    const double frameW = (double(h.frame.right()) - h.frame.left()) * ppmm.width() / 100;
    const double frameH = (double(h.frame.bottom()) - h.frame.top()) * ppmm.height() / 100;
    std::int64_t w, hgt;
    QTransform toPicture;
    if (frameW > 0 && frameH > 0) {
        w = std::max<std::int64_t>(1, toPixels(frameW));
        hgt = std::max<std::int64_t>(1, toPixels(frameH));
        checkDimensions(w, hgt);
        toPicture = QTransform::fromTranslate(-left, -top) *
                    QTransform::fromScale(double(w) / frameW, double(hgt) / frameH);
    } else {
        w = std::int64_t(h.bounds.right()) - h.bounds.left() + 1;
        hgt = std::int64_t(h.bounds.bottom()) - h.bounds.top() + 1;
        checkDimensions(w, hgt);
        toPicture = QTransform::fromTranslate(-h.bounds.left(), -h.bounds.top());
    }
    return paint(data.size(), int(w), int(hgt), toPicture, ppmm, fonts,
                 [&](GdiCanvas &canvas) { playEmf(data, h, canvas); });
}

Picture decodeWmf(Bytes data, const TextFonts *fonts) {
    const WmfHeader h = scanWmf(data);
    std::int64_t w, hgt;
    QPointF windowOrg;
    QSizeF windowExt;
    if (h.placeable) {
        if (h.unitsPerInch == 0)
            throw GraphicError("WMF file has an invalid units-per-inch value (0)");
        const QPoint size = h.boxBottomRight - h.boxTopLeft;
        const auto scaled = [&](int v) -> std::int64_t {
            return v == 0
                       ? 0
                       : std::max<std::int64_t>(1, toPixels(std::abs(v) * 96.0 / h.unitsPerInch));
        };
        w = scaled(size.x());
        hgt = scaled(size.y());
        windowOrg = h.boxTopLeft;
        windowExt = QSizeF(size.x(), size.y());
    } else {
        if (!h.windowExt)
            throw GraphicError(
                "WMF file has neither a placeable header nor a window extent, so its size "
                "is unknown");
        w = std::abs(h.windowExt->width());
        hgt = std::abs(h.windowExt->height());
        windowExt = QSizeF(*h.windowExt);
        if (h.windowOrg)
            windowOrg = *h.windowOrg;
    }
    checkDimensions(w, hgt);
    return paint(data.size(), int(w), int(hgt), QTransform(),
                 QSizeF(kScreenPixelsPerMm, kScreenPixelsPerMm), fonts, [&](GdiCanvas &canvas) {
                     // As a program plays a metafile into a rectangle: the
                     // picture's box is the window, the picture the viewport.
                     DcState &dc = canvas.dc();
                     dc.mapMode = MmAnisotropic;
                     dc.windowOrg = windowOrg;
                     if (windowExt.width() != 0 && windowExt.height() != 0)
                         dc.windowExt = windowExt;
                     dc.viewportExt = QSizeF(double(w), double(hgt));
                     playWmf(data, h, canvas);
                 });
}

} // namespace

Picture decodeMetafile(Bytes data) {
    return decodeMetafileWithText(data, nullptr);
}

Picture decodeMetafileWithText(Bytes data, const TextFonts *fonts) {
    if (data.size() >= 4 && detail::le32(&data[0]) == 1)
        return decodeEmf(data, fonts);
    if (data.size() >= 4 && detail::le32(&data[0]) == 0x9AC6CDD7)
        return decodeWmf(data, fonts);
    if (data.size() >= 4 && (detail::le16(&data[0]) == 1 || detail::le16(&data[0]) == 2) &&
        detail::le16(&data[2]) == 9)
        return decodeWmf(data, fonts);
    if (data.size() < 4)
        throw GraphicError("Metafile is truncated");
    throw GraphicError("File is neither a WMF nor an EMF metafile");
}

} // namespace pellumin::gfx

#pragma once
// The two record players behind decodeMetafile. Each scan checks every
// record's size and the record count before anything is allocated; play
// then draws the records onto a canvas that the decoder has sized.
#include "decoders.h"
#include "metafile_gdi.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pellumin::gfx::metafile {

// The raster operations both players draw; blits with any other are skipped.
inline constexpr std::uint32_t kSrcCopy = 0x00CC0020;
inline constexpr std::uint32_t kPatCopy = 0x00F00021;
inline constexpr std::uint32_t kBlackness = 0x00000042;
inline constexpr std::uint32_t kWhiteness = 0x00FF0062;

// A blit without a source bitmap: the current brush or a constant colour.
inline void blitWithoutSource(GdiCanvas &canvas, const QRectF &dst, std::uint32_t rop) {
    if (rop == kPatCopy)
        canvas.fillWithBrush(dst);
    else if (rop == kBlackness || rop == kWhiteness)
        canvas.fillWithColour(dst, rop == kBlackness ? Qt::black : Qt::white);
}

struct EmfHeader {
    // Inclusive rectangles: bounds in reference device pixels, frame in 0.01 mm.
    QRect bounds, frame;
    QSize devicePixels, deviceMillimetres;
    unsigned handles = 0;
};

EmfHeader scanEmf(Bytes data);
void playEmf(Bytes data, const EmfHeader &header, GdiCanvas &canvas);

struct WmfHeader {
    bool placeable = false;
    // Placeable files: the bounding box in logical units and its units per inch.
    QPoint boxTopLeft, boxBottomRight;
    unsigned unitsPerInch = 0;
    std::size_t recordsAt = 0; // offset of the first record
    unsigned objects = 0;      // size of the object table
    // The first window origin and extent the file sets, for files without a box.
    std::optional<QPoint> windowOrg;
    std::optional<QSize> windowExt;
};

WmfHeader scanWmf(Bytes data);
void playWmf(Bytes data, const WmfHeader &header, GdiCanvas &canvas);

// The DIB inside a bitmap record, decoded to opaque pixels; nullopt when it is
// damaged or too large for the remaining work budget.
std::optional<QImage> readRecordDib(Bytes record, std::size_t infoAt, std::size_t bitsAt,
                                    GdiCanvas &canvas, bool &bottomUp);

} // namespace pellumin::gfx::metafile

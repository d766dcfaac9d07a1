// Metafile playback: WMF and EMF files written here are played onto a
// transparent picture; painted pixels are opaque, the rest stays transparent.
#include "alloc_probe.h"
#include "graphics/container.h"
#include "graphics/decoders.h"
#include "graphics/errors.h"
#include "metafile_writer.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace pellumin::gfx;
using namespace pellumin::gfx::testing;

namespace {

// kGreen has 128 in its green channel, so expectations for it spell out (0,128,0,255) rather than
// using a named pixel.
constexpr std::uint32_t kRed = colorRef(255, 0, 0);
constexpr std::uint32_t kBlue = colorRef(0, 0, 255);
constexpr std::uint32_t kGreen = colorRef(0, 128, 0);

// Holds r, g, b, a in that order, unlike the buffer's BGRA; at() reorders the bytes.
struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Pixel &p) {
    return os << "rgba(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

Pixel at(const Picture &p, int x, int y) {
    const std::uint8_t *q = p.bgra().data() + (std::size_t(y) * p.width() + x) * 4;
    return {q[2], q[1], q[0], q[3]};
}

// An unpainted pixel must read all zero, since playback starts from a transparent picture.
constexpr Pixel kClear{0, 0, 0, 0};
constexpr Pixel kRedPx{255, 0, 0, 255};
constexpr Pixel kBluePx{0, 0, 255, 255};

// The smallest rectangle holding every painted (alpha > 0) pixel, as l t r b inclusive.
std::array<int, 4> paintedBox(const Picture &p) {
    // The box starts inside out (left past right), so the first painted pixel sets all four sides.
    // With nothing painted it stays {width, height, -1, -1}.
    std::array<int, 4> box{p.width(), p.height(), -1, -1};
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            if (at(p, x, y).a != 0) {
                box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
                box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
            }
    return box;
}

// Only GraphicError is caught. Any other exception escapes and fails the test.
std::string errorOf(const ByteVec &bytes) {
    try {
        decodeMetafile(bytes);
    } catch (const GraphicError &e) {
        return e.what();
    }
    return "(no error)";
}

// A blue ellipse with a red rectangle over it, no outlines, in a box of
// 100 x 80 pixels given in `unitsPerInch` units.
ByteVec placeableWmf(std::uint16_t unitsPerInch) {
    // Converts 96-dpi pixels to file units: at 1440 units per inch, one pixel is 15 units, so 100
    // pixels becomes 1500; at 48, it becomes 50.
    const double s = unitsPerInch / 96.0;
    const auto u = [&](int px) { return std::int16_t(px * s); };
    WmfWriter w;
    w.createPen(5, 0, 0).select(0);    // PS_NULL
    w.createBrush(0, kBlue).select(1); // slot 1
    w.ellipse(u(10), u(10), u(90), u(70));
    w.record(0x01F0, {1});            // DELETEOBJECT frees slot 1 ...
    w.createBrush(0, kRed).select(1); // ... which the red brush takes
    w.rectangle(u(40), u(30), u(60), u(50));
    // The last four arguments give the box in file units, which playback maps back to 100 x 80
    // pixels whatever the units per inch.
    return w.finish(2, unitsPerInch, 0, 0, u(100), u(80));
}

TEST(Metafile, PlaceableWmfPlaysIntoItsBoxAtScreenResolution) {
    // Units per inch equal to, finer than and coarser than 96 must all play to the same 100 x 80
    // pixels.
    for (std::uint16_t upi : {96, 1440, 48}) {
        SCOPED_TRACE(upi);
        const Picture p = decodeMetafile(placeableWmf(upi));
        EXPECT_EQ(p.kind(), PictureKind::Metafile);
        EXPECT_EQ(p.rule(), AlphaRule::Mask);
        ASSERT_EQ(p.width(), 100);
        ASSERT_EQ(p.height(), 80);
        // The red rectangle covers 40..59 by 30..49. Points just outside it at x 37 and 62 lie
        // within the ellipse and read blue, showing the rectangle drawn second sits on top.
        EXPECT_EQ(at(p, 50, 40), kRedPx);
        EXPECT_EQ(at(p, 41, 31), kRedPx);
        EXPECT_EQ(at(p, 20, 40), kBluePx);
        EXPECT_EQ(at(p, 50, 65), kBluePx);
        EXPECT_EQ(at(p, 37, 40), kBluePx);
        EXPECT_EQ(at(p, 62, 40), kBluePx);
        // (12,12) is inside the ellipse's bounding box but outside the curve. (50,75) lies below
        // the ellipse, and (95,40) lies right of it.
        for (auto [x, y] : {std::pair{2, 2}, {97, 77}, {12, 12}, {50, 75}, {95, 40}})
            EXPECT_EQ(at(p, x, y), kClear) << x << "," << y;
        // Over white: the unpainted corner stays white.
        const Bgr24 &w = p.onWhite();
        // Byte 6 of row 2 is pixel 2's blue, which stays 255 because nothing is painted there.
        EXPECT_EQ(w.row(2)[6], 255);
        // At (50,40), red over white keeps red at 255 and blue at 0.
        EXPECT_EQ(w.row(40)[50 * 3 + 2], 255);
        EXPECT_EQ(w.row(40)[50 * 3 + 0], 0);
    }
}

EmfWriter::Header header100x80() {
    EmfWriter::Header h;
    // Bounds are inclusive, so right 99 and bottom 79 describe 100 x 80 pixels.
    h.bounds[2] = 99, h.bounds[3] = 79;
    h.frame[2] = 1000, h.frame[3] = 800; // 0.01 mm at 10 px/mm: 100 x 80 pixels
    return h;
}

TEST(Metafile, EmfPolygonAndLineInEitherPointSize) {
    for (std::uint32_t polygonType : {3u, 86u}) { // POLYGON, POLYGON16
        SCOPED_TRACE(polygonType);
        EmfWriter e;
        // The green brush and the null pen fill the triangle (10,10), (90,10), (50,70) with no
        // outline.
        e.createBrush(1, 0, kGreen).select(1);
        e.select(0x80000008); // NULL_PEN
        e.poly(polygonType, {{10, 10}, {90, 10}, {50, 70}});
        // The red pen is 3 pixels wide and draws along y 75 from x 0 to 99.
        e.createPen(2, 0, 3, kRed).select(2);
        e.record(27, {0, 75});  // MOVETOEX
        e.record(54, {99, 75}); // LINETO
        const Picture p = decodeMetafile(e.finish(header100x80()));
        ASSERT_EQ(p.width(), 100);
        ASSERT_EQ(p.height(), 80);
        EXPECT_EQ(at(p, 50, 30), (Pixel{0, 128, 0, 255}));
        EXPECT_EQ(at(p, 50, 12), (Pixel{0, 128, 0, 255}));
        EXPECT_EQ(at(p, 50, 75), kRedPx);
        EXPECT_EQ(at(p, 5, 75), kRedPx);
        // At y 50 the triangle spans about x 36.7 to 63.3, since each sloping side moves 40 pixels
        // over 60 rows.
        EXPECT_EQ(at(p, 15, 50), kClear); // beside the triangle
        EXPECT_EQ(at(p, 50, 79), kClear); // below the 3-pixel line
        EXPECT_EQ(at(p, 50, 5), kClear);
    }
}

// A red square filling pixels 10..29 in both directions, whichever way the
// logical coordinates are mapped.
TEST(Metafile, WindowViewportAndWorldMappingsScaleTheDrawing) {
    // Each case runs its mapping records before its rectangle. Without them, one unit is one pixel
    // in the 100 x 100 box at 96 units per inch.
    const auto wmfWith = [](auto extra) {
        WmfWriter w;
        w.createPen(5, 0, 0).select(0).createBrush(0, kRed).select(1);
        extra(w);
        return w.finish(2, 96, 0, 0, 100, 100);
    };
    // A frame of 1000 by 1000 hundredths of a millimetre with bounds 0..99 gives 100 x 100 pixels.
    const auto emfWith = [](auto extra) {
        EmfWriter e;
        e.select(0x80000008).createBrush(1, 0, kRed).select(1);
        extra(e);
        EmfWriter::Header h;
        h.bounds[2] = h.bounds[3] = 99;
        h.frame[2] = h.frame[3] = 1000;
        return e.finish(h);
    };
    // The world-transform record takes raw float bits, so 0.5 is copied bytewise into a 32-bit
    // integer.
    const float half = 0.5f;
    std::uint32_t halfBits;
    std::memcpy(&halfBits, &half, 4);
    const struct {
        const char *name;
        ByteVec file;
    } cases[] = {
        {"wmf window twice the box",
         wmfWith([](WmfWriter &w) { w.windowExt(200, 200).rectangle(20, 20, 60, 60); })},
        {"wmf window origin",
         wmfWith([](WmfWriter &w) { w.windowOrg(-10, -10).rectangle(0, 0, 20, 20); })},
        {"wmf viewport extent", wmfWith([](WmfWriter &w) {
             w.record(0x020E, {50, 50}).rectangle(20, 20, 60, 60); // SETVIEWPORTEXT
         })},
        {"emf anisotropic", emfWith([](EmfWriter &e) {
             e.record(17, {8}).record(9, {200, 200}).record(11, {100, 100});
             e.rectangle(20, 20, 60, 60);
         })},
        {"emf isotropic keeps the aspect", emfWith([](EmfWriter &e) {
             // The two extents give scales of 1 and 0.5. Keeping the aspect means both axes take
             // 0.5, so 20..60 still becomes a square at 10..30.
             e.record(17, {7}).record(9, {100, 100}).record(11, {100, 50});
             e.rectangle(20, 20, 60, 60);
         })},
        {"emf text mode ignores extents", emfWith([](EmfWriter &e) {
             // The extents set here have no effect, so the rectangle lands at its own coordinates,
             // 10..30.
             e.record(9, {200, 200}).record(11, {100, 100}).rectangle(10, 10, 30, 30);
         })},
        {"emf viewport origin", emfWith([](EmfWriter &e) {
             e.record(12, {10, 10}).rectangle(0, 0, 20, 20);
         })},
        {"emf world transform", emfWith([&](EmfWriter &e) {
             e.record(35, {halfBits, 0, 0, halfBits, 0, 0}).rectangle(20, 20, 60, 60);
         })},
        {"emf restored state", emfWith([](EmfWriter &e) {
             // The origin set between save and restore is undone, so the rectangle lands unmapped
             // at 10..30.
             e.record(33)
                 .record(12, {50, 50})
                 .record(34, {0xffffffff}); // SAVEDC, org, RESTOREDC -1
             e.rectangle(10, 10, 30, 30);
         })},
    };
    for (const auto &c : cases) {
        const Picture p = decodeMetafile(c.file);
        ASSERT_EQ(p.width(), 100) << c.name;
        // Right and bottom edges are excluded, so a mapped rectangle of 10..30 paints pixels 10
        // through 29. For example, a window extent of 200 over the 100-pixel box turns 20..60 into
        // 10..30.
        EXPECT_EQ(paintedBox(p), (std::array<int, 4>{10, 10, 29, 29})) << c.name;
        EXPECT_EQ(at(p, 20, 20), kRedPx) << c.name;
    }
}

TEST(Metafile, WmfWithoutPlaceableHeaderTakesItsSizeFromTheWindowExtent) {
    WmfWriter w;
    // The window origin (100,200) becomes pixel (0,0), and the 60 x 40 extent becomes the picture
    // size. The rectangle then covers pixels 0..29 across and the full height 0..39.
    w.windowOrg(100, 200).windowExt(60, 40);
    w.createPen(5, 0, 0).select(0).createBrush(0, kRed).select(1);
    w.rectangle(100, 200, 130, 240);
    const Picture p = decodeMetafile(w.finish(2));
    ASSERT_EQ(p.width(), 60);
    ASSERT_EQ(p.height(), 40);
    EXPECT_EQ(paintedBox(p), (std::array<int, 4>{0, 0, 29, 39}));

    // With no placeable header and no window extent, nothing gives the picture a size.
    WmfWriter sizeless;
    sizeless.rectangle(0, 0, 10, 10);
    EXPECT_NE(errorOf(sizeless.finish(0)).find("size is unknown"), std::string::npos);
}

TEST(Metafile, TextWithoutFontsIsSkippedSafely) {
    // No fonts handed in (this binary has no GUI application to make them
    // with): the text is left out, but its opaque box and the other records
    // still draw.
    EmfWriter e;
    std::vector<std::uint32_t> font(24, 0);
    font[0] = 1;                       // handle
    font[1] = std::uint32_t(-20);      // height
    font[5] = 700;                     // weight
    font[8] = 'A' | 'r' << 16;         // face "Ar"
    e.record(82, font).select(1);      // EXTCREATEFONTINDIRECTW
    e.record(25, {kBlue});             // SETBKCOLOR
    e.record(84, {0, 0, 0, 0, 1, 0, 0, // bounds, graphics mode, scales
                  10, 40, 2, 76, 2,    // reference, chars, offString, ETO_OPAQUE
                  5, 5, 20, 20, 0,     // opaque rectangle, no dx
                  'H' | 'i' << 16});
    e.select(0x80000008).createBrush(2, 0, kRed).select(2).rectangle(50, 50, 60, 60);
    const Picture p = decodeMetafile(e.finish(header100x80()));
    // (10,10) lies in the opaque rectangle 5..20, which is filled with the blue background colour
    // even though the text itself is dropped.
    EXPECT_EQ(at(p, 10, 10), kBluePx);
    // Records after the skipped text still play.
    EXPECT_EQ(at(p, 55, 55), kRedPx);
}

TEST(Metafile, ClipRecordsPixelsAndTheirReset) {
    // Each case fills the whole 100 x 80 picture red after its clip records;
    // the table says which points end up painted.
    const auto emfFill = [](const std::function<void(EmfWriter &)> &clip) {
        EmfWriter e;
        e.select(0x80000008).createBrush(1, 0, kRed).select(1);
        clip(e);
        e.rectangle(0, 0, 100, 80);
        return decodeMetafile(e.finish(header100x80()));
    };
    const auto wmfFill = [](const std::function<void(WmfWriter &)> &clip) {
        WmfWriter w;
        w.windowExt(100, 80).createPen(5, 0, 0).select(0).createBrush(0, kRed).select(1);
        clip(w);
        w.rectangle(0, 0, 100, 80);
        return decodeMetafile(w.finish(2));
    };
    const struct {
        const char *name;
        Picture picture;
        bool inside, outside; // painted at (15,15) inside the clip rectangle, at (60,60) outside
    } cases[] = {
        {"emf intersect", emfFill([](EmfWriter &e) {
             // Clip rectangle 10..20 keeps pixels 10 through 19.
             e.record(30, {10, 10, 20, 20});
         }),
         true, false},
        {"emf exclude", emfFill([](EmfWriter &e) {
             e.record(29, {10, 10, 20, 20});
         }),
         false, true},
        // EXTSELECTCLIPRGN without region data, RGN_COPY: no clip any more.
        {"emf intersect then reset", emfFill([](EmfWriter &e) {
             e.record(30, {10, 10, 20, 20}).record(75, {0, 5});
         }),
         true, true},
        {"emf clip kept by save, dropped by restore", emfFill([](EmfWriter &e) {
             // An exclusion made after the save is gone once the restore runs, so both points are
             // painted.
             e.record(33).record(29, {10, 10, 20, 20}).record(34, {~0u});
         }),
         true, true},
        // META_INTERSECTCLIPRECT / META_EXCLUDECLIPRECT: bottom, right, top, left.
        {"wmf intersect", wmfFill([](WmfWriter &w) {
             w.record(0x0416, {20, 20, 10, 10});
         }),
         true, false},
        {"wmf exclude", wmfFill([](WmfWriter &w) {
             w.record(0x0415, {20, 20, 10, 10});
         }),
         false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(at(c.picture, 15, 15), c.inside ? kRedPx : kClear);
        EXPECT_EQ(at(c.picture, 60, 60), c.outside ? kRedPx : kClear);
        // Together these checks pin the clip edges: the left and top edges are inclusive, and the
        // right and bottom edges exclusive.
        EXPECT_EQ(at(c.picture, 10, 10).a != 0, c.inside);  // first pixel of the rectangle
        EXPECT_EQ(at(c.picture, 20, 20).a != 0, c.outside); // just past its far corner
    }

    EmfWriter e;
    e.record(15, {30, 40, kBlue}); // SETPIXELV
    const Picture p = decodeMetafile(e.finish(header100x80()));
    EXPECT_EQ(at(p, 30, 40), kBluePx);
    // Exactly one pixel is set; its right and lower neighbours stay clear.
    EXPECT_EQ(at(p, 31, 40), kClear);
    EXPECT_EQ(at(p, 30, 41), kClear);
}

// A 2 x 2 DIB, rows top-down in `values`: red green / blue yellow.
ByteVec quadDib() {
    BmpImage b;
    b.width = 2, b.height = 2, b.bpp = 24;
    // 24-bit values are 0xRRGGBB.
    b.values = {{0xff0000, 0x00ff00}, {0x0000ff, 0xffff00}};
    return encodeDib(b);
}

std::vector<std::uint32_t> asDwords(const ByteVec &bytes) {
    // Pads the length up to whole dwords with zero bytes so a DIB can be appended as record
    // parameters. A 70-byte buffer gives 18 dwords, the last two bytes zero.
    std::vector<std::uint32_t> out((bytes.size() + 3) / 4, 0);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

std::vector<std::uint16_t> asWords(const ByteVec &bytes) {
    // Same as asDwords, padding to whole 16-bit words for WMF parameters.
    std::vector<std::uint16_t> out((bytes.size() + 1) / 2, 0);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

ByteVec emfWithDib() {
    const ByteVec dib = quadDib();
    // bounds, xDest yDest, xSrc ySrc cxSrc cySrc, offBmi cbBmi offBits cbBits,
    // usage, SRCCOPY, cxDest cyDest
    std::vector<std::uint32_t> params = {
        0, 0,          0,  0, 10, 10, 0, 0, 2, 2, 80, 40, 120, std::uint32_t(dib.size() - 40),
        0, 0x00CC0020, 20, 20};
    const auto d = asDwords(dib);
    params.insert(params.end(), d.begin(), d.end());
    return EmfWriter().record(81, params).finish(header100x80());
}

ByteVec wmfWithDib() {
    // SRCCOPY, usage, srcH srcW ySrc xSrc, dstH dstW yDst xDst, the DIB
    std::vector<std::uint16_t> params = {0x0020, 0x00CC, 0, 2, 2, 0, 0, 20, 20, 10, 10};
    const auto d = asWords(quadDib());
    params.insert(params.end(), d.begin(), d.end());
    return WmfWriter().record(0x0F43, params).finish(0, 96, 0, 0, 100, 80);
}

TEST(Metafile, BitmapsAreStretchedIntoTheirRectangleRightWayUp) {
    // Each of the four source pixels covers a 10 x 10 block. Red must end at the top left,
    // matching the first row of values.
    for (const ByteVec &file : {emfWithDib(), wmfWithDib()}) {
        const Picture p = decodeMetafile(file);
        EXPECT_EQ(paintedBox(p), (std::array<int, 4>{10, 10, 29, 29}));
        EXPECT_EQ(at(p, 15, 15), kRedPx);
        EXPECT_EQ(at(p, 25, 15), (Pixel{0, 255, 0, 255}));
        EXPECT_EQ(at(p, 15, 25), kBluePx);
        EXPECT_EQ(at(p, 25, 25), (Pixel{255, 255, 0, 255}));
    }
}

// ---- damaged and hostile files ----

ByteVec smallEmf() {
    EmfWriter e;
    // A green triangle and rectangle in a 10 x 10 picture (bounds 0..9, a frame of 100 by 100
    // hundredths of a millimetre).
    e.createBrush(1, 0, kGreen).select(1).poly(86, {{1, 1}, {9, 1}, {5, 9}}).rectangle(2, 2, 6, 6);
    EmfWriter::Header h;
    h.bounds[2] = h.bounds[3] = 9;
    h.frame[2] = h.frame[3] = 100;
    return e.finish(h);
}

ByteVec smallWmf(bool placeable) {
    WmfWriter w;
    if (!placeable)
        w.windowExt(10, 10);
    w.createBrush(0, kGreen).select(0).record(0x0324, {3, 1, 1, 9, 1, 5, 9}).rectangle(2, 2, 6, 6);
    return placeable ? w.finish(1, 96, 0, 0, 10, 10) : w.finish(1);
}

// Most of the record kinds the players know, for the damage test.
ByteVec richEmf() {
    EmfWriter e;
    e.record(17, {8}).record(9, {50, 50}).record(11, {100, 80}).record(33);
    e.record(95, {1, 0, 0, 0, 0, 0x10000, 3, 0, kRed, 0, 0}).select(1); // EXTCREATEPEN
    e.record(39, {2, 2, kBlue, 3}).select(2);                           // hatched brush
    e.record(59).record(27, {1, 1}).record(54, {40, 5}).record(54, {20, 30});
    e.record(61).record(60).record(63); // CLOSEFIGURE, ENDPATH, STROKEANDFILLPATH
    e.record(34, {0xffffffff});
    e.record(30, {0, 0, 90, 70}).record(29, {5, 5, 10, 10}); // clip rectangles
    e.record(47, {10, 10, 60, 60, 60, 35, 35, 10});          // PIE
    e.record(44, {5, 5, 40, 30, 8, 8});                      // ROUNDRECT
    e.record(91, {0, 0, 0, 0, 2, 6, 3, 3, 0x00010001, 0x00010009, 0x00090005, 0x00020002,
                  0x00020004, 0x00040003});                            // POLYPOLYGON16
    e.record(88, {0, 0, 0, 0, 3, 0x00050005, 0x00100030, 0x00300010}); // POLYBEZIERTO16
    std::vector<std::uint32_t> font(24, 0);
    font[0] = 3, font[1] = 12, font[3] = 450;
    e.record(82, font).select(3).record(22, {6 | 24}).record(18, {2});
    e.record(84, {0, 0, 0, 0, 1, 0, 0, 30, 30, 2, 76, 0x2000, 0, 0, 0, 0, 80, 'O' | 'k' << 16,
                  4, 0, 5, 0});
    e.record(36, {0x3f800000, 0, 0x3e800000, 0x3f800000, 0, 0, 2}); // MODIFYWORLDTRANSFORM
    e.rectangle(50, 50, 70, 70).record(40, {3}).record(40, {1});
    return e.finish(header100x80());
}

ByteVec richWmf() {
    WmfWriter w;
    w.record(0x001E).windowOrg(-5, -5).record(0x020E, {90, 90});
    w.createPen(1, 2, kRed).select(0).createBrush(2, kBlue, 5).select(1);
    w.record(0x02FB, {std::uint16_t(-12), 0, 0, 0, 700, 1, 0, 'A' | 'b' << 8, 0});
    w.select(2).record(0x012E, {24}).record(0x0521, {3, 'a' | 'b' << 8, 'c', 20, 10});
    w.record(0x0A32, {30, 10, 2, 2, 0, 0, 20, 20, 'x' | 'y' << 8, 5, 6});
    w.record(0x0817, {10, 90, 10, 10, 79, 99, 50, 0}).record(0x081A, {5, 5, 40, 40, 60, 60, 0, 0});
    w.record(0x061C, {6, 6, 50, 50, 30, 30})
        .record(0x0538, {2, 3, 3, 0, 0, 10, 0, 5, 9, 20, 20, 30, 20, 25, 30});
    w.record(0x0127, {0xffff}).record(0x0416, {70, 90, 5, 5}).record(0x0214, {1, 1});
    w.record(0x0213, {60, 60}).record(0x061D, {0x0021, 0x00F0, 10, 10, 70, 70});
    w.record(0x01F0, {0}).record(0x01F0, {1});
    return w.finish(3, 96, 0, 0, 100, 80);
}

// recordsAt is where damage may start. That is after the 88-byte EMF header; after the 22-byte
// placeable header and 18-byte WMF header; or, without a placeable header, also after the 10-byte
// window-extent record. This keeps the picture size as written.
TEST(MetafileBadInput, EveryPrefixIsRefusedAndDamageNeverCrashes) {
    std::mt19937 rng(77);
    // Damage goes into the records only: a damaged size field in the header
    // may honestly ask for a picture of a gigabyte.
    const std::pair<ByteVec, std::size_t> files[] = {
        {smallEmf(), 88},       {smallWmf(true), 22 + 18}, {smallWmf(false), 18 + 10},
        {richEmf(), 88},        {richWmf(), 22 + 18},      {emfWithDib(), 88},
        {wmfWithDib(), 22 + 18}};
    for (const auto &[file, recordsAt] : files) {
        ASSERT_NO_THROW(decodeMetafile(file));
        for (std::size_t n = 0; n < file.size(); ++n)
            EXPECT_THROW(decodeMetafile(Bytes(file.data(), n)), GraphicError) << "cut to " << n;
        for (int round = 0; round < 400; ++round) {
            ByteVec b = file;
            // One to four random bytes are overwritten. Decoding may throw GraphicError, but if it
            // returns, the buffer must be exactly width*height*4 bytes.
            for (int i = 0, flips = 1 + int(rng() % 4); i < flips; ++i)
                b[recordsAt + rng() % (b.size() - recordsAt)] = std::uint8_t(rng());
            try {
                const Picture p = decodeMetafile(b);
                EXPECT_EQ(p.bgra().size(), std::size_t(p.width()) * p.height() * 4);
            } catch (const GraphicError &) {
            }
        }
    }
}

TEST(MetafileBadInput, RecordSizesAreChecked) {
    // Records are counted from 1. The EMF header is record 1 and the WMF window extent is record
    // 1, so the damaged record is 2 or, after the EMF rectangle, 3.
    const struct {
        const char *name;
        ByteVec file;
        const char *message;
    } cases[] = {
        {"wmf size 0", WmfWriter().windowExt(5, 5).rawRecord(0, 0x041B, {1, 1, 0, 0}).finish(0),
         "WMF record 2 has an invalid size"},
        {"wmf size past the end",
         WmfWriter().windowExt(5, 5).rawRecord(0x7fffffff, 0x041B, {1, 1, 0, 0}).finish(0),
         "WMF file is truncated"},
        {"emf size 0",
         EmfWriter().rectangle(0, 0, 5, 5).rawRecord(43, 0, {}).finish(header100x80()),
         "EMF record 3 has an invalid size"},
        {"emf size not a multiple of 4",
         EmfWriter().rawRecord(43, 26, {0, 0, 5, 5, 0}).finish(header100x80()),
         "EMF record 2 has an invalid size"},
        {"emf size past the end",
         EmfWriter().rawRecord(43, 0xfffffff0, {0, 0, 5, 5}).finish(header100x80()),
         "EMF file is truncated"},
        {"neither", ByteVec(100, 7), "File is neither a WMF nor an EMF metafile"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorOf(c.file), c.message) << c.name;
}

TEST(MetafileBadInput, PointCountsBeyondTheRecordAreIgnored) {
    EmfWriter e;
    e.select(0x80000008).createBrush(1, 0, kRed).select(1);
    // Count fields larger than the points a record carries must be cut to what is present, not
    // used to size buffers. The 1 MiB allocation bound below checks this.
    e.record(3, {0, 0, 0, 0, 0x10000000, 1, 1, 50, 1, 25, 50}); // POLYGON claiming 2^28 points
    e.record(91, {0, 0, 0, 0, 1, 0xffffffff, 0xffffffff});      // POLYPOLYGON16, absurd counts
    e.rectangle(10, 10, 30, 30);
    resetLargestAllocation();
    const Picture p = decodeMetafile(e.finish(header100x80()));
    EXPECT_LT(largestAllocation(), std::size_t(1) << 20);
    // The rectangle after the bad records still plays normally.
    EXPECT_EQ(paintedBox(p), (std::array<int, 4>{10, 10, 29, 29}));
}

TEST(MetafileBadInput, HugeSizesAreRefusedBeforeAllocating) {
    EmfWriter::Header hugeFrame = header100x80();
    hugeFrame.frame[2] = hugeFrame.frame[3] = 2'000'000'000;
    EmfWriter::Header hugeBounds = header100x80();
    hugeBounds.frame[2] = 0; // unusable frame: the bounds decide
    hugeBounds.bounds[2] = hugeBounds.bounds[3] = 2'000'000'000;
    // The third file puts a 65535-unit box at 1 unit per inch. The last sets a huge window extent
    // and then a tiny one, and must still be refused.
    const ByteVec files[] = {
        EmfWriter().rectangle(0, 0, 5, 5).finish(hugeFrame),
        EmfWriter().rectangle(0, 0, 5, 5).finish(hugeBounds),
        WmfWriter().rectangle(0, 0, 5, 5).finish(0, 1, -32768, -32768, 32767, 32767),
        WmfWriter().windowExt(32767, 32767).windowExt(1, 1).finish(0),
    };
    for (const ByteVec &f : files) {
        resetLargestAllocation();
        const std::string message = errorOf(f);
        EXPECT_NE(message.find("exceed our limit"), std::string::npos) << message;
        // Refusal must come before any large buffer is made.
        EXPECT_LT(largestAllocation(), std::size_t(1) << 20);
    }
}

TEST(MetafileBadInput, ALargeFrameNeedsABytePerSixtyFourKPixels) {
    // 4200 x 4000 at 96 units per inch: 16.8M pixels need a file of 257 bytes.
    const auto wmf = [](int padding) {
        WmfWriter w;
        w.rectangle(0, 0, 5, 5);
        for (int i = 0; i < padding; ++i)
            w.record(0x0999); // a record that draws nothing
        return w.finish(0, 96, 0, 0, 4200, 4000);
    };
    // 80 padding records that draw nothing take the file past the 257-byte floor without changing
    // the picture.
    const ByteVec tiny = wmf(0), enough = wmf(80);
    ASSERT_LT(tiny.size(), 257u);
    ASSERT_GE(enough.size(), 257u);
    resetLargestAllocation();
    EXPECT_EQ(errorOf(tiny), "Metafile is too small for a 4200x4000 picture");
    EXPECT_LT(largestAllocation(), std::size_t(1) << 20);
    const Picture p = decodeMetafile(enough);
    EXPECT_EQ(p.width(), 4200);
    // Up to 16M pixels any file may ask for its frame.
    EXPECT_EQ(decodeMetafile(WmfWriter().finish(0, 96, 0, 0, 4096, 4096)).width(), 4096);
}

TEST(MetafileBadInput, TooManyRecordsOrTooMuchPaintingIsRefused) {
    // Ten million do-nothing records: refused while scanning.
    WmfWriter many;
    many.windowExt(10, 10);
    // Ten million records is ten times the record limit named in the message.
    for (int i = 0; i < 10'000'000; ++i)
        many.record(0x0999);
    EXPECT_EQ(errorOf(many.finish(0)), "Metafile has too many records (more than 1000000)");

    // Within the record limit, but each record fills the whole picture.
    WmfWriter heavy;
    // 200,000 fills of 200 x 200 = 40,000 pixels is 8 billion pixel writes. This stays under the
    // million-record limit, so the work limit has to catch it.
    heavy.windowExt(200, 200).createBrush(0, kRed).select(0);
    for (int i = 0; i < 200'000; ++i)
        heavy.rectangle(0, 0, 200, 200);
    EXPECT_EQ(errorOf(heavy.finish(1)), "Metafile takes too much work to draw");
}

// wmf and emf share one decoder that tells WMF from EMF by content, so an EMF named .wmf still
// loads at its own 10-pixel width.
TEST(Metafile, ContainerOpensBothExtensionsByContent) {
    const TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const auto &dir = folder.path();
    const struct {
        const char *name;
        ByteVec bytes;
        int width;
    } files[] = {
        {"drawing.wmf", placeableWmf(1440), 100},
        {"drawing.EMF", smallEmf(), 10},
        {"emf-inside.wmf", smallEmf(), 10},
    };
    for (const auto &f : files) {
        std::ofstream(dir / f.name, std::ios::binary)
            .write(reinterpret_cast<const char *>(f.bytes.data()), std::streamsize(f.bytes.size()));
        const Picture p = loadPictureFile((dir / f.name).string());
        EXPECT_EQ(p.kind(), PictureKind::Metafile) << f.name;
        EXPECT_EQ(p.width(), f.width) << f.name;
    }
}

// Expected true only when the extension picks the metafile decoder and the bytes hold a playable
// metafile. PNG bytes under .emf, empty files, 2-byte files, directories and missing files all
// give false.
TEST(Metafile, HoldsMetafileOnlyWhereTheLoaderPlaysOne) {
    const TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const ByteVec png = {137, 80, 78, 71, 13, 10, 26, 10};
    const struct {
        const char *name;
        ByteVec bytes;
        bool holds;
    } files[] = {
        {"drawing.wmf", placeableWmf(1440), true},
        {"DRAWING.EMF", smallEmf(), true},
        {"emf-inside.wmf", smallEmf(), true},
        {"drawing.png", smallEmf(), false}, // the loader picks the PNG decoder
        {"photo.emf", png, false},
        {"empty.wmf", {}, false},
        {"short.emf", {1, 0}, false},
    };
    for (const auto &f : files) {
        std::ofstream(folder / f.name, std::ios::binary)
            .write(reinterpret_cast<const char *>(f.bytes.data()), std::streamsize(f.bytes.size()));
        EXPECT_EQ(holdsMetafile((folder / f.name).string()), f.holds) << f.name;
    }
    // A directory named like a metafile must not count as one.
    std::filesystem::create_directory(folder / "folder.wmf");
    EXPECT_FALSE(holdsMetafile((folder / "folder.wmf").string()));
    EXPECT_FALSE(holdsMetafile((folder / "missing.emf").string()));
}

} // namespace

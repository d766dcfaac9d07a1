// JPEG, TIFF, GIF and icon decoding.
#include "encoders.h"
#include "graphics/decoders.h"
#include "graphics/errors.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <cstdlib>
#include <random>
#include <tiffio.h>
#include <unistd.h>

using namespace pellumin::gfx;
using namespace pellumin::gfx::testing;

namespace {

using Bgra = std::array<std::uint8_t, 4>;

// Reads one pixel from the BGRA buffer, which is row-major with four bytes per pixel and no row
// padding. In a 16-wide picture, (5,3) starts at byte (3*16+5)*4 = 212.
Bgra at(const Picture &p, int x, int y) {
    const std::uint8_t *d = p.bgra().data() + (std::size_t(y) * p.width() + x) * 4;
    return {d[0], d[1], d[2], d[3]};
}

// Lossy codecs: every channel within tolerance.
void expectNear(const Bgra &got, const Bgra &want, int tolerance) {
    // Each of B, G, R and A is compared on its own, so a failure names the channel that is off.
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(std::abs(int(got[i]) - int(want[i])), tolerance)
            << "channel " << i << " got " << int(got[i]) << " want " << int(want[i]);
}

// ---- JPEG

TEST(Jpeg, DecodesGreyColourAndAdobeCmykOpaque) {
    struct Case {
        int components;
        ByteVec pixel; // one flat colour
        Bgra want;
    };
    // A flat colour keeps the lossy output close to its input, so checking one pixel within 4
    // levels tests the colour conversion. Grey is copied into all three channels, and RGB
    // (200,40,10) comes back in BGR order as (10,40,200).
    const Case cases[] = {
        {1, {90}, {90, 90, 90, 255}},
        {3, {200, 40, 10}, {10, 40, 200, 255}},
        // Adobe CMYK is stored inverted: (255, 0, 0, 255) is no cyan, full magenta
        // and yellow, no black: red.
        {4, {255, 0, 0, 255}, {0, 0, 255, 255}},
    };
    for (const Case &c : cases) {
        ByteVec samples;
        // 16 x 8 pixels, each holding `components` values, give the interleaved sample buffer the
        // encoder takes.
        for (int i = 0; i < 16 * 8; ++i)
            samples.insert(samples.end(), c.pixel.begin(), c.pixel.end());
        const Picture p = decodeJpeg(encodeJpeg(16, 8, c.components, samples));
        ASSERT_EQ(p.width(), 16);
        ASSERT_EQ(p.height(), 8);
        EXPECT_EQ(p.kind(), PictureKind::Jpeg);
        EXPECT_EQ(p.rule(), AlphaRule::Opaque);
        expectNear(at(p, 5, 3), c.want, 4);
    }
}

TEST(Jpeg, ArithmeticCodingDecodesAndALargePictureMustBeBackedByItsBytes) {
    ByteVec small;
    for (int i = 0; i < 16 * 8; ++i)
        small.insert(small.end(), {200, 40, 10});
    // The trailing true asks for arithmetic coding at quality 95. This small picture must decode
    // just like the Huffman-coded one above.
    expectNear(at(decodeJpeg(encodeJpeg(16, 8, 3, small, 95, true)), 5, 3), {10, 40, 200, 255}, 4);

    // 4200 x 4000 is 16.8M pixels: its file needs 257 bytes. Flat grey takes
    // fewer; stripes take more.
    const int w = 4200, h = 4000;
    // flat is one grey value everywhere. stripes alternates 8-pixel-wide columns of 0 and 200
    // across each row: x 0..7 gives 0, x 8..15 gives 200, and so on.
    ByteVec flat(std::size_t(w) * h, 128), stripes(std::size_t(w) * h);
    for (std::size_t i = 0; i < stripes.size(); ++i)
        stripes[i] = std::uint8_t(i % w / 8 % 2 * 200);
    const ByteVec tiny = encodeJpeg(w, h, 1, flat, 95, true);
    // 257 is 16,800,000 / 65536 rounded up. The assertion makes sure the flat file really falls
    // below that floor, so the refusal below is exercised.
    ASSERT_LT(tiny.size(), 257u);
    try {
        decodeJpeg(tiny);
        ADD_FAILURE() << "a flat arithmetic-coded picture of " << tiny.size() << " bytes loaded";
    } catch (const GraphicError &e) {
        EXPECT_STREQ(e.what(), "JPEG file is too small for a 4200x4000 picture");
    }
    // Same size, but the stripes give the file enough bytes, so this one must load. The floor
    // depends on the file length, not on the pixel count alone.
    EXPECT_EQ(decodeJpeg(encodeJpeg(w, h, 1, stripes, 95, true)).width(), w);
}

// libjpeg's standard error handler exits the process on a fatal error. The decoder must turn such
// errors into a GraphicError instead.
TEST(Jpeg, CorruptDataIsAnErrorNotAnExit) {
    ByteVec samples(8 * 8 * 3, 128);
    ByteVec jpg = encodeJpeg(8, 8, 3, samples);
    // Wreck the start-of-frame marker's precision so libjpeg raises a fatal error.
    for (std::size_t i = 2; i + 4 < jpg.size(); ++i)
        if (jpg[i] == 0xff && (jpg[i + 1] == 0xc0 || jpg[i + 1] == 0xc1)) {
            jpg[i + 4] = 3;
            break;
        }
    EXPECT_THROW(decodeJpeg(jpg), GraphicError);
}

// ---- TIFF

// A TIFF of 32-bit floating-point samples, written by libtiff.
// Samples go in interleaved, whatever the layout; tiles are 16 x 16.
ByteVec floatTiff(int w, int h, int spp, const std::vector<float> &samples, bool associated,
                  bool tiled = false, bool separate = false) {
    // mkstemps keeps the last 4 characters (".tif") as a suffix, replaces the Xs and creates the
    // file. The descriptor is closed because libtiff reopens the file by path.
    char path[] = "/tmp/pellumin-float-XXXXXX.tif";
    const int fd = ::mkstemps(path, 4);
    if (fd < 0)
        return {};
    ::close(fd);
    TIFF *t = TIFFOpen(path, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // Three or more samples are tagged RGB; fewer are tagged grey with zero as black.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    } else {
        // Separate planes use 4-row strips, so one plane spans several strips; contiguous data
        // uses one row per strip.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, separate ? 4 : 1);
    }
    // With two or four samples the last one is alpha, marked as associated (premultiplied) or
    // unassociated (straight).
    if (spp == 4 || spp == 2) {
        std::uint16_t extra = associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // Positions past the picture read as 0, which fills the unused part of the edge tiles. k picks
    // the sample within a pixel.
    const auto at = [&](int x, int y, int k) {
        return x < w && y < h ? samples[(std::size_t(y) * w + x) * spp + k] : 0.0f;
    };
    // The separate layout writes spp planes of one value per pixel; the contiguous layout writes a
    // single plane of spp interleaved values.
    const int planes = separate ? spp : 1, perPlane = separate ? 1 : spp;
    if (tiled) {
        std::vector<float> tile(16 * 16 * std::size_t(perPlane));
        for (int plane = 0; plane < planes; ++plane)
            for (int ty = 0; ty < h; ty += 16)
                for (int tx = 0; tx < w; tx += 16) {
                    // i / perPlane is the pixel within the 16 x 16 tile: its column is that value
                    // modulo 16 and its row is that value divided by 16. With perPlane 4, i = 70
                    // is pixel 17, at column 1, row 1, sample 2.
                    for (int i = 0; i < 16 * 16 * perPlane; ++i)
                        tile[i] = at(tx + i / perPlane % 16, ty + i / perPlane / 16,
                                     separate ? plane : i % perPlane);
                    TIFFWriteTile(t, tile.data(), tx, ty, 0, std::uint16_t(plane));
                }
    } else {
        std::vector<float> line(std::size_t(w) * perPlane);
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < h; ++y) {
                // Same indexing for one scanline: i / perPlane is the column, and i % perPlane is
                // the sample for contiguous data.
                for (int i = 0; i < w * perPlane; ++i)
                    line[i] = at(i / perPlane, y, separate ? plane : i % perPlane);
                TIFFWriteScanline(t, line.data(), std::uint32_t(y), std::uint16_t(plane));
            }
    }
    // TIFFClose flushes everything to the file, which has to happen before the bytes are read
    // back.
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    ByteVec out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    return out;
}

// Samples are scaled by 255, then rounded and clamped. 0.5 gives 128 and 2.0 gives 255; -1 and NaN
// give 0; 0.999 gives 255. In the associated case, 0.4 at alpha 0.5 is divided back to 0.8, giving
// 204, and alpha 0.2 gives 51.
TEST(Tiff, FloatSamplesAreClampedToEightBits) {
    const struct {
        const char *name;
        int spp;
        bool associated;
        std::vector<float> samples; // two pixels
        std::array<std::uint8_t, 8> bgra;
    } cases[] = {
        {"grey", 1, false, {0.5f, 2.0f}, {128, 128, 128, 255, 255, 255, 255, 255}},
        {"rgb", 3, false, {1, 0, 0.25f, -1, NAN, 0.999f}, {64, 0, 255, 255, 255, 0, 0, 255}},
        {"rgba", 4, false, {0, 1, 0, 0.5f, 1, 1, 1, 0}, {0, 255, 0, 128, 255, 255, 255, 0}},
        {"rgba associated",
         4,
         true,
         {0, 0.4f, 0, 0.5f, 0.2f, 0.2f, 0.2f, 0.2f},
         {0, 204, 0, 128, 255, 255, 255, 51}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Two pixels in one row, written as one-row strips.
        const Picture p = decodeTiff(floatTiff(2, 1, c.spp, c.samples, c.associated));
        ASSERT_EQ(p.width(), 2);
        EXPECT_EQ(std::vector<std::uint8_t>(p.bgra().begin(), p.bgra().end()),
                  std::vector<std::uint8_t>(c.bgra.begin(), c.bgra.end()));
    }
}

TEST(Tiff, FloatSamplesReadTheSameInStripsTilesAndSeparatePlanes) {
    // 20 x 18 does not fill its 16 x 16 tiles, so the padding must be left out.
    const int w = 20, h = 18, spp = 4;
    std::vector<float> samples;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            samples.insert(samples.end(), {x / 19.0f, y / 17.0f, 0.5f, 1.0f});
    const Picture strips = decodeTiff(floatTiff(w, h, spp, samples, false));
    ASSERT_EQ(strips.width(), w);
    // The pixel at (19, 17): blue 128, green 255, red 255, opaque.
    const std::size_t last = (std::size_t(h) * w - 1) * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(strips.bgra().begin() + last, strips.bgra().end()),
              (std::vector<std::uint8_t>{128, 255, 255, 255}));
    const struct {
        const char *name;
        bool tiled, separate;
    } layouts[] = {
        {"tiles", true, false}, {"separate strips", false, true}, {"separate tiles", true, true}};
    for (const auto &l : layouts) {
        SCOPED_TRACE(l.name);
        const Picture p = decodeTiff(floatTiff(w, h, spp, samples, false, l.tiled, l.separate));
        // Every other layout must give byte-for-byte the same pixels as strips, with the tile
        // padding left out.
        EXPECT_TRUE(std::equal(p.bgra().begin(), p.bgra().end(), strips.bgra().begin(),
                               strips.bgra().end()));
    }
}

TEST(Tiff, RoundTripsGreyRgbAndStraightensAlpha) {
    const int w = 5, h = 3;
    ByteVec grey, rgb, rgba;
    for (int i = 0; i < w * h; ++i) {
        // Grey steps by 17 per pixel: (2,1) is pixel 7, and 7*17 = 119.
        grey.push_back(std::uint8_t(i * 17));
        rgb.insert(rgb.end(), {std::uint8_t(i * 10), std::uint8_t(255 - i), std::uint8_t(i)});
        // Alpha is 0 for the first pixel, 255 for the second and 128 for the rest.
        rgba.insert(rgba.end(), {200, 100, 50, std::uint8_t(i == 0 ? 0 : i == 1 ? 255 : 128)});
    }
    const Picture g = decodeTiff(encodeTiff(w, h, 1, grey));
    EXPECT_EQ(g.kind(), PictureKind::Tiff);
    EXPECT_EQ(g.rule(), AlphaRule::Blend255);
    EXPECT_EQ(at(g, 2, 1), (Bgra{119, 119, 119, 255}));

    const Picture c = decodeTiff(encodeTiff(w, h, 3, rgb));
    // (4,2) is pixel 14: red 140, green 241, blue 14, read back in BGR order.
    EXPECT_EQ(at(c, 4, 2), (Bgra{14, 241, 140, 255}));
    EXPECT_EQ(at(c, 0, 0), (Bgra{0, 255, 0, 255}));

    const Picture a = decodeTiff(encodeTiff(w, h, 4, rgba));
    // The colour under zero alpha is not pinned down, so only alpha is checked here.
    EXPECT_EQ(at(a, 0, 0)[3], 0);
    EXPECT_EQ(at(a, 1, 0), (Bgra{50, 100, 200, 255}));
    // A half-transparent pixel may land one level off after rounding in the decoder, hence the
    // tolerance of 1.
    expectNear(at(a, 2, 0), Bgra{50, 100, 200, 128}, 1);
    // Over white by alpha 128.
    const std::uint8_t *wpx = a.onWhite().row(0);
    // onWhite holds three bytes per pixel with no alpha. Byte 0 is pixel 0's blue, which stays 255
    // over white at alpha 0.
    EXPECT_EQ(wpx[0], 255);
    // Byte 8 is pixel 2's red. 200 at alpha 128 over 255 gives (255*127 + 200*128 + 127)/255 =
    // 58112/255 = 227, where the +127 rounds to nearest.
    EXPECT_NEAR(wpx[6 + 2], (255 * 127 + 200 * 128 + 127) / 255, 1);

    // Associated alpha is stored premultiplied; we still hand out straight alpha.
    ByteVec pre = {100, 50, 25, 128};
    const Picture as = decodeTiff(encodeTiff(1, 1, 4, pre, true));
    // Premultiplied R 100, G 50, B 25 at alpha 128 are divided back by 128/255: 25 gives 49.8, 50
    // gives 99.6 and 100 gives 199.2, so about BGRA (50,100,199).
    expectNear(at(as, 0, 0), Bgra{50, 100, 199, 128}, 1);
}

// ---- GIF

std::vector<Rgb8> table(int n) {
    // Red steps by 7 and wraps modulo 256. Because 7 is odd, up to 256 entries still have distinct
    // red values, so a wrong index shows as a wrong colour.
    std::vector<Rgb8> t;
    for (int i = 0; i < n; ++i)
        t.push_back({std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i * 3)});
    return t;
}

TEST(Gif, FrameSitsOnTheScreenAndTheTransparentIndexIsLeftOut) {
    for (bool interlace : {false, true}) {
        GifImage g;
        g.screenW = 8, g.screenH = 11;
        g.globalTable = table(4);
        // A 5 x 9 frame sits at (2,1) on an 8 x 11 screen, so a border of screen pixels lies
        // outside it.
        g.left = 2, g.top = 1, g.frameW = 5, g.frameH = 9;
        // A minimum code size of 2 covers the four palette indexes.
        g.minCodeSize = 2;
        g.interlace = interlace;
        g.transparent = 3;
        for (int i = 0; i < 45; ++i)
            g.indexes.push_back(std::uint8_t((i * 7 + i / 5) % 4));
        const Picture p = decodeGif(encodeGif(g));
        ASSERT_EQ(p.width(), 8);
        ASSERT_EQ(p.height(), 11);
        EXPECT_EQ(p.kind(), PictureKind::Gif);
        EXPECT_EQ(p.rule(), AlphaRule::Mask);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool inFrame = x >= 2 && x < 7 && y >= 1 && y < 10;
                const Bgra px = at(p, x, y);
                if (!inFrame) {
                    EXPECT_EQ(px[3], 0) << x << "," << y;
                    continue;
                }
                // The frame-relative index: the row is y - top and the column is x - left, in a
                // frame 5 wide.
                const int i = g.indexes[(y - 1) * 5 + (x - 2)];
                const Rgb8 c = g.globalTable[i];
                // Index 3 is the transparent one. It gets alpha 0 but still carries its palette
                // colour in the BGRA buffer.
                EXPECT_EQ(px, (Bgra{c.b, c.g, c.r, std::uint8_t(i == 3 ? 0 : 255)}))
                    << x << "," << y << " interlace " << interlace;
            }
        const std::uint8_t *w = p.onWhite().row(0);
        // Row 0 is above the frame, so over white it reads white.
        EXPECT_EQ(w[0], 255);
    }
}

TEST(Gif, LzwCodeGrowthFullTableAndBothClearStyles) {
    // A fixed seed makes the noise, and so any failure, repeatable.
    std::mt19937 rng(7);
    for (bool clearWhenFull : {true, false}) {
        GifImage g;
        // 150 x 120 pixels with 8-bit codes produce enough distinct strings to fill the 4096-entry
        // LZW table. The test runs once with clearWhenFull set and once without.
        g.screenW = g.frameW = 150, g.screenH = g.frameH = 120;
        g.globalTable = table(2);
        g.localTable = table(256); // the local table wins
        g.minCodeSize = 8;
        g.clearWhenFull = clearWhenFull;
        // Runs mixed with noise: long strings and a table that fills up.
        for (int i = 0; i < 150 * 120; ++i)
            g.indexes.push_back(std::uint8_t(rng() % 5 == 0 ? rng() : i / 37));
        const Picture p = decodeGif(encodeGif(g));
        bool same = true;
        for (int i = 0; i < 150 * 120 && same; ++i) {
            const Rgb8 c = g.localTable[g.indexes[i]];
            const std::uint8_t *d = p.bgra().data() + 4 * i;
            // Colours are compared against the local table, so pixels decoded through the
            // two-entry global table would fail.
            same = d[0] == c.b && d[1] == c.g && d[2] == c.r && d[3] == 255;
        }
        EXPECT_TRUE(same) << "clearWhenFull " << clearWhenFull;
    }
}

// ---- ICO

ByteVec iconDib(int size, int bpp, const std::vector<std::vector<bool>> &mask,
                std::uint8_t alphaForAll = 0) {
    // One icon image: a red and blue checkerboard DIB, followed by its 1-bit AND mask.
    BmpImage b;
    b.width = size, b.height = size, b.bpp = bpp;
    if (bpp <= 8) {
        b.palette = {{255, 0, 0}, {0, 0, 255}};
        // The palette is padded to 2^bpp entries with a filler grey. Only index 0 (red) and index
        // 1 (blue) appear in the pixels.
        b.palette.resize(std::size_t(1) << bpp, Rgb8{9, 9, 9});
    }
    for (int y = 0; y < size; ++y) {
        b.values.emplace_back();
        for (int x = 0; x < size; ++x) {
            const bool blue = (x + y) % 2;
            if (bpp <= 8)
                b.values.back().push_back(blue);
            else
                b.values.back().push_back((blue ? 0x0000ffu : 0xff0000u) |
                                          std::uint32_t(alphaForAll) << 24);
        }
    }
    ByteVec out = encodeDib(b, 2);
    // The AND mask is appended straight after the colour data, as icon images store it.
    const ByteVec m = andMask(mask);
    out.insert(out.end(), m.begin(), m.end());
    return out;
}

std::vector<std::vector<bool>> cornerMask(int size) {
    std::vector<std::vector<bool>> m(size, std::vector<bool>(size, false));
    m[0][0] = true; // top-left is see-through
    return m;
}

// Of 4x4 at 24 bits, 8x8 at 4 bits and 8x8 at 8 bits, the 8x8 8-bit image must win: size first,
// then depth. The 4-bit entry has an empty mask, so a transparent (0,0) also shows which entry was
// used.
TEST(Icon, PicksTheLargestDeepestImageAndAppliesItsMask) {
    const ByteVec ico = encodeIco({
        {4, 4, 24, iconDib(4, 24, cornerMask(4))},
        {8, 8, 4, iconDib(8, 4, std::vector<std::vector<bool>>(8, std::vector<bool>(8)))},
        {8, 8, 8, iconDib(8, 8, cornerMask(8))},
    });
    const Picture p = decodeIcon(ico);
    ASSERT_EQ(p.width(), 8);
    ASSERT_EQ(p.height(), 8);
    EXPECT_EQ(p.kind(), PictureKind::Icon);
    EXPECT_EQ(p.rule(), AlphaRule::Blend255);
    EXPECT_EQ(at(p, 0, 0)[3], 0);
    EXPECT_EQ(at(p, 1, 0), (Bgra{255, 0, 0, 255}));
    EXPECT_EQ(at(p, 2, 0), (Bgra{0, 0, 255, 255}));
    // Pixel (0,0) is masked, so over white it reads white. The fourth byte is set to 0 only so
    // three bytes can be compared as a Bgra.
    const std::uint8_t *w = p.onWhite().row(0);
    EXPECT_EQ((Bgra{w[0], w[1], w[2], 0}), (Bgra{255, 255, 255, 0}));
}

TEST(Icon, ThirtyTwoBitUsesItsAlphaAndPngImagesAreDecodedAsPng) {
    const Picture a = decodeIcon(encodeIco({{4, 4, 32, iconDib(4, 32, cornerMask(4), 128)}}));
    EXPECT_EQ(at(a, 0, 0), (Bgra{0, 0, 255, 128})); // alpha wins over the mask

    // All-zero alpha means the icon predates alpha: the mask decides.
    const Picture z = decodeIcon(encodeIco({{4, 4, 32, iconDib(4, 32, cornerMask(4), 0)}}));
    // Here (0,0) is masked out while (1,0), outside the mask, is opaque.
    EXPECT_EQ(at(z, 0, 0)[3], 0);
    EXPECT_EQ(at(z, 1, 0)[3], 255);

    PngImage png;
    png.width = 2, png.height = 1, png.colourType = 6, png.depth = 8;
    png.samples = {{1, 2, 3, 0, 4, 5, 6, 255}};
    // An entry whose data is a PNG is decoded as PNG, yet the result is still labelled Icon and
    // keeps the PNG's own alpha.
    const Picture p = decodeIcon(encodeIco({{2, 1, 32, encodePng(png)}}));
    EXPECT_EQ(p.kind(), PictureKind::Icon);
    EXPECT_EQ(at(p, 0, 0)[3], 0);
    EXPECT_EQ(at(p, 1, 0), (Bgra{6, 5, 4, 255}));
}

} // namespace

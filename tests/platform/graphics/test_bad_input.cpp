// Damaged, cut and hostile files: always a GraphicError, never a crash, and no
// allocation sized by a lying header.
#include "alloc_probe.h"
#include "encoders.h"
#include "graphics/decoders.h"
#include "graphics/errors.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>

using namespace pellumin::gfx;
using namespace pellumin::gfx::testing;

namespace {

using Decoder = std::function<Picture(Bytes)>;

// One decoder paired with a valid file for it. The tests cut or damage the bytes and feed them
// back to that decoder.
struct Sample {
    const char *name;
    Decoder decode;
    ByteVec bytes;
};

PngImage smallPng() {
    PngImage img;
    // A 5x4 image, 4 bits per palette index, interlaced. The tRNS entries make index 0 opaque and
    // index 1 fully transparent.
    img.width = 5, img.height = 4, img.depth = 4, img.colourType = 3, img.interlace = true;
    img.plte = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    img.trns = {255, 0};
    img.samples.assign(4, std::vector<std::uint16_t>(5));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            img.samples[y][x] = std::uint16_t((x + y) % 4);
    return img;
}

BmpImage smallBmp(int bpp) {
    BmpImage b;
    b.width = 3, b.height = 2, b.bpp = bpp;
    if (bpp == 8) {
        // At 8 bpp the values are indexes into a 3-entry table. At 24 bpp the same small numbers
        // are taken as direct colours.
        b.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
        b.coloursUsed = 3;
    }
    b.values = {{0, 1, 2}, {2, 1, 0}};
    return b;
}

GifImage smallGif() {
    GifImage g;
    g.screenW = 6, g.screenH = 5, g.frameW = 4, g.frameH = 3, g.left = 1, g.top = 1;
    g.globalTable = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    g.minCodeSize = 2;
    g.transparent = 1;
    // 12 indexes fill the 4x3 frame, which sits at (1,1) inside the 6x5 screen.
    for (int i = 0; i < 12; ++i)
        g.indexes.push_back(std::uint8_t(i % 4));
    return g;
}

ByteVec smallIco() {
    BmpImage b = smallBmp(24);
    b.values = {{0x112233, 0x445566, 0}, {0, 0x778899, 0}};
    ByteVec image = encodeDib(b, 2);
    // The AND mask follows the DIB inside the same icon image.
    const ByteVec m = andMask({{true, false, false}, {false, false, true}});
    image.insert(image.end(), m.begin(), m.end());
    return encodeIco({{3, 2, 24, image}});
}

std::vector<Sample> samples() {
    BmpImage rle = smallBmp(8);
    rle.compression = 1;
    // A 3x2 RLE8 stream. A run of two 1s and one 2 is followed by end of line. Then comes an
    // absolute run of 0, 1, 2 padded with a 0 to an even length, and end of bitmap.
    rle.rle = {2, 1, 1, 2, 0, 0, 0, 3, 0, 1, 2, 0, 0, 1};
    ByteVec rgb(6 * 4 * 3);
    // 72 bytes (6x4 RGB) with i * 11 wrapping mod 256 to give varied samples.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = std::uint8_t(i * 11);
    return {
        {"png", decodePng, encodePng(smallPng())},
        {"bmp8", decodeBmp, encodeBmp(smallBmp(8))},
        {"bmp24", decodeBmp, encodeBmp(smallBmp(24))},
        {"bmp_rle8", decodeBmp, encodeBmp(rle)},
        {"jpeg", decodeJpeg, encodeJpeg(6, 4, 3, rgb)},
        {"tiff", decodeTiff, encodeTiff(6, 4, 3, rgb)},
        {"gif", decodeGif, encodeGif(smallGif())},
        {"ico", decodeIcon, smallIco()},
    };
}

TEST(BadInput, EveryPrefixOfASmallFileIsRefused) {
    for (const Sample &s : samples()) {
        // The whole file must decode first, so each refusal below comes from the cut alone.
        ASSERT_NO_THROW(s.decode(s.bytes)) << s.name;
        for (std::size_t n = 0; n < s.bytes.size(); ++n) {
            const Bytes cut(s.bytes.data(), n);
            // n runs from 0 to size - 1, so every strict prefix, including the empty one, must
            // throw GraphicError.
            EXPECT_THROW(s.decode(cut), GraphicError) << s.name << " cut to " << n << " bytes";
        }
    }
}

// Rewrites every chunk CRC, so damage inside a PNG gets past the CRC check.
void fixPngCrcs(ByteVec &png) {
    // Skips the 8-byte signature. Each chunk is 4 length + 4 type + data + 4 CRC, that is len + 12
    // bytes.
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const std::uint32_t len =
            std::uint32_t(png[pos]) << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
        // A damaged length that runs past the end stops the rewrite. The loop condition keeps the
        // subtraction from wrapping.
        if (len > png.size() - pos - 12)
            return;
        // The CRC covers the type and data (len + 4 bytes) and is stored big-endian after the
        // data.
        const std::uint32_t crc = std::uint32_t(crc32(0, &png[pos + 4], len + 4));
        for (int i = 0; i < 4; ++i)
            png[pos + 8 + len + i] = std::uint8_t(crc >> (24 - 8 * i));
        pos += len + 12;
    }
}

TEST(BadInput, RandomDamageGivesAPictureOrAGraphicError) {
    // A fixed seed makes every run damage the same bytes, so a failure can be reproduced.
    std::mt19937 rng(12345);
    for (const Sample &s : samples()) {
        for (int round = 0; round < 400; ++round) {
            ByteVec b = s.bytes;
            const int flips = 1 + int(rng() % 4);
            for (int i = 0; i < flips; ++i)
                b[rng() % b.size()] = std::uint8_t(rng());
            if (std::string(s.name) == "png")
                fixPngCrcs(b);
            try {
                const Picture p = s.decode(b);
                // A picture that loads despite the damage must still hold exactly width * height
                // BGRA bytes.
                EXPECT_EQ(p.bgra().size(), std::size_t(p.width()) * p.height() * 4);
            } catch (const GraphicError &) {
            } catch (const std::exception &e) {
                // Any exception other than GraphicError counts as a failure.
                ADD_FAILURE() << s.name << " round " << round << ": " << e.what();
            }
        }
    }
}

// Returns the GraphicError message, or "(no error)" when decoding succeeds. Other exception types
// are not caught here.
std::string errorOf(const Decoder &decode, const ByteVec &bytes) {
    try {
        decode(bytes);
    } catch (const GraphicError &e) {
        return e.what();
    }
    return "(no error)";
}

TEST(BadInput, PngCrcMismatchNamesTheChunk) {
    ByteVec png = encodePng(smallPng());
    // The first IDAT's first data byte.
    for (std::size_t i = 8; i + 8 < png.size(); ++i)
        if (png[i] == 'I' && png[i + 1] == 'D' && png[i + 2] == 'A' && png[i + 3] == 'T') {
            // One flipped bit in the first IDAT data byte. This damage is left without a CRC
            // rewrite, so the check must catch it.
            png[i + 4] ^= 0x40;
            break;
        }
    EXPECT_EQ(errorOf(decodePng, png), "PNG CRC mismatch in IDAT chunk");
}

// A JPEG whose frame header claims w x h.
ByteVec jpegClaiming(std::uint16_t w, std::uint16_t h) {
    // An 8x8 one-channel JPEG of value 50. The first SOF0 marker's height and width are then
    // overwritten.
    ByteVec jpg = encodeJpeg(8, 8, 1, ByteVec(64, 50));
    for (std::size_t i = 2; i + 8 < jpg.size(); ++i)
        if (jpg[i] == 0xff && jpg[i + 1] == 0xc0) {
            // After FF C0 come the 2-byte segment length and the precision byte, so height is at
            // +5 and width at +7, both big-endian.
            jpg[i + 5] = std::uint8_t(h >> 8), jpg[i + 6] = std::uint8_t(h);
            jpg[i + 7] = std::uint8_t(w >> 8), jpg[i + 8] = std::uint8_t(w);
            break;
        }
    return jpg;
}

// A TIFF whose directory claims w x h (tags rewritten as LONG values).
ByteVec tiffClaiming(std::uint32_t w, std::uint32_t h) {
    ByteVec t = encodeTiff(2, 2, 1, ByteVec(4, 9));
    EXPECT_EQ(t[0], 'I');
    // The IFD offset is read little-endian from bytes 4 to 7, which the check for 'I' above relies
    // on.
    const std::uint32_t ifd = t[4] | t[5] << 8 | t[6] << 16 | std::uint32_t(t[7]) << 24;
    const int count = t[ifd] | t[ifd + 1] << 8;
    for (int i = 0; i < count; ++i) {
        // Directory entries are 12 bytes each and follow the 2-byte entry count.
        std::uint8_t *e = &t[ifd + 2 + 12 * i];
        const int tag = e[0] | e[1] << 8;
        if (tag != 256 && tag != 257)
            continue;
        const std::uint32_t v = tag == 256 ? w : h;
        // With type LONG and a count of 1, the value fits in the entry's last four bytes, written
        // little-endian.
        e[2] = 4, e[3] = 0; // LONG
        for (int b = 0; b < 4; ++b)
            e[8 + b] = std::uint8_t(v >> (8 * b));
    }
    return t;
}

ByteVec bmpHeaderOnly(std::int32_t w, std::int32_t h) {
    BmpImage b;
    b.width = 1, b.height = 1;
    b.values = {{0}};
    ByteVec bytes = encodeBmp(b);
    for (int i = 0; i < 4; ++i) {
        // Width is at offset 18 and height at 22, after the 14-byte file header and the 4-byte
        // header size. Only these fields change, so the file still holds 1x1 worth of pixels. A
        // negative height such as -100000 is written as its two's-complement bits.
        bytes[18 + i] = std::uint8_t(std::uint32_t(w) >> (8 * i));
        bytes[22 + i] = std::uint8_t(std::uint32_t(h) >> (8 * i));
    }
    return bytes;
}

ByteVec icoClaiming(std::int32_t w, std::int32_t h) {
    ByteVec ico = smallIco();
    // The DIB follows the 6-byte icon header and one 16-byte directory entry.
    const std::size_t dib = 6 + 16;
    for (int i = 0; i < 4; ++i) {
        ico[dib + 4 + i] = std::uint8_t(std::uint32_t(w) >> (8 * i));
        // The DIB height covers the colour image and the AND mask, so it holds twice the icon
        // height. icoClaiming(3, 0) writes 0.
        ico[dib + 8 + i] = std::uint8_t(std::uint32_t(2 * h) >> (8 * i));
    }
    return ico;
}

TEST(BadInput, SizesBeyondOurLimitAreRefusedBeforeAllocating) {
    ByteVec pngHeader = pngSignature();
    // Only the signature and IHDR: 100000 x 100000 RGBA claims 10^10 pixels with no data behind
    // it.
    const ByteVec ihdr = pngIhdr(100000, 100000, 8, 6, 0);
    pngHeader.insert(pngHeader.end(), ihdr.begin(), ihdr.end());
    GifImage gif = smallGif();
    gif.screenW = 65535, gif.screenH = 65535;
    const std::vector<Sample> cases = {
        {"png", decodePng, pngHeader},
        {"bmp", decodeBmp, bmpHeaderOnly(100000, 100000)},
        {"bmp_topdown", decodeBmp, bmpHeaderOnly(100000, -100000)},
        {"jpeg", decodeJpeg, jpegClaiming(60000, 60000)},
        {"tiff", decodeTiff, tiffClaiming(100000, 100000)},
        {"gif", decodeGif, encodeGif(gif)},
        {"ico", decodeIcon, icoClaiming(100000, 100000)},
    };
    for (const Sample &s : cases) {
        // The largest allocation is reset before each case, so each case is measured on its own.
        resetLargestAllocation();
        const std::string message = errorOf(s.decode, s.bytes);
        EXPECT_NE(message.find("exceed our limit"), std::string::npos) << s.name << ": " << message;
        // The refusal must come before any buffer of 1 MiB or more is allocated.
        EXPECT_LT(largestAllocation(), std::size_t(1) << 20) << s.name;
    }
}

TEST(BadInput, ZeroSizesAreMalformedNotTooLarge) {
    ByteVec png = pngSignature();
    const ByteVec ihdr = pngIhdr(0, 5, 8, 0, 0);
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    // A zero width or height gets its own malformed-input message rather than the limit message.
    EXPECT_EQ(errorOf(decodePng, png), "PNG image has invalid dimensions 0x5");
    EXPECT_EQ(errorOf(decodeBmp, bmpHeaderOnly(0, 3)), "Invalid image dimensions 0x3");
    GifImage gif = smallGif();
    gif.screenW = gif.screenH = gif.frameW = gif.frameH = gif.left = gif.top = 0;
    gif.indexes.clear();
    EXPECT_EQ(errorOf(decodeGif, encodeGif(gif)), "Invalid image dimensions 0x0");
    EXPECT_EQ(errorOf(decodeIcon, icoClaiming(3, 0)), "Invalid image dimensions 3x0");
}

// 16x16 8-bit grey, not interlaced. raw is the filtered scanline data, compressed at level 9.
ByteVec greyPngWithIdat(const ByteVec &raw) {
    ByteVec png = pngSignature();
    auto add = [&](const ByteVec &v) { png.insert(png.end(), v.begin(), v.end()); };
    add(pngIhdr(16, 16, 8, 0, 0));
    add(pngChunk("IDAT", zlibCompress(raw, 9)));
    add(pngChunk("IEND", {}));
    return png;
}

TEST(BadInput, PngImageDataIsInflatedOnlyAsFarAsThePictureNeeds) {
    // 16 x 16 grey needs 16 * 17 bytes; this stream holds 64 MiB.
    const ByteVec bomb = greyPngWithIdat(ByteVec(std::size_t(64) << 20, 0));
    // 64 MiB of zeros compress to under 200 KiB. This guard keeps the test about a small file.
    ASSERT_LT(bomb.size(), std::size_t(200) << 10);
    resetLargestAllocation();
    const Picture p = decodePng(bomb);
    EXPECT_LT(largestAllocation(), std::size_t(1) << 20);
    // All-zero rows with filter 0 decode to black, so the first 16 x 16 BGR bytes are 0.
    const auto &shown = p.onWhite().pixels;
    EXPECT_EQ(std::vector<std::uint8_t>(shown.begin(), shown.begin() + 16 * 16 * 3),
              std::vector<std::uint8_t>(16 * 16 * 3, 0));

    // 100 bytes is short of the 16 * 17 = 272 the picture needs.
    EXPECT_EQ(errorOf(decodePng, greyPngWithIdat(ByteVec(100, 0))), "PNG image data is truncated");
    ByteVec badFilter(16 * 17, 0);
    // Byte 17 is the second row's filter byte, since row 0 takes bytes 0 to 16. 9 is outside the
    // valid range.
    badFilter[17] = 9;
    EXPECT_EQ(errorOf(decodePng, greyPngWithIdat(badFilter)),
              "PNG image has an invalid filter type (9)");
}

} // namespace

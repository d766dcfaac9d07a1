// BMP reader: OS/2 core and Windows info headers, palettes, bit fields and RLE.
// The decoded pixels are opaque; the colour key (bottom-left pixel, white for
// two-colour bitmaps) is applied as alpha at the end.
#include "bmp_decoder_internal.h"

#include "byte_reader.h"
#include "decoders.h"
#include "errors.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

namespace pellumin::gfx {

namespace {

using detail::le16;
using detail::le32;
using detail::le32s;

enum Compression : std::uint32_t { BiRgb = 0, BiRle8 = 1, BiRle4 = 2, BiBitfields = 3 };

struct Channel {
    std::uint32_t mask = 0;
    int shift = 0, bits = 0;

    static Channel from(std::uint32_t mask) {
        Channel c{mask};
        if (!mask)
            return c;
        c.shift = std::countr_zero(mask);
        const std::uint32_t m = mask >> c.shift;
        if ((m & (m + 1)) != 0)
            fail("BMP file has invalid colour masks");
        c.bits = std::popcount(m);
        return c;
    }

    std::uint8_t get(std::uint32_t v) const {
        if (!mask)
            return 0;
        std::uint32_t x = (v & mask) >> shift;
        if (bits >= 8)
            return std::uint8_t(x >> (bits - 8));
        return std::uint8_t(x * 255 / ((1u << bits) - 1));
    }
};

struct Info {
    std::int64_t width = 0, height = 0; // height as displayed (positive)
    bool topDown = false;
    int bpp = 0;
    std::uint32_t compression = BiRgb;
    std::uint32_t masks[3] = {0, 0, 0};
    std::vector<Rgb> palette;
};

void storeRgb(std::uint8_t *out, const Rgb &c) {
    out[0] = c.b, out[1] = c.g, out[2] = c.r, out[3] = 255;
}

// Uncompressed rows: `rows` holds the file's stride-aligned rows, bottom-up
// unless the header said otherwise.
void decodeRows(const Info &in, Bytes rows, std::size_t stride, std::uint8_t *bgra) {
    const int w = int(in.width), h = int(in.height);
    const Channel ch[3] = {Channel::from(in.masks[0]), Channel::from(in.masks[1]),
                           Channel::from(in.masks[2])};
    const Rgb black{};
    for (int y = 0; y < h; ++y) {
        const std::uint8_t *src = rows.data() + std::size_t(in.topDown ? y : h - 1 - y) * stride;
        std::uint8_t *out = bgra + std::size_t(y) * w * 4;
        if (in.bpp == 24) { // the common case, kept out of the per-pixel switch
            for (int x = 0; x < w; ++x, out += 4, src += 3)
                out[0] = src[0], out[1] = src[1], out[2] = src[2], out[3] = 255;
            continue;
        }
        for (int x = 0; x < w; ++x, out += 4) {
            switch (in.bpp) {
            case 1:
            case 4:
            case 8: {
                const std::size_t bit = std::size_t(x) * in.bpp;
                const unsigned i =
                    (src[bit >> 3] >> (8 - in.bpp - (bit & 7))) & ((1u << in.bpp) - 1);
                storeRgb(out, i < in.palette.size() ? in.palette[i] : black);
                break;
            }
            case 16: {
                const std::uint32_t v = le16(src + 2 * x);
                storeRgb(out, {ch[0].get(v), ch[1].get(v), ch[2].get(v)});
                break;
            }
            case 24:
                out[0] = src[3 * x], out[1] = src[3 * x + 1], out[2] = src[3 * x + 2];
                out[3] = 255;
                break;
            case 32: {
                const std::uint32_t v = le32(src + 4 * x);
                storeRgb(out, {ch[0].get(v), ch[1].get(v), ch[2].get(v)});
                break;
            }
            }
        }
    }
}

// A stream may leave pixels to the background, but above 16M pixels it has to
// set at least one in 256 of them.
constexpr std::uint64_t kSparseRleFloor = std::uint64_t(1) << 24;
constexpr std::uint64_t kSparseRleShare = 256;

// RLE8 / RLE4. Pixels the stream skips over take palette entry 0. With a null
// bgra the stream is only checked, so a broken one is refused before the
// picture's memory is allocated. Returns where the stream ended; *coded gets
// how many of the picture's pixels the stream sets itself.
std::size_t decodeRle(const Info &in, Bytes src, std::uint8_t *bgra,
                      std::uint64_t *coded = nullptr) {
    const int w = int(in.width), h = int(in.height);
    const Rgb black{};
    auto colour = [&](unsigned i) -> const Rgb & {
        return i < in.palette.size() ? in.palette[i] : black;
    };
    if (bgra)
        for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
            storeRgb(bgra + 4 * i, colour(0));
    const bool four = in.compression == BiRle4;
    std::int64_t x = 0, y = 0; // y counts file rows, bottom-up
    auto put = [&](unsigned index) {
        if (bgra && x < w && y < h)
            storeRgb(bgra + (std::size_t(h - 1 - y) * w + std::size_t(x)) * 4, colour(index));
        ++x;
    };
    auto advance = [&](unsigned n) {
        if (coded && y < h && x < w)
            *coded += std::uint64_t(std::min<std::int64_t>(n, w - x));
        x += n;
    };
    std::size_t p = 0;
    auto need = [&](std::size_t n) {
        if (src.size() - p < n)
            fail("BMP RLE data is truncated");
    };
    for (;;) {
        need(2);
        const unsigned count = src[p], value = src[p + 1];
        p += 2;
        if (count) {
            if (!bgra) // nothing to draw: just move along the row
                advance(count);
            else
                for (unsigned i = 0; i < count; ++i)
                    put(four ? (i & 1 ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0, ++y;
        } else if (value == 1) { // end of bitmap
            return p;
        } else if (value == 2) { // delta
            need(2);
            x += src[p], y += src[p + 1];
            p += 2;
        } else { // absolute run, padded to a 16-bit boundary
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            need(bytes + (bytes & 1));
            if (!bgra)
                advance(value);
            else
                for (unsigned i = 0; i < value; ++i)
                    put(four ? (i & 1 ? src[p + i / 2] & 15 : src[p + i / 2] >> 4) : src[p + i]);
            p += bytes + (bytes & 1);
        }
    }
}

} // namespace

namespace detail {

PixelBytes decodeDib(Bytes data, std::size_t headerOffset, std::size_t pixelOffset,
                     bool pixelsFollowTable, std::int64_t heightDivisor, DibInfo &out,
                     bool headerOnly) {
    if (!fits(data, headerOffset, 4))
        fail("BMP file is truncated");
    const std::uint32_t headerSize = le32(&data[headerOffset]);
    if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 &&
        headerSize != 108 && headerSize != 124)
        fail("BMP file has an unsupported header size (" + std::to_string(headerSize) + ")");
    if (!fits(data, headerOffset, headerSize))
        fail("BMP file is truncated");
    const std::uint8_t *hp = &data[headerOffset];

    Info in;
    std::size_t entrySize = 4, tableAt = headerOffset + headerSize;
    std::uint32_t coloursUsed = 0;
    std::int64_t rawHeight;
    if (headerSize == 12) {
        in.width = le16(hp + 4);
        rawHeight = le16(hp + 6);
        in.bpp = le16(hp + 10);
        entrySize = 3;
    } else {
        in.width = le32s(hp + 4);
        rawHeight = le32s(hp + 8);
        in.bpp = le16(hp + 14);
        in.compression = le32(hp + 16);
        coloursUsed = le32(hp + 32);
    }
    if (in.width < 0)
        fail("BMP file has a negative width");
    in.topDown = rawHeight < 0;
    in.height = (rawHeight < 0 ? -rawHeight : rawHeight) / heightDivisor;
    if (in.bpp != 1 && in.bpp != 4 && in.bpp != 8 && in.bpp != 16 && in.bpp != 24 && in.bpp != 32)
        fail("BMP file has an unsupported bit depth (" + std::to_string(in.bpp) + ")");
    switch (in.compression) {
    case BiRgb:
        break;
    case BiRle8:
    case BiRle4:
        if (in.bpp != (in.compression == BiRle8 ? 8 : 4))
            fail("BMP file has RLE compression that does not match its bit depth");
        if (in.topDown)
            fail("BMP file has a top-down RLE bitmap");
        break;
    case BiBitfields:
        if (in.bpp != 16 && in.bpp != 32)
            fail("BMP file has bit fields with a bit depth of " + std::to_string(in.bpp));
        if (headerSize >= 52) {
            for (int i = 0; i < 3; ++i)
                in.masks[i] = le32(hp + 40 + 4 * i);
        } else {
            if (!fits(data, tableAt, 12))
                fail("BMP file is truncated");
            for (int i = 0; i < 3; ++i)
                in.masks[i] = le32(&data[tableAt + 4 * i]);
            tableAt += 12;
        }
        break;
    default:
        fail("BMP file has an unsupported compression method (" + std::to_string(in.compression) +
             ")");
    }
    if (in.compression == BiRgb && in.bpp == 16)
        in.masks[0] = 0x7c00, in.masks[1] = 0x03e0, in.masks[2] = 0x001f;
    if (in.compression == BiRgb && in.bpp == 32)
        in.masks[0] = 0xff0000, in.masks[1] = 0x00ff00, in.masks[2] = 0x0000ff;

    checkDimensions(in.width, in.height);

    if (in.bpp <= 8) {
        const std::uint32_t full = 1u << in.bpp;
        const std::uint32_t n = coloursUsed == 0 || coloursUsed > full ? full : coloursUsed;
        if (!fits(data, tableAt, std::size_t(n) * entrySize))
            fail("BMP file is truncated");
        in.palette.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t *e = &data[tableAt + i * entrySize];
            in.palette[i] = {e[2], e[1], e[0]};
        }
        if (pixelsFollowTable)
            pixelOffset = tableAt + std::size_t(n) * entrySize;
    } else if (pixelsFollowTable) {
        pixelOffset = tableAt;
    }
    if (pixelOffset > data.size())
        fail("BMP file is truncated");

    const char *tooLarge = "BMP image is too large";
    const std::size_t stride =
        detail::checkedMul((std::size_t(in.width) * in.bpp + 31) / 32, 4, tooLarge);
    out.width = int(in.width);
    out.height = int(in.height);
    out.bpp = in.bpp;
    out.topDown = in.topDown;
    out.stride = stride;
    out.pixelsBegin = pixelOffset;
    if (in.compression == BiRle8 || in.compression == BiRle4) {
        std::uint64_t coded = 0;
        out.pixelsEnd = pixelOffset + decodeRle(in, data.subspan(pixelOffset), nullptr, &coded);
        if (headerOnly)
            return {};
        // Skips and an early end of bitmap cost the stream nothing, so a few
        // bytes could ask for gigabytes of one colour. Beyond what a refusal may
        // cost, the stream has to set a fair share of the picture itself.
        const std::uint64_t pixels = std::uint64_t(out.width) * std::uint64_t(out.height);
        if (pixels > kSparseRleFloor && coded < pixels / kSparseRleShare)
            fail("BMP RLE data is too short for a " + std::to_string(out.width) + "x" +
                 std::to_string(out.height) + " picture");
        PixelBytes bgra = makeBgra(out.width, out.height);
        decodeRle(in, data.subspan(pixelOffset), bgra.data());
        return bgra;
    }
    // Uncompressed: the file must hold every row before we allocate for them.
    const std::size_t size = detail::checkedMul(stride, std::size_t(in.height), tooLarge);
    if (!fits(data, pixelOffset, size))
        fail("BMP file is truncated");
    out.pixelsEnd = pixelOffset + size;
    if (headerOnly)
        return {};
    PixelBytes bgra = makeBgra(out.width, out.height);
    decodeRows(in, data.subspan(pixelOffset, size), stride, bgra.data());
    return bgra;
}

} // namespace detail

Picture decodeBmp(Bytes data) {
    if (data.size() < 14 || data[0] != 'B' || data[1] != 'M') {
        if (data.size() < 2)
            fail("BMP file is truncated");
        fail("Not a BMP file (bad signature)");
    }
    detail::DibInfo info;
    PixelBytes bgra = detail::decodeDib(data, 14, detail::le32(&data[10]), false, 1, info);

    // Colour key: white for two-colour bitmaps, else the bottom-left pixel.
    const std::uint8_t *bl = bgra.data() + std::size_t(info.height - 1) * info.width * 4;
    const std::uint8_t kb = info.bpp == 1 ? 255 : bl[0], kg = info.bpp == 1 ? 255 : bl[1],
                       kr = info.bpp == 1 ? 255 : bl[2];
    for (std::size_t i = 0; i < bgra.size(); i += 4)
        if (bgra[i] == kb && bgra[i + 1] == kg && bgra[i + 2] == kr)
            bgra[i + 3] = 0;
    return Picture(PictureKind::Bitmap, AlphaRule::Mask, info.width, info.height, std::move(bgra));
}

} // namespace pellumin::gfx

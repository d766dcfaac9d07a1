// PNG reader over zlib. The header is validated in full before anything that
// depends on its sizes is allocated, and inflate never produces more than the
// image needs, so a tiny file cannot expand into gigabytes.
#include "byte_reader.h"
#include "decoders.h"
#include "errors.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pellumin::gfx {

namespace {

using detail::be32;

// The eight bytes every PNG file begins with; decodePng compares them before reading any chunk.
constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Colour types as numbered in the IHDR header; parseHeader maps each one to its channel count and
// allowed depths.
enum ColourType : std::uint8_t {
    TypeGrey = 0,
    TypeRgb = 2,
    TypeIndexed = 3,
    TypeGreyAlpha = 4,
    TypeRgba = 6
};

struct Header {
    std::uint32_t width = 0, height = 0;
    std::uint8_t depth = 0, colourType = 0, interlace = 0;
    // Samples per pixel, set by parseHeader from the colour type; it drives row sizes and sample
    // positions.
    int channels = 0;
};

struct Chunk {
    std::uint32_t type;
    Bytes data;
};

// Packs four letters big-endian, matching how be32 reads a chunk's type field.
constexpr std::uint32_t chunkType(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// The inverse of chunkType, used only to name a chunk in error messages.
std::string chunkName(std::uint32_t type) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[i] = char((type >> (24 - 8 * i)) & 0xff);
    return s;
}

bool isLetter(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Reads one chunk at pos and checks its CRC; advances pos past it.
Chunk readChunk(Bytes data, std::size_t &pos) {
    // The first eight bytes hold the big-endian length and the type.
    if (!detail::fits(data, pos, 8))
        fail("PNG file is truncated");
    const std::uint32_t length = be32(&data[pos]);
    const std::uint32_t type = be32(&data[pos + 4]);
    // Lengths above 2^31-1 are refused, which also keeps length + 12 well inside size_t.
    if (length > 0x7fffffffu)
        fail("PNG chunk length is invalid");
    for (int i = 0; i < 4; ++i)
        if (!isLetter(data[pos + 4 + i]))
            fail("PNG file has an invalid chunk type");
    // The data plus its four CRC bytes must lie inside the file before anything is read from them.
    if (!detail::fits(data, pos + 8, std::size_t(length) + 4))
        fail("PNG file is truncated");
    const std::uint8_t *typeAndData = &data[pos + 4];
    const std::uint32_t stored = be32(typeAndData + 4 + length);
    // The CRC covers the type and the data, not the length field.
    const uLong crc = crc32(crc32(0, nullptr, 0), typeAndData, uInt(length) + 4);
    if (crc != stored)
        fail("PNG CRC mismatch in " + chunkName(type) + " chunk");
    Chunk c{type, data.subspan(pos + 8, length)};
    // Advancing by length + 12 skips the length, type, data and CRC.
    pos += std::size_t(length) + 12;
    return c;
}

Header parseHeader(Bytes d) {
    // IHDR is exactly 13 bytes: width, height, depth, colour type, compression, filter and
    // interlace.
    if (d.size() != 13)
        fail("PNG IHDR chunk has an invalid length");
    Header h;
    h.width = be32(&d[0]);
    h.height = be32(&d[4]);
    h.depth = d[8];
    h.colourType = d[9];
    // Sides above 2^31-1 are refused so they fit in int later; checkDimensions applies the real
    // pixel limit afterwards.
    if (h.width == 0 || h.height == 0 || h.width > 0x7fffffffu || h.height > 0x7fffffffu)
        fail("PNG image has invalid dimensions " + std::to_string(h.width) + "x" +
             std::to_string(h.height));
    bool depthOk = false;
    // Each colour type fixes its channel count and the depths it allows. Indexed images stop at 8
    // bits, matching the 256-entry cap on palettes.
    switch (h.colourType) {
    case TypeGrey:
        h.channels = 1;
        depthOk = h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8 || h.depth == 16;
        break;
    case TypeIndexed:
        h.channels = 1;
        depthOk = h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8;
        break;
    case TypeRgb:
        h.channels = 3;
        depthOk = h.depth == 8 || h.depth == 16;
        break;
    case TypeGreyAlpha:
        h.channels = 2;
        depthOk = h.depth == 8 || h.depth == 16;
        break;
    case TypeRgba:
        h.channels = 4;
        depthOk = h.depth == 8 || h.depth == 16;
        break;
    default:
        fail("PNG file has an invalid colour type (" + std::to_string(h.colourType) + ")");
    }
    if (!depthOk)
        fail("PNG file has an invalid bit depth (" + std::to_string(h.depth) +
             ") for its colour type");
    if (d[10] != 0)
        fail("PNG file has an unknown compression method (" + std::to_string(d[10]) + ")");
    if (d[11] != 0)
        fail("PNG file has an unknown filter method (" + std::to_string(d[11]) + ")");
    // Interlace 0 means none and 1 means Adam7; anything higher is refused.
    if (d[12] > 1)
        fail("PNG file has an unknown interlace method (" + std::to_string(d[12]) + ")");
    h.interlace = d[12];
    return h;
}

// Bytes of one filtered row (without the filter byte) for a row of n pixels.
std::size_t rowBytes(const Header &h, std::uint32_t n) {
    // Rounds bits up to whole bytes: 5 pixels of 1-bit grey take 1 byte, and 5 pixels of 16-bit
    // RGB take 30.
    return (std::size_t(n) * h.channels * h.depth + 7) / 8;
}

struct Pass {
    std::uint32_t x0, y0, dx, dy;
};
// Start column, start row, column step and row step of the seven Adam7 passes, in the order their
// rows sit in the inflated data.
constexpr std::array<Pass, 7> kAdam7 = {{{0, 0, 8, 8},
                                         {4, 0, 8, 8},
                                         {0, 4, 4, 8},
                                         {2, 0, 4, 4},
                                         {0, 2, 2, 4},
                                         {1, 0, 2, 2},
                                         {0, 1, 1, 2}}};

std::uint32_t passSize(std::uint32_t full, std::uint32_t start, std::uint32_t step) {
    // Counts the positions start, start+step, ... below full. A width of 10 from 4 in steps of 8
    // gives 1; a width of 3 gives 0, an empty pass.
    return full > start ? (full - start + step - 1) / step : 0;
}

// The inflated scanlines.
struct RawImage {
    PixelBytes bytes;
    std::size_t size = 0;
};

// Inflates exactly `need` bytes from the concatenated IDAT data; anything the
// stream holds beyond that is never decompressed. The buffer starts at what
// the compressed size makes plausible and grows only as the stream really
// yields data, so a header that lies about the size costs little memory.
RawImage inflateImage(const std::vector<Bytes> &idat, std::size_t need) {
    // The compressed total across all IDAT chunks.
    std::size_t compressed = 0;
    for (const Bytes &part : idat)
        compressed += part.size();
    // zlib rarely shrinks picture data more than 16 times.
    std::size_t capacity = compressed >= need / 16
                               ? need
                               : std::min(need, std::max(compressed * 16, std::size_t(1) << 20));
    // The buffer begins at capacity. For need = 400 MB and 1000 compressed bytes that is 1 MiB,
    // since 16000 falls below the 1 MiB floor; with 1 MB compressed for 10 MB needed, it is the
    // full 10 MB at once.
    RawImage out{PixelBytes(capacity), need};
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        fail("PNG decoder could not start zlib");
    // Ends the zlib stream on every exit from this function, the returns and every failure alike.
    struct End {
        z_stream *z;
        ~End() { inflateEnd(z); }
    } end{&zs};
    std::size_t produced = 0;
    for (const Bytes &part : idat) {
        std::size_t used = 0;
        // Inflation stops once need bytes exist, so trailing data in the stream is never expanded.
        while (used < part.size() && produced < need) {
            if (produced == capacity) {
                // Doubles the buffer, capped at need, so it never outgrows the image.
                capacity = std::min(need, capacity * 2);
                out.bytes.resize(capacity);
            }
            // Both windows are capped at 2^30 bytes so they fit zlib's uInt counters.
            const std::size_t inChunk = std::min<std::size_t>(part.size() - used, 1u << 30);
            const std::size_t outChunk = std::min<std::size_t>(capacity - produced, 1u << 30);
            zs.next_in = const_cast<Bytef *>(part.data() + used);
            zs.avail_in = uInt(inChunk);
            zs.next_out = out.bytes.data() + produced;
            zs.avail_out = uInt(outChunk);
            const int rc = inflate(&zs, Z_NO_FLUSH);
            // Progress is measured from what zlib left unused in each window.
            used += inChunk - zs.avail_in;
            produced += outChunk - zs.avail_out;
            // A stream that ends before need bytes is truncated; one that ends at need returns the
            // full image.
            if (rc == Z_STREAM_END) {
                if (produced < need)
                    fail("PNG image data is truncated");
                return out;
            }
            if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR)
                fail(std::string("PNG image data is corrupt") + (zs.msg ? ": " : "") +
                     (zs.msg ? zs.msg : ""));
            if (rc == Z_MEM_ERROR)
                fail("PNG decoder ran out of memory");
            // Z_BUF_ERROR means no progress was possible. It counts as corrupt only when both
            // input and output room were left; otherwise the loop supplies more input or grows the
            // buffer.
            if (rc == Z_BUF_ERROR && zs.avail_in != 0 && zs.avail_out != 0)
                fail("PNG image data is corrupt");
        }
        // Once need is met, the remaining IDAT parts are left unread.
        if (produced == need)
            return out;
    }
    // Reached when every part has been consumed short of need.
    fail("PNG image data is truncated");
}

// Predicts from left a, up b and up-left c, preferring a and then b on ties.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

// Undoes the filter of one row in place; prev is the previous unfiltered row
// of the same pass, or nullptr for the first one.
void unfilter(std::uint8_t type, std::uint8_t *row, const std::uint8_t *prev, std::size_t len,
              std::size_t bpp) {
    // Types 0 to 4 are none, sub, up, average and Paeth. Bytes left of the first pixel, and the
    // row above the first row, count as 0.
    switch (type) {
    case 0:
        return;
    case 1:
        // Sub adds the byte one pixel to the left: with 8-bit RGB (bpp 3), row[3] += row[0].
        for (std::size_t i = bpp; i < len; ++i)
            row[i] = std::uint8_t(row[i] + row[i - bpp]);
        return;
    case 2:
        // Up with no previous row adds zero, so the row is left as it is.
        if (prev)
            for (std::size_t i = 0; i < len; ++i)
                row[i] = std::uint8_t(row[i] + prev[i]);
        return;
    case 3:
        for (std::size_t i = 0; i < len; ++i) {
            const unsigned left = i >= bpp ? row[i - bpp] : 0;
            const unsigned up = prev ? prev[i] : 0;
            // Average adds the floor of (left + up) / 2, with the sum taken in unsigned so it
            // cannot wrap at 8 bits.
            row[i] = std::uint8_t(row[i] + ((left + up) >> 1));
        }
        return;
    case 4:
        for (std::size_t i = 0; i < len; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            const int up = prev ? prev[i] : 0;
            const int upLeft = (prev && i >= bpp) ? prev[i - bpp] : 0;
            row[i] = std::uint8_t(row[i] + paeth(left, up, upLeft));
        }
        return;
    default:
        fail("PNG image has an invalid filter type (" + std::to_string(type) + ")");
    }
}

struct Palette {
    std::vector<Rgb> colours;
    std::vector<std::uint8_t> alpha; // tRNS values, one per entry (255 beyond the chunk)
};

// Everything needed to turn decoded samples into BGRA.
struct Converter {
    const Header &h;
    const Palette &pal;
    // Set only for grey and RGB images with a tRNS colour; the key is compared against raw samples
    // before they are scaled to 8 bits.
    bool hasTrns = false;
    std::uint16_t trns[3] = {0, 0, 0}; // grey, or r g b, at the file's bit depth

    // Sample i of an unfiltered row, at the file's bit depth.
    std::uint16_t sample(const std::uint8_t *row, std::size_t i) const {
        switch (h.depth) {
        case 16:
            return std::uint16_t(row[2 * i] << 8 | row[2 * i + 1]);
        case 8:
            return row[i];
        default: {
            // Sub-byte samples are packed from the high bit. At depth 2, sample 5 starts at bit
            // 10, in byte 1, and is shifted right by 8 - 2 - 2 = 4.
            const std::size_t bit = i * h.depth;
            const int shift = 8 - h.depth - int(bit & 7);
            return std::uint16_t((row[bit >> 3] >> shift) & ((1u << h.depth) - 1));
        }
        }
    }

    std::uint8_t to8(std::uint16_t v) const {
        switch (h.depth) {
        case 16:
            return std::uint8_t(v >> 8);
        case 8:
            return std::uint8_t(v);
        default:
            // Low depths are stretched to 0..255: at depth 4, 15 gives 255 and 7 gives 119.
            return std::uint8_t(v * 255 / ((1u << h.depth) - 1));
        }
    }

    void pixel(const std::uint8_t *row, std::size_t x, std::uint8_t *out) const {
        // Index of the pixel's first sample in the row.
        const std::size_t s = x * h.channels;
        switch (h.colourType) {
        case TypeGrey: {
            const std::uint16_t g = sample(row, s);
            out[0] = out[1] = out[2] = to8(g);
            // A grey sample equal to the key becomes fully transparent; anything else is opaque.
            out[3] = hasTrns && g == trns[0] ? 0 : 255;
            return;
        }
        case TypeRgb: {
            const std::uint16_t r = sample(row, s), g = sample(row, s + 1), b = sample(row, s + 2);
            out[0] = to8(b), out[1] = to8(g), out[2] = to8(r);
            out[3] = hasTrns && r == trns[0] && g == trns[1] && b == trns[2] ? 0 : 255;
            return;
        }
        case TypeIndexed: {
            const std::uint16_t i = sample(row, s);
            // The palette may hold fewer entries than the depth can address, so every index is
            // checked.
            if (i >= pal.colours.size())
                fail("PNG image uses a colour index beyond its palette (" + std::to_string(i) +
                     ")");
            const Rgb &c = pal.colours[i];
            // pal.alpha must be sized to the palette before any indexed pixel is converted.
            // decodePng fills it after building the converter, which holds the palette by
            // reference.
            out[0] = c.b, out[1] = c.g, out[2] = c.r, out[3] = pal.alpha[i];
            return;
        }
        case TypeGreyAlpha:
            out[0] = out[1] = out[2] = to8(sample(row, s));
            out[3] = to8(sample(row, s + 1));
            return;
        case TypeRgba:
            out[2] = to8(sample(row, s));
            out[1] = to8(sample(row, s + 1));
            out[0] = to8(sample(row, s + 2));
            out[3] = to8(sample(row, s + 3));
            return;
        }
    }
};

// The common 8-bit layouts without a colour key, a row at a time. False when
// the row needs the general per-sample path.
bool convertFast(const Header &h, bool colourKey, const std::uint8_t *row, std::uint32_t n,
                 std::uint32_t step, std::uint8_t *out) {
    // Indexed images, colour keys and depths other than 8 go through Converter::pixel instead.
    if (h.depth != 8 || colourKey || h.colourType == TypeIndexed)
        return false;
    // Output pixels sit step pixels apart, so the same loop writes either a whole row or one Adam7
    // pass row.
    const std::size_t advance = std::size_t(step) * 4;
    switch (h.colourType) {
    case TypeRgb:
        for (std::uint32_t i = 0; i < n; ++i, row += 3, out += advance)
            out[0] = row[2], out[1] = row[1], out[2] = row[0], out[3] = 255;
        return true;
    case TypeRgba:
        for (std::uint32_t i = 0; i < n; ++i, row += 4, out += advance)
            out[0] = row[2], out[1] = row[1], out[2] = row[0], out[3] = row[3];
        return true;
    case TypeGrey:
        for (std::uint32_t i = 0; i < n; ++i, ++row, out += advance)
            out[0] = out[1] = out[2] = row[0], out[3] = 255;
        return true;
    case TypeGreyAlpha:
        for (std::uint32_t i = 0; i < n; ++i, row += 2, out += advance)
            out[0] = out[1] = out[2] = row[0], out[3] = row[1];
        return true;
    }
    return false;
}

} // namespace

Picture decodePng(Bytes data) {
    // Data shorter than eight bytes, or with any other first eight bytes, is not a PNG.
    if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0)
        fail("Not a PNG file (bad signature)");

    std::size_t pos = 8;
    const Chunk first = readChunk(data, pos);
    if (first.type != chunkType("IHDR"))
        fail("PNG file does not start with an IHDR chunk");
    const Header h = parseHeader(first.data);
    // The pixel limit is enforced here, before any buffer is sized from the header.
    checkDimensions(h.width, h.height);

    Palette pal;
    Bytes trnsData;
    bool haveTrns = false, idatDone = false, sawIend = false;
    std::vector<Bytes> idat;
    // Chunks are read until IEND; readChunk fails if the file ends first, and nothing after IEND
    // is looked at.
    while (!sawIend) {
        const Chunk c = readChunk(data, pos);
        // An IDAT run is open once IDAT has been seen and no other chunk has followed. The first
        // non-IDAT chunk after it closes the run for good, and any later IDAT then fails.
        const bool inIdatRun = !idat.empty() && !idatDone;
        if (c.type != chunkType("IDAT") && inIdatRun)
            idatDone = true;
        if (c.type == chunkType("IHDR")) {
            fail("PNG file has more than one IHDR chunk");
        } else if (c.type == chunkType("PLTE")) {
            if (!pal.colours.empty())
                fail("PNG file has more than one PLTE chunk");
            if (!idat.empty())
                fail("PNG PLTE chunk comes after the image data");
            if (haveTrns)
                fail("PNG PLTE chunk comes after the tRNS chunk");
            // A palette holds 1 to 256 whole RGB triples. For indexed images it may not exceed
            // 2^depth entries, and greyscale images may not have one at all.
            const std::size_t n = c.data.size() / 3;
            if (c.data.size() % 3 != 0 || n == 0 || n > 256)
                fail("PNG PLTE chunk has an invalid length");
            if (h.colourType == TypeIndexed && n > (1u << h.depth))
                fail("PNG palette has more entries than the bit depth allows");
            if (h.colourType == TypeGrey || h.colourType == TypeGreyAlpha)
                fail("PNG file has a palette in a greyscale image");
            pal.colours.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                pal.colours[i] = {c.data[3 * i], c.data[3 * i + 1], c.data[3 * i + 2]};
        } else if (c.type == chunkType("tRNS")) {
            if (haveTrns)
                fail("PNG file has more than one tRNS chunk");
            if (!idat.empty())
                fail("PNG tRNS chunk comes after the image data");
            // For indexed images, tRNS holds one alpha per palette entry and may be shorter than
            // the palette. For grey it holds one 16-bit value; for RGB it holds three.
            if (h.colourType == TypeIndexed) {
                if (pal.colours.empty())
                    fail("PNG tRNS chunk comes before the palette");
                if (c.data.size() > pal.colours.size())
                    fail("PNG tRNS chunk has more entries than the palette");
            } else if (h.colourType == TypeGrey && c.data.size() != 2) {
                fail("PNG tRNS chunk has an invalid length");
            } else if (h.colourType == TypeRgb && c.data.size() != 6) {
                fail("PNG tRNS chunk has an invalid length");
            }
            // tRNS in an image with a full alpha channel adds nothing: ignored.
            if (h.colourType != TypeGreyAlpha && h.colourType != TypeRgba) {
                haveTrns = true;
                trnsData = c.data;
            }
        } else if (c.type == chunkType("IDAT")) {
            if (idatDone)
                fail("PNG IDAT chunks are not consecutive");
            // Indexed images need their palette before the first IDAT.
            if (h.colourType == TypeIndexed && pal.colours.empty())
                fail("PNG file has no palette for its indexed colours");
            idat.push_back(c.data);
        } else if (c.type == chunkType("IEND")) {
            sawIend = true;
        } else if (!(c.type & 0x20000000u)) {
            fail("PNG file has an unknown critical chunk (" + chunkName(c.type) + ")");
        }
    }
    if (idat.empty())
        fail("PNG file has no image data");

    // Raw size: one filter byte plus the packed samples of every row of every pass.
    const char *tooLarge = "PNG image is too large";
    // Overflow in any product or sum below throws with this message.
    std::size_t need = 0;
    if (h.interlace) {
        for (const Pass &p : kAdam7) {
            const std::uint32_t pw = passSize(h.width, p.x0, p.dx);
            const std::uint32_t ph = passSize(h.height, p.y0, p.dy);
            // Empty passes, which can occur in small images, contribute no rows and no filter
            // bytes.
            if (pw && ph)
                need = detail::checkedAdd(
                    need, detail::checkedMul(rowBytes(h, pw) + 1, ph, tooLarge), tooLarge);
        }
    } else {
        // Example: 100x50 8-bit RGBA rows take 400 bytes plus a filter byte, so need = 401 * 50 =
        // 20050.
        need = detail::checkedMul(rowBytes(h, h.width) + 1, h.height, tooLarge);
    }
    RawImage raw = inflateImage(idat, need);

    // conv refers to pal, so the palette alpha set below is seen when pixels are converted.
    Converter conv{h, pal};
    AlphaRule rule = AlphaRule::Opaque;
    // Images with an alpha channel blend it using the 255 divisor.
    if (h.colourType == TypeGreyAlpha || h.colourType == TypeRgba) {
        rule = AlphaRule::Blend255;
    } else if (h.colourType == TypeIndexed) {
        pal.alpha.assign(pal.colours.size(), 255);
        if (haveTrns) {
            // Counts the tRNS entries that are not fully opaque.
            std::size_t below = 0;
            for (std::uint8_t a : trnsData)
                below += a < 255;
            if (below == 1) {
                // One see-through entry: a colour key, the colour of the first
                // entry whose value is 0, matched on RGB wherever it occurs.
                rule = AlphaRule::Mask;
                const Rgb *key = nullptr;
                for (std::size_t i = 0; i < trnsData.size(); ++i)
                    if (trnsData[i] == 0) {
                        key = &pal.colours[i];
                        break;
                    }
                // When the one entry below 255 is partial rather than 0, there is no key: every
                // alpha stays 255 and Mask copies every pixel.
                if (key) {
                    const Rgb k = *key;
                    // Every entry with the same RGB as the key becomes transparent, even one that
                    // tRNS left at 255.
                    for (std::size_t i = 0; i < pal.colours.size(); ++i)
                        pal.alpha[i] = pal.colours[i] == k ? 0 : 255;
                }
            } else {
                // With zero or several entries below 255, each listed entry keeps its own alpha
                // and entries beyond the chunk stay at 255.
                rule = AlphaRule::PaletteBlend;
                for (std::size_t i = 0; i < trnsData.size(); ++i)
                    pal.alpha[i] = trnsData[i];
            }
        }
    } else if (haveTrns) {
        // Grey and RGB keys: a 2-byte chunk gives one big-endian value, and a 6-byte chunk gives
        // three.
        rule = AlphaRule::Mask;
        conv.hasTrns = true;
        for (std::size_t i = 0; i < trnsData.size() / 2; ++i)
            conv.trns[i] = std::uint16_t(trnsData[2 * i] << 8 | trnsData[2 * i + 1]);
    }

    const int w = int(h.width), ht = int(h.height);
    PixelBytes bgra = detail::makeBgra(w, ht);
    // The filter distance in whole bytes, at least 1: 1-bit grey gives 1, 8-bit RGB 3, and 16-bit
    // RGBA 8.
    const std::size_t bpp = std::max<std::size_t>(1, std::size_t(h.channels) * h.depth / 8);
    std::uint8_t *src = raw.bytes.data();
    // Consumes rows from src in order, so passes must run in the Adam7 order their data was
    // written. Each row is a filter byte followed by len bytes.
    auto runPass = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t dx, std::uint32_t dy) {
        const std::uint32_t pw = passSize(h.width, x0, dx);
        const std::uint32_t ph = passSize(h.height, y0, dy);
        if (!pw || !ph)
            return;
        const std::size_t len = rowBytes(h, pw);
        // Each pass starts with no previous row, since its first row has nothing above it within
        // the pass.
        const std::uint8_t *prev = nullptr;
        for (std::uint32_t r = 0; r < ph; ++r) {
            std::uint8_t *row = src + 1;
            unfilter(src[0], row, prev, len, bpp);
            // Row r of the pass lands on image row y0 + r*dy, starting at column x0.
            std::uint8_t *out = bgra.data() + (std::size_t(y0 + r * dy) * w + x0) * 4;
            if (!convertFast(h, conv.hasTrns, row, pw, dx, out))
                for (std::uint32_t i = 0; i < pw; ++i, out += std::size_t(dx) * 4)
                    conv.pixel(row, i, out);
            // The row was unfiltered in place, so it serves as the previous row for the next one.
            prev = row;
            src += len + 1;
        }
    };
    if (h.interlace)
        for (const Pass &p : kAdam7)
            runPass(p.x0, p.y0, p.dx, p.dy);
    else
        runPass(0, 0, 1, 1);

    return Picture(PictureKind::Png, rule, w, ht, std::move(bgra));
}

} // namespace pellumin::gfx

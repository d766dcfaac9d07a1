/*
 * Builds complete image files in memory so decoder tests can feed them exact bytes. PNG, BMP, GIF
 * and ICO are written by hand: the small byte writers feed chunk, header and row packers, and the
 * format encoders put these together. For example, encodePng runs pngRawData, then zlibCompress,
 * then pngChunk. encodeDib is shared by encodeBmp and by icon images, with packRows and andMask
 * supplying their padded rows. JPEG and TIFF go through libjpeg and libtiff, and TIFF goes by way
 * of a temporary file.
 */
#include "encoders.h"

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <unistd.h>

namespace pellumin::gfx::testing {

// Writes the most significant byte first, so 0x01020304 appends 01 02 03 04.
void putBe32(ByteVec &out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(std::uint8_t(v >> s));
}
void putLe16(ByteVec &out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
// Writes the least significant byte first, so 0x01020304 appends 04 03 02 01.
void putLe32(ByteVec &out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8)
        out.push_back(std::uint8_t(v >> s));
}

// ---------------------------------------------------------------- PNG

ByteVec pngChunk(const std::string &type, const ByteVec &data) {
    // The length field counts only the data, while the CRC covers the type and data but not the
    // length. An empty IEND chunk therefore comes out as 12 bytes.
    ByteVec out;
    putBe32(out, std::uint32_t(data.size()));
    ByteVec body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    putBe32(out, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
    return out;
}

ByteVec pngSignature() {
    // The fixed eight-byte signature that every PNG file starts with.
    return {137, 80, 78, 71, 13, 10, 26, 10};
}

ByteVec pngIhdr(std::uint32_t w, std::uint32_t h, int depth, int colourType, int interlace) {
    ByteVec d;
    putBe32(d, w);
    putBe32(d, h);
    d.push_back(std::uint8_t(depth));
    d.push_back(std::uint8_t(colourType));
    // The compression and filter method fields, always written as zero.
    d.push_back(0);
    d.push_back(0);
    d.push_back(std::uint8_t(interlace));
    return pngChunk("IHDR", d);
}

ByteVec zlibCompress(const ByteVec &raw, int level) {
    // compressBound gives the worst-case output size, and compress2 then overwrites size with the
    // bytes actually produced, which the resize below keeps.
    uLongf size = compressBound(uLong(raw.size()));
    ByteVec out(size);
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// Maps PNG colour types to samples per pixel: 2 is RGB, 4 is grey with alpha and 6 is RGBA. Any
// other value, including grey and palette, counts as one sample.
int pngChannels(int colourType) {
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

namespace {

// Packs one row of samples at the given depth.
ByteVec packSamples(const std::vector<std::uint16_t> &s, int depth) {
    ByteVec out;
    if (depth == 16) {
        for (auto v : s)
            out.push_back(std::uint8_t(v >> 8)), out.push_back(std::uint8_t(v));
    } else if (depth == 8) {
        for (auto v : s)
            out.push_back(std::uint8_t(v));
    } else {
        // Sub-byte depths are packed most significant bit first. With depth 2, sample 1 starts at
        // bit 2 and is shifted left by 8-2-2=4 into the first byte.
        out.assign((s.size() * depth + 7) / 8, 0);
        for (std::size_t i = 0; i < s.size(); ++i) {
            const std::size_t bit = i * depth;
            out[bit / 8] |= std::uint8_t(s[i] << (8 - depth - bit % 8));
        }
    }
    return out;
}

int paethPredict(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // Ties go to a, then b, then c. For a=10, b=20, c=15, p is 15 and the distances are 5, 5 and
    // 0, so c is chosen.
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

ByteVec filterRow(int type, const ByteVec &row, const ByteVec &prev, std::size_t bpp) {
    // Every filtered row starts with its filter type byte. Type 0 and any unknown type leave the
    // prediction at 0, so the bytes are copied unchanged.
    ByteVec out{std::uint8_t(type)};
    for (std::size_t i = 0; i < row.size(); ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        // An empty prev stands for the row above the first row of a pass, so b and c read as 0
        // there.
        const int b = prev.empty() ? 0 : prev[i];
        const int c = (i >= bpp && !prev.empty()) ? prev[i - bpp] : 0;
        int pred = 0;
        switch (type) {
        case 1:
            pred = a;
            break;
        case 2:
            pred = b;
            break;
        case 3:
            pred = (a + b) / 2;
            break;
        case 4:
            pred = paethPredict(a, b, c);
            break;
        }
        // The subtraction wraps modulo 256 through the uint8_t cast, which matches how a decoder
        // adds the prediction back.
        out.push_back(std::uint8_t(row[i] - pred));
    }
    return out;
}

} // namespace

ByteVec pngRawData(const PngImage &img) {
    const int ch = pngChannels(img.colourType);
    // Bytes per pixel for the filter's left neighbour, never below 1. Grey at depth 1 gives
    // 1*1/8=0, raised to 1, while RGB at depth 16 gives 6.
    const std::size_t bpp = std::max<std::size_t>(1, std::size_t(ch) * img.depth / 8);
    // Each entry is x start, y start, x step and y step. These are read as p[0], p[1], p[2] and
    // p[3] below.
    static constexpr std::array<std::array<int, 4>, 7> adam7 = {{{0, 0, 8, 8},
                                                                 {4, 0, 8, 8},
                                                                 {0, 4, 4, 8},
                                                                 {2, 0, 4, 4},
                                                                 {0, 2, 2, 4},
                                                                 {1, 0, 2, 2},
                                                                 {0, 1, 1, 2}}};
    std::vector<std::array<int, 4>> passes;
    if (img.interlace)
        passes.assign(adam7.begin(), adam7.end());
    else
        passes.push_back({0, 0, 1, 1});
    ByteVec raw;
    int rowCounter = 0;
    for (const auto &p : passes) {
        // prev is reset for each pass, so the first row of every pass is filtered as if the row
        // above were zero.
        ByteVec prev;
        for (std::uint32_t y = p[1]; y < img.height; y += p[3]) {
            std::vector<std::uint16_t> s;
            for (std::uint32_t x = p[0]; x < img.width; x += p[2])
                for (int c = 0; c < ch; ++c)
                    s.push_back(img.samples[y][x * ch + c]);
            // When a pass has no columns, for example x starting at 4 in an image 3 wide, the
            // whole pass is dropped with no rows, not even filter bytes.
            if (s.empty())
                break;
            const ByteVec row = packSamples(s, img.depth);
            // rowCounter carries on across passes, so filter types 0 to 4 cycle through all rows
            // of all passes in order.
            const int type = img.varyFilters ? rowCounter++ % 5 : 0;
            const ByteVec f = filterRow(type, row, prev, bpp);
            raw.insert(raw.end(), f.begin(), f.end());
            // The unfiltered packed row is kept, because filters predict from the original bytes
            // of the row above.
            prev = row;
        }
    }
    return raw;
}

ByteVec encodePng(const PngImage &img) {
    ByteVec out = pngSignature();
    auto add = [&](const ByteVec &v) { out.insert(out.end(), v.begin(), v.end()); };
    add(pngIhdr(img.width, img.height, img.depth, img.colourType, img.interlace));
    if (!img.plte.empty())
        add(pngChunk("PLTE", img.plte));
    if (!img.trns.empty())
        add(pngChunk("tRNS", img.trns));
    const ByteVec z = zlibCompress(pngRawData(img));
    // Two IDAT chunks, so joining them is exercised.
    const std::size_t half = z.size() / 2;
    add(pngChunk("IDAT", ByteVec(z.begin(), z.begin() + half)));
    add(pngChunk("IDAT", ByteVec(z.begin() + half, z.end())));
    add(pngChunk("IEND", {}));
    return out;
}

// ---------------------------------------------------------------- BMP

ByteVec packRows(const std::vector<std::vector<std::uint32_t>> &values, int bpp, bool topDown) {
    ByteVec out;
    const int h = int(values.size());
    for (int i = 0; i < h; ++i) {
        // Without topDown, the last displayed row is written first, which gives the bottom-up
        // layout.
        const auto &row = values[topDown ? i : h - 1 - i];
        ByteVec bytes;
        if (bpp < 8) {
            bytes.assign((row.size() * bpp + 7) / 8, 0);
            for (std::size_t x = 0; x < row.size(); ++x) {
                const std::size_t bit = x * bpp;
                bytes[bit / 8] |= std::uint8_t(row[x] << (8 - bpp - bit % 8));
            }
        } else {
            // Values are written low byte first, bpp/8 bytes each. For 24 bits, r<<16|g<<8|b is
            // stored as b, g, r.
            for (auto v : row)
                for (int b = 0; b < bpp / 8; ++b)
                    bytes.push_back(std::uint8_t(v >> (8 * b)));
        }
        // Each row is padded to a multiple of 4 bytes. Three pixels at 24 bpp take 9 bytes and are
        // padded to 12.
        while (bytes.size() % 4)
            bytes.push_back(0);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

ByteVec encodeDib(const BmpImage &img, int heightMultiplier) {
    ByteVec out;
    // A top-down image is stored with a negative height. heightMultiplier scales this value, so
    // icon DIBs can report twice the height to cover the AND mask that follows.
    const std::int32_t storedH = (img.topDown ? -img.height : img.height) * heightMultiplier;
    // The 12-byte header holds 16-bit width and height fields and no compression fields. Its
    // colour table entries below have three bytes instead of four.
    if (img.headerSize == 12) {
        putLe32(out, 12);
        putLe16(out, std::uint16_t(img.width));
        putLe16(out, std::uint16_t(storedH));
        putLe16(out, 1);
        putLe16(out, std::uint16_t(img.bpp));
    } else {
        putLe32(out, std::uint32_t(img.headerSize));
        putLe32(out, std::uint32_t(img.width));
        putLe32(out, std::uint32_t(storedH));
        putLe16(out, 1);
        putLe16(out, std::uint16_t(img.bpp));
        putLe32(out, img.compression);
        putLe32(out, 0); // image size
        putLe32(out, 2835);
        putLe32(out, 2835);
        putLe32(out, img.coloursUsed);
        putLe32(out, 0);
        // Headers of 52 bytes or more carry the three masks inside the header. resize then pads
        // the header with zeros up to headerSize.
        if (img.headerSize >= 52)
            for (auto m : img.masks)
                putLe32(out, m);
        out.resize(img.headerSize, 0);
        // A 40-byte header with compression 3 has its masks written after the header instead.
        if (img.headerSize == 40 && img.compression == 3)
            for (auto m : img.masks)
                putLe32(out, m);
    }
    for (const auto &c : img.palette) {
        out.push_back(c.b), out.push_back(c.g), out.push_back(c.r);
        if (img.headerSize != 12)
            out.push_back(0);
    }
    // Raw rle bytes replace the packed rows as they are. The row layout and padding then come from
    // the caller.
    const ByteVec pixels = img.rle.empty() ? packRows(img.values, img.bpp, img.topDown) : img.rle;
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

ByteVec encodeBmp(const BmpImage &img) {
    ByteVec dib = encodeDib(img);
    // The pixel data offset is the file header plus the DIB minus the pixel bytes. The pixel bytes
    // are packed a second time here just to learn their size.
    const std::size_t pixelsAt =
        14 + dib.size() -
        (img.rle.empty() ? packRows(img.values, img.bpp, img.topDown).size() : img.rle.size());
    ByteVec out{'B', 'M'};
    putLe32(out, std::uint32_t(14 + dib.size()));
    putLe32(out, 0);
    putLe32(out, std::uint32_t(pixelsAt));
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

// ---------------------------------------------------------------- GIF

ByteVec lzwEncode(const ByteVec &indexes, int minCodeSize, bool clearWhenFull) {
    ByteVec bytes;
    std::uint32_t acc = 0;
    int bits = 0;
    int size = minCodeSize + 1;
    // With minCodeSize 2, clear is 4, end is 5, the first free code is 6 and codes start 3 bits
    // wide.
    const int clear = 1 << minCodeSize, end = clear + 1;
    int next = clear + 2;
    // Keys are a prefix code and the next index, and each key maps to the code that stands for the
    // extended string.
    std::map<std::pair<int, int>, int> dict;
    // Codes are packed least significant bit first into acc at the current width. Whole bytes
    // leave as soon as 8 bits are ready.
    auto emit = [&](int code) {
        acc |= std::uint32_t(code) << bits;
        bits += size;
        while (bits >= 8) {
            bytes.push_back(std::uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    auto reset = [&] {
        dict.clear();
        next = clear + 2;
        size = minCodeSize + 1;
    };
    emit(clear);
    int cur = -1;
    for (std::uint8_t k : indexes) {
        if (cur < 0) {
            cur = k;
            continue;
        }
        auto it = dict.find({cur, k});
        if (it != dict.end()) {
            cur = it->second;
            continue;
        }
        emit(cur);
        // Once code 4095 has been assigned, no more entries are added. With clearWhenFull, a clear
        // code is sent and the table restarts; without it, 12-bit codes go on against the full
        // table.
        if (next < 4096) {
            dict[{cur, k}] = next++;
            if (next > (1 << size) && size < 12)
                ++size;
        } else if (clearWhenFull) {
            emit(clear);
            reset();
        }
        cur = k;
    }
    // Empty input skips this, so the stream is just a clear code followed by the end code.
    if (cur >= 0)
        emit(cur);
    emit(end);
    // Leftover bits are flushed as one last partial byte.
    if (bits > 0)
        bytes.push_back(std::uint8_t(acc));
    return bytes;
}

namespace {
void putTable(ByteVec &out, const std::vector<Rgb8> &t) {
    for (const auto &c : t)
        out.push_back(c.r), out.push_back(c.g), out.push_back(c.b);
}
// Returns the smallest b with 2<<b at least n. Four entries give 1 and 256 give 7.
int tableBits(std::size_t n) {
    int b = 0;
    while ((std::size_t(2) << b) < n)
        ++b;
    return b;
}
} // namespace

ByteVec encodeGif(const GifImage &img) {
    ByteVec out{'G', 'I', 'F', '8', '9', 'a'};
    putLe16(out, std::uint16_t(img.screenW));
    putLe16(out, std::uint16_t(img.screenH));
    out.push_back(img.globalTable.empty()
                      ? 0
                      : std::uint8_t(0x80 | 0x70 | tableBits(img.globalTable.size())));
    out.push_back(0);
    out.push_back(0);
    putTable(out, img.globalTable);
    // An ancillary block before the frame, to be skipped.
    const std::string comment = "made in a test";
    out.push_back(0x21), out.push_back(0xfe), out.push_back(std::uint8_t(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    out.push_back(0);
    // The graphic control block is written only when a transparent index is set, which puts that
    // index in the frame.
    if (img.transparent >= 0) {
        out.insert(out.end(), {0x21, 0xf9, 4, 1, 0, 0, std::uint8_t(img.transparent), 0});
    }
    // The image descriptor follows: position, size, then a flags byte for interlace and the local
    // table.
    out.push_back(0x2c);
    putLe16(out, std::uint16_t(img.left));
    putLe16(out, std::uint16_t(img.top));
    putLe16(out, std::uint16_t(img.frameW));
    putLe16(out, std::uint16_t(img.frameH));
    std::uint8_t flags = img.interlace ? 0x40 : 0;
    if (!img.localTable.empty())
        flags |= std::uint8_t(0x80 | tableBits(img.localTable.size()));
    out.push_back(flags);
    putTable(out, img.localTable);

    ByteVec order = img.indexes;
    if (img.interlace) {
        order.clear();
        // The rows are reordered into the four interlace passes, which start at rows 0, 4, 2 and 1
        // with steps of 8, 8, 4 and 2. This changes only the order in which rows are compressed.
        const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = starts[p]; y < img.frameH; y += steps[p])
                order.insert(order.end(), img.indexes.begin() + y * img.frameW,
                             img.indexes.begin() + (y + 1) * img.frameW);
    }
    out.push_back(std::uint8_t(img.minCodeSize));
    const ByteVec lzw = lzwEncode(order, img.minCodeSize, img.clearWhenFull);
    // The compressed stream is split into sub-blocks of up to 255 bytes, each led by its length. A
    // zero-length block then ends the data.
    for (std::size_t i = 0; i < lzw.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, lzw.size() - i);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), lzw.begin() + i, lzw.begin() + i + n);
    }
    out.push_back(0);
    out.push_back(0x3b);
    return out;
}

// ---------------------------------------------------------------- ICO

ByteVec encodeIco(const std::vector<IconEntry> &entries) {
    ByteVec out;
    putLe16(out, 0);
    putLe16(out, 1);
    putLe16(out, std::uint16_t(entries.size()));
    // Image data starts after the 6-byte header and the 16-byte entries. With two entries, the
    // first image sits at offset 38.
    std::uint32_t offset = std::uint32_t(6 + 16 * entries.size());
    for (const auto &e : entries) {
        // A size of 256 does not fit in a byte, so it is stored as 0.
        out.push_back(std::uint8_t(e.width == 256 ? 0 : e.width));
        out.push_back(std::uint8_t(e.height == 256 ? 0 : e.height));
        out.push_back(0);
        out.push_back(0);
        putLe16(out, 1);
        putLe16(out, std::uint16_t(e.bpp));
        putLe32(out, std::uint32_t(e.image.size()));
        putLe32(out, offset);
        offset += std::uint32_t(e.image.size());
    }
    for (const auto &e : entries)
        out.insert(out.end(), e.image.begin(), e.image.end());
    return out;
}

ByteVec andMask(const std::vector<std::vector<bool>> &mask) {
    std::vector<std::vector<std::uint32_t>> v;
    for (const auto &row : mask)
        v.emplace_back(row.begin(), row.end());
    // Each true becomes a 1 bit, with rows bottom-up and padded to 4 bytes. A row 16 wide takes 2
    // bytes and is padded to 4.
    return packRows(v, 1, false);
}

// ---------------------------------------------------------------- JPEG / TIFF

ByteVec encodeJpeg(int w, int h, int components, const ByteVec &samples, int quality,
                   bool arithmetic) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    // libjpeg allocates buf and sets size only after compression finishes. The buffer is copied
    // out and freed at the end.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = components;
    // The colour space is set before jpeg_set_defaults, because libjpeg picks its defaults from
    // in_color_space.
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // samples holds packed rows of w*components bytes, and the row for next_scanline is taken
        // from that offset.
        JSAMPROW row =
            const_cast<JSAMPROW>(samples.data() + std::size_t(c.next_scanline) * w * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    ByteVec out(buf, buf + size);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return out;
}

ByteVec encodeTiff(int w, int h, int spp, const ByteVec &samples, bool associatedAlpha) {
    char path[] = "/tmp/pellumin-test-XXXXXX.tif";
    // The suffix length 4 keeps ".tif" while the six X characters are replaced. The descriptor is
    // closed so libtiff can reopen the file by path.
    const int fd = mkstemps(path, 4);
    if (fd < 0)
        throw std::runtime_error("mkstemps failed");
    ::close(fd);
    TIFF *t = TIFFOpen(path, "w");
    if (!t)
        throw std::runtime_error("TIFFOpen failed");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    // Two rows per strip, so any image taller than two rows is written in several strips.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
    // The extra-samples tag is set only for four samples, marking the fourth as associated or
    // unassociated alpha.
    if (spp == 4) {
        std::uint16_t extra = associatedAlpha ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    for (int y = 0; y < h; ++y)
        TIFFWriteScanline(t, const_cast<std::uint8_t *>(samples.data() + std::size_t(y) * w * spp),
                          std::uint32_t(y), 0);
    TIFFClose(t);
    // The finished file is read back whole and then deleted, so only the bytes outlive the call.
    std::ifstream in(path, std::ios::binary);
    ByteVec out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    return out;
}

} // namespace pellumin::gfx::testing

/*
 * Builds WMF and EMF byte streams for the tests. Each record call appends one little-endian record
 * to body_ and increments count_. finish then wraps body_ in the format's header and closing EOF
 * record without changing the writer, so it can be called more than once. The shape helpers only
 * pick a function or type number and lay out the parameters. record works out the size field and
 * hands it to rawRecord, which writes whatever size it is given.
 */
#include "metafile_writer.h"

namespace pellumin::gfx::testing {

// Writes the size field exactly as passed, so a caller can make it disagree with the number of
// params that follow.
WmfWriter &WmfWriter::rawRecord(std::uint32_t sizeWords, std::uint16_t function,
                                std::vector<std::uint16_t> params) {
    putLe32(body_, sizeWords);
    putLe16(body_, function);
    for (std::uint16_t w : params)
        putLe16(body_, w);
    ++count_;
    return *this;
}

WmfWriter &WmfWriter::record(std::uint16_t function, std::vector<std::uint16_t> params) {
    // The size is in 16-bit words: the 4-byte size and 2-byte function take 3 words, plus one word
    // per param, so select's single index gives 4.
    const auto size = std::uint32_t(3 + params.size());
    return rawRecord(size, function, std::move(params));
}

WmfWriter &WmfWriter::createPen(std::uint16_t style, std::int16_t width, std::uint32_t colour) {
    // The width goes in the first word of a point whose second word is zero. The 32-bit colour is
    // split low word first, so colorRef(255,0,0) gives 0x00FF, then 0x0000.
    return record(0x02FA, {style, std::uint16_t(width), 0, std::uint16_t(colour),
                           std::uint16_t(colour >> 16)});
}

WmfWriter &WmfWriter::createBrush(std::uint16_t style, std::uint32_t colour, std::uint16_t hatch) {
    return record(0x02FC, {style, std::uint16_t(colour), std::uint16_t(colour >> 16), hatch});
}

WmfWriter &WmfWriter::select(std::uint16_t index) {
    return record(0x012D, {index});
}

WmfWriter &WmfWriter::rectangle(std::int16_t l, std::int16_t t, std::int16_t r, std::int16_t b) {
    // The parameters are stored in reverse of the argument order, so the file reads b, r, t, l.
    return record(0x041B, {std::uint16_t(b), std::uint16_t(r), std::uint16_t(t), std::uint16_t(l)});
}

WmfWriter &WmfWriter::ellipse(std::int16_t l, std::int16_t t, std::int16_t r, std::int16_t b) {
    return record(0x0418, {std::uint16_t(b), std::uint16_t(r), std::uint16_t(t), std::uint16_t(l)});
}

WmfWriter &WmfWriter::windowOrg(std::int16_t x, std::int16_t y) {
    // Also stored reversed, y before x, as windowExt does below.
    return record(0x020B, {std::uint16_t(y), std::uint16_t(x)});
}

WmfWriter &WmfWriter::windowExt(std::int16_t x, std::int16_t y) {
    return record(0x020C, {std::uint16_t(y), std::uint16_t(x)});
}

ByteVec WmfWriter::finish(std::uint16_t objects, std::uint16_t unitsPerInch, std::int16_t left,
                          std::int16_t top, std::int16_t right, std::int16_t bottom) const {
    ByteVec out;
    // The placeable header is optional. An unitsPerInch of zero leaves it out, and the stream then
    // starts at the standard header.
    if (unitsPerInch != 0) {
        putLe32(out, 0x9AC6CDD7);
        putLe16(out, 0);
        for (std::int16_t v : {left, top, right, bottom})
            putLe16(out, std::uint16_t(v));
        putLe16(out, unitsPerInch);
        putLe32(out, 0);
        // The checksum is the XOR of the ten little-endian 16-bit words written so far: the key,
        // the zero word, four bounds, the units and the zero double word.
        std::uint16_t sum = 0;
        for (std::size_t i = 0; i < 20; i += 2)
            sum ^= std::uint16_t(out[i] | out[i + 1] << 8);
        putLe16(out, sum);
    }
    // The total is in words: 9 for the standard header, the body's bytes halved, and 3 for the EOF
    // record. An empty body gives 12.
    const std::size_t totalWords = 9 + body_.size() / 2 + 3;
    putLe16(out, 1); // in memory
    putLe16(out, 9);
    putLe16(out, 0x0300);
    putLe32(out, std::uint32_t(totalWords));
    putLe16(out, objects);
    // The largest-record field and the parameter count are left at zero.
    putLe32(out, 0);
    putLe16(out, 0);
    out.insert(out.end(), body_.begin(), body_.end());
    // The closing record has a size of 3 words and function 0, matching the 3 counted in
    // totalWords.
    putLe32(out, 3); // EOF
    putLe16(out, 0);
    return out;
}

EmfWriter &EmfWriter::rawRecord(std::uint32_t type, std::uint32_t size,
                                std::vector<std::uint32_t> params) {
    putLe32(body_, type);
    putLe32(body_, size);
    for (std::uint32_t v : params)
        putLe32(body_, v);
    ++count_;
    return *this;
}

EmfWriter &EmfWriter::record(std::uint32_t type, std::vector<std::uint32_t> params) {
    // The size is in bytes: 8 for type and size plus 4 per param, so select comes to 12 bytes.
    const auto size = std::uint32_t(8 + 4 * params.size());
    return rawRecord(type, size, std::move(params));
}

EmfWriter &EmfWriter::createPen(std::uint32_t index, std::uint32_t style, std::int32_t width,
                                std::uint32_t colour) {
    // The pen width is the first value of a point whose second value is 0.
    return record(38, {index, style, std::uint32_t(width), 0, colour});
}

EmfWriter &EmfWriter::createBrush(std::uint32_t index, std::uint32_t style, std::uint32_t colour) {
    return record(39, {index, style, colour, 0});
}

EmfWriter &EmfWriter::select(std::uint32_t index) {
    return record(37, {index});
}

EmfWriter &EmfWriter::rectangle(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    return record(43, {std::uint32_t(l), std::uint32_t(t), std::uint32_t(r), std::uint32_t(b)});
}

EmfWriter &EmfWriter::poly(std::uint32_t type, const std::vector<std::pair<int, int>> &points) {
    // Types from 85 up are treated as the 16-bit point forms. Each point then fits in one 32-bit
    // value, with x in the low half.
    const bool small = type >= 85;
    // Four zeros fill the bounding rectangle ahead of the point count. A 3-point 32-bit polygon
    // therefore has 5 + 6 params and a 52-byte record.
    std::vector<std::uint32_t> params = {0, 0, 0, 0, std::uint32_t(points.size())};
    if (small) {
        // Coordinates are cut to 16 bits each, so (-1, 2) packs to 0x0002FFFF.
        for (auto [x, y] : points)
            params.push_back(std::uint32_t(std::uint16_t(x)) | std::uint32_t(std::uint16_t(y))
                                                                   << 16);
    } else {
        for (auto [x, y] : points) {
            params.push_back(std::uint32_t(x));
            params.push_back(std::uint32_t(y));
        }
    }
    return record(type, std::move(params));
}

ByteVec EmfWriter::finish(const Header &h) const {
    ByteVec out;
    // The total is the 88-byte header, the body and the 20-byte EOF record.
    const std::uint32_t total = std::uint32_t(88 + body_.size() + 20);
    putLe32(out, 1);
    putLe32(out, 88);
    for (std::int32_t v : h.bounds)
        putLe32(out, std::uint32_t(v));
    for (std::int32_t v : h.frame)
        putLe32(out, std::uint32_t(v));
    putLe32(out, 0x464D4520);
    putLe32(out, 0x10000);
    putLe32(out, total);
    // The record count adds the header and EOF records to count_.
    putLe32(out, std::uint32_t(count_ + 2));
    putLe16(out, h.handles);
    putLe16(out, 0);
    putLe32(out, 0); // description
    putLe32(out, 0);
    putLe32(out, 0); // palette entries
    // The device size is written in pixels, then in millimetres. Header's defaults of 1000 and 100
    // give 10 pixels per mm.
    putLe32(out, std::uint32_t(h.devicePixels[0]));
    putLe32(out, std::uint32_t(h.devicePixels[1]));
    putLe32(out, std::uint32_t(h.deviceMm[0]));
    putLe32(out, std::uint32_t(h.deviceMm[1]));
    out.insert(out.end(), body_.begin(), body_.end());
    // EOF: nPalEntries, offPalEntries, nSizeLast
    putLe32(out, 14);
    putLe32(out, 20);
    putLe32(out, 0);
    putLe32(out, 16);
    putLe32(out, 20);
    return out;
}

} // namespace pellumin::gfx::testing

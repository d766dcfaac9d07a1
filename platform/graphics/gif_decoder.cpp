// GIF reader: the first frame, placed on the logical screen. Pixels outside the
// frame and pixels of the transparent index get alpha 0.
#include "byte_reader.h"
#include "decoders.h"
#include "errors.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace pellumin::gfx {

namespace {

using detail::le16;

class Reader {
  public:
    explicit Reader(Bytes d) : d_(d) {}
    std::uint8_t byte() {
        need(1);
        return d_[p_++];
    }
    std::uint16_t word() {
        need(2);
        const std::uint16_t v = le16(&d_[p_]);
        p_ += 2;
        return v;
    }
    Bytes take(std::size_t n) {
        need(n);
        Bytes s = d_.subspan(p_, n);
        p_ += n;
        return s;
    }
    void need(std::size_t n) const {
        if (d_.size() - p_ < n)
            fail("GIF file is truncated");
    }
    void skipSubBlocks() {
        while (std::uint8_t n = byte())
            take(n);
    }

  private:
    Bytes d_;
    std::size_t p_ = 0;
};

// Reads LZW codes out of the chain of data sub-blocks.
class CodeReader {
  public:
    explicit CodeReader(Reader &r) : r_(r) {}
    // -1 when the sub-blocks end.
    int next(int size) {
        while (bits_ < size) {
            if (left_ == 0) {
                if (ended_)
                    return -1;
                left_ = r_.byte();
                if (left_ == 0) {
                    ended_ = true;
                    return -1;
                }
            }
            acc_ |= std::uint32_t(r_.byte()) << bits_;
            bits_ += 8;
            --left_;
        }
        const int code = int(acc_ & ((1u << size) - 1));
        acc_ >>= size;
        bits_ -= size;
        return code;
    }
    // Skips what remains of the image data, up to its terminator.
    void finish() {
        if (ended_)
            return;
        r_.take(left_);
        r_.skipSubBlocks();
        ended_ = true;
    }

  private:
    Reader &r_;
    std::uint32_t acc_ = 0;
    int bits_ = 0;
    unsigned left_ = 0;
    bool ended_ = false;
};

// Decodes exactly `count` colour indexes into out, which grows with the data
// (a frame header cannot make us allocate more than its data yields).
void decodeLzw(Reader &r, int minSize, std::size_t count, std::vector<std::uint8_t> &out) {
    out.clear();
    out.reserve(std::min<std::size_t>(count, std::size_t(1) << 20));
    constexpr int kMaxCodes = 4096;
    std::vector<std::uint16_t> prefix(kMaxCodes);
    std::vector<std::uint8_t> suffix(kMaxCodes), stack(kMaxCodes + 1);
    const int clear = 1 << minSize, end = clear + 1;
    int size = minSize + 1, next = clear + 2, prev = -1;
    std::uint8_t firstOfPrev = 0;
    for (int i = 0; i < clear; ++i)
        suffix[i] = std::uint8_t(i);
    CodeReader codes(r);
    while (out.size() < count) {
        const int code = codes.next(size);
        if (code < 0)
            fail("GIF image data is incomplete");
        if (code == clear) {
            size = minSize + 1, next = clear + 2, prev = -1;
            continue;
        }
        if (code == end)
            fail("GIF image data is incomplete");
        if (prev < 0) {
            if (code >= clear)
                fail("GIF image data is corrupt");
            out.push_back(std::uint8_t(code));
            prev = code, firstOfPrev = std::uint8_t(code);
            continue;
        }
        if (code > next || (code == next && next >= kMaxCodes))
            fail("GIF image data is corrupt");
        // Unwind the string for code (for code == next: prev's string plus its first byte).
        int sp = 0, c = code;
        if (code == next) {
            stack[sp++] = firstOfPrev;
            c = prev;
        }
        while (c >= clear) {
            stack[sp++] = suffix[c];
            c = prefix[c];
        }
        stack[sp++] = std::uint8_t(c);
        const std::uint8_t first = std::uint8_t(c);
        while (sp > 0 && out.size() < count)
            out.push_back(stack[--sp]);
        // A full table stays as it is until the encoder sends a clear code.
        if (next < kMaxCodes) {
            prefix[next] = std::uint16_t(prev);
            suffix[next] = first;
            ++next;
            if (next == (1 << size) && size < 12)
                ++size;
        }
        prev = code, firstOfPrev = first;
    }
    codes.finish();
}

} // namespace

Picture decodeGif(Bytes data) {
    if (data.size() < 6)
        fail("GIF file is truncated");
    if (std::memcmp(data.data(), "GIF87a", 6) != 0 && std::memcmp(data.data(), "GIF89a", 6) != 0)
        fail("Not a GIF file (bad signature)");
    Reader r(data.subspan(6));
    const int screenW = r.word(), screenH = r.word();
    const std::uint8_t flags = r.byte();
    r.byte(); // background colour index: the background is left transparent
    r.byte(); // pixel aspect ratio
    Bytes globalTable;
    if (flags & 0x80)
        globalTable = r.take(3u << ((flags & 7) + 1));

    int transparent = -1;
    for (;;) {
        const std::uint8_t block = r.byte();
        if (block == 0x3b)
            fail("GIF file has no image");
        if (block == 0x21) {
            const std::uint8_t label = r.byte();
            if (label == 0xf9 && transparent < 0) {
                Bytes gce = r.take(r.byte());
                if (gce.size() >= 4 && (gce[0] & 1))
                    transparent = gce[3];
                else if (gce.size() < 4)
                    fail("GIF graphic control extension is too short");
            }
            r.skipSubBlocks();
            continue;
        }
        if (block != 0x2c)
            fail("GIF file has an unknown block (" + std::to_string(block) + ")");
        break;
    }

    const int left = r.word(), top = r.word(), frameW = r.word(), frameH = r.word();
    const std::uint8_t imageFlags = r.byte();
    Bytes table = globalTable;
    if (imageFlags & 0x80)
        table = r.take(3u << ((imageFlags & 7) + 1));
    if (table.empty())
        fail("GIF image has no colour table");
    const bool interlaced = imageFlags & 0x40;

    // A screen of size 0 says nothing: the frame then sets the size.
    const int width = screenW ? screenW : left + frameW;
    const int height = screenH ? screenH : top + frameH;
    checkDimensions(width, height);
    if (frameW && frameH)
        checkDimensions(frameW, frameH);
    const int minSize = r.byte();
    if (minSize < 1 || minSize > 11)
        fail("GIF image has an invalid LZW code size (" + std::to_string(minSize) + ")");

    std::vector<std::uint8_t> indexes;
    decodeLzw(r, minSize, std::size_t(frameW) * frameH, indexes);
    r.need(1); // every GIF ends with a trailer after its frames

    PixelBytes bgra = detail::makeBgra(width, height); // transparent
    const std::size_t entries = table.size() / 3;
    for (int row = 0; row < frameH; ++row) {
        int y = row;
        if (interlaced) {
            // Rows arrive as every 8th from 0, every 8th from 4, every 4th from 2, every 2nd
            // from 1.
            const int p1 = (frameH + 7) / 8, p2 = (frameH + 3) / 8, p3 = (frameH + 1) / 4;
            if (row < p1)
                y = row * 8;
            else if (row < p1 + p2)
                y = (row - p1) * 8 + 4;
            else if (row < p1 + p2 + p3)
                y = (row - p1 - p2) * 4 + 2;
            else
                y = (row - p1 - p2 - p3) * 2 + 1;
        }
        const int sy = top + y;
        if (sy >= height)
            continue;
        const std::uint8_t *src = indexes.data() + std::size_t(row) * frameW;
        for (int x = 0; x < frameW && left + x < width; ++x) {
            const unsigned i = src[x];
            std::uint8_t *out = bgra.data() + (std::size_t(sy) * width + left + x) * 4;
            if (i < entries) {
                out[0] = table[3 * i + 2], out[1] = table[3 * i + 1], out[2] = table[3 * i];
            }
            out[3] = int(i) == transparent ? 0 : 255;
        }
    }
    return Picture(PictureKind::Gif, AlphaRule::Mask, width, height, std::move(bgra));
}

} // namespace pellumin::gfx

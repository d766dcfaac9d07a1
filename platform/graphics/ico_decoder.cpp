// Icon reader: the largest image of the directory (ties go to the deepest
// colour), stored either as a PNG or as a bitmap followed by its AND mask.
#include "bmp_decoder_internal.h"
#include "byte_reader.h"
#include "decoders.h"
#include "errors.h"

#include <cstring>
#include <string>
#include <vector>

namespace pellumin::gfx {

namespace {

using detail::le16;
using detail::le32;

constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

Picture asIcon(const Picture &p, PixelBytes bgra) {
    return Picture(PictureKind::Icon, AlphaRule::Blend255, p.width(), p.height(), std::move(bgra));
}

Picture decodeBitmapImage(Bytes image) {
    // Header, pixel data and the mask are all checked before the pixels are
    // decoded: a small icon must not allocate a large bitmap only to be refused.
    detail::DibInfo info;
    detail::decodeDib(image, 0, 0, true, 2, info, true);
    const int w = info.width, h = info.height;
    auto storedRow = [&](int y) { return info.topDown ? y : h - 1 - y; };

    bool alphaUsed = false;
    if (info.bpp == 32) {
        for (int y = 0; y < h && !alphaUsed; ++y) {
            const std::uint8_t *src = &image[info.pixelsBegin + storedRow(y) * info.stride];
            for (int x = 0; x < w; ++x)
                alphaUsed |= src[4 * x + 3] != 0;
        }
    }
    // No alpha channel (or one left all zero): the AND mask says what shows.
    const std::size_t maskStride = (std::size_t(w) + 31) / 32 * 4;
    const std::size_t maskSize = maskStride * std::size_t(h);
    if (!alphaUsed && !detail::fits(image, info.pixelsEnd, maskSize))
        fail("Icon image has no complete AND mask");

    PixelBytes bgra = detail::decodeDib(image, 0, 0, true, 2, info);
    if (alphaUsed) {
        for (int y = 0; y < h; ++y) {
            const std::uint8_t *src = &image[info.pixelsBegin + storedRow(y) * info.stride];
            std::uint8_t *out = bgra.data() + std::size_t(y) * w * 4;
            for (int x = 0; x < w; ++x)
                out[4 * x + 3] = src[4 * x + 3];
        }
        return Picture(PictureKind::Icon, AlphaRule::Blend255, w, h, std::move(bgra));
    }
    for (int y = 0; y < h; ++y) {
        const std::uint8_t *mask = &image[info.pixelsEnd + storedRow(y) * maskStride];
        std::uint8_t *out = bgra.data() + std::size_t(y) * w * 4;
        for (int x = 0; x < w; ++x)
            out[4 * x + 3] = (mask[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
    }
    return Picture(PictureKind::Icon, AlphaRule::Blend255, w, h, std::move(bgra));
}

} // namespace

Picture decodeIcon(Bytes data) {
    if (data.size() < 6)
        fail("Icon file is truncated");
    if (le16(&data[0]) != 0 || (le16(&data[2]) != 1 && le16(&data[2]) != 2))
        fail("Not an icon file (bad header)");
    const unsigned count = le16(&data[4]);
    if (count == 0)
        fail("Icon file has no images");
    if (!detail::fits(data, 6, std::size_t(count) * 16))
        fail("Icon file is truncated");

    std::size_t best = 0;
    std::uint64_t bestArea = 0;
    unsigned bestDepth = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t *e = &data[6 + 16 * i];
        const std::uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        const unsigned depth = le16(e + 6);
        if (i == 0 || w * h > bestArea || (w * h == bestArea && depth > bestDepth))
            best = i, bestArea = w * h, bestDepth = depth;
    }
    const std::uint8_t *e = &data[6 + 16 * best];
    const std::size_t size = le32(e + 8), offset = le32(e + 12);
    if (!detail::fits(data, offset, size))
        fail("Icon file is truncated");
    const Bytes image = data.subspan(offset, size);

    if (image.size() >= 8 && std::memcmp(image.data(), kPngSignature, 8) == 0) {
        const Picture png = decodePng(image);
        PixelBytes bgra = png.bgra();
        return asIcon(png, std::move(bgra));
    }
    return decodeBitmapImage(image);
}

} // namespace pellumin::gfx

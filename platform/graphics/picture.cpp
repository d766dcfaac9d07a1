/*
 * Holds the process-wide pixel limit and the size checks that decoders run before they allocate,
 * builds Picture objects with a checked buffer size and a process-unique id, and flattens a
 * picture onto white. onWhite walks the BGRA buffer once, passing each pixel through
 * drawPixelOver. It keeps the result behind a once flag, so later and concurrent calls all get the
 * same bitmap.
 */
#include "picture.h"

#include "errors.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace pellumin::gfx {

namespace {
// Relaxed ordering is enough because the limit is a single value read by each check, and no other
// data is published alongside it.
std::atomic<std::uint64_t> gPixelLimit{kMaxPixels};
} // namespace

std::uint64_t pixelLimit() {
    return gPixelLimit.load(std::memory_order_relaxed);
}

void setPixelLimit(std::uint64_t pixels) {
    // Clamping keeps the limit at least 1 and never above kMaxPixels: a request of 0 becomes 1,
    // and a request of 2^40 becomes 2^28.
    gPixelLimit.store(std::clamp<std::uint64_t>(pixels, 1, kMaxPixels), std::memory_order_relaxed);
}

void checkDimensions(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0)
        throw GraphicError("Invalid image dimensions " + std::to_string(width) + "x" +
                           std::to_string(height));
    const std::uint64_t limit = pixelLimit();
    // Each side is checked on its own first, so both are at most 2^28 and their product (at most
    // 2^56) cannot wrap in 64 bits. A 20000x20000 request (4e8 pixels) passes both side checks and
    // fails on the product against the default 2^28.
    if (std::uint64_t(width) > limit || std::uint64_t(height) > limit ||
        std::uint64_t(width) * std::uint64_t(height) > limit)
        throw GraphicError("Image dimensions " + std::to_string(width) + "x" +
                           std::to_string(height) + " exceed our limit of " +
                           std::to_string(limit) + " pixels");
}

void checkBackedByData(const char *what, std::int64_t width, std::int64_t height,
                       std::size_t fileBytes) {
    constexpr std::uint64_t kLargePicture = std::uint64_t(1) << 24, kPixelsPerByte = 1 << 16;
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    // Pictures of 2^24 pixels or fewer always pass. For example, 8192x8192 is 2^26 pixels and 2^26
    // / 2^16 = 1024, so a file under 1024 bytes is refused.
    if (pixels > kLargePicture && pixels / kPixelsPerByte > fileBytes)
        throw GraphicError(std::string(what) + " is too small for a " + std::to_string(width) +
                           "x" + std::to_string(height) + " picture");
}

Picture::Picture(PictureKind kind, AlphaRule rule, int width, int height, PixelBytes bgra)
    : kind_(kind), rule_(rule), width_(width), height_(height), bgra_(std::move(bgra)) {
    // Ids start at 1, so a default-constructed picture, whose id stays 0, never shares an id with
    // a built one.
    static std::atomic<std::uint64_t> nextId{1};
    id_ = nextId.fetch_add(1, std::memory_order_relaxed);
    // The buffer must hold exactly four bytes per pixel, with the product taken in size_t.
    if (bgra_.size() != std::size_t(width_) * height_ * 4)
        throw GraphicError("Internal error: pixel buffer does not match picture size");
}

void drawPixelOver(AlphaRule rule, const std::uint8_t *s, std::uint8_t *d) {
    const unsigned a = s[3];
    switch (rule) {
    case AlphaRule::Opaque:
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
        return;
    case AlphaRule::Mask:
        if (a != 0)
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        return;
    case AlphaRule::Blend255:
        if (a == 0)
            return;
        if (a == 255) {
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
            return;
        }
        for (int i = 0; i < 3; ++i)
            d[i] = std::uint8_t((d[i] * (255 - a) + s[i] * a + 127) / 255);
        return;
    case AlphaRule::PaletteBlend:
        // Divides by 256 with a bias of 255 and has no shortcut for a=0 or a=255. Over white with
        // a=0 it gives (255*255 + 255) >> 8 = 255, so the background is kept.
        for (int i = 0; i < 3; ++i)
            d[i] = std::uint8_t((a * s[i] + (255 - a) * d[i] + 255) >> 8);
        return;
    }
}

const Bgr24 &Picture::onWhite() const {
    if (!cache_) // moved-from
        cache_ = std::make_unique<OnWhiteCache>();
    std::call_once(cache_->once, [this] {
        Bgr24 &onWhite_ = cache_->bitmap;
        onWhite_.width = width_;
        onWhite_.height = height_;
        const std::size_t n = std::size_t(width_) * height_;
        // A few spare bytes so row loops may read a whole word at the last pixel.
        onWhite_.pixels.resize(n * 3 + 16);
        const std::uint8_t *s = bgra_.data();
        std::uint8_t *d = onWhite_.pixels.data();
        // Opaque pictures skip the white fill and copy the three colour channels straight,
        // dropping alpha.
        if (rule_ == AlphaRule::Opaque) {
            for (std::size_t i = 0; i < n; ++i, s += 4, d += 3)
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
            return;
        }
        for (std::size_t i = 0; i < n; ++i, s += 4, d += 3) {
            // Each pixel starts white so that drawPixelOver blends against the background this
            // bitmap promises.
            d[0] = d[1] = d[2] = 255;
            drawPixelOver(rule_, s, d);
        }
    });
    return cache_->bitmap;
}

} // namespace pellumin::gfx

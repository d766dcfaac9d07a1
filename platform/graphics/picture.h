#pragma once
// A decoded picture: straight-alpha BGRA pixels plus the rule that says how the
// picture lands on a white 24-bit bitmap. Immutable once built.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "pixelbuffer.h"

namespace pellumin::gfx {

enum class PictureKind { Bitmap, Png, Jpeg, Gif, Tiff, Icon, Metafile };

// How alpha is applied when the picture is drawn over white.
enum class AlphaRule {
    Opaque,       // every pixel copied
    Mask,         // alpha 0 left out (stays white), anything else copied
    Blend255,     // (w*(255-a) + c*a + 127) / 255
    PaletteBlend, // (a*c + (255-a)*w + 255) >> 8
};

// Largest picture we agree to allocate, in pixels (the default limit).
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

// The limit in force; a caller that takes untrusted pictures may lower it
// (values are clamped to 1..kMaxPixels). Process-wide.
std::uint64_t pixelLimit();
void setPixelLimit(std::uint64_t pixels);

// Throws GraphicError when w*h is zero/negative or exceeds pixelLimit().
void checkDimensions(std::int64_t width, std::int64_t height);

// For formats whose size is a header's word and whose data may cost next to
// nothing (metafiles, arithmetic-coded JPEG): above 16M pixels, what a refusal
// may cost, every byte of the file may stand for at most 64K pixels. Throws
// "<what> is too small for a WxH picture".
void checkBackedByData(const char *what, std::int64_t width, std::int64_t height,
                       std::size_t fileBytes);

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

// 24-bit BGR pixels over white, rows top-down, stride = width*3; a few spare
// bytes follow the last row.
struct Bgr24 {
    int width = 0;
    int height = 0;
    PixelBytes pixels;
    const std::uint8_t *row(int y) const { return pixels.data() + std::size_t(y) * width * 3; }
};

class Picture {
  public:
    Picture() = default;
    // bgra: width*height*4 bytes, top-down rows, straight alpha.
    Picture(PictureKind kind, AlphaRule rule, int width, int height, PixelBytes bgra);
    Picture(PictureKind kind, AlphaRule rule, int width, int height,
            const std::vector<std::uint8_t> &bgra)
        : Picture(kind, rule, width, height, PixelBytes(bgra.begin(), bgra.end())) {}

    PictureKind kind() const { return kind_; }
    AlphaRule rule() const { return rule_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ <= 0 || height_ <= 0; }
    // Unique per decoded picture for the life of the process (caches key on it).
    std::uint64_t id() const { return id_; }
    const PixelBytes &bgra() const { return bgra_; }

    // The picture drawn over a white 24-bit bitmap at natural size. Computed once.
    const Bgr24 &onWhite() const;

  private:
    PictureKind kind_ = PictureKind::Bitmap;
    AlphaRule rule_ = AlphaRule::Opaque;
    int width_ = 0;
    int height_ = 0;
    std::uint64_t id_ = 0;
    PixelBytes bgra_;
    struct OnWhiteCache {
        std::once_flag once;
        Bgr24 bitmap;
    };
    // Behind a pointer so pictures stay movable.
    mutable std::unique_ptr<OnWhiteCache> cache_ = std::make_unique<OnWhiteCache>();
};

using PicturePtr = std::shared_ptr<const Picture>;

// Draws one BGRA pixel over the background channel values in dst (BGR).
void drawPixelOver(AlphaRule rule, const std::uint8_t *bgra, std::uint8_t *dstBgr);

} // namespace pellumin::gfx

#pragma once
// A 24-bit work bitmap: blue, green, red bytes, rows a fixed (possibly negative)
// distance apart, white when newly sized.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/picture.h"

namespace pellumin::blend {

using gfx::Rgb;

class WorkBitmap {
  public:
    WorkBitmap() = default;
    WorkBitmap(int width, int height, bool bottomUp = false) { setSize(width, height, bottomUp); }

    // Resizes and fills with white. Rows are padded to 4 bytes like a DIB.
    void setSize(int width, int height, bool bottomUp = false);
    // Resizes without touching pixel values (caller overwrites every row).
    void setSizeNoFill(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    int bitsPerPixel() const { return bitsPerPixel_; }
    bool transparent() const { return transparent_; }
    void setTransparent(bool t) { transparent_ = t; }
    bool empty() const { return width_ <= 0 || height_ <= 0; }

    // Distance from row y to row y+1, in bytes; negative for bottom-up storage.
    std::ptrdiff_t rowStep() const { return rowStep_; }
    std::size_t rowBytes() const { return std::size_t(width_) * 3; }
    std::uint8_t *row(int y) { return row0() + rowStep_ * y; }
    const std::uint8_t *row(int y) const { return row0() + rowStep_ * y; }

    Rgb pixel(int x, int y) const {
        const std::uint8_t *p = row(y) + 3 * x;
        return {p[2], p[1], p[0]};
    }
    void setPixel(int x, int y, Rgb c) {
        std::uint8_t *p = row(y) + 3 * x;
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
    // Colour of the bottom-left pixel: the key colour when the flag is set.
    Rgb keyColor() const { return pixel(0, height_ - 1); }

  private:
    // Our bitmaps are always 24 bit; tests reach the depth through this seam to
    // exercise the check that guards against any other.
    friend struct WorkBitmapDepth;

    std::uint8_t *row0() { return data_.data() + row0Offset_; }
    const std::uint8_t *row0() const { return data_.data() + row0Offset_; }

    int width_ = 0;
    int height_ = 0;
    int bitsPerPixel_ = 24;
    bool transparent_ = true;
    std::ptrdiff_t rowStep_ = 0;
    std::size_t row0Offset_ = 0;
    gfx::PixelBytes data_;
};

} // namespace pellumin::blend

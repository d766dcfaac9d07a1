#include "workbitmap.h"

#include <cstring>

namespace pellumin::blend {

void WorkBitmap::setSizeNoFill(int width, int height) {
    if (width < 0)
        width = 0;
    if (height < 0)
        height = 0;
    const std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
    width_ = width;
    height_ = height;
    rowStep_ = std::ptrdiff_t(stride);
    row0Offset_ = 0;
    // resize() keeps capacity, so a pooled bitmap does not touch fresh pages again.
    data_.resize(stride * std::size_t(height));
}

void WorkBitmap::setSize(int width, int height, bool bottomUp) {
    setSizeNoFill(width, height);
    if (!data_.empty()) // an empty vector's data() may be null
        std::memset(data_.data(), 0xFF, data_.size());
    if (bottomUp && height_ > 0) {
        row0Offset_ = std::size_t(rowStep_) * (height_ - 1);
        rowStep_ = -rowStep_;
    }
}

} // namespace pellumin::blend

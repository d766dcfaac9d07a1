#pragma once
#include "pixelbuffer.h"
// Small helpers shared by the decoders: bounds-checked reads of little- and
// big-endian integers, and size arithmetic that refuses to wrap.
#include "decoders.h"
#include "errors.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace pellumin::gfx::detail {

inline std::uint16_t le16(const std::uint8_t *p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline std::int32_t le32s(const std::uint8_t *p) {
    return std::int32_t(le32(p));
}
inline std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

// a * b, or throws `what` when the product does not fit in size_t.
inline std::size_t checkedMul(std::size_t a, std::size_t b, const char *what) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a)
        throw GraphicError(what);
    return a * b;
}

inline std::size_t checkedAdd(std::size_t a, std::size_t b, const char *what) {
    if (b > std::numeric_limits<std::size_t>::max() - a)
        throw GraphicError(what);
    return a + b;
}

// True when [offset, offset + length) lies inside data.
inline bool fits(Bytes data, std::size_t offset, std::size_t length) {
    return offset <= data.size() && length <= data.size() - offset;
}

// A straight BGRA buffer for w x h pixels; dimensions must already be checked.
inline PixelBytes makeBgra(int width, int height) {
    return PixelBytes(std::size_t(width) * std::size_t(height) * 4);
}

} // namespace pellumin::gfx::detail

#pragma once
// The device-independent bitmap reader shared by the BMP and icon decoders.
#include "decoders.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pellumin::gfx::detail {

struct DibInfo {
    int width = 0, height = 0, bpp = 0;
    bool topDown = false;
    std::size_t stride = 0;      // bytes per stored row
    std::size_t pixelsBegin = 0; // offset of the first stored row in data
    std::size_t pixelsEnd = 0;   // offset just past the pixel data in data
};

// Decodes the info header at headerOffset, its colour table and the pixels at
// pixelOffset (or right after the colour table when pixelsFollowTable) into
// opaque BGRA, top-down. The stored height is divided by heightDivisor (2 for
// icons, whose height counts the AND mask too). With headerOnly everything is
// checked and out filled in, but no pixels are allocated (an empty buffer).
PixelBytes decodeDib(Bytes data, std::size_t headerOffset, std::size_t pixelOffset,
                     bool pixelsFollowTable, std::int64_t heightDivisor, DibInfo &out,
                     bool headerOnly = false);

} // namespace pellumin::gfx::detail

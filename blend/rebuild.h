#pragma once
// Building the composite from the two pictures and the four slider positions.
#include "workbitmap.h"

#include "graphics/picture.h"

#include <memory>
#include <vector>

namespace pellumin::blend {

struct BlendInputs {
    const gfx::Picture *base = nullptr;    // null or empty: no composite
    const gfx::Picture *overlay = nullptr; // null or empty: no composite
    double zoomFactor = 1.0;               // ZoomFactor: zoom position / 125
    int transparency = 125;                // 0..250
    int posX = 0;                          // 0..99
    int posY = 0;                          // 0..99
};

// Offset of the overlay for a slider position: pos * (size / 100), the product
// taken exactly and rounded to nearest, halves to even.
int overlayOffset(int position, int size);

// Scaled overlay size: size * zoomFactor rounded to nearest.
int scaledSize(int size, double zoomFactor);

// Source index that nearest-neighbour scaling picks for destination index i.
inline int nearestSource(int i, int dstSize, int srcSize) {
    return int((2 * std::int64_t(i) + 1) * srcSize / (2 * std::int64_t(dstSize)));
}

// Rebuilds the composite. Keeps its buffers between calls so that dragging a
// slider does not allocate. The result is null when there is no usable overlap.
class Compositor {
  public:
    std::shared_ptr<const WorkBitmap> rebuild(const BlendInputs &in);

  private:
    // The overlay scaled by the zoom, clipped to the base size (offsets are never
    // negative, so the blend never reads past that). Kept while overlay, zoom and
    // base size stay the same, so dragging the other sliders does not scale again.
    struct ScaledOverlay {
        std::uint64_t overlayId = 0;
        int w2 = 0, h2 = 0, width = 0, height = 0;
        gfx::PixelBytes pixels; // width*3 per row, +1 spare byte
        const std::uint8_t *row(int y) const { return pixels.data() + std::size_t(y) * width * 3; }
    };
    const ScaledOverlay &scaledOverlay(const gfx::Picture &overlay, int w2, int h2, int maxW,
                                       int maxH);

    std::shared_ptr<WorkBitmap> composite_;
    ScaledOverlay scaled_;
    std::vector<std::uint32_t> columnMap_;
};

// The same composite built step by step through three work bitmaps and
// KeyedBlend; slower, kept as the reference the fast path is tested against.
std::shared_ptr<WorkBitmap> rebuildReference(const BlendInputs &in);

} // namespace pellumin::blend

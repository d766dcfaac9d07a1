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
    std::shared_ptr<WorkBitmap> composite_;
    std::vector<std::uint32_t> columnMap_;
    std::vector<std::uint8_t> scaledRow_;
};

// The same composite built step by step through three work bitmaps and
// KeyedBlend; slower, kept as the reference the fast path is tested against.
std::shared_ptr<WorkBitmap> rebuildReference(const BlendInputs &in);

} // namespace pellumin::blend

#pragma once
// Building the composite from the two pictures and the four slider positions.
#include "workbitmap.h"

#include "graphics/picture.h"

#include <cstddef>
#include <memory>
#include <mutex>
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

// The overlay scaled by the zoom, clipped to the base size (offsets are never
// negative, so the blend never reads past that).
struct ScaledOverlay {
    std::uint64_t overlayId = 0;
    int w2 = 0, h2 = 0, width = 0, height = 0;
    gfx::PixelBytes pixels; // width*3 per row, +1 spare byte
    const std::uint8_t *row(int y) const { return pixels.data() + std::size_t(y) * width * 3; }
    bool matches(const gfx::Picture &overlay, int w2_, int h2_, int width_, int height_) const {
        return overlayId == overlay.id() && w2 == w2_ && h2 == h2_ && width == width_ &&
               height == height_;
    }
};

// Scaled overlays shared by compositors that lay one overlay on many bases at
// once: each scaled size is made once, by whichever compositor needs it first.
// Keeps the few most recently used sizes; the scaled size depends only on the
// zoom and on how much of it a base can hold, so bases larger than the scaled
// overlay all share one.
class SharedScaledOverlays {
  public:
    explicit SharedScaledOverlays(std::size_t keep = 4) : keep_(keep ? keep : 1) {}
    std::shared_ptr<const ScaledOverlay> get(const gfx::Picture &overlay, int w2, int h2, int width,
                                             int height);
    // How many times an overlay has been scaled so far.
    std::size_t scalings() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const ScaledOverlay>> recent_; // most recent first
    std::size_t keep_;
    std::size_t scalings_ = 0;
    std::vector<std::uint32_t> columnMap_;
};

// Rebuilds the composite. Keeps its buffers between calls so that dragging a
// slider does not allocate. The result is null when there is no usable overlap.
class Compositor {
  public:
    Compositor() = default;
    // Takes scaled overlays from shared instead of scaling on its own.
    explicit Compositor(std::shared_ptr<SharedScaledOverlays> shared)
        : shared_(std::move(shared)) {}

    std::shared_ptr<const WorkBitmap> rebuild(const BlendInputs &in);

  private:
    // Kept while overlay, zoom and base size stay the same, so dragging the
    // other sliders does not scale again.
    const ScaledOverlay &scaledOverlay(const gfx::Picture &overlay, int w2, int h2, int maxW,
                                       int maxH);

    std::shared_ptr<WorkBitmap> composite_;
    ScaledOverlay scaled_;
    std::vector<std::uint32_t> columnMap_;
    std::shared_ptr<SharedScaledOverlays> shared_;
    std::shared_ptr<const ScaledOverlay> sharedScaled_;
};

// The same composite built step by step through three work bitmaps and
// KeyedBlend; slower, kept as the reference the fast path is tested against.
std::shared_ptr<WorkBitmap> rebuildReference(const BlendInputs &in);

} // namespace pellumin::blend

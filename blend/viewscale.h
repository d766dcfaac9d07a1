#pragma once
// Pixels for the large preview: the composite (or the base, their difference, or
// a swipe between the two) scaled to a screen size. Nearest at 100% and above,
// area-averaged below, so a photo does not shimmer when shown small.
#include "rebuild.h"
#include "workbitmap.h"

#include "graphics/picture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pellumin::blend {

enum class ViewMode { Composite, Base, Difference, Swipe };

// Light checkerboard shown under composite pixels of its key colour.
inline constexpr int kCheckerSquare = 8;
inline constexpr std::uint8_t kCheckerLight = 255, kCheckerDark = 204;
constexpr std::uint8_t checkerAt(int X, int Y) {
    return ((X / kCheckerSquare + Y / kCheckerSquare) & 1) ? kCheckerDark : kCheckerLight;
}

// Difference of two channels, scaled so that 64 is full brightness.
constexpr std::uint8_t differenceChannel(std::uint8_t a, std::uint8_t b) {
    // Kept in bytes so that loops over it vectorise 32 lanes wide.
    const auto d = std::uint8_t(a > b ? a - b : b - a);
    const auto times4 = std::uint8_t(d << 2);
    return d >= 64 ? std::uint8_t(255) : times4;
}

// Source pixels [first, last) that screen index X of a picture side `size`
// shown `scaled` pixels long stands for: one (nearest) when enlarged or at
// 100%, a run of whole pixels when reduced; the runs of consecutive X tile the side.
struct Span {
    int first, last;
};
inline Span viewSpan(int X, int scaled, int size) {
    if (scaled >= size) {
        const int s = nearestSource(X, scaled, size);
        return {s, s + 1};
    }
    // The source pixels whose top-left corner lies inside screen pixel X.
    auto edge = [&](std::int64_t i) { return int((i * size + scaled - 1) / scaled); };
    return {edge(X), edge(X + 1)};
}

// What the preview shows. `base` is the base picture on white, the same size as
// the composite.
struct ViewSource {
    const WorkBitmap *composite = nullptr;
    const gfx::Bgr24 *base = nullptr;
};

// The part of the screen picture to render: the whole picture is scaledW x
// scaledH screen pixels; [x, x + w) x [y, y + h) of it is written to `out`
// (0xFFRRGGBB per pixel, `stride` pixels between rows). In Swipe mode, screen
// columns left of `swipeX` show the base, the rest the composite.
struct ViewRequest {
    ViewMode mode = ViewMode::Composite;
    int scaledW = 0, scaledH = 0;
    int swipeX = 0;
    int x = 0, y = 0, w = 0, h = 0;
};

// The small composite view: the whole composite, nearest-neighbour, at w x h.
// Pixels of its key colour come out as 0 (fully transparent) so the window behind
// shows through, as a transparent bitmap would draw; others as 0xFFRRGGBB.
// `out` holds `stride` pixels per row.
void scaleKeyedNearest(const WorkBitmap &composite, int w, int h, std::uint32_t *out,
                       std::ptrdiff_t stride);

// Reusable scratch space, so repainting does not allocate.
class ViewScaler {
  public:
    void render(const ViewSource &src, const ViewRequest &req, std::uint32_t *out,
                std::ptrdiff_t stride);

  private:
    void renderPart(const ViewSource &src, ViewMode mode, const ViewRequest &req, int x0, int x1,
                    std::uint32_t *out, std::ptrdiff_t stride);
    std::vector<std::uint16_t> sums16_;      // per source byte, within a run of rows
    std::vector<std::uint8_t> keys8_;        // key pixels per source column
    std::vector<std::uint32_t> sums_, keys_; // the same over longer runs
    std::vector<std::uint64_t> packedSums_;  // per screen column: b, g, r box sums
    std::vector<std::uint8_t> packedWide_;   // per screen column: the wider span       // the key
                                             // colour repeated along a row
    std::vector<Span> columns_;              // per screen column
    std::vector<std::uint32_t> offsets_;     // byte offset of a nearest source column
};

// Slider position (0..maxPosition) whose overlay offset lies nearest to
// `offset` for a base side of `size` pixels; the lower one on a tie.
int nearestPosition(double offset, int size, int maxPosition = 99);

} // namespace pellumin::blend

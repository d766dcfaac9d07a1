/*
 * Builds the blended composite of a base picture and a zoomed, positioned overlay. geometry()
 * turns the slider inputs into the scaled overlay size, its offset and the inclusive overlap
 * rectangle. rebuild() copies each base row outside the overlap and hands the overlap span to the
 * blend-row kernel. Scaled overlays come from scaleOverlay() and are cached either per Compositor
 * or in a SharedScaledOverlays list behind a mutex. rebuildReference() reaches the same composite
 * through work bitmaps and KeyedBlend.
 */
#include "rebuild.h"

#include "blendrow.h"
#include "keyedblend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pellumin::blend {

int overlayOffset(int position, int size) {
    // qx = size / 100 in double; the product position * qx is taken exactly and
    // rounded to nearest, halves to even. Done in integers so no platform's
    // long double width matters: a 53-bit mantissa times a position below 2^11
    // fits in 64 bits.
    const double q = double(size) / 100.0;
    // Zero or negative positions and non-positive sizes give offset 0, so offsets are never
    // negative and geometry() needs no clamp at the left or top.
    if (position <= 0 || q <= 0.0)
        return 0;
    // From 2048 up the integer product below could pass 64 bits, so the double product is rounded
    // instead; nearbyint in the default rounding mode also takes halves to even.
    if (position >= 2048)
        return int(std::nearbyint(double(position) * q));
    int exp = 0;
    const double frac = std::frexp(q, &exp);               // q = frac * 2^exp
    // frac lies in [0.5, 1), so mant lies in [2^52, 2^53) and holds q's bits without loss.
    const auto mant = std::uint64_t(std::ldexp(frac, 53)); // exact 53-bit integer
    const std::uint64_t prod = mant * std::uint64_t(position);
    const int shift = 53 - exp; // value = prod / 2^shift
    if (shift <= 0)
        return int(prod << -shift);
    if (shift >= 64)
        return 0; // below 2^64 / 2^64: less than a half
    const std::uint64_t whole = prod >> shift;
    const std::uint64_t rem = prod - (whole << shift);
    const std::uint64_t half = std::uint64_t(1) << (shift - 1);
    std::uint64_t n = whole;
    // Example: size 250 gives q = 2.5 = 0.625·2^2, so shift is 51; position 3 gives 7.5·2^51,
    // whole 7 and rem equal to half, and since 7 is odd the result is 8.
    if (rem > half || (rem == half && (n & 1)))
        ++n;
    return int(n);
}

int scaledSize(int size, double zoomFactor) {
    const double v = std::nearbyint(double(size) * zoomFactor);
    if (!(v > 0))
        return 0;
    if (v > 2147483647.0)
        return 2147483647;
    return int(v);
}

namespace {

// Packs a pixel's three bytes into one integer, first byte lowest, so two pixels compare with one
// ==.
inline std::uint32_t load3(const std::uint8_t *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
}
constexpr std::uint32_t kWhite = 0xFFFFFF;

struct Geometry {
    // Base size (W1, H1), natural and scaled overlay size (W2, H2 and w2, h2), overlay offset, and
    // the overlap as inclusive base columns L..R and rows T0..B.
    int W1, H1, W2, H2, w2, h2, x, y, L, R, T0, B;
};

bool geometry(const BlendInputs &in, Geometry &g) {
    if (!in.base || !in.overlay || in.base->empty() || in.overlay->empty())
        return false;
    g.W1 = in.base->width();
    g.H1 = in.base->height();
    g.W2 = in.overlay->width();
    g.H2 = in.overlay->height();
    g.w2 = scaledSize(g.W2, in.zoomFactor);
    g.h2 = scaledSize(g.H2, in.zoomFactor);
    g.x = overlayOffset(in.posX, g.W1);
    g.y = overlayOffset(in.posY, g.H1);
    g.L = g.x;
    g.T0 = g.y;
    // Summed in 64 bits because w2 can be near INT_MAX after the zoom, where x + w2 would overflow
    // an int.
    g.R = int(std::min<std::int64_t>(std::int64_t(g.x) + g.w2 - 1, g.W1 - 1));
    g.B = int(std::min<std::int64_t>(std::int64_t(g.y) + g.h2 - 1, g.H1 - 1));
    // Needs at least two overlapping columns and two rows, the same rule KeyedBlend keeps, so both
    // paths agree on when there is no composite.
    return g.L < g.R && g.T0 < g.B;
}

} // namespace

std::shared_ptr<const WorkBitmap> Compositor::rebuild(const BlendInputs &in) {
    Geometry g;
    if (!geometry(in, g))
        return nullptr;
    const int t = std::clamp(in.transparency, 0, 256);
    const gfx::Bgr24 &base = in.base->onWhite();
    const gfx::Bgr24 &ov = in.overlay->onWhite();

    // The preview may still hold the last composite; reuse the buffer only when
    // nobody else does.
    if (!composite_ || composite_.use_count() > 1)
        composite_ = std::make_shared<WorkBitmap>();
    WorkBitmap &out = *composite_;
    // No fill is needed: the loop below writes every byte of every row, by copy or by blend.
    out.setSizeNoFill(g.W1, g.H1);
    out.setTransparent(true);

    // Key colour of the overlay at natural size, and of the scaled overlay
    // (its bottom-left pixel, white where that pixel was keyed out).
    const std::uint32_t KO = load3(ov.row(g.H2 - 1));
    // nearestSource picks the source pixel that lands at the scaled bottom-left; with W2 = H2 =
    // 100 and w2 = h2 = 50 that is column (1·100)/100 = 1 of row 99, not column 0, where KO is
    // read.
    std::uint32_t K =
        load3(ov.row(nearestSource(g.h2 - 1, g.h2, g.H2)) + 3 * nearestSource(0, g.w2, g.W2));
    if (K == KO)
        K = kWhite;

    // Each overlap row splits into the bytes left of L, copied; cols pixels, blended; and the
    // bytes from R + 1 to the end, copied. R ≤ W1 − 1 keeps rightStart within rowBytes.
    const int cols = g.R - g.L + 1;
    const std::size_t rowBytes = std::size_t(g.W1) * 3;
    const std::size_t leftBytes = std::size_t(g.L) * 3;
    const std::size_t rightStart = std::size_t(g.R + 1) * 3;
    const BlendRowFn blendRow = blendRowKernel();

    // At natural size the overlay rows are used as they are.
    const bool natural = g.w2 == g.W2 && g.h2 == g.H2;
    const ScaledOverlay *scaled =
        natural ? nullptr : &scaledOverlay(*in.overlay, g.w2, g.h2, g.W1, g.H1);

    for (int r = 0; r < g.H1; ++r) {
        const std::uint8_t *src = base.row(r);
        std::uint8_t *dst = out.row(r);
        if (r < g.T0 || r > g.B) {
            std::memcpy(dst, src, rowBytes);
            continue;
        }
        // Overlay column 0 sits at base column L (= x).
        const std::uint8_t *orow = natural ? ov.row(r - g.y) : scaled->row(r - g.y);
        std::memcpy(dst, src, leftBytes);
        blendRow(src + leftBytes, orow, dst + leftBytes, cols, KO, K, unsigned(t));
        std::memcpy(dst + rightStart, src + rightStart, rowBytes - rightStart);
    }
    return composite_;
}

namespace {

void scaleOverlay(const gfx::Picture &overlay, int w2, int h2, int width, int height,
                  ScaledOverlay &s, std::vector<std::uint32_t> &columnMap) {
    const gfx::Bgr24 &ov = overlay.onWhite();
    const int W2 = overlay.width(), H2 = overlay.height();
    s.overlayId = overlay.id();
    s.w2 = w2, s.h2 = h2, s.width = width, s.height = height;
    // The one spare byte at the end keeps the last pixel's 4-byte copy below inside the buffer.
    s.pixels.resize(std::size_t(width) * height * 3 + 1);
    columnMap.resize(std::size_t(width));
    for (int c = 0; c < width; ++c)
        columnMap[c] = std::uint32_t(3 * nearestSource(c, w2, W2));
    std::uint8_t *o = s.pixels.data();
    int lastSource = -1;
    for (int j = 0; j < height; ++j) {
        const int sy = nearestSource(j, h2, H2);
        // With h2 = 2·H2, rows 0 and 1 both map to source row 0, (1·H2)/(4·H2) and (3·H2)/(4·H2),
        // so row 1 copies the row just written; row 0 never copies, since lastSource starts at −1.
        if (sy == lastSource) { // zooming in: the same source row again
            std::memcpy(o, o - std::size_t(width) * 3, std::size_t(width) * 3);
            o += std::size_t(width) * 3;
            continue;
        }
        lastSource = sy;
        const std::uint8_t *srow = ov.row(sy);
        // Word-sized copies; each spills one byte that the next overwrites.
        for (int c = 0; c < width; ++c, o += 3)
            std::memcpy(o, srow + columnMap[c], 4);
    }
}

} // namespace

const ScaledOverlay &Compositor::scaledOverlay(const gfx::Picture &overlay, int w2, int h2,
                                               int maxW, int maxH) {
    const int width = std::min(w2, maxW), height = std::min(h2, maxH);
    if (shared_) {
        // sharedScaled_ keeps the shared entry alive, so the returned reference stays valid even
        // after SharedScaledOverlays evicts it.
        if (!sharedScaled_ || !sharedScaled_->matches(overlay, w2, h2, width, height))
            sharedScaled_ = shared_->get(overlay, w2, h2, width, height);
        return *sharedScaled_;
    }
    if (!scaled_.matches(overlay, w2, h2, width, height))
        scaleOverlay(overlay, w2, h2, width, height, scaled_, columnMap_);
    return scaled_;
}

std::shared_ptr<const ScaledOverlay> SharedScaledOverlays::get(const gfx::Picture &overlay, int w2,
                                                               int h2, int width, int height) {
    // Scaling under the lock: a compositor asking for the same size meanwhile
    // waits for this one instead of scaling it again.
    std::lock_guard lock(mutex_);
    auto found = std::find_if(recent_.begin(), recent_.end(), [&](const auto &s) {
        return s->matches(overlay, w2, h2, width, height);
    });
    std::shared_ptr<const ScaledOverlay> s;
    if (found != recent_.end()) {
        s = *found;
        // Erased here and reinserted at the front below, so the list stays ordered by last use.
        recent_.erase(found);
    } else {
        auto made = std::make_shared<ScaledOverlay>();
        scaleOverlay(overlay, w2, h2, width, height, *made, columnMap_);
        ++scalings_;
        s = std::move(made);
        // Dropping the oldest entry before the insert keeps at most keep_; a compositor still
        // holding it keeps it alive through its shared_ptr.
        if (recent_.size() >= keep_)
            recent_.pop_back();
    }
    recent_.insert(recent_.begin(), s);
    return s;
}

std::size_t SharedScaledOverlays::scalings() const {
    std::lock_guard lock(mutex_);
    return scalings_;
}

std::shared_ptr<WorkBitmap> rebuildReference(const BlendInputs &in) {
    auto render = [](const gfx::Picture *pic, WorkBitmap &bmp) {
        const int w = pic && !pic->empty() ? pic->width() : 0;
        const int h = pic && !pic->empty() ? pic->height() : 0;
        bmp.setSize(w, h);
        if (w == 0 || h == 0)
            return;
        const gfx::Bgr24 &src = pic->onWhite();
        for (int y = 0; y < h; ++y)
            std::memcpy(bmp.row(y), src.row(y), std::size_t(w) * 3);
    };
    auto baseBmp = std::make_shared<WorkBitmap>();
    render(in.base, *baseBmp);
    WorkBitmap overlayBmp;
    render(in.overlay, overlayBmp);
    const int W2 = overlayBmp.width(), H2 = overlayBmp.height();
    const int w2 = scaledSize(W2, in.zoomFactor), h2 = scaledSize(H2, in.zoomFactor);
    WorkBitmap scaled(w2, h2);
    if (W2 > 0 && H2 > 0) {
        const Rgb KO = overlayBmp.keyColor();
        for (int j = 0; j < h2; ++j)
            for (int i = 0; i < w2; ++i) {
                const Rgb c = overlayBmp.pixel(nearestSource(i, w2, W2), nearestSource(j, h2, H2));
                // Pixels matching the key colour are not set and keep whatever WorkBitmap(w2, h2)
                // starts with.
                if (!(c == KO))
                    scaled.setPixel(i, j, c);
            }
    }
    const int x = overlayOffset(in.posX, baseBmp->width());
    const int y = overlayOffset(in.posY, baseBmp->height());
    // KeyedBlend returns false for an overlap under two pixels either way, giving the same null
    // result as rebuild().
    if (!KeyedBlend(*baseBmp, scaled, x, y, in.transparency))
        return nullptr;
    return baseBmp;
}

} // namespace pellumin::blend

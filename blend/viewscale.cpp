#include "viewscale.h"

#include <algorithm>
#include <cmath>

namespace pellumin::blend {

namespace {

inline std::uint32_t load3(const std::uint8_t *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
}
inline std::uint32_t opaque(std::uint32_t bgr) { return 0xFF000000u | bgr; }
inline std::uint32_t grey(std::uint8_t v) { return 0xFF000000u | v * 0x010101u; }
inline std::uint32_t pack(std::uint32_t b, std::uint32_t g, std::uint32_t r) {
    return 0xFF000000u | r << 16 | g << 8 | b;
}
inline std::uint32_t differencePixel(const std::uint8_t *c, const std::uint8_t *b) {
    return pack(differenceChannel(c[0], b[0]), differenceChannel(c[1], b[1]),
                differenceChannel(c[2], b[2]));
}

// Rounded division by a count of pixels. A multiply by a 48-bit reciprocal
// instead of a divide per channel; exact while 256 n^2 < 2^48, which the
// preview's smallest zoom keeps to.
constexpr std::uint32_t kReciprocalLimit = 1u << 20;
struct Divider {
    std::uint32_t n = 1;
    std::uint64_t m = 0;
    void set(std::uint32_t count) {
        n = count;
        m = (std::uint64_t(1) << 48) / n + 1;
    }
    std::uint32_t operator()(std::uint64_t sum) const {
        const std::uint64_t a = sum + n / 2;
        return n < kReciprocalLimit ? std::uint32_t((a * m) >> 48) : std::uint32_t(a / n);
    }
};

} // namespace

void ViewScaler::render(const ViewSource &src, const ViewRequest &req, std::uint32_t *out,
                        std::ptrdiff_t stride) {
    if (!src.composite || src.composite->empty() || req.scaledW <= 0 || req.scaledH <= 0)
        return;
    ViewRequest r = req;
    // Clip to the picture; a request outside it writes nothing.
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min<std::int64_t>(std::int64_t(r.x) + r.w, r.scaledW);
    const int y1 = std::min<std::int64_t>(std::int64_t(r.y) + r.h, r.scaledH);
    if (x0 >= x1 || y0 >= y1)
        return;
    out += std::ptrdiff_t(y0 - r.y) * stride + (x0 - r.x);
    r.x = x0, r.y = y0, r.w = x1 - x0, r.h = y1 - y0;

    ViewMode mode = r.mode;
    const bool haveBase = src.base && src.base->width == src.composite->width() &&
                          src.base->height == src.composite->height();
    if (!haveBase)
        mode = ViewMode::Composite;
    if (mode != ViewMode::Swipe) {
        renderPart(src, mode, r, x0, x1, out, stride);
        return;
    }
    const int split = std::clamp(r.swipeX, x0, x1);
    if (x0 < split)
        renderPart(src, ViewMode::Base, r, x0, split, out, stride);
    if (split < x1)
        renderPart(src, ViewMode::Composite, r, split, x1, out, stride);
}

void ViewScaler::renderPart(const ViewSource &src, ViewMode mode, const ViewRequest &req, int x0,
                            int x1, std::uint32_t *out, std::ptrdiff_t stride) {
    const WorkBitmap &C = *src.composite;
    const int W = C.width(), H = C.height();
    const std::uint32_t key = load3(C.row(H - 1));
    const int n = x1 - x0;
    out += x0 - req.x;
    auto rowOf = [&](int y) {
        return mode == ViewMode::Base ? src.base->row(y) : static_cast<const std::uint8_t *>(C.row(y));
    };

    if (req.scaledW >= W && req.scaledH >= H) {
        // Enlarged or at 100%: every screen pixel is one source pixel.
        offsets_.resize(std::size_t(n));
        for (int i = 0; i < n; ++i)
            offsets_[i] = std::uint32_t(3 * nearestSource(x0 + i, req.scaledW, W));
        for (int Y = req.y; Y < req.y + req.h; ++Y, out += stride) {
            const int sy = nearestSource(Y, req.scaledH, H);
            const std::uint8_t *row = rowOf(sy);
            switch (mode) {
            case ViewMode::Composite:
                for (int i = 0; i < n; ++i) {
                    const std::uint32_t px = load3(row + offsets_[i]);
                    out[i] = px == key ? grey(checkerAt(x0 + i, Y)) : opaque(px);
                }
                break;
            case ViewMode::Base:
                for (int i = 0; i < n; ++i)
                    out[i] = opaque(load3(row + offsets_[i]));
                break;
            default: {
                const std::uint8_t *brow = src.base->row(sy);
                for (int i = 0; i < n; ++i)
                    out[i] = differencePixel(row + offsets_[i], brow + offsets_[i]);
            }
            }
        }
        return;
    }

    // Reduced on at least one side: sum each source row's columns once, then
    // add up the columns of each screen pixel.
    columns_.resize(std::size_t(n));
    int widest = 1, narrowest = 1 << 30;
    for (int i = 0; i < n; ++i) {
        columns_[i] = viewSpan(x0 + i, req.scaledW, W);
        widest = std::max(widest, columns_[i].last - columns_[i].first);
        narrowest = std::min(narrowest, columns_[i].last - columns_[i].first);
    }
    const int cFirst = columns_.front().first;
    const int cCount = columns_.back().last - cFirst;
    sums_.resize(std::size_t(cCount) * 3);
    keys_.resize(std::size_t(cCount));
    // Span widths differ by at most one: one divider per width.
    const bool fewWidths = widest - narrowest <= 1;

    for (int Y = req.y; Y < req.y + req.h; ++Y, out += stride) {
        const Span rows = viewSpan(Y, req.scaledH, H);
        std::fill(sums_.begin(), sums_.end(), 0u);
        std::fill(keys_.begin(), keys_.end(), 0u);
        std::uint32_t *s = sums_.data();
        std::uint32_t *k = keys_.data();
        for (int y = rows.first; y < rows.last; ++y) {
            const std::uint8_t *p = rowOf(y) + std::size_t(cFirst) * 3;
            switch (mode) {
            case ViewMode::Composite:
                for (int c = 0; c < cCount; ++c, p += 3) {
                    s[3 * c] += p[0], s[3 * c + 1] += p[1], s[3 * c + 2] += p[2];
                    k[c] += load3(p) == key;
                }
                break;
            case ViewMode::Base:
                for (int c = 0; c < 3 * cCount; ++c)
                    s[c] += p[c];
                break;
            default: {
                const std::uint8_t *b = src.base->row(y) + std::size_t(cFirst) * 3;
                for (int c = 0; c < 3 * cCount; ++c)
                    s[c] += differenceChannel(p[c], b[c]);
            }
            }
        }
        const std::uint32_t rh = std::uint32_t(rows.last - rows.first);
        Divider narrow, wide, any;
        narrow.set(std::uint32_t(narrowest) * rh);
        wide.set(std::uint32_t(narrowest + 1) * rh);
        const std::uint8_t kb = std::uint8_t(key), kg = std::uint8_t(key >> 8),
                           kr = std::uint8_t(key >> 16);
        for (int i = 0; i < n; ++i) {
            const Span cs = columns_[i];
            std::uint64_t b = 0, g = 0, r = 0, keyed = 0;
            for (int c = cs.first - cFirst; c < cs.last - cFirst; ++c) {
                b += s[3 * c], g += s[3 * c + 1], r += s[3 * c + 2];
                keyed += k[c];
            }
            const int cw = cs.last - cs.first;
            const Divider *d = &any;
            if (fewWidths)
                d = cw == narrowest ? &narrow : &wide;
            else
                any.set(std::uint32_t(cw) * rh);
            if (keyed) {
                // Key pixels are transparent: the checkerboard shows through them.
                const std::uint64_t chk = checkerAt(x0 + i, Y);
                b = b - keyed * kb + keyed * chk;
                g = g - keyed * kg + keyed * chk;
                r = r - keyed * kr + keyed * chk;
            }
            out[i] = pack((*d)(b), (*d)(g), (*d)(r));
        }
    }
}

int nearestPosition(double offset, int size, int maxPosition) {
    int best = 0;
    double bestDistance = std::abs(double(overlayOffset(0, size)) - offset);
    for (int p = 1; p <= maxPosition; ++p) {
        const double d = std::abs(double(overlayOffset(p, size)) - offset);
        if (d < bestDistance)
            best = p, bestDistance = d;
    }
    return best;
}

} // namespace pellumin::blend

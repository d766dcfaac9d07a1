#include "viewscale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace pellumin::blend {

namespace {

inline std::uint32_t load3(const std::uint8_t *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
}
inline std::uint32_t opaque(std::uint32_t bgr) {
    return 0xFF000000u | bgr;
}
inline std::uint32_t grey(std::uint8_t v) {
    return 0xFF000000u | v * 0x010101u;
}
inline std::uint32_t pack(std::uint32_t b, std::uint32_t g, std::uint32_t r) {
    return 0xFF000000u | r << 16 | g << 8 | b;
}
// One pixel at a time, a table is faster than the compare (no branch to mispredict).
constexpr auto kDifferenceOf = [] {
    std::array<std::uint8_t, 256> t{};
    for (int d = 0; d < 256; ++d)
        t[d] = differenceChannel(std::uint8_t(d), 0);
    return t;
}();
inline std::uint32_t differencePixel(const std::uint8_t *c, const std::uint8_t *b) {
    auto one = [](int x, int y) { return std::uint32_t(kDifferenceOf[std::abs(x - y)]); };
    return pack(one(c[0], b[0]), one(c[1], b[1]), one(c[2], b[2]));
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

// The row loops below are plain byte loops for the auto-vectoriser; on x86-64
// they are also built for AVX2 and the wider one is picked at load time.
#if defined(__x86_64__) && defined(__ELF__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define PELLUMIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef PELLUMIN_VECTOR_CLONES
#define PELLUMIN_VECTOR_CLONES
#endif

// Up to four rows at once, so the sums are loaded and stored once per group.
PELLUMIN_VECTOR_CLONES void addRows(const std::uint8_t *const *rows, int count,
                                    std::uint16_t *__restrict s, std::size_t n) {
    const std::uint8_t *__restrict a = rows[0];
    const std::uint8_t *__restrict b = rows[count > 1 ? 1 : 0];
    const std::uint8_t *__restrict c = rows[count > 2 ? 2 : 0];
    const std::uint8_t *__restrict d = rows[count > 3 ? 3 : 0];
    switch (count) {
    case 4:
        for (std::size_t i = 0; i < n; ++i)
            s[i] += std::uint16_t(a[i] + b[i] + c[i] + d[i]);
        break;
    case 3:
        for (std::size_t i = 0; i < n; ++i)
            s[i] += std::uint16_t(a[i] + b[i] + c[i]);
        break;
    case 2:
        for (std::size_t i = 0; i < n; ++i)
            s[i] += std::uint16_t(a[i] + b[i]);
        break;
    default:
        for (std::size_t i = 0; i < n; ++i)
            s[i] += a[i];
    }
}

// The same for the difference of composite and base rows, one or two pairs.
PELLUMIN_VECTOR_CLONES void addDifferenceRows(const std::uint8_t *const *rows,
                                              const std::uint8_t *const *baseRows, int count,
                                              std::uint16_t *__restrict s, std::size_t n) {
    const std::uint8_t *__restrict a = rows[0], *__restrict a2 = baseRows[0];
    if (count == 2) {
        const std::uint8_t *__restrict b = rows[1], *__restrict b2 = baseRows[1];
        for (std::size_t i = 0; i < n; ++i)
            s[i] += std::uint16_t(differenceChannel(a[i], a2[i]) + differenceChannel(b[i], b2[i]));
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        s[i] += differenceChannel(a[i], a2[i]);
}

// Adds 1 for every pixel of the key colour; returns non-zero when there was one.
PELLUMIN_VECTOR_CLONES std::uint8_t countKeyRow(const std::uint8_t *__restrict p, std::uint32_t key,
                                                std::uint8_t *__restrict k, std::size_t pixels) {
    const std::uint8_t kb = std::uint8_t(key), kg = std::uint8_t(key >> 8),
                       kr = std::uint8_t(key >> 16);
    std::uint8_t any = 0;
    for (std::size_t c = 0; c < pixels; ++c) {
        const std::uint8_t hit =
            std::uint8_t((p[3 * c] == kb) & (p[3 * c + 1] == kg) & (p[3 * c + 2] == kr));
        k[c] += hit;
        any |= hit;
    }
    return any;
}

// Rounded averages of boxes of at most 255 pixels from their three 16-bit sums
// (packed b, g, r): a 24-bit reciprocal is exact there and fits 32-bit lanes.
PELLUMIN_VECTOR_CLONES void finishPacked(const std::uint64_t *__restrict sums,
                                         const std::uint8_t *__restrict wide,
                                         std::uint32_t *__restrict out, int n,
                                         std::uint32_t mNarrow, std::uint32_t hNarrow,
                                         std::uint32_t mWide, std::uint32_t hWide) {
    for (int i = 0; i < n; ++i) {
        const std::uint32_t m = wide[i] ? mWide : mNarrow, h = wide[i] ? hWide : hNarrow;
        const std::uint32_t lo = std::uint32_t(sums[i]), hi = std::uint32_t(sums[i] >> 32);
        const std::uint32_t b = ((lo & 0xFFFF) + h) * m >> 24;
        const std::uint32_t g = ((lo >> 16) + h) * m >> 24;
        const std::uint32_t r = ((hi & 0xFFFF) + h) * m >> 24;
        out[i] = 0xFF000000u | r << 16 | g << 8 | b;
    }
}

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
        return mode == ViewMode::Base ? src.base->row(y)
                                      : static_cast<const std::uint8_t *>(C.row(y));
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

    // Reduced on at least one side. The source rows of a screen row are added
    // into per-byte sums (16 bits; past 255 rows they spill into 32-bit ones) and
    // per-column counts of key pixels; then each screen pixel adds up its
    // columns. Plain byte loops, so the compiler vectorises them.
    columns_.resize(std::size_t(n));
    int widest = 1, narrowest = 1 << 30;
    for (int i = 0; i < n; ++i) {
        columns_[i] = viewSpan(x0 + i, req.scaledW, W);
        widest = std::max(widest, columns_[i].last - columns_[i].first);
        narrowest = std::min(narrowest, columns_[i].last - columns_[i].first);
    }
    const int cFirst = columns_.front().first;
    const int cCount = columns_.back().last - cFirst;
    const std::size_t bytes = std::size_t(cCount) * 3;
    // One spare pixel at the end of each, always zero, for the masked extra column.
    sums16_.assign(bytes + 4, 0); // + one more: 64-bit reads of the last pixel
    keys8_.assign(bytes + 3, 0);
    sums_.assign(bytes + 3, 0);
    keys_.assign(bytes + 3, 0);
    // Span widths differ by at most one: one divider per width.
    const bool fewWidths = widest - narrowest <= 1;
    const bool keyed = mode == ViewMode::Composite;
    constexpr int kRun = 255; // rows that 8-bit key counts and 16-bit sums hold

    for (int Y = req.y; Y < req.y + req.h; ++Y, out += stride) {
        const Span rows = viewSpan(Y, req.scaledH, H);
        const bool wide = rows.last - rows.first > kRun;
        std::uint16_t *s16 = sums16_.data();
        std::uint8_t *k8 = keys8_.data();
        std::uint32_t *s32 = sums_.data(), *k32 = keys_.data();
        std::fill_n(sums16_.begin(), bytes, std::uint16_t(0));
        if (keyed)
            std::fill_n(keys8_.begin(), cCount, std::uint8_t(0));
        if (wide) {
            std::fill_n(sums_.begin(), bytes, 0u);
            std::fill_n(keys_.begin(), cCount, 0u);
        }
        int inRun = 0;
        std::uint8_t anyKey = 0;
        for (int y = rows.first; y < rows.last;) {
            // A group of rows that stays within the current run.
            const int count = std::min({4, rows.last - y, kRun - inRun});
            const std::uint8_t *group[4];
            for (int j = 0; j < count; ++j)
                group[j] = rowOf(y + j) + std::size_t(cFirst) * 3;
            if (mode == ViewMode::Difference) {
                const std::uint8_t *baseGroup[4];
                for (int j = 0; j < count; ++j)
                    baseGroup[j] = src.base->row(y + j) + std::size_t(cFirst) * 3;
                for (int j = 0; j < count; j += 2)
                    addDifferenceRows(group + j, baseGroup + j, std::min(2, count - j), s16, bytes);
            } else {
                addRows(group, count, s16, bytes);
            }
            if (keyed)
                for (int j = 0; j < count; ++j)
                    anyKey |= countKeyRow(group[j], key, k8, std::size_t(cCount));
            y += count;
            inRun += count;
            if (wide && (inRun == kRun || y == rows.last)) {
                for (std::size_t i = 0; i < bytes; ++i)
                    s32[i] += s16[i];
                for (int i = 0; i < cCount; ++i)
                    k32[i] += k8[i];
                std::fill_n(sums16_.begin(), bytes, std::uint16_t(0));
                std::fill_n(keys8_.begin(), cCount, std::uint8_t(0));
                inRun = 0;
            }
        }
        const bool countKeys = keyed && anyKey;
        const std::uint32_t rh = std::uint32_t(rows.last - rows.first);
        Divider narrow, wideSpan, any;
        narrow.set(std::uint32_t(narrowest) * rh);
        wideSpan.set(std::uint32_t(narrowest + 1) * rh);
        auto finish = [&](std::uint32_t b, std::uint32_t g, std::uint32_t r, std::uint32_t keyCount,
                          const Divider &d, int i) {
            if (keyCount) {
                // Key pixels are transparent: the checkerboard shows through them.
                const std::uint32_t chk = checkerAt(x0 + i, Y);
                b = b - keyCount * (key & 0xFF) + keyCount * chk;
                g = g - keyCount * (key >> 8 & 0xFF) + keyCount * chk;
                r = r - keyCount * (key >> 16) + keyCount * chk;
            }
            return pack(d(b), d(g), d(r));
        };
        // Span widths are the floor or the ceiling of the ratio: add the narrow
        // width in a loop of fixed length and the one extra column by a mask, so
        // the branch predictor is not thrown by the irregular pattern of widths.
        auto reduce = [&](const auto *sums, const auto *keys) {
            for (int i = 0; i < n; ++i) {
                const Span cs = columns_[i];
                const int c0 = 3 * (cs.first - cFirst);
                const int cw = cs.last - cs.first;
                std::uint32_t b = 0, g = 0, r = 0, keyCount = 0;
                const Divider *d;
                if (fewWidths) {
                    const std::uint32_t extra = std::uint32_t(cw - narrowest);
                    const int ce = c0 + 3 * narrowest; // in the spare tail when not used
                    for (int c = c0; c < ce; c += 3)
                        b += sums[c], g += sums[c + 1], r += sums[c + 2];
                    b += sums[ce] * extra, g += sums[ce + 1] * extra, r += sums[ce + 2] * extra;
                    if (countKeys) {
                        for (int c = c0 / 3; c < ce / 3; ++c)
                            keyCount += keys[c];
                        keyCount += keys[ce / 3] * extra;
                    }
                    d = extra ? &wideSpan : &narrow;
                } else {
                    for (int c = c0; c < c0 + 3 * cw; c += 3)
                        b += sums[c], g += sums[c + 1], r += sums[c + 2];
                    if (countKeys)
                        for (int c = c0 / 3; c < c0 / 3 + cw; ++c)
                            keyCount += keys[c];
                    any.set(std::uint32_t(cw) * rh);
                    d = &any;
                }
                out[i] = finish(b, g, r, keyCount, *d, i);
            }
        };
        // Small boxes (the usual case): the three 16-bit sums of a column sit
        // side by side, so one 64-bit add sums all three without carries.
        const bool packed = !wide && fewWidths && rh * std::uint32_t(narrowest + 1) <= 255;
        if (packed) {
            packedSums_.resize(std::size_t(n));
            packedWide_.resize(std::size_t(n));
            const std::uint64_t extraMask[2] = {0, ~std::uint64_t(0)};
            for (int i = 0; i < n; ++i) {
                const Span cs = columns_[i];
                const int c0 = 3 * (cs.first - cFirst);
                const int extra = cs.last - cs.first - narrowest;
                const int ce = c0 + 3 * narrowest;
                std::uint64_t acc = 0, word;
                for (int c = c0; c < ce; c += 3) {
                    std::memcpy(&word, s16 + c, 8);
                    acc += word;
                }
                std::memcpy(&word, s16 + ce, 8);
                acc += word & extraMask[extra];
                if (countKeys) {
                    std::uint32_t keyCount = 0;
                    for (int c = c0 / 3; c < ce / 3; ++c)
                        keyCount += k8[c];
                    keyCount += k8[ce / 3] & std::uint32_t(extraMask[extra]);
                    if (keyCount) {
                        // Key pixels are transparent: the checkerboard shows through.
                        const std::uint64_t chk = checkerAt(x0 + i, Y) * 0x000100010001ull;
                        acc = (acc & 0xFFFFFFFFFFFFull) - keyCount * std::uint64_t(key & 0xFF) -
                              (keyCount * std::uint64_t(key >> 8 & 0xFF) << 16) -
                              (keyCount * std::uint64_t(key >> 16) << 32) + keyCount * chk;
                    }
                }
                packedSums_[i] = acc;
                packedWide_[i] = std::uint8_t(extra);
            }
            const std::uint32_t nn = std::uint32_t(narrowest) * rh, nw = nn + rh;
            finishPacked(packedSums_.data(), packedWide_.data(), out, n,
                         (std::uint32_t(1) << 24) / nn + 1, nn / 2,
                         (std::uint32_t(1) << 24) / nw + 1, nw / 2);
            continue;
        }
        if (wide)
            reduce(s32, k32);
        else
            reduce(s16, k8);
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

void scaleKeyedNearest(const WorkBitmap &composite, int w, int h, std::uint32_t *out,
                       std::ptrdiff_t stride) {
    if (composite.empty() || w <= 0 || h <= 0)
        return;
    const Rgb key = composite.keyColor();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t *row = composite.row(nearestSource(y, h, composite.height()));
        std::uint32_t *line = out + stride * y;
        for (int x = 0; x < w; ++x) {
            const std::uint8_t *p = row + 3 * nearestSource(x, w, composite.width());
            const bool isKey = p[0] == key.b && p[1] == key.g && p[2] == key.r;
            line[x] =
                isKey ? 0u
                      : 0xFF000000u | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
        }
    }
}

} // namespace pellumin::blend

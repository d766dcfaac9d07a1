/*
 * Blends one row with the scalar loop and picks, on the first call to blendRowKernel, which row
 * kernel callers get. The choice comes from the PELLUMIN_FORCE_SCALAR variable and the processor's
 * SSSE3 support. The choice is then fixed, but forceScalarBlend can switch every later call back
 * to the scalar loop at any time.
 */
#include "blendrow.h"

#include <atomic>
#include <cstdlib>

namespace pellumin::blend {

void blendRowScalar(const std::uint8_t *p, const std::uint8_t *s, std::uint8_t *d, int n,
                    std::uint32_t ko, std::uint32_t k, unsigned t) {
    // The two weights always add up to 256, so the shift by 8 divides by their sum; with p = 200,
    // s = 100 and t = 64 the byte is (64 * 200 + 192 * 100) >> 8 = 32000 >> 8 = 125.
    const unsigned ow = 256u - t;
    for (int i = 0; i < n; ++i, p += 3, s += 3, d += 3) {
        std::uint32_t c =
            std::uint32_t(s[0]) | std::uint32_t(s[1]) << 8 | std::uint32_t(s[2]) << 16;
        // The ko test comes before the k test, so when k is white a pixel of colour ko also leaves
        // the base unchanged.
        if (c == ko)
            c = 0xFFFFFF;
        if (c == k) {
            d[0] = p[0], d[1] = p[1], d[2] = p[2];
            continue;
        }
        d[0] = std::uint8_t((t * p[0] + ow * (c & 0xFF)) >> 8);
        d[1] = std::uint8_t((t * p[1] + ow * ((c >> 8) & 0xFF)) >> 8);
        d[2] = std::uint8_t((t * p[2] + ow * (c >> 16)) >> 8);
    }
}

namespace {
std::atomic<bool> forced{false};

BlendRowFn detect() {
    if (const char *e = std::getenv("PELLUMIN_FORCE_SCALAR"); e && *e == '1')
        return &blendRowScalar;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3"))
        return &blendRowSsse3;
#endif
    return &blendRowScalar;
}
} // namespace

BlendRowFn blendRowKernel() {
    // The static is set up only once, on the first call; the forced flag is read on every call, so
    // forceScalarBlend affects the next kernel fetched.
    static const BlendRowFn best = detect();
    return forced.load(std::memory_order_relaxed) ? &blendRowScalar : best;
}

void forceScalarBlend(bool force) {
    forced.store(force, std::memory_order_relaxed);
}

} // namespace pellumin::blend

// One rebuild of the composite for a 4000 x 3000 base and overlay, against the
// floor any rebuild must pay: moving base, overlay and composite once; and one
// update of a 1280 x 960 preview of that composite, which follows every rebuild.
#include "rebuild.h"
#include "viewscale.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

using namespace pellumin;

namespace {

constexpr int kW = 4000, kH = 3000;

gfx::Picture photoLike(int seed) {
    std::vector<std::uint8_t> px(std::size_t(kW) * kH * 4);
    std::mt19937 rng(seed);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            std::uint8_t *p = &px[(std::size_t(y) * kW + x) * 4];
            p[0] = std::uint8_t(x / 16 + seed), p[1] = std::uint8_t(y / 12),
            p[2] = std::uint8_t(rng());
            p[3] = 255;
        }
    // Some white, as overlays usually have.
    for (int y = 0; y < kH; y += 3)
        std::memset(&px[std::size_t(y) * kW * 4], 0xFF, std::size_t(kW) * 4 / 3);
    return gfx::Picture(gfx::PictureKind::Png, gfx::AlphaRule::Opaque, kW, kH, std::move(px));
}

const gfx::Picture &base() {
    static const gfx::Picture p = [] {
        auto q = photoLike(1);
        q.onWhite();
        return q;
    }();
    return p;
}
const gfx::Picture &overlay() {
    static const gfx::Picture p = [] {
        auto q = photoLike(2);
        q.onWhite();
        return q;
    }();
    return p;
}

void BM_Rebuild(benchmark::State &state) {
    // One compositor for the whole run, as in the window: a drag reuses its buffers.
    static blend::Compositor compositor;
    const int zoom = int(state.range(0));
    int t = 0;
    compositor.rebuild({&base(), &overlay(), zoom / 125.0, t, 0, 0}); // warm
    for (auto _ : state) {
        // A slider drag: the transparency moves on every step.
        auto out = compositor.rebuild({&base(), &overlay(), zoom / 125.0, t, 0, 0});
        benchmark::DoNotOptimize(out.get());
        t = (t + 1) % 251;
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kW) * kH * 3 * 3);
}
BENCHMARK(BM_Rebuild)->Arg(125)->Arg(150)->Unit(benchmark::kMillisecond)->UseRealTime();

// Dragging the zoom slider: the overlay is scaled anew on every step.
void BM_RebuildZoomDrag(benchmark::State &state) {
    static blend::Compositor compositor;
    int zoom = 150;
    for (auto _ : state) {
        auto out = compositor.rebuild({&base(), &overlay(), zoom / 125.0, 125, 0, 0});
        benchmark::DoNotOptimize(out.get());
        zoom = zoom == 150 ? 151 : 150;
    }
}
BENCHMARK(BM_RebuildZoomDrag)->Unit(benchmark::kMillisecond)->UseRealTime();

// One repaint of a 1280 x 960 preview after a rebuild: the whole composite
// fitted (area-averaged, every source pixel read) or at actual pixels.
void BM_PreviewUpdate(benchmark::State &state) {
    static blend::Compositor compositor;
    const auto mode = blend::ViewMode(state.range(0));
    const bool fitted = state.range(1) != 0;
    auto composite = compositor.rebuild({&base(), &overlay(), 1.0, 125, 0, 0});
    constexpr int kViewW = 1280, kViewH = 960;
    std::vector<std::uint32_t> screen(std::size_t(kViewW) * kViewH);
    blend::ViewScaler scaler;
    blend::ViewRequest req;
    req.mode = mode;
    req.scaledW = fitted ? kViewW : kW;
    req.scaledH = fitted ? kViewH : kH;
    req.swipeX = kViewW / 2;
    req.x = fitted ? 0 : (kW - kViewW) / 2;
    req.y = fitted ? 0 : (kH - kViewH) / 2;
    req.w = kViewW, req.h = kViewH;
    for (auto _ : state) {
        scaler.render({composite.get(), &base().onWhite()}, req, screen.data(), kViewW);
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PreviewUpdate)
    ->ArgNames({"mode", "fitted"})
    ->Args({int(blend::ViewMode::Composite), 1})
    ->Args({int(blend::ViewMode::Difference), 1})
    ->Args({int(blend::ViewMode::Swipe), 1})
    ->Args({int(blend::ViewMode::Composite), 0})
    ->Args({int(blend::ViewMode::Difference), 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: one memcpy of the bytes a rebuild must at least move, base +
// overlay + composite (3 x 36 MB).
void BM_MemcpyFloor(benchmark::State &state) {
    const std::size_t n = std::size_t(kW) * kH * 3 * 3;
    std::vector<std::uint8_t> from(n, 1), to(n, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(n));
}
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

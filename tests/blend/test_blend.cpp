/*
 * Checks the keyed blend and the preview compositor. KeyedBlend is tested for its per-channel
 * formula, its key-colour rule, the two-by-two minimum overlap, its bit-depth check and row order;
 * overlayOffset and scaledSize for rounding; and Compositor::rebuild against rebuildReference on
 * fixed, random, reused and multithreaded inputs. The helpers build one-colour WorkBitmaps and
 * gfx::Pictures from colour and alpha functions.
 */
#include "blendrow.h"
#include "keyedblend.h"
#include "rebuild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

using namespace pellumin;
using blend::Rgb;
using blend::WorkBitmap;

namespace pellumin::blend {
struct WorkBitmapDepth {
    // Writes the depth field directly, so a bitmap can report 32 bits while its pixels stay as
    // they are.
    static void set(WorkBitmap &b, int bitsPerPixel) { b.bitsPerPixel_ = bitsPerPixel; }
};
} // namespace pellumin::blend

namespace {

WorkBitmap filled(int w, int h, Rgb c, bool bottomUp = false) {
    WorkBitmap b(w, h, bottomUp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.setPixel(x, y, c);
    return b;
}

// A picture from an RGB function, opaque unless a rule says otherwise.
gfx::Picture makePicture(
    int w, int h, const std::function<Rgb(int, int)> &colourAt,
    gfx::AlphaRule rule = gfx::AlphaRule::Opaque,
    const std::function<int(int, int)> &alphaAt = [](int, int) { return 255; }) {
    // Four bytes per pixel, rows from the top, in blue, green, red, alpha order.
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = colourAt(x, y);
            std::uint8_t *p = &px[(std::size_t(y) * w + x) * 4];
            p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = std::uint8_t(alphaAt(x, y));
        }
    return gfx::Picture(gfx::PictureKind::Png, rule, w, h, std::move(px));
}

gfx::Picture solid(int w, int h, Rgb c) {
    return makePicture(w, h, [c](int, int) { return c; });
}

} // namespace

TEST(KeyedBlend, ChannelValuesFollowTheTable) {
    struct Case {
        int t;
        std::uint8_t base, overlay, expected;
    } cases[] = {
        {250, 255, 0, 249}, {250, 0, 255, 5}, {125, 100, 101, 100}, {125, 101, 100, 100},
        {0, 17, 200, 200},  {0, 200, 17, 17}, {125, 255, 0, 124},   {125, 0, 254, 129},
    };
    // Each case is checked against the table and against o + floor(t (p - o) / 256). For t=250,
    // p=255, o=0: 63750 / 256 is 249.02, so 249. For t=125, p=0, o=254: d is -254, rounding toward
    // minus infinity gives -125, so 129.
    for (const Case &c : cases) {
        WorkBitmap base = filled(4, 4, {c.base, c.base, c.base});
        WorkBitmap ov = filled(4, 4, {c.overlay, c.overlay, c.overlay});
        // Switches the key off; otherwise this one-colour overlay would match its own bottom-left
        // key everywhere and nothing would blend.
        ov.setTransparent(false);
        ASSERT_TRUE(blend::KeyedBlend(base, ov, 0, 0, c.t));
        EXPECT_EQ(base.pixel(1, 1).g, c.expected)
            << "t=" << c.t << " p=" << int(c.base) << " o=" << int(c.overlay);
        // o + floor(t (p - o) / 256)
        const int d = int(c.base) - int(c.overlay);
        // Integer division truncates toward zero, so negative products are rounded down by hand.
        const int floorDiv = (c.t * d) >= 0 ? (c.t * d) / 256 : -((-c.t * d + 255) / 256);
        EXPECT_EQ(int(c.expected), int(c.overlay) + floorDiv);
    }
}

TEST(KeyedBlend, KeyColouredOverlayPixelsLeaveTheBaseAlone) {
    WorkBitmap base = filled(5, 5, {10, 20, 30});
    WorkBitmap ov = filled(3, 3, {200, 100, 50});
    ov.setPixel(0, 2, {1, 2, 3}); // bottom-left: the key
    ov.setPixel(2, 0, {1, 2, 3});
    ov.setPixel(1, 1, {1, 2, 4}); // one channel off: blended
    // With t=0 the result is the overlay pixel itself; placed at (1,1), overlay (0,2) lands on
    // base (1,3), (2,0) on (3,1) and (1,1) on (2,2).
    ASSERT_TRUE(blend::KeyedBlend(base, ov, 1, 1, 0));
    EXPECT_EQ(base.pixel(1, 3), (Rgb{10, 20, 30}));
    EXPECT_EQ(base.pixel(3, 1), (Rgb{10, 20, 30}));
    EXPECT_EQ(base.pixel(2, 2), (Rgb{1, 2, 4}));
    EXPECT_EQ(base.pixel(1, 1), (Rgb{200, 100, 50}));
    EXPECT_EQ(base.pixel(0, 0), (Rgb{10, 20, 30})); // outside the overlay
    EXPECT_EQ(base.pixel(4, 4), (Rgb{10, 20, 30}));
}

TEST(KeyedBlend, OverlapMustBeAtLeastTwoByTwo) {
    struct Case {
        int baseW, baseH, ovW, ovH, x, y;
        bool blends;
    } cases[] = {
        {10, 10, 5, 5, 0, 0, true},   {10, 10, 5, 5, 8, 0, true},  {10, 10, 5, 5, 9, 0, false},
        {10, 10, 5, 5, 0, 9, false},  {10, 10, 1, 5, 0, 0, false}, {10, 10, 5, 1, 0, 0, false},
        {10, 10, 5, 5, 10, 0, false}, {0, 0, 5, 5, 0, 0, false},   {10, 10, 0, 0, 0, 0, false},
    };
    // A 5-pixel overlay at x=8 on a 10-pixel base overlaps columns 8 and 9 and blends; at x=9 only
    // column 9 remains and nothing changes.
    for (const Case &c : cases) {
        WorkBitmap base = filled(c.baseW, c.baseH, {9, 9, 9});
        WorkBitmap ov = filled(c.ovW, c.ovH, {0, 0, 0});
        ov.setTransparent(false);
        const WorkBitmap before = base;
        EXPECT_EQ(blend::KeyedBlend(base, ov, c.x, c.y, 0), c.blends)
            << c.baseW << "x" << c.baseH << " overlay " << c.ovW << "x" << c.ovH << " at " << c.x
            << "," << c.y;
        // Failing cases must leave the base untouched; the empty base has no pixel to check.
        if (!c.blends && c.baseW > 0) {
            EXPECT_EQ(base.pixel(c.baseW - 1, c.baseH - 1), before.pixel(c.baseW - 1, c.baseH - 1));
        }
    }
}

TEST(KeyedBlend, RejectsBitmapsThatAreNot24Bit) {
    WorkBitmap base(4, 4), ov(4, 4);
    blend::WorkBitmapDepth::set(ov, 32);
    try {
        blend::KeyedBlend(base, ov, 0, 0, 125);
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Bitmaps must be 24 bit");
    }
}

TEST(KeyedBlend, BottomUpRowsGiveTheSamePixels) {
    std::mt19937 rng(7);
    auto randomFill = [&](WorkBitmap &b) {
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x)
                b.setPixel(x, y, {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())});
    };
    WorkBitmap a(13, 11), ov(7, 9);
    randomFill(a);
    randomFill(ov);
    // The same pixels stored bottom-up are copied through setPixel, so coordinates match, and both
    // blends must agree pixel for pixel.
    WorkBitmap b(13, 11, true), ovB(7, 9, true);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 13; ++x)
            b.setPixel(x, y, a.pixel(x, y));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 7; ++x)
            ovB.setPixel(x, y, ov.pixel(x, y));
    ASSERT_TRUE(blend::KeyedBlend(a, ov, 3, 4, 77));
    ASSERT_TRUE(blend::KeyedBlend(b, ovB, 3, 4, 77));
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 13; ++x)
            ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
}

TEST(Offsets, RoundTheExactProductHalvesToEven) {
    struct Case {
        int position, size, expected;
    } cases[] = {
        {50, 177, 89}, // 50 * 1.77 lies a hair above 88.5 in double precision
        {1, 150, 2},   {3, 150, 4}, {5, 150, 8}, {99, 100, 99}, {99, 50, 50},
        {0, 177, 0},   {1, 50, 0},  {3, 50, 2},  {99, 1, 1},
    };
    // Positions become pixels by rounding position * size / 100 half to even, e.g. 3 of 150 is 4.5
    // and gives 4, 5 of 150 is 7.5 and gives 8, and 1 of 50 is 0.5 and gives 0.
    for (const Case &c : cases)
        EXPECT_EQ(blend::overlayOffset(c.position, c.size), c.expected)
            << c.position << " of " << c.size;
}

TEST(Offsets, AgreeWithWideArithmeticEverywhere) {
    // A double has 53 significand bits and a pos below 100 needs 7 more, so a 64-bit significand
    // holds the product exactly; nearbyintl then rounds it under the default half-to-even mode.
    if (std::numeric_limits<long double>::digits < 64)
        GTEST_SKIP() << "no 64-bit long double to compare with";
    for (int size = 1; size <= 4000; ++size)
        for (int pos = 0; pos < 100; ++pos) {
            const long double exact = (long double)pos * (long double)(double(size) / 100.0);
            const long double r = std::nearbyintl(exact); // half to even
            ASSERT_EQ(blend::overlayOffset(pos, size), int(r)) << pos << " of " << size;
        }
}

TEST(Zoom, ScaledSizes) {
    // scaledSize rounds to the nearest pixel: 177 * 2 / 125 is 2.832 and gives 3, and 177 / 125 is
    // 1.416 and gives 1.
    EXPECT_EQ(blend::scaledSize(177, 1 / 125.0), 1);
    EXPECT_EQ(blend::scaledSize(177, 2 / 125.0), 3);
    EXPECT_EQ(blend::scaledSize(177, 250 / 125.0), 354);
    EXPECT_EQ(blend::scaledSize(177, 0.0), 0);
    EXPECT_EQ(blend::scaledSize(177, 1.0), 177);
}

TEST(Rebuild, EmptiesThePreviewWithoutUsableOverlap) {
    const gfx::Picture p177 = solid(177, 177, {1, 2, 3});
    const gfx::Picture p100 = solid(100, 100, {1, 2, 3});
    const gfx::Picture p50 = solid(50, 50, {1, 2, 3});
    const gfx::Picture none;
    struct Case {
        const gfx::Picture *base, *overlay;
        double zoom;
        int x;
        bool composite;
    } cases[] = {
        {&p100, &p177, 1.0, 99, false},      // one column of overlap
        {&p50, &p177, 1.0, 99, false},       // x = 50: off the base
        {&p177, &p177, 1 / 125.0, 0, false}, // scaled to 1 pixel
        {&p177, &p177, 2 / 125.0, 0, true},  // 3 pixels
        {&none, &p177, 1.0, 0, false},       {&p177, &none, 1.0, 0, false},
        {&p177, &p177, 0.0, 0, false}, // before the first build
        {&p100, &p177, 1.0, 98, true},
    };
    blend::Compositor compositor;
    for (const Case &c : cases) {
        // Fields are base, overlay, zoom, t, x, y. The x position goes through overlayOffset, so
        // 99 on a 100-pixel base leaves one column of overlap and 98 leaves two; the compositor
        // and the reference must agree on when no preview is made.
        blend::BlendInputs in{c.base, c.overlay, c.zoom, 125, c.x, 0};
        EXPECT_EQ(compositor.rebuild(in) != nullptr, c.composite) << "x=" << c.x;
        EXPECT_EQ(blend::rebuildReference(in) != nullptr, c.composite) << "x=" << c.x;
    }
}

TEST(Rebuild, WhiteOverlayPixelsNeverChangeTheBaseAtZoom125) {
    const gfx::Picture base = makePicture(40, 30, [](int x, int y) {
        return Rgb{std::uint8_t(x * 6), std::uint8_t(y * 8), 90};
    });
    // White bottom-left, so white is the key; a red square in the middle.
    const gfx::Picture overlay = makePicture(40, 30, [](int x, int y) {
        return (x > 10 && x < 20 && y > 10 && y < 20) ? Rgb{255, 0, 0} : Rgb{255, 255, 255};
    });
    blend::Compositor compositor;
    // White is the overlay's bottom-left, so it is the key and the base stays as is outside the
    // red square for every t. Inside it at y=15 the base green is 120 and the overlay green 0, so
    // the green becomes floor(t * 120 / 256).
    for (int t : {0, 60, 125, 250}) {
        auto out = compositor.rebuild({&base, &overlay, 1.0, t, 0, 0});
        ASSERT_TRUE(out);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const Rgb b{std::uint8_t(x * 6), std::uint8_t(y * 8), 90};
                if (x > 10 && x < 20 && y > 10 && y < 20)
                    continue;
                ASSERT_EQ(out->pixel(x, y), b) << "t=" << t << " at " << x << "," << y;
            }
        const Rgb mid = out->pixel(15, 15);
        EXPECT_EQ(mid.g, std::uint8_t((t * 120) >> 8)) << t;
    }
}

TEST(Rebuild, SampleStartUpBlendsEveryChannel) {
    const gfx::Picture base = makePicture(177, 177, [](int x, int y) {
        return Rgb{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y)};
    });
    const gfx::Picture overlay = makePicture(177, 177, [](int x, int y) {
        if (x == 0 && y == 176)
            return Rgb{0, 0, 1}; // a key colour nothing else has
        return Rgb{std::uint8_t(255 - x), std::uint8_t(y / 2), 7};
    });
    auto out = blend::Compositor().rebuild({&base, &overlay, 1.0, 125, 0, 0});
    ASSERT_TRUE(out);
    // The table test's formula with the overlay as o and the base as p, applied to all three
    // channels.
    auto mix = [](int p, int o) { return o + int(std::floor(125.0 * (p - o) / 256.0)); };
    for (int y = 0; y < 177; ++y)
        for (int x = 0; x < 177; ++x) {
            const Rgb got = out->pixel(x, y);
            if (x == 0 && y == 176) {
                // keyed out: white after scaling, and white is the scaled key
                EXPECT_EQ(got, (Rgb{0, 176, 176}));
                continue;
            }
            ASSERT_EQ(int(got.r), mix(x, 255 - x)) << x << "," << y;
            ASSERT_EQ(int(got.g), mix(y, y / 2));
            ASSERT_EQ(int(got.b), mix(x ^ y, 7));
        }
}

TEST(Rebuild, BmpBaseKeyColourEntersAsWhite) {
    // A bitmap picture's key colour (its bottom-left, black here) lands white.
    auto black = [](int x, int y) { return (x + y) % 3 == 0; };
    const gfx::Picture base = makePicture(
        30, 20,
        [&](int x, int y) {
            return black(x, y) ? Rgb{0, 0, 0} : Rgb{50, 60, 70};
        },
        gfx::AlphaRule::Mask, [&](int x, int y) { return black(x, y) ? 0 : 255; });
    const gfx::Picture overlay = solid(10, 10, {0, 0, 0}); // all key: nothing blended
    auto out = blend::Compositor().rebuild({&base, &overlay, 1.0, 125, 50, 50});
    ASSERT_TRUE(out);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(out->pixel(x, y), (black(x, y) ? Rgb{255, 255, 255} : Rgb{50, 60, 70}));
}

TEST(Rebuild, FastPathMatchesTheStepByStepReference) {
    std::mt19937 rng(20261215);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    // Few colours, so key colours and white occur often.
    const Rgb palette[] = {{255, 255, 255}, {0, 0, 0}, {10, 200, 30}, {200, 10, 30}, {1, 2, 3}};
    auto randomPicture = [&](int w, int h, bool withAlpha) {
        const int pick = rnd(5);
        return makePicture(
            w, h,
            [&](int, int) {
                // Two calls in three pick a palette colour, the rest a random colour.
                return rnd(3) ? palette[rnd(5)]
                              : Rgb{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())};
            },
            withAlpha ? gfx::AlphaRule::Blend255 : gfx::AlphaRule::Opaque,
            [&, pick](int x, int) { return withAlpha ? (x * 37 + pick) % 256 : 255; });
    };
    blend::Compositor compositor;
    for (int round = 0; round < 600; ++round) {
        // Every other round through the scalar kernel, so both paths meet the reference.
        blend::forceScalarBlend(round % 2 == 1);
        const gfx::Picture base = randomPicture(2 + rnd(60), 2 + rnd(60), rnd(2));
        const gfx::Picture overlay = randomPicture(1 + rnd(60), 1 + rnd(60), rnd(2));
        // Zoom runs from 1/125 to 2, t from 0 to 250, and positions from 0 to 99.
        const blend::BlendInputs in{&base,    &overlay, (1 + rnd(250)) / 125.0,
                                    rnd(251), rnd(100), rnd(100)};
        const auto fast = compositor.rebuild(in);
        const auto ref = blend::rebuildReference(in);
        // Both must agree on whether a preview exists before pixels are compared.
        ASSERT_EQ(fast != nullptr, ref != nullptr) << "round " << round;
        if (!fast)
            continue;
        for (int y = 0; y < base.height(); ++y)
            for (int x = 0; x < base.width(); ++x)
                ASSERT_EQ(fast->pixel(x, y), ref->pixel(x, y))
                    << "round " << round << " at " << x << "," << y;
    }
    // Restores the default so later tests do not run with the scalar kernel forced.
    blend::forceScalarBlend(false);
}

TEST(Rebuild, ReusedScalingFollowsEveryChangeOfZoomOverlayAndBase) {
    std::mt19937 rng(99);
    auto noise = [&](int w, int h) {
        return makePicture(w, h, [&](int x, int y) {
            return (x + y) % 7 == 0 ? Rgb{255, 255, 255}
                                    : Rgb{std::uint8_t(rng()), std::uint8_t(rng()), 7};
        });
    };
    const gfx::Picture baseA = noise(50, 40), baseB = noise(30, 60);
    const gfx::Picture ovA = noise(45, 35), ovB = noise(45, 35);
    struct Step {
        const gfx::Picture *base, *overlay;
        int zoom, t, x, y;
    } steps[] = {
        {&baseA, &ovA, 150, 125, 0, 0}, {&baseA, &ovA, 150, 10, 20, 5}, // same scaling
        {&baseA, &ovA, 151, 10, 20, 5}, {&baseA, &ovB, 151, 10, 20, 5}, // zoom, overlay
        {&baseB, &ovB, 151, 10, 20, 5}, {&baseB, &ovB, 100, 200, 0, 0}, // base size
        {&baseB, &ovB, 125, 200, 3, 3}, {&baseB, &ovB, 250, 0, 50, 50},
        {&baseA, &ovA, 150, 125, 0, 0},
    };
    blend::Compositor compositor;
    // One compositor runs all steps, so a scaling kept from an earlier step that no longer fits
    // would show up as a mismatch with the reference; the last step returns to the first inputs.
    for (const Step &s : steps) {
        const blend::BlendInputs in{s.base, s.overlay, s.zoom / 125.0, s.t, s.x, s.y};
        const auto fast = compositor.rebuild(in);
        const auto ref = blend::rebuildReference(in);
        ASSERT_EQ(fast != nullptr, ref != nullptr);
        if (!fast)
            continue;
        for (int y = 0; y < s.base->height(); ++y)
            for (int x = 0; x < s.base->width(); ++x)
                ASSERT_EQ(fast->pixel(x, y), ref->pixel(x, y)) << "zoom " << s.zoom;
    }
}

TEST(Rebuild, HeldCompositeIsNotOverwrittenByTheNextBuild) {
    const gfx::Picture base = solid(20, 20, {100, 100, 100});
    const gfx::Picture overlay2 = makePicture(20, 20, [](int x, int y) {
        return x == 0 && y == 19 ? Rgb{1, 1, 1} : Rgb{200, 200, 200};
    });
    blend::Compositor compositor;
    // Each rebuild gives its own composite held by a shared pointer, so the first keeps its pixels
    // after a rebuild with a different t.
    auto first = compositor.rebuild({&base, &overlay2, 1.0, 0, 0, 0});
    const Rgb before = first->pixel(5, 5);
    auto second = compositor.rebuild({&base, &overlay2, 1.0, 250, 0, 0});
    EXPECT_EQ(first->pixel(5, 5), before);
    EXPECT_NE(first.get(), second.get());
}

TEST(Rebuild, CompositorsInParallelScaleEachSizeOnce) {
    std::mt19937 rng(7);
    auto noise = [&](int w, int h) {
        return makePicture(w, h, [&](int x, int y) {
            return (x * y) % 5 == 0 ? Rgb{255, 255, 255}
                                    : Rgb{std::uint8_t(rng()), 40, std::uint8_t(rng())};
        });
    };
    const gfx::Picture overlay = noise(45, 35); // 90 x 70 at zoom 250
    // The first three hold the whole scaled overlay; the last clips it.
    const gfx::Picture bases[] = {noise(100, 80), noise(95, 71), noise(140, 90), noise(50, 40)};
    // All four threads share one cache of scaled overlays while each has its own Compositor; t
    // differs per thread (0, 30, 60, 90) and the round is used as the x position.
    auto shared = std::make_shared<blend::SharedScaledOverlays>();
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            blend::Compositor compositor(shared);
            for (int round = 0; round < 8; ++round)
                for (const gfx::Picture &base : bases) {
                    const blend::BlendInputs in{&base, &overlay, 250 / 125.0, 30 * t, round, 3};
                    const auto fast = compositor.rebuild(in);
                    const auto ref = blend::rebuildReference(in);
                    if ((fast == nullptr) != (ref == nullptr)) {
                        ++mismatches;
                        continue;
                    }
                    // The fast && test skips the scan when both results are null.
                    for (int y = 0; fast && y < base.height(); ++y)
                        for (int x = 0; x < base.width(); ++x)
                            mismatches += !(fast->pixel(x, y) == ref->pixel(x, y));
                }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Across every thread, round and base the shared cache must have scaled the overlay only
    // twice.
    EXPECT_EQ(shared->scalings(), 2u);
}

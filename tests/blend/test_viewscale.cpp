/*
 * Checks the view scaler and its helpers against a plain per-pixel reference. randomPair builds a
 * seeded composite and base of equal size. referencePixel works out one screen pixel by averaging
 * the source pixels behind it. renderAll asks a fresh ViewScaler to paint a whole view into a
 * packed buffer whose row stride is the view width. The tests compare whole views in every mode
 * and at many scales, partial repaints against whole views, the checkerboard under key-coloured
 * pixels, the difference mapping, span tiling, the slider round trip and the small nearest-pixel
 * keyed view.
 */
#include "rebuild.h"
#include "viewscale.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace pellumin;
using blend::Rgb;
using blend::ViewMode;
using blend::WorkBitmap;

namespace {

// The composite and base must have the same size, because referencePixel and the scaler read both
// at the same x, y. The base is stored as 24-bit BGR rows reached through row(y).
struct Fixture {
    WorkBitmap composite;
    gfx::Bgr24 base;
};

// Random composite and base; about a fifth of the composite has its key colour
// (the bottom-left pixel's).
Fixture randomPair(int w, int h, unsigned seed, bool bottomUp = false) {
    // A fixed seed gives each size the same picture on every run, so a failure can be reproduced.
    std::mt19937 rng(seed);
    Fixture f;
    f.composite.setSize(w, h, bottomUp);
    // The key is drawn before any pixel, so about one pixel in five gets exactly this colour.
    const Rgb key{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.composite.setPixel(x, y,
                                 rng() % 5 == 0 ? key
                                                : Rgb{std::uint8_t(rng()), std::uint8_t(rng()),
                                                      std::uint8_t(rng())});
    // Setting the bottom-left pixel to the key makes keyColor() agree with the colour that was
    // scattered above.
    f.composite.setPixel(0, h - 1, key);
    f.base.width = w, f.base.height = h;
    // Every byte is random, including the four past w*h*3.
    f.base.pixels.resize(std::size_t(w) * h * 3 + 4);
    for (std::size_t i = 0; i < f.base.pixels.size(); ++i)
        f.base.pixels[i] = std::uint8_t(rng());
    return f;
}

// Straightforward reference: for each screen pixel, the source pixels it stands
// for, averaged with rounding; key pixels of the composite count as the
// checkerboard colour of that screen pixel.
std::uint32_t referencePixel(const Fixture &f, ViewMode mode, int sw, int sh, int swipeX, int X,
                             int Y) {
    // The reference works on exact coordinates in doubles, independent of how the scaler computes
    // them, so a match checks the scaler's integer arithmetic.
    const int W = f.composite.width(), H = f.composite.height();
    if (mode == ViewMode::Swipe)
        mode = X < swipeX ? ViewMode::Base : ViewMode::Composite;
    // Enlarging example: 37 pixels shown as 74, screen pixel 5 gives first = int(5.5 * 37 / 74) =
    // 2, so one source pixel. Reducing example: 37 shown as 12, pixel 0 spans 0 to ceil(3.083) = 4
    // and pixel 1 spans 4 to ceil(6.17) = 7, so boxes of 4 and 3 pixels meet without a gap.
    auto range = [](int i, int scaled, int size, int &first, int &last) {
        if (scaled >= size) { // nearest: the source pixel under the screen pixel's centre
            // At the same size this gives int(i + 0.5) = i, so 100% is an exact copy.
            first = int((i + 0.5) * size / scaled);
            last = first + 1;
        } else { // every source pixel whose left edge falls inside the screen pixel
            // Subtracting 1e-9 keeps an exact multiple such as 3.0 that floating point computes as
            // 3.0000000001 from rounding up to 4 and moving the edge.
            first = int(std::ceil(double(i) * size / scaled - 1e-9));
            last = int(std::ceil(double(i + 1) * size / scaled - 1e-9));
        }
    };
    int x0, x1, y0, y1;
    range(X, sw, W, x0, x1);
    range(Y, sh, H, y0, y1);
    const Rgb key = f.composite.keyColor();
    // The checker shade depends on the screen pixel and not on the source pixel, so a reduced box
    // has one shade for all its key pixels.
    const std::uint8_t chk = blend::checkerAt(X, Y);
    // n counts the source pixels in the box. It is at least one, because every span holds at least
    // one pixel.
    long sum[3] = {0, 0, 0}, n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n) {
            const Rgb c = f.composite.pixel(x, y);
            // Base bytes are in B, G, R order, so they are swapped into Rgb on the next line.
            const std::uint8_t *bp = f.base.row(y) + 3 * x;
            const Rgb b{bp[2], bp[1], bp[0]};
            Rgb v;
            switch (mode) {
            case ViewMode::Composite:
                v = c == key ? Rgb{chk, chk, chk} : c;
                break;
            case ViewMode::Base:
                v = b;
                break;
            // This covers Difference only, because Swipe has already been turned into Base or
            // Composite above.
            default:
                v = {blend::differenceChannel(c.r, b.r), blend::differenceChannel(c.g, b.g),
                     blend::differenceChannel(c.b, b.b)};
            }
            sum[0] += v.r, sum[1] += v.g, sum[2] += v.b;
        }
    // Rounds halves up. Example with n = 4: a red sum of 1020 gives (1020 + 2) / 4 = 255, and a
    // green sum of 765 gives 767 / 4 = 191, which is 0xBF.
    auto avg = [n](long s) { return std::uint32_t((s + n / 2) / n); };
    // Opaque packed pixel: alpha 0xFF in the top byte, then red, green and blue.
    return 0xFF000000u | avg(sum[0]) << 16 | avg(sum[1]) << 8 | avg(sum[2]);
}

// The request paints the whole view: its part starts at 0, 0 and is sw by sh. The output buffer is
// zeroed, with a stride of sw pixels.
std::vector<std::uint32_t> renderAll(const Fixture &f, ViewMode mode, int sw, int sh, int swipeX) {
    std::vector<std::uint32_t> out(std::size_t(sw) * sh, 0);
    blend::ViewScaler scaler;
    blend::ViewRequest req{mode, sw, sh, swipeX, 0, 0, sw, sh};
    scaler.render({&f.composite, &f.base}, req, out.data(), sw);
    return out;
}

} // namespace

// Box sizes for the last two rows: 200x150 shown as 3x2 averages about 67 x 75 = 5025 pixels per
// box. 600x520 shown as 3x1 averages 200 x 520 = 104000 pixels, whose channel sums reach about
// 26.5 million.
TEST(ViewScale, EveryModeAndSizeMatchesTheReference) {
    const struct {
        int w, h, sw, sh;
        bool bottomUp;
    } sizes[] = {
        {37, 23, 37, 23, false},  {37, 23, 74, 46, false}, {37, 23, 50, 31, true},
        {37, 23, 12, 7, false},   {37, 23, 5, 3, true},    {37, 23, 20, 23, false},
        {37, 23, 37, 9, false},   {37, 23, 1, 1, false},   {64, 48, 27, 20, false},
        {200, 150, 53, 40, true}, {200, 150, 3, 2, false}, // boxes of more than 255
        {600, 520, 3, 1, false},                           // runs of rows beyond 16-bit sums
    };
    const ViewMode modes[] = {ViewMode::Composite, ViewMode::Base, ViewMode::Difference,
                              ViewMode::Swipe};
    // Each size gets its own seed, and so its own picture and key.
    unsigned seed = 1;
    for (const auto &s : sizes) {
        const Fixture f = randomPair(s.w, s.h, seed++, s.bottomUp);
        for (ViewMode mode : modes) {
            // For the 1x1 view swipeX is 0, so X < swipeX never holds and Swipe shows only the
            // composite.
            const int swipeX = s.sw / 3;
            const auto out = renderAll(f, mode, s.sw, s.sh, swipeX);
            for (int Y = 0; Y < s.sh; ++Y)
                for (int X = 0; X < s.sw; ++X)
                    ASSERT_EQ(out[std::size_t(Y) * s.sw + X],
                              referencePixel(f, mode, s.sw, s.sh, swipeX, X, Y))
                        << s.w << "x" << s.h << " shown " << s.sw << "x" << s.sh << " mode "
                        << int(mode) << " at " << X << "," << Y;
        }
    }
}

// The parts cover one inside the view, a single row, one running past the right and bottom edges,
// one starting at negative coordinates and a one-pixel column at the right edge.
TEST(ViewScale, PartsOfTheViewMatchTheWholeView) {
    // Repainting a strip after a scroll must give the pixels a full paint gives.
    const Fixture f = randomPair(90, 70, 7);
    const struct {
        int sw, sh, x, y, w, h;
    } parts[] = {{30, 23, 5, 4, 10, 9},        {30, 23, 0, 0, 30, 1},    {180, 140, 17, 33, 41, 60},
                 {180, 140, 170, 130, 50, 50}, {90, 70, -5, -5, 20, 20}, {45, 35, 44, 0, 1, 35}};
    for (ViewMode mode : {ViewMode::Composite, ViewMode::Difference, ViewMode::Swipe}) {
        for (const auto &p : parts) {
            const int swipeX = p.sw / 2;
            const auto whole = renderAll(f, mode, p.sw, p.sh, swipeX);
            // Sentinel fill: pixels of the part that lie outside the view must keep it, which
            // shows the scaler writes nothing there.
            const std::uint32_t untouched = 0x12345678;
            std::vector<std::uint32_t> part(std::size_t(p.w) * p.h, untouched);
            blend::ViewScaler scaler;
            scaler.render({&f.composite, &f.base}, {mode, p.sw, p.sh, swipeX, p.x, p.y, p.w, p.h},
                          part.data(), p.w);
            for (int j = 0; j < p.h; ++j)
                for (int i = 0; i < p.w; ++i) {
                    const int X = p.x + i, Y = p.y + j;
                    // A part pixel maps to view pixel (p.x + i, p.y + j). Only those inside sw x
                    // sh have a counterpart in the whole view.
                    const bool inside = X >= 0 && Y >= 0 && X < p.sw && Y < p.sh;
                    ASSERT_EQ(part[std::size_t(j) * p.w + i],
                              inside ? whole[std::size_t(Y) * p.sw + X] : untouched)
                        << "part at " << X << "," << Y;
                }
        }
    }
}

TEST(ViewScale, KeyColouredPixelsShowTheCheckerboard) {
    // Pixels that a saved PNG marks transparent: everything of the bottom-left
    // colour. One red pixel in a 16 x 16 key-coloured composite.
    Fixture f = randomPair(16, 16, 3);
    // Overwriting every pixel makes the bottom-left pixel, and so the key, {10, 20, 30}. Only (3,
    // 3) then differs from it.
    const Rgb key{10, 20, 30}, red{255, 0, 0};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            f.composite.setPixel(x, y, key);
    f.composite.setPixel(3, 3, red);

    const auto full = renderAll(f, ViewMode::Composite, 16, 16, 0);
    // Together these show 8-pixel squares: (0,0) and (8,8) are light, while (8,0) and (0,15) are
    // dark.
    EXPECT_EQ(full[0], 0xFFFFFFFFu);           // light square
    EXPECT_EQ(full[8], 0xFFCCCCCCu);           // its darker neighbour
    EXPECT_EQ(full[8 * 16 + 8], 0xFFFFFFFFu);  // diagonal: light again
    EXPECT_EQ(full[15 * 16 + 0], 0xFFCCCCCCu); // the key pixel itself
    EXPECT_EQ(full[3 * 16 + 3], 0xFFFF0000u);  // the red one stays

    // Halved: the red pixel shares its 2 x 2 box with three key pixels over the
    // light square: (255 * 3 + 255 + 2) / 4 red, (255 * 3 + 0 + 2) / 4 green.
    const auto half = renderAll(f, ViewMode::Composite, 8, 8, 0);
    // Screen pixel (1, 1) at half size covers source pixels 2 and 3 on each axis, which include
    // the red pixel at (3, 3), and its checker square is light.
    EXPECT_EQ(half[1 * 8 + 1], 0xFFFFBFBFu);
    // Base and difference modes show no checkerboard.
    const auto base = renderAll(f, ViewMode::Base, 16, 16, 0);
    // The base is unchanged by the recolouring, and its row 0 is what screen row 0 shows at 100%.
    // Bytes 2, 1 and 0 are red, green and blue.
    const std::uint8_t *b = f.base.row(0);
    EXPECT_EQ(base[0], 0xFF000000u | b[2] << 16 | b[1] << 8 | b[0]);
}

// Each case fits four times the absolute difference, capped at 255: 10 gives 40, 63 gives 252, 64
// or more gives 255, and 255 against 192 gives 63 times 4, which is 252.
TEST(ViewScale, DifferenceIsFullAtSixtyFour) {
    const struct {
        std::uint8_t a, b, shown;
    } cases[] = {{0, 0, 0},    {10, 0, 40},   {0, 10, 40},   {63, 0, 252},
                 {64, 0, 255}, {0, 200, 255}, {100, 90, 40}, {255, 192, 252}};
    for (const auto &c : cases)
        EXPECT_EQ(blend::differenceChannel(c.a, c.b), c.shown) << int(c.a) << " " << int(c.b);
}

TEST(ViewScale, ReducedSpansTileTheSource) {
    // Every source pixel is counted exactly once below 100%, none twice.
    for (int size : {7, 100, 177, 4000})
        for (int scaled : {1, 2, 3, size / 3 + 1, size - 1}) {
            // Sizes at or above the source use the nearest pixel, not tiling, so they are skipped.
            // For size 7 the list becomes 1, 2, 3, 3, 6.
            if (scaled < 1 || scaled >= size)
                continue;
            int next = 0;
            for (int X = 0; X < scaled; ++X) {
                const blend::Span s = blend::viewSpan(X, scaled, size);
                // Each span must start where the previous one ended, so no pixel is skipped or
                // counted twice.
                ASSERT_EQ(s.first, next);
                ASSERT_GT(s.last, s.first);
                next = s.last;
            }
            EXPECT_EQ(next, size);
        }
}

// Round trip: the position chosen for an offset must give that same offset again. Where several
// positions share an offset, the lowest one is picked, so q never exceeds p.
TEST(ViewScale, NearestSliderPositionForAnOffset) {
    for (int size : {177, 150, 100, 50, 4000}) {
        for (int p = 0; p <= 99; ++p) {
            const int offset = blend::overlayOffset(p, size);
            const int q = blend::nearestPosition(offset, size);
            EXPECT_EQ(blend::overlayOffset(q, size), offset) << size << " " << p;
            EXPECT_LE(q, p);
        }
        // Offsets outside the range clamp to positions 0 and 99.
        EXPECT_EQ(blend::nearestPosition(-1000, size), 0);
        EXPECT_EQ(blend::nearestPosition(1e9, size), 99);
    }
    // 177 wide: positions sit 1.77 apart; 10.6 is nearer to position 6 (10.62).
    EXPECT_EQ(blend::nearestPosition(10.6, 177), 6);
}

// The small composite view: nearest pixel, key colour transparent. Pictures are
// written one letter a pixel, rows split by '/'; '.' is the key colour (the
// composite's bottom-left pixel), 'k' differs from it in the blue channel only.
TEST(SmallView, ScalesNearestAndLeavesTheKeyColourOut) {
    // Worked nearest cases: "abcd/.k.a" at 2x1 samples columns int(0.5 * 4 / 2) = 1 and int(1.5 *
    // 4 / 2) = 3 of row int(0.5 * 2) = 1, giving "ka". "a./.b" at 3x1 samples columns 0, 1, 1 of
    // row 1, giving ".bb".
    struct Case {
        const char *name, *composite;
        int w, h;
        const char *expected;
    } cases[] = {
        {"same size", "ab/.k", 2, 2, "ab/.k"},
        {"doubled", "ab/.c", 4, 4, "aabb/aabb/..cc/..cc"},
        {"halved takes the centre pixel", "abcd/.k.a", 2, 1, "ka"},
        {"stretched across", "a./.b", 3, 1, ".bb"},
        {"one channel off the key is shown", "kk/.k", 1, 1, "k"},
    };
    // '.' and 'k' differ by one step in blue only, which shows the key test compares every channel
    // exactly.
    auto colour = [](char c) -> Rgb {
        switch (c) {
        case '.':
            return {0x11, 0x22, 0x33};
        case 'k':
            return {0x11, 0x22, 0x34};
        case 'a':
            return {0xF0, 0x10, 0x00};
        case 'b':
            return {0x00, 0xE0, 0x20};
        case 'c':
            return {0x30, 0x00, 0xD0};
        default:
            return {0x80, 0x90, 0xA0};
        }
    };
    for (const Case &c : cases)
        for (const bool bottomUp : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bottomUp ? ", bottom-up" : ""));
            std::vector<std::string> rows;
            // Splits on '/'. When no slash is left, cut is npos, so substr keeps the rest and the
            // loop ends after adding it.
            for (std::string_view s = c.composite;;) {
                const auto cut = s.find('/');
                rows.emplace_back(s.substr(0, cut));
                if (cut == s.npos)
                    break;
                s.remove_prefix(cut + 1);
            }
            // Row y of the text is composite row y whether the bitmap is stored top-down or
            // bottom-up, so both storages must give the same output.
            WorkBitmap composite(int(rows[0].size()), int(rows.size()), bottomUp);
            for (int y = 0; y < composite.height(); ++y)
                for (int x = 0; x < composite.width(); ++x)
                    composite.setPixel(x, y, colour(rows[y][x]));

            const int stride = c.w + 3; // the padding must stay untouched
            // The sentinel shows which words the scaler wrote, including the three padding words
            // past each row.
            std::vector<std::uint32_t> out(std::size_t(stride) * c.h, 0xDEADBEEF);
            blend::scaleKeyedNearest(composite, c.w, c.h, out.data(), stride);

            std::string got;
            for (int y = 0; y < c.h; ++y) {
                if (y)
                    got += '/';
                for (int x = 0; x < c.w; ++x) {
                    const std::uint32_t v = out[std::size_t(y) * stride + x];
                    char letter = '?';
                    // A key pixel must come out as 0, which is fully transparent. Every other
                    // letter must come out as its opaque packed colour. Anything else stays '?'.
                    for (char l : std::string_view(".kabc"))
                        if (l == '.' ? v == 0
                                     : v == (0xFF000000u | colour(l).r << 16 | colour(l).g << 8 |
                                             colour(l).b))
                            letter = l;
                    got += letter;
                }
                for (int x = c.w; x < stride; ++x)
                    EXPECT_EQ(out[std::size_t(y) * stride + x], 0xDEADBEEFu);
            }
            EXPECT_EQ(got, c.expected);
        }
}

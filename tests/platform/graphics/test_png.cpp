/*
 * Builds PNG files from sample grids with encodePng, decodes them with decodePng, and checks the
 * resulting pixels. The parameterised test runs fifteen colour type and depth pairs through
 * makeImage, compares each decoded pixel with what expected8 or the palette predicts, and requires
 * interlaced and plain encodings of the same samples to decode identically. The transparency tests
 * build one-row images with row, add tRNS data, and read the white-composited result through
 * whiteAt. A last test splices extra chunks after IHDR to check that ancillary chunks are skipped
 * and unknown critical ones are refused.
 */
#include "encoders.h"
#include "graphics/decoders.h"
#include "graphics/errors.h"

#include <gtest/gtest.h>

#include <array>

using namespace pellumin::gfx;
using namespace pellumin::gfx::testing;

namespace {

// The 8-bit value a decoder must produce for a sample at the given depth.
std::uint8_t expected8(std::uint16_t v, int depth) {
    // At depth 16 only the high byte survives, so 0x1235 becomes 0x12.
    if (depth == 16)
        return std::uint8_t(v >> 8);
    if (depth == 8)
        return std::uint8_t(v);
    // The multiplier stretches a low-depth sample so that its maximum reaches 255: 1*255 at depth
    // 1, 3*85 at depth 2, 15*17 at depth 4. The entries at indexes 0 and 3 are never reached by
    // the formats instantiated below.
    const int full[] = {0, 255, 85, 0, 17};
    return std::uint8_t(v * full[depth]);
}

// A 9 x 7 picture (odd sizes leave partial bytes and uneven Adam7 passes) whose
// samples spread over the whole range of the depth.
PngImage makeImage(int colourType, int depth, bool interlace) {
    PngImage img;
    img.width = 9, img.height = 7, img.depth = depth, img.colourType = colourType;
    img.interlace = interlace;
    const int ch = pngChannels(colourType);
    // Palette indexes are capped at 4 bits, so a depth-8 palette image uses indexes 0..15 and
    // needs only 16 palette entries. Other images use the full range, for example 0..65535 at
    // depth 16.
    const std::uint32_t maxValue =
        colourType == 3 ? (1u << std::min(depth, 4)) - 1 : (1u << depth) - 1;
    img.samples.assign(img.height, std::vector<std::uint16_t>(img.width * ch));
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width * ch; ++x)
            img.samples[y][x] = std::uint16_t((x * 37 + y * 101 + 7 * x * y) % (maxValue + 1));
    // There is one RGB entry per possible index. At i=15 the entry is 240, 120, 78, so every byte
    // stays below 256.
    if (colourType == 3)
        for (std::uint32_t i = 0; i <= maxValue; ++i)
            img.plte.insert(img.plte.end(), {std::uint8_t(i * 16), std::uint8_t(255 - i * 9),
                                             std::uint8_t(i * 5 + 3)});
    return img;
}

struct Format {
    int colourType, depth;
};
void PrintTo(const Format &f, std::ostream *os) {
    *os << "colour type " << f.colourType << ", depth " << f.depth;
}

class PngFormats : public ::testing::TestWithParam<Format> {};

// Both images come from identical samples, so any difference in bgra comes from interlacing.
// makeImage adds no tRNS, so only the types that carry an alpha channel (4 and 6) give Blend255.
TEST_P(PngFormats, DecodesEverySampleAndInterlacedGivesTheSamePixels) {
    const auto [type, depth] = GetParam();
    const PngImage img = makeImage(type, depth, false);
    const Picture plain = decodePng(encodePng(img));
    const Picture interlaced = decodePng(encodePng(makeImage(type, depth, true)));
    ASSERT_EQ(plain.width(), 9);
    ASSERT_EQ(plain.height(), 7);
    EXPECT_EQ(plain.kind(), PictureKind::Png);
    EXPECT_EQ(plain.bgra(), interlaced.bgra());
    EXPECT_EQ(plain.rule(), type >= 4 ? AlphaRule::Blend255 : AlphaRule::Opaque);

    const int ch = pngChannels(type);
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const auto *s = &img.samples[y][x * ch];
            // Pixels are stored blue, green, red, alpha, four bytes each, which is why each wanted
            // value below lists blue first.
            const std::uint8_t *p = plain.bgra().data() + (y * img.width + x) * 4;
            std::array<std::uint8_t, 4> want{};
            switch (type) {
            case 0:
                want = {expected8(s[0], depth), expected8(s[0], depth), expected8(s[0], depth),
                        255};
                break;
            case 2:
                want = {expected8(s[2], depth), expected8(s[1], depth), expected8(s[0], depth),
                        255};
                break;
            case 3:
                // The palette holds R, G, B per entry, so the byte at 3*index+2 is the blue one.
                want = {img.plte[3 * s[0] + 2], img.plte[3 * s[0] + 1], img.plte[3 * s[0]], 255};
                break;
            case 4:
                want = {expected8(s[0], depth), expected8(s[0], depth), expected8(s[0], depth),
                        expected8(s[1], depth)};
                break;
            case 6:
                want = {expected8(s[2], depth), expected8(s[1], depth), expected8(s[0], depth),
                        expected8(s[3], depth)};
                break;
            }
            ASSERT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), want)
                << "pixel " << x << "," << y;
        }
}

// The list pairs each colour type only with the depths the PNG format allows for it. The name
// generator turns Format{3, 4} into type3_depth4.
INSTANTIATE_TEST_SUITE_P(AllColourTypesAndDepths, PngFormats,
                         ::testing::Values(Format{0, 1}, Format{0, 2}, Format{0, 4}, Format{0, 8},
                                           Format{0, 16}, Format{2, 8}, Format{2, 16}, Format{3, 1},
                                           Format{3, 2}, Format{3, 4}, Format{3, 8}, Format{4, 8},
                                           Format{4, 16}, Format{6, 8}, Format{6, 16}),
                         [](const auto &info) {
                             return "type" + std::to_string(info.param.colourType) + "_depth" +
                                    std::to_string(info.param.depth);
                         });

// A one-row picture from explicit samples.
PngImage row(int colourType, int depth, std::vector<std::uint16_t> samples) {
    PngImage img;
    img.colourType = colourType, img.depth = depth;
    // The width is the sample count divided by the channel count: nine RGB samples give three
    // pixels.
    img.width = std::uint32_t(samples.size() / pngChannels(colourType)), img.height = 1;
    img.samples = {std::move(samples)};
    return img;
}

// onWhite keeps three bytes per pixel in blue, green, red order, and only row 0 is read.
std::array<std::uint8_t, 3> whiteAt(const Picture &p, int x) {
    const std::uint8_t *d = p.onWhite().row(0) + 3 * x;
    return {d[0], d[1], d[2]};
}

using Bgr = std::array<std::uint8_t, 3>;

TEST(PngTransparency, ColourKeyFromTrnsMatchesExactSampleValues) {
    // RGB: only the exact colour (10, 20, 30) is left out.
    PngImage rgb = row(2, 8, {10, 20, 30, 10, 20, 31, 0, 0, 0});
    // For RGB, tRNS holds three 16-bit big-endian values, here 10, 20 and 30. Pixel 1 differs only
    // in blue (31), and that alone keeps it visible.
    rgb.trns = {0, 10, 0, 20, 0, 30};
    const Picture p = decodePng(encodePng(rgb));
    EXPECT_EQ(p.rule(), AlphaRule::Mask);
    EXPECT_EQ(whiteAt(p, 0), (Bgr{255, 255, 255}));
    EXPECT_EQ(whiteAt(p, 1), (Bgr{31, 20, 10}));
    EXPECT_EQ(whiteAt(p, 2), (Bgr{0, 0, 0}));

    // 16-bit grey: compared at 16 bits, so 0x1235 (same high byte) stays.
    PngImage grey = row(0, 16, {0x1234, 0x1235});
    grey.trns = {0x12, 0x34};
    const Picture g = decodePng(encodePng(grey));
    // Byte 3 is pixel 0's alpha and byte 7 is pixel 1's alpha.
    EXPECT_EQ(g.bgra()[3], 0);
    EXPECT_EQ(g.bgra()[7], 255);
    EXPECT_EQ(whiteAt(g, 0), (Bgr{255, 255, 255}));
    EXPECT_EQ(whiteAt(g, 1), (Bgr{0x12, 0x12, 0x12}));

    // 2-bit grey: value 2 (shown as 170) is the key.
    PngImage low = row(0, 2, {1, 2, 3});
    low.trns = {0, 2};
    const Picture l = decodePng(encodePng(low));
    EXPECT_EQ(whiteAt(l, 0), (Bgr{85, 85, 85}));
    EXPECT_EQ(whiteAt(l, 1), (Bgr{255, 255, 255}));
    EXPECT_EQ(whiteAt(l, 2), (Bgr{255, 255, 255})); // white because it is white
    // Byte 11 is pixel 2's alpha. Its value 255 shows that the white seen above comes from the
    // sample value 3 and not from the key.
    EXPECT_EQ(l.bgra()[11], 255);
}

TEST(PngTransparency, PaletteWithOneTransparentEntryKeysItsColourEverywhere) {
    // Entries 1 and 3 share the colour green; only entry 1 is marked.
    PngImage img = row(3, 8, {0, 1, 2, 3});
    // The entries are red, green (0, 200, 0), blue, green. tRNS gives entry 0 alpha 255 and entry
    // 1 alpha 0, and entries past its end count as opaque. Pixel 3 still comes out white because
    // its colour matches the keyed entry.
    img.plte = {255, 0, 0, 0, 200, 0, 0, 0, 255, 0, 200, 0};
    img.trns = {255, 0};
    const Picture p = decodePng(encodePng(img));
    EXPECT_EQ(p.rule(), AlphaRule::Mask);
    EXPECT_EQ(whiteAt(p, 0), (Bgr{0, 0, 255}));
    EXPECT_EQ(whiteAt(p, 1), (Bgr{255, 255, 255}));
    EXPECT_EQ(whiteAt(p, 2), (Bgr{255, 0, 0}));
    EXPECT_EQ(whiteAt(p, 3), (Bgr{255, 255, 255}));
}

TEST(PngTransparency, PaletteWithOnePartialEntryAndNoZeroLeavesNothingOut) {
    PngImage img = row(3, 8, {0, 1});
    img.plte = {255, 0, 0, 0, 200, 0};
    // Here the single non-opaque alpha is 128 rather than 0. The rule stays Mask, yet pixel 1
    // keeps its own colour.
    img.trns = {255, 128};
    const Picture p = decodePng(encodePng(img));
    EXPECT_EQ(p.rule(), AlphaRule::Mask);
    EXPECT_EQ(whiteAt(p, 0), (Bgr{0, 0, 255}));
    EXPECT_EQ(whiteAt(p, 1), (Bgr{0, 200, 0}));
}

TEST(PngTransparency, PaletteWithSeveralPartialEntriesBlendsLikeThePaletteRule) {
    // Entry 0: a = 0; entry 1: a = 128; entry 2 lies beyond the tRNS chunk: a = 255.
    PngImage img = row(3, 8, {0, 1, 2});
    img.plte = {10, 20, 30, 100, 0, 200, 7, 8, 9};
    img.trns = {0, 128};
    const Picture p = decodePng(encodePng(img));
    EXPECT_EQ(p.rule(), AlphaRule::PaletteBlend);
    EXPECT_EQ(whiteAt(p, 0), (Bgr{255, 255, 255}));
    // A zero alpha together with a partial one selects PaletteBlend. For example, c=200 and a=128
    // give (25600+32385+255)>>8 = 227.
    auto blend = [](int c, int a) { return std::uint8_t((a * c + (255 - a) * 255 + 255) >> 8); };
    EXPECT_EQ(whiteAt(p, 1), (Bgr{blend(200, 128), blend(0, 128), blend(100, 128)}));
    EXPECT_EQ(whiteAt(p, 2), (Bgr{9, 8, 7}));
}

TEST(PngTransparency, AlphaChannelBlendsOverWhite) {
    const Picture p = decodePng(encodePng(row(6, 8, {0, 100, 200, 128, 1, 2, 3, 0, 4, 5, 6, 255})));
    EXPECT_EQ(p.rule(), AlphaRule::Blend255);
    // The formula divides by 255 with rounding. For c=200 and a=128 it gives (32385+25600+127)/255
    // = 227, which the literal check on the next lines also pins down.
    auto blend = [](int c, int a) { return std::uint8_t((255 * (255 - a) + c * a + 127) / 255); };
    EXPECT_EQ(whiteAt(p, 0), (Bgr{blend(200, 128), blend(100, 128), blend(0, 128)}));
    EXPECT_EQ(whiteAt(p, 0), (Bgr{227, 177, 127}));
    EXPECT_EQ(whiteAt(p, 1), (Bgr{255, 255, 255}));
    EXPECT_EQ(whiteAt(p, 2), (Bgr{6, 5, 4}));
}

TEST(PngChunks, AncillaryChunksAreSkippedAndUnknownCriticalOnesRefused) {
    const ByteVec good = encodePng(row(0, 8, {1, 2}));
    // The offset is the 8-byte signature plus the IHDR chunk: 4 bytes of length, 4 of type, 13 of
    // data and 4 of CRC, 25 in all.
    const std::size_t afterIhdr = 8 + 25;
    ByteVec withText = good;
    // A lowercase first letter marks tEXt as ancillary in PNG naming, while the uppercase A marks
    // ABCD as critical.
    const ByteVec text = pngChunk("tEXt", {'a', 0, 'b'});
    withText.insert(withText.begin() + afterIhdr, text.begin(), text.end());
    EXPECT_EQ(decodePng(withText).bgra(), decodePng(good).bgra());

    ByteVec withCritical = good;
    const ByteVec crit = pngChunk("ABCD", {1});
    withCritical.insert(withCritical.begin() + afterIhdr, crit.begin(), crit.end());
    // If decodePng returns normally, FAIL reports it. Otherwise the whole message text must match
    // exactly.
    try {
        decodePng(withCritical);
        FAIL() << "no error";
    } catch (const GraphicError &e) {
        EXPECT_STREQ(e.what(), "PNG file has an unknown critical chunk (ABCD)");
    }
}

} // namespace

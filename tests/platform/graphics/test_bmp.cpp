/*
 * Tests the BMP decoder by encoding pictures with the test encoder and checking the decoded BGRA
 * and on-white pixels. A parameterised suite covers bit depths, header sizes, bit-field masks and
 * row order. The grid's bottom-left colour is the key, which must come out with alpha 0 and show
 * white on white. Separate tests trace RLE8 and RLE4 streams, and check when a large RLE picture
 * must be refused for setting too few pixels. Others cover the colour key cases and the errors
 * named for bad compression and header values.
 */
#include "encoders.h"
#include "graphics/decoders.h"
#include "graphics/errors.h"

#include <gtest/gtest.h>

#include <array>

using namespace pellumin::gfx;
using namespace pellumin::gfx::testing;

namespace {

// Pure colours survive every BMP depth exactly, 5-bit channels included.
const std::vector<Rgb8> kColours = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                    {0, 0, 255}, {255, 255, 0},   {0, 255, 255}, {255, 0, 255}};

// One parameter set for BmpFormats: the header size, bit depth, compression, row order, colour
// count, biClrUsed and channel masks to encode.
struct BmpCase {
    const char *name;
    int headerSize, bpp;
    std::uint32_t compression;
    bool topDown;
    // For example, 8 uses all of kColours, while 2 uses only black and white.
    int colours;        // how many of kColours the picture uses
    std::uint32_t used; // biClrUsed
    // Red, green and blue masks, used when bpp is above 8. kNoMasks leaves the encoder's defaults.
    std::array<std::uint32_t, 3> masks;
};
// Lets gtest print a case by its name in failure messages.
void PrintTo(const BmpCase &c, std::ostream *os) {
    *os << c.name;
}

// 5 x 3 colour indexes into kColours, top-down; bottom-left is red, or black
// for two colours.
std::vector<std::vector<int>> grid(int colours) {
    // (x + 2y + 1) % 8 for eight colours. For two colours it is (x + 2y) % 2, which puts black (0)
    // at the bottom left, since (0 + 4) % 2 = 0.
    std::vector<std::vector<int>> g(3, std::vector<int>(5));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            g[y][x] = (x + 2 * y + (colours > 2)) % colours;
    if (colours > 2)
        g[2][0] = 2;
    return g;
}

std::uint32_t pack(const Rgb8 &c, const BmpCase &k) {
    // At 24 bpp the value is 0xRRGGBB.
    if (k.bpp == 24)
        return std::uint32_t(c.r) << 16 | c.g << 8 | c.b;
    std::uint32_t v = 0;
    const std::uint8_t ch[3] = {c.r, c.g, c.b};
    // Each nonzero channel sets its whole mask. This is exact only because kColours channels are 0
    // or 255: yellow in 565 gives 0xf800 | 0x07e0 = 0xffe0.
    for (int i = 0; i < 3; ++i)
        if (ch[i])
            v |= k.masks[i];
    return v;
}

class BmpFormats : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpFormats, DecodesColoursAndKeysTheBottomLeftColour) {
    const BmpCase &k = GetParam();
    const auto g = grid(k.colours);
    BmpImage img;
    img.headerSize = k.headerSize, img.bpp = k.bpp, img.compression = k.compression;
    img.width = 5, img.height = 3, img.topDown = k.topDown, img.coloursUsed = k.used;
    for (int i = 0; i < 3; ++i)
        img.masks[i] = k.masks[i];
    if (k.bpp <= 8) {
        img.palette.assign(kColours.begin(), kColours.begin() + k.colours);
        // With biClrUsed at 0 the decoder expects a full 2^bpp table. The padding entry {1,2,3} is
        // never used by a pixel.
        if (!k.used) // the table then has 2^bpp entries
            img.palette.resize(std::size_t(1) << k.bpp, Rgb8{1, 2, 3});
    }
    for (const auto &r : g) {
        img.values.emplace_back();
        for (int i : r)
            img.values.back().push_back(k.bpp <= 8 ? std::uint32_t(i) : pack(kColours[i], k));
    }
    const Picture p = decodeBmp(encodeBmp(img));
    ASSERT_EQ(p.width(), 5);
    ASSERT_EQ(p.height(), 3);
    EXPECT_EQ(p.kind(), PictureKind::Bitmap);
    EXPECT_EQ(p.rule(), AlphaRule::Mask);
    // A 1-bit picture keys white whatever its bottom-left pixel. Every other depth keys the colour
    // at g[2][0].
    const Rgb8 key = k.bpp == 1 ? Rgb8{255, 255, 255} : kColours[g[2][0]];
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const Rgb8 c = kColours[g[y][x]];
            // BGRA rows come out top row first, whatever row order the file used.
            const std::uint8_t *px = p.bgra().data() + (y * 5 + x) * 4;
            EXPECT_EQ((Rgb8{px[2], px[1], px[0]}), c) << x << "," << y;
            EXPECT_EQ(px[3], c == key ? 0 : 255) << x << "," << y;
            const std::uint8_t *w = p.onWhite().row(y) + 3 * x;
            const Rgb8 shown = c == key ? Rgb8{255, 255, 255} : c;
            EXPECT_EQ((Rgb8{w[2], w[1], w[0]}), shown) << x << "," << y;
        }
}

constexpr std::array<std::uint32_t, 3> kNoMasks = {0, 0, 0};
constexpr std::array<std::uint32_t, 3> k555 = {0x7c00, 0x03e0, 0x001f};
constexpr std::array<std::uint32_t, 3> k565 = {0xf800, 0x07e0, 0x001f};
constexpr std::array<std::uint32_t, 3> kRgbx = {0xff0000, 0x00ff00, 0x0000ff};
// 10-bit fields in the low 30 bits. They check masks that are not byte-aligned, and full fields
// must decode as 255.
constexpr std::array<std::uint32_t, 3> kOddFields = {0x000003ff, 0x000ffc00, 0x3ff00000};

// Header sizes 12, 40, 52, 56, 108 and 124 are covered. bpp4_short_table sets biClrUsed to 8, so
// its table is not padded to 16. The lambda names each instance after the case.
INSTANTIATE_TEST_SUITE_P(
    DepthsAndHeaders, BmpFormats,
    ::testing::Values(BmpCase{"bpp1", 40, 1, 0, false, 2, 0, kNoMasks},
                      BmpCase{"bpp1_core", 12, 1, 0, false, 2, 0, kNoMasks},
                      BmpCase{"bpp4_short_table", 40, 4, 0, false, 8, 8, kNoMasks},
                      BmpCase{"bpp8", 40, 8, 0, false, 8, 0, kNoMasks},
                      BmpCase{"bpp8_core", 12, 8, 0, false, 8, 0, kNoMasks},
                      BmpCase{"bpp8_topdown", 40, 8, 0, true, 8, 0, kNoMasks},
                      BmpCase{"bpp16_555", 40, 16, 0, false, 8, 0, k555},
                      BmpCase{"bpp16_565_fields", 40, 16, 3, false, 8, 0, k565},
                      BmpCase{"bpp16_565_v4", 108, 16, 3, false, 8, 0, k565},
                      BmpCase{"bpp24", 40, 24, 0, false, 8, 0, kNoMasks},
                      BmpCase{"bpp24_topdown", 40, 24, 0, true, 8, 0, kNoMasks},
                      BmpCase{"bpp24_v5", 124, 24, 0, false, 8, 0, kNoMasks},
                      BmpCase{"bpp32", 40, 32, 0, false, 8, 0, kRgbx},
                      BmpCase{"bpp32_fields_52", 52, 32, 3, false, 8, 0, kOddFields},
                      BmpCase{"bpp32_fields_56", 56, 32, 3, true, 8, 0, kRgbx}),
    [](const auto &info) { return std::string(info.param.name); });

// Flattens BGRA into RGB, top row first, ignoring alpha.
std::vector<Rgb8> rows(const Picture &p) {
    std::vector<Rgb8> out;
    for (std::size_t i = 0; i < p.bgra().size(); i += 4)
        out.push_back({p.bgra()[i + 2], p.bgra()[i + 1], p.bgra()[i]});
    return out;
}

// Eight distinct colours, so an RLE index can be read back from its colour.
std::vector<Rgb8> palette8() {
    std::vector<Rgb8> pal;
    for (int i = 0; i < 8; ++i)
        pal.push_back({std::uint8_t(i * 30), std::uint8_t(100 + i), std::uint8_t(200 - i * 20)});
    return pal;
}

TEST(BmpRle, Rle8RunsAbsoluteDeltaAndEndOfLine) {
    BmpImage img;
    img.bpp = 8, img.compression = 1, img.width = 6, img.height = 3;
    img.palette = palette8();
    img.coloursUsed = 8;
    // The stream starts with the bottom row. The delta 0, 2, 3, 0 skips 3 pixels, which then read
    // as palette entry 0 in the middle row of want.
    img.rle = {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, // bottom row: 1 1 1 2 3 4, end of line
               2, 5, 0, 2, 3, 0, 1, 6, 0, 0, // 5 5, skip 3, 6, end of line
               6, 7, 0, 1};                  // top row: six 7s, end of bitmap
    const Picture p = decodeBmp(encodeBmp(img));
    const auto pal = img.palette;
    const std::vector<int> want = {7, 7, 7, 7, 7, 7, 5, 5, 0, 0, 0, 6, 1, 1, 1, 2, 3, 4};
    std::vector<Rgb8> expected;
    for (int i : want)
        expected.push_back(pal[i]);
    EXPECT_EQ(rows(p), expected);
    // The key is the bottom-left colour, entry 1: the whole run of three is left out.
    EXPECT_EQ(p.bgra()[12 * 4 + 3], 0);
    EXPECT_EQ(p.bgra()[14 * 4 + 3], 0);
    EXPECT_EQ(p.bgra()[15 * 4 + 3], 255);
}

TEST(BmpRle, Rle4RunsAlternateNibblesAndAbsoluteRuns) {
    BmpImage img;
    img.bpp = 4, img.compression = 2, img.width = 6, img.height = 2;
    img.palette = palette8();
    img.coloursUsed = 8;
    // A run alternates the byte's high and low nibbles, so 0x12 over 6 gives 1 2 1 2 1 2. The
    // absolute run of 3 takes nibbles 3 4 5, and the 0 left in 0x50 pads it.
    img.rle = {6, 0x12, 0,    0,    // bottom row: 1 2 1 2 1 2
               0, 3,    0x34, 0x50, // absolute: 3 4 5
               3, 0x67, 0,    1};   // run: 6 7 6, end of bitmap
    const Picture p = decodeBmp(encodeBmp(img));
    const std::vector<int> want = {3, 4, 5, 6, 7, 6, 1, 2, 1, 2, 1, 2};
    std::vector<Rgb8> expected;
    for (int i : want)
        expected.push_back(img.palette[i]);
    EXPECT_EQ(rows(p), expected);
}

TEST(BmpRle, ALargePictureMustBeSetByItsStreamNotLeftToSkips) {
    // Above 16M pixels the stream has to set one pixel in 256 itself.
    const struct {
        // Each row gets a run of runPerRow pixels of index 3, followed by end of line.
        int width, height, runPerRow; // 0: end of bitmap at once
        const char *error;            // nullptr: loads
    } cases[] = {
        {100, 100, 0, nullptr},
        {4096, 4096, 0, nullptr}, // exactly 16M pixels
        {4200, 4000, 0, "BMP RLE data is too short for a 4200x4000 picture"},
        {4200, 4000, 16, "BMP RLE data is too short for a 4200x4000 picture"},
        {4200, 4000, 17, nullptr}, // 68000 of 16.8M pixels set
    };
    for (const auto &c : cases) {
        BmpImage img;
        img.bpp = 8, img.compression = 1, img.width = c.width, img.height = c.height;
        img.palette = palette8();
        img.coloursUsed = 8;
        // A runPerRow of 0 writes no rows, so the stream is only the end-of-bitmap marker.
        for (int y = 0; c.runPerRow && y < c.height; ++y)
            img.rle.insert(img.rle.end(), {std::uint8_t(c.runPerRow), 3, 0, 0});
        img.rle.insert(img.rle.end(), {0, 1});
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 " run " + std::to_string(c.runPerRow);
        try {
            const Picture p = decodeBmp(encodeBmp(img));
            EXPECT_EQ(c.error, nullptr) << what;
            EXPECT_EQ(p.width(), c.width) << what;
        } catch (const GraphicError &e) {
            ASSERT_NE(c.error, nullptr) << what << ": " << e.what();
            // A refusal must match the expected message exactly.
            EXPECT_STREQ(e.what(), c.error) << what;
        }
    }
}

TEST(BmpKey, BlackBottomLeftMakesEveryBlackPixelWhiteOnWhite) {
    BmpImage img;
    img.width = 3, img.height = 2;
    // The bottom-left value is exactly black. 0x010000 differs by one in red, so it is not keyed
    // and shows as B 0, G 0, R 1.
    img.values = {{0x000000, 0x123456, 0x000000}, {0x000000, 0xffffff, 0x010000}};
    const Picture p = decodeBmp(encodeBmp(img));
    const Bgr24 &w = p.onWhite();
    // Keyed pixels read 255, 255, 255. The real white pixel 0xffffff reads the same way, but
    // because of its own value.
    const std::vector<std::uint8_t> want = {255, 255, 255, 0x56, 0x34, 0x12, 255, 255, 255,
                                            255, 255, 255, 255,  255,  255,  0,   0,   1};
    EXPECT_EQ(std::vector<std::uint8_t>(w.pixels.begin(), w.pixels.begin() + 18), want);
}

TEST(BmpKey, TwoColourBitmapKeysWhiteWhateverTheBottomLeft) {
    BmpImage img;
    img.bpp = 1, img.width = 2, img.height = 1;
    img.palette = {{0, 0, 0}, {255, 255, 255}};
    img.values = {{0, 1}};
    const Picture p = decodeBmp(encodeBmp(img));
    EXPECT_EQ(p.bgra()[3], 255);
    // The bottom-left pixel is black, yet only the white pixel (alpha byte 7) is keyed.
    EXPECT_EQ(p.bgra()[7], 0);
}

TEST(BmpErrors, UnsupportedCompressionAndHeaderAreNamed) {
    BmpImage img;
    img.width = 1, img.height = 1;
    img.values = {{0}};
    // Compression method 5 is not supported, and the error names it.
    img.compression = 5;
    try {
        decodeBmp(encodeBmp(img));
        FAIL();
    } catch (const GraphicError &e) {
        EXPECT_STREQ(e.what(), "BMP file has an unsupported compression method (5)");
    }
    ByteVec bad = encodeBmp(BmpImage{40, 1, 1, false, 24, 0, {}, {}, 0, {{0}}, {}});
    // Offset 14 is the low byte of the info header's size field. Changing 40 to 64 gives a header
    // size the decoder must refuse.
    bad[14] = 64;
    EXPECT_THROW(decodeBmp(bad), GraphicError);
}

} // namespace

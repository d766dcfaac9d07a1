#pragma once
// Tiny writers that build the picture files the decoder tests feed in.
#include <cstdint>
#include <string>
#include <vector>

namespace pellumin::gfx::testing {

using ByteVec = std::vector<std::uint8_t>;

void putBe32(ByteVec &out, std::uint32_t v);
void putLe16(ByteVec &out, std::uint16_t v);
void putLe32(ByteVec &out, std::uint32_t v);

// ---- PNG ----
// One chunk with its length and CRC.
ByteVec pngChunk(const std::string &type, const ByteVec &data);
ByteVec pngSignature();
ByteVec pngIhdr(std::uint32_t w, std::uint32_t h, int depth, int colourType, int interlace);
ByteVec zlibCompress(const ByteVec &raw, int level = 6);

struct PngImage {
    std::uint32_t width = 0, height = 0;
    int depth = 8, colourType = 2;
    bool interlace = false;
    // samples[y][x * channels + c] at the file's bit depth
    std::vector<std::vector<std::uint16_t>> samples;
    ByteVec plte;            // raw PLTE payload, empty for none
    ByteVec trns;            // raw tRNS payload, empty for none
    bool varyFilters = true; // rows use filter types 0..4 in turn
};
int pngChannels(int colourType);
// Raw (filtered) scanlines of every pass, ready for zlib.
ByteVec pngRawData(const PngImage &img);
ByteVec encodePng(const PngImage &img);

// ---- BMP ----
struct Rgb8 {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb8 &) const = default;
};

struct BmpImage {
    int headerSize = 40;
    int width = 0, height = 0; // height as displayed, positive
    bool topDown = false;
    int bpp = 24;
    std::uint32_t compression = 0;
    std::uint32_t masks[3] = {0, 0, 0}; // bit fields, R G B
    std::vector<Rgb8> palette;
    std::uint32_t coloursUsed = 0;
    // For bpp <= 8: colour indexes; 16/32 bits: packed values; 24 bits: r<<16|g<<8|b.
    // Top-down rows. Ignored when rle is set.
    std::vector<std::vector<std::uint32_t>> values;
    ByteVec rle; // compressed pixel data for RLE4/RLE8
};
// The DIB part (info header, masks, colour table, pixels) as stored in icons too.
ByteVec encodeDib(const BmpImage &img, int heightMultiplier = 1);
ByteVec encodeBmp(const BmpImage &img);
// Rows of packed pixels at the given depth, bottom-up unless topDown, padded to 4 bytes.
ByteVec packRows(const std::vector<std::vector<std::uint32_t>> &values, int bpp, bool topDown);

// ---- GIF ----
ByteVec lzwEncode(const ByteVec &indexes, int minCodeSize, bool clearWhenFull);
struct GifImage {
    int screenW = 0, screenH = 0;
    std::vector<Rgb8> globalTable, localTable; // sizes must be powers of two >= 2
    int left = 0, top = 0, frameW = 0, frameH = 0;
    ByteVec indexes; // frameW * frameH, rows top-down in display order
    bool interlace = false;
    int transparent = -1;
    int minCodeSize = 8;
    bool clearWhenFull = true;
};
ByteVec encodeGif(const GifImage &img);

// ---- ICO ----
struct IconEntry {
    int width = 0, height = 0, bpp = 0; // as told in the directory
    ByteVec image;                      // PNG file or DIB + AND mask
};
ByteVec encodeIco(const std::vector<IconEntry> &entries);
// 1-bit AND mask rows, bottom-up, padded to 4 bytes. mask[y][x] true = transparent.
ByteVec andMask(const std::vector<std::vector<bool>> &mask);

// ---- JPEG / TIFF through their libraries ----
// components: 1 grey, 3 RGB (stored YCbCr), 4 CMYK (Adobe, inverted).
ByteVec encodeJpeg(int w, int h, int components, const ByteVec &samples, int quality = 95,
                   bool arithmetic = false);
// samplesPerPixel 1, 3 or 4 (the fourth unassociated alpha unless associated).
ByteVec encodeTiff(int w, int h, int samplesPerPixel, const ByteVec &samples,
                   bool associatedAlpha = false);

} // namespace pellumin::gfx::testing

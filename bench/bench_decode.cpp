// Decoding a 4000 x 3000 picture: PNG (RGB, 8 bits, filtered rows as a typical
// writer makes them) and BMP (24 bits). The files are made here once.
#include "graphics/decoders.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace pellumin::gfx;
using ByteVec = std::vector<std::uint8_t>;

// Each decode yields 4000 * 3000 * 4 = 48,000,000 BGRA bytes, the figure SetBytesProcessed uses.
constexpr int kWidth = 4000, kHeight = 3000;

// A smooth picture with a little noise: compresses like a photo, not like a blank.
std::uint8_t channel(int x, int y, int c, std::mt19937 &rng) {
    // For channel 0 at x = 160, y = 0 the value is 160 / 16 + 0 + noise = 10 to 17; the noise uses
    // up the rng in call order, so a fixed seed always makes the same file.
    return std::uint8_t((x * (c + 1) / 16 + y * (3 - c) / 12 + int(rng() % 8)) & 0xff);
}

void putBe32(ByteVec &out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(std::uint8_t(v >> s));
}

// The length field counts only the data, while the CRC covers the type and the data, which is why
// start is taken before the type is appended.
void putChunk(ByteVec &out, const char *type, const ByteVec &data) {
    putBe32(out, std::uint32_t(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBe32(out, std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Each row starts with filter byte 1 (Sub) and holds each byte minus the same channel of the pixel
// to its left, with left reset to zero at every row; the raw stream is 12,001 bytes per row.
const ByteVec &pngFile() {
    static const ByteVec file = [] {
        std::mt19937 rng(1);
        ByteVec raw;
        raw.reserve(std::size_t(kWidth * 3 + 1) * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            raw.push_back(1); // Sub
            std::uint8_t left[3] = {0, 0, 0};
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    const std::uint8_t v = channel(x, y, c, rng);
                    raw.push_back(std::uint8_t(v - left[c]));
                    left[c] = v;
                }
        }
        // compressBound sizes the buffer for the worst case, and compress2 at level 6 then sets
        // size to the real length, which the resize keeps.
        uLongf size = compressBound(uLong(raw.size()));
        ByteVec z(size);
        compress2(z.data(), &size, raw.data(), uLong(raw.size()), 6);
        z.resize(size);
        ByteVec out = {137, 80, 78, 71, 13, 10, 26, 10};
        ByteVec ihdr;
        putBe32(ihdr, kWidth);
        putBe32(ihdr, kHeight);
        // Bit depth 8, colour type 2 (RGB), then default compression, filter method and no
        // interlace.
        ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
        putChunk(out, "IHDR", ihdr);
        // The compressed stream is split into IDAT chunks of at most 65,535 bytes, which a decoder
        // joins back together.
        for (std::size_t i = 0; i < z.size(); i += 65535)
            putChunk(out, "IDAT",
                     ByteVec(z.begin() + i, z.begin() + std::min(z.size(), i + 65535)));
        putChunk(out, "IEND", {});
        return out;
    }();
    return file;
}

const ByteVec &bmpFile() {
    static const ByteVec file = [] {
        std::mt19937 rng(2);
        // BMP rows are padded to a multiple of 4 bytes; 4000 * 3 = 12,000 already is one, so no
        // padding is added here.
        const std::uint32_t stride = (kWidth * 3 + 3) / 4 * 4;
        const std::uint32_t pixels = stride * kHeight;
        ByteVec out = {'B', 'M'};
        auto le32 = [&](std::uint32_t v) {
            for (int s = 0; s < 32; s += 8)
                out.push_back(std::uint8_t(v >> s));
        };
        le32(14 + 40 + pixels), le32(0), le32(14 + 40);
        // A 40-byte info header, and a positive height, which means rows are stored bottom-up.
        le32(40), le32(kWidth), le32(kHeight);
        out.insert(out.end(), {1, 0, 24, 0});
        // No compression, the pixel data size, 2835 pixels per metre on both axes, and no palette.
        le32(0), le32(pixels), le32(2835), le32(2835), le32(0), le32(0);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    out.push_back(channel(x, y, c, rng));
            out.resize(out.size() + (stride - kWidth * 3), 0);
        }
        return out;
    }();
    return file;
}

void decodeBench(benchmark::State &state, Picture (*decode)(Bytes), const ByteVec &file) {
    for (auto _ : state) {
        Picture p = decode(file);
        benchmark::DoNotOptimize(p.bgra().data());
    }
    // Throughput counts decoded output, not file bytes, so PNG and BMP compare on the same 48 MB;
    // file_MB shows how large each input was.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 4);
    state.counters["file_MB"] = double(file.size()) / 1e6;
}

void BM_DecodePngRgb4000x3000(benchmark::State &state) {
    decodeBench(state, decodePng, pngFile());
}
void BM_DecodeBmp24_4000x3000(benchmark::State &state) {
    decodeBench(state, decodeBmp, bmpFile());
}

BENCHMARK(BM_DecodePngRgb4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeBmp24_4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

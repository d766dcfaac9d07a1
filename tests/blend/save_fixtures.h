/*
 * Test helpers for saving: the encode functions run a writer into a byte vector through a ByteSink
 * that appends each chunk, makePicture builds a repeatable picture from a seed, the file helpers
 * read and write whole binary files, and TempFolder gives a test its own folder that is deleted
 * with its contents when it goes out of scope.
 */
#pragma once
// Pictures and folders for the saving tests, made on the spot.
#include "save.h"
#include "writers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace pellumin::blend {

// A writer's whole file in memory.
inline std::vector<std::uint8_t> inMemory(const std::function<void(const ByteSink &)> &write,
                                          std::size_t expectedSize = 0) {
    std::vector<std::uint8_t> out;
    // expectedSize only reserves room; the bytes the writer sends decide the length.
    out.reserve(expectedSize);
    write([&out](const std::uint8_t *p, std::size_t n) { out.insert(out.end(), p, p + n); });
    return out;
}
inline std::vector<std::uint8_t> encodeBmp(const WorkBitmap &bmp) {
    // The BMP estimate is a 54-byte header plus each row padded to a multiple of 4, times the
    // height; a row of 30 bytes counts as 32, and a negative height counts as 0.
    return inMemory([&](const ByteSink &s) { writeBmp(bmp, s); },
                    54 + ((bmp.rowBytes() + 3) & ~std::size_t(3)) *
                             std::size_t(std::max(bmp.height(), 0)));
}
inline std::vector<std::uint8_t> encodePng(const WorkBitmap &bmp) {
    return inMemory([&](const ByteSink &s) { writePng(bmp, s); });
}
inline std::vector<std::uint8_t> encodeJpeg(const WorkBitmap &bmp) {
    return inMemory([&](const ByteSink &s) { writeJpeg(bmp, s); });
}
inline std::vector<std::uint8_t> encodeTiff(const WorkBitmap &bmp) {
    return inMemory([&](const ByteSink &s) { writeTiff(bmp, s); });
}

} // namespace pellumin::blend

namespace pellumin::blend::testing {

// Like a photograph with drawn shapes on it: smooth gradients, sensor-like
// noise of a few levels on the right half, and flat shapes with hard edges.
inline WorkBitmap makePicture(int width, int height, bool bottomUp = false,
                              std::uint32_t seed = 1) {
    WorkBitmap bmp(width, height, bottomUp);
    std::uint32_t state = seed;
    // A linear congruential step; the top four bits minus 8 give noise from -8 to 7, and the same
    // seed always gives the same picture.
    const auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return int(state >> 28) - 8;
    };
    const auto clamp = [](int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int r = x * 255 / width, g = y * 255 / height,
                      b = (x + 2 * y) * 255 / (width + 2 * height);
            Rgb c{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
            if (x >= width / 2)
                c = {clamp(r + noise()), clamp(g + noise()), clamp(b + noise())};
            // Tiles of 64 by 48 pixels whose column and row indices add up to a multiple of 7 are
            // painted flat over both gradient and noise, e.g. the tile at the origin.
            if ((x / 64 + y / 48) % 7 == 0)
                c = {200, 30, 90};
            bmp.setPixel(x, y, c);
        }
    return bmp;
}

inline std::vector<std::uint8_t> readFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string readText(const std::filesystem::path &p) {
    const std::vector<std::uint8_t> b = readFile(p);
    return std::string(b.begin(), b.end());
}

inline void writeFile(const std::filesystem::path &p, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// A fresh folder per test, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellumin-save-XXXXXX");
        // mkdtemp replaces the XXXXXX in place and creates the folder, so pattern must be a
        // writable copy.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        // Owner rights are added first so remove_all can enter folders a test made read-only; the
        // error_code forms keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

} // namespace pellumin::blend::testing

#pragma once
// Writing the composite: the extension rule and the four writers.
#include "workbitmap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellumin::blend {

// Format codes as the save function takes them.
enum class SaveFormat : int { Bmp = 0, Jpeg = 1, Tiff = 2, Png = 3 };

// ".png" -> Png, ".jpg" -> Jpeg, ".bmp" -> Bmp, ".tif" -> Tiff; extension taken
// from the last '.' of the file-name part, ASCII-lowered. Anything else: nullopt.
std::optional<SaveFormat> saveFormatForFileName(const std::string &fileName);

// Encoders: the exact bytes of each file. Throw gfx::FileWriteError on failure.
std::vector<std::uint8_t> encodeBmp(const WorkBitmap &bmp);
std::vector<std::uint8_t> encodePng(const WorkBitmap &bmp);
std::vector<std::uint8_t> encodeJpeg(const WorkBitmap &bmp);
std::vector<std::uint8_t> encodeTiff(const WorkBitmap &bmp);

// Throws gfx::FileWriteError unless bmp is a non-empty 24-bit bitmap.
void checkEncodable(const WorkBitmap &bmp);

// Streaming forms of the encoders: the same bytes, handed to sink in order in
// pieces, so that a large file never sits in memory whole. The sink may throw;
// the writer then stops and lets the exception pass.
using ByteSink = std::function<void(const std::uint8_t *data, std::size_t size)>;
void writeBmp(const WorkBitmap &bmp, const ByteSink &sink);
void writeJpeg(const WorkBitmap &bmp, const ByteSink &sink);
void writeTiff(const WorkBitmap &bmp, const ByteSink &sink);
// threads: 0 picks by the machine. The bytes do not depend on it.
void writePng(const WorkBitmap &bmp, const ByteSink &sink, int threads = 0);

// Writes the composite to fileName in the given format. The target is replaced
// only once the whole file is written. Throws gfx::FileCreateError
// ("Cannot create file "%s". %s"), gfx::FileWriteError, or NoCompositeError when
// composite is null or empty.
void SaveGraphicAs(const WorkBitmap *composite, SaveFormat format, const std::string &fileName);

class NoCompositeError : public std::runtime_error {
  public:
    NoCompositeError()
        : std::runtime_error("There is no composite to save: the overlay does not overlap "
                             "the base picture. Move or zoom the overlay first.") {}
};

} // namespace pellumin::blend

#pragma once
// The four writers: the exact bytes of each file, handed on in order. They sit
// below the save step (save.h), which picks one and puts its bytes in place.
#include "workbitmap.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pellumin::blend {

// Throws gfx::FileWriteError unless bmp is a non-empty 24-bit bitmap.
void checkEncodable(const WorkBitmap &bmp);

// Each writer hands its file to sink in order, in pieces, so that a large file
// never sits in memory whole. The sink may throw; the writer then stops and
// lets the exception pass. Writers throw gfx::FileWriteError on failure.
using ByteSink = std::function<void(const std::uint8_t *data, std::size_t size)>;
void writeBmp(const WorkBitmap &bmp, const ByteSink &sink);
void writeJpeg(const WorkBitmap &bmp, const ByteSink &sink);
void writeTiff(const WorkBitmap &bmp, const ByteSink &sink);
// threads: 0 picks by the machine. The bytes do not depend on it.
void writePng(const WorkBitmap &bmp, const ByteSink &sink, int threads = 0);

} // namespace pellumin::blend

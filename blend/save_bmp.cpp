/*
 * Encodes a work bitmap as an uncompressed 24-bit BMP and passes the bytes to a sink: a 54-byte
 * header, then the rows bottom to top, each padded to four bytes.
 */
#include "writers.h"

#include "graphics/errors.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace pellumin::blend {

namespace {

void putLe(std::uint8_t *p, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

} // namespace

void writeBmp(const WorkBitmap &bmp, const ByteSink &sink) {
    checkEncodable(bmp);
    const int width = bmp.width();
    const int height = bmp.height();
    const std::size_t pixelBytes = bmp.rowBytes();
    // Width 5 gives 15 pixel bytes, rounded up to a 16-byte row.
    const std::size_t rowSize = (pixelBytes + 3) & ~std::size_t(3);
    const std::uint64_t imageSize = std::uint64_t(rowSize) * std::uint64_t(height);
    // The file size field holds 32 bits, so header plus pixels must fit in it.
    if (imageSize + 54 > std::numeric_limits<std::uint32_t>::max())
        throw gfx::FileWriteError("The picture is too large for a bitmap file");

    std::uint8_t header[54] = {'B', 'M'};
    putLe(header + 2, std::uint32_t(54 + imageSize), 4);
    putLe(header + 10, 54, 4);
    putLe(header + 14, 40, 4);
    putLe(header + 18, std::uint32_t(width), 4);
    // A positive height marks the rows as stored bottom-up, which is why the loop below starts at
    // the last row.
    putLe(header + 22, std::uint32_t(height), 4);
    putLe(header + 26, 1, 2);
    putLe(header + 28, 24, 2);
    putLe(header + 34, std::uint32_t(imageSize), 4);
    sink(header, sizeof header);

    // Rows go out in batches so the sink sees few, large writes.
    const std::size_t rowsPerBatch = std::max<std::size_t>(1, (256 * 1024) / rowSize);
    std::vector<std::uint8_t> batch(rowsPerBatch * rowSize, 0);
    int y = height - 1;
    while (y >= 0) {
        std::uint8_t *out = batch.data();
        for (std::size_t i = 0; i < rowsPerBatch && y >= 0; ++i, --y, out += rowSize)
            std::memcpy(out, bmp.row(y), pixelBytes); // the fill bytes stay zero
        // The last batch may hold fewer rows, so its length comes from how far out advanced.
        sink(batch.data(), std::size_t(out - batch.data()));
    }
}

} // namespace pellumin::blend
